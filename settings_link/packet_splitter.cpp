#include "packet_splitter.h"

#include <algorithm>
#include <utility>

namespace brenhollow {

PacketSplitter::PacketSplitter(char startCharacter, Handler handler)
    : m_start(startCharacter), m_handler(std::move(handler))
{}

void PacketSplitter::feed(std::string_view chunk)
{
    m_buffer.append(chunk);
    // Most chunks complete nothing: noise, or the middle of a packet. Leave those quickly.
    // Only what was never searched can hold a new start character: normally just this chunk,
    // more when a handler's failure left packets behind.
    if (m_open ? m_buffer.size() < kPacketSize
               : m_buffer.find(m_start, m_searched) == std::string::npos) {
        if (!m_open)
            m_searched = m_buffer.size();
        applyLimit();
        return;
    }
    try {
        splitBuffer();
    } catch (...) {
        applyLimit();
        throw;
    }
    applyLimit();
}

void PacketSplitter::splitBuffer()
{
    // Packets are consumed through an offset and the front is erased once per chunk, so a large
    // chunk full of packets costs linear time.
    std::size_t front = 0;
    struct EraseFront
    {
        std::string& buffer;
        std::size_t& front;
        std::size_t& searched;
        ~EraseFront()
        {
            buffer.erase(0, front);
            searched -= std::min(searched, front);
        }
    } eraseFront{m_buffer, front, m_searched};

    for (;;) {
        if (!m_open) {
            const auto at = m_buffer.find(m_start, std::max(front, m_searched));
            if (at == std::string::npos) {
                m_searched = m_buffer.size();
                return;
            }
            front = at;
            m_searched = at;
            m_open = true;
        }
        if (m_buffer.size() - front < kPacketSize)
            return;
        // A view into the buffer: valid for the handler's call, and feed() is not re-entered.
        const std::string_view payload(m_buffer.data() + front + 1, kPacketSize - 1);
        front += kPacketSize;
        m_searched = front;
        m_open = false;
        m_handler(payload);
    }
}

void PacketSplitter::applyLimit()
{
    if (m_buffer.size() >= kBufferLimit) {
        m_buffer.clear();
        m_open = false;
        m_searched = 0;
    }
}

} // namespace brenhollow

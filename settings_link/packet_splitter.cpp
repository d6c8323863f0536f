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
        std::string payload = m_buffer.substr(front + 1, kPacketSize - 1);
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

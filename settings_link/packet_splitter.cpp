#include "packet_splitter.h"

#include <algorithm>
#include <utility>

namespace brenhollow {

PacketSplitter::PacketSplitter(char startCharacter, Handler handler)
    : m_start(startCharacter), m_handler(std::move(handler))
{}

// Defined first and inline: both run once or more for every chunk.
inline bool PacketSplitter::openPacket()
{
    if (m_open)
        return true;
    // Only what was never searched can hold a new start character: normally just the last
    // chunk, more when a handler's failure left packets behind.
    const auto at = m_storage.find(m_start, std::max(m_front, m_searched));
    if (at == std::string::npos) {
        m_searched = m_storage.size();
        return false;
    }
    m_front = at; // everything before the start character is dropped
    m_searched = at;
    m_open = true;
    return true;
}

inline void PacketSplitter::applyLimit()
{
    if (m_storage.size() - m_front >= kBufferLimit) {
        m_base += m_storage.size();
        m_storage.clear();
        m_front = 0;
        m_searched = 0;
        m_open = false;
    }
}

void PacketSplitter::feed(std::string_view chunk)
{
    // What was handed over stays in storage behind m_front; it is dropped once it outweighs the
    // live part, so every byte is moved a bounded number of times.
    if (m_front > 0 && m_front >= m_storage.size() - m_front) {
        m_storage.erase(0, m_front);
        m_base += m_front;
        m_searched -= std::min(m_searched, m_front);
        m_front = 0;
    }
    m_storage.append(chunk);
    // Most chunks complete nothing: noise, or the middle of a packet. Leave those quickly.
    if (!openPacket() || m_storage.size() - m_front < kPacketSize) {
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
    for (;;) {
        if (!openPacket() || m_storage.size() - m_front < kPacketSize)
            return;
        // A view into the buffer: valid for the handler's call, and feed() is not re-entered.
        const std::string_view payload(m_storage.data() + m_front + 1, kPacketSize - 1);
        m_packetAt = m_base + m_front;
        m_front += kPacketSize;
        m_searched = m_front;
        m_open = false;
        m_handler(payload);
    }
}

} // namespace brenhollow

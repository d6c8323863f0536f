#pragma once

#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brenhollow {

/// @brief Cuts received bytes into 4-character packets: a start character and its 3-character
/// payload, which goes to the handler.
///
/// Bytes before a start character are dropped only once that character has arrived. A start
/// character inside an open packet is payload. A buffer that reaches 1024 characters is emptied.
class PacketSplitter
{
public:
    using Handler = std::function<void(std::string_view payload)>;

    static constexpr std::size_t kPacketSize = brenhollow::kPacketSize;
    static constexpr std::size_t kBufferLimit = kSplitterBufferLimit;

    PacketSplitter(char startCharacter, Handler handler);

    /// @brief Takes one chunk as the port delivered it; not re-entrant (the port never delivers
    /// while a handler runs). A handler's exception leaves through
    /// here, after the buffer limit has been applied.
    void feed(std::string_view chunk);

    /// @brief What the rule calls the buffer: the bytes not yet handed over or dropped.
    [[nodiscard]] std::string_view buffer() const
    {
        return std::string_view(m_storage).substr(m_front);
    }
    [[nodiscard]] bool packetOpen() const { return m_open; }

    /// @brief Where the packet being handed over starts on the stream (the count of bytes fed
    /// before its start character); valid while the handler runs.
    [[nodiscard]] std::uint64_t packetOffset() const { return m_packetAt; }
    /// @brief Every byte ever fed, dropped or not: the offset the next chunk starts at.
    [[nodiscard]] std::uint64_t bytesFed() const { return m_base + m_storage.size(); }

private:
    void splitBuffer();
    /// Opens a packet at the first start character not yet searched; false when there is none.
    bool openPacket();
    void applyLimit();

    char m_start;
    Handler m_handler;
    std::string m_storage;
    std::size_t m_front = 0;  // where the buffer starts in m_storage
    std::uint64_t m_base = 0; // the stream offset of m_storage[0]
    std::uint64_t m_packetAt = 0;
    bool m_open = false;
    // Where the search for a start character resumes; everything before it was searched.
    std::size_t m_searched = 0;
};

} // namespace brenhollow

// The telnet stream from a server: any bytes, cut anywhere, decode the same; and what the
// client escapes decodes back to itself, 0xFF and all.
#include "telnet_stream.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Decoded
{
    std::string data;
    std::string rest; // negotiations and subnegotiations, in order
};

// Into @p out, whose buffers are kept from input to input: the harness allocates next to
// nothing per run.
void decode(std::string_view stream, std::size_t cut, Decoded& out, bool inWords = false)
{
    out.data.clear();
    out.rest.clear();
    brenhollow::telnet::Decoder decoder(
        {[&](std::string_view data) { out.data += data; },
         [&](std::uint8_t verb, std::uint8_t option) {
             out.rest += 'v';
             out.rest += static_cast<char>(verb);
             out.rest += static_cast<char>(option);
         },
         [&](std::uint8_t option, std::string_view bytes) {
             if (bytes.size() >= brenhollow::telnet::Decoder::kMostSubnegotiation)
                 std::abort(); // held more than its limit
             // What a trace says of any server's words: in
             // words, whatever the bytes.
             if (inWords && brenhollow::telnet::subnegotiationWords(option, bytes).isEmpty())
                 std::abort();
             out.rest += 's';
             out.rest += static_cast<char>(option);
             out.rest += bytes;
         }});
    decoder.setBinary(true);
    for (std::size_t at = 0; at < stream.size(); at += cut)
        decoder.feed(stream.substr(at, cut));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t cut = 1 + bytes[0] % 16;
    const std::string_view stream(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    static Decoded whole;
    static Decoded pieces;
    static Decoded back;
    decode(stream, stream.size() + 1, whole, true);
    decode(stream, cut, pieces);
    if (whole.data != pieces.data || whole.rest != pieces.rest)
        std::abort(); // depends on how the stream was cut
    if (whole.data.size() > stream.size())
        std::abort();

    // Whole: how the cuts fall is the check above's, for this stream as for any.
    const QByteArray sent = brenhollow::telnet::escaped(stream);
    const std::string_view sentBytes(sent.constData(), static_cast<std::size_t>(sent.size()));
    decode(sentBytes, sentBytes.size() + 1, back);
    if (back.data != stream || !back.rest.empty())
        std::abort(); // the device's bytes did not come through as they were
    return 0;
}

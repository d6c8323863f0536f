/*
 * Checks the telnet side of a serial port on a server: decoding what arrives, encoding what is
 * sent, wording a trace, and reading server names. The stream tests run bytes through a Decoder by
 * way of one helper, which gathers what the three handlers receive so that it can be compared with
 * a row's expectation. The other tests are mostly tables walked in a loop, with the row named in
 * the failure. Every test makes its own decoder, so none depends on another having run.
 */
#include "remote_address.h"
#include "row_name.h"
#include "telnet_stream.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace brenhollow {
namespace {

using namespace telnet;

// Takes numbers because a string literal handed over as a C string would end at its first NUL; the
// result has one char per value, so bytes({0}) has length 1.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out += static_cast<char>(value);
    return out;
}

// What a server's stream decodes to: the device's data joined, and the telnet parts in order.
struct Decoded
{
    // Joined over all calls, since how many pieces the data arrives in depends on the cut.
    std::string data;
    // One entry for each verb or subnegotiation, in order of arrival; where it fell between the
    // data bytes is not recorded.
    std::vector<std::string> parts;
};

// The cut must be at least 1: a step of 0 would feed nothing forever. The handlers write into the
// local result by reference, so it is declared before the decoder and outlives it.
Decoded decode(std::string_view stream, std::size_t cut, bool binary)
{
    Decoded decoded;
    Decoder decoder(
        {[&](std::string_view data) { decoded.data += data; },
         [&](std::uint8_t verb, std::uint8_t option) {
             // Written in decimal, so the bytes 255 251 1 become "verb 251 1".
             decoded.parts.push_back("verb " + std::to_string(verb) + " " + std::to_string(option));
         },
         [&](std::uint8_t option, std::string_view sub) {
             // The content follows as raw bytes, with the option handed over apart from it.
             decoded.parts.push_back("sub " + std::to_string(option) + " " + std::string(sub));
         }});
    // Set before the first byte is fed, because the mode decides whether a NUL after a CR is kept.
    decoder.setBinary(binary);
    // The last piece may be shorter, as substr stops at the end: 5 bytes cut by 2 are fed as 2, 2
    // and 1.
    for (std::size_t at = 0; at < stream.size(); at += cut)
        decoder.feed(stream.substr(at, cut));
    return decoded;
}

struct StreamCase
{
    const char* name;
    // A std::string and not a C string, as several streams hold NUL bytes.
    std::string stream;
    bool binary;
    std::string data;
    std::vector<std::string> parts;
};

class ServerStreams : public testing::TestWithParam<StreamCase>
{
};

// Cut anywhere, a stream decodes the same: the device's bytes unchanged, 0xFF included.
TEST_P(ServerStreams, DecodeTheSameHoweverCut)
{
    const StreamCase& row = GetParam();
    // From one byte per feed, which splits every escape and command, up to the whole stream in a
    // single feed.
    for (std::size_t cut = 1; cut <= row.stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Decoded decoded = decode(row.stream, cut, row.binary);
        EXPECT_EQ(decoded.data, row.data);
        EXPECT_EQ(decoded.parts, row.parts);
    }
}

// In the answer row, 255 250 opens a subnegotiation for option 44, the doubled 255 is one value
// byte, and 255 240 closes it, leaving 101 0 0 255. In the broken-off row, 255 is followed by 1,
// which neither doubles it nor closes: the subnegotiation is dropped without a part, and "ok" is
// data again.
INSTANTIATE_TEST_SUITE_P(
    Streams, ServerStreams,
    testing::Values(
        StreamCase{"plain_report", "@005}004", true, "@005}004", {}},
        StreamCase{"doubled_ff_is_one",
                   bytes({0xff, 0xff}) + "@005}004" + bytes({0xff, 0xff}),
                   true,
                   bytes({0xff}) + "@005}004" + bytes({0xff}),
                   {}},
        StreamCase{"negotiation_inside_a_report",
                   "@00" + bytes({255, 251, 1}) + "5}004",
                   true,
                   "@005}004",
                   {"verb 251 1"}},
        StreamCase{"answer_with_ff_in_its_value",
                   bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 240}) + "x",
                   true,
                   "x",
                   {"sub 44 " + bytes({101, 0, 0, 255})}},
        StreamCase{"one_byte_commands_are_nothing", "a" + bytes({255, 241}) + "b", true, "ab", {}},
        // In NVT mode a CR is followed by NUL, which is not the device's; binary keeps both.
        StreamCase{"cr_nul_in_nvt", "a\r" + bytes({0}) + "b\r\n", false, "a\rb\r\n", {}},
        StreamCase{
            "cr_nul_in_binary", "a\r" + bytes({0}) + "b", true, "a\r" + bytes({0}) + "b", {}},
        StreamCase{"subnegotiation_broken_off",
                   bytes({255, 250, 44, 101, 255, 1}) + "ok",
                   true,
                   "ok",
                   {}}),
    test::RowName{});

// A subnegotiation that never ends holds no more than its limit, and the stream goes on after.
TEST(ServerStreams, AnEndlessSubnegotiationIsBounded)
{
    std::string stream = bytes({255, 250, 44});
    stream += std::string(100000, 'x');
    stream += bytes({255, 240}) + "@005}004";
    // The 100013 bytes take 25 feeds, so the limit has to hold across calls, and the closing 255
    // 240 must still be recognised after content was discarded.
    const Decoded decoded = decode(stream, 4096, true);
    EXPECT_EQ(decoded.data, "@005}004");
    // Stops the test here on failure, since the next check reads the first entry.
    ASSERT_EQ(decoded.parts.size(), 1U);
    // One less than the limit, which fits the option byte counting towards it: that byte appears
    // here only as the "44" in the prefix.
    EXPECT_EQ(decoded.parts[0].size(),
              std::string("sub 44 ").size() + Decoder::kMostSubnegotiation - 1);
}

// A handler may start the decoder again and feed it from inside its call, as a connection
// taken back does: what it was handed stays as it was, and so does what it is handed next.
TEST(ServerStreams, AHandlerThatFeedsTheDecoderAgainKeepsWhatItWasHanded)
{
    std::vector<std::string> handed;
    // Filled in once the decoder exists and before the first feed, which is when the handler first
    // uses it.
    Decoder* self = nullptr;
    // Lets only the first call feed again; without it the inner feed would call the handler, which
    // would feed again without end.
    bool again = true;
    Decoder decoder({[&](std::string_view data) {
                         if (std::exchange(again, false)) {
                             self->reset();
                             self->setBinary(true);
                             self->feed("@007}003");
                         }
                         // Copied only after the inner feed has returned, so a view into storage
                         // that the inner feed reused would show up as changed text.
                         handed.emplace_back(data);
                     },
                     {},
                     {}});
    self = &decoder;
    decoder.setBinary(true);
    decoder.feed("@005}004");
    decoder.feed("@006}002");
    // The inner report comes first because the outer call stores its own data last; the third
    // shows that the decoder still works after being restarted in mid-call.
    EXPECT_EQ(handed, (std::vector<std::string>{"@007}003", "@005}004", "@006}002"}));
}

TEST(ClientStream, EscapesAndCommandsAsTheProtocolWritesThem)
{
    EXPECT_EQ(escaped(bytes({0x40, 0xff, 0x00, 0xff})).toStdString(),
              bytes({0x40, 0xff, 0xff, 0x00, 0xff, 0xff}));
    EXPECT_EQ(negotiation(kWill, kComPortOption).toStdString(), bytes({255, 251, 44}));
    // The rate goes out as four bytes, highest first: 0x4b00 is 19200.
    EXPECT_EQ(comPortCommand(ComPortCommand::SetBaudRate, bytes({0, 0, 0x4b, 0})).toStdString(),
              bytes({255, 250, 44, 1, 0, 0, 0x4b, 0, 255, 240}));
    // A 0xff in the value is doubled, while the 255 that begins the closing pair stays single.
    EXPECT_EQ(comPortCommand(ComPortCommand::SetDataSize, bytes({0xff})).toStdString(),
              bytes({255, 250, 44, 2, 0xff, 0xff, 255, 240}));
}

// A trace tells the negotiation in RFC 2217's words; what it cannot name it shows as numbers.
TEST(ClientStream, TellsNegotiationInWords)
{
    EXPECT_EQ(negotiationWords(kWill, kComPortOption), "WILL COM-PORT-OPTION");
    EXPECT_EQ(negotiationWords(kDont, kEcho), "DONT ECHO");
    EXPECT_EQ(negotiationWords(kDo, 31), "DO 31");
    // The first byte is the command, and a server's answer carries it plus 100: 101 reads as 1,
    // and its value 0x2580 is 9600. A value of the wrong length or an unknown command falls back
    // to hex.
    const struct
    {
        std::string bytes;
        const char* words;
    } rows[] = {
        {bytes({1, 0, 0, 0x4b, 0}), "SET-BAUDRATE 19200"},
        {bytes({101, 0, 0, 0x25, 0x80}), "SET-BAUDRATE 9600"}, // the server's answer
        {bytes({102, 8}), "SET-DATASIZE 8"},
        {bytes({3, 1}), "SET-PARITY NONE"},
        {bytes({104, 3}), "SET-STOPSIZE 1.5"},
        {bytes({5, 9}), "SET-CONTROL DTR-OFF"},
        {bytes({105, 1}), "SET-CONTROL NO-FLOW-CONTROL"},
        {bytes({105, 200}), "SET-CONTROL 200"},
        {bytes({107, 0}), "NOTIFY-MODEMSTATE 0x00"},
        {bytes({108}), "FLOWCONTROL-SUSPEND"},
        {bytes({1, 0x4b}), "SET-BAUDRATE 0x4b"}, // cut short
        {bytes({99, 1, 2}), "COM-PORT-OPTION 0x63 0x01 0x02"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(subnegotiationWords(kComPortOption, row.bytes), row.words);
    EXPECT_EQ(subnegotiationWords(24, bytes({0, 'x'})), "SB 24 0x00 0x78");

    // A lone 255 does not decide it, since the next byte could be a second 255 and so data.
    EXPECT_TRUE(beginsAsTelnet(bytes({255, 251, 3})));
    EXPECT_TRUE(beginsAsTelnet(bytes({255, 250, 44})));
    EXPECT_FALSE(beginsAsTelnet(bytes({255, 255, '@'}))); // a device's 0xFF, doubled
    EXPECT_FALSE(beginsAsTelnet(bytes({255})));
    EXPECT_FALSE(beginsAsTelnet("Welcome\r\n"));
}

// A local name that is not there but reads as a server's address written otherwise says how to
// name it; no other name gets a hint.
TEST(RemoteAddresses, WrittenOtherwiseGetAHint)
{
    const struct
    {
        const char* name;
        // Only a part of the expected hint, so the wording around it may change.
        const char* hint;
    } rows[] = {
        {"gateway:4001", "is named rfc2217://gateway:4001 (telnet with RFC 2217) or "
                         "tcp://gateway:4001 (raw)"},
        {"10.0.0.5:4001", "rfc2217://10.0.0.5:4001"},
        {"[::1]:4001", "tcp://[::1]:4001"},
        {"telnet://gateway:4001", "a telnet port with RFC 2217 is named rfc2217://gateway:4001"},
        {"ssh://gateway:22", "rfc2217://gateway:22"},
        {"ttyUSB0", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", ""},
        {"COM3", ""},
    };
    for (const auto& row : rows) {
        const QString hint = serverNameHint(QString::fromUtf8(row.name));
        // Every string contains the empty one, so a row that expects no hint needs a check of its
        // own.
        if (*row.hint == '\0')
            EXPECT_TRUE(hint.isEmpty()) << row.name << ": " << hint.toStdString();
        else
            EXPECT_TRUE(hint.contains(QString::fromUtf8(row.hint)))
                << row.name << ": " << hint.toStdString();
    }
}

// Names of ports on servers, as users write them.
struct AddressCase
{
    const char* name;
    const char* port;
    // When false, the fields after the protocol and the protocol itself are not compared; only the
    // error text is.
    bool good;
    RemoteAddress::Protocol protocol;
    const char* host;
    quint16 number;
    const char* identity;
};

TEST(RemoteAddresses, AreReadAsWritten)
{
    using P = RemoteAddress::Protocol;
    const std::vector<AddressCase> rows{
        {"rfc2217", "rfc2217://10.0.0.5:4001", true, P::Rfc2217, "10.0.0.5", 4001,
         "rfc2217://10.0.0.5:4001"},
        {"raw", "tcp://gateway:2001", true, P::RawTcp, "gateway", 2001, "tcp://gateway:2001"},
        {"ipv6", "rfc2217://[::1]:4001", true, P::Rfc2217, "::1", 4001, "rfc2217://[::1]:4001"},
        {"any_case", "RFC2217://Gateway.Local:7", true, P::Rfc2217, "gateway.local", 7,
         "rfc2217://gateway.local:7"},
        {"trailing_slash", "tcp://h:9/", true, P::RawTcp, "h", 9, "tcp://h:9"},
        {"no_port", "tcp://h", false, P::RawTcp, "", 0, ""},
        {"port_zero", "tcp://h:0", false, P::RawTcp, "", 0, ""},
        {"port_too_big", "tcp://h:65536", false, P::RawTcp, "", 0, ""},
        {"no_host", "rfc2217://:4001", false, P::Rfc2217, "", 0, ""},
        {"a_path", "tcp://h:1/dev/ttyS0", false, P::RawTcp, "", 0, ""},
        {"a_user", "tcp://me@h:1", false, P::RawTcp, "", 0, ""},
        {"a_query", "tcp://h:1?x=1", false, P::RawTcp, "", 0, ""},
        {"broken_ipv6", "tcp://[::1:1", false, P::RawTcp, "", 0, ""},
    };
    for (const AddressCase& row : rows) {
        SCOPED_TRACE(row.name);
        const QString port = QString::fromLatin1(row.port);
        // Holds for the malformed names too: the scheme alone marks a name as remote, and parsing
        // then says what is wrong with it.
        EXPECT_TRUE(isRemotePort(port));
        const auto parsed = parseRemotePort(port);
        // Must stop the test on a mismatch, because std::get on the other alternative would throw.
        ASSERT_EQ(std::holds_alternative<RemoteAddress>(parsed), row.good);
        if (!row.good) {
            EXPECT_TRUE(std::get<QString>(parsed).startsWith(port)) << "names what it was given";
            continue;
        }
        const auto& address = std::get<RemoteAddress>(parsed);
        EXPECT_EQ(address.protocol, row.protocol);
        // The host is in lower case and an IPv6 address has lost its brackets.
        EXPECT_EQ(address.host, QString::fromLatin1(row.host));
        EXPECT_EQ(address.port, row.number);
        // The identity is one spelling for equal addresses: brackets are back, case is folded and
        // a trailing slash is gone.
        EXPECT_EQ(remoteIdentity(address), QString::fromLatin1(row.identity));
    }
    // A single slash after the colon is not enough to make a name remote.
    for (const char* local : {"ttyUSB0", "/dev/ttyS1", "./tcp:/x", "COM3", "rfc2217:/x"})
        EXPECT_FALSE(isRemotePort(QString::fromLatin1(local))) << local;
}

} // namespace
} // namespace brenhollow

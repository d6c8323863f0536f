/*
 * Exercises PacketSplitter, which cuts a byte stream into packets of a start character and three
 * payload bytes and hands each payload to a callback without its start character. Bytes left over
 * from one feed are kept for the next. The fixture runs an "@" and a "}" splitter over the same
 * bytes, so one's packets are noise to the other. Further tests cover the 1024-byte buffer limit,
 * a throwing callback and different chunk sizes.
 */
#include "packet_splitter.h"
#include "row_name.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brenhollow {
namespace {

// Both splitters fed as the port feeds them: each chunk whole, "@" first. The log keeps the
// handover order across both, tagged with the start character.
class Splitters : public testing::Test
{
protected:
    void feed(std::string_view chunk)
    {
        address.feed(chunk);
        rate.feed(chunk);
    }

    std::vector<std::string> log;
    PacketSplitter address{'@',
                           [this](std::string_view p) { log.push_back("@" + std::string(p)); }};
    PacketSplitter rate{'}', [this](std::string_view p) { log.push_back("}" + std::string(p)); }};
};

using Log = std::vector<std::string>;

TEST_F(Splitters, OneReportKeepsEachOthersTail)
{
    // Noise is dropped only once a start character follows it: "}004" stays in the "@" splitter,
    // while the "}" splitter sheds "@005" and ends empty.
    feed("@005}004");
    EXPECT_EQ(log, (Log{"@005", "}004"}));
    EXPECT_EQ(address.buffer(), "}004");
    EXPECT_FALSE(address.packetOpen());
    EXPECT_EQ(rate.buffer(), "");
}

TEST_F(Splitters, ReportOverThreeChunksIsHandedOverAsItCompletes)
{
    feed("@0");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(address.packetOpen());
    feed("05}0");
    EXPECT_EQ(log, (Log{"@005"}));
    feed("04");
    EXPECT_EQ(log, (Log{"@005", "}004"}));
}

TEST_F(Splitters, StartCharacterInsideOpenPacketIsPayload)
{
    address.feed("@0@05");
    EXPECT_EQ(log, (Log{"@0@0"}));
    EXPECT_EQ(address.buffer(), "5");
}

TEST_F(Splitters, NoiseWaitsUntilStartCharacterArrives)
{
    address.feed("xx");
    EXPECT_EQ(address.buffer(), "xx");
    // Finding "@" also discards the "xx" kept from the earlier feed.
    address.feed("yy@00");
    EXPECT_EQ(address.buffer(), "@00");
    address.feed("5");
    EXPECT_EQ(log, (Log{"@005"}));
}

TEST_F(Splitters, AllAddressReportsOfAChunkComeBeforeItsRateReports)
{
    feed("@001}001@002}002");
    EXPECT_EQ(log, (Log{"@001", "@002", "}001", "}002"}));
}

TEST_F(Splitters, OpenPacketSurvivesAcrossReconnect)
{
    // Closing and reopening the port does not touch the splitters.
    feed("@0");
    // The open "@0" takes the new report's "@0" as its two missing bytes, which leaves "05}004"
    // without a start; the "@" of "@017" drops that and brings reading back in step.
    feed("@005}004");
    EXPECT_EQ(log, (Log{"@0@0", "}004"}));
    EXPECT_EQ(address.buffer(), "05}004");
    feed("@017");
    EXPECT_EQ(log.back(), "@017");
    EXPECT_EQ(address.buffer(), "");
}

TEST_F(Splitters, BufferWithoutStartCharacterIsEmptiedAt1024)
{
    std::string reports;
    // 255 reports of 4 bytes make 1020, all noise to the "}" splitter; 4 more reach exactly 1024,
    // which is already enough to empty it.
    while (reports.size() < 1020)
        reports += "@005";
    feed(reports);
    EXPECT_EQ(rate.buffer().size(), 1020U);
    feed("@005");
    EXPECT_EQ(rate.buffer(), "");
    EXPECT_EQ(std::count(log.begin(), log.end(), "}005"), 0);
}

TEST_F(Splitters, OpenPacketIsClosedWhenBufferLimitStrikes)
{
    address.feed("@");
    // One chunk may push the buffer far past the limit before the limit is looked at.
    address.feed(std::string(2000, 'x').insert(0, "00"));
    // The packet completes before the limit is applied; the 1999 bytes left after "00x" are then
    // dropped.
    EXPECT_EQ(log, (Log{"@00x"}));
    EXPECT_EQ(address.buffer(), "");
    EXPECT_FALSE(address.packetOpen());
}

TEST(PacketSplitterFailure, LimitStillAppliesWhenHandlerThrows)
{
    int calls = 0;
    PacketSplitter splitter('}', [&](std::string_view) {
        ++calls;
        throw std::runtime_error("write failed");
    });
    std::string chunk(1100, 'y');
    // After the first packet 1096 of the 1100 bytes remain, still over the limit, so "}005" is
    // discarded with them and the callback runs only once.
    chunk.replace(0, 8, "}004}005");
    EXPECT_THROW(splitter.feed(chunk), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(splitter.buffer(), "");
    EXPECT_FALSE(splitter.packetOpen());
}

TEST(PacketSplitterFailure, PacketsAfterAFailureWaitForTheNextChunk)
{
    std::vector<std::string> got;
    bool fail = true;
    PacketSplitter splitter('}', [&](std::string_view p) {
        // Recorded before the throw, so the final list shows that the failed "004" is not handed
        // over a second time.
        got.emplace_back(p);
        if (std::exchange(fail, false))
            throw std::runtime_error("write failed");
    });
    EXPECT_THROW(splitter.feed("}004}005"), std::runtime_error);
    EXPECT_EQ(splitter.buffer(), "}005");
    splitter.feed("");
    EXPECT_EQ(got, (std::vector<std::string>{"004", "005"}));
}

// The same bytes cut in different places give the same payloads in the same order.
struct Chunking
{
    const char* name;
    // Needs at least one entry, not all zero: the feeding loop takes the index modulo the count
    // and advances by the size.
    std::vector<std::size_t> sizes; // repeated until the bytes run out
};

class SameBytesAnyChunking : public testing::TestWithParam<Chunking>
{
};

TEST_P(SameBytesAnyChunking, GiveTheSamePayloads)
{
    using namespace std::string_literals;
    // The literal is split after "\0" because "\00" would be read as a single octal escape and
    // lose the "0"; the s suffix keeps the bytes after the NUL.
    const std::string stream = "zz@005}004}}@0@01}\0"
                               "0x@255}006q"s;
    std::vector<std::string> addresses;
    std::vector<std::string> rates;
    PacketSplitter address('@', [&](std::string_view p) { addresses.emplace_back(p); });
    PacketSplitter rate('}', [&](std::string_view p) { rates.emplace_back(p); });

    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const auto size = GetParam().sizes[i % GetParam().sizes.size()];
        const auto chunk = std::string_view(stream).substr(at, size);
        address.feed(chunk);
        rate.feed(chunk);
        at += chunk.size();
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"005", "0@0", "255"}));
    EXPECT_EQ(rates, (std::vector<std::string>{"004", "}@0",
                                               "\0"
                                               "0x"s,
                                               "006"}));
}

INSTANTIATE_TEST_SUITE_P(Chunkings, SameBytesAnyChunking,
                         testing::Values(Chunking{"whole", {1000}}, Chunking{"bytes", {1}},
                                         Chunking{"pairs", {2}}, Chunking{"odd", {3, 1, 5}},
                                         Chunking{"sevens", {7}}),
                         test::RowName{});

} // namespace
} // namespace brenhollow

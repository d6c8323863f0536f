// Whole report streams, mixed with the user's actions and the timer's ticks, through the
// splitters and the controller with a fake view: nothing may crash or trip a sanitizer, and
// ReportedRateIndex is always the last valid rate payload minus 1 that did not begin before
// the last frame and, while a write is pending, answers an ask made after it (each numbered
// rate packet answers the oldest ask not yet answered); "awaiting" after a write went out and
// no such report came since. The line is plain and stays so: no "^" comes back on it.
#include "fake_com_port.h"
#include "fake_view.h"
#include "payload_number.h"
#include "protocol.h"
#include "split_model.h"
#include "wired_link.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <optional>
#include <vector>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    test::FakeComPort port;
    test::FakeView view;
    test::WiredLink link(port, view);
    test::SplitModel rates('}');
    test::SplitModel addresses('@');
    std::map<std::uint64_t, int> numbered; // where address packets with a number began
    // The asks not yet answered, by number; the first made after the last frame; the pending
    // write and what it waits for.
    std::deque<int> asks;
    int asksMade = 0;
    int firstAskAfterFrame = 0;
    bool pending = false;
    int writtenAddress = 0;
    std::optional<int> reportedAddress;
    const auto countAsks = [&] {
        for (const std::string& written : port.writes) {
            if (written == kReadRequest)
                asks.push_back(asksMade++);
            if (asks.size() > WriteConfirmation::kMostAsks)
                asks.pop_front();
        }
    };
    std::uint64_t fed = 0;
    std::uint64_t frameAt = 0;
    std::int32_t expected = 0;
    // A report that sends the frame again moves where the frame stands to all that was fed by
    // then: what of the chunk comes after that report began before the frame.
    std::optional<std::uint64_t> resentAfter;
    bool receiving = false;
    QObject::connect(
        &port, &ComPort::sending, &port,
        [&](std::string_view bytes) {
            if (receiving && bytes.size() == kFrameSize && !resentAfter)
                resentAfter = link.link.ratePackets().packetOffset();
        },
        Qt::DirectConnection);
    port.open();
    // A Read's answer proves the line plain: from there on the chunks reach the splitters as
    // they are, as the model takes them.
    link.controller.btReadDataClick();
    const std::string answer = "@000}001";
    (void)rates.feed(answer);
    (void)addresses.feed(answer);
    fed += answer.size();
    port.receive(answer);
    asksMade = 1; // and answered
    reportedAddress = 0;
    port.writes.clear();

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1:
        case 2: {
            std::string chunk =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64));
            std::erase(chunk, '^');
            // Address packets first, as the "@" splitter sees each chunk first; a rate packet
            // right behind a number's address packet is one report, which begins at its "@".
            addresses.feedAt(chunk, [&](std::string_view payload, std::uint64_t at) {
                if (const auto number = payloadToNumber(payload))
                    numbered[at] = *number;
            });
            resentAfter.reset();
            // What a pending write waits for: the list changes in the chunk only once it is
            // confirmed.
            const std::int32_t wantedRate = BusRate::ofIndex(view.rateIndex()).index();
            receiving = true;
            port.receive(chunk);
            receiving = false;
            const std::uint64_t end = fed + chunk.size();
            rates.feedAt(chunk, [&](std::string_view payload, std::uint64_t at) {
                const auto code = payloadToNumber(payload);
                if (!code)
                    return;
                std::optional<int> ask;
                if (!asks.empty()) {
                    ask = asks.front();
                    asks.pop_front();
                }
                const auto address = at >= 4 ? numbered.find(at - 4) : numbered.end();
                const bool paired = address != numbered.end();
                const std::uint64_t frame = resentAfter && at > *resentAfter ? end : frameAt;
                if ((paired ? at - 4 : at) < frame)
                    return;
                if (pending && (!ask || *ask < firstAskAfterFrame))
                    return;
                expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(*code) - 1U);
                reportedAddress = paired ? std::optional(address->second) : std::nullopt;
                if (pending && expected == wantedRate && reportedAddress == writtenAddress)
                    pending = false;
            });
            fed = end;
            if (resentAfter)
                frameAt = end;
            break;
        }
        case 3:
            writtenAddress = view.unitAddress();
            link.controller.btWriteDataClick();
            expected = kAwaitingRateReport;
            reportedAddress.reset();
            frameAt = fed;
            pending = true;
            firstAskAfterFrame = asksMade;
            break;
        case 4:
            link.controller.Timer1Timer();
            break;
        case 5:
            link.controller.btReadDataClick();
            break;
        case 6:
            view.setRateIndex(input.ConsumeIntegralInRange(-2, 7));
            break;
        default:
            view.setUnitAddress(input.ConsumeIntegral<int>());
            break;
        }
        countAsks();
        if (link.controller.state().ReportedRateIndex != expected)
            std::abort();
        if ((link.controller.state().WritePending != 0) != pending)
            std::abort();
        if (link.controller.state().WritePending > 1)
            std::abort();
        view.boxes.clear();
        port.writes.clear();
    }
    return 0;
}

// Whole report streams, mixed with the user's actions and the timer's ticks, through the
// splitters and the controller with a fake view: nothing may crash or trip a sanitizer, and
// ReportedRateIndex is always the last valid rate payload minus 1 that did not begin before
// the last frame (or "awaiting" after a write went out and no report came since). The line
// is plain and stays so: no "^" comes back on it.
#include "fake_com_port.h"
#include "fake_view.h"
#include "payload_number.h"
#include "protocol.h"
#include "split_model.h"
#include "wired_link.h"

#include <algorithm>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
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
    std::vector<std::uint64_t> numbered; // where address packets with a number began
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
                if (payloadToNumber(payload))
                    numbered.push_back(at);
            });
            resentAfter.reset();
            receiving = true;
            port.receive(chunk);
            receiving = false;
            const std::uint64_t end = fed + chunk.size();
            rates.feedAt(chunk, [&](std::string_view payload, std::uint64_t at) {
                const auto code = payloadToNumber(payload);
                const bool paired = at >= 4 && std::find(numbered.begin(), numbered.end(),
                                                         at - 4) != numbered.end();
                const std::uint64_t frame = resentAfter && at > *resentAfter ? end : frameAt;
                if (code && (paired ? at - 4 : at) >= frame)
                    expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(*code) - 1U);
            });
            fed = end;
            if (resentAfter)
                frameAt = end;
            break;
        }
        case 3:
            link.controller.btWriteDataClick();
            expected = kAwaitingRateReport;
            frameAt = fed;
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
        if (link.controller.state().ReportedRateIndex != expected)
            std::abort();
        if (link.controller.state().WritePending > 1)
            std::abort();
        view.boxes.clear();
        port.writes.clear();
    }
    return 0;
}

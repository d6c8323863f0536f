// Whole report streams, mixed with the user's actions and the timer's ticks, through the
// splitters and the controller with a fake view: nothing may crash or trip a sanitizer, and
// ReportedRateIndex is always the last valid rate payload minus 1 (or "awaiting" after a
// write went out and no report came since).
#include "fake_com_port.h"
#include "fake_view.h"
#include "payload_number.h"
#include "split_model.h"
#include "wired_link.h"

#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    test::FakeComPort port;
    test::FakeView view;
    test::WiredLink link(port, view);
    test::SplitModel rates('}');
    std::int32_t expected = 0;
    port.open();
    // A Read's answer proves the line plain: from there on the chunks reach the splitters as
    // they are, as the model takes them.
    link.controller.btReadDataClick();
    const std::string answer = "@000}001";
    (void)rates.feed(answer);
    port.receive(answer);

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1:
        case 2: {
            const std::string chunk =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64));
            for (const auto& payload : rates.feed(chunk)) {
                if (const auto code = payloadToNumber(payload))
                    expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(*code) - 1U);
            }
            port.receive(chunk);
            break;
        }
        case 3:
            link.controller.btWriteDataClick();
            expected = kAwaitingRateReport;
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

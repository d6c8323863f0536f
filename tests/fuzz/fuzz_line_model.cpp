// The window's and the companion's runs on the model of the physical line, every choice of a
// case (the lines, their devices, delays, noise, cuts, and what happens when) taken from the
// input: the properties the seeded tests check, against cases the fuzzer steers towards what
// the code does differently.
#include "line_model.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

using namespace brenhollow;

namespace {

// Choices from the input while it lasts, then zeros: every input is a whole case.
class InputChoices final : public test::Choices
{
public:
    explicit InputChoices(FuzzedDataProvider& input) : m_input(input) {}
    std::uint32_t below(std::uint32_t n) override
    {
        return n <= 1 ? 0 : m_input.ConsumeIntegralInRange<std::uint32_t>(0, n - 1);
    }

private:
    FuzzedDataProvider& m_input;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool window = input.ConsumeBool();
    InputChoices choices(input);
    const test::Verdict verdict =
        window ? test::runWindowCase(choices) : test::runCompanionCase(choices);
    if (!verdict.failure.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", window ? "window" : "companion", verdict.failure.c_str(),
                     verdict.story.c_str());
        std::abort();
    }
    return 0;
}

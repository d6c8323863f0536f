// The window and the companion on a model of the physical line, over seeded cases: each seed
// draws its lines, their devices, delays, noise and cuts, and what the user or the world does
// when. A failing seed prints its case and replays alone:
//   BRENHOLLOW_MODEL_SEED=N model_tests --gtest_filter='*window*'
// BRENHOLLOW_MODEL_CASES sets how many seeds a run takes.
#include "line_model.h"
#include "row_name.h"

#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>

namespace brenhollow::test {
namespace {

struct Property
{
    const char* name;
    Verdict (*run)(Choices&);
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise)
{
    const char* value = std::getenv(name);
    return value ? std::strtoull(value, nullptr, 10) : otherwise;
}

class LineModel : public testing::TestWithParam<Property>
{
};

TEST_P(LineModel, PropertiesHoldOverSeededCases)
{
    const std::uint64_t only = fromEnvironment("BRENHOLLOW_MODEL_SEED", 0);
    const std::uint64_t first = only ? only : 1;
    const std::uint64_t last = only ? only : fromEnvironment("BRENHOLLOW_MODEL_CASES", 100000);
    for (std::uint64_t seed = first; seed <= last; ++seed) {
        SeededChoices choices(seed);
        const Verdict verdict = GetParam().run(choices);
        ASSERT_TRUE(verdict.failure.empty())
            << GetParam().name << ", seed " << seed << ": " << verdict.failure << "\n"
            << verdict.story << "replay: BRENHOLLOW_MODEL_SEED=" << seed
            << " model_tests --gtest_filter='*" << GetParam().name << "*'";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, LineModel,
                         testing::Values(Property{"window", runWindowCase},
                                         Property{"companion", runCompanionCase}),
                         RowName{});

} // namespace
} // namespace brenhollow::test

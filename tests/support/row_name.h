#pragma once

#include <gtest/gtest.h>
#include <string>

namespace brenhollow::test {

/// Names a table row after its `name` field, so a failure says which row.
struct RowName
{
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& row) const
    {
        return row.param.name;
    }
};

} // namespace brenhollow::test

namespace brenhollow {

namespace {

// Test names in ctest show the row's name instead of its bytes. Declared in the unnamed
// namespace the tables live in, so argument-dependent lookup finds it.
template <typename Row>
requires requires(const Row& row)
{
    row.name;
}
[[maybe_unused]] void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

} // namespace
} // namespace brenhollow

// The tables' fields one at a time.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "report/tables/table_fields.h"

namespace nuvex {
namespace {

// One field of the tables: NA for what is not estimable or not finite, any
// finite value as itself.
TEST(TableValue, NAOnlyForWhatIsNotEstimableOrNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> value;
        const char* text;
    } cases[] = {{9999.0, "9999"},     {-9999.0, "-9999"}, {0.5, "0.5"}, {std::nullopt, "NA"},
                 {std::nan(""), "NA"}, {inf, "NA"},        {-inf, "NA"}, {9999.000000000002, "9999.000000000002"}};
    const auto fieldOf = [](const auto& value) {
        TextBuffer text;
        {
            FieldCursor row(text, 1, 0);
            tableValue(row, value);
        }
        return std::string(text.text());
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fieldOf(c.value), c.text);
        if (c.value) {
            EXPECT_EQ(fieldOf(*c.value), c.text);  // the same from a plain double
        }
    }
}

}  // namespace
}  // namespace nuvex

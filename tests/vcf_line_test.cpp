// The scanner of one VCF text line alone, without a reader around it.

#include "input/vcf/vcf_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vcf_fixtures.h"

namespace nuvex {
namespace {

using testing::startsWith;
using testing::symbolOf;
using testing::tabbed;

// A line number of 0 in the context means none is known, so the error names the record by its
// locus, 1:10, instead. parseVcfLine returns an error or nothing, so false is success. The
// carriage return must not become part of the last GT, or "1/1" would no longer read as G.
TEST(VcfLine, CarriageReturnAndLocusWithoutLineNumber) {
    const std::vector<std::string> samples = {"s1", "s2"};
    VariantRecord record;
    const VcfLineContext context{samples, 0, false};
    EXPECT_FALSE(parseVcfLine(tabbed("1 10 . A G . . . GT 0/1 1/1\r"), context, record));
    EXPECT_EQ(record.symbols, (std::vector<std::uint8_t>{symbolOf('R'), symbolOf('G')}));
    const std::optional<InputError> error = parseVcfLine(tabbed("1 10 . A G . . . GT 0/1 1/4"), context, record);
    ASSERT_TRUE(error);
    EXPECT_TRUE(startsWith(error->message, "record 1:10: ")) << error->message;
}

// The first sample's field is empty between two tabs, and the third's is empty after the trailing
// tab, which still counts as a column. Two of three calls are missing.
TEST(VcfLine, EmptySampleFieldIsMissing) {
    const std::vector<std::string> samples = {"s1", "s2", "s3"};
    VariantRecord record;
    const VcfLineContext context{samples, 5, false};
    EXPECT_FALSE(parseVcfLine("1\t10\t.\tA\tG\t.\t.\t.\tGT\t\t0/1\t", context, record));
    EXPECT_EQ(record.symbols, (std::vector<std::uint8_t>{0, symbolOf('R'), 0}));
    EXPECT_EQ(record.missingCalls, 2u);
}

}  // namespace
}  // namespace nuvex

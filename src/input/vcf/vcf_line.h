#pragma once
// The scanner of one VCF text record: the fixed columns and, for each sample,
// its GT subfield only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/vcf/variant_record.h"

namespace nuvex {

struct VcfLineContext {
    const std::vector<std::string>& samples;  // the header's, in column order
    std::int64_t lineNumber = 0;              // 0 when unknown (reading regions)
    bool passOnly = false;
};

// Fills `record` from a line without its line end (a trailing '\r' is
// ignored). An error names the line or record and what is wrong.
std::optional<InputError> parseVcfLine(std::string_view line, const VcfLineContext& context, VariantRecord& record);

// The 1-based POS of a line, if it has a valid one.
std::optional<std::int64_t> vcfLinePos(std::string_view line);

}  // namespace nuvex

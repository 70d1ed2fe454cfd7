#pragma once
// Fields of the tab-separated tables: numbers in the shortest form that
// reads back as the same double, and NA wherever the report would print
// 9999.0000, nan or inf.

#include <cmath>
#include <string_view>

#include "core/not_estimable.h"
#include "format/field_cursor.h"
#include "input/genotype_source.h"

namespace nuvex {

inline FieldCursor& tableValue(FieldCursor& row, double value) {
    if (value == kNotEstimable || !std::isfinite(value)) return row.text("NA");
    return row.shortest(value);
}

// The columns that name a site: its label, or a variant's five.
inline constexpr std::string_view kSiteColumns = "site";
inline constexpr std::string_view kVariantColumns = "chrom\tpos\tid\tref\talt";
// Room the site columns of one row may take beside kFieldRoom: a variant's
// names and alleles are as long as the input gave them.
std::size_t siteColumnsRoom(const SiteBlock& block, std::size_t site);
void putSiteColumns(FieldCursor& row, const SiteBlock& block, std::size_t site);

}  // namespace nuvex

/*
 * Names a site at the start of a row, as text or typed, by its label or by a variant's five
 * columns. A block without variants is taken as one of labelled sites.
 */
#include "report/tables/table_fields.h"

namespace nuvex {

std::size_t siteColumnsRoom(const SiteBlock& block, std::size_t site) {
    if (block.variants.empty()) return 0;
    const VariantSite& v = block.variants[site];
    return v.chrom.size() + v.id.size() + v.ref.size() + v.alt.size() + 8;
}

void putSiteColumns(FieldCursor& row, const SiteBlock& block, std::size_t site) {
    if (block.variants.empty()) {
        row.integer(block.labels[site], 0);
        return;
    }
    const VariantSite& v = block.variants[site];
    // No tab follows the last field, since putColumns puts one before each of its own.
    row.text(v.chrom).ch('\t').integer(v.pos, 0).ch('\t').text(v.id).ch('\t').text(v.ref).ch('\t').text(v.alt);
}

std::size_t storeSiteColumns(ColumnSet& out, const SiteBlock& block, std::size_t site) {
    if (block.variants.empty()) {
        out.columns[0].addInteger(block.labels[site]);
        return 1;
    }
    const VariantSite& v = block.variants[site];
    out.columns[0].addText(v.chrom);
    out.columns[1].addInteger(v.pos);
    out.columns[2].addText(v.id);
    out.columns[3].addText(v.ref);
    out.columns[4].addText(v.alt);
    // The count returned must agree with the header's site columns, or later values land under
    // wrong names.
    return 5;
}

// The names passed must begin with a tab: "\tn" without variants gives "site\tn\n".
std::string tableHeader(bool variants, std::string_view columns) {
    std::string header(variants ? kVariantColumns : kSiteColumns);
    header.append(columns).append("\n");
    return header;
}

}  // namespace nuvex

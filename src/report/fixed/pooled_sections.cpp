#include <optional>

#include "format/field_cursor.h"
#include "report/fixed/sections.h"

namespace nuvex {

namespace {

// The report prints an estimate that is not estimable (its denominator is
// exactly zero) as this number; one that is not finite prints as nan or inf.
constexpr double kNotEstimable = 9999.0;

double printed(const std::optional<double>& value) { return value.value_or(kNotEstimable); }

}  // namespace

void writeAlleleHeading(TextBuffer& out) {
    out.append(
        "\n*********************************\n"
        "Per segregating site per allele\n"
        "      Pbar       Fis         f\n"
        "*********************************\n");
}

void writeAlleleSite(TextBuffer& out, std::int64_t label, const PerAllele<AlleleSiteStats>& alleles) {
    // A label and at most five lines of three values.
    FieldCursor line(out, 16, 128);
    line.text("Segsite: ").integer(label, 3).ch('\n');
    for (int u = 1; u <= kAlleleCount; ++u) {
        const AlleleSiteStats& al = alleles[u];
        if (!al.fis) continue;  // absent or fixed in every population
        line.ch(kAlleles[u].letter).text(":  ").fixed(al.pbar, 7, 4);
        line.text("    ").fixed(*al.fis, 7, 4).text("    ").fixed(printed(al.f), 7, 4).ch('\n');
    }
    line.ch('\n');
}

void writeSiteHeading(TextBuffer& out) {
    out.append(
        "\n*****************************************************\n"
        "Per segregating site\n"
        "                  Fis        f         Ho       Hs\n"
        "*****************************************************\n");
}

void writeSiteLine(TextBuffer& out, std::int64_t label, const SiteLine& site) {
    FieldCursor line(out, 5, 32);
    line.text("Segsite: ").integer(label, 3);
    for (const std::optional<double>& value : {site.fis, site.f, site.hoW, site.hs}) {
        line.text("   ").fixed(printed(value), 7, 4);
    }
    line.ch('\n');
}

void writeOverall(TextBuffer& out, const OverallStats& overall) {
    out.append("------------------------------------\nOverall:       ");
    out.appendFixed(overall.fis, 7, 4);
    out.append("   ");
    out.appendFixed(overall.f, 7, 4);
    out.append("\n------------------------------------\n");
}

}  // namespace nuvex

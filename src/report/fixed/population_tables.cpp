/*
 * Lays out the fixed-width table of one population: a heading, then a row of counts, frequencies
 * and tests for each site. writePopulationRow returns where its text lies in the buffer, and
 * writeRepeatedRow uses that span to write the same values again under another label, without
 * computing or formatting them anew.
 */
#include <string_view>

#include "format/field_cursor.h"
#include "report/fixed/sections.h"

namespace nuvex {

namespace {

constexpr std::string_view kColumnHeader =
    "                A    C    G    T    R    Y    M    W    S    K    1    2    3    4    -"
    "        a       c       g       t       -      Ho     Hs       Fis    Chi2 (prob)\n";

// One-degree-of-freedom chi-square critical values for p = 0.05, 0.01, 0.001.
constexpr double kChi2p05 = 3.841;
constexpr double kChi2p01 = 6.635;
constexpr double kChi2p001 = 10.828;

}  // namespace

void writePopulationHeading(TextBuffer& out, std::string_view label, std::uint64_t individuals) {
    out.append("\nPop: ");
    out.append(label);
    out.append('(');
    out.appendFixed(static_cast<double>(individuals), 3, 0);
    out.append(
        ")                                                                                     **Allele frequencies**\n");
    out.append(kColumnHeader);
}

TextSpan writePopulationRow(TextBuffer& out, const CountFields& fields, std::int64_t label, const GenotypeCounts& counts,
                            const PopSiteStats& st) {
    // The empty span tells writeRepeatedRow that sites with the same counts have no row either.
    if (!st.fis) return {};  // fixed or ungenotyped here
    // A label, 15 counts and 9 values; "segsite ", blanks and the marks.
    FieldCursor row(out, 25, 64);
    row.text("segsite ").integer(label, 3).ch(':');
    // The span starts after the label, the one part that differs between sites with equal counts.
    const std::size_t start = row.position();
    // Counts are whole numbers, so %5.0f prints them as integers.
    for (int k = 1; k <= kSymbolCount; ++k) row.count(fields, counts[static_cast<std::size_t>(k)]);
    row.text("   ");
    for (const double value :
         {st.freq[1], st.freq[2], st.freq[3], st.freq[4], st.freq[5], st.hetCount, st.expectedHet, *st.fis}) {
        row.ch(' ').fixed(value, 7, 4);
    }
    row.ch(' ').fixed(st.chi2, 8, 4);
    // The marks add up: a chi-square of 7.2 passes 3.841 and 6.635 but not 10.828, and gets two
    // stars.
    if (st.chi2 >= kChi2p05) {
        row.text(" *");
        if (st.chi2 >= kChi2p01) row.ch('*');
        if (st.chi2 >= kChi2p001) row.ch('*');
    }
    row.ch('\n');
    // The line end is inside the span, so a repeated row needs none of its own.
    return {start, row.position() - start};
}

void writeRepeatedRow(TextBuffer& out, std::int64_t label, const TextSpan& earlier) {
    if (earlier.size == 0) return;
    FieldCursor row(out, 25, 64);
    // The span is a place in a buffer, so it has to come from a row still held in this same one.
    row.text("segsite ").integer(label, 3).ch(':').earlier(earlier);
}

void writeLegend(TextBuffer& out) {
    out.append(
        "\n"
        " *      p < 0.05\n"
        " **\t    p < 0.01\n"
        " ***\tp < 0.001\n");
}

}  // namespace nuvex

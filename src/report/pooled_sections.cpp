#include <initializer_list>

#include "report/report_writer.h"

namespace nuvex {

namespace {

// Room for one site's lines in either section: up to 16 values and a label,
// each within kFieldRoom, and their literals.
constexpr std::size_t kSiteRoom = 20 * kFieldRoom;

}  // namespace

void ReportWriter::writeAlleleSection(const SampleData& sample, const AlleleSiteStatsTable& alleleStats) {
    buffer_.append(
        "\n*********************************\n"
        "Per segregating site per allele\n"
        "      Pbar       Fis         f\n"
        "*********************************\n");
    for (std::size_t s = 0; s < sample.nSites; ++s) {
        // A site's lines are written through a local pointer, kept in a
        // register: a label, at most five lines of three values, literals.
        char* out = buffer_.reserveTail(kSiteRoom);
        out = putText(out, "Segsite: ");
        out = putInt(out, sample.siteLabels[s], 3);
        *out++ = '\n';
        for (int u = 1; u <= kAlleleCount; ++u) {
            const AlleleSiteStats& al = alleleStats.sites[s][u];
            if (al.fis == kNotEstimable) continue;  // absent or fixed in every population
            *out++ = kAlleles[u].letter;
            out = putText(out, ":  ");
            out = putFixed(out, al.pbar, 7, 4);
            out = putFixed(putText(out, "    "), al.fis, 7, 4);
            out = putFixed(putText(out, "    "), al.f, 7, 4);
            *out++ = '\n';
        }
        *out++ = '\n';
        buffer_.commit(out);
        flushIfFull();
    }
}

void ReportWriter::writeSiteSection(const SampleData& sample, const SiteStatsResult& siteStats) {
    buffer_.append(
        "\n*****************************************************\n"
        "Per segregating site\n"
        "                  Fis        f         Ho       Hs\n"
        "*****************************************************\n");
    for (std::size_t s = 0; s < sample.nSites; ++s) {
        const SiteStats& site = siteStats.sites[s];
        char* out = buffer_.reserveTail(kSiteRoom);
        out = putText(out, "Segsite: ");
        out = putInt(out, sample.siteLabels[s], 3);
        for (const double value : {site.fis, site.f, site.hoW, site.ht}) out = putFixed(putText(out, "   "), value, 7, 4);
        *out++ = '\n';
        buffer_.commit(out);
        flushIfFull();
    }
    buffer_.append("------------------------------------\nOverall:       ");
    buffer_.appendFixed(siteStats.overall.fis, 7, 4);
    buffer_.append("   ");
    buffer_.appendFixed(siteStats.overall.f, 7, 4);
    buffer_.append("\n------------------------------------\n");
    flushIfFull();
}

}  // namespace nuvex

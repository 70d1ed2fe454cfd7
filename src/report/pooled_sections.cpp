#include "report/report_writer.h"

namespace nuvex {

void ReportWriter::writeAlleleSection(const SampleData& sample, const AlleleSiteStatsTable& alleleStats) {
    buffer_.append(
        "\n*********************************\n"
        "Per segregating site per allele\n"
        "      Pbar       Fis         f\n"
        "*********************************\n");
    for (std::size_t s = 0; s < sample.nSites; ++s) {
        buffer_.append("Segsite: ");
        buffer_.appendInt(sample.siteLabels[s], 3);
        buffer_.append('\n');
        for (int u = 1; u <= kAlleleCount; ++u) {
            const AlleleSiteStats& al = alleleStats.sites[s][u];
            if (al.fis == kNotEstimable) continue;  // absent or fixed in every population
            buffer_.append(kAlleles[u].letter);
            buffer_.append(":  ");
            buffer_.appendFixed(al.pbar, 7, 4);
            buffer_.appendFixedColumns("    ", {al.fis, al.f});
            buffer_.append('\n');
        }
        buffer_.append('\n');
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
        buffer_.append("Segsite: ");
        buffer_.appendInt(sample.siteLabels[s], 3);
        buffer_.appendFixedColumns("   ", {site.fis, site.f, site.hoW, site.ht});
        buffer_.append('\n');
        flushIfFull();
    }
    buffer_.append("------------------------------------\nOverall:       ");
    buffer_.appendFixed(siteStats.overall.fis, 7, 4);
    buffer_.appendFixedColumns("   ", {siteStats.overall.f});
    buffer_.append("\n------------------------------------\n");
    flushIfFull();
}

}  // namespace nuvex

/*
 * Lists, as tab-separated text, the sites that passesHwe turns down. begin writes the header line
 * and keeps the populations and the kind of site, so it has to run before format. format builds a
 * block's lines in the buffer it is given, and write then hands that text to the output.
 */
#include "report/annotate/failing_sites.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "format/number_format.h"
#include "format/text_buffer.h"

namespace nuvex {

void FailingSitesSink::begin(const RunInfo& info) {
    // Only the pointer is kept, so the run's population list has to outlive the formatting of the
    // blocks.
    populations_ = info.populations;
    variants_ = info.variants;
    ok_ = out_.write("#chrom\tpos\tend\tid\tref\talt\tn_pops_failing\tpops\tmin_p\n");
}

void FailingSitesSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    const BlockStats& stats = *block.stats;
    std::vector<std::size_t> failing;
    double minP = 1.0;
    for (std::size_t s = 0; s < sites.count; ++s) {
        // passesHwe only appends to the list, so without this a site would also show the failing
        // populations of the one before.
        failing.clear();
        if (passesHwe(stats, s, filter_, minP, &failing)) continue;
        if (variants_) {
            const VariantSite& site = sites.variants[s];
            text.append(site.chrom);
            text.append('\t');
            text.appendInt(site.pos, 0);
            text.append('\t');
            // The end is inclusive: a REF of 3 bases at 100 ends at 102, and an empty REF counts
            // as one base.
            text.appendInt(site.pos + static_cast<std::int64_t>(std::max<std::size_t>(site.ref.size(), 1)) - 1, 0);
            text.append('\t');
            text.append(site.id.empty() ? std::string_view(".") : std::string_view(site.id));
            text.append('\t');
            text.append(site.ref);
            text.append('\t');
            text.append(site.alt);
        } else {
            // A sample file's site has its label alone: as its position, its end and its name.
            const std::int64_t label = sites.labels[s];
            text.append(".\t");
            text.appendInt(label, 0);
            text.append('\t');
            text.appendInt(label, 0);
            text.append('\t');
            text.appendInt(label, 0);
            text.append("\t.\t.");
        }
        text.append('\t');
        text.appendInt(static_cast<std::int64_t>(failing.size()), 0);
        text.append('\t');
        for (std::size_t i = 0; i < failing.size(); ++i) {
            if (i != 0) text.append(',');
            text.append((*populations_)[failing[i]].label);
        }
        text.append('\t');
        char* out = text.reserveTail(32);
        text.commit(putShortest(out, minP));
        text.append('\n');
    }
}

bool FailingSitesSink::write(const AnalysedBlock& block, const TextBuffer& text) {
    (void)block;
    // After one failed write nothing more is written, and finish returns the failure.
    ok_ = ok_ && out_.write(text.text());
    return ok_;
}

}  // namespace nuvex

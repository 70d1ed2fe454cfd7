/*
 * Numbers chromosomes as they first come and appends one entry a site, refusing the first site
 * that breaks the order and each one after it.
 */
#include "report/tables/site_rows.h"

#include "input/vcf/allele_code.h"

namespace nuvex {

// Equal positions are in order: 100 after 100 is added, 99 after 100 is not.
bool SiteRows::add(std::string_view chrom, std::int64_t pos, std::uint64_t offset) {
    if (!outOfOrder_.empty()) return false;
    // A site's chromosome is mostly the one before it.
    std::uint32_t contig = 0;
    bool back = false;
    if (!sites_.empty() && contigs_[sites_.back().contig] == chrom) {
        contig = sites_.back().contig;
        back = pos < sites_.back().pos;
    } else {
        // The number offered is the size before the append, so it is the index the new name gets
        // in contigs_.
        const auto [at, added] = numbers_.try_emplace(std::string(chrom), static_cast<std::uint32_t>(contigs_.size()));
        if (added) contigs_.emplace_back(chrom);
        contig = at->second;
        // This branch means the chromosome changed, so one already numbered has come back.
        back = !added;
    }
    if (back) {
        const SiteRowsEntry& before = sites_.back();
        outOfOrder_ = "the site " + locusText(chrom, pos) +
                      (before.contig == contig ? " comes after " : " is on its chromosome again, after ") +
                      locusText(contigs_[before.contig], before.pos);
        return false;
    }
    sites_.push_back({contig, pos, offset});
    return true;
}

}  // namespace nuvex

#include "report/tables/site_rows.h"

namespace nuvex {

void SiteRows::add(std::string_view chrom, std::int64_t pos, std::uint64_t offset) {
    // A site's chromosome is mostly the one before it.
    std::uint32_t contig = 0;
    if (!sites_.empty() && contigs_[sites_.back().contig] == chrom) {
        contig = sites_.back().contig;
    } else {
        const auto [at, added] = numbers_.try_emplace(std::string(chrom), static_cast<std::uint32_t>(contigs_.size()));
        if (added) contigs_.emplace_back(chrom);
        contig = at->second;
    }
    sites_.push_back({contig, pos, offset});
}

}  // namespace nuvex

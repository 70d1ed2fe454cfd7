#pragma once
// Where each site's rows begin in a table's text, kept as the table is
// written so that its index is built without reading the table again. All
// the rows of a site share its chromosome and position and come together,
// so one entry a site (not a row) places them all.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nuvex {

struct SiteRowsEntry {
    std::uint32_t contig = 0;  // the chromosome's number in SiteRows::contigs
    std::int64_t pos = 0;
    std::uint64_t offset = 0;  // of the site's first row in the whole text, header included
};

class SiteRows {
public:
    // The site's rows begin at `offset`; sites come in table order. False
    // for the first site out of the order an index needs (a position before
    // the one of the site before on its chromosome, or a chromosome again
    // after another), which outOfOrder() then describes; nothing more is
    // added after it.
    bool add(std::string_view chrom, std::int64_t pos, std::uint64_t offset);
    // "the site 10:112109 comes after 10:150000": empty while in order.
    const std::string& outOfOrder() const { return outOfOrder_; }

    // The chromosomes numbered in the order they first come.
    const std::vector<std::string>& contigs() const { return contigs_; }
    const std::vector<SiteRowsEntry>& sites() const { return sites_; }
    // The text is complete at `size` bytes: where the last site's rows end.
    void finish(std::uint64_t size) { size_ = size; }
    std::uint64_t size() const { return size_; }

private:
    std::vector<std::string> contigs_;
    std::unordered_map<std::string, std::uint32_t> numbers_;
    std::vector<SiteRowsEntry> sites_;
    std::uint64_t size_ = 0;
    std::string outOfOrder_;
};

}  // namespace nuvex

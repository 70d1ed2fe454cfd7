#pragma once
// The order an index of the outputs needs the sites in: by position within
// each chromosome, each chromosome in one run (the chromosomes in any
// order). A reader that sees its sites in turn checks them as it reads, so
// that a run with --index stops at the first site out of that order, before
// it is analysed, rather than once the whole input has been.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace nuvex {

class SiteOrder {
public:
    // `unit` names where a site is in the input ("line", "record", ".bim
    // line"); `sorter` is a tool that sorts such an input ("bcftools sort").
    SiteOrder(std::string unit, std::string sorter) : unit_(std::move(unit)), sorter_(std::move(sorter)) {}

    // Takes the site at `chrom`:`pos`, the input's `number`-th unit. False
    // for one that goes back in the genome; fault() then says which.
    bool take(std::string_view chrom, std::int64_t pos, std::int64_t number);

    // "is not sorted as --index needs (...): line 12 (10:133076) comes after
    // 10:148971 (line 11); sort it first ...", completing "The file NAME ".
    const std::string& fault() const { return fault_; }

private:
    std::string unit_;
    std::string sorter_;
    bool any_ = false;
    std::string chrom_;
    std::int64_t pos_ = 0;
    std::int64_t number_ = 0;
    std::set<std::string, std::less<>> done_;  // chromosomes left for another
    std::string fault_;
};

}  // namespace nuvex

/*
 * Checks sites one at a time against the last accepted one and the set of chromosomes already
 * left, so memory grows with the number of chromosomes, not of sites.
 */
#include "input/site_order.h"

#include "input/input_error.h"

namespace nuvex {

bool SiteOrder::take(std::string_view chrom, std::int64_t pos, std::int64_t number) {
    if (any_ && chrom == chrom_) {
        // Equal positions pass: after 10:500 another 10:500 is taken, while 10:499 falls through
        // to the fault.
        if (pos >= pos_) {
            pos_ = pos;
            number_ = number;
            return true;
        }
    } else if (!done_.contains(chrom)) {
        if (any_) done_.insert(chrom_);
        any_ = true;
        chrom_.assign(chrom);
        pos_ = pos;
        number_ = number;
        return true;
    }
    // A refused site changes no order state, so chrom_, pos_ and number_ still describe the last
    // accepted one.
    const std::string site = unit_ + " " + std::to_string(number) + " (" + printable(chrom) + ":" + std::to_string(pos) + ")";
    const std::string before =
        printable(chrom_) + ":" + std::to_string(pos_) + " (" + unit_ + " " + std::to_string(number_) + ")";
    fault_ = "is not sorted as --index needs (by position within each chromosome, each chromosome in one run): " + site +
             (chrom == chrom_ ? " comes after " : " is on its chromosome again, after ") + before +
             "; sort it first (e.g. with " + sorter_ + "), or leave --index out";
    return false;
}

}  // namespace nuvex

/*
 * Reduces the placement of samples behind a tally to counts and MD5 digests, so that two tallies
 * can be compared without their sample names. placementBasis splits the samples into placed and
 * left out and digests each list. basisDifference then compares two such records and words the
 * first mismatch it finds.
 */
#include "input/tally_basis.h"

#include <algorithm>
#include <memory>

#include <htslib/hts.h>

namespace nuvex {

namespace {

// Sorting first makes the digest independent of sample order: b, a and a, b hash the same text.
// Repeated lines are kept, so a duplicate still changes it.
std::string digestOfLines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line;
    return md5Hex(text);
}

std::string samplesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

}  // namespace

std::string md5Hex(std::string_view text) {
    const std::unique_ptr<hts_md5_context, void (*)(hts_md5_context*)> md5(hts_md5_init(), hts_md5_destroy);
    if (!md5) throw std::bad_alloc();
    hts_md5_update(md5.get(), text.data(), static_cast<unsigned long>(text.size()));
    unsigned char digest[16];
    hts_md5_final(digest, md5.get());
    // Two hex digits for each of the 16 bytes, plus the terminating NUL that the returned string
    // leaves out.
    char hex[33];
    hts_md5_hex(hex, digest);
    return std::string(hex, 32);
}

TallyBasis placementBasis(const std::vector<std::string>& names, const std::vector<int>& populationOf,
                          const std::vector<PopulationInfo>& populations) {
    TallyBasis basis;
    std::vector<std::string> pairs, leftOut;
    for (std::size_t i = 0; i < names.size() && i < populationOf.size(); ++i) {
        const int p = populationOf[i];
        // A negative index marks a sample in no population; any other must be below
        // populations.size().
        if (p >= 0) {
            // The label goes in, not the index, so listing the populations in another order leaves
            // the digest as it was.
            pairs.push_back(names[i] + '\t' + populations[static_cast<std::size_t>(p)].label + '\n');
        } else {
            leftOut.push_back(names[i] + '\n');
        }
    }
    basis.placed = pairs.size();
    basis.leftOut = leftOut.size();
    basis.placedDigest = digestOfLines(std::move(pairs));
    basis.leftOutDigest = digestOfLines(std::move(leftOut));
    return basis;
}

std::optional<std::string> basisDifference(const TallyBasis& basis, const std::string& name, const TallyBasis& other,
                                           const std::string& otherName) {
    // With either side unrecorded there is nothing to compare, so nullopt means no known
    // difference, not proven equality.
    if (!basis.recorded || !other.recorded) return std::nullopt;
    if (basis.passOnly != other.passOnly) {
        const std::string& with = basis.passOnly ? name : otherName;
        const std::string& without = basis.passOnly ? otherName : name;
        return with + " counts only records whose FILTER is PASS (--pass-only), " + without +
               " records of any FILTER (the inputs need the same --pass-only)";
    }
    // Equal counts can hide different samples or labels, which the digests tell apart.
    if (basis.placed != other.placed || basis.placedDigest != other.placedDigest) {
        return "their individuals are placed in populations otherwise (" + name + ": " + samplesText(basis.placed) +
               ", digest " + basis.placedDigest + "; " + otherName + ": " + samplesText(other.placed) + ", digest " +
               other.placedDigest + "): they were written with other population maps";
    }
    if (basis.leftOut != other.leftOut || basis.leftOutDigest != other.leftOutDigest) {
        return "they leave out other samples, those of their inputs the population map does not name (" + name + ": " +
               samplesText(basis.leftOut) + ", digest " + basis.leftOutDigest + "; " + otherName + ": " +
               samplesText(other.leftOut) + ", digest " + other.leftOutDigest + ")";
    }
    return std::nullopt;
}

}  // namespace nuvex

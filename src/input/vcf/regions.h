#pragma once
// The regions a run reads: the texts of -r and the lines of a regions file
// (-R) turned into ranges of positions, and those ranges put in the order
// of the file they select from.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/vcf/variant_record.h"

namespace nuvex {

// A region as the user gave it, 1-based and inclusive; a chromosome alone
// runs from 1 to the most a VCF position can be.
struct RegionText {
    std::string chrom;
    std::int64_t beg = 1;
    std::int64_t end = std::numeric_limits<std::int32_t>::max();
};

// A region and where it was given ("region '1:5-9'", "r.txt: line 3"), so
// that a note about it can point there.
struct WantedRegion {
    RegionText region;
    std::string where;
};

// A region by the index's number of its chromosome, 0-based and half open.
struct RegionSpan {
    int tid;
    std::int64_t beg;
    std::int64_t end;
};

// What is wrong with the regions of -r as the command line split them at
// its commas, before any is read: an empty one; parts that look like a
// range written with thousands separators ("10:1,000-200,000" split into
// "10:1", "000-200" and "000"), which would read as other regions; a region
// with a blank at either end (", " between regions). The message says how
// to write them. None when they look right.
std::optional<std::string> regionListFault(const std::vector<std::string>& parts);

// The texts of -r ("chr", "chr:pos", "chr:beg-end", "chr:beg-", the name
// in braces when it holds colons: "{HLA-A*01:01}:1-60"), appended to
// `wanted`. `knows(name)` says whether the file knows a chromosome of that
// name: a known name is a whole chromosome even when it holds a colon.
// A text that is none of these is a usage error.
std::optional<InputError> parseRegionTexts(const std::vector<std::string>& texts,
                                           const std::function<bool(const std::string&)>& knows,
                                           std::vector<WantedRegion>& wanted);

// A regions file named *.bed or *.bed.gz is read as BED.
bool namesBed(std::string_view path);

// The lines of a regions file (`text`, named `name` in the notes about its
// regions), appended
// to `wanted`. BED: "chrom start end", 0-based and half open, an empty
// interval selecting nothing, "track" and "browser" lines heading it.
// Otherwise "chrom pos" or "chrom beg end", 1-based and inclusive. '#'
// starts a comment line in both; fields are split at blanks.
std::optional<InputError> parseRegionsText(std::string_view text, const std::string& name, bool bed,
                                           std::vector<WantedRegion>& wanted);

// The same read from the file at `path`, plain, gzip or bgzip.
std::optional<InputError> readRegionsFile(const std::string& path, std::vector<WantedRegion>& wanted);

// The spans sorted by chromosome number and start, overlapping ones merged,
// so that reading them in turn hands each record on once.
std::vector<RegionSpan> inFileOrder(std::vector<RegionSpan> spans);

}  // namespace nuvex

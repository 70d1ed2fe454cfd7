#include "input/vcf/regions.h"

#include <algorithm>
#include <cstdlib>

#include <htslib/hts.h>
#include <htslib/kstring.h>

#include "input/input_error.h"

namespace nuvex {

namespace {

// "1,000" -> 1000: a 1-based coordinate, commas allowed between digits.
std::optional<std::int64_t> parseCoordinate(std::string_view text) {
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == ',') continue;
        if (c < '0' || c > '9' || ++digits > 15) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (digits == 0 || value < 1) return std::nullopt;
    return value;
}

std::optional<RegionText> parseRegionRange(std::string chrom, std::string_view range) {
    RegionText region{std::move(chrom)};
    const std::size_t dash = range.find('-');
    const std::optional<std::int64_t> beg = parseCoordinate(range.substr(0, dash));
    if (!beg) return std::nullopt;
    region.beg = *beg;
    if (dash == std::string_view::npos) {
        region.end = *beg;  // "chr:pos" is the one position
    } else if (dash + 1 < range.size()) {
        const std::optional<std::int64_t> end = parseCoordinate(range.substr(dash + 1));
        if (!end || *end < *beg) return std::nullopt;
        region.end = *end;
    }
    return region;
}

// A whole number of BED's, 0 or more, digits only.
std::optional<std::int64_t> parseBedCoordinate(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.size() > 15) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<std::string_view> blankSeparatedFields(std::string_view rest) {
    std::vector<std::string_view> fields;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t stop = std::min(rest.find_first_of(" \t\r"), rest.size());
        fields.push_back(rest.substr(0, stop));
        rest.remove_prefix(stop);
    }
    return fields;
}

// One line of a regions file, `where` naming it.
std::optional<VariantError> parseRegionsLine(std::string_view line, bool bed, const std::string& where,
                                             std::vector<WantedRegion>& wanted) {
    const std::vector<std::string_view> fields = blankSeparatedFields(line);
    if (fields.empty() || fields.front().front() == '#') return std::nullopt;
    if (bed && (fields.front() == "track" || fields.front() == "browser")) return std::nullopt;
    std::optional<RegionText> region;
    if (bed) {
        const std::optional<std::int64_t> start = fields.size() >= 3 ? parseBedCoordinate(fields[1]) : std::nullopt;
        const std::optional<std::int64_t> end = fields.size() >= 3 ? parseBedCoordinate(fields[2]) : std::nullopt;
        if (!start || !end || *end < *start) {
            return VariantError{where + ": a BED line is \"chrom start end\" (0-based, start at most end)", true};
        }
        if (*start == *end) return std::nullopt;  // an empty interval holds no position
        region = RegionText{std::string(fields[0]), *start + 1, *end};
    } else if (fields.size() == 2) {
        region = parseRegionRange(std::string(fields[0]), fields[1]);
    } else if (fields.size() >= 3) {
        region = parseRegionRange(std::string(fields[0]), std::string(fields[1]) + "-" + std::string(fields[2]));
    }
    if (!region) return VariantError{where + ": a region is \"chrom pos\" or \"chrom beg end\" (1-based, inclusive)", true};
    wanted.push_back({std::move(*region), where});
    return std::nullopt;
}

std::string lineWhere(const std::string& name, std::size_t number) { return name + ": line " + std::to_string(number); }

}  // namespace

std::optional<VariantError> parseRegionTexts(const std::vector<std::string>& texts,
                                             const std::function<bool(const std::string&)>& knows,
                                             std::vector<WantedRegion>& wanted) {
    for (const std::string& text : texts) {
        const std::string where = "region " + quoted(text);
        if (knows(text)) {
            wanted.push_back({RegionText{text}, where});
            continue;
        }
        // A name alone is a whole chromosome, known to the file or not (one
        // of a set of per-chromosome files knows only its own).
        const std::size_t colon = text.rfind(':');
        std::optional<RegionText> region;
        if (colon == std::string::npos) {
            region = RegionText{text};
        } else if (colon > 0) {
            region = parseRegionRange(text.substr(0, colon), std::string_view(text).substr(colon + 1));
        }
        if (!region) return VariantError{where + " is not chr, chr:pos or chr:beg-end (1-based)", true};
        wanted.push_back({std::move(*region), where});
    }
    return std::nullopt;
}

bool namesBed(std::string_view path) { return path.ends_with(".bed") || path.ends_with(".bed.gz"); }

std::optional<VariantError> parseRegionsText(std::string_view text, const std::string& name, bool bed,
                                             std::vector<WantedRegion>& wanted) {
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (std::optional<VariantError> error = parseRegionsLine(text.substr(0, end), bed, lineWhere(name, number), wanted)) {
            return error;
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return std::nullopt;
}

// The file is read through htslib, so that gzip and bgzip ones are inflated.
std::optional<VariantError> readRegionsFile(const std::string& path, std::vector<WantedRegion>& wanted) {
    htsFile* file = hts_open(path.c_str(), "r");
    if (file == nullptr) return VariantError{path + ": cannot open the regions file"};
    const bool bed = namesBed(path);
    kstring_t line{0, 0, nullptr};
    std::optional<VariantError> error;
    std::size_t number = 0;
    int got = 0;
    while (!error && (got = hts_getline(file, '\n', &line)) >= 0) {
        error = parseRegionsLine(std::string_view(line.s, line.l), bed, lineWhere(path, ++number), wanted);
    }
    if (!error && got < -1) error = VariantError{path + ": the regions file cannot be read (a read error, or its compressed data is corrupt)"};
    std::free(line.s);
    if (hts_close(file) != 0 && !error) error = VariantError{path + ": the regions file cannot be read to its end"};
    return error;
}

std::vector<RegionSpan> inFileOrder(std::vector<RegionSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const RegionSpan& a, const RegionSpan& b) { return a.tid != b.tid ? a.tid < b.tid : a.beg < b.beg; });
    std::vector<RegionSpan> merged;
    for (const RegionSpan& span : spans) {
        if (!merged.empty() && merged.back().tid == span.tid && span.beg <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

}  // namespace nuvex

/*
 * Turns region texts and the lines of a regions file into wanted regions, then sorts and merges
 * the spans that are looked up in the index. Texts pass through parseRegionTexts, file lines
 * through parseRegionsLine, and both append to the caller's list in 1-based inclusive coordinates,
 * each with words saying where it came from. VariantReader::setUpRegions turns that list into
 * numbered 0-based half-open spans and hands them to inFileOrder. An error ends the parsing at
 * once, and regions appended before it stay in the list. regionListFault stands apart: it checks
 * the pieces of a comma-separated list and words a complaint about them.
 */
#include "input/vcf/regions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <sys/stat.h>

#include "input/input_error.h"

namespace nuvex {

namespace {

// "1,000" -> 1000: a 1-based coordinate, commas allowed between digits.
std::optional<std::int64_t> parseCoordinate(std::string_view text) {
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == ',') continue;
        // At most 15 digits, leading zeros included, keeps the value below 10^15, so the
        // multiplication cannot overflow 64 bits.
        if (c < '0' || c > '9' || ++digits > 15) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Text that is empty or holds only commas has no digits; 0 is refused because positions count
    // from 1.
    if (digits == 0 || value < 1) return std::nullopt;
    return value;
}

// Reads "100", "100-200" or "100-" after a chromosome name. The split is at the first dash, so
// "10-20-30" fails when "20-30" is parsed as a coordinate, and "-200" fails on its empty start.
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
    // The length check comes before the loop and bounds the value below 10^15, so the loop needs
    // no overflow check.
    if (text.empty() || text.size() > 15) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A byte-order mark some editors on Windows put before the first line.
std::string_view withoutByteOrderMark(std::string_view line) {
    return line.starts_with("\xEF\xBB\xBF") ? line.substr(3) : line;
}

// The fields are views into the line and are valid only as long as its bytes are. Runs of blanks
// count as one separator, and a carriage return counts as a blank, so Windows line ends leave
// nothing on the last field.
std::vector<std::string_view> blankSeparatedFields(std::string_view rest) {
    std::vector<std::string_view> fields;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // For the last field no blank is found and npos is cut down to the remaining length.
        const std::size_t stop = std::min(rest.find_first_of(" \t\r"), rest.size());
        fields.push_back(rest.substr(0, stop));
        rest.remove_prefix(stop);
    }
    return fields;
}

// Line `number` of a regions file, `where` naming it for the notes about
// its regions.
std::optional<InputError> parseRegionsLine(std::string_view line, bool bed, std::size_t number, const std::string& where,
                                           std::vector<WantedRegion>& wanted) {
    const auto wrong = [&](const char* what) {
        return usageFault("line " + std::to_string(number) + ": " + what, FileRole::regions());
    };
    const std::vector<std::string_view> fields = blankSeparatedFields(line);
    // Fields are never empty, so looking at the first one's first character needs no check beyond
    // there being a field.
    if (fields.empty() || fields.front().front() == '#') return std::nullopt;
    if (bed && (fields.front() == "track" || fields.front() == "browser")) return std::nullopt;
    std::optional<RegionText> region;
    if (bed) {
        const std::optional<std::int64_t> start = fields.size() >= 3 ? parseBedCoordinate(fields[1]) : std::nullopt;
        const std::optional<std::int64_t> end = fields.size() >= 3 ? parseBedCoordinate(fields[2]) : std::nullopt;
        if (!start || !end || *end < *start) {
            return wrong("a BED line is \"chrom start end\" (0-based, start at most end)");
        }
        if (*start == *end) return std::nullopt;  // an empty interval holds no position
        // BED's 0-based half-open interval becomes 1-based inclusive by moving the start alone:
        // "chr1 0 100" is positions 1 to 100.
        region = RegionText{std::string(fields[0]), *start + 1, *end};
    } else if (fields.size() == 2) {
        // The second field may itself be a range, so "chr1 100-200" is read like "chr1 100 200".
        region = parseRegionRange(std::string(fields[0]), fields[1]);
    } else if (fields.size() >= 3) {
        // The two columns are joined with a dash to share the range parser and its checks; columns
        // after the third are ignored.
        region = parseRegionRange(std::string(fields[0]), std::string(fields[1]) + "-" + std::string(fields[2]));
    }
    // Also reached by a line of a single field, for which no region was tried: unlike in -r, a
    // bare chromosome name is not accepted here.
    if (!region) return wrong("a region is \"chrom pos\" or \"chrom beg end\" (1-based, inclusive)");
    wanted.push_back({std::move(*region), where});
    return std::nullopt;
}

std::string lineWhere(const std::string& name, std::size_t number) { return name + ": line " + std::to_string(number); }

// One text of -r that is not a chromosome's whole name. A name alone is a
// whole chromosome, known to the file or not (one of a set of
// per-chromosome files knows only its own); a range follows the last colon,
// or the closing brace of a name given in braces, as htslib reads
// "{HLA-A*01:01}:1-60", a name holding colons.
std::optional<RegionText> parseRegionText(const std::string& text) {
    if (text.starts_with('{')) {
        const std::size_t close = text.find('}');
        // Refuses a brace that is never closed and the empty name "{}".
        if (close == std::string::npos || close == 1) return std::nullopt;
        std::string chrom = text.substr(1, close - 1);
        const std::string_view rest = std::string_view(text).substr(close + 1);
        if (rest.empty()) return RegionText{std::move(chrom)};
        if (rest.front() != ':') return std::nullopt;
        return parseRegionRange(std::move(chrom), rest.substr(1));
    }
    // The last colon is taken so that a name may hold colons of its own: "a:b:5-9" is the range 5
    // to 9 on "a:b".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return RegionText{text};
    if (colon == 0) return std::nullopt;
    return parseRegionRange(text.substr(0, colon), std::string_view(text).substr(colon + 1));
}

}  // namespace

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "000", "000-200", "000-": what follows a thousands separator.
bool continuesNumber(std::string_view part) {
    if (part.size() < 3 || !isDigit(part[0]) || !isDigit(part[1]) || !isDigit(part[2])) return false;
    const std::string_view rest = part.substr(3);
    return rest.empty() || (rest.front() == '-' && std::all_of(rest.begin() + 1, rest.end(), isDigit));
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to, std::string_view between) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += between;
        text += parts[i];
    }
    return text;
}

}  // namespace

// Looks for a -r list whose commas were meant as thousands separators or are followed by blanks,
// and returns the message, or nothing when the list is sound. Without this check "chr1:1,000"
// would pass as position 1 of chr1 and a whole chromosome named "000", since parseRegionText takes
// a text without a colon as a name.
std::optional<std::string> regionListFault(const std::vector<std::string>& parts) {
    const char* const kHow = "-r separates regions by commas";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty()) return "-r has an empty region (regions are chr, chr:pos or chr:beg-end, comma-separated)";
        // A range's position ends the part before, the run of parts after it
        // holds its digits in threes.
        const bool range = part.find(':') != std::string::npos && isDigit(part.back());
        std::size_t end = i + 1;
        while (range && end < parts.size() && continuesNumber(parts[end]) && isDigit(parts[end - 1].back())) ++end;
        if (end > i + 1) {
            std::string each;
            for (std::size_t j = i; j < end; ++j) each += (j == i ? "" : j + 1 == end ? " and " : ", ") + quoted(parts[j]);
            return std::string(kHow) + ": " + quoted(joined(parts, i, end, ",")) + " reads as the regions " + each +
                   "; write a range without thousands separators, as -r " + printable(joined(parts, i, end, ""), 200);
        }
        if (isBlankByte(part.front()) || isBlankByte(part.back())) {
            std::string trimmed;
            for (const std::string& p : parts) {
                const std::size_t first = p.find_first_not_of(" \t\r\n");
                const std::size_t last = p.find_last_not_of(" \t\r\n");
                if (!trimmed.empty()) trimmed += ',';
                // A part of blanks alone adds nothing; without the check substr would throw on the
                // npos start.
                if (first != std::string::npos) trimmed += p.substr(first, last - first + 1);
            }
            return std::string(kHow) + " alone: region " + quoted(part) + (isBlankByte(part.front()) ? " starts" : " ends") +
                   " with a blank; write the regions with no space after the commas, as -r " + printable(trimmed, 200);
        }
    }
    return std::nullopt;
}

std::optional<InputError> parseRegionTexts(const std::vector<std::string>& texts,
                                           const std::function<bool(const std::string&)>& knows,
                                           std::vector<WantedRegion>& wanted) {
    for (const std::string& text : texts) {
        const std::string where = "region " + quoted(text);
        // Whole names are tried before any splitting, so a known name such as "HLA-A*01:01" is
        // that chromosome and not position 1 of "HLA-A*01".
        if (knows(text)) {
            wanted.push_back({RegionText{text}, where});
            continue;
        }
        const std::optional<RegionText> region = parseRegionText(text);
        if (!region) {
            return usageFault(where + " is not chr, chr:pos or chr:beg-end (1-based; {chr} for a name with colons)");
        }
        wanted.push_back({std::move(*region), where});
    }
    return std::nullopt;
}

// In any case, as htslib takes it: "regions.BED" is BED.
bool namesBed(std::string_view path) {
    // The suffix must be given in lower case, as only the path's characters are lowered. The size
    // check has to come first, or the iterator would start before the path.
    const auto endsWith = [&](std::string_view suffix) {
        return path.size() >= suffix.size() &&
               std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return endsWith(".bed") || endsWith(".bed.gz");
}

std::optional<InputError> parseRegionsText(std::string_view text, const std::string& name, bool bed,
                                           std::vector<WantedRegion>& wanted) {
    // Each line is numbered, blank and comment ones too, so that messages match what an editor
    // shows.
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = number == 1 ? withoutByteOrderMark(text.substr(0, end)) : text.substr(0, end);
        if (std::optional<InputError> error = parseRegionsLine(line, bed, number, lineWhere(name, number), wanted)) {
            return error;
        }
        // The last line may lack its newline; end + 1 would then pass the end of the text, which
        // remove_prefix does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return std::nullopt;
}

// The file is read through htslib, so that gzip and bgzip ones are inflated.
std::optional<InputError> readRegionsFile(const std::string& path, std::vector<WantedRegion>& wanted) {
    // Opened first as a stream, which says why it cannot be (htslib's own
    // opening would add a line of its own to the reason).
    const auto unopened = [&](int code) {
        return malformed("(the regions file) could not be opened: " + std::string(std::strerror(code)), "",
                         FileRole::regions());
    };
    struct stat st {};
    // Opening a directory for reading can succeed and fail only at the first read, so it is
    // refused here with the fitting reason.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return unopened(EISDIR);
    hFILE* stream = hopen(path.c_str(), "r");
    if (stream == nullptr) return unopened(errno);
    htsFile* file = hts_hopen(stream, path.c_str(), "r");
    if (file == nullptr) {
        // The error code is saved first because closing the stream may change errno. The stream is
        // still ours to close, as hts_hopen takes it over only on success.
        const int code = errno;
        hclose_abruptly(stream);
        return unopened(code);
    }
    const bool bed = namesBed(path);
    kstring_t line{0, 0, nullptr};
    std::optional<InputError> error;
    std::size_t number = 0;
    int got = 0;
    // The one buffer is reused for every line, so the view made from it lasts a single turn;
    // parseRegionsLine copies the names it keeps. A result of -1 is the end of the file, anything
    // lower a read error.
    while (!error && (got = hts_getline(file, '\n', &line)) >= 0) {
        ++number;
        const std::string_view text(line.s, line.l);
        error = parseRegionsLine(number == 1 ? withoutByteOrderMark(text) : text, bed, number, lineWhere(path, number), wanted);
    }
    // The regions file is at fault, not the input.
    if (!error && got < -1) {
        error = malformed("(the regions file) cannot be read (a read error, or its compressed data is corrupt)", "",
                          FileRole::regions());
    }
    std::free(line.s);
    // The file is closed whatever happened before, but a failure to close is reported only when no
    // earlier error explains more.
    if (hts_close(file) != 0 && !error)
        error = malformed("(the regions file) cannot be read to its end", "", FileRole::regions());
    return error;
}

// Sorts by chromosome number, then start, and merges spans that overlap or touch, so the result is
// disjoint. VariantReader::nextInRegions relies on this: it gives a record to the span holding its
// start, and overlapping spans would return the record twice.
std::vector<RegionSpan> inFileOrder(std::vector<RegionSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const RegionSpan& a, const RegionSpan& b) { return a.tid != b.tid ? a.tid < b.tid : a.beg < b.beg; });
    std::vector<RegionSpan> merged;
    for (const RegionSpan& span : spans) {
        // Ends are exclusive, so equality means touching: positions 1-100 and 101-200 arrive as
        // {0, 100} and {100, 200} and become {0, 200}.
        if (!merged.empty() && merged.back().tid == span.tid && span.beg <= merged.back().end) {
            // The larger end is kept because a span can lie inside the one before: {50, 80} after
            // {0, 200} must not shorten it.
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

}  // namespace nuvex

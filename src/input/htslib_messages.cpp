#include "input/htslib_messages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

#include <htslib/hts_log.h>

#include "input/input_error.h"

namespace nuvex {

namespace {

// Standard error's own descriptor while a scope catches htslib's lines, so
// that a handler can put it back; -1 otherwise. The process has one
// standard error, so this is the one mutable state it needs.
std::atomic<int> savedStandardError{-1};

// What is read back of htslib's lines: a header line it quotes can be long.
constexpr std::size_t kMostBytesRead = std::size_t{1} << 16;

// The part of the file an htslib function reads, by its name.
std::string_view partOf(std::string_view function) {
    if (function.starts_with("bcf_hdr") || function.starts_with("bcf_hrec") || function.starts_with("vcf_hdr")) {
        return "the header";
    }
    if (function.starts_with("hts_idx") || function.starts_with("tbx_") || function.starts_with("bcf_index")) {
        return "the index";
    }
    if (function.starts_with("bgzf")) return "the compressed data";
    return "htslib";
}

// The token after `prefix` in `text`, without the quotes htslib puts round
// it; nullopt when `text` does not start so.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view token = text.substr(prefix.size());
    if (token.size() >= 2 && (token.front() == '"' || token.front() == '\'') && token.back() == token.front()) {
        token = token.substr(1, token.size() - 2);
    }
    return token;
}

}  // namespace

HtslibMessages::HtslibMessages() : savedLevel_(hts_get_log_level()) {
    int expected = -1;
    if (savedStandardError.load() != -1) return;
    const int caught = ::memfd_create("nuvex-htslib-messages", MFD_CLOEXEC);
    if (caught < 0) return;
    std::fflush(stderr);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || !savedStandardError.compare_exchange_strong(expected, saved)) {
        if (saved >= 0) ::close(saved);
        ::close(caught);
        return;
    }
    if (::dup2(caught, STDERR_FILENO) < 0) {
        restoreStandardError();
        ::close(caught);
        return;
    }
    caught_ = caught;
    hts_set_log_level(HTS_LOG_WARNING);
}

HtslibMessages::~HtslibMessages() { (void)finish(); }

std::vector<HtslibLine> HtslibMessages::finish() {
    if (caught_ < 0) return {};
    std::fflush(stderr);
    hts_set_log_level(static_cast<htsLogLevel>(savedLevel_));
    restoreStandardError();
    std::string bytes(kMostBytesRead, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(caught_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(caught_);
    caught_ = -1;
    bytes.resize(got);
    return parseHtslibLines(bytes);
}

void restoreStandardError() noexcept {
    const int saved = savedStandardError.exchange(-1);
    if (saved < 0) return;
    (void)::dup2(saved, STDERR_FILENO);
    (void)::close(saved);
}

std::vector<HtslibLine> parseHtslibLines(std::string_view bytes) {
    std::vector<HtslibLine> lines;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) continue;
        // Only htslib's own lines: anything else on standard error meanwhile
        // (a progress line) is not htslib's to tell.
        const std::size_t close = text.find("] ");
        if (text.size() < 5 || text[0] != '[' || text[2] != ':' || text[3] != ':' || close == std::string_view::npos) continue;
        HtslibLine line;
        line.error = text[1] == 'E';
        line.function = std::string(text.substr(4, close - 4));
        line.text = std::string(text.substr(close + 2));
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const HtslibLine& other) {
            return other.error == line.error && other.function == line.function && other.text == line.text;
        });
        if (!said) lines.push_back(std::move(line));
    }
    return lines;
}

std::string htslibLineInWords(const HtslibLine& line) {
    const std::string_view text = line.text;
    if (const auto tag = after(text, "Invalid tag name: ")) {
        return "the header's tag " + quoted(*tag) + " has a name VCF does not allow (read as given)";
    }
    if (const auto header = after(text, "Could not parse the header line: ")) {
        return "the header line " + quoted(*header) + " cannot be parsed (left out)";
    }
    if (const auto sample = after(text, "Duplicated sample name ")) {
        return "sample " + quoted(*sample) + " is named twice in the #CHROM line";
    }
    if (const auto index = after(text, "The index file is older than the data file: ")) {
        return "the index " + printable(*index) + " is older than the file (it may not match it)";
    }
    std::string words(partOf(line.function));
    words += ": ";
    constexpr std::size_t kShown = 200;
    words += printable(text, kShown);
    return words;
}

std::string withHtslibErrors(std::string message, const std::vector<HtslibLine>& said) {
    for (const HtslibLine& line : said) {
        if (!line.error) continue;
        const std::string words = htslibLineInWords(line);
        if (message.find(words) == std::string::npos) message += "; " + words;
    }
    return message;
}

}  // namespace nuvex

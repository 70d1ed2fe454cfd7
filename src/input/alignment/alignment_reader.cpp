/*
 * Pulls lines from a BGZF stream or a string in memory, detects the format from the first line
 * that isn't blank, and hands out one checked record per call. An open function must succeed
 * before next, which dispatches to the FASTA or PHYLIP path; both pass their record through
 * checkRecord for name and length. Lines come through readLine, which keeps the line count that
 * the error messages quote. A failure is sticky: fail marks the reader and next then refuses to go
 * on. Interleaved PHYLIP is the exception to reading record by record, being gathered whole at its
 * first record.
 */
#include "input/alignment/alignment_reader.h"
#include "input/input_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/sequence_batch.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

namespace nuvex {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// An empty line counts as blank too, since all_of holds for an empty range.
bool isBlankLine(std::string_view line) { return std::all_of(line.begin(), line.end(), isSpace); }

// The result is a view into the same characters, empty when `s` is all white space.
std::string_view trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

// The first word of `s`, after any leading white space.
std::string_view firstWord(std::string_view s) {
    s = trimLeft(s);
    std::size_t i = 0;
    while (i < s.size() && !isSpace(s[i])) ++i;
    return s.substr(0, i);
}

// Runs without white space, the whole line as a rule, are appended at once.
void appendWithoutSpace(std::string& out, std::string_view s) {
    // A false answer must mean that there is no white space at all. A true one may be mistaken:
    // the loop below then finds none and appends the whole run.
    if (!mayHoldSpace(reinterpret_cast<const unsigned char*>(s.data()), s.size())) {
        out.append(s);
        return;
    }
    while (!s.empty()) {
        const auto space = std::find_if(s.begin(), s.end(), isSpace);
        out.append(s.begin(), space);
        if (space == s.end()) return;
        // The 1 skips the space itself: "ACGT  AC" appends "ACGT", then an empty run between the
        // two spaces, then "AC".
        s.remove_prefix(static_cast<std::size_t>(space - s.begin()) + 1);
    }
}

// A non-negative decimal count filling the whole token.
std::optional<std::size_t> parseCount(std::string_view token) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Rejects an empty token, a sign, an overflowing number and trailing characters: "12" gives
    // 12, while "12a" stops at the 'a' and gives nothing.
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

}  // namespace

AlignmentReader::~AlignmentReader() { close(); }

void AlignmentReader::close() {
    // The line reader was built on file_, so it goes before the file is closed.
    lines_.reset();
    // The result of closing is dropped: the file was opened for reading, so no pending output can
    // be lost.
    if (file_ != nullptr) {
        (void)bgzf_close(file_);
        file_ = nullptr;
    }
    text_.clear();
    textAt_ = 0;
    readFailed_ = false;
    failed_ = false;
    open_ = false;
    line_ = 0;
    nSites_.reset();
    declaredSequences_ = 0;
    records_ = 0;
    haveHeader_ = false;
    header_.clear();
    headerLine_ = 0;
    nameLines_.clear();
}

bool AlignmentReader::open(const std::string& path, std::optional<InputError>& error) {
    close();
    error.reset();
    // Opened by descriptor so that the name is always a local path, never
    // taken for a URL.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, std::string("cannot open: ") + std::strerror(errno));
    hFILE* handle = hdopen(fd, "r");
    if (handle == nullptr) {
        // Saved at once, because closing the descriptor may overwrite errno. After a successful
        // hdopen the descriptor belongs to the handle and is not closed here.
        const int saved = errno;
        ::close(fd);
        return fail(error, std::string("cannot open: ") + std::strerror(saved));
    }
    return openHandle(handle, error);
}

// The stream is owned from here on, even when opening fails: openHandle closes it then, so the
// caller must not.
bool AlignmentReader::open(hFILE* stream, std::optional<InputError>& error) {
    close();
    error.reset();
    return openHandle(stream, error);
}

bool AlignmentReader::openHandle(hFILE* stream, std::optional<InputError>& error) {
    file_ = bgzf_hopen(stream, "r");
    if (file_ == nullptr) {
        const int saved = errno;
        // A failed bgzf_hopen leaves the stream open. On success it belongs to file_, and
        // bgzf_close closes it as well.
        hclose_abruptly(stream);
        return fail(error, std::string("cannot read: ") + std::strerror(saved));
    }
    lines_.emplace(file_);
    return start(error);
}

bool AlignmentReader::openText(std::string text, std::optional<InputError>& error) {
    close();
    error.reset();
    // The two bytes are the gzip signature. Text in memory is never inflated, so it would
    // otherwise be reported as a malformed alignment.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f && static_cast<unsigned char>(text[1]) == 0x8b) {
        return fail(error, "compressed data is only read from a file");
    }
    // With file_ null after close, readLine takes its lines from text_.
    text_ = std::move(text);
    return start(error);
}

// Returns false in every case, so that callers can report and leave in one statement. After it,
// next refuses further reading until the reader is opened again.
bool AlignmentReader::fail(std::optional<InputError>& error, std::string message) {
    failed_ = true;
    error = malformed(std::move(message), "alignment");
    return false;
}

// line_ counts the lines delivered, so the message names the last one that was read successfully.
bool AlignmentReader::readFailure(std::optional<InputError>& error) {
    return fail(error,
                "a read error occurred after line " + std::to_string(line_) + " (corrupt or truncated compressed data?)");
}

bool AlignmentReader::readLine(std::string_view& line) {
    // A failed read stays failed, so later calls cannot resume in the middle of damaged data.
    if (readFailed_) return false;
    if (file_ != nullptr) {
        if (!lines_->next(line)) {
            readFailed_ = lines_->failed();
            return false;
        }
    } else {
        // Text ending in a newline yields no extra empty line: after "a\n" is read once, textAt_
        // is 2, the size, and reading ends.
        if (textAt_ >= text_.size()) return false;
        const std::size_t newline = text_.find('\n', textAt_);
        const std::size_t end = newline == std::string::npos ? text_.size() : newline;
        line = std::string_view(text_).substr(textAt_, end - textAt_);
        textAt_ = newline == std::string::npos ? text_.size() : newline + 1;
    }
    // Blank lines are counted as well, which keeps reported numbers equal to those in an editor.
    ++line_;
    // All CRs before the line end go, so that CRLF files read as LF ones.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// False means either the end or a failed read, so callers must look at readFailed_ before they
// take it for the end.
bool AlignmentReader::readContentLine(std::string_view& line) {
    while (readLine(line)) {
        if (!isBlankLine(line)) return true;
    }
    return false;
}

bool AlignmentReader::start(std::optional<InputError>& error) {
    std::string_view line;
    const bool found = readContentLine(line);
    if (readFailed_) return readFailure(error);
    if (!found) return fail(error, "the file is empty: no FASTA or PHYLIP alignment");

    const std::string_view content = trimLeft(line);
    // The line is not blank, so `content` has a first character.
    if (content.front() == '>') {
        format_ = AlignmentFormat::kFasta;
        // The header is already consumed here, so it is kept for the first nextFasta call. nSites_
        // stays empty until that record sets it.
        header_.assign(content);
        headerLine_ = line_;
        haveHeader_ = true;
        open_ = true;
        return true;
    }

    format_ = AlignmentFormat::kPhylip;
    std::vector<std::string_view> fields;
    // Splits on white space: "3 12" gives two fields and is accepted, while "3 12 I" gives three,
    // leaves both counts empty and is refused below.
    for (std::string_view rest = content; !(rest = trimLeft(rest)).empty();) {
        const std::string_view word = firstWord(rest);
        fields.push_back(word);
        rest.remove_prefix(word.size());
    }
    const std::string where = "line " + std::to_string(line_) + ": ";
    std::optional<std::size_t> nSequences, nSites;
    if (fields.size() == 2) {
        nSequences = parseCount(fields[0]);
        nSites = parseCount(fields[1]);
    }
    if (!nSequences || !nSites) {
        return fail(error, where +
                               "neither FASTA (no '>' header) nor PHYLIP (the first line must hold two numbers, "
                               "of sequences and of sites): found " +
                               quoted(content));
    }
    if (*nSequences == 0) return fail(error, where + "the PHYLIP header declares no sequences");
    if (*nSites == 0) return fail(error, where + "the PHYLIP header declares no sites");
    declaredSequences_ = *nSequences;
    nSites_ = *nSites;
    headerLine_ = line_;
    open_ = true;
    return true;
}

bool AlignmentReader::next(AlignmentRecord& out, std::optional<InputError>& error) {
    // Cleared first, so that false with an empty error can only mean the end of the alignment.
    error.reset();
    if (!open_ || failed_) {
        return fail(error, "the alignment is not open or an earlier error stopped reading");
    }
    return format_ == AlignmentFormat::kFasta ? nextFasta(out, error) : nextPhylip(out, error);
}

bool AlignmentReader::checkRecord(const AlignmentRecord& record, std::optional<InputError>& error) {
    // The messages are put together only when one is given.
    const auto where = [&] { return "line " + std::to_string(record.line) + ": "; };
    const auto which = [&] { return "sequence " + quoted(record.name) + " (record " + std::to_string(record.number) + ")"; };
    // Inserts the name or finds the earlier entry in one lookup; for a duplicate, `seen` still
    // holds the line of the first occurrence.
    const auto [seen, inserted] = nameLines_.try_emplace(record.name, record.line);
    if (!inserted) {
        return fail(error, where() + "duplicate sequence name " + quoted(record.name) + " (record " +
                               std::to_string(record.number) + "), first seen on line " + std::to_string(seen->second));
    }
    const std::size_t length = record.sequence.size();
    // Reached with no count only by the first FASTA record, whose length then binds all later
    // ones. PHYLIP has its count from the header line.
    if (!nSites_) {
        if (length == 0) return fail(error, where() + which() + " is empty");
        nSites_ = length;
        return true;
    }
    if (length != *nSites_) {
        const std::string expected = format_ == AlignmentFormat::kPhylip
                                         ? "line " + std::to_string(headerLine_) + " declares " + std::to_string(*nSites_)
                                         : "the first sequence has " + std::to_string(*nSites_);
        return fail(error, where() + which() + " has " + std::to_string(length) + " sites, but " + expected);
    }
    return true;
}

bool AlignmentReader::nextFasta(AlignmentRecord& out, std::optional<InputError>& error) {
    // No waiting header means that the previous record ran to the end of the input; the error
    // stays empty.
    if (!haveHeader_) return false;
    out.number = ++records_;
    out.line = headerLine_;
    // Must be taken before the loop below overwrites header_ with the next record's. For "> s1
    // human" the '>' is cut off and the name is "s1".
    out.name.assign(firstWord(std::string_view(header_).substr(1)));
    if (out.name.empty()) {
        return fail(error, "line " + std::to_string(headerLine_) + ": the header of record " + std::to_string(out.number) +
                               " has an empty name");
    }
    out.sequence.clear();
    if (nSites_) out.sequence.reserve(*nSites_);
    haveHeader_ = false;
    std::string_view line;
    while (readLine(line)) {
        const std::string_view content = trimLeft(line);
        if (!content.empty() && content.front() == '>') {
            // This line belongs to the next record, so it is stored for the next call together
            // with its line number.
            header_.assign(content);
            headerLine_ = line_;
            haveHeader_ = true;
            break;
        }
        appendWithoutSpace(out.sequence, content);
    }
    // A failed read ends the loop just as the end of the file does; without this test a cut-off
    // sequence could pass as a complete record.
    if (readFailed_) return readFailure(error);
    return checkRecord(out, error);
}

bool AlignmentReader::readPhylipRecord(AlignmentRecord& out, std::optional<InputError>& error) {
    std::string_view line;
    // A line is asked for even after the last declared record, so that surplus sequences are
    // reported instead of ignored.
    const bool found = readContentLine(line);
    if (readFailed_) return readFailure(error);
    if (records_ == declaredSequences_) {
        if (!found) return false;
        return fail(error, "line " + std::to_string(line_) + ": more sequences than the " + std::to_string(declaredSequences_) +
                               " declared on line " + std::to_string(headerLine_));
    }
    if (!found) {
        // records_ is still the number of complete records here, as it is raised only below.
        return fail(error, "line " + std::to_string(headerLine_) + " declares " + std::to_string(declaredSequences_) +
                               " sequences, but the file ends after " + std::to_string(records_));
    }
    out.number = ++records_;
    out.line = line_;
    const std::string_view content = trimLeft(line);
    const std::string_view name = firstWord(content);
    out.name.assign(name);
    out.sequence.clear();
    // The declared count is not trusted for the allocation; the line is.
    out.sequence.reserve(std::min(*nSites_, content.size()));
    appendWithoutSpace(out.sequence, content.substr(name.size()));
    if (out.sequence.empty()) {
        // Strict PHYLIP: a name of exactly ten characters run into the sequence.
        std::string rest;
        // With 4 sites, "Sequence01ACGT" is one word of 14 characters; the part after the tenth is
        // "ACGT", whose length matches, so the more helpful message is given.
        if (name.size() > 10) appendWithoutSpace(rest, content.substr(10));
        if (name.size() > 10 && rest.size() == *nSites_) {
            return fail(error, "line " + std::to_string(line_) +
                                   ": this looks like strict PHYLIP (a name of 10 characters run into the sequence), "
                                   "which is not read: put a space or tab after each name");
        }
        return fail(error, "line " + std::to_string(line_) + ": sequence " + quoted(out.name) + " (record " +
                               std::to_string(out.number) + ") has a name but no sequence");
    }
    return true;
}

// With a header of "2 8", the lines "a ACGT", "b ACGT", "GGGG", "TTTT" give a = ACGTGGGG and b =
// ACGTTTTT. Names and final lengths are checked later, as each record is handed out.
bool AlignmentReader::readInterleaved(AlignmentRecord first, std::optional<InputError>& error) {
    // The first block: every sequence's name and its first part.
    interleaved_.push_back(std::move(first));
    while (interleaved_.size() < declaredSequences_) {
        AlignmentRecord record;
        // Fewer than the declared records have been read at this point, so false comes with an
        // error set, never as a plain end.
        if (!readPhylipRecord(record, error)) return false;
        interleaved_.push_back(std::move(record));
    }
    // Then blocks of one line per sequence, in the same order, without names.
    for (std::size_t at = 0;; at = (at + 1) % interleaved_.size()) {
        bool complete = true;
        // At least, not exactly: a sequence already too long in the first block counts as complete
        // here and is refused by checkRecord.
        for (const AlignmentRecord& record : interleaved_) complete = complete && record.sequence.size() >= *nSites_;
        if (complete) break;
        std::string_view line;
        const bool found = readContentLine(line);
        if (readFailed_) return readFailure(error);
        AlignmentRecord& record = interleaved_[at];
        if (!found) {
            return fail(error, "the file ends before sequence " + quoted(record.name) + " (record " +
                                   std::to_string(record.number) + ") is complete: it has " +
                                   std::to_string(record.sequence.size()) + " of the " + std::to_string(*nSites_) +
                                   " sites declared on line " + std::to_string(headerLine_) + " (interleaved PHYLIP)");
        }
        // The whole line counts as sequence, with no name split off.
        appendWithoutSpace(record.sequence, line);
        if (record.sequence.size() > *nSites_) {
            return fail(error, "line " + std::to_string(line_) + ": sequence " + quoted(record.name) + " (record " +
                                   std::to_string(record.number) + ") has more than the " + std::to_string(*nSites_) +
                                   " sites declared on line " + std::to_string(headerLine_) + " (interleaved PHYLIP)");
        }
    }
    return true;
}

bool AlignmentReader::nextPhylip(AlignmentRecord& out, std::optional<InputError>& error) {
    // A filled vector marks the interleaved form. Handed-out records are moved from but stay in
    // it, so its size remains the record count.
    if (!interleaved_.empty()) {
        if (nextInterleaved_ == interleaved_.size()) {
            std::string_view line;
            // All records are out, so only blank lines may remain; the end of the file leaves the
            // error empty.
            if (!readContentLine(line)) return readFailed_ ? readFailure(error) : false;
            return fail(error, "line " + std::to_string(line_) + ": more lines than the " + std::to_string(declaredSequences_) +
                                   " sequences declared on line " + std::to_string(headerLine_) + " hold (interleaved PHYLIP)");
        }
        out = std::move(interleaved_[nextInterleaved_++]);
        return checkRecord(out, error);
    }
    AlignmentRecord record;
    if (!readPhylipRecord(record, error)) return false;
    // The first record shorter than declared: the classic interleaved form.
    if (record.number == 1 && record.sequence.size() < *nSites_ && declaredSequences_ > 0) {
        // Only the first record can switch to the interleaved form. A later short one in a
        // sequential file fails in checkRecord.
        if (!readInterleaved(std::move(record), error)) return false;
        out = std::move(interleaved_[nextInterleaved_++]);
        return checkRecord(out, error);
    }
    out = std::move(record);
    return checkRecord(out, error);
}

}  // namespace nuvex

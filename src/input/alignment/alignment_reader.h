#pragma once
// Reads a sequence alignment, FASTA or relaxed sequential PHYLIP, one record
// at a time, plain or gzip/bgzip-compressed.
//
// The format comes from the content: gzip data (bytes 1f 8b) is
// decompressed first; then a '>' as the first character that is not white
// space means FASTA, and a first line of two integers (the numbers of
// sequences and sites) means PHYLIP.
//
// FASTA: a header line starts with '>' (after optional blanks); the name is
// the first word after the '>' (blanks between the two are skipped). The
// sequence is every following line up to the next header, with all white
// space removed; it may span any number of lines.
// PHYLIP (relaxed, sequential): after the header line, each sequence is on
// one line: its name (any length, no white space), white space, then the
// sequence; blanks inside the sequence (such as groups of ten) are removed.
// A sequence may not continue on the next line, so the interleaved form is
// not read (its continuation lines show up as records of the wrong length).
// Both: blank lines are skipped, CRs before a line end are dropped, every
// sequence must have the same number of sites (PHYLIP: the declared one;
// FASTA: the first sequence's, which must not be empty), and names must be
// non-empty and distinct. Sequence bytes are passed on as they are: map them
// with kAlignmentSymbolIndex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/genotype_code.h"
#include "input/input_error.h"
#include "input/line_blocks.h"
#include "input/sequence_batch.h"

struct hFILE;

namespace nuvex {

// Byte of an aligned sequence -> symbol index 1 ... 15: the genotype letters
// in either case (a -> A, r -> R, ...), the digits 1 ... 4 and '-' as they
// are. Every other byte (N ? B D H V . ...) is 0, missing. It is the batch
// tally's case-folded table.
inline constexpr const std::array<std::uint8_t, 256>& kAlignmentSymbolIndex = kFoldedSymbolIndex;

enum class AlignmentFormat { kFasta, kPhylip };

struct AlignmentRecord {
    std::string name;
    std::string sequence;    // raw bytes, white space removed
    std::size_t number = 0;  // 1 for the first record
    std::size_t line = 0;    // line of the FASTA header / the PHYLIP record
};

class AlignmentReader {
public:
    AlignmentReader() = default;
    ~AlignmentReader();
    AlignmentReader(const AlignmentReader&) = delete;
    AlignmentReader& operator=(const AlignmentReader&) = delete;

    // Opens a file, plain or compressed, and reads up to the first record.
    // An error says what is wrong where (line, record), not which file.
    bool open(const std::string& path, std::optional<InputError>& error);
    // The same on an open stream (a pipe, read once), which it takes over.
    bool open(hFILE* stream, std::optional<InputError>& error);

    // Reads uncompressed text held in memory.
    bool openText(std::string text, std::optional<InputError>& error);

    AlignmentFormat format() const { return format_; }

    // The number of sites: known after open for PHYLIP, after the first
    // record for FASTA.
    std::optional<std::size_t> siteCount() const { return nSites_; }

    // The next record. False at the end (error left empty) or on an error
    // (error set); reading stops at the first error.
    bool next(AlignmentRecord& out, std::optional<InputError>& error);
    // The bytes of the file read so far (of a compressed one, its
    // compressed bytes).
    std::uint64_t bytesTaken() const { return lines_ ? lines_->bytesTaken() : textAt_; }

private:
    void close();
    bool openHandle(hFILE* stream, std::optional<InputError>& error);
    bool start(std::optional<InputError>& error);
    bool readLine(std::string_view& line);
    // The next line that is not blank; false at the end or on a failed read.
    bool readContentLine(std::string_view& line);
    bool nextFasta(AlignmentRecord& out, std::optional<InputError>& error);
    bool nextPhylip(AlignmentRecord& out, std::optional<InputError>& error);
    // One "name sequence" line of PHYLIP; false at the end or on an error.
    bool readPhylipRecord(AlignmentRecord& out, std::optional<InputError>& error);
    bool readInterleaved(AlignmentRecord first, std::optional<InputError>& error);
    bool checkRecord(const AlignmentRecord& record, std::optional<InputError>& error);
    bool fail(std::optional<InputError>& error, std::string message);
    bool readFailure(std::optional<InputError>& error);

    BGZF* file_ = nullptr;
    std::string text_;  // in-memory input
    std::size_t textAt_ = 0;
    std::optional<LineBlocks> lines_;  // file_'s lines
    bool readFailed_ = false;
    bool failed_ = false;
    bool open_ = false;
    std::size_t line_ = 0;

    AlignmentFormat format_ = AlignmentFormat::kFasta;
    std::optional<std::size_t> nSites_;
    std::size_t declaredSequences_ = 0;  // PHYLIP
    std::size_t records_ = 0;
    bool haveHeader_ = false;  // FASTA: a header line waits in header_
    std::string header_;
    std::size_t headerLine_ = 0;
    std::unordered_map<std::string, std::size_t> nameLines_;  // name -> line it was first seen on
    // Interleaved PHYLIP: the whole alignment, read at its first record, and
    // the next of its records to hand out.
    std::vector<AlignmentRecord> interleaved_;
    std::size_t nextInterleaved_ = 0;
};

}  // namespace nuvex

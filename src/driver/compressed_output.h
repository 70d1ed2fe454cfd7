#pragma once
// Outputs written bgzip-compressed (htslib's BGZF), and the tabix index of a
// compressed table. The compressed bytes go to the output file's own
// descriptor, so that they take the same way to the disk as plain text: a
// temporary file beside the target, renamed with the other outputs at the
// end of a run that succeeded.

#include <memory>
#include <string>
#include <string_view>

#include "driver/output_file.h"
#include "format/text_output.h"
#include "report/tables/site_rows.h"

struct BGZF;
struct hts_tpool;

namespace nuvex {

// The compression threads the outputs of one run share.
class CompressionThreads {
public:
    explicit CompressionThreads(unsigned threads);  // 1 or fewer: none, each output compresses on its writer
    ~CompressionThreads();
    CompressionThreads(const CompressionThreads&) = delete;
    CompressionThreads& operator=(const CompressionThreads&) = delete;
    hts_tpool* pool() const { return pool_; }

private:
    hts_tpool* pool_ = nullptr;
};

// Whether an output name asks for bgzip compression.
bool namesCompressedOutput(std::string_view name);

class BgzfTextOutput : public TextOutput {
public:
    // Compresses into `file` at `level` (-1: the default of bgzip, 0 ... 9
    // as bgzip -l), on `threads` when it has a pool. Null with `error` set
    // when the stream cannot be opened.
    static std::unique_ptr<BgzfTextOutput> open(OutputFile& file, int level, const CompressionThreads& threads,
                                                std::string& error);
    ~BgzfTextOutput() override;
    BgzfTextOutput(const BgzfTextOutput&) = delete;
    BgzfTextOutput& operator=(const BgzfTextOutput&) = delete;

    bool write(std::string_view text) override;
    // Compresses what is left and writes the end-of-file marker. False on a
    // failure, which reason() then says; the output is then not to be used.
    bool close();
    const std::string& reason() const { return reason_; }

private:
    explicit BgzfTextOutput(BGZF* stream) : stream_(stream) {}
    bool failed(int error);

    BGZF* stream_;
    bool ok_ = true;
    std::string reason_;
};

// What the index of a compressed table adds to its name. The index is a
// CSI index, which tabix reads as it does its own .tbi and which takes
// positions past 2^29 (a .tbi cannot); htslib looks for it first, so that
// an older .tbi beside the table is not read in its place.
inline constexpr const char* kIndexSuffix = ".csi";

// Builds the tabix index of the compressed table in `table`'s temporary
// file into `index`'s, as tabix does of a table with the sequence name in
// column 1 and the position in column 2 after one header line, from where
// `rows` says each site's rows begin. The compressed file's blocks place
// those offsets; a file whose blocks do not hold the text `rows` describes
// is not indexed. Both must be regular outputs, the table complete. Empty
// on success, else the reason.
std::string indexCompressedTable(const OutputFile& table, const SiteRows& rows, const OutputFile& index);

// Why a table could not be indexed when its sites went back in the genome
// (`site` as SiteRows::outOfOrder says it), with what to do.
std::string unsortedForIndex(const std::string& site);

}  // namespace nuvex

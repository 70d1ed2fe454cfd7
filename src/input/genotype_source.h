#pragma once
// What every input format gives the analysis: the populations, then the
// genotype counts of its sites a block at a time, in site order.
//
// Reading is split in two so that decoding can run on many threads: fetch
// takes the next stretch of raw input in order, decode turns one stretch into
// counts and may run on any thread, on several stretches at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_progress.h"
#include "input/input_error.h"
#include "model/site_block.h"

namespace nuvex {

// What decided an input's counts besides its bytes: which records were
// kept and how its individuals were placed in populations. A counts file
// records it, so that counts written under other choices are not merged
// unawares (input/tally_basis.h compares two).
struct TallyBasis {
    bool recorded = true;   // false: not known (read from a counts file of version 1)
    bool passOnly = false;  // only records whose FILTER is PASS or "."
    // The individuals placed, as pairs of a name and a population's label,
    // and those the population map left out, by number and a digest of the
    // names (tally_basis.h says of what); inputs that name no individual (a
    // sample file) place none by name.
    std::uint64_t placed = 0;
    std::string placedDigest = "d41d8cd98f00b204e9800998ecf8427e";  // of nothing
    std::uint64_t leftOut = 0;
    std::string leftOutDigest = "d41d8cd98f00b204e9800998ecf8427e";
    // The regions read, as given (-r, comma-joined) and the regions file's
    // name (-R); empty: none.
    std::string regions;
    std::string regionsFile;
};

// The contig names an input's index lists (a bgzipped VCF's .tbi or .csi:
// every contig the file has a record on), in the index's order, and the
// index as a note names it.
struct IndexedContigs {
    std::string index;
    std::vector<std::string> names;
};

// Raw input of one block, as the source fetched it.
struct SourceChunk {
    virtual ~SourceChunk() = default;
};

class GenotypeSource {
public:
    virtual ~GenotypeSource() = default;

    // Reads what comes before the first site (a sample file: all of it).
    virtual std::optional<InputError> open() = 0;
    virtual const std::vector<PopulationInfo>& populations() const = 0;
    // The report's title line, line end included, when no other is given.
    virtual std::string title() const = 0;
    // True when sites are variants with a chromosome, position, ID and alleles.
    virtual bool describesVariants() const { return false; }
    // The individuals by name in the input's order, once opened (a VCF's
    // samples, a fileset's family and individual IDs); empty for an input
    // that names none. Inputs read as one must name the same.
    virtual std::vector<std::string> individuals() const { return {}; }
    // What decided its counts, once opened.
    virtual TallyBasis basis() const { return {}; }
    // A variant file's header (htslib's), once opened; null for other inputs.
    // Of several inputs, the first's.
    virtual const bcf_hdr_t* variantHeader() const { return nullptr; }
    // Of a variant file that keeps its records (setKeepRecords), once
    // opened: the contigs its index lists, for an output whose header must
    // declare every contig before the first record. Of several inputs,
    // every one's, in the inputs' order; none where there is no index.
    virtual std::vector<IndexedContigs> indexedContigs() const { return {}; }

    // In order, on one thread: the next stretch of input, or null at the end
    // or on an error (then set).
    virtual std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) = 0;
    // On any thread: the counts of a fetched stretch.
    virtual std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const = 0;

    // The whole tally and the site labels, for a source that holds them once
    // read (a sample file, an alignment), so that the report need not keep a
    // copy. Complete from open() on: the report reads them while the blocks
    // go through.
    virtual const Tally* wholeTally() const { return nullptr; }
    virtual const std::vector<std::int64_t>* wholeLabels() const { return nullptr; }

    // On one thread, in site order, each block once decoded and before any
    // output takes it: what can be told only from the blocks before it (an
    // input of several reaching into the sites of one before it).
    virtual std::optional<InputError> inSiteOrder(const SourceChunk& chunk, const SiteBlock& block) {
        (void)chunk;
        (void)block;
        return std::nullopt;
    }

    // What the user should hear about the input once it is read (records
    // skipped, calls missing), one line each.
    virtual std::vector<std::string> notes() const { return {}; }
    // The same notes as said of one input among several, each naming it
    // once as `name`: led by it, but for a note that names its file itself.
    virtual std::vector<std::string> namedNotes(const std::string& name) const {
        std::vector<std::string> named;
        for (const std::string& note : notes()) named.push_back(name + ": " + note);
        return named;
    }

    // Whether each block keeps views of the records it read (block.records),
    // for an output that writes them back; set before open.
    void setKeepRecords(bool keep) { keepRecords_ = keep; }
    bool keepsRecords() const { return keepRecords_; }
    // Where the run's progress is kept (null: nowhere), and the bytes of
    // the inputs read before this one (of several read as one); set before
    // open.
    void setProgress(RunProgress* progress, std::uint64_t before = 0) {
        progress_ = progress;
        before_ = before;
    }
    // The size of its input, when it is a file (0: not known).
    std::uint64_t inputSize() const { return inputSize_; }
    void setInputSize(std::uint64_t bytes) {
        inputSize_ = bytes;
        if (progress_ != nullptr && before_ == 0) progress_->bytesTotal.store(bytes, std::memory_order_relaxed);
    }

protected:
    GenotypeSource() = default;
    // `readThreads`: the threads a source that reads whole in open() may use
    // for it, within the thread pool's limit (1: the caller's alone), given
    // once by whoever makes the source, as the run's thread count.
    explicit GenotypeSource(std::size_t readThreads) : readThreads_(readThreads) {}
    std::size_t readThreads() const { return readThreads_; }
    RunProgress* progress() const { return progress_; }
    // The bytes of its input a source has read (of a compressed input, its
    // compressed bytes), told as it reads; cheap enough for every block.
    void readTo(std::uint64_t offset) const {
        if (progress_ != nullptr) progress_->readTo(before_ + offset);
    }

private:
    std::size_t readThreads_ = 1;
    bool keepRecords_ = false;
    RunProgress* progress_ = nullptr;
    std::uint64_t before_ = 0;
    std::uint64_t inputSize_ = 0;
};

}  // namespace nuvex

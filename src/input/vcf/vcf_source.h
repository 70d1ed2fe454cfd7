#pragma once
// VCF and BCF as a genotype source: samples placed in populations by the
// population map (or all in one), records fetched in order and decoded into
// genotype counts on any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_format.h"
#include "input/population_map.h"
#include "input/variant_chunk.h"
#include "input/vcf/variant_reader.h"

namespace nuvex {

class VcfSource : public GenotypeSource {
public:
    // `records` says which records it keeps (--pass-only, the regions).
    VcfSource(std::unique_ptr<VariantReader> reader, const PopulationMap* map, TallyBasis records = {})
        : reader_(std::move(reader)), map_(map), records_(std::move(records)) {}

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return placement_.populations; }
    std::string title() const override { return reader_->fileName() + "\n"; }
    bool describesVariants() const override { return true; }
    const bcf_hdr_t* variantHeader() const override { return reader_->header(); }
    std::vector<IndexedContigs> indexedContigs() const override { return indexed_; }
    std::vector<std::string> individuals() const override { return reader_->samples(); }
    TallyBasis basis() const override;
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    std::vector<std::string> notes() const override { return notesLedBy(nullptr); }
    // The reader's notes name the file already.
    std::vector<std::string> namedNotes(const std::string& name) const override { return notesLedBy(&name); }

    // Buffers of BCF records given back by the chunks done with, for the
    // next ones fetched.
    struct SpareRecords {
        void give(BcfRecords records);
        BcfRecords take();  // a spare, or an empty one
        std::mutex mutex;
        std::vector<BcfRecords> spares;
    };

private:
    // The notes; given a name, those that do not name the file led by it.
    std::vector<std::string> notesLedBy(const std::string* name) const;
    template <typename ParseRecord, typename RecordBytes>
    std::optional<InputError> decodeRecords(std::size_t count, SiteBlock& block, const ParseRecord& parseRecord,
                                            const RecordBytes& recordBytes) const;

    std::unique_ptr<VariantReader> reader_;
    const PopulationMap* map_;
    TallyBasis records_;
    SamplePlacement placement_;
    // The contigs its index lists, looked up when opened if it keeps its records.
    std::vector<IndexedContigs> indexed_;
    std::vector<PopulationRun> runs_;  // the samples by population, for the tally
    std::shared_ptr<SpareRecords> spares_ = std::make_shared<SpareRecords>();
    mutable std::atomic<std::uint64_t> skipped_ = 0;
    mutable std::atomic<std::uint64_t> filtered_ = 0;
    mutable std::atomic<std::uint64_t> missing_ = 0;
};

// The format table's row: VCF or BCF, plain, gzip or bgzip, told by
// htslib's look at the first bytes; with regions it reads the index.
extern const InputFormat kVcfFormat;

}  // namespace nuvex

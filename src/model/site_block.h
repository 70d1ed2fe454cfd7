#pragma once
// The sites of the analysis as every stage sees them: the populations, a
// variant's names, and a block of consecutive sites with its counts. The
// readers make them, the statistics and the outputs read them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/tally.h"

struct bcf_hdr_t;

namespace nuvex {

struct PopulationInfo {
    std::string label;
    std::uint64_t individuals = 0;  // genotyped at a site or not
};

// A site of a variant file, as the tables name it.
struct VariantSite {
    std::string chrom;
    std::int64_t pos = 0;
    std::string id;
    std::string ref;
    std::string alt;
    // Read by allele index, as if its alleles were a, c, g, t and the gap in
    // turn: some allele is not a single base or '*' (an indel, a symbolic
    // allele). Its genotypes are not those of the bases the report names.
    bool byIndex = false;
};

// A record of a variant file as the block read it, for an output that
// writes the records back (the annotated VCF): its bytes, a view into the
// block's chunk and alive as long as it is, and the site of the block it
// became, or kNotAnalysed (a record with more alleles than are analysed).
inline constexpr std::size_t kNotAnalysed = static_cast<std::size_t>(-1);

struct ReadRecord {
    std::string_view bytes;    // VCF text: the line without its end; BCF: the shared block, then the individuals'
    std::uint32_t shared = 0;  // BCF: the bytes of the shared block (its fixed 24 bytes included)
    std::size_t site = kNotAnalysed;
};

struct ReadRecords {
    const bcf_hdr_t* header = nullptr;  // the header of the input they come from (htslib's), to read BCF by
    bool bcf = false;
    std::size_t input = 0;  // which of the run's inputs they come from, counted from 0
    std::vector<ReadRecord> records;  // in the input's order; those left out by the filters are not here
};

// The counts of a block of consecutive sites: sites firstInTally ...
// firstInTally + count - 1 of *tally, which is the source's whole tally or
// the block's own.
struct SiteBlock {
    const Tally* tally = nullptr;
    std::size_t firstInTally = 0;
    std::size_t count = 0;
    std::vector<std::int64_t> labels;   // the report's site labels, [count]
    std::vector<VariantSite> variants;  // [count] where the source describes variants, else empty
    Tally own;                          // the counts, for sources that decode into the block
    ReadRecords records;                // the records read, when the source was asked to keep them
};

}  // namespace nuvex

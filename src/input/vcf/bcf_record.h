#pragma once
// The reader of one BCF record from its own bytes: the fixed fields, ID,
// alleles and FILTER of the shared block, and of the individual block only
// the GT field, found by stepping over the other FORMAT fields by their type
// and length. Nothing is unpacked or copied but what the analysis reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/variant_chunk.h"
#include "input/vcf/variant_record.h"
#include "model/tally.h"

namespace nuvex {

// Where a record's calls may be counted straight from their bytes, with no
// symbol per sample in between: by the runs of the samples' populations
// into counts (one per population and one for the samples left out, set to
// zero by the caller), slot 0 counting the missing calls.
struct CallCounting {
    const std::vector<PopulationRun>& runs;
    GenotypeCounts* counts;
};

// What a record's bytes are read against: the header's dictionaries.
struct BcfRecordContext {
    const std::vector<std::string>& samples;  // the header's, in column order
    const std::vector<std::string>& contigs;  // contig names by their number
    int gtId = -1;                            // dictionary number of GT; -1 when the header has none
    int passId = -1;                          // dictionary number of PASS
    std::int64_t recordNumber = 0;            // 0 when unknown (reading regions)
    bool passOnly = false;
    const CallCounting* counting = nullptr;  // null: the calls as symbols
};

// Bytes of the record after its two lengths: the shared block (its 24 fixed
// bytes first), then the individual block.
struct BcfRecordBytes {
    std::string_view shared;
    std::string_view indiv;
};

// Fills `record` from the record's bytes. With a counting, the common GT
// (two 8-bit values a sample, of a record with at most 7 alleles) is
// counted into it and record.counted set, record.symbols left empty; any
// other GT is read into record.symbols. An error names the record and what
// is wrong.
std::optional<InputError> parseBcfRecord(const BcfRecordBytes& bytes, const BcfRecordContext& context, VariantRecord& record);

}  // namespace nuvex

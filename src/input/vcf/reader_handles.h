#pragma once
// The htslib handles a VariantReader holds: shared by the reader's two
// files, the one that reads a file from its start and the one that reads it
// through its index.

#include <optional>

#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include "input/line_blocks.h"
#include "input/vcf/variant_reader.h"

namespace nuvex {

struct VariantReader::Handles {
    htsFile* file = nullptr;
    bcf_hdr_t* header = nullptr;
    tbx_t* tabix = nullptr;      // VCF text with regions
    hts_idx_t* index = nullptr;  // BCF with regions
    hts_itr_t* iterator = nullptr;
    bcf1_t* record = nullptr;  // BCF with regions: the iterator's record
    // VCF text: its lines, the header's first, and the number of the last
    // one read.
    std::optional<LineBlocks> lines;
    std::int64_t lineNumber = 0;
    hts_tpool* pool = nullptr;

    ~Handles() {
        if (iterator != nullptr) hts_itr_destroy(iterator);
        if (record != nullptr) bcf_destroy(record);
        if (tabix != nullptr) tbx_destroy(tabix);
        if (index != nullptr) hts_idx_destroy(index);
        if (header != nullptr) bcf_hdr_destroy(header);
        if (file != nullptr) (void)hts_close(file);
        if (pool != nullptr) hts_tpool_destroy(pool);
    }
};

}  // namespace nuvex

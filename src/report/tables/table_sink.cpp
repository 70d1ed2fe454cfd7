/*
 * Writes the header and then each block's text, counting bytes so that a site's place in its block
 * becomes one in the whole table. A failure is kept and stops later blocks.
 */
#include "report/tables/table_sink.h"

#include "format/text_buffer.h"

namespace nuvex {

void TableSink::writeHeader(std::string_view header) {
    ok_ = out_.write(header);
    written_ += header.size();
}

bool TableSink::write(const AnalysedBlock& block, const TextBuffer& text) {
    if (!ok_) return false;
    const std::vector<VariantSite>& variants = block.sites->variants;
    if (rows_ != nullptr && !variants.empty()) {
        for (const TextMark& mark : text.marks()) {
            const VariantSite& site = variants[mark.item];
            // Rows an index cannot place are not written: the run fails.
            if (!rows_->add(site.chrom, site.pos, written_ + mark.offset)) {
                ok_ = false;
                return false;
            }
        }
    }
    ok_ = out_.write(text.text());
    written_ += text.size();
    return ok_;
}

bool TableSink::finish() {
    if (rows_ != nullptr) rows_->finish(written_);
    return ok_;
}

}  // namespace nuvex

#pragma once
// What the two tables share as outputs: the header line written when the run
// begins, every block's rows formatted on any thread and written in order.
// Where the rows of a table indexed by chromosome and position go to a
// compressed file, the table also keeps where each site's rows begin.

#include <cstdint>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "report/tables/site_rows.h"

namespace nuvex {

class TableSink : public BlockSink {
public:
    // `rows`, when given, takes where each site's rows begin, from the
    // marks the table's format makes at each site's first row.
    explicit TableSink(TextOutput& out, SiteRows* rows = nullptr) : out_(out), rows_(rows) {}

    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override;

protected:
    void writeHeader(std::string_view header);

private:
    TextOutput& out_;
    SiteRows* rows_;
    std::uint64_t written_ = 0;
    bool ok_ = true;
};

}  // namespace nuvex

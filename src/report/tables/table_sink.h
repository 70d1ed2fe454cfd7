#pragma once
// What the two tables share as outputs: the header line written when the run
// begins, every block's rows formatted on any thread and written in order.

#include "format/text_output.h"
#include "pipeline/pipeline.h"

namespace nuvex {

class TableSink : public BlockSink {
public:
    explicit TableSink(TextOutput& out) : out_(out) {}

    bool write(const AnalysedBlock&, std::string_view text) override;
    bool finish() override { return ok_; }

protected:
    void writeHeader(std::string_view header) { ok_ = out_.write(header); }

private:
    TextOutput& out_;
    bool ok_ = true;
};

}  // namespace nuvex

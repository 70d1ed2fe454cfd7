#include "report/tables/table_sink.h"

#include "format/text_buffer.h"

namespace nuvex {

bool TableSink::write(const AnalysedBlock&, TextBuffer& text) {
    if (ok_) ok_ = out_.write(text.text());
    return ok_;
}

}  // namespace nuvex

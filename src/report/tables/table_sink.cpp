#include "report/tables/table_sink.h"

namespace nuvex {

bool TableSink::write(const AnalysedBlock&, std::string_view text) {
    if (ok_) ok_ = out_.write(text);
    return ok_;
}

}  // namespace nuvex

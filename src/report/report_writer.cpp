/*
 * Empties the report buffer into the stream; after a failed write, later text is dropped, not
 * written.
 */
#include "report/report_writer.h"

namespace nuvex {

bool ReportWriter::flush() {
    if (!failed_ && buffer_.size() != 0) {
        out_.write(buffer_.text().data(), static_cast<std::streamsize>(buffer_.size()));
        if (!out_) failed_ = true;
    }
    buffer_.clear();
    return !failed_;
}

}  // namespace nuvex

// libFuzzer target: the whole pipeline on arbitrary bytes, the report written
// into memory. Any input must either be rejected with a message or yield a
// complete report; a crash, a sanitizer finding or a silent half report is a
// failure. The input is also read in blocks of a few bytes, and on several
// threads in pieces of a few bytes (so that pieces meet between every
// kind of token), from a stream and from a file whose pieces are read at
// their offsets, which must give the same tally or the same message.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>

#include <htslib/hfile.h>

#include "format/text_output.h"
#include "input/input_file.h"
#include "input/sample/sample_file_source.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"

namespace {

bool sameRead(const nuvex::SampleReadResult& a, const nuvex::SampleReadResult& b) {
    if (a.error || b.error) return a.error && b.error && a.error->message == b.error->message;
    if (a.data.title != b.data.title || a.data.siteLabels != b.data.siteLabels) return false;
    if (a.data.tally.nPopulations() != b.data.tally.nPopulations()) return false;
    for (std::size_t p = 0; p < a.data.tally.nPopulations(); ++p) {
        const nuvex::PopulationTally& x = a.data.tally.populations[p];
        const nuvex::PopulationTally& y = b.data.tally.populations[p];
        if (x.label() != y.label() || x.individuals() != y.individuals()) return false;
        for (std::size_t s = 0; s < a.data.nSites(); ++s) {
            if (x.siteCounts(s) != y.siteCounts(s)) return false;
        }
    }
    return true;
}

// The bytes in a file of their own, read on 4 threads in pieces of `piece`
// bytes at their offsets.
nuvex::SampleReadResult readAsFile(const std::string& bytes, std::size_t piece) {
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    nuvex::HFileStreamBuf buffer(hdopen(fd, "r"), nullptr, fd);
    std::istream in(&buffer);
    nuvex::ReaderSizes pieces{7, 64};
    pieces.piece = piece;
    return nuvex::readSampleFile(in, pieces, 4, nuvex::FileAtOffsets{fd, bytes.size(), nullptr});
}

}  // namespace

// The thread pool keeps small tables for each worker thread that joins,
// for the process's life: not an input's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtbb.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The thread pool, started once before any input: what it holds for
    // the process's life is not taken for memory an input leaked.
    std::string warmUp = "t\n64 1 1\n";
    for (int i = 0; i < 64; ++i) warmUp += "P A\n";
    std::istringstream in(warmUp);
    nuvex::ReaderSizes pieces;
    pieces.piece = 8;
    if (nuvex::readSampleFile(in, pieces, 4).error) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nuvex;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    const SampleReadResult read = readSampleFile(in);
    std::istringstream again(bytes);
    if (!sameRead(read, readSampleFile(again, ReaderSizes{7, 64}))) std::abort();
    for (const std::size_t piece : {std::size_t{5}, std::size_t{23}}) {
        ReaderSizes pieces;
        pieces.piece = piece;
        std::istringstream inPieces(bytes);
        if (!sameRead(read, readSampleFile(inPieces, pieces, 4))) std::abort();
        if (!sameRead(read, readAsFile(bytes, piece))) std::abort();
    }
    if (read.error) {
        if (read.error->message.empty()) std::abort();
        return 0;
    }
    const SampleFile& sample = read.data;
    if (sample.nSites() == 0 || sample.tally.populations.empty() || sample.siteLabels.size() != sample.nSites()) std::abort();

    // The whole pipeline, as every front end runs it, the report into memory.
    std::istringstream again2(bytes);
    SampleFileSource source(again2);
    source.setBlockSites(16);
    std::ostringstream out;
    StreamTextOutput output(out);
    ReportSink report(output, std::tm{});
    const AnalysisOutcome outcome = runAnalysis(source, {&report});
    if (!outcome.ok()) std::abort();
    const std::string text = out.str();
    if (!std::string_view(text).ends_with("Histogram ranges from -1.0 to 1.0 in 0.1 intervals")) std::abort();
    return 0;
}

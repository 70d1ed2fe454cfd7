#pragma once
// htslib says what it finds odd or wrong ("[W::bcf_hrec_check] Invalid tag
// name: ...", "[E::...]") on standard error itself, and the htslib of this
// system offers no way to hand those lines to the caller. While htslib is
// called on one thread, before any other runs (a file opened, its header and
// index read), HtslibMessages catches them: standard error's descriptor
// points to an unnamed temporary file meanwhile, and is put back before the
// lines are read, before any exception leaves the scope, and before a signal
// or failure handler says anything. Outside such a scope htslib is silent.

#include <string>
#include <string_view>
#include <vector>

namespace nuvex {

struct HtslibLine {
    bool error = false;    // "[E::...]"; else a warning
    std::string function;  // the htslib function that said it
    std::string text;      // what it said, as it said it
};

class HtslibMessages {
public:
    // Starts catching; where no temporary file can be made (or one scope
    // already catches), htslib stays silent instead.
    HtslibMessages();
    ~HtslibMessages();
    HtslibMessages(const HtslibMessages&) = delete;
    HtslibMessages& operator=(const HtslibMessages&) = delete;

    // Puts standard error back and returns what htslib said, each line once,
    // in the order said.
    std::vector<HtslibLine> finish();

private:
    int caught_ = -1;     // the temporary file, while catching
    int savedLevel_ = 0;  // htslib's log level before
};

// The lines htslib writes, as parsed from its bytes: "[W::f] text" and
// "[E::f] text", each once; other lines are left out.
std::vector<HtslibLine> parseHtslibLines(std::string_view bytes);

// A line in the program's words, about the part of the file it concerns:
// "the header's tag '1BAD' has a name VCF does not allow (read as given)".
std::string htslibLineInWords(const HtslibLine& line);

// `message` followed by htslib's errors among `said` that it does not
// already tell, each after "; ".
std::string withHtslibErrors(std::string message, const std::vector<HtslibLine>& said);

// Puts standard error back if a scope catches it; async-signal-safe, so
// that the signal and failure handlers' words reach the user.
void restoreStandardError() noexcept;

}  // namespace nuvex

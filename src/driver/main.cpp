#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include <htslib/hts_log.h>

#include "driver/command_line_run.h"
#include "driver/dialog.h"
#include "driver/output_file.h"

int main(int argc, char** argv) {
    // The threads' heaps grow 16 MiB at a time: grown a few pages at a
    // time, each step a system call every thread of the process waits on,
    // the statistics of a large sample on 8 threads took a fifth longer.
    mallopt(M_TOP_PAD, 16 << 20);
    // htslib's own lines ("[W::...]", "[E::...]") would reach the user
    // unexplained, even under -q: it is silent, but where its lines are
    // caught and told in the program's words (HtslibMessages).
    hts_set_log_level(HTS_LOG_OFF);
    nuvex::installCleanupSignalHandlers();
    nuvex::installFailureHandler();
    if (argc <= 1) return nuvex::runDialog(std::cin, std::cout);
    return nuvex::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}

#include <iostream>
#include <string>
#include <vector>

#include "driver/command_line_run.h"
#include "driver/dialog.h"
#include "driver/output_file.h"

int main(int argc, char** argv) {
    nuvex::installCleanupSignalHandlers();
    nuvex::installFailureHandler();
    if (argc <= 1) return nuvex::runDialog(std::cin, std::cout);
    return nuvex::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}

#include <iostream>

#include "driver/dialog.h"

int main() { return nuvex::runNuvex(std::cin, std::cout); }

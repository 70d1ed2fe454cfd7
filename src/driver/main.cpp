#include <iostream>

#include "driver/run.h"

int main() { return nuvex::runNuvex(std::cin, std::cout); }

/*
 * Passes the arguments, without the program name, to plctrace::Run and returns its status.
 */
#include <iostream>

#include "plctrace.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return plctrace::Run(args, std::cout, std::cerr);
}

// plctrace with its Wireshark commands: pcap, and the extcap interface.
#include <iostream>

#include "commands.h"
#include "plctrace.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (plctrace_wireshark::Is_Extcap_Call(args)) return plctrace_wireshark::Extcap_Command(args, std::cout, std::cerr);
    if (!args.empty() && args[0] == "pcap") return plctrace_wireshark::Pcap_Command(args, std::cout, std::cerr);
    return plctrace::Run(args, std::cout, std::cerr);
}

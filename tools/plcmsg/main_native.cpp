// plcmsg on the native build: the library and the simulator linked in.
#include <iostream>

#include "plcmsg.h"

namespace {

const plcmsg::Api api = plclink_entries::Linked();

const plcmsg::Api* Load(std::ostream&) { return &api; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return plcmsg::Main(args, Load, std::cout, std::cerr);
}

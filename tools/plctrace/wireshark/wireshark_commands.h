// plctrace's Wireshark commands: `pcap`, a trace to a pcapng file, and the
// extcap interface that streams a growing trace to Wireshark live.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace plctrace_wireshark {

// `plctrace pcap FILE [-o OUT.pcapng]` (default FILE.pcapng): exit 0
// written, 1 the file holds no call (the capture is written all the same),
// 2 a file that cannot be read or written.
int Pcap_Command(const std::string& path, const std::string& output, std::ostream& out, std::ostream& err);

// Wireshark calls an extcap with these options; true when `args` are such a call.
bool Is_Extcap_Call(const std::vector<std::string>& args);

// --extcap-interfaces, --extcap-dlts, --extcap-config, --capture --fifo F.
// The capture runs until Wireshark stops it or the fifo is closed.
int Extcap_Command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace plctrace_wireshark

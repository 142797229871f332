// Writes a pcapng file of hostile plclink records for the dissector's
// check: every cut of real records, flipped bytes, field lengths that run
// past the end, wrong sizes, unknown versions, random bytes.
//   wireshark_hostile OUT.pcapng
#include <cstdio>
#include <fstream>
#include <random>

#include <sstream>

#include "capture.h"
#include "packets.h"
#include "trace/read.h"

using namespace plctrace_wireshark;

namespace {

// A short trace goes to a file beside the output, Stream_Pcap turns it into pcapng in memory, and
// the record payloads are cut back out of its packet blocks. Those payloads are the base for the
// cut, flipped and overlong copies; two hand-built records and blocks of noise follow. Each one
// ends up as a packet of its own in OUT.pcapng.
const char kTrace[] =
    "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3\" process=\"C:\\\\hmi\\\\host.exe\" "
    "pid=7 started=\"2026-12-23 21:00:00.000\"\n"
    "2026-12-23 21:00:00.001 [     1.000 ms] thread=9 Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.002 [     2.000 ms] thread=9 Drv_Send port=1 count=2 data=36 06 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.003 [     3.000 ms] thread=9 Drv_Poll port=1 -> 1 x21 over 103 ms\n"
    "2026-12-23 21:00:00.110 [   110.000 ms] thread=9 Drv_Send port=1 count=2 data=36 06 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.120 [   120.000 ms] thread=9 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 "
    "data=FF 06 00 2A (5 us)\n"
    "2026-12-23 21:00:00.130 [   130.000 ms] thread=9 Drv_Check port=1 -> 7 (5 us)\n"
    "2026-12-23 21:00:00.1\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: wireshark_hostile OUT.pcapng\n");
        return 2;
    }
    // The records plctrace pcap makes of a real trace, read back from its blocks.
    std::string trace_path = std::string(argv[1]) + ".trace";
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // Stream_Pcap opens the path.
    std::ofstream(trace_path, std::ios::binary | std::ios::trunc) << kTrace;
    std::ostringstream made;
    Pcapng_Writer made_writer(made);
    Pcap_Figures figures;
    std::string error;
    if (!Stream_Pcap(trace_path, made_writer, figures, error)) {
        fprintf(stderr, "wireshark_hostile: %s\n", error.c_str());
        return 1;
    }
    remove(trace_path.c_str());
    std::string file = made.str();
    auto le = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
        }
        return v;
    };
    std::vector<std::vector<uint8_t>> payloads;
    // Every block repeats its total length at offset 4, which leads to the next block; 12 bytes is
    // the smallest block, a type and two lengths.
    for (size_t at = 0; at + 12 <= file.size(); at += le(at + 4)) {
        if (le(at) != 6) {
            continue;
        }
        // Packet data starts at 28: 8 bytes of type and length, then five 32-bit words, the fourth
        // being the captured length. That length covers the PDU header and the record but not the
        // padding, so the slice is the record alone.
        size_t pdu = Exported_Pdu_Header(kDissector).size(), captured = le(at + 20);
        payloads.emplace_back(file.begin() + static_cast<long>(at + 28 + pdu),
                              file.begin() + static_cast<long>(at + 28 + captured));
    }
    std::vector<std::vector<uint8_t>> records;
    // The fixed seed gives the same flips and noise on every run.
    std::mt19937 random(20);
    for (const std::vector<uint8_t>& r : payloads) {
        // Cuts run from the empty record to one byte short of whole.
        for (size_t n = 0; n < r.size(); ++n) {
            records.emplace_back(r.begin(), r.begin() + static_cast<long>(n));
        }
        for (int k = 0; k < 8; ++k) {
            std::vector<uint8_t> flipped = r;
            flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            records.push_back(flipped);
        }
        // Steps by four bytes, not by field: at 4 it hits the first field's length, making it
        // 65535, but later steps may land in a tag or value instead.
        for (size_t at = 4; at + 4 <= r.size(); at += 4) {
            std::vector<uint8_t> long_field = r;  // a length that runs past the end
            long_field[at + 2] = 0xFF;
            long_field[at + 3] = 0xFF;
            records.push_back(long_field);
        }
        std::vector<uint8_t> version = r;
        version[2] = 2;
        records.push_back(version);
    }
    Record odd(Kind::Call);
    odd.String(Tag::Op, "Drv_Send");
    odd.Bytes(Tag::Port, {1, 2, 3});  // an int of 3 bytes
    odd.Bytes(Tag::Round_Trip, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    odd.Bytes(Tag::Data, {});
    odd.String(Tag::Op, "twice");
    odd.Bytes(Tag::Calls, {0x80, 0, 0, 0, 0, 0, 0, 0});
    // The explicit size keeps the two bytes from the NUL on.
    odd.String(Tag::Text, std::string("\xFF\xFE\x00\xC3", 4));
    records.push_back(odd.Bytes_Out());
    Record kind(static_cast<Kind>(200));
    kind.Int32(Tag::Exchange, -5);
    kind.Int32(Tag::Answer_Frame, 999999);
    records.push_back(kind.Bytes_Out());
    for (int k = 0; k < 64; ++k) {
        std::vector<uint8_t> noise(random() % 300);
        for (uint8_t& b : noise) {
            b = static_cast<uint8_t>(random());
        }
        // Half the noise gets a valid start, leaving the random bytes where the kind and fields
        // belong.
        if (k % 2 == 0 && noise.size() >= 3) {
            noise[0] = 'P', noise[1] = 'L', noise[2] = kRecordVersion;
        }
        records.push_back(noise);
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    Pcapng_Writer writer(out);
    writer.Section("hostile plclink records", "wireshark_hostile");
    writer.Interface("hostile", "", "");
    int64_t us = 0;
    for (const auto& r : records) {
        writer.Packet(0, us += 1000, kDissector, r, Direction::Unknown);
    }
    // Closing first flushes the last bytes, so a failed write shows in the exit code.
    out.close();
    return out ? 0 : 1;
}

// Writes a pcapng file of hostile plclink records for the dissector's
// check: every cut of real records, flipped bytes, field lengths that run
// past the end, wrong sizes, unknown versions, random bytes.
//   wireshark_hostile OUT.pcapng
#include <cstdio>
#include <fstream>
#include <random>

#include "packets.h"
#include "trace/read.h"

using namespace plctrace_wireshark;

namespace {

// Each line ends in a newline, the last one too, because the split in main drops text that has
// none. That last line breaks off inside its time stamp.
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
    std::string text(kTrace);
    std::vector<std::string> lines;
    // An empty line would still be pushed, as start moves to end + 1, so lines[i] is line i + 1 of
    // the text.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    Capture capture = Capture_Of(trace::Parse_Trace(text), lines, "hostile");
    std::vector<std::vector<uint8_t>> records;
    // The seed is fixed, so repeated runs of one build write the same file and a record that
    // upsets the dissector can be made again.
    std::mt19937 random(20);
    for (const Packet& p : capture.packets) {
        const std::vector<uint8_t>& r = p.payload;
        // n starts at 0 and stops before the full size: a record of 12 bytes gives 12 cuts, from
        // empty to 11 bytes, and the whole record is not among them.
        for (size_t n = 0; n < r.size(); ++n) records.emplace_back(r.begin(), r.begin() + static_cast<long>(n));
        for (int k = 0; k < 8; ++k) {
            std::vector<uint8_t> flipped = r;
            // One bit of one byte changes, anywhere in the record, header included. The modulo
            // needs a record that is not empty.
            flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            records.push_back(flipped);
        }
        // The step is a fixed 4 bytes, not a walk over the fields. At 4 it hits the first field's
        // length for certain, setting bytes 6 and 7 to 65535; later steps may land on a tag or
        // inside a value.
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
    // The framing of this record is right and only its contents are odd. Bytes takes a value of
    // any size for any tag, which the typed writers would not allow.
    Record odd(Kind::Call);
    odd.String(Tag::Op, "Drv_Send");
    odd.Bytes(Tag::Port, {1, 2, 3});           // an int of 3 bytes
    odd.Bytes(Tag::Round_Trip, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    odd.Bytes(Tag::Data, {});
    odd.String(Tag::Op, "twice");
    odd.Bytes(Tag::Calls, {0x80, 0, 0, 0, 0, 0, 0, 0});
    // The length 4 is needed because the text holds a zero byte; without it the string would end
    // after two bytes. None of the other three bytes forms valid UTF-8 here.
    odd.String(Tag::Text, std::string("\xFF\xFE\x00\xC3", 4));
    records.push_back(odd.Bytes_Out());
    Record kind(static_cast<Kind>(200));
    kind.Int32(Tag::Exchange, -5);
    kind.Int32(Tag::Answer_Frame, 999999);
    records.push_back(kind.Bytes_Out());
    for (int k = 0; k < 64; ++k) {
        std::vector<uint8_t> noise(random() % 300);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        // Every second record gets a good magic and version, so that a reader goes on into the
        // noise instead of turning it down at the first bytes.
        if (k % 2 == 0 && noise.size() >= 3) noise[0] = 'P', noise[1] = 'L', noise[2] = kRecordVersion;
        records.push_back(noise);
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    Pcapng_Writer writer(out);
    writer.Section("hostile plclink records", "wireshark_hostile");
    writer.Interface("hostile", "", "");
    int64_t us = 0;
    for (const auto& r : records) writer.Packet(0, us += 1000, kDissector, r, Direction::Unknown);
    // Closing flushes the last bytes, so a failed write shows in the stream's state before the
    // exit code is taken from it.
    out.close();
    return out ? 0 : 1;
}

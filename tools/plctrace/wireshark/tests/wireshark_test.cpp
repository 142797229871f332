// The record, the pcapng blocks, and the packets made of a trace, whole or
// line by line as it grows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "capture.h"
#include "packets.h"
#include "wireshark_commands.h"
#include "trace/clock.h"
#include "trace/read.h"

using namespace plctrace_wireshark;

namespace {

uint64_t Be(const std::vector<uint8_t>& b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | b.at(at + i);
    }
    return v;
}

// The fields of a record as tag -> value bytes, the way plclink.lua reads it.
std::map<Tag, std::vector<uint8_t>> Fields_Of(const std::vector<uint8_t>& r) {
    std::map<Tag, std::vector<uint8_t>> fields;
    EXPECT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], 'P');
    EXPECT_EQ(r[1], 'L');
    EXPECT_EQ(r[2], kRecordVersion);
    size_t at = 4;
    while (at + 4 <= r.size()) {
        Tag tag = static_cast<Tag>(Be(r, at, 2));
        size_t n = Be(r, at + 2, 2);
        EXPECT_LE(at + 4 + n, r.size());
        EXPECT_EQ(fields.count(tag), 0u) << "tag " << static_cast<int>(tag) << " twice";
        fields[tag] =
            std::vector<uint8_t>(r.begin() + static_cast<long>(at + 4), r.begin() + static_cast<long>(at + 4 + n));
        at += 4 + n;
    }
    EXPECT_EQ(at, r.size());
    return fields;
}

int64_t Int(const std::map<Tag, std::vector<uint8_t>>& f, Tag tag) {
    auto it = f.find(tag);
    if (it == f.end()) {
        return -999;
    }
    uint64_t v = Be(it->second, 0, it->second.size());
    return it->second.size() == 4 ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
}

std::string Str(const std::map<Tag, std::vector<uint8_t>>& f, Tag tag) {
    auto it = f.find(tag);
    return it == f.end() ? std::string("<none>") : std::string(it->second.begin(), it->second.end());
}

TEST(Record, FieldsAreBigEndianTagLengthValue) {
    Record r(Kind::Call);
    r.Int32(Tag::Port, -2);
    // Keeping just the low 32 bits would give 705032704.
    r.Int32(Tag::Count, 5000000000LL);  // clamped, not wrapped
    // This is 12345678.9 ns, which rounds up to 12345679; cutting off the fraction would give
    // ...678.
    r.Nanoseconds(Tag::Round_Trip, 12.3456789);
    r.Nanoseconds(Tag::Span, -1);
    r.Flag(Tag::Resend, true);
    r.Flag(Tag::Late_Discarded, false);  // an unset flag is not written
    // The length field has 2 bytes, so 65535 is the most it can state. A length of 70000 would
    // wrap to 4464 and the reader would take the rest of the text for fields.
    r.String(Tag::Op, std::string(70000, 'x'));
    const std::vector<uint8_t>& b = r.Bytes_Out();
    // Four bytes of header with kind 1, then tag 2, length 4 and -2 in two's complement.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 12),
              (std::vector<uint8_t>{'P', 'L', kRecordVersion, 1, 0, 2, 0, 4, 0xFF, 0xFF, 0xFF, 0xFE}));
    auto f = Fields_Of(b);
    EXPECT_EQ(Int(f, Tag::Count), INT32_MAX);
    EXPECT_EQ(Int(f, Tag::Round_Trip), 12345679);
    EXPECT_EQ(Int(f, Tag::Span), 0);
    EXPECT_EQ(f[Tag::Resend], std::vector<uint8_t>{1});
    EXPECT_EQ(f.count(Tag::Late_Discarded), 0u);
    EXPECT_EQ(f[Tag::Op].size(), 65535u);
}

TEST(Pcapng, ExportedPduNamesTheDissectorPaddedToFourBytes) {
    // Tag 12 with length 8: the seven letters and one zero to fill up to a multiple of four. The
    // last four zeros are the end tag with length 0. These numbers are big-endian, unlike those of
    // the pcapng blocks around them.
    EXPECT_EQ(Exported_Pdu_Header("plclink"),
              (std::vector<uint8_t>{0, 12, 0, 8, 'p', 'l', 'c', 'l', 'i', 'n', 'k', 0, 0, 0, 0, 0}));
}

// A pcapng block without its framing: the body leaves out the type and both copies of the length.
struct Block {
    uint32_t type;
    std::vector<uint8_t> body;
};

// Splits a file into its blocks and checks the framing on the way. It reads little-endian only, so
// it fits files whose writer uses that order.
std::vector<Block> Blocks_Of(const std::string& file) {
    std::vector<Block> blocks;
    auto le = [&](size_t at) {
        // The cast to uint8_t comes first because char may be signed: a byte such as 0xFC would
        // otherwise spread ones over the higher bits.
        return static_cast<uint32_t>(static_cast<uint8_t>(file.at(at)) | static_cast<uint8_t>(file.at(at + 1)) << 8 |
                                     static_cast<uint8_t>(file.at(at + 2)) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(file.at(at + 3))) << 24);
    };
    size_t at = 0;
    while (at < file.size()) {
        uint32_t type = le(at), total = le(at + 4);
        EXPECT_EQ(total % 4, 0u);
        // The total counts the 12 bytes of framing too, so the trailing copy starts 4 bytes before
        // the block's end and the body is total - 12 bytes long.
        EXPECT_EQ(le(at + total - 4), total) << "the trailing length repeats the leading one";
        blocks.push_back({type, std::vector<uint8_t>(file.begin() + static_cast<long>(at + 8),
                                                     file.begin() + static_cast<long>(at + total - 4))});
        at += total;
    }
    EXPECT_EQ(at, file.size());
    return blocks;
}

// Returns 64 bits so that Time_Of can shift the high half up by 32 without losing it.
uint64_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint64_t>(b.at(at + 3)) << 24;
}

// An enhanced packet block's time stamp.
uint64_t Time_Of(const Block& epb) { return Le32(epb.body, 4) << 32 | Le32(epb.body, 8); }

TEST(Pcapng, BlocksCarryTheLinkTypeTimeAndDirection) {
    std::ostringstream out;
    Pcapng_Writer w(out);
    w.Section("the header\nline two", "test");
    // Interfaces are numbered from 0 in the order they are written, and packets refer to them by
    // that number.
    EXPECT_EQ(w.Interface("host.exe", "desc", ""), 0u);
    EXPECT_EQ(w.Interface("other.exe", "", ""), 1u);
    // The time needs more than 32 bits, so both halves of the stamp are tested: 0x12 in the high
    // one, 0x3456789A in the low one.
    w.Packet(1, 0x123456789ALL, "plclink", {1, 2, 3}, Direction::Outbound);
    w.Packet(0, 5, "plclink", {}, Direction::Unknown);
    std::vector<Block> blocks = Blocks_Of(out.str());
    // One section, two interfaces and two packets, which makes blocks 3 and 4 the packets.
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au);
    EXPECT_EQ(blocks[1].type, 1u);
    // The link type is the first two bytes of the interface's body; 252 is the one for exported
    // PDUs, which the extcap command also announces.
    EXPECT_EQ(blocks[1].body[0] | blocks[1].body[1] << 8, 252);
    const std::vector<uint8_t>& epb = blocks[3].body;
    EXPECT_EQ(blocks[3].type, 6u);
    EXPECT_EQ(epb[0], 1);  // interface 1
    EXPECT_EQ(Time_Of(blocks[3]), 0x123456789Aull);
    // The captured length counts the 16 bytes of the exported PDU header with the 3 of payload.
    // Its lowest byte is enough for 19.
    size_t captured = epb[12];
    EXPECT_EQ(captured, 16u + 3u);
    // The packet's bytes start at 20 and are padded to a multiple of four, so 19 take up 20 and
    // the options begin at 40.
    size_t options = 20 + (captured + 3) / 4 * 4;
    EXPECT_EQ(std::vector<uint8_t>(epb.begin() + static_cast<long>(options), epb.end()),
              (std::vector<uint8_t>{2, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0}))
        << "epb_flags outbound, then the end of options";
    EXPECT_EQ(blocks[4].body.size(), 20u + 16u) << "no direction, no options";
}

// A capture read back: what plctrace pcap wrote for a trace.
struct Packet {
    uint32_t interface_id = 0;
    int64_t time_us = 0;
    Direction direction = Direction::Unknown;
    std::vector<uint8_t> payload;  // the record
};

struct Capture {
    std::string comment;
    std::vector<std::string> interfaces;  // their names
    std::vector<Packet> packets;
    Pcap_Figures figures;
};

// The text of the option `code` in a block's options from `at` on.
std::string Option_Text(const std::vector<uint8_t>& b, size_t at, uint16_t code) {
    while (at + 4 <= b.size()) {
        uint16_t c = static_cast<uint16_t>(b[at] | b[at + 1] << 8),
                 n = static_cast<uint16_t>(b[at + 2] | b[at + 3] << 8);
        if (c == 0) {
            break;
        }
        if (c == code) {
            return std::string(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n));
        }
        at += 4 + (n + 3u) / 4 * 4;
    }
    return "";
}

const size_t kPduHeader = 16;  // the exported-PDU tags naming "plclink"

Capture Read_Capture(const std::string& bytes) {
    Capture c;
    for (const Block& b : Blocks_Of(bytes)) {
        if (b.type == 0x0A0D0D0Au) {
            c.comment = Option_Text(b.body, 16, 1);
        }
        if (b.type == 1) {
            c.interfaces.push_back(Option_Text(b.body, 8, 2));
        }
        if (b.type != 6) {
            continue;
        }
        Packet p;
        p.interface_id = static_cast<uint32_t>(Le32(b.body, 0));
        p.time_us = static_cast<int64_t>(Time_Of(b));
        size_t captured = Le32(b.body, 12);
        p.payload.assign(b.body.begin() + 20 + static_cast<long>(kPduHeader),
                         b.body.begin() + 20 + static_cast<long>(captured));
        size_t options = 20 + (captured + 3) / 4 * 4;
        if (options + 8 <= b.body.size()) {
            p.direction = static_cast<Direction>(Le32(b.body, options + 4));
        }
        c.packets.push_back(std::move(p));
    }
    return c;
}

// Gathered writing hands blocks on in large pieces to a thread: the bytes
// must be those written block by block, in order, whatever the gather size
// (smaller than one block too), and all out once Flush returns.
TEST(Pcapng, GatheredWritingGivesTheSameBytes) {
    auto write = [](Pcapng_Writer& w) {
        w.Section("comment", "test");
        w.Interface("one", "", "");
        Record r(Kind::Call);
        for (int i = 0; i < 300; ++i) {
            r.Reset(i % 2 == 0 ? Kind::Call : Kind::Note);
            r.Int32(Tag::Line, i);
            // Now and then a record far past its first room, then small again.
            r.Bytes(Tag::Data, std::vector<uint8_t>(i % 50 == 7 ? 5000 : static_cast<size_t>(i % 9), 0xA5));
            w.Packet(0, 1000 * i, "plclink", r.Data(), r.Size(),
                     i % 3 == 0 ? Direction::Outbound : Direction::Unknown);
        }
    };
    std::ostringstream plain;
    {
        Pcapng_Writer w(plain);
        write(w);
    }
    for (size_t gather : {size_t(64), size_t(4096), size_t(1) << 20}) {
        std::ostringstream gathered;
        Pcapng_Writer w(gathered, gather);
        write(w);
        w.Flush();
        EXPECT_EQ(gathered.str(), plain.str()) << "gathering " << gather;
        std::vector<Block> blocks = Blocks_Of(gathered.str());
        ASSERT_EQ(blocks.size(), 302u);
        Block& last = blocks.back();
        long captured = static_cast<long>(Le32(last.body, 12));
        auto fields = Fields_Of(std::vector<uint8_t>(last.body.begin() + 20 + 16, last.body.begin() + 20 + captured));
        EXPECT_EQ(Int(fields, Tag::Line), 299);
    }
}

std::string Temp_Name(const std::string& what) {
    return ::testing::TempDir() + "wireshark_" + what + "_" + std::to_string(static_cast<long long>(getpid()));
}

// plctrace pcap's pass over a trace file, read back.
Capture Pcap_Of_File(const std::string& path, size_t hold_most = kHold_Most) {
    std::ostringstream out;
    Pcapng_Writer w(out);
    Capture c;
    std::string error;
    EXPECT_TRUE(Stream_Pcap(path, w, c.figures, error, hold_most)) << error;
    Capture read = Read_Capture(out.str());
    read.figures = c.figures;
    return read;
}

Capture Pcap_Of(const std::string& text, size_t hold_most = kHold_Most) {
    std::string path = Temp_Name("trace") + ".txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    Capture c = Pcap_Of_File(path, hold_most);
    remove(path.c_str());
    return c;
}

std::vector<std::string> Lines_Of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// An HSL exchange whose first answer was lost, resent and answered; a
// request the trace ends before it is answered; then another process.
const char kHslTrace[] =
    "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3\" process=\"C:\\\\hmi\\\\host.exe\" "
    "pid=7 started=\"2026-12-23 21:00:00.000\"\n"
    "2026-12-23 21:00:00.001 [     1.000 ms] thread=9 Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.001 [     1.500 ms] thread=9 Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1 (5 us)\n"
    "2026-12-23 21:00:00.002 [     2.000 ms] thread=9 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (5 us)\n"
    "2026-12-23 21:00:00.002 [     2.100 ms] thread=9 Drv_Check port=1 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.002 [     2.250 ms] thread=9 Drv_Send port=1 count=2 data=36 06 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.003 [     3.000 ms] thread=9 Drv_Poll port=1 -> 1 x21 over 103 ms\n"
    "\n"
    "this line is not a trace line\n"
    "2026-12-23 21:00:00.107 [   107.000 ms] thread=9 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (5 us)\n"
    "2026-12-23 21:00:00.107 [   107.100 ms] thread=9 Drv_Check port=1 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.110 [   110.000 ms] thread=9 Drv_Send port=1 count=2 data=36 06 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.120 [   120.000 ms] thread=9 Drv_Poll port=1 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.120 [   120.500 ms] thread=9 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 "
    "data=66 06 00 2A (5 us)\n"
    "2026-12-23 21:00:00.130 [   130.000 ms] thread=9 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (5 us)\n"
    "2026-12-23 21:00:00.130 [   130.100 ms] thread=9 Drv_Check port=1 -> 0 (5 us)\n"
    "2026-12-23 21:00:00.130 [   130.200 ms] thread=9 Drv_Send port=1 count=1 data=38 -> 0 (5 us)\n"
    "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3\" process=\"C:\\\\hmi\\\\other.exe\" "
    "pid=8 started=\"2026-12-23 22:00:00.000\"\n"
    "2026-12-23 22:00:00.005 [     5.000 ms] thread=3 Drv_Close -> 0 (5 us)\n";

// The trace's wall clock names no time zone. Fixing the zone keeps the expected times the same on
// every machine, with no change to summer time in between.
class Utc : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library is told to read TZ again; a zone it had already loaded could otherwise
        // stay in use. The setting lasts for the tests that follow in this process.
        tzset();
    }
};

TEST_F(Utc, EveryLineIsAPacketWithWhatTheHostGot) {
    Capture c = Pcap_Of(kHslTrace);
    ASSERT_EQ(c.packets.size(), 18u) << "every line but the blank one";
    ASSERT_EQ(c.interfaces.size(), 2u);
    EXPECT_EQ(c.interfaces[0], "host.exe pid 7 via X_UTW2.real.dll");
    EXPECT_EQ(c.interfaces[1], "other.exe pid 8 via X_UTW2.real.dll");
    EXPECT_NE(c.comment.find("pid=7"), std::string::npos);

    auto f = [&](size_t frame) { return Fields_Of(c.packets.at(frame - 1).payload); };
    // The exchange: its first send (frame 6) stands for it; the resend (11);
    // the answer (13) has the round trip, from the first send.
    EXPECT_EQ(Str(f(6), Tag::Op), "Drv_Send");
    EXPECT_EQ(Int(f(6), Tag::Exchange), 1);
    EXPECT_EQ(f(6).count(Tag::Lead), 1u);
    EXPECT_EQ(Int(f(6), Tag::Request_Frame), 6);
    EXPECT_EQ(Int(f(6), Tag::Answer_Frame), 13);
    EXPECT_EQ(Int(f(6), Tag::Host_Outcome), 0);
    EXPECT_EQ(Str(f(6), Tag::Outcome_Source), "library calls");
    EXPECT_EQ(f(6).count(Tag::Round_Trip), 0u) << "the round trip counts once, on the answer";
    EXPECT_EQ(c.packets[5].direction, Direction::Outbound);
    EXPECT_EQ(f(11).count(Tag::Resend), 1u);
    EXPECT_EQ(f(11).count(Tag::Lead), 0u);
    EXPECT_EQ(Int(f(11), Tag::Line), 12) << "the trace's line number, blank line counted";
    EXPECT_EQ(Int(f(13), Tag::Round_Trip), 118250000);
    EXPECT_EQ(c.packets[12].direction, Direction::Inbound);
    // Its other driver calls belong to it too: the leftover fetch, the wait.
    EXPECT_EQ(Int(f(4), Tag::Exchange), 1);
    EXPECT_EQ(Int(f(7), Tag::Exchange), 1);
    EXPECT_EQ(Int(f(7), Tag::Calls), 21);
    EXPECT_EQ(Int(f(7), Tag::Span), 103000000);
    EXPECT_EQ(static_cast<Kind>(c.packets[7].payload[3]), Kind::Damaged);
    EXPECT_EQ(Str(f(8), Tag::Text), "this line is not a trace line");
    // The request the trace ends before it is answered: cut, no result.
    EXPECT_EQ(Int(f(16), Tag::Exchange), 2);
    EXPECT_EQ(f(16).count(Tag::Cut), 1u);
    EXPECT_EQ(f(16).count(Tag::Host_Outcome), 0u) << "the trace ends before the host's result shows";
    EXPECT_EQ(f(16).count(Tag::Answer_Frame), 0u);
    // The header of the second process opens its interface.
    EXPECT_EQ(static_cast<Kind>(c.packets[16].payload[3]), Kind::Note);
    EXPECT_EQ(c.packets[16].interface_id, 1u);
    EXPECT_EQ(c.packets[17].interface_id, 1u);

    // Time: the wall clock to the ms sets the run, its clock to the µs the rest.
    int64_t start = 0;
    ASSERT_TRUE(trace::Wall_Us("2026-12-23 21:00:00.000", start));
    EXPECT_EQ(c.packets[1].time_us, start + 1000);
    EXPECT_EQ(c.packets[5].time_us, start + 2250);
    EXPECT_EQ(c.packets[12].time_us, start + 120500);
    EXPECT_EQ(c.packets[7].time_us, c.packets[6].time_us) << "a damaged line takes the time before it";
    EXPECT_EQ(c.packets[17].time_us, start + 3600LL * 1000000 + 5000);
}

// The command writes an earlier capture of the same name over in place: what
// is left must be the new capture alone, not the old one's tail behind it.
TEST_F(Utc, PcapOverALongerFileLeavesOnlyTheNewCapture) {
    std::string trace = Temp_Name("over") + ".txt";
    std::ofstream(trace, std::ios::binary | std::ios::trunc) << kHslTrace;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::ostringstream out, err;
    std::string fresh = trace + ".fresh.pcapng", over = trace + ".over.pcapng";
    remove(fresh.c_str());
    ASSERT_EQ(Pcap_Command(trace, fresh, out, err), 0) << err.str();
    std::string made = read(fresh);
    ASSERT_FALSE(made.empty());
    std::ofstream(over, std::ios::binary | std::ios::trunc) << std::string(made.size() * 3, 'x');
    ASSERT_EQ(Pcap_Command(trace, over, out, err), 0) << err.str();
    EXPECT_EQ(read(over), made);
    EXPECT_EQ(Read_Capture(read(over)).packets.size(), Read_Capture(made).packets.size());
    for (const std::string& path : {trace, fresh, over}) {
        remove(path.c_str());
    }
}

TEST_F(Utc, SimulatorRunsFollowOneAnother) {
    const char text[] =
        "[     0 ms] plcsim: loaded; no configuration\n"
        "[     1 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0\n"
        "[    50 ms] Drv_Close -> 0\n"
        "[     0 ms] plcsim: loaded; no configuration\n"
        "[     2 ms] Drv_Open name=\"X\" mode=1 ports=16 -> 0\n";
    Capture c = Pcap_Of(text);
    ASSERT_EQ(c.interfaces.size(), 2u);
    EXPECT_EQ(c.interfaces[0], "plcsim run 1 (HSL)");
    EXPECT_EQ(c.interfaces[1], "plcsim run 2 (X)");
    ASSERT_EQ(c.packets.size(), 5u);
    EXPECT_EQ(c.packets[3].interface_id, 1u) << "the load note opens its run";
    EXPECT_EQ(c.packets[2].time_us, 50000);
    EXPECT_EQ(c.packets[4].time_us, 50000 + 1000 + 2000) << "its clock starts a ms after the run before";
}

TEST_F(Utc, LiveLinesArePacketsAndANewProcessANewInterface) {
    std::ostringstream out;
    Pcapng_Writer w(out);
    Live_Capture live(w, "t.txt");
    live.Start();
    std::vector<std::string> lines = Lines_Of(kHslTrace);
    for (size_t i = 0; i < lines.size(); ++i) {
        live.Line(lines[i], static_cast<int>(i + 1));
    }
    live.Line(lines[17], 1);  // the same process's header again: the tap rotated
    std::vector<Block> blocks, names;
    for (const Block& b : Blocks_Of(out.str())) {
        (b.type == 4 ? names : blocks).push_back(b);
    }
    std::vector<uint32_t> types;
    for (const Block& b : blocks) {
        types.push_back(b.type);
    }
    EXPECT_EQ(names.size(), 2u) << "the host and PLC port 1 named once each, for Conversations";
    // section, interface of pid 7, 16 lines (the blank one left out), interface of pid 8, 3 lines
    std::vector<uint32_t> expected = {0x0A0D0D0Au, 1};
    expected.insert(expected.end(), 16, 6u);
    expected.push_back(1);
    expected.insert(expected.end(), 3, 6u);
    EXPECT_EQ(types, expected);
    EXPECT_EQ(live.Packets(), 19u);
    // The packets' time comes from the wall clock, as in a file.
    int64_t start = 0;
    ASSERT_TRUE(trace::Wall_Us("2026-12-23 21:00:00.000", start));
    EXPECT_EQ(static_cast<int64_t>(Time_Of(blocks[7])), start + 2250);
}

TEST_F(Utc, ASetOfFilesNamesEachPacketsFileAndLine) {
    std::string dir = Temp_Name("set");
    std::string one = dir + ".txt", two = dir + ".2.txt";
    std::vector<std::string> lines = Lines_Of(kHslTrace);
    std::ofstream(one, std::ios::trunc) << lines[0] << "\n" << lines[1] << "\n" << lines[2] << "\n";
    std::ofstream(two, std::ios::trunc) << lines[17] << "\n" << lines[18] << "\n";
    Capture c = Pcap_Of_File(one);
    ASSERT_EQ(c.packets.size(), 5u);
    ASSERT_EQ(c.interfaces.size(), 2u);
    std::vector<std::string> where;
    for (const Packet& p : c.packets) {
        auto f = Fields_Of(p.payload);
        where.push_back(Str(f, Tag::File) + ":" + std::to_string(Int(f, Tag::Line)) + " writer " +
                        std::to_string(Int(f, Tag::Writer)) + " interface " + std::to_string(p.interface_id));
    }
    std::string a = one.substr(one.find_last_of('/') + 1), b = two.substr(two.find_last_of('/') + 1);
    EXPECT_EQ(where, (std::vector<std::string>{a + ":1 writer 1 interface 0", a + ":2 writer 1 interface 0",
                                               a + ":3 writer 1 interface 0", b + ":1 writer 2 interface 1",
                                               b + ":2 writer 2 interface 1"}));
    remove(one.c_str());
    remove(two.c_str());
}

// A port left idle with its last exchange open (it waits for the port's
// next send, to tell whether a late answer is thrown away) while another
// port works on: with room for only a few waiting packets, the idle port's
// are set aside and the rest go on. Memory stays bounded, and every line
// carries the same host fields as with room for all; only the order of the
// set-aside packets in the file, and so the frame numbers, differ.
TEST_F(Utc, AnIdlePortIsSetAsideAndEveryLineKeepsItsFields) {
    auto sim = [](int ms, const std::string& call) {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
        return stamp + call + "\n";
    };
    const std::string addr = " address=20 00 FE 00 00 00";
    auto exchange = [&](int ms, int port, const char* request, const char* answer) {
        std::string p = "port=" + std::to_string(port);
        return sim(ms, "Drv_Fetch " + p + addr + " -> 1") + sim(ms, "Drv_Check " + p + " -> 0") +
               sim(ms, "Drv_Send " + p + " count=2 data=" + request + " -> 0") +
               sim(ms + 1, "Drv_Poll " + p + " -> 0") +
               sim(ms + 1, "Drv_Fetch " + p + addr + " -> 0 count=2 data=" + answer);
    };
    std::string text =
        sim(0, "plcsim: loaded; no configuration") + sim(0, "Drv_Open name=\"X\" mode=1 ports=16 -> 0") +
        sim(0, "Drv_Open_Port" + addr + " -> 0 port=1") + sim(0, "Drv_Open_Port" + addr + " -> 0 port=2");
    text += exchange(1, 2, "3A 01", "7A 01");  // port 2's only exchange
    for (int i = 0; i < 200; ++i) {
        text += exchange(10 + 2 * i, 1, "36 06", "66 06");
    }
    text += sim(500, "Drv_Close -> 0");

    Capture whole = Pcap_Of(text), tight = Pcap_Of(text, 8);
    ASSERT_EQ(whole.packets.size(), tight.packets.size());
    EXPECT_GT(whole.figures.held_peak, 200u) << "with room for all, the idle port holds the rest";
    EXPECT_LE(tight.figures.held_peak, 4 * 8u) << "bounded by the room asked for";

    // Per trace line: its fields, the frames it names as the lines of those frames.
    const Tag frames[] = {Tag::Request_Frame, Tag::Answer_Frame, Tag::Earlier_Request_Frame, Tag::Answered_In_Frame};
    auto by_line = [&](const Capture& c) {
        std::map<int64_t, std::map<Tag, std::vector<uint8_t>>> out;
        std::vector<int64_t> line_of;
        for (const Packet& p : c.packets) {
            line_of.push_back(Int(Fields_Of(p.payload), Tag::Line));
        }
        for (const Packet& p : c.packets) {
            auto f = Fields_Of(p.payload);
            for (Tag t : frames) {
                if (f.count(t)) {
                    f[t] = {static_cast<uint8_t>(line_of.at(static_cast<size_t>(Int(f, t) - 1)))};
                }
            }
            f.erase(Tag::Exchange);  // numbered in the order written
            out[Int(f, Tag::Line)] = f;
        }
        return out;
    };
    auto a = by_line(whole), b = by_line(tight);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& line : a) {
        EXPECT_EQ(line.second, b[line.first]) << "line " << line.first;
    }
    // The idle port's exchange kept what the host got.
    int answered_on_2 = 0;
    for (const Packet& p : tight.packets) {
        auto f = Fields_Of(p.payload);
        answered_on_2 += Int(f, Tag::Port) == 2 && f.count(Tag::Exchange_Counted) && Int(f, Tag::Host_Outcome) == 0;
    }
    EXPECT_EQ(answered_on_2, 1);
}

// Following from the end: the file's header comes first, from its first
// line, so the calls land on their process's interface; nothing is stamped
// before the trace's own time.
TEST_F(Utc, LiveFromTheEndPutsCallsOnTheirProcessAndNeverIn1970) {
    std::vector<std::string> lines = Lines_Of(kHslTrace);
    int64_t started = 0;
    ASSERT_TRUE(trace::Wall_Us("2026-12-23 21:00:00.000", started));
    struct Case {
        const char* what;
        bool header_first;  // File_Header before the lines (following from the end)
        size_t from;        // the first line followed
    } cases[] = {{"from the end", true, 5}, {"from the start", false, 0}};
    for (const Case& k : cases) {
        std::ostringstream out;
        Pcapng_Writer w(out);
        Live_Capture live(w, "t.txt");
        live.Start();
        if (k.header_first) {
            live.File_Header(lines[0], 1);
        }
        live.Line("# plctap: a note before any call", 0);
        for (size_t i = k.from; i < 8; ++i) {
            live.Line(lines[i], static_cast<int>(i + 1));
        }
        Capture c = Read_Capture(out.str());
        ASSERT_EQ(c.interfaces.size(), 1u) << k.what;
        EXPECT_EQ(c.interfaces[0], "host.exe pid 7 via X_UTW2.real.dll") << k.what;
        ASSERT_FALSE(c.packets.empty()) << k.what;
        for (const Packet& p : c.packets) {
            EXPECT_GE(p.time_us, started) << k.what << ": a packet before the process started";
            EXPECT_EQ(p.interface_id, 0u) << k.what;
        }
    }
}

TEST(Wall_Clock, OnlyTheTapsShape) {
    int64_t us = 0;
    const char* bad[] = {"", "2026-12-23 21:00:00", "2026-12-23 21:00:00.12x", "2026-12-23 21:00:00.1234"};
    for (const char* text : bad) {
        EXPECT_FALSE(trace::Wall_Us(text, us)) << text;
    }
}

}  // namespace

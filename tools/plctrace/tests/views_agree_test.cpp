// Every view's figures are the model's: what the summary prints and what
// the report's page counts, port by port, equal the counts of the records
// the outcome builder made of the same trace, on traces of every edge (late
// answers after refusals, the answer of an earlier request, resends
// refused, a cut) and on the fuzz corpus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packets.h"
#include "record.h"
#include "run_plctrace.h"
#include "trace/outcome.h"
#include "trace/read.h"
#include "trace/tally.h"

namespace {

using trace::HostOutcome;
using trace::OutcomeColumn;

// Figures by name, per port ("all" for the whole trace).
using Figures = std::map<std::string, long long>;
using Views = std::map<std::string, Figures>;

// A negative port marks a record that belongs to no port. All the readers below use this one
// spelling, so that their keys meet in Check_Views.
std::string Port_Key(int port) { return port < 0 ? "link" : std::to_string(port); }

// The model's own counts.
Views From_Model(const std::string& text) {
    Views v;
    // The records come straight from the trace library, without any view's code between, so a view
    // cannot be compared with its own mistake.
    for (const HostOutcome& o : trace::Host_Outcomes(trace::Parse_Trace(text))) {
        OutcomeColumn c = trace::Column_Of(o);
        // Each record is counted twice, under "all" and under its port: one of port 1 raises
        // v["all"] and v["1"].
        for (const std::string& key : {std::string("all"), Port_Key(o.port)}) {
            Figures& f = v[key];
            // An exchange the trace ends inside is left out of this figure and appears only under
            // its column.
            if (o.call == trace::HostCall::Exchange && !o.cut) {
                ++f["exchanges"];
            }
            if (c != OutcomeColumn::None) {
                ++f[trace::Column_Name(c)];
            }
            // Every attempt counts, whether the driver took the resend or refused it.
            f["resent"] += o.resends_attempted;
            f["late"] += o.late_discarded ? 1 : 0;
        }
    }
    return v;
}

// Reads the number after the first place the label occurs, stopping at the first character that is
// no digit: "  timeouts:    1 (103 x1" gives 1. A missing label gives -1, which no count of the
// model can equal.
long long Number_After(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) {
        return -1;
    }
    return std::atoll(text.c_str() + at + label.size());
}

// The summary's figures, read back from its text.
Views From_Summary(const std::string& out) {
    Views v;
    std::istringstream in(out);
    std::string line, block;
    std::string key;
    // Files the lines gathered so far under the heading they followed. At the first heading the
    // key is still empty, so the lines about the trace as a whole are dropped.
    auto take = [&]() {
        if (key.empty()) {
            return;
        }
        Figures& f = v[key];
        f["exchanges"] = Number_After(block, "  exchanges:   ");
        f["timeout"] = Number_After(block, "  timeouts:    ");
        f["earlier"] = Number_After(block, "  answers of an earlier request: ");
        f["resent"] = Number_After(block, "  resends:     ");
        f["late"] = Number_After(block, "  late answers thrown away: ");
        f["answered"] = Number_After(block, "  answered:    ");
        // The one label that may be missing: its -1 becomes 0. For the other figures the -1 stays
        // and makes the comparison fail.
        f["cut"] = std::max(0LL, Number_After(block, "  cut short:   "));
    };
    while (std::getline(in, line)) {
        // The figures' own lines are indented, so only a heading can match here. "port 1" leaves
        // the key "1", as Port_Key writes it.
        if (line == "overall" || line.compare(0, 5, "port ") == 0) {
            take();
            key = line == "overall" ? "all" : line.substr(5);
            block.clear();
        } else {
            block += line + "\n";
        }
    }
    // No heading follows the last block, so it has to be filed here.
    take();
    return v;
}

// {"a":1,"b":2} at `at`: its pairs; `at` goes past it.
Figures Json_Object(const std::string& text, size_t& at) {
    Figures f;
    // The first closing brace ends the object, so this reads flat objects of numbers only.
    size_t end = text.find('}', at);
    std::string body = text.substr(at + 1, end - at - 1);
    at = end + 1;
    std::istringstream in(body);
    for (std::string pair; std::getline(in, pair, ',');) {
        size_t colon = pair.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // For "a":1 the colon is at 3, so one character from position 1 is taken: the name without
        // its quotes.
        f[pair.substr(1, colon - 2)] = std::atoll(pair.c_str() + colon + 1);
    }
    return f;
}

// The page's counts: the exact ones it shows first, and those of its
// records, by the column each carries.
Views From_Report(const std::string& page, Views& records) {
    Views v;
    size_t at = page.find("\"exact\":{\"all\":");
    if (at == std::string::npos) {
        return v;
    }
    // The length of the marker just found, which leaves `at` on the opening brace Json_Object
    // expects. The 9 below does the same for the ports, ending on the first port's quote.
    at += 15;
    v["all"] = Json_Object(page, at);
    at = page.find("\"ports\":{", at) + 9;
    while (at < page.size() && page[at] == '"') {
        size_t close = page.find('"', at + 1);
        int port = std::atoi(page.c_str() + at + 1);
        // Past the closing quote and the colon, onto the brace of the port's object.
        at = close + 2;
        v[Port_Key(port)] = Json_Object(page, at);
        if (page[at] == ',') {
            ++at;
        }
    }
    auto column = [&](const std::string& key) {
        std::vector<long long> out;
        // The search starts at the records' object, so an equal key earlier in the page is not
        // taken. The 4 added below covers two quotes, the colon and the bracket.
        size_t from = page.find("\"" + key + "\":[", page.find("\"ex\":{"));
        from += key.size() + 4;
        std::istringstream in(page.substr(from, page.find(']', from) - from));
        for (std::string n; std::getline(in, n, ',');) {
            out.push_back(std::atoll(n.c_str()));
        }
        return out;
    };
    std::vector<long long> cl = column("cl"), p = column("p");
    std::vector<std::string> names;
    for (size_t c = 0; c < trace::kOutcome_Columns; ++c) {
        names.push_back(trace::Column_Name(static_cast<OutcomeColumn>(c)));
    }
    for (size_t i = 0; i < cl.size() && i < p.size(); ++i) {
        // at() throws if the page carries a number that is no column, where [] would read past the
        // end.
        const std::string& name = names.at(static_cast<size_t>(cl[i]));
        if (name.empty()) {
            continue;
        }
        // Each record counts as one, without a weight. This agrees with the model only while the
        // page keeps every record and not a sample, so the traces used here must stay small.
        ++records["all"][name];
        ++records[Port_Key(static_cast<int>(p[i]))][name];
    }
    return v;
}

// The model makes a column's entry only when something falls in it, so a missing name means 0.
long long Get(const Figures& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() ? 0 : it->second;
}

// pcap's figures: each packet's record read back from the capture file and
// counted as the page's filters count (plclink.exchange_counted, ...).
Views From_Pcap(const std::string& capture) {
    namespace ws = plctrace_wireshark;
    std::ifstream in(capture, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four bytes, lowest first: 06 00 00 00 is 6. The blocks' own numbers are read this way, the
    // fields inside a packet highest byte first.
    auto le = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
        }
        return v;
    };
    const size_t pdu = ws::Exported_Pdu_Header(ws::kDissector).size();
    Views v;
    // Walks the pcapng blocks by the total length each holds at offset 4. A block is at least 12
    // bytes long, and insisting on that keeps a length of 0 from looping forever.
    for (size_t at = 0; at + 12 <= file.size() && le(at + 4) >= 12; at += le(at + 4)) {
        // Type 6 is the Enhanced Packet Block; the step to the next block is still made for the
        // others.
        if (le(at) != 6) {
            continue;
        }
        // The packet's bytes begin 28 into the block, and their captured length stands at 20.
        // Ending by that length keeps the block's padding from being read as a field.
        size_t begin = at + 28 + pdu, end = at + 28 + le(at + 20);
        std::map<ws::Tag, std::string> f;
        // Each field is a two-byte tag, a two-byte length and the value: a length of 4 moves k on
        // by 8. A tag that comes again replaces the earlier value.
        for (size_t k = begin + 4; k + 4 <= end;) {
            auto tag = static_cast<ws::Tag>(static_cast<uint8_t>(file[k]) << 8 | static_cast<uint8_t>(file[k + 1]));
            size_t n =
                static_cast<size_t>(static_cast<uint8_t>(file[k + 2]) << 8 | static_cast<uint8_t>(file[k + 3]));
            f[tag] = file.substr(k + 4, n);
            k += 4 + n;
        }
        // The cast through int32_t brings negative numbers back: FF FF FF FF is -1. Asking for an
        // absent tag would add it to f and upset the later f.count tests, so each use is made only
        // after the tag was found.
        auto number = [&](ws::Tag tag) {
            const std::string& b = f[tag];
            uint32_t x = 0;
            for (char c : b) {
                x = x << 8 | static_cast<uint8_t>(c);
            }
            return static_cast<long long>(static_cast<int32_t>(x));
        };
        if (f.count(ws::Tag::Port) == 0) {
            continue;
        }
        // One packet may stand for several exchanges: with Also_Led 2 it counts three times in the
        // figures multiplied by this.
        long long led = 1 + (f.count(ws::Tag::Also_Led) ? number(ws::Tag::Also_Led) : 0);
        for (const std::string& key : {std::string("all"), Port_Key(static_cast<int>(number(ws::Tag::Port)))}) {
            Figures& fig = v[key];
            bool counted = f.count(ws::Tag::Exchange_Counted) > 0;
            // -1000 stands for no outcome, so that it is not mistaken for the result 0.
            long long outcome = f.count(ws::Tag::Host_Outcome) ? number(ws::Tag::Host_Outcome) : -1000;
            fig["exchanges"] += counted * led;
            fig["timeout"] += (f.count(ws::Tag::Timed_Out) > 0) * led;
            fig["earlier"] += f.count(ws::Tag::Host_Got) > 0 && f.count(ws::Tag::Earlier_Answer) > 0;
            fig["resent"] += (f.count(ws::Tag::Resend_Attempted) > 0) * led;
            fig["late"] += f.count(ws::Tag::Late_Of) > 0;
            // (the answer of an earlier request is counted apart)
            fig["answered"] +=
                (counted && (outcome == 0 || outcome == 146) && f.count(ws::Tag::Earlier_Answer) == 0) * led;
            fig["cut"] += (f.count(ws::Tag::Lead) > 0 && f.count(ws::Tag::Cut) > 0) * led;
        }
    }
    return v;
}

// Writes the trace once, has summary, report and pcap each read that file, and holds their figures
// against From_Model's. The name only serves the failure messages.
void Check_Views(const std::string& name, const std::string& text) {
    std::string path = "/tmp/plctrace_views_" + std::to_string(getpid()) + ".txt";
    std::string html = path + ".html";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    Views model = From_Model(text);
    Ran summary = Plctrace({"summary", path});
    Views printed = From_Summary(summary.out);
    Ran report = Plctrace({"report", path, "-o", html});
    std::ifstream in(html, std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    Views records;
    Views exact = From_Report(page.str(), records);
    std::string capture = path + ".pcapng";
    Ran pcap = Plctrace({"pcap", path, "-o", capture});
    Views packets = From_Pcap(capture);
    // Summary fails on a trace without a driver call and then prints no figures to compare. The
    // page and the capture are each judged by their own command's status.
    bool calls = summary.status == 0;
    for (const auto& entry : model) {
        const std::string& port = entry.first;
        const Figures& m = entry.second;
        std::string where = name + ", " + port;
        if (port != "link" && calls) {
            const Figures& s = printed[port];
            EXPECT_EQ(Get(s, "exchanges"), Get(m, "exchanges")) << where << "\n" << summary.out;
            EXPECT_EQ(Get(s, "timeout"), Get(m, "timeout")) << where;
            EXPECT_EQ(Get(s, "earlier"), Get(m, "earlier")) << where;
            EXPECT_EQ(Get(s, "resent"), Get(m, "resent")) << where;
            EXPECT_EQ(Get(s, "late"), Get(m, "late")) << where;
            // The summary has one figure for answers of both kinds, 0 and 146, which the model
            // keeps apart as ok and ff.
            EXPECT_EQ(Get(s, "answered"), Get(m, "ok") + Get(m, "ff")) << where;
            EXPECT_EQ(Get(s, "cut"), Get(m, "cut")) << where;
        }
        if (port != "link" && pcap.status == 0) {
            // The figures the page's filters count, on the packets of the capture.
            const Figures& c = packets[port];
            for (const char* key : {"exchanges", "timeout", "earlier", "resent", "late", "cut"}) {
                EXPECT_EQ(Get(c, key), Get(m, key)) << where << ": pcap's " << key;
            }
            EXPECT_EQ(Get(c, "answered"), Get(m, "ok") + Get(m, "ff")) << where << ": pcap's answered";
        }
        if (report.status != 0) {
            continue;
        }
        const Figures& e = exact[port];
        for (const char* key : {"exchanges", "timeout", "earlier", "refused", "ok", "ff", "other", "unknown", "cut",
                                "resent", "late"}) {
            EXPECT_EQ(Get(e, key), Get(m, key)) << where << ": the page's exact " << key;
        }
        // A record on the page carries a single column, so exchanges, resent and late cannot be
        // counted from it and are missing from this list.
        for (const char* key : {"timeout", "earlier", "refused", "ok", "ff", "other", "unknown", "cut"}) {
            EXPECT_EQ(Get(records[port], key), Get(m, key)) << where << ": the page's records, " << key;
        }
    }
    // A failed EXPECT does not leave the function, so the files are removed after a mismatch too,
    // and the next trace can use the same names.
    std::remove(path.c_str());
    std::remove(html.c_str());
    std::remove(capture.c_str());
}

std::string Sim(int ms, const std::string& call) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
    return stamp + call + "\n";
}

const std::string kAddr = "address=20 00 FE 00 00 00";

std::string Port(int p) { return "port=" + std::to_string(p); }
std::string Fetch(int ms, int p) { return Sim(ms, "Drv_Fetch " + Port(p) + " " + kAddr + " -> 1 (no answer ready)"); }
// n has to match the number of bytes in hex, or the reader takes the line as damaged and the scene
// changes.
std::string Fetch(int ms, int p, const std::string& hex, int n) {
    return Sim(ms, "Drv_Fetch " + Port(p) + " " + kAddr + " -> 0 count=" + std::to_string(n) + " data=" + hex);
}
std::string Check(int ms, int p, int result) {
    return Sim(ms, "Drv_Check " + Port(p) + " -> " + std::to_string(result));
}
std::string Send(int ms, int p, const std::string& hex, int n, int result = 0) {
    return Sim(
        ms, "Drv_Send " + Port(p) + " count=" + std::to_string(n) + " data=" + hex + " -> " + std::to_string(result));
}
std::string Poll(int ms, int p, int result) {
    return Sim(ms, "Drv_Poll " + Port(p) + " -> " + std::to_string(result));
}
// Polls in vain every 5 ms, both ends included: from 1 to 41 makes nine.
std::string Wait(int from, int to, int p) {
    std::string out;
    for (int t = from; t <= to; t += 5) {
        out += Poll(t, p, 1);
    }
    return out;
}

// Port 1: a 101 whose late answer is thrown away after two 105s; port 2:
// the answer of 36 01 collected by the receive after 39 01 was refused; port
// 3: a resend that was sent and answered, then one the trace ends inside.
std::string Edges() {
    std::string t = Sim(0, "plcsim: loaded; configuration /tmp/plcsim.conf") +
                    Sim(0, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0");
    for (int p = 1; p <= 3; ++p) {
        t += Sim(0, "Drv_Open_Port " + kAddr + " -> 0 port=" + std::to_string(p));
    }
    // The resend at 42 is stopped by Drv_Check, which makes the 101; the two tries at 43 and 44
    // are stopped the same way and are the 105s.
    t += Fetch(1, 1) + Check(1, 1, 0) + Send(1, 1, "3B", 1) + Wait(1, 41, 1) + Fetch(42, 1) + Check(42, 1, 1);
    t += Fetch(43, 1) + Check(43, 1, 1) + Fetch(44, 1) + Check(44, 1, 1);
    // The first Drv_Fetch finds the old answer before anything new is sent, so it is thrown away.
    // The same request then goes out and gets an answer of its own.
    t += Fetch(300, 1, "66 3B", 2) + Check(300, 1, 0) + Send(300, 1, "3B", 1) + Poll(300, 1, 0) +
         Fetch(300, 1, "66 3B", 2);
    t += Fetch(301, 2) + Check(301, 2, 0) + Send(301, 2, "36 01", 2) + Wait(301, 341, 2) + Fetch(342, 2) +
         Check(342, 2, 1);
    // 39 01 does not appear in the trace, since Drv_Check stopped it before any send. The answer
    // collected at 344 can therefore only be that of 36 01.
    t += Fetch(343, 2) + Check(343, 2, 1) + Poll(344, 2, 0) + Fetch(344, 2, "66 01 00 2A", 4);
    t += Fetch(400, 3) + Check(400, 3, 0) + Send(400, 3, "37", 1) + Wait(400, 420, 3) + Fetch(421, 3) +
         Check(421, 3, 0) + Send(421, 3, "37", 1) + Poll(426, 3, 0) + Fetch(426, 3, "77", 1);
    // An answer that begins with FF, so that the ff column is not empty either.
    t += Fetch(500, 3) + Check(500, 3, 0) + Send(500, 3, "FF", 1) + Poll(500, 3, 0) + Fetch(500, 3, "FF 01", 2);
    t += Sim(550, "Drv_Release_Port port=1 -> 0") + Sim(550, "Drv_Release_Port port=2 -> 0");
    // The trace stops after the Drv_Check of the resend, before its Drv_Send, and port 3 is not
    // released.
    t += Fetch(600, 3) + Check(600, 3, 0) + Send(600, 3, "37", 1) + Wait(600, 620, 3) + Fetch(621, 3) +
         Check(621, 3, 0);
    return t;
}

TEST(ViewsAgree, OnTheEdges) {
    Views model = From_Model(Edges());
    // (The model itself, so that the views are held to the right figures.)
    EXPECT_EQ(Get(model["1"], "late"), 1);
    EXPECT_EQ(Get(model["2"], "earlier"), 1);
    // The resends at 421 and 621; the second counts as attempted although no send follows it.
    EXPECT_EQ(Get(model["3"], "resent"), 2);
    EXPECT_EQ(Get(model["3"], "cut"), 1);
    Check_Views("edges", Edges());
}

// Nothing is said about what the figures should be on these files, only that every view gives the
// model's.
TEST(ViewsAgree, OnTheFuzzCorpus) {
    DIR* dir = opendir(PLCTRACE_FUZZ_CORPUS);
    // Must end the test here, since readdir cannot be given a null directory.
    ASSERT_NE(dir, nullptr) << PLCTRACE_FUZZ_CORPUS;
    int files = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(std::string(PLCTRACE_FUZZ_CORPUS) + "/" + e->d_name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        Check_Views(e->d_name, text.str());
        ++files;
    }
    closedir(dir);
    // Without this an empty directory would pass with nothing compared.
    EXPECT_GT(files, 0);
}

}  // namespace

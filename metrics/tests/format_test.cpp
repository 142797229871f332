/*
 * Checks the exported text by reading it back: a record built by hand is counted into a zeroed
 * table, the table is formatted, and the text is split into a map from series to value that the
 * tests look up. One test floods the table with odd codes and ports and expects the same set of
 * series, one checks record by record which samples move, and one compares the row names with the
 * model's. Labels and clock values are constants, so the series keys can be written out in full.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "metrics/count.h"
#include "metrics/table.h"
#include "metrics_files.h"

namespace {

Metrics_Labels Labels() {
    Metrics_Labels labels = {};
    // The name holds a space, a quote and braces on purpose: each becomes '_', which gives the
    // host_prog__x_.exe that kLabels expects. Change the two together.
    Metrics_Label_Text(labels.program, sizeof labels.program, "host prog\"{x}.exe");
    labels.pid = 4711;
    labels.writer = "tap";
    labels.version = "1.0.0";
    return labels;
}

std::string Format(const Metrics_Table& table) {
    // The buffer is static and reused by the next call, so the text is returned as a copy; two
    // results can then be held side by side.
    static char text[METRICS_TEXT_MAX];
    // The start is given in seconds and the write in milliseconds, here 12.345 s later.
    size_t n = Metrics_Format(text, sizeof text, table, Labels(), 1700000000, 1700000012345, true, 10);
    EXPECT_LE(n, sizeof text);
    return std::string(text, n);
}

// The samples: "name{labels}" to value.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The value follows the last space, so everything before it, labels included, becomes the
        // key.
        size_t space = line.rfind(' ');
        // emplace refuses a key that is already there, which turns a series written twice into a
        // test failure instead of a silent overwrite.
        EXPECT_TRUE(samples.emplace(line.substr(0, space), line.substr(space + 1)).second) << "twice: " << line;
    }
    return samples;
}

const std::string kLabels = "program=\"host_prog__x_.exe\",process=\"4711\"";

// Passing kNo_Result as `receive` builds a record without a receive, and its receive entry is then
// None whatever `receiver` says. A record without a send takes None and kNo_Result in the sender's
// place.
trace::HostOutcome Exchange(trace::LibraryEntry sender, int16_t send, int16_t receive, int port,
                            trace::LibraryEntry receiver = trace::LibraryEntry::Receive) {
    trace::HostOutcome o;
    o.call = trace::HostCall::Exchange;
    o.entry = sender;
    o.send_result = send;
    o.received = receive != trace::kNo_Result;
    o.receive_entry = o.received ? receiver : trace::LibraryEntry::None;
    o.receive_result = receive;
    o.port = static_cast<int16_t>(port);
    return o;
}

}  // namespace

// Whatever the host does, the same series: odd codes and ports fall into
// "other", no label takes the host's bytes, and the text passes promtool.
TEST(MetricsFormat, SeriesAreFixedWhateverIsCounted) {
    Metrics_Table empty = {};
    Metrics_Table busy = {};
    busy.tap.present = true;
    // Two ports have a slot of their own and four (0, 17, -5, 300) share "other". With six receive
    // codes each, the loops count 36 records, from which all the figures below follow.
    const int ports[] = {1, 16, 0, 17, -5, 300};
    const int16_t receives[] = {0, 103, 146, 999, -5, 101};
    for (int port : ports) {
        for (int16_t receive : receives) {
            trace::HostOutcome o = Exchange(trace::LibraryEntry::UNITO, 0, receive, port);
            o.late_discarded = true;
            o.round_trip_ms = 40000.0;  // past the last bucket
            Metrics_Count_Outcome(busy, o);
        }
    }
    // The same counts without the tap, so that the number of series is compared for an empty and a
    // busy table alike.
    Metrics_Table tapless = busy;
    tapless.tap.present = false;
    EXPECT_EQ(Samples(Format(empty)).size(), Metrics_Series(false));
    EXPECT_EQ(Samples(Format(tapless)).size(), Metrics_Series(false));
    std::string text = Format(busy);
    EXPECT_EQ(Samples(text).size(), Metrics_Series(true));
    EXPECT_LT(text.size(), METRICS_TEXT_MAX / 2);
    ASSERT_EQ(text.back(), '\n');

    std::map<std::string, std::string> s = Samples(text);
    // Looking up a missing series yields an empty string, which equals no number, so each of these
    // lines also checks that the series exists.
    EXPECT_EQ(s["plclink_calls_total{" + kLabels + ",entry=\"receive\",result=\"other\"}"], "12");  // 999 and -5
    EXPECT_EQ(s["plclink_calls_total{" + kLabels + ",entry=\"receive\",result=\"103\"}"], "6");
    EXPECT_EQ(s["plclink_port_timeouts_total{" + kLabels + ",port=\"other\"}"], "8");  // 103 and 101, 4 ports
    EXPECT_EQ(s["plclink_port_late_answers_total{" + kLabels + ",port=\"16\"}"], "6");
    // Every round trip was 40 s, past the 30 s bound, so the last finite bucket stays at 0 while
    // +Inf holds all 36.
    EXPECT_EQ(s["plclink_round_trip_seconds_bucket{" + kLabels + ",le=\"30\"}"], "0");
    EXPECT_EQ(s["plclink_round_trip_seconds_bucket{" + kLabels + ",le=\"+Inf\"}"], "36");

    std::string folder = Metrics_Temp_Folder("format");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before promtool reads it.
    std::ofstream(folder + "/busy.prom") << text;
    EXPECT_EQ(Promtool_Says(folder + "/busy.prom"), "");
    std::ofstream(folder + "/empty.prom") << Format(empty);
    EXPECT_EQ(Promtool_Says(folder + "/empty.prom"), "");
}

// What each kind of record adds, as a table: the entry and code counted,
// and the figures beside them.
TEST(MetricsFormat, EachRecordCountsWhatTheHostGot) {
    struct Case {
        const char* what;
        trace::HostOutcome outcome;
        std::vector<std::string> expect;  // sample = value, labels after kLabels
    };
    trace::HostOutcome open;
    open.call = trace::HostCall::Open;
    open.entry = trace::LibraryEntry::Open;
    open.result = -1;
    // Port 3 has the bit of value 4 in ports_in_use, yet the sample expected is 1: the export
    // gives the number of ports, not the mask.
    trace::HostOutcome got;
    got.call = trace::HostCall::Get_Port;
    got.entry = trace::LibraryEntry::Get_Port;
    got.port = 3;
    got.result = 0;
    // 3.0 ms is 3000 us, above the 2500 bound and within 5000, so the cumulative buckets read 0 at
    // 0.0025 and 1 at 0.005.
    trace::HostOutcome timed = Exchange(trace::LibraryEntry::UNITO_TIMEOUT, 0, 0, 2);
    timed.round_trip_ms = 3.0;
    // A wait that ran out and whose resend was refused gives 101, and it must show both as a
    // refused resend and as a timeout of port 4.
    trace::HostOutcome resend = Exchange(trace::LibraryEntry::UNITO, 0, 101, 4, trace::LibraryEntry::UNITI_TIMEOUT);
    resend.resends_attempted = 1;
    resend.resends_refused = 1;
    // This record has no send of its own, so UNITO must stay at 0. The discarded first answer
    // counts as late for the port, not as a timeout.
    trace::HostOutcome resent = Exchange(trace::LibraryEntry::None, trace::kNo_Result, 0, 4);
    resent.resent = true;
    resent.resends_attempted = 1;
    resent.resend_discarded = true;
    resent.round_trip_ms = 250.0;
    trace::HostOutcome busy = Exchange(trace::LibraryEntry::Sender, 105, trace::kNo_Result, 5);
    trace::HostOutcome second = Exchange(trace::LibraryEntry::UNITOL, 0, 146, 6, trace::LibraryEntry::UNITI_2);
    second.round_trip_ms = 0.5;
    trace::HostOutcome earlier = Exchange(trace::LibraryEntry::None, trace::kNo_Result, 0, 7);
    earlier.earlier_answer = true;
    // The receive result 103 is filled in, but `cut` must keep it out of both the calls and the
    // port's timeouts.
    trace::HostOutcome cut = Exchange(trace::LibraryEntry::UNITO, 0, 103, 8);
    cut.cut = true;
    trace::HostOutcome odd;
    odd.call = trace::HostCall::Unknown;
    const std::vector<Case> cases = {
        {"an open the driver refused",
         open,
         {"plclink_calls_total{L,entry=\"SetPLCTool/Open_Unite\",result=\"-1\"} 1", "plclink_link_open{L} 0"}},
        {"a port got",
         got,
         {"plclink_calls_total{L,entry=\"Get_Port\",result=\"0\"} 1", "plclink_ports_in_use{L} 1"}},
        {"UNITO_TIMEOUT and its answer",
         timed,
         {"plclink_calls_total{L,entry=\"UNITO_TIMEOUT\",result=\"0\"} 1",
          "plclink_calls_total{L,entry=\"receive\",result=\"0\"} 1",
          "plclink_round_trip_seconds_bucket{L,le=\"0.0025\"} 0",
          "plclink_round_trip_seconds_bucket{L,le=\"0.005\"} 1", "plclink_round_trip_seconds_sum{L} 0.003000"}},
        {"a resend refused",
         resend,
         {"plclink_calls_total{L,entry=\"UNITI_TIMEOUT\",result=\"101\"} 1", "plclink_resends_total{L} 1",
          "plclink_resends_refused_total{L} 1", "plclink_port_timeouts_total{L,port=\"4\"} 1"}},
        {"a resend answered, the first answer thrown away",
         resent,
         {"plclink_calls_total{L,entry=\"receive\",result=\"0\"} 1", "plclink_resends_total{L} 1",
          "plclink_resends_refused_total{L} 0", "plclink_port_late_answers_total{L,port=\"4\"} 1",
          "plclink_port_timeouts_total{L,port=\"4\"} 0", "plclink_calls_total{L,entry=\"UNITO\",result=\"0\"} 0"}},
        {"a send the port could not take",
         busy,
         {"plclink_calls_total{L,entry=\"sender\",result=\"105\"} 1",
          "plclink_calls_total{L,entry=\"UNITO\",result=\"other\"} 0", "plclink_round_trip_seconds_count{L} 0"}},
        {"UNITOL, then UNITI_2 with 0xFF",
         second,
         {"plclink_calls_total{L,entry=\"UNITOL\",result=\"0\"} 1",
          "plclink_calls_total{L,entry=\"UNITI_2\",result=\"146\"} 1",
          "plclink_round_trip_seconds_bucket{L,le=\"0.001\"} 1"}},
        {"driver calls of no library call", odd, {"plclink_unknown_calls_total{L} 1"}},
        {"the answer of an earlier request",
         earlier,
         {"plclink_port_earlier_answers_total{L,port=\"7\"} 1",
          "plclink_calls_total{L,entry=\"receive\",result=\"0\"} 1"}},
        {"cut short: the sender's result only",
         cut,
         {"plclink_calls_total{L,entry=\"UNITO\",result=\"0\"} 1",
          "plclink_calls_total{L,entry=\"receive\",result=\"103\"} 0",
          "plclink_port_timeouts_total{L,port=\"8\"} 0"}},
    };
    for (const Case& c : cases) {
        // A fresh table for each case, so the expected values are what one record adds.
        Metrics_Table table = {};
        Metrics_Count_Outcome(table, c.outcome);
        std::map<std::string, std::string> s = Samples(Format(table));
        for (std::string want : c.expect) {
            // The first capital L is the placeholder, as the metric names before it are in lower
            // case; the L in UNITOL comes later and stays. `want` is a copy because it is changed
            // here.
            want.replace(want.find('L'), 1, kLabels);
            size_t space = want.rfind(' ');
            EXPECT_EQ(s[want.substr(0, space)], want.substr(space + 1)) << c.what << ": " << want;
        }
    }
}

// The rows carry the model's own names, so the plant reads the summary's words.
TEST(MetricsFormat, RowsAreTheModelsEntries) {
    // The loop takes Unknown as the last enumerator. An entry added before it without a row of its
    // own fails in the else branch, where only None and Unknown are accepted.
    for (int e = 0; e <= static_cast<int>(trace::LibraryEntry::Unknown); ++e) {
        trace::LibraryEntry entry = static_cast<trace::LibraryEntry>(e);
        Metrics_Entry row;
        if (Metrics_Row_Of(entry, row)) {
            EXPECT_STREQ(METRICS_ENTRIES[row].name, trace::Library_Entry_Name(entry));
        } else {
            EXPECT_TRUE(entry == trace::LibraryEntry::None || entry == trace::LibraryEntry::Unknown) << e;
        }
    }
}

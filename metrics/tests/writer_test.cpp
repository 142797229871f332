/*
 * Drives the writer by hand, without its thread, and checks the file it leaves in a temporary
 * folder after each step. Every turn is given two times: the steady one decides whether a write is
 * due, the wall one ends up in the file's text. The writer's state is shared by the whole process
 * and a start is refused while it is on, so a test that starts it also stops it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "metrics/os.h"
#include "metrics_files.h"

namespace {

const uint64_t kWall = 1800000000000ull;

// Puts the name together from the same label and process id as the writer does, so that
// Metrics_Path can be held against it.
std::string File_Of(const std::string& folder) {
    char program[64], label[64];
    Os_Program(program, sizeof program);
    Metrics_Label_Text(label, sizeof label, program);
    return folder + "/plclink-" + label + "-" + std::to_string(Os_Pid()) + ".prom";
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(MetricsWriter, PeriodParsing) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t period;
    };
    // "0.5" is cut to 0 and raised to 1, "2.9" is cut to 2, and 3601 is the first whole number
    // over the limit. The twenty digits are refused at the fifth, long before the sum could wrap.
    const Case cases[] = {
        {"10", true, 10},     {"1", true, 1},     {"0.5", true, 1}, {"2.9", true, 2},
        {"3600", true, 3600}, {"3601", false, 0}, {"", false, 0},   {"10s", false, 0},
        {"-1", false, 0},     {"0,5", false, 0},  {" 5", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t period = 0;
        EXPECT_EQ(Metrics_Parse_Period(c.text, period), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(period, c.period) << c.text;
        }
    }
}

// A file that cannot be replaced stays as it was, whole; the next turn
// writes it, and the failed turn shows in the figures.
TEST(MetricsWriter, AFailedReplaceKeepsTheOldFileAndTheNextTurnCatchesUp) {
    std::string folder = Metrics_Temp_Folder("retry");
    std::string file = File_Of(folder);
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder, 5), 0, kWall));
    ASSERT_EQ(Metrics_Path(), file);
    std::string first = Slurp(file);
    ASSERT_NE(first.find("plclink_metrics_written_timestamp_seconds"), std::string::npos);
    EXPECT_EQ(Promtool_Says(file), "");

    // The temporary name taken by a folder: the write cannot be made.
    ASSERT_EQ(mkdir((file + ".tmp").c_str(), 0755), 0);
    // The first write made the next one due at 5000, so this turn attempts nothing and the count
    // of failures below is exactly 2.
    Metrics_Turn(1000, kWall + 1000);
    EXPECT_EQ(Slurp(file), first) << "written before the period";
    Metrics_Turn(5000, kWall + 5000);
    EXPECT_EQ(Slurp(file), first) << "the old file, whole";
    EXPECT_NE(Metrics_Last_Error(), 0u);
    Metrics_Turn(5250, kWall + 5250);
    EXPECT_EQ(Metrics_Figures().writes_failed, 2u) << "tried again at the next turn, not a period later";

    rmdir((file + ".tmp").c_str());
    Metrics_Turn(5500, kWall + 5500);
    std::string caught_up = Slurp(file);
    EXPECT_NE(caught_up, first);
    EXPECT_NE(caught_up.find("plclink_metrics_writes_failed_total{"), std::string::npos);
    // The HELP line of the next series ties the 2 to the failure counter. The write that succeeds
    // shows the failures before it.
    EXPECT_NE(caught_up.find("} 2\n# HELP plclink_writer_info"), std::string::npos) << caught_up;
    EXPECT_NE(caught_up.find("plclink_metrics_written_timestamp_seconds{program"), std::string::npos);
    EXPECT_NE(caught_up.find("} 1800000005.500\n"), std::string::npos);
    EXPECT_EQ(Metrics_Last_Error(), 0u);
    // The failed write at 5000 had already moved the due time to 10000, and the retries left it
    // there.
    Metrics_Turn(6000, kWall + 6000);
    EXPECT_EQ(Slurp(file), caught_up) << "once caught up, the period again";

    // The folder gone and back.
    std::string wipe = "rm -rf '" + folder + "'";
    ASSERT_EQ(system(wipe.c_str()), 0);
    // Due, but without its folder the write fails; the turn at 10750 is then a retry, as the
    // period itself would wait until 15500.
    Metrics_Turn(10500, kWall + 10500);
    EXPECT_FALSE(Exists(file));
    mkdir(folder.c_str(), 0755);
    Metrics_Turn(10750, kWall + 10750);
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(file + ".tmp"));
    Metrics_Stop_Manual(kWall + 11000);
}

// A clean end: a last write marked ended with plclink_process_running 0;
// the next writer in the folder removes ended files and no others.
TEST(MetricsWriter, ACleanEndIsMarkedAndTheNextWriterClearsIt) {
    std::string folder = Metrics_Temp_Folder("ended");
    std::string file = File_Of(folder);
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder), 0, kWall));
    EXPECT_NE(Slurp(file).find("plclink_process_running{"), std::string::npos);
    EXPECT_NE(Slurp(file).find(",process=\"" + std::to_string(Os_Pid()) + "\"} 1\n"), std::string::npos);
    Metrics_Stop_Manual(kWall + 2000);
    std::string ended = Slurp(file);
    EXPECT_EQ(ended.rfind("# plclink: ended cleanly\n", 0), 0u);
    size_t running = ended.find("plclink_process_running{");
    ASSERT_NE(running, std::string::npos);
    EXPECT_EQ(ended.substr(ended.find('}', running), 4), "} 0\n");
    EXPECT_EQ(Promtool_Says(file), "");

    std::string other_ended = folder + "/plclink-other.exe-99.prom";
    std::string other_live = folder + "/plclink-other.exe-98.prom";
    std::string foreign = folder + "/windows.prom";
    // Three files each differ in one point: this one has the name and the mark, the next lacks the
    // mark, and the last has the mark but not the "plclink-" name.
    std::ofstream(other_ended) << ended;
    std::ofstream(other_live) << "# HELP x y\n";
    std::ofstream(foreign) << "# plclink: ended cleanly\n";
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder), 0, kWall + 3000));
    EXPECT_FALSE(Exists(other_ended));
    EXPECT_TRUE(Exists(other_live)) << "a file not ended may be a live process's";
    EXPECT_TRUE(Exists(foreign)) << "another writer's file";
    EXPECT_EQ(Slurp(file).rfind("# plclink: ended", 0), std::string::npos) << "this process's file, live again";
    Metrics_Stop_Manual(kWall + 4000);
}

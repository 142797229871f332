// Loads plclink.dll as a host does, resolves its entries by ordinal, and
// drives it against the recording X_UTW2.dll beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/entries.h"
#include "plclink.h"
#include "process_usage.h"
#include "recording_driver.h"

namespace {

namespace entry = plclink_entries;
namespace ordinal = plclink_entries::ordinal;

// The extra entry of the test build, at ordinal 100. It takes the pause path wanted and returns
// the one in use, in the values of the two constants below.
typedef int32_t(WINAPI* Fn_Pause_Switch)(int32_t);

// Both handles stay for the life of the process. driver is only borrowed: loading the library
// brings it in, and GetModuleHandleA adds no reference.
HMODULE library;
HMODULE driver;
int32_t pause_path;  // what the test DLL's switch reports; 0 for the shipped DLL

const int kPauseTimer = 1;
const int kPauseSleep = 2;

// The library's entries, as a host that binds by ordinal finds them.
entry::Table dll;

// MAKEINTRESOURCEA puts the number where a name pointer is expected, and GetProcAddress then looks
// it up as an ordinal. The result is null when nothing is exported there.
FARPROC By_Ordinal(int number) { return GetProcAddress(library, MAKEINTRESOURCEA(number)); }

template <typename T>
T Control(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(driver, name)));
}

// Bytes 0 and 1 hold the capacity and bytes 2 and 3 the length, low byte first; the data starts at
// byte 4.
struct Record {
    // A host record with room for 1024 data bytes and guard bytes after it.
    uint8_t bytes[4 + 1024 + 16];
    MessageRecord* get() { return reinterpret_cast<MessageRecord*>(bytes); }
};

// The data must fit the 1040 bytes after the header. A length of 1024 is stored as 0x00, 0x04.
Record Request(const std::vector<uint8_t>& data) {
    Record r;
    memset(r.bytes, 0, sizeof r.bytes);
    r.bytes[2] = static_cast<uint8_t>(data.size() & 0xFF);
    r.bytes[3] = static_cast<uint8_t>(data.size() >> 8);
    memcpy(r.bytes + 4, data.data(), data.size());
    return r;
}

// Everything but the capacity is filled with 0xEE, the length included, so a length byte that
// still reads 0xEE shows that no answer was written.
Record Answer_Room(uint16_t capacity) {
    Record r;
    memset(r.bytes, 0xEE, sizeof r.bytes);
    r.bytes[0] = static_cast<uint8_t>(capacity & 0xFF);
    r.bytes[1] = static_cast<uint8_t>(capacity >> 8);
    return r;
}

// Steps of 7 modulo 256 repeat only after 256 bytes, so a shifted or swapped byte shows up. Seed 3
// gives 3, 10, 17 and so on.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return v;
}

class Dll : public ::testing::Test {
protected:
    // The null check makes the load happen once per process, even if the suite is set up again.
    // The pause path is chosen here too, before a wait has taken place.
    static void SetUpTestSuite() {
        if (library == nullptr) {
            // PLCLINK_TEST_DLL names the test build, whose pause path
            // PLCLINK_TEST_PAUSE (timer or sleep) chooses.
            const char* name = getenv("PLCLINK_TEST_DLL");
            name = name != nullptr && name[0] != '\0' ? name : "plclink.dll";
            library = LoadLibraryA(name);
            ASSERT_NE(library, nullptr) << name << " not loaded, error " << GetLastError();
            driver = GetModuleHandleA("X_UTW2.dll");
            ASSERT_NE(driver, nullptr) << name << " did not bind X_UTW2.dll";
            const char* missing = entry::Resolve(dll, [](const char*, int number) { return By_Ordinal(number); });
            ASSERT_EQ(missing, nullptr) << "no entry at the ordinal of " << missing;
            const char* path = getenv("PLCLINK_TEST_PAUSE");
            if (path != nullptr && path[0] != '\0') {
                Fn_Pause_Switch pause_switch =
                    reinterpret_cast<Fn_Pause_Switch>(reinterpret_cast<void*>(By_Ordinal(100)));
                ASSERT_NE(pause_switch, nullptr) << name << " has no pause switch";
                bool sleep = strcmp(path, "sleep") == 0;
                // Any text other than sleep passes 0 and accepts whichever path the DLL reports,
                // which is then printed. Only sleep must be taken when it is asked for.
                pause_path = pause_switch(sleep ? kPauseSleep : 0);
                if (sleep) {
                    ASSERT_EQ(pause_path, kPauseSleep);
                }
                std::printf("pause path asked: %s, taken: %s\n", path,
                            pause_path == kPauseTimer ? "high-resolution timer" : "Sleep");
            }
        }
    }

    void SetUp() override {
        reset = Control<Rec_Reset_Fn>("Rec_Reset");
        script = Control<Rec_Script_Fn>("Rec_Script");
        set_default = Control<Rec_Default_Fn>("Rec_Default");
        port_out = Control<Rec_Port_Out_Fn>("Rec_Port_Out");
        answer = Control<Rec_Answer_Fn>("Rec_Answer");
        call_count = Control<Rec_Call_Count_Fn>("Rec_Call_Count");
        get_call = Control<Rec_Get_Call_Fn>("Rec_Get_Call");
        ASSERT_TRUE(reset && script && set_default && port_out && answer && call_count && get_call);
        reset();
    }

    void TearDown() override {
        // The link closes from this thread, the owner, so the next test
        // starts from a closed link.
        dll.Close_Unite();
        reset();
    }

    // Copies the records out of the driver, so that the vector can be examined after a later
    // reset.
    std::vector<RecCall> Calls() {
        std::vector<RecCall> v(static_cast<size_t>(call_count()));
        for (size_t i = 0; i < v.size(); ++i) {
            get_call(static_cast<int32_t>(i), &v[i]);
        }
        return v;
    }

    std::vector<int32_t> Ops() {
        std::vector<int32_t> ops;
        for (const RecCall& c : Calls()) {
            ops.push_back(c.op);
        }
        return ops;
    }

    // SetPLCTool rewrites its text in place, so a literal has to be copied first, with its
    // terminating zero.
    int16_t Open(const char* tool) {
        std::vector<char> text(tool, tool + strlen(tool) + 1);
        return dll.SetPLCTool(text.data());
    }

    // EXPECT is used because ASSERT cannot leave a function that returns a value. A failure marks
    // the test, which then goes on.
    int16_t Port() {
        int16_t port = 0;
        EXPECT_EQ(dll.Get_Port(&port), 0);
        return port;
    }

    Rec_Reset_Fn reset;
    Rec_Script_Fn script;
    Rec_Default_Fn set_default;
    Rec_Port_Out_Fn port_out;
    Rec_Answer_Fn answer;
    Rec_Call_Count_Fn call_count;
    Rec_Get_Call_Fn get_call;
};

TEST_F(Dll, EveryEntryResolvesByOrdinalAndByName) {
    for (const entry::Name& e : entry::names) {
        SCOPED_TRACE(e.name);
        FARPROC at = By_Ordinal(e.ordinal);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at, GetProcAddress(library, e.name));
    }
    EXPECT_EQ(By_Ordinal(ordinal::HPFS_Req), By_Ordinal(ordinal::HPFS_Req2))
        << "HPFS_Req and HPFS_Req2 are one entry";
    EXPECT_EQ(By_Ordinal(static_cast<int>(entry::count) + 1), nullptr);
    EXPECT_EQ(GetProcAddress(library, "_Get_Port@4"), nullptr);

    EXPECT_EQ(dll.Get_Ident(), 10);
    EXPECT_EQ(dll.HPFS_Req(123), 0);
    EXPECT_EQ(dll.HPFS_Req3(1, 2), 0);
}

TEST_F(Dll, ToolTextOpensDriverAndPortsUseTheAddress) {
    char tool[] = "ETH,1,2,3,4,5";
    ASSERT_EQ(dll.SetPLCTool(tool), 0);
    EXPECT_STREQ(tool, "ETH 1.2.3.4.5");
    // Sets the port number that the test driver hands out when Get_Port asks for one.
    port_out(7);
    int16_t port = Port();
    EXPECT_EQ(port, 7);
    EXPECT_EQ(dll.Free_Port(port), 0);

    std::vector<RecCall> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, REC_OPEN);
    EXPECT_STREQ(calls[0].name, "ETH");
    EXPECT_EQ(calls[0].mode, 1);
    EXPECT_EQ(calls[0].port_count, 16);
    const uint8_t address[6] = {0x20, 1, 2, 3, 4, 5};
    EXPECT_EQ(calls[1].op, REC_OPEN_PORT);
    EXPECT_EQ(0, memcmp(calls[1].address, address, 6));
    EXPECT_EQ(calls[2].op, REC_RELEASE_PORT);
    EXPECT_EQ(calls[2].port, 7);
}

TEST_F(Dll, RefusedOpensAndClosedLink) {
    EXPECT_EQ(Open("ETH,1,2,3,4"), -1);
    EXPECT_EQ(dll.SetPLCTool(nullptr), -1);
    EXPECT_TRUE(Calls().empty());
    int16_t port = 0;
    EXPECT_EQ(dll.Get_Port(&port), 2);
    EXPECT_EQ(dll.Free_Port(1), 2);

    // One scripted failure: the first Open_Unite gives -1 and leaves the link closed, the second
    // opens it, and the third finds it open and does not call the driver. Three calls therefore
    // make two driver opens.
    script(REC_OPEN, 5);
    EXPECT_EQ(dll.Open_Unite(), -1);
    EXPECT_EQ(dll.Open_Unite(), 0);
    EXPECT_EQ(dll.Open_Unite(), 0);
    EXPECT_EQ(Ops(), (std::vector<int32_t>{REC_OPEN, REC_OPEN}));
    // Open_Unite passes the whole default text as the name, whereas SetPLCTool would cut the same
    // text at its first space to com1:.
    EXPECT_STREQ(Calls()[1].name, "com1: PLC Serial Link");
}

// result points into the stack of the test, which waits for this thread before it reads the value
// or returns.
DWORD WINAPI Close_From_Thread(LPVOID result) {
    *static_cast<int16_t*>(result) = dll.Close_Unite();
    return 0;
}

TEST_F(Dll, OnlyTheOwnerThreadClosesTheLink) {
    ASSERT_EQ(Open("com1: PLC Serial Link"), 0);
    int16_t result = -1;
    HANDLE thread = CreateThread(nullptr, 0, Close_From_Thread, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // A close from another thread returns 0 and does reach the driver, but the link stays marked
    // open. Only the close by the thread that opened it makes Get_Port give 2.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Ops(), (std::vector<int32_t>{REC_OPEN, REC_CLOSE}));

    int16_t port = 0;
    EXPECT_EQ(dll.Get_Port(&port), 0) << "still open after a close from another thread";
    EXPECT_EQ(dll.Close_Unite(), 0);
    EXPECT_EQ(dll.Get_Port(&port), 2) << "closed by the owner";
}

// 17 is one past the 16 ports asked for at the open. The library has no slot for it, so it
// releases the port to the driver and gives 3.
TEST_F(Dll, PortOutsideTheTableIsGivenBack) {
    ASSERT_EQ(Open("drv"), 0);
    port_out(17);
    int16_t port = 0;
    EXPECT_EQ(dll.Get_Port(&port), 3);
    std::vector<RecCall> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].op, REC_RELEASE_PORT);
    EXPECT_EQ(calls[2].port, 17);
}

// One full exchange per sender: the request reaches the driver, the answer
// reaches the host's record, and the driver sees the calls in their order.
TEST_F(Dll, ShortExchange) {
    ASSERT_EQ(Open("drv,1,2,3,4,5"), 0);
    int16_t port = Port();
    // Drops the open and port calls from the recording, so that index 2 below is the send.
    reset();
    std::vector<uint8_t> data = Pattern(128, 3);
    Record request = Request(data);
    ASSERT_EQ(dll.UNITO(port, request.get()), 0);
    std::vector<uint8_t> reply = Pattern(128, 9);
    // Must be queued after UNITO, whose opening fetch would otherwise take it as a leftover.
    answer(reply.data(), 128);
    Record room = Answer_Room(130);
    ASSERT_EQ(dll.UNITI(port, room.get()), 0);

    EXPECT_EQ(Ops(), (std::vector<int32_t>{REC_FETCH, REC_CHECK, REC_SEND, REC_POLL, REC_FETCH}));
    RecCall send = Calls()[2];
    EXPECT_EQ(send.count, 128u);
    EXPECT_EQ(0, memcmp(send.data, data.data(), 128));
    EXPECT_EQ(room.bytes[2] | (room.bytes[3] << 8), 128);
    EXPECT_EQ(0, memcmp(room.bytes + 4, reply.data(), 128));
    EXPECT_EQ(room.bytes[4 + 128], 0xEE) << "nothing written past the answer";
    EXPECT_EQ(dll.UNITO(0, request.get()), 107);
}

TEST_F(Dll, TimedExchangePassesTimeoutAndCodeSecondFetch) {
    ASSERT_EQ(Open("drv"), 0);
    int16_t port = Port();
    reset();
    Record request = Request({0x36, 0x06});
    script(REC_CHECK, 1);  // the timed send goes on regardless
    ASSERT_EQ(dll.UNITO_TIMEOUT(port, request.get(), -12345), 0);
    const uint8_t wrong[] = {0x01, 0x02};
    const uint8_t right[] = {0x66, 0x06, 0x2A};
    answer(wrong, 2);
    answer(right, 3);
    Record room = Answer_Room(40);
    ASSERT_EQ(dll.UNITI_2(port, room.get(), 0x166), 0);
    EXPECT_EQ(Ops(), (std::vector<int32_t>{REC_FETCH, REC_CHECK, REC_SEND_TIMED, REC_POLL, REC_FETCH, REC_FETCH}));
    EXPECT_EQ(Calls()[2].timeout, -12345);
    EXPECT_EQ(room.bytes[2], 3);
    EXPECT_EQ(0, memcmp(room.bytes + 4, right, 3));
}

TEST_F(Dll, LongExchangeAndMarkedAnswer) {
    ASSERT_EQ(Open("drv"), 0);
    int16_t port = Port();
    reset();
    std::vector<uint8_t> data = Pattern(1024, 5);
    Record request = Request(data);
    ASSERT_EQ(dll.UNITOL(port, request.get()), 0);
    const uint8_t marked[] = {0xFF, 0x10};
    answer(marked, 2);
    // Capacity 4 is enough for the two bytes, and byte 6 of the record is the first one past them.
    // 146 reports the leading 0xFF, but the answer is delivered all the same.
    Record room = Answer_Room(4);
    ASSERT_EQ(dll.UNITI_TIMEOUT(port, room.get(), 50), 146);
    EXPECT_EQ(Ops(), (std::vector<int32_t>{REC_FETCH, REC_CHECK, REC_SEND_LONG, REC_POLL, REC_FETCH}));
    RecCall send = Calls()[2];
    EXPECT_EQ(send.count, 1024u);
    EXPECT_EQ(0, memcmp(send.data, data.data(), 1024));
    EXPECT_EQ(room.bytes[2], 2);
    EXPECT_EQ(0, memcmp(room.bytes + 4, marked, 2));
    EXPECT_EQ(room.bytes[6], 0xEE);
}

// With the HSL driver a failed wait is followed by one resend of the
// outstanding request and a second wait; each wait lasts at least T.
TEST_F(Dll, HslWaitResendsOnceAndTimesOut) {
    ASSERT_EQ(Open("HSL"), 0);
    int16_t port = Port();
    Record request = Request({0x11, 0x22});
    ASSERT_EQ(dll.UNITO(port, request.get()), 0);
    // Port -1 reads the resend counter without adding to it. The value is taken after the send and
    // again after the receive, so the difference is the one HSL resend.
    int16_t before = dll.UNITObis(-1);
    reset();
    set_default(REC_POLL, 1);
    Record room = Answer_Room(130);
    const uint32_t timeout = 60;
    // Taken before the call, so the span covers both waits of 60 ms. The unsigned difference also
    // holds when the tick count wraps.
    DWORD start = GetTickCount();
    EXPECT_EQ(dll.UNITI_TIMEOUT(port, room.get(), timeout), 103);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 2 * timeout);
    EXPECT_EQ(dll.UNITObis(-1), static_cast<int16_t>(before + 1));
    EXPECT_EQ(room.bytes[2], 0xEE) << "no answer, record untouched";

    std::vector<RecCall> calls = Calls();
    // At exactly 5 ms apart a wait of 60 ms polls 13 times, 26 in all. The limit at the end works
    // out at 2 * (12 + 2) + 4 = 32, which leaves a little room.
    size_t polls = 0;
    bool resent = false;
    for (const RecCall& c : calls) {
        polls += c.op == REC_POLL ? 1 : 0;
        if (c.op == REC_SEND) {
            resent = true;
            EXPECT_EQ(c.count, 2u);
            EXPECT_EQ(c.data[0], 0x11);
        }
    }
    EXPECT_TRUE(resent);
    // Polls are 5 ms apart: a wait that spun would poll thousands of times.
    EXPECT_LT(polls, 2 * (timeout / 5 + 2) + 4);
}

// Every pause lasts 5 ms on either path, not a timer tick: the polls of a
// wait that gets no answer come about 5 ms apart. Judged by the median time
// between two polls, which a loaded machine lengthening some pauses does not
// move, where a tick would put it near 15.6 ms; and a loaded machine can
// only lengthen pauses, so the shortest of three measurements is judged.
TEST_F(Dll, PausesLastFiveMilliseconds) {
    ASSERT_EQ(Open("HSL"), 0);
    int16_t port = Port();
    Record request = Request({0x11});
    double best = 1e9;
    for (int attempt = 0; attempt < 3 && best > 10.0; ++attempt) {
        ASSERT_EQ(dll.UNITO(port, request.get()), 0);
        reset();
        set_default(REC_POLL, 1);
        Record room = Answer_Room(130);
        const uint32_t timeout = 250;
        EXPECT_EQ(dll.UNITI_TIMEOUT(port, room.get(), timeout), 103);
        // Two waits, each a first poll and then one poll after every pause.
        std::vector<RecCall> calls = Calls();
        std::vector<double> gaps;
        for (size_t k = 1; k < calls.size(); ++k) {
            if (calls[k].op == REC_POLL && calls[k - 1].op == REC_POLL) {
                gaps.push_back(static_cast<double>(calls[k].at_us - calls[k - 1].at_us) / 1000.0);
            }
        }
        ASSERT_GT(gaps.size(), 2u);
        std::sort(gaps.begin(), gaps.end());
        double median = gaps[gaps.size() / 2];
        std::printf("pause: %.2f ms the median of %u pauses, %.2f ms the longest\n", median,
                    static_cast<unsigned>(gaps.size()), gaps.back());
        EXPECT_GE(median, 4.9);
        best = median < best ? median : best;
    }
    EXPECT_LE(best, 10.0) << "a pause of a timer tick (15.6 ms), not 5 ms";
}

// The work of one thread. Each thread has an element of its own, so no lock is needed, and the
// test reads failures only after the threads have ended.
struct WaitRun {
    int16_t port;
    int waits;
    int failures;
};

DWORD WINAPI Run_Waits(LPVOID arg) {
    WaitRun* run = static_cast<WaitRun*>(arg);
    Record room = Answer_Room(130);
    // Each receive waits twice, one pause each (time-out 1 ms), with the
    // resend between.
    for (int i = 0; i < run->waits; i += 2) {
        run->failures += dll.UNITI_TIMEOUT(run->port, room.get(), 1) == 103 ? 0 : 1;
    }
    return 0;
}

// 10 000 waits on 16 threads at once: every timer is closed again.
TEST_F(Dll, TenThousandWaitsLeaveNoHandle) {
    ASSERT_EQ(Open("HSL"), 0);
    const int threads = 16;
    WaitRun runs[threads];
    // The driver hands out ports 1 to 16 in turn, so each thread waits on a slot of its own.
    for (int i = 0; i < threads; ++i) {
        port_out(static_cast<int16_t>(i + 1));
        runs[i] = {Port(), 0, 0};
    }
    set_default(REC_POLL, 1);
    // Closes the thread handles before it returns, since they would otherwise be counted among the
    // handles left behind. An ASSERT in here leaves only the lambda and not the test.
    auto run_all = [&](int waits) {
        HANDLE handles[threads];
        for (int i = 0; i < threads; ++i) {
            runs[i].waits = waits;
            handles[i] = CreateThread(nullptr, 0, Run_Waits, &runs[i], 0, nullptr);
            ASSERT_NE(handles[i], nullptr);
        }
        WaitForMultipleObjects(threads, handles, TRUE, INFINITE);
        for (HANDLE h : handles) {
            CloseHandle(h);
        }
    };
    // Warm-up: the first pause settles the path, and Wine makes a handle
    // of its own once its timers have been busy a while.
    run_all(200);
    reset();
    // Set again after the reset, so that the polls of the measured run fail as those of the
    // warm-up did.
    set_default(REC_POLL, 1);
    // Must come after the warm-up, so that handles made once for the whole process are in both
    // counts and the two can be compared for equality.
    DWORD before = Process_Handle_Count();
    // 10000 / 16 is 625. The loop in Run_Waits steps by two, which makes 313 receives and 626
    // waits per thread, 10016 in all.
    run_all(10000 / threads);
    DWORD after = Process_Handle_Count();
    ASSERT_GT(before, 0u);
    int failures = 0;
    for (const WaitRun& r : runs) {
        failures += r.failures;
    }
    // The sum includes the warm-up, as the failure counters are not set back between the runs.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(after, before) << "handles left behind by 10 000 waits";
    reset();
}

// Logs off in a process of its own: the test binary runs this case alone.
TEST(Shutdown, ClosesDriverThenLogsOff) {
    // Not built on the Dll fixture: nothing here opens the link or closes it afterwards, so the
    // single driver call counted below comes from ShutDownPCNC.
    HMODULE module = LoadLibraryA("plclink.dll");
    ASSERT_NE(module, nullptr);
    HMODULE drv = GetModuleHandleA("X_UTW2.dll");
    auto count = reinterpret_cast<Rec_Call_Count_Fn>(reinterpret_cast<void*>(GetProcAddress(drv, "Rec_Call_Count")));
    auto get = reinterpret_cast<Rec_Get_Call_Fn>(reinterpret_cast<void*>(GetProcAddress(drv, "Rec_Get_Call")));
    auto shutdown = reinterpret_cast<entry::type::ShutDownPCNC>(
        reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal::ShutDownPCNC))));
    ASSERT_TRUE(count && get && shutdown);
    // ExitWindowsEx only starts a log-off and then returns, so the checks after this call can
    // still run. On real Windows the session that runs this case may end.
    int32_t result = shutdown();
    ASSERT_EQ(count(), 1);
    RecCall c;
    get(0, &c);
    EXPECT_EQ(c.op, REC_CLOSE);
    // Wine starts no real log-off; the result of ExitWindowsEx is passed on.
    std::printf("ShutDownPCNC returned %d\n", static_cast<int>(result));
}

}  // namespace

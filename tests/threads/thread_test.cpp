// One thread per port, all sixteen ports exchanging and resending at once.
// Each port's driver state is touched only by the thread that owns the port,
// so the double needs no lock; what the library shares between ports (the
// resend counter, the link state it reads) is what is under test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "link/link.h"
#include "platform/platform.h"
#include "plclink.h"

namespace {

const int kIterations = 2000;

struct PortDriver {
    int polls_to_fail = 0;           // the next this many polls are not ready
    std::vector<uint8_t> last_sent;  // what the last send on the port carried
    int sends = 0;
};

PortDriver port_drivers[LINK_PORT_COUNT + 1];
std::atomic<int> next_port{1};
std::atomic<int> misuse{0};  // driver calls with a port the calling thread does not own
thread_local int my_port = 0;
thread_local uint32_t tick = 0;

PortDriver* Own(int32_t port, const void* buffer, size_t offset) {
    if (port < 1 || port > LINK_PORT_COUNT || port != my_port ||
        (buffer != nullptr && buffer != reinterpret_cast<const uint8_t*>(&port_table[port - 1]) + offset)) {
        ++misuse;
        return nullptr;
    }
    return &port_drivers[port];
}

}  // namespace

extern "C" {

int32_t Drv_Open(const char*, int32_t, int32_t) { return 0; }
int32_t Drv_Close(void) { return 0; }

int32_t Drv_Open_Port(StationAddress*, int16_t* port_out) {
    int p = next_port++;
    if (p > LINK_PORT_COUNT) {
        return 1;
    }
    *port_out = static_cast<int16_t>(p);
    return 0;
}

// The answer names the port and echoes the request, so a mix-up between
// ports shows in the host's record.
int32_t Drv_Fetch(int32_t port, StationAddress*, DriverBuffer* answer) {
    PortDriver* d = Own(port, answer, offsetof(PortSlot, answer));
    if (d == nullptr) {
        return 1;
    }
    size_t n = d->last_sent.size() < DRIVER_DATA_SIZE - 1 ? d->last_sent.size() : DRIVER_DATA_SIZE - 1;
    answer->data[0] = static_cast<uint8_t>(port);
    if (n > 0) {
        memcpy(answer->data + 1, d->last_sent.data(), n);
    }
    answer->count = static_cast<uint8_t>(n + 1);
    return 0;
}

int32_t Drv_Send(int32_t port, DriverBuffer* request) {
    PortDriver* d = Own(port, request, offsetof(PortSlot, request));
    if (d == nullptr) {
        return 1;
    }
    d->last_sent.assign(request->data, request->data + request->count);
    ++d->sends;
    return 0;
}

int32_t Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t) { return Drv_Send(port, request); }

int32_t Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    PortDriver* d = Own(port, request, offsetof(PortSlot, long_request));
    if (d == nullptr) {
        return 1;
    }
    size_t n = static_cast<size_t>(request->count[0] | (request->count[1] << 8));
    d->last_sent.assign(request->data, request->data + n);
    ++d->sends;
    return 0;
}

int32_t Drv_Poll(int32_t port) {
    PortDriver* d = Own(port, nullptr, 0);
    if (d == nullptr) {
        return 1;
    }
    if (d->polls_to_fail > 0) {
        --d->polls_to_fail;
        return 1;
    }
    return 0;
}

int32_t Drv_Check(int32_t port) { return Own(port, nullptr, 0) == nullptr ? 1 : 0; }
int32_t Drv_Release_Port(int32_t) { return 0; }

// A clock per thread: each reading moves it on 1 ms, a sleep by its length,
// so the waits of one thread do not depend on the others.
uint32_t Plat_Tick_Count(void) { return tick++; }

void Plat_Sleep_Ms(uint32_t ms) {
    tick += ms;
    std::this_thread::yield();
}

uint32_t Plat_Thread_Id(void) {
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t id = next++;
    return id;
}

int32_t Plat_Log_Off(void) { return 0; }

}  // extern "C"

namespace {

// One port's work; returns the first fault seen, empty when none, and adds
// the resends it caused to `resends`.
std::string Run_Port(std::atomic<int>& start, int& resends) {
    int16_t port = 0;
    bool got_port = Get_Port(&port) == 0;
    // A thread that got no port still arrives at the start barrier, or the
    // others would wait for it forever.
    ++start;
    if (!got_port) {
        return "Get_Port failed";
    }
    my_port = port;
    PortDriver& d = port_drivers[port];
    while (start.load() < LINK_PORT_COUNT) {
        std::this_thread::yield();
    }

    MessageRecord request{};
    MessageRecord answer{};
    for (int i = 0; i < kIterations; ++i) {
        int kind = i % 3;
        uint16_t n =
            static_cast<uint16_t>(kind == 1 ? 1 + (i * 7) % DRIVER_LONG_DATA_SIZE : 1 + i % DRIVER_DATA_SIZE);
        request.length = n;
        for (int j = 0; j < n; ++j) {
            request.data[j] = static_cast<uint8_t>(port * 31 + i + j);
        }
        int sends_before = d.sends;
        int16_t r = kind == 0   ? UNITO(port, &request)
                    : kind == 1 ? UNITOL(port, &request)
                                : UNITO_TIMEOUT(port, &request, 1000);
        if (r != 0) {
            return "send " + std::to_string(i) + " gave " + std::to_string(r);
        }

        answer.capacity = sizeof answer.data + 2;
        int mode = i % 4;
        if (mode == 1) {
            // One poll per wait: the first is not ready, so the request goes again.
            d.polls_to_fail = 1;
            r = UNITI_TIMEOUT(port, &answer, 0);
            ++resends;
        } else {
            // Not ready for a few polls, all within the first wait: no resend.
            d.polls_to_fail = mode == 2 ? 3 : 0;
            r = UNITI(port, &answer);
        }
        if (r != 0) {
            return "receive " + std::to_string(i) + " gave " + std::to_string(r);
        }
        if (mode == 3) {
            r = UNITObis(port);
            ++resends;
            if (r != 0) {
                return "UNITObis " + std::to_string(i) + " gave " + std::to_string(r);
            }
        }
        int expected_sends = 1 + (mode == 1 || mode == 3 ? 1 : 0);
        if (d.sends - sends_before != expected_sends) {
            return "iteration " + std::to_string(i) + ": " + std::to_string(d.sends - sends_before) + " sends";
        }
        size_t echoed = n < DRIVER_DATA_SIZE - 1 ? n : DRIVER_DATA_SIZE - 1;
        if (d.last_sent.size() != n || memcmp(d.last_sent.data(), request.data, n) != 0) {
            return "iteration " + std::to_string(i) + ": the driver got another request";
        }
        if (answer.length != echoed + 1 || answer.data[0] != port ||
            memcmp(answer.data + 1, request.data, echoed) != 0) {
            return "iteration " + std::to_string(i) + ": the answer is not this port's";
        }
    }
    return "";
}

// Starts one thread per port on a fresh double, the driver handing out
// ports from `first_port` on, and returns each thread's fault and resends.
void Run_All(int first_port, std::vector<std::string>& faults, std::vector<int>& resends) {
    next_port = first_port;
    for (PortDriver& d : port_drivers) {
        d = PortDriver{};
    }
    std::atomic<int> start{0};
    faults.assign(LINK_PORT_COUNT, "");
    resends.assign(LINK_PORT_COUNT, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < LINK_PORT_COUNT; ++t) {
        threads.emplace_back([&, t] { faults[t] = Run_Port(start, resends[t]); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST(Threads, SixteenPortsExchangeAndResendAtOnce) {
    char tool[] = "HSL,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(tool), 0);
    uint16_t count_before = static_cast<uint16_t>(UNITObis(-1));

    std::vector<std::string> faults;
    std::vector<int> resends;
    Run_All(1, faults, resends);

    int total = 0;
    for (int t = 0; t < LINK_PORT_COUNT; ++t) {
        EXPECT_EQ(faults[t], "") << "thread " << t;
        total += resends[t];
    }
    EXPECT_EQ(misuse.load(), 0) << "driver calls on a port the calling thread does not own";
    EXPECT_EQ(total, LINK_PORT_COUNT * kIterations / 2);
    // Every resend counted once, none lost to an overlapping one.
    EXPECT_EQ(static_cast<uint16_t>(UNITObis(-1)), static_cast<uint16_t>(count_before + total));
    for (const PortSlot& slot : port_table) {
        EXPECT_EQ(slot.pending, 0);
    }
    Close_Unite();
}

// The driver has one port too few: the thread left without one must not
// hold the others at the start.
TEST(Threads, AThreadWithoutAPortDoesNotHoldTheOthers) {
    char tool[] = "HSL,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(tool), 0);
    std::vector<std::string> faults;
    std::vector<int> resends;
    Run_All(2, faults, resends);
    int without_port = 0;
    for (int t = 0; t < LINK_PORT_COUNT; ++t) {
        if (faults[t] == "Get_Port failed") {
            ++without_port;
        } else {
            EXPECT_EQ(faults[t], "") << "thread " << t;
        }
    }
    EXPECT_EQ(without_port, 1);
    EXPECT_EQ(misuse.load(), 0);
    Close_Unite();
}

}  // namespace

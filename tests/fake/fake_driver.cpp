/*
 * Stands in for the driver and the platform beneath the link code: the Drv_ functions turn their
 * arguments into a DriverCall and pass it to Record, which logs it and picks the result, while the
 * Plat_ functions work on a fake clock and canned values. Both groups share the globals
 * fake_driver and fake_platform, so a test scripts them before it runs the library and reads them
 * afterwards. Reset_Library has to come before the scripting, because it replaces both fakes.
 * Snapshot_Library and Changed_Parts work as a pair on the raw bytes of link_state and port_table.
 */
#include "fake/fake_driver.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <atomic>

#include "link/link.h"
#include "platform/platform.h"

FakeDriver fake_driver;
FakePlatform fake_platform;

// Appends, so a second call for the same operation queues behind results not yet used.
void FakeDriver::Script(Op op, std::initializer_list<int32_t> values) {
    for (int32_t v : values) {
        results[op].push_back(v);
    }
}

std::vector<Op> FakeDriver::Ops() const {
    std::vector<Op> ops;
    for (const DriverCall& c : calls) {
        ops.push_back(c.op);
    }
    return ops;
}

size_t FakeDriver::Count(Op op) const {
    size_t n = 0;
    for (const DriverCall& c : calls) {
        n += c.op == op ? 1 : 0;
    }
    return n;
}

// The reference points into calls; the next recorded call may reallocate that vector, so copy what
// must outlive it.
const DriverCall& FakeDriver::Last(Op op) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->op == op) {
            return *it;
        }
    }
    throw std::runtime_error(std::string("no call of ") + Op_Name(op));
}

void Reset_Library() {
    // Clearing whole objects zeroes their padding too, which Changed_Parts also compares.
    memset(&link_state, 0, sizeof link_state);
    memset(port_table, 0, sizeof port_table);
    fake_driver = FakeDriver{};
    fake_platform = FakePlatform{};
}

std::vector<uint8_t> Snapshot_Library() {
    std::vector<uint8_t> bytes(sizeof link_state + sizeof port_table);
    memcpy(bytes.data(), &link_state, sizeof link_state);
    memcpy(bytes.data() + sizeof link_state, port_table, sizeof port_table);
    return bytes;
}

// The offsets mirror the layout Snapshot_Library writes: link_state first, port_table directly
// after it. Both arguments must be full snapshots, since sizes are not checked.
std::string Changed_Parts(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    struct Part {
        std::string name;
        size_t offset;
        size_t size;
    };
    std::vector<Part> parts = {
        {"driver_name", offsetof(LinkState, driver_name), LINK_NAME_FIELD},
        {"address", offsetof(LinkState, address), sizeof(StationAddress)},
        {"opened", offsetof(LinkState, opened), 2},
        {"owner_thread", offsetof(LinkState, owner_thread), 4},
        {"hsl", offsetof(LinkState, hsl), 2},
    };
    for (int i = 0; i < LINK_PORT_COUNT; ++i) {
        // For i = 2 the names start with "p3." and the base lies two whole slots past the
        // LinkState bytes.
        size_t base = sizeof(LinkState) + i * sizeof(PortSlot);
        std::string p = "p" + std::to_string(i + 1) + ".";
        parts.push_back({p + "answer", base + offsetof(PortSlot, answer), sizeof(DriverBuffer)});
        parts.push_back({p + "request", base + offsetof(PortSlot, request), sizeof(DriverBuffer)});
        parts.push_back({p + "long_request", base + offsetof(PortSlot, long_request), sizeof(LongDriverBuffer)});
        parts.push_back({p + "pending", base + offsetof(PortSlot, pending), 2});
        parts.push_back({p + "last_kind", base + offsetof(PortSlot, last_kind), 2});
    }
    std::string out;
    // Marks the bytes some part covers; a difference in any other byte is reported once, as
    // "padding".
    std::vector<bool> named(before.size(), false);
    for (const Part& part : parts) {
        for (size_t i = 0; i < part.size; ++i) {
            named[part.offset + i] = true;
        }
        if (memcmp(before.data() + part.offset, after.data() + part.offset, part.size) != 0) {
            out += (out.empty() ? "" : " ") + part.name;
        }
    }
    for (size_t i = 0; i < before.size(); ++i) {
        if (!named[i] && before[i] != after[i]) {
            out += (out.empty() ? "" : " ") + std::string("padding");
            break;
        }
    }
    return out;
}

static int32_t Record(DriverCall call) {
    call.tick = fake_platform.tick;
    fake_driver.calls.push_back(call);
    // The hook runs after the call is logged but before its result is chosen, so it can still
    // script the result of this very call.
    if (fake_driver.on_call) {
        fake_driver.on_call(fake_driver.calls.back());
    }
    // Script(Op::Poll, {1, 0}) gives 1, then 0, then the default for every later poll.
    std::deque<int32_t>& queue = fake_driver.results[call.op];
    if (queue.empty()) {
        auto it = fake_driver.defaults.find(call.op);
        return it == fake_driver.defaults.end() ? 0 : it->second;
    }
    int32_t result = queue.front();
    queue.pop_front();
    return result;
}

extern "C" {

int32_t Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    DriverCall c{Op::Open};
    c.name = name;
    c.mode = mode;
    c.port_count = port_count;
    return Record(c);
}

int32_t Drv_Close(void) { return Record(DriverCall{Op::Close}); }

int32_t Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    DriverCall c{Op::Open_Port};
    c.address = *address;
    c.buffer = port_out;
    int32_t result = Record(c);
    // A scripted failure leaves both *port_out and the queue of port numbers untouched.
    if (result == 0) {
        int16_t port = 1;
        if (!fake_driver.ports_out.empty()) {
            port = fake_driver.ports_out.front();
            fake_driver.ports_out.pop_front();
        }
        *port_out = port;
    }
    return result;
}

int32_t Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    DriverCall c{Op::Fetch};
    c.port = port;
    c.address = *address;
    c.buffer = answer;
    int32_t result = Record(c);
    if (result == 0 && !fake_driver.answers.empty()) {
        FetchAnswer a = fake_driver.answers.front();
        fake_driver.answers.pop_front();
        if (!a.data.empty()) {
            memcpy(answer->data, a.data.data(), a.data.size() < DRIVER_DATA_SIZE ? a.data.size() : DRIVER_DATA_SIZE);
        }
        // The count is set apart from the bytes copied, so a test can make the two disagree. With
        // count -1 and 6 bytes of data it becomes 6.
        answer->count = static_cast<uint8_t>(a.count < 0 ? a.data.size() : static_cast<size_t>(a.count));
    }
    return result;
}

static DriverCall Send_Call(Op op, int32_t port, const DriverBuffer* request) {
    DriverCall c{op};
    c.port = port;
    c.buffer = request;
    c.count = request->count;
    c.data.assign(request->data, request->data + request->count);
    return c;
}

int32_t Drv_Send(int32_t port, DriverBuffer* request) { return Record(Send_Call(Op::Send, port, request)); }

int32_t Drv_Poll(int32_t port) {
    DriverCall c{Op::Poll};
    c.port = port;
    return Record(c);
}

int32_t Drv_Check(int32_t port) {
    DriverCall c{Op::Check};
    c.port = port;
    return Record(c);
}

int32_t Drv_Release_Port(int32_t port) {
    DriverCall c{Op::Release_Port};
    c.port = port;
    return Record(c);
}

int32_t Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    DriverCall c{Op::Send_Long};
    c.port = port;
    c.buffer = request;
    // The count is stored low byte first: 0x2C, 0x01 gives 300. The full value is recorded even
    // when the copy below is cut to the buffer's size.
    c.count = static_cast<unsigned>(request->count[0] | (request->count[1] << 8));
    c.data.assign(request->data,
                  request->data + (c.count <= DRIVER_LONG_DATA_SIZE ? c.count : DRIVER_LONG_DATA_SIZE));
    return Record(c);
}

int32_t Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    DriverCall c = Send_Call(Op::Send_Timed, port, request);
    c.timeout = timeout;
    return Record(c);
}

uint32_t Plat_Tick_Count(void) {
    // Returns the value before the step: from tick 100 with a step of 5, two readings give 100 and
    // 105.
    uint32_t t = fake_platform.tick;
    fake_platform.tick += fake_platform.tick_step;
    ++fake_platform.reads;
    return t;
}

void Plat_Sleep_Ms(uint32_t ms) {
    fake_platform.sleeps.push_back(ms);
    // Time moves without any real waiting, so timeouts in the library run out at once.
    fake_platform.tick += ms;
}

uint32_t Plat_Thread_Id(void) {
    // Small distinct ids, never 0, one per thread.
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t id = next++;
    return id;
}

int32_t Plat_Log_Off(void) {
    ++fake_platform.log_off_calls;
    return fake_platform.log_off_result;
}
}

// The whole interface as a state machine: the input picks the calls, their
// ports and records, and everything the driver and the clock hand back. After
// every call the invariants below must hold; any break aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/driver_ops.h"
#include "fuzz_check.h"
#include "link/link.h"
#include "platform/platform.h"
#include "plclink.h"

namespace {

using Op = DriverOp;

FuzzedDataProvider* input;

// What the driver and the clock saw during the current entry.
struct Seen {
    int calls[kDriverOpCount];
    int total;
    int32_t send_result; // the last send's result
    Op send_op;
    int32_t check_result;      // the last Drv_Check's result
    int32_t open_port_result;  // the last Drv_Open_Port's result
    int16_t port_written;      // what it left in the host's port number
    int16_t* port_out;   // the pointer Get_Port was given
    int32_t timeout;     // the host's time-out for the timed send
    int32_t log_off;
} seen;

uint32_t tick;
uint32_t thread_id = 1;
const int kPollLimit = 40; // after this many polls in one entry the answer is ready

const uint8_t kGuard = 0xA5;
const size_t kGuardSize = 16;

void Count(Op op) {
    ++seen.calls[static_cast<int>(op)];
    ++seen.total;
}

int Calls(Op op) { return seen.calls[static_cast<int>(op)]; }

int32_t Result() {
    switch (input->ConsumeIntegralInRange<int>(0, 7)) {
    case 4:
        return 1;
    case 5:
        return -1;
    case 6: // a failure whose low 16 bits are 0
        return input->ConsumeIntegralInRange<int32_t>(1, 0x7FFF) << 16;
    case 7:
        return input->ConsumeIntegral<int32_t>();
    default:
        return 0;
    }
}

void Check_Port_Buffer(int32_t port, const void* buffer, size_t offset) {
    CHECK(port >= 1 && port <= 16);
    CHECK(buffer == reinterpret_cast<const uint8_t*>(&port_table[port - 1]) + offset);
}

// The driver may write its buffer whatever its result says.
void Scribble(DriverBuffer* b) {
    if (!input->ConsumeBool()) {
        return;
    }
    b->count = input->ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> bytes = input->ConsumeBytes<uint8_t>(input->ConsumeIntegralInRange<size_t>(0, 128));
    if (!bytes.empty()) {
        memcpy(b->data, bytes.data(), bytes.size());
    }
}

} // namespace

extern "C" {

int32_t Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    Count(Op::Open);
    CHECK(strlen(name) <= LINK_NAME_MAX);
    CHECK(mode == 1 && port_count == 16);
    return Result();
}

int32_t Drv_Close(void) {
    Count(Op::Close);
    return Result();
}

int32_t Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    Count(Op::Open_Port);
    CHECK(address == &link_state.address);
    CHECK(port_out == seen.port_out);
    int32_t result = Result();
    if (input->ConsumeBool()) {
        int v = input->ConsumeIntegralInRange<int>(-3, 18);
        *port_out = static_cast<int16_t>(v == -3 ? input->ConsumeIntegral<int16_t>() : v);
    }
    seen.open_port_result = result;
    seen.port_written = *port_out;
    return result;
}

int32_t Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    Count(Op::Fetch);
    CHECK(address == &link_state.address);
    Check_Port_Buffer(port, answer, offsetof(PortSlot, answer));
    int32_t result = Result();
    Scribble(answer);
    return result;
}

int32_t Drv_Send(int32_t port, DriverBuffer* request) {
    Count(Op::Send);
    Check_Port_Buffer(port, request, offsetof(PortSlot, request));
    CHECK(request->count <= DRIVER_DATA_SIZE);
    seen.send_op = Op::Send;
    return seen.send_result = Result();
}

int32_t Drv_Poll(int32_t port) {
    Count(Op::Poll);
    CHECK(port >= 1 && port <= 16);
    return Calls(Op::Poll) > kPollLimit ? 0 : Result();
}

int32_t Drv_Check(int32_t port) {
    Count(Op::Check);
    CHECK(port >= 1 && port <= 16);
    return seen.check_result = Result();
}

int32_t Drv_Release_Port(int32_t port) {
    Count(Op::Release_Port);
    CHECK(port >= -32768 && port <= 32767);
    return Result();
}

int32_t Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    Count(Op::Send_Long);
    Check_Port_Buffer(port, request, offsetof(PortSlot, long_request));
    seen.send_op = Op::Send_Long;
    return seen.send_result = Result();
}

int32_t Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    Count(Op::Send_Timed);
    Check_Port_Buffer(port, request, offsetof(PortSlot, request));
    CHECK(request->count <= DRIVER_DATA_SIZE);
    CHECK(timeout == seen.timeout);
    seen.send_op = Op::Send_Timed;
    return seen.send_result = Result();
}

uint32_t Plat_Tick_Count(void) {
    uint32_t t = tick;
    switch (input->ConsumeIntegralInRange<int>(0, 5)) {
    case 1:
        tick += 5;
        break;
    case 2:
        tick += 29999;
        break;
    case 3:
        tick += 30000;
        break;
    case 4:
        tick += 0x80000000u;
        break;
    case 5:
        tick += input->ConsumeIntegral<uint32_t>();
        break;
    default:
        break;
    }
    return t;
}

void Plat_Sleep_Ms(uint32_t ms) {
    CHECK(ms == 5);
    tick += ms;
}

uint32_t Plat_Thread_Id(void) { return thread_id; }

int32_t Plat_Log_Off(void) { return seen.log_off = input->ConsumeIntegral<int32_t>(); }

} // extern "C"

namespace {

// A host record in a block of its own with poisoned guard bytes on both
// sides: any access past it is reported at once, and a write that slipped
// through would still show in the guards.
struct Record {
    uint8_t* block = nullptr;
    uint8_t* bytes = nullptr; // the record; null for a null record
    size_t size = 0;
    std::vector<uint8_t> copy;

    ~Record() { Release(); }
    void Make(size_t n, bool odd) {
        size = n;
        block = static_cast<uint8_t*>(malloc(kGuardSize * 2 + 1 + n));
        memset(block, kGuard, kGuardSize * 2 + 1 + n);
        bytes = block + kGuardSize + (odd ? 1 : 0); // records may sit at any address
        ASAN_POISON_MEMORY_REGION(block, bytes - block);
        ASAN_POISON_MEMORY_REGION(bytes + n, kGuardSize * 2 + 1 - (bytes - block));
    }
    void Fill() {
        std::vector<uint8_t> data = input->ConsumeBytes<uint8_t>(input->ConsumeIntegralInRange<size_t>(0, 16));
        for (size_t i = 0; i < size; ++i) {
            if (i >= 4) {
                bytes[i] = i - 4 < data.size() ? data[i - 4] : static_cast<uint8_t>(0xC0 + i);
            }
        }
    }
    void Keep() { copy.assign(bytes, bytes + size); }
    MessageRecord* Get() { return reinterpret_cast<MessageRecord*>(bytes); }
    void Set16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    uint16_t Get16(size_t at) const { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
    bool Untouched() const { return bytes == nullptr || memcmp(bytes, copy.data(), size) == 0; }
    void Release() {
        if (block == nullptr) {
            return;
        }
        size_t whole = kGuardSize * 2 + 1 + size;
        ASAN_UNPOISON_MEMORY_REGION(block, whole);
        for (uint8_t* p = block; p < bytes; ++p) {
            CHECK(*p == kGuard);
        }
        for (uint8_t* p = bytes + size; p < block + whole; ++p) {
            CHECK(*p == kGuard);
        }
        free(block);
        block = bytes = nullptr;
    }
};

uint16_t Pick_Length() {
    static const uint16_t lengths[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 65535};
    int i = input->ConsumeIntegralInRange<int>(0, 10);
    if (i < 9) {
        return lengths[i];
    }
    return i == 9 ? input->ConsumeIntegralInRange<uint16_t>(0, 1100) : input->ConsumeIntegral<uint16_t>();
}

// A request: `length` and data from the input, exactly 4 + length bytes.
void Make_Request(Record& r) {
    if (input->ConsumeIntegralInRange<int>(0, 15) == 15) {
        return; // null record
    }
    uint16_t length = Pick_Length();
    r.Make(4u + length, input->ConsumeBool());
    r.Set16(0, input->ConsumeIntegral<uint16_t>());
    r.Set16(2, length);
    r.Fill();
    r.Keep();
}

// An answer: `capacity` from the input, exactly 2 + capacity bytes.
void Make_Answer(Record& r) {
    if (input->ConsumeIntegralInRange<int>(0, 15) == 15) {
        return;
    }
    uint16_t capacity;
    switch (input->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        capacity = input->ConsumeIntegralInRange<uint16_t>(0, 3);
        break;
    case 1:
        capacity = input->ConsumeIntegralInRange<uint16_t>(0, 140);
        break;
    case 2:
        capacity = input->ConsumeIntegral<uint16_t>();
        break;
    default:
        capacity = 130;
        break;
    }
    r.Make(2u + capacity, input->ConsumeBool());
    r.Set16(0, capacity);
    r.Fill();
    if (r.size >= 4) {
        r.Set16(2, 0xBEEF);
    }
    r.Keep();
}

int16_t Pick_Port() {
    int v = input->ConsumeIntegralInRange<int>(-3, 18);
    return static_cast<int16_t>(v == -3 ? input->ConsumeIntegral<int16_t>() : v);
}

char* Pick_Tool(std::string& storage) {
    static const char* const texts[] = {"HSL,1,2,3,4,5", "hsl 9.8.7.6.5", "com1: PLC Serial Link", "ETH,1,2,3",
                                        "FIP,1,2,3,4,5", "plain"};
    int i = input->ConsumeIntegralInRange<int>(0, 7);
    if (i == 7) {
        return nullptr;
    }
    storage = i < 6 ? texts[i] : input->ConsumeRandomLengthString(64);
    return &storage[0];
}

bool Is_One_Of(int v, std::initializer_list<int> codes) {
    for (int c : codes) {
        if (v == c) {
            return true;
        }
    }
    return false;
}

bool Slot_Unchanged(const PortSlot* before, int index) {
    return memcmp(&before[index], &port_table[index], sizeof(PortSlot)) == 0;
}

// Every slot but `except` (a port number) is as it was.
void Check_Other_Slots(const PortSlot* before, int except) {
    for (int i = 0; i < 16; ++i) {
        if (i != except - 1) {
            CHECK(Slot_Unchanged(before, i));
        }
    }
}

enum Entry {
    E_SET_TOOL, E_OPEN, E_CLOSE, E_SHUTDOWN, E_FIXED, E_GET_PORT, E_FREE_PORT, E_UNITO, E_UNITO_TIMEOUT, E_UNITOL,
    E_UNITOBIS, E_UNITI, E_UNITI_2, E_UNITI_TIMEOUT, E_ENTRY_COUNT
};

PortSlot slots_before[16];

void One_Call() {
    Entry entry = static_cast<Entry>(input->ConsumeIntegralInRange<int>(0, E_ENTRY_COUNT - 1));
    thread_id = input->ConsumeIntegralInRange<int>(0, 7) == 7 ? 2 : 1;
    memset(&seen, 0, sizeof seen);
    seen.send_op = Op::Count;

    LinkState link_before = link_state;
    memcpy(slots_before, port_table, sizeof port_table);
    uint16_t count_before = static_cast<uint16_t>(UNITObis(-1));

    Record request, answer;
    std::string tool;
    int16_t port = 0;
    int16_t port_out = 0;
    int result = 0;

    switch (entry) {
    case E_SET_TOOL: {
        char* text = Pick_Tool(tool);
        result = SetPLCTool(text);
        CHECK(result == 0 || result == -1);
        if (text == nullptr) {
            CHECK(result == -1 && seen.total == 0);
            CHECK(memcmp(&link_before, &link_state, sizeof link_state) == 0);
        }
        if (result == 0) {
            CHECK(link_state.opened == 1);
        } else {
            CHECK(link_state.opened == link_before.opened && link_state.owner_thread == link_before.owner_thread);
            CHECK(strcmp(link_state.driver_name, link_before.driver_name) == 0);
        }
        CHECK(seen.total == Calls(Op::Open) && seen.total <= 1);
        break;
    }
    case E_OPEN:
        result = Open_Unite();
        CHECK(result == 0 || result == -1);
        if (link_before.opened == 1 || link_before.owner_thread != 0) {
            CHECK(result == 0 && seen.total == 0);
            CHECK(memcmp(&link_before, &link_state, sizeof link_state) == 0);
        }
        CHECK(seen.total == Calls(Op::Open) && seen.total <= 1);
        CHECK((result == 0) == (link_state.opened == 1));
        break;
    case E_CLOSE:
        result = Close_Unite();
        CHECK(result == 0);
        CHECK(seen.total == 1 && Calls(Op::Close) == 1);
        if (thread_id == link_before.owner_thread) {
            CHECK(link_state.opened == 0 && link_state.owner_thread == 0);
        } else {
            CHECK(memcmp(&link_before, &link_state, sizeof link_state) == 0);
        }
        break;
    case E_SHUTDOWN:
        result = ShutDownPCNC();
        CHECK(result == seen.log_off);
        CHECK(seen.total == 1 && Calls(Op::Close) == 1);
        CHECK(memcmp(&link_before, &link_state, sizeof link_state) == 0);
        break;
    case E_FIXED:
        CHECK(Get_Ident() == 10);
        CHECK(HPFS_Req(input->ConsumeIntegral<int32_t>()) == 0); // HPFS_Req2 is the same entry
        CHECK(HPFS_Req3(input->ConsumeIntegral<int32_t>(), input->ConsumeIntegral<int32_t>()) == 0);
        CHECK(seen.total == 0);
        break;
    case E_GET_PORT: {
        bool null_out = input->ConsumeIntegralInRange<int>(0, 15) == 15;
        seen.port_out = null_out ? nullptr : &port_out;
        result = Get_Port(seen.port_out);
        CHECK(Is_One_Of(result, {0, 2, 3}));
        CHECK((result == 2) == (link_before.opened != 1));
        if (result == 2 || null_out) {
            CHECK(seen.total == 0);
        }
        if (result == 0) {
            CHECK(port_out >= 1 && port_out <= 16);
            CHECK(port_table[port_out - 1].pending == 0 && Calls(Op::Release_Port) == 0);
            Check_Other_Slots(slots_before, port_out);
        } else {
            Check_Other_Slots(slots_before, 0);
        }
        // A port the table cannot hold is given back at once.
        if (Calls(Op::Open_Port) == 1 && seen.open_port_result == 0) {
            bool outside = seen.port_written < 1 || seen.port_written > 16;
            CHECK(result == (outside ? 3 : 0) && Calls(Op::Release_Port) == (outside ? 1 : 0));
        }
        CHECK(seen.total == Calls(Op::Open_Port) + Calls(Op::Release_Port) && Calls(Op::Release_Port) <= 1);
        break;
    }
    case E_FREE_PORT:
        port = Pick_Port();
        result = Free_Port(port);
        CHECK(Is_One_Of(result, {0, 1, 2}));
        CHECK((result == 2) == (link_before.opened != 1));
        CHECK(seen.total == (result == 2 ? 0 : 1) && seen.total == Calls(Op::Release_Port));
        Check_Other_Slots(slots_before, 0);
        break;
    case E_UNITO:
    case E_UNITO_TIMEOUT:
    case E_UNITOL: {
        port = Pick_Port();
        Make_Request(request);
        MessageRecord* r = request.Get();
        if (entry == E_UNITO) {
            result = UNITO(port, r);
            CHECK(Is_One_Of(result, {107, 3, 105, 2, 1, 6, 0}));
        } else if (entry == E_UNITO_TIMEOUT) {
            seen.timeout = input->ConsumeIntegral<int32_t>();
            result = UNITO_TIMEOUT(port, r, seen.timeout);
            CHECK(Is_One_Of(result, {107, 3, 1, 6, 0}));
        } else {
            result = UNITOL(port, r);
            CHECK(Is_One_Of(result, {107, 3, 105, 1, 6, 0}));
        }
        CHECK(request.Untouched());
        if (result == 107) {
            CHECK(port < 1 || port > 16);
            break;
        }
        CHECK(port >= 1 && port <= 16);
        Check_Other_Slots(slots_before, port);
        const PortSlot& before = slots_before[port - 1];
        const PortSlot& after = port_table[port - 1];
        if (result == 3) {
            CHECK(before.pending != 0 && Slot_Unchanged(slots_before, port - 1) && seen.total == 0);
            break;
        }
        CHECK(before.pending == 0 && Calls(Op::Fetch) == 1 && Calls(Op::Check) == 1);
        uint16_t n = request.bytes == nullptr ? 0 : request.Get16(2);
        if (result == 0) {
            CHECK(after.pending == 1);
            CHECK(after.last_kind == (entry == E_UNITOL ? KIND_LONG : KIND_SHORT));
        } else {
            CHECK(after.pending == 0 && after.last_kind == KIND_NONE);
        }
        if (result == 0 || result == 6) {
            // The request stands in the slot as the host wrote it.
            CHECK(seen.total == 3);
            const uint8_t* host = request.bytes == nullptr ? nullptr : request.bytes + 4;
            if (entry == E_UNITOL) {
                CHECK(n <= 1024 && after.long_request.count[0] == (n & 0xFF) && after.long_request.count[1] == n >> 8);
                CHECK(n == 0 || memcmp(after.long_request.data, host, n) == 0);
                CHECK(memcmp(&after.request, &before.request, sizeof before.request) == 0);
            } else {
                CHECK(n <= 128 && after.request.count == n);
                CHECK(n == 0 || memcmp(after.request.data, host, n) == 0);
                CHECK(memcmp(&after.long_request, &before.long_request, sizeof before.long_request) == 0);
            }
        } else {
            // Refused before the send: both request buffers as they were.
            CHECK(seen.total == 2);
            CHECK(memcmp(&after.request, &before.request, sizeof before.request) == 0);
            CHECK(memcmp(&after.long_request, &before.long_request, sizeof before.long_request) == 0);
            if (result == 2) {
                CHECK(entry == E_UNITO && n == 0);
            }
            if (result == 1) {
                CHECK(n > (entry == E_UNITOL ? 1024 : 128));
            }
        }
        break;
    }
    case E_UNITOBIS: {
        port = Pick_Port();
        result = UNITObis(port);
        if (port == -1) {
            CHECK(result == static_cast<int16_t>(count_before) && seen.total == 0);
            break;
        }
        CHECK(static_cast<uint16_t>(UNITObis(-1)) == static_cast<uint16_t>(count_before + 1));
        if (port < 1 || port > 16) {
            CHECK(result == 107 && seen.total == 0);
            CHECK(memcmp(slots_before, port_table, sizeof port_table) == 0);
            return;
        }
        // A resend changes no slot state; the leftover fetch may fill `answer`.
        const PortSlot& before = slots_before[port - 1];
        const PortSlot& after = port_table[port - 1];
        CHECK(memcmp(&before.request, &after.request, sizeof before.request) == 0);
        CHECK(memcmp(&before.long_request, &after.long_request, sizeof before.long_request) == 0);
        CHECK(before.pending == after.pending && before.last_kind == after.last_kind);
        Check_Other_Slots(slots_before, port);
        if (before.pending != 0) {
            CHECK(result == 3 && seen.total == 0);
        } else if (seen.send_op == Op::Count) {
            CHECK(result == 105 && seen.total == 2);
        } else {
            CHECK(seen.send_op == (before.last_kind == KIND_SHORT ? Op::Send : Op::Send_Long));
            int32_t r = seen.send_result;
            int16_t low = static_cast<int16_t>(r & 0xFFFF);
            CHECK(result == (r == 0 ? 0 : (low == 0 ? 6 : low)));
        }
        return;
    }
    case E_UNITI:
    case E_UNITI_2:
    case E_UNITI_TIMEOUT: {
        port = Pick_Port();
        Make_Answer(answer);
        MessageRecord* a = answer.Get();
        if (entry == E_UNITI) {
            result = UNITI(port, a);
        } else if (entry == E_UNITI_2) {
            result = UNITI_2(port, a, input->ConsumeIntegral<int32_t>());
        } else {
            uint32_t timeout = input->ConsumeIntegralInRange<int>(0, 3) == 0 ? input->ConsumeIntegral<uint32_t>()
                                                                          : input->ConsumeIntegralInRange<uint32_t>(0, 6);
            result = UNITI_TIMEOUT(port, a, timeout);
        }
        CHECK(Is_One_Of(result, {107, 101, 103, 6, 102, 104, 146, 0}));
        if (result == 107) {
            CHECK(port < 1 || port > 16);
            CHECK(answer.Untouched());
            break;
        }
        CHECK(port >= 1 && port <= 16);
        Check_Other_Slots(slots_before, port);
        const PortSlot& after = port_table[port - 1];
        CHECK(after.pending == 0);
        CHECK(after.last_kind == slots_before[port - 1].last_kind);
        uint16_t resends = static_cast<uint16_t>(static_cast<uint16_t>(UNITObis(-1)) - count_before);
        CHECK(resends <= (link_state.hsl ? 1 : 0));
        if (resends == 1) {
            // The resend's check and send are the only ones a receive makes.
            CHECK(Calls(Op::Check) == 1);
            bool refused = seen.check_result != 0 || (seen.send_op != Op::Count && seen.send_result != 0);
            CHECK((result == 101) == refused);
        } else {
            CHECK(result != 101 && Calls(Op::Check) == 0);
        }
        if (result == 104) {
            CHECK(answer.bytes == nullptr || answer.Get16(0) < after.answer.count + 2u);
        }
        if (result == 103 && !link_state.hsl) {
            // No fetch was made: the old answer stays, marked.
            CHECK(after.answer.data[0] == 0xFF && after.answer.count == slots_before[port - 1].answer.count);
        }
        if (result != 0 && result != 146) {
            CHECK(answer.Untouched());
            return;
        }
        // Written: length and data of the last fetch, and nothing past them.
        CHECK(answer.bytes != nullptr);
        uint16_t capacity = answer.Get16(0);
        uint16_t n = answer.Get16(2);
        CHECK(n == after.answer.count && n <= 128 && capacity >= n + 2u);
        CHECK(memcmp(answer.bytes + 4, after.answer.data, n) == 0);
        CHECK(memcmp(answer.bytes + 4 + n, answer.copy.data() + 4 + n, answer.size - 4 - n) == 0);
        CHECK((result == 146) == (after.answer.data[0] == 0xFF));
        return;
    }
    default:
        break;
    }

    if (result == 107 || entry == E_FIXED || entry == E_GET_PORT || entry == E_FREE_PORT) {
        if (entry != E_GET_PORT) {
            CHECK(memcmp(slots_before, port_table, sizeof port_table) == 0);
        }
        CHECK(memcmp(&link_before, &link_state, sizeof link_state) == 0);
    }
    if (result == 107) {
        CHECK(seen.total == 0);
    }
    CHECK(static_cast<uint16_t>(UNITObis(-1)) == count_before);
}

void Check_Link() {
    CHECK(link_state.owner_thread == 0 || link_state.opened == 1);
    CHECK(strlen(link_state.driver_name) <= LINK_NAME_MAX);
    bool hsl = strstr(link_state.driver_name, "HSL") != nullptr || strstr(link_state.driver_name, "hsl") != nullptr;
    CHECK(link_state.hsl == (hsl ? 1 : 0));
    for (const PortSlot& s : port_table) {
        CHECK(s.pending <= 1 && s.last_kind <= KIND_SHORT);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    input = &provider;
    memset(&link_state, 0, sizeof link_state);
    memset(port_table, 0, sizeof port_table);
    tick = provider.ConsumeIntegral<uint32_t>();
    for (int i = 0; i < 200 && provider.remaining_bytes() > 0; ++i) {
        One_Call();
        Check_Link();
    }
    return 0;
}

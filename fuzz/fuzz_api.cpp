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
    int32_t send_result;  // the last send's result
    Op send_op;
    int32_t check_result;      // the last Drv_Check's result
    int32_t open_port_result;  // the last Drv_Open_Port's result
    int16_t port_written;      // what it left in the host's port number
    int16_t* port_out;         // the pointer Get_Port was given
    int32_t timeout;           // the host's time-out for the timed send
    int32_t log_off;
} seen;

uint32_t tick;
uint32_t thread_id = 1;
const int kPollLimit = 40;  // after this many polls in one entry the answer is ready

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
        case 6:  // a failure whose low 16 bits are 0
            return input->ConsumeIntegralInRange<int32_t>(1, 0x7FFF) << 16;
        case 7:
            return input->ConsumeIntegral<int32_t>();
        default:
            return 0;
    }
}

bool Is_Table_Port(int32_t port) { return port >= PLCLINK_PORT_MIN && port <= PLCLINK_PORT_MAX; }

// A port number from the input: mostly in and just around the table, now and
// then any 16-bit value.
int16_t Pick_Port() {
    const int any = PLCLINK_PORT_MIN - 4;
    int v = input->ConsumeIntegralInRange<int>(any, PLCLINK_PORT_MAX + 2);
    return static_cast<int16_t>(v == any ? input->ConsumeIntegral<int16_t>() : v);
}

void Check_Port_Buffer(int32_t port, const void* buffer, size_t offset) {
    CHECK(Is_Table_Port(port));
    CHECK(buffer == reinterpret_cast<const uint8_t*>(&port_table[port - 1]) + offset);
}

// The driver may write its buffer whatever its result says.
void Scribble(DriverBuffer* b) {
    if (!input->ConsumeBool()) {
        return;
    }
    b->count = input->ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> bytes =
        input->ConsumeBytes<uint8_t>(input->ConsumeIntegralInRange<size_t>(0, DRIVER_DATA_SIZE));
    if (!bytes.empty()) {
        memcpy(b->data, bytes.data(), bytes.size());
    }
}

}  // namespace

extern "C" {

int32_t Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    Count(Op::Open);
    CHECK(strlen(name) <= LINK_NAME_MAX);
    CHECK(mode == 1 && port_count == LINK_PORT_COUNT);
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
        *port_out = Pick_Port();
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
    CHECK(Is_Table_Port(port));
    return Calls(Op::Poll) > kPollLimit ? 0 : Result();
}

int32_t Drv_Check(int32_t port) {
    Count(Op::Check);
    CHECK(Is_Table_Port(port));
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
            tick += PLCLINK_DEFAULT_WAIT_MS - 1;
            break;
        case 3:
            tick += PLCLINK_DEFAULT_WAIT_MS;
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

}  // extern "C"

namespace {

// A host record in a block of its own with poisoned guard bytes on both
// sides: any access past it is reported at once, and a write that slipped
// through would still show in the guards.
struct Record {
    uint8_t* block = nullptr;
    uint8_t* bytes = nullptr;  // the record; null for a null record
    size_t size = 0;
    std::vector<uint8_t> copy;

    ~Record() { Release(); }
    void Make(size_t n, bool odd) {
        size = n;
        block = static_cast<uint8_t*>(malloc(kGuardSize * 2 + 1 + n));
        memset(block, kGuard, kGuardSize * 2 + 1 + n);
        bytes = block + kGuardSize + (odd ? 1 : 0);  // records may sit at any address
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
    // Both buffers' edges, and the largest length a record can state.
    static const uint16_t lengths[] = {0,
                                       1,
                                       PLCLINK_SHORT_DATA - 1,
                                       PLCLINK_SHORT_DATA,
                                       PLCLINK_SHORT_DATA + 1,
                                       PLCLINK_LONG_DATA - 1,
                                       PLCLINK_LONG_DATA,
                                       PLCLINK_LONG_DATA + 1,
                                       UINT16_MAX};
    int i = input->ConsumeIntegralInRange<int>(0, 10);
    if (i < 9) {
        return lengths[i];
    }
    return i == 9 ? input->ConsumeIntegralInRange<uint16_t>(0, 1100) : input->ConsumeIntegral<uint16_t>();
}

// A request: `length` and data from the input, exactly 4 + length bytes.
void Make_Request(Record& r) {
    if (input->ConsumeIntegralInRange<int>(0, 15) == 15) {
        return;  // null record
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
            capacity = 2 + PLCLINK_SHORT_DATA;  // room for the largest answer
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

char* Pick_Tool(std::string& storage) {
    static const char* const texts[] = {"HSL,1,2,3,4,5", "hsl 9.8.7.6.5", "com1: PLC Serial Link",
                                        "ETH,1,2,3",     "FIP,1,2,3,4,5", "plain"};
    int i = input->ConsumeIntegralInRange<int>(0, 7);
    if (i == 7) {
        return nullptr;
    }
    storage = i < 6 ? texts[i] : input->ConsumeRandomLengthString(64);
    return &storage[0];
}

enum Entry {
    E_SET_TOOL,
    E_OPEN,
    E_CLOSE,
    E_SHUTDOWN,
    E_FIXED,
    E_GET_PORT,
    E_FREE_PORT,
    E_UNITO,
    E_UNITO_TIMEOUT,
    E_UNITOL,
    E_UNITOBIS,
    E_UNITI,
    E_UNITI_2,
    E_UNITI_TIMEOUT,
    E_ENTRY_COUNT
};

bool Is_One_Of(int v, std::initializer_list<int> codes) {
    for (int c : codes) {
        if (v == c) {
            return true;
        }
    }
    return false;
}

// The state before the current call, for the checks after it.
struct Before {
    LinkState link;
    PortSlot slots[LINK_PORT_COUNT];
    uint16_t resends;  // UNITObis(-1)
} before;

bool Slot_Unchanged(int index) { return memcmp(&before.slots[index], &port_table[index], sizeof(PortSlot)) == 0; }

bool Link_Unchanged() { return memcmp(&before.link, &link_state, sizeof link_state) == 0; }

uint16_t Resends_Since_Before() {
    return static_cast<uint16_t>(static_cast<uint16_t>(UNITObis(-1)) - before.resends);
}

// What a call did, as far as the checks made after every call need it. Each
// entry's own checks fill it in; Check_Every_Call then holds it to the rules
// all entries share.
struct Outcome {
    int result = PLCLINK_OK;
    int changed_port = 0;      // the one port whose slot may have changed; 0 for none
    bool link_call = false;    // opens or closes the link, so may change link_state
    bool ranged_port = false;  // took a port that must lie in the table
    int16_t port = 0;          // ... that port
    uint16_t resends = 0;      // the most it may add to the resend counter
};

// The start of an exchange call: a port from the input, which must lie in
// the table for the call to do anything.
Outcome On_Picked_Port() {
    Outcome out;
    out.ranged_port = true;
    out.port = Pick_Port();
    return out;
}

Outcome Call_Set_Tool() {
    Outcome out;
    out.link_call = true;
    std::string tool;
    char* text = Pick_Tool(tool);
    out.result = SetPLCTool(text);
    CHECK(out.result == PLCLINK_OK || out.result == PLCLINK_OPEN_FAILED);
    if (text == nullptr) {
        CHECK(out.result == PLCLINK_OPEN_FAILED && seen.total == 0);
        CHECK(Link_Unchanged());
    }
    if (out.result == PLCLINK_OK) {
        CHECK(link_state.opened == 1);
    } else {
        CHECK(link_state.opened == before.link.opened && link_state.owner_thread == before.link.owner_thread);
        CHECK(strcmp(link_state.driver_name, before.link.driver_name) == 0);
    }
    CHECK(seen.total == Calls(Op::Open) && seen.total <= 1);
    return out;
}

Outcome Call_Open() {
    Outcome out;
    out.link_call = true;
    out.result = Open_Unite();
    CHECK(out.result == PLCLINK_OK || out.result == PLCLINK_OPEN_FAILED);
    if (before.link.opened == 1 || before.link.owner_thread != 0) {
        CHECK(out.result == PLCLINK_OK && seen.total == 0);
        CHECK(Link_Unchanged());
    }
    CHECK(seen.total == Calls(Op::Open) && seen.total <= 1);
    CHECK((out.result == PLCLINK_OK) == (link_state.opened == 1));
    return out;
}

Outcome Call_Close() {
    Outcome out;
    out.link_call = true;
    out.result = Close_Unite();
    CHECK(out.result == PLCLINK_OK);
    CHECK(seen.total == 1 && Calls(Op::Close) == 1);
    if (thread_id == before.link.owner_thread) {
        CHECK(link_state.opened == 0 && link_state.owner_thread == 0);
    } else {
        CHECK(Link_Unchanged());
    }
    return out;
}

Outcome Call_Shutdown() {
    Outcome out;
    out.result = ShutDownPCNC();
    CHECK(out.result == seen.log_off);
    CHECK(seen.total == 1 && Calls(Op::Close) == 1);
    return out;
}

Outcome Call_Fixed() {
    Outcome out;
    CHECK(Get_Ident() == 10);
    CHECK(HPFS_Req(input->ConsumeIntegral<int32_t>()) == 0);  // HPFS_Req2 is the same entry
    CHECK(HPFS_Req3(input->ConsumeIntegral<int32_t>(), input->ConsumeIntegral<int32_t>()) == 0);
    CHECK(seen.total == 0);
    return out;
}

Outcome Call_Get_Port() {
    Outcome out;
    int16_t port_out = 0;
    bool null_out = input->ConsumeIntegralInRange<int>(0, 15) == 15;
    seen.port_out = null_out ? nullptr : &port_out;
    out.result = Get_Port(seen.port_out);
    CHECK(Is_One_Of(out.result, {PLCLINK_OK, PLCLINK_NOT_OPEN, PLCLINK_NO_PORT}));
    CHECK((out.result == PLCLINK_NOT_OPEN) == (before.link.opened != 1));
    if (out.result == PLCLINK_NOT_OPEN || null_out) {
        CHECK(seen.total == 0);
    }
    if (out.result == PLCLINK_OK) {
        CHECK(Is_Table_Port(port_out));
        CHECK(port_table[port_out - 1].pending == 0 && Calls(Op::Release_Port) == 0);
        out.changed_port = port_out;
    }
    // A port the table cannot hold is given back at once.
    if (Calls(Op::Open_Port) == 1 && seen.open_port_result == 0) {
        bool outside = !Is_Table_Port(seen.port_written);
        CHECK(out.result == (outside ? PLCLINK_NO_PORT : PLCLINK_OK));
        CHECK(Calls(Op::Release_Port) == (outside ? 1 : 0));
    }
    CHECK(seen.total == Calls(Op::Open_Port) + Calls(Op::Release_Port) && Calls(Op::Release_Port) <= 1);
    return out;
}

Outcome Call_Free_Port() {
    Outcome out;
    int16_t port = Pick_Port();
    out.result = Free_Port(port);
    CHECK(Is_One_Of(out.result, {PLCLINK_OK, PLCLINK_RELEASE_REFUSED, PLCLINK_NOT_OPEN}));
    CHECK((out.result == PLCLINK_NOT_OPEN) == (before.link.opened != 1));
    CHECK(seen.total == (out.result == PLCLINK_NOT_OPEN ? 0 : 1) && seen.total == Calls(Op::Release_Port));
    return out;
}

Outcome Call_Send(Entry entry) {
    Outcome out = On_Picked_Port();
    Record request;
    Make_Request(request);
    MessageRecord* r = request.Get();
    int16_t port = out.port;
    if (entry == E_UNITO) {
        out.result = UNITO(port, r);
        CHECK(Is_One_Of(out.result, {PLCLINK_BAD_PORT, PLCLINK_OUTSTANDING, PLCLINK_PORT_BUSY, PLCLINK_EMPTY_REQUEST,
                                     PLCLINK_TOO_LONG, PLCLINK_DRIVER_REFUSED, PLCLINK_OK}));
    } else if (entry == E_UNITO_TIMEOUT) {
        seen.timeout = input->ConsumeIntegral<int32_t>();
        out.result = UNITO_TIMEOUT(port, r, seen.timeout);
        CHECK(Is_One_Of(out.result, {PLCLINK_BAD_PORT, PLCLINK_OUTSTANDING, PLCLINK_TOO_LONG, PLCLINK_DRIVER_REFUSED,
                                     PLCLINK_OK}));
    } else {
        out.result = UNITOL(port, r);
        CHECK(Is_One_Of(out.result, {PLCLINK_BAD_PORT, PLCLINK_OUTSTANDING, PLCLINK_PORT_BUSY, PLCLINK_TOO_LONG,
                                     PLCLINK_DRIVER_REFUSED, PLCLINK_OK}));
    }
    CHECK(request.Untouched());
    if (out.result == PLCLINK_BAD_PORT) {
        CHECK(!Is_Table_Port(port));
        return out;
    }
    CHECK(Is_Table_Port(port));
    out.changed_port = port;
    const PortSlot& was = before.slots[port - 1];
    const PortSlot& after = port_table[port - 1];
    if (out.result == PLCLINK_OUTSTANDING) {
        CHECK(was.pending != 0 && Slot_Unchanged(port - 1) && seen.total == 0);
        return out;
    }
    CHECK(was.pending == 0 && Calls(Op::Fetch) == 1 && Calls(Op::Check) == 1);
    uint16_t n = request.bytes == nullptr ? 0 : request.Get16(2);
    if (out.result == PLCLINK_OK) {
        CHECK(after.pending == 1);
        CHECK(after.last_kind == (entry == E_UNITOL ? KIND_LONG : KIND_SHORT));
    } else {
        CHECK(after.pending == 0 && after.last_kind == KIND_NONE);
    }
    if (out.result == PLCLINK_OK || out.result == PLCLINK_DRIVER_REFUSED) {
        // The request stands in the slot as the host wrote it.
        CHECK(seen.total == 3);
        const uint8_t* host = request.bytes == nullptr ? nullptr : request.bytes + 4;
        if (entry == E_UNITOL) {
            CHECK(n <= PLCLINK_LONG_DATA && after.long_request.count[0] == (n & 0xFF) &&
                  after.long_request.count[1] == n >> 8);
            CHECK(n == 0 || memcmp(after.long_request.data, host, n) == 0);
            CHECK(memcmp(&after.request, &was.request, sizeof was.request) == 0);
        } else {
            CHECK(n <= PLCLINK_SHORT_DATA && after.request.count == n);
            CHECK(n == 0 || memcmp(after.request.data, host, n) == 0);
            CHECK(memcmp(&after.long_request, &was.long_request, sizeof was.long_request) == 0);
        }
    } else {
        // Refused before the send: both request buffers as they were.
        CHECK(seen.total == 2);
        CHECK(memcmp(&after.request, &was.request, sizeof was.request) == 0);
        CHECK(memcmp(&after.long_request, &was.long_request, sizeof was.long_request) == 0);
        if (out.result == PLCLINK_EMPTY_REQUEST) {
            CHECK(entry == E_UNITO && n == 0);
        }
        if (out.result == PLCLINK_TOO_LONG) {
            CHECK(n > (entry == E_UNITOL ? PLCLINK_LONG_DATA : PLCLINK_SHORT_DATA));
        }
    }
    return out;
}

Outcome Call_Resend() {
    Outcome out;
    int16_t port = Pick_Port();
    out.result = UNITObis(port);
    if (port == -1) {
        // The read of the counter: not a resend, and its result is no code.
        CHECK(out.result == static_cast<int16_t>(before.resends) && seen.total == 0);
        return out;
    }
    out.ranged_port = true;
    out.port = port;
    out.resends = 1;
    CHECK(Resends_Since_Before() == 1);
    if (!Is_Table_Port(port)) {
        return out;
    }
    out.changed_port = port;
    // A resend changes no slot state; the leftover fetch may fill `answer`.
    const PortSlot& was = before.slots[port - 1];
    const PortSlot& after = port_table[port - 1];
    CHECK(memcmp(&was.request, &after.request, sizeof was.request) == 0);
    CHECK(memcmp(&was.long_request, &after.long_request, sizeof was.long_request) == 0);
    CHECK(was.pending == after.pending && was.last_kind == after.last_kind);
    if (was.pending != 0) {
        CHECK(out.result == PLCLINK_OUTSTANDING && seen.total == 0);
    } else if (seen.send_op == Op::Count) {
        CHECK(out.result == PLCLINK_PORT_BUSY && seen.total == 2);
    } else {
        CHECK(seen.send_op == (was.last_kind == KIND_SHORT ? Op::Send : Op::Send_Long));
        int32_t r = seen.send_result;
        int16_t low = static_cast<int16_t>(r & 0xFFFF);
        CHECK(out.result == (r == 0 ? PLCLINK_OK : (low == 0 ? PLCLINK_DRIVER_REFUSED : low)));
    }
    return out;
}

Outcome Call_Receive(Entry entry) {
    Outcome out = On_Picked_Port();
    out.resends = link_state.hsl ? 1 : 0;
    Record answer;
    Make_Answer(answer);
    MessageRecord* a = answer.Get();
    int16_t port = out.port;
    if (entry == E_UNITI) {
        out.result = UNITI(port, a);
    } else if (entry == E_UNITI_2) {
        out.result = UNITI_2(port, a, input->ConsumeIntegral<int32_t>());
    } else {
        uint32_t timeout = input->ConsumeIntegralInRange<int>(0, 3) == 0
                               ? input->ConsumeIntegral<uint32_t>()
                               : input->ConsumeIntegralInRange<uint32_t>(0, 6);
        out.result = UNITI_TIMEOUT(port, a, timeout);
    }
    CHECK(Is_One_Of(out.result, {PLCLINK_BAD_PORT, PLCLINK_RESEND_REFUSED, PLCLINK_NO_ANSWER, PLCLINK_DRIVER_REFUSED,
                                 PLCLINK_REFETCH_FAILED, PLCLINK_DOES_NOT_FIT, PLCLINK_ANSWER_FF, PLCLINK_OK}));
    if (out.result == PLCLINK_BAD_PORT) {
        CHECK(!Is_Table_Port(port));
        CHECK(answer.Untouched());
        return out;
    }
    CHECK(Is_Table_Port(port));
    out.changed_port = port;
    const PortSlot& was = before.slots[port - 1];
    const PortSlot& after = port_table[port - 1];
    CHECK(after.pending == 0);
    CHECK(after.last_kind == was.last_kind);
    if (Resends_Since_Before() == 1) {
        // The resend's check and send are the only ones a receive makes.
        CHECK(Calls(Op::Check) == 1);
        bool refused = seen.check_result != 0 || (seen.send_op != Op::Count && seen.send_result != 0);
        CHECK((out.result == PLCLINK_RESEND_REFUSED) == refused);
    } else {
        CHECK(out.result != PLCLINK_RESEND_REFUSED && Calls(Op::Check) == 0);
    }
    if (out.result == PLCLINK_DOES_NOT_FIT) {
        CHECK(answer.bytes == nullptr || answer.Get16(0) < after.answer.count + 2u);
    }
    if (out.result == PLCLINK_NO_ANSWER && !link_state.hsl) {
        // No fetch was made: the old answer stays, marked.
        CHECK(after.answer.data[0] == 0xFF && after.answer.count == was.answer.count);
    }
    if (out.result != PLCLINK_OK && out.result != PLCLINK_ANSWER_FF) {
        CHECK(answer.Untouched());
        return out;
    }
    // Written: length and data of the last fetch, and nothing past them.
    CHECK(answer.bytes != nullptr);
    uint16_t capacity = answer.Get16(0);
    uint16_t n = answer.Get16(2);
    CHECK(n == after.answer.count && n <= PLCLINK_SHORT_DATA && capacity >= n + 2u);
    CHECK(memcmp(answer.bytes + 4, after.answer.data, n) == 0);
    CHECK(memcmp(answer.bytes + 4 + n, answer.copy.data() + 4 + n, answer.size - 4 - n) == 0);
    CHECK((out.result == PLCLINK_ANSWER_FF) == (after.answer.data[0] == 0xFF));
    return out;
}

Outcome Call_Entry(Entry entry) {
    switch (entry) {
        case E_SET_TOOL:
            return Call_Set_Tool();
        case E_OPEN:
            return Call_Open();
        case E_CLOSE:
            return Call_Close();
        case E_SHUTDOWN:
            return Call_Shutdown();
        case E_FIXED:
            return Call_Fixed();
        case E_GET_PORT:
            return Call_Get_Port();
        case E_FREE_PORT:
            return Call_Free_Port();
        case E_UNITO:
        case E_UNITO_TIMEOUT:
        case E_UNITOL:
            return Call_Send(entry);
        case E_UNITOBIS:
            return Call_Resend();
        case E_UNITI:
        case E_UNITI_2:
        case E_UNITI_TIMEOUT:
            return Call_Receive(entry);
        case E_ENTRY_COUNT:
            break;
    }
    CHECK(false);
    return Outcome();
}

// The rules every call keeps, whatever the entry and however it ended.
void Check_Every_Call(const Outcome& out) {
    // No slot changes but that of the port the call worked on.
    for (int i = 0; i < LINK_PORT_COUNT; ++i) {
        if (i != out.changed_port - 1) {
            CHECK(Slot_Unchanged(i));
        }
    }
    // Only opening and closing change the link.
    if (!out.link_call) {
        CHECK(Link_Unchanged());
    }
    // A port outside the table is refused before the driver is asked.
    if (out.ranged_port && !Is_Table_Port(out.port)) {
        CHECK(out.result == PLCLINK_BAD_PORT && seen.total == 0 && out.changed_port == 0);
    }
    CHECK(Resends_Since_Before() <= out.resends);
}

void One_Call() {
    Entry entry = static_cast<Entry>(input->ConsumeIntegralInRange<int>(0, E_ENTRY_COUNT - 1));
    thread_id = input->ConsumeIntegralInRange<int>(0, 7) == 7 ? 2 : 1;
    memset(&seen, 0, sizeof seen);
    seen.send_op = Op::Count;
    before.link = link_state;
    memcpy(before.slots, port_table, sizeof port_table);
    before.resends = static_cast<uint16_t>(UNITObis(-1));
    Check_Every_Call(Call_Entry(entry));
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

}  // namespace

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

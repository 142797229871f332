#include "sim.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex.h"
#include "config.h"
#include "record.h"

namespace plcsim {
namespace {

const int kPorts = 16;

struct Answer {
    bool present = false;   // a request was taken and its answer not yet fetched
    bool dropped = false;   // ... but the answer will never come
    uint64_t ready_at = 0;
    std::vector<uint8_t> data;
    unsigned count = 0;     // written to the count byte; may exceed the data
    uint32_t number = 0;
    uint32_t faults = 0;    // SimFault bits, for the record
};

struct Port {
    bool open = false;
    Answer answer;
};

struct State {
    bool loaded = false;
    std::string config_error;
    Config config;
    FILE* trace = nullptr;
    std::string trace_path;
    bool open = false;
    bool hsl = false;
    int port_limit = kPorts;
    Port ports[kPorts + 1];
    uint32_t calls[static_cast<int>(Op::Count)] = {};
    uint32_t answers = 0;
    uint64_t started = 0;
};

std::mutex mutex;
State state;

// The record (record.h): a ring of events per port, under `mutex`.
struct PortRecord {
    SimEvent events[SIM_RECORD_DEPTH];
    uint32_t first = 0, size = 0;
    bool lost = false;
};
bool recording = false;
PortRecord records[kPorts + 1];

void Note_Event(int32_t op, int32_t port, int32_t result, uint32_t answer = 0, uint32_t count = 0,
                uint32_t hash = 0, uint32_t faults = 0, uint32_t first = 0x100) {
    if (!recording) {
        return;
    }
    PortRecord& r = records[port >= 1 && port <= kPorts ? port : 0];
    if (r.size == SIM_RECORD_DEPTH) {
        r.lost = true;
        r.first = (r.first + 1) % SIM_RECORD_DEPTH;
        --r.size;
    }
    r.events[(r.first + r.size++) % SIM_RECORD_DEPTH] = SimEvent{op, port, result, answer, count, hash, faults, first};
}

// The driver ordinal of a send, from the head of its trace line.
int32_t Send_Ordinal(const std::string& head) {
    return head.compare(0, 14, "Drv_Send_Long ") == 0 ? 14 : head.compare(0, 15, "Drv_Send_Timed ") == 0 ? 15 : 6;
}

uint64_t Real_Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t (*now_fn)() = Real_Now;

uint64_t Now() { return now_fn(); }

// Buffers in hex go only to the trace: without one, no long text is made on
// every call (the soak counts the process's memory).
std::string Hex(const uint8_t* data, size_t n) {
    return state.trace != nullptr ? plclink_tools::Hex_Text(data, n) : std::string();
}

std::string Format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

void Trace(const std::string& line) {
    if (state.trace == nullptr) {
        return;
    }
    fprintf(state.trace, "[%6llu ms] %s\n", static_cast<unsigned long long>(Now() - state.started),
            line.c_str());
    fflush(state.trace);
}

std::string Address_Text(const StationAddress* address) {
    return address == nullptr ? std::string("null") : Hex(address->bytes, sizeof address->bytes);
}

bool Is_Absolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() > 1 && path[1] == ':');
}

std::string Directory_Of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Read_File(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// Once per process (or per Reset): the first Drv_Open reads the file.
void Load_Config() {
    state.loaded = true;
    state.started = Now();
    const char* env = getenv("PLCSIM_CONFIG");
    std::string path = env != nullptr ? env : "";
    bool required = !path.empty();
    if (!required) {
        path = Default_Config_Path();
    }
    std::string text;
    Config config;
    if (!path.empty() && Read_File(path, text)) {
        Parse_Config(text, path, config, state.config_error);
    } else if (required) {
        state.config_error = path + ": cannot read the file named by PLCSIM_CONFIG";
    } else {
        path.clear();  // no plcsim.conf beside the DLL: the defaults
    }
    state.config = config;

    std::string trace = config.trace;
    if (!trace.empty() && !Is_Absolute(trace)) {
        trace = Directory_Of(path) + trace;
    }
    const char* env_trace = getenv("PLCSIM_TRACE");
    if (env_trace != nullptr && env_trace[0] != '\0') {
        trace = env_trace;
    }
    if (!trace.empty()) {
        state.trace = fopen(trace.c_str(), "a");
        state.trace_path = trace;
        if (state.trace == nullptr) {
            fprintf(stderr, "plcsim: cannot write the trace file %s\n", trace.c_str());
        }
    }
    Trace("plcsim: loaded; configuration " + (path.empty() ? std::string("(none: echo)") : path));
    if (!state.config_error.empty()) {
        fprintf(stderr, "plcsim: %s\n", state.config_error.c_str());
        fflush(stderr);
        Trace("plcsim: " + state.config_error);
    }
}

// Counts the call and tells whether a fault refuses it.
bool Refused(Op op, std::string& note) {
    uint32_t call = ++state.calls[static_cast<int>(op)];
    for (const Fault& fault : state.config.refusals) {
        if (fault.op == op && fault.Hits(call)) {
            note = Format(" (refused: %s call %u, line %d)", Op_Word(op), call, fault.line);
            return true;
        }
    }
    return false;
}

void Close_All() {
    for (Port& port : state.ports) {
        port = Port();
    }
}

// The port's state when it is open and the driver too; else the failure.
int32_t Open_Port_State(int32_t port, Port** out) {
    if (!state.open) {
        return SIM_NOT_OPEN;
    }
    if (port < 1 || port > kPorts) {
        return SIM_BAD_ARGUMENT;
    }
    if (!state.ports[port].open) {
        return SIM_NOT_OPEN;
    }
    *out = &state.ports[port];
    return SIM_OK;
}

const Rule* Match(const uint8_t* request, size_t n) {
    for (const Rule& rule : state.config.rules) {
        if (rule.any || (rule.prefix.size() <= n &&
                         (rule.prefix.empty() || memcmp(rule.prefix.data(), request, rule.prefix.size()) == 0))) {
            return &rule;
        }
    }
    return nullptr;
}

// The late and long faults of an answer that comes; `delay` is its delay.
void Late_Or_Long(Answer& answer, int& delay) {
    for (const Fault& late : state.config.lates) {
        if (!(answer.faults & SIM_FAULT_LATE) && late.Hits(answer.number)) {
            answer.faults |= SIM_FAULT_LATE;
            delay = late.value;
            answer.ready_at = Now() + static_cast<uint64_t>(delay);
        }
    }
    for (const Fault& longer : state.config.longs) {
        if (!(answer.faults & SIM_FAULT_LONG) && longer.Hits(answer.number)) {
            answer.faults |= SIM_FAULT_LONG;
            answer.count = static_cast<unsigned>(longer.value);
            answer.data.resize(answer.count < DRIVER_DATA_SIZE ? answer.count : DRIVER_DATA_SIZE, 0);
        }
    }
}

// Takes a request on an open port: works out its answer and when it is ready.
std::string Take_Request(Port& port, const uint8_t* request, size_t n) {
    Answer answer;
    answer.present = true;
    answer.number = ++state.answers;
    const Rule* rule = Match(request, n);
    AnswerKind kind = rule != nullptr ? rule->kind : AnswerKind::Echo;
    std::vector<uint8_t> data;
    if (kind == AnswerKind::Bytes) {
        data = rule->answer;
    } else {
        data.assign(request, request + (n < DRIVER_DATA_SIZE ? n : DRIVER_DATA_SIZE));
    }
    int length = rule != nullptr && rule->length >= 0 ? rule->length : state.config.length;
    answer.count = length >= 0 ? static_cast<unsigned>(length) : static_cast<unsigned>(data.size());
    data.resize(answer.count < DRIVER_DATA_SIZE ? answer.count : DRIVER_DATA_SIZE, 0);
    answer.data = data;
    int delay = rule != nullptr && rule->delay_ms >= 0 ? rule->delay_ms : state.config.delay_ms;
    if (!state.hsl) {
        delay = 0;  // only the HSL driver answers late
    }
    answer.ready_at = Now() + static_cast<uint64_t>(delay);

    std::string note;
    if (kind == AnswerKind::None) {
        answer.dropped = true;
        note = Format(" (answer %u: none, rule of line %d)", answer.number, rule->line);
    }
    for (const Fault& drop : state.config.drops) {
        if (!answer.dropped && drop.Hits(answer.number)) {
            answer.dropped = true;
            note = Format(" (answer %u dropped, line %d)", answer.number, drop.line);
        }
    }
    if (!answer.dropped) {
        Late_Or_Long(answer, delay);
        note = Format(" (answer %u: %u bytes, ready in %d ms)", answer.number, answer.count, delay);
    }
    if (port.answer.present && !port.answer.dropped) {
        note += Format(" (replaces unfetched answer %u)", port.answer.number);
    }
    if (answer.dropped) {
        answer.faults |= SIM_FAULT_DROP;
    }
    port.answer = answer;
    return note;
}

// An injected refusal replaces only a call that would otherwise succeed;
// its note is kept only then.
int32_t Apply_Refusal(int32_t result, bool refused, std::string& note) {
    if (result == SIM_OK && refused) {
        return SIM_REFUSED;
    }
    note.clear();
    return result;
}

// The path of every send: the trace of the call, the checks, an injected
// refusal, and the answer the rules give. `data` is null for a null buffer.
int32_t Send_Any(const std::string& head, int32_t port, const uint8_t* data, unsigned count,
                 unsigned limit) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string note;
    bool refused = Refused(Op::Send, note);
    std::string call = head;
    if (data != nullptr) {
        call += Format(" count=%u data=", count) + Hex(data, count <= limit ? count : limit);
    } else {
        call += " request=null";
    }
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK && (data == nullptr || count > limit)) {
        result = SIM_BAD_ARGUMENT;
    }
    result = Apply_Refusal(result, refused, note);
    if (result == SIM_OK) {
        note = Take_Request(*slot, data, count);
    }
    bool whole = data != nullptr && count <= limit;
    Note_Event(Send_Ordinal(head), port, result, result == SIM_OK ? slot->answer.number : 0, count,
               whole ? Sim_Hash(data, count) : 0, result == SIM_OK ? slot->answer.faults : 0);
    Trace(call + Format(" -> %d", result) + note);
    return result;
}

int32_t Send_Short(const char* op, int32_t port, DriverBuffer* request, const std::string& extra) {
    return Send_Any(Format("%s port=%d", op, port) + extra, port, request != nullptr ? request->data : nullptr,
                    request != nullptr ? request->count : 0u, DRIVER_DATA_SIZE);
}

}  // namespace

void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    if (state.trace != nullptr) {
        fclose(state.trace);
    }
    state = State();
    recording = false;
}

void Set_Clock(uint64_t (*now_ms)()) {
    std::lock_guard<std::mutex> lock(mutex);
    now_fn = now_ms != nullptr ? now_ms : Real_Now;
}

}  // namespace plcsim

using namespace plcsim;

extern "C" {

int32_t PLCLINK_DRV_CALL Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!state.loaded) {
        Load_Config();
    }
    std::string note;
    bool refused = Refused(Op::Open, note);
    std::string text;
    if (name != nullptr) {
        size_t n = 0;
        while (n < 256 && name[n] != '\0') {
            ++n;
        }
        text.assign(name, n);
    }
    std::string call = Format("Drv_Open name=%s mode=%d ports=%d",
                              name == nullptr ? "null" : ("\"" + text + "\"").c_str(), mode, port_count);
    int32_t result = SIM_OK;
    if (!state.config_error.empty()) {
        result = SIM_CONFIG_ERROR;
        note = " (configuration error, see above)";
    } else if (name == nullptr || port_count < 1 || port_count > kPorts) {
        result = SIM_BAD_ARGUMENT;
        note.clear();
    } else if (refused) {
        result = SIM_REFUSED;
    } else {
        // Opening again starts afresh, as after a close.
        Close_All();
        state.open = true;
        state.port_limit = port_count;
        state.hsl = text.find("HSL") != std::string::npos || text.find("hsl") != std::string::npos;
        note = state.hsl ? Format(" (HSL driver: answers ready after the delay)") : std::string();
    }
    Note_Event(1, 0, result);
    Trace(call + Format(" -> %d", result) + note);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Close(void) {
    std::lock_guard<std::mutex> lock(mutex);
    Close_All();
    state.open = false;
    Note_Event(2, 0, SIM_OK);
    Trace("Drv_Close -> 0");
    return SIM_OK;
}

int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string note;
    bool refused = Refused(Op::Port, note);
    std::string call = "Drv_Open_Port address=" + Address_Text(address);
    int32_t result = SIM_OK;
    if (!state.open) {
        result = SIM_NOT_OPEN;
    } else if (address == nullptr || port_out == nullptr) {
        result = SIM_BAD_ARGUMENT;
    } else if (refused) {
        result = SIM_REFUSED;
    } else {
        result = SIM_NO_FREE_PORT;
        for (int port = 1; port <= state.port_limit; ++port) {
            if (!state.ports[port].open) {
                state.ports[port] = Port();
                state.ports[port].open = true;
                *port_out = static_cast<int16_t>(port);
                result = SIM_OK;
                note = Format(" port=%d", port);
                break;
            }
        }
    }
    if (result != SIM_OK && result != SIM_REFUSED) {
        note.clear();
    }
    Note_Event(4, result == SIM_OK ? *port_out : 0, result);
    Trace(call + Format(" -> %d", result) + note);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string note;
    bool refused = Refused(Op::Release, note);
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    result = Apply_Refusal(result, refused, note);
    if (result == SIM_OK) {
        *slot = Port();
    }
    Note_Event(9, port, result);
    Trace(Format("Drv_Release_Port port=%d -> %d", port, result) + note);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string call = Format("Drv_Fetch port=%d address=", port) + Address_Text(address);
    std::string note;
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK && answer == nullptr) {
        result = SIM_BAD_ARGUMENT;
    }
    if (result == SIM_OK) {
        Answer& waiting = slot->answer;
        if (!waiting.present || waiting.dropped || Now() < waiting.ready_at) {
            result = SIM_NOT_READY;
            note = " (no answer ready)";
        } else if (Refused(Op::Fetch, note)) {
            // Only fetches that would deliver count: the library fetches
            // before every send as well, mostly finding nothing.
            result = SIM_REFUSED;
        } else {
            if (!waiting.data.empty()) {
                memcpy(answer->data, waiting.data.data(), waiting.data.size());
            }
            answer->count = static_cast<uint8_t>(waiting.count);
            note = Format(" count=%u data=", waiting.count) + Hex(waiting.data.data(), waiting.data.size()) +
                   Format(" (answer %u)", waiting.number);
            Note_Event(5, port, result, waiting.number, waiting.count, Sim_Hash(waiting.data.data(), waiting.data.size()),
                       0, waiting.data.empty() ? 0x100u : waiting.data[0]);
            waiting = Answer();
        }
    }
    if (result != SIM_OK) {
        Note_Event(5, port, result);
    }
    Trace(call + Format(" -> %d", result) + note);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request) {
    return Send_Short("Drv_Send", port, request, "");
}

int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    return Send_Short("Drv_Send_Timed", port, request, Format(" timeout=%d", timeout));
}

int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    unsigned count = request != nullptr ? static_cast<unsigned>(request->count[0] | (request->count[1] << 8)) : 0u;
    return Send_Any(Format("Drv_Send_Long port=%d", port), port, request != nullptr ? request->data : nullptr, count,
                    DRIVER_LONG_DATA_SIZE);
}

int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK) {
        const Answer& waiting = slot->answer;
        if (!waiting.present || waiting.dropped || Now() < waiting.ready_at) {
            result = SIM_NOT_READY;
        }
    }
    Note_Event(7, port, result);
    Trace(Format("Drv_Poll port=%d -> %d", port, result));
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string note;
    bool refused = Refused(Op::Check, note);
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    result = Apply_Refusal(result, refused, note);
    if (result == SIM_OK && slot->answer.present && !slot->answer.dropped) {
        // The PLC still works on the last request, or its answer waits.
        result = SIM_NOT_READY;
        note = Format(" (answer %u not fetched)", slot->answer.number);
    }
    Note_Event(8, port, result);
    Trace(Format("Drv_Check port=%d -> %d", port, result) + note);
    return result;
}

void Sim_Record(int32_t on) {
    std::lock_guard<std::mutex> lock(mutex);
    recording = on != 0;
    for (PortRecord& r : records) {
        // Written through once, so that recording touches no new memory later.
        memset(r.events, 0, sizeof r.events);
        r.first = r.size = 0;
        r.lost = false;
    }
}

int32_t Sim_Take_Events(int32_t port, SimEvent* out, int32_t max) {
    std::lock_guard<std::mutex> lock(mutex);
    if (port < 0 || port > kPorts || out == nullptr || max < 0) {
        return -1;
    }
    PortRecord& r = records[port];
    int32_t n = 0;
    while (r.size > 0 && n < max) {
        out[n++] = r.events[r.first];
        r.first = (r.first + 1) % SIM_RECORD_DEPTH;
        --r.size;
    }
    bool lost = r.lost;
    r.lost = false;
    return lost ? -1 : n;
}

}  // extern "C"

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

uint64_t Real_Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t (*now_fn)() = Real_Now;

uint64_t Now() { return now_fn(); }

std::string Hex(const uint8_t* data, size_t n) { return plclink_tools::Hex_Text(data, n); }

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

    std::string trace = config.trace.empty() ? std::string() : Path_Beside(path, config.trace);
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

// A request the replayed traces hold gets the next recorded answer, made
// into a rule of the replay line: the rules' delay and length do not apply.
const Replay_Answer* Replayed(const uint8_t* request, size_t n, Rule& rule) {
    const Replay_Answer* recorded = Next_Replay(state.config.replay, request, n);
    if (recorded != nullptr) {
        rule.kind = recorded->none ? AnswerKind::None : AnswerKind::Bytes;
        rule.answer = recorded->data;
        rule.length = static_cast<int>(recorded->count);
        rule.delay_ms = recorded->delay_ms;
        rule.line = state.config.replay.line;
    }
    return recorded;
}

// Takes a request on an open port: works out its answer and when it is ready.
std::string Take_Request(Port& port, const uint8_t* request, size_t n) {
    Answer answer;
    answer.present = true;
    answer.number = ++state.answers;
    Rule replayed;
    const Replay_Answer* recorded = Replayed(request, n, replayed);
    const Rule* rule = recorded != nullptr ? &replayed : Match(request, n);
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
        note = Format(" (answer %u: %u bytes, ready in %d ms)", answer.number, answer.count, delay);
    }
    if (recorded != nullptr) {
        note += Format(" (replay of trace line %d)", recorded->trace_line);
    }
    if (port.answer.present && !port.answer.dropped) {
        note += Format(" (replaces unfetched answer %u)", port.answer.number);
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
    Trace(call + Format(" -> %d", result) + note);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Close(void) {
    std::lock_guard<std::mutex> lock(mutex);
    Close_All();
    state.open = false;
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
            waiting = Answer();
        }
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
    Trace(Format("Drv_Check port=%d -> %d", port, result) + note);
    return result;
}

}  // extern "C"

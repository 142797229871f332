#include "sim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "metrics/writer.h"
#include "driver/driver_ops.h"
#include "record.h"
#include "trace/write.h"

namespace plcsim {
namespace {

const int kPorts = 16;

struct Answer {
    bool present = false;  // a request was taken and its answer not yet fetched
    bool dropped = false;  // ... but the answer will never come
    uint64_t ready_at = 0;
    std::vector<uint8_t> data;
    unsigned count = 0;  // written to the count byte; may exceed the data
    uint32_t number = 0;
    uint32_t faults = 0;  // SimFault bits, for the record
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
    // The highest port Drv_Open_Port hands out. A port above it but within kPorts is never open,
    // so calls on it fail as not open.
    int port_limit = kPorts;
    // One more than kPorts, so that a port number is its own index; slot 0 is never handed out.
    Port ports[kPorts + 1];
    // One counter per word of `refuse`. Opening or closing the driver does not restart them; Reset
    // does.
    uint32_t calls[static_cast<int>(Refusable::Count)] = {};
    uint32_t answers = 0;
    uint64_t started = 0;
};

std::mutex mutex;
State state;

// The record (record.h): a ring of events per port, under `mutex`.
struct PortRecord {
    SimEvent events[SIM_RECORD_DEPTH];
    // `first` is the oldest event; the next one goes to (first + size) modulo the depth.
    uint32_t first = 0, size = 0;
    bool lost = false;
};
bool recording = false;
// Slot 0 collects open, close and calls on a port outside 1..16.
PortRecord records[kPorts + 1];

void Note_Event(DriverOp op, int32_t port, int32_t result, uint32_t answer = 0, uint32_t count = 0, uint32_t hash = 0,
                uint32_t faults = 0, uint32_t first = 0x100) {
    if (!recording) {
        return;
    }
    PortRecord& r = records[port >= 1 && port <= kPorts ? port : 0];
    if (r.size == SIM_RECORD_DEPTH) {
        r.lost = true;
        r.first = (r.first + 1) % SIM_RECORD_DEPTH;
        --r.size;
    }
    r.events[(r.first + r.size++) % SIM_RECORD_DEPTH] =
        SimEvent{Driver_Op_Ordinal(op), port, result, answer, count, hash, faults, first};
}

uint64_t Real_Now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Changed by Set_Clock under the mutex; Reset leaves it as it is.
uint64_t (*now_fn)() = Real_Now;

uint64_t Now() { return now_fn(); }

// What the simulator says of a call: the groups after its result.
using Notes = std::vector<std::string>;

// Counts from Load_Config. The clock ticks in milliseconds, so the value moves in steps of 1000.
uint64_t Elapsed_Us() { return (Now() - state.started) * 1000u; }

// The trace's lines are made by its writer (trace/write.h); buffers become
// text only here, so without a trace no long text is made on every call
// (the soak counts the process's memory).
template <typename Record, typename Put>
void Write_Line(const Record& record, Put put) {
    // The first call writes nothing and returns the length needed; the second fills a string of
    // that size.
    std::string line(put(nullptr, 0, record), '\0');
    put(&line[0], line.size(), record);
    line += '\n';
    fwrite(line.data(), 1, line.size(), state.trace);
    // Flushed line by line, so the calls made so far are in the file even if the host process
    // dies.
    fflush(state.trace);
}

void Trace(trace::CallLine& call, const Notes& notes = Notes()) {
    call.stamp.elapsed_us = Elapsed_Us();
    Metrics_Call(call, -1);
    if (state.trace == nullptr) {
        return;
    }
    std::vector<trace::NoteLine> groups;
    for (const std::string& note : notes) {
        groups.push_back(trace::NoteLine{note.data(), note.size()});
    }
    call.notes = groups.data();
    call.note_count = groups.size();
    Write_Line(call, trace::Trace_Put_Call);
}

void Trace_Note(const std::string& text) {
    if (state.trace == nullptr) {
        return;
    }
    Write_Line(text, [](char* out, size_t room, const std::string& t) {
        return trace::Trace_Put_Sim_Note(out, room, Elapsed_Us(), t.data(), t.size());
    });
}

trace::CallLine Call_Of(DriverOp op, int32_t port = 0) {
    trace::CallLine call;
    call.op = op;
    call.port = port;
    return call;
}

std::string Number(uint64_t n) { return std::to_string(n); }

// False only when the file cannot be opened; an empty file gives an empty text and true.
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

void Stop_Metrics() { Metrics_Stop(false); }

// PLCSIM_METRICS names the folder of the process's metrics file; a period
// that is no number fails the opens, as a bad configuration line does.
void Start_Metrics() {
    const char* folder = getenv("PLCSIM_METRICS");
    if (folder == nullptr || folder[0] == '\0' || Metrics_On()) {
        return;
    }
    Metrics_Setup setup = {};
    const char* period = getenv("PLCSIM_METRICS_PERIOD");
    if (period != nullptr && period[0] != '\0' && !Metrics_Parse_Period(period, setup.period_s)) {
        if (state.config_error.empty()) {
            state.config_error =
                std::string("PLCSIM_METRICS_PERIOD=") + period + ": not a number of seconds (1 to 3600)";
        }
        return;
    }
    std::string name = folder;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) {
        name.pop_back();
    }
    if (name.size() >= sizeof setup.folder) {
        fprintf(stderr, "plcsim: the folder of PLCSIM_METRICS is too long; no metrics\n");
        return;
    }
    memcpy(setup.folder, name.c_str(), name.size() + 1);
    setup.writer = "simulator";
    setup.version = PLCSIM_VERSION;
    static bool registered = false;
    if (Metrics_Start(setup) && !registered) {
        registered = true;
        atexit(Stop_Metrics);
    } else if (!Metrics_On()) {
        fprintf(stderr, "plcsim: cannot start the metrics writer for %s\n", setup.folder);
    }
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
    Trace_Note("loaded; configuration " + (path.empty() ? std::string("(none: echo)") : path));
    Start_Metrics();
    if (!state.config_error.empty()) {
        fprintf(stderr, "plcsim: %s\n", state.config_error.c_str());
        fflush(stderr);
        Trace_Note(state.config_error);
    }
}

// The word of `refuse` for a driver operation: the three sends share one
// count; close and poll cannot be refused.
Refusable Refusal_Word(DriverOp op) {
    switch (op) {
        case DriverOp::Open:
            return Refusable::Open;
        case DriverOp::Open_Port:
            return Refusable::Port;
        case DriverOp::Check:
            return Refusable::Check;
        case DriverOp::Send:
        case DriverOp::Send_Long:
        case DriverOp::Send_Timed:
            return Refusable::Send;
        case DriverOp::Fetch:
            return Refusable::Fetch;
        case DriverOp::Release_Port:
            return Refusable::Release;
        default:
            return Refusable::None;
    }
}

// Counts the call of `op` and lets an injected refusal replace its result,
// but only a result that would otherwise be success: a call that fails anyway
// fails as it would, and the refusal it drew is spent. Every operation works
// out its own result first and asks this last, before any effect.
int32_t Apply_Refusal(DriverOp op, int32_t result, Notes& notes) {
    Refusable word = Refusal_Word(op);
    if (word == Refusable::None) {
        return result;
    }
    uint32_t call = ++state.calls[static_cast<int>(word)];
    if (result != SIM_OK) {
        return result;
    }
    for (const Fault& fault : state.config.refusals) {
        // The operation is compared first because Hits uses up a draw when the fault has a rate;
        // calls of other operations must not shift that sequence. The first fault that hits wins.
        if (fault.op == word && fault.Hits(call)) {
            notes = {std::string("refused: ") + Refusable_Word(word) + " call " + Number(call) + ", line " +
                     Number(fault.line)};
            return SIM_REFUSED;
        }
    }
    return result;
}

// Drops answers not yet fetched as well; the call and answer counters go on.
void Close_All() {
    for (Port& port : state.ports) {
        port = Port();
    }
}

// The port's state when it is open and the driver too; else the failure.
int32_t Open_Port_State(int32_t port, Port** out) {
    // The order decides the failure: a bad port number on a closed driver reports SIM_NOT_OPEN.
    // The range check has to precede the indexing, and `out` is written only on success.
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

// The PLC has taken a request whose answer is still to come or to be fetched.
bool Answer_Waiting(const Answer& answer) { return answer.present && !answer.dropped; }

// A dropped answer never becomes ready, however far the clock moves.
bool Answer_Ready(const Answer& answer) { return Answer_Waiting(answer) && Now() >= answer.ready_at; }

// The first matching rule wins, so a rule for prefix 01 placed before one for 01 02 also takes the
// request 01 02 03. An empty prefix matches everything without calling memcmp. Null means no rule,
// which Take_Request treats as an echo.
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
        // The bit is tested before Hits, so only the first late fault that hits counts and later
        // ones use up no draw.
        if (!(answer.faults & SIM_FAULT_LATE) && late.Hits(answer.number)) {
            answer.faults |= SIM_FAULT_LATE;
            delay = late.value;
            // Replaces the delay worked out before instead of adding to it, and applies to a
            // driver that is not HSL too.
            answer.ready_at = Now() + static_cast<uint64_t>(delay);
        }
    }
    for (const Fault& longer : state.config.longs) {
        if (!(answer.faults & SIM_FAULT_LONG) && longer.Hits(answer.number)) {
            answer.faults |= SIM_FAULT_LONG;
            answer.count = static_cast<unsigned>(longer.value);
            // Zeros fill up a shorter answer: two bytes with the count 5 gain three. The stored
            // data stops at DRIVER_DATA_SIZE while the count may go beyond it.
            answer.data.resize(answer.count < DRIVER_DATA_SIZE ? answer.count : DRIVER_DATA_SIZE, 0);
        }
    }
}

// A request the replayed traces hold gets the next recorded answer, made
// into a rule of the replay line: the rules' delay and length do not apply.
const Replay_Answer* Replayed(const uint8_t* request, size_t n, Rule& rule) {
    // Moves the replay on to its next answer, so it must be asked just once per request.
    const Replay_Answer* recorded = Next_Replay(state.config.replay, request, n);
    if (recorded != nullptr) {
        rule.kind = recorded->none ? AnswerKind::None : AnswerKind::Bytes;
        rule.answer = recorded->data;
        // The recorded count is kept apart from the data, since the two may differ.
        rule.length = static_cast<int>(recorded->count);
        rule.delay_ms = recorded->delay_ms;
        rule.line = state.config.replay.line;
    }
    return recorded;
}

// Takes a request on an open port: works out its answer and when it is ready.
Notes Take_Request(Port& port, const uint8_t* request, size_t n) {
    Answer answer;
    answer.present = true;
    answer.number = ++state.answers;
    Rule replayed;
    const Replay_Answer* recorded = Replayed(request, n, replayed);
    // A recorded answer takes precedence over the rules; those are searched only for requests the
    // replay does not hold.
    const Rule* rule = recorded != nullptr ? &replayed : Match(request, n);
    AnswerKind kind = rule != nullptr ? rule->kind : AnswerKind::Echo;
    std::vector<uint8_t> data;
    if (kind == AnswerKind::Bytes) {
        data = rule->answer;
    } else {
        // An echo is cut to what a fetch can deliver, as a long send may bring more.
        data.assign(request, request + (n < DRIVER_DATA_SIZE ? n : DRIVER_DATA_SIZE));
    }
    // The rule's length goes before the global one, and -1 in both keeps the data's own size. An
    // echo of 4 bytes with length 6 is delivered with two zeros added.
    int length = rule != nullptr && rule->length >= 0 ? rule->length : state.config.length;
    answer.count = length >= 0 ? static_cast<unsigned>(length) : static_cast<unsigned>(data.size());
    data.resize(answer.count < DRIVER_DATA_SIZE ? answer.count : DRIVER_DATA_SIZE, 0);
    answer.data = data;
    int delay = rule != nullptr && rule->delay_ms >= 0 ? rule->delay_ms : state.config.delay_ms;
    if (!state.hsl) {
        delay = 0;  // only the HSL driver answers late
    }
    answer.ready_at = Now() + static_cast<uint64_t>(delay);

    std::string what;
    std::string number = "answer " + Number(answer.number);
    // Only a rule or a replay can give None, so `rule` is not null here.
    if (kind == AnswerKind::None) {
        answer.dropped = true;
        what = number + ": none, rule of line " + Number(rule->line);
    }
    for (const Fault& drop : state.config.drops) {
        // An answer that is already dropped is not tested again, so it uses up no draw of a later
        // drop fault.
        if (!answer.dropped && drop.Hits(answer.number)) {
            answer.dropped = true;
            what = number + " dropped, line " + Number(drop.line);
        }
    }
    // Late and long faults are tried only on answers that will come; a dropped one leaves their
    // draws untouched.
    if (!answer.dropped) {
        Late_Or_Long(answer, delay);
        what = number + ": " + Number(answer.count) + " bytes, ready in " + std::to_string(delay) + " ms";
    }
    Notes notes{what};
    if (recorded != nullptr) {
        notes.push_back("replay of trace line " + Number(recorded->trace_line));
    }
    // Has to look at the port before the assignment below overwrites the old answer.
    if (Answer_Waiting(port.answer)) {
        notes.push_back("replaces unfetched answer " + Number(port.answer.number));
    }
    if (answer.dropped) {
        answer.faults |= SIM_FAULT_DROP;
    }
    port.answer = answer;
    return notes;
}

// The path of every send: the trace of the call, the checks, an injected
// refusal, and the answer the rules give. `data` is null for a null buffer.
int32_t Send_Any(DriverOp op, int32_t timeout, int32_t port, const uint8_t* data, unsigned count, unsigned limit) {
    std::lock_guard<std::mutex> lock(mutex);
    Notes notes;
    trace::CallLine call = Call_Of(op, port);
    call.timeout = timeout;
    call.data = data;
    call.count = count;
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK && (data == nullptr || count > limit)) {
        result = SIM_BAD_ARGUMENT;
    }
    result = Apply_Refusal(op, result, notes);
    if (result == SIM_OK) {
        notes = Take_Request(*slot, data, count);
    }
    bool whole = data != nullptr && count <= limit;
    Note_Event(op, port, result, result == SIM_OK ? slot->answer.number : 0, count, whole ? Sim_Hash(data, count) : 0,
               result == SIM_OK ? slot->answer.faults : 0);
    call.result = result;
    Trace(call, notes);
    return result;
}

int32_t Send_Short(DriverOp op, int32_t port, DriverBuffer* request, int32_t timeout) {
    // A null request becomes null data, which Send_Any turns into SIM_BAD_ARGUMENT on an open
    // port.
    return Send_Any(op, timeout, port, request != nullptr ? request->data : nullptr,
                    request != nullptr ? request->count : 0u, DRIVER_DATA_SIZE);
}

}  // namespace

// Goes back to the state before the first open, so the next Drv_Open reads the configuration
// again. Recording stops, but events already in the rings stay until taken or until Sim_Record
// clears them.
void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    if (state.trace != nullptr) {
        fclose(state.trace);
    }
    state = State();
    recording = false;
}

// Null brings back the real clock. Times already stored keep the old clock's scale, so change
// clocks before the driver is first opened.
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
    Notes notes;
    std::string text;
    if (name != nullptr) {
        size_t n = 0;
        while (n < TRACE_NAME_MAX && name[n] != '\0') {
            ++n;
        }
        text.assign(name, n);
    }
    trace::CallLine call = Call_Of(DriverOp::Open);
    call.name = name != nullptr ? text.data() : nullptr;
    call.name_length = text.size();
    call.mode = mode;
    call.port_count = port_count;
    int32_t result = SIM_OK;
    if (!state.config_error.empty()) {
        result = SIM_CONFIG_ERROR;
        notes = {"configuration error, see above"};
    } else if (name == nullptr || port_count < 1 || port_count > kPorts) {
        result = SIM_BAD_ARGUMENT;
    }
    result = Apply_Refusal(DriverOp::Open, result, notes);
    if (result == SIM_OK) {
        // Opening again starts afresh, as after a close.
        Close_All();
        state.open = true;
        state.port_limit = port_count;
        state.hsl = text.find("HSL") != std::string::npos || text.find("hsl") != std::string::npos;
        notes = state.hsl ? Notes{"HSL driver: answers ready after the delay"} : Notes();
    }
    Note_Event(DriverOp::Open, 0, result);
    call.result = result;
    Trace(call, notes);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Close(void) {
    std::lock_guard<std::mutex> lock(mutex);
    Close_All();
    state.open = false;
    Note_Event(DriverOp::Close, 0, SIM_OK);
    trace::CallLine call = Call_Of(DriverOp::Close);
    Trace(call);
    return SIM_OK;
}

int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    std::lock_guard<std::mutex> lock(mutex);
    Notes notes;
    trace::CallLine call = Call_Of(DriverOp::Open_Port);
    call.address = address != nullptr ? address->bytes : nullptr;
    int free_port = 0;  // the lowest, 0 for none
    for (int port = 1; port <= state.port_limit && free_port == 0; ++port) {
        if (!state.ports[port].open) {
            free_port = port;
        }
    }
    int32_t result = SIM_OK;
    if (!state.open) {
        result = SIM_NOT_OPEN;
    } else if (address == nullptr || port_out == nullptr) {
        result = SIM_BAD_ARGUMENT;
    } else if (free_port == 0) {
        result = SIM_NO_FREE_PORT;
    }
    result = Apply_Refusal(DriverOp::Open_Port, result, notes);
    if (result == SIM_OK) {
        state.ports[free_port] = Port();
        state.ports[free_port].open = true;
        *port_out = static_cast<int16_t>(free_port);
        call.has_opened_port = true;
        call.opened_port = free_port;
    }
    Note_Event(DriverOp::Open_Port, result == SIM_OK ? *port_out : 0, result);
    call.result = result;
    Trace(call, notes);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    Notes notes;
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    result = Apply_Refusal(DriverOp::Release_Port, result, notes);
    if (result == SIM_OK) {
        *slot = Port();
    }
    Note_Event(DriverOp::Release_Port, port, result);
    trace::CallLine call = Call_Of(DriverOp::Release_Port, port);
    call.result = result;
    Trace(call, notes);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    std::lock_guard<std::mutex> lock(mutex);
    trace::CallLine call = Call_Of(DriverOp::Fetch, port);
    call.address = address != nullptr ? address->bytes : nullptr;
    call.answer_null = answer == nullptr;
    Notes notes;
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK && answer == nullptr) {
        result = SIM_BAD_ARGUMENT;
    }
    if (result == SIM_OK && !Answer_Ready(slot->answer)) {
        result = SIM_NOT_READY;
        notes = {"no answer ready"};
    }
    // Only fetches that would deliver count: the library fetches before
    // every send as well, mostly finding nothing.
    if (result == SIM_OK) {
        result = Apply_Refusal(DriverOp::Fetch, result, notes);
    }
    if (result == SIM_OK) {
        Answer& waiting = slot->answer;
        if (!waiting.data.empty()) {
            memcpy(answer->data, waiting.data.data(), waiting.data.size());
        }
        answer->count = static_cast<uint8_t>(waiting.count);
        call.data = answer->data;  // holds the delivered bytes, the count's up to 128
        call.count = waiting.count;
        notes = {"answer " + Number(waiting.number)};
        Note_Event(DriverOp::Fetch, port, result, waiting.number, waiting.count,
                   Sim_Hash(waiting.data.data(), waiting.data.size()), 0,
                   waiting.data.empty() ? 0x100u : waiting.data[0]);
        waiting = Answer();
    }
    if (result != SIM_OK) {
        Note_Event(DriverOp::Fetch, port, result);
    }
    call.result = result;
    Trace(call, notes);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request) {
    return Send_Short(DriverOp::Send, port, request, 0);
}

// The timeout goes into the trace only; it does not change when the answer is ready.
int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    return Send_Short(DriverOp::Send_Timed, port, request, timeout);
}

int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    // The count is two bytes, low byte first: 0x2C, 0x01 is 300.
    unsigned count = request != nullptr ? static_cast<unsigned>(request->count[0] | (request->count[1] << 8)) : 0u;
    return Send_Any(DriverOp::Send_Long, 0, port, request != nullptr ? request->data : nullptr, count,
                    DRIVER_LONG_DATA_SIZE);
}

int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK && !Answer_Ready(slot->answer)) {
        result = SIM_NOT_READY;
    }
    Note_Event(DriverOp::Poll, port, result);
    trace::CallLine call = Call_Of(DriverOp::Poll, port);
    call.result = result;
    Trace(call);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    Notes notes;
    Port* slot = nullptr;
    int32_t result = Open_Port_State(port, &slot);
    if (result == SIM_OK && Answer_Waiting(slot->answer)) {
        // The PLC still works on the last request, or its answer waits.
        result = SIM_NOT_READY;
        notes = {"answer " + Number(slot->answer.number) + " not fetched"};
    }
    result = Apply_Refusal(DriverOp::Check, result, notes);
    Note_Event(DriverOp::Check, port, result);
    trace::CallLine call = Call_Of(DriverOp::Check, port);
    call.result = result;
    Trace(call, notes);
    return result;
}

// Clears the rings when stopping as well as when starting, so take the events before
// Sim_Record(0).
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
    // The loss is reported once and then forgotten. Events moved by this take have left the ring
    // even when it returns -1.
    bool lost = r.lost;
    r.lost = false;
    return lost ? -1 : n;
}

}  // extern "C"

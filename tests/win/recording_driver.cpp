// A stand-in X_UTW2.dll that records every call plclink makes, with its
// arguments and the buffer handed over, and answers as the test scripts.
#include "recording_driver.h"

#include <string.h>
#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "driver/driver.h"

// C linkage matches the function types declared in the header, through which these entries can be
// called.
#define REC_API extern "C"

namespace {
// Guards every container below. It is not recursive, so a function that holds it must not call
// Record, which takes it too.
std::mutex lock;
std::vector<RecCall> calls;
std::map<int32_t, std::deque<int32_t>> scripted;
std::map<int32_t, int32_t> defaults;
std::deque<int16_t> ports_out;
std::deque<std::vector<uint8_t>> answers;

// Logs the call before choosing its result, so failing calls are recorded as well. After
// Rec_Script(REC_SEND, 5) and Rec_Default(REC_SEND, 7), three sends return 5, 7 and 7. With
// neither set, operator[] creates a zero and the call returns 0.
int32_t Record(const RecCall& call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
    std::deque<int32_t>& queue = scripted[call.op];
    if (!queue.empty()) {
        int32_t r = queue.front();
        queue.pop_front();
        return r;
    }
    return defaults[call.op];
}

RecCall Call(int32_t op, int32_t port) {
    RecCall c;
    memset(&c, 0, sizeof c);
    c.op = op;
    c.port = port;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    c.at_us = now.QuadPart / frequency.QuadPart * 1000000 +
              now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
    return c;
}

RecCall Send_Call(int32_t op, int32_t port, const DriverBuffer* request) {
    RecCall c = Call(op, port);
    c.buffer = request;
    c.count = request->count;
    memcpy(c.data, request->data, request->count);
    return c;
}
}  // namespace

REC_API void Rec_Reset(void) {
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
    scripted.clear();
    defaults.clear();
    ports_out.clear();
    answers.clear();
}
REC_API void Rec_Script(int32_t op, int32_t result) {
    std::lock_guard<std::mutex> guard(lock);
    scripted[op].push_back(result);
}
REC_API void Rec_Default(int32_t op, int32_t result) {
    std::lock_guard<std::mutex> guard(lock);
    defaults[op] = result;
}
REC_API void Rec_Port_Out(int16_t port) {
    std::lock_guard<std::mutex> guard(lock);
    ports_out.push_back(port);
}
REC_API void Rec_Answer(const uint8_t* data, int32_t size) {
    // Copies the bytes, so the caller's array may go away after the call.
    std::lock_guard<std::mutex> guard(lock);
    answers.emplace_back(data, data + size);
}
REC_API int32_t Rec_Call_Count(void) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int32_t>(calls.size());
}
// Index 0 is the oldest call since the last reset. An index out of range returns -1 and leaves
// *out untouched.
REC_API int32_t Rec_Get_Call(int32_t index, RecCall* out) {
    std::lock_guard<std::mutex> guard(lock);
    if (index < 0 || static_cast<size_t>(index) >= calls.size()) {
        return -1;
    }
    *out = calls[static_cast<size_t>(index)];
    return 0;
}

extern "C" {

int32_t PLCLINK_DRV_CALL Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    RecCall c = Call(REC_OPEN, 0);
    // Stops one byte short, so a long name is cut to 63 characters and the zero from Call ends it.
    strncpy(c.name, name, sizeof c.name - 1);
    c.mode = mode;
    c.port_count = port_count;
    return Record(c);
}

int32_t PLCLINK_DRV_CALL Drv_Close(void) { return Record(Call(REC_CLOSE, 0)); }

int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    RecCall c = Call(REC_OPEN_PORT, 0);
    memcpy(c.address, address->bytes, 6);
    c.buffer = port_out;
    // Record locks and unlocks by itself, so the lock for the port queue is taken only after it
    // returns.
    int32_t r = Record(c);
    if (r == 0) {
        std::lock_guard<std::mutex> guard(lock);
        // Port 1 is handed out when no port is queued. A failed open writes no port and uses none
        // up.
        int16_t port = 1;
        if (!ports_out.empty()) {
            port = ports_out.front();
            ports_out.pop_front();
        }
        *port_out = port;
    }
    return r;
}

int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    RecCall c = Call(REC_FETCH, port);
    memcpy(c.address, address->bytes, 6);
    c.buffer = answer;
    int32_t r = Record(c);
    std::lock_guard<std::mutex> guard(lock);
    // A failed fetch leaves the queued answer for the next successful one. With nothing queued, a
    // successful fetch leaves the caller's buffer as it was.
    if (r == 0 && !answers.empty()) {
        std::vector<uint8_t> a = answers.front();
        answers.pop_front();
        // A longer answer is cut to what the driver buffer holds, and the count tells the cut
        // size.
        size_t n = a.size() < DRIVER_DATA_SIZE ? a.size() : DRIVER_DATA_SIZE;
        memcpy(answer->data, a.data(), n);
        answer->count = static_cast<uint8_t>(n);
    }
    return r;
}

int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request) {
    return Record(Send_Call(REC_SEND, port, request));
}

int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port) { return Record(Call(REC_POLL, port)); }

int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port) { return Record(Call(REC_CHECK, port)); }

int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port) { return Record(Call(REC_RELEASE_PORT, port)); }

int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    RecCall c = Call(REC_SEND_LONG, port);
    c.buffer = request;
    // The count is stored low byte first: 0x2C and 0x01 give 0x2C | 0x100 = 300. The record keeps
    // this count even where the copy below is limited to the buffer's size.
    c.count = static_cast<uint32_t>(request->count[0] | (request->count[1] << 8));
    memcpy(c.data, request->data, c.count <= DRIVER_LONG_DATA_SIZE ? c.count : DRIVER_LONG_DATA_SIZE);
    return Record(c);
}

int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    RecCall c = Send_Call(REC_SEND_TIMED, port, request);
    c.timeout = timeout;
    return Record(c);
}
}

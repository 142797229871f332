// The tap: an X_UTW2.dll that forwards every call to the real driver and
// writes one trace line per call. It passes every argument on unchanged and
// only reads the buffers, so the host sees exactly what the driver does.
// Here: DllMain and the ten operations, each one Forward of its own.
#include <windows.h>

#include <string.h>

#include "clock.h"
#include "lines.h"
#include "load.h"
#include "metrics/writer.h"
#include "trace_file.h"

namespace plctap {

namespace {

// What every operation returns when there is no real driver to call.
const int32_t TAP_NO_DRIVER = -1;

void Nothing() {}

// Every operation: the real driver's `op` called with `args` unchanged, or
// TAP_NO_DRIVER when there is none. While tracing or metering, `before`
// runs first (to keep what the call may change), the call is timed and
// handed to `trace` (whose lines meter it, and are written only while
// tracing), and the host then gets the driver's last error back, whatever
// tracing did to it.
template <typename Fn, typename Before, typename Trace, typename... Args>
int32_t Forward(Fn DriverTable::*op, Before before, Trace trace, Args... args) {
    bool entered = Enter_Real_Driver();
    bool metering = Metrics_On();
    if (!Tracing() && !metering) {
        Count_Untraced_Call();
        int32_t direct = entered ? (Real_Driver().*op)(args...) : TAP_NO_DRIVER;
        Leave_Real_Driver(entered);
        return direct;
    }
    before();
    // Metering alone needs only when the call began.
    bool timed = Tracing();
    TracedCall call;
    if (timed) {
        call.at = Now();
    } else {
        call.at.qpc = Qpc();
        call.at.wall = 0;
    }
    call.result = entered ? (Real_Driver().*op)(args...) : TAP_NO_DRIVER;
    call.ticks = timed ? Qpc() - call.at.qpc : 0;
    DWORD error = GetLastError();
    Leave_Real_Driver(entered);
    bool tracing = Tracing();
    // A call whose line is not written is counted where it is dropped.
    if (tracing || metering) {
        call.thread = GetCurrentThreadId();
        trace(call);
    } else {
        Count_Untraced_Call();
    }
    SetLastError(error);
    return call.result;
}

unsigned Count_Of(const DriverBuffer& buffer) { return buffer.count; }

unsigned Count_Of(const LongDriverBuffer& buffer) {
    return static_cast<unsigned>(buffer.count[0] | (buffer.count[1] << 8));
}

// The three sends: the request is traced as it was handed on, whatever the
// driver does to the buffer. `timeout` only for Drv_Send_Timed.
template <typename Fn, typename Buffer, typename... More>
int32_t Forward_Send(Fn DriverTable::*op, DriverOp name, const int32_t* timeout, int32_t port, Buffer* request,
                     More... more) {
    const unsigned room = sizeof request->data;
    unsigned count = 0;
    uint8_t copy[DRIVER_LONG_DATA_SIZE];
    static_assert(sizeof copy >= room, "room for the request");
    auto keep = [&] {
        if (request != nullptr) {
            count = Count_Of(*request);
            memcpy(copy, request->data, count < room ? count : room);
        }
    };
    auto trace = [&](const TracedCall& call) {
        Line line;
        Make_Send_Line(line, call, name, port, timeout, request != nullptr ? copy : nullptr, count);
        Trace_Call(line, port);
    };
    return Forward(op, keep, trace, port, request, more...);
}

// Drv_Check and Drv_Release_Port: a port in, a result out.
template <typename Fn>
int32_t Forward_Port(Fn DriverTable::*op, DriverOp name, int32_t port) {
    return Forward(
        op, Nothing,
        [&](const TracedCall& call) {
            Line line;
            Make_Port_Line(line, call, name, port);
            Trace_Call(line, port);
        },
        port);
}

}  // namespace

}  // namespace plctap

using namespace plctap;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        Attach_Tap(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Polls still running are written.
        Detach_Tap(reserved != nullptr);
    }
    return TRUE;
}

int32_t PLCLINK_DRV_CALL Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    return Forward(
        &DriverTable::Drv_Open, Nothing,
        [&](const TracedCall& call) {
            Line line;
            Make_Open_Line(line, call, name, mode, port_count);
            Trace_Call(line, -1);
        },
        name, mode, port_count);
}

int32_t PLCLINK_DRV_CALL Drv_Close(void) {
    return Forward(&DriverTable::Drv_Close, Nothing, [](const TracedCall& call) {
        Line line;
        Make_Close_Line(line, call);
        Trace_Call_After_All_Runs(line);
    });
}

int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    return Forward(
        &DriverTable::Drv_Open_Port, Nothing,
        [&](const TracedCall& call) {
            int16_t port = -1;
            const int16_t* given = nullptr;
            if (call.result == 0 && port_out != nullptr) {
                port = *port_out;
                given = &port;
            }
            Line line;
            Make_Open_Port_Line(line, call, address, given);
            // A port handed out again starts with no poll run of its own.
            Trace_Call(line, port);
        },
        address, port_out);
}

int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    return Forward(
        &DriverTable::Drv_Fetch, Nothing,
        [&](const TracedCall& call) {
            Line line;
            Make_Fetch_Line(line, call, port, address, answer);
            Trace_Call(line, port);
        },
        port, address, answer);
}

int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request) {
    return Forward_Send(&DriverTable::Drv_Send, DriverOp::Send, nullptr, port, request);
}

int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    return Forward_Send(&DriverTable::Drv_Send_Timed, DriverOp::Send_Timed, &timeout, port, request, timeout);
}

int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    return Forward_Send(&DriverTable::Drv_Send_Long, DriverOp::Send_Long, nullptr, port, request);
}

int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port) {
    return Forward(
        &DriverTable::Drv_Poll, Nothing,
        [&](const TracedCall& call) {
            Meter_Poll(call, port);
            Trace_Poll(call, port);
        },
        port);
}

int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port) {
    return Forward_Port(&DriverTable::Drv_Check, DriverOp::Check, port);
}

int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port) {
    return Forward_Port(&DriverTable::Drv_Release_Port, DriverOp::Release_Port, port);
}

}  // extern "C"

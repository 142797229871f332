// Control interface of the recording X_UTW2.dll used by the Windows
// integration tests. Operations are named by their driver ordinals, which
// cross between the two DLLs as plain numbers.
#pragma once

#include <stdint.h>

#include "driver/driver_ops.h"

enum RecOp : int32_t {
    REC_OPEN = Driver_Op_Ordinal(DriverOp::Open),
    REC_CLOSE = Driver_Op_Ordinal(DriverOp::Close),
    REC_OPEN_PORT = Driver_Op_Ordinal(DriverOp::Open_Port),
    REC_FETCH = Driver_Op_Ordinal(DriverOp::Fetch),
    REC_SEND = Driver_Op_Ordinal(DriverOp::Send),
    REC_POLL = Driver_Op_Ordinal(DriverOp::Poll),
    REC_CHECK = Driver_Op_Ordinal(DriverOp::Check),
    REC_RELEASE_PORT = Driver_Op_Ordinal(DriverOp::Release_Port),
    REC_SEND_LONG = Driver_Op_Ordinal(DriverOp::Send_Long),
    REC_SEND_TIMED = Driver_Op_Ordinal(DriverOp::Send_Timed)
};

struct RecCall {
    int32_t op;
    int32_t port;
    int32_t mode;        // Drv_Open
    int32_t port_count;  // Drv_Open
    int32_t timeout;     // Drv_Send_Timed
    char name[64];       // Drv_Open
    uint8_t address[6];  // Drv_Open_Port, Drv_Fetch
    uint32_t count;      // count field of a send's buffer
    uint8_t data[1024];  // data of a send's buffer
    const void* buffer;
    int64_t at_us;  // when it came, on the performance counter
};

extern "C" {
typedef void (*Rec_Reset_Fn)(void);
typedef void (*Rec_Script_Fn)(int32_t op, int32_t result);         // next result of op
typedef void (*Rec_Default_Fn)(int32_t op, int32_t result);        // result once the script is used up
typedef void (*Rec_Port_Out_Fn)(int16_t port);                     // next port Drv_Open_Port writes
typedef void (*Rec_Answer_Fn)(const uint8_t* data, int32_t size);  // next answer a successful fetch writes
typedef int32_t (*Rec_Call_Count_Fn)(void);
typedef int32_t (*Rec_Get_Call_Fn)(int32_t index, RecCall* out);
}

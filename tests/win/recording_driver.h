// Control interface of the recording X_UTW2.dll used by the Windows
// integration tests. Operations are named by their driver ordinals.
#pragma once

#include <stdint.h>

enum RecOp {
    REC_OPEN = 1,
    REC_CLOSE = 2,
    REC_OPEN_PORT = 4,
    REC_FETCH = 5,
    REC_SEND = 6,
    REC_POLL = 7,
    REC_CHECK = 8,
    REC_RELEASE_PORT = 9,
    REC_SEND_LONG = 14,
    REC_SEND_TIMED = 15
};

struct RecCall {
    int32_t op;
    int32_t port;
    int32_t mode;       // Drv_Open
    int32_t port_count; // Drv_Open
    int32_t timeout;    // Drv_Send_Timed
    char name[64];      // Drv_Open
    uint8_t address[6]; // Drv_Open_Port, Drv_Fetch
    uint32_t count;     // count field of a send's buffer
    uint8_t data[1024]; // data of a send's buffer
    const void* buffer;
};

extern "C" {
typedef void (*Rec_Reset_Fn)(void);
typedef void (*Rec_Script_Fn)(int32_t op, int32_t result);        // next result of op
typedef void (*Rec_Default_Fn)(int32_t op, int32_t result);       // result once the script is used up
typedef void (*Rec_Port_Out_Fn)(int16_t port);                    // next port Drv_Open_Port writes
typedef void (*Rec_Answer_Fn)(const uint8_t* data, int32_t size); // next answer a successful fetch writes
typedef int32_t (*Rec_Call_Count_Fn)(void);
typedef int32_t (*Rec_Get_Call_Fn)(int32_t index, RecCall* out);
}

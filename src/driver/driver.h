/* Adapter to the closed driver library X_UTW2.dll: its records and the ten
 * operations plclink calls, bound by ordinal (see X_UTW2.def). */
#ifndef PLCLINK_DRIVER_H
#define PLCLINK_DRIVER_H

#include <stddef.h>
#include <stdint.h>

/* The driver is called with __stdcall on 32-bit Windows, the platform
 * convention elsewhere. Change it here and nowhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLCLINK_DRV_CALL __stdcall
#else
#define PLCLINK_DRV_CALL
#endif

#ifdef __cplusplus
#define PLCLINK_DRV_STATIC_ASSERT(c, m) static_assert(c, m)
extern "C" {
#else
#define PLCLINK_DRV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define DRIVER_DATA_SIZE 128
#define DRIVER_LONG_DATA_SIZE 1024

#pragma pack(push, 1)

/* Byte 0 is 0x20, bytes 1 to 5 the five address numbers of the tool text. */
typedef struct StationAddress {
    uint8_t bytes[6];
} StationAddress;

/* Data, then the number of data bytes in one unsigned byte. */
typedef struct DriverBuffer {
    uint8_t data[DRIVER_DATA_SIZE];
    uint8_t count;
} DriverBuffer;

/* Data, then the number of data bytes, 16-bit little-endian. */
typedef struct LongDriverBuffer {
    uint8_t data[DRIVER_LONG_DATA_SIZE];
    uint8_t count[2];
} LongDriverBuffer;

#pragma pack(pop)

PLCLINK_DRV_STATIC_ASSERT(sizeof(StationAddress) == 6, "StationAddress is 6 bytes");
PLCLINK_DRV_STATIC_ASSERT(sizeof(DriverBuffer) == 129, "DriverBuffer is 129 bytes");
PLCLINK_DRV_STATIC_ASSERT(offsetof(DriverBuffer, count) == 128, "count follows the data");
PLCLINK_DRV_STATIC_ASSERT(sizeof(LongDriverBuffer) == 1026, "LongDriverBuffer is 1026 bytes");
PLCLINK_DRV_STATIC_ASSERT(offsetof(LongDriverBuffer, count) == 1024, "count follows the data");

/* Every operation returns 0 on success. Ports travel as 32-bit values. */
int32_t PLCLINK_DRV_CALL Drv_Open(const char* name, int32_t mode, int32_t port_count); /* ordinal 1 */
int32_t PLCLINK_DRV_CALL Drv_Close(void);                                             /* ordinal 2 */
int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out);   /* ordinal 4 */
int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer); /* 5 */
int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request);               /* ordinal 6 */
int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port);                                      /* ordinal 7 */
int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port);                                     /* ordinal 8 */
int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port);                              /* ordinal 9 */
int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request);      /* ordinal 14 */
int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout); /* 15 */

#ifdef __cplusplus
}
#endif

#endif

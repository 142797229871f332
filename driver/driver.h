/* Adapter to the closed driver library X_UTW2.dll: its records and the ten
 * operations plclink calls, bound by ordinal. */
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

/* The driver reads and writes these records in place, so their layout is the
 * driver's and must never change: the library's port table (link/link.h)
 * embeds them, and every driver double relies on the same bytes. */
PLCLINK_DRV_STATIC_ASSERT(sizeof(StationAddress) == 6, "StationAddress is 6 bytes");
PLCLINK_DRV_STATIC_ASSERT(sizeof(DriverBuffer) == 129, "DriverBuffer is 129 bytes");
PLCLINK_DRV_STATIC_ASSERT(offsetof(DriverBuffer, count) == 128, "count follows the data");
PLCLINK_DRV_STATIC_ASSERT(sizeof(LongDriverBuffer) == 1026, "LongDriverBuffer is 1026 bytes");
PLCLINK_DRV_STATIC_ASSERT(offsetof(LongDriverBuffer, count) == 1024, "count follows the data");

/* The ten operations as one list, X(name, ordinal) for Drv_<name>, in
 * ordinal order. driver/driver_ops.h turns it into values, names and
 * ordinals for C++, by which the simulator, the test doubles, the fuzz target
 * and the soak name and count calls; driver/driver_table.h into the typed
 * table through which the native shared build, the tap and its benchmark bind
 * a driver at run time. The build makes every .def file from it
 * (cmake/lists.cmake), the import library's and the stand-ins' alike;
 * scripts/check-copies.py reads the copies that stay written by hand. */
#define PLCLINK_DRIVER_OPS(X) \
    X(Open, 1)                \
    X(Close, 2)               \
    X(Open_Port, 4)           \
    X(Fetch, 5)               \
    X(Send, 6)                \
    X(Poll, 7)                \
    X(Check, 8)               \
    X(Release_Port, 9)        \
    X(Send_Long, 14)          \
    X(Send_Timed, 15)

/* What plclink relies on of each operation. Whatever stands in the driver's
 * place (the simulator, the test doubles, a tap) keeps to this.
 *
 * Every operation returns 0 on success and anything else on failure; plclink
 * tells only 0 from the rest, except that UNITObis hands the low 16 bits of a
 * failed resend to the host. Ports travel as the host's 16-bit number
 * sign-extended; only Drv_Release_Port is handed numbers outside 1 to 16.
 * Records pass by pointer into plclink's static tables: the address is one
 * for all ports, and each port's buffers keep their place for the life of the
 * library. plclink holds no lock: calls on different ports may come at once
 * from different threads; Drv_Open and Drv_Close never overlap another call. */

/* Ordinal 1. Opens the driver named by `name` (NUL-terminated, at most 49
 * characters, valid only during the call) with `mode` 1 and `port_count` 16,
 * the size of plclink's port table. 0: the driver is open under that name.
 * Called again without a Drv_Close whenever the host picks a tool; failure
 * leaves plclink's record of the driver as it was. */
int32_t PLCLINK_DRV_CALL Drv_Open(const char* name, int32_t mode, int32_t port_count);

/* Ordinal 2. Closes the driver. Called before any open, more than once, and
 * from any thread; the result is ignored. */
int32_t PLCLINK_DRV_CALL Drv_Close(void);

/* Ordinal 4. Opens a port to the station at `address`. 0: the port's number
 * is written to `port_out`; plclink holds ports 1 to 16 and releases any other
 * number at once. On failure `port_out` is not read (the host sees whatever
 * the driver left there). */
int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out);

/* Ordinal 5. Hands over the answer waiting on the port. 0: the answer's count
 * is in `answer->count` and that many bytes from `answer->data[0]`; a count of
 * 0 writes no data byte (plclink's 0xFF marker in data[0] then stays), and a
 * count above 128 is taken as a failed fetch. The answer is then gone from the
 * port. With nothing ready the fetch fails and writes nothing, and an answer
 * still on its way stays for a later fetch. plclink fetches before every send
 * to discard a leftover answer (result ignored), and after a poll gave 0 to
 * collect one. */
int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer);

/* Ordinal 6. Takes the request in `request` (count 0 to 128, never more).
 * 0: taken, and its answer will be reported by Drv_Poll. The driver reads the
 * buffer and never writes it: a resend hands the same buffer again. */
int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request);

/* Ordinal 7. 0: an answer is ready, so the next Drv_Fetch delivers it. Any
 * other value: not yet; the HSL wait polls again every 5 ms, every other
 * driver gets one poll per wait. Changes nothing. */
int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port);

/* Ordinal 8. Asked after the discarding fetch, before every send. 0: the port
 * may take a new request. Failure stops UNITO, UNITOL and a resend with 105;
 * UNITO_TIMEOUT sends anyway. */
int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port);

/* Ordinal 9. Releases the port. The host's number comes unchecked, so any
 * 16-bit value may arrive and must simply fail when no such port is open.
 * 0: released; anything else gives the host 1. */
int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port);

/* Ordinal 14. As Drv_Send for the long buffer: count 0 to 1024, 16-bit
 * little-endian. A resend of a port that never carried a long request hands
 * this buffer with whatever it holds, count 0 at first. */
int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request);

/* Ordinal 15. As Drv_Send, with the host's `timeout` passed unchanged (its
 * unit is the driver's). Called even when Drv_Check refused the port. */
int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif

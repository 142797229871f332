/*
 * plclink.h -- the interface of plclink.dll, the message link between a host
 * program on the PC of a numerical control and its PLC.
 *
 * Usage in short: open the link (SetPLCTool or Open_Unite), obtain a port
 * (Get_Port), send a request (UNITO, UNITOL or UNITO_TIMEOUT), collect the
 * answer (UNITI, UNITI_2 or UNITI_TIMEOUT), release the port (Free_Port),
 * close the link (Close_Unite).
 *
 * Threading: the library takes no locks. A call that opens or closes the link
 * (SetPLCTool, Open_Unite, Close_Unite, ShutDownPCNC) must not overlap any
 * other call. Calls on one port must not overlap one another. Calls on
 * different ports may overlap.
 */
#ifndef PLCLINK_H
#define PLCLINK_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every entry: __stdcall on 32-bit Windows, the
 * platform convention on 64-bit. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLCLINK_CALL __stdcall
#else
#define PLCLINK_CALL
#endif

/* Hosts import the entries; the library itself exports them through its .def
 * file, so it needs no attribute. */
#if defined(_WIN32) && !defined(PLCLINK_BUILDING)
#define PLCLINK_API __declspec(dllimport)
#else
#define PLCLINK_API
#endif

/* Visual Studio's C compiler knows _Static_assert only from 2019 16.8 on
 * (_MSC_VER 1928), and only in its C11 mode; elsewhere an array of negative
 * size stops the compile instead. */
#define PLCLINK_JOIN_(a, b) a##b
#define PLCLINK_JOIN(a, b) PLCLINK_JOIN_(a, b)
#ifdef __cplusplus
#define PLCLINK_STATIC_ASSERT(c, m) static_assert(c, m)
extern "C" {
#elif defined(_MSC_VER) && (_MSC_VER < 1928 || !defined(__STDC_VERSION__) || __STDC_VERSION__ < 201112L)
#define PLCLINK_STATIC_ASSERT(c, m) typedef char PLCLINK_JOIN(plclink_static_assert_, __LINE__)[(c) ? 1 : -1]
#else
#define PLCLINK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- Result codes ------------------------------------------------------ */

/* What each code means for each entry is on the entry's page: docs/index.md
 * lists the entries and links each page. */
#define PLCLINK_OK 0                 /* success */
#define PLCLINK_OPEN_FAILED (-1)     /* the driver refused to open, or a network tool text lacks a
                                        complete address (or the tool is NULL) */
#define PLCLINK_TOO_LONG 1           /* the request is longer than the port's buffer (128 bytes
                                        short, 1024 long) */
#define PLCLINK_RELEASE_REFUSED 1    /* the driver refused to release the port */
#define PLCLINK_NOT_OPEN 2           /* the link is not open */
#define PLCLINK_EMPTY_REQUEST 2      /* the request is empty */
#define PLCLINK_NO_PORT 3            /* the driver gave no port (or one outside 1 to 16, or the
                                        pointer is NULL) */
#define PLCLINK_OUTSTANDING 3        /* the port still has an outstanding request */
#define PLCLINK_DRIVER_REFUSED 6     /* the driver refused the request, the resend or the fetch of
                                        the answer (or reported more than 128 answer bytes) */
#define PLCLINK_RESEND_REFUSED 101   /* the HSL resend after a failed wait was refused */
#define PLCLINK_REFETCH_FAILED 102   /* the answer did not fit the record and the wait or fetch for
                                        another one failed */
#define PLCLINK_NO_ANSWER 103        /* no answer within the wait */
#define PLCLINK_DOES_NOT_FIT 104     /* the answer does not fit the host's record */
#define PLCLINK_PORT_BUSY 105        /* the driver reports that the port cannot take a new request */
#define PLCLINK_BAD_PORT 107         /* the port number is outside 1 to 16 */
#define PLCLINK_ANSWER_FF 146        /* the answer begins with the byte 0xFF; the record is filled
                                        as for 0 */

#define PLCLINK_PORT_MIN 1
#define PLCLINK_PORT_MAX 16
#define PLCLINK_SHORT_DATA 128       /* data bytes of a short request, and of any answer */
#define PLCLINK_LONG_DATA 1024       /* data bytes of a long request (UNITOL) */
#define PLCLINK_DEFAULT_WAIT_MS 30000

/* ---- MessageRecord ----------------------------------------------------- */

/*
 * The host's record for a request or an answer, without gaps, little-endian.
 *
 * Request: the library reads `length` data bytes from `data`; `capacity` is
 * not read.
 * Answer: the host sets `capacity` to the number of bytes after that field,
 * that is 2 (for `length`) plus the room for data; the library writes `length`
 * and `data`, and only when the call returns 0 or 146.
 *
 * The library never touches bytes past `data[length]` of a request nor past
 * the `capacity` of an answer, so a host may allocate a shorter record than
 * this declaration as long as those fields tell the truth.
 */
#pragma pack(push, 1)
typedef struct MessageRecord {
    uint16_t capacity;
    uint16_t length;
    uint8_t data[PLCLINK_LONG_DATA];
} MessageRecord;
#pragma pack(pop)

/* Hosts in any language lay the record out by these offsets: they are the
 * contract, and the library reads and writes the fields at them as bytes. */
PLCLINK_STATIC_ASSERT(offsetof(MessageRecord, capacity) == 0, "capacity at offset 0");
PLCLINK_STATIC_ASSERT(offsetof(MessageRecord, length) == 2, "length at offset 2");
PLCLINK_STATIC_ASSERT(offsetof(MessageRecord, data) == 4, "data at offset 4");
PLCLINK_STATIC_ASSERT(sizeof(MessageRecord) == 4 + PLCLINK_LONG_DATA, "no padding");

/* ---- Identity and placeholders ------------------------------------------ */

/* Get_Ident (ordinal 1): returns 10. Any thread, any time. */
PLCLINK_API int16_t PLCLINK_CALL Get_Ident(void);

/* HPFS_Req (ordinal 8), also exported as HPFS_Req2 (ordinal 9): the argument
 * is not read; returns 0 and does nothing. Any thread, any time. */
PLCLINK_API int32_t PLCLINK_CALL HPFS_Req(int32_t unused);
PLCLINK_API int32_t PLCLINK_CALL HPFS_Req2(int32_t unused);

/* HPFS_Req3 (ordinal 10): the arguments are not read; returns 0 and does
 * nothing. Any thread, any time. */
PLCLINK_API int32_t PLCLINK_CALL HPFS_Req3(int32_t unused1, int32_t unused2);

/* ---- The link ------------------------------------------------------------ */

/*
 * SetPLCTool (ordinal 12): opens the driver named by a tool text and records
 * the PLC's station address.
 *   tool: writable NUL-terminated text "NAME,a,b,c,d,e" (or "NAME a.b.c.d.e").
 *     The driver name ends at the first ',' (or, with none, the first space)
 *     of its first 49 characters. The text is rewritten in place as far as
 *     the address was read: the first separator becomes a space, each later
 *     one a '.'. Numbers are decimal, with optional sign; their low 8 bits
 *     are used. A number past the 32-bit range is read modulo 2^32, which
 *     keeps its low 8 bits exact.
 *     A text containing FIP, fip, ETH, eth, FPP or fpp (exact case) names a
 *     network driver and must carry five numbers; any other text without
 *     them gets the default address 0x20 00 FE 00 00 00.
 * Returns:
 *   0   the driver is open; the calling thread owns the link if nobody did.
 *   -1  tool is NULL, a network text lacks five numbers (nothing opened), or
 *       the driver refused to open (the new address is kept).
 * Threading: must not overlap any other call.
 */
PLCLINK_API int16_t PLCLINK_CALL SetPLCTool(char* tool);

/*
 * Open_Unite (ordinal 2): opens the default link "com1: PLC Serial Link"
 * with the default address, unless the link is already open.
 * Returns:
 *   0   the link is open (also when it already was: then nothing is done).
 *   -1  the driver refused to open.
 * Threading: must not overlap any other call.
 */
PLCLINK_API int16_t PLCLINK_CALL Open_Unite(void);

/*
 * Close_Unite (ordinal 3): closes the driver. Only when called by the thread
 * that opened the link is the link marked closed; from any other thread the
 * driver is closed but the link still counts as open.
 * Returns: 0 always.
 * Threading: must not overlap any other call.
 */
PLCLINK_API int16_t PLCLINK_CALL Close_Unite(void);

/*
 * ShutDownPCNC (ordinal 13): closes the driver and logs the interactive user
 * off Windows (ExitWindowsEx with flags 0). The link state is not changed.
 * Returns: the result of ExitWindowsEx, non-zero when the log-off started.
 * Threading: must not overlap any other call.
 */
PLCLINK_API int32_t PLCLINK_CALL ShutDownPCNC(void);

/* ---- Ports --------------------------------------------------------------- */

/*
 * Get_Port (ordinal 4): asks the driver for a port to the station address.
 *   port_out: receives the port number (1 to 16).
 * Returns:
 *   0   the port is open and idle (a request still marked on it is forgotten).
 *   2   the link is not open; the driver is not called.
 *   3   the driver gave no port (port_out holds what it left there), the
 *       driver gave a number outside 1 to 16 (that port is released again),
 *       or port_out is NULL (the driver is not called).
 * Threading: may overlap calls on other ports only.
 */
PLCLINK_API int16_t PLCLINK_CALL Get_Port(int16_t* port_out);

/*
 * Free_Port (ordinal 5): releases a port. Any number goes to the driver.
 * Returns:
 *   0   released.
 *   1   the driver refused to release the port.
 *   2   the link is not open; the driver is not called.
 * Threading: may overlap calls on other ports only.
 */
PLCLINK_API int16_t PLCLINK_CALL Free_Port(int16_t port);

/* ---- Sending --------------------------------------------------------------- */

/*
 * UNITO (ordinal 6): sends a short request (1 to 128 data bytes) and marks the
 * port outstanding until the next receive call on it.
 *   port: 1 to 16.  request: `length` and `data` are read (NULL reads as empty).
 * Returns, in the order they are tested:
 *   107 port outside 1 to 16.
 *   3   the port has an outstanding request (nothing changes).
 *   105 the driver reports the port cannot take a new request.
 *   2   the request is empty.
 *   1   the request is longer than 128 bytes.
 *   6   the driver refused the request.
 *   0   sent.
 * Threading: must not overlap other calls on the same port.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITO(int16_t port, const MessageRecord* request);

/*
 * UNITO_TIMEOUT (ordinal 16): as UNITO, through the driver's timed send, with
 * `timeout` handed to the driver unchanged. An empty request is sent, and the
 * driver's "port busy" answer does not stop the send.
 * Returns: 107, 3, 1, 6 or 0, as for UNITO.
 * Threading: must not overlap other calls on the same port.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITO_TIMEOUT(int16_t port, const MessageRecord* request,
                                               int32_t timeout);

/*
 * UNITOL (ordinal 17): as UNITO for a long request of 0 to 1024 data bytes.
 * Returns: 107, 3, 105, 1 (longer than 1024), 6 or 0, as for UNITO.
 * Threading: must not overlap other calls on the same port.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITOL(int16_t port, const MessageRecord* request);

/*
 * UNITObis (ordinal 11): sends the port's last request again: the short
 * request when the port's last send attempt was a successful UNITO or
 * UNITO_TIMEOUT (resent without a time-out), else the long request buffer. Every call but UNITObis(-1) adds 1 to a process-wide counter that
 * wraps from 65535 to 0.
 *   port: 1 to 16, or -1 to read the counter.
 * Returns:
 *   port -1: the counter, not counting this call.
 *   107 port outside 1 to 16.
 *   3   the port has an outstanding request.
 *   105 the driver reports the port cannot take a new request.
 *   the low 16 bits of the driver's send result: 0 when sent; a failure whose
 *   low 16 bits are 0 is reported as 6.
 * Threading: must not overlap other calls on the same port; the counter is
 * exact when calls on different ports overlap.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITObis(int16_t port);

/* ---- Receiving ------------------------------------------------------------- */

/*
 * UNITI (ordinal 7): collects the answer on a port into the host's record.
 * With the HSL driver (a driver name containing HSL or hsl) a wait polls
 * every 5 ms for up to 30000 ms, and a failed first wait resends the request
 * once (UNITObis); with other drivers a wait is one poll. With no answer the
 * call thus returns 103 after two waits (about 60 s on the HSL driver); a
 * third wait follows only an answer that does not fit the record. The port
 * is idle afterwards, whatever the result.
 *   port: 1 to 16.  answer: `capacity` is read; `length` and `data` are
 *   written only when the result is 0 or 146 (NULL reads as capacity 0).
 * Returns:
 *   107 port outside 1 to 16.
 *   101 the HSL resend was refused.
 *   103 no answer within the wait.
 *   6   the driver refused the fetch (or reported more than 128 bytes).
 *   102 the answer did not fit and the wait or fetch of another one failed.
 *   104 the answer does not fit the record (capacity < length + 2).
 *   146 the answer begins with 0xFF; the record is filled as for 0.
 *   0   the answer stands in the record.
 * Threading: must not overlap other calls on the same port; sleeps in the
 * calling thread while it waits.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITI(int16_t port, MessageRecord* answer);

/*
 * UNITI_2 (ordinal 14): as UNITI; when the answer does not begin with the low
 * 8 bits of `code`, the driver fetches once more at once and that answer is
 * taken, whatever its first byte.
 * Returns: as UNITI; 6 also when the second fetch fails.
 * Threading: as UNITI.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITI_2(int16_t port, MessageRecord* answer, int32_t code);

/*
 * UNITI_TIMEOUT (ordinal 15): as UNITI with waits of `timeout` ms each.
 * Returns: as UNITI.
 * Threading: as UNITI.
 */
PLCLINK_API int16_t PLCLINK_CALL UNITI_TIMEOUT(int16_t port, MessageRecord* answer,
                                               uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif

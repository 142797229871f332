/* Link management: the process-wide link state, the port table, and the
 * internal functions the exchange shares with it. */
#ifndef PLCLINK_LINK_H
#define PLCLINK_LINK_H

#include <stddef.h>
#include <stdint.h>

#include "driver/driver.h"

#define LINK_NAME_FIELD 52 /* the field; stored names are at most 49 characters */
#define LINK_NAME_MAX 49
#define LINK_PORT_COUNT 16

struct LinkState {
    char driver_name[LINK_NAME_FIELD]; /* name given to the last successful Drv_Open */
    StationAddress address;            /* handed to Drv_Open_Port and Drv_Fetch */
    uint16_t opened;                   /* 1 while the link is open */
    uint32_t owner_thread;             /* thread that opened the link, 0 for none */
    uint16_t hsl;                      /* driver_name names the HSL driver; kept with it */
};

/* Seen by no host, but the same on x86 and x64 (fixed-width fields, no
 * padding): `address` is handed to the driver in place, and the tests compare
 * the state byte for byte. */
static_assert(offsetof(LinkState, driver_name) == 0, "LinkState layout");
static_assert(offsetof(LinkState, address) == 52, "LinkState layout");
static_assert(offsetof(LinkState, opened) == 58, "LinkState layout");
static_assert(offsetof(LinkState, owner_thread) == 60, "LinkState layout");
static_assert(offsetof(LinkState, hsl) == 64, "LinkState layout");
static_assert(sizeof(LinkState) == 68, "LinkState layout");

/* The kind of a request: the buffer that holds it. The senders are told it,
 * last_kind records it (in these values), and a resend sends that buffer. */
enum RequestKind : uint16_t { KIND_NONE = 0, KIND_LONG = 1, KIND_SHORT = 2 };

/* One per port. Aligned to a cache line so that calls on neighbouring ports
 * never write the same line. */
struct alignas(64) PortSlot {
    DriverBuffer answer;
    DriverBuffer request;
    LongDriverBuffer long_request;
    uint16_t pending;   /* 1 from a successful send until the next receive call */
    uint16_t last_kind; /* KIND_NONE, KIND_LONG or KIND_SHORT */
};

/* The driver is handed pointers to the three buffers, each in its own layout
 * (driver/driver.h), back to back; the slot is a whole number of cache lines,
 * which is what the alignment is for. */
static_assert(offsetof(PortSlot, answer) == 0, "PortSlot layout");
static_assert(offsetof(PortSlot, request) == 129, "PortSlot layout");
static_assert(offsetof(PortSlot, long_request) == 258, "PortSlot layout");
static_assert(offsetof(PortSlot, pending) == 1284, "PortSlot layout");
static_assert(offsetof(PortSlot, last_kind) == 1286, "PortSlot layout");
static_assert(sizeof(PortSlot) == 1344, "PortSlot layout");

extern LinkState link_state;
extern PortSlot port_table[LINK_PORT_COUNT];

/* The slot of a port number, or null outside 1 to 16. Inline: every
 * exchange call looks it up. */
static inline PortSlot* Get_Slot(int32_t port) {
    if (port < 1 || port > LINK_PORT_COUNT) {
        return nullptr;
    }
    return &port_table[port - 1];
}

/* Run on process attach: the link starts closed. */
void Link_Process_Attach(void);

/* Whether `text` contains `mark`, exact case. */
bool Contains_Text(const char* text, const char* mark);

bool Is_Network_Driver(const char* tool);

/* Fills `name` (LINK_NAME_MAX + 1 bytes) and `address` from the tool text,
 * rewriting its separators in place; true when all five numbers were read.
 * An incomplete address keeps the bytes already read. */
bool Parse_Tool(char* tool, char* name, StationAddress* address);

#endif

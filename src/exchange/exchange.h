/* Message exchange internals shared by the senders and the receivers. */
#ifndef PLCLINK_EXCHANGE_H
#define PLCLINK_EXCHANGE_H

#include <stdint.h>

#include "link/link.h"
#include "plclink.h"

/* The host's records may sit at any address and be shorter than the
 * declared MessageRecord, so their fields are read and written as bytes
 * (little-endian). A null record reads as capacity 0 and length 0. */
static inline uint16_t Record_Field(const MessageRecord* record, int offset) {
    if (record == nullptr) {
        return 0;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record) + offset;
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

static inline uint16_t Record_Capacity(const MessageRecord* record) { return Record_Field(record, 0); }

static inline uint16_t Record_Length(const MessageRecord* record) { return Record_Field(record, 2); }

static inline const uint8_t* Record_Data(const MessageRecord* record) {
    return reinterpret_cast<const uint8_t*>(record) + 4;
}

/* UNITObis without the exported calling convention, for the HSL resend. */
int16_t Resend_Request(int16_t port);

/* Bodies shared by several entries are inlined into each, so that every
 * entry is compiled for its own sender or receiver alone. */
#define PLCLINK_INLINE inline __attribute__((always_inline))

#endif

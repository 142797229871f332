/*
 * Makes an exchange from plain driver calls on buffers kept per port. A send takes away any
 * leftover answer, checks the port, copies the request into the port's buffer and sends it; a
 * receive polls, fetches and copies the answer out. A short request stays in its buffer, so a
 * resend needs an earlier short send on the same port.
 */
#include "bare_sequence.h"

#include <string.h>

#include "driver/driver.h"

namespace {

// Per port, a cache line apart, as the library keeps its slots.
struct alignas(64) BarePort {
    DriverBuffer answer;
    DriverBuffer request;
    LongDriverBuffer long_request;
};

BarePort bare_ports[17];
StationAddress bare_address = {{0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}};

// Bytes 2 and 3 hold the length, low byte first: 0x00, 0x04 gives 4 << 8 = 1024.
inline uint16_t Length_Of(const MessageRecord* record) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    return static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
}

}  // namespace

int Bare_Send_Short(int32_t port, const MessageRecord* request) {
    BarePort& p = bare_ports[port];
    // The result is ignored because finding no leftover is normal on an idle port.
    Drv_Fetch(port, &bare_address, &p.answer);
    if (Drv_Check(port) != 0) {
        return 1;
    }
    uint16_t n = Length_Of(request);
    memcpy(p.request.data, request->data, n);
    p.request.count = static_cast<uint8_t>(n);
    return Drv_Send(port, &p.request) == 0 ? 0 : 1;
}

int Bare_Send_Long(int32_t port, const MessageRecord* request) {
    BarePort& p = bare_ports[port];
    Drv_Fetch(port, &bare_address, &p.answer);
    if (Drv_Check(port) != 0) {
        return 1;
    }
    uint16_t n = Length_Of(request);
    memcpy(p.long_request.data, request->data, n);
    p.long_request.count[0] = static_cast<uint8_t>(n & 0xFF);
    p.long_request.count[1] = static_cast<uint8_t>(n >> 8);
    return Drv_Send_Long(port, &p.long_request) == 0 ? 0 : 1;
}

int Bare_Resend_Short(int32_t port) {
    BarePort& p = bare_ports[port];
    Drv_Fetch(port, &bare_address, &p.answer);
    if (Drv_Check(port) != 0) {
        return 1;
    }
    return Drv_Send(port, &p.request) == 0 ? 0 : 1;
}

int Bare_Receive(int32_t port, MessageRecord* answer) {
    BarePort& p = bare_ports[port];
    if (Drv_Poll(port) != 0 || Drv_Fetch(port, &bare_address, &p.answer) != 0) {
        return 1;
    }
    uint8_t n = p.answer.count;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(answer);
    bytes[2] = n;
    // The driver's count is a single byte, so the length's high byte is 0.
    bytes[3] = 0;
    memcpy(bytes + 4, p.answer.data, n);
    return 0;
}

#include <stddef.h>
#include <string.h>

#include "exchange/exchange.h"

// Every UNITObis call but the read of it counts here; calls on different
// ports may overlap, so it is only ever touched atomically. It has a cache
// line of its own, the one line the exchange writes that ports share.
struct alignas(64) ResendCounter {
    uint16_t value;
};
static_assert(sizeof(ResendCounter) == 64, "the counter fills its cache line");
static_assert(offsetof(ResendCounter, value) == 0, "ResendCounter layout");
static ResendCounter resend_count;

// UNITO and UNITO_TIMEOUT send a short request, UNITOL a long one. The timed
// send differs from the plain one in the driver call, and in going on past a
// busy port and with an empty request.
static PLCLINK_INLINE int16_t Send_Request(int16_t port, const MessageRecord* request, RequestKind kind, bool timed,
                                           int32_t timeout) {
    PortSlot* slot = Get_Slot(port);
    if (slot == nullptr) {
        return PLCLINK_BAD_PORT;
    }
    // Refused before anything is touched: the slot still describes the
    // outstanding request, which the HSL resend must be able to send again.
    if (slot->pending != 0) {
        return PLCLINK_OUTSTANDING;
    }
    slot->last_kind = KIND_NONE;
    // Discards an answer still waiting on the port; failing is harmless.
    Drv_Fetch(port, &link_state.address, &slot->answer);
    // The timed send goes on even when the driver reports the port busy.
    if (Drv_Check(port) != 0 && !timed) {
        return PLCLINK_PORT_BUSY;
    }
    uint16_t n = Record_Length(request);
    if (n == 0 && kind == KIND_SHORT && !timed) {
        return PLCLINK_EMPTY_REQUEST;
    }
    int32_t result;
    if (kind == KIND_LONG) {
        if (n > DRIVER_LONG_DATA_SIZE) {
            return PLCLINK_TOO_LONG;
        }
        if (n > 0) {
            memcpy(slot->long_request.data, Record_Data(request), n);
        }
        slot->long_request.count[0] = static_cast<uint8_t>(n & 0xFF);
        slot->long_request.count[1] = static_cast<uint8_t>(n >> 8);
        result = Drv_Send_Long(port, &slot->long_request);
    } else {
        if (n > DRIVER_DATA_SIZE) {
            return PLCLINK_TOO_LONG;
        }
        if (n > 0) {
            memcpy(slot->request.data, Record_Data(request), n);
        }
        slot->request.count = static_cast<uint8_t>(n);
        result = timed ? Drv_Send_Timed(port, &slot->request, timeout) : Drv_Send(port, &slot->request);
    }
    if (result != 0) {
        return PLCLINK_DRIVER_REFUSED;
    }
    slot->pending = 1;
    slot->last_kind = kind;
    return PLCLINK_OK;
}

int16_t PLCLINK_CALL UNITO(int16_t port, const MessageRecord* request) {
    return Send_Request(port, request, KIND_SHORT, false, 0);
}

int16_t PLCLINK_CALL UNITO_TIMEOUT(int16_t port, const MessageRecord* request, int32_t timeout) {
    return Send_Request(port, request, KIND_SHORT, true, timeout);
}

int16_t PLCLINK_CALL UNITOL(int16_t port, const MessageRecord* request) {
    return Send_Request(port, request, KIND_LONG, false, 0);
}

int16_t Resend_Request(int16_t port) {
    if (port == -1) {
        return static_cast<int16_t>(__atomic_load_n(&resend_count.value, __ATOMIC_RELAXED));
    }
    __atomic_fetch_add(&resend_count.value, 1, __ATOMIC_RELAXED);
    PortSlot* slot = Get_Slot(port);
    if (slot == nullptr) {
        return PLCLINK_BAD_PORT;
    }
    if (slot->pending != 0) {
        return PLCLINK_OUTSTANDING;
    }
    Drv_Fetch(port, &link_state.address, &slot->answer);
    if (Drv_Check(port) != 0) {
        return PLCLINK_PORT_BUSY;
    }
    // A resend goes through the plain send even after UNITO_TIMEOUT.
    int32_t result =
        slot->last_kind == KIND_SHORT ? Drv_Send(port, &slot->request) : Drv_Send_Long(port, &slot->long_request);
    int16_t low = static_cast<int16_t>(static_cast<uint16_t>(result & 0xFFFF));
    // The driver's result passes through in 16 bits; one whose low half is 0
    // must still not read as success.
    if (result != 0 && low == 0) {
        return PLCLINK_DRIVER_REFUSED;
    }
    return low;
}

int16_t PLCLINK_CALL UNITObis(int16_t port) { return Resend_Request(port); }

#include <string.h>

#include "exchange/exchange.h"
#include "exchange/wait.h"

// A count above the buffer's data size cannot describe the buffer: such a
// fetch counts as failed, and no byte past the data is ever read.
static PLCLINK_INLINE bool Fetch_Answer(int16_t port, PortSlot* slot) {
    return Drv_Fetch(port, &link_state.address, &slot->answer) == 0 && slot->answer.count <= DRIVER_DATA_SIZE;
}

static PLCLINK_INLINE bool Fits(const MessageRecord* answer, const PortSlot* slot) {
    return Record_Capacity(answer) >= slot->answer.count + 2;
}

static PLCLINK_INLINE int16_t Receive_Answer(int16_t port, MessageRecord* answer, uint32_t timeout, bool match_code,
                                             uint8_t code) {
    PortSlot* slot = Get_Slot(port);
    if (slot == nullptr) {
        return PLCLINK_BAD_PORT;
    }
    slot->pending = 0;
    // A fetch of 0 bytes writes no data byte, so this marker makes an empty
    // answer give 146 with length 0 rather than pass off the previous answer's
    // first byte as its own. Set once per call: every fetch below writes the
    // same buffer.
    slot->answer.data[0] = 0xFF;
    if (Wait_Answer(port, timeout) != 0) {
        if (Is_Hsl_Driver() && Resend_Request(port) != 0) {
            return PLCLINK_RESEND_REFUSED;
        }
        if (Wait_Answer(port, timeout) != 0) {
            return PLCLINK_NO_ANSWER;
        }
    }
    if (!Fetch_Answer(port, slot)) {
        return PLCLINK_DRIVER_REFUSED;
    }
    if (match_code && slot->answer.data[0] != code && !Fetch_Answer(port, slot)) {
        return PLCLINK_DRIVER_REFUSED;
    }
    if (!Fits(answer, slot)) {
        if (Wait_Answer(port, timeout) != 0 || !Fetch_Answer(port, slot)) {
            return PLCLINK_REFETCH_FAILED;
        }
        if (!Fits(answer, slot)) {
            return PLCLINK_DOES_NOT_FIT;
        }
    }
    // Fits() passed, so capacity >= 2 and the record is not null.
    uint8_t n = slot->answer.count;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(answer);
    bytes[2] = n;
    bytes[3] = 0;
    memcpy(bytes + 4, slot->answer.data, n);
    return slot->answer.data[0] == 0xFF ? PLCLINK_ANSWER_FF : PLCLINK_OK;
}

int16_t PLCLINK_CALL UNITI(int16_t port, MessageRecord* answer) {
    return Receive_Answer(port, answer, PLCLINK_DEFAULT_WAIT_MS, false, 0);
}

int16_t PLCLINK_CALL UNITI_2(int16_t port, MessageRecord* answer, int32_t code) {
    return Receive_Answer(port, answer, PLCLINK_DEFAULT_WAIT_MS, true, static_cast<uint8_t>(code & 0xFF));
}

int16_t PLCLINK_CALL UNITI_TIMEOUT(int16_t port, MessageRecord* answer, uint32_t timeout) {
    return Receive_Answer(port, answer, timeout, false, 0);
}

/*
 * Hands driver ports to callers and takes them back, refusing both while the link is not open. A
 * port goes out only if Get_Slot finds a slot for it.
 */
#include "link/link.h"

#include "plclink.h"

PortSlot port_table[LINK_PORT_COUNT];

int16_t PLCLINK_CALL Get_Port(int16_t* port_out) {
    if (link_state.opened != 1) {
        return PLCLINK_NOT_OPEN;
    }
    if (port_out == nullptr) {
        return PLCLINK_NO_PORT;
    }
    if (Drv_Open_Port(&link_state.address, port_out) != 0) {
        return PLCLINK_NO_PORT;
    }
    PortSlot* slot = Get_Slot(*port_out);
    if (slot == nullptr) {
        // No slot can carry this port, so nothing could use it: give it back.
        Drv_Release_Port(*port_out);
        return PLCLINK_NO_PORT;
    }
    // A port number can come round again, so its slot must not keep the last count.
    slot->pending = 0;
    return PLCLINK_OK;
}

int16_t PLCLINK_CALL Free_Port(int16_t port) {
    if (link_state.opened != 1) {
        return PLCLINK_NOT_OPEN;
    }
    return Drv_Release_Port(port) == 0 ? PLCLINK_OK : PLCLINK_RELEASE_REFUSED;
}

/* The wait for an answer: the receivers' and the wait benchmark's, so that
 * the benchmark times the very function the receivers call. The loop is
 * wait.cpp's. */
#ifndef PLCLINK_WAIT_H
#define PLCLINK_WAIT_H

#include <stdint.h>

#include "driver/driver.h"
#include "link/link.h"

static inline bool Is_Hsl_Driver(void) { return link_state.hsl != 0; }

/* The HSL wait after a first poll that found no answer (`result`): wait.cpp. */
int32_t Poll_Until(int32_t port, uint32_t timeout, int32_t result);

/* 0 when an answer is ready, otherwise the driver's last poll result. A
 * ready answer on the first poll is the common case and costs one call. */
static inline int32_t Wait_Answer(int32_t port, uint32_t timeout) {
    int32_t result = Drv_Poll(port);
    if (result == 0 || !Is_Hsl_Driver()) {
        return result;
    }
    return Poll_Until(port, timeout, result);
}

#endif

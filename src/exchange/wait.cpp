// The HSL wait's loop, in a unit of its own: the receivers and the wait
// benchmark both reach it through exchange/wait.h.
#include "exchange/wait.h"

#include "platform/platform.h"

#define POLL_PERIOD_MS 5

int32_t Poll_Until(int32_t port, uint32_t timeout, int32_t result) {
    // Unsigned differences: a wrap of the tick count changes nothing.
    uint32_t start = Plat_Tick_Count();
    // Read again at once, on purpose: this is the loop's end test made before
    // the first sleep, so a time-out of 0 ends after the one poll already
    // made, without sleeping.
    if (Plat_Tick_Count() - start >= timeout) {
        return result;
    }
    do {
        Plat_Sleep_Ms(POLL_PERIOD_MS);
        result = Drv_Poll(port);
        if (result == 0) {
            return 0;
        }
    } while (Plat_Tick_Count() - start < timeout);
    return result;
}

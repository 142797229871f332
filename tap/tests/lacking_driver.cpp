// A driver without one operation (LACKING_DRIVER_LEAVES_OUT_<op>, set by the
// build with its exports), for the tap's test of a real driver that lacks an
// operation. Any call into it says so on stderr: the tap must call none of
// them.
#include <windows.h>

#include "driver/driver.h"

namespace {

int32_t Called() {
    static const char text[] = "lacking driver: called\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
    return 0;
}

}  // namespace

extern "C" {

#ifndef LACKING_DRIVER_LEAVES_OUT_Open
int32_t PLCLINK_DRV_CALL Drv_Open(const char*, int32_t, int32_t) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Close
int32_t PLCLINK_DRV_CALL Drv_Close(void) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Open_Port
int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress*, int16_t*) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Fetch
int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t, StationAddress*, DriverBuffer*) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Send
int32_t PLCLINK_DRV_CALL Drv_Send(int32_t, DriverBuffer*) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Poll
int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Check
int32_t PLCLINK_DRV_CALL Drv_Check(int32_t) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Release_Port
int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Send_Long
int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t, LongDriverBuffer*) { return Called(); }
#endif
#ifndef LACKING_DRIVER_LEAVES_OUT_Send_Timed
int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t, DriverBuffer*, int32_t) { return Called(); }
#endif

}  // extern "C"

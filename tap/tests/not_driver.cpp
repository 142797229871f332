// DLLs that have the driver's ten operations at its ordinals and yet are no
// driver, for the tap's refusal: one also exports plclink.dll's entries
// (plclink_like.dll), one imports X_UTW2.dll itself (driver_client.dll).
// Loading either says so on stderr: the tap must refuse it from its file,
// before anything in it runs.
#include <windows.h>

#include "driver/driver.h"

namespace {

int32_t Called() {
    static const char text[] = "not a driver: called\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
    return 0;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        static const char text[] = "not a driver: loaded\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
    }
    return TRUE;
}

int32_t PLCLINK_DRV_CALL Fake_Open(const char*, int32_t, int32_t) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Open_Port(StationAddress*, int16_t*) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Fetch(int32_t, StationAddress*, DriverBuffer*) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Send(int32_t, DriverBuffer*) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Poll(int32_t) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Check(int32_t) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Release_Port(int32_t) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Send_Long(int32_t, LongDriverBuffer*) { return Called(); }
int32_t PLCLINK_DRV_CALL Fake_Send_Timed(int32_t, DriverBuffer*, int32_t) { return Called(); }
#ifdef NOT_DRIVER_IMPORTS_DRIVER
// A wrapper of the driver: it calls X_UTW2.dll's Drv_Close.
int32_t PLCLINK_DRV_CALL Fake_Close(void) { return Drv_Close(); }
#else
int32_t PLCLINK_DRV_CALL Fake_Close(void) { return Called(); }
int16_t PLCLINK_DRV_CALL Fake_Get_Port(int16_t*) { return static_cast<int16_t>(Called()); }
int16_t PLCLINK_DRV_CALL Fake_UNITO(int16_t, const void*) { return static_cast<int16_t>(Called()); }
#endif

}  // extern "C"

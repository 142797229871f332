#include "load.h"

#include <atomic>

#include "clock.h"
#include "health.h"
#include "lines.h"
#include "metrics/writer.h"
#include "pe_image.h"
#include "settings.h"
#include "trace_file.h"

namespace plctap {

namespace {

enum LoadState { LOAD_NOT_TRIED, LOAD_BOUND, LOAD_FAILED };

HMODULE self_module;
SRWLOCK load_lock = SRWLOCK_INIT;
std::atomic<LoadState> load_state{LOAD_NOT_TRIED};  // released once real_driver is bound
DriverTable real_driver;

// Set on a thread while it is in a call of the real driver: a call coming
// back into the tap from there is a loop (two taps naming each other).
DWORD tls_inside = TLS_OUT_OF_INDEXES;
std::atomic<bool> loop_said{false};

bool Same_Path(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b) == 0; }

// The same file under two names (another spelling, a link).
bool Same_File(const wchar_t* a, const wchar_t* b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const wchar_t* paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        HANDLE file =
            CreateFileW(paths[i], FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        BOOL ok = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!ok) {
            return false;
        }
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace

bool Get_Version(const wchar_t* path, FileVersion* version) {
    static uint8_t block[32768];
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT info_size = 0;
    if (size == 0 || size > sizeof block || !GetFileVersionInfoW(path, 0, size, block) ||
        !VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &info_size) || info == nullptr ||
        info_size < sizeof *info) {
        return false;
    }
    version->part[0] = HIWORD(info->dwFileVersionMS);
    version->part[1] = LOWORD(info->dwFileVersionMS);
    version->part[2] = HIWORD(info->dwFileVersionLS);
    version->part[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

bool Not_The_Driver(const wchar_t* path, Line& why) {
    if (Same_Path(path, Tap_Path()) || Same_File(path, Tap_Path())) {
        Put(why, " is the tap itself");
        return true;
    }
    DllImage image;
    char text[256];
    // A file that cannot be read is left to the loader, which says why.
    if (Read_Dll_Image(path, &image) && Not_A_Driver(image, text, sizeof text) != nullptr) {
        Put(why, " ");
        Put(why, text);
        return true;
    }
    return false;
}

namespace {

// The trace's header: the real driver and its version, the host process,
// and when the tap started.
void Make_Header(Line& header, const wchar_t* driver, const Stamp& started) {
    FileVersion version;
    bool versioned = Get_Version(driver, &version);
    wchar_t process[PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, process, PATH_SIZE);
    process[n < PATH_SIZE ? n : PATH_SIZE - 1] = L'\0';
    Make_Header_Line(header, driver, versioned ? &version : nullptr, process, GetCurrentProcessId(), started.wall);
    End_Line(header);
}

// Loads the real driver at `path` and binds its operations by ordinal; why
// not into `why`.
bool Bind_Real_Driver(const wchar_t* path, Line& why) {
    Put(why, "real driver ");
    Put_Quoted_Wide(why, path);
    // Judged from its file before it is loaded: nothing in it runs first.
    if (Not_The_Driver(path, why)) {
        return false;
    }
    HMODULE real = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (real == nullptr) {
        Put(why, " cannot be loaded:");
        Put_Error(why, GetLastError());
        return false;
    }
    if (real == self_module) {
        // Another name of this very file: calling it would call us again.
        FreeLibrary(real);
        Put(why, " is the tap itself");
        return false;
    }
    DriverOp missing = DriverOp::Count;
    if (!Bind_Driver_Module(&real_driver, real, &missing)) {
        DWORD error = GetLastError();
        Put(why, " lacks ");
        Put(why, Driver_Op_Name(missing));
        Put(why, " (ordinal ");
        Put_Uint(why, static_cast<uint64_t>(Driver_Op_Ordinal(missing)));
        Put(why, "):");
        Put_Error(why, error);
        FreeLibrary(real);
        return false;
    }
    return true;
}

// The metrics writer, when a folder is named; it works with tracing off too.
void Start_Metrics(const Settings& settings) {
    if (settings.metrics[0] == L'\0') {
        return;
    }
    static Metrics_Setup setup;
    if (WideCharToMultiByte(CP_UTF8, 0, settings.metrics, -1, setup.folder, sizeof setup.folder, nullptr, nullptr) <=
        0) {
        static const char text[] = "the metrics folder's name is too long; no metrics";
        Trace_Info(text, sizeof text - 1);
        Say(text, sizeof text - 1);
        return;
    }
    setup.period_s = settings.metrics_period;
    setup.writer = "tap";
    setup.version = PLCTAP_VERSION;
    Metrics_Tap_Source(Meter_Health);
    if (!Metrics_Start(setup)) {
        static const char text[] = "the metrics writer cannot start; no metrics";
        Trace_Info(text, sizeof text - 1);
        Say(text, sizeof text - 1);
        return;
    }
    Line said;
    said.n = 0;
    Put(said, "metrics every ");
    Put_Uint(said, settings.metrics_period);
    Put(said, " s in ");
    Put(said, Metrics_Path());
    Trace_Info(said.text, said.n);
    if (Metrics_Last_Error() != 0) {
        Line why;
        why.n = 0;
        Put(why, "the metrics file cannot be written yet (tried again every turn):");
        Put_Error(why, Metrics_Last_Error());
        Trace_Info(why.text, why.n);
        Say(why.text, why.n);
    }
}

// Once, by the first call: the settings, the trace, the real driver; what
// was found wrong goes into the trace, and why the real driver is not there
// to stderr too.
void Load() {
    AcquireSRWLockExclusive(&load_lock);
    if (load_state.load(std::memory_order_relaxed) != LOAD_NOT_TRIED) {
        ReleaseSRWLockExclusive(&load_lock);
        return;
    }
    Stamp started = Now();
    Take_Local_Bias(started.wall);

    static Settings settings;  // large; read once
    Read_Settings(self_module, settings);
    Open_Trace(settings);
    Start_Metrics(settings);
    Line why;
    why.n = 0;
    bool bound = Bind_Real_Driver(settings.driver, why);
    Line header;
    Make_Header(header, settings.driver, started);
    Start_Trace(header);

    const Line& notes = settings.notes;
    for (size_t at = 0; at < notes.n;) {
        size_t end = at;
        while (end < notes.n && notes.text[end] != '\n') {
            ++end;
        }
        Trace_Info(notes.text + at, end - at);
        at = end + 1;
    }
    if (!bound) {
        Put(why, "; every operation fails");
        Trace_Info(why.text, why.n);
        Say(why.text, why.n);
    }
    load_state.store(bound ? LOAD_BOUND : LOAD_FAILED, std::memory_order_release);
    ReleaseSRWLockExclusive(&load_lock);
}

void Say_Loop() {
    if (loop_said.exchange(true)) {
        return;
    }
    static const char text[] = "real driver called the tap again (do two taps name each other?); such calls fail";
    Trace_Info(text, sizeof text - 1);
    Say(text, sizeof text - 1);
}

}  // namespace

HMODULE Tap_Module() { return self_module; }

void Meter_Health(Metrics_Tap_Health& figures) {
    static_assert(OFF_CAUSES == METRICS_OFF_CAUSES + 1, "the metrics name every cause of the trace being off");
    TapHealth health;
    Get_Health(health);
    figures.tracing = health.tracing != 0;
    figures.trace_bytes = health.trace_bytes;
    figures.set_bytes = health.set_bytes;
    figures.budget_bytes = health.budget_bytes;
    figures.generations = health.generations;
    figures.off_us = health.off_us;
    figures.off_spells = health.off_spells;
    figures.off_cause = health.off_cause < OFF_CAUSES ? health.off_cause : OFF_OTHER;
    figures.calls_unrecorded = health.calls_unrecorded;
}

void Attach_Tap(HMODULE self) {
    self_module = self;
    DisableThreadLibraryCalls(self);
    tls_inside = TlsAlloc();
    Start_Clock();
}

void Detach_Tap(bool process_exits) {
    // The last figures, before the trace closes.
    Metrics_Stop(process_exits);
    Close_Trace();
    // At process exit the threads are gone; on FreeLibrary the slot goes.
    if (tls_inside != TLS_OUT_OF_INDEXES && !process_exits) {
        TlsFree(tls_inside);
    }
}

bool Enter_Real_Driver() {
    LoadState state = load_state.load(std::memory_order_acquire);
    if (state == LOAD_NOT_TRIED) {
        Load();
        state = load_state.load(std::memory_order_acquire);
    }
    if (state != LOAD_BOUND) {
        return false;
    }
    if (tls_inside != TLS_OUT_OF_INDEXES) {
        if (TlsGetValue(tls_inside) != nullptr) {
            Say_Loop();
            return false;
        }
        TlsSetValue(tls_inside, reinterpret_cast<void*>(1));
    }
    return true;
}

void Leave_Real_Driver(bool entered) {
    if (entered && tls_inside != TLS_OUT_OF_INDEXES) {
        TlsSetValue(tls_inside, nullptr);
    }
}

const DriverTable& Real_Driver() { return real_driver; }

}  // namespace plctap

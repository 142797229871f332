#include "pe_image.h"

#include <string.h>

#include "common/entries.h"

namespace plctap {

namespace {

// The names plclink.dll exports, from its one list.
const char* const plclink_entries[] = {
#define PLCTAP_PLCLINK_ENTRY_NAME(name, number, body, result, parameters) #name,
    PLCLINK_ENTRIES(PLCTAP_PLCLINK_ENTRY_NAME)
#undef PLCTAP_PLCLINK_ENTRY_NAME
};

// The mapped file, every read checked against its size: a damaged or
// hostile file can make the reader give up, never read outside the view.
struct View {
    const uint8_t* base;
    uint64_t size;
    // Null and 0 until Read_View has checked the section table; until then Offset_Of finds
    // nothing.
    const IMAGE_SECTION_HEADER* sections;
    WORD section_count;
};

// Compares before it subtracts, as offset + n could wrap on huge values. In a file of 100 bytes,
// offset 96 has room for 4 bytes but not 5, and offset 101 fails before the subtraction.
bool Fits(const View& view, uint64_t offset, uint64_t n) { return offset <= view.size && n <= view.size - offset; }

// Null when the object would run past the end of the file, so callers test the pointer instead of
// the offset.
template <typename T>
const T* At(const View& view, uint64_t offset) {
    return Fits(view, offset, sizeof(T)) ? reinterpret_cast<const T*>(view.base + offset) : nullptr;
}

// The file offset of `n` bytes at `rva`; false when no section holds them.
bool Offset_Of(const View& view, DWORD rva, uint64_t n, uint64_t* offset) {
    for (WORD i = 0; i < view.section_count; ++i) {
        const IMAGE_SECTION_HEADER& s = view.sections[i];
        // The size in the file, not in memory: whatever a section has beyond its raw data is
        // zero-filled by the loader and has no bytes here to read.
        uint64_t span = s.SizeOfRawData;
        // With a section at RVA 0x1000, raw data at 0x400 and raw size 0x200, RVA 0x1010 becomes
        // offset 0x410 and may span up to 0x1F0 bytes.
        if (rva >= s.VirtualAddress && rva - s.VirtualAddress < span && n <= span - (rva - s.VirtualAddress)) {
            *offset = static_cast<uint64_t>(s.PointerToRawData) + (rva - s.VirtualAddress);
            // The section header itself may point past the end of the file, so the result is
            // checked against the file as well.
            return Fits(view, *offset, n);
        }
    }
    return false;
}

template <typename T>
const T* At_Rva(const View& view, DWORD rva) {
    uint64_t offset = 0;
    return Offset_Of(view, rva, sizeof(T), &offset) ? At<T>(view, offset) : nullptr;
}

// The NUL-terminated string at `rva`, or null when it runs off its section.
const char* String_At(const View& view, DWORD rva) {
    uint64_t offset = 0;
    if (!Offset_Of(view, rva, 1, &offset)) {
        return nullptr;
    }
    // The scan is bounded by the end of the file and by 512 bytes, terminator included; a longer
    // name gives null. The pointer returned lies in the view and dies with it.
    for (uint64_t end = offset; end < view.size && end - offset < 512; ++end) {
        if (view.base[end] == 0) {
            return reinterpret_cast<const char*>(view.base + offset);
        }
    }
    return nullptr;
}

// Ignores case, as Windows does for module names, and takes null so that String_At's result can be
// passed straight in.
bool Is_Driver_Name(const char* name) { return name != nullptr && lstrcmpiA(name, "X_UTW2.dll") == 0; }

void Read_Exports(const View& view, const IMAGE_DATA_DIRECTORY& dir, DllImage* image) {
    const IMAGE_EXPORT_DIRECTORY* exports = At_Rva<IMAGE_EXPORT_DIRECTORY>(view, dir.VirtualAddress);
    if (dir.Size == 0 || exports == nullptr) {
        return;
    }
    // If the function table cannot be located, has_op stays false but the names are still read, as
    // they alone can show what the DLL is.
    uint64_t functions = 0;
    if (Offset_Of(view, exports->AddressOfFunctions, static_cast<uint64_t>(exports->NumberOfFunctions) * 4,
                  &functions)) {
        for (int op = 0; op < kDriverOpCount; ++op) {
            DWORD ordinal = static_cast<DWORD>(Driver_Op_Ordinal(static_cast<DriverOp>(op)));
            // The table is indexed from Base: with Base 1, ordinal 3 is entry 2, 8 bytes in.
            // Testing against Base first keeps the subtraction from wrapping, and an entry of 0 is
            // an unused ordinal.
            if (ordinal >= exports->Base && ordinal - exports->Base < exports->NumberOfFunctions) {
                const DWORD* rva = At<DWORD>(view, functions + 4ull * (ordinal - exports->Base));
                image->has_op[op] = rva != nullptr && *rva != 0;
            }
        }
    }
    uint64_t names = 0;
    // Checks the whole table of name pointers at once, which is why the loop can dereference At
    // without a null test.
    if (!Offset_Of(view, exports->AddressOfNames, static_cast<uint64_t>(exports->NumberOfNames) * 4, &names)) {
        return;
    }
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = String_At(view, *At<DWORD>(view, names + 4ull * i));
        if (name == nullptr) {
            continue;
        }
        if (strcmp(name, PLCTAP_CHECK_ENTRY) == 0) {
            image->tap = true;
        }
        for (const char* entry : plclink_entries) {
            // Keeps the first match only; one name is enough for the message in Not_A_Driver.
            if (image->plclink_entry[0] == '\0' && strcmp(name, entry) == 0) {
                lstrcpynA(image->plclink_entry, entry, sizeof image->plclink_entry);
            }
        }
    }
}

void Read_Imports(const View& view, const IMAGE_DATA_DIRECTORY& dir, DllImage* image) {
    // The table normally ends with an empty descriptor; the directory's size is a second bound in
    // case that is missing.
    for (DWORD at = 0; dir.Size != 0 && at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= dir.Size;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* d = At_Rva<IMAGE_IMPORT_DESCRIPTOR>(view, dir.VirtualAddress + at);
        if (d == nullptr || d->Name == 0) {
            return;
        }
        // Once true it stays true, and Read_Delay_Imports adds to the same flag. A name that
        // cannot be read counts as no match and the walk goes on.
        image->imports_driver = image->imports_driver || Is_Driver_Name(String_At(view, d->Name));
    }
}

// The delay-load table: a record of eight DWORDs per DLL, its name the second.
void Read_Delay_Imports(const View& view, const IMAGE_DATA_DIRECTORY& dir, DllImage* image) {
    struct DelayRecord {
        DWORD attributes, name, module, iat, int_, bound_iat, unload_iat, stamp;
    };
    static_assert(sizeof(DelayRecord) == 32, "the delay-load record's layout");
    for (DWORD at = 0; dir.Size != 0 && at + sizeof(DelayRecord) <= dir.Size; at += sizeof(DelayRecord)) {
        const DelayRecord* d = At_Rva<DelayRecord>(view, dir.VirtualAddress + at);
        if (d == nullptr || d->name == 0) {
            return;
        }
        image->imports_driver = image->imports_driver || Is_Driver_Name(String_At(view, d->name));
    }
}

// An early return leaves `pe` false, which Not_A_Driver reports as not being a Windows DLL.
void Read_View(const View& file, DllImage* image) {
    const IMAGE_DOS_HEADER* dos = At<IMAGE_DOS_HEADER>(file, 0);
    // e_lfanew is signed; a negative one would turn into a huge offset in the cast below.
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) {
        return;
    }
    uint64_t nt = static_cast<uint64_t>(dos->e_lfanew);
    const DWORD* signature = At<DWORD>(file, nt);
    const IMAGE_FILE_HEADER* header = At<IMAGE_FILE_HEADER>(file, nt + 4);
    if (signature == nullptr || *signature != IMAGE_NT_SIGNATURE || header == nullptr) {
        return;
    }
    uint64_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
    const WORD* magic = At<WORD>(file, optional);
    if (magic == nullptr) {
        return;
    }
    // The 32-bit and 64-bit optional headers put the directories at different offsets, so the
    // file's own magic decides, not the tap's build. That lets a DLL for another machine be read
    // and named.
    const IMAGE_DATA_DIRECTORY* dirs = nullptr;
    DWORD dir_count = 0;
    if (*magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        const IMAGE_OPTIONAL_HEADER32* o = At<IMAGE_OPTIONAL_HEADER32>(file, optional);
        if (o != nullptr) {
            dirs = o->DataDirectory;
            dir_count = o->NumberOfRvaAndSizes;
        }
    } else if (*magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const IMAGE_OPTIONAL_HEADER64* o = At<IMAGE_OPTIONAL_HEADER64>(file, optional);
        if (o != nullptr) {
            dirs = o->DataDirectory;
            dir_count = o->NumberOfRvaAndSizes;
        }
    }
    // The section table starts where the file says its optional header ends, which need not be the
    // size of the structure read above.
    uint64_t sections = optional + header->SizeOfOptionalHeader;
    if (dirs == nullptr ||
        !Fits(file, sections, static_cast<uint64_t>(header->NumberOfSections) * sizeof(IMAGE_SECTION_HEADER))) {
        return;
    }
    // Set only now that the headers and the section table are known to lie within the file.
    image->pe = true;
    image->dll = (header->Characteristics & IMAGE_FILE_DLL) != 0;
    image->machine = header->Machine;
    View view = file;
    view.sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(file.base + sections);
    view.section_count = header->NumberOfSections;
    // The count tells how many directories the file has, so each index is compared with it before
    // use.
    if (dir_count > IMAGE_DIRECTORY_ENTRY_EXPORT) {
        Read_Exports(view, dirs[IMAGE_DIRECTORY_ENTRY_EXPORT], image);
    }
    if (dir_count > IMAGE_DIRECTORY_ENTRY_IMPORT) {
        Read_Imports(view, dirs[IMAGE_DIRECTORY_ENTRY_IMPORT], image);
    }
    if (dir_count > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) {
        Read_Delay_Imports(view, dirs[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT], image);
    }
}

}  // namespace

// True means only that the file could be opened: an empty file, or one that is no PE image, also
// gives true, with `pe` false. False comes with the Windows error in `error`.
bool Read_Dll_Image(const wchar_t* path, DllImage* image) {
    memset(image, 0, sizeof *image);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        image->error = GetLastError();
        return false;
    }
    LARGE_INTEGER size;
    HANDLE mapping = nullptr;
    const void* base = nullptr;
    // An empty file cannot be mapped, so it is passed over here.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        base = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    }
    if (base != nullptr) {
        View view = {static_cast<const uint8_t*>(base), static_cast<uint64_t>(size.QuadPart), nullptr, 0};
        Read_View(view, image);
        UnmapViewOfFile(base);
    }
    if (mapping != nullptr) {
        CloseHandle(mapping);
    }
    CloseHandle(file);
    return true;
}

// The machine this code is built for, which is also the host's, since a process loads only DLLs
// that match it.
WORD Own_Machine() {
#if defined(_M_X64) || defined(__x86_64__)
    return IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__)
    return IMAGE_FILE_MACHINE_ARM64;
#else
    return IMAGE_FILE_MACHINE_I386;
#endif
}

void Machine_Name(WORD machine, char* out) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386:
            lstrcpynA(out, "x86", 16);
            return;
        case IMAGE_FILE_MACHINE_AMD64:
            lstrcpynA(out, "x64", 16);
            return;
        case IMAGE_FILE_MACHINE_ARM64:
            lstrcpynA(out, "ARM64", 16);
            return;
        default:
            break;
    }
    static const char hex[] = "0123456789abcdef";
    lstrcpynA(out, "machine 0x", 16);
    for (int i = 0; i < 4; ++i) {
        out[10 + i] = hex[(machine >> (12 - 4 * i)) & 15];
    }
    out[14] = '\0';
}

const char* Not_A_Driver(const DllImage& image, char* text, size_t room) {
    text[0] = '\0';
    if (!image.pe || !image.dll) {
        lstrcpynA(text, "is not a Windows DLL", static_cast<int>(room));
        return text;
    }
    if (image.plclink_entry[0] != '\0') {
        // plclink.dll has a DLL at every driver ordinal: bound as the driver,
        // its entries would be called with the driver's arguments.
        lstrcpynA(text, "exports ", static_cast<int>(room));
        lstrcatA(text, image.plclink_entry);
        lstrcatA(text, ": it is plclink.dll (or a copy), the library that calls the driver, not the driver");
        return text;
    }
    if (image.imports_driver) {
        lstrcpynA(text, "imports X_UTW2.dll: it calls a driver (as plclink.dll does), it is not one",
                  static_cast<int>(room));
        return text;
    }
    if (image.machine != Own_Machine()) {
        char theirs[16], ours[16];
        Machine_Name(image.machine, theirs);
        Machine_Name(Own_Machine(), ours);
        lstrcpynA(text, "is an ", static_cast<int>(room));
        lstrcatA(text, theirs);
        lstrcatA(text, " DLL; this tap and its host are ");
        lstrcatA(text, ours);
        return text;
    }
    return nullptr;
}

}  // namespace plctap

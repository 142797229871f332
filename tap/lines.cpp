#include "lines.h"

#include <string.h>

namespace plctap {

namespace {

const char hex_digits[] = "0123456789ABCDEF";

void Put_Char(Line& line, char c) { Put(line, &c, 1); }

void Put_Padded(Line& line, uint64_t value, int width, char pad) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) {
        Put_Char(line, pad);
    }
    while (n > 0) {
        Put_Char(line, digits[--n]);
    }
}

void Put_Int(Line& line, int64_t value) {
    if (value < 0) {
        Put_Char(line, '-');
        Put_Uint(line, static_cast<uint64_t>(-(value + 1)) + 1u);
    } else {
        Put_Uint(line, static_cast<uint64_t>(value));
    }
}

void Put_Hex(Line& line, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n && line.n + 3 < LINE_SIZE - 2; ++i) {
        if (i != 0) {
            line.text[line.n++] = ' ';
        }
        line.text[line.n++] = hex_digits[data[i] >> 4];
        line.text[line.n++] = hex_digits[data[i] & 15];
    }
}

// A quoted string: backslash and double quote escaped, control bytes as \xNN,
// so that no text can end or break the line.
void Put_Quoted(Line& line, const char* text, size_t n) {
    Put_Char(line, '"');
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '"') {
            Put_Char(line, '\\');
            Put_Char(line, static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char escape[4] = {'\\', 'x', hex_digits[c >> 4], hex_digits[c & 15]};
            Put(line, escape, 4);
        } else {
            Put_Char(line, static_cast<char>(c));
        }
    }
    Put_Char(line, '"');
}

// "2026-12-23 21:00:00.125", local time.
void Put_Wall(Line& line, uint64_t wall_utc) {
    SYSTEMTIME t = Local_Time(wall_utc);
    const struct {
        WORD value;
        int width;
        char after;  // 0: none
    } parts[] = {{t.wYear, 4, '-'},   {t.wMonth, 2, '-'},  {t.wDay, 2, ' '},         {t.wHour, 2, ':'},
                 {t.wMinute, 2, ':'}, {t.wSecond, 2, '.'}, {t.wMilliseconds, 3, 0}};
    for (const auto& part : parts) {
        Put_Padded(line, part.value, part.width, '0');
        if (part.after != 0) {
            Put_Char(line, part.after);
        }
    }
}

// A call's line begins "2026-12-23 21:00:00.125 [     1.234 ms] thread=5 ".
void Begin_Call_Line(Line& line, const TracedCall& call) {
    line.n = 0;
    Put_Wall(line, call.at.wall);
    Put(line, " [");
    uint64_t us = Since_Load_Us(call.at.qpc);
    Put_Padded(line, us / 1000u, 6, ' ');
    Put_Char(line, '.');
    Put_Padded(line, us % 1000u, 3, '0');
    Put(line, " ms] thread=");
    Put_Uint(line, call.thread);
    Put_Char(line, ' ');
}

void Put_Op(Line& line, DriverOp op) { Put(line, Driver_Op_Name(op)); }

void Put_Op_Port(Line& line, DriverOp op, int32_t port) {
    Put_Op(line, op);
    Put(line, " port=");
    Put_Int(line, port);
}

void Put_Address(Line& line, const StationAddress* address) {
    Put(line, " address=");
    if (address == nullptr) {
        Put(line, "null");
    } else {
        Put_Hex(line, address->bytes, sizeof address->bytes);
    }
}

// " count=N data=.." of a buffer: at most `room` bytes of data are shown.
void Put_Data(Line& line, const uint8_t* data, unsigned count, unsigned room) {
    Put(line, " count=");
    Put_Uint(line, count);
    Put(line, " data=");
    Put_Hex(line, data, count < room ? count : room);
}

void Put_Result(Line& line, const TracedCall& call) {
    Put(line, " -> ");
    Put_Int(line, call.result);
}

void Put_Duration(Line& line, const TracedCall& call) {
    Put(line, " (");
    Put_Uint(line, Qpc_Us(call.ticks));
    Put(line, " us)");
}

}  // namespace

void Put(Line& line, const char* text, size_t n) {
    if (n > LINE_SIZE - 2 - line.n) {
        n = LINE_SIZE - 2 - line.n;  // room for the line end, always
    }
    memcpy(line.text + line.n, text, n);
    line.n += n;
}

void Put(Line& line, const char* text) { Put(line, text, strlen(text)); }

void Put_Uint(Line& line, uint64_t value) { Put_Padded(line, value, 0, ' '); }

void Put_Quoted_Wide(Line& line, const wchar_t* text) {
    char utf8[1024 * 3];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    Put_Quoted(line, utf8, n > 0 ? static_cast<size_t>(n - 1) : 0u);
}

void Put_Error(Line& line, DWORD error) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) {
        --n;
    }
    text[n] = L'\0';
    char utf8[1536];
    int m = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    for (int i = 0; i + 1 < m; ++i) {
        if (static_cast<unsigned char>(utf8[i]) < 0x20) {
            utf8[i] = ' ';
        }
    }
    if (m > 1) {
        Put_Char(line, ' ');
        Put(line, utf8, static_cast<size_t>(m - 1));
    }
    Put(line, " (error ");
    Put_Uint(line, error);
    Put_Char(line, ')');
}

void End_Line(Line& line) {
    line.text[line.n++] = '\r';
    line.text[line.n++] = '\n';
}

void Say(const char* text, size_t n) {
    Line message;
    message.n = 0;
    Put(message, "plctap: ");
    Put(message, text, n);
    End_Line(message);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, message.text, static_cast<DWORD>(message.n), &written, nullptr);
    }
}

void Make_Header_Line(Line& line, const wchar_t* driver, const FileVersion* version, const wchar_t* process,
                      DWORD pid, uint64_t started_wall) {
    line.n = 0;
    Put(line, "# plctap " PLCTAP_VERSION " driver=");
    Put_Quoted_Wide(line, driver);
    Put(line, " driver_version=\"");
    if (version != nullptr) {
        for (int i = 0; i < 4; ++i) {
            if (i != 0) {
                Put_Char(line, '.');
            }
            Put_Uint(line, version->part[i]);
        }
    }
    Put(line, "\" process=");
    Put_Quoted_Wide(line, process);
    Put(line, " pid=");
    Put_Uint(line, pid);
    Put(line, " started=\"");
    Put_Wall(line, started_wall);
    Put_Char(line, '"');
}

void Make_Info_Line(Line& line, const char* text, size_t n) {
    line.n = 0;
    Put(line, "# plctap: ");
    Put(line, text, n);
}

void Make_Open_Line(Line& line, const TracedCall& call, const char* name, int32_t mode, int32_t port_count) {
    Begin_Call_Line(line, call);
    Put_Op(line, DriverOp::Open);
    Put(line, " name=");
    if (name == nullptr) {
        Put(line, "null");
    } else {
        size_t n = 0;
        while (n < 256 && name[n] != '\0') {
            ++n;
        }
        Put_Quoted(line, name, n);
    }
    Put(line, " mode=");
    Put_Int(line, mode);
    Put(line, " ports=");
    Put_Int(line, port_count);
    Put_Result(line, call);
    Put_Duration(line, call);
}

void Make_Close_Line(Line& line, const TracedCall& call) {
    Begin_Call_Line(line, call);
    Put_Op(line, DriverOp::Close);
    Put_Result(line, call);
    Put_Duration(line, call);
}

void Make_Open_Port_Line(Line& line, const TracedCall& call, const StationAddress* address,
                         const int16_t* port_given) {
    Begin_Call_Line(line, call);
    Put_Op(line, DriverOp::Open_Port);
    Put_Address(line, address);
    Put_Result(line, call);
    if (port_given != nullptr) {
        Put(line, " port=");
        Put_Int(line, *port_given);
    }
    Put_Duration(line, call);
}

void Make_Fetch_Line(Line& line, const TracedCall& call, int32_t port, const StationAddress* address,
                     const DriverBuffer* answer) {
    Begin_Call_Line(line, call);
    Put_Op_Port(line, DriverOp::Fetch, port);
    Put_Address(line, address);
    if (answer == nullptr) {
        Put(line, " answer=null");
    }
    Put_Result(line, call);
    if (call.result == 0 && answer != nullptr) {
        Put_Data(line, answer->data, answer->count, DRIVER_DATA_SIZE);
    }
    Put_Duration(line, call);
}

void Make_Send_Line(Line& line, const TracedCall& call, DriverOp op, int32_t port, const int32_t* timeout,
                    const uint8_t* data, unsigned count, unsigned room) {
    Begin_Call_Line(line, call);
    Put_Op_Port(line, op, port);
    if (timeout != nullptr) {
        Put(line, " timeout=");
        Put_Int(line, *timeout);
    }
    if (data != nullptr) {
        Put_Data(line, data, count, room);
    } else {
        Put(line, " request=null");
    }
    Put_Result(line, call);
    Put_Duration(line, call);
}

void Make_Port_Line(Line& line, const TracedCall& call, DriverOp op, int32_t port) {
    Begin_Call_Line(line, call);
    Put_Op_Port(line, op, port);
    Put_Result(line, call);
    Put_Duration(line, call);
}

void Make_Poll_Run_Line(Line& line, const TracedCall& first, int32_t port, uint32_t count, int64_t last_qpc) {
    if (count == 1) {
        Make_Port_Line(line, first, DriverOp::Poll, port);
        return;
    }
    Begin_Call_Line(line, first);
    Put_Op_Port(line, DriverOp::Poll, port);
    Put_Result(line, first);
    Put(line, " x");
    Put_Uint(line, count);
    Put(line, " over ");
    Put_Uint(line, (Qpc_Us(last_qpc - first.at.qpc) + 500u) / 1000u);
    Put(line, " ms");
}

}  // namespace plctap

// A host for the tap's tests: plays a script of library calls and prints
// each result and every answer, nothing that depends on timing, so that the
// transcript with and without the tap can be compared byte for byte.
//
//   tap_host TOOL|open STEP...
//     send=HEX  timed=MS:HEX  long=N    UNITO, UNITO_TIMEOUT, UNITOL (N bytes)
//     recv  wait=MS  expect=XX          UNITI, UNITI_TIMEOUT, UNITI_2
//     cap=N                              the answer record's capacity from now on
//     bis                                UNITObis on the port
//     exit                               ends the process there, nothing closed
//     threads=N                          two threads on two ports, N exchanges each
//     exchanges=N:TAG                    N exchanges of TAG, a counter (2 bytes) and 36, each echoed
//     gate=PATH  sleep=MS                waits until PATH is there (at most a minute); sleeps
//     churn=N                            N threads (at most 8) that open, write and close files until the end
// The link is opened first and the port taken; at the end the port is freed,
// the link closed and the resend counter printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/hex.h"
#include "plclink.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> bytes;
    plclink_tools::Parse_Hex(text, bytes);
    return bytes;
}

std::string Hex_Text(const uint8_t* data, size_t n) { return plclink_tools::Hex_Text(data, n); }

MessageRecord Request(const std::vector<uint8_t>& data) {
    MessageRecord r;
    memset(&r, 0, sizeof r);
    r.length = static_cast<uint16_t>(data.size());
    memcpy(r.data, data.data(), data.size());
    return r;
}

uint16_t capacity = 2 + PLCLINK_SHORT_DATA;

void Print_Answer(const char* call, int16_t result, const MessageRecord& answer) {
    printf("%s -> %d", call, result);
    if (result == 0 || result == 146) {
        printf(" answer %u bytes: %s", answer.length, Hex_Text(answer.data, answer.length).c_str());
    }
    printf("\n");
}

struct Exchanger {
    int16_t port;
    int count;
    int failures;
};

DWORD WINAPI Exchange_Loop(void* arg) {
    Exchanger* e = static_cast<Exchanger*>(arg);
    for (int i = 0; i < e->count; ++i) {
        // Each thread's requests carry its port, so a line can be checked.
        std::vector<uint8_t> data = {static_cast<uint8_t>(e->port), static_cast<uint8_t>(i & 0xFF), 0x36};
        MessageRecord request = Request(data);
        MessageRecord answer;
        memset(&answer, 0, sizeof answer);
        answer.capacity = capacity;
        if (UNITO(e->port, &request) != 0 || UNITI_TIMEOUT(e->port, &answer, 2000) != 0 || answer.length != 3 ||
            memcmp(answer.data, data.data(), 3) != 0) {
            ++e->failures;
        }
    }
    return 0;
}

void Threads(int count) {
    Exchanger e[2];
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        e[i].port = 0;
        e[i].count = count;
        e[i].failures = 0;
        int16_t result = Get_Port(&e[i].port);
        printf("Get_Port -> %d port=%d\n", result, e[i].port);
    }
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(nullptr, 0, Exchange_Loop, &e[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (int i = 0; i < 2; ++i) {
        CloseHandle(threads[i]);
        printf("thread on port %d: %d exchanges, %d failed\n", e[i].port, count, e[i].failures);
        printf("Free_Port -> %d\n", Free_Port(e[i].port));
    }
}

// Opens, writes and closes a file of its own over and over until the
// process ends: a thread that is inside a file call when the process exits.
DWORD WINAPI Churn_Loop(void* arg) {
    volatile LONG* rounds = static_cast<volatile LONG*>(arg);
    char name[32];
    wsprintfA(name, "churn-%p.tmp", arg);
    for (;;) {
        HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "churn", 5, &written, nullptr);
            CloseHandle(file);
        }
        InterlockedIncrement(rounds);
    }
}

// `count` such threads, each started on its file calls before this returns.
void Churn(int count) {
    static volatile LONG rounds[8];
    for (int i = 0; i < count && i < 8; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, Churn_Loop, const_cast<LONG*>(&rounds[i]), 0, nullptr);
        if (thread == nullptr) {
            continue;
        }
        CloseHandle(thread);
        while (rounds[i] < 10) {
            Sleep(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        fprintf(stderr, "usage: tap_host TOOL|open STEP...\n");
        return 2;
    }
    if (strcmp(argv[1], "open") == 0) {
        printf("Open_Unite -> %d\n", Open_Unite());
    } else {
        std::vector<char> tool(argv[1], argv[1] + strlen(argv[1]) + 1);
        printf("SetPLCTool -> %d\n", SetPLCTool(tool.data()));
    }
    if (argc > 2 && strncmp(argv[2], "threads=", 8) == 0) {
        Threads(atoi(argv[2] + 8));
        printf("Close_Unite -> %d\n", Close_Unite());
        return 0;
    }
    int16_t port = 0;
    int16_t result = Get_Port(&port);
    printf("Get_Port -> %d port=%d\n", result, port);
    for (int i = 2; i < argc; ++i) {
        const char* step = argv[i];
        const char* value = strchr(step, '=');
        value = value != nullptr ? value + 1 : "";
        MessageRecord answer;
        memset(&answer, 0xEE, sizeof answer);
        answer.capacity = capacity;
        if (strncmp(step, "send=", 5) == 0) {
            MessageRecord r = Request(Hex(value));
            printf("UNITO %s -> %d\n", value, UNITO(port, &r));
        } else if (strncmp(step, "timed=", 6) == 0) {
            const char* colon = strchr(value, ':');
            MessageRecord r = Request(Hex(colon != nullptr ? colon + 1 : ""));
            printf("UNITO_TIMEOUT %s -> %d\n", value, UNITO_TIMEOUT(port, &r, atoi(value)));
        } else if (strncmp(step, "long=", 5) == 0) {
            std::vector<uint8_t> data(static_cast<size_t>(atoi(value)));
            for (size_t k = 0; k < data.size(); ++k) {
                data[k] = static_cast<uint8_t>(k * 7 + 1);
            }
            MessageRecord r = Request(data);
            printf("UNITOL %s bytes -> %d\n", value, UNITOL(port, &r));
        } else if (strcmp(step, "recv") == 0) {
            result = UNITI(port, &answer);
            Print_Answer("UNITI", result, answer);
        } else if (strncmp(step, "wait=", 5) == 0) {
            result = UNITI_TIMEOUT(port, &answer, static_cast<uint32_t>(atoi(value)));
            Print_Answer("UNITI_TIMEOUT", result, answer);
        } else if (strncmp(step, "expect=", 7) == 0) {
            result = UNITI_2(port, &answer, static_cast<int32_t>(strtol(value, nullptr, 16)));
            Print_Answer("UNITI_2", result, answer);
        } else if (strncmp(step, "cap=", 4) == 0) {
            capacity = static_cast<uint16_t>(atoi(value));
        } else if (strncmp(step, "exchanges=", 10) == 0) {
            int count = atoi(value);
            const char* colon = strchr(value, ':');
            uint8_t tag = static_cast<uint8_t>(colon != nullptr ? strtol(colon + 1, nullptr, 16) : 0xAA);
            int failed = 0;
            for (int k = 0; k < count; ++k) {
                std::vector<uint8_t> data = {tag, static_cast<uint8_t>(k & 0xFF), static_cast<uint8_t>(k >> 8), 0x36};
                MessageRecord r = Request(data);
                MessageRecord echo;
                memset(&echo, 0, sizeof echo);
                echo.capacity = capacity;
                if (UNITO(port, &r) != 0 || UNITI(port, &echo) != 0 || echo.length != data.size() ||
                    memcmp(echo.data, data.data(), data.size()) != 0) {
                    ++failed;
                }
            }
            printf("exchanges %d of %02X: %d failed\n", count, tag, failed);
        } else if (strncmp(step, "gate=", 5) == 0) {
            for (int waited = 0; waited < 60000 && GetFileAttributesA(value) == INVALID_FILE_ATTRIBUTES;
                 waited += 10) {
                Sleep(10);
            }
        } else if (strncmp(step, "sleep=", 6) == 0) {
            Sleep(static_cast<DWORD>(atoi(value)));
        } else if (strncmp(step, "churn=", 6) == 0) {
            Churn(atoi(value));
        } else if (strcmp(step, "exit") == 0) {
            ExitProcess(0);  // as a host that ends without closing
        } else if (strcmp(step, "bis") == 0) {
            printf("UNITObis -> %d\n", UNITObis(port));
        } else {
            fprintf(stderr, "tap_host: unknown step %s\n", step);
            return 2;
        }
    }
    printf("Free_Port -> %d\n", Free_Port(port));
    printf("Close_Unite -> %d\n", Close_Unite());
    printf("resends %d\n", UNITObis(-1));
    return 0;
}

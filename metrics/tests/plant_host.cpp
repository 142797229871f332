// A host of the plant tests: exchanges on one port with the entries a
// machine's host uses, and writes what it got as the driver calls can show
// it, "ENTRY RESULT COUNT" a line (plant.py compares it with Prometheus).
//
//   plant_host --tool TEXT --exchanges N --seed S --wait MS --tally FILE
//              [--pace MS] [--close-after K] [--linger S] [--forever]
//
// --close-after K closes the link after K exchanges and lingers with it
// closed; --forever exchanges until killed (the tally is rewritten every
// 20 exchanges so the calls before the kill are known). --earlier makes
// every tenth exchange one whose late answer a later receive collects (the
// simulator answering 3B late): the host then holds an earlier request's
// answer. At the end it prints the longest exchange, send to answer, in ms.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "plclink.h"

namespace {

std::map<std::pair<std::string, int>, long> tally;
std::string tally_path;
bool hsl = false;
double longest_ms = 0;

void Write_Tally() {
    std::string temp = tally_path + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    for (const auto& [key, n] : tally) {
        fprintf(f, "%s %d %ld\n", key.first.c_str(), key.second, n);
    }
    fclose(f);
    remove(tally_path.c_str());
    rename(temp.c_str(), tally_path.c_str());
}

int16_t Note(const std::string& entry, int16_t result) {
    ++tally[{entry, result}];
    return result;
}

// A sender stopped before its send shows as "sender"; a receive shows as
// UNITI_TIMEOUT when an HSL wait ran out (the resend counter moved), else
// as "receive".
int16_t Send(int kind, int16_t port, const MessageRecord* request) {
    const char* names[] = {"UNITO", "UNITOL", "UNITO_TIMEOUT"};
    int16_t r = kind == 0   ? UNITO(port, request)
                : kind == 1 ? UNITOL(port, request)
                            : UNITO_TIMEOUT(port, request, 50);
    bool unsent = r == PLCLINK_PORT_BUSY || r == PLCLINK_EMPTY_REQUEST || r == PLCLINK_TOO_LONG;
    return Note(unsent ? "sender" : names[kind], r);
}

int16_t Receive(int16_t port, MessageRecord* answer, uint32_t wait_ms) {
    int16_t before = UNITObis(-1);
    int16_t r = UNITI_TIMEOUT(port, answer, wait_ms);
    bool waited_out = UNITObis(-1) != before;
    return Note(hsl && waited_out ? "UNITI_TIMEOUT" : "receive", r);
}

const char* Arg(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

void Sleep_Ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
    std::string tool = Arg(argc, argv, "--tool", "SIM,1,2,3,4,5");
    long exchanges = atol(Arg(argc, argv, "--exchanges", "100"));
    unsigned seed = static_cast<unsigned>(atol(Arg(argc, argv, "--seed", "1")));
    uint32_t wait_ms = static_cast<uint32_t>(atol(Arg(argc, argv, "--wait", "40")));
    long pace_ms = atol(Arg(argc, argv, "--pace", "0"));
    long close_after = atol(Arg(argc, argv, "--close-after", "-1"));
    long linger_s = atol(Arg(argc, argv, "--linger", "0"));
    bool forever = Flag(argc, argv, "--forever");
    bool earlier = Flag(argc, argv, "--earlier");
    tally_path = Arg(argc, argv, "--tally", "tally.txt");
    hsl = tool.find("HSL") != std::string::npos;

    std::mt19937 random(seed);
    std::string text = tool;
    if (Note("SetPLCTool/Open_Unite", SetPLCTool(&text[0])) != PLCLINK_OK) {
        Write_Tally();
        return 1;
    }
    int16_t port = 0;
    if (Note("Get_Port", Get_Port(&port)) != PLCLINK_OK) {
        Write_Tally();
        return 1;
    }
    for (long i = 0; forever || i < exchanges; ++i) {
        if (i == close_after) {
            Note("Close_Unite/ShutDownPCNC", Close_Unite());
            Write_Tally();
            Sleep_Ms(linger_s * 1000);
            return 0;
        }
        const uint8_t firsts[] = {0x36, 0x37, 0x38, 0x39};
        MessageRecord request = {};
        request.capacity = sizeof request.data + 2;
        request.length = 2;
        request.data[0] = firsts[random() % 4];
        request.data[1] = static_cast<uint8_t>(i);
        MessageRecord answer = {};
        answer.capacity = sizeof answer.data + 2;
        if (earlier && i % 10 == 5) {
            // The wait runs out and its resend is refused (101), the next
            // send is refused (105), and the receive after it gets 3B's answer.
            MessageRecord late = request, next = request, answer_of_late = {};
            late.data[0] = 0x3B;
            next.data[0] = 0x39;
            answer_of_late.capacity = sizeof answer_of_late.data + 2;
            if (Send(0, port, &late) == PLCLINK_OK && Receive(port, &answer_of_late, 40) == PLCLINK_RESEND_REFUSED &&
                Send(0, port, &next) == PLCLINK_PORT_BUSY) {
                Sleep_Ms(150);
                Receive(port, &answer_of_late, 200);
            }
            continue;
        }
        auto begun = std::chrono::steady_clock::now();
        if (Send(static_cast<int>(random() % 3), port, &request) == PLCLINK_OK) {
            Receive(port, &answer, wait_ms);
        }
        double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
        longest_ms = took > longest_ms ? took : longest_ms;
        if (forever && i % 20 == 0) {
            Write_Tally();
        }
        if (pace_ms > 0) {
            Sleep_Ms(pace_ms);
        }
    }
    Note("Free_Port", Free_Port(port));
    Write_Tally();
    Sleep_Ms(linger_s * 1000);
    Note("Close_Unite/ShutDownPCNC", Close_Unite());
    Write_Tally();
    printf("longest exchange %.3f ms\n", longest_ms);
    return 0;
}

// A host that records every result plclink gave it: threads on ports of
// their own making random calls of every sender and receiver, seeded, so
// that a trace of the same run can be held against what the host saw.
//
// Only calls that reach the driver are recorded: a sender on an outstanding
// port (3) and UNITObis(-1) never do, so no trace can show them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plclink.h"

namespace host_session {

// S sender, R receive, G Get_Port, F Free_Port, O open, C close.
struct Logged {
    char kind = 0;
    int result = 0;
    const char* entry = "";
    int seq = 0;  // the thread's call number, to name it
    int thread = 0;
};

struct Log {
    std::map<int, std::vector<Logged>> ports;  // by port, in call order
    std::vector<Logged> link;                  // open, close, Get_Port that gave no port
};

struct Plan {
    std::string tool = "HSL,0,254,0,0,0";
    bool hsl = true;
    int threads = 4;
    int calls = 200;  // senders per thread
    uint32_t seed = 1;
    bool receive_again = true;  // after a receive that got no answer, sometimes receive again
    int port_swap_percent = 2;  // Free_Port and Get_Port again
};

inline uint32_t Next(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

class Host {
public:
    explicit Host(const Plan& plan) : plan_(plan) {}

    // Opens the link, runs the threads, frees the ports, closes the link.
    // False when the link did not open or a thread got no port.
    bool Run(Log& log) {
        log_ = &log;
        std::vector<char> tool(plan_.tool.begin(), plan_.tool.end());
        tool.push_back('\0');
        int open = SetPLCTool(tool.data());
        log.link.push_back({'O', open, "SetPLCTool", 0, 0});
        if (open != PLCLINK_OK) {
            return false;
        }
        std::vector<int16_t> ports(static_cast<size_t>(plan_.threads));
        bool ok = true;
        for (int t = 0; t < plan_.threads && ok; ++t) {
            ok = Get(ports[static_cast<size_t>(t)], t, 0);
        }
        if (ok) {
            std::vector<std::thread> threads;
            for (int t = 0; t < plan_.threads; ++t) {
                threads.emplace_back([this, t, &ports] { Work(t, ports[static_cast<size_t>(t)]); });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            for (int t = 0; t < plan_.threads; ++t) {
                std::lock_guard<std::mutex> lock(ports_mutex_);
                int16_t port = ports[static_cast<size_t>(t)];
                Record(port, {'F', Free_Port(port), "Free_Port", -1, t});
            }
        }
        Close_Unite();
        log.link.push_back({'C', 0, "Close_Unite", 0, 0});
        return ok;
    }

private:
    void Record(int port, const Logged& entry) {
        std::lock_guard<std::mutex> lock(log_mutex_);
        log_->ports[port].push_back(entry);
    }

    // Under ports_mutex_ with Free_Port, so that a port given back by one
    // thread and got by another is recorded in the order of the calls.
    bool Get(int16_t& port, int thread, int seq) {
        for (int tries = 0; tries < 50; ++tries) {
            int got = Get_Port(&port);
            if (got == PLCLINK_OK) {
                Record(port, {'G', got, "Get_Port", seq, thread});
                return true;
            }
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_->link.push_back({'G', got, "Get_Port", seq, thread});
        }
        return false;
    }

    void Work(int index, int16_t& port) {
        uint32_t x = plan_.seed * 2654435761u + static_cast<uint32_t>(index) * 40503u + 1u;
        for (int k = 0; k < 8; ++k) {
            Next(x);
        }
        MessageRecord request{};
        MessageRecord answer{};
        int seq = 0;
        auto chance = [&](uint32_t percent) { return Next(x) % 100 < percent; };
        for (int call = 0; call < plan_.calls; ++call) {
            if (chance(static_cast<uint32_t>(plan_.port_swap_percent))) {
                std::lock_guard<std::mutex> lock(ports_mutex_);
                Record(port, {'F', Free_Port(port), "Free_Port", ++seq, index});
                if (!Get(port, index, ++seq)) {
                    return;
                }
            }
            // The request: mostly short, sometimes empty or too long.
            uint32_t pick = Next(x) % 100;
            uint32_t sender = pick < 45 ? 0 : pick < 62 ? 1 : pick < 85 ? 2 : 3;  // UNITO, UNITOL, timed, UNITObis
            uint32_t size = 1 + Next(x) % 24;
            uint32_t odd = Next(x) % 100;
            if (odd < 3) {
                size = 0;
            }
            if (odd >= 98) {
                size = sender == 1 ? PLCLINK_LONG_DATA + 1 : PLCLINK_SHORT_DATA + 1;
            }
            request.length = static_cast<uint16_t>(size);
            for (uint32_t i = 0; i < size && i < PLCLINK_LONG_DATA; ++i) {
                request.data[i] = static_cast<uint8_t>(Next(x));
            }
            if (size > 0) {
                request.data[0] = chance(5) ? 0xFF : static_cast<uint8_t>(0x30 + index);
            }
            int sent = 0;
            const char* entry = "";
            switch (sender) {
                case 0:
                    sent = UNITO(port, &request);
                    entry = "UNITO";
                    break;
                case 1:
                    sent = UNITOL(port, &request);
                    entry = "UNITOL";
                    break;
                case 2:
                    sent = UNITO_TIMEOUT(port, &request, static_cast<int32_t>(Next(x) % 500));
                    entry = "UNITO_TIMEOUT";
                    break;
                default:
                    sent = UNITObis(port);
                    entry = "UNITObis";
                    break;
            }
            ++seq;
            if (sent != PLCLINK_OUTSTANDING) {
                Record(port, {'S', sent, entry, seq, index});
            }
            if (sent != PLCLINK_OK && sent != PLCLINK_OUTSTANDING && chance(60)) {
                continue;  // a host that gives up on this request
            }
            if (chance(6)) {
                continue;  // no receive: the port stays outstanding
            }
            for (int again = 0; again < 3; ++again) {
                int got = Receive(port, answer, x, index, ++seq);
                bool answered = got == PLCLINK_OK || got == PLCLINK_ANSWER_FF;
                if (answered || got == PLCLINK_DOES_NOT_FIT || !plan_.receive_again || !chance(25)) {
                    break;
                }
            }
        }
    }

    int Receive(int16_t port, MessageRecord& answer, uint32_t& x, int index, int seq) {
        uint32_t room = Next(x) % 100;
        answer.capacity = static_cast<uint16_t>(room < 90 ? 2 + PLCLINK_SHORT_DATA : room < 95 ? 2 + 6 : 2 + 1);
        int got = 0;
        const char* entry = "";
        uint32_t which = plan_.hsl ? 2 : Next(x) % 3;  // UNITI and UNITI_2 wait 30 s on HSL
        uint32_t wait = 5 + Next(x) % 20;
        switch (which) {
            case 0:
                got = UNITI(port, &answer);
                entry = "UNITI";
                break;
            case 1:
                got = UNITI_2(port, &answer, Next(x) % 100 < 70 ? 0x30 + index : 0x99);
                entry = "UNITI_2";
                break;
            default:
                got = UNITI_TIMEOUT(port, &answer, wait);
                entry = "UNITI_TIMEOUT";
                break;
        }
        Record(port, {'R', got, entry, seq, index});
        return got;
    }

    Plan plan_;
    Log* log_ = nullptr;
    std::mutex log_mutex_;
    std::mutex ports_mutex_;
};

// Sessions of one port written out, for the edges a random host seldom
// meets; each needs the simulator's settings Scripted_Config gives.
//   late:    UNITO 3B, UNITI_TIMEOUT 40 (its resend refused: 101), two
//            UNITOs refused (105), a pause while the answer comes, UNITO 3C
//            and UNITI_TIMEOUT: the first answer is thrown away late.
//   earlier: UNITO 36 01, UNITI_TIMEOUT 40 (101), UNITO 39 01 (105),
//            UNITI_TIMEOUT 300: the receive gets the answer of 36 01.
inline const char* Scripted_Config(const std::string& name) {
    if (name == "late") {
        return "3B => 66 3B delay 120\n* => echo\ndelay 5\n";
    }
    if (name == "earlier") {
        return "36 01 => 66 01 00 2A delay 120\n* => echo\ndelay 5\n";
    }
    return nullptr;
}

// Runs the session `name`, recording every call as Host::Run does; `answer`
// gets the last answer the host received. False when it is no such session
// or the link did not open.
inline bool Run_Scripted(const std::string& name, Log& log, std::vector<uint8_t>& answer) {
    if (Scripted_Config(name) == nullptr) {
        return false;
    }
    char tool[] = "HSL,0,254,0,0,0";
    int open = SetPLCTool(tool);
    log.link.push_back({'O', open, "SetPLCTool", 0, 0});
    if (open != PLCLINK_OK) {
        return false;
    }
    int16_t port = 0;
    int got = Get_Port(&port);
    if (got != PLCLINK_OK) {
        log.link.push_back({'G', got, "Get_Port", 0, 0});
        return false;
    }
    std::vector<Logged>& calls = log.ports[port];
    calls.push_back({'G', got, "Get_Port", 0, 0});
    MessageRecord request{}, received{};
    int seq = 0;
    auto send = [&](std::initializer_list<uint8_t> bytes) {
        request.length = static_cast<uint16_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), request.data);
        calls.push_back({'S', UNITO(port, &request), "UNITO", ++seq, 0});
    };
    auto receive = [&](int32_t wait_ms) {
        received.capacity = 2 + PLCLINK_SHORT_DATA;
        received.length = 0;
        calls.push_back({'R', UNITI_TIMEOUT(port, &received, wait_ms), "UNITI_TIMEOUT", ++seq, 0});
        answer.assign(received.data, received.data + std::min<size_t>(received.length, PLCLINK_SHORT_DATA));
    };
    if (name == "late") {
        send({0x3B});
        receive(40);
        send({0x3B});
        send({0x3B});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        send({0x3C});
        receive(40);
    } else {
        send({0x36, 0x01});
        receive(40);
        send({0x39, 0x01});
        receive(300);
    }
    calls.push_back({'F', Free_Port(port), "Free_Port", ++seq, 0});
    Close_Unite();
    log.link.push_back({'C', 0, "Close_Unite", 0, 0});
    return true;
}

}  // namespace host_session

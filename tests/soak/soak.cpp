// The soak: plclink.dll against the simulated X_UTW2.dll for a long time,
// 16 threads on ports of their own, every sender and receiver and direct
// UNITObis calls, the plain and the HSL driver in turn, faults at random
// rates all the while. Every result the host sees is explained by the
// simulator's record of the calls it took (sim/record.h); the process's
// handles, committed private memory and threads must not grow after the
// warm-up.
//
//   plclink_soak.exe SECONDS CONFIG       exit 0 only with no mismatch and no growth
//   SOAK_ROUNDS=1 in the environment prints the rate and the resources after every round.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver_ops.h"
#include "plclink.h"
#include "process_usage.h"
#include "record.h"
#include "sim.h"

namespace {

#ifdef _WIN64
const char arch[] = "win64";
#else
const char arch[] = "win32";
#endif

const int kThreads = 16;
const int kLeastWarmRounds = 4;  // plain and HSL in turn; a tenth of a long run
const DWORD kRoundMs = 1000;
const int kMaxNotes = 3;  // mismatches described per thread

// The simulator's record names each call by the driver's ordinal.
bool Is(const SimEvent& e, DriverOp op) { return e.op == Driver_Op_Ordinal(op); }

enum Entry { E_UNITO, E_UNITO_TIMEOUT, E_UNITOL, E_UNITOBIS, E_UNITI, E_UNITI_2, E_UNITI_TIMEOUT, E_COUNT };
const char* const kEntryNames[E_COUNT] = {"UNITO", "UNITO_TIMEOUT", "UNITOL",       "UNITObis",
                                          "UNITI", "UNITI_2",       "UNITI_TIMEOUT"};
// The results a host may see; UNITObis passes the simulator's refusal on.
const int kCodes[] = {PLCLINK_OK,
                      PLCLINK_ANSWER_FF,
                      PLCLINK_OUTSTANDING,
                      plcsim::SIM_REFUSED,
                      PLCLINK_DRIVER_REFUSED,
                      PLCLINK_RESEND_REFUSED,
                      PLCLINK_REFETCH_FAILED,
                      PLCLINK_NO_ANSWER,
                      PLCLINK_DOES_NOT_FIT,
                      PLCLINK_PORT_BUSY};
const int kCodeCount = sizeof kCodes / sizeof kCodes[0];

// An unlisted code maps to one past the last index, which is why the result tables have kCodeCount
// + 1 columns.
int Code_Index(int code) {
    for (int i = 0; i < kCodeCount; ++i) {
        if (kCodes[i] == code) {
            return i;
        }
    }
    return kCodeCount;  // other
}

enum Fault { F_DROP, F_LATE, F_LONG, F_CHECK, F_SEND, F_FETCH, F_COUNT };
const char* const kFaultNames[F_COUNT] = {"answer dropped", "answer late",  "answer long",
                                          "check refused",  "send refused", "fetch refused"};

// Each worker counts into its own Tally without a lock. The main thread reads them only when the
// workers are waiting between rounds or have ended.
struct Tally {
    uint64_t exchanges = 0;  // sends that the host tried, with their receive
    uint64_t results[E_COUNT][kCodeCount + 1] = {};
    uint64_t faults[F_COUNT] = {};
    uint64_t mismatches = 0;
    uint64_t resends_seen = 0;         // UNITObis calls that reached the simulator
    uint64_t resends_outstanding = 0;  // direct UNITObis refused with 3 before the driver
    uint64_t delivered = 0;            // answers that reached a host record
    uint64_t discarded = 0;            // answers the library fetched and set aside by design
};

// Belongs to one thread while a round runs. The main thread sets index and random before it
// creates the thread, and port between rounds; taking the lock to start a round makes the new port
// visible to the worker.
struct Worker {
    int index = 0;
    int16_t port = 0;
    uint32_t random = 0;
    uint32_t seq = 0;
    // Not reset between rounds, so the order check spans the whole run.
    uint32_t last_delivered = 0;  // answer numbers reach the host in order
    Tally tally;
    int notes = 0;
    // Holds the events of the latest Take; the next Take overwrites them, and with them whatever a
    // Cursor still points to.
    SimEvent events[SIM_RECORD_DEPTH];
    int32_t count = 0;
};

// ---- run control ------------------------------------------------------------

typedef void (*Fn_Record)(int32_t);
// Arguments are port, buffer and room in events. A negative return is treated as an overflowed
// record. Port 0 is where the opening and closing of the link are looked up.
typedef int32_t (*Fn_Take)(int32_t, SimEvent*, int32_t);
Fn_Take take_events;

// Guards round_number, round_hsl, round_end, stopping and finished. The main thread signals the
// workers through wake, and they answer through done.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE done = CONDITION_VARIABLE_INIT;
int round_number = 0;
bool round_hsl = false;
bool stopping = false;
int finished = 0;
LARGE_INTEGER round_end;
Worker workers[kThreads];

// A xorshift generator: a state of zero would stay zero for good, so the seed must not be zero.
// The state is per worker, so threads need no lock to draw numbers.
uint32_t Next(Worker& w) {
    w.random ^= w.random << 13;
    w.random ^= w.random >> 17;
    w.random ^= w.random << 5;
    return w.random;
}

bool Chance(Worker& w, uint32_t percent) { return Next(w) % 100 < percent; }

// Counts every mismatch but prints just the first kMaxNotes of a worker over the whole run, so one
// early failure cannot flood the output.
void Note(Worker& w, const char* what, int expected, int got) {
    ++w.tally.mismatches;
    if (w.notes++ < kMaxNotes) {
        std::fprintf(stderr, "soak %s: port %d, request %u: %s (expected %d, got %d)\n", arch, w.port,
                     static_cast<unsigned>(w.seq), what, expected, got);
    }
}

bool Take(Worker& w) {
    w.count = take_events(w.port, w.events, SIM_RECORD_DEPTH);
    if (w.count < 0) {
        // Zeroed so that a caller which carries on does not walk events with a negative count.
        w.count = 0;
        Note(w, "the simulator's record overflowed", 0, -1);
        return false;
    }
    return true;
}

// Every injected fault shows in the record exactly once: a refusal as the
// simulator's refused result, the others on the send that made the answer.
void Count_Faults(Worker& w) {
    for (int32_t i = 0; i < w.count; ++i) {
        const SimEvent& e = w.events[i];
        bool send = Is(e, DriverOp::Send) || Is(e, DriverOp::Send_Long) || Is(e, DriverOp::Send_Timed);
        if (e.result == plcsim::SIM_REFUSED) {
            // A refused check or fetch has its own counter; a refusal of any other operation
            // counts as a send fault.
            w.tally.faults[Is(e, DriverOp::Check) ? F_CHECK : Is(e, DriverOp::Fetch) ? F_FETCH : F_SEND] += 1;
        }
        // A refused send was already counted above, so the answer faults are taken from accepted
        // sends alone.
        if (send && e.result == 0) {
            w.tally.faults[F_DROP] += (e.faults & SIM_FAULT_DROP) ? 1 : 0;
            w.tally.faults[F_LATE] += (e.faults & SIM_FAULT_LATE) ? 1 : 0;
            w.tally.faults[F_LONG] += (e.faults & SIM_FAULT_LONG) ? 1 : 0;
        }
    }
}

// Walks the events of one host call as the library must have made them.
struct Cursor {
    Worker& w;
    int32_t i = 0;
    bool broken = false;
    // Starts at 0xFF and changes only when a fetch reports a first byte, so a fetch without one
    // leaves the earlier value to decide between PLCLINK_OK and PLCLINK_ANSWER_FF.
    int byte0 = 0xFF;  // the first byte of the port's answer buffer
    const SimEvent* last_fetch = nullptr;

    explicit Cursor(Worker& worker) : w(worker) {}

    // Consumes the next event if it is the expected operation. Otherwise the cursor is broken for
    // good, and only the first surprise is noted, because later ones would merely follow from it.
    const SimEvent* Next_Op(DriverOp op) {
        if (i >= w.count || !Is(w.events[i], op)) {
            if (!broken) {
                Note(w, "the simulator saw another call than the library must make", Driver_Op_Ordinal(op),
                     i < w.count ? w.events[i].op : 0);
            }
            broken = true;
            return nullptr;
        }
        return &w.events[i++];
    }

    // The plain driver gets one poll per wait. With HSL the wait takes the whole run of polls up
    // to the first 0: results 1, 1, 0 consume three events and give true, while 1, 1 followed by
    // another operation consumes two and gives false.
    bool Poll_Ready(bool hsl) {
        const SimEvent* e = Next_Op(DriverOp::Poll);
        if (e == nullptr) {
            return false;
        }
        if (e->result == 0 || !hsl) {
            return e->result == 0;
        }
        while (i < w.count && Is(w.events[i], DriverOp::Poll)) {
            if (w.events[i++].result == 0) {
                return true;
            }
        }
        return false;
    }

    // A fetch; true when it delivered an answer the library accepts.
    bool Fetch(bool for_host) {
        const SimEvent* e = Next_Op(DriverOp::Fetch);
        if (e == nullptr || e->result != 0) {
            return false;
        }
        // 0x100 cannot be a byte's value; it is taken here to mean that the fetch brought no first
        // byte.
        if (e->first != 0x100) {
            byte0 = static_cast<int>(e->first);
        }
        if (for_host) {
            // A second fetch for the host replaces the first, so that is when the first one counts
            // as discarded. A leftover fetch before a send is discarded at once.
            if (last_fetch != nullptr) {
                ++w.tally.discarded;
            }
            last_fetch = e;
        } else {
            ++w.tally.discarded;
        }
        // A fetch the driver accepted still fails here when its answer is longer than a short
        // buffer; last_fetch and byte0 have changed by then all the same.
        return e->count <= PLCLINK_SHORT_DATA;
    }

    // Events left over are a mismatch too: the prediction must use up the whole record, not just
    // agree with its beginning.
    bool End() {
        if (!broken && i != w.count) {
            Note(w, "the simulator saw calls the library need not make", w.count, i);
            broken = true;
        }
        return !broken;
    }
};

// An answer number of 0 means that no answer was made. Two numbers are kept because a receive on
// the HSL driver may resend the request, and the answer may then come from either send.
struct Request {
    Entry sender;
    uint16_t length;
    uint8_t data[PLCLINK_LONG_DATA];
    uint32_t hash;
    uint32_t answer;  // numbers of the answers its sends made
    uint32_t resent_answer;
};

// What the echo rule makes of the request, with the count the answer got.
uint32_t Expected_Hash(const Request& r, uint32_t count) {
    uint8_t bytes[256];
    uint32_t echo = r.length < PLCLINK_SHORT_DATA ? r.length : PLCLINK_SHORT_DATA;
    uint32_t n = count < PLCLINK_SHORT_DATA ? count : PLCLINK_SHORT_DATA;
    // Bytes past the echoed request are zero: a 10-byte request answered with count 12 gives its
    // ten bytes and two zeros, while count 4 gives just the first four.
    for (uint32_t i = 0; i < n; ++i) {
        bytes[i] = i < echo ? r.data[i] : 0;
    }
    return Sim_Hash(bytes, n);
}

DriverOp Send_Op(Entry sender) {
    return sender == E_UNITOL          ? DriverOp::Send_Long
           : sender == E_UNITO_TIMEOUT ? DriverOp::Send_Timed
                                       : DriverOp::Send;
}

// The leftover fetch, the check and the send of a sender or of UNITObis.
int Predict_Send(Cursor& c, Entry entry, Request& r, DriverOp send_op, uint32_t* answer) {
    // The result is ignored on purpose: whether or not a leftover answer was there, the check must
    // come next.
    c.Fetch(false);
    const SimEvent* check = c.Next_Op(DriverOp::Check);
    if (check == nullptr) {
        // -1 goes with a broken cursor, for which End returns false, so callers do not compare it
        // with the real result.
        return -1;
    }
    if (entry == E_UNITOBIS) {
        // Counted at the check, so a resend that then finds the port busy is included, as are
        // resends made inside a receive. The total is held against the library's own counter at
        // the end of the run.
        ++c.w.tally.resends_seen;
    }
    // The timed send goes on to the driver even when the check reports a nonzero result; the other
    // senders and UNITObis stop here.
    if (check->result != 0 && entry != E_UNITO_TIMEOUT) {
        return PLCLINK_PORT_BUSY;
    }
    const SimEvent* send = c.Next_Op(send_op);
    if (send == nullptr) {
        return -1;
    }
    // Holds for resends as well, so it also shows that the library kept the request unchanged
    // since the first send.
    if (send->hash != r.hash || send->count != r.length) {
        Note(c.w, "the driver was sent another request than the host's", static_cast<int>(r.length),
             static_cast<int>(send->count));
    }
    *answer = send->answer;
    if (entry == E_UNITOBIS) {
        // UNITObis hands on the low 16 bits as a signed value, so a driver result of 65535 is
        // expected as -1. The other senders reduce any nonzero result to PLCLINK_DRIVER_REFUSED.
        return static_cast<int16_t>(send->result & 0xFFFF);
    }
    return send->result == 0 ? PLCLINK_OK : PLCLINK_DRIVER_REFUSED;
}

// Replays a receive: wait for the answer, with HSL resend the request once if it does not come,
// wait again, fetch, and fetch once more if the code or the capacity does not suit. Each step must
// find its event in the record, and the first step that fails decides the code.
int Predict_Receive(Cursor& c, Request& r, bool hsl, uint16_t capacity, bool match, uint8_t code) {
    if (!c.Poll_Ready(hsl)) {
        if (hsl) {
            // A request first sent with the timed call is resent with the plain send; a long one
            // stays long.
            int resend = Predict_Send(c, E_UNITOBIS, r, r.sender == E_UNITOL ? DriverOp::Send_Long : DriverOp::Send,
                                      &r.resent_answer);
            if (resend != 0) {
                return PLCLINK_RESEND_REFUSED;
            }
        }
        // Both drivers get a second wait; the plain one reaches it without a resend.
        if (!c.Poll_Ready(hsl)) {
            return PLCLINK_NO_ANSWER;
        }
    }
    if (!c.Fetch(true)) {
        return PLCLINK_DRIVER_REFUSED;
    }
    // The second fetch is accepted whatever its first byte is; the code is compared once.
    if (match && c.byte0 != code && !c.Fetch(true)) {
        return PLCLINK_DRIVER_REFUSED;
    }
    // The capacity includes two bytes besides the data, so 10 data bytes need 12. When the answer
    // is too big, another poll and fetch must follow before PLCLINK_DOES_NOT_FIT, and the newly
    // fetched answer is measured afresh.
    if (capacity < c.last_fetch->count + 2) {
        if (!c.Poll_Ready(hsl) || !c.Fetch(true)) {
            return PLCLINK_REFETCH_FAILED;
        }
        if (capacity < c.last_fetch->count + 2) {
            return PLCLINK_DOES_NOT_FIT;
        }
    }
    return c.byte0 == 0xFF ? PLCLINK_ANSWER_FF : PLCLINK_OK;
}

void Count_Result(Worker& w, Entry entry, int code) { ++w.tally.results[entry][Code_Index(code)]; }

// A send's result against the record; true when the request is outstanding.
bool Check_Send(Worker& w, Request& r, int result) {
    // Counted before the record is taken, so the result stays in the table even if the record has
    // overflowed.
    Count_Result(w, r.sender, result);
    if (!Take(w)) {
        return false;
    }
    Count_Faults(w);
    Cursor c(w);
    r.answer = 0;
    int predicted = Predict_Send(c, r.sender, r, Send_Op(r.sender), &r.answer);
    // End has already noted a record that does not match; comparing the results as well would
    // report the same trouble twice.
    if (c.End() && predicted != result) {
        Note(w, "a send's result is not what the simulator's record gives", predicted, result);
    }
    // Goes by what the library returned, not by the prediction, because the next step depends on
    // the library's real state.
    return result == PLCLINK_OK;
}

// A host record with room for any request and guard bytes after it.
const size_t kRoom = 4 + PLCLINK_LONG_DATA + 16;

// Runs one send and, if it was accepted, one receive, each checked against the simulator's record
// before the next call. The order matters: every library call is followed by a Take, so that the
// events of one call are not mistaken for those of the next.
void Exchange(Worker& w, bool hsl, uint8_t* room) {
    Request r;
    // Relies on the three senders standing first in Entry; the choice of receiver below likewise
    // relies on the three receivers standing together.
    r.sender = static_cast<Entry>(Next(w) % 3);
    uint32_t most = r.sender == E_UNITOL ? 300 : PLCLINK_SHORT_DATA;
    // At least 6 bytes, for the code, the port and the four-byte sequence number. For a long
    // request the remainder is 0 to 294, which gives lengths from 6 to 300.
    r.length = static_cast<uint16_t>(6 + Next(w) % (most - 5));
    ++w.seq;
    for (uint16_t i = 0; i < r.length; ++i) {
        r.data[i] = static_cast<uint8_t>(Next(w));
    }
    r.data[0] = Chance(w, 5) ? 0xFF : static_cast<uint8_t>(0x10 + w.index);  // 0xFF: the host sees 146
    r.data[1] = static_cast<uint8_t>(w.port);
    // The sequence number tells a worker's requests apart, so an answer to an earlier one does not
    // carry the expected hash.
    memcpy(r.data + 2, &w.seq, 4);
    r.hash = Sim_Hash(r.data, r.length);
    r.resent_answer = 0;
    MessageRecord* request = reinterpret_cast<MessageRecord*>(room);
    request->capacity = 0;
    request->length = r.length;
    memcpy(request->data, r.data, r.length);

    int sent = r.sender == E_UNITO           ? UNITO(w.port, request)
               : r.sender == E_UNITO_TIMEOUT ? UNITO_TIMEOUT(w.port, request, static_cast<int32_t>(Next(w) % 1000))
                                             : UNITOL(w.port, request);
    ++w.tally.exchanges;
    if (!Check_Send(w, r, sent)) {
        if (sent == PLCLINK_PORT_BUSY) {
            Sleep(2);  // a late answer still on its way
        }
        return;
    }
    if (Chance(w, 3)) {
        // The port is outstanding: a direct resend is refused before the driver.
        int bis = UNITObis(w.port);
        Count_Result(w, E_UNITOBIS, bis);
        // Counted although the driver is not reached, because the library's resend counter moves
        // for these calls too.
        ++w.tally.resends_outstanding;
        // Besides proving that no driver call was made, this leaves the record empty for the
        // receive.
        Take(w);
        if (bis != PLCLINK_OUTSTANDING || w.count != 0) {
            Note(w, "UNITObis on an outstanding port", PLCLINK_OUTSTANDING, bis);
        }
    }

    // The receive: UNITI and UNITI_2 wait 30 s, so the HSL rounds use the
    // timed receive with a short wait; the plain driver's wait is one poll.
    Entry receiver = hsl ? E_UNITI_TIMEOUT : static_cast<Entry>(E_UNITI + Next(w) % 3);
    uint32_t echo = r.length < PLCLINK_SHORT_DATA ? r.length : PLCLINK_SHORT_DATA;
    uint32_t pick = Next(w) % 100;
    // Of 100 picks, 80 give full room, 12 just enough for the echo and 8 one byte too few. For a
    // 10-byte request the last two are 12 and 11, and 11 drives the library into its second fetch.
    uint16_t capacity = static_cast<uint16_t>(pick < 80 ? 2 + PLCLINK_SHORT_DATA : pick < 92 ? echo + 2 : echo + 1);
    // In a fifth of the cases the code differs from the request's first byte, which makes UNITI_2
    // fetch again.
    uint8_t code = Chance(w, 80) ? r.data[0] : static_cast<uint8_t>(r.data[0] ^ 0x5A);
    // This wipes the request out of the same buffer, so a resend during the receive can match the
    // hash only if the library kept its own copy. The pattern also exposes stray writes later.
    memset(room, 0xA5, kRoom);
    // The record is laid out as capacity, length and data at offsets 0, 2 and 4, the numbers low
    // byte first.
    room[0] = static_cast<uint8_t>(capacity & 0xFF);
    room[1] = static_cast<uint8_t>(capacity >> 8);
    MessageRecord* answer = reinterpret_cast<MessageRecord*>(room);
    uint32_t wait = 10 + Next(w) % 30;
    int got = receiver == E_UNITI     ? UNITI(w.port, answer)
              : receiver == E_UNITI_2 ? UNITI_2(w.port, answer, code)
                                      : UNITI_TIMEOUT(w.port, answer, wait);
    Count_Result(w, receiver, got);
    if (!Take(w)) {
        return;
    }
    Count_Faults(w);
    Cursor c(w);
    int predicted = Predict_Receive(c, r, hsl, capacity, receiver == E_UNITI_2, code);
    // A broken or incomplete walk has been noted already, and its last_fetch cannot be relied on
    // for the checks below.
    if (c.broken || !c.End()) {
        return;
    }
    if (predicted != got) {
        Note(w, "a receive's result is not what the simulator's record gives", predicted, got);
        return;
    }
    if (got == PLCLINK_OK || got == PLCLINK_ANSWER_FF) {
        const SimEvent* f = c.last_fetch;
        uint32_t n = room[2] | (room[3] << 8);
        // The test for 0 is needed because resent_answer is 0 when nothing was resent.
        bool ours = f->answer != 0 && (f->answer == r.answer || f->answer == r.resent_answer);
        if (!ours) {
            Note(w, "the host got an answer made for another request or port", static_cast<int>(r.answer),
                 static_cast<int>(f->answer));
        } else if (f->answer <= w.last_delivered) {
            Note(w, "the host got an answer twice or out of order", static_cast<int>(w.last_delivered + 1),
                 static_cast<int>(f->answer));
        }
        w.last_delivered = f->answer;
        // Three links of one chain: the host's length equals the fetched count, the host's bytes
        // equal the fetched ones, and the fetched ones are what the echo rule makes of this
        // request.
        if (n != f->count || Sim_Hash(room + 4, n) != f->hash || f->hash != Expected_Hash(r, f->count)) {
            Note(w, "the host record does not hold the answer delivered", static_cast<int>(f->count),
                 static_cast<int>(n));
        }
        for (size_t i = 4 + n; i < kRoom; ++i) {
            if (room[i] != 0xA5) {
                Note(w, "written past the answer", static_cast<int>(4 + n), static_cast<int>(i));
                break;
            }
        }
        ++w.tally.delivered;
    } else {
        // Starts at 2 because the host itself wrote the capacity into bytes 0 and 1; everything
        // after them, the length included, must still hold the fill pattern.
        for (size_t i = 2; i < kRoom; ++i) {
            if (room[i] != 0xA5) {
                Note(w, "the host record written with a failing result", got, static_cast<int>(i));
                break;
            }
        }
    }
    // After a successful receive the port is no longer outstanding, so this UNITObis must get as
    // far as the driver. The answer it causes is not received here; the leftover fetch of a later
    // send is the place for it.
    if ((got == PLCLINK_OK || got == PLCLINK_ANSWER_FF) && Chance(w, 5)) {
        // A direct resend of the request just answered.
        int bis = UNITObis(w.port);
        Count_Result(w, E_UNITOBIS, bis);
        if (!Take(w)) {
            return;
        }
        Count_Faults(w);
        // A new cursor is needed because Take has just replaced the events that the receive's
        // cursor walked.
        Cursor b(w);
        uint32_t made = 0;
        int expect =
            Predict_Send(b, E_UNITOBIS, r, r.sender == E_UNITOL ? DriverOp::Send_Long : DriverOp::Send, &made);
        if (b.End() && expect != bis) {
            Note(w, "a direct UNITObis result is not what the simulator's record gives", expect, bis);
        }
    }
}

struct Room {
    alignas(8) uint8_t bytes[kRoom];
};

// Wine counts a process's private bytes as the pages it has touched, not
// the ones committed: a page of a buffer or a stack first reached by a rare
// long call would show as growth long after the warm-up. So the stacks and
// the buffers are touched once at the start.
__attribute__((noinline)) void Touch_Stack() {
    // Volatile keeps the stores from being optimised away, and a stride of 1024 bytes is small
    // enough to reach every 4096-byte page.
    volatile uint8_t pages[256 * 1024];
    for (size_t i = 0; i < sizeof pages; i += 1024) {
        pages[i] = 0;
    }
}

// Thread body: waits for a round, runs exchanges until its deadline, releases the port and reports
// back. The port must be released before finished is raised, because the main thread closes the
// link once all have reported.
DWORD WINAPI Work(LPVOID arg) {
    Touch_Stack();
    Worker& w = *static_cast<Worker*>(arg);
    static Room rooms[kThreads];
    uint8_t* room = rooms[w.index].bytes;
    memset(room, 0, kRoom);
    int seen = 0;
    for (;;) {
        AcquireSRWLockExclusive(&lock);
        // Comparing with the last round seen handles spurious wake-ups, and it lets a thread that
        // starts after the first broadcast still join round 1.
        while (round_number == seen && !stopping) {
            SleepConditionVariableSRW(&wake, &lock, INFINITE, 0);
        }
        if (stopping) {
            ReleaseSRWLockExclusive(&lock);
            return 0;
        }
        seen = round_number;
        // Copied under the lock, which is then let go so that the exchanges of different threads
        // can overlap.
        bool hsl = round_hsl;
        LARGE_INTEGER end = round_end;
        ReleaseSRWLockExclusive(&lock);

        LARGE_INTEGER now;
        // Tests the clock after the exchange, so each worker makes at least one exchange per
        // round.
        do {
            Exchange(w, hsl, room);
            QueryPerformanceCounter(&now);
        } while (now.QuadPart < end.QuadPart);

        int freed = Free_Port(w.port);
        Take(w);
        // The release must show up as one single successful driver call; anything else in the
        // record is a mismatch.
        if (freed != PLCLINK_OK || w.count != 1 || !Is(w.events[0], DriverOp::Release_Port) ||
            w.events[0].result != 0) {
            Note(w, "Free_Port", 0, freed);
        }
        AcquireSRWLockExclusive(&lock);
        ++finished;
        WakeConditionVariable(&done);
        ReleaseSRWLockExclusive(&lock);
    }
}

// ---- the process's resources ------------------------------------------------

struct Usage {
    DWORD handles = 0;
    SIZE_T private_bytes = 0;
    DWORD threads = 0;
};

// The committed private regions, to tell where memory grew.
struct Region {
    uintptr_t base;
    size_t size;
};
const int kMaxRegions = 4096;
struct Regions {
    // A fixed array, so taking a map allocates no heap memory that would then appear in the figure
    // being measured.
    Region at[kMaxRegions];
    int count = 0;
};

void Map_Regions(Regions& out) {
    out.count = 0;
    MEMORY_BASIC_INFORMATION info;
    uintptr_t address = 0;
    while (out.count < kMaxRegions &&
           VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            out.at[out.count++] = {reinterpret_cast<uintptr_t>(info.BaseAddress), info.RegionSize};
        }
        uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        // Stops if the address wraps round at the top of the address space; otherwise the walk
        // would start over.
        if (next <= address) {
            break;
        }
        address = next;
    }
}

// What the process has committed of private memory: what a leak must grow.
// (Wine's private bytes count the pages touched, so a committed page first
// touched late, by a rare path, would look like growth where there is none.)
uint64_t Committed(const Regions& regions) {
    uint64_t bytes = 0;
    for (int i = 0; i < regions.count; ++i) {
        bytes += regions.at[i].size;
    }
    return bytes;
}

void Print_Growth(const Regions& before, const Regions& after) {
    for (int i = 0; i < after.count; ++i) {
        size_t was = 0;
        for (int j = 0; j < before.count; ++j) {
            // Regions are matched by base address; one that did not exist before is shown as
            // growing from 0.
            was = before.at[j].base == after.at[i].base ? before.at[j].size : was;
        }
        if (was != after.at[i].size) {
            MEMORY_BASIC_INFORMATION info;
            VirtualQuery(reinterpret_cast<void*>(after.at[i].base), &info, sizeof info);
            std::fprintf(stderr, "soak %s: private region %p (allocated at %p) %lu -> %lu bytes\n", arch,
                         reinterpret_cast<void*>(after.at[i].base), info.AllocationBase,
                         static_cast<unsigned long>(was), static_cast<unsigned long>(after.at[i].size));
        }
    }
}

// The memory last: the thread snapshot itself uses some.
Usage Measure() {
    Usage u;
    u.threads = Process_Thread_Count();
    u.handles = Process_Handle_Count();
    u.private_bytes = Process_Private_Bytes();
    return u;
}

// Returns 1 so that callers can add it straight to their count.
int Main_Mismatch(const char* what, int expected, int got) {
    std::fprintf(stderr, "soak %s: %s (expected %d, got %d)\n", arch, what, expected, got);
    return 1;
}

// Opens the link for a round and hands each thread its port; the mismatches.
int Open_Round(int round, bool hsl, SimEvent* events) {
    // Writable arrays, because SetPLCTool rewrites its text in place.
    char plain[] = "SIM,0,254,0,0,0";
    char hsl_tool[] = "HSL,0,254,0,0,0";
    // Odd rounds use HSL. Of the even ones, rounds 0, 4, 8 open through Open_Unite and rounds 2,
    // 6, 10 through SetPLCTool, so both ways of opening are exercised.
    int16_t opened = hsl ? SetPLCTool(hsl_tool) : round % 4 == 0 ? Open_Unite() : SetPLCTool(plain);
    int32_t n = take_events(0, events, SIM_RECORD_DEPTH);
    if (opened != PLCLINK_OK || n != 1 || !Is(events[0], DriverOp::Open) || events[0].result != 0) {
        return Main_Mismatch("the link did not open", 0, opened);
    }
    int bad = 0;
    for (Worker& w : workers) {
        int16_t port = 0;
        int16_t got = Get_Port(&port);
        // Takes the opening event out of the port's record, so the worker's first call starts with
        // an empty one.
        n = got == PLCLINK_OK ? take_events(port, events, SIM_RECORD_DEPTH) : 0;
        if (got != PLCLINK_OK || n != 1 || !Is(events[0], DriverOp::Open_Port) || events[0].result != 0) {
            bad += Main_Mismatch("Get_Port", 0, got);
        }
        w.port = port;
    }
    return bad;
}

std::string Thousands(uint64_t v) {
    std::string s = std::to_string(v);
    // Works from the right, so earlier insertions do not shift the later positions: 1234567
    // becomes "1234 567" and then "1 234 567".
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) {
        s.insert(static_cast<size_t>(i), " ");
    }
    return s;
}

}  // namespace

// Exit code 2 means that the run could not be set up, 1 that it found a mismatch or a drift.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plclink_soak SECONDS CONFIG\n");
        return 2;
    }
    Touch_Stack();
    double seconds = std::atof(argv[1]);
    std::string config = argv[2];
    if (!config.empty() && config[0] == '/') {
        config = "Z:" + config;  // a Unix path under Wine
    }
    // The simulator reads PLCSIM_CONFIG at the first open, through the same C runtime.
    _putenv(("PLCSIM_CONFIG=" + config).c_str());
    // An empty value removes the variable, so a setting inherited from the shell has no effect on
    // the run.
    _putenv("PLCSIM_TRACE=");

    // Finds the module only if it is already loaded in this process; it does not load it.
    HMODULE driver = GetModuleHandleA("X_UTW2.dll");
    Fn_Record record_fn =
        driver ? reinterpret_cast<Fn_Record>(reinterpret_cast<void*>(GetProcAddress(driver, "Sim_Record"))) : nullptr;
    take_events = driver
                      ? reinterpret_cast<Fn_Take>(reinterpret_cast<void*>(GetProcAddress(driver, "Sim_Take_Events")))
                      : nullptr;
    if (record_fn == nullptr || take_events == nullptr) {
        std::fprintf(stderr, "soak: X_UTW2.dll beside plclink.dll is not the simulator\n");
        return 2;
    }
    // Recording must be on before the first open, since Open_Round expects to find that call in
    // the record.
    record_fn(1);
    Measure();  // what a first measurement sets up is not growth
    static SimEvent main_events[SIM_RECORD_DEPTH];
    static Regions warm_regions, last_regions;
    // Writing to these static arrays touches their pages now, so that they do not add to the
    // touched-page count after the warm-up.
    memset(main_events, 0, sizeof main_events);
    memset(warm_regions.at, 0, sizeof warm_regions.at);
    memset(last_regions.at, 0, sizeof last_regions.at);
    for (Worker& w : workers) {
        memset(w.events, 0, sizeof w.events);
    }

    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        workers[i].index = i;
        // An odd constant times 1 to 16 cannot be zero in 32 bits, so every generator gets a
        // usable seed of its own.
        workers[i].random = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
        threads[i] = CreateThread(nullptr, 0, Work, &workers[i], 0, nullptr);
        if (threads[i] == nullptr) {
            std::fprintf(stderr, "soak: CreateThread failed\n");
            return 2;
        }
    }
    int16_t resends_before = UNITObis(-1);
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // One round per second of run time. For 250 s that is 250 rounds, 24 of them warm-up, as 25 is
    // rounded down to an even number. For 3 s the minimums apply: 4 warm-up rounds and 6 in all,
    // so one plain and one HSL round are still measured.
    int rounds = static_cast<int>(seconds * 1000 / kRoundMs);
    // The heaps settle during the warm-up; what follows must not grow.
    int warm_rounds = rounds / 10 < kLeastWarmRounds ? kLeastWarmRounds : (rounds / 10) & ~1;
    rounds = rounds < warm_rounds + 2 ? warm_rounds + 2 : rounds;
    uint64_t link_mismatches = 0;
    Usage warm, last;
    // Indexed by hsl: 0 for plain and 1 for HSL rounds. The huge start value gives way to the
    // first measured rate.
    double lowest_rate[2] = {1e30, 1e30}, warm_seconds = 0;
    uint64_t warm_exchanges = 0, before_round = 0;
    for (int round = 0; round < rounds; ++round) {
        bool hsl = round % 2 == 1;
        link_mismatches += static_cast<uint64_t>(Open_Round(round, hsl, main_events));
        LARGE_INTEGER round_start;
        QueryPerformanceCounter(&round_start);
        AcquireSRWLockExclusive(&lock);
        // Cleared in the same locked section that advances round_number, so no worker can report
        // this round before the count restarts.
        finished = 0;
        round_hsl = hsl;
        round_end.QuadPart = round_start.QuadPart + frequency.QuadPart * kRoundMs / 1000;
        ++round_number;
        WakeAllConditionVariable(&wake);
        while (finished < kThreads) {
            SleepConditionVariableSRW(&done, &lock, INFINITE, 0);
        }
        ReleaseSRWLockExclusive(&lock);
        QueryPerformanceCounter(&now);
        // Closing must leave exactly one event, the Close, under port 0; this also empties that
        // record for the next Open_Round.
        if (Close_Unite() != PLCLINK_OK || take_events(0, main_events, SIM_RECORD_DEPTH) != 1 ||
            !Is(main_events[0], DriverOp::Close)) {
            link_mismatches += static_cast<uint64_t>(Main_Mismatch("Close_Unite", 0, -1));
        }
        uint64_t total = 0;
        for (const Worker& w : workers) {
            total += w.tally.exchanges;
        }
        double round_seconds =
            static_cast<double>(now.QuadPart - round_start.QuadPart) / static_cast<double>(frequency.QuadPart);
        double rate = static_cast<double>(total - before_round) / round_seconds;
        before_round = total;
        if (getenv("SOAK_ROUNDS") != nullptr) {
            Usage u = Measure();
            std::fprintf(stderr, "round %d: %.0f exchanges/s, %lu handles, %lu private bytes, %lu threads\n", round,
                         rate, static_cast<unsigned long>(u.handles), static_cast<unsigned long>(u.private_bytes),
                         static_cast<unsigned long>(u.threads));
        }
        // Taken with the link closed and the workers waiting, the same state as the final
        // measurement, so the two can be compared directly.
        if (round + 1 == warm_rounds) {
            warm = Measure();
            Map_Regions(warm_regions);
            warm_exchanges = total;
            warm_seconds =
                static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        } else if (round >= warm_rounds && rate < lowest_rate[hsl]) {
            lowest_rate[hsl] = rate;
        }
    }
    // Must come before the workers are told to stop, or the thread and handle counts would fall
    // and show up as drift.
    last = Measure();
    Map_Regions(last_regions);
    QueryPerformanceCounter(&now);
    double elapsed = static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    int16_t resends_after = UNITObis(-1);

    AcquireSRWLockExclusive(&lock);
    // Set under the lock so that a worker between its test and its sleep cannot miss the signal.
    stopping = true;
    WakeAllConditionVariable(&wake);
    ReleaseSRWLockExclusive(&lock);
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (HANDLE t : threads) {
        CloseHandle(t);
    }

    // The threads have ended, so their tallies can be read without the lock.
    Tally all;
    for (const Worker& w : workers) {
        const Tally& t = w.tally;
        all.exchanges += t.exchanges;
        for (int e = 0; e < E_COUNT; ++e) {
            for (int k = 0; k <= kCodeCount; ++k) {
                all.results[e][k] += t.results[e][k];
            }
        }
        for (int f = 0; f < F_COUNT; ++f) {
            all.faults[f] += t.faults[f];
        }
        all.mismatches += t.mismatches;
        all.resends_seen += t.resends_seen;
        all.resends_outstanding += t.resends_outstanding;
        all.delivered += t.delivered;
        all.discarded += t.discarded;
    }
    // The counter has 16 bits, so the difference is cut to 16 bits too: going from 32767 to -32768
    // gives -65535, which becomes 1.
    uint16_t host_resends = static_cast<uint16_t>(resends_after - resends_before);
    uint16_t sim_resends = static_cast<uint16_t>(all.resends_seen + all.resends_outstanding);
    if (host_resends != sim_resends) {
        ++all.mismatches;
        std::fprintf(stderr, "soak %s: the resend counter moved by %u, the simulator saw %u\n", arch, host_resends,
                     sim_resends);
    }
    all.mismatches += link_mismatches;
    // Signed, so that a fall shows as a negative number instead of wrapping to a huge one.
    long long drift_handles = static_cast<long long>(last.handles) - static_cast<long long>(warm.handles);
    long long drift_touched = static_cast<long long>(last.private_bytes) - static_cast<long long>(warm.private_bytes);
    long long drift_bytes =
        static_cast<long long>(Committed(last_regions)) - static_cast<long long>(Committed(warm_regions));
    long long drift_threads = static_cast<long long>(last.threads) - static_cast<long long>(warm.threads);
    // The drifts must be exactly zero, so a fall after the warm-up fails the run as well. The
    // count of touched pages is left out.
    bool pass = all.mismatches == 0 && drift_handles == 0 && drift_bytes == 0 && drift_threads == 0;
    if (drift_bytes != 0) {
        Print_Growth(warm_regions, last_regions);
    }

    std::printf(
        "soak %s: %.0f s, %d threads on ports of their own, %d rounds of %lu ms (plain and HSL in turn), "
        "%d of them warm-up\n\n",
        arch, elapsed, kThreads, rounds, static_cast<unsigned long>(kRoundMs), warm_rounds);
    std::printf("| measure | %s |\n|---|---|\n", arch);
    // Leaves out the warm-up. The divisor is above zero because at least two rounds follow it.
    double held = static_cast<double>(all.exchanges - warm_exchanges) / (elapsed - warm_seconds);
    std::printf("| exchanges | %s |\n", Thousands(all.exchanges).c_str());
    std::printf("| exchanges per second held (mean / lowest plain round / lowest HSL round) | %.0f / %.0f / %.0f |\n",
                held, lowest_rate[0], lowest_rate[1]);
    for (int f = 0; f < F_COUNT; ++f) {
        std::printf("| faults: %s | %s |\n", kFaultNames[f], Thousands(all.faults[f]).c_str());
    }
    for (int e = 0; e < E_COUNT; ++e) {
        std::string cells;
        // Prints just the codes that occurred; the extra last column appears as "other".
        for (int k = 0; k <= kCodeCount; ++k) {
            if (all.results[e][k] != 0) {
                cells += (cells.empty() ? "" : ", ") +
                         (k < kCodeCount ? std::to_string(kCodes[k]) : std::string("other")) + ": " +
                         Thousands(all.results[e][k]);
            }
        }
        std::printf("| results: %s | %s |\n", kEntryNames[e], cells.empty() ? "-" : cells.c_str());
    }
    std::printf("| answers in a host record / fetched and set aside | %s / %s |\n", Thousands(all.delivered).c_str(),
                Thousands(all.discarded).c_str());
    uint64_t seen = all.resends_seen + all.resends_outstanding;
    std::printf(
        "| resend counter (16 bits) / resends the simulator saw + direct ones refused with 3 | %u / %s + %s = %s (%u) |\n",
        host_resends, Thousands(all.resends_seen).c_str(), Thousands(all.resends_outstanding).c_str(),
        Thousands(seen).c_str(), static_cast<unsigned>(seen & 0xFFFF));
    std::printf("| mismatches | %s |\n", Thousands(all.mismatches).c_str());
    std::printf(
        "| drift after warm-up: handles, committed private bytes, threads "
        "| %+lld (%lu), %+lld (%lu KiB), %+lld (%lu) |\n",
        drift_handles, static_cast<unsigned long>(warm.handles), drift_bytes,
        static_cast<unsigned long>(Committed(warm_regions) / 1024), drift_threads,
        static_cast<unsigned long>(warm.threads));
    std::printf(
        "| private bytes as the system counts them (pages touched under Wine; shown, not judged) "
        "| %+lld (%lu KiB) |\n",
        drift_touched, static_cast<unsigned long>(warm.private_bytes / 1024));
    std::printf("\nsoak %s: %s\n", arch, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

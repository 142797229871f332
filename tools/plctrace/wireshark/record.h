// The payload of one packet in plctrace's pcapng files: a small versioned
// record of what plctrace knows of one trace line, read by plclink.lua.
//
//   'P' 'L' version kind   then fields: tag (2 bytes) length (2 bytes) value
//
// Big-endian throughout. Integers are 4 or 8 bytes as the tag says, times
// are nanoseconds in 8 bytes, flags one byte (1 set), strings UTF-8 with no
// terminator, bytes as they are. A reader skips a tag it does not know, so
// fields can be added without a new version; the version changes only when
// a field changes its meaning. plclink.lua holds the same numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plctrace_wireshark {

const uint8_t kRecordVersion = 1;

enum class Kind : uint8_t {
    Call = 1,     // a driver call line (a collapsed poll run is one)
    Damaged = 2,  // a line the reader could not use
    Note = 3,     // a header or a note of the tap or the simulator
};

enum class Tag : uint16_t {
    Op = 1,                     // string: "Drv_Send", ...
    Port = 2,                   // int32
    Thread = 3,                 // int32 (tap)
    Result = 4,                 // int32: the driver's result
    Result_Meaning = 5,         // string
    Calls = 6,                  // int64: calls in the line (a poll run's N)
    Span = 7,                   // ns: a poll run, first to last call
    Count = 8,                  // int32: the count of the buffer
    Data = 9,                   // bytes: the buffer's bytes as traced
    Duration = 10,              // ns: the real driver's time (tap)
    Timeout = 11,               // int32: Drv_Send_Timed
    Name = 12,                  // string: Drv_Open's driver name
    Address = 13,               // bytes
    Opened_Port = 14,           // int32: Drv_Open_Port's port
    Line = 15,                  // int32: the line number in the trace file
    Run = 16,                   // int32: the run (process, or simulator load), from 1
    Since_Load = 17,            // ns: since the tap or the simulator loaded
    Exchange = 18,              // int32: the exchange the line belongs to, from 1
    Host_Outcome = 19,          // int32: the result the host got for the exchange
    Host_Outcome_Meaning = 20,  // string
    Round_Trip = 21,            // ns: first send to the delivering fetch
    Resend = 22,                // flag: this send repeats the exchange's request
    Late_Discarded = 23,        // flag: an answer the host had given up on, thrown away
    Request_Frame = 24,         // int32: the frame of the exchange's first send
    Answer_Frame = 25,          // int32: the frame of the fetch that delivered its answer
    Refused = 26,               // flag: a refusal
    Null_Buffer = 27,           // flag: request=null, address=null or answer=null
    Why = 28,                   // string: why the line is damaged
    Text = 29,                  // string: the line as written (damaged lines, notes)
    // 30 is not used.
    Outcome_Source = 31,      // string: where the host outcome comes from
    Stray = 32,               // flag: an answer fetched with no request outstanding
    Writer = 33,              // int32: the tap's file of the set the line is in (1 the trace's own name, 2, ...)
    File = 34,                // string: the name of that file, when the trace is several
    Host_Call = 35,           // string: the library call the line belongs to ("exchange", "open", ...)
    Host_Outcome_Other = 36,  // int32: a second result the same driver calls give
    Late_Of = 37,             // int32: on a fetch, the exchange whose late answer it threw away
    Lead = 38,                // flag: the packet that stands for its host call (an exchange's first send)
    Cut = 39,                 // flag: the trace ends inside the host call: its result is open
    Host_Got = 40,            // flag: the fetch whose answer the host got
    Exchange_Counted = 41,    // flag: the lead of an exchange the figures count (not cut short)
    Resend_Attempted = 42,    // flag, on the lead: the receive tried the resend (UNITObis(-1) counts it)
    Resend_Refused = 43,      // flag, on the lead: ... and the driver refused it (101)
    Thrown_Away = 44,         // flag: an answer fetched and thrown away (late, or the first send's before the resend)
    Earlier_Answer = 45,      // flag: the receive got the answer of an earlier request, not of its own
    Earlier_Request_Frame = 46,  // int32: ... the frame of that request
    Answered_Later = 47,         // flag: this exchange's answer went to a later receive of the port
    Answered_In_Frame = 48,      // int32: ... the frame of the fetch that collected it
    Timed_Out = 49,              // flag, on the lead: the wait ran out (103, or 101: the resend refused)
    Entry = 50,                  // string: the library entry the call stands for ("UNITO", "UNITI_TIMEOUT", ...)
    Receive_Entry = 51,          // string: the receive's, for an exchange
    Also_Led = 52,               // int32, on the lead: more library calls of the same outcome it stands for (a
                                 // collapsed run of polls that several receives of the plain driver share)
};

// Builds one record, field by field.
class Record {
public:
    explicit Record(Kind kind);
    // Empty again, of `kind`, its room kept for the next.
    void Reset(Kind kind);
    void Int32(Tag tag, int64_t value);  // clamped to int32
    void Int64(Tag tag, int64_t value);
    void Nanoseconds(Tag tag, double ms);           // from milliseconds, rounded, never negative
    void Flag(Tag tag, bool set);                   // written only when set
    void String(Tag tag, const std::string& text);  // cut at 65535 bytes
    void String(Tag tag, const char* text);
    void Bytes(Tag tag, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Bytes_Out() const { return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + size_); }
    const uint8_t* Data() const { return bytes_.data(); }
    size_t Size() const { return size_; }

private:
    // Room for `n` more bytes at the end, which the caller fills.
    uint8_t* Grow(size_t n) {
        if (bytes_.size() - size_ < n) {
            Make_Room(n);
        }
        uint8_t* p = bytes_.data() + size_;
        size_ += n;
        return p;
    }
    void Make_Room(size_t n);
    void Field(Tag tag, const uint8_t* value, size_t length);
    std::vector<uint8_t> bytes_;  // its first `size_` bytes are the record; the rest room
    size_t size_ = 0;
};

}  // namespace plctrace_wireshark

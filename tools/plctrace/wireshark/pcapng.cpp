/*
 * Builds pcapng blocks in memory and sends them to a stream, either at once or gathered into large
 * buffers. A block asks Room for its exact size, is filled in place there, and is committed with
 * Done, which calls Hand_On once enough has gathered. With a gather size, Hand_On queues the
 * buffer for a second thread, which writes it and gives the vector back for reuse. The mutex
 * guards the queue, the returned buffers and the two flags; the gathering buffer belongs to the
 * calling thread alone. Callers write a section first, then an interface before the packets that
 * carry its id.
 */
#include "pcapng.h"

#include <algorithm>
#include <cstring>

namespace plctrace_wireshark {

namespace {

// Blocks are written in little-endian order; the section header's byte-order
// magic tells readers so.
void Put_Le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Pads by the vector's own size, which works because a block's body starts 8 bytes into the block,
// itself a multiple of 4.
void Pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// A pcapng option: code, length, value padded to 4 bytes. Texts longer than
// an option can hold are cut.
void Option(std::vector<uint8_t>& out, uint16_t code, const uint8_t* value, size_t length) {
    // The length field has 16 bits; 0xFFF0 fits and is itself a multiple of 4.
    length = std::min<size_t>(length, 0xFFF0);
    Put_Le(out, code, 2);
    Put_Le(out, length, 2);
    out.insert(out.end(), value, value + length);
    Pad4(out);
}

void Text_Option(std::vector<uint8_t>& out, uint16_t code, const std::string& text) {
    if (!text.empty()) {
        Option(out, code, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
}

void End_Of_Options(std::vector<uint8_t>& out) { Put_Le(out, 0, 4); }

const uint16_t kOptComment = 1;
const uint16_t kShbUserAppl = 4;
const uint16_t kIfName = 2;
const uint16_t kIfDescription = 3;
const uint16_t kEpbFlags = 2;

const uint32_t kSectionHeader = 0x0A0D0D0A;
const uint32_t kInterfaceDescription = 1;
const uint32_t kEnhancedPacket = 6;

// Exported-PDU tags (Wireshark's exported_pdu.h).
const uint16_t kExpPduEnd = 0;
const uint16_t kExpPduDissectorName = 12;

// Exported-PDU tags are big-endian whatever the byte order of the blocks around them.
void Put_Be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

Pcapng_Writer::~Pcapng_Writer() {
    Flush();
    if (thread_.joinable()) {
        {
            // Set under the mutex, so the thread cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

namespace {

const size_t kHanded_Most = 8;  // gathered buffers waiting to be written

}  // namespace

void Pcapng_Writer::Writing() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !handed_.empty() || stop_; });
        // Reached with an empty queue only when stopping, so buffers still queued are written
        // before the thread ends.
        if (handed_.empty()) {
            return;
        }
        Gathered g = std::move(handed_.front());
        handed_.pop_front();
        // The buffer has already left the queue, so this flag is what keeps Wait_Written waiting
        // while the write runs without the lock.
        writing_ = true;
        lock.unlock();
        out_.write(reinterpret_cast<const char*>(g.bytes.data()), static_cast<std::streamsize>(g.used));
        lock.lock();
        writing_ = false;
        // The vector keeps its size, so Hand_On can gather into it without allocating again.
        written_.push_back(std::move(g.bytes));
        changed_.notify_all();
    }
}

void Pcapng_Writer::Wait_Written() {
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return handed_.empty() && !writing_; });
    }
}

void Pcapng_Writer::Hand_On() {
    if (used_ == 0) {
        return;
    }
    // Without gathering, the caller's own thread writes and no second thread is ever started.
    if (gather_ == 0) {
        out_.write(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::streamsize>(used_));
        used_ = 0;
        return;
    }
    if (!thread_.joinable()) {
        thread_ = std::thread(&Pcapng_Writer::Writing, this);
    }
    size_t size = buffer_.size();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Bounds the memory in use: when the stream falls behind by this many buffers, the caller
        // waits here.
        changed_.wait(lock, [this] { return handed_.size() < kHanded_Most; });
        handed_.push_back(Gathered{std::move(buffer_), used_});
        buffer_.clear();
        if (!written_.empty()) {
            buffer_ = std::move(written_.back());
            written_.pop_back();
        }
    }
    changed_.notify_all();
    used_ = 0;
    // No returned buffer may be there yet, or it may be smaller than the one just handed on.
    if (buffer_.size() < size) {
        buffer_.resize(size);
    }
}

void Pcapng_Writer::Flush() {
    Hand_On();
    Wait_Written();
}

// The pointer holds only until the next Room or Done, since either may hand the buffer on. Each
// call is paired with a Done of the same size.
uint8_t* Pcapng_Writer::Room(size_t n) {
    if (buffer_.size() - used_ < n) {
        Hand_On();
        if (buffer_.size() < n) {
            // Nothing is gathered at this point, so the whole buffer is free. With a gather size
            // of 65536, a block of 100 bytes makes it 65536 long; with 0, 100.
            buffer_.resize(std::max(n, gather_));
        }
    }
    return buffer_.data() + used_;
}

void Pcapng_Writer::Done(size_t n) {
    used_ += n;
    // With a gather size of 0 this always holds, so each block goes out as soon as it is complete.
    if (used_ >= gather_) {
        Hand_On();
    }
}

namespace {

uint8_t* Le32_At(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return p + 4;
}

}  // namespace

void Pcapng_Writer::Block(uint32_t type, const std::vector<uint8_t>& body) {
    // The 12 bytes are the type and the length written twice. The body must already be padded to
    // 4: an interface with no texts has a body of 12 bytes and a total of 24.
    uint32_t total = static_cast<uint32_t>(body.size() + 12);
    uint8_t* p = Room(total);
    p = Le32_At(p, type);
    p = Le32_At(p, total);
    if (!body.empty()) {
        memcpy(p, body.data(), body.size());
    }
    Le32_At(p + body.size(), total);
    Done(total);
}

void Pcapng_Writer::Section(const std::string& comment, const std::string& application) {
    std::vector<uint8_t> body;
    Put_Le(body, 0x1A2B3C4D, 4);  // byte-order magic
    Put_Le(body, 1, 2);           // version 1.0
    Put_Le(body, 0, 2);
    Put_Le(body, 0xFFFFFFFFFFFFFFFFull, 8);  // section length not given
    Text_Option(body, kOptComment, comment);
    Text_Option(body, kShbUserAppl, application);
    End_Of_Options(body);
    Block(kSectionHeader, body);
    // Interface ids count from 0 within each section.
    interfaces_ = 0;
}

uint32_t Pcapng_Writer::Interface(const std::string& name, const std::string& description,
                                  const std::string& comment) {
    std::vector<uint8_t> body;
    Put_Le(body, kLinkTypeUpperPdu, 2);
    Put_Le(body, 0, 2);  // reserved
    Put_Le(body, 0, 4);  // no snap length
    Text_Option(body, kOptComment, comment);
    Text_Option(body, kIfName, name);
    Text_Option(body, kIfDescription, description);
    End_Of_Options(body);
    Block(kInterfaceDescription, body);
    return interfaces_++;
}

void Pcapng_Writer::Packet(uint32_t interface_id, int64_t time_us, const std::string& dissector,
                           const std::vector<uint8_t>& payload, Direction direction) {
    Packet(interface_id, time_us, dissector, payload.data(), payload.size(), direction);
}

void Pcapng_Writer::Packet(uint32_t interface_id, int64_t time_us, const std::string& dissector,
                           const uint8_t* payload, size_t length, Direction direction) {
    // Millions of packets: each made in place, where it goes out from.
    if (dissector != pdu_name_) {
        pdu_name_ = dissector;
        pdu_header_ = Exported_Pdu_Header(dissector);
    }
    // A negative time would turn into a huge unsigned one, so it is held at 0.
    uint64_t ts = static_cast<uint64_t>(std::max<int64_t>(0, time_us));
    size_t data = pdu_header_.size() + length;
    // For example, a 7-letter dissector name gives a header of 4 + 8 + 4 = 16 bytes; with a
    // payload of 5, data is 21, padded 24, and the total with flags 68.
    size_t padded = (data + 3) / 4 * 4;
    bool flags = direction != Direction::Unknown;
    // Block type and length, interface, time, captured and original length,
    // the data, the flags option and the end of options, the length again.
    uint32_t total = static_cast<uint32_t>(8 + 20 + padded + (flags ? 12 : 0) + 4);
    uint8_t* p = Room(total);
    p = Le32_At(p, kEnhancedPacket);
    p = Le32_At(p, total);
    p = Le32_At(p, interface_id);
    // The high half of the time goes first, though each half is little-endian.
    p = Le32_At(p, static_cast<uint32_t>(ts >> 32));
    p = Le32_At(p, static_cast<uint32_t>(ts & 0xFFFFFFFFu));
    // Both lengths leave out the padding, and they are equal because no packet is cut.
    p = Le32_At(p, static_cast<uint32_t>(data));
    p = Le32_At(p, static_cast<uint32_t>(data));
    memcpy(p, pdu_header_.data(), pdu_header_.size());
    p += pdu_header_.size();
    if (length > 0) {
        memcpy(p, payload, length);
    }
    p += length;
    memset(p, 0, padded - data);
    p += padded - data;
    if (flags) {
        // Option code in the low half and its length, 4, in the high half: the bytes 02 00 04 00.
        p = Le32_At(p, kEpbFlags | 4u << 16);
        p = Le32_At(p, static_cast<uint32_t>(direction));
        p = Le32_At(p, 0);
    }
    Le32_At(p, total);
    Done(total);
}

// The record's length counts the address, the name and its NUL but not the padding: "abc" gives 4
// + 3 + 1 = 8.
void Pcapng_Writer::Name_Ipv4(const uint8_t address[4], const std::string& name) {
    const uint16_t kNrbIpv4 = 1, kNrbEnd = 0;
    const uint32_t kNameResolution = 4;
    std::vector<uint8_t> body;
    std::vector<uint8_t> value(address, address + 4);
    value.insert(value.end(), name.begin(), name.end());
    value.push_back(0);
    Put_Le(body, kNrbIpv4, 2);
    Put_Le(body, value.size(), 2);
    body.insert(body.end(), value.begin(), value.end());
    Pad4(body);
    Put_Le(body, kNrbEnd, 2);
    Put_Le(body, 0, 2);
    Block(kNameResolution, body);
}

std::vector<uint8_t> Exported_Pdu_Header(const std::string& dissector) {
    std::vector<uint8_t> out;
    size_t padded = (dissector.size() + 3) / 4 * 4;  // as Wireshark writes it: NUL-padded
    Put_Be(out, kExpPduDissectorName, 2);
    Put_Be(out, padded, 2);
    out.insert(out.end(), dissector.begin(), dissector.end());
    out.resize(out.size() + padded - dissector.size(), 0);
    // The end tag has a length of zero; the payload follows it directly.
    Put_Be(out, kExpPduEnd, 2);
    Put_Be(out, 0, 2);
    return out;
}

}  // namespace plctrace_wireshark

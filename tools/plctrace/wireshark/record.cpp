/*
 * Serialises one record into a reusable byte buffer. Reset writes the four leading bytes, then
 * each typed method appends a tag, a length and a big-endian value through Grow, so fields stand
 * in call order.
 */
#include "record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plctrace_wireshark {

Record::Record(Kind kind) : bytes_(384) { Reset(kind); }

void Record::Reset(Kind kind) {
    size_ = 0;
    uint8_t* p = Grow(4);
    p[0] = 'P';
    p[1] = 'L';
    p[2] = kRecordVersion;
    p[3] = static_cast<uint8_t>(kind);
}

// Doubling keeps growth rare; the other bound serves a large field: 1000 bytes after 380 of 384
// give 1380, not 768.
void Record::Make_Room(size_t n) { bytes_.resize(std::max(bytes_.size() * 2, size_ + n)); }

namespace {

// A field's tag and length.
uint8_t* Put_Head(uint8_t* p, Tag tag, size_t length) {
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(tag) >> 8);
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(tag));
    p[2] = static_cast<uint8_t>(length >> 8);
    p[3] = static_cast<uint8_t>(length);
    return p + 4;
}

// An integer field in one step.
void Put_Field(uint8_t* p, Tag tag, uint64_t value, int bytes) {
    p = Put_Head(p, tag, static_cast<size_t>(bytes));
    // Fills from the last byte back, lowest byte first.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) {
        p[i] = static_cast<uint8_t>(value);
    }
}

}  // namespace

void Record::Field(Tag tag, const uint8_t* value, size_t length) {
    length = std::min<size_t>(length, UINT16_MAX);
    uint8_t* p = Put_Head(Grow(4 + length), tag, length);
    if (length > 0) {
        memcpy(p, value, length);
    }
}

void Record::Int32(Tag tag, int64_t value) {
    int64_t clamped = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value));
    // Negative values keep their two's complement form: -1 becomes FF FF FF FF.
    Put_Field(Grow(8), tag, static_cast<uint32_t>(static_cast<int32_t>(clamped)), 4);
}

void Record::Int64(Tag tag, int64_t value) { Put_Field(Grow(12), tag, static_cast<uint64_t>(value), 8); }

void Record::Nanoseconds(Tag tag, double ms) {
    double ns = std::round(ms * 1e6);
    // The negated test also turns NaN into 0, and the upper bound keeps the cast within int64. 1.5
    // ms gives 1500000.
    Int64(tag, !(ns > 0) ? 0 : ns >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ns));
}

void Record::Flag(Tag tag, bool set) {
    if (!set) {
        return;
    }
    Put_Field(Grow(5), tag, 1, 1);
}

void Record::String(Tag tag, const std::string& text) {
    Field(tag, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Record::String(Tag tag, const char* text) { Field(tag, reinterpret_cast<const uint8_t*>(text), strlen(text)); }

void Record::Bytes(Tag tag, const std::vector<uint8_t>& bytes) { Field(tag, bytes.data(), bytes.size()); }

}  // namespace plctrace_wireshark

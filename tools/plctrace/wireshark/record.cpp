#include "record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plctrace_wireshark {

namespace {

// A field's tag and length, and an integer value, in one step.
void Put_Field(std::vector<uint8_t>& out, uint16_t tag, uint64_t value, int bytes) {
    uint8_t p[12];
    p[0] = static_cast<uint8_t>(tag >> 8);
    p[1] = static_cast<uint8_t>(tag);
    p[2] = 0;
    p[3] = static_cast<uint8_t>(bytes);
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) {
        p[4 + i] = static_cast<uint8_t>(value);
    }
    out.insert(out.end(), p, p + 4 + bytes);
}

}  // namespace

Record::Record(Kind kind) : bytes_{'P', 'L', kRecordVersion, static_cast<uint8_t>(kind)} { bytes_.reserve(384); }

void Record::Reset(Kind kind) {
    bytes_.clear();
    const uint8_t head[4] = {'P', 'L', kRecordVersion, static_cast<uint8_t>(kind)};
    bytes_.insert(bytes_.end(), head, head + 4);
}

void Record::Field(Tag tag, const uint8_t* value, size_t length) {
    length = std::min<size_t>(length, UINT16_MAX);
    const uint8_t head[4] = {static_cast<uint8_t>(static_cast<uint16_t>(tag) >> 8),
                             static_cast<uint8_t>(static_cast<uint16_t>(tag)), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
    bytes_.insert(bytes_.end(), head, head + 4);
    bytes_.insert(bytes_.end(), value, value + length);
}

void Record::Int32(Tag tag, int64_t value) {
    int64_t clamped = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value));
    Put_Field(bytes_, static_cast<uint16_t>(tag), static_cast<uint32_t>(static_cast<int32_t>(clamped)), 4);
}

void Record::Int64(Tag tag, int64_t value) {
    Put_Field(bytes_, static_cast<uint16_t>(tag), static_cast<uint64_t>(value), 8);
}

void Record::Nanoseconds(Tag tag, double ms) {
    double ns = std::round(ms * 1e6);
    Int64(tag, !(ns > 0) ? 0 : ns >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ns));
}

void Record::Flag(Tag tag, bool set) {
    if (!set) {
        return;
    }
    Put_Field(bytes_, static_cast<uint16_t>(tag), 1, 1);
}

void Record::String(Tag tag, const std::string& text) {
    Field(tag, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Record::String(Tag tag, const char* text) {
    Field(tag, reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void Record::Bytes(Tag tag, const std::vector<uint8_t>& bytes) { Field(tag, bytes.data(), bytes.size()); }

}  // namespace plctrace_wireshark

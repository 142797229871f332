#include "record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plctrace_wireshark {

namespace {

void Put_Big_Endian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

Record::Record(Kind kind) : bytes_{'P', 'L', kRecordVersion, static_cast<uint8_t>(kind)} { bytes_.reserve(192); }

void Record::Start(Tag tag, size_t length) {
    Put_Big_Endian(bytes_, static_cast<uint16_t>(tag), 2);
    Put_Big_Endian(bytes_, length, 2);
}

void Record::Field(Tag tag, const uint8_t* value, size_t length) {
    length = std::min<size_t>(length, UINT16_MAX);
    Start(tag, length);
    bytes_.insert(bytes_.end(), value, value + length);
}

void Record::Int32(Tag tag, int64_t value) {
    int64_t clamped = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value));
    Start(tag, 4);
    Put_Big_Endian(bytes_, static_cast<uint32_t>(static_cast<int32_t>(clamped)), 4);
}

void Record::Int64(Tag tag, int64_t value) {
    Start(tag, 8);
    Put_Big_Endian(bytes_, static_cast<uint64_t>(value), 8);
}

void Record::Nanoseconds(Tag tag, double ms) {
    double ns = std::round(ms * 1e6);
    Int64(tag, !(ns > 0) ? 0 : ns >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ns));
}

void Record::Flag(Tag tag, bool set) {
    if (!set) return;
    uint8_t one = 1;
    Field(tag, &one, 1);
}

void Record::String(Tag tag, const std::string& text) {
    Field(tag, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Record::Bytes(Tag tag, const std::vector<uint8_t>& bytes) { Field(tag, bytes.data(), bytes.size()); }

}  // namespace plctrace_wireshark

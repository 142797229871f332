// Shared fixture of the exchange tests: an open link on a fresh library,
// host records with guard bytes, and helpers to read the slot.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake/fake_driver.h"
#include "link/link.h"
#include "plclink.h"

// A host record: capacity, length, data, and guard bytes behind room for
// 1024 data bytes, all pre-filled so that every write shows.
struct HostRecord {
    static constexpr uint8_t kFill = 0xEE;
    uint8_t bytes[4 + 1024 + 32];

    HostRecord() { memset(bytes, kFill, sizeof bytes); }

    static HostRecord Request(const std::vector<uint8_t>& data, uint16_t length) {
        HostRecord r;
        r.Set_U16(2, length);
        if (!data.empty()) {
            memcpy(r.bytes + 4, data.data(), data.size());
        }
        return r;
    }
    static HostRecord Request(const std::vector<uint8_t>& data) {
        return Request(data, static_cast<uint16_t>(data.size()));
    }
    static HostRecord Answer(uint16_t capacity) {
        HostRecord r;
        r.Set_U16(0, capacity);
        return r;
    }

    MessageRecord* get() { return reinterpret_cast<MessageRecord*>(bytes); }
    void Set_U16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v & 0xFF);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    uint16_t Length() const { return static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)); }
    std::vector<uint8_t> Data(size_t n) const { return std::vector<uint8_t>(bytes + 4, bytes + 4 + n); }
    // True when nothing past the capacity field was written.
    bool Untouched() const {
        for (size_t i = 2; i < sizeof bytes; ++i) {
            if (bytes[i] != kFill) {
                return false;
            }
        }
        return true;
    }
};

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return v;
}

inline int16_t Resend_Count() { return UNITObis(-1); }

class Exchange : public ::testing::Test {
protected:
    static constexpr int16_t kPort = 3;

    void SetUp() override { Open_With("drv,1,2,3,4,5"); }

    void Open_With(const char* tool) {
        Reset_Library();
        std::string text(tool);
        ASSERT_EQ(SetPLCTool(&text[0]), 0);
        fake_driver.calls.clear();
    }

    PortSlot& Slot(int16_t port = kPort) { return port_table[port - 1]; }
};

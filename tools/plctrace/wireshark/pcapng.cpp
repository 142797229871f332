#include "pcapng.h"

#include <algorithm>

namespace plctrace_wireshark {

namespace {

// Blocks are written in little-endian order; the section header's byte-order
// magic tells readers so.
void Put_Le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void Pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// A pcapng option: code, length, value padded to 4 bytes. Texts longer than
// an option can hold are cut.
void Option(std::vector<uint8_t>& out, uint16_t code, const uint8_t* value, size_t length) {
    length = std::min<size_t>(length, 0xFFF0);
    Put_Le(out, code, 2);
    Put_Le(out, length, 2);
    out.insert(out.end(), value, value + length);
    Pad4(out);
}

void Text_Option(std::vector<uint8_t>& out, uint16_t code, const std::string& text) {
    if (!text.empty()) Option(out, code, reinterpret_cast<const uint8_t*>(text.data()), text.size());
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

void Put_Be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

void Pcapng_Writer::Block(uint32_t type, const std::vector<uint8_t>& body) {
    uint8_t head[8], tail[4];
    uint32_t total = static_cast<uint32_t>(body.size() + 12);
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<uint8_t>(type >> (8 * i));
        head[4 + i] = tail[i] = static_cast<uint8_t>(total >> (8 * i));
    }
    out_.write(reinterpret_cast<const char*>(head), sizeof head);
    out_.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    out_.write(reinterpret_cast<const char*>(tail), sizeof tail);
}

void Pcapng_Writer::Section(const std::string& comment, const std::string& application) {
    std::vector<uint8_t> body;
    Put_Le(body, 0x1A2B3C4D, 4);          // byte-order magic
    Put_Le(body, 1, 2);                   // version 1.0
    Put_Le(body, 0, 2);
    Put_Le(body, 0xFFFFFFFFFFFFFFFFull, 8);  // section length not given
    Text_Option(body, kOptComment, comment);
    Text_Option(body, kShbUserAppl, application);
    End_Of_Options(body);
    Block(kSectionHeader, body);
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
    // One buffer for every packet: a long trace writes millions.
    if (dissector != pdu_name_) {
        pdu_name_ = dissector;
        pdu_header_ = Exported_Pdu_Header(dissector);
    }
    uint64_t ts = static_cast<uint64_t>(std::max<int64_t>(0, time_us));
    size_t data = pdu_header_.size() + payload.size();
    std::vector<uint8_t>& body = scratch_;
    body.clear();
    Put_Le(body, interface_id, 4);
    Put_Le(body, ts >> 32, 4);
    Put_Le(body, ts & 0xFFFFFFFFu, 4);
    Put_Le(body, data, 4);  // captured
    Put_Le(body, data, 4);  // original
    body.insert(body.end(), pdu_header_.begin(), pdu_header_.end());
    body.insert(body.end(), payload.begin(), payload.end());
    Pad4(body);
    if (direction != Direction::Unknown) {
        uint8_t flags[4];
        for (int i = 0; i < 4; ++i) flags[i] = static_cast<uint8_t>(static_cast<uint32_t>(direction) >> (8 * i));
        Option(body, kEpbFlags, flags, sizeof flags);
        End_Of_Options(body);
    }
    Block(kEnhancedPacket, body);
}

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
    Put_Be(out, kExpPduEnd, 2);
    Put_Be(out, 0, 2);
    return out;
}

}  // namespace plctrace_wireshark

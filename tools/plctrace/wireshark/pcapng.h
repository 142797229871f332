// A pcapng writer for exported PDUs (link type 252, Wireshark's upper-PDU
// encapsulation): each packet names the dissector that reads it, so
// Wireshark hands it to that dissector with no preference to set.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace plctrace_wireshark {

const uint16_t kLinkTypeUpperPdu = 252;

// pcapng's epb_flags direction bits.
enum class Direction : uint32_t { Unknown = 0, Inbound = 1, Outbound = 2 };

class Pcapng_Writer {
public:
    explicit Pcapng_Writer(std::ostream& out) : out_(out) {}

    // The section header; `comment` and `application` may be empty.
    void Section(const std::string& comment, const std::string& application);
    // An interface of link type 252 with microsecond time stamps; its id, from 0.
    uint32_t Interface(const std::string& name, const std::string& description, const std::string& comment);
    // One packet: `payload` is handed to `dissector` (its registered name).
    void Packet(uint32_t interface_id, int64_t time_us, const std::string& dissector,
                const std::vector<uint8_t>& payload, Direction direction);

    // A name resolution block naming one IPv4 address.
    void Name_Ipv4(const uint8_t address[4], const std::string& name);

    bool Good() const { return static_cast<bool>(out_); }
    std::ostream& Stream() { return out_; }

private:
    void Block(uint32_t type, const std::vector<uint8_t>& body);
    std::ostream& out_;
    uint32_t interfaces_ = 0;
    std::string pdu_name_;
    std::vector<uint8_t> pdu_header_, scratch_;
};

// The exported-PDU tags that name `dissector`, then the end tag.
std::vector<uint8_t> Exported_Pdu_Header(const std::string& dissector);

}  // namespace plctrace_wireshark

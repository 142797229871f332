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
    // `gather`: the bytes gathered before they go out in one write (0: each
    // block goes out as it is made, as a live capture's pipe needs).
    explicit Pcapng_Writer(std::ostream& out, size_t gather = 0) : out_(out), gather_(gather) {}
    ~Pcapng_Writer();
    Pcapng_Writer(const Pcapng_Writer&) = delete;
    Pcapng_Writer& operator=(const Pcapng_Writer&) = delete;

    // The section header; `comment` and `application` may be empty.
    void Section(const std::string& comment, const std::string& application);
    // An interface of link type 252 with microsecond time stamps; its id, from 0.
    uint32_t Interface(const std::string& name, const std::string& description, const std::string& comment);
    // One packet: `payload` is handed to `dissector` (its registered name).
    void Packet(uint32_t interface_id, int64_t time_us, const std::string& dissector,
                const std::vector<uint8_t>& payload, Direction direction);
    void Packet(uint32_t interface_id, int64_t time_us, const std::string& dissector, const uint8_t* payload,
                size_t length, Direction direction);

    // A name resolution block naming one IPv4 address.
    void Name_Ipv4(const uint8_t address[4], const std::string& name);

    // What is gathered goes out to the stream.
    void Flush();
    bool Good() const { return static_cast<bool>(out_); }

private:
    void Block(uint32_t type, const std::vector<uint8_t>& body);
    // Room for `n` more bytes at the end of what is gathered.
    uint8_t* Room(size_t n);
    void Done(size_t n);
    std::ostream& out_;
    size_t gather_;
    uint32_t interfaces_ = 0;
    std::string pdu_name_;
    std::vector<uint8_t> pdu_header_;
    std::vector<uint8_t> buffer_;  // its first `used_` bytes are gathered
    size_t used_ = 0;
};

// The exported-PDU tags that name `dissector`, then the end tag.
std::vector<uint8_t> Exported_Pdu_Header(const std::string& dissector);

}  // namespace plctrace_wireshark

// A pcapng writer for exported PDUs (link type 252, Wireshark's upper-PDU
// encapsulation): each packet names the dissector that reads it, so
// Wireshark hands it to that dissector with no preference to set.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace plctrace_wireshark {

const uint16_t kLinkTypeUpperPdu = 252;

// pcapng's epb_flags direction bits.
enum class Direction : uint32_t { Unknown = 0, Inbound = 1, Outbound = 2 };

class Pcapng_Writer {
public:
    // `gather`: the bytes gathered before they go out in one write (0: each
    // block goes out as it is made, as a live capture's pipe needs). What is
    // gathered is written by a thread of the writer's own, so that the pass
    // making the packets does not wait for the file system.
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

    // What is gathered goes out to the stream; it has when this returns.
    void Flush();
    // After Flush.
    bool Good() const { return static_cast<bool>(out_); }

private:
    void Block(uint32_t type, const std::vector<uint8_t>& body);
    // Room for `n` more bytes at the end of what is gathered.
    uint8_t* Room(size_t n);
    void Done(size_t n);
    // The gathered bytes to the writing thread (started on the first).
    void Hand_On();
    void Wait_Written();
    void Writing();
    std::ostream& out_;
    size_t gather_;
    uint32_t interfaces_ = 0;
    std::string pdu_name_;
    std::vector<uint8_t> pdu_header_;
    std::vector<uint8_t> buffer_;  // its first `used_` bytes are gathered
    size_t used_ = 0;
    // Handed to the writing thread, in order: a few, so that a pause of the
    // file system's does not stop the pass at once.
    struct Gathered {
        std::vector<uint8_t> bytes;
        size_t used = 0;
    };
    std::deque<Gathered> handed_;
    std::vector<std::vector<uint8_t>> written_;  // buffers to gather into again
    bool writing_ = false, stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

// The exported-PDU tags that name `dissector`, then the end tag.
std::vector<uint8_t> Exported_Pdu_Header(const std::string& dissector);

}  // namespace plctrace_wireshark

// plcmsg: exchanges messages with the PLC through plclink and shows them.
// The entries come in through an Api table, so that the same code runs on
// the DLL's entries on Windows and on the linked library natively.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/entries.h"
#include "plclink.h"

namespace plcmsg {

// Every entry, each in a field of its name and type (common/entries.h).
using Api = plclink_entries::Table;

struct Options {
    bool help = false;
    bool has_tool = false;
    std::string tool;
    bool long_send = false;
    bool timed = false;
    int32_t timed_ms = 0;
    bool wait = false;
    uint32_t wait_ms = 0;
    bool expect = false;
    uint8_t expect_byte = 0;
    uint32_t repeat = 1;
    bool port_info = false;
    std::vector<uint8_t> request;
};

enum Exit { EXIT_OK = 0, EXIT_RESULT = 1, EXIT_USAGE = 2 };

// The usage text, made from the option table.
std::string Usage();

// False with `error` set on a bad command line.
bool Parse_Args(const std::vector<std::string>& args, Options& options, std::string& error);

// What a result code of an entry means, told apart per entry where one code
// means two things (common/result_codes.h).
std::string Meaning(const std::string& entry, int code);

// Runs the exchanges; returns the exit status.
int Run(const Api& api, const Options& options, std::ostream& out);

// Parses the command line, then asks `load` for the entries (it reports its
// own failure on `err` and returns null) and runs; returns the exit status.
int Main(const std::vector<std::string>& args, const Api* (*load)(std::ostream& err), std::ostream& out,
         std::ostream& err);

}  // namespace plcmsg

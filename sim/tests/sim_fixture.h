// Runs the simulator on a configuration written for the test, with a fake
// clock the test moves by hand, and reads back its trace.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sim.h"

inline uint64_t fake_now = 1000;

inline std::string Temp_Path(const std::string& name) {
    const char* dir = getenv("TMPDIR");
    std::string base = dir != nullptr ? dir : "/tmp";
    return base + "/plcsim_" + std::to_string(getpid()) + "_" + name;
}

inline std::string Read_Text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SimTest : public ::testing::Test {
protected:
    std::string config_path = Temp_Path("test.conf");
    std::string trace_path = Temp_Path("trace.txt");

    void SetUp() override {
        unsetenv("PLCSIM_CONFIG");
        unsetenv("PLCSIM_TRACE");
        std::remove(trace_path.c_str());
        plcsim::Reset();
    }

    void TearDown() override {
        Drv_Close();
        plcsim::Reset();
        plcsim::Set_Clock(nullptr);
        unsetenv("PLCSIM_CONFIG");
        unsetenv("PLCSIM_TRACE");
        std::remove(config_path.c_str());
        std::remove(trace_path.c_str());
    }

    // The configuration the next Drv_Open reads, traced into trace_path.
    void Configure(const std::string& text) {
        std::ofstream(config_path) << text;
        setenv("PLCSIM_CONFIG", config_path.c_str(), 1);
        setenv("PLCSIM_TRACE", trace_path.c_str(), 1);
        plcsim::Reset();
    }

    void Use_Fake_Clock() {
        fake_now = 1000;
        plcsim::Set_Clock([] { return fake_now; });
    }

    std::string Trace() { return Read_Text(trace_path); }
};

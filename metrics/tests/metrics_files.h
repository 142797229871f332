// Folders and files of the metrics tests, and promtool's verdict on a file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "metrics/writer.h"

// The process id keeps two test processes apart and `name` the tests within one: with TMPDIR
// unset, process 41 and "retry" get /tmp/plclink_metrics_41_retry.
inline std::string Metrics_Temp_Folder(const std::string& name) {
    const char* dir = getenv("TMPDIR");
    std::string folder =
        std::string(dir != nullptr ? dir : "/tmp") + "/plclink_metrics_" + std::to_string(getpid()) + "_" + name;
    std::string wipe = "rm -rf '" + folder + "'";
    // A folder that was not there is no failure to rm -rf, so a nonzero status means the old one
    // could not be cleared.
    EXPECT_EQ(system(wipe.c_str()), 0);
    mkdir(folder.c_str(), 0755);
    return folder;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// promtool's lint of the text format: "" when it passes, else what it says.
inline std::string Promtool_Says(const std::string& path) {
    // The pipe carries stdout alone, so stderr is joined to it.
    std::string command = "promtool check metrics < '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "promtool did not start";
    }
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        said += buffer;
    }
    int status = pclose(pipe);
    // The exit status decides: a silent failure still returns "promtool: ", and so never passes
    // for the empty verdict.
    return status == 0 ? std::string() : "promtool: " + said;
}

inline Metrics_Setup Setup_For(const std::string& folder, uint32_t period_s = 10) {
    Metrics_Setup setup = {};
    snprintf(setup.folder, sizeof setup.folder, "%s", folder.c_str());
    setup.period_s = period_s;
    setup.writer = "simulator";
    setup.version = "9.9.9";
    return setup;
}

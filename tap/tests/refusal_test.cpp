// A DLL that plainly is no driver, named as the real driver, is refused from
// its file before anything in it runs: the host sees every operation fail
// (-1), as with a missing driver, and is told which DLL and why. plclink.dll
// is the likeliest slip: it stands beside the tap and has a DLL entry at
// every driver ordinal (bound as the driver, x86 crashed on the first call).
#include "harness.h"

namespace {

struct Refused {
    const char* name;
    std::wstring (*dll)(const std::wstring& dir);  // the DLL named as the real driver
    const char* why;                               // after its quoted path
};

const Refused refused[] = {
    {"plclink", [](const std::wstring& dir) { return dir + L"plclink.dll"; },
     "\" exports Close_Unite: it is plclink.dll (or a copy), the library that calls the driver, not the driver"},
    {"plclink_entries", [](const std::wstring&) { return Here() + L"plclink_like.dll"; },
     "\" exports Get_Port: it is plclink.dll (or a copy), the library that calls the driver, not the driver"},
    {"imports_the_driver", [](const std::wstring&) { return Here() + L"driver_client.dll"; },
     "\" imports X_UTW2.dll: it calls a driver (as plclink.dll does), it is not one"},
    {"no_dll",
     [](const std::wstring& dir) {
         Write(dir + L"notes.dll", "MZ but no more\r\n");
         return dir + L"notes.dll";
     },
     "\" is not a Windows DLL"},
};

class Refusal : public ::testing::TestWithParam<Refused> {};

TEST_P(Refusal, NamedAndNothingInItRuns) {
    const Refused& r = GetParam();
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    std::wstring dll = r.dll(dir);
    Outcome run = Host(dir, plain_args, {{L"PLCTAP_DRIVER", dll}, {L"PLCTAP_TRACE", trace}});
    EXPECT_EQ(run.exit, 0u) << run.out;
    Expect_No_Driver(run, Read(trace), Escaped(dll) + r.why + "; every operation fails");
    EXPECT_EQ(run.out.find("not a driver:"), std::string::npos) << "code of the DLL ran:\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Tap, Refusal, ::testing::ValuesIn(refused),
                         [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// A driver beside its own DLLs still binds: the file check passes the
// simulator, which exports the ten operations and nothing of plclink's.
TEST(Refusal, TheDriverItselfPasses) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt", config = dir + L"plcsim.conf";
    Write(config, "36 06 => 66 06 00 2A\n");
    Outcome run = Host(dir, plain_args,
                       {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    EXPECT_NE(run.out.find("UNITI -> 0 answer 4 bytes: 66 06 00 2A"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("plctap"), std::string::npos) << run.out;
}

}  // namespace

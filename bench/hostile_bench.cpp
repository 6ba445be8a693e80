// What a hostile server (tests/server/badserver.py) costs the gateway
// client with the product's bounds: for each mode the answer, the seconds
// and the process's resident memory before the request and at its peak
// (VmHWM, reset before each request). Run by hand from a release-like
// build; it prints one table and asserts only that each request ended.
// HOSTILE_MODES (comma-separated) picks modes, HOSTILE_SIZE_MIB the size
// the endless modes send (default 1024).
#include "gateway/tests/clienttesting.h"
#include "gateway/client/httpclientget.h"

#include "testing/badserver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double StatusMib(const char* field)
{
    std::ifstream In("/proc/self/status");
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind(field, 0) == 0)
            return atof(Line.c_str() + strlen(field) + 1) / 1024;
    return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class HostileBench : public HttpClientTest {};

TEST_F(HostileBench, MemoryAndTimeOfEachMode)
{
    const char* Picked = getenv("HOSTILE_MODES");
    const char* SizeText = getenv("HOSTILE_SIZE_MIB");
    std::string Size = std::to_string((SizeText != NULL ? atoll(SizeText) : 1024) << 20);
    struct Mode {
        const char* Name;
        std::vector<std::string> Options;
    } Modes[] = {
        {"header-flood", {"--size", Size}},      {"long-line", {"--size", Size}},
        {"endless-chunks", {"--size", Size}},    {"endless-extension", {"--size", Size}},
        {"endless-trailer", {"--size", Size}},   {"gzip-bomb", {"--size", std::to_string(512 << 20)}},
        {"cut-length", {}},                      {"cut-chunked", {}},
        {"huge-listing", {"--size", Size}},
    };
    printf("%-18s %-6s %-12s %8s %12s %12s\n", "mode", "kind", "code", "seconds", "RSS MiB", "peak MiB");
    for (const Mode& M : Modes) {
        if (Picked != NULL && ("," + std::string(Picked) + ",").find("," + std::string(M.Name) + ",") ==
                                  std::string::npos)
            continue;
        PlvBadServer Bad;
        ASSERT_TRUE(Bad.Start(Root(), M.Name, M.Options)) << M.Name;
        Owner.Completions = 0;
        double Before = StatusMib("VmRSS");
        ResetPeak();
        auto Start = std::chrono::steady_clock::now();
        {
            std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Bad.Url() + "Plan.txt"));
            ASSERT_EQ(Client->Start(), 0);
            Run(600000);
        }
        double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        double Peak = StatusMib("VmHWM");
        EXPECT_EQ(Owner.Completions, 1) << M.Name;
        printf("%-18s %-6d 0x%-10X %8.1f %12.1f %12.1f\n", M.Name, Owner.Kind, (unsigned)Owner.Code, Seconds, Before,
               Peak);
        fflush(stdout);
        Bad.Stop();
    }
}

}  // namespace

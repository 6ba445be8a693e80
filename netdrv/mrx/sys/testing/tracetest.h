// Fixture of the trace tests: a device state, the trace settings of a site
// that traces everything, and the log file PLVMRX(...).log in C:\Logs under
// the test root.
#pragma once

#include "devstate.h"
#include "nt/nttest.h"
#include "settings.h"
#include "testing/plvtest.h"
#include "trace.h"
#include "tracedump.h"
#include "tracering.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

class TraceFixture : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = new PlvDeviceState();
        PlvDeviceState_Init(State);
        PlvDevice = State;
        PlvEventLogOptions = 1;
        PlvTroubleshootOptions = 0xFFFF0004;
        PlvTraceLogBufferSize = 0;
        std::filesystem::create_directories(Root() + "/C/Logs");
        ASSERT_NE(TraceLog_BuildFileName(u"C:\\Logs", u"PLVMRX", u"log", PlvLogFileName, TRACE_LOG_FILE_CHARS), 0u);
        NtTest_SetCurrentIds(0x3A4, 0x1F08);
    }

    void TearDown() override
    {
        TraceLog_Stop(State);
        EXPECT_EQ(State->TraceWriterRecord, nullptr);
        EXPECT_EQ(State->TraceBuffer, nullptr);
        EXPECT_EQ(State->TraceCaptureRecord, nullptr);
        delete State;
        PlvRootTest::TearDown();
    }

    // A kernel path "\DosDevices\C:\x\y" or "\??\C:\x\y" under the test root.
    std::string HostPath(const std::u16string& Kernel) const
    {
        std::string Path;
        for (char16_t C : Kernel)
            Path += C == u'\\' ? '/' : (char)C;
        for (const char* Prefix : {"/DosDevices/", "/?\?/"})
            if (Path.rfind(Prefix, 0) == 0)
                Path = Path.substr(strlen(Prefix));
        // "C:/Logs/..." -> "<root>/C/Logs/..."
        return Root() + "/" + Path.substr(0, 1) + Path.substr(2);
    }

    std::string LogPath() const { return HostPath(PlvLogFileName); }

    static std::string ReadFile(const std::string& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }

    std::string ReadLog() const { return ReadFile(LogPath()); }

    // The log with every time stamp of a prefix replaced by "T".
    std::string ReadLogStamped() const
    {
        static const std::regex Stamp("@[0-9A-F]+\\[");
        return std::regex_replace(ReadLog(), Stamp, "@T[");
    }

    // A stamped trace line of the test thread: prefix and text.
    static std::string Line(ULONG Category, ULONG Level, const std::string& Text)
    {
        char Prefix[80];
        snprintf(Prefix, sizeof(Prefix), "P3A4-T1F08@T[E%X-L%u-C%zu] ", Category, Level & 0xF, Text.size());
        return Prefix + Text;
    }

    // Waits up to five seconds for the condition.
    template <typename Condition>
    static bool WaitFor(Condition Done)
    {
        auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > Until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    ULONG RingUsed()
    {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        ULONG Used = State->TraceUsed;
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return Used;
    }

    PlvDeviceState* State = nullptr;
};

// The bytes of every hex dump row in a trace log, in order.
inline std::string DumpedBytes(const std::string& Log)
{
    static const std::regex Row("[0-9A-F]{8}  ((?:[0-9A-F]{2} |   ){16})");
    std::string Bytes;
    for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Row); It != std::sregex_iterator(); ++It) {
        std::string Hex = (*It)[1];
        for (size_t I = 0; I + 2 < Hex.size() + 1 && Hex[I] != ' '; I += 3)
            Bytes += (char)std::stoi(Hex.substr(I, 2), nullptr, 16);
    }
    return Bytes;
}

// The driver's services together: settings from the registry and plvmrx.cfg
// drive the trace writer, whose lines land in PLVMRX(...).log.
#include "config.h"
#include "registry/regstore.h"
#include "tracetest.h"

#include <filesystem>
#include <fstream>

class DriverServicesTest : public TraceFixture {};

TEST_F(DriverServicesTest, ConfiguredTraceWriterWritesGoldenLines)
{
    // Start from built-in settings: only the registry may switch the trace on.
    PlvEventLogOptions = 0;
    // The trace globals may hold values from elsewhere. Cleared, they show that what is checked
    // after Config_ReadParameters came from the registry.
    PlvTroubleshootOptions = 0;
    PlvLogFileName[0] = 0;
    unsigned BadLine = 0;
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters]\n"
                                  "\"EventLogOptions\"=dword:0x00000001\n"
                                  "\"TroubleshootOptions\"=dword:0x00020004\n"
                                  "\"TraceLogBufferSize\"=dword:0x00010000\n"
                                  "\"LogFolder\"=\"C:\\\\Logs\"\n",
                                  0, &BadLine),
              STATUS_SUCCESS)
        << "fixture line " << BadLine;
    std::filesystem::create_directories(Root() + "/C/ProgramData/LumavaultDrive");
    // This setting comes from the file alone. Config_ReadConfigFile, called after the parameters,
    // turns it into PlvTransportOff.
    std::ofstream(Root() + "/C/ProgramData/LumavaultDrive/plvmrx.cfg", std::ios::binary) << "Transport=None\r\n";

    Config_ReadParameters(State);
    EXPECT_EQ(PlvEventLogOptions, 1u);
    EXPECT_EQ(PlvTroubleshootOptions, 0x00020004u);
    EXPECT_EQ(PlvTraceLogBufferSize, 0x10000u);
    ASSERT_NE(PlvLogFileName[0], 0);
    EXPECT_TRUE(Config_ReadConfigFile());
    EXPECT_TRUE(PlvTransportOff);

    // The writer starts only after the options, buffer size and log file name are in place.
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    PlvLog_Text(TRACE_TRANSPORT, 1, "transport line");
    // The mask set above lets the transport category through but not this one, so the line must be
    // missing from the log.
    PlvLog_Text(TRACE_SYSTEM_FILE, 1, "outside the category mask");
    // The line level is written, never filtered on.
    PlvLog_Printf(TRACE_TRANSPORT, 4, "level %d", 4);
    PlvLog_Printf(TRACE_TRANSPORT, 3, "level %d", 3);
    // Level 3 is logged last, so once it shows up the lines before it have been written too.
    ASSERT_TRUE(WaitFor([&] { return ReadLog().find("level 3") != std::string::npos; }));
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
    EXPECT_EQ(State->TraceWriterRecord, nullptr);

    // Comparing the whole text proves the order of the lines and the absence of the masked one.
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, "transport line") + "\n" +
                                    Line(TRACE_TRANSPORT, 4, "level 4") + "\n" + Line(TRACE_TRANSPORT, 3, "level 3") +
                                    "\n");
    EXPECT_EQ(std::filesystem::path(LogPath()).parent_path(), std::filesystem::path(Root() + "/C/Logs"));
    // A result of 0 from this rfind means the name starts with the prefix.
    EXPECT_EQ(std::filesystem::path(LogPath()).filename().string().rfind("PLVMRX(", 0), 0u);

    // Reading the parameters may leave lists in State, which are freed here.
    Config_FreeAppLists(State);
}

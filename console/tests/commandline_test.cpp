/*
 * Runs a table of command lines through ParseDriveUiCommandLine and compares every field of the
 * resulting command with the row's values. One loop serves the whole table, so a new case is one
 * more row and needs no new code. The rows cover single switches, switches that compete on one
 * line, and near misses that must fall back to the plain window command.
 */
#include "console/commandline.h"

#include <gtest/gtest.h>

namespace {

// The rows are filled by position, so the order of these fields must match the order of the values
// in the table.
struct Row {
    const char* Line;
    DriveUiOperation Operation;
    WPARAM Code;
    LPARAM LParam;
    int Show;
    // Set by "-l" alone, to 11. In "-l\t-u" the command is that of "-u" and this goes back to 0.
    UINT MenuCommand;
    BOOL CommandOnly;
    BOOL InstallSwitch;
    int Result;
    // What follows "-encrypt " or "-decrypt ", kept as it stands: "-decrypt -m x" gives "-m x". It
    // is empty for the other operations.
    const char* Text;
};

// Where two switches compete, the row shows which one wins: "-k -m" gives the same command as
// "-m", with CommandOnly back at FALSE, while "-a" before "-sc start" changes nothing.
const Row Rows[] = {
    {"", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-m", DriveUiOperation::Window, 5, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-k", DriveUiOperation::Kill, 2, 1, SW_HIDE, 0, TRUE, FALSE, -2, ""},
    {"-k -m", DriveUiOperation::Window, 5, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-unpackforms", DriveUiOperation::UnpackForms, 0, 0, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-u", DriveUiOperation::Window, 3, 1, SW_SHOWNORMAL, 0, FALSE, FALSE, -2, ""},
    {"-h", DriveUiOperation::Window, 4, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-i", DriveUiOperation::Window, 7, 2, SW_HIDE, 0, FALSE, TRUE, 0, ""},
    {"-x", DriveUiOperation::Window, 8, 2, SW_HIDE, 0, FALSE, TRUE, 0, ""},
    {"-l", DriveUiOperation::Window, 1, 1, SW_HIDE, 11, FALSE, FALSE, -2, ""},
    {"-sc start", DriveUiOperation::StartService, 9, 1, SW_HIDE, 0, TRUE, FALSE, 0, ""},
    {"-a -sc start", DriveUiOperation::StartService, 9, 1, SW_HIDE, 0, TRUE, FALSE, 0, ""},
    {"-sc stop", DriveUiOperation::StopService, 10, 1, SW_HIDE, 0, TRUE, FALSE, 0, ""},
    {"-a -sc stop", DriveUiOperation::StopService, 10, 1, SW_HIDE, 0, TRUE, FALSE, 0, ""},
    {"-fixnetproviderorder", DriveUiOperation::FixProviderOrder, 13, 1, SW_HIDE, 0, TRUE, FALSE, 0, ""},
    // Lines equal to a row, with a trailing blank, match no row.
    {"-sc start ", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-fixnetproviderorder ", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    // The text of an encryption is never read for switches.
    {"-encrypt a-kb", DriveUiOperation::Encrypt, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, "a-kb"},
    {"-encrypt -k", DriveUiOperation::Encrypt, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, "-k"},
    {"-encrypt ", DriveUiOperation::Encrypt, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-decrypt -m x", DriveUiOperation::Decrypt, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, "-m x"},
    // Without its blank the prefix is no switch.
    {"-encrypt", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    // Switches are whole words: "-u" is not found in "-unpackforms", nor
    // "-k" inside another word.
    {"-unpackforms -u", DriveUiOperation::UnpackForms, 0, 0, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"x-k", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-kill", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-l\t-u", DriveUiOperation::Window, 3, 1, SW_SHOWNORMAL, 0, FALSE, FALSE, -2, ""},
    {"-removeforms", DriveUiOperation::RemoveForms, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-removeforms -h", DriveUiOperation::Window, 4, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-c", DriveUiOperation::ConsolePrompt, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-c ", DriveUiOperation::Window, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    // A request for the summary stands alone on the line.
    {"--help", DriveUiOperation::Help, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-?", DriveUiOperation::Help, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"/?", DriveUiOperation::Help, 1, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
    {"-m --help", DriveUiOperation::Window, 5, 1, SW_HIDE, 0, FALSE, FALSE, -2, ""},
};

TEST(CommandLine, SwitchesAsTheTableGivesThem)
{
    for (const Row& R : Rows) {
        // The rows share the checks below, so a failure needs the line's text to tell which row it
        // came from.
        SCOPED_TRACE(R.Line);
        DriveUiCommand C = ParseDriveUiCommandLine(R.Line);
        // These checks do not stop the test, so one wrong field hides neither the other fields nor
        // the later rows.
        EXPECT_EQ(C.Operation, R.Operation);
        EXPECT_EQ(C.Code, R.Code);
        EXPECT_EQ(C.CommandLParam, R.LParam);
        EXPECT_EQ(C.Show, R.Show);
        EXPECT_EQ(C.MenuCommand, R.MenuCommand);
        EXPECT_EQ(C.CommandOnly, R.CommandOnly);
        EXPECT_EQ(C.InstallSwitch, R.InstallSwitch);
        EXPECT_EQ(C.Result, R.Result);
        EXPECT_EQ(C.Text, R.Text);
    }
}

}

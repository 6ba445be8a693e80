// The machine's network of the RAS and WinINet stand-ins: what the test
// sets is what the connection state, the phone book and the dialogs give.
#include "ras/rastest.h"
#include "wininet/wininet.h"
#include "win32/win32window.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Runs the RAS and WinINet connection calls against a network that each test sets up through the
// RasTest_ functions, and checks that both libraries and the system metrics agree on it. A test
// sets the state and queues dial outcomes, makes the calls, then reads the result back through the
// fixture's helpers, the connection count or the call log. Order matters: queued dials are used up
// one by one, and a scripted hang-up failure strikes the next hang-up only. The helpers report
// failures with EXPECT, so a test goes on after one.
class RasTest : public PlvRootTest {
protected:
    static DWORD ConnectedFlags(BOOL* result = nullptr)
    {
        // Starts with bits set that no expected value has, so a call that left Flags alone could
        // not pass an exact comparison.
        DWORD Flags = 0xFFFF;
        BOOL Up = InternetGetConnectedState(&Flags, 0);
        if (result != nullptr)
            *result = Up;
        return Flags;
    }
    static std::vector<std::u16string> EntryNames()
    {
        // One record to begin with, as the size goes into Records[0] even when the phone book is
        // empty. With three entries the first call fails, sets Count to 3 and Bytes to three
        // records, and the second call fills the resized vector.
        std::vector<RASENTRYNAMEW> Records(1);
        Records[0].dwSize = sizeof(RASENTRYNAMEW);
        DWORD Bytes = sizeof(RASENTRYNAMEW), Count = 0;
        DWORD Error = RasEnumEntriesW(NULL, NULL, Records.data(), &Bytes, &Count);
        if (Error == ERROR_BUFFER_TOO_SMALL) {
            EXPECT_EQ(Bytes, Count * sizeof(RASENTRYNAMEW));
            Records.resize(Count);
            Records[0].dwSize = sizeof(RASENTRYNAMEW);
            Error = RasEnumEntriesW(NULL, NULL, Records.data(), &Bytes, &Count);
        }
        EXPECT_EQ(Error, 0u);
        std::vector<std::u16string> Names;
        // Error is tested again because the EXPECT above does not stop the helper, and Count may
        // exceed the records held after a failure.
        for (DWORD Index = 0; Error == 0 && Index < Count; Index++)
            Names.push_back(Records[Index].szEntryName);
        return Names;
    }
    static std::vector<HRASCONN> Connections()
    {
        // There is no growing retry here: four records suffice because the tests have at most two
        // connections up at a time.
        RASCONNW Records[4] = {};
        Records[0].dwSize = sizeof(RASCONNW);
        DWORD Bytes = sizeof Records, Count = 0;
        EXPECT_EQ(RasEnumConnectionsW(Records, &Bytes, &Count), 0u);
        std::vector<HRASCONN> Handles;
        for (DWORD Index = 0; Index < Count; Index++) {
            EXPECT_EQ(std::u16string(Records[Index].szDeviceType), u"modem");
            Handles.push_back(Records[Index].hrasconn);
        }
        return Handles;
    }
    static BOOL DialDialog(const WCHAR* entry, DWORD* error)
    {
        RASDIALDLG Info = {};
        Info.dwSize = sizeof Info;
        // A marker the call must overwrite: FALSE with error 0 means the user closed the dialog,
        // FALSE with another value means the dial failed.
        Info.dwError = 0xDEAD;
        BOOL Done = RasDialDlgW(NULL, (LPWSTR)entry, NULL, &Info);
        *error = Info.dwError;
        return Done;
    }
};

TEST_F(RasTest, TheLanAndModemStatesAsTheConnectionStateAndTheMetricsGiveThem)
{
    // Up and Network follow from a LAN or a modem connection; RAS being installed adds its flag
    // but does not count as a network, as the second row shows.
    struct Case {
        BOOL Lan, Ras, Modem;
        DWORD Flags;
        BOOL Up;
        int Network;
    } Cases[] = {
        {TRUE, TRUE, FALSE, INTERNET_CONNECTION_LAN | INTERNET_RAS_INSTALLED, TRUE, 1},
        {FALSE, TRUE, FALSE, INTERNET_RAS_INSTALLED, FALSE, 0},
        {FALSE, FALSE, FALSE, 0, FALSE, 0},
        {FALSE, TRUE, TRUE, INTERNET_CONNECTION_MODEM | INTERNET_RAS_INSTALLED, TRUE, 1},
        {TRUE, TRUE, TRUE, INTERNET_CONNECTION_MODEM | INTERNET_CONNECTION_LAN | INTERNET_RAS_INSTALLED, TRUE, 1},
    };
    for (const Case& C : Cases) {
        int Index = (int)(&C - Cases);
        // Without a reset for each row, the modem connection of one row would still be up in the
        // next.
        NtTest_ResetPlatform();
        RasTest_SetLan(C.Lan);
        RasTest_SetRasInstalled(C.Ras);
        if (C.Modem)
            RasTest_AddConnection(u"Office");
        BOOL Up = FALSE;
        EXPECT_EQ(ConnectedFlags(&Up), C.Flags) << Index;
        EXPECT_EQ(Up, C.Up) << Index;
        EXPECT_EQ(GetSystemMetrics(SM_NETWORK) & 1, C.Network) << Index;
    }
    // The reset gives the LAN back and nothing else.
    NtTest_ResetPlatform();
    // The last row left a modem connection up, so the missing modem flag shows that the reset
    // dropped it.
    EXPECT_EQ(ConnectedFlags(), (DWORD)(INTERNET_CONNECTION_LAN | INTERNET_RAS_INSTALLED));
    EXPECT_TRUE(EntryNames().empty());
    EXPECT_TRUE(Connections().empty());
    EXPECT_TRUE(InternetGetConnectedState(NULL, 0));
}

TEST_F(RasTest, ThePhoneBookGrowsItsBufferAndChecksRecordSizes)
{
    RasTest_SetEntries({u"Office", u"Home", u"Mobile"});
    EXPECT_EQ(EntryNames(), (std::vector<std::u16string>{u"Office", u"Home", u"Mobile"}));

    RASENTRYNAMEW Record = {};
    // Bytes still covers a whole record, so the error can only come from dwSize.
    Record.dwSize = sizeof Record - 2;
    DWORD Bytes = sizeof Record, Count = 0;
    EXPECT_EQ(RasEnumEntriesW(NULL, NULL, &Record, &Bytes, &Count), (DWORD)ERROR_INVALID_SIZE);
    RASCONNW Connection = {};
    Connection.dwSize = 12;
    EXPECT_EQ(RasEnumConnectionsW(&Connection, &Bytes, &Count), (DWORD)ERROR_INVALID_SIZE);

    RasTest_SetRasInstalled(FALSE);
    // The record size is right again, so what fails now is the missing RAS and not the size check.
    Record.dwSize = sizeof Record;
    EXPECT_EQ(RasEnumEntriesW(NULL, NULL, &Record, &Bytes, &Count), (DWORD)ERROR_RASMAN_CANNOT_INITIALIZE);
}

TEST_F(RasTest, DialDialogsConnectFailOrAreClosedAsScripted)
{
    RasTest_SetLan(FALSE);
    RasTest_SetEntries({u"Office", u"Home"});
    // Three outcomes serve five rows: the first row is closed, the second fails, the unknown entry
    // takes none, Home gets the connect, and the last row finds the script empty.
    RasTest_QueueDial(RASTEST_DIAL_CLOSED);
    RasTest_QueueDial(ERROR_NO_CONNECTION);
    RasTest_QueueDial(RASTEST_DIAL_CONNECTS);
    struct Case {
        const WCHAR* Entry;
        BOOL Done;
        DWORD Error;
        size_t ConnectionsAfter;
    } Cases[] = {
        {u"Office", FALSE, 0, 0},
        {u"Office", FALSE, ERROR_NO_CONNECTION, 0},
        // Unknown entries take no scripted dial.
        {u"Elsewhere", FALSE, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, 0},
        {u"Home", TRUE, 0, 1},
        // Nothing left in the script: the user closes the dialog.
        {u"Office", FALSE, 0, 1},
    };
    for (const Case& C : Cases) {
        DWORD Error = 0;
        EXPECT_EQ(DialDialog(C.Entry, &Error), C.Done) << &C - Cases;
        EXPECT_EQ(Error, C.Error) << &C - Cases;
        EXPECT_EQ(Connections().size(), C.ConnectionsAfter) << &C - Cases;
    }
    EXPECT_EQ(ConnectedFlags(), (DWORD)(INTERNET_CONNECTION_MODEM | INTERNET_RAS_INSTALLED));
    EXPECT_EQ(GetSystemMetrics(SM_NETWORK) & 1, 1);

    // The phone-book dialog dials the first entry.
    RASPBDLGW Book = {};
    Book.dwSize = sizeof Book;
    RasTest_QueueDial(RASTEST_DIAL_CONNECTS);
    EXPECT_TRUE(RasPhonebookDlgW(NULL, NULL, &Book));
    RASCONNW Records[4] = {};
    Records[0].dwSize = sizeof(RASCONNW);
    // The array has room for four, but Bytes admits one record while Home and Office are both up.
    // The call fails and still reports the full count of 2.
    DWORD Bytes = sizeof(RASCONNW), Count = 0;
    EXPECT_EQ(RasEnumConnectionsW(Records, &Bytes, &Count), (DWORD)ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Count, 2u);
    Bytes = sizeof Records;
    ASSERT_EQ(RasEnumConnectionsW(Records, &Bytes, &Count), 0u);
    // Connections are listed in the order they were made.
    EXPECT_EQ(std::u16string(Records[0].szEntryName), u"Home");
    EXPECT_EQ(std::u16string(Records[1].szEntryName), u"Office");

    // With an empty phone book there is nothing to dial.
    RasTest_SetEntries({});
    // A connect is waiting, so the FALSE below comes from the empty phone book and not from a
    // script that has run out.
    RasTest_QueueDial(RASTEST_DIAL_CONNECTS);
    Book.dwError = 0xDEAD;
    EXPECT_FALSE(RasPhonebookDlgW(NULL, NULL, &Book));
    EXPECT_EQ(Book.dwError, 0u);
    // Refused and closed dials are logged too, Elsewhere among them. The filter below drops the
    // enumeration and other lines that the helpers cause.
    std::vector<std::string> Expected = {"RasDialDlgW Office", "RasDialDlgW Office", "RasDialDlgW Elsewhere",
                                         "RasDialDlgW Home",   "RasDialDlgW Office", "RasPhonebookDlgW",
                                         "RasPhonebookDlgW"};
    std::vector<std::string> Dials;
    for (const std::string& Line : RasTest_Calls())
        if (Line.rfind("Ras", 0) == 0 && Line.find("Dlg") != std::string::npos)
            Dials.push_back(Line);
    EXPECT_EQ(Dials, Expected);
}

TEST_F(RasTest, AHungUpConnectionGoesDownWhileItsStatusIsPolled)
{
    RasTest_SetLan(FALSE);
    HRASCONN Connection = RasTest_AddConnection(u"Office");
    // Two queries after the hang-up still answer connected and the third gives
    // ERROR_INVALID_HANDLE.
    RasTest_SetHangUpLinger(2);
    RasTest_FailNextHangUp(ERROR_NO_CONNECTION);
    EXPECT_EQ(RasHangUpW(Connection), (DWORD)ERROR_NO_CONNECTION);
    EXPECT_EQ(RasTest_ConnectionCount(), 1u);
    ASSERT_EQ(RasHangUpW(Connection), 0u);
    // Off the list at once, no longer a network, but still going down.
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(GetSystemMetrics(SM_NETWORK) & 1, 0);
    RASCONNSTATUSW Status = {};
    Status.dwSize = sizeof Status;
    EXPECT_EQ(RasGetConnectStatusW(Connection, &Status), 0u);
    EXPECT_EQ(Status.rasconnstate, RASCS_Connected);
    // A second hang-up is refused while the connection lingers, and it uses up none of the two
    // status answers: the next query still succeeds.
    EXPECT_EQ(RasHangUpW(Connection), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(RasGetConnectStatusW(Connection, &Status), 0u);
    EXPECT_EQ(RasGetConnectStatusW(Connection, &Status), (DWORD)ERROR_INVALID_HANDLE);
    // The handle is already dead, yet the size error is the one reported, so the size is checked
    // before the handle.
    Status.dwSize = 8;
    EXPECT_EQ(RasGetConnectStatusW(Connection, &Status), (DWORD)ERROR_INVALID_SIZE);
}

TEST_F(RasTest, TheInternetLibraryDialsAndHangsUpOnTheSameNetwork)
{
    RasTest_SetLan(FALSE);
    RasTest_SetEntries({u"Office"});
    RasTest_QueueDial(RASTEST_DIAL_CLOSED);
    RasTest_QueueDial(ERROR_NO_CONNECTION);
    RasTest_QueueDial(RASTEST_DIAL_CONNECTS);
    // Nonzero, so that the 0 expected after the closed dial must have been written by the call.
    DWORD_PTR Connection = 7;
    // A dial the user closes is an error code here, whereas RasDialDlgW returns FALSE with error
    // 0.
    EXPECT_EQ(InternetDialW(NULL, (LPWSTR)u"", INTERNET_DIAL_UNATTENDED, &Connection, 0),
              (DWORD)ERROR_USER_DISCONNECTION);
    EXPECT_EQ(Connection, 0u);
    EXPECT_EQ(InternetDialW(NULL, NULL, INTERNET_DIAL_FORCE_PROMPT, &Connection, 0), (DWORD)ERROR_NO_CONNECTION);
    ASSERT_EQ(InternetDialW(NULL, (LPWSTR)u"Office", INTERNET_DIAL_FORCE_PROMPT, &Connection, 0), 0u);
    EXPECT_NE(Connection, 0u);
    EXPECT_EQ(ConnectedFlags(), (DWORD)(INTERNET_CONNECTION_MODEM | INTERNET_RAS_INSTALLED));
    // The number InternetDialW hands out is the RAS handle itself, so either library can name the
    // same connection.
    EXPECT_EQ(Connections(), std::vector<HRASCONN>{(HRASCONN)Connection});
    EXPECT_EQ(InternetDialW(NULL, NULL, 0, NULL, 0), (DWORD)ERROR_INVALID_PARAMETER);

    EXPECT_EQ(InternetHangUp(Connection, 0), 0u);
    EXPECT_EQ(InternetHangUp(Connection, 0), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(ConnectedFlags(), (DWORD)INTERNET_RAS_INSTALLED);

    // Autodial's hang-up takes every modem connection down, or fails whole.
    RasTest_AddConnection(u"Office");
    RasTest_AddConnection(u"Office");
    RasTest_FailNextHangUp(ERROR_NO_CONNECTION);
    // Cleared so that the error read below must come from the failed hang-up.
    SetLastError(0);
    EXPECT_FALSE(InternetAutodialHangup(0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_CONNECTION);
    EXPECT_EQ(RasTest_ConnectionCount(), 2u);
    EXPECT_TRUE(InternetAutodialHangup(0));
    EXPECT_EQ(RasTest_ConnectionCount(), 0u);

    RasTest_SetRasInstalled(FALSE);
    EXPECT_EQ(InternetDialW(NULL, NULL, 0, &Connection, 0), (DWORD)ERROR_RASMAN_CANNOT_INITIALIZE);
    std::vector<std::string> Calls = RasTest_Calls();
    // Stops the test before the indexing below could run past the end of the log.
    ASSERT_GE(Calls.size(), 3u);
    // The first dial is the first line because the RasTest_ setup calls above log nothing.
    EXPECT_EQ(Calls[0], "InternetDialW flags=0x8000");
    EXPECT_EQ(Calls[1], "InternetDialW flags=0x2000");
}

}  // namespace

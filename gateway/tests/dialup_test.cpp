// The module's network check and hang-up against the RAS and Internet
// library stand-ins: what the dial-up word, the URL list and the machine's
// network give, which dialogs run, and what hanging up leaves.
#include "gateway/base/gatewayapp.h"

#include "ras/rastest.h"
#include "support/regkey.h"
#include "wininet/wininet.h"
#include "win32/win32test.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// The tests fill this with braces in field order, so {FALSE, TRUE, Office, {ERROR_NO_CONNECTION}}
// means no LAN, RAS installed, one phone-book entry and one dial that fails. Reordering the fields
// would silently swap the two BOOLs in every row.
struct Machine {
    BOOL Lan;
    BOOL Ras;
    std::vector<std::u16string> Entries;
    // Outcomes for the dials to come, queued in this order: RASTEST_DIAL_CONNECTS,
    // RASTEST_DIAL_CLOSED for a dialog the user closes, or an error code such as
    // ERROR_NO_CONNECTION.
    std::vector<DWORD> Dials;
};

class DialUpTest : public PlvRootTest {
protected:
    // A module whose word is Word (0: the one computed without a value).
    std::unique_ptr<CLVGatewayApp> Module(DWORD word, const Machine& machine)
    {
        // With 0 nothing is written, so this helper cannot set up a stored word of 0. The registry
        // and the machine are prepared before InitModule, so that the module starts with them in
        // place.
        if (word != 0)
            LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"DialUpFlags", word);
        RasTest_SetLan(machine.Lan);
        RasTest_SetRasInstalled(machine.Ras);
        RasTest_SetEntries(machine.Entries);
        for (DWORD Dial : machine.Dials)
            RasTest_QueueDial(Dial);
        auto App = std::make_unique<CLVGatewayApp>();
        // An EXPECT, because ASSERT macros need a function returning void; after a failed start
        // the test still gets the module and goes on.
        EXPECT_EQ(App->InitModule(NULL), 1);
        return App;
    }
    static void ListUrl(const WCHAR* url, DWORD value)
    {
        // The URL is the name of the registry value and the number its data. The tests list a host
        // with 1; an entry of 0 behaves like a URL that is not listed.
        LVClientRegistryKey(u"LvOstra\\Settings\\DialupURL").SetDword(url, value);
    }
    // The calls that reached the stand-ins, but the status polls.
    static std::string Calls()
    {
        std::string Joined;
        for (const std::string& Line : RasTest_Calls())
            Joined += (Joined.empty() ? "" : "; ") + Line;
        return Joined;
    }
};

// Each row checks four results: the return value, the online bit, the number of RAS connections
// and the exact sequence of calls. A change that reaches the same result through other calls, or
// in another order, therefore fails here too.
TEST_F(DialUpTest, TheWordTheUrlListAndTheNetworkDecideWhetherAndHowToDial)
{
    const WCHAR* Listed = u"http://dialin.example.com/lvcgi";
    const WCHAR* Plain = u"http://intranet.example.com/lvcgi";
    std::vector<std::u16string> Office = {u"Office"};
    struct Case {
        const char* Name;
        DWORD Word;
        // Flags passed with the call. When not 0 they are used instead of the word: word 0x103
        // with flags 0x1 takes the LAN and opens no dialog.
        DWORD Flags;
        const WCHAR* Url;
        Machine Net;
        HRESULT Result;
        // Kept apart from Result because S_OK does not imply online: flags 0x100 skip the check
        // and return S_OK with the online bit clear.
        bool Online;
        // Counts RAS connections, so a module that is online through the LAN still has 0.
        ULONG Connections;
        // The number after InternetGetConnectedState follows from the row's machine: 0x10 with RAS
        // installed, 0x12 with a LAN as well, 0x0 with neither. RasEnumEntriesW is called once for
        // a single entry but twice for three, the second time with room for the longer list.
        const char* Calls;
    } Cases[] = {
        {"a LAN counts", 0, 0, Plain, {TRUE, TRUE, Office, {}}, S_OK, true, 0, ""},
        {"no network and never dial", 0, 0, Plain, {FALSE, TRUE, Office, {}}, S_FALSE, false, 0,
         "InternetGetConnectedState 0x10"},
        {"a listed URL does not take the LAN", 0x10F, 0, Listed, {TRUE, TRUE, Office, {RASTEST_DIAL_CONNECTS}}, S_OK,
         true, 1,
         "InternetGetConnectedState 0x12; RasEnumEntriesW; RasDialDlgW Office; RasEnumConnectionsW"},
        {"a URL not listed takes it", 0x10F, 0, Plain, {TRUE, TRUE, Office, {}}, S_OK, true, 0, ""},
        {"an empty phone book counts as online", 0x103, 0, Plain, {FALSE, TRUE, {}, {}}, S_OK, true, 0,
         "InternetGetConnectedState 0x10; RasEnumEntriesW"},
        {"the first of a grown list is dialled", 0x101, 0, Plain,
         {FALSE, TRUE, {u"Mobile", u"Office", u"Home"}, {RASTEST_DIAL_CONNECTS}}, S_OK, true, 1,
         "InternetGetConnectedState 0x10; RasEnumEntriesW; RasEnumEntriesW; RasDialDlgW Mobile; "
         "RasEnumConnectionsW"},
        {"no RAS", 0x103, 0, Plain, {FALSE, FALSE, Office, {}}, E_UNEXPECTED, false, 0,
         "InternetGetConnectedState 0x0"},
        {"the user closes the dialog", 0x101, 0, Plain, {FALSE, TRUE, Office, {RASTEST_DIAL_CLOSED}}, S_FALSE, false,
         0, "InternetGetConnectedState 0x10; RasEnumEntriesW; RasDialDlgW Office"},
        {"dialling fails", 0x101, 0, Plain, {FALSE, TRUE, Office, {ERROR_NO_CONNECTION}}, E_FAIL, false, 0,
         "InternetGetConnectedState 0x10; RasEnumEntriesW; RasDialDlgW Office"},
        {"a failure still takes a LAN the word left out", 0x1C1, 0, Plain,
         {TRUE, TRUE, Office, {ERROR_NO_CONNECTION}}, S_OK, true, 0,
         "InternetGetConnectedState 0x12; RasEnumEntriesW; RasDialDlgW Office"},
        {"flags without a check", 0, 0x100, Plain, {FALSE, FALSE, {}, {}}, S_OK, false, 0, ""},
        {"given flags stand for the word", 0x103, 0x1, Plain, {TRUE, TRUE, Office, {}}, S_OK, true, 0,
         "InternetGetConnectedState 0x12"},
        {"the Internet library prompts", 0x10001, 0, Plain, {FALSE, TRUE, Office, {RASTEST_DIAL_CONNECTS}}, S_OK,
         true, 1, "InternetGetConnectedState 0x10; InternetDialW flags=0x2000"},
        {"or dials unattended", 0x10011, 0, Plain, {FALSE, TRUE, Office, {RASTEST_DIAL_CLOSED}}, S_FALSE, false, 0,
         "InternetGetConnectedState 0x10; InternetDialW flags=0x8000"},
        {"the phone-book dialog", 0x20001, 0, Plain, {FALSE, TRUE, Office, {RASTEST_DIAL_CONNECTS}}, S_OK, true, 1,
         "InternetGetConnectedState 0x10; RasPhonebookDlgW; RasEnumConnectionsW"},
    };
    for (const Case& C : Cases) {
        // Comes before the URL entries and the module's word, which are written anew for each row,
        // so that no row depends on the one before it.
        NtTest_ResetPlatform();
        // The entries name the host alone while the rows ask for .../lvcgi, so the match has to
        // work on the beginning of the URL.
        ListUrl(u"http://dialin.example.com", 1);
        ListUrl(u"http://intranet.example.com", 0);
        // A new module for each row, because the online bit lives in the module and would let a
        // later row skip its check.
        auto App = Module(C.Word, C.Net);
        EXPECT_EQ(App->EnsureNetworkConnection(C.Url, C.Flags), C.Result) << C.Name;
        // Reduced to a bool because the flags also carry the other bits of the word, which differ
        // from row to row.
        EXPECT_EQ((App->GetDialUpFlags() & DialUp_Online) != 0, C.Online) << C.Name;
        EXPECT_EQ(RasTest_ConnectionCount(), C.Connections) << C.Name;
        EXPECT_EQ(Calls(), C.Calls) << C.Name;
    }
}

TEST_F(DialUpTest, OnceOnlineOnlyAListedUrlIsLookedAtAgain)
{
    ListUrl(u"http://dialin.example.com", 1);
    // The LAN takes the first URL, so the queued RASTEST_DIAL_CLOSED stays unused until the listed
    // URL opens the dialog at the end.
    auto App = Module(0x10F, {TRUE, TRUE, {u"Office"}, {RASTEST_DIAL_CLOSED}});
    ASSERT_EQ(App->EnsureNetworkConnection(u"http://intranet.example.com/", 0), S_OK);
    ASSERT_NE(App->GetDialUpFlags() & DialUp_Online, 0u);
    // Even without a network now: the module knows it is online.
    RasTest_SetLan(FALSE);
    EXPECT_EQ(App->EnsureNetworkConnection(u"http://intranet.example.com/", 0), S_OK);
    EXPECT_EQ(App->EnsureNetworkConnection(u"", 0), S_OK);
    EXPECT_EQ(Calls(), "");
    // Being online does not help a listed URL: the module checks again, dials, and returns S_FALSE
    // because the queued dialog is closed. The logged state is 0x10 and not 0x12, since the LAN
    // was switched off above.
    EXPECT_EQ(App->EnsureNetworkConnection(u"http://dialin.example.com/lvcgi", 0), S_FALSE);
    EXPECT_EQ(Calls(), "InternetGetConnectedState 0x10; RasEnumEntriesW; RasDialDlgW Office");
}

TEST_F(DialUpTest, HangingUpWaitsUntilTheModulesConnectionIsGone)
{
    auto App = Module(0x001, {FALSE, TRUE, {u"Office"}, {RASTEST_DIAL_CONNECTS}});
    ASSERT_EQ(App->EnsureNetworkConnection(u"http://intranet/", 0), S_OK);
    ASSERT_EQ(RasTest_ConnectionCount(), 1u);
    // After RasHangUpW the connection still answers two status polls as connected and is gone at
    // the third. A hang-up that returned without polling would leave the count at 1.
    RasTest_SetHangUpLinger(2);
    EXPECT_EQ(App->HangUp(0, NULL, NULL), S_OK);
    EXPECT_EQ(RasTest_ConnectionCount(), 0u);
    EXPECT_EQ(App->GetDialUpFlags() & DialUp_Online, 0u);
    std::vector<std::string> All = RasTest_Calls();
    // Stops the test before the iterator arithmetic below, which would be undefined with fewer
    // than five calls. Five is the state query, the hang-up and three polls; what comes earlier
    // belongs to dialling.
    ASSERT_GE(All.size(), 5u);
    std::vector<std::string> Tail(All.end() - 5, All.end());
    EXPECT_EQ(Tail, (std::vector<std::string>{"InternetGetConnectedState 0x11", "RasHangUpW 0",
                                              "RasGetConnectStatusW connected", "RasGetConnectStatusW connected",
                                              "RasGetConnectStatusW gone"}));
    // Nothing of the module's is left; the word has no network shortcut.
    EXPECT_EQ(App->HangUp(0, NULL, NULL), S_FALSE);
}

TEST_F(DialUpTest, HangingUpAsksKeepsOrTakesAnyModemConnection)
{
    struct Case {
        const char* Name;
        DWORD Word;
        DWORD Flags;
        BOOL Lan;
        bool ModuleDials;
        // A connection the module did not dial. Without flag 0x2 it is left alone and HangUp
        // returns S_FALSE; with 0x2 it is hung up and the result is S_OK.
        bool Elsewhere;
        int Answer;          // to the question, 0: none asked
        DWORD HangUpError;
        // S_FALSE means that the user refused or that the module has no connection of its own. 2
        // means that the connection is kept, or that no modem connection is left while the LAN is
        // up.
        HRESULT Result;
        ULONG ConnectionsAfter;
        // Whether the keep bit is set afterwards. A refusal sets it, and so does a failed hang-up,
        // although neither row starts with it in its word.
        bool KeepAfter;
    } Cases[] = {
        {"the user says yes", 0x201, 0, FALSE, true, false, IDYES, 0, S_OK, 0, false},
        {"the user says no", 0x201, 0, FALSE, true, false, IDNO, 0, S_FALSE, 1, true},
        {"the word keeps it", 0x101, 0, FALSE, true, false, 0, 0, 2, 1, true},
        {"the flags keep it", 0x001, 0x101, FALSE, true, false, 0, 0, 2, 1, true},
        {"hanging up fails", 0x001, 0, FALSE, true, false, 0, ERROR_NO_CONNECTION, E_FAIL, 1, true},
        {"the modem went down elsewhere", 0x001, 0, TRUE, true, false, 0, 0, 2, 0, false},
        {"nothing of the module's", 0x001, 0, FALSE, false, true, 0, 0, S_FALSE, 1, false},
        {"any modem connection", 0x001, 0x2, FALSE, false, true, 0, 0, S_OK, 0, false},
        {"no modem connection", 0x001, 0x2, TRUE, false, false, 0, 0, 2, 0, false},
        {"no connection at all", 0x001, 0x2, FALSE, false, false, 0, 0, E_FAIL, 0, false},
        {"autodial's hang-up fails", 0x001, 0x2, FALSE, false, true, 0, ERROR_NO_CONNECTION, E_FAIL, 1, false},
    };
    for (const Case& C : Cases) {
        NtTest_ResetPlatform();
        auto App = Module(C.Word, {FALSE, TRUE, {u"Office"}, {RASTEST_DIAL_CONNECTS}});
        if (C.ModuleDials) {
            // Flags 0x1 replace the row's word, so that the rows dial alike and the word matters
            // only for the hang-up.
            ASSERT_EQ(App->EnsureNetworkConnection(u"http://intranet/", 0x1), S_OK) << C.Name;
        }
        // The module's own connection went down without it.
        if (C.ModuleDials && C.Lan)
            InternetAutodialHangup(0);
        // Set only after dialling: with flags 0x1 and a LAN present the module would have taken
        // the LAN and dialled nothing.
        RasTest_SetLan(C.Lan);
        if (C.Elsewhere)
            RasTest_AddConnection(u"Office");
        if (C.Answer != 0)
            Win32Test_AnswerMessageBox(C.Answer, u"Netzwerkverbindung trennen");
        // Armed last, so that the failure meets the hang-up under test and not a call made while
        // the row is set up.
        if (C.HangUpError != 0)
            RasTest_FailNextHangUp(C.HangUpError);
        EXPECT_EQ(App->HangUp(C.Flags, NULL, NULL), C.Result) << C.Name;
        EXPECT_EQ(RasTest_ConnectionCount(), C.ConnectionsAfter) << C.Name;
        EXPECT_EQ((App->GetDialUpFlags() & DialUp_Keep) != 0, C.KeepAfter) << C.Name;
        std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
        // Also proves that rows with Answer 0 showed no box, and guards the access to Boxes[0]
        // below.
        ASSERT_EQ(Boxes.size(), C.Answer != 0 ? 1u : 0u) << C.Name;
        if (C.Answer != 0) {
            EXPECT_EQ(Boxes[0].Caption, u"Lumavault Client-Gateway");
            EXPECT_EQ(Boxes[0].Text, u"Die Netzwerkverbindung trennen?");
            // Masked, so that the box may carry further style bits, but both of these must be
            // present.
            EXPECT_EQ(Boxes[0].Type & (MB_YESNO | MB_TOPMOST), (UINT)(MB_YESNO | MB_TOPMOST));
        }
    }
}

TEST_F(DialUpTest, ARefusedHangUpIsNotAskedAgainAndTheCallersTextsAreAsked)
{
    auto App = Module(0x10201, {FALSE, TRUE, {u"Office"}, {RASTEST_DIAL_CONNECTS}});
    ASSERT_EQ(App->EnsureNetworkConnection(u"http://intranet/", 0), S_OK);
    Win32Test_AnswerMessageBox(IDNO, u"Modem");
    EXPECT_EQ(App->HangUp(0, u"Modem auflegen?", u"Verbindung"), S_FALSE);
    // The refusal has set the keep bit, so this call returns 2 like any kept connection. One
    // answer was queued, and the count below shows a single box for both calls.
    EXPECT_EQ(App->HangUp(0, u"Modem auflegen?", u"Verbindung"), 2);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Verbindung");
    EXPECT_EQ(Boxes[0].Text, u"Modem auflegen?");
    // The Internet library's connection goes by its own hang-up.
    App->ChangeDialUpFlags(0, DialUp_Keep | DialUp_AskBeforeHangUp);
    // Succeeds because the line above cleared both the keep bit and the question bit; with the
    // keep bit still set the result would be 2 again.
    EXPECT_EQ(App->HangUp(0, NULL, NULL), S_OK);
    EXPECT_EQ(RasTest_ConnectionCount(), 0u);
    EXPECT_EQ(RasTest_Calls().back(), "InternetHangUp 0");
}

TEST_F(DialUpTest, UnloadingHangsUpOnlyWhatTheModuleDialled)
{
    {
        auto App = Module(0x003, {FALSE, TRUE, {u"Office"}, {RASTEST_DIAL_CONNECTS}});
        ASSERT_EQ(App->EnsureNetworkConnection(u"http://intranet/", 0), S_OK);
        // Uses the same entry name as the module's own connection, so the name cannot tell the
        // module which of the two to hang up.
        RasTest_AddConnection(u"Office");
        ASSERT_EQ(RasTest_ConnectionCount(), 2u);
        EXPECT_EQ(App->TermModule(), 1);
        EXPECT_EQ(RasTest_ConnectionCount(), 1u);
    }
    // Another program's connection outlives the module, though the word
    // lets a hang-up take any modem connection.
    auto App = Module(0x003, {FALSE, TRUE, {u"Office"}, {}});
    // The platform is not reset between the blocks, so the connection left over from the first one
    // is what this module finds. It has dialled nothing itself and must leave the count at 1.
    EXPECT_EQ(App->TermModule(), 1);
    EXPECT_EQ(RasTest_ConnectionCount(), 1u);
}

}  // namespace

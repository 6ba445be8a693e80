// The renewal of a session the reflector reported as ended or whose
// password expired, with alice's real map against the emulated server and
// a control device in the driver's place: the alert, the logon dialog
// answered, and the token (with the password typed) handed to the driver;
// a cancel or a wrong password hands nothing over; one renewal per tick,
// none while a prompt of the console is open.
#include "console/logonrenewal.h"

#include "console/servermapdlg.h"
#include "console/serverstore.h"
#include "console/serverstorebyhandle.h"
#include "console/tests/logframe.h"
#include "servermap/logondlg.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "testing/ctldevice.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Drives the renewal functions from the status table or a map's handle through to the request the
// control device receives. Start has to run first, as it registers the modules, launches the
// emulated server, creates the map and fills MapId. Each test then queues its dialog script before
// the call that opens the dialog, because that call returns only after the dialog has been
// answered. The outcome is read from the frame's alerts and log, from the table's flags and from
// the requests HandOvers decodes.
class AlertFrame : public LogFrame {
public:
    void Alert(const WCHAR* Text, const WCHAR* Caption, const BYTE*) override
    {
        // Joins caption and text, so a single comparison checks both and their pairing.
        Alerts.push_back(std::u16string(Caption) + u": " + Text);
    }
    std::vector<std::u16string> Alerts;
};

// Holds copies of the request's fields, so an entry stays valid after the device's calls are
// cleared.
struct HandOver {
    ULONG Handle;
    ULONG SaveFlags;
    std::u16string Password;
    std::string Token;
};

class LogonRenewalTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // The device and the server, which has its files under Root(), stop before the base
        // class's teardown. COM then gets the chance to unload modules that no longer have live
        // objects.
        Device.Stop();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // The server with alice and her map "docs"; the server's fault queue
    // takes one-time answers for its next commands.
    void Start()
    {
        // Starts at -1 so that a run which never sets the exit code fails the check below.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll",
                                                   "PlvOutsideObjects.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        std::string Seed = Root() + "/seed.json";
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before the server reads it.
        std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "Harbour-7", "handle": "User-5"}],)"
                            << R"( "items": []})";
        FaultQueue = Root() + "/faults";
        // Creates the queue empty, so the file exists when the server is given its path; a test
        // writes its faults there later.
        std::ofstream(FaultQueue).flush();
        ASSERT_TRUE(Server.Start(Root() + "/server", {"--seed", Seed, "--fault-queue", FaultQueue}));
        // The port is known only once the server has started. The address is plain ASCII, so
        // widening it char by char below is exact.
        std::string Text = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        LVServerMapDlgData Data(&Frame);
        Data.ServerAddress.assign(Text.begin(), Text.end());
        Data.ServerName = u"docs";
        Data.Domain = u"Lumavault";
        Data.User = u"alice";
        Data.Password = u"Harbour-7";
        ASSERT_EQ(CreateServerMap(Data, nullptr), S_OK) << Frame.Log();
        // The handle is read back from the dialog data after the map has been created; it
        // identifies the map in the calls that follow.
        MapId = Data.InstanceId;
        // Started last, so whatever was sent while the map was being created is not among its
        // calls.
        ASSERT_TRUE(Device.Start());
    }
    // The token hand-overs the driver got.
    std::vector<HandOver> HandOvers()
    {
        std::vector<HandOver> Out;
        for (const auto& C : Device.Calls()) {
            // Other control codes are passed over, as is a request shorter than the fixed
            // structure, which the copy below would read past.
            if (C.Code != IOCTL_PLVMRX_SAVEMAP || C.In.size() < sizeof(PlvSaveMapRequest))
                continue;
            PlvSaveMapRequest R;
            // Copied into a real structure because the recorded input is only a string of bytes.
            std::memcpy(&R, C.In.data(), sizeof R);
            // Offset counts from TextArea, not from the start of the request: with an offset of 0
            // and a length of 20, the token is the 20 bytes that begin at TextArea.
            Out.push_back({R.Map.Handle, R.SaveFlags, std::u16string(R.Map.Password),
                           C.In.substr(offsetof(PlvSaveMapRequest, TextArea) + R.Texts[0].Offset, R.Texts[0].Length)});
        }
        return Out;
    }
    std::string MapToken()
    {
        // Loads the store anew on each call instead of keeping a map object from Start, so the
        // token is the one the store holds now.
        LvComPtr<IStore> Store;
        LvComPtr<IServer> Map;
        LvBstr Token;
        if (FAILED(LoadServerStore(Store.Put())) || FAILED(FindServerMapByInstanceId(Store.Get(), MapId, Map.Put())))
            return "(no map)";
        Map->get_AuthToken(Token.Put());
        std::u16string Text = Token.Get() != NULL ? Token.Get() : u"";
        return std::string(Text.begin(), Text.end());
    }
    // The table's entry of the map with Flags.
    void Mark(ServerStatusTable& Table, ULONG Flags)
    {
        LvComPtr<IStore> Store;
        LvComPtr<IServer> Map;
        ASSERT_EQ(LoadServerStore(Store.Put()), S_OK);
        ASSERT_EQ(FindServerMapByInstanceId(Store.Get(), MapId, Map.Put()), S_OK);
        // The map is entered in the table first; Set then gives its entry the flags, and a
        // negative result means failure.
        Table.Update(Map.Get(), 0);
        ASSERT_GE(Table.Set({MapId, 0, Flags}), 0);
    }

    PlvEmulatedServer Server;
    std::string FaultQueue;
    PlvTestControlDevice Device;
    AlertFrame Frame;
    ULONG MapId = 0;
};

TEST_F(LogonRenewalTest, AnEndedSessionIsRenewedThroughTheLogonDialogAndTheDriverGetsTheToken)
{
    // A failed ASSERT leaves only the function it stands in, so without this wrapper the test
    // would go on with a half-built set-up.
    ASSERT_NO_FATAL_FAILURE(Start());
    ServerStatusTable Table;
    // Both reasons are set at once, to see which one a tick takes and that it leaves the other.
    ASSERT_NO_FATAL_FAILURE(Mark(Table, SERVERSTATUS_AUTOLOGOUT | SERVERSTATUS_PASSWORDEXPIRED));
    // A prompt of the console is open: nothing yet.
    Frame.ModifyFlags(0, DRVUIFLAG_EXITCONFIRM);
    // ModifyFlags removes its first argument and adds its second, so the flag is set for this call
    // and taken away after it.
    RenewExpiredLogons(&Frame, Table);
    EXPECT_TRUE(Frame.Alerts.empty());
    Frame.ModifyFlags(DRVUIFLAG_EXITCONFIRM, 0);

    // Stays 0 if no dialog opens, which the check after the renewal would notice.
    UINT Template = 0;
    // The script runs inside the renewal call below. It captures by reference, so Template has to
    // live until that call returns.
    Win32Test_Play([&](Win32TestDialog& D) {
        Template = D.TemplateId();
        D.Type(LogonPasswordField, u"Harbour-7");
        D.Press(IDOK);
    });
    RenewExpiredLogons(&Frame, Table);
    // The renewal must leave the flag clear, or the next tick would take its own prompt for one
    // still open and do nothing.
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_EXITCONFIRM, 0u);
    EXPECT_NE(Template, 0u);
    ASSERT_EQ(Frame.Alerts.size(), 1u);
    EXPECT_EQ(Frame.Alerts[0], u"Sitzung wegen Inaktivität abgelaufen: Der Benutzer wurde von docs abgemeldet. "
                               u"Bitte erneut anmelden.");
    EXPECT_TRUE(Frame.Logged("Login successful")) << Frame.Log();
    std::vector<HandOver> Given = HandOvers();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(Given.size(), 1u) << Frame.Log();
    EXPECT_EQ(Given[0].Handle, MapId);
    EXPECT_EQ(Given[0].SaveFlags, 0x10FFEu) << "the token with the password";
    EXPECT_EQ(Given[0].Password, u"Harbour-7");
    EXPECT_FALSE(Given[0].Token.empty());
    // The driver and the stored map must end up with the same token.
    EXPECT_EQ(Given[0].Token, MapToken());
    EXPECT_EQ(Frame.Log().find("Harbour-7"), std::string::npos) << "no secret in the log";
    // An empty token would be found at position 0 and fail here, so the check that it is not empty
    // comes first.
    EXPECT_EQ(Frame.Log().find(Given[0].Token), std::string::npos);
    // The handle is the search key and Find fills in the rest. Flags starts at 0, so the value
    // expected below can only come from the table.
    ServerStatusEntry Entry = {MapId, 0, 0};
    ASSERT_GE(Table.Find(&Entry), 0);
    EXPECT_EQ(Entry.Flags, (ULONG)SERVERSTATUS_PASSWORDEXPIRED) << "one renewal per tick";

    // The next tick: the expired password, cancelled; nothing handed over.
    Device.ClearCalls();
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    RenewExpiredLogons(&Frame, Table);
    ASSERT_EQ(Frame.Alerts.size(), 2u);
    EXPECT_EQ(Frame.Alerts[1], u"Kennwort abgelaufen: Für Server docs muss das Kennwort geändert werden.");
    EXPECT_TRUE(Frame.Logged("Login canceled")) << Frame.Log();
    EXPECT_TRUE(HandOvers().empty());
    ASSERT_GE(Table.Find(&Entry), 0);
    // Cancelling uses up the flag as well, so the user is not asked again at every tick.
    EXPECT_EQ(Entry.Flags, 0u);
}

TEST_F(LogonRenewalTest, AnExpiredPasswordIsChangedAndTheNewOneHandedOver)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The server's next logon answers that the password has expired.
    std::ofstream(FaultQueue) << "Login error=4\n";
    std::vector<UINT> Templates;
    // Two scripts are queued and played in order: this one answers the logon that meets the queued
    // fault, the next one the password change that follows.
    Win32Test_Play([&](Win32TestDialog& D) {
        Templates.push_back(D.TemplateId());
        D.Type(LogonPasswordField, u"Harbour-7");
        D.Press(IDOK);
    });
    Win32Test_Play([&](Win32TestDialog& D) {
        Templates.push_back(D.TemplateId());
        D.Type(LogonPasswordField, u"Harbour-7");
        D.Type(LogonNewPasswordField, u"Bridge-8");
        D.Type(LogonConfirmField, u"Bridge-8");
        D.Press(IDOK);
    });
    EXPECT_EQ(RenewLVLogonSession(&Frame, LOGONCHANGE_PASSWORDEXPIRED, MapId, 0), S_OK) << Frame.Log();
    EXPECT_EQ(Templates.size(), 2u);
    std::vector<HandOver> Given = HandOvers();
    ASSERT_EQ(Given.size(), 1u) << Frame.Log();
    // The new password goes to the driver, not the one typed in the first dialog.
    EXPECT_EQ(Given[0].Password, u"Bridge-8");

    // The change reached the server: the next renewal logs on with the new
    // password.
    Device.ClearCalls();
    Win32Test_Play([](Win32TestDialog& D) {
        D.Type(LogonPasswordField, u"Bridge-8");
        D.Press(IDOK);
    });
    // Uses the other reason for a renewal; the fault queue's answer was for one logon, so a single
    // dialog is enough this time.
    EXPECT_EQ(RenewLVLogonSession(&Frame, LOGONCHANGE_LOGGEDOUT, MapId, 0), S_OK) << Frame.Log();
    EXPECT_EQ(HandOvers().size(), 1u);
    EXPECT_EQ(Frame.Log().find("Bridge-8"), std::string::npos);
}

TEST_F(LogonRenewalTest, AWrongPasswordAnUnknownMapOrChangeHandNothingOver)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Win32Test_Play([](Win32TestDialog& D) {
        D.Type(LogonPasswordField, u"Wrong-1");
        D.Press(IDOK);
    });
    EXPECT_EQ(RenewLVLogonSession(&Frame, LOGONCHANGE_LOGGEDOUT, MapId, 0), E_ACCESSDENIED);
    EXPECT_NE(Frame.Log().find("Login failed: HR="), std::string::npos) << Frame.Log();
    EXPECT_TRUE(HandOvers().empty());
    // The attempt above may have raised an alert. Clearing the list lets the check at the end show
    // that the rejected calls raise none.
    Frame.Alerts.clear();
    // One above the only map's handle, so no map answers to it. No dialog script is queued for
    // these calls, as they must fail before prompting.
    EXPECT_EQ(RenewLVLogonSession(&Frame, LOGONCHANGE_LOGGEDOUT, MapId + 1, 0), E_HANDLE);
    EXPECT_EQ(RenewSMLogonSession(&Frame, MapId + 1), E_HANDLE);
    EXPECT_EQ(GetServerAuthMethod(&Frame, MapId + 1), 0);
    // The map is valid here, so the error comes from the change value alone.
    EXPECT_EQ(RenewLVLogonSession(&Frame, 0x1, MapId, 0), E_INVALIDARG);
    EXPECT_TRUE(Frame.Alerts.empty());
    EXPECT_TRUE(HandOvers().empty());
}

}

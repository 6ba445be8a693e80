// The browser add-on's text events as the console takes them: the text
// built one character per message and logged with its tag, the log folder
// kept, web check-out records written into the low-integrity copy of the
// user's settings only for the add-on's own values, and a text too long
// dropped whole.
#include "console/productevents.h"

#include "console/drivewindow.h"
#include "console/externaldrives.h"
#include "console/messagingwindow.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/tests/logframe.h"
#include "fs/sharedfolder.h"
#include "mpr/mpr.h"
#include "servermap/tests/storefixture.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "testing/messagewindow.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// SidFrame reports this SID and the tests read the low-integrity copy with it. The two must stay
// the same, or the reads would look under another user than the one written for.
const WCHAR Sid[] = u"S-1-5-21-7-1001";

// Gives the code under test a fixed user and keeps its alerts in a list, so that a test can
// compare them.
class SidFrame : public LogFrame {
public:
    const WCHAR* GetUserSidString() override { return Sid; }
    void Alert(const WCHAR* Text, const WCHAR* Caption, const BYTE*) override
    {
        // Text and caption are joined with a bar. A null caption is stored as "(none)", since a
        // string cannot be built from a null pointer.
        Alerts.push_back(std::u16string(Text) + u"|" + (Caption ? Caption : u"(none)"));
    }
    std::vector<std::u16string> Alerts;
};

class ProductEventsTest : public PlvRootTest {
protected:
    // The text as the add-on sends it: each character with its index, then 0.
    void Send(WORD Tag, const std::u16string& Text)
    {
        // The tag goes in the high word of wParam with 1 in the low word, the index in the high
        // word of lParam with the character in the low one. For "plain" under 0x474C the second
        // message is 0x474C0001 with 0x0001006C.
        for (size_t i = 0; i < Text.size(); i++)
            Events.OnProductEvent(&Frame, (WPARAM)Tag << 16 | 1, (LPARAM)((i & 0xFFFF) << 16 | Text[i]));
        Events.OnProductEvent(&Frame, (WPARAM)Tag << 16 | 1, 0);
    }
    std::u16string LowString(const WCHAR* Name)
    {
        // A value that was not written reads as empty text, which the tests use to see that
        // nothing was stored. The buffer bounds what can be read here to 512 characters with the
        // terminator.
        WCHAR Buffer[512] = {};
        LowIntegrityPreferencesKey(Sid, u"WebCheckout").QueryStringOrEmpty(Name, 512, Buffer);
        return Buffer;
    }
    SidFrame Frame;
    // Keeps its state from one message to the next, so the order of the calls within a test
    // matters. Each test gets a fresh one with its fixture.
    ProductEvents Events;
};

TEST_F(ProductEventsTest, TheLogFolderIsKeptWithItsBackslash)
{
    // The log shows the tag's low byte first: 0x474C is the letters G and L and is logged as
    // "LG>", just as 0x5257 is logged as "WR>".
    Send(0x474C, u"C:\\Users\\alice\\Logs\\addon.log");
    EXPECT_TRUE(Frame.Logged("LG> C:\\Users\\alice\\Logs\\addon.log")) << Frame.Log();
    WCHAR Buffer[256] = {};
    // The file name after the last backslash is cut off, and the folder is written twice: to the
    // user's own settings and to the low-integrity copy.
    PreferencesKey(u"WebCheckout").QueryStringOrEmpty(u"LogFolder", 256, Buffer);
    EXPECT_EQ(std::u16string(Buffer), u"C:\\Users\\alice\\Logs\\");
    EXPECT_EQ(LowString(u"LogFolder"), u"C:\\Users\\alice\\Logs\\");
    // With no backslash there is nothing to cut, so the text is kept whole and replaces the folder
    // stored before.
    Send(0x474C, u"plain");
    EXPECT_EQ(LowString(u"LogFolder"), u"plain");
    // Another tag is only logged; a WIP event too.
    Send(0x5858, u"hello");
    EXPECT_TRUE(Frame.Logged("XX> hello"));
    // Low word 7 marks this kind of event and the high word is its code, here 3. Both parameters
    // are logged in hexadecimal, so 7 | 0x30000 shows as 30007.
    Events.OnProductEvent(&Frame, 7 | 0x30000, 0x42);
    EXPECT_TRUE(Frame.Logged("WIP_EVENT: WP=30007, LP=42"));
}

TEST_F(ProductEventsTest, WebCheckoutRecordsWriteOnlyTheAddOnsOwnValues)
{
    // A record has three fields parted by tabs: the settings key, the value name, and a type with
    // a colon before the data. SZ: stores text and DW: a number, while another type or a missing
    // separator makes the record invalid.
    struct Case {
        const char16_t* Record;
        DWORD Result;
    } Cases[] = {
        {u"WebCheckout\tForceEditVerb\tSZ:.docx;.xlsx", 0},
        {u"WebCheckout\tLogFolder\tDW:42", 0},
        {u"WebCheckout\tForceEditVerb\tQW:1", ERROR_INVALID_PARAMETER},
        {u"WebCheckout\tForceEditVerb SZ:x", ERROR_INVALID_PARAMETER},
        {u"WebCheckout\tForceEditVerb\tSZ", ERROR_INVALID_PARAMETER},
        {u"WebCheckout", ERROR_INVALID_PARAMETER},
        // Outside the add-on's values: refused, nothing written.
        {u"WebCheckout\tControlFlags\tDW:1", ERROR_ACCESS_DENIED},
        {u"..\\Reflector\tAuthOptions\tDW:1", ERROR_ACCESS_DENIED},
        {u"General\tShellIntegrationOptions\tDW:131072", ERROR_ACCESS_DENIED},
    };
    // The failure label takes 12 characters of the record. The shortest one, "WebCheckout", has 11
    // and its terminator, so a shorter record added to the table would be read past its end.
    for (const Case& C : Cases)
        EXPECT_EQ(ParseWebCheckoutRecord(&Frame, C.Record), C.Result) << std::string(C.Record, C.Record + 12);
    // The text of the first case is still there, so the malformed records for the same value after
    // it changed nothing.
    EXPECT_EQ(LowString(u"ForceEditVerb"), u".docx;.xlsx");
    DWORD Number = 0;
    // The record's own type decides how the value is stored: LogFolder, which is text when it
    // comes from the log event, is a number here after "DW:42".
    EXPECT_EQ(LowIntegrityPreferencesKey(Sid, u"WebCheckout").QueryValue(u"LogFolder", &Number), ERROR_SUCCESS);
    EXPECT_EQ(Number, 42u);
    // The 7 is the default handed back for an absent value. It differs from the 1 and the 131072
    // in the refused records, so getting it back shows that neither was written.
    EXPECT_EQ(LowIntegrityPreferencesKey(Sid, u"WebCheckout").QueryDword(u"ControlFlags", 7), 7u);
    EXPECT_EQ(LowIntegrityPreferencesKey(Sid, u"General").QueryDword(u"ShellIntegrationOptions", 7), 7u);

    // Through the text events.
    Send(0x5257, u"WebCheckout\tForceEditVerb\tSZ:.pptx");
    // The new text replaces ".docx;.xlsx" from the direct calls above, so the tag 0x5257 leads to
    // the same parser.
    EXPECT_EQ(LowString(u"ForceEditVerb"), u".pptx");
}

TEST_F(ProductEventsTest, ATextOverTheLimitIsDroppedWholeAndTheNextOneTaken)
{
    // The prefix has 29 characters, so the text is 29 over the limit. Its beginning alone is a
    // valid record, so a text merely cut at the limit would still write a value and fail the check
    // for empty below.
    std::u16string Long = u"WebCheckout\tForceEditVerb\tSZ:" + std::u16string(ProductEventTextChars, u'x');
    Send(0x5257, Long);
    EXPECT_EQ(LowString(u"ForceEditVerb"), u"");
    EXPECT_TRUE(Frame.Logged("WR> text over 4096 characters dropped")) << Frame.Log().substr(0, 200);
    // Three characters, 4092 fillers and the closing backslash make exactly 4096, the longest text
    // accepted. Ending in a backslash, it is stored whole as the folder and can be compared in
    // full.
    std::u16string Fits = u"C:\\" + std::u16string(ProductEventTextChars - 4, u'y') + u"\\";
    ASSERT_EQ(Fits.size(), ProductEventTextChars);
    // Sent straight after the dropped text with nothing reset in between, so this also shows that
    // the terminating 0 ends the dropping.
    Send(0x474C, Fits);
    // LowString's buffer is too small for this text, so it is read into one with room for the
    // terminator.
    WCHAR Buffer[ProductEventTextChars + 2] = {};
    PreferencesKey(u"WebCheckout").QueryStringOrEmpty(u"LogFolder", ProductEventTextChars + 2, Buffer);
    EXPECT_EQ(std::u16string(Buffer), Fits);
}

// The add-on's browser state: each event logged, the check-out's class,
// number and view kept for the editor's notice.
TEST_F(ProductEventsTest, TheBrowserHelpersStateFollowsItsEvents)
{
    // Low word 2 marks the browser helper's events and the high word is the code. The value can
    // need more than 32 bits, as for event 20 below, so it is passed as a 64-bit number.
    auto Event = [&](WORD Code, ULONGLONG Value) { Events.OnProductEvent(&Frame, (WPARAM)Code << 16 | 2, (LPARAM)Value); };
    Event(1, 0x10);
    EXPECT_TRUE(Events.Connected);
    Event(15, 0x41);
    // A view of collection 12 in the short form, then a check-out of document 7.
    Event(16, (2ull << 24) | 12);
    // The class 20 and the number 7 come in separate events. Together with the view sent before
    // them they give the line "Workspace-7 (Collection-12)", so the view has to arrive first.
    Event(17, 20);
    Event(6, 7);
    Event(12, 0x1234);
    // A clearing counts only if it names the current window: 0x999 leaves 0x1234 in place, and the
    // matching clearing two lines on resets it.
    Event(13, 0x999);
    EXPECT_EQ(Events.HelperWindow, (HWND)0x1234) << "another window's clearing";
    Event(13, 0x1234);
    Event(2, 0x10);
    Event(18, 11);
    // The long form has the class in the upper 32 bits and the number in the lower: class 20 and
    // 300 are logged as Workspace-300. In the short form used for the view, the class starts at
    // bit 24.
    Event(20, (20ull << 32) | 300);
    EXPECT_FALSE(Events.Connected);
    EXPECT_EQ(Events.HelperWindow, (HWND)NULL);
    // The disconnect clears the connection flag but not the session map or the check-out's class,
    // number and view, which are still readable afterwards.
    EXPECT_EQ(Events.SessionMap, 0x41u);
    EXPECT_EQ(Events.CheckoutClass, 20u);
    EXPECT_EQ(Events.CheckoutNumber, 7u);
    EXPECT_EQ(Events.CheckoutViewHandle, (2ull << 24) | 12);
    for (const char* Line : {"PLVBHO_WB_CONNECT: 10", "PLVBHO_LVSESSION: 41", "PLVBHO_LVVIEWURL: Collection-12",
                             "PLVBHO_LVCHECKOUTHANDLE: Workspace-7 (Collection-12)", "PLVBHO_SET_HWND: 1234",
                             "PLVBHO_CLEAR_HWND: 999 (current 1234)", "PLVBHO_WB_DISCONNECT: 10",
                             "PLVBHO_IEVERSION: 11", "PLVBHO_LVURL_NAVCOMPLETE: Workspace-300"})
        EXPECT_TRUE(Frame.Logged(Line)) << Line << "\n" << Frame.Log();
}

// A listener of the console's user gets a copy of every other event; a
// window that is none is refused, and a listener gone is forgotten.
TEST_F(ProductEventsTest, AListenerOfTheUserGetsTheOtherEvents)
{
    std::vector<std::pair<WPARAM, LPARAM>> Copies;
    // A window procedure is a plain function pointer, so its lambda cannot capture Copies. It
    // reaches the list through this static pointer, which is set anew on each run because Copies
    // is a local.
    static std::vector<std::pair<WPARAM, LPARAM>>* Seen;
    Seen = &Copies;
    WNDCLASSW Class = {};
    Class.lpszClassName = u"EventListenerTest";
    Class.lpfnWndProc = [](HWND W, UINT M, WPARAM wp, LPARAM lp) -> LRESULT {
        // Copies arrive as message 1328. Other messages, such as those of the window's creation,
        // are left out of the list.
        if (M == 1328)
            Seen->push_back({wp, lp});
        return DefWindowProcW(W, M, wp, lp);
    };
    RegisterClassW(&Class);
    HWND Window = CreateWindowExW(0, Class.lpszClassName, u"", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(Window, nullptr);
    // Empties this thread's queue without waiting, so that posted copies reach the window
    // procedure before the list is compared.
    auto Pump = [] {
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&Message);
    };

    // Low word 6 with code 1 asks for registration and passes the window in lParam. 0x7777 is no
    // window, so the listener stays empty.
    Events.OnProductEvent(&Frame, 0x10006, (LPARAM)0x7777);
    EXPECT_EQ(Events.Listener, (HWND)NULL);
    EXPECT_TRUE(Frame.Logged("REGISTER_EVENTLISTENER: 7777 refused"));
    Events.OnProductEvent(&Frame, 0x10006, (LPARAM)Window);
    EXPECT_EQ(Events.Listener, Window);
    Events.OnProductEvent(&Frame, 0x30007, 5);
    Events.OnProductEvent(&Frame, 0x20006, 9);    // not a registration, not passed on
    // A password notice is handled by the console itself and still passed on, with both parameters
    // unchanged.
    Events.OnProductEvent(&Frame, 0x10004, 0x41);
    Pump();
    EXPECT_EQ(Copies, (std::vector<std::pair<WPARAM, LPARAM>>{{0x30007, 5}, {0x10004, 0x41}}));
    DestroyWindow(Window);
    // The destroyed window is noticed when the next event is to be passed on, and the listener is
    // cleared then.
    Events.OnProductEvent(&Frame, 0x30007, 6);
    EXPECT_EQ(Events.Listener, (HWND)NULL);
    // A class cannot be unregistered while a window of it exists, so this comes after
    // DestroyWindow.
    UnregisterClassW(Class.lpszClassName, NULL);
}

// A listener window of another program is taken only when that program is
// the console's user's at medium integrity: one started low, and one of
// another user, are refused and get no copies.
TEST_F(ProductEventsTest, AListenerOfAnotherUserOrOfLowIntegrityIsRefused)
{
    // The programs of the other user reach the shared folders.
    ASSERT_EQ(chmod(Root().c_str(), 0711), 0);
    ASSERT_EQ(plvfs::PrepareUserFolders(getuid()), STATUS_SUCCESS);
    const passwd* Other = getpwnam("plvtest2");
    // Starting a program under another uid needs root. Without root or that account the foreign
    // case is skipped, except in CI, where its absence counts as a failure.
    bool OtherUser = getuid() == 0 && Other != nullptr;
    if (OtherUser)
        ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    else if (PlvTest_InCi())
        ADD_FAILURE() << "CI runs as root with the user plvtest2 (tools/setup)";
    std::string Handles = Root() + "/handles";
    ASSERT_EQ(mkdir(Handles.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, so it is set again here. The other user's
    // program has to create its handle file in this folder.
    ASSERT_EQ(chmod(Handles.c_str(), 0777), 0);
    struct Case {
        const char* Name;
        bool Low;
        bool Foreign;
        bool Taken;
    } const Cases[] = {
        {"the user's, at medium", false, false, true},
        {"the user's, at low", true, false, false},
        {"plvtest2's", false, true, false},
    };
    for (const Case& C : Cases) {
        if (C.Foreign && !OtherUser)
            continue;
        SCOPED_TRACE(C.Name);
        // The case's position in the table gives each program its own file, so a handle left by an
        // earlier case cannot be taken for the new one. This needs C to be a reference into Cases.
        std::string HandleFile = Handles + "/" + std::to_string(&C - Cases);
        std::vector<std::string> Env = {"PLV_ROOT=" + Root()};
        if (C.Low)
            Env.push_back("PLV_INTEGRITY=low");
        PlvClientProgram App;
        ASSERT_TRUE(App.Start({PLV_WINAPP, HandleFile}, Env, C.Foreign ? (int)Other->pw_uid : -1,
                              C.Foreign ? (int)Other->pw_gid : -1));
        std::string Handle;
        ASSERT_TRUE(PlvTest_WaitForFileLine(HandleFile, 30, &Handle)) << "plvwinapp made no window";
        // The program writes its window handle as hexadecimal text. It is known here only through
        // the file, since the window belongs to another process.
        HWND Window = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
        ASSERT_TRUE(IsWindow(Window));
        Events.OnProductEvent(&Frame, 0x10006, (LPARAM)Window);
        EXPECT_EQ(Events.Listener, C.Taken ? Window : (HWND)NULL);
        char Refused[64];
        snprintf(Refused, sizeof Refused, "REGISTER_EVENTLISTENER: %X refused", (unsigned)(ULONG_PTR)Window);
        EXPECT_EQ(Frame.Logged(Refused), !C.Taken) << Frame.Log();
        // Without this the listener taken in the first case would still be set when the refused
        // cases expect NULL.
        Events.Listener = NULL;
        EXPECT_TRUE(PostMessageW(Window, WM_CLOSE, 0, 0)) << GetLastError();
        int Status = 0;
        App.Finish(&Status);
    }
}

// The network provider's password notices: the web credentials reset
// unless the user keeps them, an expired Windows password alerted; the
// drive notices are refused for now.
TEST_F(ProductEventsTest, TheProvidersPasswordNotices)
{
    Events.OnProductEvent(&Frame, 0x10004, 0);
    EXPECT_TRUE(Frame.Logged("NP_PASSWORDCHANGED"));
    EXPECT_TRUE(Frame.Logged("SystemCredman_ResetWWWCred"));
    // With this bit set the second notice is still logged but the reset is left out, so the counts
    // below differ: two notices, one reset.
    PreferencesKey(u"Console").SetDword(u"CredKeepMask", 0x4);
    Events.OnProductEvent(&Frame, 0x10004, 0);
    // Counts whole lines, with a newline put in front so that the first line matches too. The
    // search goes on one character after each hit, so that two equal lines in a row can share the
    // newline between them.
    auto Count = [&](const std::string& Line) {
        std::string All = "\n" + Frame.Log();
        size_t N = 0;
        for (size_t At = All.find("\n" + Line + "\n"); At != std::string::npos; At = All.find("\n" + Line + "\n", At + 1))
            N++;
        return N;
    };
    EXPECT_EQ(Count("NP_PASSWORDCHANGED"), 2u);
    EXPECT_EQ(Count("SystemCredman_ResetWWWCred"), 1u) << "kept by CredKeepMask";

    // Every bit below 0x400000 is set here and no alert comes, while that bit alone raises it in
    // the next event.
    Events.OnProductEvent(&Frame, 0x20004, 0x3FFFFF);
    EXPECT_TRUE(Frame.Alerts.empty());
    Events.OnProductEvent(&Frame, 0x20004, 0x400000);
    EXPECT_EQ(Frame.Alerts, (std::vector<std::u16string>{u"Your J5 password has expired.|(none)"}));
    Events.OnProductEvent(&Frame, 0x100004, 'K');
    EXPECT_TRUE(Frame.Logged("NP_DRIVECONNECTED"));
    EXPECT_TRUE(Frame.Logged("Device: Drive K:")) << "without a store nothing more";
}

// The real store of the user's maps and the router with a provider that
// owns the shares of the server "srv".
class StoreFrame : public SidFrame {
public:
    HRESULT CreateServerStoreObject(IStore** Out) override
    {
        return CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Out);
    }
    // Records the request instead of passing it to a driver, and reports success. Each entry holds
    // the map's id, then Which, Mask and Bits; the output parameter is left untouched.
    HRESULT MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG*, BOOL) override
    {
        FlagUpdates.push_back({GetServerInstanceId(Server), Which, Mask, Bits});
        return S_OK;
    }
    HWND GetWindowHandle() override { return Main; }
    std::vector<std::vector<ULONG>> FlagUpdates;
    HWND Main = NULL;
};

class ExternalDrivesTest : public StoreFixture {
protected:
    // Claims carry either a drive letter or a map id in the same parameter. These ids lie far
    // above any letter, so the two forms cannot be confused.
    static constexpr LONG Srv = 0x120001, Other = 0x120002;

    void SetUp() override
    {
        StoreFixture::SetUp();
        // The router finds a provider in two steps: ProviderOrder lists the service name, and that
        // service's NetworkProvider key names the DLL. Both values are needed before the first
        // WNet call.
        SetText(u"System\\CurrentControlSet\\Services\\PlvTest\\NetworkProvider", u"ProviderPath",
                u"C:\\Windows\\System32\\MprTestPLV.dll");
        SetText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PlvTest");
        LvComPtr<IStore> Store = LoadedStore();
        for (auto [Map, Id, Letter] : {std::tuple<TestMap, LONG, WCHAR>{{u"Server srv", u"srv", u"http://srv/", NULL}, Srv, u'Q'},
                                       {{u"Other", u"other", u"http://other/", NULL}, Other, u'R'}}) {
            LvComPtr<IServer> Server = MapOf(Map, Id);
            // Parameter 31 holds the map's drive letter. It is what lets a claim for Q find srv
            // and one for R find other.
            Server->put_ConnectionParam(31, Letter);
            LONG Status = -1;
            ASSERT_EQ(Store->Add(Server.Get(), &Status), S_OK);
        }
        LONG Status = -1;
        // StoredMaps loads the store afresh, so the maps must be saved here to be seen. Status
        // starts at -1 so that the 0 checked next must come from Save.
        ASSERT_EQ(Store->Save(&Status), S_OK);
        ASSERT_EQ(Status, 0);
    }
    static void SetText(const std::u16string& Path, LPCWSTR Name, const std::u16string& Text)
    {
        RegistryKey Key(HKEY_LOCAL_MACHINE, Path.c_str());
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetString(Text.c_str(), Name);
    }
    // Connects with the default credentials and does not remember the connection. The casts are
    // needed because NETRESOURCEW has non-const string pointers.
    static DWORD Connect(LPCWSTR Local, LPCWSTR Remote)
    {
        NETRESOURCEW R{};
        R.dwType = RESOURCETYPE_DISK;
        R.lpLocalName = (LPWSTR)Local;
        R.lpRemoteName = (LPWSTR)Remote;
        return WNetAddConnection2W(&R, NULL, NULL, 0);
    }
    // The ids of the stored maps.
    std::vector<LONG> StoredMaps()
    {
        std::vector<LONG> Ids;
        // Reads a newly loaded store, so the result shows what was saved rather than what an
        // object in memory holds. Returning true carries the walk on to the next map.
        ForEachServerMap(LoadedStore().Get(), [&](IServer* Server) {
            Ids.push_back((LONG)GetServerInstanceId(Server));
            return true;
        });
        return Ids;
    }
    void Provider(WORD Code, LPARAM Value) { Events.OnProductEvent(&Frame, (WPARAM)Code << 16 | 4, Value); }

    StoreFrame Frame;
    ProductEvents Events;
};

TEST_F(ExternalDrivesTest, ADisconnectClaimRemovesAMapOnlyOnceItsDriveIsGone)
{
    ASSERT_EQ(Connect(u"Q:", u"\\\\PLV@srv\\Home"), (DWORD)WN_SUCCESS);
    // While Q: is connected to the map's share, neither claim holds.
    for (LPARAM Claim : {(LPARAM)u'Q', (LPARAM)Srv}) {
        Provider(32, Claim);
        EXPECT_EQ(StoredMaps(), (std::vector<LONG>{Srv, Other})) << Claim;
    }
    EXPECT_TRUE(Frame.Logged("Server map 'srv' still connected: disconnect ignored")) << Frame.Log();
    // An id that no map has is an invalid argument, unlike a claim on a connected map, which is
    // logged and ignored.
    EXPECT_EQ(OnExternalDisconnect(&Frame, 0x990000), E_INVALIDARG);
    EXPECT_TRUE(Frame.Logged("Server map 990000 not found"));

    // Once the connection is gone the letter's claim removes the map.
    ASSERT_EQ(WNetCancelConnection2W(u"Q:", 0, TRUE), (DWORD)WN_SUCCESS);
    // A claim by letter returns 1 when it removes the map; a claim by id returns 0, as below, even
    // when an uninstall keeps the map.
    EXPECT_EQ(OnExternalDisconnect(&Frame, u'Q'), 1);
    EXPECT_TRUE(Frame.Logged("Disconnecting server map 'srv'"));
    EXPECT_EQ(StoredMaps(), (std::vector<LONG>{Other}));

    // During an uninstall a map's claim leaves it in the store; else its
    // removal is saved and announced.
    Frame.ModifyFlags(0, DRVUIFLAG_UNINSTALLED);
    EXPECT_EQ(OnExternalDisconnect(&Frame, Other), 0);
    EXPECT_EQ(StoredMaps(), (std::vector<LONG>{Other}));
    // The first argument names the flags to clear and the second those to set, so this undoes the
    // uninstall state before the same claim is tried again.
    Frame.ModifyFlags(DRVUIFLAG_UNINSTALLED, 0);
    EXPECT_EQ(OnExternalDisconnect(&Frame, Other), 0);
    EXPECT_TRUE(Frame.Logged("External disconnect detected for server map 'other'"));
    EXPECT_NE(Frame.Log().find("Server.BroadcastEvent: RES="), std::string::npos) << Frame.Log();
    EXPECT_TRUE(StoredMaps().empty());
}

// A program at low integrity posts to the console's two windows what a
// provider and the browser add-on would: disconnect claims for a map whose
// drive is still connected, and web check-out records outside the
// add-on's values. The store keeps its maps and no value is written; the
// last record, one of the add-on's own, shows that everything before it
// was read.
TEST_F(ExternalDrivesTest, ALowIntegritySendersFalseClaimsAndForeignRecordsChangeNothing)
{
    ASSERT_EQ(Connect(u"Q:", u"\\\\PLV@srv\\Home"), (DWORD)WN_SUCCESS);
    // The console's start lets product events in from below, as here; the
    // main window takes them as the console's does.
    ASSERT_TRUE(ChangeWindowMessageFilter(DRVUI_EVENT, MSGFLT_ADD));
    PlvMessageWindow Main;
    Main.Create();
    // Events pass DriveUiEventAllowed before they reach the handler, so the test covers that
    // filter along with the handler's own checks.
    Main.OnMessage = [&](const PlvMessageWindow::Seen& M) {
        if (M.Message == DRVUI_EVENT && DriveUiEventAllowed(M.WParam))
            Events.OnProductEvent(&Frame, M.WParam, M.LParam);
    };
    Frame.Main = Main.Handle();
    PlvMessagingWindow Messaging(&Frame);
    ASSERT_EQ(Messaging.Start(), S_OK);
    // Turns a record into "wParam:lParam" words in decimal, closed by a 0. For "WebCheckout" the
    // first two are 1381433345:87 and 1381433345:65637, the latter being index 1 times 65536 plus
    // 101 for the e.
    auto Text = [](const std::u16string& Record) {
        std::string Words;
        const std::string Event = " " + std::to_string(0x5257u << 16 | 1) + ":";
        for (size_t i = 0; i < Record.size(); i++)
            Words += Event + std::to_string(i << 16 | Record[i]);
        return Words + Event + "0";
    };
    auto Low = [&](const WCHAR* Key, const WCHAR* Name) {
        return LowIntegrityPreferencesKey(Sid, Key).QueryDword(Name, 7);
    };
    int Round = 0;
    for (HWND Target : {Main.Handle(), Messaging.GetHandle()}) {
        SCOPED_TRACE(Target == Main.Handle() ? "to the main window" : "to the messaging window");
        // The text differs per round, .low0 and then .low1, so the value left by the first round
        // cannot end the second one's wait early.
        const std::u16string Marker = u".low" + std::u16string(1, (char16_t)(u'0' + Round));
        char Hex[32];
        snprintf(Hex, sizeof Hex, "%llx", (unsigned long long)(ULONG_PTR)Target);
        std::string Release = Root() + "/release" + std::to_string(++Round);
        // The order matters: both disconnect claims for srv come first, then the two foreign
        // records, then the marker. Once the marker has been stored, the checks below can rely on
        // the rest having been handled.
        std::string Words = " " + std::to_string(32u << 16 | 4) + ":" + std::to_string(u'Q') + " " +
                            std::to_string(32u << 16 | 4) + ":" + std::to_string(Srv) +
                            Text(u"General\tShellIntegrationOptions\tDW:131072") +
                            Text(u"WebCheckout\tControlFlags\tDW:1") +
                            Text(u"WebCheckout\tForceEditVerb\tSZ:" + Marker);
        std::vector<std::string> Line = {PLV_WINCLIENT, "post", Hex, std::to_string(DRVUI_EVENT), Release};
        // Splitting at white space is possible because the tabs inside the records are already
        // encoded as numbers.
        std::istringstream Split(Words);
        for (std::string Word; Split >> Word;)
            Line.push_back(Word);
        PlvClientProgram Poster;
        ASSERT_TRUE(Poster.Start(Line, {"PLV_ROOT=" + Root(), "PLV_INTEGRITY=low"}));
        WCHAR Verb[64] = {};
        auto Read = [&] {
            LowIntegrityPreferencesKey(Sid, u"WebCheckout").QueryStringOrEmpty(u"ForceEditVerb", 64, Verb);
            return std::u16string(Verb) == Marker;
        };
        EXPECT_TRUE(PlvMessageWindow::PumpUntil(Read, 30)) << Frame.Log();
        std::ofstream(Release) << "\n";
        int Status = 0;
        std::string Out = Poster.Finish(&Status);
        // Rules out a failed post, since an unchanged store would prove nothing if the messages
        // had not been delivered.
        EXPECT_EQ(Out.find("posted 0"), std::string::npos) << Out;
        EXPECT_EQ(StoredMaps(), (std::vector<LONG>{Srv, Other}));
        EXPECT_EQ(Low(u"General", u"ShellIntegrationOptions"), 7u);
        EXPECT_EQ(Low(u"WebCheckout", u"ControlFlags"), 7u);
        // A refused record is still logged, which shows that it arrived and was turned down rather
        // than lost.
        EXPECT_TRUE(Frame.Logged("WR> WebCheckout\tControlFlags\tDW:1")) << Frame.Log();
        EXPECT_FALSE(Frame.Logged("Disconnecting server map 'srv'"));
    }
    EXPECT_TRUE(Frame.FlagUpdates.empty());
    // The messaging window holds a pointer to Frame, so it is stopped before the test ends.
    Messaging.Stop();
    // The filter applies to the whole process, so it is taken back for the tests that follow.
    ChangeWindowMessageFilter(DRVUI_EVENT, MSGFLT_REMOVE);
}

TEST_F(ExternalDrivesTest, AConnectedDriveSetsItsMapsConnectedBit)
{
    Provider(16, Srv);
    EXPECT_TRUE(Frame.Logged("NP_DRIVECONNECTED"));
    EXPECT_TRUE(Frame.Logged("External connect detected for server map 'srv'")) << Frame.Log();
    // The single entry says: map srv, Which 0, mask 0x1 and bits 0x1, so the lowest bit is set and
    // the others are left alone.
    EXPECT_EQ(Frame.FlagUpdates, (std::vector<std::vector<ULONG>>{{(ULONG)Srv, 0, 0x1, 0x1}}));
    // A claim by letter returns 1 and logs the connecting, but asks for no flag update: the list
    // still has one entry at the end.
    EXPECT_EQ(OnExternalConnect(&Frame, u'R'), 1);
    EXPECT_TRUE(Frame.Logged("Device: Drive R:"));
    EXPECT_TRUE(Frame.Logged("Connecting server map 'other'"));
    EXPECT_EQ(OnExternalConnect(&Frame, 0x990000), E_INVALIDARG);
    EXPECT_EQ(Frame.FlagUpdates.size(), 1u);
    EXPECT_EQ(StoredMaps(), (std::vector<LONG>{Srv, Other}));
}

TEST_F(ExternalDrivesTest, TheReflectorsReportsAreLoggedAndAFailedQueryMarksItsServerOffline)
{
    // The reflector's reports come in pieces, low word 3 with a code each: a server, then a
    // directory or object, then the status that completes the record. The steps therefore depend
    // on their order.
    struct Step {
        WORD Code;
        LPARAM Value;
        const char* Line;
    } Steps[] = {
        {16, Srv, "SERVERHANDLE: 120001"},
        {17, 0, "DIRHANDLE: (ROOT)"},
        {17, (LPARAM)((3ull << 32) | 77), "DIRHANDLE: File-77"},
        {18, 0xC000000E, "STATUSCODE: 0xC000000E"},
        {19, Other, "K2U_MRXRENAMEFAIL"},
        {20, (LPARAM)((3 << 24) | 12), "OBJHANDLE: File-12"},
        {21, 0xC0000022, "STATUSCODE: 0xC0000022"},
        // The record was cleared: a status alone names no server.
        {18, 5, "STATUSCODE: 0x5"},
    };
    for (const Step& S : Steps) {
        Events.OnProductEvent(&Frame, (WPARAM)S.Code << 16 | 3, S.Value);
        EXPECT_TRUE(Frame.Logged(S.Line)) << S.Line << "\n" << Frame.Log();
    }
    EXPECT_TRUE(Frame.Logged("K2U_MRXDIRQUERY"));
    // The failed directory query marks srv, and the lone status at the end adds server 0 because
    // the record before it was cleared. The failed rename on the other server adds no entry.
    EXPECT_EQ(Frame.Offline, (std::vector<ULONG>{(ULONG)Srv, 0}));
    EXPECT_EQ(Events.Rename.ServerHandle, 0u);

    // SiteMinder logins name their map.
    Events.OnProductEvent(&Frame, 1 << 16 | 5, Srv);
    // No map has this id, so the login is logged with an empty map name.
    Events.OnProductEvent(&Frame, 2 << 16 | 5, 0x990000);
    EXPECT_TRUE(Frame.Logged("SM_LOGIN_FAIL"));
    EXPECT_TRUE(Frame.Logged("SERVERMAP: Server srv")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("SM_LOGIN_MAXEDOUT"));
    EXPECT_TRUE(Frame.Logged("SERVERMAP: "));
}

}

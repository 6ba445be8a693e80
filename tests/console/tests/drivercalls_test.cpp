// The console's driver calls against the real driver in plvmrxd, each one
// read back from the driver: parameters set and toggled, the autosave
// exclusion of an extension, folder and file maps, the stored Windows
// password. The test runs as root, logged on to the driver as HOME\root.
#include "console/editsessions.h"
#include "console/menucommands.h"
#include "console/productevents.h"
#include "console/mrxman.h"
#include "support/productkeys.h"
#include "console/tests/logframe.h"
#include "support/driverclient.h"
#include "testing/peers.h"
#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "testing/waitfor.h"
#include "tests/console/tests/consoledriverhost.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The frame's account as the driver knows it from the logon.
class AccountFrame : public LogFrame {
public:
    HRESULT GetAccountNames(WCHAR* Domain, ULONG DomainCount, WCHAR* Name, ULONG NameCount) override
    {
        if (AccountDomain.size() >= DomainCount || AccountUser.size() >= NameCount)
            return E_INVALIDARG;
        std::memcpy(Domain, AccountDomain.c_str(), (AccountDomain.size() + 1) * sizeof(WCHAR));
        std::memcpy(Name, AccountUser.c_str(), (AccountUser.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    bool Mentions(const std::u16string& Part) { return Log().find(std::string(Part.begin(), Part.end())) != std::string::npos; }
    std::u16string AccountDomain = u"HOME";
    std::u16string AccountUser = u"root";
};

// The frame's parameter operations are the console's, on the real driver.
class MrxFrame : public AccountFrame {
public:
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data) override
    {
        return MrxMan(this).UpdateMrxParam(Id, Type, Value, Data);
    }
    HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text) override
    {
        return MrxMan(this).GetMrxParam(Id, Value, Text);
    }
    HRESULT ToggleMrxParam(ULONG Id) override { return MrxMan(this).ToggleMrxParam(Id); }
    HRESULT CreateServerStoreObject(IStore** Out) override
    {
        CLSID Clsid;
        HRESULT Result = CLSIDFromProgID(u"LVServerMap.Store", &Clsid);
        return FAILED(Result) ? Result : CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Out);
    }
};

// A popup whose items are Ids, in this order; gone with the object.
class Popup {
public:
    explicit Popup(std::initializer_list<WORD> Ids) : Menu(CreatePopupMenu())
    {
        for (WORD Id : Ids)
            AppendMenuW(Menu, MF_STRING, Id, u"item");
    }
    ~Popup() { DestroyMenu(Menu); }
    bool Checked(WORD Id) { return (GetMenuState(Menu, Id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
    bool Greyed(WORD Id) { return (GetMenuState(Menu, Id, MF_BYCOMMAND) & MF_GRAYED) != 0; }
    HMENU Menu;
};

class DriverCallsTest : public PlvConsoleDriverTest {
protected:
    // The user's logon with a password, as the console's set-up sends it.
    void LogOnWithPassword(const std::u16string& Password)
    {
        PlvLogonUser Logon{};
        std::memcpy(Logon.Domain, u"HOME", 8);
        std::memcpy(Logon.UserName, u"root", 8);
        std::memcpy(Logon.Password, Password.c_str(), Password.size() * sizeof(WCHAR));
        ASSERT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_MSLOGIN, &Logon, sizeof Logon, NULL, 0, NULL), 0u);
    }

    // The driver's count of the user's file or folder maps of a server map.
    ULONG CountMaps(ULONG Code, ULONG MapHandle)
    {
        PlvMapSelector Selector{};
        DriverClient_CallerKey(&Selector.SysuserId);
        Selector.LookupFlags = MAPSELECT_HANDLE | MAPSELECT_PLACES;
        Selector.Handle = MapHandle;
        ULONG Count = 0xFFFF;
        EXPECT_EQ(DriverClient_CallOnce(Code, &Selector, sizeof Selector, &Count, sizeof Count, NULL), 0u);
        return Count;
    }

    ULONG Read(ULONG Id, const WCHAR* Key = NULL)
    {
        ULONG Value = 0xDEAD;
        EXPECT_EQ(Mrx.GetMrxParam(Id, &Value, Key), S_OK) << Id;
        return Value;
    }

    AccountFrame Frame;
    MrxMan Mrx{&Frame};
};

TEST_F(DriverCallsTest, ParametersSetAreReadBackFromTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    struct Case {
        ULONG Id, Type, Value;
        ULONG Expected;
    } Cases[] = {
        {39, 2, 3000, 3000},    // the receive time-out, kept in hundreds
        {95, 2, 600, 600},      // the refresh interval
        {4, 1, 1, 1},           // a flag of the user
        {4, 1, 0, 0},
        {25, 1, 1, 1},
    };
    for (const Case& C : Cases) {
        ASSERT_EQ(Mrx.UpdateMrxParam(C.Id, C.Type, C.Value, NULL), S_OK) << C.Id;
        EXPECT_EQ(Read(C.Id), C.Expected) << C.Id;
    }

    // A text: its bytes follow the head, the value stays 0.
    const WCHAR Hosts[] = u"alpha,beta";
    ASSERT_EQ(Mrx.UpdateMrxParam(101, 3, sizeof Hosts - sizeof(WCHAR), Hosts), S_OK);
    PlvDriverParam Request{};
    DriverClient_CallerKey(&Request.SysuserId);
    Request.Number = 101;
    BYTE Answer[sizeof(PlvDriverParam) + 64] = {};
    DWORD Returned = 0;
    ASSERT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_GETPARAM, &Request, 36, Answer, sizeof Answer, &Returned), 0u);
    // The driver answers the list as its own text from byte 44.
    ASSERT_GT(Returned, PLV_PARAM_SETPARAM_HEADER);
    std::string List((const char*)(Answer + PLV_PARAM_DATA_OFFSET));
    EXPECT_NE(List.find("alpha"), std::string::npos) << List;
    EXPECT_NE(List.find("beta"), std::string::npos) << List;
    EXPECT_EQ(((PlvDriverParam*)Answer)->Value, 0u);

    // A parameter the driver does not know: its refusal as an HRESULT, the
    // caller's value untouched.
    ULONG Value = 77;
    EXPECT_EQ(Mrx.GetMrxParam(0x7777, &Value, NULL), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Value, 77u);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(DriverCallsTest, TogglesFlipTheDriversValue)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    ASSERT_EQ(Mrx.UpdateMrxParam(95, 2, 7, NULL), S_OK);
    ASSERT_EQ(Mrx.ToggleMrxParam(95), S_OK);
    EXPECT_EQ(Read(95), 0u);
    ASSERT_EQ(Mrx.ToggleMrxParam(95), S_OK);
    EXPECT_EQ(Read(95), 1u);
    EXPECT_TRUE(Frame.Mentions(u"Value: 7 --> 0"));
    EXPECT_TRUE(Frame.Mentions(u"Value: 0 --> 1"));
    // A flag of the user's, both ways.
    ASSERT_EQ(Mrx.UpdateMrxParam(25, 1, 1, NULL), S_OK);
    ASSERT_EQ(Mrx.ToggleMrxParam(25), S_OK);
    EXPECT_EQ(Read(25), 0u);
    ASSERT_EQ(Mrx.ToggleMrxParam(25), S_OK);
    EXPECT_EQ(Read(25), 1u);

    struct Case {
        ULONG Before, After;
    } Cases[] = {{0x2000, 0}, {0x8000, 0xE000}, {0x6001, 0x1}, {0, 0x6000}};
    for (const Case& C : Cases) {
        ASSERT_EQ(Mrx.UpdateMrxParam(MRXPARAM_OPTIONWORD, 2, C.Before, NULL), S_OK);
        ASSERT_EQ(Mrx.ToggleMrxIntParam(), S_OK);
        EXPECT_EQ(Read(MRXPARAM_OPTIONWORD), C.After) << std::hex << C.Before;
    }
    // A toggle whose read the driver refuses sets nothing.
    EXPECT_EQ(Mrx.ToggleMrxParam(0x7777), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(DriverCallsTest, AnExtensionIsExcludedFromAutosaveAndBackAndALongOneIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    ASSERT_EQ(Mrx.UpdateMrxParam(MRXPARAM_OFFICEEXT, 4, 0, u".docx"), S_OK);
    ASSERT_EQ(Mrx.ToggleAutosaveExclusion(u".docx"), S_OK);
    EXPECT_EQ(Read(MRXPARAM_OFFICEEXT, u".docx") & 1, 1u);
    ASSERT_EQ(Mrx.ToggleAutosaveExclusion(u".docx"), S_OK);
    EXPECT_EQ(Read(MRXPARAM_OFFICEEXT, u".docx") & 1, 0u);

    // Eight characters would reach the driver cut to seven: refused before
    // anything is sent.
    size_t Before = Frame.Log().size();
    EXPECT_EQ(Mrx.ToggleAutosaveExclusion(u".docxabc"), E_INVALIDARG);
    EXPECT_EQ(Mrx.ToggleAutosaveExclusion(u""), E_INVALIDARG);
    EXPECT_EQ(Mrx.ToggleAutosaveExclusion(NULL), E_INVALIDARG);
    EXPECT_EQ(Frame.Log().size(), Before) << Frame.Log();
    EXPECT_EQ(Read(MRXPARAM_OFFICEEXT, u".docx") & 1, 0u);
}

TEST_F(DriverCallsTest, FolderAndFileMapsReachTheDriverAndBadArgumentsDoNot)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    using Create = HRESULT (MrxMan::*)(ULONG, const WCHAR*, const WCHAR*);
    struct Kind {
        Create Add;
        HRESULT (MrxMan::*Clear)(ULONG);
        ULONG CountCode;
        const char16_t* Line;
    } Kinds[] = {
        {&MrxMan::MrxCreateFolderMap, &MrxMan::MrxClearFolderMaps, IOCTL_PLVMRX_COUNTFOLDERMAPS, u"ADDFOLDERMAP"},
        {&MrxMan::MrxCreateFileMap, &MrxMan::MrxClearFileMaps, IOCTL_PLVMRX_COUNTFILEMAPS, u"ADDFILEMAP"},
    };
    std::u16string Long(PLV_MAP_HANDLE_CHARS, u'7');
    for (const Kind& K : Kinds) {
        struct Bad {
            ULONG Handle;
            const WCHAR* Object;
            const WCHAR* Name;
        } Bads[] = {{0, u"Collection-12", u"Plans"}, {5, u"", u"Plans"},  {5, NULL, u"Plans"},
                    {5, u"Collection-12", u""},      {5, u"Collection-12", NULL}, {5, Long.c_str(), u"Plans"}};
        for (const Bad& B : Bads)
            EXPECT_EQ((Mrx.*K.Add)(B.Handle, B.Object, B.Name), E_INVALIDARG) << std::string(K.Line, K.Line + 6);
        EXPECT_FALSE(Frame.Mentions(K.Line)) << "a refused map was sent";
        EXPECT_EQ(CountMaps(K.CountCode, 5), 0u);

        EXPECT_EQ((Mrx.*K.Add)(5, u"Collection-12", u"Plans"), S_OK);
        EXPECT_EQ((Mrx.*K.Add)(5, u"Collection-12", u"Plans"), S_FALSE);
        EXPECT_EQ((Mrx.*K.Add)(5, u"Collection-12", u"Plans 2"), S_OK);
        EXPECT_EQ((Mrx.*K.Add)(5, u"Collection-13", u"Drawings"), S_OK);
        EXPECT_EQ(CountMaps(K.CountCode, 5), 2u);
        EXPECT_TRUE(Frame.Mentions(std::u16string(K.Line) + u" HR=0 (Collection-12, 'Plans 2')"));
        EXPECT_EQ((Mrx.*K.Clear)(5), S_OK);
        EXPECT_EQ(CountMaps(K.CountCode, 5), 0u);
    }
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(DriverCallsTest, TheStoredWindowsPasswordIsLoadedAndNeverLogged)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u"Harbour-7"));
    WCHAR Buffer[40];
    std::fill(std::begin(Buffer), std::end(Buffer), u'x');
    ASSERT_EQ(Mrx.MrxLoadSysCred(Buffer, 40), S_OK);
    EXPECT_EQ(std::u16string(Buffer), u"Harbour-7");
    EXPECT_TRUE(Frame.Mentions(u"SystemAccount: HOME\\root"));
    EXPECT_FALSE(Frame.Mentions(u"Harbour"));
    // No room for the password and its NUL.
    EXPECT_EQ(Mrx.MrxLoadSysCred(Buffer, 9), E_UNEXPECTED);

    // Names the record cannot hold: 39 characters pass, 40 do not.
    Frame.AccountDomain = std::u16string(40, u'D');
    EXPECT_EQ(Mrx.MrxLoadSysCred(Buffer, 40), E_INVALIDARG);
    Frame.AccountDomain = u"";
    EXPECT_EQ(Mrx.MrxLoadSysCred(Buffer, 40), E_INVALIDARG);
    Frame.AccountDomain = std::u16string(39, u'D');
    Mrx.MrxLoadSysCred(Buffer, 40);
    EXPECT_TRUE(Frame.Mentions(u"SystemAccount: " + Frame.AccountDomain + u"\\root"));
    EXPECT_FALSE(Frame.Mentions(u"SystemAccount: " + std::u16string(40, u'D')));
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(DriverCallsTest, SkippingCertificateChecksSetsTheDriverTheUserAndTheClient)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    for (BOOL Enable : {TRUE, FALSE}) {
        Mrx.EnableSkipSSLCertVerifyOption(Enable);
        EXPECT_EQ(Read(MRXPARAM_IGNORETEMPSSLCERT), (ULONG)Enable);
        EXPECT_EQ(PreferencesKey(u"Network").QueryDword(u"IgnoreTempSSLCert", 7), (DWORD)Enable);
        LVClientRegistryKey Settings(u"LvOstra\\Settings");
        for (const WCHAR* Name : {u"SecureSession.AcceptTempServerCert", u"SecureSession.IgnoreCnNoMatch",
                                  u"SecureSession.IgnoreCertExpiration"})
            EXPECT_EQ(Settings.QueryDword(Name, 7), (DWORD)Enable) << Enable;
    }
}

TEST_F(DriverCallsTest, TheUserIsRegisteredOnceAndHisLogonAnnounced)
{
    EXPECT_EQ(Mrx.MrxRegisterSysuser(TRUE), 0u);
    EXPECT_EQ(Mrx.MrxRegisterSysuser(TRUE), 0u) << "already registered";
    EXPECT_TRUE(Frame.Mentions(u"IOCTL_PLVMRX_REGUSER: RES=1316")) << Frame.Log();
    EXPECT_EQ(Mrx.MrxAddMSLogonUser(u"HOME", u"root"), 1);
    EXPECT_TRUE(Frame.Mentions(u"MrxAddMSLogonUser: HR=1; HOME\\root"));
    EXPECT_EQ(Mrx.MrxAddMSLogonUser(std::u16string(40, u'D').c_str(), u"root"), E_INVALIDARG);
    EXPECT_EQ(Mrx.MrxRegisterSysuser(FALSE), 0u);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(DriverCallsTest, AWebCheckoutIsListedForItsMapWithItsEditor)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    ASSERT_EQ(Mrx.MrxWebcheckoutNotify(3, 1207, 0x7501, 4242), S_OK);
    // The handle is written with the class name of the type number.
    EXPECT_TRUE(Frame.Mentions(u"WEBCHECKOUTNOTIFY HR=0 (PID=4242, SMAP=7501, HANDLE=File-1207)")) << Frame.Log();

    // The driver's list of the map's check-outs holds it.
    std::vector<BYTE> Request(sizeof(PlvListWorksRequest));
    ULONG MapHandle = 0x7501;
    std::memcpy(Request.data() + PLV_LISTCHANGES_MAP_HANDLE, &MapHandle, sizeof MapHandle);
    std::vector<BYTE> Answer(16 * 1024);
    DWORD Returned = 0;
    ASSERT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_LISTCHANGES, Request.data(), (DWORD)Request.size(), Answer.data(),
                                    (DWORD)Answer.size(), &Returned),
              0u);
    ASSERT_GE(Returned, PLV_EDIT_RECORD_FIXED);
    const auto* Record = (const PlvEditRecord*)Answer.data();
    EXPECT_EQ(Record->MapHandle, 0x7501u);
    EXPECT_EQ(Record->ProcessId, 4242u);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

// The browser add-on's events announce its check-out: the editor's process
// id reaches the driver with the session's map and the document.
TEST_F(DriverCallsTest, TheBrowserHelpersCheckoutReachesTheDriverWithItsEditor)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    ProductEvents Events;
    auto Event = [&](WORD Code, LPARAM Value) { Events.OnProductEvent(&Frame, (WPARAM)Code << 16 | 2, Value); };
    Event(15, 0x7502);
    Event(17, 3);
    Event(6, 1300);
    Event(19, 4343);
    EXPECT_TRUE(Frame.Mentions(u"WEBCHECKOUTNOTIFY HR=0 (PID=4343, SMAP=7502, HANDLE=File-1300)")) << Frame.Log();
}

// A session the driver does not hold: its check-in is refused with the
// driver's error and the record still waits; without the store's map
// nothing is locked; without a store nothing is listed.
TEST_F(DriverCallsTest, AnEditSessionTheDriverDoesNotHoldStaysAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    std::vector<BYTE> Bytes(PLV_EDIT_RECORD_FIXED + 16, 0);
    auto* Made = (PlvEditRecord*)Bytes.data();
    Made->RecordSize = (ULONG)Bytes.size();
    Made->CloseCount = 2;
    Made->MapHandle = 0x7501;
    std::memcpy(Made->Handle, u"File-1207", 18);
    std::memcpy(Made->Name, u"Plan.txt", 16);
    std::memcpy(Made->Path, u"\\Plan.txt", 18);
    PlvEditSession Session(Bytes.data(), u"demo");
    HRESULT Checkin = Session.Checkin();
    EXPECT_EQ((ULONG)Checkin & 0xFFFF0000, 0x80070000u) << std::hex << Checkin;
    EXPECT_EQ(Session.Record().CloseCount, 2u) << "the session still waits";
    EXPECT_EQ(Session.Lock(&Frame), E_HANDLE);
    EXPECT_EQ(Session.Record().Flags & PLV_EDIT_LOCKED, 0u);
    PlvEditSessions Sessions;
    EXPECT_EQ(Sessions.Load(&Frame), 0);
}

}

// Each menu command changes its parameter in the running driver, and the
// menu state shows what the driver then holds.
TEST_F(DriverCallsTest, MenuCommandsSetTheDriversParametersAndTheMenuShowsThem)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    MrxFrame Menu;
    MrxMan Driver{&Menu};
    struct Case {
        WORD Command;
        ULONG Param, Before, After;
    } Cases[] = {
        {146, 6, 0, 1},         {147, 7, 1, 0},        {155, 8, 0, 1},           {148, 10, 0, 1},
        {30, 11, 0, 1},         {162, 25, 1, 0},       {164, 32, 0, 1},          {179, 38, 0, 1},
        {184, 31, 0, 1},        {191, 51, 0, 1},       {170, 56, 0, 1},          {115, 61, 1, 0},
        {120, 49, 0, 1},        {10, 17, 0, 1},        {112, 29, 0, 2},          {114, 29, 1, 4},
        {161, 102, 0, 0x6000}, {161, 102, 0x2000, 0},
        // Trace: the level's low 8 bits stay, bits 8-15 go; "NP" twice is undone.
        {50, 23, 0x0303, 0xFFFF0003}, {49, 23, 0xFFFF0002, 0x2}, {51, 23, 0x1, 0x80000001},
        {51, 23, 0x80000001, 0x1}, {93, 23, 0x20000, 0x20003},
        // Event log bits.
        {81, 24, 0, 0x1}, {83, 24, 0x3, 0x1}, {84, 24, 0, 0x10000}, {138, 24, 0x1000, 0},
    };
    for (const Case& C : Cases) {
        ASSERT_EQ(Menu.UpdateMrxParam(C.Param, C.Param == 17 ? 1 : 2, C.Before, NULL), S_OK)
            << C.Command;
        ASSERT_TRUE(RunDriverMenuCommand(&Menu, NULL, C.Command)) << C.Command;
        EXPECT_EQ(Read(C.Param), C.After) << C.Command;
    }
    // The autosave exclusion flips its extension's bit.
    ULONG Docx = 0;
    ASSERT_EQ(Driver.GetMrxParam(MRXPARAM_OFFICEEXT, &Docx, u".docx"), S_OK);
    ASSERT_TRUE(RunDriverMenuCommand(&Menu, NULL, 31));
    EXPECT_EQ(Read(MRXPARAM_OFFICEEXT, u".docx") & 1, (Docx & 1) ^ 1);
    // What the menu commands do not take.
    for (WORD Other : {2, 4, 7, 12, 21, 196, 999})
        EXPECT_FALSE(RunDriverMenuCommand(&Menu, NULL, Other)) << Other;

    // The menu state read back: caching level 4, trace level 7 shows as 4,
    // event log 3 checks neither 81 nor 83. The driver keeps no send
    // buffering (42), so its items are greyed.
    ASSERT_EQ(Menu.UpdateMrxParam(6, 2, 1, NULL), S_OK);
    ASSERT_EQ(Menu.UpdateMrxParam(7, 2, 0, NULL), S_OK);
    Popup Settings{10, 146, 147, 124, 125, 126, 127, 128, 129, 110, 111, 112, 113, 114, 31};
    EXPECT_EQ(InitDriverMenuPopup(&Menu, Settings.Menu, 3), 1);
    EXPECT_TRUE(Settings.Checked(146));
    EXPECT_FALSE(Settings.Checked(147));
    EXPECT_TRUE(Settings.Checked(10));
    ULONG Unknown = 0;
    ASSERT_NE(Menu.GetMrxParam(42, &Unknown, NULL), S_OK);
    for (WORD Item : {124, 125, 126, 127, 128, 129})
        EXPECT_TRUE(Settings.Greyed(Item)) << Item;
    for (WORD Item : {110, 111, 112, 113})
        EXPECT_FALSE(Settings.Checked(Item)) << Item;
    EXPECT_TRUE(Settings.Checked(114));
    EXPECT_EQ(Settings.Checked(31), (Docx & 1) == 0);
    EXPECT_EQ(Menu.GetFlags() & DRVUIFLAG_NOLOG, 0u);

    ASSERT_EQ(Menu.UpdateMrxParam(23, 2, 0x80000007, NULL), S_OK);
    ASSERT_EQ(Menu.UpdateMrxParam(24, 2, 0x3, NULL), S_OK);
    Popup Trouble{50, 49, 51, 52, 90, 93, 94, 81, 83};
    EXPECT_EQ(InitDriverMenuPopup(&Menu, Trouble.Menu, 5), 1);
    EXPECT_TRUE(Trouble.Checked(51));
    EXPECT_FALSE(Trouble.Checked(52));
    EXPECT_TRUE(Trouble.Checked(94));
    for (WORD Item : {49, 50, 90, 93, 81, 83})
        EXPECT_FALSE(Trouble.Checked(Item)) << Item;
    // A popup the driver switches do not own.
    Popup Other{130, 22};
    EXPECT_EQ(InitDriverMenuPopup(&Menu, Other.Menu, 1), 0);
}

// Reconnect is greyed while the user's reflector runs, Disconnect while none does.
TEST_F(DriverCallsTest, TheReflectorItemsFollowTheRunningReflector)
{
    MrxFrame Menu;
    auto Running = [] {
        return FindWindowExW(HWND_MESSAGE, NULL, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector") != NULL;
    };
    ASSERT_FALSE(Running());
    Popup Reflector{140, 141, 139};
    EXPECT_EQ(InitDriverMenuPopup(&Menu, Reflector.Menu, 1), 1);
    EXPECT_TRUE(Reflector.Greyed(141));
    EXPECT_FALSE(Reflector.Greyed(140));

    passwd Self = *getpwuid(0);
    size_t Index = StartReflector(&Self);
    ASSERT_TRUE(PlvTest_WaitFor(Running, 20)) << "the reflector made no window";
    EXPECT_EQ(InitDriverMenuPopup(&Menu, Reflector.Menu, 1), 1);
    EXPECT_TRUE(Reflector.Greyed(140));
    EXPECT_FALSE(Reflector.Greyed(141));
    std::string Out;
    EXPECT_EQ(RunReflector(&Self, {"-k"}, &Out), 0) << Out;
    FinishReflector(Index);
}

// Clearing walks every map of the user's store: the directory cache leaves
// the maps of More Places alone, their own command clears them all.
TEST_F(DriverCallsTest, ClearingCommandsWalkEveryMapOfTheStore)
{
    ASSERT_NO_FATAL_FAILURE(LogOnWithPassword(u""));
    MrxFrame Menu;
    // No store registered yet: the walk ends before any map.
    ASSERT_TRUE(RunDriverMenuCommand(&Menu, NULL, 180));
    EXPECT_EQ(Menu.Log().find("ServerMap:"), std::string::npos) << Menu.Log();
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    {
        LvComPtr<IStore> Store;
        ASSERT_EQ(Menu.CreateServerStoreObject(Store.Put()), S_OK);
        LONG Result = -1;
        ASSERT_EQ(Store->Load(&Result), S_OK);
        for (LONG Id : {5, 6}) {
            CLSID Clsid;
            ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
            LvComPtr<IServer> Server;
            ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid()), S_OK);
            Server->put_InstanceId(Id);
            Server->put_FolderType(1);
            LvBstr Name(Id == 5 ? u"harbour" : u"pier"), Address(u"https://harbour.example/"), Folder(u"Work"),
                User(u"alice");
            Server->put_Options(0x800000);
            Server->put_Name(Name.Get());
            Server->put_Options(0);
            Server->put_Name(Name.Get());
            Server->put_LumavaultAddress(Address.Get());
            Server->put_WIPFolder(Folder.Get());
            Server->put_UserName(User.Get());
            ASSERT_EQ(Store->Add(Server.Get(), &Result), S_OK);
            ASSERT_EQ(Result, 0);
        }
        ASSERT_EQ(Store->Save(&Result), S_OK);
        ASSERT_EQ(Result, 0);
    }
    ASSERT_EQ(Mrx.MrxCreateFolderMap(5, u"Collection-12", u"Plans"), S_OK);
    ASSERT_EQ(Mrx.MrxCreateFileMap(6, u"Document-7", u"Memo"), S_OK);

    ASSERT_TRUE(RunDriverMenuCommand(&Menu, NULL, 174));
    EXPECT_TRUE(Menu.Logged("OnClearDirectoryCache"));
    EXPECT_TRUE(Menu.Logged("Store.Load: HR=0, RES=0"));
    EXPECT_TRUE(Menu.Logged("ServerMap: harbour (5)")) << Menu.Log();
    EXPECT_TRUE(Menu.Logged("ServerMap: pier (6)")) << Menu.Log();
    EXPECT_EQ(CountMaps(IOCTL_PLVMRX_COUNTFOLDERMAPS, 5), 1u);
    EXPECT_EQ(CountMaps(IOCTL_PLVMRX_COUNTFILEMAPS, 6), 1u);

    ASSERT_TRUE(RunDriverMenuCommand(&Menu, NULL, 180));
    EXPECT_EQ(CountMaps(IOCTL_PLVMRX_COUNTFOLDERMAPS, 5), 0u);
    EXPECT_EQ(CountMaps(IOCTL_PLVMRX_COUNTFILEMAPS, 6), 0u);
}

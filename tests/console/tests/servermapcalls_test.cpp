// The driver's copy of a server map made by the console from a real
// server object of the server-map library, read back from the real driver
// in plvmrxd: the 1248-byte record, added once and then refreshed, its
// auto-refresh interval (clamped to 16 bits), its flag words, its
// passwords cleared.
#include "console/mrxman.h"
#include "console/tests/customprops.h"
#include "console/tests/logframe.h"
#include "servermap/schemafiles.h"
#include "servermap/tests/serverfixture.h"
#include "support/regkey.h"
#include "support/driverclient.h"
#include "tests/console/tests/consoledriverhost.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class ServerMapCallsTest : public PlvConsoleDriverTestOf<ServerFixture> {
protected:
    // A map of the store with a password, an empty domain and the
    // administrator's auto-refresh interval.
    CServer* Map(DWORD Handle, const WCHAR* Name, const WCHAR* Interval, const WCHAR* Address = u"https://docs.example/")
    {
        CServer* Server = SavedServer(Handle, 2, Name, Address);
        PutText(Server, &IServer::put_Password, u"Bridge-9");
        PutText(Server, &IServer::put_Domain, u"");
        if (Interval)
            SaveCustomProp(Server, u"AdminCfg", u"autorefresh_interval", Interval);
        return Server;
    }

    // The driver's copy of the map of a handle.
    PlvServerMap Load(ULONG Handle, HRESULT* Result = NULL)
    {
        PlvMapSelector Selector{};
        DriverClient_CallerKey(&Selector.SysuserId);
        Selector.LookupFlags = MAPSELECT_HANDLE;
        Selector.Handle = Handle;
        PlvServerMap Out{};
        DWORD Returned = 0;
        DWORD Error = DriverClient_CallOnce(IOCTL_PLVMRX_LOADMAP, &Selector, sizeof Selector, &Out, sizeof Out,
                                            &Returned);
        if (Result)
            *Result = Error ? MrxHresultOf(Error) : S_OK;
        else
            EXPECT_EQ(Error, 0u);
        return Out;
    }

    // The driver's auto-refresh slot of a map, asked by its name.
    ULONG Interval(const std::u16string& Name)
    {
        std::vector<BYTE> Request(40 + (Name.size() + 1) * sizeof(WCHAR));
        PlvDriverParam Head{};
        DriverClient_CallerKey(&Head.SysuserId);
        Head.Number = MRXPARAM_AUTOREFRESHINTERVAL;
        std::memcpy(Request.data(), &Head, 40);
        std::memcpy(Request.data() + 40, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
        PlvDriverParam Answer{};
        EXPECT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_GETPARAM, Request.data(), (DWORD)Request.size(), &Answer,
                                        sizeof Answer, NULL),
                  0u);
        return Answer.Value;
    }

    LogFrame Frame;
    MrxMan Mrx{&Frame};
};

std::u16string Text(const WCHAR* Field, size_t Chars)
{
    size_t n = 0;
    while (n < Chars && Field[n])
        n++;
    return std::u16string(Field, n);
}
#define FIELD(Record, Name) Text((Record).Name, sizeof(Record).Name / sizeof(WCHAR))

TEST_F(ServerMapCallsTest, TheRecordReachesTheDriverOnceAndIsRefreshedAfter)
{
    CServer* Server = Map(0x7301, u"Harbour", u"70000");
    PlvServerMap Record;
    ASSERT_EQ(Mrx.FillServerMapRecord(Server, &Record), S_OK);
    EXPECT_EQ(FIELD(Record, Domain), u"Lumavault");
    EXPECT_EQ(FIELD(Record, UserName), u"jo");
    EXPECT_EQ(FIELD(Record, Password), u"Bridge-9");
    EXPECT_EQ(Record.Handle, 0x7301u);

    ASSERT_EQ(Mrx.MrxUpdateServerMap(Server), S_OK);
    EXPECT_EQ(Mrx.MrxUpdateServerMap(Server), S_FALSE);
    PlvServerMap Stored = Load(0x7301);
    EXPECT_EQ(FIELD(Stored, ServerName), FIELD(Record, ServerName));
    EXPECT_EQ(FIELD(Stored, ServerAddress), u"https://docs.example/");
    EXPECT_EQ(FIELD(Stored, Domain), u"Lumavault");
    EXPECT_EQ(FIELD(Stored, UserName), u"jo");
    EXPECT_EQ(Stored.Handle, 0x7301u);
    EXPECT_EQ(std::memcmp(&Stored.SysuserId, &Record.SysuserId, sizeof Record.SysuserId), 0);
    // 70000 does not fit the driver's 16 bits: it arrives as the largest
    // interval, not as its low bits (4464).
    EXPECT_EQ(Interval(FIELD(Record, ServerName)), 65535u);
    EXPECT_NE(Frame.Log().find("Interval=65535"), std::string::npos) << Frame.Log();
    EXPECT_EQ(Frame.Log().find("Bridge"), std::string::npos) << "a password was logged";
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(ServerMapCallsTest, ALongNameIsCutToItsFieldAndAMapWithoutIntervalSendsNone)
{
    // The driver knows a map by its server name, not by its title.
    CServer* Server = Map(0x7302, u"Long", NULL);
    Server->Map.Text(SlotServerName).SetText(std::u16string(60, u'n').c_str());
    PlvServerMap Record;
    ASSERT_EQ(Mrx.FillServerMapRecord(Server, &Record), S_OK);
    EXPECT_EQ(FIELD(Record, ServerName), std::u16string(55, u'n'));
    EXPECT_EQ(Record.ServerName[55], 0);
    EXPECT_EQ(Mrx.SetAutorefreshIntervalPerServer(Server, NULL), E_FAIL);
    ASSERT_EQ(Mrx.MrxUpdateServerMap(Server), S_OK);
    EXPECT_EQ(FIELD(Load(0x7302), ServerName), std::u16string(55, u'n'));
}

TEST_F(ServerMapCallsTest, FlagWordsChangeByMaskAndCredentialsAreCleared)
{
    CServer* Server = Map(0x7303, u"Quay", u"30");
    ASSERT_EQ(Mrx.MrxUpdateServerMap(Server), S_OK);
    ULONG Old = 0xDEAD;
    ASSERT_EQ(Mrx.MrxUpdateServerMapFlags(Server, 0, 0xFFFFFFFF, 0x20000001, &Old, FALSE), S_OK);
    ASSERT_EQ(Load(0x7303).StateFlags, 0x20000001u);
    ASSERT_EQ(Mrx.MrxUpdateServerMapFlags(Server, 0, 0x20002200, 0x2200, &Old, FALSE), S_OK);
    EXPECT_EQ(Old, 0x20000001u);
    EXPECT_EQ(Load(0x7303).StateFlags, 0x2201u);
    EXPECT_NE(Frame.Log().find("Flag0=20002200 (20000001-->00002200)"), std::string::npos) << Frame.Log();

    ASSERT_EQ(Mrx.MrxUpdateServerMapFlags(Server, 0, 0xFFFFFFFF, 0x181, &Old, FALSE), S_OK);
    ASSERT_EQ(Mrx.MrxClearCredCache(Server), S_OK);
    PlvServerMap Cleared = Load(0x7303);
    EXPECT_EQ(Cleared.StateFlags, 0x200u);
    EXPECT_EQ(FIELD(Cleared, Password), u"");
    EXPECT_EQ(FIELD(Cleared, WwwAuthPassword), u"");
    EXPECT_EQ(FIELD(Cleared, UserName), u"jo");

    // With the map's token: the driver keeps it as the map's session text.
    PutText(Server, &IServer::put_AuthToken, u"tok-4711");
    ASSERT_EQ(Mrx.MrxUpdateServerMapFlags(Server, 1, 0, 0, &Old, TRUE), S_OK);
    PlvMapSelector Selector{};
    DriverClient_CallerKey(&Selector.SysuserId);
    Selector.LookupFlags = MAPSELECT_HANDLE | PLV_SAVEMAP_COOKIE;  // the long answer
    Selector.Handle = 0x7303;
    std::vector<BYTE> Long(sizeof(PlvSaveMapRequest) + 64);
    DWORD Returned = 0;
    ASSERT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_LOADMAP, &Selector, sizeof Selector, Long.data(),
                                    (DWORD)Long.size(), &Returned),
              0u);
    const auto* Saved = (const PlvSaveMapRequest*)Long.data();
    ASSERT_GT(Returned, PLV_SAVEMAP_TEXT_AREA);
    EXPECT_EQ(std::string((const char*)Long.data() + PLV_SAVEMAP_TEXT_AREA + Saved->Texts[0].Offset,
                          Saved->Texts[0].Length),
              "tok-4711");

    // A map the driver does not hold changes nothing.
    CServer* Unknown = Map(0x7304, u"Pier", NULL, u"https://pier.example/");
    Old = 0xDEAD;
    EXPECT_TRUE(FAILED(Mrx.MrxUpdateServerMapFlags(Unknown, 0, 1, 1, &Old, FALSE)));
    EXPECT_EQ(Old, 0xDEADu);
    EXPECT_TRUE(FAILED(Mrx.MrxClearCredCache(Unknown)));
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

TEST_F(ServerMapCallsTest, CustomClassesGoToTheDriverPerBaseType)
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    // The schema files live in the client's cache folder.
    WCHAR Saved[sizeof LvsupModuleCore.CacheFolder / sizeof(WCHAR)];
    std::memcpy(Saved, LvsupModuleCore.CacheFolder, sizeof Saved);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
    wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
    LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    LONG Loaded = -1;
    ASSERT_EQ(ServerMapStore->LoadFromRegistry(false, &Loaded), S_OK);
    CServer* Bare = Map(0x7305, u"Bare", NULL, u"https://bare.example/");
    EXPECT_EQ(Mrx.MrxUpdateClassSchema(Bare), S_FALSE);
    EXPECT_NE(Frame.Log().find("No custom class exists on server"), std::string::npos) << Frame.Log();
    CServer* Server = Map(0x7306, u"Docs", NULL, u"http://docs/");
    ASSERT_EQ(Mrx.MrxUpdateServerMap(Server), S_OK);
    // "Invoice" and "Memo" are document classes of the server, "Folder" a
    // built-in class; the files hold their schemas.
    LVClientRegistryKey Maps(u"LVSUP\\CustomTypes\\Maps");
    Maps.SetDword(u"0049006E0076006F006900630065", 3);
    Maps.SetDword(u"004D0065006D006F", 4);
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\http://docs/\\Invoice").SetString(u"Document", NULL);
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\http://docs/\\Memo").SetString(u"Document", NULL);
    for (const WCHAR* Class : {u"Invoice", u"Memo", u"Collection"}) {
        LvComPtr<IItemObj> Item;
        ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        LvBstr Handle(Class);
        ASSERT_EQ(Item->put_Handle(Handle.Get()), S_OK);
        ASSERT_EQ(SchemaCache_WriteClass(Server->GetIServer(), Class, Item.Get()), 0);
    }
    EXPECT_EQ(Mrx.MrxUpdateClassSchema(Server), S_OK) << Frame.Log();
    EXPECT_NE(Frame.Log().find("Custom classes of File: Invoice,Memo"), std::string::npos) << Frame.Log();
    EXPECT_EQ(Frame.Log().find("Custom classes of Collection"), std::string::npos) << Frame.Log();
    EXPECT_EQ(Frame.Log().find("SETLVCLASSLIST failed"), std::string::npos) << Frame.Log();
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
    // The class items hold their map: the cached lists are let go.
    Bare->put_ClassSchemaEnumerator(NULL);
    Server->put_ClassSchemaEnumerator(NULL);
    std::memcpy(LvsupModuleCore.CacheFolder, Saved, sizeof Saved);
}

}

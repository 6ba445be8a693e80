// The driver's copy of a server map made by the console from a real
// server object of the server-map library, read back from the real driver
// in plvmrxd: the 1248-byte record, added once and then refreshed, its
// auto-refresh interval (clamped to 16 bits), its flag words, its
// passwords cleared; the cached folders down to an item of the map.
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

// An HRESULT as the log writes it.
std::string HresultText(HRESULT Value)
{
    char Text[16];
    snprintf(Text, sizeof Text, "%X", (unsigned)Value);
    return Text;
}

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

// The folders from the top of the map's drive down to an item go to the
// driver's directory cache, which then lists the item below its parent;
// a driver without that cache refuses the first level, which ends the
// walk with its error in the log.
TEST_F(ServerMapCallsTest, TheFoldersDownToAnItemAreCachedByTheDriver)
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "ITEMCAT.DLL"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    CServer* Server = Map(0x7307, u"Quay", NULL);
    ASSERT_EQ(Mrx.MrxUpdateServerMap(Server), S_OK);
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
    LvBstr Handle(u"File-41");
    ASSERT_EQ(Item->put_Handle(Handle.Get()), S_OK);
    Item->put_BaseTypeNum(3);
    Item->put_OwnerNum(5);
    const WCHAR Handles[] = u"Collection-10 \\ Collection-11", Names[] = u"Projects\\Harbour bridge";

    // The driver adds cached entries from directory cache level 3 on; an
    // orphan's walk starts below Collection-2.
    const struct {
        ULONG Level;
        BOOL Orphan;
        const WCHAR* Parent;
        const char* Child;
        bool Cached;
    } Cases[] = {
        {0, FALSE, u"Collection-11", "Plan.txt", false},
        {3, FALSE, u"Collection-11", "Plan.txt", true},
        {3, TRUE, u"Collection-2", "Projects", true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Level) + (C.Orphan ? " orphan" : ""));
        ASSERT_EQ(Mrx.UpdateMrxParam(29, 2, C.Level, NULL), S_OK);
        LogFrame Walk;
        MrxMan Caller{&Walk};
        HRESULT Result = Caller.MrxCacheFsPath(Server, Item.Get(), C.Orphan, Handles, Names, u"Plan.txt");
        EXPECT_EQ(SUCCEEDED(Result), C.Cached) << std::hex << Result << Walk.Log();
        EXPECT_EQ(Walk.Logged("MrxCacheFsPath failed (" + HresultText(Result) +
                              ") for Collection-10 \\ Collection-11, 'Projects\\Harbour bridge\\Plan.txt' (IsOrphan=0)"),
                  !C.Cached)
            << Walk.Log();
        PlvCacheControlRecord List{};
        List.Flags = PLV_CACHECTL_LIST_CHILDREN;
        DriverClient_CallerKey(&List.SysuserId);
        List.Value = 0x7307;
        std::memcpy(List.Text, C.Parent, (std::char_traits<char16_t>::length(C.Parent) + 1) * sizeof(WCHAR));
        std::vector<BYTE> Answer(4096);
        DWORD Returned = 0;
        DriverClient_CallOnce(IOCTL_PLVMRX_CACHECONTROL, &List, sizeof List, Answer.data(), (DWORD)Answer.size(),
                              &Returned);
        // The records carry the child's texts in UTF-8.
        std::string Listed((const char*)Answer.data(), Returned);
        EXPECT_EQ(Listed.find(C.Child) != std::string::npos, C.Cached) << Returned;
        if (!C.Cached || C.Orphan)
            continue;
        // The item's own record carries its level and its properties.
        bool Found = false;
        for (size_t At = 0; At + PLV_ENTRY_INFO_HEAD <= Listed.size();) {
            PlvEntryInfo Info;
            std::memcpy(&Info, Listed.data() + At, sizeof Info);
            if (Info.Size == 0)
                break;
            if (Listed.substr(At, Info.Size).find("Plan.txt") != std::string::npos) {
                Found = true;
                EXPECT_EQ(Info.PathDepth, 2);
                EXPECT_EQ(Info.ObjectType, 3u);
                EXPECT_EQ(Info.OwnerId, 5u);
            }
            At += Info.Size;
        }
        EXPECT_TRUE(Found);
    }
    ASSERT_EQ(Mrx.UpdateMrxParam(29, 2, 0, NULL), S_OK);
}

}

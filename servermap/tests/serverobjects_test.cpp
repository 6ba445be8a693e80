// The objects a Server object hands out through the real item library: the
// items of its handle texts, the class lists out of the schema cache files
// (titled, or with their records), the folder's item as its IItemObj face,
// display names, the schema version and the default locale, and a
// collection item's own classes.
#include "servermap/schemafiles.h"
#include "servermap/tests/serverfixture.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "testing/peers.h"

#include <fstream>
#include <set>

namespace {

std::u16string Text(BSTR text) { return text != NULL ? text : u"(null)"; }
// The ASCII of a text, for messages.
std::string Ascii(const WCHAR* text) { return text != NULL ? std::string(text, text + wcslen(text)) : "(null)"; }

class ServerObjectsTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
        LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
        // The block holds the registry's (empty) list before the maps are
        // saved into it, so the item library's stores find them there.
        LONG Loaded = -1;
        ASSERT_EQ(ServerMapStore->LoadFromRegistry(false, &Loaded), S_OK);
    }
    void TearDown() override
    {
        // The item library binds the class items to the map by reference
        // (its store lookup does not reach the map), so the map's cached
        // list holds the map: it is let go here, as a schema refresh does.
        for (CServer* Server : m_listed)
            Server->put_ClassSchemaEnumerator(NULL);
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        ServerFixture::TearDown();
        CoFreeUnusedLibraries();
    }
    // A new item object of the item library.
    static LvComPtr<IItemObj> NewItem()
    {
        LvComPtr<IItemObj> Item;
        EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        return Item;
    }
    // The schema file of a class of the server: an item of that class
    // titled Title, labelled Label (none for empty).
    static void WriteClass(CServer* server, const WCHAR* className, const WCHAR* title, const WCHAR* label)
    {
        LvComPtr<IItemObj> Item = NewItem();
        ASSERT_TRUE(Item);
        LvBstr Handle(className), Title(title), Name(u"Class Label");
        ASSERT_EQ(Item->put_Handle(Handle.Get()), S_OK);
        ASSERT_EQ(Item->put_Title(Title.Get()), S_OK);
        if (label[0] != 0) {
            LvVariant Value;
            Value.Value.vt = VT_BSTR;
            Value.Value.bstrVal = SysAllocString(label);
            ASSERT_EQ(Item->put_CustomProp(Name.Get(), 1, Value.Value), S_OK);
        }
        ASSERT_EQ(SchemaCache_WriteClass(server->GetIServer(), className, Item.Get()), 0) << Ascii(className);
    }
    static std::u16string ItemText(IDispatch* object, HRESULT (IItemObj::*getter)(BSTR*))
    {
        LvComPtr<IItemObj> Item;
        if (object == NULL || FAILED(object->QueryInterface(IID_IItemObj, Item.PutVoid())))
            return u"(no item)";
        LvBstr Value;
        (Item.Get()->*getter)(Value.Put());
        return Text(Value.Get());
    }
    static LONG ItemNumber(IDispatch* object, HRESULT (IItemObj::*getter)(LONG*))
    {
        LvComPtr<IItemObj> Item;
        if (object == NULL || FAILED(object->QueryInterface(IID_IItemObj, Item.PutVoid())))
            return -12345;
        LONG Value = -12345;
        (Item.Get()->*getter)(&Value);
        return Value;
    }
    // "Handle:Title" of each item of a list, in order.
    static std::vector<std::u16string> Entries(IDispatch* list)
    {
        std::vector<std::u16string> Out;
        LvComPtr<IEnumObj> Walk;
        if (list == NULL || FAILED(list->QueryInterface(IID_IEnumObj, Walk.PutVoid())))
            return {u"(no list)"};
        LONG Result = 0;
        Walk->reset(&Result);
        while (Result == 0) {
            LvComPtr<IDispatch> Item;
            if (FAILED(Walk->Next(&Result, Item.Put())) || !Item)
                break;
            Out.push_back(ItemText(Item.Get(), &IItemObj::get_Handle) + u":" +
                          ItemText(Item.Get(), &IItemObj::get_Title));
        }
        std::sort(Out.begin(), Out.end());
        return Out;
    }
    LvComPtr<IDispatch> Create(CServer* server, const WCHAR* handle, HRESULT expected = S_OK)
    {
        m_listed.push_back(server);
        LvBstr Handle(handle);
        LvComPtr<IDispatch> Made;
        IDispatch* Slot = (IDispatch*)1;
        EXPECT_EQ(server->CreateObject(Handle.Get(), &Slot), expected) << Ascii(Handle.Get());
        Made.Attach(Slot);
        return Made;
    }

    WCHAR SavedCache[MAX_PATH];
    std::vector<CServer*> m_listed;
};

TEST_F(ServerObjectsTest, HandleTextsGiveTheirItems)
{
    CServer* Server = SavedServer(0x6101, 4, u"Docs");
    Server->put_UserHandle(17);
    Server->put_FolderType(2);
    Server->put_FolderHandle(12);
    const struct {
        const WCHAR* Given;
        const WCHAR* Handle;
        LONG Type;
    } Cases[] = {
        {u"", u"Server", 1},
        {nullptr, u"Server", 1},
        {u"ThisUser", u"User-17", 14},
        {u"ThisMap", u"Collection-12", 2},
        {u"Group-3", u"Group-3", 15},
    };
    for (const auto& C : Cases) {
        LvComPtr<IDispatch> Item = Create(Server, C.Given);
        ASSERT_TRUE(Item) << Ascii(C.Given);
        EXPECT_EQ(ItemText(Item.Get(), &IItemObj::get_Handle), C.Handle);
        if (C.Type != -12345) {
            EXPECT_EQ(ItemNumber(Item.Get(), &IItemObj::get_TypeNum), C.Type) << Ascii(C.Handle);
        }
        EXPECT_EQ(ItemNumber(Item.Get(), &IItemObj::get_LVServerMapId), 0x6101);
    }
    // The server item carries the map's title and user handle, the user
    // item of the map's user its name.
    LvComPtr<IDispatch> Root = Create(Server, u"");
    EXPECT_EQ(ItemText(Root.Get(), &IItemObj::get_Title), u"Docs");
    EXPECT_EQ(ItemNumber(Root.Get(), &IItemObj::get_UserNum), 17);
    EXPECT_EQ(ItemText(Create(Server, u"ThisUser").Get(), &IItemObj::get_Name), u"jo");
    EXPECT_NE(ItemText(Create(Server, u"User-18").Get(), &IItemObj::get_Name), u"jo");

    // A map that describes an item gives its items the host's id.
    Server->put_HostServer(0x6100);
    Server->Options |= ServerOptServerItem;
    EXPECT_EQ(ItemNumber(Create(Server, u"Group-3").Get(), &IItemObj::get_LVServerMapId), 0x6100);
    Server->Options &= ~ServerOptServerItem;

    // Options that the item takes over: handler mode bits and no logon.
    Server->Options |= ServerOptHandlerMode | ServerOptHandlerErrors | ServerOptOpenLoggedOut;
    LvComPtr<IDispatch> Quiet = Create(Server, u"Group-3");
    EXPECT_EQ(ItemNumber(Quiet.Get(), &IItemObj::get_LVGatewayMode) & 0x10001, 0x10001);
    LvComPtr<IItemObj> QuietItem;
    ASSERT_EQ(Quiet->QueryInterface(IID_IItemObj, QuietItem.PutVoid()), S_OK);
    LvBstr CanLogon(u"LVServer CanLogon");
    LvVariant Value;
    EXPECT_EQ(QuietItem->get_CustomProp(CanLogon.Get(), 4, Value.Put()), S_OK);
    EXPECT_EQ(Value.Value.vt, VT_BOOL);
    EXPECT_EQ(Value.Value.boolVal, VARIANT_FALSE);
    Server->Options = 0;

    // The reserved words are exact: in another case the word is a plain
    // handle text, which names no item.
    EXPECT_FALSE(Create(Server, u"thismap", E_INVALIDARG));
    // The out pointer is cleared first, also on the way to a refusal.
    IDispatch** Missing = nullptr;
    EXPECT_EQ(Server->CreateObject(NULL, Missing), E_POINTER);
}

TEST_F(ServerObjectsTest, TheClassListsComeFromTheSchemaFiles)
{
    CServer* Server = SavedServer(0x6102, 5, u"Docs");
    WriteClass(Server, u"Collection", u"Folders", u"Folder");
    WriteClass(Server, u"User", u"People", u"Person");
    WriteClass(Server, u"Group", u"Teams", u"");
    // Another server's file is not listed.
    CServer* Other = SavedServer(0x6103, 6, u"Else");
    WriteClass(Other, u"Event", u"Dates", u"Date");

    // CreateObject: the classes titled by their labels, bound to the map.
    LvComPtr<IDispatch> Titled = Create(Server, u"cLaSsEnUmErAtOr");
    EXPECT_EQ(Entries(Titled.Get()), (std::vector<std::u16string>{u"Collection:Folder", u"Group:", u"User:Person"}));
    // The property: the classes with their records, whose titles are the
    // class items' own.
    Server->put_ClassSchemaEnumerator(NULL);
    LvComPtr<IDispatch> Records;
    ASSERT_EQ(Server->get_ClassSchemaEnumerator(Records.Put()), S_OK);
    EXPECT_EQ(Entries(Records.Get()),
              (std::vector<std::u16string>{u"Collection:Folders", u"Group:Teams", u"User:People"}));

    // One cached list for both ways of asking, until it is let go.
    LvComPtr<IDispatch> Again = Create(Server, u"ClassEnumerator");
    EXPECT_EQ(Again.Get(), Records.Get());
    LvComPtr<IDispatch> Property;
    ASSERT_EQ(Server->get_ClassSchemaEnumerator(Property.Put()), S_OK);
    EXPECT_EQ(Property.Get(), Records.Get());
    EXPECT_EQ(Server->put_ClassSchemaEnumerator(NULL), S_FALSE);
    LvComPtr<IDispatch> Fresh = Create(Server, u"ClassEnumerator");
    EXPECT_NE(Fresh.Get(), Records.Get());
    // Another list put in its place is handed out; an object that is no
    // list leaves the cache empty.
    EXPECT_EQ(Server->put_ClassSchemaEnumerator(Records.Get()), S_OK);
    EXPECT_EQ(Create(Server, u"ClassEnumerator").Get(), Records.Get());
    EXPECT_EQ(Server->put_ClassSchemaEnumerator(Create(Server, u"Group-3").Get()), E_NOINTERFACE);
    EXPECT_NE(Create(Server, u"ClassEnumerator").Get(), Records.Get());

    // A map without files lists nothing, and keeps that empty list.
    CServer* Empty = SavedServer(0x6104, 7, u"Bare");
    LvComPtr<IDispatch> None = Create(Empty, u"ClassEnumerator");
    EXPECT_EQ(Entries(None.Get()), std::vector<std::u16string>{});
    WriteClass(Empty, u"User", u"People", u"Person");
    EXPECT_EQ(Create(Empty, u"ClassEnumerator").Get(), None.Get());
}

TEST_F(ServerObjectsTest, ASchemaFileIsTakenOnlyWhenItsSizeWordFitsWhatWasRead)
{
    CServer* Server = SavedServer(0x6105, 8, u"Docs");
    WriteClass(Server, u"User", u"People", u"Person");
    WriteClass(Server, u"Group", u"Teams", u"");
    WriteClass(Server, u"Event", u"Dates", u"");
    // Group's size word claims more than the file holds; Event's file is
    // cut inside its size word.
    std::string Group = Root() + "/C/cache/SCHEMA-24837-Group.dat", Event = Root() + "/C/cache/SCHEMA-24837-Event.dat";
    std::string Bytes = PlvTest_ReadFile(Group);
    ASSERT_GE(Bytes.size(), 8u);
    ULONG Claimed = (ULONG)Bytes.size() + 4096;
    memcpy(&Bytes[0], &Claimed, 4);
    std::ofstream(Group, std::ios::binary | std::ios::trunc) << Bytes;
    std::ofstream(Event, std::ios::binary | std::ios::trunc) << std::string("\x20\x00", 2);

    // Both stay listed, without schema data.
    LvComPtr<IDispatch> Records;
    ASSERT_EQ(Server->get_ClassSchemaEnumerator(Records.Put()), S_OK);
    EXPECT_EQ(Entries(Records.Get()), (std::vector<std::u16string>{u"Event:", u"Group:", u"User:People"}));
}

TEST_F(ServerObjectsTest, DisplayNamesAreTheClassLabels)
{
    CServer* Server = SavedServer(0x6106, 9, u"Docs");
    WriteClass(Server, u"Collection", u"Folders", u"Folder");
    WriteClass(Server, u"Group", u"Teams", u"");
    const struct {
        VARTYPE Type;
        LONG Number;
        const WCHAR* Name;
        HRESULT Result;
        const WCHAR* Label;
    } Cases[] = {
        {VT_I4, 2, nullptr, S_OK, u"Folder"},
        {VT_BSTR, 0, u"Collection", S_OK, u"Folder"},
        {VT_BSTR, 0, u"Group", E_FAIL, u"untouched"},
        {VT_BSTR, 0, u"User", E_FAIL, u"untouched"},
        {VT_I4, 14, nullptr, E_FAIL, u"untouched"},
        {VT_R8, 0, nullptr, E_INVALIDARG, u"untouched"},
    };
    for (const auto& C : Cases) {
        LvVariant Item;
        Item.Value.vt = C.Type;
        if (C.Type == VT_I4)
            Item.Value.lVal = C.Number;
        else if (C.Type == VT_BSTR)
            Item.Value.bstrVal = SysAllocString(C.Name);
        else
            Item.Value.dblVal = 2.0;
        LvBstr Label(u"untouched");
        BSTR Out = Label.Get();
        EXPECT_EQ(Server->GetObjectDisplayName(Item.Value, &Out), C.Result) << C.Type << " " << C.Number;
        EXPECT_EQ(Text(Out), C.Label) << C.Type << " " << C.Number;
        if (Out != Label.Get())
            SysFreeString(Out);
    }
}

TEST_F(ServerObjectsTest, TheSchemaVersionLivesInTheStoreEntry)
{
    CServer* Server = SavedServer(0x6107, 10, u"Docs");
    EXPECT_EQ(PutText(Server, &IServer::put_ClassSchemaVersion, u"2026-12-01"), S_OK);
    // Another object of the same map reads it from the store.
    CServer* Second = NewServer();
    Second->put_InstanceId(0x6107);
    EXPECT_EQ(GetText(Second, &IServer::get_ClassSchemaVersion), u"2026-12-01");
    // A map's record written behind the object's back is read again.
    LVSERVERMAPPROP_STR Written;
    Written.SetText(u"2026-12-02");
    ASSERT_EQ(ServerMapStore->SetEntryString(0x6107, EntryStringClassSchemaVersion, Written), S_OK);
    EXPECT_EQ(GetText(Server, &IServer::get_ClassSchemaVersion), u"2026-12-02");

    // A map not stored keeps the text for itself; a map whose entry went
    // gives the store's failure and no text.
    CServer* Loose = NewServer();
    Loose->Options |= ServerOptNotStored;
    EXPECT_EQ(PutText(Loose, &IServer::put_ClassSchemaVersion, u"v1"), S_OK);
    EXPECT_EQ(GetText(Loose, &IServer::get_ClassSchemaVersion), u"v1");
    CServer* Gone = NewServer();
    Gone->put_InstanceId(0x6199);
    LvBstr Version;
    EXPECT_TRUE(FAILED(Gone->get_ClassSchemaVersion(Version.Put())));
    EXPECT_EQ(Version.Get(), nullptr);
}

TEST_F(ServerObjectsTest, TheDefaultLocaleIsAnEntryOfTheList)
{
    CServer* Server = NewServer();
    ASSERT_TRUE(Server->Map.Locales().SetLocales({{u"en_US", u"English"}, {u"de_DE", u"Deutsch"}}));
    Server->Map.Set<LONG>(MapDefaultLocale, -1);
    EXPECT_EQ(GetText(Server, &IServer::get_DefaultLocale, S_FALSE), u"");
    const struct {
        const WCHAR* Put;
        HRESULT Result;
        const WCHAR* Then;
    } Cases[] = {
        {u"DE_de", S_OK, u"de_DE"},
        {u"en_US", S_OK, u"en_US"},
        {u"fr_FR", E_FAIL, u"en_US"},
        {nullptr, E_FAIL, u"en_US"},
        {u"", E_FAIL, u"en_US"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(PutText(Server, &IServer::put_DefaultLocale, C.Put), C.Result) << Ascii(C.Put);
        EXPECT_EQ(GetText(Server, &IServer::get_DefaultLocale), C.Then) << Ascii(C.Put);
    }
    Server->Map.Set<LONG>(MapDefaultLocale, 2);
    EXPECT_EQ(GetText(Server, &IServer::get_DefaultLocale, S_FALSE), u"") << "past the list";
}

TEST_F(ServerObjectsTest, TheObjectIsKnownByItsMarkerAndGivesItsFoldersItem)
{
    CServer* Server = SavedServer(0x6108, 11, u"Docs");
    Server->put_FolderType(2);
    Server->put_FolderHandle(44);
    LvComPtr<IUnknown> Marked;
    ASSERT_EQ(Server->QueryInterface(IID_IServerMapMarker, Marked.PutVoid()), S_OK);
    EXPECT_EQ((void*)Marked.Get(), (void*)Server->GetIServer());
    LvComPtr<IItemObj> Folder;
    ASSERT_EQ(Server->QueryInterface(IID_IItemObj, Folder.PutVoid()), S_OK);
    LvBstr Handle;
    EXPECT_EQ(Folder->get_Handle(Handle.Put()), S_OK);
    EXPECT_EQ(Text(Handle.Get()), u"Collection-44");

    // The item library's list takes the map for its folder's item.
    LvComPtr<IEnumObj> List;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_ALL, IID_IEnumObj, List.PutVoid()), S_OK);
    LONG Result = -1;
    EXPECT_EQ(List->Attach(Server->GetIServer(), &Result), S_OK);
    EXPECT_EQ(Entries(List.Get()), (std::vector<std::u16string>{u"Collection-44:"}));

    IStore* Peer = (IStore*)1;
    EXPECT_EQ(Server->get_PeerStore(&Peer), E_NOTIMPL);
    EXPECT_EQ(Peer, nullptr);
}

TEST_F(ServerObjectsTest, ACollectionItemListsItsClassesOfTheSchemaFiles)
{
    CServer* Server = SavedServer(0x6109, 12, u"Docs");
    WriteClass(Server, u"Collection", u"Folders", u"Folder");
    WriteClass(Server, u"User", u"People", u"Person");
    WriteClass(Server, u"Group", u"Teams", u"Team");
    LvComPtr<IDispatch> Folder = Create(Server, u"Collection-12");
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(Folder->QueryInterface(IID_IItemObj, Item.PutVoid()), S_OK);
    LvComPtr<IDispatch> Classes;
    ASSERT_EQ(Item->EnumObjects(0x4000, Classes.Put()), S_OK);
    EXPECT_EQ(Entries(Classes.Get()), (std::vector<std::u16string>{u"Collection:Folder"}));
    LvComPtr<IDispatch> Team = Create(Server, u"Group-2");
    LvComPtr<IItemObj> TeamItem;
    ASSERT_EQ(Team->QueryInterface(IID_IItemObj, TeamItem.PutVoid()), S_OK);
    Classes.Reset();
    ASSERT_EQ(TeamItem->EnumObjects(0x4000, Classes.Put()), S_OK);
    EXPECT_EQ(Entries(Classes.Get()), (std::vector<std::u16string>{u"Group:Team"}));
    // The server's own list stays whole for its other callers.
    EXPECT_EQ(Entries(Create(Server, u"ClassEnumerator").Get()),
              (std::vector<std::u16string>{u"Collection:Folder", u"Group:Team", u"User:Person"}));

    // An item without a server map has no classes to give.
    LvComPtr<IItemObj> Loose = NewItem();
    LvBstr Handle(u"Collection-5");
    Loose->put_Handle(Handle.Get());
    Classes.Reset();
    EXPECT_EQ(Loose->EnumObjects(0x4000, Classes.Put()), E_UNEXPECTED);
    EXPECT_EQ(Loose->EnumObjects(0x8000, Classes.Put()), E_UNEXPECTED);
}

TEST_F(ServerObjectsTest, TheClientRootListsTheMappedServers)
{
    LvComPtr<IItemObj> Root = NewItem();
    ASSERT_TRUE(Root);
    ASSERT_EQ(Root->put_TypeNum(0), S_OK);
    // No maps: an empty list.
    LONG Status = -1;
    EXPECT_EQ(Root->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    LvComPtr<IDispatch> Children;
    ASSERT_EQ(Root->EnumObjects(0x20000000, Children.Put()), S_OK);
    EXPECT_EQ(Entries(Children.Get()), std::vector<std::u16string>{});

    SavedServer(0x610B, 14, u"Docs");
    SavedServer(0x610C, 15, u"Archive", u"https://archive.example/");
    Status = -1;
    EXPECT_EQ(Root->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    Children.Reset();
    ASSERT_EQ(Root->EnumObjects(0x20000000, Children.Put()), S_OK);
    EXPECT_EQ(Entries(Children.Get()), (std::vector<std::u16string>{u"Server:Archive", u"Server:Docs"}));
    // Each child is bound to its map; a second listing replaces the first.
    std::set<LONG> Ids;
    LvComPtr<IEnumObj> Walk;
    ASSERT_EQ(Children->QueryInterface(IID_IEnumObj, Walk.PutVoid()), S_OK);
    LONG Length = 0;
    EXPECT_EQ(Walk->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 2);
    LONG Result = 0;
    Walk->reset(&Result);
    while (Result == 0) {
        LvComPtr<IDispatch> Child;
        if (FAILED(Walk->Next(&Result, Child.Put())) || !Child)
            break;
        Ids.insert(ItemNumber(Child.Get(), &IItemObj::get_LVServerMapId));
        EXPECT_EQ(ItemNumber(Child.Get(), &IItemObj::get_TypeNum), 1);
    }
    EXPECT_EQ(Ids, (std::set<LONG>{0x610B, 0x610C}));
}

}  // namespace

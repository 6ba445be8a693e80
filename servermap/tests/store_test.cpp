// The Store class as its callers use it: maps added and saved into the
// shared block and the registry, walked, found by every criterion, checked
// against the rules for a new map, removed, protected and cloned.
#include "storefixture.h"

#include "servermap/mapstore.h"

#include "confkit.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "win32/tests/inchild.h"
#include "win32/win32test.h"

#include <set>
#include <vector>

namespace {

// Drives stores and maps through their COM interfaces and checks the outcome from several sides:
// the result and status of the call, the registry, the shared block opened directly, and further
// store objects. Most tests start from three maps with the handles 40, 42 and 44 at the indexes 0,
// 1 and 2, and their expected numbers rest on these. The usual order is Load, then Add or Remove,
// then Save. A store that was not loaded refuses with -500, while one with option 0x80000000 is
// detached and keeps its maps without the block. Block and registry are shared by the stores of a
// test.
class StoreTest : public StoreFixture {
protected:
    // The store with the three maps most tests look through.
    LvComPtr<IStore> ThreeMaps()
    {
        // The handles leave gaps on purpose, so that a search above, below or at least some number
        // has one clear answer. Two maps share the host docs.example and differ in their path,
        // which the address searches need.
        LvComPtr<IStore> Store = LoadedStore();
        AddMap(Store.Get(), {u"Main site", u"Main", u"https://docs.example/lv/", u"MainWip"}, 40);
        AddMap(Store.Get(), {u"Archive", u"Archive", u"https://archive.example/", u"ArchWip", u"bob"}, 42);
        AddMap(Store.Get(), {u"Projects", u"Projects", u"https://docs.example/projects/", u"ProjWip"}, 44);
        return Store;
    }
    // Walks the store from the start and collects the names in list order. The walk belongs to the
    // store, so calling this moves the position of a walk already under way.
    static std::vector<std::u16string> Names(IStore* Store)
    {
        std::vector<std::u16string> Out;
        LONG Status = -1;
        EXPECT_EQ(Store->Reset(&Status), S_OK);
        // An empty list sets Status to 259 in Reset, and the loop does not run. The last map also
        // comes with 259, but its name is stored before the condition is tested again.
        while (Status == 0) {
            // Declared inside the loop, so each map is released before the next one is fetched and
            // Put starts from an empty pointer.
            LvComPtr<IServer> Server;
            if (Store->Next(&Status, Server.Put()) != S_OK)
                break;
            Out.push_back(TextOf(Server.Get(), &IServer::get_Name));
        }
        return Out;
    }
};

TEST_F(StoreTest, AddedMapsAreSavedToTheBlockAndTheRegistryAndLoadBack)
{
    LvComPtr<IStore> Store = ThreeMaps();
    LONG Status = -1;
    EXPECT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    Store.Reset();

    const WCHAR* Titles[] = {u"Main site", u"Archive", u"Projects"};
    // Maps are numbered in the order they were added: Main site is Server0, Archive Server1 and
    // Projects Server2.
    for (int i = 0; i < 3; i++) {
        WCHAR Key[40], Title[80] = {};
        _snwprintf(Key, 40, u"LvKvt\\Servers\\Server%d", i);
        EXPECT_EQ(LVClientRegistryKey(Key).QueryString(u"Title", 80, Title), ERROR_SUCCESS) << i;
        EXPECT_EQ(std::u16string(Title), Titles[i]);
    }
    // The block another store object of the user opens holds the same maps.
    LvServerMapStore Block;
    ASSERT_TRUE(Block.OpenIpcStore());
    EXPECT_EQ(Block.GetEntryCount(), 3u);
    // A set is used so that the check does not depend on the order of entries in the block.
    std::set<DWORD> Handles;
    for (DWORD i = 0; i < 3; i++) {
        DWORD Handle = 0;
        EXPECT_EQ(Block.GetEntryHandle(i, &Handle), S_OK);
        Handles.insert(Handle);
    }
    EXPECT_EQ(Handles, (std::set<DWORD>{40, 42, 44}));

    LvComPtr<IStore> Again = LoadedStore();
    LONG Length = 0;
    EXPECT_EQ(Again->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 3);
    // Unlike the handles in the block, the order of names is checked here: a newly loaded store
    // walks the maps in the order they were added.
    EXPECT_EQ(Names(Again.Get()), (std::vector<std::u16string>{u"Main site", u"Archive", u"Projects"}));
}

TEST_F(StoreTest, TheWalkEndsWithStatus259)
{
    LvComPtr<IStore> Store = ThreeMaps();
    LONG Status = -1, Position = -1;
    LvComPtr<IServer> Server;
    EXPECT_EQ(Store->Next(&Status, Server.Put()), E_UNEXPECTED) << "no walk before Reset";
    ASSERT_EQ(Store->Reset(&Status), S_OK);
    EXPECT_EQ(Store->get_NextPos(&Position), S_OK);
    // Positions count from 1 while a walk is under way. The value 0, checked further down, means
    // that it has ended.
    EXPECT_EQ(Position, 1);
    // Two of the three maps come with status 0. The third is left for get_NextItem, which has no
    // status argument and reports the end through its result.
    for (LONG Expected : {0, 0}) {
        ASSERT_EQ(Store->Next(&Status, Server.Put()), S_OK);
        EXPECT_EQ(Status, Expected);
        Server.Reset();
    }
    EXPECT_EQ(Store->get_NextItem(Server.Put()), S_FALSE) << "the last map comes with S_FALSE";
    ASSERT_NE(Server.Get(), nullptr);
    EXPECT_EQ(TextOf(Server.Get(), &IServer::get_Name), u"Projects");
    Server.Reset();
    EXPECT_EQ(Store->get_NextPos(&Position), S_OK);
    EXPECT_EQ(Position, 0);
    // Once the last map was handed out, Next fails as it does before the first Reset; a new Reset
    // is needed to walk again.
    EXPECT_EQ(Store->Next(&Status, Server.Put()), E_UNEXPECTED);
    EXPECT_EQ(Store->Next(NULL, Server.Put()), E_POINTER);
    Store.Reset();

    LvComPtr<IStore> Empty = NewStore();
    // Detached, the store can be walked without a Load and is sure to be empty.
    Empty->put_Options((LONG)0x80000000);
    EXPECT_EQ(Empty->Reset(&Status), S_OK) << "an empty list is the end of the walk, not a failure";
    EXPECT_EQ(Status, 259);
}

TEST_F(StoreTest, AStoreNotLoadedChangesNothing)
{
    LvComPtr<IStore> Store = NewStore();
    LvComPtr<IServer> Map = MapOf({u"New site", u"Newsrv", u"https://new.example/", u"NewWip"}, 77);
    // Add and Remove have the same signature and must refuse alike. Status is set to 0 in each
    // round, so each call has to write -500 itself.
    for (HRESULT (IStore::*Method)(IDispatch*, LONG*) : {&IStore::Add, &IStore::Remove}) {
        LONG Status = 0;
        EXPECT_EQ((Store.Get()->*Method)(Map.Get(), &Status), S_FALSE);
        EXPECT_EQ(Status, -500);
    }
    LONG Length = -1;
    Store->get_Length(&Length);
    EXPECT_EQ(Length, 0);
}

TEST_F(StoreTest, SaveRefusesWhatItCannotWrite)
{
    // The first two rows are refusals with different statuses: -500 for a store not loaded, 1 for
    // a detached one. The third saves an empty list after a Load and succeeds.
    struct Case {
        const char* Title;
        LONG Options;
        bool Load;
        HRESULT Answer;
        LONG Status;
    } Cases[] = {
        {"not loaded", 0, false, S_FALSE, -500},
        {"detached", (LONG)0x80000000, false, S_FALSE, 1},
        {"list still stale after Load", 0, true, S_OK, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        LvComPtr<IStore> Store = NewStore();
        LONG Status = -1;
        if (C.Load) {
            ASSERT_EQ(Store->Load(&Status), S_OK);
        }
        // Options are put after Load because Load replaces them with those of the block.
        Store->put_Options(C.Options);
        EXPECT_EQ(Store->Save(&Status), C.Answer);
        EXPECT_EQ(Status, C.Status);
    }
    RegistryKey First(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0");
    // The one save that succeeded had no maps, so even that must not create an entry.
    EXPECT_EQ(First.Open(KEY_READ), ERROR_FILE_NOT_FOUND);

    // Two maps of one index: nothing is written.
    LvComPtr<IStore> Store = ThreeMaps();
    LvComPtr<IServer> Second;
    // The variant is filled by hand. An integer owns no memory, so it needs no clearing
    // afterwards.
    VARIANT Id;
    Id.vt = VT_I4;
    Id.lVal = 42;
    ASSERT_EQ(Store->Find(&Id, 0x20, Second.Put()), S_OK);
    // Find returned the list's own object, so this changes the map in the store: Archive moves
    // from index 1 to 0, which Main site already holds.
    Second->put_MapIndex(0);
    Second.Reset();
    LONG Status = -1;
    EXPECT_EQ(Store->Save(&Status), S_FALSE);
    EXPECT_EQ(Status, -605);
    Store.Reset();
    // A store loaded afresh shows what is really kept, apart from the changed object still in the
    // memory of the first store.
    LvComPtr<IStore> Reloaded = LoadedStore();
    LONG Length = -1;
    Reloaded->get_Length(&Length);
    EXPECT_EQ(Length, 3) << "Add saved each map; the refused Save changed none";
}

TEST_F(StoreTest, AddTakesTheFirstFreeSlotAndAnIndexNoMapHolds)
{
    LvComPtr<IStore> Store = ThreeMaps();
    VARIANT Id;
    Id.vt = VT_I4;
    Id.lVal = 42;
    LvComPtr<IServer> Archive;
    // Flag 0x20 compares the handle, and 0x80000000 makes a missing map an error instead of a
    // blank object, which would be useless for the Remove below.
    ASSERT_EQ(Store->Find(&Id, 0x20 | 0x80000000, Archive.Put()), S_OK);
    LONG Status = -1;
    // Taking out the second of three maps leaves a hole in the middle of the list, which the Adds
    // below fill.
    EXPECT_EQ(Store->Remove(Archive.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    Archive.Reset();
    // In the first case Projects keeps index 2, so the indexes 0 and 2 are held and the hole's own
    // index 1 is given out. In the second Projects takes index 1, so 0 and 1 are held and the new
    // map gets 2, although it sits in the hole.
    struct Case {
        const char* Title;
        LONG MoveProjectsTo;
        SHORT Index;
    } Cases[] = {
        {"the hole's index is free", 2, 1},
        {"the hole's index is held: the smallest free one", 1, 2},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        LvComPtr<IServer> Projects;
        // The variant is reused; 42 named Archive above, 44 names Projects from here on.
        Id.lVal = 44;
        ASSERT_EQ(Store->Find(&Id, 0x20 | 0x80000000, Projects.Put()), S_OK);
        Projects->put_MapIndex((SHORT)C.MoveProjectsTo);
        Projects.Reset();
        LvComPtr<IServer> New = MapOf({u"New site", u"Newsrv", u"https://new.example/", u"NewWip"}, 50);
        EXPECT_EQ(Store->Add(New.Get(), &Status), S_OK);
        SHORT Index = -1;
        LONG Folder = -1;
        New->get_MapIndex(&Index);
        New->get_FolderHandle(&Folder);
        EXPECT_EQ(Index, C.Index);
        EXPECT_EQ(Folder, C.Index) << "a server map's folder handle is its index";
        // The new map goes again, leaving the hole for the next case.
        EXPECT_EQ(Store->Remove(New.Get(), &Status), S_OK);
    }
}

TEST_F(StoreTest, RemoveTakesTheMapOutOfTheBlock)
{
    // The class-schema cache files of two maps; the module reads its cache
    // folder when it is loaded.
    LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
    // One file belongs to a map that will be removed, 44, and one to a map that stays, 40, so the
    // test sees both that files go and that others are left alone.
    for (const WCHAR* Path : {u"C:\\cache\\SCHEMA-40-Folder.dat", u"C:\\cache\\SCHEMA-44-Folder.dat"}) {
        // CREATE_NEW fails on a file that already exists, so files left from an earlier run would
        // stop the test here.
        HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
    LvComPtr<IStore> Store = ThreeMaps();
    LONG Status = -1;
    // This map matches none in the list, which gives the status 1168 for a map not found.
    LvComPtr<IServer> Stranger = MapOf({u"Stranger", u"Stranger", u"https://x.example/", u"XWip"}, 99);
    EXPECT_EQ(Store->Remove(Stranger.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, 1168);

    // With Options 0x100 only a logged-out map goes: one that is not is
    // refused before the list is searched.
    Store->put_Options(0x100);
    // With its session flags at 0 the stranger no longer counts as logged out. The status changes
    // from 1168 to -505, which shows that this check comes before the search.
    Stranger->put_SessionFlags(0);
    EXPECT_EQ(Store->Remove(Stranger.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, -505);
    Stranger.Reset();
    // Every map of the list is logged out: an equal copy takes the map out.
    LvComPtr<IServer> Copy = MapOf({u"Archive", u"Archive", u"https://archive.example/", u"ArchWip", u"bob"}, 4711);
    EXPECT_EQ(Store->Remove(Copy.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    Copy.Reset();
    // Compare flag 0x20: the handle alone decides.
    Store->put_Options(0x1);
    // Nothing but the handle is filled in, so a comparison of names or addresses could not find
    // Projects.
    LvComPtr<IServer> ByHandle = NewServer();
    ByHandle->put_InstanceId(44);
    EXPECT_EQ(Store->Remove(ByHandle.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    ByHandle.Reset();
    EXPECT_EQ(GetFileAttributesW(u"C:\\cache\\SCHEMA-44-Folder.dat"), INVALID_FILE_ATTRIBUTES)
        << "a removed server map's schema files go with it";
    EXPECT_NE(GetFileAttributesW(u"C:\\cache\\SCHEMA-40-Folder.dat"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Store->Save(&Status), S_OK);
    Store.Reset();

    LvServerMapStore Block;
    ASSERT_TRUE(Block.OpenIpcStore());
    // Two of the three maps were removed, Archive by an equal copy and Projects by its handle,
    // which leaves Main site.
    EXPECT_EQ(Block.GetEntryCount(), 1u);
    LvComPtr<IStore> Again = LoadedStore();
    EXPECT_EQ(Names(Again.Get()), (std::vector<std::u16string>{u"Main site"}));
}

TEST_F(StoreTest, FindByEveryCriterion)
{
    LvComPtr<IStore> Store = ThreeMaps();
    LvComPtr<IServer> Archive;
    VARIANT Id;
    Id.vt = VT_I4;
    Id.lVal = 42;
    // Archive alone gets a custom property, a user handle and a map data version, so the rows that
    // search for these can have one answer. The changes reach the store because Find returns the
    // list's own object.
    ASSERT_EQ(Store->Find(&Id, 0x20, Archive.Put()), S_OK);
    PutText(Archive.Get(), &IServer::put_CustomPropName, u"Team");
    PutText(Archive.Get(), &IServer::put_CustomPropValue, u"Harbour");
    Archive->put_UserHandle(7);
    Archive->put_ConnectionParam(LVCONNECTIONPARAMID_MAPDATAVERSION, 5);
    Archive.Reset();

    // Each row is one search over the same three maps. Low flag bits choose what is compared: 0x1
    // name, 0x2 address, 0x8 folder type, 0x10 folder handle, 0x20 handle, 0x400 map data version,
    // 0x800 network path, 0x2000 custom property. Address and user can be joined: 0x2 with 0x40
    // takes a text of both parts split by a carriage return.
    struct Case {
        const char* Title;
        // The type must fit the criterion: a folder type is accepted as VT_I2 and refused as
        // VT_I4, while a handle is accepted as VT_I4 or text and refused as VT_I2.
        VARTYPE Type;
        const WCHAR* Text;
        LONG Number;
        // High bits change how the value is compared: 0x100000 looks below it, 0x400000 above it,
        // and 0x800000 also takes larger values, so at least 41 finds 42. 0x10000000 accepts an
        // address that goes on below the map's own, and 0x20000000 makes case count.
        LONG Flags;
        // E_INVALIDARG stands for a criterion of the wrong type or form, E_FAIL for a search that
        // ends without a map. The drive letter without a connection fails even though its flags
        // would allow a blank object.
        HRESULT Answer;
        LONG Found;    // InstanceId; 0 a blank object, -1 none
    } Cases[] = {
        {"name ignoring case", VT_BSTR, u"ARCHIVE", 0, 0x1, S_OK, 42},
        {"name with case", VT_BSTR, u"ARCHIVE", 0, 0x1 | 0x20000000 | (LONG)0x80000000, E_FAIL, -1},
        {"absent name gives a blank object", VT_BSTR, u"Nowhere", 0, 0x1, S_OK, 0},
        {"absent name without a blank object", VT_BSTR, u"Nowhere", 0, 0x1 | (LONG)0x80000000, E_FAIL, -1},
        {"empty name", VT_BSTR, u"", 0, 0x1, E_INVALIDARG, -1},
        {"address", VT_BSTR, u"HTTPS://ARCHIVE.EXAMPLE/", 0, 0x2, S_OK, 42},
        {"address and command path", VT_BSTR, u"https://docs.example/lv/lvcgi/lv.py/", 0, 0x2, S_OK, 40},
        {"address and other path", VT_BSTR, u"https://docs.example/lv/other", 0, 0x2 | (LONG)0x80000000, E_FAIL, -1},
        {"address prefix", VT_BSTR, u"https://docs.example/projects/sub/x", 0, 0x2 | 0x10000000, S_OK, 44},
        {"address and user", VT_BSTR, u"https://archive.example/\rUser-7", 0, 0x2 | 0x40, S_OK, 42},
        {"address and other user", VT_BSTR, u"https://archive.example/\rUser-8", 0, 0x2 | 0x40 | (LONG)0x80000000,
         E_FAIL, -1},
        {"handle text", VT_BSTR, u"Server-42", 0, 0x20, S_OK, 42},
        {"handle above", VT_I4, NULL, 42, 0x20 | 0x400000 | (LONG)0x80000000, S_OK, 44},
        {"handle below", VT_I4, NULL, 42, 0x20 | 0x100000 | (LONG)0x80000000, S_OK, 40},
        {"handle at least", VT_BSTR, u"41", 0, 0x20 | 0x800000, S_OK, 42},
        {"handle as I2", VT_I2, NULL, 42, 0x20, E_INVALIDARG, -1},
        {"folder type as I2", VT_I2, NULL, 1, 0x8, S_OK, 40},
        {"folder type as I4", VT_I4, NULL, 1, 0x8, E_INVALIDARG, -1},
        {"folder handle", VT_I4, NULL, 2, 0x10, S_OK, 44},
        {"custom property with name", VT_BSTR, u"team=HARBOUR", 0, 0x2000, S_OK, 42},
        {"custom property value alone", VT_BSTR, u"Harbour", 0, 0x2000, S_OK, 42},
        {"custom property of other name", VT_BSTR, u"Crew=Harbour", 0, 0x2000 | (LONG)0x80000000, E_FAIL, -1},
        {"map data version", VT_I4, NULL, 5, 0x400, S_OK, 42},
        {"map data version at least 1, never 0", VT_I2, NULL, 1, 0x400 | 0x800000 | 0x1000000, S_OK, 42},
        {"no criterion", VT_I4, NULL, 0, (LONG)0x80000000, E_FAIL, -1},
        {"UNC path", VT_BSTR, u"\\\\plv@ARCHIVE\\Home\\x", 0, 0x800, S_OK, 42},
        {"UNC path of the share", VT_BSTR, u"\\\\PLV@Main\\Home", 0, 0x800, S_OK, 40},
        {"UNC path without share", VT_BSTR, u"\\\\PLV@Main", 0, 0x800, E_INVALIDARG, -1},
        {"UNC path of another provider", VT_BSTR, u"\\\\host\\Home\\x", 0, 0x800, E_INVALIDARG, -1},
        {"drive letter of no connection", VT_BSTR, u"Q:\\x", 0, 0x800, E_FAIL, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        // A new holder per row, so no text or type is carried over from the row before.
        LvVariant Criterion;
        Criterion.Value.vt = C.Type;
        if (C.Type == VT_BSTR)
            Criterion.Value.bstrVal = SysAllocString(C.Text);
        else if (C.Type == VT_I2)
            Criterion.Value.iVal = (SHORT)C.Number;
        else
            Criterion.Value.lVal = C.Number;
        // Starts as an invalid value to prove that Find writes null on each failure; a raw pointer
        // is needed because nothing may release this value.
        IServer* Found = (IServer*)1;
        EXPECT_EQ(Store->Find(Criterion.Get(), C.Flags, &Found), C.Answer);
        if (C.Found < 0) {
            EXPECT_EQ(Found, nullptr);
            continue;
        }
        ASSERT_NE(Found, nullptr);
        // This number hides the variant of the same name outside the loop, which is used again
        // after it.
        LONG Id = LongOf(Found, &IServer::get_InstanceId);
        if (C.Found == 0)
            EXPECT_TRUE(Id != 40 && Id != 42 && Id != 44) << "a blank object has a handle of its own";
        else
            EXPECT_EQ(Id, C.Found);
        // The reference from Find is released by hand, for blank objects as well as for maps of
        // the list.
        Found->Release();
    }
    LvComPtr<IServer> Out;
    // A missing criterion and a missing output pointer are told apart: E_INVALIDARG for the first,
    // E_POINTER for the second.
    EXPECT_EQ(Store->Find(NULL, 0x1, Out.Put()), E_INVALIDARG);
    EXPECT_EQ(Store->Find(&Id, 0x1, NULL), E_POINTER);
}

TEST_F(StoreTest, AMapHandedOverInAConfigurationSlot)
{
    int Exit = -1;
    // The configuration class has to be registered before it can be created below. The tool's
    // output is attached to the assertion to explain a failure.
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ConfKit.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    LvComPtr<ILvKvtConfigObject> Config;
    // The configuration object's class id is its interface's.
    ASSERT_EQ(CoCreateInstance(IID_ILvKvtConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                               Config.PutVoid()),
              S_OK);
    LvComPtr<IStore> Store = ThreeMaps();
    // The criterion names a slot, not a map. In the second row slot 3 holds the handle 42, so
    // searching with 3 finds Archive. An empty variant means slot 12.
    struct Case {
        const char* Title;
        VARTYPE Type;
        LONG Slot;    // where the handle lies
        DWORD Handed;
        LONG Found;    // -1 none
    } Cases[] = {
        {"the default slot", VT_EMPTY, 12, 44, 44},
        {"a slot as I4", VT_I4, 3, 42, 42},
        {"a slot as I2", VT_I2, 5, 40, 40},
        {"a handle no map has", VT_I4, 3, 99, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        // The handle is put in anew for each row, as a successful search empties the slot. Rows
        // two and four both use slot 3.
        ASSERT_EQ(Config->SetCounter(C.Slot, C.Handed), S_OK);
        VARIANT Criterion;
        VariantInit(&Criterion);
        Criterion.vt = C.Type;
        if (C.Type == VT_I2)
            Criterion.iVal = (SHORT)C.Slot;
        else
            Criterion.lVal = C.Slot;
        LvComPtr<IServer> Found;
        // 0x40000000 asks for the search through a slot. 0x80000000 rules out a blank object, so
        // the unknown handle 99 gives E_FAIL.
        EXPECT_EQ(Store->Find(&Criterion, 0x40000000 | (LONG)0x80000000, Found.Put()), C.Found < 0 ? E_FAIL : S_OK);
        DWORD Left = 0;
        // Read after Find to see whether the slot was taken: 42 becomes 0 on success, while 99 is
        // still there after the failed search.
        Config->GetCounter(C.Slot, &Left);
        if (C.Found < 0) {
            EXPECT_EQ(Found.Get(), nullptr);
            EXPECT_EQ(Left, C.Handed) << "a slot nobody took stays";
            continue;
        }
        ASSERT_NE(Found.Get(), nullptr);
        EXPECT_EQ(LongOf(Found.Get(), &IServer::get_InstanceId), C.Found);
        EXPECT_EQ(Left, 0u) << "the slot is emptied once taken";
    }
}

// A script holds only the store's IDispatch and passes plain values.
TEST_F(StoreTest, AScriptFindsAMapByName)
{
    LvComPtr<IStore> Store = ThreeMaps();
    LPOLESTR Name = (LPOLESTR)u"Find";
    DISPID Find = 0;
    // The method is looked up by name at run time, as a script engine does, so this also covers
    // the name under which Find is published.
    ASSERT_EQ(Store->GetIDsOfNames(IID_NULL, &Name, 1, LOCALE_USER_DEFAULT, &Find), S_OK);
    // Find has two input arguments here: the criterion in Args[1] and the flags in Args[0]. The
    // output pointer of the C++ call comes back as the result of Invoke instead.
    VARIANTARG Args[2];
    VariantInit(&Args[0]);
    VariantInit(&Args[1]);
    Args[1].vt = VT_BSTR;    // arguments go in reverse order
    Args[1].bstrVal = SysAllocString(u"archive");
    Args[0].vt = VT_I4;
    Args[0].lVal = 0x1 | (LONG)0x80000000;
    // Two positional arguments and no named ones.
    DISPPARAMS Params = {Args, NULL, 2, 0};
    LvVariant Result;
    ASSERT_EQ(Store->Invoke(Find, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &Params, Result.Get(), NULL, NULL),
              S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    LvComPtr<IServer> Found;
    // The result holds an IDispatch pointer, so the map's own interface has to be asked for before
    // its handle can be read.
    ASSERT_EQ(Result.Value.pdispVal->QueryInterface(IID_IServer, Found.PutVoid()), S_OK);
    EXPECT_EQ(LongOf(Found.Get(), &IServer::get_InstanceId), 42);
    // Arguments of Invoke stay with the caller, so the string is freed here; the integer beside it
    // owns nothing.
    VariantClear(&Args[1]);
}

TEST_F(StoreTest, AFoundMapIsTheListsOwnObject)
{
    LvComPtr<IStore> Store = ThreeMaps();
    VARIANT Id;
    Id.vt = VT_I4;
    Id.lVal = 44;
    LvComPtr<IServer> First;
    LvComPtr<IServer> Second;
    ASSERT_EQ(Store->Find(&Id, 0x20, First.Put()), S_OK);
    LvBstr Name(u"projects");
    VARIANT ByName;
    ByName.vt = VT_BSTR;
    // The variant borrows the string that Name holds and must not be cleared itself, or the string
    // would be freed twice.
    ByName.bstrVal = Name.Get();
    ASSERT_EQ(Store->Find(&ByName, 0x1, Second.Put()), S_OK);
    // Compares addresses, not contents. Other tests rely on this when they change a found map in
    // order to change the store.
    EXPECT_EQ(First.Get(), Second.Get());
}

TEST_F(StoreTest, CanAddRules)
{
    LvComPtr<IStore> Store = ThreeMaps();
    // The first row passes, and the others spoil one field of it, so a refusal points to one rule.
    // Clashes ignore case: "ARCHIVE", "projects" and "mainwip" hit Archive, Projects and MainWip.
    // A title that is too short shares the status -701 and the message with a server name that is
    // too short.
    struct Case {
        const char* Title;
        TestMap Map;
        LONG Status;
        const WCHAR* Message;
    } Cases[] = {
        {"fine", {u"New site", u"Newsrv", u"https://new.example/", u"NewWip"}, 0, u""},
        {"server name too long",
         {u"New site", u"N1234567890123456789012345678901234567890123456789012345", u"https://new.example/", u"NewWip"},
         -707, u"The server name is too long. Give a shorter name."},
        {"server name too short", {u"New site", u"New", u"https://new.example/", u"NewWip"}, -701,
         u"The server name is too short. Give a longer name."},
        {"title too short", {u"Abc", u"Newsrv", u"https://new.example/", u"NewWip"}, -701,
         u"The server name is too short. Give a longer name."},
        {"folder too long",
         {u"New site", u"Newsrv", u"https://new.example/", u"W123456789012345678901234567890123456789"}, -702,
         u"The WIP directory name is too long. Give a shorter name."},
        {"folder too short", {u"New site", u"Newsrv", u"https://new.example/", u"Wip"}, -703,
         u"The WIP directory name is too short. Give a longer name."},
        {"title used", {u"ARCHIVE", u"Newsrv", u"https://new.example/", u"NewWip"}, -704,
         u"Internal Error: The map name is already used for another server."},
        {"server name used", {u"New site", u"projects", u"https://new.example/", u"NewWip"}, -708,
         u"The server name is already used for another server. Enter a different name."},
        {"folder used", {u"New site", u"Newsrv", u"https://new.example/", u"mainwip"}, -705,
         u"Internal Error: The WIP folder is already used for another server."},
        {"folder with a separator", {u"New site", u"Newsrv", u"https://new.example/", u"..\\Wip"}, -706,
         u"Internal Error: The WIP directory name contains invalid character(s)."},
        {"folder ending in a dot", {u"New site", u"Newsrv", u"https://new.example/", u"Wip.."}, -706,
         u"Internal Error: The WIP directory name contains invalid character(s)."},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        LvComPtr<IServer> Candidate = MapOf(C.Map, 77);
        // Starts at a value no row expects, so CanAdd has to write 0 on success too.
        LONG Status = 99;
        EXPECT_EQ(Store->CanAdd(Candidate.Get(), 0, &Status), C.Status == 0 ? S_OK : S_FALSE);
        EXPECT_EQ(Status, C.Status);
        // A refusal leaves its message in the candidate itself, which is where a caller reads it
        // when no box is shown.
        if (C.Status != 0) {
            EXPECT_EQ(TextOf(Candidate.Get(), &IServer::get_ErrorDescription), C.Message);
        }
    }
    EXPECT_TRUE(Win32Test_MessageBoxes().empty()) << "no box without lFlags 0x80000000";
}

TEST_F(StoreTest, TheFirstMapsWorkFolderIsCheckedToo)
{
    // The list is empty here, so no clash with another map can be the reason. The check of the
    // folder's characters must not depend on there being maps to compare with.
    LvComPtr<IStore> Store = LoadedStore();
    LvComPtr<IServer> Candidate = MapOf({u"New site", u"Newsrv", u"https://new.example/", u"..\\..\\x"}, 77);
    LONG Status = 0;
    EXPECT_EQ(Store->CanAdd(Candidate.Get(), 0, &Status), S_FALSE);
    EXPECT_EQ(Status, -706);
}

TEST_F(StoreTest, CanAddShowsItsMessageWhenAsked)
{
    LvComPtr<IStore> Store = ThreeMaps();
    // The answer is set up before the call that opens the box, and its text is a part of the
    // message expected below.
    Win32Test_AnswerMessageBox(IDOK, u"too short");
    LvComPtr<IServer> Short = MapOf({u"New site", u"New", u"https://new.example/", u"NewWip"}, 77);
    LONG Status = 0;
    EXPECT_EQ(Store->CanAdd(Short.Get(), (LONG)0x80000000, &Status), S_FALSE);
    EXPECT_EQ(Status, -701);
    // 0xC0000000 keeps a work-folder clash quiet.
    LvComPtr<IServer> Clash = MapOf({u"New site", u"Newsrv", u"https://new.example/", u"MainWip"}, 78);
    EXPECT_EQ(Store->CanAdd(Clash.Get(), (LONG)0xC0000000, &Status), S_FALSE);
    EXPECT_EQ(Status, -705);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    // Two calls were refused but one box was shown, so the folder clash stayed quiet as its flags
    // ask.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault");
    EXPECT_EQ(Boxes[0].Text, u"The server name is too short. Give a longer name.");
    // The icon values share bits, so the masked value is compared with the whole constant; a test
    // for any bit would also accept the error icon.
    EXPECT_EQ(Boxes[0].Type & MB_ICONWARNING, (UINT)MB_ICONWARNING);
}

TEST_F(StoreTest, ProtectionHeldByAnotherStore)
{
    LvComPtr<IStore> First = LoadedStore();
    LvComPtr<IStore> Second = LoadedStore();
    // Token starts at 0, the value that means no protection, so the check below proves that
    // Protect gave the holder a token.
    LONG Status = -1, Protected = -1, Token = 0;
    EXPECT_EQ(First->Protect(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(First->get_DBAccessToken(&Token), S_OK);
    EXPECT_NE(Token, 0);
    EXPECT_EQ(Second->get_IsProtected(&Protected), S_OK);
    EXPECT_EQ(Protected, 1);
    // Two refusals that a caller must tell apart: -503 when another store holds the protection, 1
    // when the asking store already has it.
    EXPECT_EQ(Second->Protect(&Status), S_FALSE);
    EXPECT_EQ(Status, -503);
    EXPECT_EQ(First->Protect(&Status), S_FALSE) << "the holder asks again";
    EXPECT_EQ(Status, 1);
    // The second store may not write while the first holds the block.
    LvComPtr<IServer> Map = MapOf({u"New site", u"Newsrv", u"https://new.example/", u"NewWip"}, 77);
    EXPECT_EQ(Second->Add(Map.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, -503);
    Map.Reset();
    EXPECT_EQ(Second->Unprotect(&Status), S_FALSE);
    EXPECT_EQ(Status, -503);
    // Option 0x20000 lets a store lift a protection it does not hold. Without it the same call has
    // just been refused with -503.
    Second->put_Options(0x20000);
    EXPECT_EQ(Second->Unprotect(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(First->get_IsProtected(&Protected), S_OK);
    EXPECT_EQ(Protected, 0);
    EXPECT_EQ(First->Unprotect(&Status), S_FALSE) << "nothing left to clear";
    EXPECT_EQ(Status, 1);
    // The former holder learns of the loss as well: its token is back to 0 although it did not
    // call Unprotect with success.
    First->get_DBAccessToken(&Token);
    EXPECT_EQ(Token, 0);
}

TEST_F(StoreTest, LockCountAndSelectionOptionOfABoundStore)
{
    LvComPtr<IStore> Store = LoadedStore();
    LvComPtr<IStore> Other = LoadedStore();
    SHORT Count = 0;
    EXPECT_EQ(Store->put_LockCount(2), S_OK);
    EXPECT_EQ(Other->get_LockCount(&Count), S_OK) << "the block's count, seen by every store";
    EXPECT_EQ(Count, 2);
    Store->put_LockCount(0);

    LvBstr Text(u"Log off after closing");
    LvBstr Other_(u"Something else");
    VARIANT Flags;
    Flags.vt = VT_I2;
    Flags.iVal = 3;
    VARIANT None;
    // An empty variant in place of flags matches the option whatever flags it was stored with,
    // here 3.
    VariantInit(&None);
    LONG State = 0;
    // Before any option is put, the state is -1 together with S_FALSE, which cannot be mistaken
    // for the stored state 1.
    EXPECT_EQ(Store->get_SelectDialogOption(Text.Get(), None, &State), S_FALSE);
    EXPECT_EQ(State, -1);
    EXPECT_EQ(Store->put_SelectDialogOption(Text.Get(), Flags, 1), S_OK);
    EXPECT_EQ(Store->get_SelectDialogOption(Text.Get(), None, &State), S_OK);
    EXPECT_EQ(State, 1);
    EXPECT_EQ(Store->get_SelectDialogOption(NULL, None, &State), S_OK) << "no text asks for any";
    EXPECT_EQ(State, 1);
    // An option is stored, but under another text, so the answer is the same as for none.
    EXPECT_EQ(Store->get_SelectDialogOption(Other_.Get(), None, &State), S_FALSE);
    EXPECT_EQ(State, -1);
    EXPECT_EQ(Store->put_SelectDialogOption(NULL, None, 1), S_FALSE) << "an empty text leaves no option";
    EXPECT_EQ(Store->get_SelectDialogOption(Text.Get(), None, &State), S_FALSE);
}

// Two processes of the user: what one Store saves and protects, the other's
// Store sees and respects.
TEST_F(StoreTest, AnotherProcessesStoreSeesTheMapsAndTheProtection)
{
    // The block lives while a process holds it.
    LvServerMapStore Block;
    ASSERT_TRUE(Block.OpenIpcStore());
    // The body runs in another process, so it builds its objects from plain COM calls and reports
    // through its return value instead of the fixture's helpers and assertions.
    ASSERT_EQ(Win32Test_InChild([] {
                  LvComPtr<IStore> Store;
                  LvComPtr<IServer> Map;
                  LONG Status = -1, Added = -1, Saved = -1, Protected = -1;
                  if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())))
                      return false;
                  bool Made = SUCCEEDED(
                      CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Map.PutVoid()));
                  if (Made) {
                      // The option bit set before put_Name decides which of the two names is
                      // written: 0x800000 the server name, 0 the title. The title comes last, so
                      // the object is left with its options at 0.
                      const std::pair<LONG, const WCHAR*> Names[] = {{0x800000, u"Childsrv"}, {0, u"Child site"}};
                      for (const auto& N : Names) {
                          LvBstr Text(N.second);
                          Map->put_Options(N.first);
                          Map->put_Name(Text.Get());
                      }
                      LvBstr Address(u"https://child.example/");
                      LvBstr Folder(u"ChildWip");
                      Map->put_LumavaultAddress(Address.Get());
                      Map->put_WIPFolder(Folder.Get());
                      Map->put_InstanceId(31);
                      Map->put_FolderType(1);
                      // The chain stops at the first failure. Statuses of steps not reached stay
                      // at -1, so the final comparison with 0 fails as well.
                      Made = Store->Load(&Status) == S_OK && Store->Add(Map.Get(), &Added) == S_OK &&
                             Store->Save(&Saved) == S_OK && Store->Protect(&Protected) == S_OK;
                      Map.Reset();
                  }
                  // Map and store are released before the libraries are asked to unload, since a
                  // library with living objects stays loaded. The protection is not lifted first,
                  // which the parent relies on below.
                  Store.Reset();
                  CoFreeUnusedLibraries();
                  return Made && Added == 0 && Saved == 0 && Protected == 0;
              }),
              0);
    LvComPtr<IStore> Store = LoadedStore();
    LONG Length = -1, Status = -1, IsProtected = -1;
    Store->get_Length(&Length);
    EXPECT_EQ(Length, 1);
    EXPECT_EQ(Store->get_IsProtected(&IsProtected), S_OK);
    EXPECT_EQ(IsProtected, 1) << "the other process still holds the block";
    // A valid map with names of its own, so the refusal comes from the protection and not from a
    // clash with the child's map.
    LvComPtr<IServer> Map = MapOf({u"Parent site", u"Parentsrv", u"https://parent.example/", u"ParentWip"}, 32);
    EXPECT_EQ(Store->Add(Map.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, -503);
    Store->put_Options(0x20000);
    EXPECT_EQ(Store->Unprotect(&Status), S_OK);
    // The same map that was refused is taken now, so a refused Add leaves the object fit for
    // another try.
    EXPECT_EQ(Store->Add(Map.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
}

TEST_F(StoreTest, UnboundStoresDoNothing)
{
    LvComPtr<IStore> Store = NewStore();
    Store->put_Options((LONG)0x80000000);
    LONG Status = -1, Value = -1;
    // Status is reset for each method, so each has to report 1 itself. Load is among them: a
    // detached store cannot be bound by loading it.
    for (HRESULT (IStore::*Method)(LONG*) : {&IStore::Load, &IStore::Save, &IStore::Protect, &IStore::Unprotect}) {
        Status = -1;
        EXPECT_EQ((Store.Get()->*Method)(&Status), S_FALSE);
        EXPECT_EQ(Status, 1);
    }
    EXPECT_EQ(Store->get_DBAccessToken(&Value), S_FALSE);
    EXPECT_EQ(Value, 0);
    SHORT Count = -1;
    EXPECT_EQ(Store->get_LockCount(&Count), S_FALSE);
    // Reading the count gives S_FALSE, but setting it is an error, as there is no block to keep it
    // in.
    EXPECT_EQ(Store->put_LockCount(2), E_NOTIMPL);
    LvBstr Key;
    EXPECT_EQ(Store->get_BaseRegistryKey(Key.Put()), S_FALSE);
    EXPECT_EQ(std::u16string(Key.Get()), u"");
    EXPECT_EQ(Store->put_BaseRegistryKey(NULL), E_NOTIMPL);
    // A detached store keeps its objects without the block.
    LvComPtr<IServer> Map = MapOf({u"Loose", u"Loose", u"https://loose.example/", u"LooseWip"}, 60);
    // Add works here without a Load, while a store that is neither loaded nor detached refuses it
    // with -500.
    EXPECT_EQ(Store->Add(Map.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    LvBstr Name(u"nowhere");
    VARIANT Criterion;
    Criterion.vt = VT_BSTR;
    Criterion.bstrVal = Name.Get();
    LvComPtr<IServer> Found;
    EXPECT_EQ(Store->Find(&Criterion, 0x1, Found.Put()), E_FAIL) << "a detached store makes no blank object";
    Map.Reset();
    Store.Reset();
    LvServerMapStore Block;
    // Opened after the store is gone, to show that the map added to it did not reach the block.
    ASSERT_TRUE(Block.OpenIpcStore());
    EXPECT_EQ(Block.GetEntryCount(), 0u);
}

TEST_F(StoreTest, OptionsAfterLoadAreTheBlocks)
{
    LvComPtr<IStore> Store = NewStore();
    // These options are put before Load and must be gone after it: 0x101 turns into 0. A caller
    // who wants options on a loaded store has to put them after Load.
    Store->put_Options(0x1 | 0x100);
    LONG Status = -1, Options = -1;
    ASSERT_EQ(Store->Load(&Status), S_OK);
    EXPECT_EQ(Store->get_Options(&Options), S_OK);
    EXPECT_EQ(Options, 0);
}

TEST_F(StoreTest, BaseRegistryKeyOfTheProcess)
{
    // A plain name gets "\Servers" appended, an empty one stands for the default, and a path with
    // a separator is kept as it is. The 34-character name stays alone, as the suffix would bring
    // it to 42 characters; the 43-character one is cut to 39.
    struct Case {
        const WCHAR* Put;
        const WCHAR* Key;
    } Cases[] = {
        {u"Test", u"Test\\Servers"},
        {u"", u"LvKvt\\Servers"},
        {u"Other\\List", u"Other\\List"},
        {u"A123456789012345678901234567890123", u"A123456789012345678901234567890123"},
        {u"B123456789012345678901234567890123456789012", u"B12345678901234567890123456789012345678"},
    };
    LvComPtr<IStore> Store = NewStore();
    // The key is put through one store and read through the other, which shows that it belongs to
    // the process and not to a store.
    LvComPtr<IStore> Other = NewStore();
    for (const Case& C : Cases) {
        LvBstr Put(C.Put);
        EXPECT_EQ(Store->put_BaseRegistryKey(Put.Get()), S_OK);
        LvBstr Key;
        EXPECT_EQ(Other->get_BaseRegistryKey(Key.Put()), S_OK) << "one key for every store of the process";
        EXPECT_EQ(std::u16string(Key.Get()), C.Key);
    }
    // A store of another list sees only that list's maps.
    LvBstr Test(u"Test");
    // Set before Load, as the key decides which list is loaded and where the map is then written.
    Store->put_BaseRegistryKey(Test.Get());
    Test.Reset();
    LONG Status = -1;
    ASSERT_EQ(Store->Load(&Status), S_OK);
    AddMap(Store.Get(), {u"Test site", u"Testsrv", u"https://test.example/", u"TestWip"}, 70);
    EXPECT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(LVClientRegistryKey(u"Test\\Servers\\Server0").QueryDword(u"Handle", 0), 70u);
    // Puts back the default key. It is shared by the whole process, so without this the next store
    // would load the Test list.
    Store->put_BaseRegistryKey(NULL);
    LvComPtr<IStore> Default = LoadedStore();
    LONG Length = -1;
    Default->get_Length(&Length);
    EXPECT_EQ(Length, 0);
}

TEST_F(StoreTest, CloneSharesTheServerObjects)
{
    LvComPtr<IStore> Store = ThreeMaps();
    LONG Status = -1;
    LvComPtr<IServer> Archive;
    VARIANT Id;
    Id.vt = VT_I4;
    Id.lVal = 42;
    ASSERT_EQ(Store->Find(&Id, 0x20, Archive.Put()), S_OK);
    // The hole this leaves between Main site and Projects is what the clone must not take over.
    Store->Remove(Archive.Get(), &Status);
    LvComPtr<IStore> Clone;
    ASSERT_EQ(Store->Clone(Clone.Put()), S_OK);
    LONG Length = 0;
    Clone->get_Length(&Length);
    EXPECT_EQ(Length, 2);
    LvComPtr<IServer> Mine;
    LvComPtr<IServer> Theirs;
    Id.lVal = 44;
    ASSERT_EQ(Store->Find(&Id, 0x20, Mine.Put()), S_OK);
    ASSERT_EQ(Clone->Find(&Id, 0x20, Theirs.Put()), S_OK);
    // Both stores hand out the same address for handle 44, so a change made to a map through one
    // is seen through the other.
    EXPECT_EQ(Mine.Get(), Theirs.Get());
    // The hole is not copied: the clone's walk has no gap.
    ASSERT_EQ(Clone->Reset(&Status), S_OK);
    LvComPtr<IServer> Item;
    ASSERT_EQ(Clone->Next(&Status, Item.Put()), S_OK);
    Item.Reset();
    LONG Position = 0;
    Clone->get_NextPos(&Position);
    // After the first map the next position is 2, which is where Projects now stands. With the
    // hole kept it would stand at 3.
    EXPECT_EQ(Position, 2);
    EXPECT_EQ(Clone->Save(&Status), S_FALSE) << "a clone is not loaded";
    EXPECT_EQ(Status, -500);
}

TEST_F(StoreTest, ObjectSafetyOffersNoOption)
{
    LvComPtr<IStore> Store = NewStore();
    LvComPtr<IObjectSafety> Safety;
    ASSERT_EQ(Store->QueryInterface(IID_IObjectSafety, Safety.PutVoid()), S_OK);
    // Both start at 9, so the zeros expected below must have been written by the call.
    DWORD Supported = 9, Enabled = 9;
    EXPECT_EQ(Safety->GetInterfaceSafetyOptions(IID_IDispatch, &Supported, &Enabled), S_OK);
    EXPECT_EQ(Supported, 0u);
    EXPECT_EQ(Enabled, 0u);
    EXPECT_EQ(Safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              E_FAIL);
    // The object does have IStore, but the option query knows nothing of it and answers
    // E_NOINTERFACE, unlike for IDispatch.
    EXPECT_EQ(Safety->GetInterfaceSafetyOptions(IID_IStore, &Supported, &Enabled), E_NOINTERFACE);
}

}  // namespace

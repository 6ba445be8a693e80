// A map's shortcut store: the shortcuts added to it are written below the
// map's registry entry as "Count" and "Shortcuts\Shortcut<n>", numbered
// afresh on every save, and load back as item-describing Server objects
// that the store walks and finds.
#include "storefixture.h"

#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

// Builds one saved owner map, asks it for its shortcut store, and checks what that store answers
// and what it leaves in the registry. The fixture adds and saves the owner, which gives it the
// entry Server0 that the tests read and write directly. A test then fills the store with objects
// made by a helper, saves, and compares the keys, or loads a second store from the same keys.
// Stores of one owner share those keys, so a test that loads from them first lets go of the store
// that wrote them.
constexpr LONG OwnerId = 700;
// Holds as long as the owner is the first map saved into an empty list. A map saved ahead of it
// would take Server0, and the direct registry checks would look at the wrong entry.
const WCHAR EntryPath[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0";

class ShortcutStoreTest : public StoreFixture {
protected:
    // A fatal assertion in SetUp makes googletest skip the test body, so no test runs without a
    // saved owner entry. TearDown still runs then.
    void SetUp() override
    {
        StoreFixture::SetUp();
        m_store = LoadedStore();
        m_owner = MapOf({u"Owner site", u"Owner", u"https://owner.example/", u"OwnerWip"}, OwnerId);
        LONG Status = -1;
        ASSERT_EQ(m_store->Add(m_owner.Get(), &Status), S_OK);
        ASSERT_EQ(m_store->Save(&Status), S_OK);
    }
    void TearDown() override
    {
        // The owner goes before the store that lists it, and both are gone by the time the base
        // fixture tears down.
        m_owner.Reset();
        m_store.Reset();
        StoreFixture::TearDown();
    }
    // EXPECT records a failure but goes on, so a failed call returns a null pointer. Callers
    // assert on Get() before they use the store.
    LvComPtr<IStore> Shortcuts()
    {
        LvComPtr<IStore> Store;
        EXPECT_EQ(m_owner->get_ShortcutStore(Store.Put()), S_OK);
        return Store;
    }
    // The class goes into FolderType and the item's id into FolderHandle; on saving, the two make
    // the LVHandle text. Class 2 with id 17 is written as "Collection-17", class 3 with id 20 as
    // "File-20".
    static LvComPtr<IServer> Shortcut(const WCHAR* title, SHORT itemClass, LONG itemId, LONG handle, const WCHAR* text = NULL)
    {
        LvComPtr<IServer> Server = NewServer();
        PutText(Server.Get(), &IServer::put_Name, title);
        Server->put_FolderType(itemClass);
        Server->put_FolderHandle(itemId);
        Server->put_InstanceId(handle);
        // A text given here wins over class and id: Letters has id 19 but is saved as
        // "Collection-99".
        PutText(Server.Get(), &IServer::put_CustomPropValue, text);
        return Server;
    }
    // A value that cannot be read comes back as "(none)", so a missing key shows up in a failed
    // comparison instead of passing for an empty text.
    static std::u16string KeyText(const WCHAR* key, const WCHAR* name)
    {
        WCHAR Text[300] = {};
        if (RegistryKey(HKEY_CURRENT_USER, key).QueryString(name, 300, Text) != ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }
    // The number is made by adding n to the digit 0, so n must lie between 0 and 9.
    static std::u16string ShortcutKey(int n)
    {
        return std::u16string(EntryPath) + u"\\Shortcuts\\Shortcut" + std::u16string(1, (WCHAR)(u'0' + n));
    }

    LvComPtr<IStore> m_store;
    LvComPtr<IServer> m_owner;
};

TEST_F(ShortcutStoreTest, ANewStoreIsEmptyAndItsWalkNotStarted)
{
    LvComPtr<IStore> Store = Shortcuts();
    ASSERT_NE(Store.Get(), nullptr);
    // The starting values differ from the expected ones, so a getter that leaves its output
    // untouched fails the test.
    LONG Length = -1, Status = -1, Options = 0;
    EXPECT_EQ(Store->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(Store->get_Options(&Options), S_OK);
    // The comparison is masked, so other option bits may be set as well.
    EXPECT_EQ(Options & 0x40000000, 0x40000000);
    LvComPtr<IServer> Item;
    // Before a Reset the walk is refused, yet Status still reads 259, the end of the walk. A loop
    // that watches Status alone therefore stops too.
    EXPECT_EQ(Store->Next(&Status, Item.Put()), E_UNEXPECTED);
    EXPECT_EQ(Status, 259);
    EXPECT_EQ(Store->Reset(&Status), S_FALSE) << "unlike a store of maps";
    EXPECT_EQ(Status, 259);
    // What a shortcut store does not do.
    for (HRESULT (IStore::*Method)(LONG*) : {&IStore::Protect, &IStore::Unprotect}) {
        EXPECT_EQ((Store.Get()->*Method)(&Status), S_FALSE);
        EXPECT_EQ(Status, 1);
    }
    EXPECT_EQ(Store->CanAdd(m_owner.Get(), 0, &Status), S_FALSE);
    EXPECT_EQ(Status, 1);
    LvComPtr<IStore> Clone;
    EXPECT_EQ(Store->Clone(Clone.Put()), E_NOTIMPL);
    // A refused Clone must also leave the caller's pointer null.
    EXPECT_EQ(Clone.Get(), nullptr);
}

TEST_F(ShortcutStoreTest, SavedShortcutsAreNumberedAfresh)
{
    LvComPtr<IStore> Store = Shortcuts();
    ASSERT_NE(Store.Get(), nullptr);
    // The vector keeps the objects alive past Add, because Remove below needs the very object that
    // was added second. The four cover both classes and one shortcut with a text of its own.
    std::vector<LvComPtr<IServer>> Items = {Shortcut(u"Plans", 2, 17, 1201), Shortcut(u"Budget", 3, 18, 1202),
                                   Shortcut(u"Letters", 2, 19, 1203, u"Collection-99"),
                                   Shortcut(u"Minutes", 3, 20, 1204)};
    LONG Status = -1, Length = -1;
    for (const LvComPtr<IServer>& Item : Items) {
        EXPECT_EQ(Store->Add(Item.Get(), &Status), S_OK);
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(LongOf(Item.Get(), &IServer::get_Options) & 0x20000000, 0x20000000) << "an item, not a map";
    }
    Store->get_Length(&Length);
    EXPECT_EQ(Length, 0) << "the count of the last Load or Save";
    EXPECT_EQ(Store->Save(&Status), S_OK);
    Store->get_Length(&Length);
    EXPECT_EQ(Length, 4);
    EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, EntryPath).QueryDword(u"Count", 0), 4u);
    // Numbering starts at 0, so the fourth shortcut lies in Shortcut3. The second save below, with
    // three shortcuts left, must make that key disappear.
    EXPECT_EQ(KeyText(ShortcutKey(3).c_str(), u"Title"), u"Minutes");

    LvComPtr<IServer> Foreign = Shortcut(u"Foreign", 2, 1, 1);
    EXPECT_EQ(Store->Remove(Foreign.Get(), &Status), S_FALSE);
    // This is the value of E_INVALIDARG, handed out through Status while the call itself answers
    // S_FALSE.
    EXPECT_EQ(Status, (LONG)0x80070057);
    Foreign.Reset();
    EXPECT_EQ(Store->Remove(Items[1].Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    LONG Next = -1;
    Store->get_NextPos(&Next);
    // Positions count from 1. Budget stood at 2, and with it gone Letters moves from 3 to 2.
    EXPECT_EQ(Next, 2) << "the shortcut that took the slot is next";
    EXPECT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, EntryPath).QueryDword(u"Count", 0), 3u);
    // What the second save must write: Plans stays at 0, Letters moves from 2 to 1 and Minutes
    // from 3 to 2. The handles move along with their titles.
    struct Row {
        const WCHAR* Title;
        const WCHAR* Handle;
        DWORD MapHandle;
    } Rows[] = {
        {u"Plans", u"Collection-17", 1201}, {u"Letters", u"Collection-99", 1203}, {u"Minutes", u"File-20", 1204}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        std::u16string Key = ShortcutKey(i);
        EXPECT_EQ(KeyText(Key.c_str(), u"Title"), Rows[i].Title);
        EXPECT_EQ(KeyText(Key.c_str(), u"LVHandle"), Rows[i].Handle);
        EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, Key.c_str()).QueryDword(u"MapHandle", 0), Rows[i].MapHandle);
        // The owner's handle is written into each shortcut and ties it to its map.
        EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, Key.c_str()).QueryDword(u"ServerHandle", 0), (DWORD)OwnerId);
    }
    EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, ShortcutKey(3).c_str()).Open(KEY_READ), ERROR_FILE_NOT_FOUND)
        << "the old keys went with the whole Shortcuts key";
}

TEST_F(ShortcutStoreTest, LoadedShortcutsDescribeItemsOfTheOwner)
{
    LvComPtr<IStore> Store = Shortcuts();
    ASSERT_NE(Store.Get(), nullptr);
    LONG Status = -1;
    LvComPtr<IServer> Plans = Shortcut(u"Plans", 2, 17, 1234);
    LvComPtr<IServer> Budget = Shortcut(u"Budget", 3, 18, 1235);
    LvComPtr<IServer> Files = Shortcut(u"Files", 3, -1, 1237);   // the whole class, stored by its name
    Store->Add(Plans.Get(), &Status);
    Store->Add(Budget.Get(), &Status);
    Store->Add(Files.Get(), &Status);
    ASSERT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(KeyText(ShortcutKey(2).c_str(), u"LVHandle"), u"File");
    // The objects and their store are released first, so that what the second store shows is read
    // from the registry.
    Plans.Reset();
    Budget.Reset();
    Files.Reset();
    Store.Reset();
    // A key without a title.
    std::u16string UntitledPath = ShortcutKey(3);
    RegistryKey Untitled(HKEY_CURRENT_USER, UntitledPath.c_str());
    ASSERT_EQ(Untitled.Create(), ERROR_SUCCESS);
    Untitled.SetDword(u"MapHandle", 1236);
    Untitled.SetString(u"Collection-5", u"LVHandle");
    // The key was written past the store, so the count has to be raised by hand from 3 to 4 to
    // take it in.
    RegistryKey(HKEY_CURRENT_USER, EntryPath).SetDword(u"Count", 4);

    LvComPtr<IStore> Loaded = Shortcuts();
    ASSERT_NE(Loaded.Get(), nullptr);
    EXPECT_EQ(Loaded->Load(&Status), S_OK);
    LONG Length = -1;
    Loaded->get_Length(&Length);
    EXPECT_EQ(Length, 4);
    LvComPtr<IServer> Item;
    EXPECT_EQ(Loaded->Next(&Status, Item.Put()), E_UNEXPECTED) << "Load ends the walk until Reset";
    // What the saved texts turn back into: "Collection-5" gives class 2 and id 5, a bare "File"
    // gives class 3 and id -1, and a key without a title gets the name "[Untitled]".
    struct Row {
        const WCHAR* Name;
        SHORT Class;
        LONG Id;
        LONG Handle;
    } Rows[] = {{u"Plans", 2, 17, 1234},
                {u"Budget", 3, 18, 1235},
                {u"Files", 3, -1, 1237},
                {u"[Untitled]", 2, 5, 1236}};
    ASSERT_EQ(Loaded->Reset(&Status), S_OK);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Loaded->Next(&Status, Item.Put()), S_OK);
        // The last item arrives together with status 259, so a caller has to use the item before
        // it looks at the status.
        EXPECT_EQ(Status, i < 3 ? 0 : 259);
        EXPECT_EQ(TextOf(Item.Get(), &IServer::get_Name), Rows[i].Name);
        SHORT Class = -1, Index = -1;
        Item->get_FolderType(&Class);
        Item->get_MapIndex(&Index);
        EXPECT_EQ(Class, Rows[i].Class);
        EXPECT_EQ(Index, i);
        EXPECT_EQ(LongOf(Item.Get(), &IServer::get_FolderHandle), Rows[i].Id);
        EXPECT_EQ(LongOf(Item.Get(), &IServer::get_InstanceId), Rows[i].Handle);
        EXPECT_EQ(LongOf(Item.Get(), &IServer::get_HostServer), OwnerId);
        EXPECT_EQ(LongOf(Item.Get(), &IServer::get_Options) & 0x20000000, 0x20000000);
        EXPECT_EQ(TextOf(Item.Get(), &IServer::get_UserName), u"alice") << "the owner's settings";
        Item.Reset();
    }

    // The flag picks the property compared: 0x1 the name, 0x8 the class, 0x10 the item id, 0x20
    // the handle. A handle text counts by its number, so "x Shortcut-1234" finds 1234. Class 3
    // fits both Budget and Files, and the earlier one, 1235, is returned.
    struct Find {
        const char* Title;
        VARTYPE Type;
        const WCHAR* Text;
        LONG Number;
        // With 0x80000000 a search without a match fails; without it the caller gets a new blank
        // object and S_OK.
        LONG Flags;
        HRESULT Answer;
        LONG Handle;    // -1 none, 0 a blank object
    } Finds[] = {
        {"handle text", VT_BSTR, u"x Shortcut-1234", 0, 0x20, S_OK, 1234},
        {"handle number", VT_I4, NULL, 1235, 0x20, S_OK, 1235},
        {"name", VT_BSTR, u"BUDGET", 0, 0x1, S_OK, 1235},
        {"item id", VT_I4, NULL, 5, 0x10, S_OK, 1236},
        {"item id 0", VT_I4, NULL, 0, 0x10, E_INVALIDARG, -1},
        {"class", VT_I2, NULL, 3, 0x8, S_OK, 1235},
        {"class of wrong type", VT_I4, NULL, 3, 0x8, E_INVALIDARG, -1},
        {"absent", VT_BSTR, u"Nothing", 0, 0x1 | (LONG)0x80000000, E_FAIL, -1},
        {"absent gives a blank object", VT_BSTR, u"Nothing", 0, 0x1, S_OK, 0},
    };
    for (const Find& F : Finds) {
        SCOPED_TRACE(F.Title);
        LvVariant Criterion;
        Criterion.Value.vt = F.Type;
        if (F.Type == VT_BSTR)
            Criterion.Value.bstrVal = SysAllocString(F.Text);
        else if (F.Type == VT_I2)
            Criterion.Value.iVal = (SHORT)F.Number;
        else
            Criterion.Value.lVal = F.Number;
        // A pointer that is not null shows whether a failed Find clears its output. It has to be a
        // raw pointer, since a smart pointer would try to release this value.
        IServer* Found = (IServer*)1;
        EXPECT_EQ(Loaded->Find(Criterion.Get(), F.Flags, &Found), F.Answer);
        if (F.Handle < 0) {
            EXPECT_EQ(Found, nullptr);
            continue;
        }
        ASSERT_NE(Found, nullptr);
        // A blank object is recognised by the missing item bit 0x20000000, which the loaded
        // shortcuts carry.
        if (F.Handle > 0)
            EXPECT_EQ(LongOf(Found, &IServer::get_InstanceId), F.Handle);
        else
            EXPECT_EQ(LongOf(Found, &IServer::get_Options) & 0x20000000, 0);
        // Found is a raw pointer, so its reference is given back by hand; the rows that find
        // nothing have left the loop already.
        Found->Release();
    }
    EXPECT_EQ(Loaded->Close(&Status), S_OK);
    Loaded->get_Length(&Length);
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, EntryPath).QueryDword(u"Count", 0), 4u) << "Close leaves the registry";
}

TEST_F(ShortcutStoreTest, AHostMapsFormCarriesItsShortcuts)
{
    LvComPtr<IStore> Store = Shortcuts();
    ASSERT_NE(Store.Get(), nullptr);
    LONG Status = -1;
    LvComPtr<IServer> Plans = Shortcut(u"Plans", 2, 17, 1234);
    Store->Add(Plans.Get(), &Status);
    ASSERT_EQ(Store->Save(&Status), S_OK);
    Plans.Reset();
    Store.Reset();

    LvComPtr<IPersistStream> Persist;
    ASSERT_EQ(m_owner->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
    LvComPtr<IStream> Stream;
    // With no memory handle given, the stream allocates its own, and TRUE makes it free that
    // memory on its last release.
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    // The interface declares this argument as a BOOL, but a flag value is passed through it here.
    ASSERT_EQ(Persist->Save(Stream.Get(), (BOOL)0x10000000), S_OK);
    Persist.Reset();
    // The shortcuts are gone from the registry; loading the form brings them back.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0\\Shortcuts");
    RegistryKey(HKEY_CURRENT_USER, EntryPath).SetDword(u"Count", 0);
    LARGE_INTEGER Zero = {};
    // Saving leaves the stream's position behind the written data, so it must go back to the start
    // before Load.
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    LvComPtr<IServer> Copy = NewServer();
    ASSERT_EQ(Copy->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
    // No store is saved after this. Loading the form into a new object is enough to bring back
    // Count and the key Shortcut0 in the owner's entry.
    EXPECT_EQ(Persist->Load(Stream.Get()), S_OK);
    Copy.Reset();
    Persist.Reset();
    Stream.Reset();
    EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, EntryPath).QueryDword(u"Count", 0), 1u);
    EXPECT_EQ(KeyText(ShortcutKey(0).c_str(), u"Title"), u"Plans");
    EXPECT_EQ(KeyText(ShortcutKey(0).c_str(), u"LVHandle"), u"Collection-17");
}

}  // namespace

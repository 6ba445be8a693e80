// Addresses of the server resolved to an object and its map in the real
// store: the command table, the object classes that cannot be shown, the
// map found by its base address, and host aliases.
#include "console/serverstorebyhandle.h"

#include "console/serverhelpers.h"
#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"

#include <string>

namespace {

// Records the lookup instead of mounting and logging on.
class AddressOnly : public ServerStoreByURL {
public:
    using ServerStoreByURL::ServerStoreByURL;
    // QueryLineage calls this when it has found the map, so the count shows whether a lookup got
    // that far. Returning S_OK lets the lookup end as a success without a drive or a server.
    HRESULT Logon() override
    {
        ++Logons;
        return S_OK;
    }
    int Logons = 0;
};

// A null BSTR reads as empty text, since a std::u16string cannot be built from a null pointer. The
// cases can then write u"" for a handle or name that was not set.
std::u16string Text(BSTR b) { return b != NULL ? b : u""; }

class ServerStoreByUrlTest : public StoreFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before its store is loaded and filled.
        StoreFixture::SetUp();
        LvComPtr<IStore> Store = LoadedStore();
        AddMap(Store.Get(), {u"Harbour", u"harbour.example", u"https://harbour.example/", u"Work"}, 0x7501);
        // This address has a port and a path of its own, unlike the first, so the cases can tell a
        // match on the whole base address from a match on the host alone.
        AddMap(Store.Get(), {u"Quay", u"quay.example", u"https://quay.example:8443/lv/", u"Work"}, 0x7502);
        LONG Result = -1;
        // A lookup is given just an address and a frame, no store object, so the maps have to be
        // saved before it can find them.
        ASSERT_EQ(Store->Save(&Result), S_OK);
    }
    LogFrame Frame;
};

TEST_F(ServerStoreByUrlTest, CommandsGiveObjectActionAndMap)
{
    struct Case {
        const char16_t* Url;
        // Compared exactly, not with SUCCEEDED: a class that is not shown gives 1, which is a
        // success code too but not S_OK.
        HRESULT Result;
        LONG Status;
        // Empty where no command pattern fits the address. A row such as Get/Collection-5 still
        // expects its handle and map although the command is refused.
        const char16_t* Handle;
        const char16_t* Name;
        ULONG Type;
        ULONG Action;
        const char16_t* Verb;
        ULONG Map;    // 0: none
    } Cases[] = {
        {u"https://harbour.example/lvweb/View/Collection-97", S_OK, 0, u"Collection-97", u"", 2, 0, u"", 0x7501},
        {u"https://harbour.example/lvweb/Get/Document-12/report.pdf", S_OK, 0, u"Document-12", u"report.pdf", 3, 2,
         u"open", 0x7501},
        {u"https://harbour.example/lvweb/CheckOut/Document-12/a.txt", S_OK, 0, u"Document-12", u"a.txt", 3, 3,
         u"lvcheckout", 0x7501},
        {u"https://harbour.example/lvweb/ViewProps/Workspace-4/Plans", S_OK, 0, u"Workspace-4", u"Plans", 20, 1,
         u"properties", 0x7501},
        // The text after the handle is no name here.
        {u"https://harbour.example/lvweb/ServicesLib/Collection-5/anything", S_OK, 0, u"Collection-5", u"", 2, 1,
         u"properties", 0x7501},
        // The map's address only begins the base address; the older script.
        {u"https://quay.example:8443/lv/more/lvweb/View/Document-3", S_OK, 0, u"Document-3", u"", 3, 0, u"", 0x7502},
        {u"https://quay.example:8443/lv/lvcgi/lv.py/Services/Calendar-8", S_OK, 0, u"Calendar-8", u"", 5, 1,
         u"properties", 0x7502},
        // A collection cannot be fetched: no row fits.
        {u"https://harbour.example/lvweb/Get/Collection-5", E_INVALIDARG, SERVERSTORE_NOCOMMAND, u"Collection-5", u"",
         2, 0, u"", 0x7501},
        {u"https://harbour.example/lvweb/Open/Collection-5", E_INVALIDARG, SERVERSTORE_NOCOMMAND, u"", u"", 0, 0, u"",
         0},
        // Patterns are case-sensitive.
        {u"https://harbour.example/lvweb/view/Collection-5", E_INVALIDARG, SERVERSTORE_NOCOMMAND, u"", u"", 0, 0, u"",
         0},
        // Classes that are never shown, refused before any map is looked for.
        {u"https://nowhere.example/lvweb/View/Server-1", 1, SERVERSTORE_CLASSNOTSHOWN, u"Server-1", u"", 1, 0, u"", 0},
        {u"https://nowhere.example/lvweb/View/-4", 1, SERVERSTORE_CLASSNOTSHOWN, u"-4", u"", 16, 0, u"", 0},
        {u"https://harbour.example/lvweb/View/Folder-8", 1, SERVERSTORE_CLASSNOTSHOWN, u"Folder-8", u"", 16, 0, u"",
         0},
        {u"https://nowhere.example/lvweb/View/Collection-5", E_FAIL, SERVERSTORE_NOSERVERMAP, u"Collection-5", u"", 2,
         0, u"", 0},
    };
    for (const Case& C : Cases) {
        std::string Label(C.Url, C.Url + std::char_traits<char16_t>::length(C.Url));
        // A new object for each address, so nothing set by one case can satisfy the next.
        AddressOnly Lookup(C.Url, &Frame);
        EXPECT_EQ(Lookup.QueryLineage(), C.Result) << Label;
        EXPECT_EQ(Lookup.m_status, C.Status) << Label;
        // The logon is reached exactly once on success and not at all when the lookup is refused.
        EXPECT_EQ(Lookup.Logons, C.Result == S_OK ? 1 : 0) << Label;
        EXPECT_EQ(Text(Lookup.m_targetHandle.Get()), C.Handle) << Label;
        EXPECT_EQ(Text(Lookup.m_targetName.Get()), C.Name) << Label;
        // Without a handle there is no class to compare, and the row's Type of 0 is just a filler.
        if (C.Handle[0] != 0) {
            EXPECT_EQ(Lookup.m_typeNum, C.Type) << Label;
            EXPECT_EQ(Lookup.m_typeNum2, C.Type) << Label;
        }
        EXPECT_EQ(Lookup.m_action, C.Action) << Label;
        EXPECT_EQ(Lookup.m_verb, C.Verb) << Label;
        // A lookup that found no map leaves no server, which reads as instance 0.
        EXPECT_EQ(GetServerInstanceId(Lookup.m_server.Get()), C.Map) << Label;
    }
}

TEST_F(ServerStoreByUrlTest, HostAliasesRewriteToTheNamedMapsAddress)
{
    RegistryKey Aliases(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases");
    ASSERT_EQ(Aliases.Create(), ERROR_SUCCESS);
    // The value's name is the server name of a map and its data is the alias host, with the port
    // if there is one. The case differs from the stored "quay.example" on purpose: the match
    // ignores it.
    Aliases.SetString(u"QUAY.example", u"intranet:81");
    // No map has this server name, so its alias must leave the address alone.
    Aliases.SetString(u"nobody.example", u"gone.example");
    struct Case {
        const char16_t* Url;
        int Rewritten;
        const char16_t* After;
    } Cases[] = {
        {u"http://intranet:81/lvweb/View/Collection-9", 1, u"https://quay.example:8443/lv/lvweb/View/Collection-9"},
        {u"http://gone.example/lvweb/View/Collection-9", 0, u"http://gone.example/lvweb/View/Collection-9"},
        {u"http://other.example/lvweb/View/Collection-9", 0, u"http://other.example/lvweb/View/Collection-9"},
        {u"intranet:81/lvweb/View/Collection-9", 0, u"intranet:81/lvweb/View/Collection-9"},
    };
    for (const Case& C : Cases) {
        std::string Label(C.Url, C.Url + std::char_traits<char16_t>::length(C.Url));
        AddressOnly Lookup(C.Url, &Frame);
        // Called on its own here, without QueryLineage: the rewriting needs just the address given
        // to the constructor.
        EXPECT_EQ(Lookup.LoadHostAliases(), C.Rewritten) << Label;
        EXPECT_EQ(Lookup.m_url, C.After) << Label;
    }
    // The rewritten address then finds its map.
    AddressOnly Lookup(u"http://intranet:81/lvweb/View/Collection-9", &Frame);
    // The same object goes through failure, rewriting and success, so a failed lookup must not
    // stop a later one from working.
    EXPECT_EQ(Lookup.QueryLineage(), E_FAIL);
    EXPECT_EQ(Lookup.m_status, SERVERSTORE_NOSERVERMAP);
    ASSERT_EQ(Lookup.LoadHostAliases(), 1);
    EXPECT_EQ(Lookup.QueryLineage(), S_OK);
    EXPECT_EQ(GetServerInstanceId(Lookup.m_server.Get()), 0x7502u);
}

}

namespace {

TEST_F(ServerStoreByUrlTest, AnObjectByNumbersNamesItsHandleAndFindsItsMap)
{
    struct Case {
        // Instance is the map's handle in the store; Type and Number together make the object's
        // handle, as 2 and 97 make "Collection-97".
        ULONG Instance, Type, Number;
        const char16_t* Handle;
        ULONG Map;    // 0: none
    } Cases[] = {
        // Class 3 by the item library's default name; the search names it
        // as a document itself.
        {0x7502, 3, 12, u"File-12", 0x7502},
        {0x7501, 2, 97, u"Collection-97", 0x7501},
        {0x7501, 20, 4, u"Workspace-4", 0x7501},
        {0x7599, 2, 5, u"Collection-5", 0},
    };
    for (const Case& C : Cases) {
        std::u16string Handle = C.Handle;
        // The constructor alone fills in the handle, the class and the map; no further call is
        // made, so nothing is mounted or logged on.
        ServerStoreByHandle2 Lookup(C.Instance, C.Type, C.Number, &Frame);
        EXPECT_EQ(Text(Lookup.m_targetHandle.Get()), Handle) << std::string(Handle.begin(), Handle.end());
        EXPECT_EQ(Lookup.m_typeNum, C.Type);
        EXPECT_EQ(Lookup.m_typeNum2, C.Type);
        EXPECT_EQ(Lookup.m_handleNum, C.Number);
        // For 0x7599 no map exists, yet the handle and class checked above are still set; only the
        // server stays empty.
        EXPECT_EQ(GetServerInstanceId(Lookup.m_server.Get()), C.Map) << std::string(Handle.begin(), Handle.end());
    }
}

}

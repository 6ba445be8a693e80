// The schema RAM cache: entries by server and class, their expiry when a
// schema cache file of the server and class is written after them, and
// the task-control option that clears the cache.
#include "items/enumschema.h"
#include "items/schemacache.h"
#include "items/taskcontrol.h"
#include "lvgateway.h"
#include "schematesting.h"

#include "nt/nttest.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/moduleids.h"
#include "support/tests/nameddispatch.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// A server object of an instance id and a host server id.
class NumberedServer : public NamedDispatch<IID_IServer> {
public:
    NumberedServer(LONG instanceId, LONG hostServer)
        : NamedDispatch({u"InstanceId", u"HostServer"}), m_instanceId(instanceId), m_hostServer(hostServer)
    {
    }

protected:
    // Answers InstanceId by name and gives the host server id for whatever other name gets this
    // far. With the two names handed to the base class, that is HostServer. A host id of 0 stands
    // for a server without a host server.
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_I4;
        result->lVal = name == u"InstanceId" ? m_instanceId : m_hostServer;
        return S_OK;
    }

private:
    LONG m_instanceId, m_hostServer;
};

// The class number the tests pair with the class name File, as in SCHEMA-7-File.dat.
constexpr DWORD FileClass = 3;

// Points the module's cache folder at C:\cache for the length of a test. The RAM cache is reached
// through static calls and outlives a test, so it is cleared on both sides of each one; an entry
// left behind for server 7 would otherwise answer the next test's lookup.
class SchemaCacheTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LvItemSchemaRamCache::Clear();
        // The whole buffer is saved, not just the string, so TearDown can put it back byte for
        // byte. The folder must be saved before the wcscpy below overwrites it.
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        // CreateDirectoryW fails for a directory that already exists, so a test has to start
        // without C:\cache. On failure SetUp returns here and the module keeps its former folder.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
    }
    void TearDown() override
    {
        // Cached enumerators are released while the root fixture is still up; its own TearDown
        // comes last, mirroring SetUp.
        LvItemSchemaRamCache::Clear();
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        PlvRootTest::TearDown();
    }
    // Creates or overwrites the file with six bytes that are no schema record. That is enough for
    // the expiry tests, which depend on when the file was written and not on its content. A failed
    // assertion returns from this helper alone, and the calling test runs on.
    static void WriteCacheFile(const WCHAR* path)
    {
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, "schema", 6, &Written, NULL);
        CloseHandle(File);
    }
    // An entry added a minute before the files the test writes now.
    static LvComPtr<IEnumSchema> AddedEarlier(IDispatch* server, DWORD classType)
    {
        LvComPtr<IEnumSchema> Schemas;
        // Attach takes over the reference that comes with the new object, so no extra one is left
        // to leak.
        Schemas.Attach(new CEnumSchema);
        // The offset counts units of 100 nanoseconds: 60 * 10000000 is 60 seconds, and the minus
        // sign sets the clock back. Without the gap, the entry and a file written right after it
        // could carry times too close to tell apart.
        NtTest_SetClockOffset(-60LL * 10000000);
        EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), server, classType), S_OK);
        // The offset must be back at 0 before the test writes a file, or the file would appear as
        // old as the entry.
        NtTest_SetClockOffset(0);
        return Schemas;
    }
    WCHAR SavedCache[MAX_PATH] = {};
};

// Follows one entry through its life: missing, added, found, expired, gone, added again. Found is
// a raw pointer here, so each successful Find is paired with a Release.
TEST_F(SchemaCacheTest, AnEntryIsFoundByServerAndClassUntilItsCacheFileIsRewritten)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    // A non-null start value shows that a failing Find writes null to its out parameter, even when
    // it rejects the arguments.
    IEnumSchema* Found = (IEnumSchema*)1;
    EXPECT_EQ(LvItemSchemaRamCache::Find(nullptr, FileClass, &Found), E_INVALIDARG);
    EXPECT_EQ(Found, nullptr);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), E_FAIL);
    LvComPtr<IEnumSchema> Schemas = AddedEarlier(Server.Get(), FileClass);
    ASSERT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), S_OK);
    EXPECT_EQ(Found, Schemas.Get());
    Found->Release();
    // Another class's file leaves the entry alone; its own file ends it.
    WriteCacheFile(u"C:\\cache\\SCHEMA-7-Collection.dat");
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), S_OK);
    Found->Release();
    WString Path;
    ASSERT_TRUE(LvSchemaCacheFilePath(7, u"File", Path));
    EXPECT_EQ(std::u16string(Path.GetText()), u"C:\\cache\\SCHEMA-7-File.dat");
    WriteCacheFile(Path.GetText());
    // S_FALSE reports an entry that was there but is older than its file. That same call drops it,
    // so the next Find gives E_FAIL, the answer for a key without an entry.
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), S_FALSE);
    EXPECT_EQ(Found, nullptr);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), E_FAIL);
    // An entry added after the file is valid.
    EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), Server.Get(), FileClass), S_OK);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), S_OK);
    Found->Release();
}

// Characters that could change the path become underscores one for one: the two dots and the slash
// of "../x" give "___x", and the backslash of "a\b" gives "a_b". A reserved device name such as
// con gets an underscore in front, since Windows would otherwise open the device.
TEST_F(SchemaCacheTest, AClassNameIsLookedUpUnderTheFileNameItsWriterGaveIt)
{
    struct Case {
        const WCHAR* Class;
        std::u16string Path;
    } Cases[] = {
        {u"../x", u"C:\\cache\\SCHEMA-7-___x.dat"},
        {u"a\\b", u"C:\\cache\\SCHEMA-7-a_b.dat"},
        {u"con", u"C:\\cache\\SCHEMA-7-_con.dat"},
    };
    for (const Case& C : Cases) {
        WString Path;
        ASSERT_TRUE(LvSchemaCacheFilePath(7, C.Class, Path));
        EXPECT_EQ(std::u16string(Path.GetText()), C.Path);
    }
}

// The host server id, when it is not 0, takes the place of the server's own id in the key. Ids 7
// and 8 with host 40 both come to 40, and so does the server with id 40 and host 0, so the three
// reach one entry per class.
TEST_F(SchemaCacheTest, ServersOfOneHostServerShareTheirEntries)
{
    LvComPtr<NumberedServer> First = LvComPtr_Make<NumberedServer>(7, 40);
    LvComPtr<NumberedServer> Second = LvComPtr_Make<NumberedServer>(8, 40);
    LvComPtr<NumberedServer> Other = LvComPtr_Make<NumberedServer>(40, 0);
    LvComPtr<IEnumSchema> Schemas = AddedEarlier(First.Get(), FileClass);
    LvComPtr<IEnumSchema> Found;
    ASSERT_EQ(LvItemSchemaRamCache::Find(Second.Get(), FileClass, Found.Put()), S_OK);
    EXPECT_EQ(Found.Get(), Schemas.Get());
    Found.Reset();
    // A server whose own id is the host id shares them too.
    EXPECT_EQ(LvItemSchemaRamCache::Find(Other.Get(), FileClass, Found.Put()), S_OK);
    Found.Reset();
    // A null enumerator removes the entry of the key.
    EXPECT_EQ(LvItemSchemaRamCache::Add(nullptr, Second.Get(), FileClass), S_OK);
    // The first removal took the entry, so the second finds nothing to remove and says so with
    // S_FALSE, which is still a success code.
    EXPECT_EQ(LvItemSchemaRamCache::Add(nullptr, Second.Get(), FileClass), S_FALSE);
    EXPECT_EQ(LvItemSchemaRamCache::Find(First.Get(), FileClass, Found.Put()), E_FAIL);
    EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), nullptr, FileClass), E_INVALIDARG);
}

// The folder has 3 + 250 = 253 characters and fits a MAX_PATH buffer of 260. The separator and
// SCHEMA-7-File.dat add 18 more, which makes 271, so no path can be built. With no file to compare
// against, the entry counts as valid.
TEST_F(SchemaCacheTest, ACacheFolderTooLongForTheFileNameKeepsEntriesValid)
{
    std::u16string Long = u"C:\\" + std::u16string(250, u'c');
    wcscpy(LvsupModuleCore.CacheFolder, Long.c_str());
    WString Path;
    EXPECT_FALSE(LvSchemaCacheFilePath(7, u"File", Path));
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    LvComPtr<IEnumSchema> Schemas = AddedEarlier(Server.Get(), FileClass);
    LvComPtr<IEnumSchema> Found;
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, Found.Put()), S_OK);
}

TEST_F(SchemaCacheTest, RemovedEntriesAndClassesWithoutNameAreReported)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    LvComPtr<IEnumSchema> Schemas = AddedEarlier(Server.Get(), FileClass);
    // Left as a raw pointer without a Release because every Find in this test is expected to fail.
    IEnumSchema* Found = nullptr;
    // An unregistered custom class has no name to look its file up by.
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), 250, &Found), E_UNEXPECTED);
    EXPECT_EQ(LvItemSchemaRamCache::RemoveEnumerator(Schemas.Get()), S_OK);
    // The enumerator is passed without server or class: the cache looks for the object itself. A
    // second call finds it gone and returns S_FALSE.
    EXPECT_EQ(LvItemSchemaRamCache::RemoveEnumerator(Schemas.Get()), S_FALSE);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), E_FAIL);
    // Removing an entry from a cached enumerator drops the enumerator from the cache.
    EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), Server.Get(), FileClass), S_OK);
    LvComPtr<IItemSchema> Entry;
    // The new entry gives RemoveItem something to take out; the enumerator was created empty.
    ASSERT_EQ(Schemas->newItem(Entry.Put()), S_OK);
    LONG Result = 0;
    EXPECT_EQ(Schemas->RemoveItem(Entry.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), E_FAIL);
}

// Looks the option up by name in both cases, then runs it by its id and checks that an entry added
// before is gone.
TEST_F(SchemaCacheTest, TheClearOptionEmptiesTheCacheWhateverTheCaseOfItsName)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    LvComPtr<IEnumSchema> Schemas = AddedEarlier(Server.Get(), FileClass);
    LvComPtr<CTaskControlSettings> Settings = LvComPtr_Make<CTaskControlSettings>();
    for (const char16_t* Name : {u"clearschemaenumeratorcache", u"CLEARSCHEMAENUMERATORCACHE"}) {
        // GetIDsOfNames takes non-const strings, hence the cast.
        LPOLESTR Names[] = {(LPOLESTR)Name};
        DISPID Id = 0;
        ASSERT_EQ(Settings->GetIDsOfNames(IID_NULL, Names, 1, 0, &Id), S_OK);
        // Both spellings must give the same id, as the Invoke below uses the number directly.
        EXPECT_EQ(Id, 0x10003);
    }
    DISPPARAMS None = {};
    EXPECT_EQ(Settings->Invoke(0x10003, IID_NULL, 0, DISPATCH_METHOD, &None, nullptr, nullptr, nullptr), S_OK);
    IEnumSchema* Found = nullptr;
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, &Found), E_FAIL);
}

}  // namespace

namespace {

// A class item of the server's class list: its TypeNum alone.
class ClassOfList : public NamedDispatch<IID_IDispatch> {
public:
    explicit ClassOfList(LONG type) : NamedDispatch({u"TypeNum"}), m_type(type) {}

protected:
    // The name goes unchecked because TypeNum is the one name given to the base class.
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_I4;
        result->lVal = m_type;
        return S_OK;
    }

private:
    LONG m_type;
};

// The server's class list: reset and Next over class items, in the item
// enumerator's call form (reset's result word its retval, Next's two [out]
// parameters by reference).
class ClassList : public NamedDispatch<IID_IDispatch> {
public:
    explicit ClassList(std::vector<LONG> types) : NamedDispatch({u"reset", u"Next"}), m_types(std::move(types)) {}

protected:
    // Any name other than reset is handled as Next. For the types {2, 3}, reset reports 0, the
    // first Next gives 2 with 0, the second gives 3 with 259, and a third fails. The 259 thus
    // arrives together with the last item, not after it.
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"reset") {
            if (parameters.cArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            m_at = 0;
            // A caller may pass no result; the position is reset all the same.
            if (result != nullptr) {
                result->vt = VT_I4;
                result->lVal = m_types.empty() ? 259 : 0;
            }
            return S_OK;
        }
        // Dispatch arguments arrive last first, so rgvarg[1] is Next's first parameter, the result
        // word, and rgvarg[0] its second, the item.
        if (parameters.cArgs != 2 || parameters.rgvarg[1].vt != (VT_BYREF | VT_I4) ||
            parameters.rgvarg[0].vt != (VT_BYREF | VT_DISPATCH))
            return DISP_E_BADPARAMCOUNT;
        // Guards the index below. The item is then taken and the position advanced before the
        // result word is set, so that word tells whether another item follows.
        if (m_at >= m_types.size())
            return E_UNEXPECTED;
        *(IDispatch**)parameters.rgvarg[0].byref = new ClassOfList(m_types[m_at++]);
        *(LONG*)parameters.rgvarg[1].byref = m_at < m_types.size() ? 0 : 259;
        return S_OK;
    }

private:
    std::vector<LONG> m_types;
    size_t m_at = 0;
};

// A server object with its class list.
class ServerWithClasses : public NamedDispatch<IID_IServer> {
public:
    explicit ServerWithClasses(std::vector<LONG> classes)
        : NamedDispatch({u"InstanceId", u"HostServer", u"CreateObject"}), m_classes(std::move(classes))
    {
    }
    // Counts the CreateObject calls, so a test can tell whether a class list was asked for at all.
    int ClassListsMade = 0;

protected:
    // Takes CreateObject with exactly one string argument, ClassEnumerator, and hands the caller a
    // fresh list on each call. The ids are fixed at instance 9 and host 0, so servers of this
    // class share one cache key per item class.
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"CreateObject") {
            if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR ||
                std::u16string(parameters.rgvarg[0].bstrVal) != u"ClassEnumerator")
                return E_INVALIDARG;
            ClassListsMade++;
            result->vt = VT_DISPATCH;
            result->pdispVal = new ClassList(m_classes);
            return S_OK;
        }
        result->vt = VT_I4;
        result->lVal = name == u"InstanceId" ? 9 : 0;
        return S_OK;
    }

private:
    std::vector<LONG> m_classes;
};

// An item of the class bound to the server, holding the record.
LvComPtr<CItemObj> BoundItem(SchemaRecord& record, IDispatch* server, bool holder)
{
    LvComPtr<CItemObj> Item = SchemaHolder(record);
    if (!holder)
        Item->m_options &= ~ItemOptSchemaHolder;
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Item->AttachServerMap(server, VARIANT_FALSE), S_OK);
    return Item;
}

// The order of the three lookups is the point. The non-holder fails while the cache is empty, the
// holder then builds the enumerator and leaves it in the cache, and the non-holder now gets that
// same object.
TEST_F(SchemaCacheTest, ItemsOfOneServerAndClassShareTheCachedEnumerator)
{
    LvComPtr<ServerWithClasses> Server;
    Server.Attach(new ServerWithClasses({}));
    SchemaRecord Record(FileClass);
    Record.Definition(u"colour", 1, u"Colour");
    LvComPtr<CItemObj> Holder = BoundItem(Record, Server.Get(), true);
    LvComPtr<CItemObj> Other = BoundItem(Record, Server.Get(), false);
    LvComPtr<IDispatch> First;
    LvComPtr<IDispatch> Second;
    // Without a cached enumerator an item that holds no class schema has none.
    EXPECT_EQ(Other->get_SchemaEnumerator(Second.Put()), E_FAIL);
    ASSERT_EQ(Holder->get_SchemaEnumerator(First.Put()), S_OK);
    ASSERT_EQ(Other->get_SchemaEnumerator(Second.Put()), S_OK);
    EXPECT_EQ(First.Get(), Second.Get());
    // A document is no container: no class list is asked for.
    EXPECT_EQ(Server->ClassListsMade, 0);
}

TEST_F(SchemaCacheTest, AContainerWithoutLegalChildrenListsTheClassesItMayHold)
{
    struct Case {
        const char* Name;
        WORD Class;
        bool LegalChildrenInRecord;
        std::vector<std::u16string> Expected;    // the legal-children values
        int ListsMade;
    } Cases[] = {
        {"a collection", 2, false, {u"Collection", u"File"}, 1},
        {"a document", 3, false, {}, 0},
        {"a collection with its own list", 2, true, {}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Every server here has instance id 9, and the first and third cases share class 2.
        // Without the clearing, the third could be served the first one's enumerator, and its
        // count of 0 lists would hold for the wrong reason.
        LvItemSchemaRamCache::Clear();
        // The class list: a collection, a document, a server and a class of
        // the wrong kind for a collection.
        LvComPtr<ServerWithClasses> Server;
        // For a collection, types 2 and 3 come out as Collection and File, while 1 and 14 are left
        // out.
        Server.Attach(new ServerWithClasses({2, 3, 1, 14}));
        SchemaRecord Record(C.Class);
        Record.Definition(u"colour", 1, u"Colour");
        if (C.LegalChildrenInRecord)
            Record.Definition(u"legal_children", 1, u"Legal children");
        LvComPtr<CItemObj> Item = BoundItem(Record, Server.Get(), true);
        LvComPtr<IDispatch> Schemas;
        ASSERT_EQ(Item->get_SchemaEnumerator(Schemas.Put()), S_OK);
        EXPECT_EQ(Server->ClassListsMade, C.ListsMade);
        LvComPtr<IEnumSchema> Enumerator;
        ASSERT_EQ(Schemas->QueryInterface(IID_IEnumSchema, Enumerator.PutVoid()), S_OK);
        Schemas.Reset();
        std::vector<std::u16string> Values;
        LONG Result = 0;
        Enumerator->reset(&Result);
        // Result turns nonzero along with the last entry, so that entry is still handled before
        // the loop ends. An empty enumerator reports it at reset and the loop is skipped.
        while (Result == 0) {
            LvComPtr<IItemSchema> Entry;
            ASSERT_EQ(Enumerator->Next(&Result, Entry.Put()), S_OK);
            LvBstr Name;
            Entry->get_Name(Name.Put());
            LvComPtr<IEnumSchemaProps> Props;
            // A legal_children entry from the record itself is passed over, so the third case
            // expects no values and rests on the count of lists made.
            if (std::u16string(Name.Get()) == u"legal_children" && !C.LegalChildrenInRecord &&
                Entry->get_PropsEnumerator(Props.Put()) == S_OK) {
                LONG More = 0;
                Props->reset(&More);
                while (More == 0) {
                    LvComPtr<ISchemaProp> Prop;
                    // A failing Next may leave More at 0, and without the break the loop would not
                    // end.
                    if (FAILED(Props->Next(&More, Prop.Put())) || Prop.Get() == nullptr)
                        break;
                    LvVariant V;
                    Prop->get_value(V.Get());
                    // The question mark makes a value of another type show up as a mismatch
                    // instead of being read as a string.
                    Values.push_back(V.Value.vt == VT_BSTR ? V.Value.bstrVal : u"?");
                }
                Props.Reset();
            }
        }
        EXPECT_EQ(Values, C.Expected);
    }
}

// A gateway handler whose access data names a server object.
class ObjectOf : public NamedDispatch<IID_IDispatch> {
public:
    // The object is borrowed, not counted: the test must keep it alive longer than this one.
    ObjectOf(const char16_t* member, IDispatch* object) : NamedDispatch({member}), m_object(object) {}

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_DISPATCH;
        result->pdispVal = m_object;
        // The result variant owns a reference that its receiver will release, so one is added for
        // it.
        m_object->AddRef();
        return S_OK;
    }

private:
    IDispatch* m_object;
};
// Answers LVAccessData with the borrowed access object. Chained with ObjectOf, an item can go from
// handler to access data to server.
class HandlerOf : public NamedDispatch<IID_IGatewayHandler> {
public:
    explicit HandlerOf(IDispatch* access) : NamedDispatch({u"LVAccessData"}), m_access(access) {}

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_DISPATCH;
        result->pdispVal = m_access;
        m_access->AddRef();
        return S_OK;
    }

private:
    IDispatch* m_access;
};

// The server, access object and handler are declared in this order because each of the latter two
// borrows the one before; locals are destroyed in reverse, so no borrowed pointer outlives its
// object.
TEST_F(SchemaCacheTest, AnItemWithoutServerMapTakesTheServerOfItsGatewaysAccessData)
{
    LvComPtr<ServerWithClasses> Server;
    Server.Attach(new ServerWithClasses({}));
    LvComPtr<ObjectOf> Access = LvComPtr_Make<ObjectOf>(u"ServerMap", Server.Get());
    LvComPtr<HandlerOf> Handler = LvComPtr_Make<HandlerOf>(Access.Get());
    SchemaRecord Record(FileClass);
    Record.Definition(u"colour", 1, u"Colour");
    // Made without BoundItem, since that would attach a server map and hide the way through the
    // gateway.
    LvComPtr<CItemObj> Item = SchemaHolder(Record);
    ASSERT_EQ(Item->AttachGateway(Handler.Get(), VARIANT_FALSE), S_OK);
    LvComPtr<IDispatch> Schemas;
    ASSERT_EQ(Item->get_SchemaEnumerator(Schemas.Put()), S_OK);
    LvComPtr<IEnumSchema> Found;
    // Finding the enumerator under the server's key proves that the item reached this very server.
    ASSERT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, Found.Put()), S_OK);
    EXPECT_EQ(static_cast<IDispatch*>(Found.Get()), Schemas.Get());
}

// A schema cache file: the class's schema record as the container record
// of an item-list image.
void WriteSchemaFile(const WCHAR* path, SchemaRecord& record)
{
    // The block is global memory owned by the caller. Its bytes, as many as the block's own size
    // says, are copied into the string before it is freed.
    BYTE* Block = record.Block();
    std::string Image((const char*)Block, LvxInfoBlock_Size(Block));
    GlobalFree(Block);
    Image.append(4, '\0');
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    WriteFile(File, Image.data(), (DWORD)Image.size(), &Written, NULL);
    CloseHandle(File);
}

// Each case writes one file and asks an item without a schema of its own. Class 4 reads the File
// schema of class 3. Server 7 with host 40 falls back to SCHEMA-40-File.dat as its own file is
// missing. A file of server 8 is no help to server 7, and class 1 gets nothing even though
// SCHEMA-7-File.dat exists.
TEST_F(SchemaCacheTest, AnItemFindsItsClassSchemaInTheServersCacheFile)
{
    struct Case {
        const char* Name;
        WORD Class;
        LONG InstanceId, HostServer;
        const WCHAR* File;
        HRESULT Expected;
    } Cases[] = {
        {"a document, the server's own file", 3, 7, 0, u"C:\\cache\\SCHEMA-7-File.dat", S_OK},
        {"a version, its document's file", 4, 7, 0, u"C:\\cache\\SCHEMA-7-File.dat", S_OK},
        {"the host server's file when the own is missing", 3, 7, 40, u"C:\\cache\\SCHEMA-40-File.dat", S_OK},
        {"no file", 3, 7, 0, u"C:\\cache\\SCHEMA-8-File.dat", E_FAIL},
        {"a server", 1, 7, 0, u"C:\\cache\\SCHEMA-7-File.dat", E_FAIL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Several cases share server 7 and class 3. A cached enumerator from the first would let
        // the "no file" case succeed.
        LvItemSchemaRamCache::Clear();
        SchemaRecord Schema(3);
        Schema.Definition(u"colour", 1, u"Colour");
        Schema.Definition(u"budget", 6, u"Budget");
        WriteSchemaFile(C.File, Schema);
        LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(C.InstanceId, C.HostServer);
        // The record has no definitions and the item is no holder, so a schema it returns must
        // come from the file.
        SchemaRecord Plain(C.Class);
        LvComPtr<CItemObj> Item = BoundItem(Plain, Server.Get(), false);
        LvComPtr<IDispatch> Schemas;
        EXPECT_EQ(Item->get_SchemaEnumerator(Schemas.Put()), C.Expected);
        if (Schemas) {
            LvComPtr<IEnumSchema> Enumerator;
            ASSERT_EQ(Schemas->QueryInterface(IID_IEnumSchema, Enumerator.PutVoid()), S_OK);
            // The entries come back as budget, colour although colour was defined first; the
            // comparison depends on that order.
            EXPECT_EQ(EntryTexts(Enumerator.Get()), (std::vector<std::u16string>{u"budget", u"colour"}));
            Schemas.Reset();
        }
        // Must go before the next case: the host server case needs SCHEMA-7-File.dat to be
        // missing.
        DeleteFileW(C.File);
    }
}

TEST_F(SchemaCacheTest, TheCacheIsClearedForUnloadingOnlyWhenNoClientHoldsAnEnumerator)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    LvComPtr<IEnumSchema> Schemas = AddedEarlier(Server.Get(), FileClass);
    // The test still holds the enumerator.
    EXPECT_FALSE(LvItemSchemaRamCache::ClearIfUnused());
    LvComPtr<IEnumSchema> Found;
    // The refused clearing has left the entry in place.
    ASSERT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, Found.Put()), S_OK);
    Found.Reset();
    // With both of the test's references released, the cache's own is the last one, and the
    // clearing goes through.
    Schemas.Reset();
    EXPECT_TRUE(LvItemSchemaRamCache::ClearIfUnused());
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server.Get(), FileClass, Found.Put()), E_FAIL);
}

}  // namespace

// The schema RAM cache: entries by server and class, their expiry when a
// schema cache file of the server and class is written after them, and
// the task-control option that clears the cache.
#include "enumschema.h"
#include "schemacache.h"
#include "taskcontrol.h"

#include "nt/nttest.h"
#include "support/lvsupcore.h"
#include "support/tests/nameddispatch.h"
#include "testing/plvtest.h"

#include <string>

namespace {

extern const IID IID_IServerOfTest;
const IID IID_IServerOfTest = {0xEBCBF111, 0x4D75, 0x11D3, {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

// A server object of an instance id and a host server id.
class NumberedServer : public NamedDispatch<IID_IServerOfTest> {
public:
    NumberedServer(LONG instanceId, LONG hostServer)
        : NamedDispatch({u"InstanceId", u"HostServer"}), m_instanceId(instanceId), m_hostServer(hostServer)
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_I4;
        result->lVal = name == u"InstanceId" ? m_instanceId : m_hostServer;
        return S_OK;
    }

private:
    LONG m_instanceId, m_hostServer;
};

constexpr DWORD FileClass = 3;

class SchemaCacheTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LvItemSchemaRamCache::Clear();
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
    }
    void TearDown() override
    {
        LvItemSchemaRamCache::Clear();
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        PlvRootTest::TearDown();
    }
    static void WriteCacheFile(const WCHAR* path)
    {
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, "schema", 6, &Written, NULL);
        CloseHandle(File);
    }
    // An entry added a minute before the files the test writes now.
    static IEnumSchema* AddedEarlier(IDispatch* server, DWORD classType)
    {
        IEnumSchema* Schemas = new CEnumSchema;
        NtTest_SetClockOffset(-60LL * 10000000);
        EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas, server, classType), S_OK);
        NtTest_SetClockOffset(0);
        return Schemas;
    }
    WCHAR SavedCache[MAX_PATH] = {};
};

TEST_F(SchemaCacheTest, AnEntryIsFoundByServerAndClassUntilItsCacheFileIsRewritten)
{
    auto* Server = new NumberedServer(7, 0);
    IEnumSchema* Found = (IEnumSchema*)1;
    EXPECT_EQ(LvItemSchemaRamCache::Find(nullptr, FileClass, &Found), E_INVALIDARG);
    EXPECT_EQ(Found, nullptr);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), E_FAIL);
    IEnumSchema* Schemas = AddedEarlier(Server, FileClass);
    ASSERT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), S_OK);
    EXPECT_EQ(Found, Schemas);
    Found->Release();
    // Another class's file leaves the entry alone; its own file ends it.
    WriteCacheFile(u"C:\\cache\\SCHEMA-7-Collection.dat");
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), S_OK);
    Found->Release();
    WString Path;
    ASSERT_TRUE(LvSchemaCacheFilePath(7, u"File", Path));
    EXPECT_EQ(std::u16string(Path.GetText()), u"C:\\cache\\SCHEMA-7-File.dat");
    WriteCacheFile(Path.GetText());
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), S_FALSE);
    EXPECT_EQ(Found, nullptr);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), E_FAIL);
    // An entry added after the file is valid.
    EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas, Server, FileClass), S_OK);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), S_OK);
    Found->Release();
    Schemas->Release();
    Server->Release();
}

TEST_F(SchemaCacheTest, ServersOfOneHostServerShareTheirEntries)
{
    auto* First = new NumberedServer(7, 40);
    auto* Second = new NumberedServer(8, 40);
    auto* Other = new NumberedServer(40, 0);
    IEnumSchema* Schemas = AddedEarlier(First, FileClass);
    IEnumSchema* Found = nullptr;
    ASSERT_EQ(LvItemSchemaRamCache::Find(Second, FileClass, &Found), S_OK);
    EXPECT_EQ(Found, Schemas);
    Found->Release();
    // A server whose own id is the host id shares them too.
    EXPECT_EQ(LvItemSchemaRamCache::Find(Other, FileClass, &Found), S_OK);
    Found->Release();
    // A null enumerator removes the entry of the key.
    EXPECT_EQ(LvItemSchemaRamCache::Add(nullptr, Second, FileClass), S_OK);
    EXPECT_EQ(LvItemSchemaRamCache::Add(nullptr, Second, FileClass), S_FALSE);
    EXPECT_EQ(LvItemSchemaRamCache::Find(First, FileClass, &Found), E_FAIL);
    EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas, nullptr, FileClass), E_INVALIDARG);
    for (NumberedServer* Server : {First, Second, Other})
        Server->Release();
    Schemas->Release();
}

TEST_F(SchemaCacheTest, ACacheFolderTooLongForTheFileNameKeepsEntriesValid)
{
    std::u16string Long = u"C:\\" + std::u16string(250, u'c');
    wcscpy(LvsupModuleCore.CacheFolder, Long.c_str());
    WString Path;
    EXPECT_FALSE(LvSchemaCacheFilePath(7, u"File", Path));
    auto* Server = new NumberedServer(7, 0);
    IEnumSchema* Schemas = AddedEarlier(Server, FileClass);
    IEnumSchema* Found = nullptr;
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), S_OK);
    if (Found != nullptr)
        Found->Release();
    Schemas->Release();
    Server->Release();
}

TEST_F(SchemaCacheTest, RemovedEntriesAndClassesWithoutNameAreReported)
{
    auto* Server = new NumberedServer(7, 0);
    IEnumSchema* Schemas = AddedEarlier(Server, FileClass);
    IEnumSchema* Found = nullptr;
    // An unregistered custom class has no name to look its file up by.
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, 250, &Found), E_UNEXPECTED);
    EXPECT_EQ(LvItemSchemaRamCache::RemoveEnumerator(Schemas), S_OK);
    EXPECT_EQ(LvItemSchemaRamCache::RemoveEnumerator(Schemas), S_FALSE);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), E_FAIL);
    // Removing an entry from a cached enumerator drops the enumerator from the cache.
    EXPECT_EQ(LvItemSchemaRamCache::Add(Schemas, Server, FileClass), S_OK);
    IItemSchema* Entry = nullptr;
    ASSERT_EQ(Schemas->newItem(&Entry), S_OK);
    LONG Result = 0;
    EXPECT_EQ(Schemas->RemoveItem(Entry, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), E_FAIL);
    Entry->Release();
    Schemas->Release();
    Server->Release();
}

TEST_F(SchemaCacheTest, TheClearOptionEmptiesTheCacheWhateverTheCaseOfItsName)
{
    auto* Server = new NumberedServer(7, 0);
    IEnumSchema* Schemas = AddedEarlier(Server, FileClass);
    auto* Settings = new CTaskControlSettings;
    for (const char16_t* Name : {u"clearschemaenumeratorcache", u"CLEARSCHEMAENUMERATORCACHE"}) {
        LPOLESTR Names[] = {(LPOLESTR)Name};
        DISPID Id = 0;
        ASSERT_EQ(Settings->GetIDsOfNames(IID_NULL, Names, 1, 0, &Id), S_OK);
        EXPECT_EQ(Id, 0x10003);
    }
    DISPPARAMS None = {};
    EXPECT_EQ(Settings->Invoke(0x10003, IID_NULL, 0, DISPATCH_METHOD, &None, nullptr, nullptr, nullptr), S_OK);
    IEnumSchema* Found = nullptr;
    EXPECT_EQ(LvItemSchemaRamCache::Find(Server, FileClass, &Found), E_FAIL);
    Settings->Release();
    Schemas->Release();
    Server->Release();
}

}  // namespace

/*
 * Drives class creation from the registry to a loaded module and back out. A test writes a CLSID's
 * server key, CoCreateInstance loads the module named there from C:\Servers, and the test compares
 * results, reference counts and the attach state the module reports. The fixture puts two modules
 * in that folder before a test runs: one that serves a class and one that yields no class object.
 * The remaining tests need no registration and cover the free-threaded marshaler and byte arrays
 * held in variants.
 */
#include "com/com.h"
#include "win32/win32test.h"

#include "registry/regstore.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
// Must equal the constant of the same name in testserver.cpp, which DllGetClassObject compares
// with.
const CLSID ClsidTestObject = {0x6B1C2E40, 0x3F5A, 0x4C11, {0x9E, 0x21, 0x5D, 0x0A, 0x7B, 0x33, 0x44, 0x01}};
// Differs from ClsidTestObject in the last byte only, so the test server refuses it.
const CLSID ClsidOther = {0x6B1C2E40, 0x3F5A, 0x4C11, {0x9E, 0x21, 0x5D, 0x0A, 0x7B, 0x33, 0x44, 0x02}};
const IID IidSomething = {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34}};

class ClassesTest : public PlvRootTest {
protected:
    // The directory is made through the Win32 path C:\Servers and then filled through the host
    // path under Root(), where drive C: is the folder C. copy_file needs it to exist.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Servers", NULL));
        std::filesystem::copy_file(PLV_TEST_SERVER, Root() + "/C/Servers/TestServer.dll");
        std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Servers/Plain.dll");
    }

    // Value goes into the fixture text as it is, so the caller supplies the quotes, doubled
    // backslashes and type prefix. Registering a CLSID again replaces its default value.
    void Register(const CLSID& Clsid, const char* Value)
    {
        WCHAR Id[40];
        // 39 counts the 38 characters of the braced text and its terminator; the key name below
        // takes only the 38.
        ASSERT_EQ(StringFromGUID2(Clsid, Id, 40), 39);
        std::string Key(Id, Id + 38);
        std::string Fixture = "[\\Registry\\Machine\\Software\\Classes\\CLSID\\" + Key + "\\InprocServer32]\n@=" +
                              Value + "\n\"ThreadingModel\"=\"Both\"\n";
        ASSERT_EQ(plvreg::LoadFixture(Fixture, 0), STATUS_SUCCESS);
    }

    // Reads what the server's DllMain last wrote. The variable belongs to the process, so it can
    // still be read once the module is unloaded.
    std::u16string ServerState()
    {
        WCHAR Value[16] = {};
        GetEnvironmentVariableW(u"TestServerState", Value, 16);
        return Value;
    }
};

TEST_F(ClassesTest, GuidText)
{
    WCHAR Text[40];
    EXPECT_EQ(StringFromGUID2(ClsidTestObject, Text, 40), 39);
    EXPECT_EQ(std::u16string(Text), u"{6B1C2E40-3F5A-4C11-9E21-5D0A7B334401}");
    // 38 characters leave no room for the terminator, so the result is 0 instead of a cut text.
    EXPECT_EQ(StringFromGUID2(ClsidTestObject, Text, 38), 0);
}

TEST_F(ClassesTest, CreatesThroughTheRegisteredServerAndUnloadsIt)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"PlvServers", u"C:\\Servers"));
    // Finding the file takes both expansion of the variable and a lookup that ignores case, as the
    // copy is named TestServer.dll.
    Register(ClsidTestObject, "expand:\"%PlvServers%\\\\testserver.dll\"");
    IUnknown* First = NULL;
    ASSERT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&First), S_OK);
    ASSERT_NE(First, nullptr);
    IUnknown* Second = NULL;
    ASSERT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_ALL, IID_IUnknown, (void**)&Second), S_OK);
    EXPECT_NE(First, Second);
    // Starts out non-null so that the later check proves the failing call cleared it.
    void* Other = &Other;
    EXPECT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_INPROC_SERVER, IidSomething, &Other), E_NOINTERFACE);
    EXPECT_EQ(Other, nullptr);
    EXPECT_EQ(CoCreateInstance(ClsidTestObject, First, CLSCTX_INPROC_SERVER, IID_IUnknown, &Other),
              CLASS_E_NOAGGREGATION);

    // The server stays while its objects live.
    EXPECT_EQ(ServerState(), u"attached");
    // Second still lives, so DllCanUnloadNow answers S_FALSE and the module stays loaded.
    First->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(ServerState(), u"attached");
    // The count goes from 1 to 2, so it takes both releases below to delete the object.
    EXPECT_EQ(Second->AddRef(), 2u);
    Second->Release();
    Second->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(ServerState(), u"detached");
    IUnknown* Again = NULL;
    ASSERT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&Again), S_OK);
    EXPECT_EQ(ServerState(), u"attached");
    Again->Release();
}

TEST_F(ClassesTest, FailuresOfTheCreationPath)
{
    void* Object = &Object;
    EXPECT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, &Object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Object, nullptr);
    Register(ClsidTestObject, "\"C:\\\\Servers\\\\TestServer.dll\"");
    // Only InprocServer32 is registered, so a request for a local server finds no class.
    EXPECT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_LOCAL_SERVER, IID_IUnknown, &Object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(ClsidTestObject, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, NULL), E_POINTER);

    // From here the same key is rewritten to fail at successive stages: no such file, a module
    // that gives no class object, a server without this class, and a default value that is no
    // string.
    Register(ClsidOther, "\"C:\\\\Servers\\\\Missing.dll\"");
    EXPECT_EQ(CoCreateInstance(ClsidOther, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, &Object),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    Register(ClsidOther, "\"C:\\\\Servers\\\\Plain.dll\"");
    EXPECT_EQ(CoCreateInstance(ClsidOther, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, &Object), CO_E_ERRORINDLL);
    Register(ClsidOther, "\"C:\\\\Servers\\\\TestServer.dll\"");
    EXPECT_EQ(CoCreateInstance(ClsidOther, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, &Object),
              CLASS_E_CLASSNOTAVAILABLE);
    Register(ClsidOther, "dword:1");
    EXPECT_EQ(CoCreateInstance(ClsidOther, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, &Object),
              REGDB_E_CLASSNOTREG);
}

// Lives on the test's stack: Release only counts and never deletes, so Refs stays readable. The
// initial 1 stands for the variable itself.
struct Outer : IUnknown {
    ULONG Refs = 1;
    IUnknown* Marshaler = NULL;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The inner marshaler answers, but the reference it hands out is counted on this outer
        // object.
        if (riid == IID_IMarshal)
            return Marshaler->QueryInterface(riid, ppv);
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
};

TEST_F(ClassesTest, FreeThreadedMarshalerHandsThePointerOn)
{
    Outer Object;
    ASSERT_EQ(CoCreateFreeThreadedMarshaler(&Object, &Object.Marshaler), S_OK);
    IMarshal* Marshal = NULL;
    ASSERT_EQ(Object.QueryInterface(IID_IMarshal, (void**)&Marshal), S_OK);
    EXPECT_NE((void*)Marshal, (void*)&Object);
    EXPECT_EQ(Object.Refs, 2u);    // the marshaler counts on its outer object
    IUnknown* Identity = NULL;
    ASSERT_EQ(Marshal->QueryInterface(IID_IUnknown, (void**)&Identity), S_OK);
    // By COM's identity rule an aggregated interface must give the outer object's IUnknown.
    EXPECT_EQ(Identity, &Object);
    Identity->Release();
    CLSID Class;
    EXPECT_EQ(Marshal->GetUnmarshalClass(IID_IUnknown, &Object, MSHCTX_INPROC, NULL, MSHLFLAGS_NORMAL, &Class), S_OK);
    EXPECT_EQ(Class, CLSID_InProcFreeMarshaler);

    IStream* Stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ASSERT_EQ(Marshal->MarshalInterface(Stream, IID_IUnknown, &Object, MSHCTX_INPROC, NULL, MSHLFLAGS_NORMAL), S_OK);
    // The marshaled data holds a reference of its own, which takes the count from 2 to 3.
    EXPECT_EQ(Object.Refs, 3u);
    // Writing left the position behind the data; unmarshaling has to start at its beginning.
    LARGE_INTEGER Start = {};
    Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    IUnknown* Unmarshaled = NULL;
    ASSERT_EQ(Marshal->UnmarshalInterface(Stream, IID_IUnknown, (void**)&Unmarshaled), S_OK);
    EXPECT_EQ(Unmarshaled, &Object);
    EXPECT_EQ(Object.Refs, 3u);    // the stream's reference went to the caller
    Unmarshaled->Release();
    // Without another rewind the position is past the data, so no second reference is handed out.
    EXPECT_EQ(Marshal->UnmarshalInterface(Stream, IID_IUnknown, (void**)&Unmarshaled), E_UNEXPECTED);
    Stream->Release();
    Marshal->Release();
    EXPECT_EQ(Object.Refs, 1u);
    // This is the marshaler's own inner reference, which the test owns and Outer does not release.
    Object.Marshaler->Release();
}

TEST_F(ClassesTest, ByteArraysInVariants)
{
    // The element count comes first, then the lower bound: five bytes from index 0.
    SAFEARRAYBOUND Bound = {5, 0};
    SAFEARRAY* Array = SafeArrayCreate(VT_UI1, 1, &Bound);
    ASSERT_NE(Array, nullptr);
    BYTE* Data = NULL;
    ASSERT_EQ(SafeArrayAccessData(Array, (void**)&Data), S_OK);
    EXPECT_EQ(std::string((const char*)Data, 5), std::string(5, '\0'));
    // The access above holds a lock, and a locked array cannot be destroyed; the array stays
    // valid.
    EXPECT_EQ(SafeArrayDestroy(Array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(Array), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(Array), E_UNEXPECTED);
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_ARRAY | VT_UI1;
    V.parray = Array;
    // The variant owns the array by now, so clearing it destroys the array and no SafeArrayDestroy
    // may follow.
    EXPECT_EQ(VariantClear(&V), S_OK);
    EXPECT_EQ(V.vt, VT_EMPTY);

    // This element type and, below, a second dimension are refused with a null result.
    EXPECT_EQ(SafeArrayCreate(VT_CY, 1, &Bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, &Bound), nullptr);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, &Bound), nullptr);
}
}

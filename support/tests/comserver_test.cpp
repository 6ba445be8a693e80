// Classes of the library created the way every program of the system
// creates them: CoCreateInstance finds the class in the registry, loads the
// in-process server (which carries the library and starts its core) and asks
// its class factory.
#include "support/comptr.h"
#include "support/filestream.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
const CLSID ClsidTempFileStream = {0x2F0D7A61, 0x0C4E, 0x4B7B, {0x9A, 0x55, 0x31, 0x6E, 0x0B, 0x7C, 0x21, 0x01}};
const CLSID ClsidConnectionPoint = {0x2F0D7A61, 0x0C4E, 0x4B7B, {0x9A, 0x55, 0x31, 0x6E, 0x0B, 0x7C, 0x21, 0x02}};
const WCHAR ServerPath[] = u"C:\\Program Files\\Pelam\\Lumavault\\SupTest.dll";

struct Sink : IUnknown {
    ULONG Refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IAdviseSink) {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
};

class ComServerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Parents come before their children because CreateDirectoryW makes one level at a time,
        // and all of them must exist before the files are copied in.
        for (const WCHAR* Folder : {u"C:\\Program Files", u"C:\\Program Files\\Pelam",
                                    u"C:\\Program Files\\Pelam\\Lumavault", u"C:\\Program Files\\Pelam\\Lumavault\\0407",
                                    u"C:\\Temp"})
            CreateDirectoryW(Folder, NULL);
        std::string Programs = Root() + "/C/Program Files/Pelam/Lumavault";
        std::filesystem::copy_file(PLV_TEST_SERVER, Programs + "/SupTest.dll");
        std::filesystem::copy_file(PLV_TEST_SATELLITE, Programs + "/0407/PATRONSatellite.dll");
        SetEnvironmentVariableW(u"TMP", u"C:\\Temp");
        RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\Lumavault Client\\Location")
            .SetString(u"C:\\Program Files\\Pelam\\Lumavault", u"Programs");
        // 0x0407 is German, and its hex digits name the folder that the satellite was copied to;
        // the German text checked further down depends on both.
        LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"LangId", 0x0407);
        Register(ClsidTempFileStream);
        Register(ClsidConnectionPoint);
    }

    static void Register(const CLSID& Clsid)
    {
        // A GUID in braces has 38 characters, so 40 leave room for the terminator.
        WCHAR Id[40];
        StringFromGUID2(Clsid, Id, 40);
        std::u16string Key = std::u16string(u"CLSID\\") + Id + u"\\InprocServer32";
        // The path goes into the key's default value, which is where COM looks for an in-process
        // server.
        RegistryKey(HKEY_CLASSES_ROOT, Key.c_str()).SetString(ServerPath, NULL);
    }

    // Joins the names with semicolons, so empty text means that no temporary file is left.
    static std::u16string TempFiles()
    {
        std::u16string Names;
        WIN32_FIND_DATAW Data;
        HANDLE Find = FindFirstFileW(u"C:\\Temp\\*.TMP", &Data);
        // No match is reported this way too, and such a handle must not reach FindNextFileW or
        // FindClose.
        if (Find == INVALID_HANDLE_VALUE)
            return Names;
        do
            Names += std::u16string(Data.cFileName) + u";";
        while (FindNextFileW(Find, &Data));
        FindClose(Find);
        return Names;
    }
};

TEST_F(ComServerTest, FileStreamFromTheRegisteredServer)
{
    IStream* Stream = NULL;
    ASSERT_EQ(CoCreateInstance(ClsidTempFileStream, NULL, CLSCTX_INPROC_SERVER, IID_IStream, (void**)&Stream), S_OK);
    ASSERT_NE(Stream, nullptr);
    EXPECT_NE(TempFiles(), u"");

    ULONG Written = 0;
    ASSERT_EQ(Stream->Write("through the registry", 20, &Written), S_OK);
    EXPECT_EQ(Written, 20u);
    LARGE_INTEGER Start = {};
    // The write left the position at 20, so without going back the read would find nothing.
    ASSERT_EQ(Stream->Seek(Start, STREAM_SEEK_SET, NULL), S_OK);
    char Read[32] = {};
    ULONG Got = 0;
    // Asks for 32 bytes and gets 20: reading short at the end is still S_OK, so Got has to bound
    // the text.
    ASSERT_EQ(Stream->Read(Read, sizeof(Read), &Got), S_OK);
    EXPECT_EQ(std::string(Read, Got), "through the registry");
    STATSTG Stat;
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(Stat.cbSize.QuadPart, 20u);
    EXPECT_EQ(Stat.pwcsName, nullptr);

    // The private id answers with the same stream; IMarshal through the
    // free-threaded marshaler, whose identity is the stream's.
    {
        // The inner scope releases these holders before the counts are checked below; one of them
        // still alive would make AddRef answer more than 2.
        LvComPtr<IStream> Same;
        ASSERT_EQ(Stream->QueryInterface(IID_CStreamOnFile, Same.PutVoid()), S_OK);
        EXPECT_EQ(Same.Get(), Stream);
        LvComPtr<IMarshal> Marshal;
        ASSERT_EQ(Stream->QueryInterface(IID_IMarshal, Marshal.PutVoid()), S_OK);
        LvComPtr<IUnknown> Identity, StreamIdentity;
        ASSERT_EQ(Marshal->QueryInterface(IID_IUnknown, Identity.PutVoid()), S_OK);
        ASSERT_EQ(Stream->QueryInterface(IID_IUnknown, StreamIdentity.PutVoid()), S_OK);
        // Two interface pointers belong to one COM object when their IUnknown pointers are equal,
        // so this comparison is the test of identity.
        EXPECT_EQ(Identity.Get(), StreamIdentity.Get());
    }

    // The server started its core and its satellite as a module does.
    HMODULE Server = LoadLibraryW(ServerPath);
    ASSERT_NE(Server, nullptr);
    auto ResourceText = (int (*)(WCHAR*, int))GetProcAddress(Server, "TestServer_ResourceText");
    ASSERT_NE(ResourceText, nullptr);
    WCHAR Text[64];
    EXPECT_GT(ResourceText(Text, 64), 0);
    EXPECT_EQ(std::u16string(Text), u"Verbindung wird hergestellt");
    FreeLibrary(Server);

    // Its objects keep the server; the last release deletes the temporary
    // file and lets it go.
    CoFreeUnusedLibraries();
    EXPECT_EQ(Stream->AddRef(), 2u);
    Stream->Release();
    EXPECT_EQ(Stream->Release(), 0u);
    EXPECT_EQ(TempFiles(), u"");
    CoFreeUnusedLibraries();
    // Server is only a stale handle value by now; the failed lookup is the sign that the module
    // was unloaded.
    EXPECT_EQ(GetProcAddress(Server, "TestServer_ResourceText"), nullptr);
}

TEST_F(ComServerTest, ConnectionPointFromTheRegisteredServer)
{
    IConnectionPoint* Point = NULL;
    ASSERT_EQ(CoCreateInstance(ClsidConnectionPoint, NULL, CLSCTX_INPROC_SERVER, IID_IConnectionPoint,
                               (void**)&Point),
              S_OK);
    // The sinks belong to the test while the point lives in the server, so the point must give its
    // references back before this array goes.
    Sink Sinks[5];
    DWORD Cookie = 0;
    for (DWORD i = 0; i < 4; i++) {
        ASSERT_EQ(Point->Advise(&Sinks[i], &Cookie), S_OK);
        EXPECT_EQ(Cookie, i + 1);
    }
    EXPECT_EQ(Point->Advise(&Sinks[4], &Cookie), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(Sinks[4].Refs, 1u);
    // With the last reference gone the point releases the four sinks it took, which the loop below
    // confirms.
    EXPECT_EQ(Point->Release(), 0u);
    for (const Sink& S : Sinks)
        EXPECT_EQ(S.Refs, 1u);
    // Points at itself to be non-null, so the last check proves that a failed creation clears it.
    void* Object = &Object;
    EXPECT_EQ(CoCreateInstance(ClsidConnectionPoint, NULL, CLSCTX_INPROC_SERVER, IID_IStream, &Object),
              E_NOINTERFACE);
    EXPECT_EQ(Object, nullptr);
}
}

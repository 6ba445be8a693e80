// LVSvrMap as its callers see it: registered by plvregsvr with its type
// library, and its plain exports by name and by ordinal.
#include "lvservermap.h"

#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "gdi/gdi.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// The fixture gives each test its own root, so a test that needs the classes runs plvregsvr
// itself, and tests that call only plain exports load the module without registering it.
class ServerMapModuleTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // The objects a test made are released when its body ends, so COM can unload the module
        // here, before the root it was registered in is torn down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A missing key or value gives "(none)", which shows up in a failed comparison instead of
    // stopping the test. A null name reads the key's default value.
    static std::u16string ClassesText(const std::u16string& key, const WCHAR* name = NULL)
    {
        WCHAR Text[MAX_PATH];
        if (RegistryKey(HKEY_CLASSES_ROOT, key.c_str()).QueryString(name, MAX_PATH, Text) != ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }
};

// GetProcAddress returns an untyped pointer, so nothing checks these two signatures against the
// exports. If an export changes its parameters, the typedef must follow or the call goes wrong at
// run time.
typedef int (*IconIndexRoutine)(SHORT, DWORD, BOOL, int*);
typedef int (*LoadIconRoutine)(SHORT, DWORD, BOOL, HICON*, HICON*, int*);

TEST_F(ServerMapModuleTest, RegistersItsClassesAndTypeLibrary)
{
    int Status = -1;
    // Registration runs in a separate program, and everything below reads what it left in the
    // registry, so a bad exit status ends the test with the program's output.
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "LVSvrMap.dll"}, &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Out;
    struct Case {
        const WCHAR* Name;
        const WCHAR* Clsid;
    } Cases[] = {
        {u"PropCollection", u"{59896A42-17F2-11D5-BC0E-000086139E6F}"},
        {u"CustomProp", u"{F404F8C1-1804-11D5-BC0E-000086139E6F}"},
        {u"Server", u"{EBCBF112-4D75-11D3-BF99-000086139E6F}"},
        {u"Store", u"{EBCBF110-4D75-11D3-BF99-000086139E6F}"},
    };
    for (const Case& C : Cases) {
        // The keys are followed in both directions: class id to versioned and plain ProgID, plain
        // ProgID through CurVer to the versioned one, and from there back to the class id. For
        // Server that is LVServerMap.Server to LVServerMap.Server.1.
        std::u16string Key = std::u16string(u"CLSID\\") + C.Clsid;
        std::u16string ProgId = std::u16string(u"LVServerMap.") + C.Name;
        EXPECT_EQ(ClassesText(Key + u"\\ProgID"), ProgId + u".1");
        EXPECT_EQ(ClassesText(Key + u"\\VersionIndependentProgID"), ProgId);
        EXPECT_EQ(ClassesText(Key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
        EXPECT_EQ(ClassesText(Key + u"\\TypeLib"), u"{EBCBF101-4D75-11D3-BF99-000086139E6F}");
        EXPECT_EQ(ClassesText(ProgId + u"\\CurVer"), ProgId + u".1");
        EXPECT_EQ(ClassesText(ProgId + u".1\\CLSID"), C.Clsid);
    }
    LvComPtr<ITypeLib> Library;
    // The version is part of the lookup: the library must be registered as 1.5.
    ASSERT_EQ(LoadRegTypeLib(LIBID_LVServerMap, 1, 5, LANG_NEUTRAL, Library.Put()), S_OK);
    for (const IID* Iid : {&IID_IPropCollection, &IID_ICustomProp, &IID_IServer, &IID_IStore}) {
        LvComPtr<ITypeInfo> Info;
        EXPECT_EQ(Library->GetTypeInfoOfGuid(*Iid, Info.Put()), S_OK);
    }
    Library.Reset();

    // Both classes are made by ProgID and named through their type information.
    struct Member {
        const WCHAR* ProgId;
        const WCHAR* Name;
        DISPID Id;
    } Members[] = {{u"LVServerMap.PropCollection", u"Find", 15},
                   {u"LVServerMap.PropCollection.1", u"NextPos", 9},
                   {u"LVServerMap.CustomProp", u"Attribute", 6},
                   {u"LVServerMap.Server", u"AuthToken", 0xf},
                   {u"LVServerMap.Server.1", u"ConnectionParam", 0x84},
                   {u"LVServerMap.Store", u"SelectDialogOption", 0x1c},
                   {u"LVServerMap.Store.1", u"Find", 0xc}};
    for (const Member& M : Members) {
        CLSID Clsid;
        ASSERT_EQ(CLSIDFromProgID(M.ProgId, &Clsid), S_OK);
        LvComPtr<IDispatch> Object;
        ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Object.PutVoid()), S_OK);
        // The interface takes a non-const string, hence the cast; the name is only read.
        LPOLESTR Names[1] = {(LPOLESTR)M.Name};
        // -1 is DISPID_UNKNOWN and matches no row, so a lookup that writes nothing cannot pass.
        DISPID Id = -1;
        EXPECT_EQ(Object->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), S_OK);
        EXPECT_EQ(Id, M.Id);
    }
}

TEST_F(ServerMapModuleTest, ExportsByNameAndOrdinal)
{
    HMODULE Module = LoadLibraryW(u"LVSvrMap.dll");
    ASSERT_NE(Module, (HMODULE)NULL);
    struct Case {
        const char* Name;
        WORD Ordinal;
    } Cases[] = {{"GetServerMapIconIndex", 101}, {"LoadServerMapIcon", 102}, {"GetServerMapSnaps", 201}};
    for (const Case& C : Cases) {
        FARPROC ByName = GetProcAddress(Module, C.Name);
        EXPECT_NE(ByName, (FARPROC)NULL) << C.Name;
        // An ordinal is passed as a pointer whose high part is zero and whose low word is the
        // number. Name and ordinal must lead to the same address.
        EXPECT_EQ(GetProcAddress(Module, (LPCSTR)(ULONG_PTR)C.Ordinal), ByName) << C.Name;
    }
    // 103 lies in the gap between 102 and 201 and must stay unassigned.
    EXPECT_EQ(GetProcAddress(Module, (LPCSTR)(ULONG_PTR)103), (FARPROC)NULL);
    EXPECT_TRUE(FreeLibrary(Module));
}

// An open item has the closed index plus 10: type 2 without flags is 4 closed and 14 open. For
// type 1, 0x800 gives 0, no flag gives 1, and 0x1000 gives 3 even beside 0x2000. With 0x08000000
// type 1 becomes 8 and type 2 becomes 9, whatever the lower flags in these rows. The unknown type
// -3 falls back to 1.
TEST_F(ServerMapModuleTest, IconIndexOfMapsAndCollections)
{
    HMODULE Module = LoadLibraryW(u"LVSvrMap.dll");
    ASSERT_NE(Module, (HMODULE)NULL);
    auto IconIndex = (IconIndexRoutine)GetProcAddress(Module, (LPCSTR)(ULONG_PTR)101);
    ASSERT_NE(IconIndex, (IconIndexRoutine)NULL);
    struct Case {
        SHORT Type;
        DWORD Flags;
        BOOL Open;
        int Index;
    } Cases[] = {
        {1, 0x800 | 0x1000, FALSE, 3}, {1, 0x800, FALSE, 0},         {1, 0, FALSE, 1},
        {0, 0x800 | 0x2000, FALSE, 2}, {1, 0x2000 | 0x1000, TRUE, 13}, {1, 0x08000000 | 0x800, FALSE, 8},
        {1, 0x08000000, TRUE, 18},     {2, 0x08000000 | 0x1000, FALSE, 9}, {2, 0x08000000, TRUE, 19},
        {2, 0, FALSE, 4},              {20, 0, FALSE, 5},              {5, 0, TRUE, 16},
        {6, 0x1000, FALSE, 7},         {-3, 0, FALSE, 1},
    };
    for (const Case& C : Cases) {
        int Index = -1;
        EXPECT_EQ(IconIndex(C.Type, C.Flags, C.Open, &Index), 0);
        EXPECT_EQ(Index, C.Index) << C.Type << " " << std::hex << C.Flags << " " << C.Open;
    }
    // The module holds no icon pictures: both handles come out null, and
    // the index is still given.
    auto LoadIcons = (LoadIconRoutine)GetProcAddress(Module, (LPCSTR)(ULONG_PTR)102);
    ASSERT_NE(LoadIcons, (LoadIconRoutine)NULL);
    // Both handles start as 1, so the nulls checked below must have been written by the routine.
    HICON Large = (HICON)1, Small = (HICON)1;
    int Index = -1;
    EXPECT_EQ(LoadIcons(2, 0, TRUE, &Large, &Small, &Index), 0);
    EXPECT_EQ(Index, 14);
    EXPECT_EQ(Large, (HICON)NULL);
    EXPECT_EQ(Small, (HICON)NULL);
    // The index pointer is optional: a caller that wants only the icons may pass null.
    EXPECT_EQ(LoadIcons(1, 0, FALSE, &Large, &Small, NULL), 0);
    EXPECT_TRUE(FreeLibrary(Module));
}

// A script drives a Server object made by ProgID through IDispatch alone.
TEST_F(ServerMapModuleTest, AServerObjectAnswersScriptsByName)
{
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "LVSvrMap.dll"}, &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Out;
    CLSID Clsid;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
    LvComPtr<IDispatch> Server;
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Server.PutVoid()), S_OK);
    // Looks the id up by name for each call, as a script engine does. A failed lookup is noted and
    // yields DISPID_UNKNOWN, so the Invoke that follows fails too.
    auto IdOf = [&](const WCHAR* name) {
        LPOLESTR Names[1] = {(LPOLESTR)name};
        DISPID Id = DISPID_UNKNOWN;
        EXPECT_EQ(Server->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), S_OK);
        return Id;
    };
    // Put a name and read it back.
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(u"Docs");
    // Automation requires the new value of a property put to be a named argument with this id,
    // hence the count of one named argument in Put.
    DISPID Named = DISPID_PROPERTYPUT;
    DISPPARAMS Put = {Value.Get(), &Named, 1, 1};
    EXPECT_EQ(Server->Invoke(IdOf(u"Name"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &Put, NULL, NULL, NULL), S_OK);
    DISPPARAMS None = {NULL, NULL, 0, 0};
    LvVariant Result;
    EXPECT_EQ(Server->Invoke(IdOf(u"Name"), IID_NULL, 0, DISPATCH_PROPERTYGET, &None, Result.Put(), NULL, NULL), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"Docs");
    // A parameter with an argument: the number of maps a store holds.
    VARIANT Id;
    Id.vt = VT_I4;
    Id.lVal = 18;
    DISPPARAMS ById = {&Id, NULL, 1, 0};
    EXPECT_EQ(
        Server->Invoke(IdOf(u"ConnectionParam"), IID_NULL, 0, DISPATCH_PROPERTYGET, &ById, Result.Put(), NULL, NULL),
        S_OK);
    EXPECT_EQ(Result.Value.vt, VT_I4);
    EXPECT_EQ(Result.Value.lVal, 128);
    // A method's result word: Load of a map no store holds.
    EXPECT_EQ(Server->Invoke(IdOf(u"Load"), IID_NULL, 0, DISPATCH_METHOD, &None, Result.Put(), NULL, NULL), S_FALSE);
    EXPECT_EQ(Result.Value.vt, VT_I4);
    EXPECT_EQ(Result.Value.lVal, -601);
    // Another Server object taken in: ordered by name, case-sensitive.
    LvComPtr<IDispatch> Other;
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Other.PutVoid()), S_OK);
    // Invoke takes arguments last to first, so Args[1] is the first parameter, the other object,
    // and Args[0] the second. The array borrows the pointer without a reference of its own and
    // must not be cleared; Other keeps the object alive.
    VARIANT Args[2];
    Args[1].vt = VT_DISPATCH;
    Args[1].pdispVal = Other.Get();
    Args[0].vt = VT_I4;
    Args[0].lVal = 0;
    DISPPARAMS Pair = {Args, NULL, 2, 0};
    EXPECT_EQ(Server->Invoke(IdOf(u"Compare"), IID_NULL, 0, DISPATCH_METHOD, &Pair, Result.Put(), NULL, NULL), S_OK);
    EXPECT_EQ(Result.Value.vt, VT_I4);
    // Other was just made and has no name, so the comparison is "Docs" against an empty string;
    // only the sign of the result is checked.
    EXPECT_GT(Result.Value.lVal, 0) << "\"Docs\" after \"\"";
}

}  // namespace

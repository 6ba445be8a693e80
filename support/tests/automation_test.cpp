// A COM server written the way the system's are (interfaces in the IDL
// subset, the class on the dispatch framework), registered by plvregsvr in
// the test root and created by its ProgID; late-bound calls through its
// generated tables, its events on a sink of the framework, aggregation by
// an outer object, and the class gone again after plvregsvr -u.
#include "disptest.h"

#include "com/active.h"
#include "support/bstring.h"
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/dispatchroot.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <string>
#include <vector>

namespace {

// Any failure to open counts as absence, not just a missing key.
bool KeyExists(HKEY Root, const std::u16string& Key)
{
    HKEY Handle;
    if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_QUERY_VALUE, &Handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(Handle);
    return true;
}

// The overloads pick the variant type from the argument: V(2) is a VT_I4, V(2.5) a VT_R8 and
// V(u"40") a VT_BSTR. The test tables rely on this to offer the same parameter in different types.
VARIANT V(LONG Value)
{
    VARIANT R;
    VariantInit(&R);
    R.vt = VT_I4;
    R.lVal = Value;
    return R;
}
VARIANT V(double Value)
{
    VARIANT R;
    VariantInit(&R);
    R.vt = VT_R8;
    R.dblVal = Value;
    return R;
}
// The new BSTR belongs to whoever holds the variant; CallByName frees the ones passed to it as
// arguments.
VARIANT V(const char16_t* Text)
{
    VARIANT R;
    VariantInit(&R);
    R.vt = VT_BSTR;
    R.bstrVal = SysAllocString(Text);
    return R;
}
VARIANT Bool(bool Value)
{
    VARIANT R;
    VariantInit(&R);
    R.vt = VT_BOOL;
    // An automation true is VARIANT_TRUE, which is -1 and not the 1 of a C++ bool.
    R.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    return R;
}

// Converts into a variant of its own, so the value passed in stays as it was. What cannot be
// converted yields a marker with the last digit of its type, so that a comparison fails with a
// readable text instead of stopping the test: type 9 gives "<vt 9>".
std::u16string TextOf(const VARIANT& Value)
{
    LvVariant Text;
    if (FAILED(VariantChangeType(Text.Get(), &Value, 0, VT_BSTR)))
        return u"<vt " + std::u16string(1, (char16_t)(u'0' + Value.vt % 10)) + u">";
    return std::u16string(Text.Value.bstrVal, SysStringLen(Text.Value.bstrVal));
}

// A named argument: a parameter name, or NULL for a property put's value.
struct Named {
    // NULL here makes CallByName use DISPID_PROPERTYPUT and look up no name.
    const char16_t* Name;
    VARIANT Value;
};

// Invoke by names as a script engine calls: the ids from GetIDsOfNames,
// named arguments first, then the positional ones in reverse order.
struct CallResult {
    HRESULT Hr;
    VARIANT Result;
    // Index into the reversed argument array, not the position in the call; it stays 0xFFFFFFFF
    // when Invoke does not set it.
    UINT ArgErr;
};

// Takes over the variants passed in: they are copied bit by bit into one array and cleared at the
// end, whether or not the call was made. The caller must not use or clear them afterwards, but
// does have to clear Result.
CallResult CallByName(IDispatch* Object, const char16_t* Member, WORD Flags, std::vector<VARIANT> Positional,
                      std::vector<Named> NamedArgs = {})
{
    std::vector<LPOLESTR> Names = {(LPOLESTR)Member};
    for (const Named& N : NamedArgs)
        if (N.Name != NULL)
            Names.push_back((LPOLESTR)N.Name);
    std::vector<DISPID> Ids(Names.size(), 0);
    CallResult R{};
    VariantInit(&R.Result);
    R.ArgErr = 0xFFFFFFFF;
    // The member's name comes first and the parameter names follow, as GetIDsOfNames expects, so
    // Ids[0] is the member and the rest are its named parameters.
    R.Hr = Object->GetIDsOfNames(IID_NULL, Names.data(), (UINT)Names.size(), LOCALE_USER_DEFAULT, Ids.data());
    std::vector<VARIANTARG> Args;
    std::vector<DISPID> NamedIds;
    // Index 0 is the member's own id. A nameless entry does not move this index on, because it was
    // not put into Names either.
    size_t NextName = 1;
    for (const Named& N : NamedArgs) {
        Args.push_back(N.Value);
        NamedIds.push_back(N.Name != NULL ? Ids[NextName++] : DISPID_PROPERTYPUT);
    }
    // Describe with "ab" and the named SUFFIX "s" and factor 3 gives the array "s", 3, "ab". The
    // two named ids describe its first two entries, and the positional one comes last.
    for (size_t i = Positional.size(); i-- > 0;)
        Args.push_back(Positional[i]);
    // After a failed name lookup Hr keeps that failure and Invoke is not tried, yet the arguments
    // are still freed below.
    if (SUCCEEDED(R.Hr)) {
        DISPPARAMS Params = {Args.data(), NamedIds.data(), (UINT)Args.size(), (UINT)NamedIds.size()};
        R.Hr = Object->Invoke(Ids[0], IID_NULL, LOCALE_USER_DEFAULT, Flags, &Params, &R.Result, NULL, &R.ArgErr);
    }
    // Invoke leaves its arguments to the caller. For a VT_BYREF argument this clears just the
    // variant and leaves the storage it points to, which is how tests can read their variables
    // afterwards.
    for (VARIANTARG& A : Args)
        VariantClear(&A);
    return R;
}

// Fixture that puts the server module into the test root but does not register it; each test
// chooses how that is done.
class AutomationTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base class has to come first, since the folder and the copy below go into the root
        // it sets up.
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Servers", NULL));
        // The copy goes by the host's path, Root() + "/C", which is where the client path
        // "C:\Servers" leads.
        std::filesystem::copy_file(PLV_DISP_SERVER, Root() + "/C/Servers/DispTest.dll");
    }
    void TearDown() override
    {
        // Lets COM unload servers that have no objects left before the base class takes its turn.
        // The test's own pointers are locals and have been released by now.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // plvregsvr's output; its exit status in *Status.
    static std::string RegSvr(const std::vector<std::string>& Arguments, int* Status)
    {
        // The program goes first in its own argument list. Status comes back as a wait status, so
        // the tests take exit codes from it with WEXITSTATUS; a plain 0 still means success.
        std::vector<std::string> Argv = {PLV_REGSVR};
        Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
        return PlvTest_RunProgram(Argv, Status, {}, -1, -1, true);
    }
    static void Register(const std::vector<std::string>& Options = {})
    {
        // Options must stand before the module path on the tool's command line.
        std::vector<std::string> Arguments = Options;
        Arguments.push_back("C:\\Servers\\DispTest.dll");
        int Status = -1;
        std::string Output = RegSvr(Arguments, &Status);
        // A failed assertion leaves this helper but not the calling test, which then stops at its
        // check of Create's pointer.
        ASSERT_EQ(Status, 0) << Output;
    }

    // Uses EXPECT because ASSERT cannot return a value. On failure the pointer comes back null,
    // which is why callers assert on it before their first call.
    LvComPtr<IDispTest> Create()
    {
        CLSID Clsid;
        LvComPtr<IDispTest> Object;
        EXPECT_EQ(CLSIDFromProgID(u"PlvDispTest.DispTest", &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispTest, Object.PutVoid()), S_OK);
        return Object;
    }
};

// Goes through a whole life of the class: registration, lookup by each kind of key, creation, and
// then the same lookups failing after removal.
TEST_F(AutomationTest, RegisteredByTheToolCreatedByProgIdAndGoneAfterUnregistering)
{
    int Status = -1;
    std::string Output = RegSvr({"C:\\Servers\\DispTest.dll"}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Output, "C:\\Servers\\DispTest.dll: DllRegisterServer 0x00000000\n");
    std::u16string Clsid = Guid_Text(CLSID_DispTest), Iid = Guid_Text(IID_IDispTest);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + Clsid + u"\\InprocServer32"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + Iid + u"\\TypeLib"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + Guid_Text(DIID_DDispTestEvents)));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\" + Guid_Text(LIBID_PlvDispTestLib) + u"\\1.0\\0\\win64"));

    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    LPOLESTR ProgId = NULL;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_DispTest, &ProgId), S_OK);
    // Creation used the ProgID without a version; the way back from the class id gives the
    // versioned one.
    EXPECT_EQ(std::u16string(ProgId), u"PlvDispTest.DispTest.1");
    CoTaskMemFree(ProgId);
    LvComPtr<ITypeLib> Library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_PlvDispTestLib, 1, 0, LANG_NEUTRAL, Library.Put()), S_OK);
    LvComPtr<ITypeInfo> Coclass;
    ASSERT_EQ(Library->GetTypeInfoOfGuid(CLSID_DispTest, Coclass.Put()), S_OK);
    INT Flags = 0;
    // Index 1 is the second interface the class lists, its default event source.
    EXPECT_EQ(Coclass->GetImplTypeFlags(1, &Flags), S_OK);
    EXPECT_EQ(Flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    Coclass.Reset();
    // A registered 1.0 does not satisfy a request for a higher minor version, nor for another
    // major one.
    EXPECT_EQ(LoadRegTypeLib(LIBID_PlvDispTestLib, 1, 1, LANG_NEUTRAL, Library.Put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(LIBID_PlvDispTestLib, 2, 0, LANG_NEUTRAL, Library.Put()), TYPE_E_LIBNOTREGISTERED);
    Object.Reset();

    Output = RegSvr({"-u", "C:\\Servers\\DispTest.dll"}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Output, "C:\\Servers\\DispTest.dll: DllUnregisterServer 0x00000000\n");
    IUnknown* Gone = NULL;
    // Asking for plain IUnknown makes a missing class the reason for the failure, not a missing
    // interface.
    EXPECT_EQ(CoCreateInstance(CLSID_DispTest, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&Gone),
              REGDB_E_CLASSNOTREG);
    CLSID Id;
    EXPECT_EQ(CLSIDFromProgID(u"PlvDispTest.DispTest", &Id), CO_E_CLASSSTRING);
    EXPECT_EQ(LoadRegTypeLib(LIBID_PlvDispTestLib, 1, 0, LANG_NEUTRAL, Library.Put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + Iid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\" + Guid_Text(LIBID_PlvDispTestLib)));
}

// Pins the tool's exit codes: 1 for a bad command line, 3 for a module that does not load and 4
// for one without the entry point.
TEST_F(AutomationTest, ToolReportsBadCommandsAndModules)
{
    int Status = -1;
    std::string Output = RegSvr({}, &Status);
    EXPECT_EQ(WEXITSTATUS(Status), 1);
    EXPECT_NE(Output.find("usage: plvregsvr"), std::string::npos);
    Output = RegSvr({"--bogus", "C:\\Servers\\DispTest.dll"}, &Status);
    EXPECT_EQ(WEXITSTATUS(Status), 1);
    Output = RegSvr({"C:\\Servers\\Missing.dll"}, &Status);
    EXPECT_EQ(WEXITSTATUS(Status), 3);
    EXPECT_EQ(Output, "C:\\Servers\\Missing.dll: not loaded: The specified module could not be found. (error 126)\n");
    // A file that is no module: the loader's own reason comes with the error.
    std::ofstream(Root() + "/C/Servers/Text.dll") << "no module\n";
    Output = RegSvr({"C:\\Servers\\Text.dll"}, &Status);
    EXPECT_EQ(WEXITSTATUS(Status), 3);
    EXPECT_NE(Output.find("C:\\Servers\\Text.dll: not loaded: The file is not a valid module. (error 193)"),
              std::string::npos)
        << Output;
    // The loader's own message names the host path, while the tool's line names the client path it
    // was given.
    EXPECT_NE(Output.find("LoadLibraryW: " + Root() + "/C/Servers/Text.dll: "), std::string::npos) << Output;
    // This module loads but exports no DllRegisterServer, which separates code 4 from code 3.
    std::filesystem::copy_file(PLV_PLAIN_MODULE, Root() + "/C/Servers/Plain.dll");
    Output = RegSvr({"C:\\Servers\\Plain.dll", "C:\\Servers\\DispTest.dll"}, &Status);
    EXPECT_EQ(WEXITSTATUS(Status), 4);    // the first failure decides; the second module is still done
    EXPECT_EQ(Output, "C:\\Servers\\Plain.dll: no DllRegisterServer\n"
                      "C:\\Servers\\DispTest.dll: DllRegisterServer 0x00000000\n");
}

TEST_F(AutomationTest, PerUserRegistrationIsReadBeforeTheMachines)
{
    Register({"--user"});
    std::u16string Clsid = Guid_Text(CLSID_DispTest);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\" + Clsid + u"\\InprocServer32"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\PlvDispTest.DispTest\\CLSID"));
    // HKEY_CLASSES_ROOT does not show the user's entries here. Since the class can still be
    // created below, creation must look through the user's classes as well as the machine's.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + Clsid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"PlvDispTest.DispTest"));
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    LONG Sum = 0;
    EXPECT_EQ(Object->Add(2, 3, &Sum), S_OK);
    EXPECT_EQ(Sum, 5);
    Object.Reset();
    LvComPtr<ITypeLib> Library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_PlvDispTestLib, 1, 0, LANG_NEUTRAL, Library.Put()), S_OK);
    Library.Reset();

    // Removal has to name the same hive as the registration did, so --user is given again.
    Register({"-u", "--user"});
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\" + Clsid));
    IUnknown* Gone = NULL;
    EXPECT_EQ(CoCreateInstance(CLSID_DispTest, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&Gone),
              REGDB_E_CLASSNOTREG);
}

// Runs a table of calls on one object. Row order matters: the get of Value expects the initial 0,
// and the values put by the later rows are read back after the loop.
TEST_F(AutomationTest, LateBoundCallsCoerceCheckAndNameTheirArguments)
{
    Register();
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    // Expected numbers follow from coercion: "40" and 2.5 add up to 42, because 2.5 rounds to the
    // even 2. 3e9 overflows because a VT_I4 ends at 2147483647. ArgErr counts from the last
    // argument, so a bad first argument of two is 1 and a bad second one is 0.
    struct Case {
        const char* Title;
        const char16_t* Member;
        WORD Flags;
        std::vector<VARIANT> Positional;
        std::vector<Named> NamedArgs;
        HRESULT Hr;
        const char16_t* Result;    // as text; NULL when there is none
        UINT ArgErr;               // rgvarg index, for the failures that name one
    } Cases[] = {
        {"plain call", u"Add", DISPATCH_METHOD, {V(2), V(3)}, {}, S_OK, u"5", 0},
        {"names ignore case", u"aDD", DISPATCH_METHOD, {V(2), V(3)}, {}, S_OK, u"5", 0},
        {"texts and doubles coerced", u"Add", DISPATCH_METHOD, {V(u"40"), V(2.5)}, {}, S_OK, u"42", 0},
        {"wrong type, first argument", u"Add", DISPATCH_METHOD, {V(u"x"), V(1)}, {}, DISP_E_TYPEMISMATCH, NULL, 1},
        {"wrong type, second argument", u"Add", DISPATCH_METHOD, {V(1), V(u"y")}, {}, DISP_E_TYPEMISMATCH, NULL, 0},
        {"overflow", u"Add", DISPATCH_METHOD, {V(3e9), V(1)}, {}, DISP_E_OVERFLOW, NULL, 1},
        {"too few", u"Add", DISPATCH_METHOD, {V(1)}, {}, DISP_E_PARAMNOTOPTIONAL, NULL, 0},
        {"too many", u"Add", DISPATCH_METHOD, {V(1), V(2), V(3)}, {}, DISP_E_BADPARAMCOUNT, NULL, 0},
        {"missing optional", u"Describe", DISPATCH_METHOD, {V(u"ab"), V(2)}, {}, S_OK, u"ab x2 (none)", 0},
        {"given optional", u"Describe", DISPATCH_METHOD, {V(u"ab"), V(1.5), V(7)}, {}, S_OK, u"ab x1.5 7", 0},
        {"named arguments", u"Describe", DISPATCH_METHOD, {V(u"ab")}, {{u"SUFFIX", V(u"s")}, {u"factor", V(3)}},
         S_OK, u"ab x3 s", 0},
        {"named twice", u"Describe", DISPATCH_METHOD, {V(u"ab")}, {{u"factor", V(1)}, {u"factor", V(3)}},
         DISP_E_PARAMNOTFOUND, NULL, 1},
        {"named over positional", u"Add", DISPATCH_METHOD, {V(1), V(2)}, {{u"a", V(3)}}, DISP_E_BADPARAMCOUNT, NULL, 0},
        {"enum and dates", u"Stamp", DISPATCH_METHOD, {Bool(true), V(u"16 Dec 2026")}, {}, S_OK, u"on 12/16/2026", 0},
        {"property get as method", u"Value", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, {}, S_OK, u"0", 0},
        {"named put", u"Name", DISPATCH_PROPERTYPUT, {}, {{NULL, V(42)}}, S_OK, NULL, 0},
        {"put of an enum", u"Mode", DISPATCH_PROPERTYPUT, {}, {{NULL, V(u"4")}}, S_OK, NULL, 0},
        {"member's own failure", u"Mode", DISPATCH_PROPERTYPUT, {}, {{NULL, V(3)}}, E_INVALIDARG, NULL, 0},
        {"failure passed on", u"Fail", DISPATCH_METHOD, {V((LONG)E_ACCESSDENIED)}, {}, E_ACCESSDENIED, NULL, 0},
        {"put of a method", u"Add", DISPATCH_PROPERTYPUT, {}, {{NULL, V(1)}}, DISP_E_MEMBERNOTFOUND, NULL, 0},
        {"get of a method", u"Fail", DISPATCH_PROPERTYGET, {V(1)}, {}, DISP_E_MEMBERNOTFOUND, NULL, 0},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        CallResult R = CallByName(Object.Get(), C.Member, C.Flags, C.Positional, C.NamedArgs);
        EXPECT_EQ(R.Hr, C.Hr);
        if (C.Result != NULL) {
            EXPECT_EQ(TextOf(R.Result), C.Result);
        } else {
            // A failed call and a property put alike must leave the result empty.
            EXPECT_EQ(R.Result.vt, VT_EMPTY);
        }
        // Just these failures name an argument. The 0 in the other rows is a filler and is not
        // compared.
        if (C.Hr == DISP_E_TYPEMISMATCH || C.Hr == DISP_E_OVERFLOW || C.Hr == DISP_E_PARAMNOTFOUND) {
            EXPECT_EQ(R.ArgErr, C.ArgErr);
        }
        VariantClear(&R.Result);
    }
    // The puts above reached the object.
    LvBstr Name;
    ASSERT_EQ(Object->get_Name(Name.Put()), S_OK);
    // The number 42 was put into a text property and arrived as text.
    EXPECT_EQ(std::u16string(Name.Get()), u"42");
    DispTestMode Mode = ModePlain;
    EXPECT_EQ(Object->get_Mode(&Mode), S_OK);
    // The put of the text "4" was coerced to the enum. The later put of 3 was refused and must not
    // have changed it.
    EXPECT_EQ(Mode, ModeLower);

    // Names the object does not know, ids it does not have, other interfaces.
    LPOLESTR Names[2] = {(LPOLESTR)u"Add", (LPOLESTR)u"c"};
    DISPID Ids[2] = {0, 0};
    // One unknown name fails the whole lookup, but the names that are known still get their ids,
    // and the unknown one gets DISPID_UNKNOWN.
    EXPECT_EQ(Object->GetIDsOfNames(IID_NULL, Names, 2, 0, Ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Ids[0], 2);
    EXPECT_EQ(Ids[1], DISPID_UNKNOWN);
    Names[0] = (LPOLESTR)u"Subtract";
    EXPECT_EQ(Object->GetIDsOfNames(IID_NULL, Names, 1, 0, Ids), DISP_E_UNKNOWNNAME);
    DISPPARAMS None = {};
    EXPECT_EQ(Object->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &None, NULL, NULL, NULL), DISP_E_MEMBERNOTFOUND);
    // The reserved interface argument must be IID_NULL; a real interface id is refused even with a
    // valid member id.
    EXPECT_EQ(Object->Invoke(2, IID_IDispTest, 0, DISPATCH_METHOD, &None, NULL, NULL, NULL), DISP_E_UNKNOWNINTERFACE);
}

// The support library's late-bound helpers on the registered class.
TEST_F(AutomationTest, GetObjectFindsTheRunningInstanceUnlessToldToMakeOne)
{
    Register();
    LvComPtr<IDispTest> Running = Create();
    ASSERT_NE(Running.Get(), nullptr);
    // The 7 marks this instance. A newly made object answers 0, so Value alone tells which object
    // was found.
    Running->put_Value(7);
    // Keeps the text alive for as long as the rows hold its c_str().
    const std::u16string ClassText = Guid_Text(CLSID_DispTest);
    struct Case {
        const char* What;
        const WCHAR* Class;
        DWORD Flags;
        bool Entered;
        HRESULT Result;
        LONG Value;    // -1: none
    } Cases[] = {
        {"running, by class id", ClassText.c_str(), 0, true, S_OK, 7},
        {"running, by ProgID", u"PlvDispTest.DispTest", 0x1, true, S_OK, 7},
        {"a new one asked for", ClassText.c_str(), 0x10, true, S_OK, 0},
        {"none running", ClassText.c_str(), 0, false, S_OK, 0},
        {"none running, started", u"PlvDispTest.DispTest", 0x1, false, S_OK, 0},
        {"no such class", u"PlvDispTest.Missing", 0, false, CO_E_CLASSSTRING, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        DWORD Entry = 0;
        if (C.Entered) {
            // Registered anew for each row that wants a running instance and revoked at its end,
            // so that the "none running" rows really find none. A strong registration holds a
            // reference of its own until it is revoked.
            ASSERT_EQ(RegisterActiveObject(Running.Get(), CLSID_DispTest, ACTIVEOBJECT_STRONG, &Entry), S_OK);
        }
        // Starts as a non-null pointer that is no dispatch object. The row with the missing class
        // therefore passes only if the helper sets it to NULL on failure; otherwise the calls
        // below would go through it.
        IDispatch* Found = (IDispatch*)this;
        EXPECT_EQ(Dispatch_GetObject(C.Class, &Found, C.Flags), C.Result);
        LONG Value = -1;
        if (Found != NULL) {
            VARIANT Got;
            EXPECT_EQ(Dispatch_GetProperty(Found, u"Value", &Got), S_OK);
            Value = Got.lVal;
            Found->Release();
        }
        EXPECT_EQ(Value, C.Value);
        if (C.Entered) {
            EXPECT_EQ(RevokeActiveObject(Entry, NULL), S_OK);
        }
    }
}

TEST_F(AutomationTest, PropertiesAndTextCallsThroughTheHelpers)
{
    Register();
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    LvVariant Name;
    // Name.Value is a plain VARIANT, so the BSTR made by V is stored in it without another copy.
    Name.Value = V(u"Brücke");
    EXPECT_EQ(Dispatch_PutProperty(Object.Get(), u"Name", Name.Value), S_OK);
    Name.Reset();
    EXPECT_EQ(Dispatch_PutProperty(Object.Get(), u"NoSuch", Name.Value), DISP_E_UNKNOWNNAME);
    struct Case {
        const WCHAR* Property;
        VARTYPE Wanted;
        // The 1 expected for a wrong type is a success code to SUCCEEDED, so a caller must compare
        // with S_OK or look at the type it got.
        HRESULT Result;
        VARTYPE Got;
    } Cases[] = {
        {u"Name", VT_BSTR, S_OK, VT_BSTR},
        {u"Name", VT_EMPTY, S_OK, VT_BSTR},    // any type
        {u"Name", VT_I4, 1, VT_EMPTY},         // another type is not handed out
        {u"Value", VT_I4, S_OK, VT_I4},
        {u"NoSuch", VT_I4, DISP_E_UNKNOWNNAME, VT_EMPTY},
    };
    for (const Case& C : Cases) {
        // A fresh holder for each row, so that an expected VT_EMPTY cannot be confused with what
        // an earlier row left.
        LvVariant Out;
        std::string What = WString(C.Property).GetNarrow();
        EXPECT_EQ(Dispatch_GetProperty(Object.Get(), C.Property, C.Wanted, Out.Get()), C.Result) << What;
        EXPECT_EQ(Out.Value.vt, C.Got) << What;
        if (Out.Value.vt == VT_BSTR) {
            EXPECT_EQ(std::u16string(Out.Value.bstrVal), u"Brücke");
        }
    }
    // A text call that returns no object answers 1; an object comes AddRef'd.
    IDispatch* Returned = (IDispatch*)1;
    // Split answers with an array, not an object. Returned was set to a non-null value before the
    // call, so the check for null shows that the helper cleared it.
    EXPECT_EQ(Dispatch_InvokeWithText(Object.Get(), u"Split", u"ab", &Returned), 1);
    EXPECT_EQ(Returned, nullptr);
    EXPECT_EQ(Dispatch_InvokeWithText(Object.Get(), u"NoSuch", u"ab", &Returned), DISP_E_UNKNOWNNAME);
    CDispatchHelper Call(Dispatch_GetDispId(Object.Get(), u"Child"), DISPATCH_METHOD, 0);
    ASSERT_EQ(Call.Invoke(Object.Get()), S_OK);
    EXPECT_EQ(Call.GetResult().vt, VT_DISPATCH);
    LvComPtr<IDispatch> Child;
    // The helper's pointer already carries a reference for the caller; Attach takes it over
    // without adding another, which would never be released.
    Child.Attach(Call.GetResultDispatch());
    ASSERT_NE(Child.Get(), nullptr);
    LvVariant Value;
    EXPECT_EQ(Dispatch_GetProperty(Child.Get(), u"Value", VT_I4, Value.Get()), S_OK);
    Child.Reset();
    CDispatchHelper Text(Dispatch_GetDispId(Object.Get(), u"Name"), DISPATCH_PROPERTYGET, 0);
    ASSERT_EQ(Text.Invoke(Object.Get()), S_OK);
    // A text result gives no object, and asking for one yields null instead of a misread pointer.
    EXPECT_EQ(Text.GetResultDispatch(), nullptr);
}

TEST_F(AutomationTest, ByReferenceArraysAndObjects)
{
    Register();
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);

    // [in, out] parameters take the caller's storage.
    LONG Number = 21;
    LvBstr Text(u"hi");
    // Arguments stand in reverse, so Args[1] is the first parameter, the number, and Args[0] the
    // second, the text.
    VARIANTARG Args[2];
    Args[1].vt = VT_BYREF | VT_I4;
    Args[1].byref = &Number;
    Args[0].vt = VT_BYREF | VT_BSTR;
    // Passes the address of the holder's own BSTR. The call may replace the string, and Text then
    // owns and frees the new one.
    Args[0].byref = &Text.Bstr;
    DISPPARAMS Params = {Args, NULL, 2, 0};
    UINT ArgErr = 0xFFFFFFFF;
    // Called by its id so that the test controls the argument array itself. The member doubles 21
    // to 42 and lengthens the text in place.
    ASSERT_EQ(Object->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, &ArgErr), S_OK);
    EXPECT_EQ(Number, 42);
    EXPECT_EQ(std::u16string(Text.Get()), u"hi!");
    // A value where a reference is wanted, or a reference of another type.
    VARIANTARG Plain = V(5);
    Args[1] = Plain;
    EXPECT_EQ(Object->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, &ArgErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ArgErr, 1u);
    DOUBLE Wrong = 1;
    // By reference there is no coercion: a double converts when passed by value, but its storage
    // cannot stand in for that of a LONG.
    Args[1].vt = VT_BYREF | VT_R8;
    Args[1].byref = &Wrong;
    EXPECT_EQ(Object->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, &ArgErr), DISP_E_TYPEMISMATCH);

    // Safe arrays in and out.
    SAFEARRAY* Parts = SafeArrayCreateVector(VT_BSTR, 0, 3);
    const char16_t* Words[3] = {u"a", u"b", u"c"};
    for (LONG i = 0; i < 3; i++) {
        LvBstr Word(Words[i]);
        // The array stores a copy of the string, so the holder may free its own at the end of each
        // round.
        SafeArrayPutElement(Parts, &i, Word.Get());
    }
    VARIANT Array;
    VariantInit(&Array);
    Array.vt = VT_ARRAY | VT_BSTR;
    Array.parray = Parts;
    // CallByName clears the variant and with it destroys the array, so neither Parts nor Array may
    // be used after this call.
    CallResult R = CallByName(Object.Get(), u"Join", DISPATCH_METHOD, {Array});
    ASSERT_EQ(R.Hr, S_OK);
    EXPECT_EQ(TextOf(R.Result), u"a+b+c");
    VariantClear(&R.Result);
    R = CallByName(Object.Get(), u"Join", DISPATCH_METHOD, {V(u"abc")});
    EXPECT_EQ(R.Hr, DISP_E_TYPEMISMATCH);
    R = CallByName(Object.Get(), u"Split", DISPATCH_METHOD, {V(u"xyz")});
    ASSERT_EQ(R.Hr, S_OK);
    ASSERT_EQ(R.Result.vt, VT_ARRAY | VT_VARIANT);
    // "xyz" splits into three elements with indices 0 to 2, so the upper bound is 2 and the
    // element there is "z".
    LONG High = 0, Two = 2;
    EXPECT_EQ(SafeArrayGetUBound(R.Result.parray, 1, &High), S_OK);
    EXPECT_EQ(High, 2);
    LvVariant Last;
    ASSERT_EQ(SafeArrayGetElement(R.Result.parray, &Two, Last.Get()), S_OK);
    EXPECT_EQ(TextOf(Last.Value), u"z");
    VariantClear(&R.Result);

    // An object result, itself called late-bound.
    ASSERT_EQ(Object->put_Value(7), S_OK);
    // The child's Value is one more than its parent's, so the 7 put above is read as 8 from the
    // child.
    R = CallByName(Object.Get(), u"Child", DISPATCH_METHOD, {});
    ASSERT_EQ(R.Hr, S_OK);
    ASSERT_EQ(R.Result.vt, VT_DISPATCH);
    CallResult Value = CallByName(R.Result.pdispVal, u"Value", DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(Value.Hr, S_OK);
    EXPECT_EQ(TextOf(Value.Result), u"8");
    // An object converts to a text through its value property.
    EXPECT_EQ(TextOf(R.Result), u"8");
    // Releases the child object, which has to live until both ways of reading its value are done.
    VariantClear(&R.Result);
}

// Checks that a return value is reached through the result alone: passing storage for it as an
// extra argument makes the count wrong.
TEST_F(AutomationTest, ARetvalComesThroughTheResultAndIsNotCountedAmongTheArguments)
{
    Register();
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    ASSERT_EQ(Object->put_Value(4), S_OK);
    LONG Status = -1;
    IDispatch* Extra = NULL;
    VARIANT StatusOut, ExtraOut, Flag;
    // Type and pointer are all that a by-reference variant needs. It owns nothing, so the same one
    // can serve in several rows although CallByName clears a copy each time.
    StatusOut.vt = VT_BYREF | VT_I4;
    StatusOut.byref = &Status;
    ExtraOut.vt = VT_BYREF | VT_DISPATCH;
    ExtraOut.byref = &Extra;
    VARIANT_BOOL Cancelled = VARIANT_TRUE;
    Flag.vt = VT_BYREF | VT_BOOL;
    Flag.byref = &Cancelled;
    LONG Sum = -1;
    VARIANT SumOut;
    SumOut.vt = VT_BYREF | VT_I4;
    SumOut.byref = &Sum;
    struct Case {
        const char* Title;
        const char16_t* Member;
        std::vector<VARIANT> Positional;
        HRESULT Hr;
        VARTYPE ResultType;
        // A -1 means that the call did not write through the reference; Status is set to it before
        // each row.
        LONG StatusAfter;
    } Cases[] = {
        {"[out] by reference, retval in the result", u"Next", {StatusOut}, S_OK, VT_DISPATCH, 4},
        {"retval given as an argument too", u"Next", {StatusOut, ExtraOut}, DISP_E_BADPARAMCOUNT, VT_EMPTY, -1},
        {"[out] by value", u"Next", {V(1)}, DISP_E_TYPEMISMATCH, VT_EMPTY, -1},
        {"[out] left out", u"Next", {}, DISP_E_PARAMNOTOPTIONAL, VT_EMPTY, -1},
        {"retval alone, given as an argument", u"AskClose", {Flag}, DISP_E_BADPARAMCOUNT, VT_EMPTY, -1},
        {"retval after values, given as an argument", u"Add", {V(1), V(2), SumOut}, DISP_E_BADPARAMCOUNT, VT_EMPTY,
         -1},
        {"retval alone", u"AskClose", {}, S_OK, VT_BOOL, -1},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        Status = -1;
        CallResult R = CallByName(Object.Get(), C.Member, DISPATCH_METHOD, C.Positional);
        EXPECT_EQ(R.Hr, C.Hr);
        EXPECT_EQ(R.Result.vt, C.ResultType);
        EXPECT_EQ(Status, C.StatusAfter);
        if (R.Result.vt == VT_DISPATCH) {
            CallResult Value = CallByName(R.Result.pdispVal, u"Value", DISPATCH_PROPERTYGET, {});
            // With the object's Value at 4, Next reports 4 through the reference and returns an
            // object whose Value is 5.
            EXPECT_EQ(TextOf(Value.Result), u"5");
        }
        VariantClear(&R.Result);
    }
    // Nothing was written through a reference the call refused.
    EXPECT_EQ(Extra, nullptr);
    EXPECT_EQ(Sum, -1);
    EXPECT_EQ(Cancelled, VARIANT_TRUE);
}

// Records the events it gets; answers Closing with its own wish.
class RecordingSink : public MyIDispatchEventSinkImpl<DDispTestEvents, DIID_DDispTestEvents> {
public:
    // One line of text for each known event, in order of arrival, so that a whole sequence can be
    // compared at once.
    std::vector<std::u16string> Seen;
    bool Cancel = false;

    // Takes the raw call apart itself instead of leaving it to type information. An event counts
    // only if id and argument count fit, and for id 2 the argument's type as well; the rest goes
    // to the base class, which finds no member.
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (dispIdMember == 1 && pDispParams->cArgs == 2) {
            // Arguments arrive last first.
            Seen.push_back(u"Changed " + TextOf(pDispParams->rgvarg[1]) + u" " + TextOf(pDispParams->rgvarg[0]));
            return S_OK;
        }
        if (dispIdMember == 2 && pDispParams->cArgs == 1 && pDispParams->rgvarg[0].vt == (VT_BYREF | VT_BOOL)) {
            Seen.push_back(u"Closing");
            // Writes only to ask for a cancel and never writes false, so one sink cannot take back
            // what another has asked for.
            if (Cancel)
                *(VARIANT_BOOL*)pDispParams->rgvarg[0].byref = VARIANT_TRUE;
            return S_OK;
        }
        return MyIDispatchEventSinkImpl::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                                pExcepInfo, puArgErr);
    }
};

TEST_F(AutomationTest, EventsReachEverySinkOfTheConnectionPoint)
{
    Register();
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    LvComPtr<IConnectionPointContainer> Container;
    ASSERT_EQ(Object->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid()), S_OK);
    LvComPtr<IConnectionPoint> Point;
    // The container knows its points by the exact event interface; another interface, even a
    // common one, has no point.
    EXPECT_EQ(Container->FindConnectionPoint(IID_IAdviseSink, Point.Put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(Container->FindConnectionPoint(DIID_DDispTestEvents, Point.Put()), S_OK);
    Container.Reset();
    IID Iid;
    EXPECT_EQ(Point->GetConnectionInterface(&Iid), S_OK);
    EXPECT_EQ(Iid, DIID_DDispTestEvents);

    LvComPtr<RecordingSink> First = LvComPtr_Make<RecordingSink>(), Second = LvComPtr_Make<RecordingSink>();
    // The two sinks differ in their answer, so the result of AskClose shows that the second one
    // was asked too.
    Second->Cancel = true;
    DWORD FirstCookie = 0, SecondCookie = 0;
    // The cast hands over the sink by its event interface, the one this connection point calls.
    ASSERT_EQ(Point->Advise(static_cast<DDispTestEvents*>(First.Get()), &FirstCookie), S_OK);
    ASSERT_EQ(Point->Advise(static_cast<DDispTestEvents*>(Second.Get()), &SecondCookie), S_OK);
    // A sink that does not answer the event interface is refused.
    LvComPtr<IDispTest> NotASink = Create();
    // The second sink's cookie variable is passed again here. The refused call must leave it
    // unchanged, as the Unadvise further down still needs it.
    EXPECT_EQ(Point->Advise(NotASink.Get(), &SecondCookie), CONNECT_E_CANNOTCONNECT);
    NotASink.Reset();

    CallResult R = CallByName(Object.Get(), u"Fire", DISPATCH_METHOD, {V(5), V(u"five")});
    EXPECT_EQ(R.Hr, S_OK);
    VARIANT_BOOL Cancelled = VARIANT_FALSE;
    EXPECT_EQ(Object->AskClose(&Cancelled), S_OK);
    EXPECT_EQ(Cancelled, VARIANT_TRUE);    // the second sink wrote through the reference
    std::vector<std::u16string> Expected = {u"Changed 5 five", u"Closing"};
    EXPECT_EQ(First->Seen, Expected);
    EXPECT_EQ(Second->Seen, Expected);

    ASSERT_EQ(Point->Unadvise(SecondCookie), S_OK);
    EXPECT_EQ(Object->Fire(6, NULL), S_OK);
    // Three events against two: the sink that was taken off no longer hears, and the other one is
    // not disturbed.
    EXPECT_EQ(First->Seen.size(), 3u);
    EXPECT_EQ(Second->Seen.size(), 2u);

    // A sink's faces: IUnknown, IDispatch and the event interface only, no
    // type information, and the plain Invoke finds no member.
    LvComPtr<IDispatch> Dispatch;
    EXPECT_EQ(Second->QueryInterface(IID_IDispatch, Dispatch.PutVoid()), S_OK);
    EXPECT_EQ(Second->QueryInterface(IID_IDispTest, Dispatch.PutVoid()), E_NOINTERFACE);
    UINT Count = 0;
    EXPECT_EQ(Second->GetTypeInfoCount(&Count), E_NOTIMPL);
    DISPPARAMS None = {};
    // Id 3 is not one that RecordingSink handles, so this reaches the base class's Invoke.
    EXPECT_EQ(Second->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &None, NULL, NULL, NULL), DISP_E_MEMBERNOTFOUND);
    Second.Reset();
    ASSERT_EQ(Point->Unadvise(FirstCookie), S_OK);
    First.Reset();
    Point.Reset();
}

// An outer object that aggregates the class: it answers IUnknown itself
// and hands IDispTest out of the inner object.
class Outer : public IUnknown {
public:
    // Counts references for the checks and deletes nothing at zero, since the object lives on the
    // test's stack. The initial 1 stands for the test itself.
    ULONG Refs = 1;
    IUnknown* Inner = NULL;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The outer object must answer IUnknown with its own pointer; that is what gives the pair
        // a single identity.
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The inner object's QueryInterface adds the reference, and through aggregation it is
        // counted on this object.
        if (riid == IID_IDispTest && Inner != NULL)
            return Inner->QueryInterface(riid, ppv);
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
};

TEST_F(AutomationTest, AnOuterObjectAggregatesTheClass)
{
    Register();
    Outer Controller;
    IDispTest* Refused = NULL;
    // With an outer object only IUnknown may be asked for at creation, because the outer one needs
    // the inner's own, undelegated unknown.
    EXPECT_EQ(CoCreateInstance(CLSID_DispTest, &Controller, CLSCTX_INPROC_SERVER, IID_IDispTest, (void**)&Refused),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_DispTest, &Controller, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               (void**)&Controller.Inner),
              S_OK);
    // The inner unknown does not count the outer object. If it did, the two would hold each other
    // forever.
    EXPECT_EQ(Controller.Refs, 1u);

    IDispTest* Face = NULL;
    ASSERT_EQ(Controller.QueryInterface(IID_IDispTest, (void**)&Face), S_OK);
    EXPECT_EQ(Controller.Refs, 2u);    // the inner object's faces count the outer one
    IUnknown* Identity = NULL;
    // Asking a face for IUnknown goes to the outer object, so the pointer must equal the
    // controller and not Inner.
    ASSERT_EQ(Face->QueryInterface(IID_IUnknown, (void**)&Identity), S_OK);
    EXPECT_EQ(Identity, static_cast<IUnknown*>(&Controller));
    Identity->Release();
    // What the outer object does not answer, its inner object's faces do not either.
    IObjectSafety* Safety = NULL;
    // The same question succeeds below when Inner is asked directly, so the refusal here comes
    // from the outer object.
    EXPECT_EQ(Face->QueryInterface(IID_IObjectSafety, (void**)&Safety), E_NOINTERFACE);
    CallResult R = CallByName(Face, u"Add", DISPATCH_METHOD, {V(20), V(22)});
    EXPECT_EQ(R.Hr, S_OK);
    EXPECT_EQ(TextOf(R.Result), u"42");
    Face->Release();
    EXPECT_EQ(Controller.Refs, 1u);

    // The inner unknown answers the class's interfaces itself.
    ASSERT_EQ(Controller.Inner->QueryInterface(IID_IObjectSafety, (void**)&Safety), S_OK);
    EXPECT_EQ(Controller.Refs, 2u);
    Safety->Release();
    // Each face has to be released before this. The last reference to the inner unknown ends the
    // inner object, while the outer count stays at the test's own 1.
    EXPECT_EQ(Controller.Inner->Release(), 0u);
    EXPECT_EQ(Controller.Refs, 1u);
}

TEST_F(AutomationTest, ObjectSafetyPersistenceAndTypeInformation)
{
    Register();
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    LvComPtr<IObjectSafety> Safety;
    ASSERT_EQ(Object->QueryInterface(IID_IObjectSafety, Safety.PutVoid()), S_OK);
    DWORD Supported = 0, Enabled = 0;
    EXPECT_EQ(Safety->GetInterfaceSafetyOptions(IID_IDispatch, &Supported, &Enabled), S_OK);
    EXPECT_EQ(Supported, 3u);
    EXPECT_EQ(Enabled, 3u);
    EXPECT_EQ(Safety->GetInterfaceSafetyOptions(IID_IPersistStreamInit, &Supported, &Enabled), E_NOINTERFACE);
    // Option 4 lies outside the supported mask 3 and is refused. In the next call mask 3 with
    // value 1 sets the lowest bit and clears the second, so Enabled reads 1 afterwards.
    EXPECT_EQ(Safety->SetInterfaceSafetyOptions(IID_IDispTest, 4, 4), E_FAIL);
    EXPECT_EQ(Safety->SetInterfaceSafetyOptions(IID_IDispTest, 3, 1), S_OK);
    EXPECT_EQ(Safety->GetInterfaceSafetyOptions(IID_IDispTest, &Supported, &Enabled), S_OK);
    EXPECT_EQ(Enabled, 1u);
    Safety.Reset();

    // Saved into a stream, loaded into a new object.
    ASSERT_EQ(Object->put_Value(-9), S_OK);
    LvBstr Name(u"Brücke");
    ASSERT_EQ(Object->put_Name(Name.Get()), S_OK);
    LvComPtr<IPersistStreamInit> Persist;
    ASSERT_EQ(Object->QueryInterface(IID_IPersistStreamInit, Persist.PutVoid()), S_OK);
    LvComPtr<IStream> Stream;
    // With no memory given and TRUE passed, the stream allocates its own block and frees it when
    // released.
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ASSERT_EQ(Persist->Save(Stream.Get(), TRUE), S_OK);
    Persist.Reset();
    LARGE_INTEGER Start = {};
    // Saving left the position behind the data; without going back to the start, Load would find
    // nothing to read.
    Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    LvComPtr<IDispTest> Copy = Create();
    ASSERT_EQ(Copy->QueryInterface(IID_IPersistStreamInit, Persist.PutVoid()), S_OK);
    CLSID Clsid;
    EXPECT_EQ(Persist->GetClassID(&Clsid), S_OK);
    EXPECT_EQ(Clsid, CLSID_DispTest);
    ASSERT_EQ(Persist->Load(Stream.Get()), S_OK);
    // The first load consumed everything that was saved, so a second one from the same position
    // has to fail.
    EXPECT_EQ(Persist->Load(Stream.Get()), E_UNEXPECTED);    // nothing more to read
    Persist.Reset();
    Stream.Reset();
    LONG Value = 0;
    EXPECT_EQ(Copy->get_Value(&Value), S_OK);
    // The copy was created with a Value of 0, so -9 can only have come from the stream.
    EXPECT_EQ(Value, -9);
    ASSERT_EQ(Copy->get_Name(Name.Put()), S_OK);
    EXPECT_EQ(std::u16string(Name.Get()), u"Brücke");
    Copy.Reset();

    // The object's type information is its interface's, from its library.
    UINT Count = 0;
    EXPECT_EQ(Object->GetTypeInfoCount(&Count), S_OK);
    EXPECT_EQ(Count, 1u);
    LvComPtr<ITypeInfo> Info;
    ASSERT_EQ(Object->GetTypeInfo(0, 0, Info.Put()), S_OK);
    TYPEATTR* Attr = NULL;
    ASSERT_EQ(Info->GetTypeAttr(&Attr), S_OK);
    EXPECT_EQ(Attr->guid, IID_IDispTest);
    EXPECT_EQ(Attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(Attr->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
    // The attributes belong to the type information and must go back to the same object they came
    // from.
    Info->ReleaseTypeAttr(Attr);
    BSTR Names[4] = {};
    UINT Got = 0;
    // Member 3 gives its own name first and then its parameters: four names mean Describe with
    // three parameters, the last of them suffix.
    ASSERT_EQ(Info->GetNames(3, Names, 4, &Got), S_OK);
    ASSERT_EQ(Got, 4u);
    EXPECT_EQ(std::u16string(Names[0]), u"Describe");
    EXPECT_EQ(std::u16string(Names[3]), u"suffix");
    // GetNames hands the strings over to the caller.
    for (BSTR N : Names)
        SysFreeString(N);
    LvComPtr<ITypeLib> Library;
    UINT Index = 0;
    ASSERT_EQ(Info->GetContainingTypeLib(Library.Put(), &Index), S_OK);
    LvBstr Help;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    EXPECT_EQ(Library->GetDocumentation(-1, NULL, Help.Put(), NULL, NULL), S_OK);
    EXPECT_EQ(std::u16string(Help.Get()), u"Lumavault dispatch test library 1.0");
}
}

namespace {
// An object of the test's own on the framework that keeps a second type's
// information for the objects it would create.
class CCounter : public MyIDispatchImpl2<IDispCounter, IID_IDispCounter, LIBID_PlvDispTestLib, IID_IDispTest> {
public:
    // The fixed 3 is what the late-bound read of "count" must bring back.
    HRESULT get_Count(LONG* count) override
    {
        if (count == NULL)
            return E_POINTER;
        *count = 3;
        return S_OK;
    }
};

TEST_F(AutomationTest, TypeInformationComesFromTheModuleFileWhenTheLibraryIsNotRegistered)
{
    Register();
    // Removes the library's registration alone. The class stays registered, so the object below
    // can still be created but has to get its type information another way.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_PlvDispTestLib, 1, 0, LANG_NEUTRAL, SYS_WIN64), S_OK);
    LvComPtr<ITypeLib> Library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_PlvDispTestLib, 1, 0, LANG_NEUTRAL, Library.Put()), TYPE_E_LIBNOTREGISTERED);
    LvComPtr<IDispTest> Object = Create();
    ASSERT_NE(Object.Get(), nullptr);
    // A call by name needs the type information, so the result 3 shows that the library was found
    // without the registry.
    CallResult R = CallByName(Object.Get(), u"Add", DISPATCH_METHOD, {V(1), V(2)});
    EXPECT_EQ(R.Hr, S_OK);
    EXPECT_EQ(TextOf(R.Result), u"3");
    Object.Reset();

    // Outside a module that carries the library (this test program) there is
    // no file to fall back on.
    LvComPtr<CCounter> Counter = LvComPtr_Make<CCounter>();
    LvComPtr<ITypeInfo> Info;
    EXPECT_EQ(Counter->GetTypeInfo(0, 0, Info.Put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(AutomationTest, TheFrameworkKeepsASecondTypeForTheObjectsItCreates)
{
    Register();
    // Held by a plain pointer so that the very last Release can be checked at the end; the new
    // object starts with one reference.
    auto* Counter = new CCounter;
    LvComPtr<ITypeInfo> Other;
    ASSERT_EQ(Counter->GetOtherTypeInfo(Other.Put()), S_OK);
    TYPEATTR* Attr = NULL;
    ASSERT_EQ(Other->GetTypeAttr(&Attr), S_OK);
    EXPECT_EQ(Attr->guid, IID_IDispTest);
    Other->ReleaseTypeAttr(Attr);
    LvComPtr<ITypeInfo> Again;
    ASSERT_EQ(Counter->GetOtherTypeInfo(Again.Put()), S_OK);
    // Compared while both references are held. Were the first released earlier, a newly loaded
    // object might by chance get the same address.
    EXPECT_EQ(Again.Get(), Other.Get());    // loaded once, kept
    Again.Reset();
    Other.Reset();

    // Its own interface is called late-bound through the library's table.
    CallResult R = CallByName(Counter, u"count", DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(R.Hr, S_OK);
    EXPECT_EQ(TextOf(R.Result), u"3");
    LvComPtr<IDispatch> Dispatch;
    ASSERT_EQ(Counter->QueryInterface(IID_IDispatch, Dispatch.PutVoid()), S_OK);
    EXPECT_EQ(Dispatch.Get(), static_cast<IDispatch*>(Counter));
    Dispatch.Reset();
    // Zero shows that the references taken above were given back, including the kept type
    // information's, which must not hold the counter.
    EXPECT_EQ(Counter->Release(), 0u);
}
}

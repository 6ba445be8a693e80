// LVGateway as its callers see it: registered by plvregsvr, its classes
// made by ProgID and driven through IDispatch, its parameter exports; and
// the module's per-thread records with their filters and kept socket.
#include "gateway/transport/eventwindow.h"
#include "gateway/base/gatewayapp.h"
#include "lvgateway.h"
#include "gateway/ui/statusparent.h"
#include "outside.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "win32/win32test.h"
#include "win32/win32window.h"
#include "xml/xmlentity.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <thread>

namespace {

// The tests share one path: Register runs plvregsvr to enter a module's classes, Create turns a
// ProgID into an object, and Call reaches its members by name through IDispatch. A module
// therefore has to be registered before one of its ProgIDs or class ids is used.
class GatewayModuleTest : public PlvRootTest {
protected:
    static void Register(const char* image)
    {
        // Status starts at -1, so a run that never set it cannot pass for success. The output is
        // compared as a whole, which makes an extra line of text a failure too.
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, image}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        EXPECT_EQ(Out, std::string(image) + ": DllRegisterServer 0x00000000\n");
    }
    void TearDown() override
    {
        // COM unloads an in-process server when the server says that nothing of it is in use. The
        // locals of the test body are gone by now, so objects still held elsewhere would be what
        // keeps a module loaded.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    static std::u16string ClassesText(const std::u16string& key, const WCHAR* name = NULL)
    {
        // The text "(none)" stands for a value that cannot be read, which keeps it apart from a
        // value that exists and is empty. Without a name the key's default value is read.
        WCHAR Text[MAX_PATH];
        if (RegistryKey(HKEY_CLASSES_ROOT, key.c_str()).QueryString(name, MAX_PATH, Text) != ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }

    static DISPID IdOf(IDispatch* Object, const WCHAR* Name)
    {
        LPOLESTR Names[1] = {(LPOLESTR)Name};
        // The id stays -1, which is DISPID_UNKNOWN, when the lookup fails without setting it. The
        // check is an EXPECT because googletest's ASSERT macros cannot be used in a function that
        // returns a value.
        DISPID Id = -1;
        EXPECT_EQ(Object->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), S_OK);
        return Id;
    }
    static HRESULT Call(IDispatch* Object, const WCHAR* Name, WORD Flags, std::vector<VARIANT> Arguments,
                        VARIANT* Result)
    {
        // The vectors copy the VARIANTs field by field and clear none of them, so the caller goes
        // on owning the texts and objects it passes in and has to keep them alive until the call
        // returns.
        DISPPARAMS Params = {};
        DISPID Put = DISPID_PROPERTYPUT;
        // Arguments go in reverse order.
        std::vector<VARIANT> Reversed(Arguments.rbegin(), Arguments.rend());
        Params.rgvarg = Reversed.empty() ? NULL : Reversed.data();
        Params.cArgs = (UINT)Reversed.size();
        if (Flags == DISPATCH_PROPERTYPUT) {
            // A property put must name its new value with DISPID_PROPERTYPUT. Named arguments come
            // first in rgvarg, and the reversed order sees to that: {name, depth} becomes {depth,
            // name}, so the name tag falls on depth. Put is a local of the whole function because
            // Params keeps its address until Invoke is done.
            Params.rgdispidNamedArgs = &Put;
            Params.cNamedArgs = 1;
        }
        // VariantInit marks the VARIANT empty without freeing what it held. A caller that uses one
        // Result again must reset it first when it holds a text or an object, or must have taken
        // the pointer over.
        if (Result != NULL)
            VariantInit(Result);
        return Object->Invoke(IdOf(Object, Name), IID_NULL, LOCALE_USER_DEFAULT, Flags, &Params, Result, NULL, NULL);
    }
    // A class of the module made by ProgID, with its class id.
    static LvComPtr<IDispatch> Create(const WCHAR* ProgId, CLSID* Clsid)
    {
        LvComPtr<IDispatch> Object;
        // The checks do not stop the function, so a class that cannot be made comes back as an
        // empty pointer and the callers test for that. Clsid is handed out because Reload needs it
        // to make a second object.
        EXPECT_EQ(CLSIDFromProgID(ProgId, Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(*Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Object.PutVoid()), S_OK);
        return Object;
    }
    // The object saved through IPersistStream (Save's second argument
    // given) and loaded into a new object of its class, with that object's
    // persistence; both NULL when a step fails.
    static void Reload(IDispatch* Object, REFCLSID Clsid, BOOL Flags, IDispatch** Loaded, IPersistStream** Copy)
    {
        *Loaded = NULL;
        *Copy = NULL;
        LvComPtr<IPersistStream> Persist;
        LvComPtr<IStream> Stream;
        ASSERT_EQ(Object->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
        ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        EXPECT_EQ(Persist->Save(Stream.Get(), Flags), S_OK);
        Persist.Reset();
        // Save leaves the stream's position behind what it wrote, so Load would find nothing to
        // read without the step back to the start.
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)Loaded), S_OK);
        // Loaded and Copy are two references to the same new object, and both belong to the
        // caller. Copy is what the callers test, as it stays NULL when either the creation or this
        // query fails.
        if (*Loaded != NULL && SUCCEEDED((*Loaded)->QueryInterface(IID_IPersistStream, (void**)Copy))) {
            EXPECT_EQ((*Copy)->Load(Stream.Get()), S_OK);
        }
    }
    static VARIANT Text(const WCHAR* Value)
    {
        // As the BSTR is newly allocated, the callers put the result into an LvVariant or clear it
        // by hand.
        VARIANT Out;
        VariantInit(&Out);
        Out.vt = VT_BSTR;
        Out.bstrVal = SysAllocString(Value);
        return Out;
    }
    static VARIANT Long(LONG Value)
    {
        VARIANT Out;
        VariantInit(&Out);
        Out.vt = VT_I4;
        Out.lVal = Value;
        return Out;
    }
};

TEST_F(GatewayModuleTest, RegistersTheSixteenClassesAndItsTypeLibrary)
{
    Register("LVGateway.dll");
    // Five of the classes are looked up by value; the checks below then follow the links between
    // their registry keys.
    struct Case {
        const WCHAR* Name;
        const WCHAR* Clsid;
        const WCHAR* Display;
    } Cases[] = {
        {u"GatewayHandler", u"{7EEAC15F-282E-11D4-BA6E-00104BC6425F}", u"LVClient Gateway Handler"},
        {u"GatewaySettings", u"{B64E98A3-2AAD-11D4-9A2C-00A0CC33613B}", u"LVClient GatewaySettings Class"},
        {u"ClientRequest", u"{B64E98A7-2AAD-11D4-9A2C-00A0CC33613B}", u"LVClient ClientRequest Class"},
        {u"PropertyIDs", u"{66910DA8-D911-46CD-91DA-B2A22EAB6D1F}", u"LVClient Gateway PropertyIDs Class"},
        {u"SearchTermsCollection", u"{8264DF05-43D9-11D4-9A2C-00A0CC33613B}",
         u"LVClient Gateway SearchTermsCollection Class"},
    };
    for (const Case& C : Cases) {
        std::u16string Key = std::u16string(u"CLSID\\") + C.Clsid;
        std::u16string ProgId = std::u16string(u"LVGateway.") + C.Name;
        EXPECT_EQ(ClassesText(Key), C.Display);
        // The class names both of its ProgIDs. Further down, the plain ProgID leads through CurVer
        // to the one ending in .1, and that one leads back to the class id, so a break at any
        // point of the circle shows.
        EXPECT_EQ(ClassesText(Key + u"\\ProgID"), ProgId + u".1");
        EXPECT_EQ(ClassesText(Key + u"\\VersionIndependentProgID"), ProgId);
        EXPECT_EQ(ClassesText(Key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
        EXPECT_EQ(ClassesText(Key + u"\\TypeLib"), u"{7EEAC151-282E-11D4-BA6E-00104BC6425F}");
        // Programmable is a mark without a value: the empty text means that the key is there,
        // whereas a missing key would read "(none)".
        EXPECT_EQ(ClassesText(Key + u"\\Programmable"), u"");
        EXPECT_EQ(ClassesText(ProgId + u"\\CurVer"), ProgId + u".1");
        EXPECT_EQ(ClassesText(ProgId + u".1\\CLSID"), C.Clsid);
    }
    LvComPtr<ITypeLib> Library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_LVGATEWAYLib, 1, 0, LANG_NEUTRAL, Library.Put()), S_OK);
    LvComPtr<ITypeInfo> Info;
    EXPECT_EQ(Library->GetTypeInfoOfGuid(IID_IGatewaySettings, Info.Put()), S_OK);
    Info.Reset();
    Library.Reset();
}

// plvregsvr takes the built library's path as well as its image name, and
// refuses a file that is no module of this system.
TEST_F(GatewayModuleTest, RegistersByTheBuiltLibrarysPath)
{
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, PLV_GATEWAY_MODULE}, &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Out;
    EXPECT_EQ(Out, std::string(PLV_GATEWAY_MODULE) + ": DllRegisterServer 0x00000000\n");
    // A ProgID that resolves shows that registration by path has entered the classes, and not
    // merely printed its success line.
    CLSID Settings;
    EXPECT_EQ(CLSIDFromProgID(u"LVGateway.GatewaySettings", &Settings), S_OK);

    std::string Stray = Root() + "/stray.so";
    std::ofstream(Stray) << "not a module";
    Out = PlvTest_RunProgram({PLV_REGSVR, Stray}, &Status, {}, -1, -1, true);
    // Status is a wait status and not the bare exit code, so WEXITSTATUS has to take the 3 out of
    // it. Comparing with 0 directly, as the other checks do, works because a normal exit with code
    // 0 is 0 as a whole.
    EXPECT_EQ(WEXITSTATUS(Status), 3) << Out;
    EXPECT_NE(Out.find("not a library of this system"), std::string::npos) << Out;

    Out = PlvTest_RunProgram({PLV_REGSVR, "--help"}, &Status, {}, -1, -1, true);
    EXPECT_EQ(Status, 0) << Out;
    EXPECT_EQ(Out.rfind("usage: plvregsvr [-u] [--user] MODULE...\n", 0), 0u) << Out;
}

TEST_F(GatewayModuleTest, SettingsByProgIdThroughDispatch)
{
    Register("LVGateway.dll");
    for (const WCHAR* ProgId : {u"LVGateway.GatewaySettings", u"LVGateway.GatewaySettings.1"}) {
        CLSID Clsid;
        ASSERT_EQ(CLSIDFromProgID(ProgId, &Clsid), S_OK);
        LvComPtr<IDispatch> Settings;
        // Each pass makes an object of its own. That is why the second pass finds the default of
        // 60000 again after the first has put 1234.
        ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Settings.PutVoid()), S_OK);
        // The ids are checked as plain numbers because a caller may have been built with the id
        // and never ask for the name, so a changed id would break it.
        EXPECT_EQ(IdOf(Settings.Get(), u"ReceptionTimeOut"), 0x25);
        EXPECT_EQ(IdOf(Settings.Get(), u"QueriedPropertyIDs"), 0xf);
        LvVariant Result;
        ASSERT_EQ(Call(Settings.Get(), u"ReceptionTimeOut", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
        EXPECT_EQ(Result.Value.vt, VT_I4);
        EXPECT_EQ(Result.Value.lVal, 60000);
        EXPECT_EQ(Call(Settings.Get(), u"ReceptionTimeOut", DISPATCH_PROPERTYPUT, {Long(1234)}, NULL), S_OK);
        ASSERT_EQ(Call(Settings.Get(), u"ReceptionTimeOut", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
        EXPECT_EQ(Result.Value.lVal, 1234);
        // An indexed property with and without its item type.
        ASSERT_EQ(Call(Settings.Get(), u"QueriedPropertyIDs", DISPATCH_PROPERTYGET, {Long(3)}, Result.Get()), S_OK);
        // The expected value has its top bit set and would be negative as a LONG, hence the cast.
        EXPECT_EQ((DWORD)Result.Value.lVal, 0x80001C56u);
        ASSERT_EQ(Call(Settings.Get(), u"QueriedPropertyIDs", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
        // Leaving the item type out is allowed and gives another value than type 3 does. The type
        // 11 tried next is refused.
        EXPECT_EQ((DWORD)Result.Value.lVal, 0x001D07F6u);
        EXPECT_EQ(Call(Settings.Get(), u"QueriedPropertyIDs", DISPATCH_PROPERTYGET, {Long(11)}, Result.Get()),
            E_INVALIDARG);
        ASSERT_EQ(Call(Settings.Get(), u"Save", DISPATCH_METHOD, {}, Result.Get()), S_OK);
        EXPECT_EQ(Result.Value.vt, VT_BSTR);
        // Save returns the settings as one text, and the check covers just its beginning, so the
        // values behind it may differ.
        EXPECT_EQ(std::u16string(Result.Value.bstrVal).rfind(u"<AutoVersionComment flags=0>", 0), 0u);
    }
}

TEST_F(GatewayModuleTest, AccessDataByProgIdThroughDispatch)
{
    Register("LVGateway.dll");
    CLSID Clsid;
    LvComPtr<IDispatch> Access = Create(u"LVGateway.LVAccessData", &Clsid);
    ASSERT_TRUE(Access);
    LvComPtr<ILVAccessData> Face;
    // Face is a second interface of the same object. Its getters are called directly where the
    // type set in the VARIANT beforehand matters, since Call would wipe that type with
    // VariantInit.
    ASSERT_EQ(Access->QueryInterface(IID_ILVAccessData, Face.PutVoid()), S_OK);

    // Fields put and read back by name, each as it was given.
    struct Row {
        const WCHAR* Name;
        VARIANT Value;
    };
    VARIANT No;
    VariantInit(&No);
    No.vt = VT_BOOL;
    No.boolVal = VARIANT_FALSE;
    // A row owns the text in its Value until the end of its pass, where it is cleared. The loop
    // takes the rows by plain reference for that reason.
    Row Rows[] = {
        {u"LumavaultAddress", Text(u"https://docs.example/")},
        {u"ProxyAddress", Text(u"proxy.example:8080")},
        {u"Protocol", Text(u"https://")},
        {u"HostName", Text(u"docs.example")},
        {u"IPAddress", Text(u"10.1.2.3")},
        {u"Port", Long(8443)},
        {u"LVVersionNumber", Long(0x60002)},
        {u"LVRevisionNumber", Long(4711)},
        {u"SupportLV1x", No},
    };
    for (Row& R : Rows) {
        // The name is narrowed unit by unit for the trace, which loses nothing because the names
        // are plain ASCII.
        SCOPED_TRACE(std::string(R.Name, R.Name + std::char_traits<WCHAR>::length(R.Name)));
        EXPECT_EQ(Call(Access.Get(), R.Name, DISPATCH_PROPERTYPUT, {R.Value}, NULL), S_OK);
        LvVariant Read;
        ASSERT_EQ(Call(Access.Get(), R.Name, DISPATCH_PROPERTYGET, {}, Read.Get()), S_OK);
        // The type is asserted first, since it tells which member of the union may be read.
        ASSERT_EQ(Read.Value.vt, R.Value.vt);
        if (R.Value.vt == VT_BSTR)
            EXPECT_EQ(std::u16string(Read.Value.bstrVal), std::u16string(R.Value.bstrVal));
        else if (R.Value.vt == VT_I4)
            EXPECT_EQ(Read.Value.lVal, R.Value.lVal);
        else
            EXPECT_EQ(Read.Value.boolVal, R.Value.boolVal);
        VariantClear(&R.Value);
    }

    // The user number goes in as a handle text and comes back as one by
    // name, as a number when the caller asks for VT_I4.
    LvVariant Given, Wrong, NoNumber;
    Given.Value = Text(u"user-17");
    Wrong.Value = Text(u"Group-3");
    NoNumber.Value = Text(u"0x51");
    EXPECT_EQ(Call(Access.Get(), u"UserHandle", DISPATCH_PROPERTYPUT, {Given.Value}, NULL), S_OK);
    LvVariant Handle;
    ASSERT_EQ(Call(Access.Get(), u"UserHandle", DISPATCH_PROPERTYGET, {}, Handle.Get()), S_OK);
    ASSERT_EQ(Handle.Value.vt, VT_BSTR);
    // The handle was put as "user-17": its prefix is accepted in small letters and comes back in
    // the standard spelling. "Group-3" has the form of a handle too, but its prefix is not a
    // user's, and it is refused below.
    EXPECT_EQ(std::u16string(Handle.Value.bstrVal), u"User-17");
    VARIANT Number;
    VariantInit(&Number);
    // The type set before the call is the request: with VT_I4 the getter gives the bare 17 instead
    // of the text.
    Number.vt = VT_I4;
    EXPECT_EQ(Face->get_UserHandle(&Number), S_OK);
    EXPECT_EQ(Number.lVal, 17);
    EXPECT_EQ(Call(Access.Get(), u"UserHandle", DISPATCH_PROPERTYPUT, {Wrong.Value}, NULL), E_INVALIDARG);
    // No session cookie: not logged in.
    VARIANT_BOOL LoggedIn = VARIANT_TRUE;
    // LoggedIn starts as true, so the false checked next must have been written by the getter.
    EXPECT_EQ(Face->get_IsUserLoggedIn(&LoggedIn), S_OK);
    EXPECT_EQ(LoggedIn, VARIANT_FALSE);

    // Without settings the settings' own properties fail; with the
    // gateway's settings object the proxy switch and the virtual root work.
    LvComPtr<IGatewaySettings> None;
    EXPECT_EQ(Face->get_GatewaySettings(None.Put()), E_FAIL);
    EXPECT_EQ(Face->put_UseProxy(VARIANT_TRUE), E_FAIL);
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(CoCreateInstance(CLSID_GatewaySettings, NULL, CLSCTX_INPROC_SERVER, IID_IGatewaySettings,
                               Settings.PutVoid()),
              S_OK);
    ASSERT_EQ(Face->put_GatewaySettings(Settings.Get()), S_OK);
    LvComPtr<IGatewaySettings> Bound;
    ASSERT_EQ(Face->get_GatewaySettings(Bound.Put()), S_OK);
    // The getter has to give the very object that was put, which is why the pointers are compared
    // and not some of the settings.
    EXPECT_EQ(Bound.Get(), Settings.Get());
    EXPECT_EQ(Face->put_UseProxy(VARIANT_TRUE), S_OK);
    VARIANT_BOOL Proxy = VARIANT_FALSE;
    // The switch alone would not be enough. The proxy address comes from the ProxyAddress row put
    // earlier in this test, so that loop has to run first.
    EXPECT_EQ(Face->get_UseProxy(&Proxy), S_OK);
    EXPECT_EQ(Proxy, VARIANT_TRUE) << "switch on and a proxy address";
    LvBstr Root(u"docs/");
    EXPECT_EQ(Face->put_VirtualRoot(Root.Get()), S_OK);
    LvBstr ReadRoot;
    EXPECT_EQ(Face->get_VirtualRoot(ReadRoot.Put()), S_OK);
    EXPECT_EQ(std::u16string(ReadRoot.Get()), u"docs/");

    // The broker map by id; no map of that id in a store to open.
    EXPECT_EQ(Call(Access.Get(), u"BrokerMap", DISPATCH_PROPERTYPUT, {Long(0x51)}, NULL), S_OK);
    VARIANT Broker;
    VariantInit(&Broker);
    Broker.vt = VT_I4;
    EXPECT_EQ(Face->get_BrokerMap(&Broker), S_OK);
    EXPECT_EQ(Broker.lVal, 0x51);
    // The text "0x51" is refused although the same number was just accepted as a VT_I4: the
    // property does not turn texts into numbers.
    EXPECT_EQ(Call(Access.Get(), u"BrokerMap", DISPATCH_PROPERTYPUT, {NoNumber.Value}, NULL), E_INVALIDARG);
}

TEST_F(GatewayModuleTest, PropertyIdentifiersByProgIdThroughDispatchAndTheirStream)
{
    Register("LVGateway.dll");
    CLSID Clsid;
    LvComPtr<IDispatch> List = Create(u"LVGateway.PropertyIDs", &Clsid);
    ASSERT_NE(List.Get(), nullptr);
    LvVariant Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"my.custom");
    LvVariant Result;
    // Add returns the new entry as an object, and Result holds the reference to it.
    ASSERT_EQ(Call(List.Get(), u"Add", DISPATCH_METHOD, {Name.Value, Long(3)}, Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    VARIANT Id;
    ASSERT_EQ(Call(Result.Value.pdispVal, u"ID", DISPATCH_PROPERTYGET, {}, &Id), S_OK);
    EXPECT_EQ((DWORD)Id.lVal, 0x80000001u);
    // The entry is released and the name freed before the list is read, so the text below must
    // come from what the list itself keeps.
    Result.Reset();
    Name.Reset();
    ASSERT_EQ(Call(List.Get(), u"List", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // A comma follows the name even when it is the only one, so whoever splits the text has to
    // expect an empty piece at the end.
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"my.custom,");
    Result.Reset();

    LvComPtr<IDispatch> Loaded;
    LvComPtr<IPersistStream> Copy;
    // The TRUE becomes the second argument of Save, which asks the object to clear its dirty flag
    // once it is written.
    Reload(List.Get(), Clsid, TRUE, Loaded.Put(), Copy.Put());
    ASSERT_NE(Copy.Get(), nullptr);
    // The tear-off answers its own interfaces only.
    IDispatch* Back = NULL;
    EXPECT_EQ(Copy->QueryInterface(IID_IDispatch, (void**)&Back), E_NOINTERFACE);
    ASSERT_EQ(Call(Loaded.Get(), u"Count", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 1);
    Loaded.Reset();
    Copy.Reset();
}

TEST_F(GatewayModuleTest, ClientRequestByProgIdThroughDispatchAndItsStream)
{
    Register("LVGateway.dll");
    CLSID Clsid;
    LvComPtr<IDispatch> Request = Create(u"LVGateway.ClientRequest.1", &Clsid);
    ASSERT_NE(Request.Get(), nullptr);
    LvVariant Result;
    struct Put {
        const WCHAR* Name;
        const WCHAR* Value;
    } Puts[] = {{u"Method", u"PROPFIND"}, {u"RequestURI", u"/lv/lv.py/Home"}, {u"UserAgent", u"[none]"},
                {u"MessageHeader", u"Brief: t"}, {u"Cookie", u"VelinUser=3"}};
    for (const Put& P : Puts) {
        LvVariant Value;
        // The holder frees this row's text at the end of the pass, and the values read back later
        // are therefore the request's own.
        Value.Value = Text(P.Value);
        EXPECT_EQ(Call(Request.Get(), P.Name, DISPATCH_PROPERTYPUT, {Value.Value}, NULL), S_OK);
    }
    VARIANT Depth;
    VariantInit(&Depth);
    Depth.vt = VT_I2;
    // The number -1 stands for an unlimited depth: the checks below find it written as "infinity".
    Depth.iVal = -1;
    LvVariant DepthName;
    DepthName.Value = Text(u"Depth");
    EXPECT_EQ(Call(Request.Get(), u"Header", DISPATCH_PROPERTYPUT, {DepthName.Value, Depth}, NULL), S_OK);
    ASSERT_EQ(Call(Request.Get(), u"Header", DISPATCH_PROPERTYGET, {DepthName.Value}, Result.Get()), S_OK);
    // Read by name, a header comes back with its name in small letters in front. The whole header
    // block below keeps the spelling "Depth".
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"depth: infinity");
    Result.Reset();
    DepthName.Reset();
    ASSERT_EQ(Call(Request.Get(), u"MessageHeader", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // The line put as "Brief: t" had no line end and has been given one. The cookie and the user
    // agent put in the same loop do not appear in this block.
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"Brief: t\r\nDepth: infinity\r\n");
    Result.Reset();
    EXPECT_EQ(Call(Request.Get(), u"HTTPVersionMinor", DISPATCH_PROPERTYPUT, {Long(2)}, NULL), E_FAIL);
    ASSERT_EQ(Call(Request.Get(), u"HTTPVersionMinor", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // The refused 2 has left the old value in place, so a failed put does not change the request.
    EXPECT_EQ(Result.Value.lVal, 1);
    ASSERT_EQ(Call(Request.Get(), u"LvHttpProtocolVersion", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 0x60002);
    EXPECT_EQ(Call(Request.Get(), u"Broker", DISPATCH_PROPERTYGET, {}, Result.Get()), E_NOTIMPL);

    // Saved and loaded into a new request through IPersistStream.
    LvComPtr<IDispatch> Loaded;
    LvComPtr<IPersistStream> Copy;
    // The flag is nonzero without being TRUE. Reload hands it on to Save unchanged, and the save
    // must succeed with it just the same.
    Reload(Request.Get(), Clsid, 0x04000000, Loaded.Put(), Copy.Put());
    ASSERT_NE(Copy.Get(), nullptr);
    CLSID Saved;
    ASSERT_EQ(Copy->GetClassID(&Saved), S_OK);
    EXPECT_TRUE(Saved == Clsid);
    // S_FALSE is how IPersistStream says that nothing has changed since loading. It is a success
    // code, so a test with SUCCEEDED could not tell it from dirty.
    EXPECT_EQ(Copy->IsDirty(), S_FALSE);
    // Three of the five texts put above are compared after the round trip; the message header and
    // the cookie are not covered here.
    for (const Put& P : {Put{u"Method", u"PROPFIND"}, Put{u"RequestURI", u"/lv/lv.py/Home"},
                         Put{u"UserAgent", u"[none]"}}) {
        ASSERT_EQ(Call(Loaded.Get(), P.Name, DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
        EXPECT_EQ(std::u16string(Result.Value.bstrVal), P.Value);
        Result.Reset();
    }
    // A stream cut short is refused.
    LvComPtr<IStream> Short;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Short.Put()), S_OK);
    // Four bytes are written, and the position is set back so that Load reads them and then runs
    // out of data. The target is Copy, which already holds a loaded request, so the refusal is not
    // that of an untouched object.
    Short->Write("\x02\0\0\0", 4, NULL);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    Short->Seek(Zero, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(Copy->Load(Short.Get()), E_FAIL);
    Short.Reset();
    Copy.Reset();
    Loaded.Reset();
}

TEST_F(GatewayModuleTest, ServerResponseByProgIdThroughItsOwnNamesAndTheTypeLibrary)
{
    Register("LVGateway.dll");
    CLSID Clsid;
    LvComPtr<IDispatch> Response = Create(u"LVGateway.ServerResponse", &Clsid);
    ASSERT_NE(Response.Get(), nullptr);
    // The name is found in small letters too; further down the same member is called as
    // AssignData.
    EXPECT_EQ(IdOf(Response.Get(), u"assigndata"), 0x10003);
    EXPECT_EQ(IdOf(Response.Get(), u"LVUser"), 0x15);
    LvVariant Result;
    ASSERT_EQ(Call(Response.Get(), u"ParsingContext", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // Before a reply has been assigned, the context is unknown. After AssignData the same property
    // reads "normal".
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"unknown");
    Result.Reset();
    // Initialize makes the content data and the item array the response
    // holds, the array with the settings' list file, and the thread's filters.
    Register("XmlKit.dll");
    Register("PlvHtmlFilter.dll");
    CLSID SettingsClass;
    LvComPtr<IDispatch> Settings = Create(u"LVGateway.GatewaySettings", &SettingsClass);
    ASSERT_NE(Settings.Get(), nullptr);
    LvVariant ListFile;
    ListFile.Value = Text(u"C:\\lists\\out.lst");
    // The list file has to be in the settings before Initialize, since the item array takes it
    // from there. It is read back through the array at the end of this test.
    EXPECT_EQ(Call(Settings.Get(), u"ItemDescriptorArrayFile", DISPATCH_PROPERTYPUT, {ListFile.Value}, NULL), S_OK);
    VARIANT SettingsArgument;
    VariantInit(&SettingsArgument);
    SettingsArgument.vt = VT_DISPATCH;
    // The VARIANT borrows the pointer without a reference of its own, so Settings may be released
    // only after Initialize has returned.
    SettingsArgument.pdispVal = Settings.Get();
    EXPECT_EQ(Call(Response.Get(), u"Initialize", DISPATCH_METHOD, {SettingsArgument}, NULL), S_OK);
    Settings.Reset();
    // The empty line divides the reply: what stands before it feeds the header properties, and
    // what follows is the text of the content data.
    VARIANT Reply = Text(u"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nlumavault-user: alice\r\n"
                         u"lumavault-schema-version: 41\r\n\r\n<html></html>");
    ASSERT_EQ(Call(Response.Get(), u"AssignData", DISPATCH_METHOD, {Reply}, NULL), S_OK);
    VariantClear(&Reply);
    struct Get {
        const WCHAR* Name;
        const WCHAR* Value;
    } Gets[] = {{u"LVUser", u"alice"}, {u"LVSchemaVersion", u"41"}, {u"StatusLine", u"HTTP/1.1 200 OK"},
                {u"ContentType", u"text/html"}, {u"ParsingContext", u"normal"}};
    for (const Get& G : Gets) {
        // The pointer difference is the row's index and names the failing row in the output.
        ASSERT_EQ(Call(Response.Get(), G.Name, DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK) << &G - Gets;
        EXPECT_EQ(std::u16string(Result.Value.bstrVal), G.Value);
        Result.Reset();
    }
    LvVariant Name;
    Name.Value = Text(u"content-type");
    ASSERT_EQ(Call(Response.Get(), u"Header", DISPATCH_PROPERTYGET, {Name.Value}, Result.Get()), S_OK);
    // A response gives the bare value for a header name, unlike the client request, whose Header
    // property puts the name in front.
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"text/html");
    Result.Reset();
    Name.Reset();
    ASSERT_EQ(Call(Response.Get(), u"HasTextualContent", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 1);
    // The reply's body in the content data, which hands out the item array.
    ASSERT_EQ(Call(Response.Get(), u"ContentData", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    // The reference moves from Result to Content. The next Call starts by emptying Result without
    // releasing it, so the object stays alive and is released by hand below. Items is handled in
    // the same way.
    IDispatch* Content = Result.Value.pdispVal;
    ASSERT_EQ(Call(Content, u"Text", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"<html></html>");
    Result.Reset();
    ASSERT_EQ(Call(Content, u"ItemDescriptorArray", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    IDispatch* Items = Result.Value.pdispVal;
    ASSERT_EQ(Call(Items, u"StorageMedium", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // The medium is 1 once a file is set; an array of its own answers the same after its File
    // property is put.
    EXPECT_EQ(Result.Value.lVal, 1);
    ASSERT_EQ(Call(Items, u"File", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), ListFile.Value.bstrVal);
    Result.Reset();
    ListFile.Reset();
    Items->Release();
    Content->Release();
    EXPECT_EQ(Call(Response.Get(), u"StatusCode", DISPATCH_PROPERTYPUT, {Long(-240)}, NULL), S_OK);
    ASSERT_EQ(Call(Response.Get(), u"StatusCode", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // StatusCode can be written and is held apart from the reply's HTTP result: after -240 was
    // put, the 200 of the status line is still there, and that one cannot be put.
    EXPECT_EQ(Result.Value.lVal, -240);
    ASSERT_EQ(Call(Response.Get(), u"HTTPResultCode", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 200);
    EXPECT_EQ(Call(Response.Get(), u"HTTPResultCode", DISPATCH_PROPERTYPUT, {Long(404)}, NULL), E_NOTIMPL);
}

TEST_F(GatewayModuleTest, OutsideObjectDoublesAnswerAsTheGatewayReliesOn)
{
    Register("LVGateway.dll");
    Register("PlvOutsideObjects.dll");

    // The status object: a user's cancel posts the cancel code to the
    // event window it was given.
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"PlvEventWindowTest";
    RegisterClassW(&Class);
    // A message-only window is never shown but has a queue to post to, which is what the cancel
    // needs.
    HWND Window = CreateWindowExW(0, u"PlvEventWindowTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    ASSERT_NE(Window, nullptr);
    LvComPtr<IDispatch> Status;
    ASSERT_EQ(CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Status.PutVoid()), S_OK);
    VARIANT Handle;
    VariantInit(&Handle);
    Handle.vt = VT_I8;
    // The handle travels as a 64-bit integer because it is as wide as a pointer, and a VT_I4 could
    // cut it off.
    Handle.llVal = (LONGLONG)(INT_PTR)Window;
    EXPECT_EQ(Call(Status.Get(), u"GatewayEventWindow", DISPATCH_PROPERTYPUT, {Handle}, NULL), S_OK);
    EXPECT_EQ(Call(Status.Get(), u"CancelCode", DISPATCH_PROPERTYPUT, {Long(1148)}, NULL), S_OK);
    LvVariant Title;
    Title.Value = Text(u"Uploading");
    // The property is put as "text" and read as "Text", so its name is found without regard to
    // case.
    EXPECT_EQ(Call(Status.Get(), u"text", DISPATCH_PROPERTYPUT, {Title.Value}, NULL), S_OK);
    Title.Reset();
    LvVariant Result;
    ASSERT_EQ(Call(Status.Get(), u"CanReportNetworkProgress", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.llVal, 1);
    ASSERT_EQ(Call(Status.Get(), u"Text", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"Uploading");
    Result.Reset();
    EXPECT_EQ(Call(Status.Get(), u"ShowDialog", DISPATCH_METHOD, {}, NULL), S_OK);
    ASSERT_EQ(Call(Status.Get(), u"DialogShown", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.llVal, 1);
    MSG Message;
    // With 1148 as both ends of the range, PeekMessage looks at the cancel code alone. Finding
    // none here shows that setting the code and opening the dialog do not post it, so the message
    // found after Cancel comes from Cancel.
    EXPECT_FALSE(PeekMessageW(&Message, Window, 1148, 1148, PM_REMOVE));
    EXPECT_EQ(Call(Status.Get(), u"Cancel", DISPATCH_METHOD, {}, NULL), S_OK);
    EXPECT_TRUE(PeekMessageW(&Message, Window, 1148, 1148, PM_REMOVE));
    // The status object knows the window's handle, so it goes first and cannot post to a window
    // that is no longer there.
    Status.Reset();
    DestroyWindow(Window);

    // The error report object: its texts kept, a message box unless silent.
    LvComPtr<IDispatch> Report;
    ASSERT_EQ(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IDispatch, Report.PutVoid()), S_OK);
    struct Step {
        LONG Silent;
        LONG Shown;
    } Steps[] = {{1, 0}, {0, 1}};
    // One report object serves both passes, and the silent one runs first: the display type must
    // be 0 then and 1 after the second report.
    for (const Step& S : Steps) {
        EXPECT_EQ(Call(Report.Get(), u"Silent", DISPATCH_PROPERTYPUT, {Long(S.Silent)}, NULL), S_OK);
        LvVariant Command, Type, Phrase, Log;
        Command.Value = Text(u"Upload");
        Type.Value = Text(u"HTTP-Code 404");
        Phrase.Value = Text(u"Not found");
        Log.Value = Text(u"");
        EXPECT_EQ(Call(Report.Get(), u"SetErrorInfo", DISPATCH_METHOD,
                       {Command.Value, Type.Value, Phrase.Value, Log.Value}, NULL),
                  S_OK);
        // The four texts are freed before Report runs, so the phrase read at the end is the one
        // the object keeps.
        Command.Reset();
        Type.Reset();
        Phrase.Reset();
        Log.Reset();
        EXPECT_EQ(Call(Report.Get(), u"Report", DISPATCH_METHOD, {}, NULL), S_OK);
        ASSERT_EQ(Call(Report.Get(), u"ErrorDisplayType", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
        EXPECT_EQ(Result.Value.lVal, S.Shown);
    }
    ASSERT_EQ(Call(Report.Get(), u"ErrorPhrase", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"Not found");
    Result.Reset();
    Report.Reset();

    // The default name-conflict resolver decides by its switches.
    LvComPtr<IDispatch> Resolve;
    ASSERT_EQ(CoCreateInstance(CLSID_NameConflictResolver, NULL, CLSCTX_ALL, IID_IDispatch, Resolve.PutVoid()), S_OK);
    // Remote and Local differ in the third row alone. CanAlwaysReplace is passed to
    // ResolveRemoteName as its last argument and turns 2 into 3 there, while ResolveLocalName gets
    // a fixed 0 in that place and stays at 2.
    struct Decision {
        LONG ForceReplace;
        LONG ForceRename;
        LONG CanAlwaysReplace;
        LONG Remote;
        LONG Local;
    } Decisions[] = {{0, 0, 0, 1, 1}, {1, 0, 0, 2, 2}, {1, 0, 1, 3, 2}, {0, 1, 0, 4, 4}};
    for (const Decision& D : Decisions) {
        // Both switches are put in every pass because one resolver serves the whole table and
        // would keep those of the row before.
        EXPECT_EQ(Call(Resolve.Get(), u"ForceReplace", DISPATCH_PROPERTYPUT, {Long(D.ForceReplace)}, NULL), S_OK);
        EXPECT_EQ(Call(Resolve.Get(), u"ForceRename", DISPATCH_PROPERTYPUT, {Long(D.ForceRename)}, NULL), S_OK);
        LvVariant Path;
        VARIANT List;
        Path.Value = Text(u"C:\\work\\a.txt");
        VariantInit(&List);
        List.vt = VT_DISPATCH;
        // The list is empty but still typed as an object, so the resolver gets a null pointer and
        // not a missing argument.
        List.pdispVal = NULL;
        ASSERT_EQ(Call(Resolve.Get(), u"ResolveRemoteName", DISPATCH_METHOD,
                       {Path.Value, Long(3), List, Long(1), Long(0), Long(0), Long(D.CanAlwaysReplace)}, Result.Get()),
                  S_OK);
        EXPECT_EQ(Result.Value.lVal, D.Remote) << &D - Decisions;
        VARIANT When;
        VariantInit(&When);
        When.vt = VT_DATE;
        // A VT_DATE counts days and holds the time of day in its fraction, so 45000 is a midnight.
        When.date = 45000;
        ASSERT_EQ(Call(Resolve.Get(), u"ResolveLocalName", DISPATCH_METHOD,
                       {Path.Value, Long(10), When, Long(1), Long(0), Long(0), Long(0)}, Result.Get()),
                  S_OK);
        EXPECT_EQ(Result.Value.lVal, D.Local) << &D - Decisions;
    }
    LvVariant Comment;
    Comment.Value = Text(u"from the test");
    EXPECT_EQ(Call(Resolve.Get(), u"FixedComment", DISPATCH_PROPERTYPUT, {Comment.Value}, NULL), S_OK);
    Comment.Reset();
    ASSERT_EQ(Call(Resolve.Get(), u"VersionComment", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"from the test");
    Result.Reset();
    Resolve.Reset();

    // The change notifier: each announcement as one line.
    for (DWORD Handle : {0x02000007u, 0x03000009u}) {
        // Each pass makes a notifier of its own, yet the log holds both lines at the end. The file
        // must therefore be added to and not begun anew.
        LvComPtr<IIpcChangeNotifier> Notifier;
        ASSERT_EQ(CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                   Notifier.PutVoid()),
                  S_OK);
        EXPECT_EQ(Notifier->Notify(1, 0, Handle, 0, u"http://srv/lv/"), S_OK);
    }
    std::ifstream Log(Root() + "/C/IpcChangeNotifier.log");
    std::string Lines((std::istreambuf_iterator<char>(Log)), std::istreambuf_iterator<char>());
    // The first and third arguments are written as eight hexadecimal digits, so the handle
    // 0x02000007 becomes 02000007. Each line ends in CRLF.
    EXPECT_EQ(Lines, "00000001 0 02000007 0 http://srv/lv/\r\n00000001 0 03000009 0 http://srv/lv/\r\n");
}

TEST_F(GatewayModuleTest, GatewayClientByProgIdThroughDispatch)
{
    Register("LVGateway.dll");
    CLSID Clsid;
    LvComPtr<IDispatch> Client = Create(u"LVGateway.GatewayClient", &Clsid);
    ASSERT_NE(Client.Get(), nullptr);
    // The numbers are fixed for the same reason as those of the settings: callers may hold the id
    // instead of the name.
    struct Member {
        const WCHAR* Name;
        DISPID Id;
    } Members[] = {{u"WindowHandle", 1}, {u"Name", 2},      {u"ID", 3},  {u"CancelWindow", 4},
                   {u"CancelCode", 5},   {u"IPAddress", 6}, {u"Port", 7}};
    for (const Member& M : Members)
        EXPECT_EQ(IdOf(Client.Get(), M.Name), M.Id) << M.Id;
    LvVariant Result;
    ASSERT_EQ(Call(Client.Get(), u"CancelCode", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // This default is the code that the status object test gives to its window.
    EXPECT_EQ(Result.Value.lVal, 1148);
    ASSERT_EQ(Call(Client.Get(), u"Name", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.vt, VT_BSTR);
    // A name that was never set comes as a VT_BSTR with a null pointer, which COM treats as an
    // empty text. It must not go into a u16string, whose constructor needs a real pointer, so it
    // is compared directly.
    EXPECT_EQ(Result.Value.bstrVal, nullptr);
    LvVariant Name;
    Name.Value = Text(u"Explorer");
    EXPECT_EQ(Call(Client.Get(), u"Name", DISPATCH_PROPERTYPUT, {Name.Value}, NULL), S_OK);
    Name.Reset();
    ASSERT_EQ(Call(Client.Get(), u"Name", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"Explorer");
    Result.Reset();
    // A window handle has 32 significant bits even in a 64-bit process, so a VT_I4 can carry it.
    EXPECT_EQ(Call(Client.Get(), u"WindowHandle", DISPATCH_PROPERTYPUT, {Long(0x00420010)}, NULL), S_OK);
    ASSERT_EQ(Call(Client.Get(), u"WindowHandle", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 0x00420010);
    ASSERT_EQ(Call(Client.Get(), u"IPAddress", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"");
    Result.Reset();
    // CancelWindow is read only; the extra member is no name of the library.
    EXPECT_NE(Call(Client.Get(), u"CancelWindow", DISPATCH_PROPERTYPUT, {Long(1)}, NULL), S_OK);
    VARIANT Extra = Long(5);
    DISPPARAMS Params = {&Extra, NULL, 1, 0};
    // The member is reached by its number, since no name leads to it. The block holds one argument
    // and no named ones.
    EXPECT_EQ(Client->Invoke(0x10001, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, NULL), S_OK);
    Params.cArgs = 0;
    // The argument pointer is still set, but cArgs is 0 now, and the count is what decides: the
    // member refuses the call.
    EXPECT_EQ(Client->Invoke(0x10001, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, NULL), E_INVALIDARG);
}

TEST_F(GatewayModuleTest, TheModuleCarriesTheEventWindowsTemplate)
{
    HMODULE Module = LoadLibraryW(u"LVGateway.dll");
    ASSERT_NE(Module, nullptr);
    {
        // The block ends the window before FreeLibrary, because the window is made from the
        // module's template and must not outlive the module.
        EventWindow Window;
        ASSERT_NE(Window.Create(Module), nullptr);
        WCHAR Caption[64] = {};
        GetWindowTextW(Window.GetHandle(), Caption, 64);
        EXPECT_EQ(std::u16string(Caption), u"LVClient-Gateway");
        // The size is given in dialog units, and MapDialogRect turns them into pixels for this
        // dialog's font. As the rectangle starts at 0, its right and bottom are the expected width
        // and height of the client area.
        RECT Frame = {0, 0, 186, 94};
        MapDialogRect(Window.GetHandle(), &Frame);
        RECT Client = {};
        GetClientRect(Window.GetHandle(), &Client);
        EXPECT_EQ(Client.right, Frame.right);
        EXPECT_EQ(Client.bottom, Frame.bottom);
    }
    FreeLibrary(Module);
}

TEST_F(GatewayModuleTest, TheStatusObjectsDialogTakesTheOwnerOrTheActiveWindow)
{
    Register("PlvOutsideObjects.dll");
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"PlvStatusOwnerTest";
    RegisterClassW(&Class);
    auto NewWindow = [](HWND Owner) {
        // For a WS_POPUP window the parent argument sets the owner and does not make it a child.
        return CreateWindowExW(0, u"PlvStatusOwnerTest", u"", WS_POPUP, 0, 0, 10, 10, Owner, NULL, NULL, NULL);
    };
    // Dialog is the one window with an owner. Lone has none, and Other serves as the active window
    // that may step in.
    HWND Owner = NewWindow(NULL), Dialog = NewWindow(Owner), Lone = NewWindow(NULL), Other = NewWindow(NULL);
    auto Number = [](IDispatch* Status, const WCHAR* Name) {
        VARIANT Value;
        VariantInit(&Value);
        EXPECT_EQ(Dispatch_GetProperty(Status, Name, &Value), S_OK);
        // The object may answer with another integer type, so the value is brought to VT_I4 before
        // lVal is read.
        VariantChangeType(&Value, &Value, 0, VT_I4);
        return Value.lVal;
    };
    // A dialog's owner goes before the active window. Without an owner, or without a dialog, the
    // active window becomes the parent. With neither, the parent is 0, the dialog is made topmost
    // and CreateThread is left as it was.
    struct Case {
        HWND Dialog;
        HWND Active;
        LONG Parent;
        LONG TopMost;
        LONG CreateThread;
    } Cases[] = {
        {Dialog, Other, (LONG)(ULONG_PTR)Owner, 0, 0},
        {Lone, Other, (LONG)(ULONG_PTR)Other, 0, 0},
        {NULL, Other, (LONG)(ULONG_PTR)Other, 0, 0},
        {Lone, NULL, 0, 1, 7},
    };
    for (const Case& C : Cases) {
        LvComPtr<IDispatch> Status;
        ASSERT_EQ(CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Status.PutVoid()), S_OK);
        // The 7 is a mark: a 0 afterwards shows that AttachOwner has written CreateThread, and a 7
        // that it has not touched it.
        VARIANT Seven = Long(7);
        Dispatch_PutProperty(Status.Get(), u"CreateThread", Seven);
        // The active window has to be set before the owner is attached, as AttachOwner reads it at
        // that moment.
        SetActiveWindow(C.Active);
        ProgressDialog_AttachOwner(C.Dialog, Status.Get());
        EXPECT_EQ(Number(Status.Get(), u"ParentWindow"), C.Parent) << &C - Cases;
        EXPECT_EQ(Number(Status.Get(), u"TopMostDialog"), C.TopMost) << &C - Cases;
        EXPECT_EQ(Number(Status.Get(), u"CreateThread"), C.CreateThread) << &C - Cases;
    }

    // The parent comes back to the front while it is still a window.
    LvComPtr<IDispatch> Status;
    ASSERT_EQ(CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Status.PutVoid()), S_OK);
    SetActiveWindow(Other);
    // The parent kept here is Owner, although Other is active, because Dialog has an owner. The
    // restore below therefore has to bring back Owner and neither of the other two.
    ProgressDialog_AttachOwner(Dialog, Status.Get());
    SetActiveWindow(Lone);
    ProgressDialog_RestoreActiveWindow(Status.Get());
    EXPECT_EQ(GetActiveWindow(), Owner);
    SetActiveWindow(Lone);
    DestroyWindow(Dialog);
    // The status object still holds this handle, but it names no window any more, so the second
    // restore must leave Lone active.
    DestroyWindow(Owner);
    ProgressDialog_RestoreActiveWindow(Status.Get());
    EXPECT_EQ(GetActiveWindow(), Lone);
    Status.Reset();
    DestroyWindow(Lone);
    DestroyWindow(Other);
}

TEST_F(GatewayModuleTest, ContentClassesByProgIdThroughDispatch)
{
    Register("LVGateway.dll");
    CLSID Clsid;
    LvComPtr<IDispatch> Content = Create(u"LVGateway.ContentData", &Clsid);
    ASSERT_NE(Content.Get(), nullptr);
    LvVariant Body;
    Body.Value = Text(u"abc");
    EXPECT_EQ(Call(Content.Get(), u"Text", DISPATCH_PROPERTYPUT, {Body.Value}, NULL), S_OK);
    Body.Reset();
    LvVariant Result;
    ASSERT_EQ(Call(Content.Get(), u"Length", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // The three letters of "abc" are followed by two line ends of two characters each, which makes
    // 7.
    EXPECT_EQ(Result.Value.lVal, 7);
    ASSERT_EQ(Call(Content.Get(), u"Text", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"abc\r\n\r\n");
    Result.Reset();
    EXPECT_EQ(Call(Content.Get(), u"DeclareXML", DISPATCH_METHOD, {Long(1)}, NULL), E_INVALIDARG);
    // This content was made by itself and not by a response's Initialize, so there is no item
    // array to hand out.
    EXPECT_EQ(Call(Content.Get(), u"ItemDescriptorArray", DISPATCH_PROPERTYGET, {}, Result.Get()), E_UNEXPECTED);
    // A reply that is no command's answer: S_FALSE with bad parameter.
    EXPECT_EQ(Call(Content.Get(), u"Verify", DISPATCH_METHOD, {Long(10)}, Result.Get()), S_FALSE);
    EXPECT_EQ(Result.Value.lVal, -222);

    // The content's own properties collection and its properties by name.
    ASSERT_EQ(Call(Content.Get(), u"ItemProperties", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    // The reference is taken over from Result, which the next Call empties without a release.
    // Properties and Property are released by hand once the document has been checked.
    IDispatch* Properties = Result.Value.pdispVal;
    LvVariant Name, Value;
    Name.Value = Text(u"title");
    Value.Value = Text(u"-12");
    ASSERT_EQ(Call(Properties, u"Add", DISPATCH_METHOD, {Name.Value, Value.Value}, Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    IDispatch* Property = Result.Value.pdispVal;
    Name.Reset();
    Value.Reset();
    ASSERT_EQ(Call(Properties, u"Count", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 1);
    ASSERT_EQ(Call(Property, u"valuecount", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 1);
    ASSERT_EQ(Call(Property, u"Value", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"-12");
    Result.Reset();
    ASSERT_EQ(Call(Property, u"ID", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"title");
    Result.Reset();
    // Appended, the collection becomes the property-find document.
    VARIANT Collection;
    VariantInit(&Collection);
    Collection.vt = VT_DISPATCH;
    // The VARIANT borrows the collection without adding a reference, so it is not cleared: that
    // would release Properties once too often.
    Collection.pdispVal = Properties;
    EXPECT_EQ(Call(Content.Get(), u"Add", DISPATCH_METHOD, {Collection}, NULL), S_OK);
    ASSERT_EQ(Call(Content.Get(), u"Text", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // The document names the property without its value: title appears as an empty element, and
    // the "-12" is left out. The earlier "abc" is gone as well.
    EXPECT_EQ(std::u16string(Result.Value.bstrVal),
              u"<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n<title/>\r\n</prop>\r\n</propfind>\r\n");
    Result.Reset();
    Property->Release();
    Properties->Release();
    Content.Reset();

    LvComPtr<IDispatch> Array = Create(u"LVGateway.ItemDescriptorArray.1", &Clsid);
    ASSERT_NE(Array.Get(), nullptr);
    LvVariant Path;
    Path.Value = Text(u"C:\\lists\\out.lst");
    EXPECT_EQ(Call(Array.Get(), u"File", DISPATCH_PROPERTYPUT, {Path.Value}, NULL), S_OK);
    Path.Reset();
    ASSERT_EQ(Call(Array.Get(), u"StorageMedium", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 1);
    Array.Reset();

    LvComPtr<IDispatch> Single = Create(u"LVGateway.ItemProperty", &Clsid);
    ASSERT_NE(Single.Get(), nullptr);
    EXPECT_EQ(Call(Single.Get(), u"Value", DISPATCH_PROPERTYPUT, {Long(42)}, NULL), S_OK);
    ASSERT_EQ(Call(Single.Get(), u"Value", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    // The value went in as a number and is read back as a text.
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"42");
    Result.Reset();
    ASSERT_EQ(Call(Single.Get(), u"IsMultiValued", DISPATCH_PROPERTYGET, {}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.boolVal, VARIANT_FALSE);
}

TEST_F(GatewayModuleTest, ParameterExportsOfTheLoadedModule)
{
    HMODULE Module = LoadLibraryW(u"LVGateway.dll");
    ASSERT_NE(Module, nullptr);
    // GetProcAddress gives a bare pointer, so these casts are the only statement of each signature
    // and have to match what the module exports.
    auto Version = (DWORD(*)())GetProcAddress(Module, "DllGetVersion");
    auto Get = (HRESULT(*)(DWORD, GatewayParamBlock*))GetProcAddress(Module, "GetParam");
    auto Set = (HRESULT(*)(DWORD, GatewayParamBlock*))GetProcAddress(Module, "SetParam");
    auto Install = (HRESULT(*)())GetProcAddress(Module, "DllInstall");
    ASSERT_TRUE(Version != NULL && Get != NULL && Set != NULL && Install != NULL);
    EXPECT_EQ(Version(), 0x60006u);
    EXPECT_EQ(Install(), E_NOTIMPL);
    DWORD Seven = 7;
    // The block holds the size in bytes and a pointer to the data, here the four bytes of a DWORD
    // that stays the caller's.
    GatewayParamBlock Block = {4, &Seven};
    EXPECT_EQ(Set(2, &Block), S_OK);
    // For reading, the block goes in empty. The module supplies the memory, and the caller has to
    // give it back with GlobalFree.
    Block = {0, NULL};
    ASSERT_EQ(Get(2, &Block), S_OK);
    ASSERT_NE(Block.Data, nullptr);
    // A 7 was set and a 1 comes back: the parameter is a switch, and nonzero input is kept as on.
    EXPECT_EQ(*(DWORD*)Block.Data, 1u);
    GlobalFree(Block.Data);
    EXPECT_EQ(Get(1, NULL), E_POINTER);
    // The dumps were switched for the process only.
    EXPECT_EQ(LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"LibOptions", 0xDEADBEEF), 0xDEADBEEFu);
    FreeLibrary(Module);
}

// A socket of the transport as the cache sees it.
class TestSocket : public GatewayThreadSocket {
public:
    // The counter lives outside the socket, so the test can still read it once the socket is gone.
    TestSocket(CLVGatewayApp& app, int* deleted) : m_app(app), m_deleted(deleted) {}
    ~TestSocket() override { ++*m_deleted; }
    // Shutting down makes the app forget this socket but does not delete it, so whoever asked for
    // the shutdown still has an object to free.
    void Shutdown() override { m_app.ReleaseThreadSocket(this); }

private:
    CLVGatewayApp& m_app;
    int* m_deleted;
};

TEST_F(GatewayModuleTest, ThreadRecordsWithFiltersAndTheKeptSocket)
{
    Register("XmlKit.dll");
    CLVGatewayApp App;
    ASSERT_EQ(App.InitModule(GetModuleHandleW(NULL)), 1);

    // Without the outside HTML filter the thread gets no record and a warning.
    Win32Test_AnswerMessageBox(IDOK, u"XML-/HTML-Filter");
    EXPECT_EQ(App.AttachThread(NULL), nullptr);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Client-Gateway");
    // The failed attach is paired with a detach as well, and no record is left for the thread
    // afterwards.
    App.DetachThread(NULL);
    EXPECT_EQ(App.GetThreadData(), nullptr);

    Register("PlvHtmlFilter.dll");
    GatewayThreadRecord* First = App.AttachThread(NULL);
    ASSERT_NE(First, nullptr);
    ASSERT_NE(First->XmlFilter, nullptr);
    EXPECT_NE(First->HtmlFilter, nullptr);
    EXPECT_EQ(App.AttachThread(NULL), First);
    // A second attach gives the same record and raises its count, so two detaches are needed
    // before the record goes. They come at the end of this test.
    EXPECT_EQ(First->UseCount, 2);
    EXPECT_EQ(App.GetThreadData(), First);
    // Another thread has a record of its own.
    GatewayThreadRecord* Other = First;
    // Other starts as First so that the null is seen to come from the new thread. The join makes
    // sure it has been written before it is read.
    std::thread([&] { Other = App.GetThreadData(); }).join();
    EXPECT_EQ(Other, nullptr);

    // Socket reuse is off by default.
    GatewayThreadSocket* Taken = NULL;
    EXPECT_EQ(App.TakeThreadSocket(&Taken), E_NOTIMPL);
    App.Options().Change(0x1, 1);
    int Deleted = 0;
    auto* Kept = new TestSocket(App, &Deleted);
    // With reuse switched on but nothing kept yet, the answer changes from E_NOTIMPL to S_FALSE.
    EXPECT_EQ(App.TakeThreadSocket(&Taken), S_FALSE);
    EXPECT_EQ(App.SetThreadSyncSocket(Kept), S_OK);
    auto* Second = new TestSocket(App, &Deleted);
    EXPECT_EQ(App.SetThreadSyncSocket(Second), S_OK);
    EXPECT_EQ(App.TakeThreadSocket(&Taken), S_OK);
    // Setting a second socket succeeds but does not push out the first. Second was not taken over,
    // so releasing it gives S_FALSE and the test has to delete it, which brings the count to 1.
    EXPECT_EQ(Taken, Kept);
    EXPECT_EQ(App.ReleaseThreadSocket(Second), S_FALSE);
    delete Second;
    // A deferred close deletes the socket when it is next taken.
    EXPECT_EQ(App.CloseThreadSocket(NULL, FALSE), S_OK);
    // The count is still the 1 of Second: the deferred close has just marked Kept. The next take
    // deletes it, returns no socket and makes the count 2.
    EXPECT_EQ(Deleted, 1);
    EXPECT_EQ(App.TakeThreadSocket(&Taken), S_FALSE);
    EXPECT_EQ(Taken, nullptr);
    EXPECT_EQ(Deleted, 2);
    EXPECT_EQ(App.CloseThreadSocket(NULL, TRUE), S_FALSE);
    // A socket given is shut down and forgets itself; the last detach frees
    // one still kept.
    auto* Shut = new TestSocket(App, &Deleted);
    EXPECT_EQ(App.SetThreadSyncSocket(Shut), S_OK);
    // The close runs through the socket's own Shutdown, which has the app forget it. The object
    // still exists, and the test deletes it below for the count of 3.
    EXPECT_EQ(App.CloseThreadSocket(Shut, TRUE), S_FALSE);
    EXPECT_EQ(App.TakeThreadSocket(&Taken), S_FALSE);
    delete Shut;
    EXPECT_EQ(App.SetThreadSyncSocket(new TestSocket(App, &Deleted)), S_OK);
    App.DetachThread(NULL);
    // The first of the two detaches lowers the use count alone, so the record and its socket are
    // still there and the count stays at 3. The second drops the record and frees the kept socket,
    // the fourth deletion.
    EXPECT_EQ(App.GetThreadData(), First);
    EXPECT_EQ(Deleted, 3);
    App.DetachThread(NULL);
    EXPECT_EQ(App.GetThreadData(), nullptr);
    EXPECT_EQ(Deleted, 4);
}

}  // namespace

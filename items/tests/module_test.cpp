// ITEMCAT as its callers see it: registered by plvregsvr, its item object
// made by ProgID and reached by member name through its type library.
#include "itemcat.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// These ids are kept as text because the registry stores them so. The comparisons are of exact
// strings, so the braces and the upper-case digits must match what registration writes.
const WCHAR ItemObjClsid[] = u"{A0473614-A25D-11D1-BDB2-000086139E6F}";
const WCHAR LibId[] = u"{A0473610-A25D-11D1-BDB2-000086139E6F}";

// Both entry points are fetched with GetProcAddress, which returns an untyped address. The
// compiler cannot check these signatures against the module, so they must be kept in step by hand.
typedef HRESULT (*GetClassObjectRoutine)(REFCLSID, REFIID, void**);
typedef DWORD (*GetVersionRoutine)();

// Tests on this fixture begin with the module registered, which lookup by ProgID and through the
// type library depends on. TearDown does not unregister; the registration test does that itself,
// as part of what it checks.
class ItemCatModuleTest : public PlvRootTest {
protected:
    // The base set-up comes first. Status starts at -1, so a run that never stores an exit status
    // counts as a failure. A failed assertion here keeps the test body from running at all.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "ITEMCAT.DLL"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // The interface pointers local to a test body are released by the time this runs, so COM
        // can unload an in-process server that reports itself idle before the base tear-down goes
        // on.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A NULL name reads the key's default value. Any failure to read, whether key or value is
    // missing, comes back as "(none)", so one comparison serves both for an expected text and for
    // an expected absence.
    static std::u16string ClassesText(const std::u16string& key, const WCHAR* name = NULL)
    {
        // Text starts uninitialised and is read only after QueryString reports success.
        WCHAR Text[MAX_PATH];
        if (RegistryKey(HKEY_CLASSES_ROOT, key.c_str()).QueryString(name, MAX_PATH, Text) != ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }
    // Looks the class up by ProgID, then creates it in process. Either step failing gives a null
    // pointer rather than an error code, so callers assert on the pointer before using it.
    static LvComPtr<IDispatch> NewItem()
    {
        CLSID Clsid;
        if (CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Clsid) != S_OK)
            return nullptr;
        LvComPtr<IDispatch> Item;
        CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Item.PutVoid());
        return Item;
    }
};

TEST_F(ItemCatModuleTest, RegistersItsClassesInterfacesAndTypeLibrary)
{
    struct Class {
        const WCHAR* Clsid;
        const WCHAR* ProgId;
        const WCHAR* Name;
    } Classes[] = {
        {u"{A0473611-A25D-11D1-BDB2-000086139E6F}", u"LVITEMCATLib.EnumObj", u"Lumavault Item Enumerator"},
        {ItemObjClsid, u"LVITEMCATLib.ItemObj", u"Lumavault Item Object"},
        {u"{838E0030-67FB-11D4-BF2F-00104B93DDDF}", u"LVITEMCATLib.EnumSchema", u"Lumavault Schema Enumerator"},
        {u"{B8DD3FC0-67FB-11D4-BF2F-00104B93DDDF}", u"LVITEMCATLib.ItemSchema", u"Lumavault Schema Object"},
        {u"{8186EE36-CF0E-4DD2-9DEC-92CF08FDDF92}", u"LVITEMCATLib.EnumPresets", u"Lumavault Preset Enumerator"},
    };
    // The links are followed both ways: the class id leads to its ProgID, and the ProgID, with and
    // without ".4", leads back to the class id. One wrong link therefore fails even when the rest
    // of the tree is present.
    for (const Class& C : Classes) {
        std::u16string Key = std::u16string(u"CLSID\\") + C.Clsid;
        std::u16string ProgId = C.ProgId;
        EXPECT_EQ(ClassesText(Key), C.Name);
        EXPECT_EQ(ClassesText(Key + u"\\InProcServer32", u"ThreadingModel"), u"Both");
        // The expected icon is built from the registered server path, so the test need not know
        // where the module lies: a path P must give "P,0". Were both values missing, "(none)"
        // would still differ from "(none),0" and the check would fail.
        EXPECT_EQ(ClassesText(Key + u"\\DefaultIcon"), ClassesText(Key + u"\\InProcServer32") + u",0");
        EXPECT_EQ(ClassesText(Key + u"\\VersionIndependentProgID"), ProgId);
        EXPECT_EQ(ClassesText(Key + u"\\ProgId"), ProgId + u".4");
        EXPECT_EQ(ClassesText(Key + u"\\Version"), u"4.0");
        EXPECT_EQ(ClassesText(Key + u"\\TypeLib"), LibId);
        EXPECT_EQ(ClassesText(ProgId + u"\\CLSID"), C.Clsid);
        EXPECT_EQ(ClassesText(ProgId + u"\\CurVer"), ProgId + u".4");
        EXPECT_EQ(ClassesText(ProgId + u".4\\CLSID"), C.Clsid);
    }
    struct Interface {
        const WCHAR* Iid;
        const WCHAR* Name;
    } Interfaces[] = {
        {u"{A0473612-A25D-11D1-BDB2-000086139E6F}", u"IEnumObj"},
        {u"{A0473613-A25D-11D1-BDB2-000086139E6F}", u"IItemObj"},
        {u"{34CD4320-4EAF-11D4-BF16-00104B93DDDF}", u"IEnumSchema"},
        {u"{137A4650-4EB1-11D4-BF16-00104B93DDDF}", u"IItemSchema"},
        {u"{BE1600FB-5763-4AFE-BC7A-45D9C475E4D3}", u"IEnumPresets"},
    };
    // Each interface must name the library id and version 4.0, which together form the path of the
    // type library key read next.
    for (const Interface& I : Interfaces) {
        std::u16string Key = std::u16string(u"Interface\\") + I.Iid;
        EXPECT_EQ(ClassesText(Key), I.Name);
        EXPECT_EQ(ClassesText(Key + u"\\ProxyStubClsid"), u"{00020420-0000-0000-C000-000000000046}");
        EXPECT_EQ(ClassesText(Key + u"\\ProxyStubClsid32"), u"{00020420-0000-0000-C000-000000000046}");
        EXPECT_EQ(ClassesText(Key + u"\\TypeLib"), LibId);
        EXPECT_EQ(ClassesText(Key + u"\\TypeLib", u"Version"), u"4.0");
    }
    std::u16string Library = std::u16string(u"TypeLib\\") + LibId + u"\\4.0";
    EXPECT_EQ(ClassesText(Library), u"Lumavault Item Enumerator 4.0");
    EXPECT_EQ(ClassesText(Library + u"\\FLAGS"), u"0");
    // The folder is read back, not fixed in the test. It is joined to the file name below without
    // a separator, so the stored text must already end in one.
    std::u16string Folder = ClassesText(Library + u"\\HELPDIR");
    EXPECT_NE(Folder, u"(none)");
    EXPECT_EQ(ClassesText(Library + u"\\0\\win32"), Folder + u"ITEMCAT.DLL");

    // Unregistering takes every tree away; a second time finds none.
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "-u", "ITEMCAT.DLL"}, &Status, {}, -1, -1, true);
    EXPECT_EQ(Status, 0) << Out;
    // Interfaces and Classes are still in scope, so the same tables now name the keys that must be
    // gone. A class is checked from both sides, by its id and by its ProgID.
    for (const Class& C : Classes) {
        EXPECT_EQ(ClassesText(std::u16string(u"CLSID\\") + C.Clsid), u"(none)");
        EXPECT_EQ(ClassesText(std::u16string(C.ProgId) + u"\\CLSID"), u"(none)");
    }
    // Index 1 is the IItemObj row; this one interface stands for the whole table.
    EXPECT_EQ(ClassesText(std::u16string(u"Interface\\") + Interfaces[1].Iid), u"(none)");
    EXPECT_EQ(ClassesText(Library), u"(none)");
    // Status still holds 0 from the run before, so the next check passes only if this run stores a
    // nonzero exit status.
    Out = PlvTest_RunProgram({PLV_REGSVR, "-u", "ITEMCAT.DLL"}, &Status, {}, -1, -1, true);
    EXPECT_NE(Status, 0) << Out;
}

TEST_F(ItemCatModuleTest, ServesTheItemObjectSchemasAndPresets)
{
    // Loading the module directly lets the test call its exports without COM in between. This load
    // is balanced by FreeLibrary at the end, and the objects taken from the factories must be
    // released before that.
    HMODULE Module = LoadLibraryW(u"ITEMCAT.DLL");
    ASSERT_NE(Module, nullptr);
    auto GetClassObject = (GetClassObjectRoutine)GetProcAddress(Module, "DllGetClassObject");
    auto GetVersion = (GetVersionRoutine)GetProcAddress(Module, "DllGetVersion");
    ASSERT_NE(GetClassObject, nullptr);
    ASSERT_NE(GetVersion, nullptr);
    EXPECT_EQ(GetVersion(), 0x60006u);

    const WCHAR* Unavailable[] = {
        u"{20652FC0-C104-4C45-A7AA-6D5B8F54435F}",    // TaskControlSettings: made by items alone
        u"{00000000-0000-0000-0000-000000000001}",
    };
    for (const WCHAR* Text : Unavailable) {
        CLSID Clsid;
        ASSERT_EQ(CLSIDFromString(Text, &Clsid), S_OK);
        // A non-null start value proves that the refusal itself clears the output; with NULL here
        // the check below would pass even if the routine left it alone.
        void* Factory = (void*)1;
        EXPECT_EQ(GetClassObject(Clsid, IID_IClassFactory, &Factory), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(Factory, nullptr);
    }

    // Each class's factory, and what it makes for the interface asked; the
    // schema enumerator's factory makes an item schema when that is asked.
    const struct {
        const WCHAR* Clsid;
        // Asked goes to CreateInstance and Answered to QueryInterface on the object made. They
        // differ only in the last row, where an object made as IEnumPresets must answer for
        // IObjectSafety too.
        const IID& Asked;
        const IID& Answered;
    } Served[] = {
        {u"{838E0030-67FB-11D4-BF2F-00104B93DDDF}", IID_IEnumSchema, IID_IEnumSchema},
        {u"{838E0030-67FB-11D4-BF2F-00104B93DDDF}", IID_IItemSchema, IID_IItemSchema},
        {u"{B8DD3FC0-67FB-11D4-BF2F-00104B93DDDF}", IID_IItemSchema, IID_IItemSchema},
        {u"{8186EE36-CF0E-4DD2-9DEC-92CF08FDDF92}", IID_IEnumPresets, IID_IObjectSafety},
    };
    for (const auto& Class : Served) {
        CLSID Clsid;
        ASSERT_EQ(CLSIDFromString(Class.Clsid, &Clsid), S_OK);
        // The three holders live for one round only, so each factory and object is released before
        // the next class is tried, and long before the module is freed.
        LvComPtr<IClassFactory> Made;
        ASSERT_EQ(GetClassObject(Clsid, IID_IClassFactory, Made.PutVoid()), S_OK);
        LvComPtr<IUnknown> Object;
        ASSERT_EQ(Made->CreateInstance(NULL, Class.Asked, Object.PutVoid()), S_OK);
        LvComPtr<IUnknown> Face;
        EXPECT_EQ(Object->QueryInterface(Class.Answered, Face.PutVoid()), S_OK);
    }

    LvComPtr<IClassFactory> Factory;
    ASSERT_EQ(GetClassObject(CLSID_ItemObj, IID_IClassFactory, Factory.PutVoid()), S_OK);
    // The item serves merely as a non-null outer object, to make the factory refuse aggregation.
    LvComPtr<IDispatch> Outer = NewItem();
    ASSERT_NE(Outer.Get(), nullptr);
    IUnknown* Made = (IUnknown*)1;
    // COM lets an aggregated object be asked only for IUnknown at creation. Asking for just that
    // leaves the outer object as the reason for the refusal.
    EXPECT_EQ(Factory->CreateInstance(Outer.Get(), IID_IUnknown, (void**)&Made), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Made, nullptr);
    EXPECT_EQ(Factory->CreateInstance(NULL, IID_IClassFactory, (void**)&Made), E_NOINTERFACE);
    EXPECT_EQ(Factory->CreateInstance(NULL, IID_IItemObj, (void**)&Made), S_OK);
    // Made is a plain pointer, so the reference from the one successful creation has to be given
    // back by hand.
    Made->Release();
    // Both holders are emptied before FreeLibrary. Left to the end of the scope, they would call
    // Release after this test had given up its hold on the module's code.
    Outer.Reset();
    Factory.Reset();
    FreeLibrary(Module);
}

TEST_F(ItemCatModuleTest, TheEnumeratorFactoryMakesAnItemWhenAnItemIsAsked)
{
    HMODULE Module = LoadLibraryW(u"ITEMCAT.DLL");
    ASSERT_NE(Module, nullptr);
    auto GetClassObject = (GetClassObjectRoutine)GetProcAddress(Module, "DllGetClassObject");
    ASSERT_NE(GetClassObject, nullptr);
    LvComPtr<IClassFactory> Factory;
    // One factory is used for both creations below, so the interface asked for is all that decides
    // which kind of object comes out.
    ASSERT_EQ(GetClassObject(CLSID_ItemCat, IID_IClassFactory, Factory.PutVoid()), S_OK);
    IUnknown* Made = NULL;
    ASSERT_EQ(Factory->CreateInstance(NULL, IID_IItemObj, (void**)&Made), S_OK);
    IUnknown* Other = NULL;
    // The item must not answer for the enumerator's interface, nor the enumerator for the item's:
    // the factory makes two separate objects, not one with both faces. Other needs no release, as
    // both queries are expected to fail.
    EXPECT_EQ(Made->QueryInterface(IID_IEnumObj, (void**)&Other), E_NOINTERFACE);
    Made->Release();
    ASSERT_EQ(Factory->CreateInstance(NULL, IID_IEnumObj, (void**)&Made), S_OK);
    EXPECT_EQ(Made->QueryInterface(IID_IItemObj, (void**)&Other), E_NOINTERFACE);
    LvComPtr<IPersistStream> Persist;
    ASSERT_EQ(Made->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
    CLSID Class;
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_ItemCat);
    Persist.Reset();
    Made->Release();
    // The factory's own pointer is borrowed as the outer object, with no reference added, so it
    // must not be released through Outer.
    IUnknown* Outer = (IUnknown*)Factory.Get();
    EXPECT_EQ(Factory->CreateInstance(Outer, IID_IEnumObj, (void**)&Made), CLASS_E_NOAGGREGATION);
    // Before the call Made still held the address of the enumerator released above, so null here
    // shows that the factory cleared it.
    EXPECT_EQ(Made, nullptr);
    Factory.Reset();
    FreeLibrary(Module);
}

TEST_F(ItemCatModuleTest, AnEnumeratorMadeByProgIdIsDrivenByMemberName)
{
    CLSID Clsid;
    ASSERT_EQ(CLSIDFromProgID(u"LVITEMCATLib.EnumObj", &Clsid), S_OK);
    LvComPtr<IDispatch> List;
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, List.PutVoid()), S_OK);
    // The two items get handle numbers 40 and 41. These mark their order, so the walk further down
    // can tell that both come back, and in the order they were made.
    for (int I = 0; I < 2; I++) {
        LvVariant Item;
        ASSERT_EQ(Dispatch_CallByName(List.Get(), u"newItem", DISPATCH_METHOD, {}, Item.Get()), S_OK);
        ASSERT_EQ(Item.Value.vt, VT_DISPATCH);
        // A VT_I4 variant owns nothing, so Handle needs no VariantClear after the call.
        VARIANT Handle;
        VariantInit(&Handle);
        Handle.vt = VT_I4;
        Handle.lVal = 40 + I;
        EXPECT_EQ(Dispatch_CallByName(Item.Value.pdispVal, u"HandleNum", DISPATCH_PROPERTYPUT, {Handle}, NULL), S_OK);
    }
    VARIANT Value;
    ASSERT_EQ(Dispatch_CallByName(List.Get(), u"Length", DISPATCH_PROPERTYGET, {}, &Value), S_OK);
    EXPECT_EQ(Value.lVal, 2);
    // reset's result word is its retval, never an argument; Next has no
    // retval and gives both its result word and the item through the
    // caller's references.
    LONG End = -1;
    // EndOut holds the address of End, so whatever the member writes through it lands in End
    // directly and the variant has nothing to free.
    VARIANT EndOut;
    VariantInit(&EndOut);
    EndOut.vt = VT_BYREF | VT_I4;
    EndOut.byref = &End;
    EXPECT_EQ(Dispatch_CallByName(List.Get(), u"reset", DISPATCH_METHOD, {EndOut}, NULL), DISP_E_BADPARAMCOUNT);
    // The same member called with no argument succeeds, and its result word reaches End as the
    // return value.
    EXPECT_EQ(Dispatch_CallForNumber(List.Get(), u"reset", {}, &End), S_OK);
    EXPECT_EQ(End, 0);
    // Only one of the two references that Next needs is passed, so the call fails for the missing
    // one instead of returning the item as a result.
    EXPECT_EQ(Dispatch_CallByName(List.Get(), u"Next", DISPATCH_METHOD, {EndOut}, &Value), DISP_E_PARAMNOTOPTIONAL);
    // The last item comes with 259.
    LONG Seen[2] = {};
    for (int I = 0; I < 2; I++) {
        // Setting End back to -1 each round keeps a value left from the round before from passing
        // the check.
        End = -1;
        LvComPtr<IDispatch> Item;
        ASSERT_EQ(Dispatch_NextItem(List.Get(), &End, Item.Put()), S_OK);
        ASSERT_NE(Item.Get(), nullptr);
        // With two items the words are 0 and then 259. As 259 arrives together with a valid item,
        // a loop that stopped on it before using the item would lose the last one.
        EXPECT_EQ(End, I == 0 ? 0 : 259);
        ASSERT_EQ(Dispatch_CallByName(Item.Get(), u"HandleNum", DISPATCH_PROPERTYGET, {}, &Value), S_OK);
        Seen[I] = Value.lVal;
    }
    EXPECT_EQ(Seen[0], 40);
    EXPECT_EQ(Seen[1], 41);
    // Taking the last item puts the position back to 0 with no call to reset.
    ASSERT_EQ(Dispatch_CallByName(List.Get(), u"NextPos", DISPATCH_PROPERTYGET, {}, &Value), S_OK);
    EXPECT_EQ(Value.lVal, 0);
}

// The members in the interface's order, each with its number of entries
// (a get and a put are two).
struct MemberEntries {
    const WCHAR* Name;
    int Entries;
};
// The rows are added up to give each member's position. TypeNum takes 0 and 1, so VersionNum
// starts at 2; ParentCount takes 12 alone, so IsLocked starts at 13. A row added, dropped or moved
// shifts the expected id of those after it.
const MemberEntries Members[] = {
    {u"TypeNum", 2}, {u"VersionNum", 2}, {u"HandleNum", 2}, {u"OwnerNum", 2}, {u"UserNum", 2}, {u"Parent", 2},
    {u"ParentCount", 1}, {u"IsLocked", 2}, {u"Length", 2}, {u"MaxVersions", 2}, {u"IsReadOnly", 2}, {u"Type", 1},
    {u"Handle", 2}, {u"Owner", 2}, {u"User", 2}, {u"Name", 2}, {u"ValidatedFileName", 1}, {u"Data", 2},
    {u"TypeIndex", 1}, {u"Icon", 1}, {u"Title", 2}, {u"Summary", 2}, {u"MimeType", 2}, {u"Description", 2},
    {u"Keywords", 2}, {u"Author", 2}, {u"Logo", 2}, {u"BackgroundImage", 2}, {u"SortOrder", 2}, {u"URL", 2},
    {u"Abstract", 2}, {u"Comment", 2}, {u"TimeCreated", 2}, {u"TimeModified", 2}, {u"TimeAccessed", 2},
    {u"Thumbnail", 2}, {u"AutoDelete", 2}, {u"Reload", 2}, {u"ExcludedProps", 2}, {u"LVErrorCode", 1},
    {u"LVGatewayMode", 2}, {u"LVServerMapId", 2}, {u"ExcludedCoreProps", 2}, {u"CustomProp", 2},
    {u"GetPropStruct", 1}, {u"SetPropStruct", 1}, {u"EnumObjects", 1}, {u"IsChildOf", 1}, {u"CopyTo", 1},
    {u"Attach", 1}, {u"AttachParents", 1}, {u"Compare", 1}, {u"CreateObject", 1}, {u"AttachGateway", 1},
    {u"DetachGateway", 1}, {u"AttachServerMap", 1}, {u"DetachServerMap", 1}, {u"LVCreate", 1},
    {u"LVLoadProps", 1}, {u"LVSaveProps", 1}, {u"LVLoadChildren", 1}, {u"LVDownload", 1}, {u"LVUpload", 1},
    {u"LVLock", 1}, {u"LVCopy", 1}, {u"LVMove", 1}, {u"LVDelete", 1}, {u"LVEdit", 1}, {u"LVSelect", 1},
    {u"TaskStatus", 1}, {u"ModifiedBy", 2}, {u"ModifiedByNum", 2}, {u"LockedBy", 2}, {u"LockedByNum", 2},
    {u"AccessControlGrants", 2}, {u"SchemaEnumerator", 2}, {u"XMLDOM", 2}, {u"IsPrivate", 2},
    {u"StatusObject", 2}, {u"ErrorReportObject", 2}, {u"NameConflictResolver", 2}, {u"Options", 2},
    {u"CancelTask", 1}, {u"LVFind", 1}, {u"Contents", 2}, {u"AlternateRendition", 2},
    {u"PreferredRendition", 2}, {u"ReferrerItemObject", 2}, {u"ParentItemObject", 2}, {u"CompoundContainer", 2},
    {u"ClientProp", 2}, {u"OpenGateway", 1}, {u"LoadDefaultProps", 1}, {u"UpdateLinks", 1},
    {u"CorePropIds", 1}, {u"PropIds", 1}, {u"Server", 2}, {u"PreloadCustomProps", 1}, {u"EnumProps", 1},
    {u"Picture", 1}, {u"Prop", 2}, {u"SaveDefaultProps", 1}, {u"Filename", 2}, {u"IsContainer", 1},
    {u"IsCustomType", 1}, {u"GetStateInfo", 1}, {u"HighestVersionUsed", 2}, {u"RequiredPropsAreSet", 1},
    {u"ObjectTypeNum", 1}, {u"BaseTypeNum", 2}, {u"BaseType", 2}, {u"ParentType", 2}, {u"ParentTypeNum", 2},
    {u"ParentHandle", 2}, {u"ParentHandleNum", 2}, {u"ContainerItemObject", 2}, {u"LocalProp", 2},
    {u"typeId", 2}, {u"ExpirationDate", 2}, {u"ViewItemObject", 2}, {u"LoadProps", 1}, {u"SaveProps", 1},
    {u"LVLoadProps2", 1}, {u"TaskControlSettings", 1}, {u"ClearProps", 1}, {u"LVRemoveProps", 1},
    {u"IsRecord", 2}, {u"IsDeclareReady", 2}, {u"EnumPresets", 1}, {u"QueryResult", 1},
};

TEST_F(ItemCatModuleTest, EveryMemberIsReachedByNameAtItsPosition)
{
    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    LvComPtr<ITypeInfo> Info;
    ASSERT_EQ(Item->GetTypeInfo(0, 0, Info.Put()), S_OK);
    TYPEATTR* Attributes = NULL;
    ASSERT_EQ(Info->GetTypeAttr(&Attributes), S_OK);
    EXPECT_EQ(Attributes->guid, IID_IItemObj);
    // The same 204 must come out as the sum of the Entries column at the end, which ties the table
    // to the type library.
    EXPECT_EQ(Attributes->cFuncs, 204);
    // The attributes belong to the type info and must be handed back to it; the fields are read
    // before this, as the pointer is not valid afterwards.
    Info->ReleaseTypeAttr(Attributes);

    int Position = 0;
    for (const MemberEntries& M : Members) {
        // GetIDsOfNames takes its names as non-const pointers, hence the cast on the table's
        // constant text.
        LPOLESTR Names[1] = {(LPOLESTR)M.Name};
        DISPID Id = -1;
        EXPECT_EQ(Item->GetIDsOfNames(IID_NULL, Names, 1, 0, &Id), S_OK) << Position;
        // Ids run on from 0x60020000 in interface order, a get and its put sharing the id of the
        // first of the pair. IsLocked, at position 13, must therefore answer 0x6002000D.
        EXPECT_EQ(Id, 0x60020000 + Position) << Position;
        // A property is read through Invoke: the call reaches its member.
        if (M.Entries == 2 || Position == 0x6B) {
            LvVariant Result;
            DISPPARAMS None = {NULL, NULL, 0, 0};
            // No arguments are passed, so a property that needs one may well fail. Any answer but
            // "member not found" is accepted, as it shows that the id was matched to a property
            // get.
            EXPECT_NE(Item->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, Result.Get(), NULL, NULL),
                      DISP_E_MEMBERNOTFOUND)
                << Position;
        }
        Position += M.Entries;
    }
    EXPECT_EQ(Position, 204);
}

TEST_F(ItemCatModuleTest, AnItemMadeByProgIdHasItsConnectionPoints)
{
    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    LvComPtr<IConnectionPointContainer> Container;
    ASSERT_EQ(Item->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid()), S_OK);
    LvComPtr<IConnectionPoint> Point;
    EXPECT_EQ(Container->FindConnectionPoint(DIID_DItemObjEvents, Point.Put()), S_OK);
    IID Iid = {};
    // The lookup above is only an expectation, so the test goes on without a point. Iid then stays
    // zeroed and the last check fails cleanly instead of calling through null.
    if (Point) {
        EXPECT_EQ(Point->GetConnectionInterface(&Iid), S_OK);
        Point.Reset();
    }
    EXPECT_EQ(Iid, DIID_DItemObjEvents);
}

// Prop through the type library, as scripts reach it: every kind of name
// and prefix by GetIDsOfNames and Invoke.
TEST_F(ItemCatModuleTest, PropReadsEveryKindOfNameThroughIDispatch)
{
    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    LPOLESTR Names[] = {(LPOLESTR)u"Prop", (LPOLESTR)u"ClientProp"};
    DISPID Prop = 0, ClientProp = 0;
    ASSERT_EQ(Item->GetIDsOfNames(IID_NULL, &Names[0], 1, 0, &Prop), S_OK);
    ASSERT_EQ(Item->GetIDsOfNames(IID_NULL, &Names[1], 1, 0, &ClientProp), S_OK);
    // 0x9E is 158, the sum of the entries of the rows before Prop in the Members table.
    EXPECT_EQ(Prop, 0x6002009E);
    // Invoke takes arguments last first, so the new value sits at index 0 and the property's name
    // at index 1. The lambda owns both strings and clears them whatever the call returns.
    auto Put = [&](DISPID Member, const char16_t* Name, const char16_t* Value) {
        VARIANT Arguments[2];
        VariantInit(&Arguments[0]);
        VariantInit(&Arguments[1]);
        Arguments[0].vt = VT_BSTR;
        Arguments[0].bstrVal = SysAllocString(Value);
        Arguments[1].vt = VT_BSTR;
        Arguments[1].bstrVal = SysAllocString(Name);
        // A property put must mark its value as the named argument DISPID_PROPERTYPUT. One named
        // argument of the two is declared, and named ones come first in the array, which is again
        // why the value is at index 0.
        DISPID Named = DISPID_PROPERTYPUT;
        DISPPARAMS Parameters = {Arguments, &Named, 2, 1};
        HRESULT Hr = Item->Invoke(Member, IID_NULL, 0, DISPATCH_PROPERTYPUT, &Parameters, NULL, NULL, NULL);
        VariantClear(&Arguments[0]);
        VariantClear(&Arguments[1]);
        return Hr;
    };
    ASSERT_EQ(Put(Prop, u"displayname", u"Harbour bridge"), S_OK);
    ASSERT_EQ(Put(Prop, u"Budget", u"4000"), S_OK);
    ASSERT_EQ(Put(ClientProp, u"Mail", u"sent"), S_OK);
    // Three names must read the one title put as "displayname". "Mail" was put through ClientProp,
    // yet Prop must find it both with the "$" prefix and without.
    struct Case {
        const char16_t* Name;
        const char16_t* Shown;
    } Cases[] = {
        {u"displayname", u"Harbour bridge"}, {u"@Title", u"Harbour bridge"}, {u"!Title", u"Harbour bridge"},
        {u"Budget", u"4000"},                {u"$Mail", u"sent"},            {u"Mail", u"sent"},
    };
    for (const Case& C : Cases) {
        LvVariant Argument;
        LvVariant Result;
        Argument.Value.vt = VT_BSTR;
        Argument.Value.bstrVal = SysAllocString(C.Name);
        // A get has only the name as its argument and no named ones, unlike the put above.
        DISPPARAMS Parameters = {Argument.Get(), NULL, 1, 0};
        EXPECT_EQ(Item->Invoke(Prop, IID_NULL, 0, DISPATCH_PROPERTYGET, &Parameters, Result.Get(), NULL, NULL), S_OK);
        EXPECT_EQ(Result.Value.vt, VT_BSTR);
        // The type check before this is only an expectation, so the test is repeated here to keep
        // a string from being built out of a variant that holds something else.
        EXPECT_EQ(std::u16string(Result.Value.vt == VT_BSTR ? Result.Value.bstrVal : u"(none)"), C.Shown);
    }
}

}  // namespace

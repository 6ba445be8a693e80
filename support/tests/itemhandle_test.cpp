/*
 * Translates item handles such as "Invoice-12" between their text and a class number with an id.
 * Names of built-in classes are known to the handle classes themselves, while custom classes are
 * looked up in two registry trees: Maps gives a class its number, and Classes gives it a base
 * class per server. The fixture writes these entries, and they have to be there before a handle is
 * asked. A custom number is the mapped number plus ItemClassCustomBase, so 3 becomes 35. Later
 * tests cover class lookup through a server object, the tolerant prefix parser and small text
 * helpers.
 */
#include "support/moduleids.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Each value here is named by the class name in hexadecimal and holds the class's number as a
// DWORD.
const WCHAR Maps[] = u"LVSUP\\CustomTypes\\Maps";
// "Invoice" and "Memo" as their Maps value names.
const WCHAR InvoiceKey[] = u"0049006E0076006F006900630065";
const WCHAR MemoKey[] = u"004D0065006D006F";

class ItemHandleTest : public PlvRootTest {
protected:
    static void MapClass(const WCHAR* Key, DWORD Number) { LVClientRegistryKey(Maps).SetDword(Key, Number); }
    // The base class is the unnamed value of the class's key, hence the NULL. SetString takes the
    // text first and the value name second, the reverse of SetDword. The slashes in a server
    // address are ordinary characters in a key name; only a backslash starts a new level.
    static void ClassBase(const WCHAR* Server, const WCHAR* Class, const WCHAR* Base)
    {
        std::u16string Path = std::u16string(u"LVSUP\\CustomTypes\\Classes\\") + Server + u"\\" + Class;
        LVClientRegistryKey(Path.c_str()).SetString(Base, NULL);
    }
    // NULL is shown as its own text, so that a missing string does not compare equal to an empty
    // one.
    static std::u16string Text(const WCHAR* P) { return P != NULL ? P : u"<null>"; }
    static std::u16string Handle(int Class, DWORD Id, int Version = 0)
    {
        LVHandleStringT S(Class, Id, Version);
        return S.GetText() != NULL ? S.GetText() : u"";
    }
};

// The id is left out when it is ItemNoId, and for a collection with id 0; a version follows after
// a slash. Ids are unsigned, so 4294967294 must not be printed as -2.
TEST_F(ItemHandleTest, NumericHandlesPrintTheirText)
{
    EXPECT_EQ(Handle(ItemClassLVClient, 5), u"");
    EXPECT_EQ(Handle(ItemClassCollection, 0), u"Collection");
    EXPECT_EQ(Handle(ItemClassFile, 12, 3), u"File-12/3");
    EXPECT_EQ(Handle(ItemClassUser, 7), u"User-7");
    EXPECT_EQ(Handle(ItemClassWeblog, 4294967294u), u"Weblog-4294967294");

    LVXITEM_NumericHandle File(ItemClassFile, 9);
    WCHAR Buffer[32];
    // The second argument replaces the class name of a file; the group below ignores it. The
    // result counts the characters without the terminator: eight for "Document", the dash and one
    // digit make 10.
    EXPECT_EQ(File.Format(Buffer, u"Document", 32), 10);
    EXPECT_EQ(Text(Buffer), u"Document-9");
    // Five characters hold "File" and the terminator, so the id is dropped.
    EXPECT_EQ(File.Format(Buffer, NULL, 5), 4);
    EXPECT_EQ(Text(Buffer), u"File");
    LVXITEM_NumericHandle Group(ItemClassGroup, ItemNoId);
    Group.Format(Buffer, u"Document", 32);
    EXPECT_EQ(Text(Buffer), u"Group");

    // The core's default file name names class 3.
    LvsupModuleCore.DefaultFileName = u"Datei";
    EXPECT_EQ(Handle(ItemClassFile, 1), u"Datei-1");
}

// Object types without an item class give -1, among them 32. The types 33 and 255 pass through
// unchanged, which fits custom classes: their mapped numbers start at 1, so the first class number
// is 33.
TEST_F(ItemHandleTest, GatewayObjectTypesGiveTheirItemClasses)
{
    // Versions and renditions stand in the other order than their values.
    const struct {
        int ObjectType;
        int ItemClass;
    } Cases[] = {
        {0, ItemClassFile},      {1, ItemClassCollection},     {2, ItemClassServer},    {3, -1},
        {4, ItemClassCalendar},  {5, ItemClassBulletinBoard},  {6, ItemClassURL},       {7, ItemClassBulletin},
        {8, ItemClassUser},      {9, ItemClassGroup},          {10, ItemClassSavedQuery}, {11, ItemClassEvent},
        {12, -1},                {13, ItemClassSubscription},  {14, ItemClassVersion},  {15, ItemClassRendition},
        {16, ItemClassContElem}, {17, ItemClassMailMessage},   {18, ItemClassWorkspace}, {19, ItemClassWiki},
        {20, ItemClassWeblog},   {21, -1},                     {32, -1},                {33, 33},
        {255, 255},              {-1, -1},
    };
    for (const auto& Case : Cases) {
        LVXOBJ_NumericHandle Handle(Case.ObjectType);
        EXPECT_EQ(Handle.ClassNumber, Case.ItemClass) << Case.ObjectType;
        EXPECT_EQ(Handle.Id, ItemNoId) << Case.ObjectType;
    }
}

// The name has to match as a whole up to the dash or the end: "Files" is too long and "Fil" too
// short. "File" and "Document" are two names for one class.
TEST_F(ItemHandleTest, BuiltInTypeNamesIgnoreCaseAndNeedTheirEnd)
{
    struct Case {
        const WCHAR* Handle;
        int Type;
    } Cases[] = {
        {u"collection-7", ItemClassCollection}, {u"DOCUMENT-3", ItemClassFile}, {u"File", ItemClassFile},
        {u"Files-1", ItemClassUnknown},         {u"Fil-1", ItemClassUnknown},   {u"", ItemClassUnknown},
        {u"-1", ItemClassUnknown},              {u"\u0131tem-1", ItemClassUnknown},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(LVXITEM_StringHandle(C.Handle).GetType(), C.Type) << Wide_ToUtf8(C.Handle);
}

// A class without a display name gives 0 but still fills the buffer with "Unknown". The parent can
// depend on the id: a saved query or user with id 0 belongs to the server, class 1. The flag lets
// collections and workspaces have their own class as parent, so class 2 gives 1 without it and 2
// with it.
TEST_F(ItemHandleTest, DisplayNamesAndParents)
{
    struct Case {
        int Class;
        DWORD Id;
        const WCHAR* Display;
        int Shown;
        int Parent, ParentWithFlag;
    } Cases[] = {
        {0, 1, u"LVClient", 1, -1, -1},         {1, 1, u"Server", 1, 0, 0},
        {2, 1, u"Collection", 1, 1, 2},         {3, 1, u"File", 1, 2, 2},
        {4, 1, u"Unknown", 0, 3, 3},            {8, 1, u"Bulletin", 1, 6, 6},
        {9, 1, u"SavedQuery", 1, 2, 2},         {9, 0, u"SavedQuery", 1, 1, 1},
        {11, 1, u"Rendition", 1, 12, 12},       {12, 1, u"Version", 1, 4, 4},
        {14, 1, u"User", 1, 15, 15},            {14, 0, u"User", 1, 1, 1},
        {16, 1, u"Unknown", 0, 2, 2},           {18, 1, u"ContElem", 1, 11, 11},
        {20, 1, u"Workspace", 1, 1, 20},        {25, 1, u"Unknown", 0, 2, 2},
        {40, 1, u"Unknown", 0, 2, 2},
    };
    for (const Case& C : Cases) {
        LVXITEM_NumericHandle H(C.Class, C.Id);
        WCHAR Name[16];
        EXPECT_EQ(H.GetDisplayName(Name, 16), C.Shown) << C.Class;
        EXPECT_EQ(Text(Name), Text(C.Display)) << C.Class;
        EXPECT_EQ(H.GetParentType(FALSE), C.Parent) << C.Class;
        EXPECT_EQ(H.GetParentType(TRUE), C.ParentWithFlag) << C.Class;
    }
    LVXITEM_NumericHandle Rendition(ItemClassRendition, 1);
    WCHAR Parent[16];
    EXPECT_EQ(Text(Rendition.GetParentClassName(Parent, 16, FALSE)), u"Version");
    // The client is the root: its parent type is -1, and the parent's name is empty.
    LVXITEM_NumericHandle Client(ItemClassLVClient, 1);
    EXPECT_EQ(Text(Client.GetParentClassName(Parent, 16, FALSE)), u"");
    WCHAR Small[4];
    // A name that is cut to fit still counts as shown.
    EXPECT_EQ(Rendition.GetDisplayName(Small, 4), 1);
    EXPECT_EQ(Text(Small), u"Ren");
}

// A key has four hexadecimal digits for each character up to the dash, so "I" (0x49) becomes
// "0049" and "Invoice" takes 28 digits. Names outside ASCII thus fit into a value name too.
// Looking up a number goes the other way and turns the value name back into text.
TEST_F(ItemHandleTest, CustomClassesByTheirHexKeys)
{
    WCHAR Key[CustomClassKeyChars];
    LVXITEM_StringHandleOfCustomClass::MakeKey(u"Invoice-12", Key);
    EXPECT_EQ(Text(Key), Text(InvoiceKey));
    // The longest class part fills the key with its terminator.
    std::u16string Long(90, u'\x00E9');
    LVXITEM_StringHandleOfCustomClass::MakeKey(Long.c_str(), Key);
    // Of the 90 characters 80 are used, and 80 times 4 is 320.
    EXPECT_EQ(std::u16string(Key).size(), 320u);
    EXPECT_EQ(std::u16string(Key).substr(0, 8), u"00E900E9");
    // Small codes are padded with zeros; without them the groups of four could not be told apart
    // when read back.
    LVXITEM_StringHandleOfCustomClass::MakeKey(u"\xABCD\x1234\x0009-7", Key);
    EXPECT_EQ(Text(Key), u"ABCD12340009");
    LVXITEM_StringHandleOfCustomClass::MakeKey(u"-7", Key);
    EXPECT_EQ(Text(Key), u"");

    MapClass(InvoiceKey, 3);
    MapClass(MemoKey, 0);    // 0 counts as missing
    MapClass(u"004", 5);      // no multiple of four: never a name
    MapClass(u"004G0065", 6); // not hexadecimal
    LVClientRegistryKey(Maps).SetString(u"7", u"0041");    // not a DWORD

    LVXITEM_StringHandleOfCustomClass Invoice(u"Invoice-12");
    EXPECT_EQ(Invoice.GetType(), ItemClassCustomBase + 3);
    EXPECT_EQ(Invoice.GetNumber(), 12);
    EXPECT_FALSE(Invoice.IsContainer());
    // The plain handle class knows the built-in names alone and does not look into Maps.
    EXPECT_EQ(LVXITEM_StringHandle(u"Invoice-12").GetType(), ItemClassUnknown);
    EXPECT_EQ(LVXITEM_StringHandleOfCustomClass(u"Memo-1").GetType(), ItemClassUnknown);
    // Built-in names still work in the class for custom handles.
    EXPECT_EQ(LVXITEM_StringHandleOfCustomClass(u"Collection-1").GetType(), ItemClassCollection);

    LVXITEM_NumericHandleOfCustomClass Numeric(ItemClassCustomBase + 3, 12);
    EXPECT_EQ(Text(Numeric.GetClassName()), u"Invoice");
    EXPECT_EQ(Numeric.Status, 0u);
    EXPECT_EQ(Handle(ItemClassCustomBase + 3, 12), u"Invoice-12");
    // Likewise the plain numeric handle finds no name for a custom number, although the map has
    // one.
    LVXITEM_NumericHandle Plain(ItemClassCustomBase + 3, 12);
    EXPECT_EQ(Text(Plain.GetClassName()), u"");
    // The numbers 5 and 6 are mapped under names that are not valid keys, 7 is stored as a text,
    // and 9 is not there at all. To the caller the four look alike.
    for (int Number : {5, 6, 7, 9}) {
        LVXITEM_NumericHandleOfCustomClass Missing(ItemClassCustomBase + Number, 1);
        EXPECT_EQ(Text(Missing.GetClassName()), u"") << Number;
        WCHAR Name[16];
        EXPECT_EQ(Missing.GetDisplayName(Name, 16), 0);
        EXPECT_EQ(Text(Name), u"Unknown");
    }
    LVXITEM_NumericHandleOfCustomClass NotFound(ItemClassCustomBase + 9, 1);
    // Called for its effect on Status: the search has gone through the values to their end without
    // a match.
    NotFound.GetClassName();
    EXPECT_EQ(NotFound.Status, (DWORD)ERROR_NO_MORE_ITEMS);
}

// A new class gets the highest number in use plus one, starting at 1. The registry holds the
// number without the base, while the caller receives it with the base added.
TEST_F(ItemHandleTest, RegisteredCustomClassesTakeTheNextNumber)
{
    int Number = 0;
    LVXITEM_StringHandleOfCustomClass Invoice(u"Invoice-7");
    ASSERT_EQ(Invoice.RegisterCustomType(&Number), 1);
    EXPECT_EQ(Number, ItemClassCustomBase + 1);
    EXPECT_EQ(LVClientRegistryKey(Maps).QueryDword(InvoiceKey, 0), 1u);
    // Registered again, it keeps its number.
    ASSERT_EQ(Invoice.RegisterCustomType(&Number), 1);
    EXPECT_EQ(Number, ItemClassCustomBase + 1);
    // Another program registered a class meanwhile; texts and unnamed
    // values do not count.
    MapClass(u"0041", 4);
    LVClientRegistryKey(Maps).SetString(u"99", u"0042");
    LVClientRegistryKey(Maps).SetDword(u"", 50);
    LVXITEM_StringHandleOfCustomClass Memo(u"Memo-1");
    ASSERT_EQ(Memo.RegisterCustomType(&Number), 1);
    EXPECT_EQ(Number, ItemClassCustomBase + 5);
    EXPECT_EQ(Memo.GetType(), ItemClassCustomBase + 5);
    EXPECT_EQ(Memo.Status, ERROR_SUCCESS);
    // A handle without a class part writes nothing.
    LVXITEM_StringHandleOfCustomClass None(u"-3");
    // The call succeeds, so a caller has to look at the number to learn that nothing was
    // registered.
    ASSERT_EQ(None.RegisterCustomType(&Number), 1);
    EXPECT_EQ(Number, ItemClassUnknown);
    EXPECT_EQ(LVClientRegistryKey(Maps).QueryDword(MemoKey, 0), 5u);
}

// Here the Maps key itself is missing, which Status tells apart from a number that is not in the
// map: file not found instead of no more items. A base type of 0 means that none was found.
TEST_F(ItemHandleTest, CustomClassesWithoutTheirKeys)
{
    LVXITEM_NumericHandleOfCustomClass Numeric(ItemClassCustomBase + 3, 12);
    EXPECT_EQ(Text(Numeric.GetClassName()), u"");
    EXPECT_EQ(Numeric.Status, (DWORD)ERROR_FILE_NOT_FOUND);
    LVXITEM_StringHandleOfCustomClass Invoice(u"Invoice-12");
    EXPECT_EQ(Invoice.GetType(), ItemClassUnknown);
    EXPECT_EQ(Invoice.GetBaseType(), 0);
}

// Without a server the class is looked for below the servers' keys, so Invoice is found although
// it is under the second one. Memo has no number in Maps and still finds its base: the two trees
// are independent. "Document" as a base gives the file class.
TEST_F(ItemHandleTest, BaseClassesOfCustomClasses)
{
    MapClass(InvoiceKey, 3);
    ClassBase(u"http://one/", u"Memo", u"Collection");
    ClassBase(u"http://two/", u"Invoice", u"Document");
    EXPECT_EQ(LVXITEM_StringHandleOfCustomClass(u"Invoice-4").GetBaseType(), ItemClassFile);
    EXPECT_EQ(LVXITEM_StringHandleOfCustomClass(u"Memo").GetBaseType(), ItemClassCollection);
    EXPECT_EQ(LVXITEM_StringHandleOfCustomClass(u"Other-1").GetBaseType(), 0);
    EXPECT_EQ(LVXITEM_StringHandle(u"Invoice-4").GetBaseType(), 0);

    // Of the server's address only the part up to the slash after the host goes into the key,
    // because classes are stored per server and not per page.
    CustomClassKeyPath Path;
    ASSERT_EQ(LVXITEM_StringHandle::ClassKeyFromPath(Path, u"Invoice-4", u"http://two/lvcgi/lv.py/x"), 1);
    EXPECT_EQ(Text(Path.Path), u"LVSUP\\CustomTypes\\Classes\\http://two/\\Invoice");
    std::u16string Server(240, u's');
    // A server text of 240 characters is refused, and the path from the previous call is cleared,
    // so it cannot be used by mistake.
    EXPECT_EQ(LVXITEM_StringHandle::ClassKeyFromPath(Path, u"Invoice-4", Server.c_str()), 0);
    EXPECT_EQ(Text(Path.Path), u"");
}

// A server object as the server map library hands it out: it answers for
// IServer and tells its address through IDispatch.
struct ServerObject : IDispatch {
    explicit ServerObject(const WCHAR* Address) : Address(Address) {}
    const WCHAR* Address;
    bool IsServer = true;
    // The object lives on the stack, so Release counts but never deletes. Starting at 1 for the
    // test's own reference, the count shows whether the code gives back what it took.
    ULONG Refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // With IsServer off the object still answers as IDispatch, which gives an object that has
        // an address but is not a server.
        if (riid == IID_IUnknown || riid == IID_IDispatch || (IsServer && riid == IID_IServer)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Gives an id to the one name that is expected; another name fails, so a lookup by the wrong
    // name would be noticed.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT, LCID, DISPID* rgDispId) override
    {
        if (std::u16string(rgszNames[0]) != u"LumavaultAddress")
            return DISP_E_UNKNOWNNAME;
        *rgDispId = 12;
        return S_OK;
    }
    // The id and the flags are not checked, since there is one property. The string is allocated
    // for the caller, who has to free it.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* pVarResult, EXCEPINFO*, UINT*) override
    {
        pVarResult->vt = VT_BSTR;
        pVarResult->bstrVal = SysAllocString(Address);
        return S_OK;
    }
};

// Init asks the object for its address and remembers it, and GetBaseType then searches below that
// server alone. Both servers define Invoice, so the file class instead of the calendar proves that
// the right one was used.
TEST_F(ItemHandleTest, MappedCustomClassesLookUpTheirServer)
{
    MapClass(InvoiceKey, 3);
    ClassBase(u"https://two/", u"Invoice", u"Document");
    ClassBase(u"https://two/", u"Weblog", u"Collection");
    ClassBase(u"https://one/", u"Invoice", u"Calendar");
    ServerObject Server(u"https://two/lvcgi/lv.py/");

    LVXITEM_StringHandleOfMappedCustomClass Mapped;
    Mapped.Init(u"Invoice-4", &Server);
    EXPECT_EQ(Text(Mapped.ServerAddress), u"https://two/lvcgi/lv.py/");
    EXPECT_EQ(Mapped.State, 0);
    // All references taken during Init have been released.
    EXPECT_EQ(Server.Refs, 1u);
    EXPECT_EQ(Mapped.GetBaseType(), ItemClassFile);
    // Its own built-in classes below Weblog stay; from Weblog on the base
    // class counts.
    Mapped.Init(u"Group-4", &Server);
    EXPECT_EQ(Mapped.GetBaseType(), ItemClassGroup);
    // Weblog is built in, but its number is high enough for the registry to decide, and there its
    // base is a collection.
    Mapped.Init(u"Weblog-4", &Server);
    EXPECT_EQ(Mapped.GetBaseType(), ItemClassCollection);
    Mapped.Init(u"Unmapped-4", &Server);
    EXPECT_EQ(Mapped.GetBaseType(), 0);

    ServerObject NotServer(u"https://one/");
    NotServer.IsServer = false;
    // The handle is reused after successful calls, so a failing Init must also drop the address of
    // the server before.
    Mapped.Init(u"Invoice-4", &NotServer);
    EXPECT_EQ(Mapped.State, LVXITEM_StringHandleOfCustomClass::StateNoServer);
    EXPECT_EQ(Mapped.ServerAddress, nullptr);
    Mapped.Init(u"Invoice-4", NULL);
    EXPECT_EQ(Mapped.State, LVXITEM_StringHandleOfCustomClass::StateNoServer);
}

// ResolveType gives the class number, and through its two optional arguments the base class name
// and the number from Maps. The two lookups succeed or fail separately: "invoice" has another
// hexadecimal key than "Invoice" (0069 against 0049) and so no number, yet finds its base. An
// unresolved type is 0 here, not ItemClassUnknown.
TEST_F(ItemHandleTest, MappedCustomClassesResolveTheirType)
{
    MapClass(InvoiceKey, 3);
    ClassBase(u"https://two/", u"Invoice", u"Document");
    ServerObject Server(u"https://two/lvcgi/lv.py/");
    struct Case {
        const WCHAR* Handle;
        bool WithServer;
        int Type;
        const WCHAR* Base;
        DWORD Number;
    } Cases[] = {
        {u"Invoice-4", true, 35, u"Document", 3},
        // Numbers are registered by exact name; class keys, as registry keys, in any case.
        {u"invoice-4", true, 0, u"Document", 0},
        {u"Invoice-4", false, 35, u"", 3},
        {u"Memo-1", true, 0, u"", 0},
        {u"Collection-2", true, ItemClassCollection, u"", 0},
    };
    for (const Case& C : Cases) {
        WString Trace(C.Handle);
        SCOPED_TRACE(Trace.GetNarrow());
        LVXITEM_StringHandleOfMappedCustomClass Mapped;
        Mapped.Init(C.Handle, C.WithServer ? &Server : NULL);
        // Both outputs start with values no row expects, so an output left unwritten would fail
        // the comparison.
        WCHAR Base[LVXITEM_StringHandleOfMappedCustomClass::ResolvedTextChars] = u"stale";
        DWORD Number = 99;
        EXPECT_EQ(Mapped.ResolveType(Base, &Number), C.Type);
        EXPECT_EQ(Text(Base), C.Base);
        EXPECT_EQ(Number, C.Number);
        EXPECT_EQ(Mapped.ResolveType(NULL, NULL), C.Type);
    }
}

// The number is read independently of the name, so an unknown class keeps its id. Reading stops at
// the first character that is no digit: "7/2" gives 7 and "x" gives 0. Unknown is 16 and not 0,
// because 0 is the client's own class.
TEST_F(ItemHandleTest, StringHandleClasses)
{
    struct Case {
        const WCHAR* Text;
        int Type;
        int Number;
        BOOL Container;
    } Cases[] = {
        {u"Collection-12", 2, 12, TRUE}, {u"collection-12", 2, 12, TRUE},  {u"Document-5", 3, 5, FALSE},
        {u"FILE-7/2", 3, 7, FALSE},      {u"Bulletin-3", 8, 3, FALSE},      {u"BulletinBoard-3", 6, 3, TRUE},
        {u"Weblog", 22, 0, TRUE},        {u"LVClient-1", 0, 1, TRUE},       {u"Files-1", 16, 1, FALSE},
        {u"", 16, 0, FALSE},             {u"URL-x", 7, 0, FALSE},           {u"ContElem-9", 18, 9, FALSE},
    };
    for (const Case& C : Cases) {
        LVXITEM_StringHandle H(C.Text);
        EXPECT_EQ(H.GetType(), C.Type) << std::string(C.Text, C.Text + wcslen(C.Text));
        EXPECT_EQ(H.GetNumber(), C.Number);
        EXPECT_EQ(H.IsContainer(), C.Container);
    }
    EXPECT_EQ(LVXITEM_StringHandle(NULL).GetType(), ItemClassUnknown);
}

// The parser returns 0 for good and bad texts alike, so the outputs carry the result. Without a
// match the class becomes ItemClassNone and the id -1, while the version is written only if a
// slash with a number is found and otherwise keeps its -9. "x/y/7" shows that this happens even
// without a class. Custom names are looked up in Maps and may follow a path or a comma.
TEST_F(ItemHandleTest, PrefixParserOnHandleFormsAndMalformedTexts)
{
    MapClass(InvoiceKey, 3);
    struct Case {
        const WCHAR* Text;
        BOOL Bare, OneLetter;
        int Class, Id, Version;
    } Cases[] = {
        {u"collection-12", FALSE, FALSE, 2, 12, -9},
        {u"COLLECTION-12", FALSE, FALSE, 2, 12, -9},
        {u"document-7", FALSE, FALSE, 3, 7, -9},
        {u"File-12", FALSE, FALSE, 3, 12, -9},
        {u"File-12/3", FALSE, FALSE, 3, 12, 3},    // no file prefix: the handle test finds it
        {u"Version-3", FALSE, FALSE, 12, 3, -9},
        {u"BulletinBoard-3", FALSE, FALSE, 6, 3, -9},
        {u"bulletin-3", FALSE, FALSE, 8, 3, -9},
        {u"object-+4", FALSE, FALSE, 17, 4, -9},
        {u"My Docs\\Invoice-4.pdf", FALSE, FALSE, ItemClassCustomBase + 3, 4, -9},
        {u"a,Invoice-9", FALSE, FALSE, ItemClassCustomBase + 3, 9, -9},
        {u"c12", FALSE, TRUE, 2, 12, -9},
        {u"f12", FALSE, TRUE, 3, 12, -9},
        {u"12", TRUE, FALSE, 2, 12, -9},
        // Malformed: a rest that is not a number, a missing number, a dash
        // with nothing before it or no digit after it, unknown classes.
        {u"File-12x", FALSE, FALSE, 3, 12, -9},
        {u"Collection-", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"Collection-x1", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"c12", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"12", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"-12", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"a -12", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"Memo-3", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"Version-3.5", FALSE, FALSE, 12, 3, -9},
        {u"", FALSE, FALSE, ItemClassNone, -1, -9},
        {u"x/y/7", FALSE, FALSE, ItemClassNone, -1, 7},
    };
    for (const Case& C : Cases) {
        // The two flags allow short forms: Bare reads "12" as a collection's id, and OneLetter
        // reads "c12" and "f12" as collection and file. Without them the same texts are refused.
        HandleParseCursor Cursor = {C.Text, C.Bare, C.OneLetter};
        int Class = -7, Id = -7, Version = -9;
        EXPECT_EQ(LVXITEM_StringHandle_ParseClass(Cursor, &Class, &Id, &Version), 0);
        std::string Shown(C.Text, C.Text + wcslen(C.Text));
        EXPECT_EQ(Class, C.Class) << Shown;
        EXPECT_EQ(Id, C.Id) << Shown;
        EXPECT_EQ(Version, C.Version) << Shown;
    }
}

// A number may have one sign and needs at least one digit; a decimal point is accepted on request.
TEST_F(ItemHandleTest, TextHelpers)
{
    struct Case {
        const WCHAR* Text;
        BOOL Point, Number;
    } Numbers[] = {
        {u"12", FALSE, TRUE}, {u"+12", FALSE, TRUE}, {u"-0", FALSE, TRUE}, {u"", FALSE, FALSE},
        {u"+", FALSE, FALSE}, {u"1.5", FALSE, FALSE}, {u"1.5", TRUE, TRUE}, {u".", TRUE, FALSE},
        {u"1 2", FALSE, FALSE}, {u"--1", FALSE, FALSE},
    };
    for (const Case& C : Numbers)
        EXPECT_EQ(IsNumberText(C.Text, C.Point), C.Number) << std::string(C.Text, C.Text + wcslen(C.Text));

    // Positions count from 0, with commas at 1, 3 and 4. The start position itself is searched, a
    // negative one counts as 0, and -1 means not found.
    WString S(u"a,b,,c");
    EXPECT_EQ(S.FindChar(u'b'), 2);
    EXPECT_EQ(S.FindChar(u'z'), -1);
    EXPECT_EQ(S.FindCommaFrom(0), 1);
    EXPECT_EQ(S.FindCommaFrom(-5), 1);
    EXPECT_EQ(S.FindCommaFrom(2), 3);
    EXPECT_EQ(S.FindCommaFrom(5), -1);
    EXPECT_EQ(WString().FindChar(u'a'), -1);
    WString Blanks(u"  \tx ");
    ASSERT_EQ(Blanks.TrimLeadingSpaces(), 1);
    // Trimming stops at the tab, and the blank at the end stays.
    EXPECT_EQ(Text(Blanks.GetText()), u"\tx ");

    LvxResultPathString Result;
    ASSERT_EQ(Result.Set(3, u"a,b,c", 12), 1);
    // Each comma has become a form feed. The literal is split because a hexadecimal escape would
    // take the following "b" or "c" as a further digit.
    EXPECT_EQ(Text(Result.GetText()), u"a\x000C" u"b\x000C" u"c");
    EXPECT_EQ(Result.ClassNumber, 3);
    EXPECT_EQ(Result.Id, 12);

    // Four characters, the added separator and the terminator fill the six exactly. A different
    // separator would need a seventh, so that call returns 0 and leaves the path as it was.
    WCHAR Path[6] = u"C:\\a";
    EXPECT_EQ(Path_AppendSeparator(Path, 6, u'\\'), 1);
    EXPECT_EQ(Text(Path), u"C:\\a\\");
    EXPECT_EQ(Path_AppendSeparator(Path, 6, u'\\'), 1);    // already there
    EXPECT_EQ(Path_AppendSeparator(Path, 6, u'/'), 0);     // no room
    EXPECT_EQ(Text(Path), u"C:\\a\\");
}
}

/*
 * Checks how the properties of a record are collected into a property set, how the entries of the
 * set are written as XML, and what that XML reads back as. Blocks are built in memory, opened in
 * an editor and collected by property id; WriteAndRead then joins the opening, value and closing
 * texts and has libxml2 parse the result. FakeDispatch stands in for the item and its server,
 * whose properties are read by name. The fixture keeps the built blocks until TearDown, because
 * editors work on them during a test.
 */
#include "support/bstring.h"
#include "support/moduleids.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxpropids.h"
#include "support/records/lvxpropset.h"
#include "support/texthelpers.h"

#include "testing/plvtest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A dual object of the other libraries as these Parts read it: properties by name.
class FakeDispatch : public IDispatch {
public:
    // Owns its variants: the destructor frees strings and releases objects. The map is sorted by
    // name, so a dispatch id, which is a position in it, can change when a name is added.
    std::map<std::u16string, VARIANT> Properties;
    // Starts at 1 and Release does not delete at 0, because the tests keep these objects as local
    // variables.
    LONG Refs = 1;

    ~FakeDispatch()
    {
        for (auto& P : Properties)
            VariantClear(&P.second);
    }
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IItemObj)
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT GetTypeInfoCount(UINT* count) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        // Ids are positions counted from 1 in name order; with Handle and Version stored, Version
        // is 2. The name must match in case as well.
        int Id = 1;
        for (auto& P : Properties) {
            if (P.first == names[0]) {
                *ids = Id;
                return S_OK;
            }
            Id++;
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        int Id = 1;
        // Walks the map in the order GetIDsOfNames used, so an id holds as long as no name is
        // added or removed in between.
        for (auto& P : Properties)
            if (Id++ == id) {
                VariantInit(result);
                // The caller clears its result, so it gets its own string copy or object
                // reference. With a plain struct copy the string or reference would be released
                // twice, once here and once by the caller.
                if (P.second.vt == VT_BSTR) {
                    result->vt = VT_BSTR;
                    result->bstrVal = SysAllocString(P.second.bstrVal);
                } else {
                    *result = P.second;
                    if (result->vt == VT_DISPATCH)
                        result->pdispVal->AddRef();
                }
                return S_OK;
            }
        return DISP_E_MEMBERNOTFOUND;
    }
    void SetText(const std::u16string& Name, const WCHAR* Text)
    {
        VARIANT V;
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocString(Text);
        Properties[Name] = V;
    }
    void SetNumber(const std::u16string& Name, LONG Value)
    {
        VARIANT V;
        V.vt = VT_I4;
        V.lVal = Value;
        Properties[Name] = V;
    }
    // The reference taken here is the one the destructor releases, so the object has to outlive
    // its holder.
    void SetObject(const std::u16string& Name, IDispatch* Object)
    {
        VARIANT V;
        V.vt = VT_DISPATCH;
        V.pdispVal = Object;
        Object->AddRef();
        Properties[Name] = V;
    }
};

// "%XX" back to its bytes, read as UTF-8.
std::u16string Unwidened(const std::u16string& Text)
{
    // Each unit holds one byte, so 0x00C3 0x00A4 becomes the bytes C3 A4 and decodes to "ä". The
    // cast keeps the low eight bits, so the text must not have units above 0xFF.
    std::string Bytes;
    for (char16_t C : Text)
        Bytes.push_back((char)C);
    return Utf8_ToWide(Bytes);
}

struct Element {
    std::u16string Name;
    std::vector<std::u16string> Values;
};

// The set as the gateway writes it, one element per entry, and that
// document read back by libxml2: every element's name and value texts.
std::vector<Element> WriteAndRead(LvxPropertySet& Set, int ItemClass, DWORD ItemId, std::string* Document = NULL)
{
    std::u16string Xml = u"<props>";
    for (int i = 0; i < Set.Count; i++) {
        // The opening text can carry attributes, as in acl handle="Collection-77", so the closing
        // tag takes its bare name from a separate call.
        Xml += u"<" + std::u16string(LvxPropertySet_WriteTypes(&Set, i, ItemClass, ItemId)) + u">";
        Xml += LvxPropertySet_WriteRef(i, &Set);
        Xml += u"</" + std::u16string(LvxPropertySet_WriteLinks(i, &Set, FALSE)) + u">";
    }
    Xml += u"</props>";
    std::string Bytes = Wide_ToUtf8(Xml);
    if (Document != NULL)
        *Document = Bytes;
    std::vector<Element> Out;
    // XML_PARSE_NONET keeps libxml2 off the network. Text that is not well formed gives a null
    // document, which fails the check and prints the bytes.
    xmlDocPtr Doc = xmlReadMemory(Bytes.data(), (int)Bytes.size(), "set.xml", "UTF-8", XML_PARSE_NONET);
    EXPECT_NE(Doc, nullptr) << Bytes;
    if (Doc == NULL)
        return Out;
    for (xmlNodePtr E = xmlDocGetRootElement(Doc)->children; E != NULL; E = E->next) {
        if (E->type != XML_ELEMENT_NODE)
            continue;
        Element Got{Utf8_ToWide((const char*)E->name), {}};
        bool Values = false;
        for (xmlNodePtr C = E->children; C != NULL; C = C->next)
            if (C->type == XML_ELEMENT_NODE && xmlStrcmp(C->name, BAD_CAST "value") == 0) {
                // xmlNodeGetContent joins adjacent CDATA sections and text, so a value split
                // around "]]>" comes back whole. The copy it returns is freed with xmlFree.
                xmlChar* T = xmlNodeGetContent(C);
                Got.Values.push_back(Utf8_ToWide((const char*)T));
                xmlFree(T);
                Values = true;
            }
        if (!Values) {
            xmlChar* T = xmlNodeGetContent(E);
            Got.Values.push_back(Utf8_ToWide((const char*)T));
            xmlFree(T);
        }
        Out.push_back(Got);
    }
    xmlFreeDoc(Doc);
    return Out;
}

class LvxPropSetTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        for (BYTE* B : m_blocks)
            GlobalFree(B);
        PlvRootTest::TearDown();
    }

    BYTE* Build(const std::vector<std::u16string>& Names, const std::vector<std::u16string>& Values,
                const std::vector<DWORD>& Flags)
    {
        // The three inputs are parallel and need equal lengths. Only pointers go to the builder,
        // which finds the end of a multi-value text, with its inner NULs, by the count inside it.
        // The caller gets a block that the fixture frees.
        std::vector<const WCHAR*> N, V;
        for (size_t i = 0; i < Names.size(); i++) {
            N.push_back(Names[i].c_str());
            V.push_back(Values[i].c_str());
        }
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_Build(N.data(), V.data(), (int)N.size(), Flags.data(), &Block), 0);
        m_blocks.push_back(Block);
        return Block;
    }

    std::vector<BYTE*> m_blocks;
};

// A multi-value text of the builder: first, NUL, count, NUL, the others.
std::u16string MultiValue(const std::vector<std::u16string>& Values)
{
    // The count is in characters with their NULs, not in values: {a, bc, d} gives a, NUL, 5, NUL,
    // bc, NUL, d, NUL. A single value gives a count of 0, and an empty vector is not allowed.
    std::u16string Rest;
    for (size_t i = 1; i < Values.size(); i++)
        Rest += Values[i] + u'\0';
    std::u16string Count = Utf8_ToWide(std::to_string(Rest.size()));
    return Values[0] + u'\0' + Count + u'\0' + Rest;
}

TEST_F(LvxPropSetTest, PropertiesRecordXmlRecord)
{
    // Eleven ids for twelve names, in the same order: the final 1 collects both Tags and Remark,
    // the names without an id of their own.
    const DWORD Ids[] = {0x20, 0x2, 0x8, 0x10, 0x2000, 0x40000, 0x80000004, 0x80000008, 0x80000010, 0x80000100, 1};
    std::vector<std::u16string> Names = {u"handle",       u"title",        u"description",     u"keywords",
                                         u"private",      u"expiration_date", u"content_type", u"author",
                                         u"max_versions", u"file1_comment", u"Tags",          u"Remark"};
    std::vector<std::u16string> Values = {u"File-5",
                                          u"Gr\u00FC\u00DFe <&> \"quoted\" 'x'",
                                          u"line one\nline two ]]> end",
                                          u"alpha, beta",
                                          u"1",
                                          u"2021-03-04T05:06:08Z",
                                          u"text/plain",
                                          u"A. Author",
                                          u"12",
                                          u"<![CDATA[not markup]]>",
                                          MultiValue({u"a]]>b", u"<c/>", u"d&e"}),
                                          u"plain"};
    std::vector<DWORD> Flags(Names.size(), 0);
    // These positions belong to Names: 5 is expiration_date and 10 is the multi-value Tags, as 9
    // is file1_comment further down. A name inserted earlier shifts them.
    Flags[5] = 0x80000;
    Flags[10] = 0x10001;
    BYTE* First = Build(Names, Values, Flags);

    FakeDispatch Item;
    Item.SetText(u"Handle", u"File-5");
    LvxInfoEditor* Editor = LvxInfoEditor_Open(First);
    LvxPropertySet Set;
    for (DWORD Id : Ids)
        ASSERT_TRUE(LvxPropertySet_CollectProperty(Id, &Item, Editor, LvxNamesShort | LvxNamesUpload, &Set)) << Id;
    // The set is written after this, so its texts must not depend on the open editor.
    LvxInfoEditor_Close(Editor);
    EXPECT_TRUE(Set.Converted);

    // The reader groups repeated elements into multi-values, as one entry is
    // written per value, and undoes the widened UTF-8.
    std::map<std::u16string, std::vector<std::u16string>> Read;
    // The map sorts by name, so the first-seen order is kept apart to build the second block in
    // the order of the first.
    std::vector<std::u16string> Order;
    for (const Element& E : WriteAndRead(Set, 3, 5)) {
        if (Read.count(E.Name) == 0)
            Order.push_back(E.Name);
        for (const std::u16string& V : E.Values)
            Read[E.Name].push_back(Set.Converted ? Unwidened(V) : V);
    }
    std::vector<std::u16string> Names2, Values2;
    std::vector<DWORD> Flags2;
    for (const std::u16string& Name : Order) {
        const std::vector<std::u16string>& V = Read[Name];
        Names2.push_back(Name);
        Values2.push_back(V.size() > 1 ? MultiValue(V) : V[0]);
        Flags2.push_back(V.size() > 1 ? 0x10001 : Name == u"expiration_date" ? 0x80000 : 0);
    }
    BYTE* Second = Build(Names2, Values2, Flags2);
    // A value that is one CDATA section goes out as the caller wrapped it,
    // so it reads back as its content.
    Values[9] = u"not markup";
    BYTE* Expected = Build(Names, Values, Flags);
    ASSERT_EQ(LvxInfoBlock_Size(Second), LvxInfoBlock_Size(Expected));
    EXPECT_EQ(std::vector<BYTE>(Expected, Expected + LvxInfoBlock_Size(Expected)),
              std::vector<BYTE>(Second, Second + LvxInfoBlock_Size(Second)));
}

TEST_F(LvxPropSetTest, MultiValuesInCDataStayWellFormed)
{
    // "]]>" would end a CDATA section early, so it appears alone, after an extra bracket and twice
    // in one value.
    std::u16string Hostile = MultiValue({u"]]>", u"a]]]>b\x01", u"x]]>]]>y", u"\xD800lone"});
    BYTE* Block = Build({u"Tags"}, {Hostile}, {0x10001});
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxPropertySet Set;
    ASSERT_TRUE(LvxPropertySet_CollectProperty(1, NULL, Editor, 0, &Set));
    LvxInfoEditor_Close(Editor);
    // Without names flags the four values share one entry and are written as value children,
    // unlike the one entry per value of the round trip.
    ASSERT_EQ(Set.Count, 1);
    EXPECT_EQ(Set.Types[0], 0x80000001u);
    std::vector<Element> Got = WriteAndRead(Set, 3, 5);
    ASSERT_EQ(Got.size(), 1u);
    // Characters XML cannot hold at all become "_"; the unpaired surrogate
    // went into the widened UTF-8 as U+FFFD.
    EXPECT_EQ(Got[0].Values, (std::vector<std::u16string>{u"]]>", u"a]]]>b_", u"x]]>]]>y", u"\u00EF\u00BF\u00BDlone"}));
    EXPECT_TRUE(Set.Converted);
}

TEST_F(LvxPropSetTest, AccessControlByServerVersion)
{
    BYTE* Block = Build({u"acl"}, {MultiValue({u"\"Sales\"(Group-9):Reader", u"\"Ann\"(User-4):Writer,Manager"})},
                        {0x10001});
    FakeDispatch Server, Item;
    // The collector reaches the version through the item's Server property, so the same access
    // list is written in two ways.
    Item.SetObject(u"Server", &Server);
    struct Case {
        LONG Version;
        const char16_t* Expected;
    };
    // With version 0x60001 Reader becomes the one element readers; with 0x60002 it becomes
    // readlinked, readobject and readhistory. The elements need not follow the order of the text:
    // Writer,Manager comes out as managers, then writers.
    const Case Cases[] = {
        {0x60001, u"<ace><principal><lvref handle=\"Group-9\"/></principal><grant><readers/></grant></ace>"
                  u"<ace><principal><lvref handle=\"User-4\"/></principal><grant><managers/><writers/></grant></ace>"},
        {0x60002, u"<ace><principal><lvref handle=\"Group-9\"/></principal><grant><readlinked/><readobject/>"
                  u"<readhistory/></grant></ace>"
                  u"<ace><principal><lvref handle=\"User-4\"/></principal><grant><writelinked/><writeobject/>"
                  u"<manage/></grant></ace>"},
    };
    for (const Case& C : Cases) {
        Server.SetNumber(u"Version", C.Version);
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        LvxPropertySet Set;
        ASSERT_TRUE(LvxPropertySet_CollectProperty(0x800, &Item, Editor, 0, &Set));
        // An access-control list is refused with names flags.
        EXPECT_FALSE(LvxPropertySet_CollectProperty(0x800, &Item, Editor, LvxNamesUpload, &Set));
        LvxInfoEditor_Close(Editor);
        ASSERT_EQ(Set.Count, 1);
        EXPECT_EQ(std::u16string(LvxPropertySet_WriteTypes(&Set, 0, 2, 77)), u"acl handle=\"Collection-77\"");
        EXPECT_EQ(std::u16string(LvxPropertySet_WriteRef(0, &Set)), C.Expected) << C.Version;
        // Called for its parse check; the elements it returns are not compared.
        WriteAndRead(Set, 2, 77);
    }
    Item.Properties.clear();
    // The cascade bit follows the rights.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    LvxValueList* List = LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, 0x800), LvxGroupValues);
    LvxInfoEditor_AddAce(Editor, List, 14, 3, u"x", LvxRightReader | LvxRightCascade);
    WString Text;
    ASSERT_TRUE(LvxInfo_ValueText(LvxTypeAce, LvxInfoEditor_ValueAt(List, 0), 0, Text));
    EXPECT_EQ(std::u16string(Text.GetText()),
              u"<ace><principal><lvref handle=\"User-3\"/></principal><grant><readers/></grant><cascade/></ace>");
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxPropSetTest, ClassSchemaOfTheDefinitions)
{
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfo_NewEmpty(&Block), S_OK);
    m_blocks.push_back(Block);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxValueList* Handle = LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, 0x20), LvxGroupValues);
    LvxInfoEditor_AddText(Editor, Handle, 2, 8, u"");
    LvxProperty* Colour = LvxInfoEditor_NewProperty(Editor, u"colour");
    LvxInfoEditor_AddString(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupLabel), u"Colour & shade");
    LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupType), LvxTypeMenu);
    // A flag of 1 becomes an empty required element, while the system flag of 0 leaves nothing in
    // the schema.
    LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupRequired), 1);
    LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupSystem), 0);
    LvxInfoEditor_AddString(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupDefault), u"red");
    LvxValueList* Items = LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupMenuItems);
    LvxInfoEditor_AddString(Editor, Items, u"red");
    LvxInfoEditor_AddString(Editor, Items, u"<blue>");
    LvxProperty* Size = LvxInfoEditor_NewProperty(Editor, u"size");
    LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Size, LvxGroupType), LvxTypeFloat);
    LvxInfoEditor_AddDouble(Editor, LvxInfoEditor_AddProperty(Editor, Size, LvxGroupMaximum), 2.5);
    LvxInfoEditor_NewProperty(Editor, u"has blank");
    // Writes the new block pointer into the last slot of m_blocks, so TearDown frees the
    // serialised block.
    ASSERT_EQ(LvxInfoEditor_Serialise(Editor, &m_blocks.back()), 0);

    LvxPropertySet Set;
    ASSERT_TRUE(LvxPropertySet_CollectProperty(0xE0000010, NULL, Editor, 0, &Set));
    ASSERT_EQ(Set.Count, 1);
    EXPECT_EQ(std::u16string(Set.Names[0]), u"schemata");
    EXPECT_EQ(std::u16string(Set.Values[0]),
              u"<classschema name=\"Collection\">\r\n<legal_children>\r\n</legal_children>\r\n"
              u"<propschema>\r\n  <name>colour</name>\r\n  <label>Colour &amp; shade</label>\r\n"
              u"  <type>Menu</type>\r\n  <default>red</default>\r\n  <required/>\r\n"
              u"  <items>    <item>red</item>\r\n    <item>&lt;blue&gt;</item>\r\n</items>\r\n</propschema>\r\n"
              u"<propschema>\r\n  <name>size</name>\r\n  <type>Float</type>\r\n  <maximum>2.5</maximum>\r\n"
              u"</propschema>\r\n</classschema>\r\n");
    // A class without a schema fails.
    Lvx_Put16(m_blocks.back() + LvxAtClass, 4);
    EXPECT_FALSE(LvxPropertySet_CollectProperty(0xE0000010, NULL, Editor, 0, &Set));
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxPropSetTest, OpeningClosingAndValueTexts)
{
    LvxPropertySet Set;
    WCHAR* Owned = WString_AllocChars(4);
    memcpy(Owned, u"7", 4);
    // The set takes the buffer over and clears the caller's pointer, so the test does not free it.
    ASSERT_TRUE(Set.AddOwned(&Owned, LvxTypeInteger | LvxEntryMultiValued, u"xpcount", TRUE));
    EXPECT_EQ(Owned, nullptr);
    const WCHAR Names[] = u"link.parent.target\0link.parent\0Note\0";
    const WCHAR Values[] = u"Collection-4\0bare\0a<b\0";
    ASSERT_EQ(Set.AddFromMultiString(3, Names, Values, 0), 0);
    ASSERT_TRUE(Set.AddValue(LvxPropertyValue{LvxTypePassword, u"password", u"p&w", FALSE}));
    ASSERT_TRUE(Set.AddName(u"gone"));
    struct Case {
        const char16_t* Open;
        const char16_t* Close;
        const char16_t* Value;
    };
    // In the order the entries were added. A link name splits into element and direction:
    // link.parent.target opens parent with direction target, and link.parent without a suffix gets
    // source. The plain text a<b is wrapped in CDATA, and a name added without a value writes an
    // empty text.
    const Case Cases[] = {
        {u"xpcount type=\"integer\" ismultivalued=\"1\"", u"xpcount", u"7"},
        {u"parent direction=\"target\"", u"parent", u"<lvref handle=\"Collection-4\"></lvref>"},
        {u"parent direction=\"source\"", u"parent", u"<lvref handle=\"bare\"></lvref>"},
        {u"Note", u"Note", u"<![CDATA[a<b]]>"},
        {u"password encoding=\"text\"", u"password", u"p&w"},
        {u"gone", u"gone", u""},
    };
    ASSERT_EQ(Set.Count, 6);
    for (int i = 0; i < Set.Count; i++) {
        EXPECT_EQ(std::u16string(LvxPropertySet_WriteTypes(&Set, i, 3, 1)), Cases[i].Open);
        EXPECT_EQ(std::u16string(LvxPropertySet_WriteLinks(i, &Set, TRUE)), Cases[i].Close);
        EXPECT_EQ(std::u16string(LvxPropertySet_WriteRef(i, &Set)), Cases[i].Value);
    }
    ASSERT_TRUE(LvxPropertySet_RemoveAt(&Set, 0));
    EXPECT_EQ(std::u16string(Set.Names[0]), u"link.parent.target");
    // Despite its name this empties the source: the five entries move to the returned set, which
    // the caller deletes.
    LvxPropertySet* Moved = LvxPropertySet_Clone(&Set);
    EXPECT_EQ(Set.Count, 0);
    EXPECT_EQ(Moved->Count, 5);
    delete Moved;

    // Converted values and the number forms.
    LvxPropertySet Converted;
    ASSERT_TRUE(Converted.AddValue(LvxPropertyValue{LvxTypeString, u"t", u"\u00E4 b", TRUE}));
    EXPECT_EQ(std::u16string(Converted.Values[0]), u"\u00C3\u00A4 b");
    EXPECT_TRUE(Converted.Converted);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    LvxValueList* List = LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_NewProperty(Editor, u"n"), LvxGroupValues);
    LvxInfoEditor_AddDouble(Editor, List, 2.5);
    LvxInfoEditor_AddDouble(Editor, List, 3.0);
    LvxInfoEditor_AddRange(Editor, List, 0, 0);
    WString Text;
    // A whole number keeps its decimal point, so 3.0 gives "3."; a date range of 0 to 0 gives an
    // empty text.
    const char16_t* Expected[] = {u"2.5", u"3.", u""};
    const int Types[] = {LvxTypeFloat, LvxTypeFloat, LvxTypeDate};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(LvxInfo_ValueText(Types[i], LvxInfoEditor_ValueAt(List, i), 0, Text));
        EXPECT_EQ(std::u16string(Text.GetText()), Expected[i]);
    }
    LvxInfoEditor_Close(Editor);
    // The private flag 0 goes as an empty value.
    BYTE* Block = Build({u"private"}, {u"0"}, {0});
    Editor = LvxInfoEditor_Open(Block);
    LvxPropertySet Private;
    ASSERT_TRUE(LvxPropertySet_CollectProperty(0x2000, NULL, Editor, 0, &Private));
    EXPECT_EQ(std::u16string(Private.Values[0]), u"");
    // A property the record lacks, or one the collector does not know, fails.
    EXPECT_FALSE(LvxPropertySet_CollectProperty(0x4, NULL, Editor, 0, &Private));
    EXPECT_FALSE(LvxPropertySet_CollectProperty(0x80, NULL, Editor, 0, &Private));
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxPropSetTest, ReservedRoomTakesMoreThanOneStepOfEntries)
{
    LvxPropertySet Set;
    ASSERT_TRUE(Set.AddName(u"left over"));
    // Reserve also drops existing entries, which is why the name added before it is gone and the
    // count is 0.
    ASSERT_TRUE(LvxPropertySet_Reserve(&Set, 9));
    EXPECT_EQ(Set.Count, 0);
    EXPECT_GE(Set.Capacity, 9);
    const std::u16string Names[] = {u"n0", u"n1", u"n2", u"n3", u"n4", u"n5", u"n6", u"n7", u"n8", u"n9", u"n10"};
    for (const std::u16string& Name : Names)
        ASSERT_TRUE(Set.AddName(Name.c_str()));
    ASSERT_EQ(Set.Count, 11);
    for (int i = 0; i < Set.Count; i++)
        EXPECT_EQ(std::u16string(Set.Names[i]), Names[i]);
    // The slot behind the last entry is marked unused, so Capacity has to stay above Count.
    EXPECT_EQ(Set.Types[Set.Count], LvxEntryUnused);
}

TEST_F(LvxPropSetTest, Encoders)
{
    char Out[64];
    int Length = 0;
    // A null buffer asks for the length: a%20b%2Fc has 9 characters, the terminator not counted.
    Url_PercentEscape("a b/c", NULL, &Length);
    EXPECT_EQ(Length, 9);
    Url_PercentEscape("a b/c-._~", Out, &Length);
    EXPECT_STREQ(Out, "a%20b%2Fc-._~");
    LvBstr Hex;
    const BYTE Bytes[] = {0x00, 0xAB, 0x7F};
    ASSERT_EQ(Bytes_ToHex(Bytes, 3, Hex.Put()), S_OK);
    EXPECT_EQ(std::u16string(Hex.Get()), u"00AB7F");
    // Zero bytes are refused rather than turned into an empty string.
    EXPECT_EQ(Bytes_ToHex(Bytes, 0, Hex.Put()), E_INVALIDARG);
}
}

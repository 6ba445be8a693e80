// Property values: their display text, the elements of a multi-valued
// property kept in the item's record, values read and written through the
// item, and property values written into request bodies.
#include "items/itemschema.h"
#include "items/propvalues.h"
#include "itemtesting.h"
#include "schematesting.h"

#include "testing/plvtest.h"
#include "win32/win32nls.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

using PropValueTest = PlvRootTest;

// Makes a memory stream that frees its memory with its last release, since TRUE hands the block
// over to the stream. The caller receives the one reference and has to attach it. The stream is
// left positioned behind the bytes just written, so whoever formats it must not count on finding
// it at its start.
IStream* StreamOf(const std::string& bytes)
{
    IStream* Stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ULONG Written = 0;
    Stream->Write(bytes.data(), (ULONG)bytes.size(), &Written);
    return Stream;
}

TEST_F(PropValueTest, ValuesOfEveryKindFormatAsText)
{
    // Set before the first formatting call, so that the day and clock texts built below and those
    // made by the formatter come from the same user locale.
    Win32Test_SetUserLocale(0x0409);
    LvBstr Referenced(u"by reference");
    BSTR Null = nullptr;
    TestItem Item;
    Item.OfType(3);
    LvBstr Handle(u"File-12");
    LvBstr Title(u"Plan");
    Item.Item->put_Handle(Handle.Get());
    Item.Item->put_Title(Title.Get());
    LvComPtr<IStream> Wide;
    // The length is given because the literal holds zero bytes: two for the byte order mark and
    // six for three UTF-16 units make 8. The literal is split after \xFE because the letter a is a
    // hex digit and would otherwise be read into that escape.
    Wide.Attach(StreamOf(std::string("\xFF\xFE" "a\0b\0c\0", 8)));
    LvComPtr<IStream> Narrow;
    // There is no byte order mark here, so the bytes are taken as narrow text, and the single byte
    // E4 has to arrive as U+00E4.
    Narrow.Attach(StreamOf("plain \xE4"));
    LvComPtr<VersionedServer> Server = LvComPtr_Make<VersionedServer>(0x30000);

    // Value is a plain copy of the VARIANT that owns nothing. Its strings, stream and object
    // pointers are borrowed from the locals above, which therefore have to outlive the table; no
    // row is cleared.
    struct Case {
        const char* Name;
        VARIANT Value;
        HRESULT Result;
        const char16_t* Text;    // null: no text at all
    };
    auto Of = [](VARTYPE vt) {
        VARIANT V;
        VariantInit(&V);
        V.vt = vt;
        return V;
    };
    std::vector<Case> Cases;
    VARIANT V = Of(VT_BOOL);
    V.boolVal = VARIANT_TRUE;
    Cases.push_back({"a true boolean", V, S_OK, u"True"});
    V = Of(VT_BOOL);
    V.boolVal = VARIANT_FALSE;
    Cases.push_back({"a false boolean", V, S_OK, u"False"});
    V = Of(VT_I4);
    V.lVal = -42;
    Cases.push_back({"a number", V, S_OK, u"-42"});
    V = Of(VT_BSTR);
    V.bstrVal = Referenced.Get();
    Cases.push_back({"a text", V, S_OK, u"by reference"});
    V = Of(VT_BSTR | VT_BYREF);
    V.pbstrVal = &Referenced.Bstr;
    Cases.push_back({"a text by reference", V, S_OK, u"by reference"});
    // V still has the by-reference type of the row before and only its target changes. A pointer
    // to a null string counts as an empty text with S_FALSE, not as an error.
    V.pbstrVal = &Null;
    Cases.push_back({"a null text by reference", V, S_FALSE, u""});
    V = Of(VT_ERROR);
    V.scode = DISP_E_PARAMNOTFOUND;
    Cases.push_back({"an error", V, S_FALSE, u""});
    // A date in the user's default date and time forms, a blank between.
    SYSTEMTIME Noon = {2020, 1, 4, 2, 12, 0, 0, 0};
    WCHAR Day[128], Clock[128];
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &Noon, NULL, Day, 128), 0);
    ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Noon, NULL, Clock, 128), 0);
    std::u16string Shown = std::u16string(Day) + u" " + Clock;
    V = Of(VT_DATE);
    // An automation date counts days from 30 December 1899. 43831 is 1 January 2020, so 43832.5 is
    // noon on 2 January, the same moment as in Noon, whose members run year, month, weekday, day.
    V.date = 43832.5;
    Cases.push_back({"a date", V, S_OK, Shown.c_str()});
    V = Of(VT_DISPATCH);
    // The handle and title put above are joined with a colon and a blank: File-12 and Plan give
    // "File-12: Plan".
    V.pdispVal = static_cast<IItemObj*>(Item.Item);
    Cases.push_back({"an item", V, S_OK, u"File-12: Plan"});
    V.pdispVal = Server.Get();
    Cases.push_back({"an object of no known kind", V, E_NOINTERFACE, nullptr});
    V = Of(VT_UNKNOWN);
    V.punkVal = Wide.Get();
    Cases.push_back({"a UTF-16 stream", V, S_OK, u"abc"});
    V.punkVal = Narrow.Get();
    Cases.push_back({"a narrow stream", V, S_OK, u"plain \u00E4"});
    V.punkVal = Server.Get();
    Cases.push_back({"an unknown that is no stream", V, E_NOINTERFACE, nullptr});
    V = Of(VT_I8);
    // This is 2 to the power 47 less one. It doesn't fit in 32 bits, so a conversion that cut it
    // to a LONG would show in the text.
    V.llVal = 0x7FFFFFFFFFFFLL;
    Cases.push_back({"a 64-bit number", V, S_OK, u"140737488355327"});
    V = Of(VT_ARRAY | VT_UI1);
    // The array pointer is null, so the type alone has to decide the outcome. The result is the
    // success code 2 together with a text that names the error.
    V.parray = nullptr;
    Cases.push_back({"an array", V, 2, u"[FORMATTING_ERROR:DISP_E_TYPEMISMATCH]"});

    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Out starts as a non-null value, so the rows that expect null show that the formatter
        // itself clears the pointer when it fails.
        BSTR Out = (BSTR)1;
        EXPECT_EQ(LvFormatPropValue(C.Value, &Out), C.Result);
        if (C.Text == nullptr)
            EXPECT_EQ(Out, nullptr);
        else
            EXPECT_EQ(TestTakenText(Out), C.Text);
    }
}

// The rows show three ways of writing a value. displayname goes into CDATA even when it is plain;
// private and has_time become 1 or 0 by their numeric value, so "5" gives 1 and "yes" gives 0; the
// other names keep their text as it is when it is well formed and get CDATA when it is not. A
// "]]>" inside CDATA is cut after its brackets: x]]>y becomes one section with x]] and a second
// with >y.
TEST_F(PropValueTest, PropertyElementsWrapWhatIsNotWellFormed)
{
    const struct {
        const char16_t* Name;
        const char16_t* Value;
        const char16_t* Written;
    } Cases[] = {
        {u"displayname", u"Plan", u"<displayname><![CDATA[Plan]]></displayname>\r\n"},
        {u"displayname", u"a<b & c", u"<displayname><![CDATA[a<b & c]]></displayname>\r\n"},
        {u"displayname", u"x]]>y", u"<displayname><![CDATA[x]]]]><![CDATA[>y]]></displayname>\r\n"},
        {u"private", u"5", u"<private>1</private>\r\n"},
        {u"has_time", u"0", u"<has_time>0</has_time>\r\n"},
        {u"private", u"yes", u"<private>0</private>\r\n"},
        {u"handle", u"Collection-12", u"<handle>Collection-12</handle>\r\n"},
        {u"Max_Versions", u"3", u"<Max_Versions>3</Max_Versions>\r\n"},
        {u"children", u"<value>File-1</value><value>File-2</value>",
         u"<children><value>File-1</value><value>File-2</value></children>\r\n"},
        {u"keywords", u"<value a=\"1\">x &amp; y</value>", u"<keywords><value a=\"1\">x &amp; y</value></keywords>\r\n"},
        // Values that would end the element or add others go into CDATA.
        {u"handle", u"</handle><admin/>", u"<handle><![CDATA[</handle><admin/>]]></handle>\r\n"},
        {u"keywords", u"<value>a</value></keywords><acl>all</acl>",
         u"<keywords><![CDATA[<value>a</value></keywords><acl>all</acl>]]></keywords>\r\n"},
        {u"acl", u"a & b", u"<acl><![CDATA[a & b]]></acl>\r\n"},
        {u"entityowner", u"<value>", u"<entityowner><![CDATA[<value>]]></entityowner>\r\n"},
        {u"subscriptions", u"<value x=1/>", u"<subscriptions><![CDATA[<value x=1/>]]></subscriptions>\r\n"},
        {u"children", u"<value>&bogus;</value>", u"<children><![CDATA[<value>&bogus;</value>]]></children>\r\n"},
        {u"comment", u"<Value>x</Value>", u"<comment><![CDATA[<Value>x</Value>]]></comment>\r\n"},
        {u"end", u"]]>", u"<end><![CDATA[]]]]><![CDATA[>]]></end>\r\n"},
    };
    for (const auto& C : Cases) {
        // Each row has its own Body, so the whole text can be compared, including the line end
        // behind the element.
        WString Body;
        ASSERT_EQ(LvWritePropElement(Body, C.Name, C.Value), 1);
        EXPECT_EQ(std::u16string(Body.GetText()), C.Written);
    }
    // A name that is no element name writes nothing.
    for (const char16_t* Name : {u"a b", u"x><admin", u"", u"1st"}) {
        WString Body;
        // Body already holds text, so the comparison shows that a refused name leaves it as it
        // was, without half a tag at its end.
        ASSERT_TRUE(Body.Assign(u"<prop>"));
        EXPECT_EQ(LvWritePropElement(Body, Name, u"v"), 0);
        EXPECT_EQ(std::u16string(Body.GetText()), u"<prop>");
    }
}

// A multi-valued string property "tags" with three elements in the item's
// record, and its schema.
struct TaggedItem {
    // Builds the same property twice, as a record inside the item and as a schema beside it. The
    // type number 1 and the multi-valued mark have to agree in both. The item and the schema each
    // start with one reference, which the destructor gives back.
    TaggedItem()
    {
        SchemaRecord Record;
        LvxProperty* Tags = Record.Named(u"tags");
        // The type attribute holds the type number and the multi-valued mark in one word. The
        // three texts that follow under 0x10 add up to a list; they don't replace one another.
        Record.Int(Tags, 0x1, (LONG)(1 | LvMultiValuedType));
        for (const char16_t* Tag : {u"a", u"b", u"c"})
            Record.Text(Tags, 0x10, Tag);
        BYTE* Block = Record.Block();
        Item = new CItemObj(NULL, Block);
        GlobalFree(Block);
        Schema = new CItemSchema;
        LvBstr Name(u"tags");
        Schema->put_Name(Name.Get());
        Schema->put_TypeNum(1);
        Schema->put_IsMultivalued(VARIANT_TRUE);
    }
    // The test declares its enumerator and values after the TaggedItem, so they are released
    // before the schema and item go.
    ~TaggedItem()
    {
        Schema->Release();
        Item->Release();
    }
    // The elements as the record holds them.
    std::vector<std::u16string> Stored() const
    {
        std::vector<std::u16string> Out;
        // Reads the item's own block and not the enumerator, so a change that only reached the
        // enumerator's list would be noticed. The texts are copied into Out before the record is
        // closed.
        LvxInfoEditor* Record = LvxInfoEditor_Open(Item->m_infoBlock);
        LvxProperty* Node = LvxInfoEditor_FindProperty(Record, u"tags");
        LvxValueList* Values = Node != nullptr ? LvxInfoEditor_GetValues(Record, Node, 0x10) : nullptr;
        for (int I = 0; I < LvxInfoEditor_ValueCount(Values); I++)
            Out.push_back(LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(Values, I)));
        LvxInfoEditor_Close(Record);
        return Out;
    }
    CItemObj* Item;
    CItemSchema* Schema;
};

// Walks by the result word: 0 means that another value follows, and 259 comes together with the
// last one. For b and c, reset gives 0, Next gives b with 0, then c with 259, and the loop ends
// with both taken. An empty list gives 259 at reset and is never entered.
std::vector<std::u16string> Listed(CEnumPropValues* values, std::vector<LONG>* elements = nullptr)
{
    std::vector<std::u16string> Out;
    LONG Result = 0;
    values->reset(&Result);
    while (Result == 0) {
        LvComPtr<IPropValue> Value;
        if (FAILED(values->Next(&Result, Value.Put())))
            break;
        LvVariant V;
        Value->get_value(V.Get());
        Out.push_back(V.Value.vt == VT_BSTR ? V.Value.bstrVal : u"?");
        V.Reset();
        // The cast down to CPropValue gives access to the element number, which the interface
        // calls used here don't offer.
        if (elements != nullptr)
            elements->push_back(static_cast<CPropValue*>(Value.Get())->m_elementNumber);
    }
    return Out;
}

// After each change the test compares the enumerator's view with the record's. Both have to move
// together, as there is no separate call that saves the list.
TEST_F(PropValueTest, ElementsOfAMultiValuedPropertyAreRenumberedAndWrittenBack)
{
    TaggedItem Tagged;
    LvComPtr<CEnumPropValues> Values;
    ASSERT_EQ(CEnumPropValues::Create(Tagged.Item, Tagged.Schema, Values.Put()), S_OK);
    ASSERT_EQ(Values->LoadValues(ITEMOBJPROPSCOPE_SERVER, ITEMOBJPROPTYPE_CUSTOM, -1), S_OK);
    EXPECT_EQ(Listed(Values.Get()), (std::vector<std::u16string>{u"a", u"b", u"c"}));

    // Removing the first of three renumbers the others to 0 and 1.
    VARIANT Index;
    VariantInit(&Index);
    Index.vt = VT_I4;
    Index.lVal = 0;
    LvComPtr<IPropValue> First;
    ASSERT_EQ(Values->get_item(Index, First.Put()), S_OK);
    LONG Result = 9;
    EXPECT_EQ(Values->RemoveItem(First.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    First.Reset();
    std::vector<LONG> Elements;
    EXPECT_EQ(Listed(Values.Get(), &Elements), (std::vector<std::u16string>{u"b", u"c"}));
    // b was element 1 and c element 2. With a gone the record holds only elements 0 and 1, so the
    // old numbers would point one too far.
    EXPECT_EQ(Elements, (std::vector<LONG>{0, 1}));
    EXPECT_EQ(Tagged.Stored(), (std::vector<std::u16string>{u"b", u"c"}));

    // A new value is a blank element at the end; a put rewrites it.
    LvComPtr<IPropValue> Added;
    ASSERT_EQ(Values->newItem(Added.Put()), S_OK);
    EXPECT_EQ(Tagged.Stored(), (std::vector<std::u16string>{u"b", u"c", u""}));
    LvVariant Z;
    Z.Value = TestText(u"z");
    // The put goes straight through to the record: the blank element 2 becomes z, and its
    // neighbours stay as they are.
    EXPECT_EQ(Added->put_value(Z.Value), S_OK);
    Z.Reset();
    Added.Reset();
    EXPECT_EQ(Tagged.Stored(), (std::vector<std::u16string>{u"b", u"c", u"z"}));
    LONG Type = 0;
    ASSERT_EQ(Values->get_item(Index, First.Put()), S_OK);
    EXPECT_EQ(First->get_Type(&Type), S_OK);
    // The value reports the bare type number, without the multi-valued mark that the record keeps
    // in the same word.
    EXPECT_EQ(Type, 1);
    First.Reset();

    // Outside the collection and other index types are refused.
    Index.lVal = 99;
    EXPECT_EQ(Values->get_item(Index, First.Put()), E_INVALIDARG);
    LvVariant Name;
    Name.Value = TestText(u"b");
    // b is the text of an element that exists, but a text index is refused; values are not looked
    // up by their content.
    EXPECT_EQ(Values->get_item(Name.Value, First.Put()), E_INVALIDARG);
    Name.Reset();

    EXPECT_EQ(Values->Clear(&Result), S_OK);
    EXPECT_EQ(Tagged.Stored(), std::vector<std::u16string>{});
    LONG Length = 9;
    Values->get_Length(&Length);
    EXPECT_EQ(Length, 0);
    // An empty list answers S_FALSE here, along with 259 in the result word.
    EXPECT_EQ(Values->reset(&Result), S_FALSE);
    EXPECT_EQ(Result, 259);
}

TEST_F(PropValueTest, APropertyWithoutElementsGivesAnEmptyList)
{
    TestItem Plain;
    LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
    LvBstr Name(u"tags");
    Schema->put_Name(Name.Get());
    Schema->put_IsMultivalued(VARIANT_TRUE);
    LvComPtr<CEnumPropValues> Values;
    ASSERT_EQ(CEnumPropValues::Create(Plain.Item, Schema.Get(), Values.Put()), S_OK);
    // A property missing from the item is no failure: the load answers S_FALSE, and the length is
    // written as 0 over the 9 put in beforehand.
    EXPECT_EQ(Values->LoadValues(ITEMOBJPROPSCOPE_SERVER, ITEMOBJPROPTYPE_CUSTOM, -1), S_FALSE);
    LONG Length = 9;
    Values->get_Length(&Length);
    EXPECT_EQ(Length, 0);
}

TEST_F(PropValueTest, AClientScopeValueReadsAndWritesTheItemsCustomProperty)
{
    TestItem Plain;
    LvComPtr<CEnumPropValues> Values;
    // With no schema, the name and type number are given directly. The load still yields one value
    // though the item has no "note" yet, so there is something to put the first text into.
    ASSERT_EQ(CEnumPropValues::Create(Plain.Item, nullptr, Values.Put(), u"note", 1), S_OK);
    ASSERT_EQ(Values->LoadValues(ITEMOBJPROPSCOPE_CLIENT, ITEMOBJPROPTYPE_CUSTOM, -1), S_OK);
    LvComPtr<IPropValue> Value;
    LONG Result = 0;
    Values->reset(&Result);
    ASSERT_EQ(Values->Next(&Result, Value.Put()), S_OK);
    EXPECT_EQ(Result, 259);
    LvVariant Note;
    Note.Value = TestText(u"remember");
    EXPECT_EQ(Value->put_value(Note.Value), S_OK);
    Note.Reset();
    LvBstr Name(u"note");
    LvVariant Read;
    // Read through the item and not through Value, which shows that the put reached the item's
    // custom property.
    EXPECT_EQ(Plain.Item->get_CustomProp(Name.Get(), 1, Read.Get()), S_OK);
    EXPECT_EQ(std::u16string(Read.Value.bstrVal), u"remember");
    Read.Reset();
    BSTR Shown = nullptr;
    VARIANT NoFormat;
    VariantInit(&NoFormat);
    EXPECT_EQ(Value->get_FormattedValue(NoFormat, &Shown), S_OK);
    EXPECT_EQ(TestTakenText(Shown), u"remember");
    BSTR Xml = nullptr;
    EXPECT_EQ(Value->get_XMLValue(&Xml), E_NOTIMPL);
}

}  // namespace

// Class and link schemas: property definitions read from their elements,
// their one-line form, the class records of a schema reply and the
// definitions of one class taken from an item's SCHEMATA.
#include "xml/classschema.h"
#include "xml/itempropsall.h"
#include "xml/textcells.h"

#include "xmltest.h"

namespace {
std::string Golden(const std::string& Name)
{
    return PlvTest_ReadFile(PlvTest_SourceDir() + "/xml/tests/golden/" + Name);
}

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

std::string Multistatus(const std::string& Prop, const std::string& Status = "HTTP/1.1 200 OK")
{
    return "<multistatus><response><href>http://srv/lvweb/View/Server</href><propstat><prop>" + Prop +
           "</prop><status>" + Status + "</status></propstat></response></multistatus>";
}

// The definition read from a PROPSCHEMA (or LINKDESC) text, as its line;
// "(dropped)" when the read fails or leaves no name.
template <class Definition> std::string LineOf(const std::string& Element)
{
    CSafeXmlDomElement Root(Xml_Parse(Wide(Element)));
    Definition Read;
    if (Read.Read(Root) != 0 || Read.Name == NULL || *Read.Name == 0)
        return "(dropped)";
    WCHAR* Line = Read.FormatLine();
    std::string Out = Xml_TabNarrow(Line);
    GlobalFree(Line);
    return Out;
}

class SchemaLineTest : public XmlTest {};

class SchemaTest : public XmlFilterTest {
protected:
    // Parse of the kind over the reply: the result and the records' dump.
    std::pair<LONG, std::string> ParseKind(LONG Kind, const std::string& Reply)
    {
        Input(Reply);
        LONG Result = m_filter->Parse(Kind, 0);
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        std::string Dump;
        if (Result == 0 && m_filter->DetachOutput(&Output, &Length) == 0 && Output != NULL) {
            Dump = Xml_DumpClassRecords((const BYTE*)GlobalLock(Output), Length);
            GlobalUnlock(Output);
            GlobalFree(Output);
        }
        return {Result, Dump};
    }
};

TEST_F(SchemaLineTest, DefinitionsGiveTheirLines)
{
    struct Case {
        std::string Element;
        std::string Line;
    } Cases[] = {
        // The worked example: flags, the name, the type, the multi-valued mark
        // and the two menu items, the line ending before the empty position.
        {"<PROPSCHEMA><NAME>Status</NAME><TYPE>Menu</TYPE><MULTIVALUED/><DEFAULT format='rfc1123'></DEFAULT>"
         "<ITEMS><ITEM id='1'>Open</ITEM><ITEM id='2'>Closed</ITEM></ITEMS></PROPSCHEMA>",
         "1,Status,,Menu,,0,0,0,1,,,,1:Open;2:Closed,0,0,0,"},
        {"<PROPSCHEMA><NAME>Due</NAME><TYPE>Date</TYPE><DEFAULT format='rfc1123'>Tue, 05 Mar 2024 14:07:09 GMT"
         "</DEFAULT></PROPSCHEMA>",
         "1,Due,,Date,,0,0,0,0,Tue<TAB> 05 Mar 2024 14:07:09 GMT,,,,0,0,0,"},
        {"<PROPSCHEMA><NAME>Tags</NAME><DEFAULT><VALUE>red</VALUE><VALUE>x;y</VALUE></DEFAULT></PROPSCHEMA>",
         "0,Tags,,,,0,0,0,0,red;x<VT>y,,,,0,0,0,"},
        // A later empty DEFAULT clears the date flag and adds nothing.
        {"<PROPSCHEMA><NAME>Due</NAME><DEFAULT format='RFC1123'>x</DEFAULT><DEFAULT/></PROPSCHEMA>",
         "0,Due,,,,0,0,0,0,x,,,,0,0,0,"},
        {"<PROPSCHEMA><NAME>Code</NAME><LABEL>a,b</LABEL><HELP>c,d</HELP><SYSTEM>0</SYSTEM><REQUIRED/>"
         "<READ_ONLY/><SEARCHABLE/><VISIBLE/><SORT_BY_LABEL/></PROPSCHEMA>",
         "0,Code,a<TAB>b,,c<TAB>d,1,1,1,0,,,,,1,1,1,"},
        {"<PROPSCHEMA><NAME>Amount</NAME><TYPE>Float</TYPE><MINIMUM>1</MINIMUM><SCALE>2</SCALE>"
         "<LENGTH>10</LENGTH><MAXIMUM>12</MAXIMUM></PROPSCHEMA>",
         "0,Amount,,Float,,0,0,0,0,,2,12,,0,0,0,"},
        {"<PROPSCHEMA><NAME>Amount</NAME><PRECISION>8</PRECISION></PROPSCHEMA>", "0,Amount,,,,0,0,0,0,,,8,,0,0,0,"},
        {"<PROPSCHEMA><NAME>Kind</NAME><ITEMS><ITEM>plain</ITEM><OTHER/><ITEM id='b'>x;y,z</ITEM></ITEMS>"
         "</PROPSCHEMA>",
         "0,Kind,,,,0,0,0,0,,,,:plain;b:x<VT>y<TAB>z,0,0,0,"},
        // A comma in the name no longer shifts the fields behind it.
        {"<PROPSCHEMA><NAME>Due, final; signed</NAME></PROPSCHEMA>", "0,Due<TAB> final; signed,,,,0,0,0,0,,,,,0,0,0,"},
        {"<PROPSCHEMA><LABEL>No name</LABEL></PROPSCHEMA>", "(dropped)"},
        {"<PROPSCHEMA><NAME></NAME></PROPSCHEMA>", "(dropped)"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(LineOf<XPLvPropSchema>(C.Element), C.Line) << C.Element;
}

TEST_F(SchemaLineTest, TheWorkedExampleComesOutAsPrinted)
{
    XPLvPropSchema Status;
    Status.Flags = 1;
    Status.Name = CopyGlobalText(u"Status");
    Status.Type = CopyGlobalText(u"Menu");
    Status.MultiValued = CopyGlobalText(u"1");
    ASSERT_EQ(Status.MenuItems.AppendCopy(u"1:Open"), 0);
    ASSERT_EQ(Status.MenuItems.AppendCopy(u"2:Closed"), 0);
    WCHAR* Line = Status.FormatLine();
    EXPECT_EQ(Xml_Text(Line), u"1,Status,,Menu,,0,0,0,1,,,,1:Open;2:Closed,0,0,0,");
    EXPECT_EQ(GlobalSize(Line), (wcslen(u"Status") + wcslen(u"Menu") + 15 + 32) * sizeof(WCHAR));
    GlobalFree(Line);
}

TEST_F(SchemaLineTest, LinkDescriptionsFillNameLabelTypeAndTheServersFlags)
{
    struct Case {
        std::string Element;
        std::string Line;
    } Cases[] = {
        {"<LINKDESC><type>attachment</type><isSystem>false</isSystem><readOnly>1</readOnly></LINKDESC>",
         "0,attachment,attachment,attachment,,1,0,1,0,,,,,0,0,0,"},
        {"<LINKDESC><TYPE>related</TYPE><requiredBySource>true</requiredBySource><export>1</export></LINKDESC>",
         "0,related,related,related,,0,1,0,0,,,,,0,0,0,"},
        // A later type replaces all three texts.
        {"<LINKDESC><type>a</type><IsSystem/><type>b</type></LINKDESC>", "0,b,b,b,,0,0,0,0,,,,,0,0,0,"},
        {"<LINKDESC><export>1</export><multiSources>1</multiSources></LINKDESC>", "(dropped)"},
        {"<LINKDESC><type/></LINKDESC>", "(dropped)"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(LineOf<XPLvLinkSchema>(C.Element), C.Line) << C.Element;
}

TEST_F(SchemaLineTest, DisplayItemsGiveTheirPositionsTheLaterWinning)
{
    CSafeXmlDomElement Class(Xml_Parse(
        u"<CLASSSCHEMA><PROPSCHEMA><NAME>Title</NAME></PROPSCHEMA><PROPSCHEMA><NAME>Owner</NAME></PROPSCHEMA>"
        u"<DISPLAY_SEQUENCE_ALL><DISPLAY_ITEM><WEBDAVNAME>owner</WEBDAVNAME><POSITION>1</POSITION></DISPLAY_ITEM>"
        u"<DISPLAY_ITEM><WEBDAVNAME>Missing</WEBDAVNAME><POSITION>2</POSITION></DISPLAY_ITEM>"
        u"<DISPLAY_ITEM><WEBDAVNAME>Owner</WEBDAVNAME><POSITION>3</POSITION></DISPLAY_ITEM>"
        u"<DISPLAY_ITEM><WEBDAVNAME>Title</WEBDAVNAME></DISPLAY_ITEM></DISPLAY_SEQUENCE_ALL></CLASSSCHEMA>"));
    XPLvClassSchema Schema(u"Invoice");
    XPLvDisplaySequence& Sequence = Schema.DisplaySequence;
    XmlDom_ForEachChild(Class, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"PROPSCHEMA")) {
            XPLvPropSchema* Definition = new XPLvPropSchema;
            Schema.Properties.Keep(Definition, Definition->Read(Child));
        } else {
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Item) {
                XPLvDisplayItem* Display = new XPLvDisplayItem;
                EXPECT_EQ(Display->Read(Item), 0);
                EXPECT_EQ(Sequence.Add(Display), S_OK);
                return true;
            });
        }
        return true;
    });
    Sequence.ApplyPositions(Schema.Properties);
    XPLvPropSchema* Title = NULL;
    XPLvPropSchema* Owner = NULL;
    ASSERT_TRUE(Schema.Properties.FindByName(u"TITLE", &Title));
    ASSERT_TRUE(Schema.Properties.FindByName(u"owner", &Owner));
    EXPECT_FALSE(Schema.Properties.FindByName(u"Missing", &Owner));
    EXPECT_EQ(Xml_Text(Title->Position), u"");
    EXPECT_EQ(Xml_Text(Owner->Position), u"3");
}

TEST_F(SchemaLineTest, HelpersJoinAppendAndEscape)
{
    XPStringList List;
    EXPECT_EQ(List.JoinedLength(), 0);
    List.AppendCopy(u"ab");
    EXPECT_EQ(List.JoinedLength(), 2);
    List.AppendCopy(u"");
    List.AppendCopy(u"cde");
    EXPECT_EQ(List.JoinedLength(), 7);

    WCHAR* Cell = NULL;
    EXPECT_EQ(AppendGlobalText(&Cell, u"ab"), 0);
    EXPECT_EQ(AppendGlobalText(&Cell, NULL), 0);
    EXPECT_EQ(AppendGlobalText(&Cell, u"c"), 0);
    EXPECT_EQ(Xml_Text(Cell), u"abc");
    GlobalFree(Cell);

    WCHAR Buffer[32] = u"x,";
    const WCHAR Pairs[][2] = {{u',', u'\t'}, {u';', u'\v'}};
    AppendEscaped(Buffer, u"a,b;c", Pairs, 1);
    AppendEscaped(Buffer, u";,", Pairs, 2);
    AppendEscaped(Buffer, NULL, Pairs, 2);
    EXPECT_EQ(std::u16string(Buffer), u"x,a\tb;c\v\t");
}

// An item's SCHEMATA property gives the definitions of the list's class.
TEST_F(SchemaTest, SchemataOfAnItemGiveTheDefinitionsOfItsClass)
{
    const std::u16string Schemata =
        u"<SCHEMATA><CLASSSCHEMA name='Folder'><PROPSCHEMA><NAME>f</NAME></PROPSCHEMA></CLASSSCHEMA>"
        u"<CLASSSCHEMA><PROPSCHEMA><NAME>nameless</NAME></PROPSCHEMA></CLASSSCHEMA>"
        u"<CLASSSCHEMA name='file'><PROPSCHEMA><NAME>a</NAME></PROPSCHEMA><LABEL>x</LABEL>"
        u"<PROPSCHEMA><LABEL>no name</LABEL></PROPSCHEMA><PROPSCHEMA><NAME>b</NAME></PROPSCHEMA></CLASSSCHEMA>"
        u"<CLASSSCHEMA name='File'><PROPSCHEMA><NAME>second</NAME></PROPSCHEMA></CLASSSCHEMA></SCHEMATA>";
    struct Case {
        LONG ClassType;
        std::vector<std::string> Names;
    } Cases[] = {
        {0, {"kept"}},          // a list without a class is left as it is
        {3, {"a", "b"}},        // File, the first class of that name only
        {4, {"a", "b"}},        // a document at a version is a document
        {16, {"kept"}},         // no class name
        {2, {}},                // a class the schemata do not describe
    };
    for (const Case& C : Cases) {
        CSafeXmlDomElement Element(Xml_Parse(Schemata));
        XPLvPropSchemaList List;
        List.ClassType = C.ClassType;
        XPLvPropSchema* Kept = new XPLvPropSchema;
        Kept->Name = CopyGlobalText(u"kept");
        List.Add(Kept);
        EXPECT_EQ(List.ReadSchemata(Element), 0);
        std::vector<std::string> Names;
        for (int i = 0; i < List.GetCapacity(); i++) {
            XPLvPropSchema* Definition = NULL;
            if (List.GetAt(i, &Definition) == S_OK)
                Names.push_back(Xml_TabNarrow(Definition->Name));
        }
        EXPECT_EQ(Names, C.Names) << C.ClassType;
    }
}

TEST_F(SchemaTest, TheDefinitionsOfAnItemBecomeItsSchemataProperty)
{
    CSafeXmlDomElement Element(Xml_Parse(
        u"<SCHEMATA><CLASSSCHEMA name='File'><PROPSCHEMA><NAME>status</NAME><TYPE>Menu</TYPE><ITEMS>"
        u"<ITEM id='1'>Open</ITEM></ITEMS></PROPSCHEMA><PROPSCHEMA><NAME>due</NAME><LABEL>Due, by</LABEL>"
        u"</PROPSCHEMA></CLASSSCHEMA></SCHEMATA>"));
    for (LONG ClassType : {3, 0}) {
        CXmlParser Reader(NULL, 0, 0, 0);
        CItemPropsAll Model(Reader);
        XPLvPropSchemaList List;
        List.ClassType = ClassType;
        EXPECT_EQ(List.ReadSchemata(Element), 0);
        EXPECT_EQ(List.WriteSchemataProperty(Model), 0);
        // Label (or name), name, first value, the rest's length, the rest.
        std::u16string Out((const WCHAR*)Reader.OutputBytes(), Reader.OutputLength() / sizeof(WCHAR));
        const std::u16string First = u"0,status,,Menu,,0,0,0,0,,,,1:Open,0,0,0,";
        const std::u16string Second = u"0,due,Due\t by,,,0,0,0,0,,,,,0,0,0,";
        const std::u16string Zero(1, u'\0');
        const std::u16string Rest = WString(std::to_string(Second.size() + 1).c_str()).GetText();
        const std::u16string Lines = u"schemata" + Zero + First + Zero + Rest + Zero + Second + Zero;
        if (ClassType == 0)
            EXPECT_EQ(Out, u"") << "a list without a class writes nothing";
        else
            EXPECT_NE(Out.find(Lines), std::u16string::npos) << Xml_Narrow(Out.substr(Out.find(u"schemata")).c_str());
    }
}

TEST_F(SchemaTest, ClassSchemaRepliesGiveTheVersionThenOneRecordPerClass)
{
    const std::string Reply = PlvTest_ReadFile(PlvTest_SourceDir() + "/xml/tests/golden/schema-reply.xml");
    auto [Result, Dump] = ParseKind(8, Reply);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Dump, Golden("schema-records.txt"));
}

TEST_F(SchemaTest, SchemaRepliesEndWithTheirCodes)
{
    const std::string Class = "<SCHEMATA><CLASSSCHEMA name='Note'><PROPSCHEMA><NAME>text</NAME><TYPE>Text</TYPE>"
                              "</PROPSCHEMA></CLASSSCHEMA></SCHEMATA>";
    // The new class takes the first custom number.
    const std::string Read = "record class 33\n  Legal Children values=\n"
                             "  text type=2 system=0 required=0 readonly=0 multi=0 searchable=0 sort=0 visible=0\n";
    struct Case {
        std::string Reply;
        LONG Result;
        std::string Dump;
    } Cases[] = {
        {Multistatus(Class), 0, Read},
        {"<MultiStatus><Response><PropStat><Prop>" + Class + "</Prop><Status>HTTP/1.1 200 OK</Status></PropStat>"
         "</Response></MultiStatus>",
         0, Read},
        // The 404 PROPSTAT is passed over for the 200 one.
        {"<multistatus><response><propstat><prop/><status>HTTP/1.1 404 Not Found</status></propstat><propstat><prop>" +
             Class + "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
         0, Read},
        // A response with a 404 alone ends the walk: the next is not read.
        {"<multistatus><response><propstat><prop>" + Class + "</prop><status>HTTP/1.1 404 Not Found</status>"
         "</propstat></response><response><propstat><prop>" + Class + "</prop><status>HTTP/1.1 200 OK</status>"
         "</propstat></response></multistatus>",
         2, ""},
        {"<schemata/>", 13, ""},
        {"<multistatus><response><propstat>", 8, ""},
    };
    for (const Case& C : Cases) {
        auto [Result, Dump] = ParseKind(8, C.Reply);
        EXPECT_EQ(Result, C.Result) << C.Reply;
        EXPECT_EQ(Dump, C.Dump) << C.Reply;
    }
}

TEST_F(SchemaTest, LinkSchemasGiveOneLinkschemaClassInEitherPlace)
{
    const std::string Links = "<LINKDESC><type>attachment</type><isSystem>false</isSystem><export>1</export>"
                              "</LINKDESC><LINKDESC><multiSources>1</multiSources></LINKDESC>"
                              "<LINKDESC><TYPE>related</TYPE><requiredBySource>1</requiredBySource>"
                              "<readOnly>yes</readOnly></LINKDESC>";
    auto [Direct, DirectDump] = ParseKind(10, Multistatus("<linkschema>" + Links + "</linkschema>"));
    EXPECT_EQ(Direct, 0);
    EXPECT_EQ(DirectDump, Golden("linkschema-records.txt"));
    auto [Wrapped, WrappedDump] = ParseKind(
        10, Multistatus("<schemata><linkschema>" + Links + "</linkschema></schemata>"));
    EXPECT_EQ(Wrapped, 0);
    EXPECT_EQ(WrappedDump, DirectDump);
    auto [Versioned, VersionedDump] = ParseKind(
        10, Multistatus("<schemata><schemata_version>7</schemata_version><linkschema>" + Links +
                        "</linkschema></schemata>"));
    EXPECT_EQ(Versioned, 0);
    EXPECT_EQ(VersionedDump, "record class 16\n  Schema Version values=7\n" + DirectDump);
}

TEST_F(SchemaTest, ANameWithCommaAndSemicolonRoundTripsIntoTheRecord)
{
    auto [Result, Dump] = ParseKind(
        8, Multistatus("<schemata><classschema name='Note'><propschema><name>Due, final; signed</name>"
                       "<label>When, exactly</label><type>String</type><maximum>40</maximum></propschema>"
                       "</classschema></schemata>"));
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Dump, "record class 33\n  Due, final; signed type=1 label=When, exactly system=0 required=0 readonly=0 "
                    "max=40 multi=0 searchable=0 sort=0 visible=0\n  Legal Children values=\n");
}

// The definitions form of ParseToLvxInfo: the class comes from the record
// in the cell, the wanted "schemata" lines become the record's property
// definitions, and the cell's record is replaced only by a new one.
TEST_F(SchemaTest, WantedDefinitionsOfAnItemPackIntoANewRecord)
{
    const std::string Reply =
        "<multistatus><response><href>http://srv/lvweb/View/File-20</href><propstat><prop>"
        "<displayname>Plan</displayname><SCHEMATA><CLASSSCHEMA name='File'>"
        "<PROPSCHEMA><NAME>Status</NAME><TYPE>Menu</TYPE><REQUIRED/><ITEMS><ITEM id='1'>Open</ITEM>"
        "<ITEM id='2'>Closed</ITEM></ITEMS></PROPSCHEMA>"
        "<PROPSCHEMA><NAME>due, late</NAME><LABEL>Due; by</LABEL><TYPE>Date</TYPE><HELP>When, at the latest</HELP>"
        "<DEFAULT format='RFC1123'>Tue, 05 Mar 2024 14:07:09 GMT</DEFAULT><SEARCHABLE/></PROPSCHEMA>"
        "<PROPSCHEMA><NAME>pages</NAME><TYPE>Integer</TYPE><DEFAULT>10</DEFAULT><MINIMUM>1</MINIMUM>"
        "<MAXIMUM>500</MAXIMUM><MULTIVALUED/></PROPSCHEMA>"
        "</CLASSSCHEMA></SCHEMATA></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    const std::string Definitions =
        "record class 0\n"
        "  due, late type=8 label=Due; by help=When, at the latest system=0 required=0 readonly=0 "
        "default=2024-03-05T14:07:09Z multi=0\n"
        "  pages type=5 system=0 required=0 readonly=0 default=10 min=1 max=500 multi=1\n"
        "  Status type=7 items=1:Open;2:Closed system=0 required=1 readonly=0 multi=0\n";
    auto Record = [](WORD Class) {
        HGLOBAL Block = GlobalAlloc(GPTR, LvxEmptyBlockBytes);
        BYTE* Bytes = (BYTE*)Block;
        Bytes[LvxAtSize] = LvxHeaderSize;
        Bytes[LvxAtClass] = (BYTE)Class;
        return Block;
    };
    auto Dump = [](HGLOBAL Block) {
        return Block == NULL ? std::string("(none)")
                             : Xml_DumpClassRecords((const BYTE*)Block, Lvx_Get32((const BYTE*)Block));
    };
    const WCHAR* Wanted[] = {u"title", u"SCHEMATA"};
    const WCHAR* Other[] = {u"title"};
    struct Case {
        const char* What;
        WORD Class;            // of the record in the cell, 0 for none
        const WCHAR* const* Names;
        LONG Count;
        std::string Reply;
        LONG Result;
        std::string Out;       // "(kept)": the cell's record itself
    } Cases[] = {
        {"a document's definitions", 3, Wanted, 2, Reply, 0, Definitions},
        // A wanted title is no definition line: the new record is empty.
        {"no record names no class", 0, Wanted, 2, Reply, 0, "record class 0\n"},
        {"another class", 2, Wanted, 2, Reply, 0, "record class 0\n"},
        {"definitions not wanted", 3, Other, 1, Reply, 0, "record class 0\n"},
        {"a failed walk", 3, Wanted, 2,
         "<multistatus><response><propstat><prop/></propstat></response></multistatus>", 2, "(kept)"},
    };
    for (const Case& C : Cases) {
        Input(C.Reply);
        HGLOBAL Cell = C.Class != 0 ? Record(C.Class) : NULL;
        HGLOBAL Given = Cell;
        EXPECT_EQ(m_filter->ParseToLvxInfo((ULONG_PTR)C.Count, (ULONG_PTR)C.Names, &Cell), C.Result) << C.What;
        if (C.Out == "(kept)")
            EXPECT_EQ(Cell, Given) << C.What;
        else
            EXPECT_EQ(Dump(Cell), C.Out) << C.What;
        if (Cell != NULL)
            GlobalFree(Cell);
    }
}
}

// The all-properties models: the labelled text list of Parse(5), the
// packed record of ParseToLvxInfo, and the emulated server's PROPFIND
// replies read into both.
#include "xml/classrecords.h"
#include "xml/itempropsall.h"
#include "xml/propreply.h"

#include "xmltest.h"

#include "support/comptr.h"
#include "support/regkey.h"

#include <cwchar>

namespace {
std::string Narrow(const WCHAR* Text) { return Xml_Narrow(Text); }

// One line per property of a text list: label|name|value for single
// values, label|name|N[v1;v2] for multi-valued ones (one empty value
// writes as none does).
std::string DumpTextList(const BYTE* Data, DWORD Length)
{
    const WCHAR* At = (const WCHAR*)Data;
    const WCHAR* End = (const WCHAR*)(Data + Length);
    auto Next = [&]() {
        const WCHAR* Text = At;
        while (At < End && *At != 0)
            At++;
        std::string Out = Narrow(std::u16string(Text, At).c_str());
        if (At < End)
            At++;
        return Out;
    };
    std::string Lines;
    // The hand-over ends the list with one more NUL.
    while (At < End && *At != 0) {
        std::string Label = Next(), Name = Next(), First = Next(), Rest = Next();
        if (Rest.empty()) {
            Lines += Label + "|" + Name + "|" + First + "\n";
            continue;
        }
        std::vector<std::string> Values;
        if (!(First.empty() && Rest == "0"))
            Values.push_back(First);
        for (long Left = std::stol(Rest); Left > 0 && At < End;) {
            std::string Value = Next();
            Left -= (long)Value.size() + 1;
            Values.push_back(Value);
        }
        std::string Joined;
        for (size_t i = 0; i < Values.size(); i++)
            Joined += (i ? ";" : "") + Values[i];
        Lines += Label + "|" + Name + "|" + std::to_string(Values.size()) + "[" + Joined + "]\n";
    }
    return Lines;
}

// The dates of a dump, whose values the repository makes when it is seeded.
std::string MaskDates(const std::string& Dump)
{
    std::string Out;
    size_t Start = 0;
    while (Start < Dump.size()) {
        size_t End = Dump.find('\n', Start);
        std::string Line = Dump.substr(Start, End - Start);
        for (const char* Name : {"|create_date|", "|modified_date|"}) {
            size_t At = Line.find(Name);
            if (At != std::string::npos)
                Line = Line.substr(0, At + strlen(Name)) + "<date>";
        }
        Out += Line + "\n";
        Start = End + 1;
    }
    return Out;
}

class AllPropsTest : public XmlFilterTest {
protected:
    static std::string Reply(const std::string& Handle, const std::string& Prop, const char* Stat = "propstat",
                             const char* Names = "prop")
    {
        return "<multistatus><response><href>http://srv/lvweb/View/" + Handle + "</href><" + Stat + "><" + Names +
               ">" + Prop + "</" + Names + "><status>HTTP/1.1 200 OK</status></" + Stat + "></response></multistatus>";
    }

    std::string ParseText(const std::string& Bytes, DWORD Flags = 0)
    {
        Input(Bytes);
        EXPECT_EQ(m_filter->Parse(5, Flags), 0);
        return TakeDump();
    }

    std::string TakeDump()
    {
        std::u16string Text = TakeText();
        return DumpTextList((const BYTE*)Text.data(), (DWORD)(Text.size() * sizeof(WCHAR)));
    }

    // The packed record of a reply, NULL when the parse fails.
    BYTE* ParsePacked(const std::string& Bytes)
    {
        Input(Bytes);
        HGLOBAL Out = NULL;
        EXPECT_EQ(m_filter->ParseToLvxInfo(0, 0, &Out), 0);
        return (BYTE*)Out;
    }
};

const std::string Parents = "Appears In|parents|0[]\nParent Handle|parent.handle|0[]\nAppears In|parent.title|0[]\n";

TEST_F(AllPropsTest, TextListsCarryEveryPropertyWithItsLabel)
{
    struct Case {
        const char* What;
        std::string Reply;
        DWORD Flags;
        std::string Expected;
    } Cases[] = {
        {"a collection without parents still lists them, empty", Reply("Collection-12",
                                                                       "<displayname>Plans</displayname>"
                                                                       "<memberlength>3</memberlength>"),
         0, "Handle|handle|Collection-12\nTitle|title|Plans\n" + Parents + "# Items|n_items|3\n"},
        {"a length past 31 bits keeps its full text",
         Reply("File-7", "<displayname>Big</displayname><getcontentlength>5000000000</getcontentlength>"), 0,
         "Handle|handle|File-7\nTitle|title|Big\n" + Parents +
             "Currently Locked By|locked_by|\nSize|size|5000000000\nPresets|getclassificationdatalist|\n"
             "LVCLIENT GCL64|LVCLIENT GCL64|5000000000\n"},
        {"owner, parents and the lock holder as pairs",
         Reply("File-7", "<entityowner><lvref handle=\"User-5\"><displayname>Alice</displayname></lvref></entityowner>"
                         "<parents><lvref handle=\"Collection-11\"><displayname>Bridge (old)</displayname></lvref>"
                         "</parents><lockdiscovery><activelock><owner><lvref handle=\"User-6\">"
                         "<displayname>Bob</displayname></lvref></owner></activelock></lockdiscovery>"),
         0,
         "Handle|handle|File-7\nOwner|entityowner|Alice (User-5)\nOwner|owner.title|Alice\n"
         "Owner Handle|owner.handle|User-5\nAppears In|parents|1[ (Collection-11)]\n"
         "Parent Handle|parent.handle|1[Collection-11]\nAppears In|parent.title|1[Bridge (old)]\n"
         "Currently Locked By|locked_by|Bob\nCurrently Locked By|locked_by.handle|User-6\n"
         "Presets|getclassificationdatalist|\n"},
        {"rights 0x5 show as Reader and Manager",
         Reply("Collection-12", "<acl><ace><principal><lvref handle=\"Group-4\"><displayname>Team</displayname>"
                                "</lvref></principal><grant><readers/><managers/></grant></ace><ace><principal>"
                                "<lvref handle=\"User-0\"/></principal><grant><readlinked/><readobject/>"
                                "<readhistory/></grant></ace></acl>"),
         0,
         "Handle|handle|Collection-12\n" + Parents +
             "ACL|acl|2[\"Team\"(Group-4): Reader Manager;\"\"(User-0): Reader readlinked readobject readhistory]\n"},
        {"server properties and login domains",
         Reply("Collection-12", "<read_only>1</read_only><site_access>intranet</site_access>"
                                "<http_protocol>https</http_protocol><auto_login>0</auto_login><domains>"
                                "<domain type=\"external\">Partners</domain><domain logindefault=\"1\">Main</domain>"
                                "<domain type=\"External\" logindefault=\"yes\">Other</domain></domains>"),
         0,
         "Handle|handle|Collection-12\n" + Parents +
             "Server Read-Only|server.readonly|1\nSite Access|siteaccess|intranet\n"
             "HTTP Protocol|http_protocol|https\nAuto Login|auto_login|0\n"
             "Domains|domains|3[Partners:1;Main:2;Other:0]\n"},
        {"the links form reads every child of LINKS as a link",
         Reply("File-7", "<relatedTo direction=\"out\"><lvref handle=\"File-12\"><displayname>Report</displayname>"
                         "</lvref></relatedTo><cites direction=\"in\"/><parts direction=\"out\">"
                         "<lvref handle=\"File-13\"><displayname>A</displayname></lvref><lvref handle=\"File-14\">"
                         "<displayname>B</displayname></lvref></parts>",
               "linkstat", "links"),
         0x1000,
         "Handle|handle|File-7\n" + Parents +
             "Currently Locked By|locked_by|\nPresets|getclassificationdatalist|\n"
             "link.relatedTo.out|link.relatedTo.out|1[Report (File-12)]\nlink.cites.in|link.cites.in|0[]\n"
             "link.parts.out|link.parts.out|2[A (File-13);B (File-14)]\n"},
        {"a document's own properties",
         Reply("File-7", "<author>Alice</author><max_versions>5</max_versions>"
                         "<highest_version_used>2</highest_version_used><document>Plan.txt</document>"
                         "<getcontenttype>text/plain</getcontenttype><abstract>Outline</abstract>"
                         "<lockdiscovery/>"),
         0,
         "Handle|handle|File-7\n" + Parents +
             "Author|author|Alice\nMax Versions|max_versions|5\nHighest Version|highest_version_used|2\n"
             "Currently Locked By|locked_by|\nCurrently Locked By|locked_by.handle|\nFile|document|Plan.txt\n"
             "Content-Type|content_type|text/plain\nAbstract|abstract|Outline\n"
             "Presets|getclassificationdatalist|\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(ParseText(C.Reply, C.Flags), C.Expected);
    }
}

TEST_F(AllPropsTest, ACustomClassItemGetsItsBaseClassAndItsProperties)
{
    int Type = 0;
    ASSERT_EQ(RegisterCustomType(u"Invoice", &Type), 1);
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\http://srv/\\Invoice").SetString(u"Collection", NULL);
    EXPECT_EQ(ParseText(Reply("Invoice-5", "<displayname>March</displayname><logo>l.png</logo>"
                                           "<memberlength>4</memberlength>")),
              "Handle|handle|Invoice-5\nTitle|title|March\n" + Parents +
                  "Logo|logo|l.png\n# Items|n_items|4\nLVClient BaseType|LVClient BaseType|Collection\n");
}

TEST_F(AllPropsTest, AnOldServersEscapesAreDecodedOrRefused)
{
    struct Case {
        const char* Name;
        LONG Result;
        std::string Dump;
    } Cases[] = {
        {"Plan\\5c1", 0, "Handle|handle|File-7\nTitle|title|Plan\\1\n"},
        {"Plan\\zz", 24, "(no output)"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Input(Reply("File-7", std::string("<displayname>") + C.Name + "</displayname>"), 0x20000);
        EXPECT_EQ(m_filter->Parse(5, 0), C.Result);
        std::string Dump = C.Result == 0 ? TakeDump() : "(no output)";
        EXPECT_EQ(Dump.substr(0, C.Dump.size()), C.Dump);
    }
}

TEST_F(AllPropsTest, AnItemWithoutParentsWritesTheEmptyListsExactly)
{
    Input(Reply("Collection-12", ""));
    ASSERT_EQ(m_filter->Parse(5, 0), 0);
    std::u16string Text = TakeText();
    const std::u16string Expected(u"Handle\0handle\0Collection-12\0\0"
                                  u"Appears In\0parents\0\0" u"0\0"
                                  u"Parent Handle\0parent.handle\0\0" u"0\0"
                                  u"Appears In\0parent.title\0\0" u"0\0"
                                  u"# Items\0n_items\0",
                                  98);
    EXPECT_EQ(Text.substr(0, Expected.size()), Expected);
}

TEST_F(AllPropsTest, AModifierMarkedAbsentShowsAsTheUserClass)
{
    CXmlPropParser Reader(NULL, 0, 0, 0);
    CItemPropsAll Model(Reader);
    Model.Refs[CItemProps::RefHandle].ItemType = ItemClassFile;
    Model.Refs[CItemProps::RefHandle].HandleNumber = 7;
    CSafeXmlDomElement Missing(Xml_Parse(u"<modified_by/>"));
    ASSERT_EQ(Model.ReadPropertyElement(Missing, TRUE), 0);
    ASSERT_EQ(Model.Commit(), 0);
    std::string Dump = DumpTextList(Reader.OutputBytes(), Reader.OutputLength());
    EXPECT_NE(Dump.find("Modified By|modified_by| (User)\nModified By|modified_by.handle|User\n"), std::string::npos)
        << Dump;
}

TEST_F(AllPropsTest, PackedDatesAreHttpForTheLastChangeAndIsoOtherwise)
{
    CXmlPropParser Reader(NULL, 0, 0, 0);
    HGLOBAL Cell = NULL;
    CItemPropsAllAsLvxInfo Model(Reader, &Cell);
    const SYSTEMTIME Date = {2026, 12, 0, 16, 10, 20, 30, 0};
    struct Case {
        SYSTEMTIME Date;
        UINT Label;
        const char16_t* Text;
        DWORD Flags;
    } Cases[] = {
        {Date, 9678, u"Wed, 16 Dec 2026 10:20:30 GMT", CItemPropsAll::HttpDate},
        {Date, 9677, u"2026-12-16T10:20:30Z", CItemPropsAll::IsoDate},
        {Date, 9724, u"2026-12-16T10:20:30Z", CItemPropsAll::IsoDate},
        {{2026, 1, 0, 4, 0, 0, 5, 0}, 9678, u"Sun, 04 Jan 2026 00:00:05 GMT", CItemPropsAll::HttpDate},
        {{}, 9678, u"", 0},
        {{}, 9677, u"", 0},
    };
    for (const Case& C : Cases) {
        DWORD Flags = 0;
        EXPECT_EQ(std::u16string(Model.FormatDate(C.Date, C.Label, &Flags)), C.Text) << C.Label;
        EXPECT_EQ(Flags, C.Flags) << C.Label;
    }
}

TEST_F(AllPropsTest, TextListDatesCarryTheirTimeStampAfterTheDisplayText)
{
    CXmlPropParser Reader(NULL, 0, 0, 0);
    CItemPropsAll Model(Reader);
    const SYSTEMTIME Date = {2026, 12, 0, 16, 10, 20, 30, 0};
    FILETIME Time;
    ASSERT_TRUE(SystemTimeToFileTime(&Date, &Time));
    DWORD Flags = 0;
    const WCHAR* Text = Model.FormatDate(Date, 9677, &Flags);
    EXPECT_NE(Flags & CItemPropsAll::DateWithStamp, 0u);
    EXPECT_NE(*Text, 0);
    EXPECT_EQ(Xml_Narrow(Text + wcslen(Text) + 1),
              std::to_string(Time.dwHighDateTime) + ":" + std::to_string(Time.dwLowDateTime));
    Flags = 0;
    EXPECT_EQ(std::u16string(Model.FormatDate(SYSTEMTIME{}, 9677, &Flags)), u"");
    EXPECT_EQ(Flags, 0u);
}

// A packed property's first value as text: dates ISO, handles "title (handle)".
std::string PackedValue(BYTE* Record, DWORD Id, const WCHAR* Name = NULL)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Record);
    LvxProperty* Property = Name != NULL ? LvxInfoEditor_FindProperty(Editor, Name)
                                         : LvxInfoEditor_FindPropertyById(Editor, Id);
    LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
    const BYTE* Value = LvxInfoEditor_ValueAt(Values, 0);
    std::string Out = Property == NULL ? "(none)" : Value == NULL ? "(no value)" : "?";
    DWORD High, Low;
    int Class;
    DWORD Number;
    const WCHAR* Text;
    if (Value != NULL && (Id == 0x80 || Id == 0x100) && LvxInfo_PairFields(Value, &High, &Low))
        Out = Xml_IsoDate(High, Low);
    else if (Value != NULL && (Id == 0x40 || Id == 0x200 || Id == 0x400 || Id == 0x80000800) &&
               LvxInfo_HandleFields(Value, &Class, &Number, &Text)) {
        LVHandleStringT Handle(Class, Number);
        Out = Narrow(Text) + " (" + Narrow(Handle.GetText()) + ")";
    } else if (Value != NULL && LvxInfoEditor_GetText(Value) != NULL) {
        Out = Narrow(LvxInfoEditor_GetText(Value));
    }
    LvxInfoEditor_Close(Editor);
    return Out;
}

TEST_F(AllPropsTest, PackedRecordsKeepThePairsAndLeaveOutTheirHalves)
{
    BYTE* Record = ParsePacked(Reply(
        "File-7", "<displayname>Plan</displayname><creationdate>2026-12-01T08:00:00Z</creationdate>"
                  "<getlastmodified>Wed, 16 Dec 2026 10:20:30 GMT</getlastmodified>"
                  "<entityowner><lvref handle=\"User-5\"><displayname>Alice</displayname></lvref></entityowner>"
                  "<modified_by><lvref handle=\"User-6\"><displayname>Bob</displayname></lvref></modified_by>"
                  "<parents><lvref handle=\"Collection-11\"><displayname>Bridge</displayname></lvref></parents>"
                  "<getcontenttype>text/plain</getcontenttype><status>draft</status>"));
    ASSERT_NE(Record, nullptr);
    struct Case {
        DWORD Id;
        const WCHAR* Name;
        std::string Value;
    } Cases[] = {
        {0x2, NULL, "Plan"},
        {0x80, NULL, "2026-12-01T08:00:00Z"},
        {0x100, NULL, "2026-12-16T10:20:30Z"},
        {0x40, NULL, "Alice (User-5)"},
        {0x200, NULL, "Bob (User-6)"},
        {0x400, NULL, " (Collection-11)"},
        {0x80000800, NULL, " ()"},
        {0x80000004, NULL, "text/plain"},
        {0, u"content_type", "(none)"},
        {0, u"status", "draft"},
        {0, u"owner.title", "(none)"},
        {0, u"owner.handle", "(none)"},
        {0, u"modified_by.handle", "(none)"},
        {0, u"parent.title", "(none)"},
        {0, u"parent.handle", "(none)"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PackedValue(Record, C.Id, C.Name), C.Value) << std::hex << C.Id << " " << Narrow(C.Name);
    EXPECT_EQ(m_filter->GetParentType(), 3u);
    EXPECT_EQ(m_filter->GetParentHandle(), 7u);
    GlobalFree(Record);
}

TEST_F(AllPropsTest, PackedRecordsHoldWhatAListingHolds)
{
    // What a listing packs for the same reply, so that an item rendered as
    // XML reads back to its record: the handle named, the content type by
    // id, a lock without an owner as the user type and -1, and no
    // classification the reply did not have.
    BYTE* Record = ParsePacked(Reply("File-7", "<displayname>Plan</displayname><lockdiscovery/>"
                                               "<getcontenttype>text/plain</getcontenttype>"));
    ASSERT_NE(Record, nullptr);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Record);
    ASSERT_NE(Editor, nullptr);
    auto First = [&](DWORD Id) {
        LvxProperty* Property = LvxInfoEditor_FindPropertyById(Editor, Id);
        return LvxInfoEditor_ValueAt(
            Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL, 0);
    };
    const struct {
        DWORD Id;
        int Class;
        DWORD Number;
        const char* Text;
    } Refs[] = {{0x20, 3, 7, "Plan"}, {0x80000800, 14, 0xFFFFFFFF, ""}};
    for (const auto& R : Refs) {
        int Class = 0;
        DWORD Number = 0;
        const WCHAR* Text = NULL;
        ASSERT_TRUE(LvxInfo_HandleFields(First(R.Id), &Class, &Number, &Text)) << std::hex << R.Id;
        EXPECT_EQ(Class, R.Class) << std::hex << R.Id;
        EXPECT_EQ(Number, R.Number) << std::hex << R.Id;
        EXPECT_EQ(Narrow(Text), R.Text) << std::hex << R.Id;
    }
    ASSERT_NE(First(0x80000004), nullptr);
    EXPECT_EQ(Narrow(LvxInfoEditor_GetText(First(0x80000004))), "text/plain");
    EXPECT_EQ(LvxInfoEditor_FindPropertyById(Editor, 0x10002000), nullptr);
    EXPECT_EQ(LvxInfoEditor_FindProperty(Editor, u"content_type"), nullptr);
    LvxInfoEditor_Close(Editor);
    GlobalFree(Record);
}

TEST_F(AllPropsTest, TheLastChangeReadsInBothFormsTheServerSends)
{
    for (const char* Date : {"Wed, 16 Dec 2026 10:20:30 GMT", "2026-12-16T10:20:30Z"}) {
        BYTE* Record = ParsePacked(Reply("File-7", std::string("<getlastmodified>") + Date + "</getlastmodified>"));
        ASSERT_NE(Record, nullptr);
        EXPECT_EQ(PackedValue(Record, 0x100), "2026-12-16T10:20:30Z") << Date;
        GlobalFree(Record);
    }
}

TEST_F(AllPropsTest, TheEmulatedServersPropfindRepliesReadAsTheGoldenLists)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--guest", "--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    for (const char* Handle : {"File-20", "Collection-11", "Workspace-12"}) {
        SCOPED_TRACE(Handle);
        std::string Reply = Root() + "/" + Handle + ".xml";
        int Status = -1;
        std::string Out =
            PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/xml/tests/listingpeer.py", "propfind",
                                std::to_string(Server.Port()), Handle, Reply},
                               &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        const std::string Golden = PlvTest_SourceDir() + "/xml/tests/golden/allprops-" + std::string(Handle);
        EXPECT_EQ(MaskDates(ParseText(PlvTest_ReadFile(Reply))), PlvTest_ReadFile(Golden + ".txt"));
        // The same reply packed into the item's record.
        BYTE* Record = ParsePacked(PlvTest_ReadFile(Reply));
        ASSERT_NE(Record, nullptr);
        std::vector<BYTE> List(Record, Record + LvxInfoBlock_Size(Record));
        List.resize(List.size() + 4);
        GlobalFree(Record);
        std::string Packed = Xml_DumpFullList(List.data(), (DWORD)List.size());
        EXPECT_EQ(Xml_MaskIsoDates(Packed), PlvTest_ReadFile(Golden + "-packed.txt"));
    }
}
}

namespace {
// The matched model's answer for one wanted name: its label, its values
// joined by "|" and its flags; "-" for a slot left as the caller set it.
struct Wanted {
    std::string Label;
    std::string Values;
    DWORD Flags;
    bool operator==(const Wanted& O) const { return Label == O.Label && Values == O.Values && Flags == O.Flags; }
};

std::ostream& operator<<(std::ostream& Out, const Wanted& W)
{
    return Out << W.Label << " / " << W.Values << " / 0x" << std::hex << W.Flags;
}

std::string BlockTexts(HGLOBAL Block)
{
    std::string Out;
    for (const WCHAR* At = (const WCHAR*)Block; *At != 0; At += wcslen(At) + 1)
        Out += (Out.empty() ? "" : "|") + Xml_Narrow(At);
    return Out;
}

class MatchedPropsTest : public AllPropsTest {
protected:
    std::vector<Wanted> Convert(const std::string& Bytes, const std::vector<const WCHAR*>& Names, bool List = false)
    {
        Input(Bytes);
        size_t N = Names.size();
        std::vector<HGLOBAL> Values(N), Labels(N);
        std::vector<DWORD> Flags(N);
        LONG Result = List ? m_filter->ConvertToLvxInfoListEx(N, (ULONG_PTR)Names.data(), 0, (ULONG_PTR)Values.data(),
                                                              (ULONG_PTR)Flags.data(), (ULONG_PTR)Labels.data())
                           : m_filter->ConvertToLvxInfoEx(N, (ULONG_PTR)Names.data(), (ULONG_PTR)Values.data(),
                                                          (ULONG_PTR)Flags.data(), (ULONG_PTR)Labels.data());
        EXPECT_EQ(Result, 0);
        std::vector<Wanted> Out;
        for (size_t i = 0; i < N; i++) {
            Out.push_back({Labels[i] != NULL ? Xml_Narrow((const WCHAR*)Labels[i]) : "-",
                           Values[i] != NULL ? BlockTexts(Values[i]) : "-", Flags[i]});
            GlobalFree(Labels[i]);
            GlobalFree(Values[i]);
        }
        return Out;
    }
};

TEST_F(MatchedPropsTest, OnlyTheWantedPropertiesFillTheirSlots)
{
    const std::string Document =
        Reply("File-7", "<displayname>Plan</displayname><getlastmodified>Wed, 16 Dec 2026 10:20:30 GMT"
                        "</getlastmodified><creationdate>2026-12-01T08:00:00Z</creationdate>"
                        "<parents><lvref handle=\"Collection-11\"><displayname>Bridge (old); new</displayname></lvref>"
                        "<lvref handle=\"Collection-12\"><displayname>B</displayname></lvref>"
                        "<lvref handle=\"Collection-13\"/></parents>"
                        "<document_tree><version><handle><lvref handle=\"Version-30\"><displayname>1</displayname>"
                        "</lvref></handle></version></document_tree>");
    const std::string Folder =
        Reply("Collection-12", "<displayname>Plans</displayname><memberlength>3</memberlength>");
    struct Case {
        const char* What;
        std::string Reply;
        std::vector<const WCHAR*> Names;
        std::vector<Wanted> Expected;
    } Cases[] = {
        {"a name wanted twice fills the first entry", Document,
         {u"TITLE", u"title", u"summary"},
         {{"Title", "Plan", 0}, {"-", "-", 0}, {"-", "-", 0}}},
        {"dates in their forms", Document,
         {u"modified_date", u"create_date"},
         {{"Modified Time", "Wed, 16 Dec 2026 10:20:30 GMT", 0x100000},
          {"Creation Time", "2026-12-01T08:00:00Z", 0x80000}}},
        {"parents as names with their handles, three values", Document,
         {u"parents", u"parent.handle"},
         {{"Appears In", "Bridge ?old?? new (Collection-11)|B (Collection-12)| (Collection-13)",
           0x10003},
          {"Parent Handle", "Collection-11|Collection-12|Collection-13", 0x10003}}},
        {"a document's tree answers for its children", Document,
         {u"children"},
         {{"LVXAttrib DocumentTree", "dt1<24\\1:<17\\1:<12:Version-30\\1>>>", 0x40000}}},
        {"the tree replaces the child list in the slot",
         Reply("File-7", "<children><lvref handle=\"File-8\"><displayname>Part</displayname></lvref></children>"
                         "<document_tree><version><handle><lvref handle=\"Version-30\"/></handle></version>"
                         "</document_tree>"),
         {u"children"},
         {{"LVXAttrib DocumentTree", "dt1<24\\1:<17\\1:<12:Version-30\\1>>>", 0x40000}}},
        {"n_items", Folder, {u"n_items"}, {{"# Items", "3", 0}}},
        {"memberlength", Folder, {u"memberlength"}, {{"# Items", "3", 0}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Convert(C.Reply, C.Names), C.Expected);
    }
    // The list form reads the links of the reply.
    const std::string Links =
        Reply("File-7", "<relatedTo direction=\"out\"><lvref handle=\"File-12\"><displayname>Report</displayname>"
                        "</lvref></relatedTo>",
              "linkstat", "links");
    EXPECT_EQ(Convert(Links, {u"link.relatedTo.out"}, true),
              std::vector<Wanted>({{"link.relatedTo.out", "Report (File-12)", 0x10001}}));
}

// A mail message's body that closes the section it travels in breaks the
// reply with an end tag that does not match; the conversion of a mail
// message's (or an unknown item's) reply from a stream repairs it once.
TEST_F(MatchedPropsTest, AMailReplyWhoseBodyBreaksItsSectionIsRepairedOnce)
{
    const std::string Broken = "<?xml version=\"1.0\"?>" +
                               Reply("MailMessage-5", "<displayname>Re: plan</displayname>"
                                                      "<body><![CDATA[<p>see <![CDATA[x]]> here</p>]]></body>");
    const std::string Cut = Broken.substr(0, Broken.size() - 20);
    struct Case {
        const char* What;
        std::string Reply;
        DWORD Container;
        bool Stream;
        bool List;
        LONG Result;
        std::string Title;
    } Cases[] = {
        {"a mail message", Broken, 19, true, false, 0, "Re: plan"},
        {"no container", Broken, 0, true, false, 0, "Re: plan"},
        {"a document is not repaired", Broken, 3, true, false, 8, "-"},
        {"a block is not repaired", Broken, 19, false, false, 8, "-"},
        {"the list form is not repaired", Broken, 19, true, true, 8, "-"},
        {"another load failure", Cut, 19, true, false, 8, "-"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        if (C.Stream) {
            LvComPtr<IStream> Stream;
            ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
            ASSERT_EQ(Stream->Write(C.Reply.data(), (ULONG)C.Reply.size(), NULL), S_OK);
            LARGE_INTEGER Zero = {};
            Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
            EXPECT_EQ(m_filter->SetInputStream(Stream.Get(), 0x30000, u"http://srv/"), 0);
        } else {
            Input(C.Reply);
        }
        m_filter->SetParentContext(C.Container, 0);
        const WCHAR* Names[] = {u"title"};
        HGLOBAL Value = NULL, Label = NULL;
        DWORD Flags = 0;
        LONG Result = C.List ? m_filter->ConvertToLvxInfoListEx(1, (ULONG_PTR)Names, 0, (ULONG_PTR)&Value,
                                                                (ULONG_PTR)&Flags, (ULONG_PTR)&Label)
                             : m_filter->ConvertToLvxInfoEx(1, (ULONG_PTR)Names, (ULONG_PTR)&Value, (ULONG_PTR)&Flags,
                                                            (ULONG_PTR)&Label);
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Value != NULL ? BlockTexts(Value) : "-", C.Title);
        GlobalFree(Value);
        GlobalFree(Label);
    }
}
}

// The property model's vocabulary as the readers feed it one PROP, and the
// records the directory readers write from it.
#include "xml/classrecords.h"
#include "xml/itemprops.h"
#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "xmltest.h"

namespace {
// Checks how reply properties become model fields and how models and readers turn them into
// records. Read sets the item from an href and then feeds one PROP to a model, so a test can look
// at single rows. Listing drives a whole reader instead: it loads a reply, interprets it and dumps
// the output block. The later tests work on the parser's output block, its escape decoding and the
// version model, whose commits append records to the parser it was built on. Input blocks are kept
// in a shared list and freed after the test body.
class ItemPropsTest : public XmlTest {
protected:
    // Reads the PROP children into a model of the item the href names.
    int Read(CItemProps& Model, const std::u16string& Href, const std::u16string& Prop, BOOL MarkOnly = FALSE)
    {
        // The href has to come first, because the item type it sets decides which row an element
        // fills.
        CXmlDomHrefElement HrefElement(Xml_Parse(u"<href>" + Href + u"</href>"));
        EXPECT_TRUE(Model.SetFromHref(HrefElement));
        CSafeXmlDomElement PropElement(Xml_Parse(u"<prop>" + Prop + u"</prop>"));
        return Model.ReadPropElements(PropElement, MarkOnly);
    }
    // The records a directory reader writes for a reply.
    std::string Listing(CXmlDirParser& Reader, const std::string& Responses, DWORD* Result = NULL)
    {
        std::string Reply = "<multistatus>" + Responses + "</multistatus>";
        HGLOBAL Input = Block(Reply);
        DWORD Status = Reader.LoadFromGlobal(Input, (DWORD)Reply.size());
        // Interpret runs only on a loaded reply, so Status holds the first failure of the two
        // steps.
        if (Status == 0)
            Status = Reader.Interpret();
        if (Result != NULL)
            *Result = Status;
        m_inputs.push_back(Input);
        return Xml_DumpList(Reader.OutputBytes(), Reader.OutputLength());
    }
    static std::string Response(const std::string& Handle, const std::string& Prop, int Status = 200)
    {
        return "<response><href>http://srv/lvweb/View/" + Handle + "</href><propstat><prop>" + Prop +
               "</prop><status>HTTP/1.1 " + std::to_string(Status) + " X</status></propstat></response>";
    }
    static std::u16string CustomValue(CItemProps& Model, const WCHAR* Name)
    {
        // Custom stays NULL until a property needs it, which gives the same answer as a name that
        // is not found. A property that exists without a first value is reported differently.
        for (int i = 0; Model.Custom != NULL && i < Model.Custom->GetCapacity(); i++) {
            XPCustomProp* Property = NULL;
            XPString* Value = NULL;
            if (Model.Custom->GetAt(i, &Property) == S_OK && wcscmp(Property->Name, Name) == 0)
                return Property->GetAt(0, &Value) == S_OK ? Xml_Text(Value->Text) : u"(no value)";
        }
        return u"(none)";
    }

    // Readers are locals of the test bodies and are gone by now, so their locks on these blocks
    // are too.
    void TearDown() override
    {
        for (HGLOBAL Input : m_inputs)
            GlobalFree(Input);
        XmlTest::TearDown();
    }

    // A frame without a type or number of its own, for models that need a parser but no folder
    // around them.
    CXmlDirParser Frame{NULL, 0, 0, 0};
    // The readers keep their input locked until they go.
    std::vector<HGLOBAL> m_inputs;
};

// Some rows follow rules that the element name does not show. A repeat is accepted as a word,
// Weekly giving 2, or as a number, 7 staying 7. Private becomes 1 even for the text 0, and stays 0
// for an empty element.
TEST_F(ItemPropsTest, ElementsFillTheirRowsByItemType)
{
    struct Case {
        const char16_t* Href;
        const char16_t* Prop;
        std::function<void(CItemProps&)> Check;
    } Cases[] = {
        {u"File-1", u"<getcontentlength>4294967296</getcontentlength>",
         [](CItemProps& M) {
             // 4294967296 is 2 to the power of 32 and does not fit the signed 32-bit row, so the
             // row is capped at its maximum and the full number is kept as text in a custom
             // property.
             EXPECT_EQ(M.Numbers[CItemProps::NumberMemberLength], 0x7FFFFFFF);
             EXPECT_EQ(CustomValue(M, u"LVCLIENT GCL64"), u"4294967296");
         }},
        {u"File-1", u"<getcontentlength>2147483647</getcontentlength>",
         [](CItemProps& M) {
             // 2147483647 is exactly the maximum, so it fits and no custom property is made. The
             // row alone cannot tell this case from the capped one above.
             EXPECT_EQ(M.Numbers[CItemProps::NumberMemberLength], 0x7FFFFFFF);
             EXPECT_EQ(M.Custom, nullptr);
         }},
        {u"File-1", u"<username>bob</username>",
         [](CItemProps& M) {
             // A file has no use for the user name row, so the element is kept as a custom
             // property under its own name; the next case shows the same element on a user.
             EXPECT_EQ(M.Texts[CItemProps::TextUserName], nullptr);
             EXPECT_EQ(CustomValue(M, u"username"), u"bob");
         }},
        {u"User-5", u"<username>bob</username><getrmrole><Manager/></getrmrole>",
         [](CItemProps& M) {
             EXPECT_EQ(Xml_Text(M.Texts[CItemProps::TextUserName]), u"bob");
             EXPECT_EQ(Xml_Text(M.Texts[CItemProps::TextRmRole]), u"Manager");
         }},
        {u"File-1", u"<modified_by/>",
         [](CItemProps& M) {
             // An empty element is not the same as a missing one: it sets its bit in EmptyMask,
             // and an empty reference also gets a name to show.
             EXPECT_EQ(M.EmptyMask, 0x200u);
             EXPECT_EQ(Xml_Text(M.Refs[CItemProps::RefModifiedBy].DisplayName), u"[None]");
         }},
        {u"File-1", u"<creationdate/>", [](CItemProps& M) { EXPECT_EQ(M.EmptyMask, 0x80u); }},
        {u"File-1", u"<creationdate>2026-12-16T08:30:05Z</creationdate>",
         [](CItemProps& M) {
             EXPECT_EQ(M.EmptyMask, 0u);
             EXPECT_EQ(M.Dates[CItemProps::DateCreation].wYear, 2026);
             EXPECT_EQ(M.Dates[CItemProps::DateCreation].wSecond, 5);
         }},
        {u"File-1", u"<getlastmodified>Wed, 16 Dec 2026 08:30:05 GMT</getlastmodified>",
         [](CItemProps& M) {
             EXPECT_EQ(M.Dates[CItemProps::DateLastModified].wDay, 16);
             EXPECT_EQ(M.Dates[CItemProps::DateLastModified].wSecond, 5);
         }},
        {u"File-1", u"<getlastmodified>2026-12-16T08:30:05Z</getlastmodified>",
         [](CItemProps& M) {
             // The row takes the ISO form as well as the HTTP date of the case before. The case
             // after shows that a date in neither form leaves the row at zero without failing the
             // read.
             EXPECT_EQ(M.Dates[CItemProps::DateLastModified].wDay, 16);
             EXPECT_EQ(M.Dates[CItemProps::DateLastModified].wSecond, 5);
         }},
        {u"File-1", u"<getlastmodified>16.12.2026</getlastmodified>",
         [](CItemProps& M) { EXPECT_EQ(M.Dates[CItemProps::DateLastModified].wYear, 0); }},
        {u"Event-3", u"<repeat><value>Weekly</value></repeat>",
         [](CItemProps& M) { EXPECT_EQ(M.Numbers[CItemProps::NumberRepeat], 2); }},
        {u"Event-3", u"<repeat>7</repeat>", [](CItemProps& M) { EXPECT_EQ(M.Numbers[CItemProps::NumberRepeat], 7); }},
        {u"File-1", u"<private>0</private>", [](CItemProps& M) { EXPECT_EQ(M.Private, 1); }},
        {u"File-1", u"<private/>", [](CItemProps& M) { EXPECT_EQ(M.Private, 0); }},
        {u"Collection-2", u"<parents><lvref handle=\"Collection-4\"><displayname>Old</displayname></lvref>"
                          u"<lvref handle=\"Collection-4\"><displayname>New</displayname></lvref></parents>",
         [](CItemProps& M) {
             // Two references to one handle make one parent, and the later name wins.
             ASSERT_EQ(M.Parents.Count(), 1u);
             EXPECT_EQ(Xml_Text(M.Parents.NameAt(0)), u"New");
         }},
        {u"Collection-2", u"<LOCKDISCOVERY><activelock><owner><lvref handle=\"User-6\"><displayname>Bob</displayname>"
                          u"</lvref></owner></activelock></LOCKDISCOVERY>",
         [](CItemProps& M) {
             // The element is written in capitals here and in small letters in the folder listing
             // below; the owner is found two levels down, inside the activelock.
             EXPECT_EQ(M.Refs[CItemProps::RefLockOwner].Present, 1u);
             EXPECT_EQ(M.Refs[CItemProps::RefLockOwner].HandleNumber, 6u);
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Prop));
        // Masks, rows and custom properties pile up in a model, so each case needs a new one.
        CItemPropsDir Model(Frame);
        ASSERT_EQ(Read(Model, C.Href, C.Prop), 0);
        C.Check(Model);
    }
}

TEST_F(ItemPropsTest, MarksOnlyAndGroupRequests)
{
    CItemPropsDir Marked(Frame);
    ASSERT_EQ(Read(Marked, u"File-1", u"<displayname>x</displayname><parents/><summary/>", TRUE), 0);
    // With MarkOnly set, the three elements only set their bits, even the display name that has
    // text, and no text is stored.
    EXPECT_EQ(Marked.EmptyMask, 0x2u | 0x400u | 0x4u);
    EXPECT_EQ(Marked.Texts[CItemProps::TextDisplayName], nullptr);

    CXmlDirParser GroupFrame(NULL, 15, 33, 0);
    CItemPropsDir Member(GroupFrame);
    // An empty parents element inside a group's frame stands for the group itself: the model takes
    // type 15 and number 33 from GroupFrame.
    ASSERT_EQ(Read(Member, u"User-5", u"<parents/>"), 0);
    ASSERT_EQ(Member.Parents.Count(), 1u);
    EXPECT_EQ(Member.Parents.TypeAt(0), 15u);
    EXPECT_EQ(Member.Parents.NumberAt(0), 33u);
    // No children were read, and CommitChildren says so with 26 rather than 0.
    EXPECT_EQ(Member.CommitChildren(), 26);
}

// A user's password from a reply is kept out of records: they end up in
// list and cache files.
TEST_F(ItemPropsTest, PasswordsOfRepliesAreNotPacked)
{
    CXmlRootDirParser Reader(NULL, 0, 0, 0x100);
    std::string Lines = Listing(Reader, Response("User-5", "<displayname>Alice</displayname><username>alice</username>"
                                                           "<password>alice-demo</password>"));
    EXPECT_EQ(Lines, "Server||0|-|-\nUser-5|Alice|0|-|-\n");
    const BYTE* Out = Reader.OutputBytes();
    // The first record is the server's, and its size is the offset of the user's. The size field
    // counts itself; the four bytes copied beyond it match the padding other helpers here give a
    // record before opening it.
    DWORD First = Lvx_Get32(Out);
    std::vector<BYTE> Record(Out + First, Out + First + Lvx_Get32(Out + First) + 4);
    const WCHAR* Text = NULL;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Record.data());
    EXPECT_NE(LvxInfoEditor_FindPropertyById(Editor, 0x10000080), nullptr);
    EXPECT_EQ(LvxInfoEditor_FindPropertyById(Editor, 0x10000100), nullptr);
    LvxInfoEditor_Close(Editor);
    std::string Bytes(Record.begin(), Record.end());
    // This looks for the password's first seven characters as UTF-16 bytes. The user name shares
    // only the first five, so a hit could come only from the password. The length 13 is passed
    // because the zero bytes would otherwise end the string at once.
    EXPECT_EQ(Bytes.find(std::string("a\0l\0i\0c\0e\0-\0d", 13)), std::string::npos);
    (void)Text;
}

TEST_F(ItemPropsTest, FolderListingsWriteTheFolderItsParentsAndItsMembers)
{
    CXmlDirParser Reader(NULL, 2, 10, 0);
    DWORD Result = 99;
    std::string Lines = Listing(
        Reader,
        Response("Collection-10", "<displayname>Projects</displayname><parents><lvref handle=\"Collection-1\">"
                                  "<displayname>Top</displayname></lvref></parents>") +
            Response("File-123", "<getcontentlength>5</getcontentlength>") +
            Response("Group-7", "<displayname>Staff</displayname><children><lvref handle=\"User-5\"/>"
                                "<lvref handle=\"User-6\"/></children><parents/>") +
            Response("File-124", "<displayname>Gone</displayname>", 404) +
            Response("File-125", "<displayname>Locked</displayname><lockdiscovery><activelock/></lockdiscovery>"),
        &Result);
    EXPECT_EQ(Result, 0u);
    // The folder comes first, then its parent, then the members with the folder as their parent.
    // File-123 has no name and gets a placeholder with its handle, Group-7 shows its two children
    // in the third field, the 404 response is left out, and a lock without an owner does no harm
    // to File-125.
    EXPECT_EQ(Lines, "Collection-10|Projects|0|-|Collection-1\n"
                     "Collection-1|Top|0|-|-\n"
                     "File-123|[INVALID TITLE]File-123|5|-|Collection-10\n"
                     "Group-7|Staff|2|-|Collection-10\n"
                     "File-125|Locked|0|-|Collection-10\n");
    // Four responses have status 200, the folder's own among them. The Collection-1 record was
    // written from a reference, so it is not counted.
    EXPECT_EQ(Reader.ItemCount, 4u);
    EXPECT_EQ(Reader.ItemType, 2u);
    EXPECT_EQ(Reader.ItemHandle, 10u);
    ASSERT_EQ(Reader.ParentList.Count(), 1u);
    EXPECT_EQ(Reader.ParentList.NumberAt(0), 1u);
}

TEST_F(ItemPropsTest, RootListingsGiveEveryItemTheServerRoot)
{
    struct Case {
        // Flag 0x100 leaves out the parent that items otherwise get in a root listing; the
        // server's record comes first either way.
        DWORD Flags;
        const char* Lines;
    } Cases[] = {
        {0, "Server||0|-|-\nCollection-1|Top|0|-|Collection\nUser-5|Alice|0|-|Collection\n"},
        {0x100, "Server||0|-|-\nCollection-1|Top|0|-|-\nUser-5|Alice|0|-|-\n"},
    };
    for (const Case& C : Cases) {
        CXmlRootDirParser Reader(NULL, 2, 10, C.Flags);
        EXPECT_EQ(Listing(Reader, Response("Collection-1", "<displayname>Top</displayname>") +
                                      Response("User-5", "<displayname>Alice</displayname>")),
                  C.Lines);
        // The root reader replaces the 2 and 10 it was built with by the root's own type and
        // number. The server's record has no response behind it, so two items are counted.
        EXPECT_EQ(Reader.ItemType, 1u);
        EXPECT_EQ(Reader.ItemHandle, 0u);
        EXPECT_EQ(Reader.ItemCount, 2u);
    }
}

TEST_F(ItemPropsTest, ReplyRootsThatAreNoMultistatus)
{
    CXmlDirParser Reader(NULL, 2, 10, 0);
    std::string Reply = "<propertyupdate/>";
    HGLOBAL Input = Block(Reply);
    ASSERT_EQ(Reader.LoadFromGlobal(Input, (DWORD)Reply.size()), 0u);
    EXPECT_EQ(Reader.Interpret(), 13u);
    // Even a refused reply leaves a list with its four-byte end, so the output can be walked as an
    // empty one.
    EXPECT_EQ(Reader.OutputLength(), 4u);
    m_inputs.push_back(Input);
    CXmlDirParser Empty(NULL, 2, 10, 0);
    // A NULL block is refused whatever the length says, and the reader then has no output to hand
    // over.
    EXPECT_EQ(Empty.LoadFromGlobal(NULL, 5), 2u);
    HGLOBAL Output = NULL;
    DWORD Length = 0;
    EXPECT_EQ(Empty.TakeOutputBlock(&Output, &Length), 2u);
}

TEST_F(ItemPropsTest, TheOutputBlockGrowsGeometrically)
{
    CXmlParser Reader(NULL, 0, 0, 0);
    std::u16string Text(64, u'x');
    // A length of -1 takes the text up to its terminator, here 64 characters or 128 bytes.
    ASSERT_EQ(Reader.AppendText(Text.c_str(), -1), 0);
    EXPECT_EQ(Reader.OutputCapacity(), 256u);
    ASSERT_EQ(Reader.AppendText(Text.c_str(), 64), 0);
    // Two appends make exactly 256 bytes, yet the block has grown: it does not stay at a size the
    // text fills completely, and the hand-over below adds two more bytes.
    EXPECT_EQ(Reader.OutputCapacity(), 512u);
    DWORD Growths = 0, Capacity = Reader.OutputCapacity();
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(Reader.AppendText(Text.c_str(), 64), 0);
        if (Reader.OutputCapacity() != Capacity) {
            EXPECT_GE(Reader.OutputCapacity(), 2 * Capacity);
            Capacity = Reader.OutputCapacity();
            Growths++;
        }
    }
    // The text ends at 20002 * 128 = 2560256 bytes. Doubling from 512 passes that after 13 steps,
    // at 4194304, so 20 leaves some room, while growth by a fixed small step would go far beyond
    // it.
    EXPECT_LT(Growths, 20u);
    EXPECT_EQ(Reader.OutputLength(), 20002u * 128);
    // The hand-over trims the block to the text and its end.
    HGLOBAL Output = NULL;
    DWORD Length = 0;
    ASSERT_EQ(Reader.TakeOutputBlock(&Output, &Length), 0u);
    EXPECT_EQ(Length, 20002u * 128 + 2);
    EXPECT_EQ(GlobalSize(Output), Length);
    GlobalFree(Output);
    // The first hand-over gave the block away, and the caller freed it, so a second one finds
    // nothing.
    EXPECT_EQ(Reader.TakeOutputBlock(&Output, &Length), 2u);
}

TEST_F(ItemPropsTest, OldServersTurnEscapeDecodingOn)
{
    struct Case {
        DWORD Version;
        DWORD Decoding;
    } Cases[] = {{0, 0}, {0x30000, 0}, {0x40001, 0}, {0x20005, 1}, {1, 1}};
    // Version 0 leaves decoding off although it is the smallest number, while 1 and 0x20005 turn
    // it on. From 0x30000 on the cases expect it off.
    for (const Case& C : Cases) {
        CXmlParser Reader(NULL, 0, 0, 0);
        EXPECT_EQ(Reader.SetSourceName(C.Version, u"http://srv/"), 0);
        EXPECT_EQ(Reader.EscapeDecoding, C.Decoding) << C.Version;
        EXPECT_EQ(Xml_Text(Reader.SourceName.GetText()), u"http://srv/");
    }
}

// The records of an output block, each with its custom "LVClient CustomDoc"
// and its related items.
std::vector<std::string> VersionRecords(CXmlParser& Reader)
{
    std::vector<std::string> Lines;
    // The walk is bounded by the output length and not by an end mark, since records committed
    // straight to a parser are read here. It steps by the record's own size, which therefore must
    // not be zero.
    for (DWORD At = 0; At + 4 <= Reader.OutputLength();) {
        const BYTE* Data = Reader.OutputBytes() + At;
        std::vector<BYTE> Record(Data, Data + Lvx_Get32(Data));
        // The copy is cut at the record's size and gets four zero bytes, so what follows in the
        // output cannot be taken for part of it.
        Record.resize(Record.size() + 4);
        std::string Line = Xml_DumpRecord(Record.data());
        const WCHAR* Document = NULL;
        if (LvxInfo_GetString(Record.data(), u"LVClient CustomDoc", &Document) == S_OK && Document != NULL)
            Line += "|doc " + Xml_Narrow(Document);
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Record.data());
        LvxProperty* Related = LvxInfoEditor_FindPropertyById(Editor, 0x20000);
        LvxValueList* Values = Related != NULL ? LvxInfoEditor_GetValues(Editor, Related, LvxGroupValues) : NULL;
        if (Related != NULL)
            Line += "|related";
        for (int i = 0; Values != NULL && i < LvxInfoEditor_ValueCount(Values); i++) {
            int Class = 0;
            DWORD Id = 0;
            const WCHAR* Name = NULL;
            if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, i), &Class, &Id, &Name))
                Line += " " + std::to_string(Class) + "-" + std::to_string(Id);
        }
        LvxInfoEditor_Close(Editor);
        Lines.push_back(Line);
        At += Lvx_Get32(Data);
    }
    return Lines;
}

TEST_F(ItemPropsTest, VersionRecordsBelongToTheirDocument)
{
    int Invoice = 0;
    ASSERT_EQ(RegisterCustomType(u"Invoice", &Invoice), 1);
    // The number is fixed here because the second case uses 33 as its parent type and expects the
    // name Invoice back.
    ASSERT_EQ(Invoice, 33);
    CXmlParser Reader(NULL, ItemClassFile, 7, 0);
    ASSERT_TRUE(Reader.ParentList.Add(ItemClassFile, 7));
    ASSERT_TRUE(Reader.ParentList.Add(ItemClassCollection, 10));
    struct Case {
        const char16_t* Prop;
        DWORD ParentType;
        std::string Line;
    } Cases[] = {
        // The HANDLE's reference names the version; number 0 is the document's.
        {u"<displayname>replaced</displayname>"
         u"<handle><lvref handle=\"Version-0\"><displayname>v1</displayname></lvref></handle>",
         ItemClassFile, "Version-7|v1|0|-|File-7"},
        {u"<lvref handle=\"Version-3\"><displayname>v3</displayname></lvref>", 33,
         "Version-3|v3|0|-|Invoice-7|doc Invoice-7"},
        // A version without a name keeps none.
        {u"<lvref handle=\"Version-4\"/>", ItemClassMailMessage, "Version-4||0|-|MailMessage-7"},
    };
    // In the first case the name inside the handle, v1, wins over the display name. The second has
    // its reference directly under the PROP, and its custom parent type adds the document's handle
    // as a text property. The third stays without a name, with no placeholder.
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Prop));
        CXmlParser Out(NULL, ItemClassFile, 7, 0);
        CItemPropsVer Model(Out);
        // Version-0 becomes Version-7 through this number, so it has to be set before the read and
        // the commit.
        Model.DocumentHandle = 7;
        ASSERT_TRUE(Model.Parents.Add(C.ParentType, 7));
        CSafeXmlDomElement Prop(Xml_Parse(u"<prop>" + std::u16string(C.Prop) + u"</prop>"));
        ASSERT_EQ(Model.ReadPropElements(Prop, FALSE), 0);
        EXPECT_EQ(CustomValue(Model, u"LVXAttrib lvref"), Xml_Text(Model.OwnHandle().HandleText));
        ASSERT_EQ(Model.Commit(), 0);
        EXPECT_EQ(VersionRecords(Out), (std::vector<std::string>{C.Line}));
    }

    // A model without a handle is the document's version root.
    CItemPropsVer Root(Reader);
    Root.DocumentHandle = 7;
    ASSERT_EQ(Root.Commit(), 0);
    // Stops a short output before the fields at fixed offsets are read from it.
    ASSERT_GE(Reader.OutputLength(), 40u);
    EXPECT_EQ(Lvx_Get16(Reader.OutputBytes() + LvxAtClass), (WORD)ItemClassFileVersionRoot);
    EXPECT_EQ(Lvx_Get32(Reader.OutputBytes() + LvxAtId), 7u);

    // The document's record carries the reader's items as related; its type
    // defaults to a document.
    CXmlParser Containers(NULL, ItemClassFile, 7, 0);
    ASSERT_TRUE(Containers.ParentList.Add(ItemClassFile, 7));
    ASSERT_TRUE(Containers.ParentList.Add(ItemClassCollection, 10));
    CItemPropsVer Version(Containers);
    ASSERT_TRUE(Version.Parents.Add(0, 7));
    // Names the parent added last; the container record takes its title Report from here.
    ASSERT_TRUE(Version.Parents.SetCurrentName(u"Report"));
    EXPECT_EQ(Version.WriteContainerRecord(0, 7, 1), 0);
    // File-99 is not among the model's parents, so the call fails and adds no record. Number 0 in
    // the next call gives the server's record instead, which leaves two records in the output.
    EXPECT_EQ(Version.WriteContainerRecord(ItemClassFile, 99, 1), 11);
    EXPECT_EQ(Version.WriteContainerRecord(0, 0, 1), 0);
    EXPECT_EQ(VersionRecords(Containers),
              (std::vector<std::string>{"File-7|Report|0|-|-|related 3-7 2-10", "Server||0|-|-|related 3-7 2-10"}));
}

TEST_F(ItemPropsTest, VersionNamesAfterEscapeDecoding)
{
    struct Case {
        DWORD Decoding;
        const WCHAR* Name;
        int Result;
        std::u16string After;
    } Cases[] = {
        {0, NULL, 1, u"(null)"},
        {1, NULL, 0, u"(null)"},
        {1, u"", 1, u"[INVALID TITLE]Version-5"},
        {1, u"Plan\\5cv2", 1, u"Plan\\v2"},
    };
    // With decoding off the call succeeds and touches nothing. With it on, a missing name gives 0,
    // an empty one is replaced by a placeholder, and the escape 5c, the hex code of a backslash,
    // turns into that character.
    for (const Case& C : Cases) {
        CXmlParser Reader(NULL, 0, 0, 0);
        Reader.EscapeDecoding = C.Decoding;
        CItemPropsVer Model(Reader);
        // The placeholder for an empty name is built from this type and number, giving Version-5.
        Model.Refs[CItemProps::RefHandle].ItemType = ItemClassVersion;
        Model.Refs[CItemProps::RefHandle].HandleNumber = 5;
        if (C.Name != NULL) {
            ASSERT_TRUE(ReplaceGlobalText(&Model.Texts[CItemProps::TextDisplayName], C.Name));
        }
        EXPECT_EQ(Model.DecodeEscapedTexts(), C.Result);
        EXPECT_EQ(Xml_Text(Model.Texts[CItemProps::TextDisplayName]), C.After);
    }
}
}

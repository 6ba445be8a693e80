// Items rendered as multistatus documents by Parse(12): every item of the
// demo repository gives well-formed XML that reads back into the same
// record, and the frame follows the options and the record's properties.
#include "xmltest.h"

#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {
// Renders item records to XML with Parse kind 12 and checks the result in two ways. One test
// fetches listings from an emulated server, splits them into records, renders each named item, has
// the XML linted and reads it back with Parse kind 3 to compare it with the start. The other
// builds small records by hand and looks for exact XML under different option flags. Render and
// Records make a new filter per call, so no state passes between them. Their input blocks go to
// the fixture's list.
class ItemRenderTest : public XmlFilterTest {
protected:
    // Parse(12) of the record: the result and the rendered bytes.
    std::pair<LONG, std::string> Render(const std::string& Record, DWORD Flags,
                                        const WCHAR* Address = u"http://srv/lvweb/View/")
    {
        LvComPtr<ILvOstraXmlEntity3> Filter;
        Filter.Attach(MakeFilter());
        HGLOBAL Input = Block(Record);
        m_inputs.push_back(Input);
        EXPECT_EQ(Filter->SetInputBuffer(Input, (DWORD)Record.size(), 0x30000, Address), 0);
        LONG Result = Filter->Parse(12, Flags);
        std::string Bytes;
        LvComPtr<IStream> Stream;
        // Without success there is no stream to take, and the caller gets the result with empty
        // bytes.
        if (Result == 0 && Filter->DetachOutputStream(Stream.Put()) == 0) {
            LARGE_INTEGER Zero = {};
            // Reading starts at the stream's current position, so it is moved back to the start
            // before the bytes are collected.
            Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
            Bytes = Xml_StreamBytes(Stream.Get());
        }
        return {Result, Bytes};
    }
    // The records of a listing reply, each with its size field as bytes.
    std::vector<std::string> Records(const std::string& Reply)
    {
        LvComPtr<ILvOstraXmlEntity3> Filter;
        Filter.Attach(MakeFilter());
        HGLOBAL Input = Block(Reply);
        m_inputs.push_back(Input);
        EXPECT_EQ(Filter->SetInputBuffer(Input, (DWORD)Reply.size(), 0x30000, u"http://127.0.0.1/"), 0);
        std::vector<std::string> Out;
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        LONG Result = Filter->Parse(3, 0);
        EXPECT_EQ(Result, 0) << Reply;
        if (Result == 0 && Filter->DetachOutput(&Output, &Length) == 0) {
            const BYTE* Data = (const BYTE*)GlobalLock(Output);
            // A size of zero ends the list, and the length check keeps the four-byte size read
            // inside the block. The sizes count their own field, so adding one leads to the next
            // record.
            for (DWORD At = 0; At + 4 <= Length && Lvx_Get32(Data + At) != 0; At += Lvx_Get32(Data + At))
                Out.emplace_back((const char*)Data + At, Lvx_Get32(Data + At));
            GlobalUnlock(Output);
            GlobalFree(Output);
        }
        return Out;
    }
    // The record's line, then each numbered property with its values' bytes.
    static std::string Dump(const std::string& Record)
    {
        std::vector<BYTE> Copy(Record.begin(), Record.end());
        // The editor works on a copy with four zero bytes behind the record, as the strings hold
        // the bare record.
        Copy.resize(Copy.size() + 4);
        std::string Out = Xml_DumpRecord(Copy.data());
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Copy.data());
        int Cursor = 0;
        DWORD Id = 0;
        // Cursor carries the position between calls, and a NULL property ends the walk. Printing
        // raw value bytes makes two dumps equal only if the numbered properties and their values
        // match, not just the summary line.
        while (LvxProperty* Property = LvxInfoEditor_StepProperty(Editor, &Cursor, &Id)) {
            char Head[24];
            snprintf(Head, sizeof Head, "\n  %08X", Id);
            Out += Head;
            LvxValueList* Values = LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues);
            for (int i = 0; i < LvxInfoEditor_ValueCount(Values); i++) {
                DWORD Length = 0;
                const BYTE* Data = LvxInfo_ValueData(LvxInfoEditor_ValueAt(Values, i), &Length);
                Out += " ";
                for (DWORD b = 0; b < Length; b++) {
                    char Hex[4];
                    snprintf(Hex, sizeof Hex, "%02X", Data[b]);
                    Out += Hex;
                }
            }
        }
        LvxInfoEditor_Close(Editor);
        return Out;
    }
    // A record of the type and number with the editor's properties.
    template <typename Filler> static std::string MakeRecord(WORD Type, DWORD Number, Filler Fill)
    {
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_NewEmpty(&Block), S_OK);
        // Type and number lie in the block's fixed part, so they are written directly, before the
        // editor opens it.
        Lvx_Put16(Block + LvxAtClass, Type);
        Lvx_Put32(Block + LvxAtId, Number);
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        Fill(Editor);
        // Serialising may put a different block into the variable, so the size and the bytes are
        // taken from it afterwards and it is this block that is freed.
        LvxInfoEditor_Serialise(Editor, &Block);
        LvxInfoEditor_Close(Editor);
        std::string Out((const char*)Block, LvxInfoBlock_Size(Block));
        GlobalFree(Block);
        return Out;
    }
    static void AddText(LvxInfoEditor* Editor, DWORD Id, const WCHAR* Text)
    {
        LvxProperty* Property = LvxInfoEditor_Insert(Editor, Id);
        LvxInfoEditor_AddString(Editor, LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues), Text);
    }
    static void AddNamed(LvxInfoEditor* Editor, const WCHAR* Name, const WCHAR* Text)
    {
        LvxProperty* Property = LvxInfoEditor_NewProperty(Editor, Name);
        // A named property carries its type in a group apart from its values; with type 1 the
        // rendered status element says it is a string.
        LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType), 1);
        LvxInfoEditor_AddString(Editor, LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues), Text);
    }
};

TEST_F(ItemRenderTest, EveryDemoItemRendersAsWellFormedXmlThatReadsBack)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--guest", "--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    std::istringstream Folders(Peer({"folders", Repository}));
    std::set<std::string> Seen;
    for (std::string Folder; std::getline(Folders, Folder);) {
        std::string Reply = Root() + "/" + Folder + ".xml";
        Peer({"fetch", std::to_string(Server.Port()), Folder, Reply});
        for (const std::string& Record : Records(PlvTest_ReadFile(Reply))) {
            std::string Original = Dump(Record);
            // A listing's parent records name a handle only: no item to render.
            std::vector<BYTE> Copy(Record.begin(), Record.end());
            Copy.resize(Copy.size() + 4);
            const WCHAR* Title = LvxInfo_GetTitle(Copy.data());
            // The same item can turn up in more than one folder, so its dump serves as the key and
            // it is rendered once. The insert comes last in the condition, which keeps records
            // without a title out of Seen and out of the final count.
            if (Title == NULL || *Title == 0 || !Seen.insert(Original).second)
                continue;
            SCOPED_TRACE(Original);
            // 0x1000 asks for the stream; 0x1010 below adds the status line.
            auto [Result, Xml] = Render(Record, 0x1000);
            ASSERT_EQ(Result, 0);
            std::string Path = Root() + "/rendered.xml";
            std::ofstream(Path, std::ios::binary) << Xml;
            int Status = -1;
            std::string Lint = PlvTest_RunProgram({"/usr/bin/xmllint", "--noout", Path}, &Status, {}, -1, -1, true);
            EXPECT_EQ(Status, 0) << Lint << Xml;
            // The listing reader takes a PROPSTAT with its status only.
            auto [WithStatus, Listed] = Render(Record, 0x1010);
            ASSERT_EQ(WithStatus, 0);
            std::vector<std::string> Back = Records(Listed);
            ASSERT_FALSE(Back.empty()) << Listed;
            // The item's own record comes first; others may follow it, such as those for its
            // parents, and are not compared.
            EXPECT_EQ(Dump(Back[0]), Original) << Listed;
        }
    }
    // The root, its two folders' members and the documents among them.
    EXPECT_GE(Seen.size(), 8u);
}

TEST_F(ItemRenderTest, TheFrameFollowsTheOptionsAndTheRecord)
{
    const std::string Named = MakeRecord(3, 20, [](LvxInfoEditor* E) { AddText(E, 0x2, u"Plan.txt"); });
    const std::string Anonymous = MakeRecord(3, 21, [](LvxInfoEditor*) {});
    // This record has a handle property with a name of its own. The name is then written inside
    // the reference, whereas Named, which has none, gets its title after the reference.
    const std::string OwnHandle = MakeRecord(3, 22, [](LvxInfoEditor* E) {
        LvxProperty* Handle = LvxInfoEditor_Insert(E, 0x20);
        LvxInfoEditor_AddText(E, LvxInfoEditor_AddProperty(E, Handle, LvxGroupValues), 3, 22, u"Mine");
    });
    // Three custom names that differ in whether they can be element names. Flags 0x1001 write only
    // status. Bit 0x2 adds the other two with the prefix LVCLIENT_ and an underscore for each
    // space or full stop, so "Ends in." becomes LVCLIENT_Ends_in_, and both come before status
    // although it was added between them.
    const std::string Custom = MakeRecord(3, 23, [](LvxInfoEditor* E) {
        AddNamed(E, u"Due date", u"May");
        AddNamed(E, u"status", u"draft");
        AddNamed(E, u"Ends in.", u"x");
    });
    const std::string Frame = "<multistatus><response><href>http://srv/lvweb/View/File-";
    struct Case {
        std::string Record;
        DWORD Flags;
        // The second case gives the address without its final slash, and the href must still have
        // one before File-20.
        const WCHAR* Address;
        std::string Xml;
    } Cases[] = {
        {Named, 0x1001, u"http://srv/lvweb/View/",
         Frame + "20</href><propstat><prop><displayname>Plan.txt</displayname><handle><lvref handle=\"File-20\"/>"
                 "<displayname>Plan.txt</displayname></handle></prop></propstat></response></multistatus>"},
        {Named, 0x1011, u"http://srv/lvweb/View",
         Frame + "20</href><propstat><status>HTTP/1.1 200 OK</status><prop><displayname>Plan.txt</displayname>"
                 "<handle><lvref handle=\"File-20\"/><displayname>Plan.txt</displayname></handle></prop></propstat>"
                 "</response></multistatus>"},
        {Anonymous, 0x1001, u"http://srv/lvweb/View/",
         Frame + "21</href><propstat><prop><handle><lvref handle=\"File-21\"/></handle></prop></propstat></response>"
                 "</multistatus>"},
        {OwnHandle, 0x1001, u"http://srv/lvweb/View/",
         Frame + "22</href><propstat><prop><handle><lvref handle=\"File-22\"><displayname>Mine</displayname>"
                 "</lvref></handle></prop></propstat></response></multistatus>"},
        {Custom, 0x1001, u"http://srv/lvweb/View/",
         Frame + "23</href><propstat><prop><handle><lvref handle=\"File-23\"/></handle>"
                 "<status type=\"string\">draft</status></prop></propstat></response></multistatus>"},
        {Custom, 0x1003, u"http://srv/lvweb/View/",
         Frame + "23</href><propstat><prop><handle><lvref handle=\"File-23\"/></handle>"
                 "<LVCLIENT_Due_date>May</LVCLIENT_Due_date><LVCLIENT_Ends_in_>x</LVCLIENT_Ends_in_>"
                 "<status type=\"string\">draft</status></prop></propstat></response></multistatus>"},
    };
    for (const Case& C : Cases) {
        auto [Result, Xml] = Render(C.Record, C.Flags, C.Address);
        EXPECT_EQ(Result, 0);
        // Line breaks and indentation of the saved form aside.
        std::string Flat;
        for (char Ch : Xml)
            if (Ch != '\n' && Ch != '\r')
                Flat += Ch;
        // The expected text is searched for within the output, since an XML declaration stands in
        // front of it.
        EXPECT_NE(Flat.find(C.Xml), std::string::npos) << Flat;
    }
    // Without the stream option the rendered item has no way out.
    EXPECT_EQ(Render(Named, 0).first, 17);
    auto [Declared, Xml] = Render(Named, 0x1000);
    EXPECT_EQ(Declared, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(Xml.rfind("<?xml version=\"1.0\"", 0), 0u) << Xml;
    // A size field beyond the block is no readable record.
    std::string Cut = Named.substr(0, Named.size() - 6);
    EXPECT_EQ(Render(Cut, 0x1000).first, 2);
}
}

// The check of the listing path: the emulated server's PROPFIND Depth 1
// reply of every folder of the demo repository, as sent, re-indented and
// with tag names in mixed case, parsed by a CXmlFilter made by class id
// and saved as an item-list file, gives the repository's items: the folder,
// its parent, its members. The whole output block of a table of listings
// stays byte for byte what it was (golden/listing-blocks.txt), since callers
// read the records' bytes.
#include "xmltest.h"

#include "xml/classrecords.h"

#include "support/comptr.h"
#include "support/regkey.h"

#include <fstream>
#include <sstream>

namespace {
class ListingTest : public XmlTest {
protected:
    static std::string ReadWholeFile(const WCHAR* Path)
    {
        HANDLE File = CreateFileW(Path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_NE(File, INVALID_HANDLE_VALUE);
        std::string Bytes;
        char Chunk[4096];
        DWORD Read = 0;
        while (ReadFile(File, Chunk, sizeof Chunk, &Read, NULL) && Read > 0)
            Bytes.append(Chunk, Read);
        CloseHandle(File);
        return Bytes;
    }
};

TEST_F(ListingTest, EveryFolderOfTheDemoRepositoryListsAsItsRecords)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--guest", "--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    std::istringstream Folders(Peer({"folders", Repository}));
    int Checked = 0;
    for (std::string Folder; std::getline(Folders, Folder);) {
        SCOPED_TRACE(Folder);
        std::string Reply = Root() + "/" + Folder + ".xml";
        Peer({"fetch", std::to_string(Server.Port()), Folder, Reply});
        std::string Expected = Peer({"expect", Repository, Folder});
        for (const char* Form : {"", ".indented", ".mixed"}) {
            SCOPED_TRACE(Form);
            std::string Bytes = PlvTest_ReadFile(Reply + Form);
            ASSERT_FALSE(Bytes.empty());
            LvComPtr<ILvOstraXmlEntity3> Filter;
            Filter.Attach(MakeFilter());
            ASSERT_NE(Filter.Get(), nullptr);
            HGLOBAL Input = Block(Bytes);
            EXPECT_EQ(Filter->SetInputBuffer(Input, (DWORD)Bytes.size(), 0x30000, u"http://127.0.0.1/"), 0);
            ASSERT_EQ(Filter->Parse(3, 0), 0);
            WString ListPath(("C:\\" + Folder + ".lst").c_str());
            DWORD Length = 0;
            ASSERT_EQ(Filter->SaveOutputToFile(ListPath.GetText(), &Length), 0);
            std::string List = ReadWholeFile(ListPath.GetText());
            EXPECT_EQ(List.size(), Length);
            EXPECT_EQ(Xml_DumpList((const BYTE*)List.data(), (DWORD)List.size()), Expected);
            // The count takes the folder in, and the container is the folder.
            WString FolderText(Folder.c_str());
            LVXITEM_StringHandleOfCustomClass Parsed(FolderText.GetText());
            EXPECT_EQ(Filter->GetParentType(), (DWORD)Parsed.GetType());
            EXPECT_EQ(Filter->GetParentHandle(), (DWORD)Parsed.GetNumber());
            // Every line is a response but the parent's (the root has none).
            DWORD Lines = (DWORD)std::count(Expected.begin(), Expected.end(), '\n');
            EXPECT_EQ(Filter->GetItemCount(), Lines - (Folder == "Collection-1" ? 0 : 1));
            Filter.Reset();
            GlobalFree(Input);
        }
        Checked++;
    }
    EXPECT_EQ(Checked, 5);
}

// A listing reply: the folder's response first, then the members'.
std::string ListingReply(const std::string& Open, const std::vector<std::string>& Responses, const std::string& Close)
{
    std::string Reply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + Open;
    for (const std::string& Response : Responses)
        Reply += Response;
    return Reply + Close;
}

std::string Member(const std::string& Handle, const std::string& Props, const std::string& Missing = "")
{
    std::string Response = "<response>\r\n <href>http://srv/lvweb/View/" + Handle + "</href>\r\n <propstat><prop>" +
                           Props + "</prop><status>HTTP/1.1 200 OK</status></propstat>\r\n";
    if (!Missing.empty())
        Response += " <propstat><prop>" + Missing + "</prop><status>HTTP/1.1 404 Not Found</status></propstat>\r\n";
    return Response + "</response>\r\n";
}

std::string HexLines(const BYTE* Bytes, DWORD Length)
{
    std::string Out;
    char Pair[3];
    for (DWORD i = 0; i < Length; i++) {
        snprintf(Pair, sizeof Pair, "%02x", Bytes[i]);
        Out += Pair;
        if (i % 32 == 31 || i + 1 == Length)
            Out += "\n";
    }
    return Out;
}

TEST_F(ListingTest, ListingBlocksKeepTheirBytes)
{
    const std::string Folder = "<displayname>Projects</displayname><parents><lvref handle=\"Collection-1\">"
                               "<displayname>Root</displayname></lvref></parents><memberlength>3</memberlength>";
    const std::string Owner = "<entityowner><lvref handle=\"User-5\"><username><![CDATA[alice]]></username>"
                              "<displayname><![CDATA[Alice Archer]]></displayname></lvref></entityowner>";
    const std::string Dates = "<creationdate>2026-12-16T08:30:00Z</creationdate>"
                              "<getlastmodified>Wed, 16 Dec 2026 08:30:00 GMT</getlastmodified>";
    const std::string Open = "<multistatus>\r\n", Close = "</multistatus>\r\n";
    // The custom classes: one with a base class on this server, one without.
    int Local = 0;
    ASSERT_EQ(RegisterCustomType(u"Invoice", &Local), 1);
    ASSERT_EQ(RegisterCustomType(u"Memo", &Local), 1);
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\http://srv/\\Invoice").SetString(u"Document", NULL);
    struct Case {
        const char* Name;
        std::string Reply;
    } Cases[] = {
        {"plain",
         ListingReply(Open,
                      {Member("Collection-10", Folder + Owner + Dates),
                       Member("File-100", "<displayname><![CDATA[Report 0.txt]]></displayname>" + Dates + Owner +
                                              "<parents><lvref handle=\"Collection-10\"/></parents>"
                                              "<getcontentlength>1234</getcontentlength><getcontenttype>text/plain"
                                              "</getcontenttype><document><![CDATA[Report.txt]]></document>"
                                              "<lockdiscovery/>"),
                       Member("Collection-11", "<displayname>Sub</displayname><memberlength>0</memberlength>"
                                               "<private>1</private>")},
                      Close)},
        {"escaped names",
         ListingReply(Open,
                      {Member("Collection-10", Folder),
                       Member("File-101", "<displayname>R&amp;D &lt;draft&gt; &quot;1&quot; &#x41;&#66;.txt"
                                          "</displayname><summary><![CDATA[a ]]]]><![CDATA[> b]]></summary>"
                                          "<keywords>x&apos;y</keywords>"),
                       Member("File-102", "<displayname><![CDATA[<b>bold</b> & co]]></displayname>")},
                      Close)},
        {"missing and empty",
         ListingReply(Open,
                      {Member("Collection-10", Folder),
                       Member("File-103", "<displayname/><summary></summary><getlastmodified/><entityowner/>",
                              "<creationdate/><modified_by/><expiration_date/><description/><private/>"),
                       Member("File-104", "<getcontentlength></getcontentlength><parents/><lockdiscovery>"
                                          "<activelock><owner><lvref handle=\"User-7\"><displayname>Bob"
                                          "</displayname></lvref></owner></activelock></lockdiscovery>",
                              "<displayname/>")},
                      Close)},
        {"lists and doubled names",
         ListingReply(Open,
                      {Member("Collection-10", Folder + "<children><lvref handle=\"File-107\"><displayname>A"
                                               "</displayname></lvref><lvref handle=\"Collection-12\"/></children>"
                                               "<modified_by><lvref handle=\"User-5\"><displayname>Alice"
                                               "</displayname></lvref></modified_by>"),
                       Member("File-107", "<displayname>A</displayname><acl><ace><principal><lvref handle=\"User-5\">"
                                          "<displayname>Alice</displayname></lvref></principal><grant><readers/>"
                                          "<writers/></grant></ace><ace><principal><lvref handle=\"Group-2\"/>"
                                          "</principal><grant><manage/></grant></ace></acl><subscriptions><lvref "
                                          "handle=\"Subscription-3\"/></subscriptions><Shade>red</Shade><SHADE>"
                                          "dark</SHADE><alpha/><isrecord>1</isrecord><declareready>0</declareready>"
                                          "<expiration_date>2027-01-02T03:04:05Z</expiration_date><max_versions>4"
                                          "</max_versions><highest_version_used>2</highest_version_used>"
                                          "<isinteract>1</isinteract><author>Ann</author><abstract>Short"
                                          "</abstract>")},
                      Close)},
        {"another default namespace and prefix",
         ListingReply("<multistatus xmlns=\"DAV:\" xmlns:L=\"urn:lv:props\">\r\n",
                      {Member("Collection-10", "<displayname>Projects</displayname><L:parents><L:lvref "
                                               "handle=\"Collection-1\"/></L:parents>"),
                       Member("File-105", "<L:displayname>Plan.txt</L:displayname><getcontentlength "
                                          "xmlns=\"urn:other\">9</getcontentlength><L:Colour>blue</L:Colour>")},
                      Close)},
        {"prefixed frame",
         ListingReply("<D:multistatus xmlns:D=\"DAV:\" xmlns:L=\"urn:lv:props\">\r\n",
                      {"<D:response><D:href>http://srv/lvweb/View/Collection-10</D:href><D:propstat><D:prop>"
                       "<D:displayname>Projects</D:displayname><L:parents><L:lvref handle=\"Collection-1\"/>"
                       "</L:parents></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\r\n",
                       "<D:response><D:href>http://srv/lvweb/View/File-105</D:href><D:propstat><D:prop>"
                       "<D:displayname>Plan.txt</D:displayname><L:getcontentlength>9</L:getcontentlength>"
                       "<L:Colour>blue</L:Colour></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                       "</D:response>\r\n"},
                      "</D:multistatus>\r\n")},
        {"non-ASCII",
         ListingReply(Open,
                      {Member("Collection-10", "<displayname>Pr\xC3\xB6jekte</displayname>" + Owner),
                       Member("File-106", "<displayname>\xE6\x97\xA5\xE6\x9C\xAC \xC3\x9C\xC3\x9F "
                                          "\xF0\x9F\x93\x84.txt</displayname><summary>caf\xC3\xA9 na\xC3\xAFve"
                                          "</summary><entityowner><lvref handle=\"User-8\"><displayname>"
                                          "Zo\xC3\xAB</displayname></lvref></entityowner><Farbe>gr\xC3\xBCn"
                                          "</Farbe>")},
                      Close)},
        {"custom classes",
         ListingReply(Open,
                      {Member("Invoice-40", "<displayname>Ledger</displayname><parents><lvref handle=\"Collection-10\""
                                            "/></parents>"),
                       Member("Invoice-12", "<displayname>Q1</displayname><document>q1.pdf</document>"
                                            "<getcontentlength>77</getcontentlength>"),
                       Member("Memo-3", "<displayname>Note</displayname><parents><lvref handle=\"Invoice-40\">"
                                        "<displayname>Ledger</displayname></lvref><lvref handle=\"Collection-10\"/>"
                                        "</parents>"),
                       Member("User-9", "<displayname>Carol</displayname><firstname>Carol</firstname>"
                                        "<email>c@srv</email><can_declare>1</can_declare>"),
                       Member("URL-4", "<displayname>Site</displayname><url>http://x/?a=1&amp;b=2</url>")},
                      Close)},
    };
    std::string Dump;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LvComPtr<ILvOstraXmlEntity3> Filter;
        Filter.Attach(MakeFilter());
        ASSERT_NE(Filter.Get(), nullptr);
        HGLOBAL Input = Block(C.Reply);
        EXPECT_EQ(Filter->SetInputBuffer(Input, (DWORD)C.Reply.size(), 0x30000, u"http://srv/"), 0);
        LONG Result = Filter->Parse(3, 0);
        Dump += std::string("== ") + C.Name + ": " + std::to_string(Result) + ", " +
                std::to_string(Filter->GetItemCount()) + " items\n";
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        EXPECT_EQ(Filter->DetachOutput(&Output, &Length), Result == 0 ? 0 : 2);
        if (Output != NULL) {
            // The records as text (other bytes as \xNN) beside their bytes.
            for (char Byte : Xml_DumpFullList((const BYTE*)GlobalLock(Output), Length)) {
                char Escaped[8];
                snprintf(Escaped, sizeof Escaped, (BYTE)Byte < 0x80 ? "%c" : "\\x%02x", (BYTE)Byte);
                Dump += Escaped;
            }
            Dump += HexLines((const BYTE*)GlobalLock(Output), Length);
            GlobalUnlock(Output);
            GlobalUnlock(Output);
            GlobalFree(Output);
        }
        GlobalFree(Input);
    }
    EXPECT_EQ(Dump, PlvTest_ReadFile(PlvTest_SourceDir() + "/xml/tests/golden/listing-blocks.txt"));
}

// The input block is read where it lies when it is exactly the reply, and
// copied when it is longer: either way only the given length is parsed, the
// caller's block keeps its size and bytes, and a length past the block is
// refused before anything is read.
TEST_F(ListingTest, TheInputBlockIsReadToItsLengthAndLeftAsItWas)
{
    const std::string Reply =
        ListingReply("<multistatus>\r\n",
                     {Member("Collection-10", "<displayname>Projects</displayname><memberlength>1</memberlength>"),
                      Member("File-100", "<displayname><![CDATA[Report 0.txt]]></displayname>"
                                         "<getcontentlength>1234</getcontentlength>")},
                     "</multistatus>\r\n");
    // Past the reply: markup that fails the parse if it is read.
    const std::string Tail = "<response><href>http://srv/lvweb/View/File-999</href></response>";
    struct Case {
        const char* Name;
        SIZE_T BlockSize;
        DWORD Length;
        LONG Result;
    } Cases[] = {
        {"exact block", Reply.size(), (DWORD)Reply.size(), 0},
        {"longer block", Reply.size() + Tail.size(), (DWORD)Reply.size(), 0},
        {"length past the block", Reply.size(), (DWORD)Reply.size() + 1, 2},
    };
    std::string Expected;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Bytes = (Reply + Tail).substr(0, C.BlockSize);
        HGLOBAL Input = GlobalAlloc(GMEM_MOVEABLE, C.BlockSize);
        memcpy(GlobalLock(Input), Bytes.data(), Bytes.size());
        GlobalUnlock(Input);
        LvComPtr<ILvOstraXmlEntity3> Filter;
        Filter.Attach(MakeFilter());
        ASSERT_NE(Filter.Get(), nullptr);
        EXPECT_EQ(Filter->SetInputBuffer(Input, C.Length, 0x30000, u"http://srv/"), 0);
        ASSERT_EQ(Filter->Parse(3, 0), C.Result);
        if (C.Result == 0) {
            EXPECT_EQ(Filter->GetItemCount(), 2u);
            HGLOBAL Output = NULL;
            DWORD Length = 0;
            ASSERT_EQ(Filter->DetachOutput(&Output, &Length), 0);
            std::string Records((const char*)GlobalLock(Output), Length);
            GlobalUnlock(Output);
            GlobalFree(Output);
            if (Expected.empty())
                Expected = Records;
            EXPECT_EQ(Records, Expected);
        }
        Filter.Reset();
        EXPECT_EQ(GlobalSize(Input), C.BlockSize);
        EXPECT_EQ(std::string((const char*)GlobalLock(Input), C.BlockSize), Bytes);
        GlobalUnlock(Input);
        GlobalFree(Input);
    }
    EXPECT_FALSE(Expected.empty());
}
}

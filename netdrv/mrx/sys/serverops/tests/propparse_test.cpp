// PROPFIND replies into directory entries: a seeded folder compared field by
// field, the naming and attribute rules, and replies that are cut, hostile
// or too long, which fail cleanly without reading outside the reply.
#include "propparse.h"

#include "classlist.h"
#include "devstate.h"
#include "entryrecord.h"
#include "pathutil.h"
#include "settings.h"
#include "testing/plvtest.h"
#include "replytest.h"
#include "rxcontexttest.h"

#include <string>
#include <vector>

namespace {

std::string Wide(UNICODE_STRING S)
{
    std::string Out;
    for (USHORT I = 0; I < S.Length / 2; I++)
        Out += S.Buffer[I] < 0x80 ? (char)S.Buffer[I] : '?';
    return Out;
}

std::string Response(const std::string& Handle, const std::string& Props)
{
    return "<response><href>http://h/lvcgi/lv.py/" + Handle + "</href><propstat><prop>" + Props +
           "</prop></propstat></response>\r\n";
}

std::string Multistatus(const std::string& Responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<multistatus>\r\n" + Responses + "</multistatus>\r\n";
}

const char Dates[] = "<creationdate>2021-03-04T05:06:07Z</creationdate><getlastmodified>2022-11-12T13:14:15Z"
                     "</getlastmodified>";

class PropParseTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        Session.ServerMap = &Map;
        PlvDirectoryMaxItems = 8192;
    }
    void TearDown() override
    {
        PlvHttp_FreeEntries(Entries);
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }

    NTSTATUS ParseChildren(const std::string& Body, const char16_t* Target = u"Collection-45", ULONG QueryFlags = 0,
                           LONG UserId = 7)
    {
        PlvHttp_FreeEntries(Entries);
        Entries = nullptr;
        TestReply R(Body);
        UNICODE_STRING T;
        RtlInitUnicodeString(&T, Target);
        return PlvHttp_NRExParsePropfindChildrenResponse(&State, &Session, 1, QueryFlags, &T, UserId, *R, &Entries);
    }
    PlvDirEntry* Entry(LONG I) { return (PlvDirEntry*)Entries->Items[I]; }
    std::string Name(LONG I) { return Wide(PlvDirEntry_Text(Entry(I), Entry(I)->LongName)); }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
    PtrVector* Entries = nullptr;
};

std::string ShortNameOf(const char16_t* Long, const char16_t* Handle)
{
    UString Short{};
    std::u16string L(Long), H(Handle);
    EXPECT_TRUE(UString_MakeShortName(&Short, L.c_str(), (ULONG)L.size(), H.c_str(), (ULONG)H.size()));
    std::string Out = Wide({Short.Length, Short.MaximumLength, Short.Buffer});
    AString_Free(&Short);
    return Out;
}

TEST_F(PropParseTest, SeededFolderBecomesItsDirectoryRecords)
{
    std::string Body = Multistatus(
        Response("Collection-45", "<displayname>Projects</displayname>" + std::string(Dates) +
                                      "<memberlength>3</memberlength>") +
        Response("Collection-46", "<displayname><![CDATA[Plans & <Drafts>]]></displayname>"
                                  "<entityowner><lvref handle=\"User-7\"/></entityowner>" +
                                      std::string(Dates) + "<memberlength>4</memberlength>") +
        Response("File-12", "<displayname>Report</displayname><entityowner><lvref handle=\"User-7\"/></entityowner>"
                            "<modified_by><lvref handle=\"User-8\"/></modified_by>" +
                                std::string(Dates) +
                                "<document>report.doc</document><getcontentlength>5000</getcontentlength>"
                                "<getcontenttype>application/msword</getcontenttype>"
                                "<highest_version_used>3</highest_version_used>"
                                "<lockdiscovery><owner><lvref handle=\"User-9\"/></owner></lockdiscovery>"
                                "<client_data>W32FASystem(1) W32FAHidden(0)</client_data>") +
        Response("Link-5", "<displayname>Intranet</displayname>" + std::string(Dates)));
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Body));
    ASSERT_EQ(3, Entries->Count);

    struct Expected {
        const char* Handle;
        const char16_t* Long;
        const char* Title;
        LONGLONG EndOfFile, Allocation;
        ULONG Attributes, Owner, Modifier, LockOwner;
        SHORT Version;
        USHORT Type;
    } Rows[] = {
        {"Collection-46", u"Plans & <Drafts>", "", 0, 4, FILE_ATTRIBUTE_DIRECTORY, 7, 0, 0, 0, 2},
        // Locked by another user: read-only; the document's extension joins the name.
        {"File-12", u"Report.doc", "Report", 5000, 8192,
         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_LOCKED, 7, 8, 9, 3, 3},
        {"Link-5", u"Intranet.url", "Intranet", 0, 4096, FILE_ATTRIBUTE_READONLY, 0, 0, 0, 0, 7},
    };
    for (LONG I = 0; I < 3; I++) {
        const Expected& E = Rows[I];
        PlvDirEntry* D = Entry(I);
        SCOPED_TRACE(E.Handle);
        EXPECT_TRUE(PlvDirEntry_IsWellFormed(D, D->Size));
        EXPECT_EQ(E.Handle, Wide(PlvDirEntry_Text(D, D->ObjectHandle)));
        EXPECT_EQ("Collection-45", Wide(PlvDirEntry_Text(D, D->ParentHandles)));
        EXPECT_EQ(1, D->ParentCount);
        std::u16string Long(E.Long);
        UNICODE_STRING L = PlvDirEntry_Text(D, D->LongName);
        EXPECT_EQ(Long, std::u16string(L.Buffer, L.Length / 2));
        std::u16string Handle(E.Handle, E.Handle + strlen(E.Handle));
        EXPECT_EQ(ShortNameOf(E.Long, Handle.c_str()), Wide(PlvDirEntry_Text(D, D->ShortName)));
        EXPECT_EQ(E.Title, Wide(PlvDirEntry_Text(D, D->Title)));
        EXPECT_EQ(2021, D->CreationTime.Year);
        EXPECT_EQ(3, D->CreationTime.Month);
        EXPECT_EQ(4, D->CreationTime.Day);
        EXPECT_EQ(5, D->CreationTime.Hour);
        EXPECT_EQ(7, D->CreationTime.Second);
        EXPECT_EQ(2022, D->LastWriteTime.Year);
        EXPECT_EQ(15, D->LastWriteTime.Second);
        EXPECT_EQ(0, memcmp(&D->LastAccessTime, &D->LastWriteTime, sizeof(TIME_FIELDS)));
        EXPECT_EQ(0, D->ChangeTime.Year);
        EXPECT_EQ(E.EndOfFile, D->EndOfFile);
        EXPECT_EQ(E.Allocation, D->AllocationSize);
        EXPECT_EQ(E.Attributes, D->Attributes);
        EXPECT_EQ(E.Owner, D->OwnerId);
        EXPECT_EQ(E.Modifier, D->ModifierId);
        EXPECT_EQ(E.LockOwner, D->LockOwnerId);
        EXPECT_EQ(E.Version, D->Version);
        EXPECT_EQ(E.Type, D->ObjectType);
    }
}

TEST_F(PropParseTest, NamesAndAttributesFollowOwnershipLocksAndOptions)
{
    // The first response is the queried folder itself and is left out.
    const std::string Folder = Response("Collection-45", std::string("<displayname>F</displayname>") + Dates +
                                                             "<memberlength>1</memberlength>");
    auto Doc = [](const char* Handle, const char* Name, const char* Extra) {
        return Response(Handle, std::string("<displayname>") + Name + "</displayname>" + Dates +
                                    "<document>x.txt</document>" + Extra);
    };
    struct Case {
        std::string Item;
        LONG UserId;
        const char* Name;
        ULONG Attributes;
    } Cases[] = {
        {Doc("File-12", "", ""), 7, "(Untitled File-12).txt", FILE_ATTRIBUTE_READONLY},
        {Doc("File-13", "Mine", "<lockdiscovery><owner><lvref handle=\"User-7\"/></owner></lockdiscovery>"), 7,
         "Mine.txt", FILE_ATTRIBUTE_NORMAL | PLV_ATTRIBUTE_LOCKED},
        {Doc("File-14", "Guest", "<lockdiscovery><owner><lvref handle=\"User-1\"/></owner></lockdiscovery>"), 1,
         "Guest.txt", FILE_ATTRIBUTE_READONLY},
        {Doc("File-15", "Hidden", "<client_data>W32FAHidden(1)</client_data>"), 7, "Hidden.txt",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA},
        {Doc("File-16", "Report.tmp", ""), 7, "Report.tmp", FILE_ATTRIBUTE_READONLY},
        {Doc("File-18", "Report.tmp12345678", ""), 7, "Report.tmp12345678.txt", FILE_ATTRIBUTE_READONLY},
        {Doc("File-19", "Report.tmp#1", ""), 7, "Report.tmp#1.txt", FILE_ATTRIBUTE_READONLY},
        // A document whose own name has the extension keeps it once.
        {Response("File-23", std::string("<displayname>b.tmp#</displayname>") + Dates + "<document>b.tmp#</document>"),
         7, "b.tmp#", FILE_ATTRIBUTE_READONLY},
        {Response("File-24", std::string("<displayname>g.TMP-1</displayname>") + Dates +
                                 "<document>g.TMP-1</document>"),
         7, "g.TMP-1", FILE_ATTRIBUTE_READONLY},
        // Extensions that begin with "t" but not with ".tmp" keep the name.
        {Doc("File-20", "a.txt#", ""), 7, "a.txt#", FILE_ATTRIBUTE_READONLY},
        {Doc("File-21", "report.tex-old", ""), 7, "report.tex-old", FILE_ATTRIBUTE_READONLY},
        {Doc("File-22", ".~lock.x.txt#", ""), 7, ".~lock.x.txt#", FILE_ATTRIBUTE_READONLY},
        // Upper-case tags are found by the scanners' retry.
        {Response("File-17", std::string("<DISPLAYNAME>Upper</DISPLAYNAME>") + Dates + "<document>a.pdf</document>"), 7,
         "Upper.pdf", FILE_ATTRIBUTE_READONLY},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Multistatus(Folder + C.Item), u"Collection-45", 0, C.UserId));
        ASSERT_EQ(1, Entries->Count);
        EXPECT_EQ(C.Name, Name(0));
        EXPECT_EQ(C.Attributes, Entry(0)->Attributes);
    }
    // The hidden filters of the query flags.
    std::string Both = Multistatus(Folder + Cases[0].Item + Cases[3].Item);
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Both, u"Collection-45", PLV_QUERY_NO_HIDDEN));
    ASSERT_EQ(1, Entries->Count);
    EXPECT_EQ("(Untitled File-12).txt", Name(0));
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Both, u"Collection-45", PLV_QUERY_ONLY_HIDDEN));
    ASSERT_EQ(1, Entries->Count);
    EXPECT_EQ("Hidden.txt", Name(0));
}

// Custom classes of a server: a folder known only by its member count and a
// document known only by its stored name; the class list learns them only
// when AdminOptions asks.
TEST_F(PropParseTest, CustomClassesJoinTheClassList)
{
    std::u16string Url = u"http://srv:8080/";
    Url.copy(Map.ServerAddress, Url.size());
    std::string Body = Multistatus(
        Response("Project-40", "<displayname>P</displayname>" + std::string(Dates) + "<memberlength>2</memberlength>") +
        Response("Memo-41", "<displayname>M</displayname>" + std::string(Dates) + "<document>m.txt</document>"));
    AString Key{};
    ASSERT_EQ(STATUS_SUCCESS, ClassList_ServerKeyOfMap(&Map, &Key));
    for (ULONG Options : {0u, PLV_ADMIN_LEARN_CLASSES}) {
        ClassList_FreeAll(&State);
        PlvAdminOptions = Options;
        TestRxContext Context(&Session);
        TestReply R(Body);
        UNICODE_STRING Target{};
        PlvHttp_FreeEntries(Entries);
        Entries = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_ParsePropfindResponse(&Context.Rx, 1, 0, &Target, 7, *R, 0, &Entries));
        ASSERT_EQ(2, Entries->Count);
        EXPECT_EQ(PLV_OBJECT_TYPE_COLLECTION, Entry(0)->ObjectType);
        EXPECT_EQ(PLV_OBJECT_TYPE_DOCUMENT, Entry(1)->ObjectType);
        bool Learns = Options != 0;
        EXPECT_EQ(Learns, ClassList_Contains(&State, Key.Buffer, CLASSLIST_BASE_COLLECTION, "Project") == STATUS_SUCCESS);
        EXPECT_EQ(Learns, ClassList_Contains(&State, Key.Buffer, CLASSLIST_BASE_DOCUMENT, "Memo") == STATUS_SUCCESS);
        EXPECT_NE(STATUS_SUCCESS, ClassList_Contains(&State, Key.Buffer, CLASSLIST_BASE_DOCUMENT, "Project"));
    }
    ClassList_FreeAll(&State);
    AString_Free(&Key);
}

// The users list learns the owner and modifier of each item of a request
// context's listing, with the element's text; listings without a context
// leave it alone.
std::vector<std::pair<ULONG, std::string>> UsersSeen;
NTSTATUS RecordUser(PRX_CONTEXT, PCSTR Start, PCSTR End, PULONG Handle)
{
    UsersSeen.push_back({*Handle, std::string(Start, End)});
    return STATUS_SUCCESS;
}

TEST_F(PropParseTest, OwnersAndModifiersFeedTheUsersList)
{
    const std::string Alice = "<lvref handle=\"User-5\"><username><![CDATA[alice]]></username></lvref>";
    const std::string Bob = "<lvref handle=\"User-6\"/>";
    std::string Body = Multistatus(Response("File-12", "<displayname>R</displayname><entityowner>" + Alice +
                                                           "</entityowner><modified_by>" + Bob + "</modified_by>" +
                                                           std::string(Dates) + "<document>r.txt</document>"));
    PlvUsersListHooks.AddFromItem = RecordUser;
    UsersSeen.clear();
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Body));
    EXPECT_TRUE(UsersSeen.empty());
    TestRxContext Context(&Session);
    TestReply R(Body);
    UNICODE_STRING Root{};
    PlvHttp_FreeEntries(Entries);
    Entries = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_ParsePropfindResponse(&Context.Rx, 1, 0, &Root, 7, *R, 0, &Entries));
    std::vector<std::pair<ULONG, std::string>> Expected = {{5, Alice}, {6, Bob}};
    EXPECT_EQ(Expected, UsersSeen);
    EXPECT_EQ(5u, Entry(0)->OwnerId);
    EXPECT_EQ(6u, Entry(0)->ModifierId);
}

TEST_F(PropParseTest, AttributeWordTable)
{
    constexpr ULONG RO = FILE_ATTRIBUTE_READONLY, N = FILE_ATTRIBUTE_NORMAL, L = PLV_ATTRIBUTE_LOCKED;
    struct Case {
        ULONG UserFlags;
        BOOLEAN Folder;
        ULONG Owner, Lock, Current, Attributes, Out;
    } Cases[] = {
        {0, TRUE, 0, 0, 7, FILE_ATTRIBUTE_DIRECTORY | RO, FILE_ATTRIBUTE_DIRECTORY},
        {0, FALSE, 7, 0, 7, N, RO},
        {PLV_USER_OWNER_WRITABLE, FALSE, 7, 0, 7, 0, N},
        {PLV_USER_OWNER_WRITABLE, FALSE, 8, 0, 7, 0, RO},
        {PLV_USER_OWNER_WRITABLE, FALSE, 8, 0, 7, PLV_ATTRIBUTE_WEB_CHECKOUTS, PLV_ATTRIBUTE_WEB_CHECKOUTS | N},
        {PLV_USER_ALL_WRITABLE, FALSE, 8, 0, 7, 0, N},
        {0, FALSE, 8, 7, 7, L | RO, L | N},
        {0, FALSE, 8, 9, 7, 0, L | RO},
        {PLV_USER_ALL_WRITABLE, FALSE, 7, 0, 1, 0, RO},
        {PLV_USER_ALL_READONLY | PLV_USER_ALL_WRITABLE, TRUE, 7, 0, 7, FILE_ATTRIBUTE_DIRECTORY,
         FILE_ATTRIBUTE_DIRECTORY | RO},
    };
    for (const Case& C : Cases) {
        ULONG Out = 0;
        PlvHttp_ComputeAttributes(C.UserFlags, C.Folder, C.Owner, C.Lock, C.Current, C.Attributes, &Out);
        EXPECT_EQ(C.Out, Out) << std::hex << C.UserFlags << " owner " << C.Owner << " lock " << C.Lock;
    }
}

TEST_F(PropParseTest, HostileNamesAndHandlesAreRefused)
{
    const std::string Good = Response("File-1", std::string("<displayname>ok</displayname>") + Dates);
    struct Case {
        const char* Why;
        std::string Item;
    } Cases[] = {
        {"separator in the name", Response("File-2", std::string("<displayname>..\\..\\evil</displayname>") + Dates)},
        {"slash in the name", Response("File-3", std::string("<displayname>a/b</displayname>") + Dates)},
        {"dot-dot name", Response("Collection-4", std::string("<displayname>..</displayname>") + Dates +
                                                     "<memberlength>1</memberlength>")},
        {"dot-dot handle", Response("..", std::string("<displayname>x</displayname>") + Dates)},
        {"backslash handle", Response("a\\b", std::string("<displayname>x</displayname>") + Dates)},
        {"bad UTF-8", Response("File-5", std::string("<displayname>\xC3\x28\xFF</displayname>") + Dates)},
        {"stream separator", Response("File-6", std::string("<displayname>a:z</displayname>") + Dates)},
        {"NUL in the name", Response("File-7", std::string("<displayname>a\0z</displayname>", 30) + Dates)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        // A failing response is left out; the listing fails when it is the last.
        ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Multistatus(C.Item + Good), u""));
        ASSERT_EQ(1, Entries->Count);
        EXPECT_EQ("ok", Name(0));
        EXPECT_EQ(STATUS_INVALID_NETWORK_RESPONSE, ParseChildren(Multistatus(Good + C.Item), u""));
        EXPECT_EQ(nullptr, Entries);
    }
    // With valid names asked for, characters are replaced but dot names stay refused.
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Multistatus(Cases[1].Item), u"", PLV_QUERY_VALID_NAMES));
    EXPECT_EQ("a^b", Name(0));
}

TEST_F(PropParseTest, MissingPartsFailTheirResponse)
{
    struct Case {
        const char* Why;
        std::string Item;
        NTSTATUS Status;
    } Cases[] = {
        {"no href", "<response><prop><displayname>x</displayname></prop></response>", STATUS_DATA_ERROR},
        {"no prop", "<response><href>/File-1</href></response>", STATUS_DATA_ERROR},
        {"no dates", Response("File-1", "<displayname>x</displayname>"), STATUS_DATA_ERROR},
        {"folder without members", Response("Collection-1", std::string("<displayname>x</displayname>") + Dates),
         STATUS_DATA_ERROR},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(C.Status, ParseChildren(Multistatus(C.Item), u"")) << C.Why;
    TestReply Empty("");
    UNICODE_STRING T{};
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              PlvHttp_NRExParsePropfindChildrenResponse(&State, &Session, 1, 0, &T, 7, *Empty, &Entries));
    PlvHttpResponse* NoBody = PlvHttpResponse_New();
    EXPECT_EQ(STATUS_NO_MEMORY, PlvHttp_NRExParsePropfindChildrenResponse(&State, &Session, 1, 0, &T, 7, NoBody, &Entries));
    PlvHttpResponse_Release(NoBody);
    // The single parser without any response.
    TestReply None(Multistatus(""));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, PlvHttp_NRExParsePropfindResponse(&State, &Session, 0, 0, &T, 7, *None, &Entries));
}

// A name a server sends as invalid UTF-8 is left out as the other invalid
// names are, never shown with its invalid bytes dropped ("\xFF\xFE.txt" as
// ".txt"); a name the server lists twice in one folder is listed once.
TEST_F(PropParseTest, InvalidUtf8NamesAreLeftOutAndDuplicatesListedOnce)
{
    std::string Body = Multistatus(
        Response("File-31", std::string("<displayname>\xFF\xFE.txt</displayname>") + Dates) +
        Response("File-32", std::string("<displayname>twice.txt</displayname>") + Dates) +
        Response("File-33", std::string("<displayname>Twice.TXT</displayname>") + Dates) +
        Response("File-34", std::string("<displayname>plain.txt</displayname>") + Dates));
    // With valid names asked for as well: invalid bytes are no character a
    // name could be made valid with.
    for (ULONG Flags : {0u, (ULONG)PLV_QUERY_VALID_NAMES}) {
        SCOPED_TRACE(Flags);
        ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Body, u"", Flags));
        std::vector<std::u16string> Names;
        for (LONG I = 0; I < Entries->Count; I++) {
            UNICODE_STRING N = PlvDirEntry_Text(Entry(I), Entry(I)->LongName);
            Names.emplace_back(N.Buffer, N.Length / 2);
        }
        EXPECT_EQ(Names, (std::vector<std::u16string>{u"twice.txt", u"plain.txt"}));
    }
}

// A listing whose multistatus is cut or never closed may hold any part of
// the folder: it fails instead of standing for the whole folder.
TEST_F(PropParseTest, AReplyWithoutTheEndOfItsMultistatusFails)
{
    std::string Items;
    for (int I = 1; I <= 3; I++)
        Items += Response("File-" + std::to_string(I), std::string("<displayname>f") + std::to_string(I) +
                                                           "</displayname>" + Dates);
    const std::string Whole = Multistatus(Items);
    struct Case {
        const char* Why;
        std::string Body;
    } Cases[] = {
        {"unclosed", Whole.substr(0, Whole.find("</multistatus>"))},
        {"cut inside the last response", Whole.substr(0, Whole.rfind("<displayname>"))},
        {"cut after a response", Whole.substr(0, Whole.rfind("<response>"))},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        EXPECT_EQ(STATUS_INVALID_NETWORK_RESPONSE, ParseChildren(C.Body, u""));
        EXPECT_EQ(nullptr, Entries);
        UNICODE_STRING T{};
        TestReply R(C.Body);
        EXPECT_NE(STATUS_SUCCESS, PlvHttp_NRExParsePropfindResponse(&State, &Session, 0, 0, &T, 7, *R, &Entries));
    }
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Whole, u""));
    EXPECT_EQ(3, Entries->Count);
}

TEST_F(PropParseTest, ALongerReplyIsCutAtTheFolderLimit)
{
    std::string Items;
    for (int I = 1; I <= 3; I++)
        Items += Response("File-" + std::to_string(I), std::string("<displayname>f") + std::to_string(I) +
                                                           "</displayname>" + Dates);
    struct {
        ULONG Limit;
        LONG Kept;
    } Cases[] = {{4, 3}, {3, 3}, {2, 2}, {1, 1}};
    for (auto& C : Cases) {
        PlvDirectoryMaxItems = C.Limit;
        ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Multistatus(Items), u"")) << C.Limit;
        ASSERT_EQ(C.Kept, Entries->Count) << C.Limit;
        for (LONG I = 0; I < C.Kept; I++)
            EXPECT_EQ("f" + std::to_string(I + 1), Name(I)) << C.Limit;
    }
}

TEST_F(PropParseTest, EveryCutOfAReplyStaysInsideIt)
{
    std::string Body = Multistatus(
        Response("Collection-46", std::string("<displayname><![CDATA[a]]b]]></displayname>") + Dates +
                                      "<memberlength>4</memberlength><isassociatedcollection/>") +
        Response("File-12", std::string("<displayname>Report</displayname>") + Dates +
                                "<document>report.doc</document><parents><lvref handle=\"Collection-45\"/></parents>"
                                "<lockdiscovery><owner><lvref handle=\"User-9\"/></owner></lockdiscovery>"));
    ASSERT_EQ(STATUS_SUCCESS, ParseChildren(Body, u"", PLV_QUERY_WITH_PARENTS));
    ASSERT_EQ(2, Entries->Count);
    EXPECT_EQ("a]]b", Name(0));
    EXPECT_EQ("Collection-45", Wide(PlvDirEntry_Text(Entry(1), Entry(1)->ParentHandles)));
    for (size_t Cut = 0; Cut < Body.size(); Cut++) {
        NTSTATUS Status = ParseChildren(Body.substr(0, Cut), u"", PLV_QUERY_WITH_PARENTS);
        if (Status == STATUS_SUCCESS) {
            EXPECT_LE(Entries->Count, 2) << Cut;
        }
    }
}

// The bytes of a 207 reply carrying Body: with its length declared (Chunk
// 0), or in chunks of Chunk bytes.
std::string Wire(const std::string& Body, size_t Chunk)
{
    std::string Wire = "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n";
    if (Chunk == 0)
        return Wire + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    Wire += "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t At = 0; At < Body.size(); At += Chunk) {
        char Size[20];
        std::string Piece = Body.substr(At, Chunk);
        snprintf(Size, sizeof Size, "%zx\r\n", Piece.size());
        Wire += Size + Piece + "\r\n";
    }
    return Wire + "0\r\n\r\n";
}

// What a listing gave: its status and its entries' long names.
struct Listed {
    NTSTATUS Status;
    std::vector<std::string> Names;
    bool operator==(const Listed& Other) const { return Status == Other.Status && Names == Other.Names; }
};

std::ostream& operator<<(std::ostream& Out, const Listed& L)
{
    Out << std::hex << L.Status << std::dec << ":";
    for (const std::string& N : L.Names)
        Out << " " << N;
    return Out;
}

Listed TakeListed(NTSTATUS Status, PtrVector* Entries)
{
    Listed L{Status, {}};
    for (LONG I = 0; Entries != nullptr && I < Entries->Count; I++) {
        auto* D = (PlvDirEntry*)Entries->Items[I];
        L.Names.push_back(Wide(PlvDirEntry_Text(D, D->LongName)));
    }
    PlvHttp_FreeEntries(Entries);
    return L;
}

// A listing read as its reply arrives is the listing of the whole reply,
// whatever the framing and however the bytes arrive: a response split
// anywhere waits for its end, a response tag in upper case that the whole
// reply's search passes over for a later lower-case one is passed over too,
// and the left-out, twice-listed, cut and failing cases end as they do.
TEST_F(PropParseTest, AListingReadAsItArrivesIsTheListingOfTheWholeReply)
{
    auto Item = [](int N, const std::string& Name) {
        return Response("File-" + std::to_string(N), "<displayname>" + Name + "</displayname>" + std::string(Dates));
    };
    std::string Upper = Item(2, "upper");
    for (const char* Tag : {"<response>", "</response>"})
        for (size_t At; (At = Upper.find(Tag)) != std::string::npos;)
            Upper.replace(At, strlen(Tag), Tag[1] == '/' ? "</RESPONSE>" : "<RESPONSE>");
    std::string Plain = Item(1, "a") + Item(3, "b") + Item(4, "c.txt");
    struct Case {
        const char* Why;
        std::string Body;
        ULONG MaxItems;
    } Cases[] = {
        {"plain", Multistatus(Plain), 8192},
        {"an upper-case response between lower-case ones", Multistatus(Item(1, "a") + Upper + Item(3, "b")), 8192},
        {"upper-case responses alone", Multistatus(Upper), 8192},
        {"left out and listed twice", Multistatus(Item(1, "a") + Item(2, "x/y") + Item(3, "A") + Item(4, "d")), 8192},
        {"cut at the folder limit", Multistatus(Plain), 2},
        {"the last response fails", Multistatus(Item(1, "a") + Item(2, "..")), 8192},
        {"never closed", Multistatus(Plain).substr(0, Multistatus(Plain).find("</multistatus>")), 8192},
        {"cut inside a response", Multistatus(Plain).substr(0, Multistatus(Plain).rfind("<displayname>")), 8192},
    };
    UNICODE_STRING Target;
    RtlInitUnicodeString(&Target, u"Collection-45");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        PlvDirectoryMaxItems = C.MaxItems;
        TestReply Whole(C.Body);
        PtrVector* WholeEntries = nullptr;
        Listed Expected = TakeListed(
            PlvHttp_NRExParsePropfindChildrenResponse(&State, &Session, 1, 0, &Target, 7, *Whole, &WholeEntries),
            WholeEntries);
        for (size_t Chunk : {0, 1, 7, 64}) {
            std::string Bytes = Wire(C.Body, Chunk);
            for (size_t Piece : {(size_t)1, (size_t)3, (size_t)17, (size_t)100, Bytes.size()}) {
                SCOPED_TRACE(testing::Message() << "chunk " << Chunk << ", piece " << Piece);
                PlvHttpResponse* Reply = PlvHttpResponse_New();
                ASSERT_NE(nullptr, Reply);
                PlvListingStream* Stream = PlvListingStream_ForSession(Reply, &State, &Session, 0, &Target, 7);
                ASSERT_NE(nullptr, Stream);
                for (size_t At = 0; At < Bytes.size(); At += Piece)
                    ASSERT_LE(0, PlvHttpResponse_ProcessReceived(Reply, Bytes.data() + At,
                                                                 (ULONG)std::min(Piece, Bytes.size() - At)));
                PtrVector* Streamed = nullptr;
                NTSTATUS Status = PlvListingStream_Finish(Stream, &Streamed);
                EXPECT_EQ(Expected, TakeListed(Status, Streamed));
                PlvListingStream_Free(Stream);
                EXPECT_EQ(nullptr, Reply->BodyReader);
                PlvHttpResponse_Release(Reply);
            }
        }
    }
    PlvDirectoryMaxItems = 8192;
}

// Each response is read once its last byte is in, before the reply ends
// (the users list hears of its owner then), and a reply dropped for a new
// attempt keeps nothing of what the stream read of it.
TEST_F(PropParseTest, AStreamReadsEachResponseAsItsBytesArriveAndStartsOverWithTheReply)
{
    std::string Items;
    for (int N = 1; N <= 4; N++)
        Items += Response("File-" + std::to_string(N), "<displayname>f" + std::to_string(N) +
                                                           "</displayname><entityowner><lvref handle=\"User-" +
                                                           std::to_string(N) + "\"/></entityowner>" + Dates);
    std::string Bytes = Wire(Multistatus(Items), 0);
    PlvUsersListHooks.AddFromItem = RecordUser;
    UsersSeen.clear();
    TestRxContext Context(&Session);
    UNICODE_STRING Root{};
    PlvHttpResponse* Reply = PlvHttpResponse_New();
    ASSERT_NE(nullptr, Reply);
    PlvListingStream* Stream = PlvListingStream_ForContext(Reply, &Context.Rx, 0, &Root, 7);
    ASSERT_NE(nullptr, Stream);
    // Byte by byte: after the close tag of the n-th response, n owners are
    // known; after the second, the connection drops and the request goes
    // again.
    auto EndsResponse = [&](size_t End) { return End >= 11 && Bytes.compare(End - 11, 11, "</response>") == 0; };
    size_t Closes = 0;
    for (size_t At = 0; At < Bytes.size() && Closes < 2; At++) {
        ASSERT_LE(0, PlvHttpResponse_ProcessReceived(Reply, &Bytes[At], 1));
        Closes += EndsResponse(At + 1) ? 1 : 0;
        ASSERT_EQ(Closes, UsersSeen.size()) << At;
    }
    PlvHttpResponse_ResetForConnectionRetry(Reply);
    std::string Again = Wire(Multistatus(Response("File-9", "<displayname>g</displayname>" + std::string(Dates))), 0);
    ASSERT_LE(0, PlvHttpResponse_ProcessReceived(Reply, Again.data(), (ULONG)Again.size()));
    PtrVector* Listing = nullptr;
    EXPECT_EQ((Listed{STATUS_SUCCESS, {"g"}}), TakeListed(PlvListingStream_Finish(Stream, &Listing), Listing));
    PlvListingStream_Free(Stream);
    PlvHttpResponse_Release(Reply);
    PlvUsersListHooks.AddFromItem = nullptr;
}

}

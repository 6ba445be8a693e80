// A folder of the emulated document server listed through the login, the
// PROPFIND request and the reply parser into directory records, compared
// field by field with the repository the server was seeded with.
#include "propfind.h"

#include "servertest.h"

#include "desktopini.h"
#include "entryrecord.h"
#include "objhandle.h"
#include "pathutil.h"
#include "savedconn.h"
#include "settings.h"

#include <string>

namespace {

// Turns a counted UTF-16 text into a narrow string for comparison. Length is in bytes, hence the
// halving; a character beyond ASCII becomes a question mark, so names that might hold one are
// better compared as UTF-16.
std::string Narrow(UNICODE_STRING S)
{
    std::string Out;
    for (USHORT I = 0; I < S.Length / 2; I++)
        Out += S.Buffer[I] < 0x80 ? (char)S.Buffer[I] : '?';
    return Out;
}

struct SeedUser {
    const char* Name;
    ULONG Number;
};
// The seed writes each number as a handle, 5 as "User-5", and the directory records must give the
// bare number back as owner, modifier or lock owner.
const SeedUser Users[] = {{"alice", 5}, {"bob", 6}};

// A null or unknown name gives 0, which is also what a record holds for an item that nobody has
// locked, so unlocked items need no case of their own.
ULONG UserNumber(const char* Name)
{
    for (const SeedUser& U : Users)
        if (Name != nullptr && strcmp(U.Name, Name) == 0)
            return U.Number;
    return 0;
}

// One child of the listed folder: what the seed says of it, and the name and
// attribute word the listing rules give alice for it.
struct SeedItem {
    const char* Kind;
    const char* Handle;
    const char* Name;
    const char* Owner;
    const char* ModifiedBy;
    const char* LockedBy;      // documents
    const char* ClientData;
    const char* Document;      // documents: the stored file name
    std::vector<std::string> Contents;  // documents: one per version, the last preferred
    int Members;               // folders: documents inside
    const char* Created;
    const char* Modified;
    const char16_t* LongName;
    ULONG Attributes;
};

// The order counts: the listing is compared with this table index by index. Other tests lean on it
// as well: Drafts must stay first, since the desktop.ini test takes its member count from
// Items[0], and File-20 must keep two versions for the single-item test.
const SeedItem Items[] = {
    {"Collection", "Collection-13", "Drafts", "bob", "alice", nullptr, nullptr, nullptr, {}, 3,
     "2013-05-07T10:11:12Z", "2014-06-08T11:12:13Z", u"Drafts", FILE_ATTRIBUTE_DIRECTORY},
    // Locked by another user: read-only and locked; the stored name's extension joins the title.
    {"File", "File-20", "Q1", "alice", "bob", "bob", nullptr, "q1.doc", {"first", "second text"}, 0,
     "2015-01-02T03:04:05Z", "2016-07-08T09:10:11Z", u"Q1.doc", FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_LOCKED},
    // Locked by alice herself: writable.
    {"File", "File-22", "Budget.xls", "bob", "bob", "alice", nullptr, "budget.xls", {std::string(5000, 'b')}, 0,
     "2017-02-03T04:05:06Z", "2018-03-04T05:06:07Z", u"Budget.xls", FILE_ATTRIBUTE_NORMAL | PLV_ATTRIBUTE_LOCKED},
    // A title the XML must carry in CDATA; hidden by its client data.
    {"File", "File-21", "Plans & <Drafts> ]]> done", "alice", "alice", nullptr, "W32FAHidden(1)", "plans.txt",
     {"hello"}, 0, "2019-04-05T06:07:08Z", "2019-04-05T06:07:08Z", u"Plans & <Drafts> ]]> done.txt",
     FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA | FILE_ATTRIBUTE_READONLY},
};

// Makes a JSON string by putting a backslash before quotes and backslashes. Control characters are
// not escaped, so the seed texts must not hold any.
std::string Quoted(const std::string& Text)
{
    std::string Out = "\"";
    for (char C : Text)
        Out += C == '"' || C == '\\' ? std::string("\\") + C : std::string(1, C);
    return Out + "\"";
}

// Writes the tables above as the server's repository: the users, then the folder Collection-12
// with the items as its children. Expected values and seed thus come from the same rows, and a
// change to a row reaches both.
std::string SeedJson()
{
    std::string Json = "{\"root\": \"Collection-1\", \"users\": [";
    // The address comparison finds the first element, which gets no comma before it; the loops
    // over items and contents do the same.
    for (const SeedUser& U : Users)
        Json += std::string(&U == Users ? "" : ", ") + "{\"username\": " + Quoted(U.Name) +
                ", \"password\": \"pw\", \"handle\": \"User-" + std::to_string(U.Number) + "\"}";
    Json += "], \"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", "
            "\"children\": [";
    for (const SeedItem& I : Items) {
        Json += std::string(&I == Items ? "" : ", ") + "{\"kind\": " + Quoted(I.Kind) + ", \"handle\": " +
                Quoted(I.Handle) + ", \"name\": " + Quoted(I.Name) + ", \"owner\": " + Quoted(I.Owner) +
                ", \"modified_by\": " + Quoted(I.ModifiedBy) + ", \"created\": " + Quoted(I.Created) +
                ", \"modified\": " + Quoted(I.Modified);
        // An optional key is left out when its value is null, rather than written as an empty
        // text.
        if (I.LockedBy != nullptr)
            Json += ", \"locked_by\": " + Quoted(I.LockedBy);
        if (I.ClientData != nullptr)
            Json += ", \"client_data\": " + Quoted(I.ClientData);
        // A null Document is what marks a row as a folder, here and in the listing test. Documents
        // get their versions, folders as many nameable dummy files as Members says, "m0" to "m2"
        // for Drafts.
        if (I.Document != nullptr) {
            Json += ", \"versions\": [";
            for (const std::string& C : I.Contents)
                Json += std::string(&C == &I.Contents[0] ? "" : ", ") + "{\"document\": " + Quoted(I.Document) +
                        ", \"content\": " + Quoted(C) + "}";
            Json += "]";
        } else {
            Json += ", \"children\": [";
            for (int M = 0; M < I.Members; M++)
                Json += std::string(M == 0 ? "" : ", ") + "{\"kind\": \"File\", \"name\": \"m" + std::to_string(M) + "\"}";
            Json += "]";
        }
        Json += "}";
    }
    // Closes, in turn, the children of Collection-12, that collection, the item list and the whole
    // object.
    return Json + "]}]}";
}

// Compares an ISO date with the parsed fields down to the second; milliseconds and weekday are not
// looked at. The assertion leaves just this helper when the text does not parse, so the calling
// test goes on with its other checks.
void ExpectDate(const char* Iso, const TIME_FIELDS& Fields)
{
    int Y, Mo, D, H, Mi, S;
    ASSERT_EQ(6, sscanf(Iso, "%d-%d-%dT%d:%d:%dZ", &Y, &Mo, &D, &H, &Mi, &S));
    EXPECT_EQ(Y, Fields.Year);
    EXPECT_EQ(Mo, Fields.Month);
    EXPECT_EQ(D, Fields.Day);
    EXPECT_EQ(H, Fields.Hour);
    EXPECT_EQ(Mi, Fields.Minute);
    EXPECT_EQ(S, Fields.Second);
}

class PropfindServerTest : public ServerTest {
protected:
    // Starts the server without logging on, because one of the tests needs a session that has
    // never logged in; the others call Login themselves.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(SeedJson());
    }
};

TEST_F(PropfindServerTest, SeededFolderListsAsItsRepositoryRecords)
{
    ASSERT_EQ(STATUS_SUCCESS, Login());
    ASSERT_EQ("User-5", std::string(Session.UserHandle.Buffer, Session.UserHandle.Length));

    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, u"Collection-12"));
    // The number is taken from the session's user handle, "User-5", which is why the login has to
    // come before the operation is set up.
    EXPECT_EQ(5, Op.UserId);
    Op.RequestBits = 1;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_NRExPropfind(&State, &Session, &Op));
    EXPECT_EQ(207, Op.Result.HttpStatus);
    auto* Entries = (PtrVector*)Op.Results;
    ASSERT_NE(nullptr, Entries);
    // Must stop the test when it fails, since the loop uses the entry's index to read Items.
    ASSERT_EQ((LONG)std::size(Items), Entries->Count);
    for (LONG N = 0; N < Entries->Count; N++) {
        const SeedItem& I = Items[N];
        auto* D = (PlvDirEntry*)Entries->Items[N];
        SCOPED_TRACE(I.Handle);
        bool Folder = I.Document == nullptr;
        // The record's texts are found through references inside the record itself, so its shape
        // is checked before any of them is read.
        EXPECT_TRUE(PlvDirEntry_IsWellFormed(D, D->Size));
        EXPECT_EQ(I.Handle, Narrow(PlvDirEntry_Text(D, D->ObjectHandle)));
        EXPECT_EQ("Collection-12", Narrow(PlvDirEntry_Text(D, D->ParentHandles)));
        EXPECT_EQ(1, D->ParentCount);
        UNICODE_STRING Long = PlvDirEntry_Text(D, D->LongName);
        EXPECT_EQ(std::u16string(I.LongName), std::u16string(Long.Buffer, Long.Length / 2));
        UNICODE_STRING Handle = PlvDirEntry_Text(D, D->ObjectHandle);
        UString Short{};
        // The expected short name is made from the long name and the handle with the helper
        // itself. This checks that the record was built from the right two texts, not how a short
        // name is formed. The helper takes lengths in characters, so the byte lengths are halved.
        ASSERT_TRUE(UString_MakeShortName(&Short, Long.Buffer, Long.Length / 2, Handle.Buffer, Handle.Length / 2));
        EXPECT_EQ(Narrow({Short.Length, Short.MaximumLength, Short.Buffer}), Narrow(PlvDirEntry_Text(D, D->ShortName)));
        AString_Free(&Short);
        UNICODE_STRING Title = PlvDirEntry_Text(D, D->Title);
        std::string Name(I.Name);
        // The title is stored only where it differs from the long name. "Q1" is listed as "Q1.doc"
        // and keeps its title, while "Budget.xls" already has its extension and so has an empty
        // one.
        EXPECT_EQ(Narrow(Long) == Name ? "" : Name, Narrow(Title));
        ExpectDate(I.Created, D->CreationTime);
        ExpectDate(I.Modified, D->LastWriteTime);
        // The record's last access time is a copy of its last write time, so it needs no column in
        // the table.
        EXPECT_EQ(0, memcmp(&D->LastAccessTime, &D->LastWriteTime, sizeof(TIME_FIELDS)));
        EXPECT_EQ(UserNumber(I.Owner), D->OwnerId);
        EXPECT_EQ(UserNumber(I.ModifiedBy), D->ModifierId);
        EXPECT_EQ(UserNumber(I.LockedBy), D->LockOwnerId);
        EXPECT_EQ(I.Attributes, D->Attributes);
        if (Folder) {
            EXPECT_EQ(PLV_OBJECT_TYPE_COLLECTION, D->ObjectType);
            EXPECT_EQ(0, D->EndOfFile);
            // For a folder the allocation size carries the number of members, 3 for Drafts, and
            // not a count of bytes.
            EXPECT_EQ(I.Members, D->AllocationSize);
            EXPECT_EQ(0, D->Version);
        } else {
            // The size is that of the last version: for File-20 the 11 bytes of "second text", not
            // the 5 of "first".
            LONGLONG Size = (LONGLONG)I.Contents.back().size();
            EXPECT_EQ(PLV_OBJECT_TYPE_DOCUMENT, D->ObjectType);
            EXPECT_EQ(Size, D->EndOfFile);
            // One block more than the whole blocks in the size: 11 bytes give 4096, and 5000 give
            // 5000 / 4096 + 1 = 2 blocks, 8192. By this rule a size that is an exact multiple of
            // 4096 still gets a further block.
            EXPECT_EQ((Size / 4096 + 1) * 4096, D->AllocationSize);
            EXPECT_EQ((SHORT)I.Contents.size(), D->Version);
        }
    }
    // The entry list, the strings of the result and the operation are released by separate calls,
    // and the caller owes all three.
    PlvHttp_FreeEntries(Entries);
    PlvServerOp_FreeStrings(&Op.Result);
    PlvServerOp_Free(&Op);
}

TEST_F(PropfindServerTest, ListingWithoutLoginIsRefusedAsAnEndedSession)
{
    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, u"Collection-12"));
    Op.RequestBits = 1;
    // No Login came before, so the server answers 401, which is reported with the same status as a
    // session that ran out. No list is made, and just the result and the operation are left to
    // free.
    EXPECT_EQ(STATUS_NETWORK_SESSION_EXPIRED, PlvHttp_NRExPropfind(&State, &Session, &Op));
    EXPECT_EQ(401, Op.Result.HttpStatus);
    EXPECT_EQ(nullptr, Op.Results);
    PlvServerOp_FreeStrings(&Op.Result);
    PlvServerOp_Free(&Op);
}

// A single item of a request context takes its parent from the texts of
// the open's FCB: the FCB's parent for the FCB's own object, else the FCB's
// object (the folder the item was opened in).
TEST_F(PropfindServerTest, ItemOfAContextTakesItsParentFromTheFcb)
{
    ASSERT_EQ(STATUS_SUCCESS, Login());
    // Both rows expect Collection-12 but reach it by different ways. In the first the FCB is
    // File-20 itself, so its parent handle counts; in the second the FCB is the folder, so its own
    // handle is the parent and Collection-1 must not appear.
    struct Case {
        const char16_t* FcbObject;
        const char16_t* FcbParent;
        const char* Parent;
    } Cases[] = {
        {u"File-20", u"Collection-12", "Collection-12"},
        {u"Collection-12", u"Collection-1", "Collection-12"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Parent);
        TestRxContext Context(&Session, u"\\Reports\\Q1.doc");
        std::u16string(C.FcbObject).copy(Context.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        std::u16string(C.FcbParent).copy(Context.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYPROPS, &Op, &Session, u"File-20"));
        // This entry point takes the request context, and with it the FCB texts, where
        // PlvHttp_NRExPropfind above is given just the state and the session.
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_Propfind(&Context.Rx, &Op));
        auto* Entries = (PtrVector*)Op.Results;
        ASSERT_NE(nullptr, Entries);
        ASSERT_EQ(1, Entries->Count);
        auto* D = (PlvDirEntry*)Entries->Items[0];
        EXPECT_EQ("File-20", Narrow(PlvDirEntry_Text(D, D->ObjectHandle)));
        EXPECT_EQ(C.Parent, Narrow(PlvDirEntry_Text(D, D->ParentHandles)));
        EXPECT_EQ(1, D->ParentCount);
        EXPECT_EQ(2, D->Version);
        PlvHttp_FreeEntries(Entries);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
}

// A listing of an associated collection that asks for "desktop.ini" gets
// the generated entry, and the folder becomes the map's special collection;
// only with AutogenDesktopini on.
TEST_F(PropfindServerTest, AssociatedCollectionListingGetsItsDesktopIni)
{
    ASSERT_EQ(STATUS_SUCCESS, Login());
    // The template is shared by the whole program, so the text formatted into it here is released
    // at the end of the test.
    PlvDesktopIniFile* Template = &PlvDesktopIniFiles[PlvDesktopIni_PersonalCollection];
    ASSERT_EQ(STATUS_SUCCESS, Config_FormatDesktopIni(Template, 3, u"Reports"));
    // The value also serves as the number of extra entries: 3 members and none with the setting
    // off, 3 + 1 with it on.
    for (UCHAR Autogen : {0, 1}) {
        SCOPED_TRACE(Autogen);
        PlvAutogenDesktopini = Autogen;
        // Cleared for each pass, so that a value seen afterwards was set by this pass's listing.
        Map.SpecialCollectionId = 0;
        TestRxContext Context(&Session, u"\\Reports\\Drafts");
        Context.Open.OpenFlags = PLV_OPEN_ASSOCIATED_COLLECTION;
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, u"Collection-13"));
        Op.RequestBits = 1;
        Op.NamePattern = "desktop.ini";
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_Propfind(&Context.Rx, &Op));
        auto* Entries = (PtrVector*)Op.Results;
        ASSERT_NE(nullptr, Entries);
        ASSERT_EQ(Items[0].Members + Autogen, Entries->Count);
        // The number comes from the listed folder's handle, Collection-13; with the setting off
        // the map stays untouched.
        EXPECT_EQ(Autogen ? 13u : 0u, Map.SpecialCollectionId);
        if (Autogen) {
            // The generated entry is added behind the server's own entries, so it is the last one.
            auto* D = (PlvDirEntry*)Entries->Items[Entries->Count - 1];
            EXPECT_EQ("desktop.ini", Narrow(PlvDirEntry_Text(D, D->LongName)));
            // No object on the server stands behind this entry, so its handle is empty, though it
            // still names the listed folder as its parent.
            EXPECT_EQ("", Narrow(PlvDirEntry_Text(D, D->ObjectHandle)));
            EXPECT_EQ("Collection-13", Narrow(PlvDirEntry_Text(D, D->ParentHandles)));
            // The size has to be that of the generated text, since that is what a reader of the
            // file will be given.
            EXPECT_EQ((LONGLONG)strlen(Template->Text), D->EndOfFile);
            EXPECT_EQ(PlvDirEntry_AllocationFor(D->EndOfFile), D->AllocationSize);
            EXPECT_EQ(Template->Attributes, D->Attributes);
            EXPECT_EQ(0, memcmp(&Template->Time, &D->ChangeTime, sizeof(TIME_FIELDS)));
        }
        PlvHttp_FreeEntries(Entries);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
    Config_FreeDesktopIni(Template);
}

// Replies other than 207: a missing object, a server error, a send that
// fails before any reply (its transport status, without the reply
// evaluation), and an ended session.
TEST_F(PropfindServerTest, ContextPropfindFailuresKeepTheirStatus)
{
    ASSERT_EQ(STATUS_SUCCESS, Login());
    // The target with the ended session stands last because it costs the login that the rows
    // before it depend on. In the reset row no status line arrives, so the HTTP status remains 0
    // and the transport's own status is kept.
    struct Case {
        const char* Target;
        NTSTATUS Status;
        USHORT HttpStatus;
    } Cases[] = {
        {"File-999", STATUS_OBJECT_NAME_NOT_FOUND, 404},
        {"File-20?plv-fault=status=500", STATUS_INVALID_NETWORK_RESPONSE, 500},
        {"File-20?plv-fault=status=302", STATUS_UNEXPECTED_NETWORK_ERROR, 302},
        {"File-20?plv-fault=reset=before-headers", STATUS_REMOTE_DISCONNECT, 0},
        {"File-20?plv-fault=session=expired", STATUS_NETWORK_SESSION_EXPIRED, 401},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Target);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        // Set up without a handle; the target is then written directly, so that it can carry the
        // query that asks the server for a fault.
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYPROPS, &Op, &Session, nullptr));
        strcpy(Op.Target, C.Target);
        EXPECT_EQ(C.Status, PlvHttp_Propfind(&Context.Rx, &Op));
        // The returned status and the one stored in the result must agree, for a caller may look
        // at either.
        EXPECT_EQ(C.Status, Op.Result.Status);
        EXPECT_EQ(C.HttpStatus, Op.Result.HttpStatus);
        EXPECT_EQ(nullptr, Op.Results);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
}

// A folder of more members than the server renders in one piece, so that
// its listing comes as the server renders it, in chunks.
constexpr int LargeFolderMembers = 1500;

// Gives each file a title that already ends in its document's extension, so that the listed names
// are exactly "m0.txt" to "m1499.txt".
std::string LargeFolderSeed()
{
    std::string Json = "{\"root\": \"Collection-1\", \"users\": [{\"username\": \"alice\", \"password\": \"pw\", "
                       "\"handle\": \"User-5\"}], \"items\": [{\"kind\": \"Collection\", \"name\": \"Many\", "
                       "\"handle\": \"Collection-20\", \"children\": [";
    for (int M = 0; M < LargeFolderMembers; M++)
        Json += std::string(M == 0 ? "" : ", ") + "{\"kind\": \"File\", \"name\": \"m" + std::to_string(M) +
                ".txt\", \"versions\": [{\"document\": \"m" + std::to_string(M) + ".txt\", \"content\": \"x\"}]}";
    return Json + "]}]}";
}

class LargeListingServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(LargeFolderSeed());
    }
};

// The mount's listing of a large folder, read as it arrives: whole and the
// same however the server frames or writes it; a reply that fails part-way
// (a reset, a stall past the time-out, an error status, a body cut short or
// beyond the listing's bound) fails the listing and returns no entry of
// what had arrived.
TEST_F(LargeListingServerTest, AListingReadAsItArrivesIsWholeOrNothing)
{
    ASSERT_EQ(STATUS_SUCCESS, Login());
    std::vector<std::string> Members;
    // Built with the same names and order as the seed, because the comparison below covers order
    // and count as well as the names.
    for (int M = 0; M < LargeFolderMembers; M++)
        Members.push_back("m" + std::to_string(M) + ".txt");
    // Both limits are global settings that the loop changes, so their values are kept here and put
    // back after the last case.
    const ULONG Bound = PlvListingReplyBytesMax;
    const LONGLONG Quiet = PlvSocketReceiveTimeout2;
    // The first three rows vary how the reply is framed or written and must not change the
    // listing. The last row has no fault at all: it lowers the bound to 300000 bytes, which 1500
    // members exceed once they average more than 200 bytes of XML each.
    struct Case {
        const char* Fault;
        ULONG Bound;     // 0: the default
        NTSTATUS Status;
    } Cases[] = {
        {"", 0, STATUS_SUCCESS},
        {"chunked=7", 0, STATUS_SUCCESS},
        {"split=4096", 0, STATUS_SUCCESS},
        {"reset=mid-body", 0, STATUS_REMOTE_DISCONNECT},
        {"chunked=65536;reset=mid-body", 0, STATUS_REMOTE_DISCONNECT},
        {"chunked=65536;midstall=4000", 0, STATUS_IO_TIMEOUT},
        {"status=500", 0, STATUS_INVALID_NETWORK_RESPONSE},
        {"length=300000", 0, STATUS_INVALID_NETWORK_RESPONSE},
        {"", 300000, STATUS_INVALID_NETWORK_RESPONSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Fault << ", bound " << C.Bound);
        // Set anew on each pass, so a row's lowered bound does not carry over to the next one.
        PlvListingReplyBytesMax = C.Bound != 0 ? C.Bound : Bound;
        // Shortened to one second, so that the stall in the midstall row outlasts it and the test
        // need not wait for the normal time-out.
        PlvSocketReceiveTimeout2 = PLV_TICKS_PER_SECOND;
        // Drops the session's saved connections, so that no case starts on one that the previous
        // fault cut off or left with part of a reply unread. The login survives this: later rows
        // are answered without another.
        PlvSavedConnections_Reset(&Session, TRUE);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, nullptr));
        Op.RequestBits = 1;
        // An empty fault gives the plain "Collection-20"; otherwise the result is, for instance,
        // "Collection-20?plv-fault=chunked=7".
        std::string Target = std::string("Collection-20") + (C.Fault[0] != 0 ? "?plv-fault=" : "") + C.Fault;
        strcpy(Op.Target, Target.c_str());
        EXPECT_EQ(C.Status, PlvHttp_Propfind(&Context.Rx, &Op));
        auto* Entries = (PtrVector*)Op.Results;
        if (C.Status == STATUS_SUCCESS) {
            std::vector<std::string> Names;
            // The null check lets a missing list show up as a failed comparison with no names,
            // instead of a crash that would hide the remaining cases.
            for (LONG N = 0; Entries != nullptr && N < Entries->Count; N++) {
                auto* D = (PlvDirEntry*)Entries->Items[N];
                Names.push_back(Narrow(PlvDirEntry_Text(D, D->LongName)));
            }
            EXPECT_EQ(Members, Names);
        } else {
            // Entries parsed before the failure must not be handed out, or a caller would take
            // part of the folder for all of it.
            EXPECT_EQ(nullptr, Entries);
        }
        PlvHttp_FreeEntries(Entries);
        // The list has just been freed, so the operation must not keep a pointer to it when it is
        // released itself.
        Op.Results = nullptr;
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
    PlvListingReplyBytesMax = Bound;
    PlvSocketReceiveTimeout2 = Quiet;
}

}

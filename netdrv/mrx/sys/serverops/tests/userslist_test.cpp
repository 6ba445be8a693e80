// The server users list: fed by the listings of a request context through
// the item parser's hook, read back through the "PLVEAUSER1" record.
#include "userslist.h"

#include "servertest.h"

#include "propfind.h"
#include "propparse.h"

#include <string>

namespace {

// A net root named \PLV@Label\share for a request context.
struct LabelledContext {
    // Context points to NameView and NameView to the characters of Name, so the object must stay
    // where it was built. The buffer is taken after Name has its final text, since assigning could
    // move it.
    LabelledContext(PlvMapSession* Session, const std::u16string& Label) : Context(Session)
    {
        Name = u"\\PLV@" + Label + u"\\share";
        NameView.Buffer = Name.data();
        // Lengths are in bytes and leave out the terminator: \PLV@docs\share has 15 characters, so
        // 30.
        NameView.Length = NameView.MaximumLength = (USHORT)(Name.size() * sizeof(WCHAR));
        Context.NetRoot.pNetRootName = &NameView;
    }
    std::u16string Name;
    UNICODE_STRING NameView{};
    TestRxContext Context;
};

struct Found {
    NTSTATUS Status;
    std::string UserName;
    std::string DisplayName;
};

// The record is both question and answer: the tag and the handle go in, and the entry's names come
// back in the same buffer. It is zeroed first, so fields that are not filled in read as empty
// strings.
Found Lookup(PRX_CONTEXT Rx, ULONG Handle)
{
    UCHAR Record[PLV_EAUSER_RECORD_BYTES] = {};
    // Ten bytes are the tag without its terminating zero.
    memcpy(Record, "PLVEAUSER1", 10);
    memcpy(Record + PLV_EAUSER_HANDLE_OFFSET, &Handle, sizeof Handle);
    NTSTATUS Status = PlvUsersList_FindEntry(Rx, Rx->pFcb->pNetRoot, Record);
    return {Status, std::string((const char*)Record + PLV_EAUSER_NAME_OFFSET),
            std::string((const char*)Record + PLV_EAUSER_DISPLAY_OFFSET)};
}

// Builds a user reference as it stands in a listing. The names sit in CDATA, so they need no
// escaping.
std::string UserRef(ULONG Handle, const std::string& Name, const std::string& Display)
{
    return "<lvref handle=\"User-" + std::to_string(Handle) + "\"><username><![CDATA[" + Name +
           "]]></username><displayname><![CDATA[" + Display + "]]></displayname></lvref>";
}

void Add(PRX_CONTEXT Rx, ULONG Handle, const std::string& Ref)
{
    // Success does not prove that the user was stored: an overlong label and a list never set up
    // return it too. Tests must look the handle up to know.
    EXPECT_EQ(STATUS_SUCCESS, PlvUsersList_AddFromItem(Rx, Ref.data(), Ref.data() + Ref.size(), &Handle));
}

class UsersListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
    }
    void TearDown() override
    {
        // The list is emptied while PlvDevice and State are still in place.
        PlvUsersList_Clear(&State);
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    PlvDeviceState State{};
    PlvMapSession Session{};
};

}  // namespace

TEST_F(UsersListTest, LabelIsTheNetRootNameBetweenItsAtAndTheNextBackslash)
{
    struct Case {
        const char16_t* Name;
        const char16_t* Label;
    } Cases[] = {
        {u"\\PLV@docs\\share", u"docs"}, {u"\\PLV@docs", u"docs"}, {u"\\PLV@a@b\\s\\t", u"a@b"},
        {u"\\PLV@\\share", u""},         {u"\\server\\share", u""},
    };
    for (const Case& C : Cases) {
        // A UNICODE_STRING needs a writable buffer, hence the copy of the literal.
        std::u16string Name(C.Name);
        UNICODE_STRING View = {(USHORT)(Name.size() * 2), (USHORT)(Name.size() * 2), Name.data()};
        NET_ROOT Root{};
        Root.pNetRootName = &View;
        UNICODE_STRING Label;
        PlvNetRoot_GetLabel(&Root, &Label);
        // A name without a label may leave Buffer null, which std::u16string must not be given.
        // Length is in bytes and is halved to count characters. In the a@b case the second @ is
        // part of the label, because only a backslash ends it.
        EXPECT_EQ(std::u16string(C.Label), std::u16string(Label.Buffer == nullptr ? u"" : Label.Buffer, Label.Length / 2))
            << std::string(Name.begin(), Name.end());
    }
    // A net root without any name has to give an empty label as well.
    NET_ROOT Unnamed{};
    UNICODE_STRING Label;
    PlvNetRoot_GetLabel(&Unnamed, &Label);
    EXPECT_EQ(0, Label.Length);
}

// The first names seen for a handle stay; groups are kept per label, found
// ignoring case; a name that does not fit its field leaves it empty.
TEST_F(UsersListTest, FirstNamesStayPerServerLabel)
{
    LabelledContext Docs(&Session, u"docs"), DocsUpper(&Session, u"DOCS"), Other(&Session, u"other");
    Add(&Docs.Context.Rx, 5, UserRef(5, "alice", "Alice A."));
    // DOCS falls into the group of docs, where handle 5 is already known, so mallory must not
    // replace alice.
    Add(&DocsUpper.Context.Rx, 5, UserRef(5, "mallory", "Mallory"));
    // Handles 6 and 7 test the field limits from both sides: 39 characters fit the user name and
    // 40 do not, 79 fit the display name and 80 do not. The field that fits is kept while the
    // other stays empty.
    Add(&Docs.Context.Rx, 6, UserRef(6, std::string(39, 'u'), std::string(80, 'd')));
    Add(&Docs.Context.Rx, 7, UserRef(7, std::string(40, 'u'), std::string(79, 'd')));

    // Handle 8 was never added, and handle 5 was added under docs but not under other, so both
    // must be missing.
    struct Case {
        LabelledContext* Where;
        ULONG Handle;
        Found Want;
    } Cases[] = {
        {&Docs, 5, {STATUS_SUCCESS, "alice", "Alice A."}},
        {&DocsUpper, 5, {STATUS_SUCCESS, "alice", "Alice A."}},
        {&Docs, 6, {STATUS_SUCCESS, std::string(39, 'u'), ""}},
        {&Docs, 7, {STATUS_SUCCESS, "", std::string(79, 'd')}},
        {&Docs, 8, {STATUS_NO_SUCH_FILE, "", ""}},
        {&Other, 5, {STATUS_NO_SUCH_FILE, "", ""}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Handle);
        Found Got = Lookup(&C.Where->Context.Rx, C.Handle);
        EXPECT_EQ(C.Want.Status, Got.Status);
        EXPECT_EQ(C.Want.UserName, Got.UserName);
        EXPECT_EQ(C.Want.DisplayName, Got.DisplayName);
    }

    EXPECT_EQ(STATUS_SUCCESS, PlvUsersList_Clear(&State));
    // Clearing drops the groups, so even the first entry is gone.
    EXPECT_EQ(STATUS_NO_SUCH_FILE, Lookup(&Docs.Context.Rx, 5).Status);
}

// A label too long for a group's slot is not listed, so two such servers
// never share their users.
TEST_F(UsersListTest, OverlongLabelIsNotListed)
{
    // Exactly as long as a slot allows. Long and Long2 are one character longer and differ in that
    // character alone, so cutting them to the slot would make them one server.
    std::u16string Fits(PLV_SERVER_LABEL_CHARS, u'x');
    LabelledContext Long(&Session, Fits + u"1"), Long2(&Session, Fits + u"2"), Exact(&Session, Fits);
    Add(&Long.Context.Rx, 5, UserRef(5, "alice", "Alice"));
    Add(&Exact.Context.Rx, 6, UserRef(6, "bob", "Bob"));
    EXPECT_EQ(STATUS_NO_SUCH_FILE, Lookup(&Long.Context.Rx, 5).Status);
    EXPECT_EQ(STATUS_NO_SUCH_FILE, Lookup(&Long2.Context.Rx, 5).Status);
    EXPECT_EQ("bob", Lookup(&Exact.Context.Rx, 6).UserName);
}

TEST_F(UsersListTest, ListNeverSetUpHoldsNothing)
{
    // Zeroed but never passed through PlvDeviceState_Init. Adding, looking up and clearing must
    // all cope with that: nothing is kept and no call fails.
    PlvDeviceState Fresh{};
    PlvDevice = &Fresh;
    LabelledContext Docs(&Session, u"docs");
    Add(&Docs.Context.Rx, 5, UserRef(5, "alice", "Alice"));
    EXPECT_EQ(STATUS_NO_SUCH_FILE, Lookup(&Docs.Context.Rx, 5).Status);
    EXPECT_EQ(STATUS_SUCCESS, PlvUsersList_Clear(&Fresh));
    // Fresh ends with this test, so the global pointer must not be left on it.
    PlvDevice = &State;
}

namespace {

class UsersListServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        // Calls the root fixture's SetUp directly, because this test starts the server with a seed
        // of its own. In that seed alice appears just as the owner of the file and bob as owner or
        // modifier, so finding both shows that the two roles are read.
        PlvRootTest::SetUp();
        StartServer("{\"root\": \"Collection-1\", \"users\": ["
                    "{\"username\": \"alice\", \"password\": \"pw\", \"displayname\": \"Alice Adams\", \"handle\": \"User-5\"},"
                    "{\"username\": \"bob\", \"password\": \"pw\", \"displayname\": \"Bob Brown\", \"handle\": \"User-6\"}],"
                    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", "
                    "\"owner\": \"bob\", \"modified_by\": \"bob\", \"children\": ["
                    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", \"owner\": \"alice\", "
                    "\"modified_by\": \"bob\", \"versions\": [{\"document\": \"q1.doc\", \"content\": \"x\"}]}]}]}");
    }
    void TearDown() override
    {
        // The list is cleared before the base class takes down the state it hangs on.
        PlvUsersList_Clear(&State);
        ServerTest::TearDown();
    }
};

}  // namespace

// A listing of the emulated server through the item parser's hook, as
// driver entry sets it, names both users of its items.
TEST_F(UsersListServerTest, ListingNamesOwnersAndModifiers)
{
    ASSERT_EQ(STATUS_SUCCESS, Login());
    // Must run before the listing, since the parser hands over the users it meets through this
    // hook.
    UsersList_SetHooks();
    LabelledContext Docs(&Session, u"docs");
    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, u"Collection-12"));
    Op.RequestBits = 1;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_Propfind(&Docs.Context.Rx, &Op));
    // The entries and strings of the listing are released before the lookups, so the names found
    // below must be the list's own copies.
    PlvHttp_FreeEntries((PtrVector*)Op.Results);
    PlvServerOp_FreeStrings(&Op.Result);
    PlvServerOp_Free(&Op);

    // The list is asked by number: 5 and 6 are the numeric parts of User-5 and User-6 in the seed.
    Found Alice = Lookup(&Docs.Context.Rx, 5), Bob = Lookup(&Docs.Context.Rx, 6);
    EXPECT_EQ(STATUS_SUCCESS, Alice.Status);
    EXPECT_EQ("alice", Alice.UserName);
    EXPECT_EQ("Alice Adams", Alice.DisplayName);
    EXPECT_EQ(STATUS_SUCCESS, Bob.Status);
    EXPECT_EQ("bob", Bob.UserName);
    EXPECT_EQ("Bob Brown", Bob.DisplayName);
}

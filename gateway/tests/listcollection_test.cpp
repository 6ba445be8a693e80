// The collection listing task against the emulated server: its request and
// flags, the address and title a view shows, and the name-conflict check
// of an upload against the listing, decided by a recording resolver (or
// the outside default one) and acted on as the resolver's results say.
#include "gateway/content/itemlibrary.h"
#include "gateway/tasks/listcollection.h"
#include "requestfixture.h"
#include "resolvertesting.h"

#include "support/comptr.h"
#include "support/dispatchroot.h"
#include "support/records/itemhandle.h"

#include "lvgateway.h"

#include <string>
#include <vector>

namespace {

// Answers what the test sets and writes down each ResolveRemoteName, with
// the titles of the listing it was handed.
class RecordingResolver : public ResolverStub {
public:
    // The arguments of one call, kept as owned strings, since the path and the list belong to the
    // caller and the tests read them after the call has returned.
    struct Call {
        std::u16string Path;
        LONG Type, IsLast, CanShowError, CanAsk, CanAlwaysReplace;
        std::vector<std::u16string> Titles;
    };

    // Writes the call down before it answers, so a call counts in Calls even when Fails makes it
    // fail.
    HRESULT ResolveRemoteName(BSTR path, LONG type, IDispatch* list, LONG isLast, LONG canShowError, LONG canAsk,
                              LONG canAlwaysReplace, NAMECONFRES* result) override
    {
        Call Made{path != NULL ? path : u"", type, isLast, canShowError, canAsk, canAlwaysReplace, {}};
        ItemLibrary_ForEachItem(list, [&](IDispatch* item) {
            WString Title = ItemLibrary_GetText(item, u"Title");
            // An item without a title is kept as an empty string instead of being left out, so a
            // position in Titles stays the position in the listing.
            Made.Titles.push_back(Title.IsEmpty() ? u"" : Title.GetText());
            return S_OK;
        });
        Calls.push_back(Made);
        *result = Result;
        // The result is written on failure as well. A test can thus leave a telling result in
        // place and see that the failed HRESULT outweighs it.
        return Fails ? E_FAIL : S_OK;
    }
    HRESULT get_ReplacedItemHandle(BSTR* value) override { return Copy(Replaced, value); }
    // With NoComment the call succeeds and hands out a NULL BSTR, which is a different answer from
    // an allocated empty string.
    HRESULT get_VersionComment(BSTR* value) override
    {
        *value = NoComment ? NULL : SysAllocString(Comment.c_str());
        return S_OK;
    }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override
    {
        *value = Display;
        return S_OK;
    }

    NAMECONFRES Result = NAMECONFRES_NONE;
    std::u16string Replaced, Comment;
    BOOL NoComment = FALSE, Fails = FALSE;
    LVX_ERRDISP Display = ERRDISP_NONE;
    std::vector<Call> Calls;

private:
    // Makes a new BSTR on each call; by the COM rules the caller frees it.
    static HRESULT Copy(const std::u16string& text, BSTR* out)
    {
        *out = SysAllocString(text.c_str());
        return S_OK;
    }
};

class ListCollectionTest : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // looked for before its members are used here.
        if (HasFatalFailure())
            return;
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "GatewayItems.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        // The guest server reads no token; one is there so that no login is asked for.
        Access->cookieText = "Visitor=1";
        // With this flag the listing is asked for by PROPFIND; the first test takes it away and
        // gets the View page's address instead.
        Access->flags |= CLVAccessData::FlagLv2OrNoLv15;
        Resolver = LvComPtr_Make<RecordingResolver>();
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
    }
    // Undoes SetUp backwards. The task goes first, because it was made from the base fixture's
    // Sink and Source. Settings may be missing if the base SetUp stopped early, hence the check.
    void TearDown() override
    {
        Task.reset();
        if (Settings.Get() != NULL)
            Settings->put_NameConflictResolver(NULL);
        Resolver.Reset();
        RequestTest::TearDown();
    }
    // The task has listed the collection.
    void List(int number)
    {
        // Each call replaces the task of the call before. The ASSERT below leaves only this
        // function, so tests wrap List in ASSERT_NO_FATAL_FAILURE.
        Task = std::make_unique<CLvListCollection>(Sink.get(), &Source->User);
        ASSERT_EQ(Task->WaitForCompletion(number, ItemClassCollection), 0);
    }
    // What one check gave back. Ask and ReplaceAll go in as the caller's choices and hold what the
    // check made of them afterwards.
    struct Decision {
        LONG Status;
        int Handle;
        std::u16string Comment;
        LONG Ask, ReplaceAll;
    };
    Decision Check(const WCHAR* path, BOOL isFile, LONG ask, LONG replaceAll = 0)
    {
        // The handle starts at -1, which no case expects, so an expected 0 proves that the check
        // wrote it.
        Decision Out{0, -1, u"", ask, replaceAll};
        WString Comment;
        Out.Status = Task->CheckNameConflict(path, isFile, &Out.Handle, Comment, &Out.Ask, &Out.ReplaceAll);
        Out.Comment = Comment.IsEmpty() ? u"" : Comment.GetText();
        return Out;
    }

    LvComPtr<RecordingResolver> Resolver;
    std::unique_ptr<CLvListCollection> Task;
};

TEST_F(ListCollectionTest, TheListingGoesByXmlWithItsFlagsAndTellsItsAddressAndTitle)
{
    for (LONG Cache : {0, 1}) {
        Settings->EnableCache = Cache;
        ASSERT_NO_FATAL_FAILURE(List(11));
        // The two values differ in the lowest bit alone, which is set while the cache is enabled.
        EXPECT_EQ(Task->stepFlags, Cache ? 0x91u : 0x90u);
        // A PROPFIND goes out on both passes, with the cache enabled too.
        EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Collection-11 HTTP/1.1");
        EXPECT_NE(LastRequest().find("\r\nDepth: 1\r\n"), std::string::npos);
    }
    WString Text;
    // Asked of the task left by the last pass of the loop, whose collection is 11.
    Task->GetDisplayUrl(Text);
    EXPECT_EQ(std::u16string(Text.GetText()), Access->GetCgiBaseUrl() + u"View/Collection-11");
    WString Title;
    Task->GetTitle(Title);
    EXPECT_EQ(std::u16string(Title.GetText()), u"Harbour bridge");

    // The form command without the XML interface.
    Access->flags &= ~CLVAccessData::FlagLv2OrNoLv15;
    Settings->EnableCache = 0;
    Task = std::make_unique<CLvListCollection>(Sink.get(), &Source->User);
    // The result is left unchecked, because only the request line matters here.
    Task->WaitForCompletion(11, ItemClassCollection);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/View/Collection-11 HTTP/1.1");
}

TEST_F(ListCollectionTest, TheServerRootIsShownByItsAddressAndHost)
{
    // A new task's collection is the server's.
    Task = std::make_unique<CLvListCollection>(Sink.get(), &Source->User);
    WString Text, Title;
    Task->GetDisplayUrl(Text);
    EXPECT_EQ(std::u16string(Text.GetText()), Access->GetRootUrl());
    Task->GetTitle(Title);
    std::string Host = "127.0.0.1:" + std::to_string(Server.Port());
    EXPECT_EQ(std::u16string(Title.GetText()), std::u16string(Host.begin(), Host.end()));
    // No host can be taken from this address, so the title falls back to a fixed text.
    Access->serverAddress = u"nowhere";
    WString Home;
    Task->GetTitle(Home);
    EXPECT_EQ(std::u16string(Home.GetText()), u"[HOMEPAGE]");
}

TEST_F(ListCollectionTest, TheResolverIsAskedWithTheListingAndTheCallersChoices)
{
    ASSERT_NO_FATAL_FAILURE(List(11));
    Resolver->Display = ERRDISP_MSGBOX;
    // The ask value 0x11 is more than a yes or no; it must reach the resolver bit for bit, as
    // CanAsk shows below.
    Decision D = Check(u"C:\\up\\Plan.txt", TRUE, 0x11, 0);
    EXPECT_EQ(D.Status, LVOSTR_SUCCESS);
    EXPECT_EQ(D.Handle, 0);
    ASSERT_EQ(Resolver->Calls.size(), 1u);
    const RecordingResolver::Call& C = Resolver->Calls[0];
    EXPECT_EQ(C.Path, u"C:\\up\\Plan.txt");
    EXPECT_EQ(C.Type, ItemClassFile);
    EXPECT_EQ(C.IsLast, 0);
    // The settings' NoErrorDialog as it stands, not its negation.
    EXPECT_EQ(C.CanShowError, 1);
    EXPECT_EQ(C.CanAsk, 0x11);
    EXPECT_EQ(C.CanAlwaysReplace, 0);
    // The first title is that of Collection-11 itself, since a PROPFIND of depth 1 answers with
    // the collection and its members. The second item has no title.
    EXPECT_EQ(C.Titles, (std::vector<std::u16string>{u"Harbour bridge", u"", u"Plan.txt", u"Budget.csv"}));
    // The display type the resolver reports after its decision ends up in the settings.
    EXPECT_EQ(Settings->ErrorDisplayStatus, ERRDISP_MSGBOX);

    // The other side of both choices: isFile FALSE becomes the collection class, and replaceAll 1
    // is passed on.
    Check(u"C:\\up\\Drafts", FALSE, 0, 1);
    EXPECT_EQ(Resolver->Calls.back().Type, ItemClassCollection);
    EXPECT_EQ(Resolver->Calls.back().CanAlwaysReplace, 1);
}

TEST_F(ListCollectionTest, EachResultOfTheResolverGivesItsStatusAndHandle)
{
    ASSERT_NO_FATAL_FAILURE(List(11));
    struct Case {
        NAMECONFRES Result;
        const char16_t* Replaced;
        LONG Status;
        int Handle;
        const char16_t* Comment;
    };
    // Each row names an item to replace, yet the handle is taken only for SKIP and REPLACE:
    // File-20 gives 20, but RENAME with the same text gives 0. The comment, offered in each row,
    // is taken only when a document is replaced, so Collection-12 gives 12 and no comment.
    const Case Cases[] = {
        {NAMECONFRES_NONE, u"File-20", LVOSTR_SUCCESS, 0, u""},
        {NAMECONFRES_SKIP, u"File-20", LVOSTR_E_SKIP, 20, u""},
        {NAMECONFRES_REPLACE, u"File-20", LVOSTR_SUCCESS, 20, u"second thoughts"},
        {NAMECONFRES_REPLACE, u"Collection-12", LVOSTR_SUCCESS, 12, u""},
        {NAMECONFRES_RENAME, u"File-20", LVOSTR_SUCCESS, 0, u""},
        {NAMECONFRES_CANCEL, u"File-20", LVOSTR_E_CANCEL, 0, u""},
        {NAMECONFRES_FILEOPENERROR, u"File-20", LVOSTR_E_OPENFILE, 0, u""},
        {NAMECONFRES_FILELOCKED, u"File-20", LVOSTR_E_LOCALLOCK, 0, u""},
    };
    Resolver->Comment = u"second thoughts";
    for (const Case& C : Cases) {
        Resolver->Result = C.Result;
        Resolver->Replaced = C.Replaced;
        Decision D = Check(u"C:\\up\\Plan.txt", TRUE, 0);
        EXPECT_EQ(D.Status, C.Status) << C.Result;
        EXPECT_EQ(D.Handle, C.Handle) << C.Result;
        EXPECT_EQ(D.Comment, C.Comment) << C.Result;
        // The caller's two choices stay as they were; changing them is left to ALWAYSREPLACE.
        EXPECT_EQ(D.Ask, 0) << C.Result;
        EXPECT_EQ(D.ReplaceAll, 0) << C.Result;
    }
    // Result still holds FILELOCKED from the last row, so LVOSTR_E_FAIL can only come from the
    // failed call.
    Resolver->Fails = TRUE;
    EXPECT_EQ(Check(u"C:\\up\\Plan.txt", TRUE, 0).Status, LVOSTR_E_FAIL);
}

TEST_F(ListCollectionTest, AlwaysReplaceRemembersADocumentsCommentAndMarksTheChoice)
{
    ASSERT_NO_FATAL_FAILURE(List(11));
    Resolver->Result = NAMECONFRES_ALWAYSREPLACE;
    Resolver->Replaced = u"File-20";
    Resolver->Comment = u"batch";
    struct Case {
        const char* What;
        const char16_t* Replaced;
        BOOL NoComment;
        LONG Ask, AskAfter;
        const char16_t* Comment;
        DWORD Remembered;
    };
    // For a document 0x01 and 0x10 are cleared and 0x20 is set, other bits staying: 0x11 becomes
    // 0x20 and 0x40 becomes 0x60. The comment is taken and remembered only if 0x01 or 0x10 was
    // set, and the flags become 3 even when it is empty. For a folder 0x01 gives way to 0x10,
    // unless 0x20 is already there: 0x21 becomes 0x20.
    const Case Cases[] = {
        {"a document, asking", u"File-20", FALSE, 0x11, 0x20, u"batch", 3},
        {"a document, commenting", u"File-20", FALSE, 0x10, 0x20, u"batch", 3},
        {"a document without a comment", u"File-20", TRUE, 0x01, 0x20, u"", 3},
        {"a document, not asking", u"File-20", FALSE, 0x40, 0x60, u"", 0},
        {"a folder", u"Collection-12", FALSE, 0x01, 0x10, u"", 0},
        {"a folder once replace-all is chosen", u"Collection-12", FALSE, 0x21, 0x20, u"", 0},
    };
    for (const Case& C : Cases) {
        // The remembered comment lives in the settings and would carry over from one case to the
        // next.
        Settings->AutoVersionComment.Assign(u"");
        Settings->AutoVersionCommentFlags = 0;
        Resolver->Replaced = C.Replaced;
        Resolver->NoComment = C.NoComment;
        Decision D = Check(u"C:\\up\\Plan.txt", TRUE, C.Ask);
        EXPECT_EQ(D.Status, LVOSTR_SUCCESS) << C.What;
        EXPECT_EQ(D.ReplaceAll, 1) << C.What;
        EXPECT_EQ(D.Ask, C.AskAfter) << C.What;
        EXPECT_EQ(D.Comment, C.Comment) << C.What;
        EXPECT_EQ(Settings->AutoVersionCommentFlags, C.Remembered) << C.What;
        EXPECT_EQ(std::u16string(Settings->AutoVersionComment.IsEmpty() ? u"" : Settings->AutoVersionComment.GetText()),
                  C.Remembered != 0 ? C.Comment : u"")
            << C.What;
    }
}

TEST_F(ListCollectionTest, WithoutAListingNothingConflictsAndWithoutAResolverTheDefaultOneDecides)
{
    // No listing yet: the user's exchange holds none.
    Task = std::make_unique<CLvListCollection>(Sink.get(), &Source->User);
    // The recording resolver is still set and would write down a call, so the empty Calls below
    // shows that the check ends before asking anyone.
    Decision D = Check(u"C:\\up\\Plan.txt", TRUE, 0x11);
    EXPECT_EQ(D.Status, LVOSTR_SUCCESS);
    EXPECT_EQ(D.Handle, 0);
    EXPECT_TRUE(Resolver->Calls.empty());

    // The outside default resolver skips unless it is forced.
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    // Takes out the recording resolver that SetUp put in; the next check then has to turn to the
    // default one, registered just above.
    ASSERT_EQ(Settings->put_NameConflictResolver(NULL), S_OK);
    ASSERT_NO_FATAL_FAILURE(List(11));
    EXPECT_EQ(Check(u"C:\\up\\Plan.txt", TRUE, 0).Status, LVOSTR_E_SKIP);
}

}  // namespace

// The routing task record and what the task page derives from it: the
// description text parsed into the record, the due-date sentence against
// today's local date, the answer labels and page controls by task type,
// the tab titles and the page's proportional layout.
#include "views/routingtaskinfo.h"
#include "views/routingtaskview.h"
#include "views/rtvtabpage.h"

#include "itemcat.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Runs tables of cases over the task record and two free helper functions, without a server or a
// window. The fixture registers the item module first, so that a bare item carrying only a handle
// can be created. Parse takes that item together with the description text, and the request
// sentence, labels and control choices are then read back from the filled record. The due-date
// test skips Parse and assigns the date directly, while the caption and layout tests need no
// record. Lists and texts are flattened to plain strings so that one comparison covers content and
// order.
class RoutingTaskInfoTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a registration that never reports an exit code fails here too. A
        // fatal failure in SetUp keeps the test body from running, so no test goes on to create an
        // item from an unregistered class.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    // Nothing is loaded into the item: its handle is all these tests give it, and Parse needs that
    // to recognise a reference to the item itself.
    static LvComPtr<IItemObj> Document(const WCHAR* handle)
    {
        LvComPtr<IItemObj> Item;
        EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        LvBstr Handle(handle);
        Item->put_Handle(Handle.Get());
        return Item;
    }
    // A null text and an empty one compare alike, so the tables can write an empty string for a
    // field that was never filled.
    static std::u16string Text(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }
    // Flattens a list to handle=name; in list order. An empty list gives an empty string, but a
    // list holding one blank pair gives "=;", which keeps the two cases apart.
    static std::u16string Pairs(const CppObjList<WStringProp>& list)
    {
        std::u16string Out;
        for (int I = 0; I < list.GetCapacity(); I++) {
            WStringProp* Pair = NULL;
            // The loop runs up to the capacity, so a position that yields no element is skipped
            // rather than dereferenced.
            if (list.GetAt(I, &Pair) == S_OK)
                Out += Text(Pair->Value) + u"=" + Text(Pair->Name) + u";";
        }
        return Out;
    }
    // A UTC due date days away from now, in the server's layout.
    static std::u16string DueIn(int days)
    {
        SYSTEMTIME Now = {};
        GetSystemTime(&Now);
        FILETIME File = {};
        SystemTimeToFileTime(&Now, &File);
        // FILETIME counts units of 100 nanoseconds, so a day is 864,000,000,000 of them; the
        // product is formed in 64 bits because it would overflow an int. A negative day count
        // wraps when made unsigned, and the addition wraps back, so -3 gives the moment three days
        // earlier. The time of day in UTC stays the same.
        ULONGLONG Ticks = ((ULONGLONG)File.dwHighDateTime << 32 | File.dwLowDateTime) +
                          (ULONGLONG)((LONGLONG)days * 86400LL * 10000000LL);
        File.dwLowDateTime = (DWORD)Ticks;
        File.dwHighDateTime = (DWORD)(Ticks >> 32);
        SYSTEMTIME Due = {};
        FileTimeToSystemTime(&File, &Due);
        char Buffer[64];
        snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02uT%02u:%02u:%02uZ", Due.wYear, Due.wMonth, Due.wDay, Due.wHour,
                 Due.wMinute, Due.wSecond);
        // Digits and punctuation are plain ASCII, so widening char by char is a correct
        // conversion.
        return std::u16string(Buffer, Buffer + strlen(Buffer));
    }
};

TEST_F(RoutingTaskInfoTest, ADescriptionTextFillsTheRecordAndAMissingRequiredNameStopsIt)
{
    LvComPtr<IItemObj> Item = Document(u"File-20");
    struct Case {
        const char* Name;
        std::u16string Text;
        HRESULT Result;
        const WCHAR* TaskId;
        const WCHAR* RequestType;
        const WCHAR* TaskType;
        const WCHAR* Owner;    // handle=name;
        const WCHAR* Further;
        const WCHAR* Documents;
        const WCHAR* Body;
    };
    // The expected values show the order of the work. Without a subject the task id is already
    // stored, but the request type, owner and body stay empty although their lines are present.
    // For owners, "a;X [x]" gives a=X, the first goes to Owner and later ones to FurtherOwners;
    // "c;Z" has no bracket and keeps its handle with an empty name. A reference without a
    // semicolon still adds a blank pair, and the backslash and n in a body stay two characters.
    const Case Cases[] = {
        {"the four lines", u"taskid=7\r\nsubject=Check\r\nrequesttype=Request\r\ntasktype=review\r\n", S_OK, u"7",
         u"Request", u"review", u"=;", u"", u"", u""},
        {"no subject", u"taskid=7\r\nrequesttype=Request\r\nowner=u1; A [a]\r\nbody=b\r\n", E_FAIL, u"7", u"", u"",
         u"=;", u"", u"", u""},
        {"two owners, one without brackets",
         u"taskid=1\r\nsubject=S\r\nrequesttype=R\r\nowner=a;X [x]\r\nowner=b;Y [y]\r\nowner=c;Z\r\n", S_OK, u"1", u"R",
         u"", u"a=X;", u"b=Y;c=;", u"", u""},
        {"the item's own ref dropped, titles trimmed, a ref without ; kept",
         u"taskid=2\r\nsubject=S\r\nrequesttype=R\r\nlvref=File-20; Mine\r\nlvref=File-21;  Budget.csv \r\n"
         u"lvref=bare\r\nbody=line\\nnext\r\n",
         S_OK, u"2", u"R", u"", u"=;", u"", u"File-21=Budget.csv;=;", u"line\\nnext"},
        {"a last line without CR LF is not read", u"taskid=3\r\nsubject=S\r\nrequesttype=R\r\nbody=unended", S_OK,
         u"3", u"R", u"", u"=;", u"", u"", u""},
        {"names are whole and case-sensitive", u"TaskId=9\r\ntaskidx=8\r\ntaskid=4\r\nsubject=S\r\nrequesttype=R\r\n",
         S_OK, u"4", u"R", u"", u"=;", u"", u"", u""},
    };
    for (const Case& C : Cases) {
        RoutingTaskInfo2 Task;
        EXPECT_EQ(Task.Parse(Item.Get(), C.Text.c_str()), C.Result) << C.Name;
        // The handle is expected even where Parse fails, so it does not depend on the required
        // lines.
        EXPECT_EQ(Text(Task.ItemHandle), u"File-20") << C.Name;
        EXPECT_EQ(Text(Task.TaskId), C.TaskId) << C.Name;
        EXPECT_EQ(Text(Task.RequestType), C.RequestType) << C.Name;
        EXPECT_EQ(Text(Task.TaskType), C.TaskType) << C.Name;
        // Owner is a single pair, not a list, so a task without an owner reads "=;" here while the
        // empty lists read as nothing.
        EXPECT_EQ(Text(Task.Owner.Value) + u"=" + Text(Task.Owner.Name) + u";", C.Owner) << C.Name;
        EXPECT_EQ(Pairs(Task.FurtherOwners), C.Further) << C.Name;
        EXPECT_EQ(Pairs(Task.OtherDocuments), C.Documents) << C.Name;
        EXPECT_EQ(Text(Task.Body), C.Body) << C.Name;
    }
}

TEST_F(RoutingTaskInfoTest, TheDueDateIsTodayOverdueFutureOrNoneWhenItCannotBeRead)
{
    struct Case {
        std::u16string Due;
        const WCHAR* Text;
        BOOL Overdue;
    };
    // The sentence has no singular form, hence "1 days". The unreadable dates fail in different
    // ways: two are too short, "next Tuesday at noon" has the 20 characters of a full date but not
    // its layout, and month 13 with day 45 has the layout but is no calendar date. All of them
    // read like an empty date and leave the flag alone.
    const Case Cases[] = {
        {DueIn(0), u"This request is due today.", FALSE},
        {DueIn(-3), u"This request is overdue by 3 days.", TRUE},
        {DueIn(-1), u"This request is overdue by 1 days.", TRUE},
        {DueIn(5), u"This request is due in 5 days.", FALSE},
        {u"", u"This request has no due date.", FALSE},
        {u"2026-12-20", u"This request has no due date.", FALSE},
        {u"2026-12-20T12:00:", u"This request has no due date.", FALSE},
        {u"next Tuesday at noon", u"This request has no due date.", FALSE},
        {u"2026-13-45T12:00:00Z", u"This request has no due date.", FALSE},
    };
    for (const Case& C : Cases) {
        RoutingTaskInfo2 Task;
        Task.DueDate.Assign(C.Due.c_str());
        // Cleared for each case because GetDueText does not clear it; a caller that reuses the
        // variable would carry an earlier TRUE along.
        BOOL Overdue = FALSE;
        EXPECT_EQ(std::u16string(Task.GetDueText(&Overdue)), C.Text) << (const char*)WString(C.Due.c_str()).GetNarrow();
        EXPECT_EQ(Overdue, C.Overdue) << (const char*)WString(C.Due.c_str()).GetNarrow();
    }
    // The flag is only ever set.
    RoutingTaskInfo2 Task;
    Task.DueDate.Assign(DueIn(2).c_str());
    // A date two days ahead is not overdue, so the TRUE still found afterwards is the caller's
    // own.
    BOOL Overdue = TRUE;
    Task.GetDueText(&Overdue);
    EXPECT_TRUE(Overdue);
}

TEST_F(RoutingTaskInfoTest, EachTaskTypeHasItsSentenceLabelsAndControls)
{
    struct Case {
        const WCHAR* Type;
        const WCHAR* Request;
        const WCHAR* Labels[3];
        BOOL DueDate, Negate;
    };
    // An empty second label goes with an unused negative button in the three types that have no
    // refusal. Information is the one type here without a due date. An unknown type such as
    // Escalation gets no sentence and no labels, yet both controls still count as used.
    const Case Cases[] = {
        {u"Approval", u"Bob Baker has requested that you approve or disapprove this document.",
         {u"Approved", u"Disapproved", u"Respond Later"}, TRUE, TRUE},
        {u"review", u"Bob Baker has requested that you review this document.", {u"Reviewed", u"", u"Review Later"},
         TRUE, FALSE},
        {u"Acknowledge", u"Bob Baker has requested that you acknowledge receipt of this document.",
         {u"Acknowledged", u"", u"Acknowledge Later"}, TRUE, FALSE},
        {u"Information", u"Bob Baker has brought to your attention the following information about this document.",
         {u"Remove", u"", u"Remove Later"}, FALSE, FALSE},
        {u"Escalation", u"", {u"", u"", u""}, TRUE, TRUE},
    };
    LvComPtr<IItemObj> Item = Document(u"File-20");
    for (const Case& C : Cases) {
        RoutingTaskInfo2 Task;
        // The sentences open with the owner's name as Parse leaves it: the blank after the
        // semicolon and the bracketed part are gone.
        std::u16string Description = u"taskid=1\r\nsubject=S\r\nrequesttype=Request\r\nowner=User-6; Bob Baker [bob]\r\n"
                                     u"tasktype=" + std::u16string(C.Type) + u"\r\n";
        ASSERT_EQ(Task.Parse(Item.Get(), Description.c_str()), S_OK);
        EXPECT_EQ(std::u16string(Task.GetRequestText()), C.Request) << (const char*)WString(C.Type).GetNarrow();
        // The labels are indexed by distance from ResponseAffirm, so the three response constants
        // must stay consecutive and in the order of the table.
        for (int Button = ResponseAffirm; Button <= ResponseDefer; Button++)
            EXPECT_EQ(std::u16string(Task.GetResponseLabel(Button)), C.Labels[Button - ResponseAffirm])
                << (const char*)WString(C.Type).GetNarrow() << " button " << Button;
        EXPECT_EQ(Task.IsControlUsed(ControlDueDate), C.DueDate) << (const char*)WString(C.Type).GetNarrow();
        EXPECT_EQ(Task.IsControlUsed(ControlNegate), C.Negate) << (const char*)WString(C.Type).GetNarrow();
        EXPECT_FALSE(Task.IsControlUsed(ControlDocumentList)) << "no other document";
        // Another document of the routing: the list button and the note, whatever the type.
        std::u16string WithOther = Description + u"lvref=File-21; Budget.csv\r\n";
        // The same record is parsed again with one more line. File-21 differs from the item's own
        // handle File-20, so it counts as another document.
        ASSERT_EQ(Task.Parse(Item.Get(), WithOther.c_str()), S_OK);
        EXPECT_TRUE(Task.IsControlUsed(ControlDocumentList));
        // An unknown type has no sentence to which the note could be added.
        if (C.Request[0] != 0) {
            EXPECT_NE(std::u16string(Task.GetRequestText()).find(
                          u" and other documents (click the button to see the list)."),
                      std::u16string::npos);
        }
    }
}

TEST_F(RoutingTaskInfoTest, LongSubjectsAreCutAtABlankOrAfterSeventySixCharacters)
{
    std::u16string Late(100, u'x'), Early(100, u'y'), Exact(79, u'z'), Long(80, u'w');
    Late[90] = u' ';
    Early[30] = u' ';
    struct Case {
        std::u16string Text, Title;
    };
    // 79 characters pass unchanged and 80 are cut. The blank at 90 is used as the cut, giving 90
    // characters and the dots, while the one at 30 is too early and the text is cut at 76, which
    // makes 79 with the dots.
    const Case Cases[] = {
        {Late, Late.substr(0, 90) + u"..."},
        {Early, Early.substr(0, 76) + u"..."},
        {Exact, Exact},
        {Long, Long.substr(0, 76) + u"..."},
        {u"", u""},
    };
    for (const Case& C : Cases) {
        WString Title;
        ShortenCaption(C.Text.c_str(), Title);
        EXPECT_EQ(Text(Title), C.Title) << C.Text.size() << " characters";
    }
}

TEST_F(RoutingTaskInfoTest, LayoutCoordinatesArePixelsPercentagesOrDistancesFromTheFarEdge)
{
    struct Case {
        LONG Value;
        int Size, Expected;
    };
    // LayoutPercent is a flag combined with the number: 48 percent of 333 is 159.84, and the
    // fraction is dropped to give 159. A negative value counts back from the far edge, so -4 of
    // 100 is 96; zero stays at the near edge.
    const Case Cases[] = {
        {5, 100, 5}, {LayoutPercent | 50, 100, 50}, {-4, 100, 96}, {LayoutPercent | 48, 333, 159}, {0, 0, 0},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ResolveLayoutCoordinate(C.Value, C.Size), C.Expected) << C.Value << " of " << C.Size;
}

}  // namespace

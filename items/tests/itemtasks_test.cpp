// Task loads and task updates against the emulated server: a user's tasks
// listed with their attributes, a document's task descriptions through the
// current user's item, an answer to a task that the server keeps, and the
// failures of tasks the user does not have.
#include "items/itemstatus.h"
#include "items/propvalues.h"
#include "items/taskrequests.h"
#include "operationtesting.h"
#include "serverdouble.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

// The cast is needed because 0x80000001 does not fit a positive LONG. Values passes this as the
// type argument of get_CustomProp and expects an object back in the VARIANT, an enumerator of
// texts, not a single string.
constexpr LONG MultiText = (LONG)0x80000001;

// The helpers reach the code from two sides: Values, LoadTasks and Answer go through the item's
// COM interface, while StoredTask, Count and LintEach look at what the server kept and was sent. A
// test can so tell a wrong request from a wrong reading of the reply.
class ItemTasksTest : public ItemOperationTest {
protected:
    void SetUp() override
    {
        ItemOperationTest::SetUp();
        StartWith("routing.json");
    }
    // The list comes back empty for a failed call, for S_FALSE, for a value that is no object and
    // for an object without IEnumPropValues. Tests therefore assert the size before they index the
    // result.
    static std::vector<std::u16string> Values(IItemObj* item, const WCHAR* name)
    {
        LvVariant List;
        HRESULT Hr = item->get_CustomProp(LvBstr(name).Get(), MultiText, List.Get());
        std::vector<std::u16string> Out;
        LvComPtr<IEnumPropValues> Entries;
        // The order matters: pdispVal may be read once vt says VT_DISPATCH, and a VT_DISPATCH
        // variant can still hold NULL.
        if (Hr == S_OK && List.Value.vt == VT_DISPATCH && List.Value.pdispVal != NULL &&
            SUCCEEDED(List.Value.pdispVal->QueryInterface(IID_IEnumPropValues, Entries.PutVoid())))
            Out = LvValueTexts(Entries.Get());
        return Out;
    }
    static LONG LoadTasks(IItemObj* item, LONG flags, LONG* status)
    {
        VARIANT Flags;
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        Flags.lVal = flags;
        return item->LVLoadProps2(Flags, status);
    }
    // Sets one field of an update, so that "taskid" becomes the property "LVXTaskUpdate taskid".
    // The tests set all fields of an answer first and then call LVSaveProps once for the whole.
    static void Answer(IItemObj* user, const WCHAR* field, const WCHAR* value)
    {
        std::u16string Name = std::u16string(u"LVXTaskUpdate ") + field;
        LvBstr Text(Name.c_str());
        TestArg Value(TestText(value));
        EXPECT_EQ(user->put_CustomProp(Text.Get(), 1, Value), S_OK);
    }
    // A field of the server's record of the task, printed by Python.
    std::string StoredTask(const std::string& taskid, const std::string& field)
    {
        // The id and the field name go into the Python source as they are, so neither may hold a
        // quote. An id that is not in the repository makes [0] raise an error. Booleans come out
        // in Python's spelling, "True" or "False".
        return Repository("", "[t for t in json.load(open(r+'/repository.json'))['tasks'] if t['taskid']=='" +
                                  taskid + "'][0]['" + field + "']");
    }
    // Counts lines, not occurrences: a line holding the text twice adds one. The match is on a
    // substring, so "User-5" would also count a request to User-50.
    size_t Count(const std::string& part) const
    {
        size_t Found = 0;
        for (const std::string& Line : Requests())
            Found += Line.find(part) != std::string::npos;
        return Found;
    }
    // xmllint's word on each request from the first'th whose line holds
    // the text; "" when every body is well-formed.
    std::string LintEach(const std::string& part, size_t first = 0)
    {
        // The result is also "" when no line matches or first lies past the end, so a test must
        // check with Count that the requests were made at all.
        std::vector<std::string> Lines = Requests();
        std::string Out;
        for (size_t At = first; At < Lines.size(); At++)
            if (Lines[At].find(part) != std::string::npos) {
                std::string Lint = LintBody(Lines[At]);
                if (!Lint.empty())
                    Out += Lint + " in " + Lines[At] + "\n";
            }
        return Out;
    }
    // Callers end the part with \r\n to pin the end of a value: "taskid=7\r\n" does not match a
    // line "taskid=70".
    static bool Has(const std::u16string& text, const std::u16string& part)
    {
        return text.find(part) != std::u16string::npos;
    }
};

TEST_F(ItemTasksTest, TheUsersTasksAreListedWithTheirAttributes)
{
    // Bound takes a type and an id: 14 is used here for users, 3 for documents and 2 for a folder.
    // User 5 is alice.
    IItemObj* Alice = Bound(14, 5);
    // The start value 99 shows that the call wrote the 0 expected below. Where a failure is
    // expected, the tests start from 0 instead.
    LONG Status = 99;
    ASSERT_EQ(LoadTasks(Alice, 0x500, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    // The list and one request for the nine attributes.
    EXPECT_EQ(Count("PROPFIND/User-5"), 2u);
    EXPECT_EQ(LintEach("PROPFIND/User-5"), "");
    std::vector<std::u16string> Listed = Values(Alice, u"LVX Tasks");
    ASSERT_EQ(Listed.size(), 3u) << "bob's task is not alice's";
    EXPECT_EQ(Listed[0], u"taskid=7\r\nsubject=Review the plan\r\nrequesttype=Request\r\n");
    std::vector<std::u16string> Described = Values(Alice, u"LVX TaskDescriptions");
    ASSERT_EQ(Described.size(), 3u);
    // The two lvref lines stand in one string, so their order and adjacency are checked too.
    for (const char16_t* Part :
         {u"taskid=7\r\n", u"lvref=File-20; Plan.txt\r\nlvref=File-21; Budget.csv\r\n",
          u"owner=User-6; Bob Baker [bob]\r\n", u"tasktype=Review\r\n", u"duedate=2026-12-20T12:00:00Z\r\n",
          u"body=Please check the dates\r\n", u"recipientstatus=pending\r\n"}) {
        EXPECT_TRUE(Has(Described[0], Part)) << std::string(Part, Part + std::char_traits<char16_t>::length(Part));
    }
    // The comment holds characters that XML reserves and "]]>", which ends a CDATA section. It
    // must come through the reply unchanged.
    EXPECT_TRUE(Has(Described[2], u"comment=draft <1> & ]]> more\r\n"));
    EXPECT_TRUE(Has(Described[2], u"isprivate=1\r\n"));
    EXPECT_FALSE(Has(Described[1], u"isprivate"));
    // As children: one item per task, its first document's handle and title.
    ASSERT_EQ(LoadTasks(Alice, 0xD00, &Status), S_OK) << Status;
    LvComPtr<IDispatch> List;
    // The list the item holds, not a listing of the server.
    ASSERT_EQ(Alice->EnumObjects(0x20000000, List.Put()), S_OK);
    std::vector<std::u16string> Children;
    LvComPtr<IEnumObj> Items;
    ASSERT_EQ(List->QueryInterface(IID_IEnumObj, Items.PutVoid()), S_OK);
    LONG End = 0;
    Items->reset(&End);
    for (LvComPtr<IDispatch> Child; Items->Next(&End, Child.Put()) == S_OK && Child;) {
        LvComPtr<IItemObj> Task;
        Child->QueryInterface(IID_IItemObj, Task.PutVoid());
        // Task 7 refers to File-20 and File-21 but gives one child, "File-20 Plan.txt Review the
        // plan".
        Children.push_back(Text(Task.Get(), &IItemObj::get_Handle) + u" " + Text(Task.Get(), &IItemObj::get_Title) +
                           u" " + Custom(Task.Get(), u"LVXTask subject"));
    }
    Items.Reset();
    List.Reset();
    EXPECT_EQ(Children, (std::vector<std::u16string>{u"File-20 Plan.txt Review the plan",
                                                     u"File-21 Budget.csv Budget noted",
                                                     u"File-22 Design.txt Approve the design"}));
}

TEST_F(ItemTasksTest, ADocumentsTasksComeThroughTheCurrentUser)
{
    LvComPtr<ServerDouble> Map = LvComPtr_Make<ServerDouble>(u"http://127.0.0.1/");
    Map->ThisUser = [this]() -> IDispatch* {
        IItemObj* User = Bound(14, 5);
        // The caller owns a returned COM pointer and will release it, while the one from Bound is
        // borrowed. Without this AddRef that release would take a reference the fixture still
        // counts on.
        User->AddRef();
        return User;
    };
    struct Case {
        LONG Document;
        HRESULT Result;
        LONG Status;
        size_t Descriptions;
    } Cases[] = {
        // Task 7 names Plan.txt first; task 8 is no request.
        {20, S_OK, 0, 1},
        {21, S_OK, 0, 1},
        // No task refers to the notes.
        {23, S_FALSE, 4, 0},
    };
    for (const Case& C : Cases) {
        IItemObj* Document = Bound(3, C.Document);
        ASSERT_EQ(Document->AttachServerMap(static_cast<IDispatch*>(Map.Get()), VARIANT_TRUE), S_OK);
        // Requests pile up over the cases, so each case measures from its own start: Before for
        // the count, Sent for the first line to lint.
        size_t Before = Count("PROPFIND/User-5");
        size_t Sent = Requests().size();
        LONG Status = 99;
        EXPECT_EQ(LoadTasks(Document, 0x600, &Status), C.Result) << C.Document;
        EXPECT_EQ(Status, C.Status) << C.Document;
        std::vector<std::u16string> Described = Values(Document, u"LVX TaskDescriptions");
        ASSERT_EQ(Described.size(), C.Descriptions) << C.Document;
        if (C.Descriptions == 0)
            continue;
        EXPECT_TRUE(Has(Described[0], u"taskid=7\r\n")) << C.Document;
        EXPECT_TRUE(Has(Described[0], u"tasktype=Review\r\n")) << C.Document;
        // The list, the tasks' documents and eight attributes.
        EXPECT_EQ(Count("PROPFIND/User-5"), Before + 3) << C.Document;
        EXPECT_EQ(LintEach("PROPFIND/User-5", Sent), "") << C.Document;
        // The task whose first document this is leaves its fields here.
        EXPECT_EQ(Custom(Document, u"LVXTask subject"), C.Document == 20 ? u"Review the plan" : u"(none)");
    }
    // One ThisUser for each case, also for the document without tasks, and nothing else asked of
    // the map.
    EXPECT_EQ(Map->Created, (std::vector<std::u16string>{u"ThisUser", u"ThisUser", u"ThisUser"}));
}

TEST_F(ItemTasksTest, AnAnswerToATaskReachesTheServer)
{
    // A comment kept on the task.
    IItemObj* Alice = Bound(14, 5);
    Answer(Alice, u"taskid", u"7");
    Answer(Alice, u"action", u"settaskcomment");
    Answer(Alice, u"comment", u"dates <checked> ]]> & fine");
    Answer(Alice, u"isprivate", u"TRUE");
    LONG Status = 99;
    ASSERT_EQ(Alice->LVSaveProps(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    // 207 is WebDAV's Multi-Status. The error code keeps the HTTP status even when the save
    // succeeds and Status is 0.
    EXPECT_EQ(Number(Alice, &IItemObj::get_LVErrorCode), 207);
    EXPECT_EQ(LintBody(Requests().back()), "");
    EXPECT_EQ(StoredTask("7", "comment"), "dates <checked> ]]> & fine");
    EXPECT_EQ(StoredTask("7", "isprivate"), "True");
    // Read back through a new load.
    IItemObj* Reader = Bound(14, 5);
    ASSERT_EQ(LoadTasks(Reader, 0x500, &Status), S_OK) << Status;
    std::vector<std::u16string> Described = Values(Reader, u"LVX TaskDescriptions");
    ASSERT_FALSE(Described.empty());
    EXPECT_TRUE(Has(Described[0], u"comment=dates <checked> ]]> & fine\r\n"));

    // An approval closes the task: no list shows it again.
    IItemObj* Approver = Bound(14, 5);
    Answer(Approver, u"taskid", u"9");
    Answer(Approver, u"action", u"removetask");
    Answer(Approver, u"status", u"Approved");
    Answer(Approver, u"comment", u"");
    ASSERT_EQ(Approver->LVSaveProps(&Status), S_OK) << Status;
    // The field set as "status" is kept by the server as recipientstatus. The closed task stays in
    // the repository with open set to False, which is why StoredTask still finds it.
    EXPECT_EQ(StoredTask("9", "recipientstatus"), "Approved");
    EXPECT_EQ(StoredTask("9", "open"), "False");
    IItemObj* Again = Bound(14, 5);
    ASSERT_EQ(LoadTasks(Again, 0x100, &Status), S_OK) << Status;
    std::vector<std::u16string> Listed = Values(Again, u"LVX Tasks");
    ASSERT_EQ(Listed.size(), 2u);
    EXPECT_TRUE(Has(Listed[0], u"taskid=7\r\n"));
    EXPECT_TRUE(Has(Listed[1], u"taskid=8\r\n"));
}

TEST_F(ItemTasksTest, TasksTheUserDoesNotHaveFail)
{
    // Task 10 is bob's. The last case names its rightful user, but the session is alice's, so
    // matching user and task is not enough.
    const struct {
        const char* Case;
        LONG User;
        const WCHAR* TaskId;
        const WCHAR* Action;
    } Updates[] = {
        {"a task the server does not know", 5, u"99", u"settaskcomment"},
        {"another user's task", 5, u"10", u"settaskcomment"},
        {"the tasks of another user", 6, u"10", u"removetask"},
    };
    for (const auto& U : Updates) {
        IItemObj* User = Bound(14, U.User);
        Answer(User, u"taskid", U.TaskId);
        Answer(User, u"action", U.Action);
        Answer(User, u"comment", u"not mine");
        LONG Status = 0;
        EXPECT_EQ(User->LVSaveProps(&Status), S_FALSE) << U.Case;
        EXPECT_NE(Status, 0) << U.Case;
    }
    // Two of the updates aimed at task 10, one to comment and one to remove it. Neither may leave
    // a trace.
    EXPECT_EQ(StoredTask("10", "comment"), "");
    EXPECT_EQ(StoredTask("10", "open"), "True");
    // Bob's list is not alice's to read.
    IItemObj* Bob = Bound(14, 6);
    LONG Status = 0;
    // A refused list is E_FAIL, unlike the S_FALSE of a document that no task refers to.
    EXPECT_EQ(LoadTasks(Bob, 0x100, &Status), E_FAIL);
    EXPECT_NE(Status, 0);
    // Only users and documents have tasks.
    IItemObj* Folder = Bound(2, 11);
    // The folder is turned down before anything is sent, so the request count must not move.
    size_t Before = Requests().size();
    EXPECT_EQ(LoadTasks(Folder, 0x100, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Requests().size(), Before);
}

}  // namespace

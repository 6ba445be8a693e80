// The task base against the emulated server: one step run to its end while
// the thread's messages are pumped, its result handle, the owner's
// completion or closing report, the login hook, a quit during the wait.
#include "clienttesting.h"
#include "gateway/content/itemlibrary.h"
#include "itemprobe.h"
#include "gateway/tasks/lvtask.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/tasks/lvtaskgetprops.h"
#include "gateway/objects/lvuser.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class TaskOwner : public CAdviseSink {
public:
    explicit TaskOwner(GatewayEventSource* source) : Source(source) {}
    void OnStart(LONG) override { Heard.push_back("start"); }
    void OnConnected() override { Heard.push_back("connected"); }
    void OnTransfer(LONG, LONG, LONG*) override {}
    void OnProgress(LONG, LONG, LONG*) override {}
    void OnComplete(int status, int) override { Heard.push_back("complete " + std::to_string(status)); }
    void OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) override {}
    void OnClosed(int status, int) override { Heard.push_back("closed " + std::to_string(status)); }
    void OnStatusValues(LONG, LONG) override {}
    HRESULT GetEventSource(GatewayEventSource** out) override
    {
        *out = Source;
        return S_OK;
    }
    GatewayEventSource* Source;
    std::vector<std::string> Heard;
};

// A GET of Get/<handle> below the base it is given.
class HandleGet : public CLvObjGet {
public:
    using CLvObjGet::CLvObjGet;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override
    {
        SetTargetHandle(type, number, flags);
        WString Url;
        HRESULT Built = BuildCommandUrl(Url, u"Get", baseUrl, TRUE);
        if (Built != 0)
            return Built;
        return SendRequest(Url.GetText());
    }
};

class GetTask : public CLvTask {
public:
    using CLvTask::CLvTask;
    int CreateRequest() override
    {
        if (FailCreation)
            return LVOSTR_E_SYSRES;
        request = new HandleGet(user->accessData, this, user->settings);
        return CLvTask::CreateRequest();
    }
    BOOL FailCreation = FALSE;
};

class TaskTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        Access->SetSettings(Settings.Get());
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        // A token the guest server does not read, so that no login is asked for.
        Access->cookieText = "Visitor=1";
        Settings->AddLVCGI = 1;
    }
    void TearDown() override
    {
        Access.Reset();
        HttpClientTest::TearDown();
    }
    LvComPtr<CLVAccessData> Access;
};

TEST_F(TaskTest, AStepRunsToItsEndWhileMessagesArePumped)
{
    // A record of its own pair reports to OnComplete, a bulk task's to OnClosed.
    for (BOOL Given : {FALSE, TRUE}) {
        SCOPED_TRACE(Given);
        CLvUser User(Access.Get(), Settings.Get());
        User.pairMark = Given ? 1 : 0;
        TaskEventSource Source(Owner.Window, User);
        TaskOwner Sink(&Source);
        GetTask Task(&Sink, &User);
        EXPECT_FALSE(Task.showStatus);
        EXPECT_EQ(Task.WaitForCompletion(20, ItemClassFile), LVOSTR_SUCCESS);
        EXPECT_EQ(Task.request, nullptr);
        EXPECT_EQ(Task.resultType, ItemClassFile);
        EXPECT_EQ(Task.resultNumber, 20);
        EXPECT_EQ(Task.stepType, ItemClassFile);
        EXPECT_EQ(Task.stepNumber, 20);
        EXPECT_EQ(Settings->TaskMark, 0u);
        std::vector<std::string> Expected = {"start", "connected", Given ? "closed 0" : "complete 0"};
        EXPECT_EQ(Sink.Heard, Expected);
        EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/Get/File-20 HTTP/1.1");
    }
}

TEST_F(TaskTest, AnItemsTypesBecomeTheStepsFlags)
{
    CLvUser User(Access.Get(), Settings.Get());
    TaskEventSource Source(Owner.Window, User);
    TaskOwner Sink(&Source);
    GetTask Task(&Sink, &User);
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    Item->SetNumber(u"TypeNum", ItemClassFile);
    Item->SetNumber(u"HandleNum", 20);
    Item->SetNumber(u"BaseTypeNum", ItemClassCollection);
    EXPECT_EQ(Task.RunForItem(Item.Get()), LVOSTR_SUCCESS);
    EXPECT_EQ(Task.stepFlags, ((DWORD)ItemClassCollection << 16) | ItemClassFile);
    EXPECT_EQ(Task.resultNumber, 20);
}

TEST_F(TaskTest, AFailedStepEndsTheWaitWithItsStatus)
{
    CLvUser User(Access.Get(), Settings.Get());
    TaskEventSource Source(Owner.Window, User);
    TaskOwner Sink(&Source);
    GetTask Task(&Sink, &User);
    EXPECT_EQ(Task.WaitForCompletion(999, ItemClassFile), LVOSTR_E_HTTP);
    EXPECT_EQ(Sink.Heard.back(), "closed -400");
    // A request that cannot be made is not waited for.
    Task.FailCreation = TRUE;
    size_t Sent = RequestLines().size();
    EXPECT_EQ(Task.WaitForCompletion(20, ItemClassFile), LVOSTR_E_SYSRES);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(TaskTest, WithoutAnAuthTokenTheRecordIsAskedToLogIn)
{
    Access->cookieText.clear();
    CLvUser User(Access.Get(), Settings.Get());
    TaskEventSource Source(Owner.Window, User);
    TaskOwner Sink(&Source);
    GetTask Task(&Sink, &User);
    EXPECT_EQ(Task.WaitForCompletion(20, ItemClassFile), LVOSTR_E_FAIL);
    EXPECT_TRUE(Sink.Heard.empty());
    EXPECT_TRUE(RequestLines().empty());
}

TEST_F(TaskTest, AQuitDuringTheWaitAbortsTheRequest)
{
    CLvUser User(Access.Get(), Settings.Get());
    TaskEventSource Source(Owner.Window, User);
    TaskOwner Sink(&Source);
    GetTask Task(&Sink, &User);
    ASSERT_TRUE(PostMessageW(Owner.Window, WM_CLOSE, 0, 0));
    EXPECT_EQ(Task.WaitForCompletion(20, ItemClassFile), LVOSTR_E_CANCEL);
    EXPECT_EQ(Task.status, LVOSTR_E_CANCEL);
    // The aborted exchange ends once, as cancelled.
    Run(2000);
    MSG Message;
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&Message);
    EXPECT_EQ(Task.request, nullptr);
    EXPECT_EQ(Sink.Heard.back(), "closed -1");
}

// The property-reading task fills an item's record with what the server
// holds of the document: the core and class properties its masks name and
// the named properties its record already has.
TEST_F(TaskTest, ThePropertyTaskWritesTheServersPropertiesIntoTheItem)
{
    Access->flags |= CLVAccessData::FlagLv2OrNoLv15;
    CLvUser User(Access.Get(), Settings.Get());
    TaskEventSource Source(Owner.Window, User);
    TaskOwner Sink(&Source);
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    Item->SetNumber(u"TypeNum", ItemClassFile);
    Item->SetNumber(u"BaseTypeNum", ItemClassFile);
    // displayname and the named ones; the document's content type.
    Item->AlsoAnswer(IID_IItemObj);
    Item->SetNumber(u"CorePropIds", 0x2 | 0x1);
    Item->SetNumber(u"PropIds", (LONG)0x80000004);
    const WCHAR* Names[] = {u"status"};
    const WCHAR* Values[] = {u"old"};
    BYTE* Held = NULL;
    ASSERT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Held), 0);
    Item->Record.assign(Held, Held + LvxInfoBlock_Size(Held));
    GlobalFree(Held);

    auto* Task = new CLvTaskGetProps(&Sink, &User);
    Task->SetItem(Item.Get());
    EXPECT_EQ(Task->stepFlags, (DWORD)ItemClassFile);
    EXPECT_EQ(Task->WaitForCompletion(20, ItemClassFile), LVOSTR_SUCCESS);
    EXPECT_EQ(Sink.Heard.back(), "closed 0");
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1");
    delete Task;
    // The record the item holds now is the server's.
    ASSERT_GE(Item->Record.size(), 40u);
    BYTE* Record = Item->Record.data();
    EXPECT_EQ(std::u16string(LvxInfo_GetTitle(Record)), u"Plan.txt");
    const WCHAR* Status = NULL;
    ASSERT_EQ(LvxInfo_GetString(Record, u"status", &Status), S_OK);
    EXPECT_EQ(std::u16string(Status), u"draft");
    WString Type;
    EXPECT_EQ(LvxInfo_GetPropertyText(Record, 0x80000004, Type), 0);
    EXPECT_EQ(std::u16string(WString_Text(Type)), u"text/plain");
}

// Without the XML interface the form reader asks ViewProps; a failed read
// leaves the item's record as it was.
TEST_F(TaskTest, ThePropertyTaskReadsByFormWithoutTheXmlInterface)
{
    Access->flags &= ~CLVAccessData::FlagLv2OrNoLv15;
    CLvUser User(Access.Get(), Settings.Get());
    TaskEventSource Source(Owner.Window, User);
    TaskOwner Sink(&Source);
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    Item->SetNumber(u"TypeNum", ItemClassFile);
    Item->SetNumber(u"BaseTypeNum", ItemClassFile);
    Item->SetNumber(u"CorePropIds", 0x2);
    CLvTaskGetProps Task(&Sink, &User);
    Task.SetItem(Item.Get());
    int Status = Task.WaitForCompletion(999, ItemClassFile);
    EXPECT_NE(Status, LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/ViewProps/File-999 HTTP/1.1");
    EXPECT_TRUE(Item->Record.empty());
}

}  // namespace

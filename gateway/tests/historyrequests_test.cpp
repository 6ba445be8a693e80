// The lineage request, the version listing task and the schema requests
// against the emulated server's repository samples/history.json: Shared
// (Collection-12) stands in Projects (Collection-9) and in Archive
// (Collection-4), which is its own member, so that the way up through
// Archive runs into a cycle; Report.txt (File-30) has three versions. The
// file the walk writes is read back record by record.
#include "clienttesting.h"
#include "requesttesting.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/client/httpclient.h"
#include "gateway/client/httpclientget.h"
#include "gateway/objects/lineage.h"
#include "gateway/tasks/lvtask.h"
#include "gateway/objects/lvuser.h"
#include "gateway/objects/schemagetter.h"
#include "gateway/tasks/versionhistory.h"

#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

#include "xml/tests/xmltest.h"

#include <memory>
#include <string>

namespace {

class HistoryRequestTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        Server.Stop();
        ASSERT_TRUE(Server.Start(Root() + "/lineage", {"--seed", PlvTest_SourceDir() + "/tests/server/samples/history.json",
                                                       "--repository", Root() + "/repository"}));
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        Settings->put_ItemDescriptorArrayFile((BSTR)u"C:\\lineage.lst");
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        Access->SetSettings(Settings.Get());
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        LogIn();
        User = std::make_unique<CLvUser>(Access.Get(), Settings.Get());
        Source = std::make_unique<TaskEventSource>(Owner.Window, *User);
        Sink = std::make_unique<RecordingSink>(Source.get());
    }
    void TearDown() override
    {
        Sink.reset();
        Source.reset();
        User.reset();
        Access.Reset();
        HttpClientTest::TearDown();
    }
    void LogIn()
    {
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login")));
        ASSERT_EQ(Client->SetBody(u"<?xml version=\"1.0\"?><authorization><username>alice</username>"
                                  u"<password>alice-demo</password></authorization>"),
                  0);
        ASSERT_EQ(Client->Start(), 0);
        Run();
        CHttpMessageHeaderBuffer* Answer = Client->GetResponse()->EnsureContentData();
        ASSERT_EQ(Answer->Status, 200u);
        Access->TakeLoginCookies(*Answer);
    }
    // The walk from the collection with the flags, run to its end: the
    // status the owner heard.
    int Walk(CLvObject& request, int number, DWORD flags)
    {
        std::u16string Base = Access->GetCgiBaseUrl();
        Sink->Completions = 0;
        int Started = request.Execute(Base.c_str(), 2, number, flags);
        if (Started != LVOSTR_INPROG)
            return Started;
        ULONGLONG Deadline = GetTickCount64() + 20000;
        MSG Message;
        while (Sink->Completions == 0 && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        EXPECT_EQ(Sink->Completions, 1);
        return Sink->Status;
    }
    // The records of the lineage file, each with its ancestor count, and
    // whether the file ends in the 32-bit 0.
    std::string Records() const
    {
        std::string Bytes = PlvTest_ReadFile(Root() + "/C/lineage.lst");
        std::string Out;
        size_t At = 0;
        while (At + 4 <= Bytes.size()) {
            DWORD Size = Lvx_Get32((const BYTE*)Bytes.data() + At);
            if (Size == 0) {
                Out += At + 4 == Bytes.size() ? "end\n" : "end before the file's end\n";
                break;
            }
            std::vector<BYTE> Copy(Bytes.begin() + At, Bytes.begin() + At + Size);
            DWORD Ancestors = Lvx_Get32(Copy.data() + LvxAtParentCount);
            Copy.resize(Size + 4);
            Out += Xml_DumpRecord(Copy.data()) + " ancestors=" + std::to_string(Ancestors) + "\n";
            At += Size;
        }
        return Out;
    }
    std::vector<std::string> Reads(size_t from) const
    {
        std::vector<std::string> Lines = RequestLinesOf(Server), Out;
        for (size_t i = from; i < Lines.size(); i++)
            Out.push_back(Lines[i]);
        return Out;
    }

    LvComPtr<CLVAccessData> Access;
    std::unique_ptr<CLvUser> User;
    std::unique_ptr<TaskEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
};

const char* const Read12 = "POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1";
const char* const Read4 = "POST /lvcgi/lv.py/PROPFIND/Collection-4 HTTP/1.1";
const char* const Read9 = "POST /lvcgi/lv.py/PROPFIND/Collection-9 HTTP/1.1";
const char* const Read1 = "POST /lvcgi/lv.py/PROPFIND/Collection-1 HTTP/1.1";

TEST_F(HistoryRequestTest, TheWalkLeavesTheCycleThroughTheSmallerParentAndGoesUpThroughTheOther)
{
    size_t Sent = RequestLinesOf(Server).size();
    CLvXmlLineageGetter Lineage(Access.Get(), Sink.get(), NULL, Settings.Get());
    EXPECT_EQ(Walk(Lineage, 12, 0x80 | 0x100 | 0x200), 0);
    // Archive, the smaller number, first; its only parent is Shared on the
    // path, so the walk backs out and takes Projects up to the root.
    EXPECT_EQ(Reads(Sent), (std::vector<std::string>{Read12, Read4, Read9, Read1}));
    // The start's record counts its one parent, its parent's the records
    // that follow.
    EXPECT_EQ(Records(), "Collection-12|Shared|0|-|Collection-9 ancestors=1\n"
                         "Collection-9|Projects|0|-|Collection-1 ancestors=1\n"
                         "Collection-1||0|-|- ancestors=0\n"
                         "end\n");
}

TEST_F(HistoryRequestTest, TheDepthLimitEndsTheWalkWithAnUntitledParent)
{
    struct Case {
        DWORD Flags;
        std::vector<std::string> Reads;
        std::string Records;
    } Cases[] = {
        {0x80, {Read12}, "Collection-12|Shared|0|-|Collection-4 ancestors=1\nCollection-4||0|-|- ancestors=0\nend\n"},
        // Two levels: back out of the cycle, Projects read, the root
        // written without reading it.
        {0x100,
         {Read12, Read4, Read9},
         "Collection-12|Shared|0|-|Collection-9 ancestors=1\nCollection-9|Projects|0|-|Collection-1 ancestors=1\n"
         "Collection-1||0|-|- ancestors=0\nend\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Flags);
        size_t Sent = RequestLinesOf(Server).size();
        CLvXmlLineageGetter Lineage(Access.Get(), Sink.get(), NULL, Settings.Get());
        EXPECT_EQ(Walk(Lineage, 12, C.Flags), 0);
        EXPECT_EQ(Reads(Sent), C.Reads);
        EXPECT_EQ(Records(), C.Records);
    }
}

TEST_F(HistoryRequestTest, AMissingStartObjectIsReportedAndWritesNoFile)
{
    CLvXmlLineageGetter Lineage(Access.Get(), Sink.get(), NULL, Settings.Get());
    EXPECT_EQ(Walk(Lineage, 77, 0x380), LVOSTR_E_HTTP);
    EXPECT_EQ(Sink->Code, 404);
    EXPECT_EQ(GetFileAttributesW(u"C:\\lineage.lst"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HistoryRequestTest, ConnectionReuseIsUndoneOnlyByTheWalkThatTurnedItOn)
{
    struct Case {
        bool ReuseOption;
        DWORD KeepAliveBefore;
        DWORD DuringWalk;
        // The thread's kept connection after the request is gone.
        HRESULT KeptAfter;
    } Cases[] = {
        // The walk turns reuse on and, at its end, off again and closes
        // the connection it kept.
        {true, 0, 1, S_FALSE},
        // Reuse that was on stays on, and so does the kept connection.
        {true, 1, 1, S_OK},
        // Without the option the walk changes nothing: the caller's
        // setting stays (and no connection is kept at all).
        {false, 1, 1, E_NOTIMPL},
    };
    DWORD Word = GatewayApp.Options().GetWord();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.ReuseOption);
        GatewayApp.CloseThreadSocket(NULL, TRUE);
        GatewayApp.Options().SetWord(C.ReuseOption ? Word | HttpOption_KeepConnections
                                                   : Word & ~HttpOption_KeepConnections);
        Settings->CanKeepAlive = C.KeepAliveBefore;
        auto Lineage = std::make_unique<CLvXmlLineageGetter>(Access.Get(), Sink.get(), nullptr, Settings.Get());
        EXPECT_EQ(Walk(*Lineage, 12, 0x380), 0);
        EXPECT_EQ(Settings->CanKeepAlive, C.DuringWalk);
        Lineage.reset();
        EXPECT_EQ(Settings->CanKeepAlive, C.KeepAliveBefore);
        EXPECT_EQ(GatewayApp.CloseThreadSocket(NULL, TRUE), C.KeptAfter);
    }
    GatewayApp.Options().SetWord(Word);
}

TEST_F(HistoryRequestTest, TheVersionListingTaskTakesTheServersInterface)
{
    struct Case {
        bool Xml;
        const char* RequestLine;
    } Cases[] = {
        {true, "POST /lvcgi/lv.py/PROPFIND/File-30 HTTP/1.1"},
        {false, "GET /lvcgi/lv.py/History/File-30 HTTP/1.1"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.RequestLine);
        if (C.Xml)
            Access->flags |= CLVAccessData::FlagLv2OrNoLv15;
        else
            Access->flags &= ~CLVAccessData::FlagLv2OrNoLv15;
        CLvListVersions Task(Sink.get(), User.get());
        EXPECT_EQ(Task.WaitForCompletion(30, 3), 0);
        EXPECT_EQ(RequestLinesOf(Server).back(), C.RequestLine);
        EXPECT_EQ(Task.resultType, 3);
        EXPECT_EQ(Task.resultNumber, 30);
        EXPECT_EQ(Task.request, nullptr);
        // The listing went to memory while the task ran.
        EXPECT_EQ(Settings->TaskMark, 0u);
    }
}

TEST_F(HistoryRequestTest, SchemaRequestsAskForTheLinkSchemaOfNewerServersAndRefuseAHandleByForm)
{
    std::u16string Base = Access->GetCgiBaseUrl();
    struct Case {
        DWORD Version, Revision;
        const char* Element;
    } Cases[] = {
        {0x60005, 0, "<linkschema/>"},
        {0x50000, 1, "<linkschema/>"},
        // A 5.0 server without a revision has no link schema.
        {0x50000, 0, "<schemata/>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Element);
        Access->versionNumber = C.Version;
        Access->revision = C.Revision;
        CLvXmlSchemaGetter Getter(Access.Get(), Sink.get(), Settings.Get());
        Sink->Completions = 0;
        ASSERT_EQ(Getter.Execute(Base.c_str(), 1, 1, 0), LVOSTR_INPROG);
        ULONGLONG Deadline = GetTickCount64() + 20000;
        MSG Message;
        while (Sink->Completions == 0 && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        std::string Line = Server.LogLines().back();
        EXPECT_NE(Line.find(C.Element), std::string::npos) << Line;
    }
    // The form class only fetches a URL it is given.
    size_t Sent = RequestLinesOf(Server).size();
    CLvObjSchemaGetter Form(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Form.Execute(Base.c_str(), 1, 0, 0), LVOSTR_E_FAIL);
    EXPECT_EQ(RequestLinesOf(Server).size(), Sent);
}

TEST_F(HistoryRequestTest, ASchemaOrHistoryRequestDeletesAStaleListFileWhenItIsMade)
{
    for (int Kind = 0; Kind < 2; Kind++) {
        SCOPED_TRACE(Kind);
        HANDLE File = CreateFileW(u"C:\\lineage.lst", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
        // Each request's end resets the media; the list goes to the file again.
        Settings->put_ItemDescriptorArrayFile((BSTR)u"C:\\lineage.lst");
        std::unique_ptr<CLvObject> Request;
        if (Kind == 0)
            Request = std::make_unique<CLvXmlSchemaGetter>(Access.Get(), Sink.get(), Settings.Get());
        else
            Request = std::make_unique<CLvObjVerHistoryDownloader>(Access.Get(), Sink.get(), Settings.Get());
        EXPECT_EQ(GetFileAttributesW(u"C:\\lineage.lst"), INVALID_FILE_ATTRIBUTES);
    }
}

}  // namespace

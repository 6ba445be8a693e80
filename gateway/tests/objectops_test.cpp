// The object commands against the emulated server: copy, delete and move
// by form and by the XML interface, the property setters, the remover and
// the getters, the delete task; each effect is read back from the server's repository
// and each request from its log.
#include "clienttesting.h"
#include "requesttesting.h"
#include "gateway/objects/collectionlist.h"
#include "gateway/client/httpclientget.h"
#include "itemprobe.h"
#include "gateway/tasks/lvtask.h"
#include "gateway/objects/lvuser.h"
#include "gateway/objects/objectrequests.h"
#include "gateway/content/propertytable.h"
#include "gateway/objects/propgetter.h"
#include "gateway/objects/propselection.h"
#include "gateway/objects/propsetter.h"
#include "uploadtesting.h"
#include "gateway/objects/xmlentityrequest.h"

#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"

#include "xml/tests/xmltest.h"

#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Narrow(const WCHAR* text)
{
    std::string Out;
    for (const WCHAR* At = text != NULL ? text : u""; *At != 0; At++)
        Out += (char)*At;
    return Out;
}

// A JSON text value of a log line (the escapes the server writes for our bodies).
std::string JsonField(const std::string& line, const std::string& name)
{
    size_t At = line.find("\"" + name + "\": \"");
    if (At == std::string::npos)
        return "";
    std::string Out;
    for (size_t i = At + name.size() + 5; i < line.size() && line[i] != '"'; i++) {
        if (line[i] != '\\') {
            Out += line[i];
            continue;
        }
        char Next = line[++i];
        if (Next != 'u') {
            Out += Next == 'r' ? '\r' : Next == 'n' ? '\n' : Next == 't' ? '\t' : Next;
            continue;
        }
        // Our bodies hold nothing beyond U+07FF.
        unsigned Code = (unsigned)std::stoul(line.substr(i + 1, 4), NULL, 16);
        i += 4;
        if (Code < 0x80) {
            Out += (char)Code;
        } else {
            Out += (char)(0xC0 | (Code >> 6));
            Out += (char)(0x80 | (Code & 0x3F));
        }
    }
    return Out;
}

class ObjectOpsTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        // The commands change a repository the test reads back; Faults
        // gives one command a switch of its own.
        Server.Stop();
        Repository = Root() + "/repository";
        Faults = Root() + "/faults";
        std::ofstream(Faults.c_str()).close();
        ASSERT_TRUE(Server.Start(Root() + "/ops", {"--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json",
                                                   "--repository", Repository, "--fault-queue", Faults}));
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        Access->SetSettings(Settings.Get());
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        LogIn(Access.Get());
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

    // Runs the request for (type, number) to its end: its status.
    int Execute(CLvObject& request, int type, int number)
    {
        std::u16string Base = Access->GetCgiBaseUrl();
        Sink->Completions = 0;
        int Started = request.Execute(Base.c_str(), type, number, 0);
        if (Started != LVOSTR_INPROG)
            return Started;
        RunUntilCompleted();
        return Sink->Status;
    }
    // Pumps until the owner heard the request's end.
    void RunUntilCompleted()
    {
        ULONGLONG Deadline = GetTickCount64() + 10000;
        MSG Message;
        while (Sink->Completions == 0 && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        EXPECT_EQ(Sink->Completions, 1);
    }

    // The repository's lines for a handle (uploadcheck.py item).
    std::string Item(const std::string& handle)
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py", "item", Repository, handle},
            &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    // The handles the folder holds, in order.
    std::string Children(const std::string& handle)
    {
        int Status = -1;
        std::string Script = "import json,sys\n"
                             "items={i['handle']:i for i in json.load(open(sys.argv[1]+'/repository.json'))['items']}\n"
                             "print(' '.join(items[sys.argv[2]]['children']))\n";
        std::string Out =
            PlvTest_RunProgram({"/usr/bin/python3", "-c", Script, Repository, handle}, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out.substr(0, Out.find('\n'));
    }
    std::string LastBody() const
    {
        std::vector<std::string> Lines = Server.LogLines();
        return Lines.empty() ? "" : JsonField(Lines.back(), "body");
    }
    void FailNext(const std::string& command, const std::string& switches)
    {
        std::ofstream(Faults.c_str(), std::ios::app) << command << " " << switches << "\n";
    }

    std::string Repository, Faults;
    LvComPtr<CLVAccessData> Access;
    std::unique_ptr<CLvUser> User;
    std::unique_ptr<TaskEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
};

TEST_F(ObjectOpsTest, TheFormCommandsMoveAndDelete)
{
    // ApplyLocation takes the object to the parent the form names.
    CLvObjectCopier Copier(Access.Get(), Sink.get(), Settings.Get());
    Copier.SetDestination(ItemClassCollection, 10);
    EXPECT_EQ(Execute(Copier, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplyLocation/File-20 HTTP/1.1");
    EXPECT_EQ(LastBody(), "parents=Collection-10&handle=File-20\r\n");
    EXPECT_EQ(Item("File-20").substr(0, Item("File-20").find('\n')), "\"Plan.txt\" in Collection-10");
    EXPECT_EQ(Copier.resultType, ItemClassCollection);
    EXPECT_EQ(Copier.resultNumber, 10);
    EXPECT_NE(Narrow(Copier.targetText).find(" bis Collection-10"), std::string::npos) << Narrow(Copier.targetText);

    CLvObjectMover Mover(Access.Get(), Sink.get(), Settings.Get());
    Mover.SetMoveTarget(ItemClassCollection, 11, ItemClassCollection, 10);
    EXPECT_EQ(Execute(Mover, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_EQ(LastBody(), "parents=Collection-11&handle=File-20\r\n");
    EXPECT_EQ(Item("File-20").substr(0, Item("File-20").find('\n')), "\"Plan.txt\" in Collection-11");

    // A document by its handle in the path, a collection (with its contents) by the form alone.
    CLvObjectTrasher Document(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Execute(Document, ItemClassFile, 21), LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplyDelete/File-21 HTTP/1.1");
    EXPECT_EQ(LastBody(), "handle=File-21\r\n");
    EXPECT_EQ(Item("File-21"), "missing\n");
    CLvObjectTrasher Folder(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Execute(Folder, ItemClassCollection, 11), LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplyDeleteAll HTTP/1.1");
    EXPECT_EQ(LastBody(), "handle=Collection-11\r\n");
    EXPECT_EQ(Item("Collection-11"), "missing\n");
    EXPECT_EQ(Item("File-20"), "missing\n");
}

TEST_F(ObjectOpsTest, TheXmlCommandsNameTheParentsInHeaders)
{
    CLvXmlCopier Copier(Access.Get(), Sink.get(), Settings.Get());
    Copier.SetDestination(ItemClassCollection, 10);
    EXPECT_EQ(Execute(Copier, ItemClassFile, 20), LVOSTR_SUCCESS);
    std::string Sent = LastRequest();
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/COPY/File-20 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_NE(Sent.find("\r\nDESTINATION: Collection-10\r\n"), std::string::npos) << Sent;
    EXPECT_EQ(LastBody(), "");
    // The original stays; the copy is the folder's new last child.
    EXPECT_EQ(Item("File-20").substr(0, Item("File-20").find('\n')), "\"Plan.txt\" in Collection-11");
    std::string Inside = Children("Collection-10");
    std::string Copy = Inside.substr(Inside.rfind(' ') + 1);
    EXPECT_EQ(Item(Copy).substr(0, Item(Copy).find('\n')), "\"Plan.txt\" in Collection-10");

    CLvXmlMover Mover(Access.Get(), Sink.get(), Settings.Get());
    Mover.SetMoveTarget(ItemClassCollection, 10, ItemClassCollection, 11);
    EXPECT_EQ(Execute(Mover, ItemClassFile, 21), LVOSTR_SUCCESS);
    Sent = LastRequest();
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/MOVE/File-21 HTTP/1.1\r\n", 0), 0u) << Sent;
    size_t SourceAt = Sent.find("\r\nSOURCE: Collection-11\r\n");
    size_t DestinationAt = Sent.find("\r\nDESTINATION: Collection-10\r\n");
    EXPECT_NE(SourceAt, std::string::npos) << Sent;
    EXPECT_NE(DestinationAt, std::string::npos) << Sent;
    EXPECT_LT(SourceAt, DestinationAt);
    EXPECT_EQ(Item("File-21").substr(0, Item("File-21").find('\n')), "\"Budget.csv\" in Collection-10");
    EXPECT_EQ(Mover.resultType, ItemClassCollection);
    EXPECT_EQ(Mover.resultNumber, 10);

    // Without a parent no FROM line; with one, the object leaves that parent.
    CLvXmlTrasher Everywhere(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Execute(Everywhere, ItemClassFile, 21), LVOSTR_SUCCESS);
    Sent = LastRequest();
    EXPECT_EQ(Sent.rfind("GET /lvcgi/lv.py/Delete/File-21 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_EQ(Sent.find("FROM:"), std::string::npos) << Sent;
    EXPECT_EQ(Item("File-21"), "missing\n");
    CLvXmlTrasher FromParent(Access.Get(), Sink.get(), Settings.Get());
    FromParent.SetDestination(ItemClassCollection, 11);
    EXPECT_EQ(Execute(FromParent, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_NE(LastRequest().find("\r\nFROM: Collection-11\r\n"), std::string::npos) << LastRequest();
    EXPECT_EQ(Item("File-20"), "missing\n");
}

TEST_F(ObjectOpsTest, ADeleteFromTheWrongParentIsRefusedAndKeepsTheObject)
{
    CLvXmlTrasher Trasher(Access.Get(), Sink.get(), Settings.Get());
    Trasher.SetDestination(ItemClassCollection, 10);
    EXPECT_EQ(Execute(Trasher, ItemClassFile, 20), LVOSTR_E_HTTP);
    EXPECT_EQ(Trasher.errorCode, 409);
    EXPECT_EQ(Item("File-20").substr(0, Item("File-20").find('\n')), "\"Plan.txt\" in Collection-11");
}

TEST_F(ObjectOpsTest, AReplyThatDoesNotConfirmTheCommandIsAServerFailure)
{
    struct Case {
        const char* Command;
        std::function<CLvObject*()> Make;
        int Code;
        const char16_t* Text;
    };
    CLVAccessData* A = Access.Get();
    CAdviseSink* O = Sink.get();
    CGatewaySettings* S = Settings.Get();
    std::vector<Case> Cases = {
        {"COPY",
         [=] {
             CLvXmlCopier* Made = new CLvXmlCopier(A, O, S);
             Made->SetDestination(ItemClassCollection, 10);
             return Made;
         },
         20009, u"Objekt konnte nicht verschoben werden."},
        {"MOVE",
         [=] {
             CLvXmlMover* Made = new CLvXmlMover(A, O, S);
             Made->SetMoveTarget(ItemClassCollection, 10, ItemClassCollection, 11);
             return Made;
         },
         20009, u"Objekt konnte nicht verschoben werden."},
        {"Delete", [=] { return new CLvXmlTrasher(A, O, S); }, 20008, u"Objekt konnte nicht gel\u00f6scht werden."},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Command);
        // The server does the work but answers 202 where 204 confirms it.
        FailNext(C.Command, "status=202");
        std::unique_ptr<CLvObject> Request(C.Make());
        EXPECT_EQ(Execute(*Request, ItemClassFile, 20), LVOSTR_E_BADLVCMD);
        EXPECT_EQ(Request->errorCode, C.Code);
        EXPECT_EQ(Request->resultNumber, 0);
        EXPECT_NE(RequestLines().back().find(std::string(" /lvcgi/lv.py/") + C.Command + "/File-20 "), std::string::npos)
            << RequestLines().back();
        // The reply carries the text of the code: a copy's failure reads as a move's.
        ASSERT_NE(User->serverResponse, nullptr);
        EXPECT_EQ(std::u16string(User->serverResponse->ErrorDescription.GetText()), C.Text);
    }
}

TEST_F(ObjectOpsTest, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* Name;
        std::function<CLvObject*()> Make;
        int Type, Number;
    };
    CLVAccessData* A = Access.Get();
    CAdviseSink* O = Sink.get();
    CGatewaySettings* S = Settings.Get();
    auto Copier = [=](int destNumber, BOOL xml) {
        return [=]() -> CLvObject* {
            CLvObjectCopier* Made = xml ? new CLvXmlCopier(A, O, S) : new CLvObjectCopier(A, O, S);
            Made->SetDestination(ItemClassCollection, destNumber);
            return Made;
        };
    };
    auto Mover = [=](int destNumber, BOOL xml) {
        return [=]() -> CLvObject* {
            CLvObjectMover* Made = xml ? new CLvXmlMover(A, O, S) : new CLvObjectMover(A, O, S);
            Made->SetMoveTarget(ItemClassCollection, destNumber, ItemClassCollection, 11);
            return Made;
        };
    };
    std::vector<Case> Cases = {
        {"copy without a destination", Copier(0, FALSE), ItemClassFile, 20},
        {"copy of a user", Copier(10, FALSE), ItemClassUser, 5},
        {"copy of object 0", Copier(10, FALSE), ItemClassFile, 0},
        {"XML copy without a destination", Copier(0, TRUE), ItemClassFile, 20},
        {"XML copy of a string handle", Copier(10, TRUE), ItemClassUnknown, 20},
        {"delete of a calendar", [=] { return new CLvObjectTrasher(A, O, S); }, ItemClassCalendar, 30},
        {"delete of object 0", [=] { return new CLvObjectTrasher(A, O, S); }, ItemClassFile, 0},
        {"XML delete of a string handle", [=] { return new CLvXmlTrasher(A, O, S); }, ItemClassUnknown, 20},
        {"move without a destination", Mover(0, FALSE), ItemClassFile, 20},
        {"move of object 0", Mover(10, FALSE), ItemClassFile, 0},
        {"move of a user", Mover(10, FALSE), ItemClassUser, 5},
        {"XML move of a string handle", Mover(10, TRUE), ItemClassUnknown, 20},
        {"form properties of a user", [=] { return new CLvObjectPropSetter(A, O, S); }, ItemClassUser, 5},
        {"XML properties of a string handle", [=] { return new CLvXmlPropSetter(A, O, S); }, ItemClassUnknown, 20},
    };
    size_t Sent = RequestLines().size();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<CLvObject> Request(C.Make());
        EXPECT_EQ(Execute(*Request, C.Type, C.Number), LVOSTR_E_BADPARAM);
        EXPECT_EQ(Request->httpClient, nullptr);
    }
    EXPECT_EQ(RequestLines().size(), Sent);
    EXPECT_EQ(Sink->Completions, 0);
}

TEST_F(ObjectOpsTest, TheXmlCommandsTakeAnyClassButStringHandles)
{
    // A number 0 is the XML mover's to pass on; the server names what it lacks.
    CLvXmlMover Mover(Access.Get(), Sink.get(), Settings.Get());
    Mover.SetMoveTarget(ItemClassCollection, 10, ItemClassCollection, 11);
    EXPECT_EQ(Execute(Mover, ItemClassCalendar, 0), LVOSTR_E_HTTP);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/MOVE/Calendar HTTP/1.1");
}

TEST_F(ObjectOpsTest, FormPropertiesAreSentInTheAnsiCodePagePercentEncoded)
{
    CLvObjectPropSetter Setter(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* Names[] = {u"status", u"reviewer", u"note"};
    const WCHAR* Values[] = {u"final", u"J\u00f6rg & Co = 100%", NULL};
    EXPECT_EQ(Setter.SetProperties(3, Names, Values), 1);
    EXPECT_EQ(Execute(Setter, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplyProps/File-20 HTTP/1.1");
    EXPECT_EQ(LastBody(), "status=final&reviewer=J%F6rg%20%26%20Co%20%3D%20100%25&note=\r\n");
    EXPECT_EQ(Setter.properties, nullptr);
    EXPECT_EQ(Item("File-20"), "\"Plan.txt\" in Collection-11\n"
                               "  property \"note\"=\"\"\n"
                               "  property \"reviewer\"=\"J\\u00f6rg & Co = 100%\"\n"
                               "  property \"status\"=\"final\"\n");
}

TEST_F(ObjectOpsTest, XmlPropertiesSetLinksAndRemove)
{
    // A title through its alias, markup and text outside ASCII, a link: one links container.
    CLvXmlPropSetter Setter(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* Names[] = {u"title", u"link.related.target", u"status"};
    const WCHAR* Values[] = {u"Br\u00fccke <neu>", u"File-21", u"a]]>b"};
    EXPECT_EQ(Setter.SetProperties(3, Names, Values), 1);
    EXPECT_EQ(Execute(Setter, ItemClassFile, 20), LVOSTR_SUCCESS);
    std::string Sent = LastRequest();
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/PROPPATCH/File-20 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_TRUE(Access->utf8);
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\" ?>\r\n<propertyupdate>\r\n<set>\r\n<links>\r\n"
                          "<displayname><![CDATA[Br\u00fccke <neu>]]></displayname>\r\n"
                          "<related direction=\"target\"><lvref handle=\"File-21\"></lvref></related>\r\n"
                          "<status><![CDATA[a]]]]><![CDATA[>b]]></status>\r\n"
                          "</links>\r\n</set>\r\n</propertyupdate>\r\n");
    EXPECT_EQ(Setter.resultNumber, 20);
    EXPECT_EQ(Item("File-20"), "\"Br\\u00fccke <neu>\" in Collection-11\n"
                               "  property \"link.related.target\"=\"File-21\"\n"
                               "  property \"reviewer\"=\"bob\"\n"
                               "  property \"status\"=\"a]]>b\"\n");

    CLvXmlPropRemover Remover(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* Removed[] = {u"reviewer", u"status"};
    EXPECT_EQ(Remover.SetProperties(2, Removed, NULL), 1);
    EXPECT_EQ(Execute(Remover, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\" ?>\r\n<propertyupdate>\r\n<remove>\r\n<prop>\r\n"
                          "<reviewer></reviewer>\r\n<status></status>\r\n"
                          "</prop>\r\n</remove>\r\n</propertyupdate>\r\n");
    EXPECT_EQ(Item("File-20"), "\"Br\\u00fccke <neu>\" in Collection-11\n"
                               "  property \"link.related.target\"=\"File-21\"\n");
}

TEST_F(ObjectOpsTest, AnItemObjectsPropertiesGoToItsHandle)
{
    LvComPtr<ItemProbe> Probe = LvComPtr_Make<ItemProbe>();
    Probe->SetNumber(u"TypeNum", ItemClassFile);
    Probe->SetNumber(u"HandleNum", 20);
    Probe->SetText(u"Handle", u"File-20");
    Probe->SetText(u"Title", u"Plan");
    CLvXmlPropSetter Setter(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* Names[] = {u"status", u"ispreferred"};
    const WCHAR* Values[] = {u"final", u"1"};
    Setter.SetProperties(2, Names, Values);
    Sink->Completions = 0;
    std::u16string Base = Access->GetCgiBaseUrl();
    ASSERT_EQ(Setter.Prepare(Base.c_str(), Probe.Get()), LVOSTR_INPROG);
    EXPECT_EQ(Narrow(Setter.targetText), "Plan (File-20)");
    RunUntilCompleted();
    EXPECT_EQ(Sink->Status, LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/File-20 HTTP/1.1");
    EXPECT_NE(LastBody().find("<ispreferred>1</ispreferred>"), std::string::npos) << LastBody();
    EXPECT_NE(Item("File-20").find("  property \"status\"=\"final\"\n"), std::string::npos);

    // A version's preferred mark stays the server's: the first one is dropped.
    Probe->SetNumber(u"TypeNum", ItemClassUnknown);
    Probe->SetText(u"Handle", u"v_Document-77");
    CLvXmlPropSetter Version(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* VersionNames[] = {u"ispreferred", u"comment", u"ispreferred"};
    const WCHAR* VersionValues[] = {u"1", u"checked", u"0"};
    Version.SetProperties(3, VersionNames, VersionValues);
    Sink->Completions = 0;
    ASSERT_EQ(Version.Prepare(Base.c_str(), Probe.Get()), LVOSTR_INPROG);
    RunUntilCompleted();
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/v_Document-77 HTTP/1.1");
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\" ?>\r\n<propertyupdate>\r\n<set>\r\n<prop>\r\n"
                          "<comment>checked</comment>\r\n<ispreferred>0</ispreferred>\r\n"
                          "</prop>\r\n</set>\r\n</propertyupdate>\r\n");
}

TEST_F(ObjectOpsTest, ASetPropertiesReplyThatDoesNotConfirmIsAServerFailure)
{
    FailNext("PROPPATCH", "status=204");
    CLvXmlPropSetter Setter(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* Names[] = {u"status"};
    const WCHAR* Values[] = {u"final"};
    Setter.SetProperties(1, Names, Values);
    EXPECT_EQ(Execute(Setter, ItemClassFile, 20), LVOSTR_E_BADLVCMD);
    EXPECT_EQ(Setter.errorCode, 20010);
}

TEST_F(ObjectOpsTest, TheDeleteTaskDeletesByTheXmlCommandOnEveryServer)
{
    // Without the XML interface too.
    Access->flags &= ~CLVAccessData::FlagLv2OrNoLv15;
    RecordingSink TaskOwner(Source.get());
    CLvTaskDelete Task(&TaskOwner, User.get());
    EXPECT_EQ(Task.WaitForCompletion(20, ItemClassFile), LVOSTR_SUCCESS);
    EXPECT_EQ(TaskOwner.Closed, LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/Delete/File-20 HTTP/1.1");
    EXPECT_EQ(Item("File-20"), "missing\n");
}

// The named properties' values of a repository item (uploadcheck.py item lines).
std::map<std::string, std::string> PropertiesOf(const std::string& itemLines)
{
    std::map<std::string, std::string> Out;
    const std::string Mark = "  property \"";
    for (size_t At = itemLines.find(Mark); At != std::string::npos; At = itemLines.find(Mark, At + 1)) {
        size_t NameEnd = itemLines.find("\"=\"", At + Mark.size());
        size_t ValueEnd = itemLines.find("\"\n", NameEnd);
        Out[itemLines.substr(At + Mark.size(), NameEnd - At - Mark.size())] =
            itemLines.substr(NameEnd + 3, ValueEnd - NameEnd - 3);
    }
    return Out;
}

void AskFor(PropertyTable& table, const std::vector<const WCHAR*>& names)
{
    if (names.empty())
        return;
    ASSERT_TRUE(table.Allocate((DWORD)names.size()));
    for (size_t i = 0; i < names.size(); i++)
        ASSERT_TRUE(table.SetName((DWORD)i, names[i]));
}

std::string ValueOf(const PropertyTable& table, DWORD index)
{
    std::u16string Value;
    if (!table.FlattenedValue(index, Value))
        return "";
    return Narrow(Value.c_str());
}

TEST_F(ObjectOpsTest, TheXmlGetterReadsTheNamedPropertiesOfTheRepository)
{
    PropertyTable Table;
    AskFor(Table, {u"status", u"reviewer", u"summary"});
    CLvXmlPropGetter Getter(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Getter.SetResultList(&Table), 1);
    EXPECT_EQ(Execute(Getter, ItemClassFile, 20), LVOSTR_SUCCESS);
    std::string Sent = LastRequest();
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_NE(Sent.find("\r\nDepth: 0\r\n"), std::string::npos) << Sent;
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n<status/>\r\n<reviewer/>\r\n"
                          "<summary/>\r\n</prop>\r\n</propfind>\r\n\r\n");
    EXPECT_EQ(Getter.flags, 0u);

    std::map<std::string, std::string> Stored = PropertiesOf(Item("File-20"));
    ASSERT_EQ(Table.EntryCount, 3u);
    EXPECT_EQ(Narrow(Table.Names[0]), "status");
    EXPECT_EQ(ValueOf(Table, 0), Stored.at("status"));
    EXPECT_EQ(ValueOf(Table, 1), Stored.at("reviewer"));
    // The server leaves out what the object lacks; its name stays, without a value.
    EXPECT_EQ(Stored.count("summary"), 0u);
    EXPECT_EQ(Narrow(Table.Names[2]), "summary");
    EXPECT_EQ(Table.Values[2], nullptr);

    // A change made through the setter is what the next read gives.
    CLvXmlPropSetter Setter(Access.Get(), Sink.get(), Settings.Get());
    const WCHAR* Names[] = {u"status"};
    const WCHAR* Values[] = {u"final <ok>"};
    Setter.SetProperties(1, Names, Values);
    ASSERT_EQ(Execute(Setter, ItemClassFile, 20), LVOSTR_SUCCESS);
    PropertyTable Again;
    AskFor(Again, {u"status"});
    CLvXmlPropGetter Reader(Access.Get(), Sink.get(), Settings.Get());
    Reader.SetResultList(&Again);
    EXPECT_EQ(Execute(Reader, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_EQ(ValueOf(Again, 0), PropertiesOf(Item("File-20")).at("status"));
    EXPECT_EQ(ValueOf(Again, 0), "final <ok>");

    // An item object names its own handle.
    LvComPtr<ItemProbe> Probe = LvComPtr_Make<ItemProbe>();
    Probe->SetNumber(u"TypeNum", ItemClassFile);
    Probe->SetNumber(u"HandleNum", 21);
    Probe->SetText(u"Handle", u"File-21");
    Probe->SetText(u"Title", u"Budget");
    PropertyTable OfItem;
    AskFor(OfItem, {u"status"});
    CLvXmlPropGetter ItemGetter(Access.Get(), Sink.get(), Settings.Get());
    ItemGetter.SetResultList(&OfItem);
    Sink->Completions = 0;
    std::u16string Base = Access->GetCgiBaseUrl();
    ASSERT_EQ(ItemGetter.Prepare(Base.c_str(), Probe.Get()), LVOSTR_INPROG);
    RunUntilCompleted();
    Probe.Reset();
    EXPECT_EQ(Sink->Status, LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/File-21 HTTP/1.1");
    EXPECT_EQ(ValueOf(OfItem, 0), PropertiesOf(Item("File-21")).at("status"));

    // A reply without properties to read is a server failure.
    FailNext("PROPFIND", "status=204");
    CLvXmlPropGetter Failing(Access.Get(), Sink.get(), Settings.Get());
    Failing.SetResultList(&Again);
    EXPECT_EQ(Execute(Failing, ItemClassFile, 20), LVOSTR_E_BADLVCMD);
    EXPECT_EQ(Failing.errorCode, 20011);
}

TEST_F(ObjectOpsTest, TheXmlGetterFillsAPackedRecord)
{
    // Without names the reply is the object's record; the caller's empty
    // record is replaced by it.
    BYTE* Empty = NULL;
    ASSERT_EQ(LvxInfo_NewEmpty(&Empty), S_OK);
    ULONG_PTR Record = (ULONG_PTR)Empty;
    PropertyTable Table;
    CLvXmlPropGetter Getter(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Getter.SetOutput(&Table, &Record), 1);
    EXPECT_EQ(Execute(Getter, ItemClassFile, 21), LVOSTR_SUCCESS);
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n</prop>\r\n</propfind>\r\n\r\n");
    ASSERT_NE(Record, 0u);
    BYTE* Block = (BYTE*)Record;
    EXPECT_GT(LvxInfoBlock_Size(Block), LvxHeaderSize);
    EXPECT_EQ(Lvx_Get32(Block + LvxAtId), 21u);
    EXPECT_EQ(LvxInfo_ItemKind(Block), ItemClassFile);
    GlobalFree(Block);
}

TEST_F(ObjectOpsTest, TheXmlGetterNamesLinksAttributesAndPropertiesInItsBody)
{
    const struct {
        const char* Name;
        const char* Element;
        BOOL Link;
    } Elements[] = {
        {"link.children", "<children direction=\"source\"/>\r\n", TRUE},
        {"link.parent.target", "<parent direction=\"target\"/>\r\n", TRUE},
        {">document>size", "<document><attributes><size/></attributes></document>\r\n", FALSE},
        {">document", "<document/>\r\n", FALSE},
        {">document>", "<document>/>\r\n", FALSE},
        {"status", "<status/>\r\n", FALSE},
    };
    for (const auto& Case : Elements) {
        BOOL Link = 2;
        EXPECT_EQ(PropElement_Format(Case.Name, &Link), Case.Element) << Case.Name;
        EXPECT_EQ(Link, Case.Link) << Case.Name;
    }

    // Links alone: a links body and the request's links flag.
    PropertyTable Links;
    AskFor(Links, {u"link.children", u"link.parent.target"});
    CLvXmlPropGetter LinkGetter(Access.Get(), Sink.get(), Settings.Get());
    LinkGetter.SetResultList(&Links);
    Execute(LinkGetter, ItemClassCollection, 11);
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<links>\r\n<children direction=\"source\"/>\r\n"
                          "<parent direction=\"target\"/>\r\n</links>\r\n</propfind>\r\n\r\n");
    EXPECT_EQ(LinkGetter.flags, 1u);

    // Links mixed with a property: refused, nothing sent.
    size_t Sent = Server.LogLines().size();
    PropertyTable Mixed;
    AskFor(Mixed, {u"link.children", u"status"});
    CLvXmlPropGetter MixedGetter(Access.Get(), Sink.get(), Settings.Get());
    MixedGetter.SetResultList(&Mixed);
    EXPECT_EQ(Execute(MixedGetter, ItemClassFile, 20), LVOSTR_E_BADPARAM);
    EXPECT_EQ(Server.LogLines().size(), Sent);

    // No names: an empty prop element.
    PropertyTable Empty;
    CLvXmlPropGetter EmptyGetter(Access.Get(), Sink.get(), Settings.Get());
    EmptyGetter.SetResultList(&Empty);
    EXPECT_EQ(Execute(EmptyGetter, ItemClassFile, 20), LVOSTR_SUCCESS);
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n</prop>\r\n</propfind>\r\n\r\n");
}

TEST_F(ObjectOpsTest, TheGettersRefuseTypesTheyCannotName)
{
    PropertyTable Table;
    AskFor(Table, {u"status"});
    size_t Sent = Server.LogLines().size();
    CLvXmlPropGetter Xml(Access.Get(), Sink.get(), Settings.Get());
    Xml.SetResultList(&Table);
    EXPECT_EQ(Execute(Xml, ItemClassUnknown, 20), LVOSTR_E_BADPARAM);
    for (int Type : {ItemClassUser, ItemClassCalendar, ItemClassUnknown}) {
        CLvObjectPropGetter Form(Access.Get(), Sink.get(), Settings.Get());
        Form.SetResultList(&Table);
        EXPECT_EQ(Execute(Form, Type, 20), LVOSTR_E_BADPARAM) << Type;
    }
    EXPECT_EQ(Server.LogLines().size(), Sent);
    // The form getter names no properties: a bare ViewProps of the handle.
    CLvObjectPropGetter Form(Access.Get(), Sink.get(), Settings.Get());
    Form.SetResultList(&Table);
    Execute(Form, ItemClassFile, 20);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/ViewProps/File-20 HTTP/1.1");
}

}  // namespace

TEST_F(ObjectOpsTest, TheXmlListingOfACollectionIsTheRepositorysAndIsCachedForTheNextListing)
{
    // A cache folder for this test alone.
    struct CacheFolder {
        CacheFolder()
        {
            memcpy(Saved, LvsupModuleCore.CacheFolder, sizeof Saved);
            CreateDirectoryW(u"C:\\cache", NULL);
            wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
        }
        ~CacheFolder() { memcpy(LvsupModuleCore.CacheFolder, Saved, sizeof Saved); }
        WCHAR Saved[sizeof LvsupModuleCore.CacheFolder / sizeof(WCHAR)];
    } Folder_;
    std::istringstream Folders(ListingPeer({"folders", Repository}));
    std::string Folder;
    while (std::getline(Folders, Folder) && Folder == "Collection-1")
        ;
    ASSERT_FALSE(Folder.empty());
    WString FolderText(Folder.c_str());
    LVXITEM_StringHandleOfCustomClass Handle(FolderText.GetText());
    int Number = (int)Handle.GetNumber();
    std::string Expected = ListingPeer({"expect", Repository, Folder});
    std::u16string Base = Access->GetCgiBaseUrl();

    // List depth 1 with the cache allowed: the default property list at
    // Depth 1, the listing read and written to the user's cache file.
    const DWORD Selection[ListingSelectionWords] = {0};
    CLvXmlCollectionDownloader Listing(Access.Get(), Sink.get(), Selection, Settings.Get());
    Sink->Completions = 0;
    ASSERT_EQ(Listing.Execute(Base.c_str(), ItemClassCollection, Number, 0x11), LVOSTR_INPROG);
    RunUntilCompleted();
    ASSERT_EQ(Sink->Status, LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/" + Folder + " HTTP/1.1");
    std::string Sent = LastRequest();
    EXPECT_NE(Sent.find("\r\nDepth: 1\r\n"), std::string::npos) << Sent;
    WString Default;
    Default.LoadModuleResourceText(2543);
    EXPECT_EQ(LastBody(), std::string(Default.GetNarrow()) + "\r\n");
    EXPECT_EQ(Listing.resultType, (int)Handle.GetType());
    EXPECT_EQ(Listing.resultNumber, Number);
    ASSERT_NE(Listing.cachePath[0], 0);
    std::string Cached = ReadLocal(Listing.cachePath);
    EXPECT_EQ(Listing.receivedLength, Cached.size());
    EXPECT_EQ(Xml_DumpList((const BYTE*)Cached.data(), (DWORD)Cached.size()), Expected);

    // The same listing again is the cache file's: nothing is sent, no
    // completion runs, and the user's exchange holds the cached listing.
    size_t Requests = Server.LogLines().size();
    CLvXmlCollectionDownloader Again(Access.Get(), Sink.get(), Selection, Settings.Get());
    Sink->Completions = 0;
    EXPECT_EQ(Again.Execute(Base.c_str(), ItemClassCollection, Number, 0x11), LVOSTR_SUCCESS);
    EXPECT_EQ(Sink->Completions, 0);
    EXPECT_EQ(Server.LogLines().size(), Requests);
    EXPECT_EQ(Again.receivedLength, Cached.size());
    ASSERT_NE(User->serverResponse, nullptr);
    EXPECT_EQ((size_t)User->serverResponse->ListLength(), Cached.size());

    // Without the cache flag the server is asked and the user's file is
    // deleted, not rewritten.
    CLvXmlCollectionDownloader Fresh(Access.Get(), Sink.get(), Selection, Settings.Get());
    Sink->Completions = 0;
    ASSERT_EQ(Fresh.Execute(Base.c_str(), ItemClassCollection, Number, 0x10), LVOSTR_INPROG);
    RunUntilCompleted();
    EXPECT_EQ(Sink->Status, LVOSTR_SUCCESS);
    EXPECT_EQ(Server.LogLines().size(), Requests + 1);
    EXPECT_EQ(GetFileAttributesW(Listing.cachePath), INVALID_FILE_ATTRIBUTES);

    // A lineage reaching the root is sent at the depth "root" and never
    // asks the cache.
    CLvXmlCollectionDownloader Lineage(Access.Get(), Sink.get(), Selection, Settings.Get());
    Sink->Completions = 0;
    ASSERT_EQ(Lineage.Execute(Base.c_str(), ItemClassCollection, Number, 0x111), LVOSTR_INPROG);
    RunUntilCompleted();
    Sent = LastRequest();
    EXPECT_NE(Sent.find("\r\nDepth: root\r\n"), std::string::npos) << Sent;
    EXPECT_EQ(Lineage.cachePath[0], 0);
}

TEST_F(ObjectOpsTest, TheXmlListingsNameTheSelectedPropertiesInTheirBodies)
{
    std::u16string Base = Access->GetCgiBaseUrl();
    // The core word and the Document word, each under its own group.
    DWORD Selection[ListingSelectionWords] = {0x7E2, 0x80000042, 0x40000010};
    std::string Elements;
    PropSelection_Append(Selection[0], Elements, 0);
    PropSelection_Append(Selection[1], Elements, 0x80000000);
    PropSelection_Append(Selection[2], Elements, 0x40000000);
    ASSERT_FALSE(Elements.empty());
    CLvXmlCollectionDownloader Listing(Access.Get(), Sink.get(), Selection, Settings.Get());
    EXPECT_EQ(Execute(Listing, ItemClassCollection, 11), LVOSTR_SUCCESS);
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n" + Elements +
                              "</prop>\r\n</propfind>\r\n\r\n");

    // A container's members at depth 1.
    CLvXmlContainerDownloader Members(Access.Get(), Sink.get(), Selection, Settings.Get());
    Sink->Completions = 0;
    ASSERT_EQ(Members.Execute(Base.c_str(), ItemClassCollection, 11, 2u << 16), LVOSTR_INPROG);
    RunUntilCompleted();
    EXPECT_EQ(Sink->Status, LVOSTR_SUCCESS);
    std::string Sent = LastRequest();
    EXPECT_NE(Sent.find("\r\nDepth: 1\r\n"), std::string::npos) << Sent;
    EXPECT_EQ(Members.resultNumber, 11);
}

TEST_F(ObjectOpsTest, ACallersXmlBodyIsPostedAtItsDepthAndAUrlWithoutOneIsFetched)
{
    std::u16string Base = Access->GetCgiBaseUrl();
    std::u16string Url = Base + u"PROPFIND/File-20";
    CLvXmlEntity Post(Access.Get(), Sink.get(), Settings.Get());
    Sink->Completions = 0;
    ASSERT_EQ(Post.Execute(Url.c_str(), 1, 0, u"<?xml version=\"1.0\"?><propfind><prop><status/></prop></propfind>"),
              LVOSTR_INPROG);
    RunUntilCompleted();
    EXPECT_EQ(Sink->Status, LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1");
    std::string Sent = LastRequest();
    EXPECT_NE(Sent.find("\r\nDepth: 0\r\n"), std::string::npos) << Sent;
    EXPECT_EQ(LastBody().rfind("<?xml version=\"1.0\"?><propfind><prop><status/></prop></propfind>", 0), 0u);
    // The reply stays for the caller: the object's status as the repository holds it.
    std::string Reply;
    ASSERT_NE(User->serverResponse, nullptr);
    ASSERT_TRUE(User->serverResponse->BodyBytes(Reply));
    EXPECT_NE(Reply.find(PropertiesOf(Item("File-20")).at("status")), std::string::npos) << Reply;

    CLvXmlEntity Get(Access.Get(), Sink.get(), Settings.Get());
    std::u16string Page = Base + u"Get/File-20";
    Sink->Completions = 0;
    ASSERT_EQ(Get.Execute(Page.c_str(), 1, 0, (const WCHAR*)NULL), LVOSTR_INPROG);
    RunUntilCompleted();
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/Get/File-20 HTTP/1.1");
    Sent = LastRequest();
    EXPECT_EQ(Sent.find("\r\nDepth:"), std::string::npos) << Sent;
}

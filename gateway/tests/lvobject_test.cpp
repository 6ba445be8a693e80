// The request base against the emulated server on a real event window:
// the callbacks in order with one completion, the kind-to-status table and
// its texts, the error report's texts and when it is shown, the status
// dialog's lines, the URL builders and the raw requests' command ids.
#include "gateway/base/gatewaytext.h"
#include "itemprobe.h"
#include "gateway/objects/lvobject.h"
#include "gateway/objects/lvuser.h"
#include "requestfixture.h"
#include "gateway/transport/schannelcontext.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <string>
#include <vector>

namespace {

// Drives CLvObject and its GET subclass through their public calls and compares what the recorders
// heard. A network test makes a request from the fixture's Access, Sink and Settings, sends it and
// lets RunRequest bring it to its end; only then do Sink, Report and the handler's record in
// Source->User hold the outcome. Dialog output takes a second path: the global
// RequestStatusDialog_Open hands out a dialog that writes into DialogLines, so both globals are
// reset around each test. The URL, command id and class name tests at the end are plain tables
// over functions and need no server.
std::vector<std::string> DialogLines;
// Has the signature of the RequestStatusDialog_Open hook. The settings and the request are
// ignored, because the test looks only at what the dialog is told.
RequestStatusDialog* OpenRecordingDialog(CGatewaySettings*, CLvObject*) { return new RecordingDialog(DialogLines); }

// Adds the dialog hook and its line list to the request fixture. Both are globals that outlive a
// test, so a test that wants a dialog has to set the hook itself.
class RequestBaseTest : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        DialogLines.clear();
        // With no opener set, a request that is to show a status dialog fails at its start, which
        // the dialog test checks before it sets its own hook.
        RequestStatusDialog_Open = NULL;
    }
    void TearDown() override
    {
        // Cleared here as well, so that tests of other fixtures in the same program do not inherit
        // the recording opener.
        RequestStatusDialog_Open = NULL;
        RequestTest::TearDown();
    }
    // Widens char by char, which is right for ASCII only. The addresses here are ASCII; text with
    // umlauts has to go through AssignUtf8 instead, as the kind table does.
    std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
};

TEST_F(RequestBaseTest, GetHearsEveryStepOnceAndKeepsTheReply)
{
    CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
    std::u16string Address = Wide(Url("/lvcgi/lv.py/Get/File-20"));
    // LVOSTR_INPROG means that the request is under way and its end will come through the sink. An
    // ASSERT, since RunRequest would have nothing to wait for after a failed start.
    ASSERT_EQ(Get.SendRequest(Address.c_str()), LVOSTR_INPROG);
    EXPECT_EQ(Get.status, LVOSTR_INPROG);
    RunRequest();
    ASSERT_EQ(Sink->Completions, 1);
    // A completion is recorded as status, then code, so "complete 0 0" is success without an error
    // code. No "values" entry appears, as those belong to a shown error report.
    std::vector<std::string> Expected = {"start", "connected", "transfer", "progress", "complete 0 0"};
    EXPECT_EQ(Sink->Heard, Expected);
    EXPECT_EQ(Get.receivedLength, strlen(PlanDocument));
    EXPECT_EQ(Get.resultType, ItemClassFile);
    EXPECT_EQ(Get.resultNumber, 20);
    // The client is gone once the request has ended. CreateHttpClient refuses while one is held,
    // so a leftover would block the next request on this object.
    EXPECT_EQ(Get.httpClient, nullptr);
    EXPECT_EQ(Narrow(Get.targetText), Narrow(Address.c_str()));
    // The handler's record holds the exchange's request and reply.
    CServerResponse* Response = Source->User.serverResponse;
    ASSERT_NE(Response, nullptr);
    ASSERT_NE(Source->User.clientRequest, nullptr);
    EXPECT_EQ(Source->User.clientRequest->ActionId, CMDID_HTTP_GET);
    EXPECT_EQ(Narrow(Source->User.clientRequest->Action), "Daten abrufen");
    EXPECT_EQ(Response->StatusCode, 0);
    // Success leaves the report object untouched: it was not shown, and no command was written to
    // it.
    EXPECT_EQ(Report->Shown, 0);
    EXPECT_EQ(Report->Command, "");
}

TEST_F(RequestBaseTest, AnHttpFailureIsReportedWithTheStatusLine)
{
    CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
    std::u16string Address = Wide(Url("/lvcgi/lv.py/Get/File-999"));
    ASSERT_EQ(Get.SendRequest(Address.c_str()), LVOSTR_INPROG);
    RunRequest();
    ASSERT_EQ(Sink->Completions, 1);
    // The 404 is split in two: status gets the general LVOSTR_E_HTTP, which is -400 in the sink's
    // record, and errorCode keeps the server's own number.
    EXPECT_EQ(Get.status, LVOSTR_E_HTTP);
    EXPECT_EQ(Get.errorCode, 404);
    // The dialog is framed by the two status values; the owner hears the end last.
    std::vector<std::string> Tail(Sink->Heard.end() - 3, Sink->Heard.end());
    std::vector<std::string> Expected = {"values 1 0", "values 2 0", "complete -400 404"};
    EXPECT_EQ(Tail, Expected);
    EXPECT_EQ(Report->Shown, 1);
    EXPECT_EQ(Report->DetailsType, VT_EMPTY);
    EXPECT_TRUE(Report->HadRequest);
    EXPECT_TRUE(Report->HadResponse);
    // Only "HTTP/1." is compared, so the minor version may vary. The phrase is the reply's first
    // line, and the check for '\r' below makes sure its line ending was cut off.
    EXPECT_EQ(Report->Phrase.rfind("HTTP/1.", 0), 0u) << Report->Phrase;
    EXPECT_NE(Report->Phrase.find("404"), std::string::npos);
    EXPECT_EQ(Report->Phrase.find('\r'), std::string::npos);
    EXPECT_EQ(Report->Type, "HTTP-Code 404");
    EXPECT_EQ(Report->Command, "Daten abrufen (" + Narrow(Address.c_str()) + ")");
    EXPECT_EQ(Settings->ErrorDisplayStatus, ERRDISP_MSGBOX);
    // The reply object carries the outcome and the status's text.
    CServerResponse* Response = Source->User.serverResponse;
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(Response->StatusCode, LVOSTR_E_HTTP);
    EXPECT_EQ(Response->ErrorCode, 404);
    // The expected text is loaded through the same id mapping, so the comparison follows the
    // resource and not a copy of its wording.
    WString NotFound;
    NotFound.LoadModuleResourceText(HttpStatusToStringId(404));
    EXPECT_EQ(Narrow(Response->ErrorDescription), Narrow(NotFound));
}

TEST_F(RequestBaseTest, AUserCancelIsRecordedButNeverShown)
{
    // The body is 262144 bytes and is asked for in chunks of 1024, so that progress is reported
    // while data is still to come and the sink can cancel in the middle.
    Serve("Large.bin", std::string(256 * 1024, 'x'));
    Sink->CancelOnProgress = TRUE;
    CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
    std::u16string Address = Wide(Url("/Large.bin?plv-fault=chunked=1024"));
    ASSERT_EQ(Get.SendRequest(Address.c_str()), LVOSTR_INPROG);
    RunRequest();
    ASSERT_EQ(Sink->Completions, 1);
    EXPECT_EQ(Get.status, LVOSTR_E_CANCEL);
    // The report object is filled in even for a cancel; Shown stays 0 and the display status
    // ERRDISP_NONE. The loop below checks the same from the owner's side: without a dialog there
    // are no framing "values" calls.
    EXPECT_EQ(Report->Phrase, "Abbruch durch Benutzer");
    EXPECT_EQ(Report->Shown, 0);
    EXPECT_EQ(Settings->ErrorDisplayStatus, ERRDISP_NONE);
    for (const std::string& Heard : Sink->Heard)
        EXPECT_EQ(Heard.rfind("values", 0), std::string::npos) << Heard;
}

TEST_F(RequestBaseTest, WithoutADialogAFailureStillReachesTheOwner)
{
    // Takes the fixture's report object away, and NoErrorDialog then turns off the dialog as well.
    // The empty Command at the end shows that the detached object heard nothing.
    Settings->put_ErrorReportObject(NULL);
    Settings->NoErrorDialog = 1;
    CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
    std::u16string Address = Wide(Url("/lvcgi/lv.py/Get/File-999"));
    ASSERT_EQ(Get.SendRequest(Address.c_str()), LVOSTR_INPROG);
    RunRequest();
    std::vector<std::string> Tail(Sink->Heard.end() - 1, Sink->Heard.end());
    EXPECT_EQ(Tail, std::vector<std::string>{"complete -400 404"});
    EXPECT_EQ(Report->Shown, 0);
    EXPECT_EQ(Report->Command, "");
}

TEST_F(RequestBaseTest, TheStatusDialogShowsEachStage)
{
    // Must be set before the request is made: showStatus already has its value when the
    // constructor returns, as the checks on both requests below show.
    Settings->Silent = 0;
    {
        // Without a dialog to open, a request that is to show one is not sent.
        CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
        EXPECT_TRUE(Get.showStatus);
        std::u16string Address = Wide(Url("/Plan.txt"));
        // The failure is the return value of SendRequest, so there is nothing to pump and
        // RunRequest is not called.
        EXPECT_EQ(Get.SendRequest(Address.c_str()), LVOSTR_E_SYSRES);
    }
    Serve("Plan.txt", PlanDocument);
    // Set only now, because the block above needs the hook to be NULL.
    RequestStatusDialog_Open = OpenRecordingDialog;
    {
        // The inner scope destroys the request before the lines are compared, so DialogLines holds
        // whatever the dialog was told up to then.
        CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
        std::u16string Address = Wide(Url("/Plan.txt"));
        ASSERT_EQ(Get.SendRequest(Address.c_str()), LVOSTR_INPROG);
        RunRequest();
        EXPECT_EQ(Get.status, LVOSTR_SUCCESS);
    }
    // The fixed beginning of the dialog's life. The line about waiting for an answer comes twice:
    // once when contact is made and again after the request has been sent.
    std::vector<std::string> Expected = {"title Daten abrufen",
                                         "text Vorbereitung ...",
                                         "sending",
                                         "target " + Url("/Plan.txt"),
                                         "text Kontakt hergestellt. Warten auf Antwort ...",
                                         "text Verbunden.",
                                         "text Transaktionsanforderung wird gesendet ...",
                                         "text Kontakt hergestellt. Warten auf Antwort ...",
                                         "receiving"};
    // The nine fixed lines must be followed by at least two more, the last download line and
    // "closed", so 11 in all. This also keeps the iterator and index arithmetic below within the
    // vector. With exactly 11 lines the loop over the "0 KB" lines runs zero times.
    ASSERT_GT(DialogLines.size(), Expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(DialogLines.begin(), DialogLines.begin() + Expected.size()), Expected);
    // Received kilobytes are rounded up, however the reply came in.
    for (size_t Line = Expected.size(); Line + 2 < DialogLines.size(); Line++)
        EXPECT_EQ(DialogLines[Line], "text Datendownload 0 KB ...");
    // Rounding up makes 1 to 1024 bytes read as 1 KB, so "0 KB" can only stand for nothing
    // received yet.
    EXPECT_EQ(DialogLines[DialogLines.size() - 2], "text Datendownload 1 KB ...");
    EXPECT_EQ(DialogLines.back(), "closed");
    // A silent request never opens one.
    DialogLines.clear();
    Settings->Silent = 1;
    CLvObjGet Quiet(Access.Get(), Sink.get(), Settings.Get());
    EXPECT_FALSE(Quiet.showStatus);
    // The opener is still set here, so it is the request's own showStatus that keeps the dialog
    // closed. ShowStatusDialog then returns 1, and DialogLines stays empty.
    EXPECT_EQ(Quiet.ShowStatusDialog(), 1);
    EXPECT_TRUE(DialogLines.empty());
}

TEST_F(RequestBaseTest, ASecondClientIsRefusedAndTheFirstKept)
{
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    ASSERT_EQ(Request.CreateHttpClient(), 0);
    // Kept for comparison only; the request goes on holding the client. The same pointer after the
    // refused call shows that the first client was not replaced.
    CHttpClient* First = Request.httpClient;
    EXPECT_EQ(Request.CreateHttpClient(), LVOSTR_E_FAIL);
    EXPECT_EQ(Request.httpClient, First);
    // On the plain base class Execute fails and Prepare is not implemented. A class that is to be
    // run by handle overrides Execute and builds its own URL there.
    EXPECT_EQ(Request.Execute(u"http://h/", 3, 1, 0), LVOSTR_E_FAIL);
    EXPECT_EQ(Request.Prepare(u"http://h/", NULL), LVOSTR_E_NOTIMPL);
}

TEST_F(RequestBaseTest, ACaughtStartFailureSendsNothingAndCompletesNothing)
{
    CLvObjGet Get(Access.Get(), Sink.get(), Settings.Get());
    // A start that fails is reported through the return value and errorCode alone. The owner hears
    // no completion, so a caller must check the result and must not wait for the sink.
    EXPECT_EQ(Get.SendRequest(u"no url at all"), LVOSTR_E_BADPARAM);
    // 87 is the system's ERROR_INVALID_PARAMETER.
    EXPECT_EQ(Get.errorCode, 87);
    EXPECT_EQ(Get.httpClient, nullptr);
    EXPECT_EQ(Sink->Completions, 0);
    EXPECT_TRUE(RequestLines().empty());
}

TEST_F(RequestBaseTest, ARawRequestGoesOutAsTheCallerComposedIt)
{
    LvComPtr<CClientRequest> Raw = LvComPtr_Make<CClientRequest>();
    std::u16string Address = Wide(Url("/lvcgi/lv.py/Get/File-20"));
    ASSERT_EQ(Raw->SetUrl(Address.c_str()), S_OK);
    Raw->Method.Assign("GET");
    // The header text is made of complete lines, each with its own CRLF.
    Raw->MessageHeader.Assign(u"X-Caller: yes\r\n");
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    ASSERT_EQ(Request.SubmitRawRequest(Raw.Get()), LVOSTR_INPROG);
    // The command id is derived from the method and the path, by the rules tabled in
    // RawRequestTest. The target text is the method and the path without the host.
    EXPECT_EQ(Request.commandId, CMDID_HTTP_GET);
    EXPECT_EQ(Narrow(Request.targetText), "GET /lvcgi/lv.py/Get/File-20");
    RunRequest();
    EXPECT_EQ(Request.status, LVOSTR_SUCCESS);
    std::string Sent = LastRequest();
    EXPECT_EQ(Sent.rfind("GET /lvcgi/lv.py/Get/File-20 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_NE(Sent.find("X-Caller: yes\r\n"), std::string::npos) << Sent;
    // The caller composed no Host line, so it was added on sending. The port is left out of the
    // comparison.
    EXPECT_NE(Sent.find("Host: 127.0.0.1:"), std::string::npos) << Sent;
}

// One row of the kind table: Kind and Code go in, and the status, the title's string id and the
// detail text come out. With Detail NULL, {14, 10061} is compared with resource 2673, while {7, 2}
// has no DetailId and is compared with the system's message for error 2.
struct KindCase {
    int Kind;
    int Code;
    int Status;
    UINT TitleId;
    const char* Detail;    // "" for none; NULL: the text of DetailId, or the system's message of the code
    UINT DetailId = 0;
};

TEST_F(RequestBaseTest, EveryCompletionKindHasItsStatusTitleAndDetail)
{
    // Several kinds share a status, and the code then chooses the detail. A code without a text of
    // its own gives an empty detail, as 99999 for Winsock or 299 for HTTP, while kind 22 writes
    // such a code into a general sentence, as with 3. The last two rows, 23 and -1, give the same
    // as kind 18: LVOSTR_E_FAIL, title 2573 and no detail.
    const KindCase Cases[] = {
        {0, 0, LVOSTR_SUCCESS, 0, ""},
        {1, 0, LVOSTR_SUCCESS, 2573, ""},
        {2, 0, LVOSTR_E_CANCEL, 2570, "Abbruch durch Benutzer"},
        {3, 31, LVOSTR_E_FAIL, 2573, ""},
        {4, 8, LVOSTR_E_SYSRES, 2577, NULL},
        {5, 14, LVOSTR_E_SYSRES, 2577, NULL},
        {6, 5, LVOSTR_E_CREATEFILE, 2576, NULL},
        {7, 2, LVOSTR_E_OPENFILE, 2576, NULL},
        {8, 2, LVOSTR_E_OPENFILE, 2576, NULL},
        {9, 112, LVOSTR_E_CREATEFILE, 2576, NULL},
        {10, 0, LVOSTR_E_BUSY, 2573, ""},
        {11, 87, LVOSTR_E_BADPARAM, 2573, ""},
        {12, 87, LVOSTR_E_BADPARAM, 2573, ""},
        // Winsock code 0 counts as 10053.
        {13, 0, LVOSTR_E_WINSOCK, 2572, NULL, 2665},
        {14, 10061, LVOSTR_E_WINSOCK, 2572, NULL, 2673},
        {14, 99999, LVOSTR_E_WINSOCK, 2572, ""},
        {15, 404, LVOSTR_E_HTTP, 2571, NULL, 2624},
        {15, 299, LVOSTR_E_HTTP, 2571, ""},
        {16, '?', LVOSTR_E_FAIL, 2575, "Netzwerkverbindung unterbrochen."},
        {16, '@', LVOSTR_E_FAIL, 2575, "Interner Verarbeitungsfehler."},
        {16, 'A', LVOSTR_E_FAIL, 2575, ""},
        {17, 20006, LVOSTR_E_BADLVCMD, 2574, "Benutzer konnte für die Übertragung nicht bestätigt werden."},
        {17, 20007, LVOSTR_E_BADLVCMD, 2574, "Datei konnte nicht übertragen werden."},
        {17, 20008, LVOSTR_E_BADLVCMD, 2574, "Objekt konnte nicht gelöscht werden."},
        {17, 20015, LVOSTR_E_BADLVCMD, 2574, ""},
        {18, 0, LVOSTR_E_FAIL, 2573, ""},
        {19, 0, LVOSTR_E_SERVLOCKED, 2578, NULL, SecurityStatusToStringId(0)},
        {20, 5, LVOSTR_E_LOGIN_REFUSED, 2579, NULL},
        {21, -222, LVOSTR_E_CMDPROCESSING, 2800, "E_BADPARAM"},
        {22, 6, LVOSTR_E_UNHANDLEDREDIR, 2579, "Unbekanntes SiteMinder-Benutzerkonto"},
        {22, 7, LVOSTR_E_UNHANDLEDREDIR, 2579, "SiteMinder-Benutzerkonto gesperrt"},
        {22, 19, LVOSTR_E_UNHANDLEDREDIR, 2579, "SiteMinder-Kennwort ist abgelaufen"},
        {22, -2, LVOSTR_E_UNHANDLEDREDIR, 2579, "SiteMinder-Kennwort ist ungültig"},
        {22, 24, LVOSTR_E_UNHANDLEDREDIR, 2579, "SiteMinder-Kennwort ist ungültig"},
        {22, 3, LVOSTR_E_UNHANDLEDREDIR, 2579, "SiteMinder-Anmeldung fehlgeschlagen (Ursachencode 3)"},
        {23, 0, LVOSTR_E_FAIL, 2573, ""},
        {-1, 0, LVOSTR_E_FAIL, 2573, ""},
    };
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    for (const KindCase& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Kind) + "/" + std::to_string(Case.Code));
        EXPECT_EQ(CLvObject::StatusOfKind(Case.Kind), Case.Status);
        // 1 is no row's title id, so the 0 expected for kind 0 must have been written by the call.
        UINT Id = 1;
        Request.GetErrorStringId(Case.Kind, &Id);
        EXPECT_EQ(Id, Case.TitleId);
        WString Detail;
        // Old text in the buffer shows that a kind without a detail empties it and does not leave
        // the last message standing.
        Detail.Assign(u"previous");
        Request.FormatErrorText(Case.Kind, Case.Code, Detail);
        if (Case.Detail != NULL) {
            WString Wanted;
            // The literals hold umlauts in UTF-8, so they are decoded and not widened byte by
            // byte.
            Wanted.AssignUtf8(Case.Detail);
            EXPECT_EQ(Narrow(Detail), Narrow(Wanted));
        } else if (Case.DetailId != 0) {
            WString Wanted;
            // An ASSERT, because a missing resource could otherwise let two empty strings pass as
            // equal.
            ASSERT_TRUE(Wanted.LoadModuleResourceText(Case.DetailId));
            EXPECT_EQ(Narrow(Detail), Narrow(Wanted));
        } else {
            WString System;
            // The system's messages depend on its language, so the expected text is fetched at run
            // time.
            ASSERT_EQ(FormatSystemError((DWORD)Case.Code, System), 1);
            EXPECT_EQ(Narrow(Detail), Narrow(System));
        }
    }
}

TEST_F(RequestBaseTest, TheReportShowsNegativeCodesInHexadecimal)
{
    // A negative code is shown as its 32-bit pattern: -5 becomes 0xFFFFFFFB and -222 becomes
    // 0xFFFFFF22, while 31 and 20008 stay decimal. For kind 21 the phrase carries the error's
    // name, and the type keeps the number.
    struct ReportCase {
        int Kind;
        int Code;
        const char* Phrase;
        const char* Type;
    } Cases[] = {
        {3, -5, "Fehler 0xFFFFFFFB", "Fehler 0xFFFFFFFB"},
        {3, 31, "Fehler 31", "Fehler 31"},
        {21, -222, "Client-Befehlsverarbeitungsfehler (E_BADPARAM)", "Client-Befehlsverarbeitungsfehler 0xFFFFFF22"},
        {17, 20008, "Servertransaktionsfehler 20008", "Servertransaktionsfehler 20008"},
    };
    for (const ReportCase& Case : Cases) {
        SCOPED_TRACE(Case.Phrase);
        CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
        // The id of the text that names the attempted command. No target is set in this loop, so
        // the command stands without parentheses.
        Request.progressTextId = 2465;
        Request.ReportResult(Case.Kind, Case.Code);
        EXPECT_EQ(Report->Phrase, Case.Phrase);
        EXPECT_EQ(Report->Type, Case.Type);
        EXPECT_EQ(Report->Command, "Objekt löschen");
        EXPECT_FALSE(Report->HadRequest);
    }
    // The attempted command names the target when there is one.
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    Request.progressTextId = 2474;
    // Has to come before FormatTransferTargetName, which takes the source from the stored handle
    // and only the destination from its arguments.
    Request.SetTargetHandle(ItemClassFile, 42, 0);
    ASSERT_EQ(Request.FormatTransferTargetName(ItemClassCollection, 7), S_OK);
    Request.ReportResult(3, 1);
    EXPECT_EQ(Report->Command, "Objekt kopieren (" + Narrow(Request.targetText) + ")");
    EXPECT_NE(Report->Command.find("-42 bis Collection-7"), std::string::npos) << Report->Command;
}

TEST_F(RequestBaseTest, ThePhraseOfAStatusWithoutALineFeedIsEmpty)
{
    // A reply whose header text has no line feed gives no status line.
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    ASSERT_EQ(Request.CreateHttpClient(), 0);
    CHttpMessageHeaderBuffer* Answer = Request.httpClient->GetResponse()->EnsureContentData();
    ASSERT_NE(Answer, nullptr);
    // 19 is the length of the text without its closing zero, so the buffer holds a status line
    // that never ends.
    ASSERT_EQ(Answer->AppendRaw("HTTP/1.1 500 Broken", 19), S_OK);
    Request.ReportResult(15, 500);
    EXPECT_EQ(Report->Phrase, "");
    // The server's own error text goes after a line feed behind the status line. As that line is
    // empty here, the phrase begins with the line feed.
    Answer->LvError = "Kaputt";
    Request.ReportResult(15, 500);
    EXPECT_EQ(Report->Phrase, "\nKaputt");
}

// One call of FormatCommandUrl. Result 0 means the URL was built, 1 that the base already held the
// command and was taken over, and E_UNEXPECTED that no handle could be made. 1 is a success code
// too, so a caller that must tell the two apart has to compare the value and not use SUCCEEDED.
struct UrlCase {
    const WCHAR* Command;
    int Type;
    int Number;
    const WCHAR* Base;
    BOOL WithHandle;
    const WCHAR* HandleText;
    HRESULT Result;
    const char* Url;    // NULL: not written
};

TEST(CommandUrlTest, BaseCommandAndHandleMakeTheUrl)
{
    // A missing slash after the base is added. A server, or a number of 0, gives the class name
    // alone, and a handle text replaces class and number. The command counts as present only as a
    // whole segment behind lv.py: "/lv.py/Get" returns 1, but "GetVersion", a folder "/Get/"
    // before lvcgi and a host named Get do not match, and the command is appended.
    const UrlCase Cases[] = {
        {u"ApplyDelete", 3, 42, u"http://h/lvcgi/lv.py/", TRUE, NULL, 0, "http://h/lvcgi/lv.py/ApplyDelete/File-42"},
        {u"Delete", 3, 42, u"http://h/lvcgi/lv.py", TRUE, NULL, 0, "http://h/lvcgi/lv.py/Delete/File-42"},
        {u"View", 2, 7, u"http://h/lvcgi/lv.py/", TRUE, NULL, 0, "http://h/lvcgi/lv.py/View/Collection-7"},
        {u"View", 1, 5, u"http://h/lvcgi/lv.py/", TRUE, NULL, 0, "http://h/lvcgi/lv.py/View/Server"},
        {u"View", 2, 0, u"http://h/lvcgi/lv.py/", TRUE, NULL, 0, "http://h/lvcgi/lv.py/View/Collection"},
        {u"Get", 16, 9, u"http://h/lvcgi/lv.py/", TRUE, u"Invoice-9", 0, "http://h/lvcgi/lv.py/Get/Invoice-9"},
        {u"ApplyLogin", 0, 0, u"http://h/lvcgi/lv.py/", FALSE, NULL, 0, "http://h/lvcgi/lv.py/ApplyLogin"},
        {NULL, 3, 1, u"http://h/lvcgi/lv.py", TRUE, NULL, 0, "http://h/lvcgi/lv.py/"},
        {u"Get", 0, 0, u"http://h/lvcgi/lv.py/", TRUE, NULL, E_UNEXPECTED, NULL},
        {u"Get", 3, 1, u"", TRUE, NULL, 0, "Get/File-1"},
        // A base that holds the command as a segment stays as it is.
        {u"ApplyDelete", 3, 42, u"http://h/lvcgi/lv.py/ApplyDelete/File-9", TRUE, NULL, 1,
         "http://h/lvcgi/lv.py/ApplyDelete/File-9"},
        {u"Get", 3, 42, u"http://h/lvcgi/lv.py/Get", TRUE, NULL, 1, "http://h/lvcgi/lv.py/Get"},
        // A host or folder that merely contains the word keeps the handle.
        {u"Get", 3, 42, u"http://Getty.example/lvcgi/lv.py/", TRUE, NULL, 0,
         "http://Getty.example/lvcgi/lv.py/Get/File-42"},
        {u"Upload", 3, 42, u"http://h/Uploads/lvcgi/lv.py/", TRUE, NULL, 0,
         "http://h/Uploads/lvcgi/lv.py/Upload/File-42"},
        {u"Get", 3, 42, u"http://h/Get/lvcgi/lv.py/", TRUE, NULL, 0, "http://h/Get/lvcgi/lv.py/Get/File-42"},
        {u"Get", 3, 42, u"http://h/lvcgi/lv.py/GetVersion/", TRUE, NULL, 0,
         "http://h/lvcgi/lv.py/GetVersion/Get/File-42"},
        {u"Get", 3, 42, u"http://Get/", TRUE, NULL, 0, "http://Get/Get/File-42"},
    };
    for (const UrlCase& Case : Cases) {
        SCOPED_TRACE(Narrow(Case.Base) + " " + Narrow(Case.Command));
        WString Out;
        // Shows for the failing row that the output is left untouched and not emptied.
        Out.Assign(u"unchanged");
        EXPECT_EQ(CLvObject::FormatCommandUrl(Out, Case.Command, Case.Type, Case.Number, Case.Base, Case.WithHandle,
                                              Case.HandleText),
                  Case.Result);
        EXPECT_EQ(Narrow(Out), Case.Url != NULL ? Case.Url : "unchanged");
    }
}

TEST_F(RequestBaseTest, ANameFollowsTheHandleUnlessTheBaseHeldTheCommand)
{
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    Request.SetTargetHandle(ItemClassFile, 20, 0);
    WString Out;
    EXPECT_EQ(Request.BuildCommandUrlWithName(Out, u"Get", u"http://h/lvcgi/lv.py/", u"Plan.txt"), 0);
    EXPECT_EQ(Narrow(Out), "http://h/lvcgi/lv.py/Get/File-20/Plan.txt");
    // The base wins over the request's own target: File-3 stays although the target is File-20,
    // and the name is not appended either.
    EXPECT_EQ(Request.BuildCommandUrlWithName(Out, u"Get", u"http://h/lvcgi/lv.py/Get/File-3", u"Plan.txt"), 1);
    EXPECT_EQ(Narrow(Out), "http://h/lvcgi/lv.py/Get/File-3");
}

TEST_F(RequestBaseTest, AnItemGivesTheTargetItsHandleAndName)
{
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    Item->SetNumber(u"TypeNum", ItemClassFile);
    Item->SetNumber(u"HandleNum", 42);
    Item->SetText(u"Handle", u"File-42");
    Item->SetText(u"Title", u"Plan");
    CLvObject Request(Access.Get(), Sink.get(), Settings.Get());
    ASSERT_EQ(Request.SetTargetHandleFromItem(Item.Get()), S_OK);
    EXPECT_EQ(Request.targetType, ItemClassFile);
    EXPECT_EQ(Request.targetNumber, 42);
    // Class and number are enough to write the handle here, so the item's handle text is not kept.
    EXPECT_EQ(Request.targetHandleText, nullptr);
    ASSERT_EQ(Request.FormatTargetName(Item.Get()), S_OK);
    EXPECT_EQ(Narrow(Request.targetText), "Plan (File-42)");
    WString Url;
    // This call takes the handle from the item passed in, whereas BuildCommandUrl further down
    // uses the target stored in the request.
    EXPECT_EQ(Request.BuildItemCommandUrl(Url, Item.Get(), u"Get", u"http://h/lvcgi/lv.py/"), 0);
    EXPECT_EQ(Narrow(Url), "http://h/lvcgi/lv.py/Get/File-42");
    // Without a title the handle names the target; a server its class alone.
    Item->SetText(u"Title", u"");
    ASSERT_EQ(Request.FormatTargetName(Item.Get()), S_OK);
    EXPECT_NE(Narrow(Request.targetText).find("-42"), std::string::npos) << Narrow(Request.targetText);
    // The number 3 does not show up in the name. With NULL for the item, the stored target is all
    // there is to name it by.
    Request.SetTargetHandle(ItemClassServer, 3, 0);
    ASSERT_EQ(Request.FormatTargetName(NULL), S_OK);
    EXPECT_EQ(Narrow(Request.targetText), "Server");
    // An item of a class given by its text keeps that text as its handle.
    Item->SetNumber(u"TypeNum", ItemClassUnknown);
    Item->SetText(u"Handle", u"Invoice-9");
    // Has to be called again after the item changed, because the request still holds the server
    // handle set above.
    ASSERT_EQ(Request.SetTargetHandleFromItem(Item.Get()), S_OK);
    EXPECT_EQ(Narrow(Request.targetHandleText), "Invoice-9");
    EXPECT_EQ(Request.BuildItemCommandUrl(Url, Item.Get(), u"Get", u"http://h/lvcgi/lv.py/"), 0);
    EXPECT_EQ(Narrow(Url), "http://h/lvcgi/lv.py/Get/Invoice-9");
    // No item is passed, so "Invoice-9" can only come from the handle text stored by
    // SetTargetHandleFromItem.
    EXPECT_EQ(Request.BuildCommandUrl(Url, u"View", u"http://h/lvcgi/lv.py/", TRUE), 0);
    EXPECT_EQ(Narrow(Url), "http://h/lvcgi/lv.py/View/Invoice-9");
}

struct RawCase {
    const char* Method;
    const WCHAR* Uri;
    LONG Id;
};

TEST(RawRequestTest, MethodAndServerPathGiveTheCommandId)
{
    // The method is matched without regard to case ("get", "post") but as a whole word, so OPTION
    // has an id and OPTIONS is custom. A POST is looked at more closely only below a server path
    // such as /lvcgi/lv.py or /lvweb; "/x/Login" stays a plain POST. There the command's case
    // counts: "Get" is a download, "get" is not. "Get/Lock" must be recognised before "Get", or a
    // lock would pass for a download.
    const RawCase Cases[] = {
        {"get", u"/x", CMDID_HTTP_GET},
        {"HEAD", u"/x", CMDID_HTTP_HEAD},
        {"Put", u"/x", CMDID_HTTP_PUT},
        {"DELETE", u"/x", CMDID_HTTP_DELETE},
        {"LINK", u"/x", CMDID_HTTP_LINK},
        {"UNLINK", u"/x", CMDID_HTTP_UNLINK},
        {"OPTION", u"/x", CMDID_HTTP_OPTION},
        {"PROPFIND", u"/x", CMDID_HTTP_PROPFIND},
        {"PROPPATCH", u"/x", CMDID_HTTP_PROPPATCH},
        {"MKCOL", u"/x", CMDID_HTTP_MKCOL},
        {"MKRES", u"/x", CMDID_HTTP_MKRES},
        {"OPTIONS", u"/x", CMDID_CUSTOM},
        {"BREW", u"/x", CMDID_CUSTOM},
        {"POST", u"/x/Login", CMDID_HTTP_POST},
        {"POST", u"/lvcgi/lv.py/Login", CMDID_LOGIN},
        {"post", u"/lvweb/PROPFIND/File-1", CMDID_GETPROPS},
        {"POST", u"/lvcgi/lv.py/PROPPATCH/File-1", CMDID_SETPROPS},
        {"POST", u"/lvcgi/lv.py/MKCOL/Collection-1", CMDID_MKDIR},
        {"POST", u"/lvcgi/lv.py/COPY/File-1", CMDID_COPY},
        {"POST", u"/lvcgi/lv.py/MOVE/File-1", CMDID_MOVE},
        {"POST", u"/lvcgi/lv.py/DELETE/File-1", CMDID_DELETE},
        {"POST", u"/lvcgi/lv.py/Unlock/File-1", CMDID_UNLOCK},
        {"POST", u"/lvcgi/lv.py/Get/Lock/File-1", CMDID_LOCK},
        {"POST", u"/lvcgi/lv.py/Get/File-1", CMDID_DOWNLOAD},
        {"POST", u"/lvcgi/lv.py/CheckOut/File-1", CMDID_CHECKOUT},
        {"POST", u"/lvcgi/lv.py/ApplyUpload/Collection-1", CMDID_UPLOAD},
        {"POST", u"/lvcgi/lv.py/Search", CMDID_SEARCH},
        {"POST", u"/lvcgi/lv.py/get/File-1", CMDID_HTTP_POST},
        {"POST", u"/lvcgi/lv.py/View/Collection-1", CMDID_HTTP_POST},
    };
    for (const RawCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Method) + " " + Narrow(Case.Uri));
        EXPECT_EQ(RawRequestCommandId(Case.Method, Case.Uri), Case.Id);
    }
}

TEST(HttpClassNameTest, DocumentsAreFilesAndTheRootHasNoName)
{
    // These names agree with the handles in the URLs above, such as File-42 and Collection-7.
    EXPECT_EQ(LVHandleHttpStringA(ItemClassFile), "File");
    EXPECT_EQ(LVHandleHttpStringA(ItemClassCollection), "Collection");
    EXPECT_EQ(LVHandleHttpStringA(ItemClassServer), "Server");
    EXPECT_EQ(LVHandleHttpStringA(ItemClassLVClient), "");
}

}  // namespace

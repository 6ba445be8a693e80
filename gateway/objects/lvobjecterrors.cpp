// The request base's failure side: the table from the transport's
// completion kinds to gateway status codes and texts, and the report
// handed to the error report object.
#include "gateway/objects/lvobject.h"
#include "outside.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/objects/lvuser.h"
#include "gateway/transport/schannelcontext.h"
#include "gateway/http/serverresponse.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

namespace {


// Turns a completion kind and its code into a status, a title, a detail text and a filled error
// report. StatusOfKind and GetErrorStringId read the same KindTable row through EntryOf, so status
// and title stay in step, while FormatErrorText picks the detail text by kind, partly through
// small code tables. ReportResult builds its own phrase from the title, the code and the server's
// reply, hands it to a report object the settings hold or one it creates, and then may show the
// dialog. A string id of 0 stands for no text throughout.
struct KindEntry {
    int Status;
    UINT TitleId;
};

// By completion kind 0 to 22.
const KindEntry KindTable[] = {
    {LVOSTR_SUCCESS, 0},                // 0 success
    {LVOSTR_SUCCESS, 2573},             // 1 ended while marked as started
    {LVOSTR_E_CANCEL, 2570},            // 2 cancelled by the user
    {LVOSTR_E_FAIL, 2573},              // 3 general failure
    {LVOSTR_E_SYSRES, 2577},            // 4 memory
    {LVOSTR_E_SYSRES, 2577},            // 5 memory
    {LVOSTR_E_CREATEFILE, 2576},        // 6 creating a file
    {LVOSTR_E_OPENFILE, 2576},          // 7 opening a file
    {LVOSTR_E_OPENFILE, 2576},          // 8 reading a file
    {LVOSTR_E_CREATEFILE, 2576},        // 9 writing a file
    {LVOSTR_E_BUSY, 2573},              // 10 busy
    {LVOSTR_E_BADPARAM, 2573},          // 11 bad parameter
    {LVOSTR_E_BADPARAM, 2573},          // 12 bad URL
    {LVOSTR_E_WINSOCK, 2572},           // 13 Winsock
    {LVOSTR_E_WINSOCK, 2572},           // 14 Winsock
    {LVOSTR_E_HTTP, 2571},              // 15 HTTP status
    {LVOSTR_E_FAIL, 2575},              // 16 data transfer
    {LVOSTR_E_BADLVCMD, 2574},          // 17 server transaction
    {LVOSTR_E_FAIL, 2573},              // 18 reading the reply
    {LVOSTR_E_SERVLOCKED, 2578},        // 19 transport security
    {LVOSTR_E_LOGIN_REFUSED, 2579},     // 20 WWW authentication
    {LVOSTR_E_CMDPROCESSING, 2800},     // 21 client command processing
    {LVOSTR_E_UNHANDLEDREDIR, 2579},    // 22 external login
};
// Row for a kind outside the table, the same pair as kind 3, so an unknown kind reads as a general
// failure.
const KindEntry OtherKind = {LVOSTR_E_FAIL, 2573};

const KindEntry& EntryOf(int kind)
{
    // The kind is the index, so rows must stay in kind order without gaps. The bound follows the
    // array: 22 picks the last row, while 23 and -1 get OtherKind.
    return kind >= 0 && kind < (int)(sizeof(KindTable) / sizeof(KindTable[0])) ? KindTable[kind] : OtherKind;
}

// Row order is free because Lookup scans from the start; if a code were listed twice, the first
// row would win.
struct CodeText {
    int Code;
    UINT Id;
};

// Server transaction codes; 20006 and 20007 take each other's place.
const CodeText ServerCodes[] = {
    {20001, 2501}, {20002, 2502}, {20003, 2503}, {20004, 2504}, {20005, 2505}, {20006, 2507}, {20007, 2506},
    {20008, 2508}, {20009, 2509}, {20010, 2510}, {20011, 2511}, {20012, 2512}, {20013, 2513}, {20014, 2514},
};

// The transfer failures the socket reports by character.
const CodeText TransferCodes[] = {{'=', 2563}, {'>', 2564}, {'?', 2565}, {'@', 2708}};

// Reasons 24 and -2 share one text. A reason not listed here gets text 2911 with its number, in
// FormatErrorText.
const CodeText SiteMinderReasons[] = {{6, 2914}, {7, 2910}, {19, 2913}, {24, 2912}, {-2, 2912}};

UINT Lookup(const CodeText* table, size_t count, int code)
{
    for (size_t Index = 0; Index < count; Index++)
        if (table[Index].Code == code)
            return table[Index].Id;
    // 0 marks a miss for LoadMapped and for the external login case, so no row may use it as an
    // id.
    return 0;
}

// Takes the row count from the array type, so a table can grow without touching its callers.
template <size_t N> UINT Lookup(const CodeText (&table)[N], int code) { return Lookup(table, N, code); }

// A mapper's id: 0 empties the text, anything else loads it.
void LoadMapped(WString& text, UINT id)
{
    if (id == 0)
        text.Clear();
    else
        text.LoadModuleResourceText(id);
}

// "%s %d", or "%s 0x%08X" for a negative code.
WString WithCode(const WString& title, int code)
{
    WString Text;
    const WCHAR* Title = title.IsEmpty() ? u"" : title.GetText();
    // With the title Failed, 404 gives "Failed 404" and -1 gives "Failed 0xFFFFFFFF", which keeps
    // HRESULT values recognizable.
    if (code >= 0)
        Text.Format(u"%s %d", Title, code);
    else
        Text.Format(u"%s 0x%08X", Title, (DWORD)code);
    return Text;
}

const WCHAR* TextOf(const WString& text) { return text.IsEmpty() ? u"" : text.GetText(); }

}  // namespace

UINT SpecialCharToStringId(int code) { return Lookup(TransferCodes, code); }

int CLvObject::StatusOfKind(int kind) { return EntryOf(kind).Status; }

void CLvObject::GetErrorStringId(int kind, UINT* id) { *id = EntryOf(kind).TitleId; }

// The kind decides how code is read: as a system error for 4 to 9 and 20, a socket error for 13
// and 14, a character for 16. A kind without a case of its own leaves the text empty, as does a
// code the mappers answer with 0.
void CLvObject::FormatErrorText(int kind, int code, WString& text)
{
    switch (kind) {
    case HttpKind_Cancelled:
        text.LoadModuleResourceText(2500);
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        if (!FormatSystemError((DWORD)code, text))
            text.Clear();
        break;
    case 13:
    case 14:
        // A socket failure that came without a code is described as 10053, the Winsock code for an
        // aborted connection.
        LoadMapped(text, LvErrorToStringId(code != 0 ? code : 10053));
        break;
    case 15:
        LoadMapped(text, HttpStatusToStringId(code));
        break;
    case 16:
        LoadMapped(text, SpecialCharToStringId(code));
        break;
    case 17:
        // 20006 finds 2507 and 20012 finds 2512; a code missing from ServerCodes empties the text.
        LoadMapped(text, Lookup(ServerCodes, code));
        break;
    case 19:
        LoadMapped(text, SecurityStatusToStringId((DWORD)code));
        break;
    case 20:
        if (!FormatSystemError((DWORD)code, text))
            text.Clear();
        break;
    case 21:
        text.AssignAnsi(LvOstraStatusName(code));
        break;
    case 22: {
        UINT Id = Lookup(SiteMinderReasons, code);
        if (Id != 0)
            text.LoadModuleResourceText(Id);
        else
            text.FormatResource(2911, code);
        break;
    }
    default:
        text.Clear();
        break;
    }
}

void CLvObject::ReportResult(int kind, int code)
{
    if (settings == NULL)
        return;
    LvComPtr<IErrorReportObj> Report;
    LvComPtr<IDispatch> Given;
    bool HeldBySettings = false;
    // The settings' own report object comes first and is filled even when NoErrorDialog is set,
    // since its holder can still read it. If it does not offer IErrorReportObj, nothing is
    // reported and no second object is created.
    if (SUCCEEDED(settings->get_ErrorReportObject(Given.Put())) && Given.Get() != NULL) {
        Given->QueryInterface(IID_IErrorReportObj, Report.PutVoid());
        Given.Reset();
        if (Report.Get() == NULL)
            return;
        HeldBySettings = true;
    } else {
        // A report created here lives only for this call, so with the dialog turned off there
        // would be nobody to read it.
        if (settings->NoErrorDialog != 0)
            return;
        if (FAILED(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj, Report.PutVoid())) ||
            Report.Get() == NULL)
            return;
        Report->put_Silent(FALSE);
        Report->put_GatewayInternalUse(TRUE);
    }
    UINT TitleId = 0;
    GetErrorStringId(kind, &TitleId);
    WString Title;
    if (TitleId != 0)
        Title.LoadModuleResourceText(TitleId);

    CServerResponse* Response = httpClient != NULL ? httpClient->GetResponse() : NULL;
    WString Phrase;
    // Without a response these two kinds fall to the last branch, which gives just title and code.
    if ((kind == HttpKind_Http || kind == 17) && Response != NULL) {
        if (kind == HttpKind_Http) {
            std::string Header = Response->ReceivedHeaderText();
            size_t LineEnd = Header.find('\n');
            // Keeps the first header line without its line end. For "HTTP/1.1 404 Not Found\r\n"
            // LineEnd is 23 and character 22 is the carriage return, so 22 characters remain. The
            // test for LineEnd above 0 prevents a read before the start when the text begins with
            // a newline.
            if (Header.empty())
                Phrase.LoadModuleResourceText(2534);
            else if (LineEnd != std::string::npos)
                Phrase.AssignAnsi(Header.substr(0, LineEnd > 0 && Header[LineEnd - 1] == '\r' ? LineEnd - 1 : LineEnd)
                                      .c_str());
        } else {
            WithCode(Title, code).MoveTo(Phrase);
        }
        CHttpMessageHeaderBuffer* Answer = Response->EnsureContentData();
        // An error text from the server's answer goes on a second line, below the status line or
        // the title.
        if (Answer != NULL && !Answer->LvError.empty()) {
            Phrase.Append(u"\n");
            Phrase.AppendNarrow(Answer->LvError.c_str());
        }
    } else if (kind == HttpKind_Cancelled) {
        Phrase.LoadModuleResourceText(2500);
    } else if (kind == 21) {
        WString Name(LvOstraStatusName(code));
        Phrase.Format(u"%s (%s)", TextOf(Title), TextOf(Name));
    } else {
        WithCode(Title, code).MoveTo(Phrase);
    }

    WString Command = ProgressText();
    // A progress text "Locking" with the target a.txt becomes "Locking (a.txt)".
    if (targetText != NULL) {
        WString Action;
        Action.Format(u"%s (%s)", TextOf(Command), targetText);
        Action.MoveTo(Command);
    }
    WString ErrorType = WithCode(Title, code);

    CClientRequest* Request = httpClient != NULL ? httpClient->GetRequest() : NULL;
    // A report the settings hold is not given them: each would hold the other.
    Report->Init(Request, Response, HeldBySettings ? NULL : settings, NULL);
    WString LogFile;
    if (GatewayApp.Log().IsEnabled())
        GatewayApp.Log().GetFileName(LogFile);
    LvBstr CommandText(TextOf(Command));
    BSTR TypeText = SysAllocString(TextOf(ErrorType));
    BSTR PhraseText = SysAllocString(TextOf(Phrase));
    LvBstr LogText(TextOf(LogFile));
    Report->SetErrorInfo(CommandText.Get(), TypeText, PhraseText, LogText.Get());
    // The strings are plain inputs to SetErrorInfo, so the two allocated here are still this
    // method's to free.
    SysFreeString(TypeText);
    SysFreeString(PhraseText);

    // NoErrorDialog is tested again because a report held by the settings gets this far with it
    // set. A cancelled request fills the report but opens no dialog.
    if (settings->NoErrorDialog == 0 && kind != HttpKind_Cancelled) {
        if (owner != NULL)
            owner->OnStatusValues(1, 0);
        VARIANT Details;
        VariantInit(&Details);
        LvComPtr<GatewayEventSource> Source;
        if (SUCCEEDED(GetEventSource(Source.Put())) && Source.Get() != NULL) {
            // No reference is taken on the client, so it is used only while Source is still held.
            IGatewayClient* Client = Source->GetUserRecord().gatewayClient;
            LONG Window = 0;
            if (Client != NULL && SUCCEEDED(Client->get_WindowHandle(&Window)) && Window != 0) {
                Details.vt = VT_I4;
                Details.lVal = 0;
            }
            Source.Reset();
        }
        Report->ShowDialog(Details);
        if (owner != NULL)
            owner->OnStatusValues(2, 0);
        // The settings' display status changes only if the report can tell how the error was
        // shown; otherwise the former value stays.
        LVX_ERRDISP Shown = ERRDISP_NONE;
        if (SUCCEEDED(Report->get_ErrorDisplayType(&Shown)))
            settings->ErrorDisplayStatus = Shown;
    }
}

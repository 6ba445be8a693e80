// The error report of the handler's synchronous operations: failures found
// before a request could run, reported through the settings' error report
// object (or an outside one made for the purpose).
#include "gateway/handler/gatewayhandler.h"
#include "outside.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "support/comptr.h"

#include <new>

namespace {


// The names of the command ids the report covers.
const char* const CommandNames[] = {
    "CMDID_UNKNOWN",     "CMDID_LOGIN",         "CMDID_DIR",          "CMDID_MKDIR",          "CMDID_COPY",
    "CMDID_MOVE",        "CMDID_GETPROPS",      "CMDID_SETPROPS",     "CMDID_LOCK",           "CMDID_UNLOCK",
    "CMDID_DELETE",      "CMDID_DOWNLOAD",      "CMDID_CHECKOUT",     "CMDID_UPLOAD",         "CMDID_AUTHUPLOAD",
    "CMDID_SEARCH",      "CMDID_HISTORY",       "CMDID_HTTP_GET",     "CMDID_HTTP_HEAD",      "CMDID_HTTP_PUT",
    "CMDID_HTTP_POST",   "CMDID_HTTP_DELETE",   "CMDID_HTTP_LINK",    "CMDID_HTTP_UNLINK",    "CMDID_HTTP_OPTION",
    "CMDID_HTTP_PROPFIND", "CMDID_HTTP_PROPPATCH", "CMDID_HTTP_MKCOL", "CMDID_HTTP_MKRES",     "CMDID_CUSTOM",
    "CMDID_MKRES",       "CMDID_MKUSR",
};
// The command id is the index into the table, so the order of the names matters and a new one must
// go in the place its id gives it. With the 32 names above, ids 0 to 31 are reported.
constexpr LONG ReportedCommands = sizeof CommandNames / sizeof CommandNames[0];

// Only the codes listed here have a name; another status keeps its number in the text, so 7
// becomes "Status Code 7". The result is never empty, which lets the report fall back on it when
// there is no technical text.
WString StatusName(int status)
{
    const char* Name = NULL;
    switch (status) {
    case LVOSTR_E_PARSEDATA: Name = "LVOSTR_E_PARSEDATA"; break;
    case LVOSTR_E_BADPARAM: Name = "LVOSTR_E_BADPARAM"; break;
    case LVOSTR_E_CREATEFILE: Name = "LVOSTR_E_CREATEFILE"; break;
    case LVOSTR_E_OPENFILE: Name = "LVOSTR_E_OPENFILE"; break;
    case LVOSTR_E_PROPSNOTFOUND: Name = "LVOSTR_E_PROPSNOTFOUND"; break;
    default: break;
    }
    WString Text;
    if (Name != NULL)
        Text.AssignAnsi(Name);
    else
        Text.Format(u"Status Code %d", status);
    return Text;
}

}  // namespace

void CGatewayHandler::ReportHandlerError(LONG commandId, int failure, const WCHAR* technicalText, const WCHAR* name)
{
    // This comes before the early returns, so a caller finds a nonzero lastError even when nothing
    // can be reported. An error that is already set is kept.
    if (lastError == 0)
        lastError = 22;
    // The range check protects the index into CommandNames below, and settings is dereferenced
    // from here on.
    if (commandId < 0 || commandId >= ReportedCommands || settings == NULL)
        return;
    LvComPtr<IErrorReportObj> Report;
    LvComPtr<IDispatch> Given;
    // The settings' own object has precedence. If it is there but does not answer
    // IID_IErrorReportObj, Report stays null and the function gives up below; an outside object is
    // created only when the settings hold none.
    if (SUCCEEDED(settings->get_ErrorReportObject(Given.Put())) && Given.Get() != NULL) {
        Given->QueryInterface(IID_IErrorReportObj, Report.PutVoid());
        Given.Reset();
    } else if (SUCCEEDED(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj,
                                          Report.PutVoid())) &&
               Report.Get() != NULL) {
        // Only a report created here is configured; one taken from the settings keeps its own
        // silent mode.
        Report->put_Silent(FALSE);
        Report->put_GatewayInternalUse(TRUE);
    }
    if (Report.Get() == NULL)
        return;
    WString Status = StatusName(failure);
    WString Command(CommandNames[commandId]);
    const WCHAR* Name = name != NULL ? name : u"";
    WString Attempted, ErrorType, Phrase;
    Attempted.Format(u"%s (%s)", Command.GetText(), Name);
    ErrorType.FormatResource(2495, technicalText != NULL && *technicalText != 0 ? technicalText : Status.GetText());
    Phrase.FormatResource(2496, Status.GetText(), lastError);

    // The report's request names the target and the command; the settings
    // may hold the report, so it is not given them back.
    LvComPtr<CClientRequest> Request;
    // A failed allocation does not stop the report: Init then receives NULL for the request, and
    // the texts are still set.
    Request.Attach(new (std::nothrow) CClientRequest);
    if (Request.Get() != NULL) {
        Request->SetAction(commandId, Command.GetText());
        Request->Url.Assign(Name);
    }
    Report->Init(Request.Get(), NULL, NULL, NULL);
    Request.Reset();
    // The BSTRs stay this function's property and are freed after SetErrorInfo returns.
    // SysFreeString accepts NULL, so a failed allocation needs no special case there.
    BSTR Texts[4] = {SysAllocString(WString_Text(Attempted)), SysAllocString(WString_Text(ErrorType)),
                     SysAllocString(WString_Text(Phrase)), SysAllocString(u"")};
    Report->SetErrorInfo(Texts[0], Texts[1], Texts[2], Texts[3]);
    for (BSTR Text : Texts)
        SysFreeString(Text);
    // NoErrorDialog suppresses only the display. The error texts are already in the report by now,
    // and ErrorDisplayStatus keeps its former value when nothing is shown or the report cannot
    // tell.
    if (settings->NoErrorDialog == 0) {
        Report->Report();
        LVX_ERRDISP Shown = ERRDISP_NONE;
        if (SUCCEEDED(Report->get_ErrorDisplayType(&Shown)))
            settings->ErrorDisplayStatus = Shown;
    }
}

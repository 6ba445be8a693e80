/*
 * Drives one request from its start to its end and relays its callbacks to the owner. RunStep
 * records the type and number, logs in when needed, lets the virtual CreateRequest make the
 * request and executes it. WaitForCompletion then pumps messages until OnComplete, called from
 * that pumping, changes the status. The status member is the only link between the two, so it must
 * hold LVOSTR_INPROG for as long as the request runs.
 */
#include "gateway/tasks/lvtask.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvuser.h"
#include "gateway/base/messagepump.h"
#include "gateway/objects/objectrequests.h"
#include "gateway/http/serverresponse.h"
#include "gateway/ui/waitcursor.h"
#include "support/comptr.h"

#include <new>

namespace {

// The XML interface of the access data's capability flags.
constexpr DWORD Capability_Xml = 0x10;
constexpr DWORD InputWaitMs = 100;

}  // namespace

CLvTask::CLvTask(CAdviseSink* owner, CLvUser* user) : owner(owner), user(user)
{
    showStatus = user != NULL && user->settings != NULL && user->settings->Silent == 0;
}

CLvTask::~CLvTask() { delete request; }

void CLvTask::OnStart(LONG startInfo)
{
    if (owner != NULL)
        owner->OnStart(startInfo);
}

void CLvTask::OnConnected()
{
    if (owner != NULL)
        owner->OnConnected();
}

void CLvTask::OnTransfer(LONG total, LONG done, LONG* cancel)
{
    if (owner != NULL)
        owner->OnTransfer(total, done, cancel);
}

void CLvTask::OnProgress(LONG total, LONG done, LONG* cancel)
{
    if (owner != NULL)
        owner->OnProgress(total, done, cancel);
}

void CLvTask::OnComplete(int status, int code)
{
    // The result handle is copied before the owner is told, so the owner can read it from the
    // task. The request and the status are still touched after the owner's call, so the owner must
    // not destroy the task during it.
    if (request != NULL) {
        resultType = request->resultType;
        resultNumber = request->resultNumber;
    }
    if (owner != NULL) {
        if (user != NULL && user->pairMark == 1)
            owner->OnClosed(status, code);
        else
            owner->OnComplete(status, code);
    }
    delete request;
    request = NULL;
    this->status = status;
}

void CLvTask::OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) {}

void CLvTask::OnClosed(int, int) {}

void CLvTask::OnStatusValues(LONG, LONG) {}

HRESULT CLvTask::GetEventSource(GatewayEventSource** out)
{
    *out = NULL;
    return owner != NULL ? owner->GetEventSource(out) : E_FAIL;
}

void CLvTask::MarkRequest()
{
    if (user != NULL && user->settings != NULL)
        user->settings->TaskMark = 1;
    request->showStatus = showStatus;
}

int CLvTask::CreateRequest()
{
    if (request == NULL)
        return LVOSTR_E_FAIL;
    MarkRequest();
    return 0;
}

void CLvList::GetDisplayUrl(WString&) {}

void CLvList::GetTitle(WString&) {}

void CLvTaskDelete::OnComplete(int status, int code)
{
    // The item is added before the base method runs, because that tells the owner, which may want
    // the list complete.
    if (status == LVOSTR_SUCCESS)
        handledItems.AddItem(stepType, stepNumber);
    CLvTask::OnComplete(status, code);
}

int CLvTaskDelete::CreateRequest()
{
    request = new (std::nothrow) CLvXmlTrasher(user->accessData, this, user->settings);
    if (request == NULL)
        return LVOSTR_E_SYSRES;
    MarkRequest();
    return 0;
}

int CLvTask::RunStep(int type, int number)
{
    stepType = type;
    stepNumber = number;
    CLVAccessData* Access = user != NULL ? user->accessData : NULL;
    if (Access == NULL)
        return status = LVOSTR_E_FAIL;
    // An empty cookie text means there is no login yet; a login that fails ends the step before
    // any request is made.
    if (Access->cookieText.empty()) {
        status = user->Login();
        if (status != 0)
            return status;
    }
    // Only number 0 on a server without the XML flag goes to the root address; all other steps use
    // the CGI base.
    std::u16string Url =
        number != 0 || (Access->flags & Capability_Xml) != 0 ? Access->GetCgiBaseUrl() : Access->GetRootUrl();
    status = CreateRequest();
    if (status != 0)
        return status;
    status = request->Execute(Url.c_str(), type, number, stepFlags);
    // The caller gets 0 for a running request while the member keeps LVOSTR_INPROG, which the wait
    // loop depends on.
    return status == LVOSTR_INPROG ? 0 : status;
}

int CLvTask::WaitForCompletion(int number, int type)
{
    // The two methods take type and number in opposite order.
    int Started = RunStep(type, number);
    if (Started != 0)
        return Started;
    GatewayWaitContext Context;
    BOOL Cursor = FALSE;
    LvComPtr<GatewayEventSource> Source;
    if (user->gatewayClient != NULL && SUCCEEDED(GetEventSource(Source.Put())) && Source.Get() != NULL) {
        WaitCursor::Begin(Source->GetEventWindow(), &Context);
        Cursor = TRUE;
        Source.Reset();
    }
    while (status != 0) {
        UINT Quit = PumpMessagesUntilQuit(Cursor ? &Context : NULL);
        if (Quit != 0) {
            // Only a nonzero low word aborts the transfer; any nonzero result ends the wait as
            // cancelled.
            if ((Quit & 0xFFFF) != 0 && request != NULL && request->httpClient != NULL)
                request->httpClient->Abort(FALSE);
            status = LVOSTR_E_CANCEL;
            break;
        }
        if (status != LVOSTR_INPROG)
            break;
        // Waits on no handles, just for input, and wakes after 100 ms at the latest to look at the
        // status again.
        MsgWaitForMultipleObjects(0, NULL, FALSE, InputWaitMs, QS_ALLINPUT);
    }
    if (Cursor)
        WaitCursor::End(&Context);
    if (user->settings != NULL)
        user->settings->TaskMark = 0;
    return status;
}

int CLvTask::RunForItem(IDispatch* item)
{
    LONG Type = ItemLibrary_GetLong(item, u"TypeNum");
    // The base type goes in the high word and the type in the low one: base type 3 and type 4 give
    // 0x30004. The mask keeps a negative type from overwriting the base type.
    stepFlags = ((DWORD)ItemLibrary_GetLong(item, u"BaseTypeNum") << 16) | ((DWORD)Type & 0xFFFF);
    return WaitForCompletion(ItemLibrary_GetLong(item, u"HandleNum"), Type);
}

HRESULT CLvTask::StartEnumeration(LONG flags, IDispatch** out)
{
    LvComPtr<GatewayEventSource> Source;
    HRESULT Result = GetEventSource(Source.Put());
    if (FAILED(Result) || Source.Get() == NULL)
        return FAILED(Result) ? Result : E_FAIL;
    // The response is reached through the source's user record, so Source is held until the
    // enumerator has been fetched. Without a response the result is E_UNEXPECTED.
    CServerResponse* Response = Source->GetUserRecord().serverResponse;
    Result = Response != NULL ? Response->GetListEnumerator(flags, out) : E_UNEXPECTED;
    return Result;
}

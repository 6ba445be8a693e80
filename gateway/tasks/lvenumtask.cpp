/*
 * Keeps what a bulk task shares across its requests: references to the access data and settings,
 * the progress dialog, the keep-alive setting and one held object. Begin stores the target, opens
 * the dialog and switches keep-alive on, and the destructor undoes the last two. Finish reports
 * the end of the whole task to the owner. progressTextId has to be set before Begin, since it
 * chooses both the kind of dialog and its caption.
 */
#include "gateway/tasks/lvenumtask.h"
#include "outside.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "support/comptr.h"
#include "support/comreference.h"

#include <new>

namespace {

// The progress texts that ask for a calculator of steps per item.
constexpr UINT FileLoadStatus = 2476;
constexpr UINT FileReplicationStatus = 2477;
constexpr UINT Preparing = 2419;

}  // namespace


CProgressLog* CProgDlg2::MakeProgressLog() { return new (std::nothrow) CProgressLog2(steps); }

CLvEnumTask::CLvEnumTask(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvTask(owner, user), accessData(accessData), settings(settings)
{
    if (accessData != NULL)
        accessData->AddRef();
    if (settings != NULL)
        settings->AddRef();
}

CLvEnumTask::~CLvEnumTask()
{
    CloseProgress();
    // Only a task that switched keep-alive on gives it back, and closes the
    // connection it kept.
    if (m_keepAliveChanged && settings != NULL) {
        // The connection is closed only when keep-alive was 0 before the task; any other saved
        // value is put back without closing it.
        if (m_savedKeepAlive == 0)
            GatewayApp.CloseThreadSocket(NULL, TRUE);
        settings->CanKeepAlive = m_savedKeepAlive;
    }
    if (heldObject != NULL)
        heldObject->Release();
    if (settings != NULL)
        settings->Release();
    if (accessData != NULL)
        accessData->Release();
}

int CLvEnumTask::Begin(const WCHAR* serverUrl, int type, int number)
{
    targetType = type;
    targetNumber = number;
    if (!this->serverUrl.Assign(serverUrl != NULL ? serverUrl : u""))
        return LVOSTR_E_SYSRES;
    // The dialog comes before the keep-alive change, so a failure here leaves the settings as they
    // were.
    if (!ShowProgress())
        return LVOSTR_E_SYSRES;
    if (GatewayApp.Options().IsOn(HttpOption_KeepConnections) && settings != NULL) {
        m_savedKeepAlive = settings->CanKeepAlive;
        // A saved 0 sets the mark; a saved 1 does not, and the destructor then leaves both setting
        // and connection alone.
        m_keepAliveChanged = m_savedKeepAlive != 1;
        settings->CanKeepAlive = 1;
    }
    return LVOSTR_SUCCESS;
}

BOOL CLvEnumTask::ShowProgress()
{
    if (settings == NULL || settings->Silent != 0)
        return TRUE;
    CProgDlg* Dialog;
    if (progressTextId == FileLoadStatus)
        Dialog = new (std::nothrow) CProgDlg2(settings, 1);
    else if (progressTextId == FileReplicationStatus)
        Dialog = new (std::nothrow) CProgDlg2(settings, 2);
    else
        Dialog = new (std::nothrow) CProgDlg(settings);
    if (Dialog == NULL)
        return FALSE;
    LvComPtr<GatewayEventSource> Source;
    // The dialog opens on the owner's event source, so a task without an owner fails here unless
    // its settings are missing or silent.
    BOOL Opened = owner != NULL && SUCCEEDED(owner->GetEventSource(Source.Put())) && Source.Get() != NULL &&
                  Dialog->OpenDialog(Source.Get());
    Source.Reset();
    if (!Opened) {
        delete Dialog;
        return FALSE;
    }
    progressDialog = Dialog;
    if (progressTextId != 0) {
        WString Caption;
        Caption.LoadModuleResourceText(progressTextId);
        Dialog->SetDialogTitle(WString_Text(Caption));
    }
    Dialog->SetStatusTextById(Preparing);
    return TRUE;
}

void CLvEnumTask::CloseProgress()
{
    delete progressDialog;
    progressDialog = NULL;
}

void CLvEnumTask::HoldObject(IUnknown* object)
{
    Reference_Replace(heldObject, object);
}

void CLvEnumTask::Finish(int status, int code)
{
    CAdviseSink* Owner = owner;
    if (heldObject == NULL) {
        if (Owner != NULL)
            Owner->OnComplete(status, code);
        return;
    }
    LvComPtr<IAlternateGatewayHandler> Alternate;
    // Asked before the owner is told, because the owner may destroy the task in OnComplete. The
    // local reference keeps the object alive until TaskEnded has been called.
    if (heldObject->QueryInterface(IID_IAlternateGatewayHandler, Alternate.PutVoid()) != S_OK)
        Alternate.Reset();
    heldObject->Release();
    heldObject = NULL;
    if (Owner != NULL)
        Owner->OnComplete(status, code);
    if (Alternate.Get() != NULL) {
        Alternate->TaskEnded();
    }
}

WString CLvEnumTask::ServerHost() const
{
    WString Host;
    Host.Assign(WString_Text(serverUrl));
    int Scheme = Host.Find(u"://");
    if (Scheme >= 0) {
        WString Rest;
        // The 3 skips "://": with "https" Scheme is 5 and the host starts at 8. The rest is built
        // in a second string because its source is Host's own buffer.
        Rest.Assign(Host.GetText() + Scheme + 3);
        Rest.MoveTo(Host);
    }
    int Slash = Host.FindChar(u'/');
    if (Slash >= 0)
        Host.Truncate(Slash);
    return Host;
}

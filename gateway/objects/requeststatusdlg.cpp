// The request base's status dialog over the send/receive dialog.
#include "gateway/objects/lvobject.h"
#include "gateway/ui/statusdlg.h"

#include "support/comptr.h"

#include <new>

namespace {

// The request base's dialog over a CStatusDlg.
class RequestStatusDlg : public RequestStatusDialog {
public:
    // Takes over the dialog, which the destructor deletes.
    explicit RequestStatusDlg(CStatusDlg* dialog) : m_dialog(dialog) {}
    ~RequestStatusDlg() override { delete m_dialog; }
    void SetTitle(const WCHAR* text) override { m_dialog->SetDialogTitle(text); }
    // The dialog's flag runs the other way round, hence the negation.
    void SetReceiving(BOOL receiving) override { m_dialog->SetIconForDirection(!receiving); }
    void SetTarget(const WCHAR* text) override { m_dialog->SetSecondLine(text); }
    void AnnounceSize(LONG bytes) override { m_dialog->StartProgress(bytes, 0); }
    void ShowText(const WCHAR* text) override { m_dialog->SetStatusText(text); }
    // Leaves the dialog alone; it goes away when this object is deleted.
    int Close() override { return 1; }

private:
    CStatusDlg* m_dialog;
};

}  // namespace

// Gives NULL when the request has no owner or no event source, or when the dialog cannot be
// opened. Otherwise the caller owns the result.
RequestStatusDialog* StatusDlg_OpenForRequest(CGatewaySettings* settings, CLvObject* request)
{
    LvComPtr<GatewayEventSource> Source;
    if (request == NULL || request->owner == NULL || FAILED(request->owner->GetEventSource(Source.Put())))
        return NULL;
    auto* Dialog = new (std::nothrow) CStatusDlg(settings);
    RequestStatusDialog* Made = NULL;
    if (Dialog != NULL && Dialog->OpenDialog(Source.Get()))
        Made = new (std::nothrow) RequestStatusDlg(Dialog);
    // Until the wrapper exists the dialog still belongs to this function, so a failed open and a
    // failed wrapper allocation both end here. Deleting NULL does nothing.
    if (Made == NULL)
        delete Dialog;
    return Made;
}

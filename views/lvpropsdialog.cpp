#include "views/lvpropsdialog.h"

#include "lvpropsobj.h"

namespace {
constexpr LONG ShowStandardAndCustom = 0x30;
}

LVPropsDialog::LVPropsDialog(HWND parent, IItemObj* item)
    : MySimpleModalDialog(LvPropsDialogTemplate, parent), PLvProppageLvPropsSiteImpl(NULL), m_item(item)
{
}

LVPropsDialog::~LVPropsDialog() = default;

BOOL LVPropsDialog::OnInitDialog()
{
    if (!CreateControl(DIID__ILvPropsCtrlEvents, CLSID_LvPropsCtrl, this, m_window)) {
        EndDialog(m_window, LvPropsDialogNoControl);
        return TRUE;
    }
    LvComPtr<ILvPropsCtrl> Props;
    if (m_item && SUCCEEDED(Control()->QueryInterface(IID_ILvPropsCtrl, Props.PutVoid()))) {
        LvComPtr<IDispatch> Server;
        m_item->get_Server(Server.Put());
        Props->SetMode(ShowStandardAndCustom, ShowStandardAndCustom);
        Props->put_ReadOnly(FALSE);
        if (Server)
            Props->put_Server(Server.Get());
        Props->AddItemObject(m_item.Get());
    }
    return TRUE;
}

void LVPropsDialog::OnOK()
{
    // Edits that could not be applied keep the dialog open with them.
    if (Apply())
        EndDialog(m_window, IDOK);
}

BOOL LVPropsDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Neither the control nor the site keeps the other once the dialog goes.
    if (message == WM_DESTROY)
        CloseControl(this);
    return FALSE;
}

/*
 * Lets the user change the driver's receive time-out: the present value is read from the driver,
 * shown in a modal dialog and written back only after OK. The dialog's public fields carry the
 * data, so Current, Name and Unit must be filled before DoModal, and New is read after it.
 */
#include "console/settingdlg.h"

#include "support/comerror.h"
#include "support/wstring.h"

namespace {

constexpr ULONG MRXPARAM_RECEIVETIMEOUT = 39;
constexpr DWORD MenuLog = 0x8000;

void SetNumber(HWND Dialog, int Item, ULONG Value)
{
    WString Text;
    Text.Format(u"%u", Value);
    SetDlgItemTextW(Dialog, Item, Text.GetText());
}

// Text as an unsigned decimal number: digits only, no sign, no overflow.
bool ReadNumber(const WCHAR* Text, ULONG* Value)
{
    ULONGLONG Number = 0;
    if (*Text == 0)
        return false;
    for (; *Text; Text++) {
        if (*Text < u'0' || *Text > u'9')
            return false;
        Number = Number * 10 + (ULONG)(*Text - u'0');
        // Checked after each digit, so the 64-bit sum cannot wrap: 4294967295 passes, 4294967296
        // is refused.
        if (Number > 0xFFFFFFFFull)
            return false;
    }
    *Value = (ULONG)Number;
    return true;
}

}

SettingDlg::SettingDlg(HWND Parent) : CMyDialog(SettingTemplate, GetModuleHandleW(NULL), Parent) {}

BOOL SettingDlg::OnInitDialog()
{
    // Both fields start with the current value, so OK without an edit yields that same number.
    New = Current;
    SetDlgItemTextW(m_window, SettingName, Name);
    SetDlgItemTextW(m_window, SettingCurrentUnit, Unit);
    SetDlgItemTextW(m_window, SettingNewUnit, Unit);
    SetNumber(m_window, SettingCurrent, Current);
    SetNumber(m_window, SettingNew, Current);
    CMyDialog::OnInitDialog();
    return TRUE;
}

void SettingDlg::OnOK()
{
    WCHAR Text[32] = {};
    GetDlgItemTextW(m_window, SettingNew, Text, 32);
    ULONG Value = 0;
    // Blanks, signs and empty text are refused too; New then keeps its earlier value.
    IsNumber = ReadNumber(Text, &Value);
    if (!IsNumber) {
        MessageBeep(MB_ICONWARNING);
        SetFocus(GetDlgItem(m_window, SettingNew));
        return;
    }
    New = Value;
    EndDialog(IDOK);
}

HRESULT DlgUpdateIntMrxParam(ProtoFrame* Frame, HWND Owner)
{
    Frame->LogText(MenuLog, u"DlgUpdateIntMrxParam");
    SettingDlg Dialog(Owner);
    LV_RETURN_IF_FAILED(Frame->GetMrxParam(MRXPARAM_RECEIVETIMEOUT, &Dialog.Current, NULL));
    Dialog.Name = u"Response Receive Timeout";
    Dialog.Unit = u"seconds";
    if (Dialog.DoModal() != IDOK)
        return S_OK;
    Frame->LogFormat(MenuLog, u"Updating driver setting '%s': 0x%X ==> 0x%X", Dialog.Name, Dialog.Current,
                     Dialog.New);
    return Frame->UpdateMrxParam(MRXPARAM_RECEIVETIMEOUT, 2, Dialog.New, NULL);
}

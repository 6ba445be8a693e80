// The dialog that changes one numeric driver setting: its name, its current
// value and the new one, with their unit.
#pragma once

#include "console/driveframe.h"
#include "support/mywnd.h"

constexpr UINT SettingTemplate = 2304;
constexpr int SettingCurrent = 2427;
constexpr int SettingNew = 2428;
constexpr int SettingName = 2429;
constexpr int SettingCurrentUnit = 2430;
constexpr int SettingNewUnit = 2431;

class SettingDlg : public CMyDialog {
public:
    explicit SettingDlg(HWND Parent);

    BOOL OnInitDialog() override;
    // A new value that is no unsigned number keeps the dialog open.
    void OnOK() override;

    const WCHAR* Name = u"";
    const WCHAR* Unit = u"";
    ULONG Current = 0;
    ULONG New = 0;
    int IsNumber = 0;
};

// The driver's response receive time-out (parameter 39) through the
// dialog: the driver's refusal to read it, 0 on Cancel, else the result of
// setting it.
HRESULT DlgUpdateIntMrxParam(ProtoFrame* Frame, HWND Owner);

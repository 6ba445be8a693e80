// The refresh rates the server maps prescribe (property
// "autorefresh_interval" of their AdminCfg set, seconds; -1 refresh off, 0
// or none not specified), reviewed by the administrator in dialog 500 and,
// on "&Reload", fetched from each server and handed to the driver and the
// console.
#pragma once

#include "lvservermap.h"
#include "support/comptr.h"
#include "support/mywnd.h"
#include "support/wstring.h"

class AdminRefreshConfigReviewDlg : public CMyDialog {
public:
    explicit AdminRefreshConfigReviewDlg(HWND Owner);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    virtual void QueryServers();
    // The rate's text; with Apply a valid rate goes to the driver and the
    // console. 0 or 1 with a text, else the server-map library's error.
    HRESULT DescribeRate(IServer* Server, BOOL Apply, WString& Text);

    LvComPtr<IStore> Store;

private:
    HWND m_owner;
};

// Whether a map of the user's store prescribes a refresh rate.
BOOL ServerPrescribesRefreshRate();
// The text of a prescribed rate read as seconds: -1 off, 0 not specified,
// up to 32767 seconds; FALSE for anything else.
BOOL ParseRefreshRate(const WCHAR* Text, int& Seconds);

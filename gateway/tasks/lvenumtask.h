// The base of the bulk tasks that work through many items one request at
// a time (upload of local trees, download and replication of server
// trees): the target, the server address, the progress dialog, the items
// handled, the connection kept open for the whole task, and the one end
// of the whole task reported to its owner. The task is the advise sink of
// the requests it runs and passes their events on to its owner.
#pragma once

#include "gateway/tasks/lvtask.h"
#include "gateway/ui/statusdlg.h"
#include "outside.h"

#include "support/wstring.h"

class CGatewaySettings;

// A progress dialog whose calculator counts each item in steps (1 for a
// download, 2 for a replication: download, then upload).
class CProgDlg2 : public CProgDlg {
public:
    CProgDlg2(CGatewaySettings* owner, int stepsPerItem) : CProgDlg(owner), steps(stepsPerItem) {}
    CProgressLog* MakeProgressLog() override;

    int steps;
};

class CLvEnumTask : public CLvTask {
public:
    // References to the access data and settings taken.
    CLvEnumTask(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner, CGatewaySettings* settings);
    // The dialog closed; the keep-alive setting given back when the task
    // changed it.
    ~CLvEnumTask() override;

    // Target and address stored; the progress dialog unless Silent; with
    // gateway option 0x1 the connection is kept for the whole task. 0, or
    // LVOSTR_E_SYSRES.
    int Begin(const WCHAR* serverUrl, int type, int number);
    // TRUE when shown or not wanted (Silent).
    BOOL ShowProgress();
    void CloseProgress();
    virtual int GetTargetType() { return targetType; }
    virtual int GetTargetNumber() { return targetNumber; }
    // The owner told of the whole task's end; with a held object that
    // answers the alternate handler's interface, its first method follows.
    // The owner may destroy the task in its OnComplete: nothing of the
    // task is touched afterwards.
    void Finish(int status, int code);
    // An object left with the task until it ends (a reference taken).
    void HoldObject(IUnknown* object);

    int state = 0;
    CLVAccessData* accessData;
    CGatewaySettings* settings;
    IUnknown* heldObject = NULL;
    int targetType = 0, targetNumber = 0;
    UINT progressTextId = 0;
    CProgDlg* progressDialog = NULL;
    WString serverUrl;

protected:
    // The host part of the server address.
    WString ServerHost() const;

    LONG m_savedKeepAlive = 0;
    BOOL m_keepAliveChanged = FALSE;
};

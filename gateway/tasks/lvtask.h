// The task base: a task runs one request at a time for its owner (the
// handler or a bulk task), passes the request's callbacks on, and can wait
// for the request's end while the thread's messages keep being pumped, so
// that the transport's callbacks arrive during the wait. Everything runs
// on the thread of the handler's event window.
#pragma once

#include "gateway/base/advisesink.h"
#include "gateway/tasks/changeditems.h"
#include "gateway/objects/lvobject.h"

class CLvUser;

class CLvTask : public CAdviseSink {
public:
    CLvTask(CAdviseSink* owner, CLvUser* user);
    CLvTask(const CLvTask&) = delete;
    CLvTask& operator=(const CLvTask&) = delete;

    // Passed on to the owner.
    void OnStart(LONG startInfo) override;
    void OnConnected() override;
    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnProgress(LONG total, LONG done, LONG* cancel) override;
    // The request's end: its result handle taken, the owner told (OnClosed
    // for a record built from a given pair), the request deleted.
    void OnComplete(int status, int code) override;
    // Nothing.
    void OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                  LONG reserved) override;
    void OnClosed(int status, int code) override;
    void OnStatusValues(LONG value1, LONG value2) override;
    HRESULT GetEventSource(GatewayEventSource** out) override;
    ~CLvTask() override;
    // Makes the step's request; 0, or a gateway status. Here the request
    // must exist already: it gets the settings' task mark and showStatus.
    virtual int CreateRequest();

    // Starts one step; 0 while it runs, else its status.
    int RunStep(int type, int number);
    // One step run to its end.
    int WaitForCompletion(int number, int type);
    // One step for an item object (IItemObj), its base and own type as flags.
    int RunForItem(IDispatch* item);
    // The item-list enumerator of the handler's reply.
    HRESULT StartEnumeration(LONG flags, IDispatch** out);

    CLvObject* request = NULL;
    CAdviseSink* owner;
    CLvUser* user;
    int resultType = 0, resultNumber = 0;
    int stepType = 0, stepNumber = 0;
    int status = 0;
    DWORD stepFlags = 0;
    BOOL showStatus;
    // The items the task has handled, in order; the handler's LVHandleList
    // once the task ends.
    CChangedItems handledItems;

protected:
    // The settings' task mark on, showStatus handed to the request.
    void MarkRequest();
};

// The base of the listing tasks: the address and the title a view shows
// for the listing, which only a collection's listing knows; here they
// leave the text as it is.
class CLvList : public CLvTask {
public:
    using CLvTask::CLvTask;
    virtual void GetDisplayUrl(WString& out);
    virtual void GetTitle(WString& out);
};

// Deletes one object a step: always by the XML delete, whatever the server
// reports. Each object deleted joins the handled items.
class CLvTaskDelete : public CLvTask {
public:
    using CLvTask::CLvTask;
    int CreateRequest() override;
    void OnComplete(int status, int code) override;
};

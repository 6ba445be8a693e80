// The request's data objects: who asks (Client) and what is to be stored
// where (RequestData: the task, the server, the target folder and the
// source items, each made on first use).
#pragma once

#include "lvwebcheckinui.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

class CClient : public MyIDispatchImpl<IClient, IID_IClient, LIBID_LvWebCheckinUILib> {
public:
    // Never set: the host process's executable file name, kept.
    HRESULT get_Application(BSTR* pVal) override;
    HRESULT put_Application(BSTR newVal) override;
    HRESULT get_Library(BSTR* pVal) override;
    HRESULT put_Library(BSTR newVal) override;
    HRESULT get_WindowHandle(LONG* pVal) override;
    HRESULT put_WindowHandle(LONG newVal) override;

    LONG WindowHandle = 0;
    LvBstr Library, Application;
};

class CRequestData : public MyIDispatchImpl<IRequestData, IID_IRequestData, LIBID_LvWebCheckinUILib> {
public:
    HRESULT get_Task(BSTR* pVal) override;
    HRESULT put_Task(BSTR newVal) override;
    // The getters make the object when none is set (E_FAIL when that
    // fails); a NULL put clears it and answers S_FALSE; a put of an object
    // of another kind is E_NOINTERFACE.
    HRESULT get_Server(IDispatch** pVal) override;
    HRESULT put_Server(IDispatch* newVal) override;
    HRESULT get_TargetFolder(IDispatch** pVal) override;
    HRESULT put_TargetFolder(IDispatch* newVal) override;
    HRESULT get_SourceItems(IDispatch** pVal) override;
    HRESULT put_SourceItems(IDispatch* newVal) override;
    // The first source item; the enumerator's new item when it is empty.
    HRESULT get_SourceItem(IDispatch** pVal) override;
    // The first source item replaced (S_FALSE when it is the same), or the
    // item added to an empty list.
    HRESULT put_SourceItem(IDispatch* newVal) override;

    LvBstr Task;
    LvComPtr<IDispatch> Server, TargetFolder, SourceItems;
};

// The form name of a request: its task, for "NewObject" and "BulkAdd"
// followed by the first source item's BaseType.
HRESULT RequestData_FormName(IRequestData* request, WString& name);

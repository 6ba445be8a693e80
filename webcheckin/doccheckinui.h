// The document check-in object: the classic check-in dialog's interface
// over the web check-in service, so that a program asking for the classic
// dialog gets the server's HTML form for new documents and, when the
// settings say so, for new versions.
#pragma once

#include "webcheckin/checkinuiservice.h"

#include "itemcat.h"
#include "lvservermap.h"

class CDocCheckinUI : public MyIDispatchImpl<IDocCheckinUI, IID_IDocCheckinUI, LIBID_LvWebCheckinUILib> {
public:
    CDocCheckinUI();

    BOOL FindInterface(REFIID riid, void** out) override;

    HRESULT get_OwnerHwnd(LONG* pVal) override;
    HRESULT put_OwnerHwnd(LONG newVal) override;
    HRESULT get_Server(IDispatch** pVal) override;
    HRESULT put_Server(IDispatch* newVal) override;
    HRESULT get_ItemObject(IDispatch** pVal) override;
    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;
    HRESULT DoModal(LONG* plRes) override;
    HRESULT get_Title(BSTR* pVal) override;
    HRESULT put_Title(BSTR newVal) override;
    // A new document's Summary, an existing one's version Comment.
    HRESULT get_Summary(BSTR* pVal) override;
    HRESULT put_Summary(BSTR newVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT put_Description(BSTR newVal) override;
    HRESULT get_Keywords(BSTR* pVal) override;
    HRESULT put_Keywords(BSTR newVal) override;
    HRESULT get_Filename(BSTR* pVal) override;
    HRESULT put_Filename(BSTR newVal) override;
    HRESULT put_Icon(LONG newVal) override;
    HRESULT get_ParentHandle(LONG* pVal) override;
    HRESULT put_ParentHandle(LONG newVal) override;
    HRESULT get_FilePath(BSTR* pVal) override;
    HRESULT put_FilePath(BSTR newVal) override;
    HRESULT get_Author(BSTR* pVal) override;
    HRESULT put_Author(BSTR newVal) override;
    HRESULT get_UploadStatus(LONG* pVal) override;

    // The HTML form decides an existing document's new version: the
    // client's "UseHtmlVersionCheckin", else the server's settings.
    bool UseHtmlVersionCheckin(IServer* server);

    LONG UploadStatus = 0;
    LONG Options = 0;
    LvComPtr<CCheckinUIService> Service;
    LvComPtr<IItemObj> Item;

private:
    IItemObj* TheItem();
    HRESULT RunForm(LONG* plRes);
    HRESULT RunClassic(LONG* plRes);
};

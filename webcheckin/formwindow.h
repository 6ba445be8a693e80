// The page's objects: the FormWindow that controls the form dialog, the
// UIHandler that is the page's window.external, and the browser host's UI
// handler (CUIHandlerDispatch) that answers the browser's questions about
// borders, context menus, message boxes and the external object.
#pragma once

#include "webcheckin/formprops.h"

#include "mshtmhst.h"

class CFormDlg;
class CUIHandler;

class CFormWindow : public MyIDispatchImpl<IFormWindow, IID_IFormWindow, LIBID_LvWebCheckinUILib> {
public:
    // The members that need the dialog answer E_UNEXPECTED without one;
    // WindowHandle gives 0.
    HRESULT Close(LONG ResultCode) override;
    HRESULT get_WindowHandle(LONG* pVal) override;
    HRESULT get_Left(LONG* pVal) override;
    HRESULT put_Left(LONG newVal) override;
    HRESULT get_Top(LONG* pVal) override;
    HRESULT put_Top(LONG newVal) override;
    HRESULT get_Width(LONG* pVal) override;
    HRESULT put_Width(LONG newVal) override;
    HRESULT get_Height(LONG* pVal) override;
    HRESULT put_Height(LONG newVal) override;
    HRESULT get_FormURL(BSTR* pVal) override;
    HRESULT put_FormURL(BSTR newVal) override;
    HRESULT LoadForm() override;
    HRESULT get_Caption(BSTR* pVal) override;
    HRESULT put_Caption(BSTR newVal) override;
    HRESULT get_Client(IClient** pVal) override;
    HRESULT get_ControlMaps(IControlMaps** pVal) override;

    LvComPtr<CControlMaps> ControlMaps;
    CFormDlg* Dialog = NULL;    // set while the dialog is open

private:
    HRESULT Edge(LONG RECT::*edge, LONG* out);
    HRESULT Move(RECT rect);
};

// The browser host's UI handler of one form dialog.
class CUIHandlerDispatch : public MyIUnknownImpl2<IDocHostUIHandler, IID_IDocHostUIHandler>, public IDocHostShowUI {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return MyIUnknownImpl2<IDocHostUIHandler, IID_IDocHostUIHandler>::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IDocHostUIHandler, IID_IDocHostUIHandler>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IDocHostUIHandler, IID_IDocHostUIHandler>::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    HRESULT ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved, IDispatch* pdispReserved) override;
    HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override;
    HRESULT ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                   IOleInPlaceUIWindow*) override
    {
        return S_OK;
    }
    HRESULT HideUI() override { return S_OK; }
    HRESULT UpdateUI() override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT GetOptionKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetDropTarget(IDropTarget*, IDropTarget**) override { return E_NOTIMPL; }
    // The UI handler, only to pages of the form's own site.
    HRESULT GetExternal(IDispatch** ppDispatch) override;
    HRESULT TranslateUrl(DWORD, LPWSTR, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT FilterDataObject(IDataObject*, IDataObject**) override { return E_NOTIMPL; }

    // The page's alert: a message box with the caption "Lumavault".
    HRESULT ShowMessage(HWND hwnd, LPOLESTR lpstrText, LPOLESTR lpstrCaption, DWORD dwType, LPOLESTR lpstrHelpFile,
                        DWORD dwHelpContext, LRESULT* plResult) override;
    HRESULT ShowHelp(HWND hwnd, LPOLESTR pszHelpFile, UINT uCommand, DWORD dwData, POINT ptMouse,
                     IDispatch* pDispatchObjectHit) override;

    CUIHandler* Owner = NULL;    // cleared when the UI handler goes
};

class CServiceRequest;

class CUIHandler : public MyIDispatchImpl<IUIHandler, IID_IUIHandler, LIBID_LvWebCheckinUILib> {
public:
    CUIHandler();
    ~CUIHandler() override;

    HRESULT get_HostName(BSTR* pVal) override;
    HRESULT get_Version(BSTR* pVal) override;
    HRESULT get_ServiceRequest(IServiceRequest** pVal) override;
    HRESULT get_FormWindow(IFormWindow** pVal) override;
    HRESULT get_ToolBox(IToolBox** pVal) override;
    HRESULT get_FormProps(IFormProps** pVal) override;

    // The request's data and the form window (both NULL when the dialog goes).
    void Attach(IRequestData* request, CFormWindow* formWindow);
    // The form properties the option word offers.
    void InitFormProps(LONG options, IRequestData* request);
    CFormProps* Props();

    LvComPtr<CUIHandlerDispatch> HostHandler;
    CFormWindow* FormWindow = NULL;
    LvComPtr<CServiceRequest> Request;
    LvComPtr<CFormProps> FormProps;
};

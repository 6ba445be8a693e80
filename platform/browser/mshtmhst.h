// What a host of the web browser control gives it: its UI handler, asked
// for on the control's client site. Of it the browser calls GetExternal,
// whose object a page's window.external is; the page's alert boxes go to
// the site's IDocHostShowUI when it has one.
#pragma once

#include "ole/olecontrol.h"

extern const IID IID_IDocHostUIHandler;
extern const IID IID_IDocHostShowUI;
// The host's security manager, which the browser asks for through the
// client site's IServiceProvider (the service id is the interface's id).
extern const IID IID_IInternetSecurityManager;
#define SID_SInternetSecurityManager IID_IInternetSecurityManager

#define DOCHOSTUIFLAG_DIALOG 0x00000001
#define DOCHOSTUIFLAG_DISABLE_HELP_MENU 0x00000002
#define DOCHOSTUIFLAG_NO3DBORDER 0x00000004
#define DOCHOSTUIFLAG_SCROLL_NO 0x00000008
#define DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE 0x00000010
#define DOCHOSTUIFLAG_OPENNEWWIN 0x00000020

#define DOCHOSTUIDBLCLK_DEFAULT 0

typedef struct _DOCHOSTUIINFO {
    ULONG cbSize;
    DWORD dwFlags;
    DWORD dwDoubleClick;
    OLECHAR* pchHostCss;
    OLECHAR* pchHostNS;
} DOCHOSTUIINFO;

struct IDropTarget;

// Commands by group and number, as the document answers them: Exec runs
// one, QueryStatus says of each of a list whether it is there and may run.
extern const IID IID_IOleCommandTarget;
#define OLECMDF_SUPPORTED 0x1
#define OLECMDF_ENABLED 0x2
#define OLECMDERR_E_NOTSUPPORTED ((HRESULT)0x80040100L)
#define OLECMDERR_E_DISABLED ((HRESULT)0x80040101L)
#define OLECMDERR_E_UNKNOWNGROUP ((HRESULT)0x80040104L)
typedef struct _tagOLECMD {
    ULONG cmdID;
    DWORD cmdf;
} OLECMD;
typedef struct _tagOLECMDTEXT {
    DWORD cmdtextf;
    ULONG cwActual;
    ULONG cwBuf;
    WCHAR rgwz[1];
} OLECMDTEXT;
struct IOleCommandTarget : IUnknown {
    virtual HRESULT QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds, OLECMD prgCmds[], OLECMDTEXT* pCmdText) = 0;
    virtual HRESULT Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt, VARIANT* pvaIn,
                         VARIANT* pvaOut) = 0;
};

// The document's editing commands (group CGID_MSHTML). While the host's
// DISPID_AMBIENT_USERMODE is FALSE the page is edited: typed text goes in
// at the caret, and a command acts on the selection, or without one on
// the text typed next. IDM_FONTSIZE gives the caret's size (1 to 7, 3
// without a size set) into pvaOut and sets the one pvaIn gives;
// IDM_FORECOLOR takes a colour name; IDM_HYPERLINK takes the address, or
// asks the user for it in its "Hyperlink" dialog. Copy, cut and paste go
// through the clipboard's text.
extern const GUID CGID_MSHTML;
#define IDM_COPY 15
#define IDM_CUT 16
#define IDM_FONTSIZE 19
#define IDM_PASTE 26
#define IDM_BOLD 52
#define IDM_FORECOLOR 55
#define IDM_ITALIC 56
#define IDM_UNDERLINE 63
#define IDM_HYPERLINK 2124
// The hyperlink dialog's address field.
#define IDC_HYPERLINK_URL 101

struct IDocHostUIHandler : IUnknown {
    virtual HRESULT ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved, IDispatch* pdispReserved) = 0;
    virtual HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) = 0;
    virtual HRESULT ShowUI(DWORD dwID, IOleInPlaceActiveObject* pActiveObject, IOleCommandTarget* pCommandTarget,
                           IOleInPlaceFrame* pFrame, IOleInPlaceUIWindow* pDoc) = 0;
    virtual HRESULT HideUI() = 0;
    virtual HRESULT UpdateUI() = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fRameWindow) = 0;
    virtual HRESULT TranslateAccelerator(LPMSG lpMsg, const GUID* pguidCmdGroup, DWORD nCmdID) = 0;
    virtual HRESULT GetOptionKeyPath(LPOLESTR* pchKey, DWORD dw) = 0;
    virtual HRESULT GetDropTarget(IDropTarget* pDropTarget, IDropTarget** ppDropTarget) = 0;
    virtual HRESULT GetExternal(IDispatch** ppDispatch) = 0;
    virtual HRESULT TranslateUrl(DWORD dwTranslate, LPWSTR pchURLIn, LPWSTR* ppchURLOut) = 0;
    virtual HRESULT FilterDataObject(IDataObject* pDO, IDataObject** ppDORet) = 0;
};

// The host's own message boxes for the page (window.alert): S_OK with the
// box's answer in *plResult when the host showed one, S_FALSE for the
// browser's own box.
struct IDocHostShowUI : IUnknown {
    virtual HRESULT ShowMessage(HWND hwnd, LPOLESTR lpstrText, LPOLESTR lpstrCaption, DWORD dwType,
                                LPOLESTR lpstrHelpFile, DWORD dwHelpContext, LRESULT* plResult) = 0;
    virtual HRESULT ShowHelp(HWND hwnd, LPOLESTR pszHelpFile, UINT uCommand, DWORD dwData, POINT ptMouse,
                             IDispatch* pDispatchObjectHit) = 0;
};

// The host's answer to an action of a page: the policy is a DWORD that
// ProcessUrlAction writes; INET_E_DEFAULT_ACTION leaves it to the zones.
#define URLACTION_ACTIVEX_RUN 0x00001200
#define URLACTION_SCRIPT_RUN 0x00001400
#define URLPOLICY_ALLOW 0x00
#define URLPOLICY_DISALLOW 0x03
#define INET_E_DEFAULT_ACTION ((HRESULT)0x800C0011L)

struct IInternetSecurityMgrSite;
struct IInternetSecurityManager : IUnknown {
    virtual HRESULT SetSecuritySite(IInternetSecurityMgrSite* pSite) = 0;
    virtual HRESULT GetSecuritySite(IInternetSecurityMgrSite** ppSite) = 0;
    virtual HRESULT MapUrlToZone(LPCWSTR pwszUrl, DWORD* pdwZone, DWORD dwFlags) = 0;
    virtual HRESULT GetSecurityId(LPCWSTR pwszUrl, BYTE* pbSecurityId, DWORD* pcbSecurityId, DWORD_PTR dwReserved) = 0;
    virtual HRESULT ProcessUrlAction(LPCWSTR pwszUrl, DWORD dwAction, BYTE* pPolicy, DWORD cbPolicy, BYTE* pContext,
                                     DWORD cbContext, DWORD dwFlags, DWORD dwReserved) = 0;
    virtual HRESULT QueryCustomPolicy(LPCWSTR pwszUrl, const GUID& guidKey, BYTE** ppPolicy, DWORD* pcbPolicy,
                                      BYTE* pContext, DWORD cbContext, DWORD dwReserved) = 0;
    virtual HRESULT SetZoneMapping(DWORD dwZone, LPCWSTR lpszPattern, DWORD dwFlags) = 0;
    virtual HRESULT GetZoneMappings(DWORD dwZone, struct IEnumString** ppenumString, DWORD dwFlags) = 0;
};

// The download-control flags a host answers for DISPID_AMBIENT_DLCONTROL.
#define DLCTL_DLIMAGES 0x00000010
#define DLCTL_NO_SCRIPTS 0x00000080
#define DLCTL_NO_JAVA 0x00000100
#define DLCTL_NO_RUNACTIVEXCTLS 0x00000200
#define DLCTL_NO_DLACTIVEXCTLS 0x00000400
#define DLCTL_SILENT 0x40000000
#define DLCTL_PRAGMA_NO_CACHE 0x00004000

// Refresh2's levels.
#define REFRESH_NORMAL 0
#define REFRESH_COMPLETELY 3

// ExecWB's commands and options.
#define OLECMDID_SAVEAS 4
#define OLECMDID_PRINT 6
#define OLECMDID_PRINTPREVIEW 7
#define OLECMDID_PAGESETUP 8
#define OLECMDID_STOP 23
#define OLECMDID_REFRESH 22
#define OLECMDEXECOPT_DODEFAULT 0
#define OLECMDEXECOPT_PROMPTUSER 1
#define OLECMDEXECOPT_DONTPROMPTUSER 2

// ReadyState.
#define READYSTATE_UNINITIALIZED 0
#define READYSTATE_LOADING 1
#define READYSTATE_LOADED 2
#define READYSTATE_INTERACTIVE 3
#define READYSTATE_COMPLETE 4

// Navigate's flags.
#define navOpenInNewWindow 0x1
#define navNoHistory 0x2

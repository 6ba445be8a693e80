// Hosting controls: the interfaces between a control and the site that
// holds it in a window, as a container and a control call them: the
// control's IOleObject, IOleInPlaceObject, IOleInPlaceActiveObject,
// IOleControl and IViewObject2, the site's IOleClientSite, IOleInPlaceSite,
// IOleControlSite and its frame's IOleInPlaceFrame, the ambient properties
// a site's IDispatch answers, and IPropertyNotifySink, IObjectWithSite and
// IServiceProvider. Sizes of controls are HIMETRIC (2540 per inch, 96
// pixels per inch here). The controls and sites themselves are the
// system's and the tests' own.
#pragma once

#include "ole/dataobject.h"

extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleInPlaceActiveObject;
extern const IID IID_IOleInPlaceUIWindow;
extern const IID IID_IOleInPlaceFrame;
extern const IID IID_IOleInPlaceSite;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;
extern const IID IID_IOleControl;
extern const IID IID_IOleControlSite;
extern const IID IID_IViewObject;
extern const IID IID_IViewObject2;
extern const IID IID_IPropertyNotifySink;
extern const IID IID_IObjectWithSite;
extern const IID IID_IServiceProvider;
extern const IID IID_IPropertyBag;
extern const IID IID_IErrorLog;
extern const IID IID_IPersistPropertyBag;
extern const IID IID_IPersistStorage;
extern const IID IID_IViewObjectEx;
extern const IID IID_IOleInPlaceObjectWindowless;
extern const IID IID_IQuickActivate;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;
extern const IID IID_ISpecifyPropertyPages;

// Verbs of DoVerb.
#define OLEIVERB_PRIMARY 0L
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)

#define OLEMISC_RECOMPOSEONRESIZE 0x00000001
#define OLEMISC_CANTLINKINSIDE 0x00000010
#define OLEMISC_INSIDEOUT 0x00000080
#define OLEMISC_ACTIVATEWHENVISIBLE 0x00000100
#define OLEMISC_SETCLIENTSITEFIRST 0x00020000

#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1

#define OLEOBJ_E_NOVERBS ((HRESULT)0x80040180L)
#define OLEOBJ_E_INVALIDVERB ((HRESULT)0x80040181L)
#define OLE_E_NOTRUNNING ((HRESULT)0x80040005L)
#define INPLACE_E_NOTOOLSPACE ((HRESULT)0x800401A1L)

// The ambient properties of a site's IDispatch.
// The stock properties of a control.
#define DISPID_BACKCOLOR (-501)
#define DISPID_BORDERSTYLE (-504)
#define DISPID_FONT (-512)
#define DISPID_FORECOLOR (-513)
#define DISPID_ENABLED (-514)
#define DISPID_HWND (-515)
#define DISPID_TABSTOP (-516)
#define DISPID_TEXT (-517)
#define DISPID_CAPTION (-518)
#define DISPID_BORDERVISIBLE (-519)
#define DISPID_AMBIENT_BACKCOLOR (-701)
#define DISPID_AMBIENT_DISPLAYNAME (-702)
#define DISPID_AMBIENT_FONT (-703)
#define DISPID_AMBIENT_FORECOLOR (-704)
#define DISPID_AMBIENT_LOCALEID (-705)
#define DISPID_AMBIENT_MESSAGEREFLECT (-706)
#define DISPID_AMBIENT_SCALEUNITS (-707)
#define DISPID_AMBIENT_TEXTALIGN (-708)
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_UIDEAD (-710)
#define DISPID_AMBIENT_SHOWGRABHANDLES (-711)
#define DISPID_AMBIENT_SHOWHATCHING (-712)
#define DISPID_AMBIENT_SUPPORTSMNEMONICS (-714)
#define DISPID_AMBIENT_DLCONTROL (-5512)

typedef struct _RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECTL, *LPRECTL;
typedef const RECTL* LPCRECTL;
typedef struct tagPOINTF {
    FLOAT x;
    FLOAT y;
} POINTF;
typedef HGLOBAL HOLEMENU;
typedef RECT BORDERWIDTHS;
typedef const RECT* LPCBORDERWIDTHS;

typedef struct tagOIFI {
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
} OLEINPLACEFRAMEINFO, *LPOLEINPLACEFRAMEINFO;
static_assert(sizeof(OLEINPLACEFRAMEINFO) == 32);

typedef struct tagOleMenuGroupWidths {
    LONG width[6];
} OLEMENUGROUPWIDTHS, *LPOLEMENUGROUPWIDTHS;

typedef struct tagCONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    USHORT cAccel;
    DWORD dwFlags;
} CONTROLINFO;
static_assert(sizeof(CONTROLINFO) == 24);

// Known here only by name: what a container may hand a control's
// methods that nothing here looks into.
struct IOleContainer;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct tagLOGPALETTE;

struct IOleWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* phwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceActiveObject : IOleWindow {
    // S_OK when the control took the keystroke, S_FALSE when not.
    virtual HRESULT TranslateAccelerator(LPMSG lpmsg) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT ResizeBorder(LPCRECT prcBorder, struct IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
};

struct IOleInPlaceUIWindow : IOleWindow {
    virtual HRESULT GetBorder(LPRECT lprectBorder) = 0;
    virtual HRESULT RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
    virtual HRESULT SetBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
    virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) = 0;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
    virtual HRESULT InsertMenus(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) = 0;
    virtual HRESULT SetMenu(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) = 0;
    virtual HRESULT RemoveMenus(HMENU hmenuShared) = 0;
    virtual HRESULT SetStatusText(LPCOLESTR pszStatusText) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
    virtual HRESULT TranslateAccelerator(LPMSG lpmsg, WORD wID) = 0;
};

struct IOleInPlaceSite : IOleWindow {
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    // The frame and document window with a reference each (the document
    // window may be NULL), the control's place and clip rectangles in the
    // site window's client coordinates, and the frame's information.
    virtual HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                     LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) = 0;
    virtual HRESULT Scroll(SIZE scrollExtant) = 0;
    virtual HRESULT OnUIDeactivate(BOOL fUndoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT DiscardUndoState() = 0;
    virtual HRESULT DeactivateAndUndo() = 0;
    virtual HRESULT OnPosRectChange(LPCRECT lprcPosRect) = 0;
};

struct IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL fShow) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
    virtual HRESULT Close(DWORD dwSaveOption) = 0;
    virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
    virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
    // hwndParent is the site's window; lprcPosRect the control's place in
    // its client coordinates.
    virtual HRESULT DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                           LPCRECT lprcPosRect) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
    virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
    virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT Unadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
    virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
    virtual HRESULT SetColorScheme(struct tagLOGPALETTE* pLogpal) = 0;
};

struct IOleControl : IUnknown {
    virtual HRESULT GetControlInfo(CONTROLINFO* pCI) = 0;
    virtual HRESULT OnMnemonic(MSG* pMsg) = 0;
    virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
    virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;
};

struct IOleControlSite : IUnknown {
    virtual HRESULT OnControlInfoChanged() = 0;
    virtual HRESULT LockInPlaceActive(BOOL fLock) = 0;
    virtual HRESULT GetExtendedControl(IDispatch** ppDisp) = 0;
    virtual HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) = 0;
    // S_OK when the site took a keystroke the control passed on.
    virtual HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) = 0;
    virtual HRESULT OnFocus(BOOL fGotFocus) = 0;
    virtual HRESULT ShowPropertyFrame() = 0;
};

struct IViewObject : IUnknown {
    // Draws the aspect into hdcDraw within lprcBounds (in its logical units).
    virtual HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, struct tagDVTARGETDEVICE* ptd,
                         HDC hdcTargetDev, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                         BOOL (*pfnContinue)(ULONG_PTR dwContinue), ULONG_PTR dwContinue) = 0;
    virtual HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, struct tagDVTARGETDEVICE* ptd,
                                HDC hicTargetDev, struct tagLOGPALETTE** ppColorSet) = 0;
    virtual HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) = 0;
    virtual HRESULT Unfreeze(DWORD dwFreeze) = 0;
    virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
    virtual HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) = 0;
};

struct IViewObject2 : IViewObject {
    virtual HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, struct tagDVTARGETDEVICE* ptd, SIZEL* lpsizel) = 0;
};

struct IPropertyNotifySink : IUnknown {
    virtual HRESULT OnChanged(DISPID dispID) = 0;
    virtual HRESULT OnRequestEdit(DISPID dispID) = 0;
};

struct IObjectWithSite : IUnknown {
    virtual HRESULT SetSite(IUnknown* pUnkSite) = 0;
    virtual HRESULT GetSite(REFIID riid, void** ppvSite) = 0;
};

struct IServiceProvider : IUnknown {
    virtual HRESULT QueryService(const GUID& guidService, REFIID riid, void** ppvObject) = 0;
};

// Named properties a container keeps for a control, as text or values.
struct IPropertyBag : IUnknown {
    // pVar->vt on entry is the type wanted (VT_EMPTY: as kept); E_INVALIDARG
    // when the bag has no such property.
    virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, struct IErrorLog* pErrorLog) = 0;
    virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

// Where a control tells its container of a property it could not read.
struct IErrorLog : IUnknown {
    virtual HRESULT AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;
};

struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
    virtual HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) = 0;
};

struct IPersistStorage : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* pStg) = 0;
    virtual HRESULT Load(IStorage* pStg) = 0;
    virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* pStgNew) = 0;
    virtual HRESULT HandsOffStorage() = 0;
};

// The property pages an object offers: cElems class ids in a CoTaskMem
// block the caller frees (NULL when there are none).
typedef struct tagCAUUID {
    ULONG cElems;
    GUID* pElems;
} CAUUID;

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pPages) = 0;
};

// ---- A full control's further faces: its view's status and hit tests,
// its windowless form, activation in one call, and its class's type
// information. ----
#define VIEWSTATUS_OPAQUE 0x1
#define VIEWSTATUS_SOLIDBKGND 0x2
#define HITRESULT_OUTSIDE 0
#define HITRESULT_HIT 3
#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1
struct IDropTarget;
struct ITypeInfo;
struct IAdviseSink;
typedef struct tagExtentInfo {
    ULONG cb;
    DWORD dwExtentMode;
    SIZEL sizelProposed;
} DVEXTENTINFO;

struct IViewObjectEx : IViewObject2 {
    virtual HRESULT GetRect(DWORD dwAspect, LPRECTL pRect) = 0;
    virtual HRESULT GetViewStatus(DWORD* pdwStatus) = 0;
    virtual HRESULT QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                                  DWORD* pHitResult) = 0;
    virtual HRESULT QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                                 DWORD* pHitResult) = 0;
    virtual HRESULT GetNaturalExtent(DWORD dwAspect, LONG lindex, struct tagDVTARGETDEVICE* ptd, HDC hicTargetDev,
                                     DVEXTENTINFO* pExtentInfo, SIZEL* pSizel) = 0;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    virtual HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;
    virtual HRESULT GetDropTarget(IDropTarget** ppDropTarget) = 0;
};

// What a container hands a control in one call, and what it gets back.
typedef struct tagQACONTAINER {
    ULONG cbSize;
    IOleClientSite* pClientSite;
    IAdviseSink* pAdviseSink;
    IPropertyNotifySink* pPropertyNotifySink;
    IUnknown* pUnkEventSink;
    DWORD dwAmbientFlags;
    ULONG colorFore;
    ULONG colorBack;
    IUnknown* pFont;
    IUnknown* pUndoMgr;
    DWORD dwAppearance;
    LONG lcid;
    HPALETTE hpal;
    IUnknown* pBindHost;
    IOleControlSite* pOleControlSite;
    IServiceProvider* pServiceProvider;
} QACONTAINER;
typedef struct tagQACONTROL {
    ULONG cbSize;
    DWORD dwMiscStatus;
    DWORD dwViewStatus;
    DWORD dwEventCookie;
    DWORD dwPropNotifyCookie;
    DWORD dwPointerActivationPolicy;
} QACONTROL;

struct IQuickActivate : IUnknown {
    virtual HRESULT QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) = 0;
    virtual HRESULT SetContentExtent(SIZEL* pSizel) = 0;
    virtual HRESULT GetContentExtent(SIZEL* pSizel) = 0;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;
};

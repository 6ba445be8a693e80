/*
 * Runs a COM control inside a window whose class name is the control's class id. WM_CREATE builds
 * an AxHost, stores it in the window's user data and activates the control in place; WM_SIZE
 * passes on the new client area, and WM_NCDESTROY takes everything down. AxHost_QueryControl and
 * AxHost_SetSiteHandler reach the same AxHost through the window handle, so they work only between
 * those two messages.
 */
#include "support/axhost.h"

#include "ole/olecontrol.h"
#include "support/comptr.h"
#include "support/comroot.h"
#include "win32/win32window.h"

#include <new>

namespace {

// A braced class id has 38 characters, 39 with its zero. The buffer made from this holds one more,
// so a longer class name stays longer than an id and isn't cut to look like one.
constexpr int ClassIdChars = 39;

// The client site of one host window.
class CAxHostSite : public MyIUnknownImpl2<IOleClientSite, IID_IOleClientSite> {
public:
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override
    {
        if (ppmk != NULL)
            *ppmk = NULL;
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** ppContainer) override
    {
        if (ppContainer != NULL)
            *ppContainer = NULL;
        return E_NOINTERFACE;
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (!Handler)
            return E_NOINTERFACE;
        // The handler answers through its own QueryInterface, so the control gets a pointer of the
        // handler's identity and not of the site's.
        return Handler->QueryInterface(riid, out);
    }

    LvComPtr<IUnknown> Handler;
};

struct AxHost {
    LvComPtr<CAxHostSite> Site;
    LvComPtr<IUnknown> Control;
};

AxHost* HostOf(HWND window) { return (AxHost*)GetWindowLongPtrW(window, GWLP_USERDATA); }

bool CreateControl(HWND window, AxHost& host)
{
    WCHAR Name[ClassIdChars + 1] = {};
    CLSID Clsid;
    if (GetClassNameW(window, Name, ClassIdChars + 1) == 0 || FAILED(CLSIDFromString(Name, &Clsid)))
        return false;
    host.Site.Attach(new (std::nothrow) CAxHostSite);
    if (!host.Site ||
        FAILED(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, host.Control.PutVoid())))
        return false;
    LvComPtr<IOleObject> Object;
    // A control without IOleObject is kept all the same: it gets no site and no activation, but
    // AxHost_QueryControl can still reach it.
    if (FAILED(host.Control->QueryInterface(IID_IOleObject, Object.PutVoid())))
        return true;
    Object->SetClientSite(host.Site.Get());
    RECT Client;
    GetClientRect(window, &Client);
    Object->DoVerb(OLEIVERB_INPLACEACTIVATE, NULL, host.Site.Get(), 0, window, &Client);
    return true;
}

void CloseControl(AxHost& host)
{
    LvComPtr<IOleObject> Object;
    if (host.Control && SUCCEEDED(host.Control->QueryInterface(IID_IOleObject, Object.PutVoid()))) {
        Object->Close(OLECLOSE_NOSAVE);
        Object->SetClientSite(NULL);
    }
    host.Control.Reset();
    // The control may still hold the site after this, so the handler is released here and not left
    // to the site's end, which also breaks a reference cycle through it.
    if (host.Site)
        host.Site->Handler.Reset();
}

LRESULT AxHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        auto* Host = new (std::nothrow) AxHost;
        if (Host == NULL)
            return -1;
        // Stored before the control is made: a -1 from WM_CREATE destroys the window, and
        // WM_NCDESTROY then finds the half-built host here and frees it.
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)Host);
        return CreateControl(window, *Host) ? 0 : -1;
    }
    case WM_SIZE: {
        AxHost* Host = HostOf(window);
        LvComPtr<IOleInPlaceObject> InPlace;
        if (Host != NULL && Host->Control &&
            SUCCEEDED(Host->Control->QueryInterface(IID_IOleInPlaceObject, InPlace.PutVoid()))) {
            RECT Client;
            GetClientRect(window, &Client);
            InPlace->SetObjectRects(&Client, &Client);
        }
        return 0;
    }
    case WM_NCDESTROY: {
        AxHost* Host = HostOf(window);
        // Cleared first, so a message or call that comes in while the control closes finds no
        // host.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        if (Host != NULL) {
            CloseControl(*Host);
            delete Host;
        }
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL AxHost_RegisterClass(const WCHAR* classId)
{
    WNDCLASSEXW Existing = {};
    Existing.cbSize = sizeof Existing;
    if (GetClassInfoExW(NULL, classId, &Existing))
        return TRUE;
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = AxHostProc;
    Class.lpszClassName = classId;
    // Another thread may register the class between the lookup above and this call, which also
    // leaves it there for the caller.
    return RegisterClassExW(&Class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HRESULT AxHost_QueryControl(HWND window, REFIID riid, void** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    AxHost* Host = IsWindow(window) ? HostOf(window) : NULL;
    if (Host == NULL || !Host->Control)
        return E_UNEXPECTED;
    return Host->Control->QueryInterface(riid, out);
}

HRESULT AxHost_SetSiteHandler(HWND window, IUnknown* handler)
{
    AxHost* Host = IsWindow(window) ? HostOf(window) : NULL;
    if (Host == NULL || !Host->Site)
        return E_UNEXPECTED;
    Host->Site->Handler = LvComPtr<IUnknown>(handler);
    return S_OK;
}

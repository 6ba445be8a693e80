/*
 * Stands in for the permissions control, recording the calls its host makes in a log file that a
 * test can read. Item names handed in are also kept in memory and painted as a plain list, so
 * added items show on screen. A left click fires the modified event without changing any data. A
 * marker file on disk decides whether Apply succeeds or is refused.
 */
#include "permissionsdouble.h"

#include "doublefiles.h"
#include "vtabledouble.h"
#include "outside.h"

#include "support/classfactory.h"
#include "support/controlbase.h"
#include "support/narrowstring.h"
#include "gdi/gdi.h"

#include <string>
#include <vector>

namespace {

constexpr WCHAR LogPath[] = u"C:\\PermissionsCtrl.log";
constexpr WCHAR RefusePath[] = u"C:\\PermissionsCtrl.refuse";
constexpr DISPID DispIdPermissionsModified = 2;

void Note(const std::string& line) { DoubleFile_Append(LogPath, line + "\r\n"); }

class CPermissionsDouble final : public VtableDouble<IPermissionsCtrl, IID_IPermissionsCtrl>, public CMyControlBase {
    using Root = VtableDouble<IPermissionsCtrl, IID_IPermissionsCtrl>;

public:
    CPermissionsDouble() : CMyControlBase(CLSID_PermissionsCtrl, DIID__IPermissionsCtrlEvents, LIBID_OutsideObjects) {}
    // Deactivation runs here, while this class's overrides and m_names still exist; by the base
    // destructor they would be gone.
    ~CPermissionsDouble() override { InPlaceDeactivate(); }

    // These three forward to Root so that the object has one reference count.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return Root::QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return Root::AddRef(); }
    ULONG Release() override { return Root::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override
    {
        // Control interfaces are tried first; Root is asked only when that finds nothing.
        return FindControlInterface(riid, out) || Root::FindInterface(riid, out);
    }

    HRESULT Member1() override { return E_NOTIMPL; }
    HRESULT Member2() override { return E_NOTIMPL; }
    HRESULT Member3() override { return E_NOTIMPL; }
    HRESULT SetReadOnly(LONG readOnly) override
    {
        Note("ReadOnly " + std::to_string(readOnly));
        return S_OK;
    }
    HRESULT SetServer(IDispatch* server) override
    {
        // Null is refused before logging, so a "Server" line proves a real pointer came in. The
        // pointer is not kept.
        if (server == NULL)
            return E_INVALIDARG;
        Note("Server");
        return S_OK;
    }
    HRESULT AddItemObject(IDispatch* item) override
    {
        BSTR Name = NULL;
        if (item == NULL || FAILED(Dispatch_GetStringProperty(item, u"Name", &Name)))
            return E_INVALIDARG;
        // A null BSTR stands for an empty string, but building a u16string from null is undefined.
        // The vector holds its own copy, so Name can be freed next.
        m_names.push_back(Name != NULL ? Name : u"");
        SysFreeString(Name);
        Note("Item " + NarrowOf(m_names.back()));
        // Without a window there is nothing to repaint; the stored name appears when OnDraw first
        // runs.
        if (ControlWindow() != NULL)
            InvalidateRect(ControlWindow(), NULL, TRUE);
        return S_OK;
    }
    HRESULT Member7() override { return E_NOTIMPL; }
    HRESULT Apply() override
    {
        Note("Apply");
        // The file is looked up on each call, so a test can switch the outcome by creating or
        // deleting it. A refused Apply has already been logged.
        return GetFileAttributesW(RefusePath) != INVALID_FILE_ATTRIBUTES ? E_ACCESSDENIED : S_OK;
    }

protected:
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        // FALSE marks the message as not handled here, and result is then left untouched.
        if (message != WM_LBUTTONDOWN)
            return FALSE;
        DISPPARAMS None = {};
        FireEvent(DispIdPermissionsModified, &None);
        result = 0;
        return TRUE;
    }
    void OnDraw(HDC dc, const RECT& bounds) override
    {
        HBRUSH Face = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        FillRect(dc, &bounds, Face);
        // A brush is created on every paint, so skipping this would leak a GDI object each time.
        DeleteObject(Face);
        // With bounds.top at 0, rows start at 4, 20, 36 and so on.
        int Top = bounds.top + 4;
        for (const std::u16string& Name : m_names) {
            TextOutW(dc, bounds.left + 4, Top, Name.c_str(), (int)Name.size());
            Top += 16;
        }
    }

private:
    static std::string NarrowOf(const std::u16string& text)
    {
        AString Narrow;
        Narrow.AppendWide(text.c_str());
        // The text is copied into the returned string before Narrow is destroyed.
        return Narrow.GetText();
    }

    // Names stay in arrival order, duplicates included.
    std::vector<std::u16string> m_names;
};

}  // namespace

HRESULT PermissionsDouble_GetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    return Module_GetClassObject<CPermissionsDouble>(CLSID_PermissionsCtrl, clsid, riid, out);
}

HRESULT PermissionsDouble_Register()
{
    return Module_RegisterServer(CLSID_PermissionsCtrl, u"Permissions control (test double)");
}

/*
 * Takes over a window's procedure with one shared static procedure and hands the old one back on
 * release. Subclass keeps the previous procedure and the object as window properties, since
 * WindowProc has no object of its own and must find both from the window alone. WM_PAINT is
 * offered to the object's OnPaint; what that leaves, and other messages, go on to the previous
 * procedure.
 */
#include "views/subclassedwnd.h"

namespace {

const WCHAR* const BaseProcProperty = u"LVX_BASECLASSPROC";
const WCHAR* const ObjectProperty = u"LVX_SUBCLASSOBJ";

}  // namespace

CMySubclassedWnd::~CMySubclassedWnd() { Subclass(NULL); }

HRESULT CMySubclassedWnd::Subclass(HWND window)
{
    if (window != NULL && window == m_subclassed)
        return 1;
    if (window == NULL) {
        if (m_subclassed == NULL)
            return 1;
        // A window already destroyed has no procedure to restore, so then just the members are
        // cleared.
        if (IsWindow(m_subclassed)) {
            SetWindowLongPtrW(m_subclassed, GWLP_WNDPROC, (LONG_PTR)m_previous);
            RemovePropW(m_subclassed, BaseProcProperty);
            RemovePropW(m_subclassed, ObjectProperty);
        }
        m_previous = NULL;
        m_subclassed = NULL;
        return S_OK;
    }
    // One window at a time: the one before gets its procedure back.
    Subclass(NULL);
    WNDPROC Previous = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)&CMySubclassedWnd::WindowProc);
    if (Previous == NULL)
        return E_FAIL;
    // If either property fails, the swap is undone and the members stay NULL.
    if (!SetPropW(window, BaseProcProperty, (HANDLE)Previous) || !SetPropW(window, ObjectProperty, (HANDLE)this)) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)Previous);
        RemovePropW(window, BaseProcProperty);
        RemovePropW(window, ObjectProperty);
        return E_FAIL;
    }
    m_previous = Previous;
    m_subclassed = window;
    return S_OK;
}

LRESULT CMySubclassedWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto Previous = (WNDPROC)GetPropW(window, BaseProcProperty);
    if (message == WM_PAINT) {
        auto* Object = (CMySubclassedWnd*)GetPropW(window, ObjectProperty);
        if (Object != NULL && Object->OnPaint(window))
            return 0;
    }
    // DefWindowProcW serves messages that arrive before the property is set.
    return Previous != NULL ? CallWindowProcW(Previous, window, message, wParam, lParam)
                            : DefWindowProcW(window, message, wParam, lParam);
}

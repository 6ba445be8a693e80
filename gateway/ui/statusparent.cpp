/*
 * Ties a status window to a parent before it is shown and can make that parent active again
 * afterwards. The ParentWindow property links the two functions: one writes the handle, the other
 * reads it back.
 */
#include "gateway/ui/statusparent.h"

#include "support/dispatch.h"
#include "support/variantholder.h"

namespace {
HRESULT PutNumber(IDispatch* object, const WCHAR* name, LONG number)
{
    VARIANT Value;
    Value.vt = VT_I4;
    Value.lVal = number;
    return Dispatch_PutProperty(object, name, Value);
}
}

void ProgressDialog_AttachOwner(HWND dialog, IDispatch* statusObject)
{
    // The dialog's owner comes first, then the calling thread's active window; with neither, the
    // status window is made topmost instead.
    HWND Owner = dialog != NULL ? GetWindow(dialog, GW_OWNER) : NULL;
    if (Owner == NULL)
        Owner = GetActiveWindow();
    if (Owner == NULL) {
        PutNumber(statusObject, u"TopMostDialog", 1);
        return;
    }
    PutNumber(statusObject, u"ParentWindow", (LONG)(ULONG_PTR)Owner);
    PutNumber(statusObject, u"CreateThread", 0);
}

void ProgressDialog_RestoreActiveWindow(IDispatch* statusObject)
{
    LvVariant Parent;
    if (FAILED(Dispatch_GetProperty(statusObject, u"ParentWindow", &Parent.Value)) ||
        FAILED(VariantChangeType(&Parent.Value, &Parent.Value, 0, VT_I4)))
        return;
    HWND Window = (HWND)(ULONG_PTR)(DWORD)Parent.Value.lVal;
    // The parent may have been destroyed in the meantime, so the handle is checked before use.
    if (IsWindow(Window))
        SetActiveWindow(Window);
}

// The document view's comment editor as a test double: a dialog
// "Edit Comment" with one edit field (id 101) holding the item's Comment
// (a version, type 4 or 12) or Summary (anything else, a mail part); OK
// writes the typed text back into the item and answers S_OK, Cancel
// changes nothing and answers S_FALSE.
#include "commenteditordouble.h"

#include "outside.h"

#include "support/classfactory.h"
#include "support/comroot.h"
#include "support/dispatch.h"
#include "support/variantholder.h"

#include <string>

namespace {

// Lets a user change one text property of an item in a modal dialog. The caller drives it through
// Invoke alone, by number: first the owner window as a property put, then the edit call with the
// item as its argument. Invoke picks the property, loads its text into an EditState, and runs the
// dialog with EditorProc, which shares that state through a pointer. Only an OK leads to the text
// being put back.
constexpr DISPID OwnerWindow = 1, EditComment = 2;
constexpr WORD CommentField = 101;
constexpr LONG VersionType = 4, VersionObjectType = 12;

// Carries the text into the dialog and back out. It lives on Invoke's stack, which is long enough
// because the dialog is modal.
struct EditState {
    std::u16string Text;
};

INT_PTR EditorProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The pointer comes only with this message, so it is stored in the dialog for the button
        // commands to find.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetDlgItemTextW(dialog, CommentField, ((EditState*)lParam)->Text.c_str());
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        auto* State = (EditState*)GetWindowLongPtrW(dialog, DWLP_USER);
        // Room for 1023 characters and the terminator; longer text is cut there.
        WCHAR Text[1024] = {};
        GetDlgItemTextW(dialog, CommentField, Text, 1024);
        State->Text = Text;
        // The button's id becomes the result of the dialog call in Invoke. On Cancel the text is
        // copied into the state too, but Invoke then drops it.
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

class CCommentEditorDouble : public MyIUnknownImpl2<IItemCommentEditor, IID_IItemCommentEditor> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<IItemCommentEditor, IID_IItemCommentEditor>::FindInterface(riid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // No names are known here, so callers must use the fixed numbers 1 and 2.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (params == NULL || params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& Argument = params->rgvarg[0];
        if (id == OwnerWindow && (flags & DISPATCH_PROPERTYPUT) && Argument.vt == VT_I4) {
            m_owner = (HWND)(LONG_PTR)Argument.lVal;
            return S_OK;
        }
        if (id != EditComment || Argument.vt != VT_DISPATCH || Argument.pdispVal == NULL)
            return DISP_E_MEMBERNOTFOUND;
        IDispatch* Item = Argument.pdispVal;
        LvVariant Type;
        // The number is read only after the conversion to VT_I4 succeeded. A TypeNum of the text
        // "12" becomes 12 and selects Comment; 5, or no TypeNum at all, selects Summary.
        bool Version = Dispatch_GetProperty(Item, u"TypeNum", Type.Put()) == S_OK &&
                       SUCCEEDED(VariantChangeType(Type.Get(), Type.Get(), 0, VT_I4)) &&
                       (Type.Value.lVal == VersionType || Type.Value.lVal == VersionObjectType);
        const WCHAR* Edited = Version ? u"Comment" : u"Summary";
        EditState State;
        LvVariant Comment;
        if (Dispatch_GetProperty(Item, Edited, Comment.Put()) == S_OK && Comment.Value.vt == VT_BSTR &&
            Comment.Value.bstrVal != NULL)
            State.Text = Comment.Value.bstrVal;
        WIN32_DIALOG_ITEM Items[] = {
            {u"Edit", NULL, CommentField, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 0, 7, 7, 200, 14},
            {u"Button", u"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 100, 28, 50, 14},
            {u"Button", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 157, 28, 50, 14},
        };
        WIN32_DIALOG_TEMPLATE Template = {};
        Template.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
        // The size leaves a margin of 7 units around the controls: 157 + 50 + 7 = 214 across and
        // 28 + 14 + 7 = 49 down.
        Template.Cx = 214;
        Template.Cy = 49;
        Template.Caption = u"Edit Comment";
        Template.FontName = u"MS Shell Dlg";
        Template.FontSize = 8;
        Template.Items = Items;
        Template.ItemCount = 3;
        // A dialog that could not be opened does not return IDOK either, so it counts as a cancel
        // and the item stays untouched.
        if (DialogBoxIndirectParamW(NULL, &Template, m_owner, EditorProc, (LPARAM)&State) != IDOK)
            return S_FALSE;
        LvVariant Typed;
        Typed.Value.vt = VT_BSTR;
        Typed.Value.bstrVal = SysAllocString(State.Text.c_str());
        return Dispatch_PutProperty(Item, Edited, *Typed.Get());
    }

private:
    // NULL until the owner is put, which gives a dialog without an owner; kept for later edits.
    HWND m_owner = NULL;
};

}  // namespace

HRESULT CommentEditorDouble_GetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    return Module_GetClassObject<CCommentEditorDouble>(CLSID_ItemCommentEditor, clsid, riid, out);
}

HRESULT CommentEditorDouble_Register()
{
    return Module_RegisterServer(CLSID_ItemCommentEditor, u"Item comment editor (test double)");
}

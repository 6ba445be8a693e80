/*
 * Reads item handles out of URL parameters and converts item types. Parameters here each begin
 * with '?', also the second and later ones, and reading one removes it from the URL. The Resolve
 * functions build on that: a number of -3 asks for the handle in the URL, -2 for the one in the
 * handle text, and other numbers count as already resolved.
 */
#include "gateway/base/gatewaytext.h"

#include "support/records/itemhandle.h"

#include <cstring>

namespace {

constexpr int FromUrl = -3;
constexpr int FromHandleText = -2;

}  // namespace

// With "/a?LVOBJECT=H1?LVBASETYPE=9" and "?LVOBJECT=", the handle is "H1" and url becomes
// "/a?LVBASETYPE=9". A missing parameter gives E_FAIL and leaves url alone.
HRESULT ExtractUrlHandle(WString& url, const WCHAR* parameter, int* type, int* number)
{
    if (url.IsEmpty())
        return E_INVALIDARG;
    int At = url.Find(parameter);
    if (At < 0)
        return E_FAIL;
    const WCHAR* Text = url.GetText();
    const WCHAR* Value = Text + At + wcslen(parameter);
    const WCHAR* Next = wcschr(Value, u'?');
    WString Handle;
    if (!Handle.AssignCount(Value, Next != NULL ? (int)(Next - Value) : (int)wcslen(Value)))
        return E_OUTOFMEMORY;
    WString Rest;
    if (!Rest.AssignCount(Text, At) || (Next != NULL && !Rest.Append(Next)))
        return E_OUTOFMEMORY;
    // Changed last, because Text, Value and Next point into url and because running out of memory
    // must leave it whole.
    Rest.MoveTo(url);
    *type = LVXITEM_StringHandleOfCustomClass(Handle.GetText()).GetNumberAndType(number);
    return S_OK;
}

HRESULT ResolveObjectHandle(int* type, int* number, WString& url, const WCHAR* handleText)
{
    if (*number == FromUrl)
        return SUCCEEDED(ExtractUrlHandle(url, u"?LVOBJECT=", type, number)) ? S_OK : E_FAIL;
    if (*number == FromHandleText) {
        if (handleText == NULL)
            return E_FAIL;
        *type = LVXITEM_StringHandleOfCustomClass(handleText).GetNumberAndType(number);
        return S_OK;
    }
    // Nothing to resolve. This is still a success code, so FAILED does not catch it.
    return S_FALSE;
}

HRESULT ResolveParentAndObjectType(int* parentNumber, int* parentType, WString& url, const WCHAR* handleText, int* type,
                                   int* baseType)
{
    if (*parentNumber == FromUrl) {
        if (FAILED(ExtractUrlHandle(url, u"?LVPARENTOBJECT=", parentType, parentNumber)))
            return E_FAIL;
    } else if (*parentNumber == FromHandleText) {
        if (handleText == NULL)
            return E_FAIL;
        *parentType = LVXITEM_StringHandleOfCustomClass(handleText).GetNumberAndType(parentNumber);
    }
    int ObjectType = 0;
    int Unused = 0;
    // A URL without an object is no error: type and baseType then keep the caller's values.
    if (FAILED(ExtractUrlHandle(url, u"?LVOBJECT=", &ObjectType, &Unused)))
        return S_OK;
    *type = ObjectType;
    *baseType = ObjectType;
    int Base = 0;
    // The base type is looked for only with types above ItemClassCustomBase and below 256; with
    // others the parameter stays in the URL.
    if (ObjectType > ItemClassCustomBase && ObjectType < 256 &&
        SUCCEEDED(ExtractUrlHandle(url, u"?LVBASETYPE=", &Base, &Unused)))
        *baseType = Base;
    return S_OK;
}

HRESULT ResolveObjectAndParent(int* type, WString& url, int* number, const WCHAR* handleText, int* parentType,
                               int* parentNumber)
{
    HRESULT Hr = ResolveObjectHandle(type, number, url, handleText);
    if (FAILED(Hr))
        return Hr;
    // The parent is optional, so its result is ignored; the call still takes the parameter out of
    // the URL.
    if (!url.IsEmpty())
        ExtractUrlHandle(url, u"?LVPARENTOBJECT=", parentType, parentNumber);
    return Hr;
}

void CutAtQuery(WCHAR* text)
{
    WCHAR* Query = text != NULL ? wcschr(text, u'?') : NULL;
    if (Query != NULL)
        *Query = 0;
}

// Item type 5 gives 4, and 3 and 4 both give 0. Types above ItemClassCustomBase pass through
// unchanged; others without an entry give -1.
int ObjTypeOfItemType(int itemType)
{
    // Index: item class; value: the object type.
    static const int Types[] = {-1, 2, 1, 0, 0, 4, 5, 6, 7, 10, 11, 15, 14, 13, 8, 9, -1, -1, 16, 17, 18, 19, 20};
    if (itemType > ItemClassCustomBase)
        return itemType;
    if (itemType < 0 || itemType >= (int)(sizeof(Types) / sizeof(Types[0])))
        return -1;
    return Types[itemType];
}

HRESULT FormatNumericHandle(BSTR* out, int type, DWORD number)
{
    WCHAR Text[97];
    LVXITEM_NumericHandleOfCustomClass Handle(type, number);
    Handle.Format(Text, NULL, 97);
    *out = SysAllocString(Text);
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

/*
 * Carries the link type and the attachment kind between an item object and an upload. Reads go
 * through GetLocalProp, which calls the item's LocalProp by name and fills a VARIANT that its
 * caller must clear; what is read ends in the uploader's record or its attachmentKind. Failed
 * reads are not reported: the link target then stays as it was and the kind becomes 0, while a
 * write returns its HRESULT.
 */
#include "gateway/objects/mailitemprops.h"

#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjupload.h"

namespace {

// The caller owns the BSTR and must clear it. A failed allocation still gives VT_BSTR but with a
// NULL bstrVal, which is what callers test for.
VARIANT Text(const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text);
    return Value;
}

// An optional argument left out, by the COM convention. It owns no memory, so it can be passed
// inline and never cleared.
VARIANT Missing()
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_ERROR;
    Value.scode = DISP_E_PARAMNOTFOUND;
    return Value;
}

// LocalProp get of name in scope (the item library's "LVX" without one),
// of the type the item has stored.
HRESULT GetLocalProp(IDispatch* item, const WCHAR* name, const WCHAR* scope, VARIANT* value)
{
    VARIANT Name = Text(name), Scope = scope != NULL ? Text(scope) : Missing();
    // Emptied before anything can fail, so callers may clear it even when the call is skipped for
    // lack of memory.
    VariantInit(value);
    HRESULT Hr = Name.bstrVal == NULL || (scope != NULL && Scope.bstrVal == NULL)
                     ? E_OUTOFMEMORY
                     : ItemLibrary_Call(item, u"LocalProp", DISPATCH_PROPERTYGET, {Name, Scope, Missing()}, value);
    VariantClear(&Name);
    VariantClear(&Scope);
    return Hr;
}

}  // namespace

void MailItemProps::GetLinkType(IDispatch* item, CLvObjFileUploaderEx* uploader)
{
    VARIANT Value;
    if (GetLocalProp(item, u"LVLinkType", NULL, &Value) == S_OK && Value.vt == VT_BSTR && Value.bstrVal != NULL)
        UploadFileRecord::SetLinkTarget(Value.bstrVal, &uploader->record);
    VariantClear(&Value);
}

DWORD MailItemProps::GetAttachType(IDispatch* item)
{
    static const struct {
        const WCHAR* Name;
        DWORD Kind;
    } Kinds[] = {
        {u"attachment", Attachment_File},
        {u"nativemessage", Attachment_NativeMessage},
        {u"mailmessage", Attachment_MailMessage},
    };
    VARIANT Value;
    DWORD Kind = 0;
    if (SUCCEEDED(GetLocalProp(item, u"MailAttachType", u"LVXAttrib", &Value))) {
        // VT_I2 is widened with its sign: a stored -1 becomes 0xFFFFFFFF.
        if (Value.vt == VT_I4 || Value.vt == VT_I2)
            Kind = Value.vt == VT_I4 ? (DWORD)Value.lVal : (DWORD)Value.iVal;
        else if (Value.vt == VT_BSTR && Value.bstrVal != NULL)
            for (const auto& Entry : Kinds)
                if (_wcsicmp(Value.bstrVal, Entry.Name) == 0)
                    Kind = Entry.Kind;
    }
    VariantClear(&Value);
    return Kind;
}

HRESULT MailItemProps::SetAttachType(IDispatch* item, DWORD kind)
{
    VARIANT Name = Text(u"MailAttachType"), Scope = Text(u"LVXAttrib");
    HRESULT Hr = Name.bstrVal == NULL || Scope.bstrVal == NULL
                     ? E_OUTOFMEMORY
                     : ItemLibrary_Call(item, u"LocalProp", DISPATCH_PROPERTYPUT,
                                        {Name, Scope, Missing(), ItemLibrary_Long((LONG)kind)}, NULL);
    VariantClear(&Name);
    VariantClear(&Scope);
    return Hr;
}

void MailItemProps::ApplyAttachType(IDispatch* item, CLvObjFileUploaderEx* uploader)
{
    // A failed read overwrites an earlier kind with 0.
    uploader->attachmentKind = GetAttachType(item);
}

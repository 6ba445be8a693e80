/*
 * Creates item library objects and wraps late-bound calls on them. Puts, gets and the record call
 * pack their arguments into VARIANTs, go through ItemLibrary_Call and then clear what they
 * allocated or received. The getters turn a failed read into 0, an empty text or an empty pointer,
 * so a caller that must tell a failure from such a value has to use ItemLibrary_Call itself.
 */
#include "gateway/content/itemlibrary.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"


HRESULT ItemLibrary_Create(REFCLSID clsid, IDispatch** out)
{
    *out = NULL;
    // The calling thread must have COM initialized, or this fails.
    return CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)out);
}

BOOL ItemLibrary_AnswersItemObj(IDispatch* item)
{
    // The queried pointer serves only as the answer; Item gives its reference back on return.
    LvComPtr<IUnknown> Item;
    if (item == NULL || FAILED(item->QueryInterface(IID_IItemObj, Item.PutVoid())) || Item.Get() == NULL)
        return FALSE;
    return TRUE;
}

HRESULT ItemLibrary_Call(IDispatch* object, const WCHAR* name, WORD flags, std::initializer_list<VARIANT> arguments,
                         VARIANT* result)
{
    return Dispatch_CallByName(object, name, flags, arguments, result);
}

HRESULT ItemLibrary_SetRecord(IDispatch* object, VARIANT record, LONG* refused)
{
    VARIANT Word;
    VariantInit(&Word);
    HRESULT Hr = ItemLibrary_Call(object, u"SetPropStruct", DISPATCH_METHOD, {record}, &Word);
    // The word may come back as another numeric type, so it is converted in place. When the call
    // or the conversion fails, refused is 0 as well: a caller must test the HRESULT before it
    // reads refused.
    if (SUCCEEDED(Hr))
        Hr = VariantChangeType(&Word, &Word, 0, VT_I4);
    *refused = SUCCEEDED(Hr) ? Word.lVal : 0;
    VariantClear(&Word);
    return Hr;
}

HRESULT ItemLibrary_Put(IDispatch* object, const WCHAR* name, VARIANT value)
{
    return ItemLibrary_Call(object, name, DISPATCH_PROPERTYPUT, {value}, NULL);
}

VARIANT ItemLibrary_Long(LONG value)
{
    VARIANT Value;
    VariantInit(&Value);
    // A VT_I4 owns no memory, so the result can stand directly in an argument list and needs no
    // VariantClear.
    Value.vt = VT_I4;
    Value.lVal = value;
    return Value;
}

HRESULT ItemLibrary_PutLong(IDispatch* object, const WCHAR* name, LONG value)
{
    return ItemLibrary_Put(object, name, ItemLibrary_Long(value));
}

HRESULT ItemLibrary_PutText(IDispatch* object, const WCHAR* name, const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text != NULL ? text : u"");
    if (Value.bstrVal == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = ItemLibrary_Put(object, name, Value);
    VariantClear(&Value);
    return Hr;
}

LONG ItemLibrary_GetLong(IDispatch* object, const WCHAR* name)
{
    VARIANT Value;
    VariantInit(&Value);
    LONG Number = 0;
    if (SUCCEEDED(ItemLibrary_Call(object, name, DISPATCH_PROPERTYGET, {}, &Value)) &&
        SUCCEEDED(VariantChangeType(&Value, &Value, 0, VT_I4)))
        Number = Value.lVal;
    VariantClear(&Value);
    return Number;
}

LONG ItemLibrary_GetIdMask(IDispatch* item, const WCHAR* name, BOOL wantAllIds)
{
    VARIANT WantAll;
    VariantInit(&WantAll);
    WantAll.vt = VT_BOOL;
    // An Automation TRUE is -1, not 1, so the BOOL is mapped and not copied.
    WantAll.boolVal = wantAllIds ? VARIANT_TRUE : VARIANT_FALSE;
    VARIANT Mask;
    VariantInit(&Mask);
    LONG Bits = 0;
    if (SUCCEEDED(ItemLibrary_Call(item, name, DISPATCH_PROPERTYGET, {WantAll}, &Mask)) &&
        SUCCEEDED(VariantChangeType(&Mask, &Mask, 0, VT_I4)))
        Bits = Mask.lVal;
    VariantClear(&Mask);
    return Bits;
}

WString ItemLibrary_GetText(IDispatch* object, const WCHAR* name)
{
    VARIANT Value;
    VariantInit(&Value);
    WString Text;
    // Unlike ItemLibrary_GetLong, nothing is converted: a numeric property gives an empty text.
    if (SUCCEEDED(ItemLibrary_Call(object, name, DISPATCH_PROPERTYGET, {}, &Value)) && Value.vt == VT_BSTR &&
        Value.bstrVal != NULL)
        Text.Assign(Value.bstrVal);
    VariantClear(&Value);
    return Text;
}

LvComPtr<IDispatch> ItemLibrary_GetObject(IDispatch* object, const WCHAR* name)
{
    LvVariant Found;
    LvComPtr<IDispatch> Object;
    if (SUCCEEDED(ItemLibrary_Call(object, name, DISPATCH_PROPERTYGET, {}, Found.Get())) && Found.Value.vt == VT_DISPATCH)
        Object.Assign(Found.Value.pdispVal);
    return Object;
}

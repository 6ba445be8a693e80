/*
 * Creates automation objects by class id and reaches their members by name through IDispatch. A
 * call looks the name up, fills the helper's argument block, invokes it and hands the result over.
 * The put functions are thin layers that end in ItemLibrary_Call with one argument and no result.
 */
#include "itemlibrary.h"

#include "support/dispatch.h"

const CLSID CLSID_ItemLibraryItem = {0xA0473614, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
const CLSID CLSID_ItemLibraryEnumerator = {0xA0473611, 0xA25D, 0x11D1,
                                           {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

HRESULT ItemLibrary_Create(REFCLSID clsid, IDispatch** out)
{
    *out = NULL;
    return CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)out);
}

HRESULT ItemLibrary_Call(IDispatch* object, const WCHAR* name, WORD flags, std::initializer_list<VARIANT> arguments,
                         VARIANT* result)
{
    if (result != NULL)
        VariantInit(result);
    DISPID Id = Dispatch_GetDispId(object, name);
    if (Id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    CDispatchHelper Call(Id, flags, (UINT)arguments.size());
    // A count other than the one asked for means there is no room for the arguments, so nothing is
    // invoked.
    if (Call.Parameters.cArgs != arguments.size())
        return E_OUTOFMEMORY;
    // Invoke takes its arguments last first; they stay the caller's (the
    // helper does not clear them).
    UINT Slot = (UINT)arguments.size();
    // Of two arguments the first lands in rgvarg[1], the second in rgvarg[0].
    for (const VARIANT& Argument : arguments)
        Call.Parameters.rgvarg[--Slot] = Argument;
    HRESULT Hr = Call.Invoke(object);
    if (SUCCEEDED(Hr) && result != NULL) {
        *result = Call.Result;
        // The result moved out by a plain copy. Emptying the helper's copy leaves the caller as
        // its one owner, who must clear it.
        VariantInit(&Call.Result);
    }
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
    Value.vt = VT_I4;
    Value.lVal = value;
    return Value;
}

HRESULT ItemLibrary_PutLong(IDispatch* object, const WCHAR* name, LONG value)
{
    return ItemLibrary_Put(object, name, ItemLibrary_Long(value));
}

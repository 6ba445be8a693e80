/*
 * Makes late-bound calls on IDispatch objects, creates such objects and packs bytes into a
 * VARIANT. The property and method functions resolve the name with Dispatch_GetDispId, build a
 * CDispatchHelper for the one call and let Invoke fill its Result. The helper owns that Result and
 * the argument array, but not what the arguments hold. A function that hands the result on
 * therefore either empties the helper's copy or takes a reference of its own.
 */
#include "support/dispatch.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/gmttime.h"
#include "support/variantholder.h"

#include "com/active.h"

#include <cstdlib>

CDispatchHelper::CDispatchHelper(DISPID dispId, WORD flags, UINT argumentCount)
    : NamedArgument(DISPID_PROPERTYPUT), Parameters{}, Exception{}, ArgumentError(0xFFFFFFFF), DispId(dispId),
      Flags(flags)
{
    VariantInit(&Result);
    if (argumentCount != 0) {
        Parameters.rgvarg = (VARIANTARG*)calloc(argumentCount, sizeof(VARIANTARG));
        if (Parameters.rgvarg != NULL) {
            for (UINT i = 0; i < argumentCount; i++)
                VariantInit(&Parameters.rgvarg[i]);
            // cArgs is set only once the array exists, so after a failed allocation it stays 0
            // with rgvarg NULL. Callers test one or the other before they fill in arguments.
            Parameters.cArgs = argumentCount;
        }
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // Parameters now points into this object, so a bytewise copy of the helper would still
        // refer to the first one's NamedArgument.
        Parameters.rgdispidNamedArgs = &NamedArgument;
        Parameters.cNamedArgs = 1;
    }
}

CDispatchHelper::~CDispatchHelper()
{
    // Only the array is freed. The VARIANTs in it are often plain copies of the caller's, and
    // clearing them would release strings or objects the caller still owns.
    free(Parameters.rgvarg);
    VariantClear(&Result);
    SysFreeString(Exception.bstrSource);
    SysFreeString(Exception.bstrDescription);
    SysFreeString(Exception.bstrHelpFile);
}

HRESULT CDispatchHelper::Invoke(IDispatch* object)
{
    if (object == NULL)
        return E_POINTER;
    return object->Invoke(DispId, IID_NULL, 0, Flags, &Parameters, &Result, &Exception, &ArgumentError);
}

IDispatch* CDispatchHelper::GetResultDispatch() const
{
    if (Result.vt != VT_DISPATCH || Result.pdispVal == NULL)
        return NULL;
    // The helper's own reference goes when its destructor clears Result, so the caller needs a
    // second one.
    Result.pdispVal->AddRef();
    return Result.pdispVal;
}

DISPID Dispatch_GetDispId(IDispatch* object, const WCHAR* nameOrNumber)
{
    // A small integer cast to a pointer is taken as the DISPID: 3 gives DISPID 3, and a NULL name
    // gives 0, the default member. No call to the object is made for these.
    if ((ULONG_PTR)nameOrNumber <= 0xFFFF)
        return (DISPID)(ULONG_PTR)nameOrNumber;
    DISPID Id = DISPID_UNKNOWN;
    LPOLESTR Name = (LPOLESTR)nameOrNumber;
    if (object == NULL || FAILED(object->GetIDsOfNames(IID_NULL, &Name, 1, LOCALE_SYSTEM_DEFAULT, &Id)))
        return DISPID_UNKNOWN;
    return Id;
}

HRESULT Dispatch_GetStringProperty(IDispatch* object, const WCHAR* name, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    // An unknown name is not the object's default value (DISPID 0).
    DISPID Id = Dispatch_GetDispId(object, name);
    if (Id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    CDispatchHelper Call(Id, DISPATCH_PROPERTYGET, 0);
    HRESULT Hr = Call.Invoke(object);
    if (Hr != S_OK)
        return Hr;
    if (Call.Result.vt != VT_BSTR)
        return E_UNEXPECTED;
    *out = Call.Result.bstrVal;
    // The BSTR has moved to the caller; marking Result empty keeps the destructor from freeing it
    // a second time.
    Call.Result.vt = VT_EMPTY;
    return S_OK;
}

HRESULT Dispatch_PutProperty(IDispatch* object, const WCHAR* name, const VARIANT& value)
{
    DISPID Id = Dispatch_GetDispId(object, name);
    if (Id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    CDispatchHelper Call(Id, DISPATCH_PROPERTYPUT, 1);
    if (Call.Parameters.rgvarg == NULL)
        return E_OUTOFMEMORY;
    // A plain structure copy without VariantCopy, which works because the helper never clears its
    // arguments and value outlives the call.
    Call.Parameters.rgvarg[0] = value;
    return Call.Invoke(object);
}

HRESULT Dispatch_GetProperty(IDispatch* object, const WCHAR* name, VARIANT* out)
{
    DISPID Id = Dispatch_GetDispId(object, name);
    if (Id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    CDispatchHelper Call(Id, DISPATCH_PROPERTYGET, 0);
    HRESULT Hr = Call.Invoke(object);
    if (Hr == S_OK) {
        *out = Call.Result;
        // Ownership of the contents passes to *out, so the helper must not clear them.
        Call.Result.vt = VT_EMPTY;
    }
    return Hr;
}

HRESULT Dispatch_GetProperty(IDispatch* object, const WCHAR* name, VARTYPE wanted, VARIANT* out)
{
    VARIANT Value;
    VariantInit(&Value);
    HRESULT Hr = Dispatch_GetProperty(object, name, &Value);
    if (Hr != S_OK)
        return Hr;
    if (wanted == VT_EMPTY) {
        *out = Value;
        return S_OK;
    }
    // A value of another type is not converted but cleared and reported as 1. That is a success
    // code, so callers have to compare with S_OK; SUCCEEDED would accept a call that left *out
    // unset.
    if (Value.vt != wanted || (wanted == VT_DATE && !LvIsEpochDate(VT_DATE, Value.date))) {
        VariantClear(&Value);
        return 1;
    }
    *out = Value;
    return S_OK;
}

HRESULT Dispatch_InvokeWithText(IDispatch* object, const WCHAR* name, const WCHAR* text, IDispatch** out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    DISPID Id = Dispatch_GetDispId(object, name);
    if (Id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    CDispatchHelper Call(Id, DISPATCH_METHOD, 1);
    if (Call.Parameters.rgvarg == NULL)
        return E_OUTOFMEMORY;
    Call.Parameters.rgvarg[0].vt = VT_BSTR;
    Call.Parameters.rgvarg[0].bstrVal = SysAllocString(text != NULL ? text : u"");
    HRESULT Hr = Call.Parameters.rgvarg[0].bstrVal != NULL ? Call.Invoke(object) : E_OUTOFMEMORY;
    // This string was allocated here, and the helper's destructor would not free it.
    VariantClear(&Call.Parameters.rgvarg[0]);
    if (FAILED(Hr))
        return Hr;
    *out = Call.GetResultDispatch();
    return *out != NULL ? S_OK : 1;
}

HRESULT Dispatch_CallByName(IDispatch* object, const WCHAR* name, WORD flags, std::initializer_list<VARIANT> arguments,
                            VARIANT* result)
{
    if (result != NULL)
        VariantInit(result);
    DISPID Id = Dispatch_GetDispId(object, name);
    if (Id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    CDispatchHelper Call(Id, flags, (UINT)arguments.size());
    // Catches a failed allocation in the constructor; with no arguments both counts are 0 and the
    // call goes ahead with a NULL array.
    if (Call.Parameters.cArgs != arguments.size())
        return E_OUTOFMEMORY;
    // Invoke takes its arguments last first; the helper does not clear them.
    UINT Slot = (UINT)arguments.size();
    // With three arguments the first goes to rgvarg[2], the second to rgvarg[1] and the last to
    // rgvarg[0].
    for (const VARIANT& Argument : arguments)
        Call.Parameters.rgvarg[--Slot] = Argument;
    HRESULT Hr = Call.Invoke(object);
    if (SUCCEEDED(Hr) && result != NULL) {
        *result = Call.Result;
        VariantInit(&Call.Result);
    }
    return Hr;
}

HRESULT Dispatch_CallForNumber(IDispatch* object, const WCHAR* name, std::initializer_list<VARIANT> arguments,
                               LONG* out)
{
    *out = 0;
    LvVariant Result;
    HRESULT Hr = Dispatch_CallByName(object, name, DISPATCH_METHOD, arguments, Result.Put());
    // The result is converted in place, so a short or a numeric string also counts as a number. A
    // failed conversion leaves *out at 0, while Hr still reports the call itself.
    if (SUCCEEDED(Hr) && SUCCEEDED(VariantChangeType(Result.Get(), Result.Get(), 0, VT_I4)))
        *out = Result.Value.lVal;
    return Hr;
}

HRESULT Dispatch_CallForObject(IDispatch* object, const WCHAR* name, std::initializer_list<VARIANT> arguments,
                               IDispatch** out)
{
    *out = NULL;
    LvVariant Result;
    HRESULT Hr = Dispatch_CallByName(object, name, DISPATCH_METHOD, arguments, Result.Put());
    if (SUCCEEDED(Hr) && Result.Value.vt == VT_DISPATCH && Result.Value.pdispVal != NULL) {
        *out = Result.Value.pdispVal;
        (*out)->AddRef();
    }
    return Hr;
}

HRESULT Dispatch_NextItem(IDispatch* list, LONG* status, IDispatch** item)
{
    *item = NULL;
    VARIANT StatusOut, ItemOut;
    // Both VARIANTs point straight at the caller's variables, so the method writes there and no
    // result is asked for.
    StatusOut.vt = VT_BYREF | VT_I4;
    StatusOut.byref = status;
    ItemOut.vt = VT_BYREF | VT_DISPATCH;
    ItemOut.byref = item;
    HRESULT Hr = Dispatch_CallByName(list, u"Next", DISPATCH_METHOD, {StatusOut, ItemOut}, NULL);
    if (FAILED(Hr))
        Reference_Release(*item);
    return Hr;
}

HRESULT Dispatch_GetObject(const WCHAR* classId, IDispatch** out, DWORD flags)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    CLSID Class;
    HRESULT Hr = CLSIDFromString(classId, &Class);
    if (FAILED(Hr))
        return Hr;
    // Flags 0 try the running instance and then create one; 0x10 goes straight to a new one; 0x11
    // also runs it first. Once a running instance is found, its QueryInterface answer is final,
    // even a failure.
    if ((flags & 0x10) == 0) {
        LvComPtr<IUnknown> Running;
        if (GetActiveObject(Class, NULL, Running.Put()) == S_OK)
            return Running->QueryInterface(IID_IDispatch, (void**)out);
    }
    if ((flags & 0x1) == 0)
        return CoCreateInstance(Class, NULL, CLSCTX_SERVER, IID_IDispatch, (void**)out);
    LvComPtr<IUnknown> Object;
    LV_RETURN_IF_FAILED(CoCreateInstance(Class, NULL, CLSCTX_SERVER, IID_IUnknown, Object.PutVoid()));
    Hr = OleRun(Object.Get());
    if (SUCCEEDED(Hr))
        Hr = Object->QueryInterface(IID_IDispatch, (void**)out);
    return Hr;
}

HRESULT SafeArray_FromBytes(VARIANT* out, const void* data, ULONG length, ULONG padding)
{
    // The last test keeps length + padding from wrapping: with padding 2 the largest length
    // accepted is 0xFFFFFFFD. NULL data is allowed only with length 0.
    if (out == NULL || (data == NULL && length != 0) || length > 0xFFFFFFFFu - padding)
        return E_INVALIDARG;
    SAFEARRAYBOUND Bound = {length + padding, 0};
    SAFEARRAY* Array = SafeArrayCreate(VT_UI1, 1, &Bound);
    if (Array == NULL)
        return E_OUTOFMEMORY;
    BYTE* Bytes = NULL;
    SafeArrayAccessData(Array, (void**)&Bytes);
    if (length != 0)
        memcpy(Bytes, data, length);
    memset(Bytes + length, 0, padding);
    SafeArrayUnaccessData(Array);
    // The old contents of *out are overwritten without being cleared, so the caller must not pass
    // a VARIANT that still owns something.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = Array;
    return S_OK;
}

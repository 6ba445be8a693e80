// Calls through IDispatch by name and bytes in a VARIANT.
#pragma once

#include "com/com.h"

#include <initializer_list>

// One IDispatch::Invoke with its parameters, result and exception record.
class CDispatchHelper {
public:
    // argumentCount VARIANTs, initialised (the caller fills them and still
    // owns what they hold); a property put names its one argument
    // DISPID_PROPERTYPUT.
    CDispatchHelper(DISPID dispId, WORD flags, UINT argumentCount);
    virtual ~CDispatchHelper();
    CDispatchHelper(const CDispatchHelper&) = delete;
    CDispatchHelper& operator=(const CDispatchHelper&) = delete;

    HRESULT Invoke(IDispatch* object);
    // The result of the last call.
    const VARIANT& GetResult() const { return Result; }
    // The result as an AddRef'd IDispatch when it is one, else NULL.
    IDispatch* GetResultDispatch() const;

    DISPID NamedArgument;
    DISPPARAMS Parameters;
    VARIANT Result;
    EXCEPINFO Exception;
    UINT ArgumentError;
    DISPID DispId;
    WORD Flags;
};

// A value up to 0xFFFF passed as name is the DISPID itself; otherwise the
// name's DISPID, or DISPID_UNKNOWN when the object does not know it.
DISPID Dispatch_GetDispId(IDispatch* object, const WCHAR* nameOrNumber);
// Reads a text property by name: S_OK with the BSTR (the caller's), E_UNEXPECTED
// for a property of another type, DISP_E_UNKNOWNNAME for a name the object
// does not know, else the error of the call.
HRESULT Dispatch_GetStringProperty(IDispatch* object, const WCHAR* name, BSTR* out);

// Reads a property of any type by name into *out (the caller clears it):
// DISP_E_UNKNOWNNAME for a name the object does not know, else the call's result.
HRESULT Dispatch_GetProperty(IDispatch* object, const WCHAR* name, VARIANT* out);

// Puts a property by name (the value stays the caller's): DISP_E_UNKNOWNNAME
// for a name the object does not know, else the call's result.
HRESULT Dispatch_PutProperty(IDispatch* object, const WCHAR* name, const VARIANT& value);
// The property read into *out only when of the wanted type (VT_EMPTY takes
// any): S_OK, 1 for another type or a VT_DATE outside the years 1970 to
// 2036, DISP_E_UNKNOWNNAME, else the call's result.
HRESULT Dispatch_GetProperty(IDispatch* object, const WCHAR* name, VARTYPE wanted, VARIANT* out);
// Calls the method with the one text: S_OK with the object it returns
// (AddRef'd, *out NULL for none), 1 when it succeeded without returning one.
HRESULT Dispatch_InvokeWithText(IDispatch* object, const WCHAR* name, const WCHAR* text, IDispatch** out);

// Calls the named member (a method, or a property get or put by the flags)
// with the arguments in call order; they stay the caller's. The result,
// when asked for, is the caller's to clear. DISP_E_UNKNOWNNAME for a name
// the object does not know.
HRESULT Dispatch_CallByName(IDispatch* object, const WCHAR* name, WORD flags, std::initializer_list<VARIANT> arguments,
                            VARIANT* result);
// Calls the named method whose [out, retval] is a number (a status word)
// or an object. Invoke hands a retval through its result and counts only
// the other arguments, so the retval is never passed as one of them (an
// object reached through its type information refuses that with
// DISP_E_BADPARAMCOUNT). The arguments stay the caller's. *out is the
// method's retval on success (an object AddRef'd), else 0 or NULL, as it
// is when the method gave none of that type.
HRESULT Dispatch_CallForNumber(IDispatch* object, const WCHAR* name, std::initializer_list<VARIANT> arguments,
                               LONG* out);
HRESULT Dispatch_CallForObject(IDispatch* object, const WCHAR* name, std::initializer_list<VARIANT> arguments,
                               IDispatch** out);
// An item enumerator's Next through IDispatch: both its [out] parameters,
// the result word and the item, go by reference (it has no retval). The
// item (AddRef'd; NULL for none) in *item, the result word (0 when another
// item follows) in *status.
HRESULT Dispatch_NextItem(IDispatch* list, LONG* status, IDispatch** item);
// An instance of the class (its braced id, or a ProgID) for IDispatch:
// unless flag 0x10 the running instance when there is one; otherwise a new
// one, with flag 0x1 started (OleRun) before it is asked for IDispatch.
HRESULT Dispatch_GetObject(const WCHAR* classId, IDispatch** out, DWORD flags);

// A VARIANT of type VT_ARRAY | VT_UI1 holding the bytes and padding zeros;
// E_OUTOFMEMORY when the array cannot be made.
HRESULT SafeArray_FromBytes(VARIANT* out, const void* data, ULONG length, ULONG padding);

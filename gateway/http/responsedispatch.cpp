// The server response's own dispatch names, looked up before those of the
// type library.
#include "gateway/http/serverresponse.h"

#include "support/narrowstring.h"
#include "support/bstring.h"

namespace {

// Methods and properties each fill one unbroken range, which InvokeOwn tests by its first and last
// id. A new id must lie within its range and get its own case, because the switch's default
// answers InstanceLength.
enum OwnId : DISPID {
    IdInitialize = 0x10001, IdLoadData = 0x10002, IdAssignData = 0x10003, IdSetMessageHeader = 0x10004,
    IdSetLVVersion = 0x10005, IdRequestURI = 0x20001, IdParsingContext = 0x20002, IdRangeStartOffset = 0x20003,
    IdRangeEndOffset = 0x20004, IdRangeLength = 0x20005, IdInstanceLength = 0x20006,
};

const struct {
    const WCHAR* Name;
    DISPID Id;
} OwnNames[] = {
    {u"Initialize", IdInitialize},       {u"LoadData", IdLoadData},
    {u"AssignData", IdAssignData},       {u"SetMessageHeader", IdSetMessageHeader},
    {u"SetLVVersion", IdSetLVVersion},   {u"RequestURI", IdRequestURI},
    {u"ParsingContext", IdParsingContext}, {u"RangeStartOffset", IdRangeStartOffset},
    {u"RangeEndOffset", IdRangeEndOffset}, {u"RangeLength", IdRangeLength},
    {u"InstanceLength", IdInstanceLength},
};

// A string argument: a string, by reference, or a variant by reference
// holding one; NULL for anything else.
const WCHAR* StringArgument(const VARIANT& value, BOOL* ok)
{
    // Follows one level of reference, the form in which script engines pass variables.
    const VARIANT* Held = value.vt == (VT_VARIANT | VT_BYREF) && value.byref != NULL ? (const VARIANT*)value.byref : &value;
    *ok = TRUE;
    // A NULL BSTR counts as the empty string, so NULL as a result is left to mean no string at
    // all.
    if (Held->vt == VT_BSTR)
        return Held->bstrVal != NULL ? Held->bstrVal : u"";
    if (Held->vt == (VT_BSTR | VT_BYREF) && Held->byref != NULL)
        return *(BSTR*)Held->byref != NULL ? *(BSTR*)Held->byref : u"";
    *ok = FALSE;
    return NULL;
}

// The pointer is borrowed from the argument: no reference is added, and the caller must not
// release it. NULL means no object was passed, or an empty one.
IUnknown* ObjectArgument(const VARIANT& value)
{
    const VARIANT* Held = value.vt == (VT_VARIANT | VT_BYREF) && value.byref != NULL ? (const VARIANT*)value.byref : &value;
    switch (Held->vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return Held->punkVal;
    case VT_DISPATCH | VT_BYREF:
    case VT_UNKNOWN | VT_BYREF:
        return Held->byref != NULL ? *(IUnknown**)Held->byref : NULL;
    default:
        return NULL;
    }
}

// A caller that wants no result passes NULL and still gets S_OK. VariantInit overwrites the
// variant without freeing what it held, so it must come in empty.
HRESULT LongResult(VARIANT* result, LONG value)
{
    if (result != NULL) {
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = value;
    }
    return S_OK;
}

HRESULT TextResult(VARIANT* result, const WCHAR* text)
{
    if (result == NULL)
        return S_OK;
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(text);
    return result->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Only a request for a single name is matched here, without regard to case. One that also asks for
// argument names goes to the type library.
HRESULT CServerResponse::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId)
{
    if (cNames == 1 && rgszNames != NULL && rgszNames[0] != NULL && rgDispId != NULL)
        for (const auto& Own : OwnNames)
            if (_wcsicmp(rgszNames[0], Own.Name) == 0) {
                rgDispId[0] = Own.Id;
                return S_OK;
            }
    return ServerResponseBase::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

// E_NOTIMPL is the sign that the id is none of the own ones. A method called by InvokeOwn must
// therefore not return it, or the call would go on to the base. Other failures go back as they
// are, without exception details.
HRESULT CServerResponse::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    HRESULT Hr = InvokeOwn(dispIdMember, wFlags, pDispParams, pVarResult);
    if (Hr != E_NOTIMPL)
        return Hr;
    return ServerResponseBase::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT CServerResponse::InvokeOwn(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result)
{
    bool Method = id >= IdInitialize && id <= IdSetLVVersion;
    bool Property = id >= IdRequestURI && id <= IdInstanceLength;
    if (!Method && !Property)
        return E_NOTIMPL;
    bool Put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    bool Settable = id == IdRequestURI || id == IdParsingContext;
    // A method needs the method flag, a put one of the two settable properties, and anything else
    // the get flag. Callers that set method and get together pass for both kinds.
    if (Method ? !(flags & DISPATCH_METHOD) : Put ? !Settable : !(flags & DISPATCH_PROPERTYGET))
        return E_INVALIDARG;
    UINT Count = params != NULL ? params->cArgs : 0;
    // Arguments arrive last first; each of these takes at most one.
    const VARIANT* Argument = Count != 0 ? &params->rgvarg[0] : NULL;
    bool NeedsArgument = Method || Put;
    if (NeedsArgument && Argument == NULL)
        return DISP_E_BADPARAMCOUNT;
    // Taken out before the string conversion below, which would refuse an object.
    if (id == IdInitialize)
        return Initialize(ObjectArgument(*Argument));
    BOOL IsString = FALSE;
    // After the check that follows, Text is not NULL in any case that uses it.
    const WCHAR* Text = NeedsArgument ? StringArgument(*Argument, &IsString) : NULL;
    if (NeedsArgument && !IsString)
        return E_INVALIDARG;
    switch (id) {
    case IdLoadData:
        return LoadData(Text);
    case IdAssignData:
        return AssignData(Text);
    case IdSetMessageHeader:
        return SetMessageHeader(Text);
    // Creates the content when there is none yet, so the version can be set before a reply has
    // arrived.
    case IdSetLVVersion: {
        CHttpMessageHeaderBuffer* Received = EnsureContentData();
        AString Narrow;
        if (Received == NULL)
            return E_POINTER;
        if (!Narrow.AssignWide(Text))
            return E_OUTOFMEMORY;
        Received->LvVersion = Narrow.GetText();
        return S_OK;
    }
    case IdRequestURI: {
        CHttpMessageHeaderBuffer* Received = EnsureContentData();
        if (Put) {
            AString Narrow;
            if (Received == NULL)
                return E_POINTER;
            if (!Narrow.AssignWide(Text))
                return E_OUTOFMEMORY;
            Received->RequestUrl = Narrow.GetText();
            return S_OK;
        }
        // Reading needs no content: without it the address is the empty string.
        WString Url(Received != NULL ? Received->RequestUrl.c_str() : "");
        return TextResult(result, Url.IsEmpty() ? u"" : Url.GetText());
    }
    case IdParsingContext:
        if (Put) {
            // Unlike RequestURI this creates no content: setting fails without it and reading
            // gives "unknown". Any text other than ZTQ sets the normal mode and is not refused.
            if (m_content == NULL)
                return E_POINTER;
            m_content->SetEnumerationMode(_wcsicmp(Text, u"ZTQ") == 0);
            return S_OK;
        }
        return TextResult(result, m_content == NULL ? u"unknown" : m_content->GetEnumerationMode() ? u"ZTQ" : u"normal");
    case IdRangeStartOffset:
        return LongResult(result, RangeStart);
    case IdRangeEndOffset:
        return LongResult(result, RangeEnd);
    case IdRangeLength:
        return LongResult(result, RangeLength);
    default:
        return LongResult(result, InstanceLength);
    }
}

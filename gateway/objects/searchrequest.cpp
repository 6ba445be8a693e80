/*
 * Keeps a caller's description of a search until it is built into a request. Numbers and texts are
 * plain stored values, while the two collections and the inner client request are objects made
 * when first asked for. Each of those sits in a raw pointer that owns one reference, each getter
 * adds another for its caller, and the destructor releases the held ones. Free parameters are
 * turned into text when set, so readers see strings whatever type was given.
 */
#include "gateway/objects/searchrequest.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/propertyaccess.h"
#include "gateway/base/propertyids.h"
#include "gateway/objects/searchterms.h"

#include <new>

namespace {

// A NULL BSTR has length 0 and gives empty text. The length comes from the BSTR and not from a
// terminator, so embedded zero characters are kept.
std::u16string TextOf(BSTR value) { return std::u16string(value != NULL ? value : u"", SysStringLen(value)); }

// The object made on first read, handed out with a reference.
template <typename Made, typename I> HRESULT MadeOnRead(Made*& field, IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (field == NULL) {
        field = new (std::nothrow) Made;
        if (field == NULL)
            return E_OUTOFMEMORY;
    }
    // This reference is the caller's; the field keeps its own until the destructor releases it.
    // Later reads hand out the same object.
    field->AddRef();
    *value = static_cast<I*>(field);
    return S_OK;
}

}  // namespace

CSearchRequest::~CSearchRequest()
{
    if (Inner != NULL)
        Inner->Release();
    if (QueriedProperties != NULL)
        QueriedProperties->Release();
    if (SearchTerms != NULL)
        SearchTerms->Release();
}

// Repeated calls give the same object, so what a caller sets on it is still there when the search
// is built. out must not be NULL.
HRESULT CSearchRequest::GetInnerRequest(CClientRequest** out)
{
    *out = NULL;
    if (Inner == NULL) {
        Inner = new (std::nothrow) CClientRequest;
        if (Inner == NULL)
            return E_OUTOFMEMORY;
    }
    Inner->AddRef();
    *out = Inner;
    return S_OK;
}

HRESULT CSearchRequest::get_QueriedProperties(IDispatch** value)
{
    return MadeOnRead<CPropertyIDs, IPropertyIDs>(QueriedProperties, value);
}

HRESULT CSearchRequest::get_SearchTermsCollection(IDispatch** value)
{
    return MadeOnRead<CSearchTermsCollection, ISearchTermsCollection>(SearchTerms, value);
}

HRESULT CSearchRequest::get_Scope(BSTR* value) { return TextOut(Scope, value); }
HRESULT CSearchRequest::put_Scope(BSTR value)
{
    Scope = TextOf(value);
    return S_OK;
}
HRESULT CSearchRequest::get_MaxHits(LONG* value) { return ValueOut(MaxHits, value); }
HRESULT CSearchRequest::put_MaxHits(LONG value) { return StoreValue(MaxHits, value); }
HRESULT CSearchRequest::get_UseZTQ(LONG* value) { return ValueOut(UseZTQ, value); }
HRESULT CSearchRequest::put_UseZTQ(LONG value) { return StoreValue(UseZTQ, value); }
HRESULT CSearchRequest::get_PageOffset(LONG* value) { return ValueOut(PageOffset, value); }
HRESULT CSearchRequest::put_PageOffset(LONG value) { return StoreValue(PageOffset, value); }
HRESULT CSearchRequest::get_PageSize(LONG* value) { return ValueOut(PageSize, value); }
HRESULT CSearchRequest::put_PageSize(LONG value) { return StoreValue(PageSize, value); }
HRESULT CSearchRequest::get_Depth(LONG* value) { return ValueOut(Depth, value); }
HRESULT CSearchRequest::put_Depth(LONG value) { return StoreValue(Depth, value); }
HRESULT CSearchRequest::get_SortKey(BSTR* value) { return TextOut(SortKey, value); }
HRESULT CSearchRequest::put_SortKey(BSTR value)
{
    SortKey = TextOf(value);
    return S_OK;
}
HRESULT CSearchRequest::get_SortOrder(BSTR* value) { return TextOut(SortOrder, value); }
HRESULT CSearchRequest::put_SortOrder(BSTR value)
{
    SortOrder = TextOf(value);
    return S_OK;
}

// value is emptied before the lookup, so an unknown name returns E_INVALIDARG with VT_EMPTY. Names
// are compared exactly, including case.
HRESULT CSearchRequest::get_Param(BSTR Name, VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    VariantInit(value);
    if (SysStringLen(Name) == 0)
        return E_POINTER;
    for (const auto& Pair : Params) {
        if (Pair.first != TextOf(Name))
            continue;
        value->bstrVal = SysAllocStringLen(Pair.second.data(), (UINT)Pair.second.size());
        if (value->bstrVal == NULL)
            return E_OUTOFMEMORY;
        // The type is set only once the string exists, so a failed allocation leaves a valid empty
        // VARIANT.
        value->vt = VT_BSTR;
        return S_OK;
    }
    return E_INVALIDARG;
}

// The value is stored as text: VT_I4 -5 becomes "-5" and a true VT_BOOL becomes "1". An
// unsupported type returns before Params is touched.
HRESULT CSearchRequest::put_Param(BSTR Name, VARIANT value)
{
    if (SysStringLen(Name) == 0)
        return E_POINTER;
    // The longest number, "-2147483648", takes 12 bytes with its terminator.
    char Number[16] = "";
    std::u16string Text;
    switch (value.vt) {
    // An empty value does not remove the parameter; it stores empty text, which BuildZtq leaves
    // out of the form.
    case VT_EMPTY:
        break;
    case VT_I2:
    case VT_I4:
        snprintf(Number, sizeof Number, "%d", value.vt == VT_I2 ? (int)value.iVal : (int)value.lVal);
        break;
    case VT_UI2:
    case VT_UI4:
        snprintf(Number, sizeof Number, "%u", value.vt == VT_UI2 ? (unsigned)value.uiVal : (unsigned)value.ulVal);
        break;
    case VT_BOOL:
        Text = value.boolVal != VARIANT_FALSE ? u"1" : u"0";
        break;
    case VT_BSTR:
        Text = TextOf(value.bstrVal);
        break;
    default:
        return E_INVALIDARG;
    }
    // Only the integer cases fill Number, so for the others this loop adds nothing. Digits and the
    // minus sign are ASCII and can be widened one by one.
    for (const char* C = Number; *C != 0; C++)
        Text += (char16_t)*C;
    for (auto& Pair : Params) {
        if (Pair.first == TextOf(Name)) {
            // Replacing the value in place keeps the parameter's position, and with it the order
            // of the form fields.
            Pair.second = Text;
            return S_OK;
        }
    }
    Params.emplace_back(TextOf(Name), Text);
    return S_OK;
}

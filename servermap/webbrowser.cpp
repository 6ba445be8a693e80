// The browser window's automation calls.
#include "servermap/webbrowser.h"

#include "browser.h"
#include "com/active.h"
#include "support/comptr.h"
#include "support/comreference.h"

#include <cstring>

namespace {

// Dispatch ids of the browser's automation interface.
constexpr DISPID DispidNavigate = 104;
constexpr DISPID DispidApplication = 200;
constexpr DISPID DispidDocument = 203;
constexpr DISPID DispidQuit = 300;
constexpr DISPID DispidVisible = 402;

constexpr LONG PrintCommand = 6;
constexpr LONG PromptUser = 1;
constexpr LONG DontPromptUser = 2;

}  // namespace

CWebBrowser::~CWebBrowser() { Reference_Release(m_browser); }

BOOL CWebBrowser::Create()
{
    // A browser held from an earlier call is dropped first, so a failed start does not leave the
    // old one in use.
    Reference_Release(m_browser);
    CLSID Clsid;
    LvComPtr<IUnknown> Made;
    m_lastResult = CLSIDFromProgID(u"InternetExplorer.Application", &Clsid);
    if (SUCCEEDED(m_lastResult))
        m_lastResult = CoCreateInstance(Clsid, NULL, CLSCTX_ALL, IID_IUnknown, Made.PutVoid());
    // OleRun brings the object to its running state before its automation interface is asked for.
    if (SUCCEEDED(m_lastResult))
        m_lastResult = OleRun(Made.Get());
    if (SUCCEEDED(m_lastResult))
        m_lastResult = Made->QueryInterface(IID_IDispatch, (void**)&m_browser);
    return m_browser != NULL;
}

HRESULT CWebBrowser::Call(DISPID member, WORD kind, VARIANT* args, UINT count, VARIANT* result)
{
    if (m_browser == NULL)
        return m_lastResult = E_UNEXPECTED;
    DISPPARAMS Params = {args, NULL, count, 0};
    DISPID Named = DISPID_PROPERTYPUT;
    // Automation requires the new value of a property put to be passed as a named argument with
    // the id DISPID_PROPERTYPUT; methods and property reads pass theirs by position.
    if (kind == DISPATCH_PROPERTYPUT) {
        Params.rgdispidNamedArgs = &Named;
        Params.cNamedArgs = 1;
    }
    m_lastResult = m_browser->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, kind, &Params, result, NULL, NULL);
    return m_lastResult;
}

BOOL CWebBrowser::Navigate(const WCHAR* url, const WCHAR* headers, const char* postData)
{
    BSTR Url = SysAllocString(url != NULL ? url : u"");
    BSTR Headers = headers != NULL && *headers != 0 ? SysAllocString(headers) : NULL;
    // In dispatch order, last argument first: headers, post data, target,
    // flags, URL.
    VARIANT Args[5];
    // Arguments not filled in below stay VT_EMPTY, which stands for an omitted flag, target, post
    // data or header.
    for (VARIANT& A : Args)
        VariantInit(&A);
    if (Headers != NULL) {
        // The variant only points at the local BSTR, so the string is freed separately at the end
        // and must outlive the call.
        Args[0].vt = VT_BSTR | VT_BYREF;
        Args[0].pbstrVal = &Headers;
    }
    // The body ends at the first zero byte and is sent without it: "a=1" becomes an array of 3
    // bytes.
    size_t Length = postData != NULL ? strlen(postData) : 0;
    if (Length != 0) {
        SAFEARRAY* Bytes = SafeArrayCreateVector(VT_UI1, 0, (ULONG)Length);
        void* Data = NULL;
        if (Bytes != NULL && SUCCEEDED(SafeArrayAccessData(Bytes, &Data))) {
            memcpy(Data, postData, Length);
            SafeArrayUnaccessData(Bytes);
            // From here the variant owns the array, and the VariantClear after the call destroys
            // it.
            Args[1].vt = VT_ARRAY | VT_UI1;
            Args[1].parray = Bytes;
        } else if (Bytes != NULL) {
            SafeArrayDestroy(Bytes);
        }
    }
    Args[4].vt = VT_BSTR | VT_BYREF;
    Args[4].pbstrVal = &Url;
    // If the post data could not be copied, the call is not made at all; otherwise a form post
    // would go out as a plain GET.
    HRESULT Hr = Url == NULL || (Length != 0 && Args[1].vt == VT_EMPTY)
                     ? (m_lastResult = E_OUTOFMEMORY)
                     : Call(DispidNavigate, DISPATCH_METHOD, Args, 5, NULL);
    VariantClear(&Args[1]);
    SysFreeString(Headers);
    SysFreeString(Url);
    return SUCCEEDED(Hr);
}

IDispatch* CWebBrowser::GetObject(DISPID member)
{
    VARIANT Result;
    VariantInit(&Result);
    IDispatch* Out = NULL;
    if (SUCCEEDED(Call(member, DISPATCH_PROPERTYGET, NULL, 0, &Result)) && Result.vt == VT_DISPATCH) {
        Out = Result.pdispVal;
        // Emptying the variant hands its reference to the caller; VariantClear would otherwise
        // release it. A result of another type is freed there and NULL is returned.
        Result.vt = VT_EMPTY;
    }
    VariantClear(&Result);
    return Out;
}

IDispatch* CWebBrowser::GetApplication() { return GetObject(DispidApplication); }

IDispatch* CWebBrowser::GetDocument() { return GetObject(DispidDocument); }

HRESULT CWebBrowser::Print(BOOL prompt)
{
    if (m_browser == NULL)
        return m_lastResult = E_UNEXPECTED;
    // ExecWB belongs to IWebBrowser2, so printing bypasses Call and records the last result
    // itself.
    LvComPtr<IWebBrowser2> Browser;
    m_lastResult = m_browser->QueryInterface(IID_IWebBrowser2, Browser.PutVoid());
    if (FAILED(m_lastResult))
        return m_lastResult;
    VARIANT None;
    VariantInit(&None);
    m_lastResult = Browser->ExecWB(PrintCommand, prompt ? PromptUser : DontPromptUser, None, NULL);
    return m_lastResult;
}

void CWebBrowser::Show()
{
    VARIANT Visible;
    Visible.vt = VT_BOOL;
    Visible.boolVal = 1;
    Call(DispidVisible, DISPATCH_PROPERTYPUT, &Visible, 1, NULL);
}

// Asks the browser to close but keeps the reference, which the next Create or the destructor
// releases.
void CWebBrowser::Quit() { Call(DispidQuit, DISPATCH_METHOD, NULL, 0, NULL); }

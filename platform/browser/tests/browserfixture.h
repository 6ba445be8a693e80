// What the browser's tests share: the module registered in the test's
// root, a browser made from its class, and a sink that writes down each
// event with its address and may cancel a navigation step.
#pragma once

#include "browser.h"
#include "mshtmhst.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <functional>
#include <string>
#include <vector>

// A BSTR as ASCII ('?' for anything else).
inline std::string Narrow(BSTR Text)
{
    // The length comes from the BSTR and not from a terminator, so text after an embedded zero is
    // kept. A null BSTR gives an empty string, and a character outside the 16-bit range gives two
    // '?', one for each half of its pair.
    std::u16string Wide = Text != nullptr ? std::u16string(Text, SysStringLen(Text)) : std::u16string();
    std::string Out;
    for (char16_t C : Wide)
        Out += C < 0x80 ? (char)C : '?';
    return Out;
}

// Gives each test a fresh root with ieframe.dll registered in it and one browser ready in
// m_browser. The static helpers take the browser as an argument, so a test can use them on further
// browsers that it makes with NewBrowser and must release itself.
class BrowserTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base class comes first, because the registration below has to land in the root it
        // sets up.
        PlvRootTest::SetUp();
        HMODULE Module = LoadLibraryW(u"ieframe.dll");
        ASSERT_NE(Module, nullptr);
        auto Register = (HRESULT(*)())(void*)GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        // NewBrowser finds the class by its ProgID, so the module must have registered itself
        // before it is called.
        ASSERT_EQ(Register(), S_OK);
        m_module = Module;
        m_browser = NewBrowser();
        ASSERT_NE(m_browser, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the browser's code lives in the module, so it is released before
        // FreeLibrary, and the root goes last. The null tests cover a SetUp that stopped at a
        // failed ASSERT, after which TearDown still runs.
        if (m_browser != nullptr)
            m_browser->Release();
        if (m_module != nullptr)
            FreeLibrary(m_module);
        PlvRootTest::TearDown();
    }
    HMODULE Module() const { return m_module; }

    // A new browser of the automation class, found by its ProgID.
    static IWebBrowser2* NewBrowser(const WCHAR* ProgId = u"InternetExplorer.Application")
    {
        CLSID Clsid;
        IWebBrowser2* Browser = nullptr;
        // A ProgID that is not registered and a class that cannot be made both give null;
        // otherwise the caller owns the reference.
        if (CLSIDFromProgID(ProgId, &Clsid) != S_OK ||
            CoCreateInstance(Clsid, NULL, CLSCTX_ALL, IID_IWebBrowser2, (void**)&Browser) != S_OK)
            return nullptr;
        return Browser;
    }

    // Navigates with optional POST data and headers and returns what Navigate2 says. An empty Post
    // or Headers is passed as VT_EMPTY, that is, as an argument left out.
    static HRESULT Go(IWebBrowser2* Browser, const std::string& Url, const std::string& Post = "",
                      const std::string& Headers = "")
    {
        // Widens char by char without decoding, so addresses and headers have to be ASCII.
        std::u16string Wide(Url.begin(), Url.end());
        VARIANT Target, None, PostData, HeaderText;
        Target.vt = VT_BSTR;
        Target.bstrVal = SysAllocString(Wide.c_str());
        VariantInit(&None);
        VariantInit(&PostData);
        VariantInit(&HeaderText);
        if (!Post.empty()) {
            PostData.vt = VT_ARRAY | VT_UI1;
            // The body travels as a byte array of its exact length, without a terminating zero:
            // "a=1" makes three elements.
            PostData.parray = SafeArrayCreateVector(VT_UI1, 0, (ULONG)Post.size());
            void* Data = nullptr;
            SafeArrayAccessData(PostData.parray, &Data);
            memcpy(Data, Post.data(), Post.size());
            SafeArrayUnaccessData(PostData.parray);
        }
        if (!Headers.empty()) {
            std::u16string WideHeaders(Headers.begin(), Headers.end());
            HeaderText.vt = VT_BSTR;
            HeaderText.bstrVal = SysAllocString(WideHeaders.c_str());
        }
        HRESULT Hr = Browser->Navigate2(Target, None, None, PostData, HeaderText);
        // The caller of Navigate2 keeps its arguments, so the strings and the array are freed here
        // whether or not it succeeded. None holds nothing that needs freeing.
        VariantClear(&Target);
        VariantClear(&PostData);
        VariantClear(&HeaderText);
        return Hr;
    }

    // The browser's document as IHTMLDocument2, or null without one. The caller releases it, as
    // TextOfId does.
    static IHTMLDocument2* DocumentOf(IWebBrowser2* Browser)
    {
        IDispatch* Disp = nullptr;
        IHTMLDocument2* Doc = nullptr;
        if (Browser->get_Document(&Disp) == S_OK && Disp != nullptr) {
            Disp->QueryInterface(IID_IHTMLDocument2, (void**)&Doc);
            Disp->Release();
        }
        return Doc;
    }

    // The text inside the element of that id, or "(none)".
    static std::string TextOfId(IWebBrowser2* Browser, const WCHAR* Id)
    {
        // A browser without a document answers "(no document)", so that a failed test can be told
        // from one whose page merely lacks the element.
        IHTMLDocument2* Doc = DocumentOf(Browser);
        if (Doc == nullptr)
            return "(no document)";
        IHTMLElementCollection* All = nullptr;
        std::string Out = "(none)";
        if (Doc->get_all(&All) == S_OK) {
            VARIANT Name, Index;
            // A string in the first argument makes item look up by name or id; the empty second
            // one asks for no particular match among several.
            Name.vt = VT_BSTR;
            Name.bstrVal = SysAllocString(Id);
            VariantInit(&Index);
            IDispatch* Found = nullptr;
            IHTMLElement* Element = nullptr;
            if (All->item(Name, Index, &Found) == S_OK && Found != nullptr &&
                Found->QueryInterface(IID_IHTMLElement, (void**)&Element) == S_OK) {
                BSTR Text = nullptr;
                Element->get_innerText(&Text);
                // An element without text gives an empty string here, which differs from the
                // "(none)" of an element that was not found.
                Out = Narrow(Text);
                SysFreeString(Text);
                Element->Release();
            }
            if (Found != nullptr)
                Found->Release();
            VariantClear(&Name);
            All->Release();
        }
        Doc->Release();
        return Out;
    }

    // A browser of the automation class, made for each test.
    IWebBrowser2* m_browser = nullptr;

private:
    // Set once the registration has succeeded; null tells TearDown that there is nothing to free.
    HMODULE m_module = nullptr;
};

// Writes down each event of both interfaces as "<dispid> <address>"; the
// decider may cancel a BeforeNavigate2 (by its count from 1).
class EventLog final : public IDispatch {
public:
    std::vector<std::string> Events;
    // Gets the number of the navigation and its address, and cancels by returning true. Left
    // empty, it lets each navigation go on.
    std::function<bool(int, const std::string&)> CancelBefore;
    // WindowClosing (263) is cancelled.
    bool CancelClosing = false;
    // NavigateError (271) is cancelled.
    bool CancelError = false;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Both event interfaces are dispinterfaces, called through IDispatch::Invoke, so the same
        // pointer serves for all four ids.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2 ||
            riid == DIID_DWebBrowserEvents) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Counts but does not delete: whoever declared the log owns it, and it has to outlive the
    // calls made to it.
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID Id, REFIID, LCID, WORD, DISPPARAMS* Params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first, so an index counts from the end. BeforeNavigate2 (250) has
        // seven parameters with the address second, which puts it at 5 and Cancel at 0.
        // NavigateError (271) has five, which puts the address at 3, the status at 1 and Cancel at
        // 0.
        VARIANT* Args = Params->rgvarg;
        UINT Count = Params->cArgs;
        std::string Url;
        // The address: the new interface passes it by reference, the old as text.
        int UrlAt = Id == 250 ? 5 : Id == 252 || Id == 259 ? 0 : Id == 271 ? 3 : Id == 100 ? 5 : Id == 101 ? 0 : -1;
        if (UrlAt >= 0 && (UINT)UrlAt < Count) {
            VARIANT* Value = &Args[UrlAt];
            if (Value->vt == (VT_BYREF | VT_VARIANT))
                Value = (VARIANT*)Value->byref;
            if (Value->vt == VT_BSTR)
                Url = Narrow(Value->bstrVal);
        }
        if (Id == 271 && Count == 5 && Args[1].vt == (VT_BYREF | VT_VARIANT))
            Url += " status " + std::to_string(((VARIANT*)Args[1].byref)->lVal);
        // An event without an address is still logged, as its id and a space.
        Events.push_back(std::to_string(Id) + " " + Url);
        // The count goes up only while a decider is set, so its 1 is the first navigation after it
        // was installed. Cancelling means writing VARIANT_TRUE through the event's by-reference
        // last argument.
        if (Id == 250 && CancelBefore && CancelBefore(++m_before, Url) && Args[0].vt == (VT_BYREF | VT_BOOL))
            *(VARIANT_BOOL*)Args[0].byref = VARIANT_TRUE;
        if (Id == 271 && Count == 5 && CancelError && Args[0].vt == (VT_BYREF | VT_BOOL))
            *(VARIANT_BOOL*)Args[0].byref = VARIANT_TRUE;
        // Args[1] is the event's first parameter, which tells whether a child window is closing;
        // the cancel applies only when it is false.
        if (Id == 263 && Count == 2 && Args[1].vt == VT_BOOL && Args[1].boolVal == VARIANT_FALSE && CancelClosing &&
            Args[0].vt == (VT_BYREF | VT_BOOL))
            *(VARIANT_BOOL*)Args[0].byref = VARIANT_TRUE;
        return S_OK;
    }

    // Events of one id, in order.
    std::vector<std::string> Of(int Id) const
    {
        std::vector<std::string> Out;
        // The space belongs to the prefix, so that asking for 25 does not also find the events of
        // 250.
        std::string Prefix = std::to_string(Id) + " ";
        for (const std::string& E : Events)
            if (E.compare(0, Prefix.size(), Prefix) == 0)
                Out.push_back(E);
        return Out;
    }
    // Connects to the browser's point of Diid until the log goes; the
    // cookie, 0 on failure.
    DWORD Connect(IUnknown* Browser, REFIID Diid)
    {
        IConnectionPointContainer* Container = nullptr;
        IConnectionPoint* Point = nullptr;
        DWORD Cookie = 0;
        if (Browser->QueryInterface(IID_IConnectionPointContainer, (void**)&Container) == S_OK) {
            if (Container->FindConnectionPoint(Diid, &Point) == S_OK) {
                // On success the point's reference moves to m_points and the destructor gives it
                // back; on failure it is released at once. One log may connect several times, for
                // instance to both event interfaces.
                if (Point->Advise(this, &Cookie) == S_OK)
                    m_points.emplace_back(Point, Cookie);
                else
                    Point->Release();
            }
            Container->Release();
        }
        return Cookie;
    }
    EventLog() = default;
    // The browser holds this object's address, and a copy would also unadvise and release the same
    // points a second time.
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog()
    {
        for (auto& [Point, Cookie] : m_points) {
            // Unadvise makes the browser let go of the log, so that no event reaches it once it is
            // destroyed. It comes before Release because the point is needed for the call.
            Point->Unadvise(Cookie);
            Point->Release();
        }
    }

private:
    std::vector<std::pair<IConnectionPoint*, DWORD>> m_points;
    ULONG m_refs = 1;
    int m_before = 0;
};

// A host's client site, on the test's stack, with one more face of the host.
template <typename Face, const IID& FaceIid> class ClientSite : public IOleClientSite, public Face {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Both bases derive from IUnknown, so the casts choose which one the caller gets. IUnknown
        // is answered with the IOleClientSite pointer whichever face is asked, as COM identity
        // demands.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == FaceIid)
            *ppv = static_cast<Face*>(this);
        else
            return (*ppv = nullptr), E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // One pair of methods overrides AddRef and Release of both bases, so the two faces share a
    // count. It starts at 1 for the declaring test and deletes nothing at 0.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

private:
    ULONG m_refs = 1;
};

// The host's site: its UI handler gives the object a page's window.external is.
class HostSite final : public ClientSite<IDocHostUIHandler, IID_IDocHostUIHandler> {
public:
    // Takes no reference: the object must not be null, since GetExternal calls it, and must
    // outlive the site.
    explicit HostSite(IDispatch* External) : m_external(External) {}
    HRESULT ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_FALSE; }
    HRESULT GetHostInfo(DOCHOSTUIINFO*) override { return S_OK; }
    HRESULT ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                   IOleInPlaceUIWindow*) override
    {
        return S_OK;
    }
    HRESULT HideUI() override { return S_OK; }
    HRESULT UpdateUI() override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT GetOptionKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetDropTarget(IDropTarget*, IDropTarget**) override { return E_NOTIMPL; }
    HRESULT GetExternal(IDispatch** ppDispatch) override
    {
        *ppDispatch = m_external;
        // The browser receives a reference of its own and releases it when done.
        m_external->AddRef();
        return S_OK;
    }
    HRESULT TranslateUrl(DWORD, LPWSTR, LPWSTR*) override { return S_FALSE; }
    HRESULT FilterDataObject(IDataObject*, IDataObject**) override { return S_FALSE; }

private:
    IDispatch* m_external;
};

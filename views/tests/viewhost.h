// The container side of the item views' end-to-end tests: the texts and
// modal states the container hears through ISearchHost, and a site that
// makes a view of a class (set up by the test before it is activated);
// and what the browser of an HTML page holds.
#pragma once

#include "views/htmltabpage.h"
#include "views/ocsite.h"

#include "views/viewtext.h"

#include "support/bstring.h"

#include "outside.h"

#include "com/comint.h"
#include "testing/waitfor.h"

#include <functional>
#include <string>
#include <vector>

class HostTexts final : public Com_Object<HostTexts, Com_NoMembers<IDispatch>, IID_IDispatch> {
public:
    std::vector<std::u16string> Texts;
    int ModalDepth = 0;

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (params == NULL || params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        if (id == -517 && params->rgvarg[0].vt == VT_BSTR)
            Texts.push_back(params->rgvarg[0].bstrVal != NULL ? params->rgvarg[0].bstrVal : u"");
        else if (id == 4112 && params->rgvarg[0].vt == VT_BOOL)
            ModalDepth += params->rgvarg[0].boolVal ? 1 : -1;
        else
            return DISP_E_MEMBERNOTFOUND;
        return S_OK;
    }
};

// A container site that hosts a view of the class and, given a host,
// answers ISearchHost; Prepare sees the view before it is activated.
class ViewSite : public OCSite {
public:
    ViewSite(const CLSID& clsid, IDispatch* host, std::function<void(IOleControl*)> prepare = nullptr)
        : OCSite(nullptr), m_clsid(clsid), m_host(host), m_prepare(std::move(prepare))
    {
    }
    HRESULT CreateControl(IOleControl** control) override
    {
        HRESULT Hr = CoCreateInstance(m_clsid, NULL, CLSCTX_INPROC_SERVER, IID_IOleControl, (void**)control);
        if (SUCCEEDED(Hr) && m_prepare)
            m_prepare(*control);
        return Hr;
    }
    HRESULT FindInterface(REFIID riid, void** out) override
    {
        if (riid == DIID_ISearchHost && m_host)
            return m_host->QueryInterface(IID_IDispatch, out);
        return OCSite::FindInterface(riid, out);
    }
    IOleControl* Control() const { return m_control.Get(); }

private:
    CLSID m_clsid;
    LvComPtr<IDispatch> m_host;
    std::function<void(IOleControl*)> m_prepare;
};

// The container's window that a view is hosted in.
inline HWND ViewTest_HostWindow(const WCHAR* title, int width, int height)
{
    return CreateWindowExW(0, u"Static", title, WS_POPUP | WS_VISIBLE, 0, 0, width, height, NULL, NULL, NULL, NULL);
}

// Deactivates the view of a site and lets the site go.
template <class Site>
void ViewTest_CloseSite(Site*& site)
{
    if (site != nullptr) {
        site->Destroy();
        site->Release();
        site = nullptr;
    }
}

// Saves the view's properties and loads them into a new view of the
// class; the saved view is clean after it.
inline void ViewTest_SaveAndLoad(IUnknown* view, const CLSID& clsid, LvComPtr<IPersistStreamInit>& loaded)
{
    LvComPtr<IPersistStreamInit> Saved;
    ASSERT_EQ(view->QueryInterface(IID_IPersistStreamInit, Saved.PutVoid()), S_OK);
    LvComPtr<IStream> Stream;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ASSERT_EQ(Saved->Save(Stream.Get(), TRUE), S_OK);
    EXPECT_EQ(Saved->IsDirty(), S_FALSE);
    ASSERT_EQ(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit, loaded.PutVoid()), S_OK);
    LARGE_INTEGER Start = {};
    Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    ASSERT_EQ(loaded->Load(Stream.Get()), S_OK);
}

// The HTML of the page's body as the browser holds it, in UTF-8.
inline std::string PageBody(HTMLTabPage* page)
{
    LvComPtr<IDispatch> Document;
    LvComPtr<IHTMLDocument2> Html;
    LvComPtr<IHTMLElement> Body;
    LvBstr Inner;
    if (page == nullptr || page->Browser() == nullptr || page->Browser()->get_Document(Document.Put()) != S_OK ||
        FAILED(Document->QueryInterface(IID_IHTMLDocument2, Html.PutVoid())) || FAILED(Html->get_body(Body.Put())) ||
        !Body || FAILED(Body->get_innerHTML(Inner.Put())))
        return "(no page)";
    std::u16string Text = Inner.Get() != NULL ? Inner.Get() : u"";
    std::string Out(Text.size() * 3, '\0');
    Out.resize(WideCharToMultiByte(CP_UTF8, 0, Text.data(), (int)Text.size(), Out.data(), (int)Out.size(), NULL, NULL));
    return Out;
}

// Waits (a minute at most) until done, running the thread's messages, as a
// view's completions arrive through them.
inline bool ViewTest_WaitFor(const std::function<bool()>& done)
{
    return PlvTest_WaitFor(
        [&] {
            PumpMessages();
            return done();
        },
        60);
}

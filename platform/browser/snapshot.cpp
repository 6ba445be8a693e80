// A page as an HTML snapshot that tools/uishot renders and checks: the
// page's tree as it stands (what was typed, checked and chosen included)
// inside a frame the size of the browser's window, which renders it
// without running any of its script.
#include "browsertest.h"
#include "dom.h"
#include "htmlparse.h"

#include "win32/win32int.h"

#include <fstream>

namespace {

// The markup of the browser's page.
HRESULT PageMarkup(IUnknown* Browser, std::string& Markup)
{
    // Goes from the browser to its document, takes element 0 of the document's "all" collection as
    // the root and reads its outerHTML. Each step runs only while Hr holds a success, so a failure
    // falls through to the shared clean-up with the later pointers still NULL.
    IWebBrowser2* Web = NULL;
    HRESULT Hr = Browser->QueryInterface(IID_IWebBrowser2, (void**)&Web);
    if (FAILED(Hr))
        return Hr;
    IDispatch* Disp = NULL;
    IHTMLDocument2* Doc = NULL;
    IHTMLElementCollection* All = NULL;
    IDispatch* First = NULL;
    IHTMLElement* Root = NULL;
    BSTR Outer = NULL;
    Hr = Web->get_Document(&Disp);
    // Only S_OK lets Disp be used; another success code, such as S_FALSE, becomes E_UNEXPECTED.
    if (Hr == S_OK)
        Hr = Disp->QueryInterface(IID_IHTMLDocument2, (void**)&Doc);
    else
        Hr = E_UNEXPECTED;
    if (SUCCEEDED(Hr))
        Hr = Doc->get_all(&All);
    VARIANT Index, None;
    Index.vt = VT_I4;
    Index.lVal = 0;
    VariantInit(&None);
    if (SUCCEEDED(Hr))
        Hr = All->item(Index, None, &First);
    if (SUCCEEDED(Hr))
        Hr = First != NULL ? First->QueryInterface(IID_IHTMLElement, (void**)&Root) : E_UNEXPECTED;
    if (SUCCEEDED(Hr))
        Hr = Root->get_outerHTML(&Outer);
    if (SUCCEEDED(Hr))
        Markup = Html_Utf8(Outer);
    // SysFreeString accepts NULL, so this needs no test when the markup was not reached.
    SysFreeString(Outer);
    for (IUnknown* Held : {(IUnknown*)Root, (IUnknown*)First, (IUnknown*)All, (IUnknown*)Doc, (IUnknown*)Disp,
                           (IUnknown*)Web})
        if (Held != NULL)
            Held->Release();
    return Hr;
}

}  // namespace

WIN32_EXPORT HRESULT PlvBrowser_WriteSnapshot(IUnknown* Browser, LPCWSTR Path, LONG Width, LONG Height)
{
    if (Browser == NULL || Path == NULL || Width <= 0 || Height <= 0)
        return E_INVALIDARG;
    std::string Markup;
    // The markup is read before the file is opened, so a page that cannot be read leaves an
    // existing snapshot untouched.
    HRESULT Hr = PageMarkup(Browser, Markup);
    if (FAILED(Hr))
        return Hr;
    std::string W = std::to_string(Width), H = std::to_string(Height);
    std::string File = Win32_Narrow(Path);
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    // The dialog, its client area and the frame all get the same width and height, so the page
    // fills the picture. The markup sits in a double-quoted srcdoc attribute and must be escaped,
    // or its first quote would end the attribute. The bare sandbox attribute is what keeps scripts
    // from running.
    Out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Web page</title></head><body>\n"
        << "<div class=\"dialog\" data-width=\"" << W << "\" data-height=\"" << H
        << "\" data-caption-height=\"0\" style=\"position:relative;width:" << W << "px;height:" << H << "px\">\n"
        << "<div class=\"client\" style=\"width:" << W << "px;height:" << H << "px\">\n"
        << "<iframe class=\"control\" data-id=\"0\" data-class=\"Internet Explorer_Server\" data-style=\"0\" "
        << "data-x=\"0\" data-y=\"0\" data-cx=\"" << W << "\" data-cy=\"" << H << "\" sandbox "
        << "style=\"position:absolute;left:0;top:0;width:" << W << "px;height:" << H << "px;border:0\" srcdoc=\""
        << HtmlParse_Escaped(Markup) << "\"></iframe>\n</div>\n</div>\n</body></html>\n";
    // Closing flushes what is still buffered, so the stream's state tested next covers a failed
    // open, write or flush alike.
    Out.close();
    return Out ? S_OK : E_FAIL;
}

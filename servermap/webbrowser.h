// A separate browser window driven through OLE Automation, to show server
// pages, post form data and print. It has no COM identity of its own; every
// automation call's HRESULT is remembered as the last result.
#pragma once

#include "com/com.h"

class CWebBrowser {
public:
    CWebBrowser() = default;
    virtual ~CWebBrowser();
    CWebBrowser(const CWebBrowser&) = delete;
    CWebBrowser& operator=(const CWebBrowser&) = delete;

    // Starts "InternetExplorer.Application" and keeps its IDispatch; TRUE
    // when it is held (on any failure none is).
    BOOL Create();
    IDispatch* Browser() const { return m_browser; }
    HRESULT LastResult() const { return m_lastResult; }

    // Navigate with the URL, no flags or target, the post data's bytes
    // (none when empty: a GET) and the headers (none when empty).
    BOOL Navigate(const WCHAR* url, const WCHAR* headers, const char* postData);
    // Referenced by the caller; NULL when the call failed.
    IDispatch* GetApplication();
    IDispatch* GetDocument();
    // Prints the page, with the print dialog when prompt is set.
    HRESULT Print(BOOL prompt);
    void Show();
    void Quit();

private:
    HRESULT Call(DISPID member, WORD kind, VARIANT* args, UINT count, VARIANT* result);
    IDispatch* GetObject(DISPID member);

    IDispatch* m_browser = NULL;
    HRESULT m_lastResult = S_OK;
};

// The Browser class: the pages of a mapped server opened for the user (an
// item's page, the home page, a URL item's target, the routing wizard),
// through the shell or in the library's form dialog, with the map's
// session cookies handed to the browser's cookie store first.
#pragma once

#include "lvservermap.h"

#include "support/bstring.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

typedef MyIDispatchImpl<IBrowser, IID_IBrowser, LIBID_LVServerMap> BrowserBase;

// Options bits.
constexpr LONG BrowserNoCookieAtPut = 0x1;
constexpr LONG BrowserDocumentGet = 0x10;
constexpr LONG BrowserDocumentView = 0x20;
constexpr LONG BrowserRouting = 0x3000;
constexpr LONG BrowserRenditionHtml = 0x10000;
constexpr LONG BrowserRenditionPdf = 0x20000;
constexpr LONG BrowserRenditionThumb = 0x40000;
constexpr LONG BrowserCalendarMonth = 0x100000;
constexpr LONG BrowserCalendarWeek = 0x200000;
constexpr LONG BrowserCalendarDay = 0x400000;
constexpr LONG BrowserRoutingForm = 0x1000000;
constexpr LONG BrowserPrint = (LONG)0x80000000;

// Status values of the pRes and Result out-parameters.
constexpr LONG BrowserInitFailed = -1;
constexpr LONG BrowserNoPage = -2;
constexpr LONG BrowserOutOfMemory = -200;
constexpr LONG BrowserNoWinInet = -201;
constexpr LONG BrowserFormFailed = -202;
constexpr LONG BrowserOtherMap = -221;
constexpr LONG BrowserNotAnItem = -222;
constexpr LONG BrowserNoObject = -300;
constexpr LONG BrowserNotFound = 3;
constexpr LONG BrowserOtherSite = 4;
constexpr LONG BrowserNoAddress = (LONG)0x8000FFFF;
constexpr LONG BrowserNoCookies = 1;

class CBrowser : public BrowserBase {
public:
    HRESULT get_LumavaultAddress(BSTR* pVal) override;
    HRESULT put_LumavaultAddress(BSTR newVal) override;
    HRESULT get_ProxyAddress(BSTR* pVal) override;
    // Stored (S_OK) only when the text was applied as the process's proxy;
    // else the old text stays and the answer is S_FALSE.
    HRESULT put_ProxyAddress(BSTR newVal) override;
    HRESULT get_OwnerHwnd(LONG* pVal) override;
    HRESULT put_OwnerHwnd(LONG newVal) override;
    HRESULT get_Cookie(BSTR* pVal) override;
    HRESULT put_Cookie(BSTR newVal) override;
    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;
    HRESULT NavigateTo(BSTR URL, BSTR PostData, BSTR HeaderData, LONG* pRes) override;
    HRESULT View(LONG itemType, LONG itemHandle, LONG* pRes) override;
    HRESULT ViewProps(LONG itemType, LONG itemHandle, LONG* pRes) override;
    HRESULT Init(IDispatch* pServer, LONG* pRes) override;
    HRESULT ViewLVObject(IDispatch* ItemObject, LONG* Result) override;
    HRESULT ViewLVObjectProps(IDispatch* ItemObject, LONG* Result) override;
    // Session cookies go only to the server's own origin (scheme, host and
    // port) and keep their Secure attribute; a Secure one is never written
    // for an http URL.
    HRESULT UpdateCookie(VARIANT* Params, LONG* Result) override;

    // The page in the form dialog, modal over OwnerHwnd.
    HRESULT RunFormDialog(const WCHAR* url, LONG* pRes);

    LvBstr LumavaultAddress, ProxyAddress, Cookie;
    DWORD OwnerHwnd = 0;
    LONG Options = 0;
    LONG InstanceId = 0;
    LONG Version = 0;
    bool AuthKindValid = false;
    int AuthKind = 0;

private:
    HRESULT OpenItemPage(LONG itemType, LONG itemHandle, bool props, LONG* pRes);
    HRESULT OpenUrlItem(int type, LONG itemHandle, LONG* pRes);
    HRESULT ViewItems(IDispatch* list, LONG* Result);
};

// "%s/%s-%d%s" of the verb, the class name (Document for servers of 3.0
// and later), the handle and the suffix, under the address's web or CGI
// path; 0 when it cannot be built.
int BuildItemUrl(const WCHAR* address, const WCHAR* verb, int type, LONG handle, const WCHAR* suffix, LONG version,
                 WString& url);
// The browser helper is registered, web check-out is not turned off and
// the URL is a services page.
bool IsWebCheckoutUrl(const WCHAR* url);
// Applies the text as the process's Internet proxy; the option call's
// result, FALSE for an empty text or without the settings library.
BOOL SetInternetProxy(const WCHAR* text);

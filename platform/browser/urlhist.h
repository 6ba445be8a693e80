// The user's list of visited addresses (CLSID_CUrlHistory): the browser
// adds each page it shows, and callers read the list back, newest first.
// It is kept per user in <PLV_ROOT>/inet/<uid>/history.txt (mode 0600).
#pragma once

#include "com/com.h"

#include <string>

extern const CLSID CLSID_CUrlHistory;
extern const IID IID_IUrlHistoryStg;
extern const IID IID_IEnumSTATURL;

#define STATURL_QUERYFLAG_ISCACHED 0x00010000
#define STATURL_QUERYFLAG_NOURL 0x00020000
#define STATURL_QUERYFLAG_NOTITLE 0x00040000
#define STATURL_QUERYFLAG_TOPLEVEL 0x00080000
#define STATURLFLAG_ISCACHED 0x00000001
#define STATURLFLAG_ISTOPLEVEL 0x00000002

// One entry; the caller frees pwcsUrl and pwcsTitle with CoTaskMemFree.
typedef struct _STATURL {
    DWORD cbSize;
    LPWSTR pwcsUrl;
    LPWSTR pwcsTitle;
    FILETIME ftLastVisited;
    FILETIME ftLastUpdated;
    FILETIME ftExpires;
    DWORD dwFlags;
} STATURL, *LPSTATURL;

struct IEnumSTATURL : IUnknown {
    virtual HRESULT Next(ULONG celt, LPSTATURL rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATURL** ppenum) = 0;
    // Entries whose address begins with the filter (all for an empty or
    // NULL one); the flags say which texts Next leaves out.
    virtual HRESULT SetFilter(LPCOLESTR poszFilter, DWORD dwFlags) = 0;
};

struct IUrlHistoryStg : IUnknown {
    virtual HRESULT AddUrl(LPCOLESTR pocsUrl, LPCOLESTR pocsTitle, DWORD dwFlags) = 0;
    virtual HRESULT DeleteUrl(LPCOLESTR pocsUrl, DWORD dwFlags) = 0;
    // S_OK with the entry, or STG_E_FILENOTFOUND.
    virtual HRESULT QueryUrl(LPCOLESTR pocsUrl, DWORD dwFlags, LPSTATURL lpSTATURL) = 0;
    virtual HRESULT BindToObject(LPCOLESTR pocsUrl, REFIID riid, void** ppvOut) = 0;
    virtual HRESULT EnumUrls(IEnumSTATURL** ppEnum) = 0;
};

// What the browser calls for each page it shows.
HRESULT UrlHistory_Add(const std::u16string& Url, const std::u16string& Title);

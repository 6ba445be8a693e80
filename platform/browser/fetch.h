// One exchange of the browser with a server or the file system, through
// libcurl: http, https and file only, never a redirect of its own (the
// browser follows each hop itself). https trusts the user's ROOT store
// alone and checks the host name; the proxy is WinINet's proxy option;
// cookies come from and go to the user's jar. A file URL names a Windows
// path ("file:///C:/dir/page.htm") and opens only what the calling user may
// read.
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

struct BrowserRequest {
    std::u16string Url;     // absolute
    std::string Method;     // "GET" or "POST"
    std::string Headers;    // further header lines, each ended by CRLF
    std::string Body;
};

struct BrowserReply {
    int Status = 0;                 // the HTTP status; 200 for a file
    std::string ContentType;        // without parameters, lower case
    std::string Charset;            // from the Content-Type, when given
    std::u16string Location;        // a redirect's target, made absolute
    std::string Body;
};

// S_OK with the reply (whatever its status); INET_E_UNKNOWN_PROTOCOL for
// another scheme, INET_E_RESOURCE_NOT_FOUND for a file that is missing or
// that the caller may not read, INET_E_DOWNLOAD_FAILURE when the server
// cannot be reached or the exchange breaks, INET_E_INVALID_CERTIFICATE
// when the server's certificate or name does not pass.
HRESULT Browser_Fetch(const BrowserRequest& Request, BrowserReply& Reply);

// Relative resolved against Base, as a page's links are; empty when either
// cannot be read.
std::u16string Browser_ResolveUrl(const std::u16string& Base, const std::u16string& Relative);

// ASCII lower case, and text without blanks around it: how header words,
// attribute words and schemes compare.
std::string Browser_Lower(std::string Text);
std::string Browser_Trim(const std::string& Text);

// Whether the calling user (the process's effective user) may read the
// file at Path, a regular file.
bool Browser_MayRead(const std::string& Path);

// The scheme of a URL, lower case ("" without one).
std::string Browser_Scheme(const std::u16string& Url);

#define INET_E_INVALID_URL ((HRESULT)0x800C0002L)
#define INET_E_RESOURCE_NOT_FOUND ((HRESULT)0x800C0005L)
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008L)
#define INET_E_UNKNOWN_PROTOCOL ((HRESULT)0x800C000DL)
#define INET_E_INVALID_CERTIFICATE ((HRESULT)0x800C0019L)
#define INET_E_REDIRECT_FAILED ((HRESULT)0x800C0014L)

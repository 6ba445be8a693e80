// The user's one cookie jar, shared by WinINet's cookie calls and the web
// browser: a file in the Netscape format that `curl -b` reads, mode 0600,
// at <PLV_ROOT>/inet/<uid>/cookies.txt. Persistent cookies stand at the top
// of the file; the session cookies of a process follow a comment line
// "# Process <pid>" and count for that process alone (a section of a
// process that has ended is dropped on the next write). Every change
// rewrites the file whole, under a lock, through a rename.
//
// Domain, Path, Secure, HttpOnly and the expiry are honoured: a host-only
// cookie goes back only to its host, a domain cookie to the domain and its
// subdomains; a Secure one only over https; an HttpOnly one never to the
// page's own cookie property.
#pragma once

#include "win32/win32.h"

#include <string>

// The calling user's folder of Internet settings files (0700), one of the
// folders root makes for each user (fs/sharedfolder.h), and his jar file in
// it.
std::string CookieJar_Folder();
std::string CookieJar_Path();

// Who reads or writes: an HTTP reply (or WinINet's cookie calls, which see
// every cookie), or a page's document (which never sees an HttpOnly one
// and cannot set or replace one).
enum class CookieJar_Caller { Http, Document };

// Takes one Set-Cookie value for Url ("scheme://host[:port]/path"):
// "name=value" and the attributes expires, max-age, path, domain, secure
// and httponly; a past expiry removes the cookie. ERROR_INTERNET_INVALID_URL
// for a URL without scheme or host, ERROR_INVALID_PARAMETER for a cookie
// without name or for a domain the host does not lie in,
// ERROR_ACCESS_DENIED when the jar cannot be written.
DWORD CookieJar_Set(const std::u16string& Url, const std::u16string& SetCookie, CookieJar_Caller Caller);

// "name=value; ..." of the unexpired cookies that go with a request to Url,
// longer paths first; Name, when not empty, keeps that cookie alone.
// ERROR_NO_MORE_ITEMS when none goes, ERROR_INTERNET_INVALID_URL as above.
DWORD CookieJar_Get(const std::u16string& Url, const std::u16string& Name, CookieJar_Caller Caller,
                    std::u16string& Line);

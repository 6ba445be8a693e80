// The server's cookies as text: Set-Cookie values collected into one text,
// parsed into records, and written back as the Cookie header of a request
// or handed to the browser's cookie store for the pages of a host.
#pragma once

#include "support/objlist.h"

#include <string>

class HttpCookie {
public:
    // Appends "; " when out is not empty, then the cookie in request form
    // ($version, $path, $domain) or response form; the parts written (0
    // for a cookie without name).
    int Write(std::string& out, BOOL requestForm) const;
    BOOL IsExpired() const;
    // No path, no request path, or the request path starts with the path
    // (without regard to case).
    BOOL MatchesPath(const char* requestPath) const;
    // No domain, or a host that ends with the domain and is longer than it
    // (without regard to case); a "*" in the domain stands for any text
    // after the host's beginning that the text before it gives.
    BOOL MatchesDomain(const char* host) const;

    std::string Name, Value, Path, Domain, Comment;
    double ExpiryDate = 0;          // OLE date, 0 none
    LONGLONG ExpiryTime = 0;        // seconds since 1970, 0 none
    LONG Version = 0;
    LONG Secure = 0;
};

class HttpCookieList : public CppObjList<HttpCookie> {
public:
    explicit HttpCookieList(const char* text = NULL);

    // The count of cookies after parsing the text into the list.
    int Parse(const char* text);
    // Appends the cookies (with a filter: not expired and matching the
    // path) in request form; only the last of several of one name when
    // allUnique, and always for "VelinUser". The count written.
    int WriteMatching(std::string& out, const char* requestPath, BOOL filter, BOOL allUnique) const;
    // Every cookie of the name (case ignored) removed; their number.
    int RemoveByName(const char* name);
    // The first cookie of the name (case ignored), NULL when none.
    HttpCookie* FindByName(const char* name) const;
    // All cookies in request form.
    std::string ToText() const;
};

class HttpCookieString : public std::string {
public:
    using std::string::string;
    using std::string::operator=;

    // The Cookie header's value for a request path; 0 and an empty text
    // when there are no cookies.
    int BuildCookieHeader(std::string& out, const char* requestPath) const;
    // The value of the named cookie; empty when it is missing.
    std::string GetCookieValue(const char* name) const;
    // The session cookies (VelinUser) of two texts compared by value (as
    // strcmp), -1 when either text has none.
    static int CompareSessionCookies(const char* a, const char* b);
};

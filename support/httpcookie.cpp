/*
 * Parses cookie text into records, tests their expiry, path and domain, and writes them back as
 * text. HttpCookieList::Parse splits the text and creates one heap record for each cookie; the
 * other list methods walk the slots, skipping empty ones. HttpCookieString keeps only the text and
 * parses it into a temporary list for each question. Expiry has two forms, seconds from max-age
 * and an OLE date from expires, and a cookie may carry both.
 */
#include "support/httpcookie.h"

#include "support/gmttime.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Names the cookie that WriteMatching sends only once and that CompareSessionCookies compares.
const char SessionCookie[] = "VelinUser";

LONGLONG NowSeconds()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Seconds = 0;
    FileTime_ToUnixSeconds(&Now, &Seconds);
    return (LONGLONG)Seconds;
}

// Now plus a max-age, held within 64 bits: a server's huge age is a cookie
// that lasts, a huge negative one a cookie already gone (never the 0 of
// "no expiry").
LONGLONG ExpiryAfter(long long age)
{
    LONGLONG Now = NowSeconds();
    LONGLONG When;
    if (__builtin_add_overflow(Now, age, &When))
        When = age > 0 ? LLONG_MAX : LLONG_MIN;
    // At second 1000 an age of -1000 would give exactly 0, which means no expiry, so -1 stands in
    // for it.
    return When != 0 ? When : -1;
}

// The current UTC time on the scale of ExpiryDate, for IsExpired.
double NowDate()
{
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    DATE Date = 0;
    SystemTimeToVariantTime(&Now, &Date);
    return Date;
}

// Leading spaces are dropped from each item, trailing ones stay. A separator at the end gives a
// last empty item: "a; b;" yields "a", "b" and "".
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> Items;
    size_t At = 0;
    while (true) {
        size_t End = text.find(separator, At);
        std::string Item = text.substr(At, End == std::string::npos ? std::string::npos : End - At);
        size_t Start = Item.find_first_not_of(' ');
        Items.push_back(Start == std::string::npos ? std::string() : Item.substr(Start));
        if (End == std::string::npos)
            return Items;
        At = End + 1;
    }
}

// Case is ignored. The callers' prefixes include the "=", so "pathway=x" is not taken for a path.
bool HasPrefix(const std::string& item, const char* prefix, std::string* rest)
{
    size_t Length = strlen(prefix);
    if (item.size() < Length || strncasecmp(item.c_str(), prefix, Length) != 0)
        return false;
    *rest = item.substr(Length);
    return true;
}

// One attribute item into the cookie; false for an item that is none.
bool ParseAttribute(HttpCookie& cookie, std::string item)
{
    // The request form writes "$path=" and the like; dropping the "$" lets such text be parsed
    // again.
    if (!item.empty() && item[0] == '$')
        item.erase(0, 1);
    std::string Rest;
    if (HasPrefix(item, "path=", &Rest))
        cookie.Path = Rest;
    else if (HasPrefix(item, "domain=", &Rest))
        cookie.Domain = Rest;
    else if (HasPrefix(item, "comment=", &Rest))
        cookie.Comment = Rest;
    else if (HasPrefix(item, "max-age=", &Rest))
        cookie.ExpiryTime = ExpiryAfter(strtoll(Rest.c_str(), NULL, 10));
    else if (HasPrefix(item, "expires=", &Rest)) {
        SYSTEMTIME Time = {};
        std::u16string Wide(Rest.begin(), Rest.end());
        LvsupGMT3 Parser(&Time);
        DATE Date = 0;
        // A text that gives no date leaves ExpiryDate as it was, but the item still counts as an
        // attribute and does not start a new cookie.
        if (Parser.ParseHttpDate((const WCHAR*)Wide.c_str()) && SystemTimeToVariantTime(&Time, &Date))
            cookie.ExpiryDate = Date;
    } else if (item == "secure")
        cookie.Secure = 1;
    else if (HasPrefix(item, "version=", &Rest))
        cookie.Version = (LONG)strtol(Rest.c_str(), NULL, 10);
    else
        return false;
    return true;
}

}  // namespace

int HttpCookie::Write(std::string& out, BOOL requestForm) const
{
    if (Name.empty())
        return 0;
    if (!out.empty())
        out += "; ";
    out += Name + "=" + Value;
    int Parts = 1;
    auto Part = [&](const std::string& text) {
        out += "; " + text;
        Parts++;
    };
    // The request form ends here, so expiry and the secure mark appear only in the response form.
    if (requestForm) {
        if (Version != 0)
            Part("$version=" + std::to_string(Version));
        if (!Path.empty())
            Part("$path=" + Path);
        if (!Domain.empty())
            Part("$domain=" + Domain);
        return Parts;
    }
    if (!Path.empty())
        Part("path=" + Path);
    if (!Domain.empty())
        Part("domain=" + Domain);
    if (ExpiryTime != 0) {
        LONGLONG Now = NowSeconds();
        // The expiry moment is turned back into a remaining age: 1100 at second 1000 gives 100. A
        // moment already past gives 0, never a negative age.
        Part("max-age=" + std::to_string(ExpiryTime > Now ? ExpiryTime - Now : 0));
    }
    if (ExpiryDate != 0) {
        SYSTEMTIME Time = {};
        WCHAR Text[64] = {};
        if (VariantTimeToSystemTime(ExpiryDate, &Time)) {
            LvsupGMT2 Formatter(&Time);
            Formatter.Format(Text, 64, TRUE);
        }
        std::string Narrow;
        for (const WCHAR* c = Text; *c != 0; c++)
            Narrow += (char)*c;
        Part("expires=" + Narrow);
    }
    if (Secure)
        Part("secure");
    if (Version != 0)
        Part("version=" + std::to_string(Version));
    return Parts;
}

// The max-age expiry decides alone when there is one; the expires date is used only without it. A
// cookie with neither does not expire.
BOOL HttpCookie::IsExpired() const
{
    if (ExpiryTime != 0)
        return NowSeconds() > ExpiryTime;
    if (ExpiryDate != 0)
        return NowDate() > ExpiryDate;
    return FALSE;
}

BOOL HttpCookie::MatchesPath(const char* requestPath) const
{
    if (Path.empty() || requestPath == NULL || *requestPath == 0)
        return TRUE;
    // A request path shorter than the cookie's path fails the comparison at its terminator.
    return strncasecmp(requestPath, Path.c_str(), Path.size()) == 0;
}

BOOL HttpCookie::MatchesDomain(const char* host) const
{
    if (Domain.empty())
        return TRUE;
    std::string Host = host != NULL ? host : "";
    std::string Tail = Domain;
    size_t Star = Domain.find('*');
    if (Star != std::string::npos) {
        if (Host.size() < Star || strncasecmp(Host.c_str(), Domain.c_str(), Star) != 0)
            return FALSE;
        Tail = Domain.substr(Star + 1);
    }
    // With nothing after the "*", as in "intra*", the beginning alone decides.
    if (Tail.empty())
        return TRUE;
    // The host must be strictly longer, so ".example.org" does not match a host of that same text.
    return Host.size() > Tail.size() && strcasecmp(Host.c_str() + Host.size() - Tail.size(), Tail.c_str()) == 0;
}

HttpCookieList::HttpCookieList(const char* text)
{
    if (text != NULL)
        Parse(text);
}

// Handles two layouts. In "A=1; path=/; B=2" the items after a cookie are its attributes until one
// is not, so B starts the next cookie. In "A=1,path=/" the attributes stand inside the item, split
// at commas, and the last part that is no attribute becomes the value.
int HttpCookieList::Parse(const char* text)
{
    std::vector<std::string> Items = Split(text != NULL ? text : "", ';');
    size_t i = 0;
    while (i < Items.size()) {
        const std::string& Item = Items[i++];
        size_t Equals = Item.find('=');
        // An item without "=" or without a name before it cannot be a cookie and is skipped.
        if (Equals == std::string::npos || Equals == 0)
            continue;
        auto* Cookie = new (std::nothrow) HttpCookie;
        if (Cookie == NULL)
            break;
        Cookie->Name = Item.substr(0, Equals);
        std::string Rest = Item.substr(Equals + 1);
        if (Rest.find(',') != std::string::npos) {
            for (const std::string& Sub : Split(Rest, ','))
                if (!ParseAttribute(*Cookie, Sub))
                    Cookie->Value = Sub;
        } else {
            Cookie->Value = Rest;
            while (i < Items.size() && ParseAttribute(*Cookie, Items[i]))
                i++;
        }
        // When the list does not accept the cookie it is freed here, and parsing stops with those
        // already added.
        if (FAILED(Add(Cookie))) {
            delete Cookie;
            break;
        }
    }
    return GetCount();
}

int HttpCookieList::WriteMatching(std::string& out, const char* requestPath, BOOL filter, BOOL allUnique) const
{
    int Written = 0;
    for (int i = 0; i < m_capacity; i++) {
        const HttpCookie* Cookie = m_slots[i];
        if (Cookie == NULL)
            continue;
        if (filter && (Cookie->IsExpired() || !Cookie->MatchesPath(requestPath)))
            continue;
        // A cookie is passed over when a later slot holds the same name, so of VelinUser in slots
        // 0, 2 and 5 the first two are skipped.
        if (allUnique || strcasecmp(Cookie->Name.c_str(), SessionCookie) == 0) {
            bool Later = false;
            for (int j = i + 1; j < m_capacity && !Later; j++)
                Later = m_slots[j] != NULL && strcasecmp(m_slots[j]->Name.c_str(), Cookie->Name.c_str()) == 0;
            if (Later)
                continue;
        }
        // Write puts "; " before the cookie when out already holds text, so the pieces join into
        // one header value.
        if (Cookie->Write(out, TRUE) != 0)
            Written++;
    }
    return Written;
}

int HttpCookieString::BuildCookieHeader(std::string& out, const char* requestPath) const
{
    out.clear();
    if (empty())
        return 0;
    HttpCookieList List(c_str());
    // Filtering is on, but repeated names are reduced to the last one only for the session cookie.
    return List.WriteMatching(out, requestPath, TRUE, FALSE);
}

int HttpCookieList::RemoveByName(const char* name)
{
    int Removed = 0;
    for (int i = 0; i < m_capacity; i++)
        if (m_slots[i] != NULL && strcasecmp(m_slots[i]->Name.c_str(), name) == 0 && RemoveAt(i) == S_OK)
            Removed++;
    return Removed;
}

// The lowest slot wins, whereas WriteMatching prefers the last of equal names.
HttpCookie* HttpCookieList::FindByName(const char* name) const
{
    for (int i = 0; i < m_capacity; i++)
        if (m_slots[i] != NULL && strcasecmp(m_slots[i]->Name.c_str(), name) == 0)
            return m_slots[i];
    return NULL;
}

// No filter applies, so expired cookies are included; the request form leaves out their expiry.
std::string HttpCookieList::ToText() const
{
    std::string Text;
    for (int i = 0; i < m_capacity; i++)
        if (m_slots[i] != NULL)
            m_slots[i]->Write(Text, TRUE);
    return Text;
}

std::string HttpCookieString::GetCookieValue(const char* name) const
{
    HttpCookieList List(c_str());
    const HttpCookie* Cookie = List.FindByName(name);
    // The list lasts only for this call, so the value is returned as a copy.
    return Cookie != NULL ? Cookie->Value : std::string();
}

// Names are matched without regard to case, values exactly. Only 0 has a single meaning, that both
// values are equal; a negative result can be a missing cookie or the order of the values.
int HttpCookieString::CompareSessionCookies(const char* a, const char* b)
{
    HttpCookieList First(a), Second(b);
    const HttpCookie* One = First.FindByName(SessionCookie);
    const HttpCookie* Other = Second.FindByName(SessionCookie);
    if (One == NULL || Other == NULL)
        return -1;
    return strcmp(One->Value.c_str(), Other->Value.c_str());
}

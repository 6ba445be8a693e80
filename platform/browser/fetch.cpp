/*
 * Loads one address, over HTTP or from a local file, and returns its status, type, charset, body
 * and redirect target. Browser_Fetch drives a libcurl transfer whose callbacks collect headers and
 * body in an Exchange; cookies and the redirect address are worked out only once the transfer has
 * ended. Redirects are not followed here but handed to the caller. Proxy, cookies and root
 * certificates come from the emulated Windows settings and stores, not from libcurl's defaults.
 * The small text and address helpers are shared with the other browser files.
 */
#include "fetch.h"

#include "crypt/certint.h"
#include "fs/fsmap.h"
#include "wininet/cookiejar.h"
#include "wininet/wininet.h"

#include "win32/win32int.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

// Larger pages are cut off: nothing the system shows comes near it.
constexpr size_t MaxBody = 64 * 1024 * 1024;

// State of one transfer, handed to both callbacks as their context. It lives on Browser_Fetch's
// stack, so it is valid only while the transfer runs.
struct Exchange {
    BrowserReply* Reply;
    std::vector<std::string> SetCookies;
    std::string Location;
    // Tells a transfer that OnBody stopped on purpose from one that failed.
    bool TooLarge = false;
};

// libcurl calls this once for each header line, and the data has no terminating zero. Any return
// value other than the full size would abort the transfer.
size_t OnHeader(char* Data, size_t Size, size_t Count, void* Context)
{
    auto* Ex = (Exchange*)Context;
    std::string Line(Data, Size * Count);
    size_t Colon = Line.find(':');
    if (Colon == std::string::npos) {
        // A new status line: an interim reply's headers are not this one's.
        if (Line.compare(0, 5, "HTTP/") == 0) {
            Ex->SetCookies.clear();
            Ex->Location.clear();
        }
        return Size * Count;
    }
    std::string Name = Browser_Lower(Browser_Trim(Line.substr(0, Colon)));
    std::string Value = Browser_Trim(Line.substr(Colon + 1));
    // A reply may set several cookies, each in a line of its own, so they are gathered; of several
    // locations the last one counts.
    if (Name == "set-cookie")
        Ex->SetCookies.push_back(Value);
    else if (Name == "location")
        Ex->Location = Value;
    return Size * Count;
}

size_t OnBody(char* Data, size_t Size, size_t Count, void* Context)
{
    auto* Ex = (Exchange*)Context;
    // Returning 0 makes libcurl stop with a write error, which Browser_Fetch accepts because of
    // TooLarge. The piece that would cross the limit is dropped whole, so the body never exceeds
    // MaxBody.
    if (Ex->Reply->Body.size() + Size * Count > MaxBody) {
        Ex->TooLarge = true;
        return 0;
    }
    Ex->Reply->Body.append(Data, Size * Count);
    return Size * Count;
}

// The user's ROOT store becomes the connection's only trust anchors.
CURLcode OnSslContext(CURL*, void* SslContext, void*)
{
    std::vector<std::shared_ptr<CertEntry>> Roots;
    X509_STORE* Store = X509_STORE_new();
    if (Store == nullptr)
        return CURLE_OUT_OF_MEMORY;
    // If the store cannot be read, the new one stays empty and no server certificate verifies.
    // X509_STORE_add_cert takes its own reference, so Roots may go away afterwards.
    if (CertStore_ReadSystem(u"ROOT", Roots) == ERROR_SUCCESS)
        for (const auto& Root : Roots)
            X509_STORE_add_cert(Store, Root->Cert);
    // The context takes ownership of the new store and frees the one it had, so there is nothing
    // to release here.
    SSL_CTX_set_cert_store((SSL_CTX*)SslContext, Store);
    return CURLE_OK;
}

void UseProxyOption(CURL* Curl)
{
    // The strings that the structure points to lie in this same buffer, so they must be used
    // before the function returns. A setting that does not fit makes the query fail, which leads
    // to a direct connection.
    BYTE Buffer[4096];
    DWORD Size = sizeof Buffer;
    const auto* Info = (const INTERNET_PROXY_INFO*)Buffer;
    if (!InternetQueryOptionW(NULL, INTERNET_OPTION_PROXY, Buffer, &Size) ||
        Info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || Info->lpszProxy == nullptr || Info->lpszProxy[0] == 0) {
        // Never a proxy from the environment.
        curl_easy_setopt(Curl, CURLOPT_PROXY, "");
        return;
    }
    // The first proxy of the list ("http=host:port;https=..." names one per
    // scheme; libcurl takes one for all).
    std::string List = Win32_Narrow(Info->lpszProxy);
    // For "http=proxy:8080;https=other:81" this gives "http=proxy:8080", and cutting through the
    // equals sign leaves "proxy:8080".
    std::string First = Browser_Trim(List.substr(0, List.find_first_of("; ")));
    size_t Equal = First.find('=');
    if (Equal != std::string::npos)
        First.erase(0, Equal + 1);
    curl_easy_setopt(Curl, CURLOPT_PROXY, First.c_str());
    std::string Bypass, Hosts = Info->lpszProxyBypass != nullptr ? Win32_Narrow(Info->lpszProxyBypass) : "";
    // Rewrites the list with the commas libcurl expects: "a.example;<local>;b.example" becomes
    // "a.example,b.example". "<local>" is left out, as libcurl would take it for a host name.
    for (size_t Start = 0; Start < Hosts.size();) {
        size_t End = Hosts.find_first_of("; ", Start);
        std::string Host = Hosts.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        if (!Host.empty() && Host != "<local>")
            Bypass += (Bypass.empty() ? "" : ",") + Host;
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    // Set even when empty, so that a no_proxy variable in the environment has no say.
    curl_easy_setopt(Curl, CURLOPT_NOPROXY, Bypass.c_str());
}

// "file:///C:/dir/page.htm" (or "file://localhost/C:/...") as the Linux
// path of that Windows path.
bool FilePath(const std::u16string& Url, std::string& Path)
{
    std::string Text = Win32_Narrow(Url);
    size_t Start = Text.find("://");
    if (Start == std::string::npos)
        return false;
    Text.erase(0, Start + 3);
    if (Browser_Lower(Text.substr(0, 9)) == "localhost")
        Text.erase(0, 9);
    // Query and fragment are cut before decoding, so an encoded "%23" or "%3F" can still be part
    // of a file name.
    Text = Text.substr(0, Text.find_first_of("?#"));
    std::string Decoded;
    for (size_t i = 0; i < Text.size(); i++) {
        // Only a percent sign with two hex digits is decoded, "%20" to a space; any other stays as
        // it is.
        if (Text[i] == '%' && i + 2 < Text.size() && isxdigit((unsigned char)Text[i + 1]) &&
            isxdigit((unsigned char)Text[i + 2])) {
            Decoded += (char)strtol(Text.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            Decoded += Text[i];
        }
    }
    // The path must now look like "/C:...". An encoded zero byte is refused, because the path
    // would end there once used as a C string.
    if (Decoded.size() < 3 || Decoded[0] != '/' || Decoded[2] != ':' || Decoded.find('\0') != std::string::npos)
        return false;
    // Without its leading slash "/C:/My Dir/a.htm" becomes "C:\My Dir\a.htm", which MapPath turns
    // into the Linux path.
    std::u16string Windows = Win32_Widen(Decoded.substr(1));
    for (char16_t& C : Windows)
        if (C == u'/')
            C = u'\\';
    return plvfs::MapPath(Windows, Path) == 0;
}

// libcurl's global setup must run once before its first transfer, whichever thread gets there
// first.
std::once_flag CurlStarted;

}  // namespace

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// untouched.
std::string Browser_Lower(std::string Text)
{
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z')
            C = (char)(C - 'A' + 'a');
    return Text;
}

std::string Browser_Trim(const std::string& Text)
{
    size_t Start = Text.find_first_not_of(" \t\r\n");
    if (Start == std::string::npos)
        return std::string();
    return Text.substr(Start, Text.find_last_not_of(" \t\r\n") - Start + 1);
}

bool Browser_MayRead(const std::string& Path)
{
    struct stat Info;
    // Folders and devices are refused even if readable, and access is checked for the effective
    // user.
    return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
           faccessat(AT_FDCWD, Path.c_str(), R_OK, AT_EACCESS) == 0;
}

// Returns whatever precedes the first colon, in lower case, and does not check that it is a valid
// scheme. Without a colon the result is empty.
std::string Browser_Scheme(const std::u16string& Url)
{
    size_t Colon = Url.find(u':');
    if (Colon == std::u16string::npos)
        return std::string();
    return Browser_Lower(Win32_Narrow(Url.substr(0, Colon)));
}

std::u16string Browser_ResolveUrl(const std::u16string& Base, const std::u16string& Relative)
{
    // An address with a scheme of its own stands as it is.
    size_t Colon = Relative.find(u':');
    // The colon must come before any slash, question mark or hash, so "a/b:c" is still relative.
    // "mailto:x" returns unchanged, while http and https go on to libcurl's parser.
    if (Colon != std::u16string::npos && Colon > 0 && Relative.find_first_of(u"/?#") > Colon &&
        Browser_Scheme(Relative).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos &&
        Browser_Scheme(Relative) != "http" && Browser_Scheme(Relative) != "https")
        return Relative;
    // libcurl's parser refuses drive letters off Windows: a page's file
    // links are resolved here, by folder.
    if (Browser_Scheme(Base) == "file" && Relative.find(u':') == std::u16string::npos) {
        if (Relative.empty() || Relative[0] == u'/' || Relative[0] == u'#' || Relative[0] == u'?')
            return Relative.empty() || Relative[0] == u'/' ? u"file://" + Relative : Base + Relative;
        return Base.substr(0, Base.find_last_of(u'/') + 1) + Relative;
    }
    CURLU* Parsed = curl_url();
    char* Whole = nullptr;
    // A page written into about:blank has no base of its own: its absolute
    // links stand as they are.
    bool Based = Parsed != nullptr && (curl_url_set(Parsed, CURLUPART_URL, Win32_Narrow(Base).c_str(), 0) == CURLUE_OK ||
                                       Base == u"about:blank");
    bool Done = Based &&
                curl_url_set(Parsed, CURLUPART_URL, Win32_Narrow(Relative).c_str(), CURLU_URLENCODE) == CURLUE_OK &&
                curl_url_get(Parsed, CURLUPART_URL, &Whole, 0) == CURLUE_OK;
    std::u16string Out = Done ? Win32_Widen(Whole) : std::u16string();
    curl_free(Whole);
    curl_url_cleanup(Parsed);
    return Out;
}

HRESULT Browser_Fetch(const BrowserRequest& Request, BrowserReply& Reply)
{
    std::call_once(CurlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Reply = BrowserReply();
    std::string Scheme = Browser_Scheme(Request.Url);
    std::string Url = Win32_Narrow(Request.Url);
    if (Scheme == "file") {
        std::string Path;
        if (!FilePath(Request.Url, Path) || !Browser_MayRead(Path))
            return INET_E_RESOURCE_NOT_FOUND;
        // The mapped path is escaped again because libcurl reads it as an address: a "#" in a file
        // name would otherwise start a fragment.
        char* Escaped = curl_easy_escape(nullptr, Path.c_str(), (int)Path.size());
        if (Escaped == nullptr)
            return E_OUTOFMEMORY;
        Url = "file://" + std::string(Escaped);
        curl_free(Escaped);
        // Escaping took the slashes too; the folders' separators stay.
        for (size_t At; (At = Url.find("%2F")) != std::string::npos;)
            Url.replace(At, 3, "/");
    } else if (Scheme != "http" && Scheme != "https") {
        return INET_E_UNKNOWN_PROTOCOL;
    }
    CURL* Curl = curl_easy_init();
    if (Curl == nullptr)
        return E_OUTOFMEMORY;
    Exchange Ex{&Reply, {}, {}};
    curl_slist* Headers = nullptr;
    std::u16string Cookies;
    // Cookies come from the shared jar as a plain header, and only for web addresses.
    if (Scheme != "file" && CookieJar_Get(Request.Url, u"", CookieJar_Caller::Http, Cookies) == ERROR_SUCCESS)
        Headers = curl_slist_append(Headers, ("Cookie: " + Win32_Narrow(Cookies)).c_str());
    // Splits the caller's lines at CRLF; the blank piece that "A: 1\r\n\r\n" contains is skipped.
    for (size_t Start = 0; Start < Request.Headers.size();) {
        size_t End = Request.Headers.find("\r\n", Start);
        std::string Line = Request.Headers.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        if (!Browser_Trim(Line).empty())
            Headers = curl_slist_append(Headers, Line.c_str());
        if (End == std::string::npos)
            break;
        Start = End + 2;
    }
    curl_easy_setopt(Curl, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(Curl, CURLOPT_PROTOCOLS_STR, Scheme == "file" ? "file" : "http,https");
    // A redirect returns to the caller as status and Location, after its cookies have been stored
    // for this address.
    curl_easy_setopt(Curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(Curl, CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(Curl, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1)");
    curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, Headers);
    curl_easy_setopt(Curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(Curl, CURLOPT_HEADERDATA, &Ex);
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &Ex);
    curl_easy_setopt(Curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(Curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(Curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    UseProxyOption(Curl);
    if (Request.Method == "POST") {
        curl_easy_setopt(Curl, CURLOPT_POST, 1L);
        // The size is given explicitly, so a body with zero bytes is sent whole. libcurl does not
        // copy the body, so Request must stay unchanged until the transfer ends.
        curl_easy_setopt(Curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)Request.Body.size());
        curl_easy_setopt(Curl, CURLOPT_POSTFIELDS, Request.Body.data());
    }
    CURLcode Code = curl_easy_perform(Curl);
    long Status = 0;
    char* Type = nullptr;
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Status);
    curl_easy_getinfo(Curl, CURLINFO_CONTENT_TYPE, &Type);
    // Type points into the handle's memory, so it is copied before the cleanup.
    std::string ContentType = Type != nullptr ? Type : "";
    curl_easy_cleanup(Curl);
    curl_slist_free_all(Headers);
    if (Code == CURLE_PEER_FAILED_VERIFICATION || Code == CURLE_SSL_CACERT_BADFILE || Code == CURLE_SSL_CONNECT_ERROR)
        return INET_E_INVALID_CERTIFICATE;
    if (Code == CURLE_FILE_COULDNT_READ_FILE)
        return INET_E_RESOURCE_NOT_FOUND;
    // An HTTP error such as 404 is no failure here: its page and status are returned with S_OK.
    if (Code != CURLE_OK && !Ex.TooLarge)
        return INET_E_DOWNLOAD_FAILURE;
    // A file has no HTTP status; one that was read counts as 200.
    Reply.Status = Scheme == "file" ? 200 : (int)Status;
    if (Scheme != "file")
        for (const std::string& Line : Ex.SetCookies)
            CookieJar_Set(Request.Url, Win32_Widen(Line), CookieJar_Caller::Http);
    size_t Semicolon = ContentType.find(';');
    // "Text/HTML; Charset=UTF-8" gives the type "text/html" and the charset "utf-8"; without a
    // semicolon the whole text is the type.
    Reply.ContentType = Browser_Lower(Browser_Trim(ContentType.substr(0, Semicolon)));
    if (Semicolon != std::string::npos) {
        std::string Parameters = Browser_Lower(ContentType.substr(Semicolon));
        size_t At = Parameters.find("charset=");
        if (At != std::string::npos)
            Reply.Charset = Browser_Trim(Parameters.substr(At + 8, Parameters.find(';', At) - At - 8));
    }
    if (!Ex.Location.empty())
        Reply.Location = Browser_ResolveUrl(Request.Url, Win32_Widen(Ex.Location));
    return S_OK;
}

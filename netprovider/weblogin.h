// The web-login engine as the connection logon and the web-login export
// call it: the URL object, the small HTML reader and header scanner, the
// generic login loop (HTML forms and SiteMinder) and the loop of the
// built-in single-sign-on domain (Negotiate). Both loops run whole HTTP
// exchanges through a driver HTTP session and hand it back open.
//
// Pages are handled as (text, length): nothing here reads past the length,
// whether or not a NUL follows.
#pragma once

#include "netprovider/plvnp.h"

// ---- URL object (url.cpp) ----
// All parts are owned texts; absent parts are empty.
struct PlvNpUrl {
    char* Text;       // the whole text
    char* Scheme;     // up to and including "://"
    char* Host;
    ULONG Port;       // the explicit port, else 443 for https, else 80
    BOOL PortGiven;
    char* Path;       // from the first "/" after the host, query included
    char* Directory;  // the path up to and including its last "/"
    char* File;       // after the directory, up to the query
    char* Query;      // from "?"
    char* Base;       // scheme, host, the explicit port, "/"
};

// A URL object from text (NULL when memory is short); freed with PlvNp_FreeUrl.
PlvNpUrl* PlvNp_NewUrl(const char* Text);
// Splits Url->Text into the parts; FALSE when memory is short.
BOOL PlvNp_BuildServerUrl(PlvNpUrl* Url);
// Relative joined after Base's base and directory ("http..." is taken as it is).
PlvNpUrl* PlvNp_JoinUrl(const PlvNpUrl* Base, const char* Relative);
void PlvNp_FreeUrl(PlvNpUrl* Url);
// Same scheme and host, letter case included.
BOOL PlvNp_SameSite(const PlvNpUrl* A, const PlvNpUrl* B);

// Whether the URL's host lies in the built-in single-sign-on domain.
BOOL PlvNp_IsSsoHost(const PlvNpUrl* Url);

// ---- Response text (html.cpp) ----
// The header part runs to the first CR LF CR LF (included); the body is the
// rest without trailing NULs. FALSE without such a sequence.
BOOL PlvNp_SplitResponse(const char* Text, SIZE_T Length, SIZE_T* HeaderLength, const char** Body,
                         SIZE_T* BodyLength);
// The value of the next header line named Name (case ignored) from *Cursor
// on: its length, with *Value pointing into Headers; -1 when none. The
// cursor moves past the line.
LONG PlvNp_GetHeader(const char* Headers, SIZE_T Length, const char* Name, const char** Value, SIZE_T* Cursor);
// The first such value as an owned text, NULL when none.
char* PlvNp_GetHeaderCopy(const char* Headers, SIZE_T Length, const char* Name);

// ---- HTML reader (html.cpp) ----
struct PlvNpElement {
    char Tag[12];
    BOOL Empty;             // no end tag (input, meta)
    const char* Attributes;  // the start tag's attribute text, in the page
    SIZE_T AttributesLength;
    const char* Content;  // between start and end tag, in the page
    SIZE_T ContentLength;
    char* Name;
    char* Id;
    char* Class;
};
void PlvNp_FreeElement(PlvNpElement* Element);
// The next element of tag Tag from *Cursor on: with Name, the first whose
// name attribute equals it (case ignored); else with Id likewise; else the
// first. The cursor moves past the element.
BOOL PlvNp_FindElement(PlvNpElement* Element, const char* Tag, const char* Name, const char* Id, const char* Text,
                       SIZE_T Length, SIZE_T* Cursor);
// The attribute's value (owned), NULL when the tag has none.
char* PlvNp_GetAttribute(const PlvNpElement* Element, const char* Attribute);
BOOL PlvNp_AttributeEquals(const PlvNpElement* Element, const char* Attribute, const char* Value);

constexpr ULONG PLVNP_INPUT_OTHER = 0;
constexpr ULONG PLVNP_INPUT_HIDDEN = 1;
constexpr ULONG PLVNP_INPUT_TEXT = 2;
constexpr ULONG PLVNP_INPUT_PASSWORD = 3;
constexpr ULONG PLVNP_INPUT_CHECKBOX = 4;
constexpr ULONG PLVNP_INPUT_SUBMIT = 5;
struct PlvNpInput {
    PlvNpElement Element;
    ULONG Kind;
    char* Value;
    BOOL HasValue;
    char* Field;  // name "=" value percent-encoded, once built
};
struct PlvNpForm {
    PlvNpElement Element;
    char* Action;
    char* Method;
    char* Enctype;
    PlvNpInput* Inputs;
    ULONG Count;
};
BOOL PlvNp_ParseInputElement(PlvNpInput* Input, const PlvNpElement* Element);
// The form named Name with its kept inputs; NULL when there is none.
PlvNpForm* PlvNp_ParseFormElement(const char* Name, const char* Text, SIZE_T Length);
// Gives an input a new value (wiping the old one).
BOOL PlvNp_SetInputValue(PlvNpInput* Input, const char* Value);
// The fields joined with "&" (wipe with PlvNp_FreeWiped: it may hold a password).
char* PlvNp_JoinFields(PlvNpForm* Form);
// Frees the form, wiping the values and fields.
void PlvNp_FreeHtmlForm(PlvNpForm* Form);

struct PlvNpPage {
    PlvNpElement Body;
    char* Title;
    PlvNpElement* Metas;
    ULONG MetaCount;
    PlvNpElement* Scripts;
    ULONG ScriptCount;
};
// NULL when the title differs from Expected (when given) or there is no body.
PlvNpPage* PlvNp_ParsePage(const char* Expected, const char* Text, SIZE_T Length);
void PlvNp_FreePage(PlvNpPage* Page);
// In the first script holding Marker and, after it, Prefix: the rest of
// Prefix's line without trailing CR, blanks and ";" and without
// surrounding single quotes (owned); NULL when none.
char* PlvNp_FindScriptValue(const PlvNpPage* Page, const char* Marker, const char* Prefix);

// ---- The web-login export (authexport.cpp) ----
// The record the gateway and the reflector hand over (292 bytes).
struct PLVNP_AUTH_REQUEST {
    ULONG Flags;              // 0x100 must be set
    CHAR ServerAddress[128];  // ANSI
    CHAR Realm[40];           // not read
    CHAR Domain[40];          // UTF-8, like the two below
    CHAR UserName[40];        // not empty: explicit credentials
    CHAR Password[40];
};
static_assert(sizeof(PLVNP_AUTH_REQUEST) == 292);
static_assert(offsetof(PLVNP_AUTH_REQUEST, Domain) == 172 && offsetof(PLVNP_AUTH_REQUEST, Password) == 252);
extern "C" DWORD PLVNPRespondToAuthChallenge(HWND Window, ULONG Options, const PLVNP_AUTH_REQUEST* Request,
                                             const char* Page, char** SessionData, char** User, char** Password,
                                             ULONGLONG* Session);

// ---- The login loops (weblogin.cpp, ssologin.cpp) ----
// A prepared request: the URL, the extra header lines and the body (NULL
// for none); the headers may hold a token and the body a password, and
// both are wiped when freed.
struct PlvNpRequest {
    PlvNpUrl* Url;
    char* Headers;
    char* Body;
};
void PlvNp_ClearRequest(PlvNpRequest* Request);
// One answer of the driver: HTTP status, header text and body (owned).
struct PlvNpAnswer {
    ULONG Status;
    char* Headers;
    SIZE_T HeaderLength;
    char* Body;
    SIZE_T BodyLength;
};
void PlvNp_ClearAnswer(PlvNpAnswer* Answer);

// Sends Request in Session (HTTPREQUEST kind 34 with a body, else 33): 0,
// 597 when the driver reports a failed request, or the control call's error.
DWORD PlvNp_HttpTransact(HANDLE Device, ULONGLONG Session, ULONG Flags, const PlvNpRequest* Request,
                         PlvNpAnswer* Answer);
// Opens a session for the request's URL: the map's address and proxy from
// its base, then OPENHTTPSESSION with the map.
DWORD PlvNp_OpenLoginSession(HANDLE Device, PlvServerMap* Map, const PlvNpUrl* Url, ULONGLONG* Session);
void PlvNp_CloseLoginSession(HANDLE Device, ULONGLONG* Session);
// The header lines of a browser's GET (User-Agent "Mozilla/5.0"), with an
// "Authorization" line when given; wiped when freed (it may hold a token).
char* PlvNp_BrowserHeaders(const char* Authorization);
// The answer's "Location" with the User-Agent header lines: 1237, or 87.
DWORD PlvNp_BuildRedirectRequest(const PlvNpAnswer* Answer, PlvNpRequest* Next);

// The steps of the generic loop. SendPrepared (1237) means: send *Next.
// The number after "SMAUTHREASON=" in a text: 6 gives 1317, 7 1394, 19 1330,
// 24 1909, any other or none 1326.
DWORD PlvNp_GetSmAuthReason(const char* Text, SIZE_T Length);
// The challenge page's "AUTOSUBMIT" form as the first request: 0, 11, 13,
// 1317 (an action with "erroract.jsp") or 87 (no fields).
DWORD PlvNp_BuildChallengeRequest(ULONG Options, const char* Page, SIZE_T Length, PlvNpRequest* Next);
// Whether the password may go to Action in a session on Session's site for
// a login to Target: https, the session's own site, and the target's host
// or one of the machine's SingleSignOnHosts (REG_MULTI_SZ; ".suffix"
// entries match the hosts ending with it; empty unless configured).
BOOL PlvNp_MayPostPassword(const PlvNpUrl* Target, const PlvNpUrl* Session, const PlvNpUrl* Action);
DWORD PlvNp_PromptCredentials(HWND Window, PlvServerMap* Map);
// The "login" form filled in: 1237, 13, the prompt's error, or 0xFFFFFFFF
// when the password may not go where the form sends it (nothing was asked
// or sent).
DWORD PlvNp_SubmitLoginForm(HWND Window, PlvServerMap* Map, const PlvNpUrl* Target, const PlvNpUrl* Session,
                            const PlvNpUrl* Current, const PlvNpAnswer* Answer, PlvNpRequest* Next);
DWORD PlvNp_SiteMinderStep(const PlvNpUrl* Target, const PlvNpAnswer* Answer, PlvNpRequest* Next);
DWORD PlvNp_CheckLoginCookie(HWND Window, const PlvNpAnswer* Answer);
void PlvNp_ShowLoginFailed(HWND Window, const PlvNpAnswer* Answer);

// 0 with the session's handle in *Session, or a Win32 error (the session
// is then closed). Option bit 0x1 adds the User-Agent line.
DWORD PlvNp_WebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                     ULONGLONG* Session);
DWORD PlvNp_SsoWebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                        ULONGLONG* Session);

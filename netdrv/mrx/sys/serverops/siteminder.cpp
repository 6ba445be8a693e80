// The front end's pages are matched on the body as received; the search
// stays inside the body's length, since a reply body is not a C string.
#include "siteminder.h"

#include "authparams.h"
#include "response.h"
#include "textutil.h"

namespace {

// These are arrays rather than pointers, so sizeof minus one is the text length without its
// terminator.
constexpr char FormType[] = "text/html";
constexpr char FirstField[] = "NAME=\"AUTOSUBMIT\"";
constexpr char SecondField[] = "NAME=\"SMPostPreserve\"";
constexpr char ReasonName[] = "SMAUTHREASON=";
// Nine digits give at most 999999999, which fits a ULONG; a tenth could overflow it.
constexpr ULONG ReasonDigitsMax = 9;

// Offset of Pattern in Data from From on, or -1.
LONG FindIn(const UCHAR* Data, ULONG Length, ULONG From, PCSTR Pattern)
{
    ULONG PatternLength = Str_Length(Pattern);
    // The length test comes first because Length - PatternLength is unsigned and would wrap for a
    // body shorter than the pattern. A From past the last possible match simply yields -1.
    for (ULONG At = From; PatternLength <= Length && At <= Length - PatternLength; At++)
        if (RtlCompareMemory(Data + At, Pattern, PatternLength) == PatternLength)
            return (LONG)At;
    return -1;
}

}

BOOLEAN PlvSiteMinder_IsLoginForm(HttpExchange* Exchange)
{
    PlvHttpResponse* Response = Exchange->Response;
    PCSTR Body;
    ULONG Length;
    if (!PlvHttpResponse_GetMemoryBody(Response, &Body, &Length) || Length == 0)
        return FALSE;
    const AString* Type = &Response->Body->ContentType;
    // Only the prefix is compared, so "text/html; charset=utf-8" passes as well.
    if (Type->Buffer == NULL || Type->Length < sizeof FormType - 1 ||
        Str_CompareN(Type->Buffer, FormType, sizeof FormType - 1, FALSE) != 0)
        return FALSE;
    const UCHAR* Data = (const UCHAR*)Body;
    LONG First = FindIn(Data, Length, 0, FirstField);
    // The second search starts just behind the first match, which is what enforces the order of
    // the two fields.
    if (First < 0 || FindIn(Data, Length, (ULONG)First + sizeof FirstField - 1, SecondField) < 0)
        return FALSE;
    // The reason is searched from the start of the body, so it may stand before the form fields.
    // Without one, a reason stored earlier is left unchanged.
    LONG Reason = FindIn(Data, Length, 0, ReasonName);
    if (Reason >= 0 && Exchange->ConnectParams != NULL) {
        ULONG Value = 0;
        // "SMAUTHREASON=19&" gives 1, then 1 * 10 + 9 = 19, and stops at the ampersand. No digit
        // at all stores 0.
        for (ULONG At = (ULONG)Reason + sizeof ReasonName - 1, Digits = 0;
             At < Length && Digits < ReasonDigitsMax && Data[At] >= '0' && Data[At] <= '9'; At++, Digits++)
            Value = Value * 10 + (Data[At] - '0');
        HttpConnectParams* Params = Exchange->ConnectParams;
        if (Params->AuthParams == NULL)
            Params->AuthParams = HttpAuthParams_New();
        // When the parameters cannot be allocated, the reason is dropped but the page still counts
        // as a login form.
        if (Params->AuthParams != NULL)
            Params->AuthParams->SiteMinderReason = Value;
    }
    return TRUE;
}

BOOLEAN PlvSiteMinder_CheckResponse(HttpExchange* Exchange)
{
    HttpConnectParams* Params = Exchange->ConnectParams;
    PlvHttpResponse* Response = Exchange->Response;
    if (Params == NULL || Params->AuthParams == NULL || (Params->AuthParams->AuthMethod & HTTP_AUTH_SITEMINDER_FORM) == 0 ||
        Response == NULL || Response->Headers == NULL)
        return FALSE;
    AString Cookies{};
    BOOLEAN LoggedOff = FALSE;
    if (HeaderSet_GetSetCookie(Response->Headers, "Set-Cookie", &Cookies) == 0) {
        AString Value{};
        BOOLEAN Expired = FALSE;
        // The Expired result plays no part in the decision; only the cookie's value does.
        if (CookieJar_GetValue((PCANSI_STRING)&Cookies, "SMSESSION", &Value, &Expired) != NULL && Value.Buffer != NULL)
            LoggedOff = AnsiStr_EqualStr((PCANSI_STRING)&Value, "LOGGEDOFF", TRUE);
        AString_Free(&Value);
    }
    AString_Free(&Cookies);
    // A log-off cookie settles the answer without looking at the body, so in that case no reason
    // is stored by this call.
    return LoggedOff || PlvSiteMinder_IsLoginForm(Exchange);
}

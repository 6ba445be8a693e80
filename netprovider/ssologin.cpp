// The web-login loop of the built-in single-sign-on domain: the challenge
// page's auto-submit form to the portal, its validation page, its sign-in
// page answered with Kerberos tokens through SSPI, the final token that
// proves the portal, and the script page back to the server. No password
// is posted: the tokens come from the user's own logon or the credentials
// the caller gave.
#include "netprovider/ssologin.h"

namespace {

// Runs the login as four request-and-answer stages driven by the loop in PlvNp_SsoWebLogin. A
// stage function reads one answer and either fills the next request and returns 1237, or returns
// the status that ends the login; the script page, the last stage, ends it with 0. The SSPI state
// is made at the 401, must still be there at the 302 with the portal's last token, and finally
// supplies the credentials stored in the map. The loop owns the state and the requests, and the
// login session goes to the caller only on success.
constexpr DWORD SendPrepared = 1237;
constexpr DWORD Refused = 1317;
constexpr DWORD UnexpectedAnswer = 1060;
constexpr DWORD NoState = ERROR_INVALID_HANDLE;
const char SsoDomain[] = ".sso.pelam.net";
const char ValidationTitle[] = "Pelam Sign-On";
const char SignInPath[] = "sso/signin?target=";
// An array, not a pointer, so sizeof counts the NUL: sizeof Scheme - 1 is 9, the word itself, and
// sizeof Scheme is 10, the word and the space after it.
const char Scheme[] = "Negotiate";

// Text holds Wanted (letter case kept).
bool Holds(const char* Text, SIZE_T Length, const char* Wanted)
{
    SIZE_T N = strlen(Wanted);
    // Written as a sum so that a Wanted longer than Text gives no pass at all; Length - N would
    // wrap around, SIZE_T being unsigned.
    for (SIZE_T At = 0; Text != nullptr && At + N <= Length; At++)
        if (memcmp(Text + At, Wanted, N) == 0)
            return true;
    return false;
}

// The "WWW-Authenticate" value after "Negotiate" (owned): 0, 87 without
// the header, 13 for another scheme.
DWORD NegotiateValue(const PlvNpAnswer* Answer, char** Value)
{
    *Value = PlvNp_GetHeaderCopy(Answer->Headers, Answer->HeaderLength, "WWW-Authenticate");
    if (*Value == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (_strnicmp(*Value, Scheme, sizeof Scheme - 1) != 0) {
        PlvNp_FreeWipedText(*Value);
        *Value = nullptr;
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

}

BOOL PlvNp_IsSsoHost(const PlvNpUrl* Url)
{
    SIZE_T Length = strlen(Url->Host), N = sizeof SsoDomain - 1;
    for (SIZE_T At = 0; At + N <= Length; At++)
        if (_strnicmp(Url->Host + At, SsoDomain, N) == 0)
            return TRUE;
    return FALSE;
}

// Both marks of the page are required, a meta named target with content and the body's onload;
// otherwise the result is 13 and Next stays untouched.
DWORD PlvNp_SsoPageStep(const PlvNpUrl* Current, const PlvNpAnswer* Answer, PlvNpRequest* Next)
{
    PlvNpPage* Page = PlvNp_ParsePage(ValidationTitle, Answer->Body, Answer->BodyLength);
    char* Target = nullptr;
    for (ULONG I = 0; Page != nullptr && Target == nullptr && I < Page->MetaCount; I++)
        if (Page->Metas[I].Name != nullptr && _stricmp(Page->Metas[I].Name, "target") == 0)
            Target = PlvNp_GetAttribute(&Page->Metas[I], "content");
    DWORD Result = Target != nullptr && PlvNp_AttributeEquals(&Page->Body, "onload", "redirect();")
                       ? ERROR_SUCCESS
                       : ERROR_INVALID_DATA;
    char* Escaped = Result == ERROR_SUCCESS ? PlvNp_UrlEscape(Target, 0) : nullptr;
    if (Result == ERROR_SUCCESS && Escaped == nullptr)
        Result = ERROR_NOT_ENOUGH_MEMORY;
    if (Result == ERROR_SUCCESS) {
        SIZE_T Length = strlen(Current->Base) + sizeof SignInPath - 1 + strlen(Escaped);
        auto* Text = (char*)PlvNp_Alloc(Length + 1);
        if (Text != nullptr)
            _snprintf(Text, Length + 1, "%s%s%s", Current->Base, SignInPath, Escaped);
        Next->Url = Text != nullptr ? PlvNp_NewUrl(Text) : nullptr;
        Next->Headers = PlvNp_BrowserHeaders(nullptr);
        PlvNp_Free(Text);
        // Url and Headers are made independently and either may have failed; a half-built request
        // is cleared, so Next is left filled only with 1237.
        Result = Next->Url != nullptr && Next->Headers != nullptr ? SendPrepared : ERROR_NOT_ENOUGH_MEMORY;
        if (Result != SendPrepared)
            PlvNp_ClearRequest(Next);
    }
    PlvNp_Free(Escaped);
    PlvNp_Free(Target);
    PlvNp_FreePage(Page);
    return Result;
}

// The order is fixed: the state, then the server's token as input, then the SSPI step, whose
// output goes into the Authorization line for the same URL. A failure leaves any state with the
// caller, who must destroy it.
DWORD PlvNp_NegotiateStep(const PlvServerMap* Map, const PlvNpUrl* Current, const PlvNpAnswer* Answer,
                          PlvSspiState** State, PlvNpRequest* Next)
{
    char* Value;
    if (NegotiateValue(Answer, &Value) != ERROR_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    const char* Token = Value + sizeof Scheme - 1;
    while (*Token == ' ' || *Token == '\t')
        Token++;
    DWORD Result = ERROR_SUCCESS;
    // Only the first 401 makes a state; a later one feeds the same context, and the map's
    // credentials are not read again.
    if (*State == nullptr) {
        WCHAR Target[300] = u"";
        WCHAR* Host = PlvNp_Utf8ToWideOwned(Current->Host);
        if (Host != nullptr)
            _snwprintf(Target, 300, u"HTTP/%ws", Host);
        PlvNp_Free(Host);
        *State = Host != nullptr ? PlvNp_NewSspiState(u"Kerberos", Target, 0) : nullptr;
        if (*State == nullptr)
            Result = ERROR_ACCESS_DENIED;
        else if ((Map->StateFlags & 0x80000000) &&
                 !PlvNp_SetSspiIdentity(*State, Map->WwwAuthDomain, Map->WwwAuthUserName, Map->WwwAuthPassword))
            Result = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (Result == ERROR_SUCCESS && !PlvNp_SetSspiInput(*State, Token))
        Result = ERROR_LOGON_FAILURE;
    char* Encoded = nullptr;
    if (Result == ERROR_SUCCESS && !PlvNp_SspiStepEncoded(*State, &Encoded))
        Result = (DWORD)SEC_E_NO_CREDENTIALS;
    char* Authorization = nullptr;
    if (Result == ERROR_SUCCESS) {
        // Word, space and token: for AQ== that is 10 + 4 = 14 characters, and 15 bytes with the
        // NUL.
        SIZE_T Length = sizeof Scheme + strlen(Encoded);
        Authorization = (char*)PlvNp_Alloc(Length + 1);
        if (Authorization != nullptr)
            _snprintf(Authorization, Length + 1, "%s %s", Scheme, Encoded);
        Next->Url = PlvNp_NewUrl(Current->Text);
        Next->Headers = Authorization != nullptr ? PlvNp_BrowserHeaders(Authorization) : nullptr;
        Result = Next->Url != nullptr && Next->Headers != nullptr ? SendPrepared : ERROR_NOT_ENOUGH_MEMORY;
        if (Result != SendPrepared)
            PlvNp_ClearRequest(Next);
    }
    PlvNp_FreeWipedText(Authorization);
    PlvNp_FreeWipedText(Encoded);
    PlvNp_FreeWipedText(Value);
    return Result;
}

// The context must now be complete and the portal proven: a last token
// that does not prove it is a portal (or a forger) the login cannot trust.
DWORD PlvNp_TakeFinalNegotiateToken(const PlvNpAnswer* Answer, PlvSspiState* State)
{
    if (State == nullptr)
        return NoState;
    char* Value;
    DWORD Result = NegotiateValue(Answer, &Value);
    if (Result != ERROR_SUCCESS)
        return Result;
    // In "Negotiate AQ==" index 9 is the space and the token starts at 10. A bare "Negotiate" has
    // its NUL at 9, and starting at 10 would leave the text, so an empty token is used.
    const char* Token = Value[sizeof Scheme - 1] != 0 ? Value + sizeof Scheme : "";
    // Complete and the attributes are read after the step has updated them, and every failure
    // along this chain, an undecodable token too, becomes 1317.
    if (!PlvNp_SetSspiInput(State, Token) || !PlvNp_SspiStep(State) || !State->Complete ||
        !(State->Attributes & ISC_RET_MUTUAL_AUTH))
        Result = Refused;
    PlvNp_FreeWipedText(Value);
    return Result;
}

DWORD PlvNp_ParseScriptRedirect(const PlvNpUrl* Target, const PlvNpAnswer* Answer)
{
    PlvNpPage* Page = PlvNp_ParsePage(nullptr, Answer->Body, Answer->BodyLength);
    const PlvNpElement* Body = Page != nullptr ? &Page->Body : nullptr;
    char* Value = nullptr;
    const char Timer[] = "setTimeout(redirectUser, 500);";
    // The timer call may stand in the body tag's attributes or in its content; without it the
    // script is not searched and the result is 13.
    if (Body != nullptr && (Holds(Body->Attributes, Body->AttributesLength, Timer) ||
                            Holds(Body->Content, Body->ContentLength, Timer)))
        Value = PlvNp_FindScriptValue(Page, "redirectUser()", "var protectedResource = ");
    DWORD Result = ERROR_INVALID_DATA;
    if (Value != nullptr) {
        PlvNpUrl* Back = PlvNp_NewUrl(Value);
        // The address is only compared, not requested: the same site as Target gives 0, another
        // one 1317.
        Result = Back == nullptr ? ERROR_NOT_ENOUGH_MEMORY : PlvNp_SameSite(Back, Target) ? ERROR_SUCCESS : Refused;
        PlvNp_FreeUrl(Back);
    }
    PlvNp_Free(Value);
    PlvNp_FreePage(Page);
    return Result;
}

// No message box is shown here: the owner window is not used.
DWORD PlvNp_SsoWebLogin(HWND, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                        ULONGLONG* Session)
{
    *Session = 0;
    PlvNpRequest Next = {};
    DWORD Result = PlvNp_BuildChallengeRequest(Options | 0x1, Page, strlen(Page), &Next);
    if (Result != ERROR_SUCCESS)
        return Result;
    HANDLE Device = PlvNp_OpenDevice();
    if (Device == INVALID_HANDLE_VALUE) {
        PlvNp_ClearRequest(&Next);
        return GetLastError();
    }
    ULONGLONG Handle = 0;
    // The session is opened for the first request's URL, so this must come before the loop takes
    // Next.Url away; 0 is then turned into 1237 to let the loop begin.
    Result = PlvNp_OpenLoginSession(Device, Map, Next.Url, &Handle);
    if (Result == ERROR_SUCCESS)
        Result = SendPrepared;
    // Each stage answers one answer of one status, in this order.
    static const ULONG Expected[] = {200, 401, 302, 200};
    PlvSspiState* State = nullptr;
    for (ULONG Stage = 0; Result == SendPrepared && Stage < 4; Stage++) {
        PlvNpAnswer Answer;
        Result = PlvNp_HttpTransact(Device, Handle, 0, &Next, &Answer);
        if (Result != ERROR_SUCCESS)
            break;
        PlvNpUrl* Current = Next.Url;
        // Current is taken out of Next before the clear, since the stage still needs the URL just
        // requested while it fills Next anew.
        Next.Url = nullptr;
        PlvNp_ClearRequest(&Next);
        // A second 401 in place of the 302, for example, ends the login here with 1060.
        if (Answer.Status != Expected[Stage])
            Result = UnexpectedAnswer;
        else if (Stage == 0)
            Result = PlvNp_SsoPageStep(Current, &Answer, &Next);
        else if (Stage == 1)
            Result = PlvNp_NegotiateStep(Map, Current, &Answer, &State, &Next);
        else if (Stage == 2)
            Result = PlvNp_TakeFinalNegotiateToken(&Answer, State) != ERROR_SUCCESS
                         ? Refused
                         : PlvNp_BuildRedirectRequest(&Answer, &Next);
        else
            Result = PlvNp_ParseScriptRedirect(Target, &Answer);
        PlvNp_FreeUrl(Current);
        PlvNp_ClearAnswer(&Answer);
    }
    if (Result == ERROR_SUCCESS) {
        // Must come before the state is destroyed below, as the credentials are read from it.
        PlvNp_StoreLoginCredentials(State, Map);
        *Session = Handle;
    } else {
        PlvNp_CloseLoginSession(Device, &Handle);
    }
    PlvNp_DestroySspiState(State);
    PlvNp_ClearRequest(&Next);
    CloseHandle(Device);
    return Result;
}

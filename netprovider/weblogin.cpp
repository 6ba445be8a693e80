// The generic web-login loop: the challenge page's auto-submit form, the
// front end's login form, the SiteMinder redirect back to the server. All
// traffic goes through one driver HTTP session, opened on the first
// request's site; a password is posted only over https to the target's host
// or a host of the machine's single-sign-on list, and only on the session's
// own site (the session sends every request there).
#include "netprovider/weblogin.h"

#include <initializer_list>

namespace {

// Results of the steps, as Win32 error numbers.
constexpr DWORD SendPrepared = 1237;    // the prepared request goes out next
// LoginRound passes this and WrongPassword up from its steps. PlvNp_WebLogin answers either one
// with a new round, provided the round had reached a login form.
constexpr DWORD NoSuchUser = 1317;      // also: a form the password may not go into
constexpr DWORD WrongPassword = 1323;
constexpr DWORD NoSessionKey = 1394;
constexpr DWORD PasswordExpired = 1330;
constexpr DWORD LockedOut = 1909;
constexpr DWORD AccountDisabled = 1331;  // the front end's error page was shown
constexpr DWORD UnexpectedAnswer = 1060;
// Covers two cases: a SiteMinder redirect whose cookies lack FORMCRED=, and a 200 page after the
// login form that sets no cookie.
constexpr DWORD NoLoginCookie = 1057;
constexpr DWORD NoHeaderEnd = 11;
constexpr DWORD RequestFailed = 597;
constexpr DWORD FormRefused = 0xFFFFFFFF;  // ends the login with NoSuchUser, without a new round
// Bounds a whole driver reply: the fixed part, the headers and the body together have to fit.
constexpr ULONG ReplySize = 32768;
const char UserAgent[] = "Mozilla/5.0";
// The header templates end with the blank line that closes an HTTP header block, so nothing may be
// appended after them.
const char FormHeaders[] = "Accept-Language: en\r\nAccept: */*, text/html\r\nContent-Type: %s\r\n\r\n";
const char AgentFormHeaders[] =
    "User-Agent: %s\r\nAccept-Language: en\r\nAccept: */*, text/html\r\nContent-Type: %s\r\n\r\n";
const char PlainHeaders[] = "Accept-Language: en\r\nAccept: */*, text/html\r\n\r\n";
const char AgentHeaders[] = "User-Agent: %s\r\nAccept-Language: en\r\nAccept: */*, text/html\r\n\r\n";
const char AgentAuthorizationHeaders[] =
    "User-Agent: %s\r\nAccept-Language: en\r\nAccept: */*, text/html\r\nAuthorization: %s\r\n\r\n";
const WCHAR* const NetworkSettings = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";

// Returns a new string the caller must free, or null when memory runs out. A template with two %s
// needs B; one with a single %s leaves it null.
char* Format(const char* Format, const char* A, const char* B = nullptr)
{
    // The sum still counts the %s marks, so it is an upper bound: "%s" with "abc" reserves 2 + 3 +
    // 1 = 6 bytes for the 4 that are written.
    SIZE_T Length = strlen(Format) + strlen(A) + (B != nullptr ? strlen(B) : 0);
    auto* Out = (char*)PlvNp_Alloc(Length + 1);
    if (Out != nullptr)
        _snprintf(Out, Length + 1, Format, A, B);
    return Out;
}

// Chars counts WCHARs, not bytes: 40 clears 80 bytes. The slot must really be that long, because
// the whole of it is overwritten and not just the text up to its terminator.
void WipeText(WCHAR* Slot, SIZE_T Chars) { memset(Slot, 0, Chars * sizeof(WCHAR)); }

// Host against an entry of the single-sign-on list: equal (case ignored),
// or ending with an entry that begins with ".".
bool ListedHost(const char* Host, const WCHAR* Entry)
{
    char* Narrow = PlvNp_WideToUtf8Owned(Entry);
    bool Listed = false;
    // An entry that can't be converted, or is empty, matches no host, so a failure here refuses
    // the password.
    if (Narrow != nullptr && Narrow[0] != 0) {
        SIZE_T HostLength = strlen(Host), EntryLength = strlen(Narrow);
        // The host must be longer than a dotted entry: for ".corp" (5), "a.corp" (6) is compared
        // from offset 1 and matches, while plain "corp" is too short. The length test also keeps
        // the subtraction from wrapping below zero.
        Listed = Narrow[0] == '.' ? HostLength > EntryLength && _stricmp(Host + HostLength - EntryLength, Narrow) == 0
                                  : _stricmp(Host, Narrow) == 0;
    }
    PlvNp_Free(Narrow);
    return Listed;
}

// Whether a host is on the machine's single-sign-on list
// (SingleSignOnHosts, REG_MULTI_SZ; empty unless configured).
bool OnSingleSignOnList(const char* Host)
{
    WCHAR List[2048];
    // A list that can't be read counts as empty, which leaves the target's own host as the one
    // place a password may go.
    if (!PlvNp_ReadMachineList(NetworkSettings, u"SingleSignOnHosts", List, 2048))
        return false;
    // The strings lie one after another and an empty one ends the list. Each step skips the text
    // and its terminator, so "ab" moves the pointer on by 3.
    for (const WCHAR* Entry = List; *Entry != 0; Entry += wcslen(Entry) + 1)
        if (ListedHost(Host, Entry))
            return true;
    return false;
}

}

// Whether a password may be posted to Action in a session opened on
// Session's site for a login to Target.
BOOL PlvNp_MayPostPassword(const PlvNpUrl* Target, const PlvNpUrl* Session, const PlvNpUrl* Action)
{
    // Base is compared with the session's because the driver sends every request to the session's
    // site, whatever the form's action says. A form on another host would otherwise pass the check
    // on one name and be delivered to another.
    if (_stricmp(Action->Scheme, "https://") != 0 || _stricmp(Action->Base, Session->Base) != 0)
        return FALSE;
    // The host reader stops at ":" or "/": whatever else stands in the
    // authority (a user part, a backslash) makes it something else.
    for (const char* C = Action->Host; *C != 0; C++)
        if (!((*C >= 'a' && *C <= 'z') || (*C >= 'A' && *C <= 'Z') || (*C >= '0' && *C <= '9') || *C == '-' ||
              *C == '.'))
            return FALSE;
    // An empty host passes the character loop, since there is nothing in it to reject, and so
    // needs its own test.
    if (Action->Host[0] == 0)
        return FALSE;
    // The registry is read only when the host differs from the target's.
    return _stricmp(Action->Host, Target->Host) == 0 || OnSingleSignOnList(Action->Host);
}

// Frees what the request owns and zeroes it, so the same request can be cleared again on a later
// exit path or filled by the next step. The steps overwrite the pointers without freeing them, so
// a request must be clear before it is handed to one.
void PlvNp_ClearRequest(PlvNpRequest* Request)
{
    PlvNp_FreeUrl(Request->Url);
    PlvNp_FreeWipedText(Request->Headers);
    // The body may be the joined login form with the password in it, hence the wiping free.
    PlvNp_FreeWipedText(Request->Body);
    memset(Request, 0, sizeof *Request);
}

void PlvNp_ClearAnswer(PlvNpAnswer* Answer)
{
    // The extra byte is the terminator PlvNp_HttpTransact allocates behind each copy; the size
    // given here has to match that allocation.
    if (Answer->Headers != nullptr)
        PlvNp_FreeWiped(Answer->Headers, Answer->HeaderLength + 1);
    if (Answer->Body != nullptr)
        PlvNp_FreeWiped(Answer->Body, Answer->BodyLength + 1);
    memset(Answer, 0, sizeof *Answer);
}

// Turns the first SMAUTHREASON= number in Text into an error code. Text needs no terminator, since
// each read is bounded by Length. It never returns ERROR_SUCCESS: a missing name, missing digits
// or an unlisted number all give ERROR_LOGON_FAILURE. For example, "SMAUTHREASON=24&X" reads 2,
// then 24, stops at "&" and returns LockedOut.
DWORD PlvNp_GetSmAuthReason(const char* Text, SIZE_T Length)
{
    static const char Name[] = "SMAUTHREASON=";
    static const struct {
        ULONG Reason;
        DWORD Error;
    } Reasons[] = {{6, NoSuchUser}, {7, NoSessionKey}, {19, PasswordExpired}, {24, LockedOut}};
    // Adding on the left side, rather than subtracting from Length, keeps a text shorter than the
    // name from wrapping the unsigned bound.
    for (SIZE_T At = 0; At + sizeof Name - 1 <= Length; At++) {
        if (memcmp(Text + At, Name, sizeof Name - 1) != 0)
            continue;
        SIZE_T I = At + sizeof Name - 1;
        ULONG Reason = 0;
        SIZE_T Digits = 0;
        // Nine digits at most keep Reason below 1,000,000,000, which fits a ULONG without
        // overflow.
        for (; I < Length && Text[I] >= '0' && Text[I] <= '9' && Digits < 9; I++, Digits++)
            Reason = Reason * 10 + (ULONG)(Text[I] - '0');
        for (const auto& Row : Reasons)
            if (Digits > 0 && Row.Reason == Reason)
                return Row.Error;
        return ERROR_LOGON_FAILURE;
    }
    return ERROR_LOGON_FAILURE;
}

// Builds the first request of a round from the saved challenge response, headers included. It only
// reads Page, so PlvNp_WebLogin can call it again with the same page for each new round.
DWORD PlvNp_BuildChallengeRequest(ULONG Options, const char* Page, SIZE_T Length, PlvNpRequest* Next)
{
    SIZE_T HeaderLength, BodyLength;
    const char* Body;
    if (!PlvNp_SplitResponse(Page, Length, &HeaderLength, &Body, &BodyLength))
        return NoHeaderEnd;
    PlvNpForm* Form = PlvNp_ParseFormElement("AUTOSUBMIT", Body, BodyLength);
    if (Form == nullptr)
        return ERROR_INVALID_DATA;
    DWORD Result = ERROR_SUCCESS;
    char* Fields = nullptr;
    // A form that leads to the error page means the user was refused before any login form. No
    // login form has been seen in the round by then, so this result does not lead to another
    // round.
    if (strstr(Form->Action, "erroract.jsp") != nullptr)
        Result = NoSuchUser;
    else if (Form->Count == 0 || (Fields = PlvNp_JoinFields(Form)) == nullptr || Fields[0] == 0)
        Result = Form->Count == 0 || Fields != nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
    if (Result == ERROR_SUCCESS) {
        Next->Url = PlvNp_NewUrl(Form->Action);
        Next->Headers = (Options & 0x1) ? Format(AgentFormHeaders, UserAgent, Form->Enctype)
                                        : Format(FormHeaders, Form->Enctype);
        Next->Body = Fields;
        // The request owns the text now. Clearing the local pointer keeps the common free below
        // from releasing it a second time.
        Fields = nullptr;
        if (Next->Url == nullptr || Next->Headers == nullptr) {
            PlvNp_ClearRequest(Next);
            Result = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    PlvNp_FreeWipedText(Fields);
    PlvNp_FreeHtmlForm(Form);
    return Result;
}

// Asks for a user and password and stores them in Map. Cancelling or any other dialog failure
// returns that code and leaves Map as it was.
DWORD PlvNp_PromptCredentials(HWND Window, PlvServerMap* Map)
{
    WCHAR Caption[80] = u"";
    LoadStringW(PlvNp_Module.ResourceInstance, 108, Caption, 80);
    CREDUI_INFOW Info = {sizeof Info, Window, nullptr, Caption, nullptr};
    WCHAR User[80] = u"", Password[40] = u"";
    // With this flag set, the user name already in Map is offered in the dialog. A successful
    // prompt clears the flag again.
    if (Map->StateFlags & 0x80000000)
        PlvNp_CopyText(User, 80, Map->WwwAuthUserName);
    DWORD Result;
    do {
        BOOL Save = FALSE;
        WipeText(Password, 40);
        Result = CredUIPromptForCredentialsW(&Info, u"Pelam J5", nullptr, 0, User, 80, Password, 40, &Save,
                                             CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI |
                                                 CREDUI_FLAGS_DO_NOT_PERSIST);
    } while (Result == ERROR_SUCCESS && Password[0] == 0);
    if (Result == ERROR_SUCCESS) {
        // All five slots are cleared in full first, so no tail of a longer old value stays behind
        // a shorter new one, and the old domain and password do not survive beside the new user.
        for (WCHAR* Slot : {Map->UserName, Map->Password, Map->WwwAuthDomain, Map->WwwAuthUserName,
                            Map->WwwAuthPassword})
            WipeText(Slot, 40);
        PlvNp_CopyText(Map->UserName, 40, User);
        PlvNp_CopyText(Map->WwwAuthUserName, 40, User);
        PlvNp_CopyText(Map->WwwAuthPassword, 40, Password);
        Map->StateFlags = (Map->StateFlags & ~0x80000000u) | 0x20;
        // Replaces the whole low byte and keeps the higher bits, adding 0x1000: 0x2013 becomes
        // 0x2000 | 0x1040 = 0x3040.
        Map->AccessFlags = (Map->AccessFlags & ~0xFFu) | 0x1040;
    }
    WipeText(Password, 40);
    return Result;
}

// Fills the front end's login form and prepares its post in Next. Returns SendPrepared when the
// request is ready; any other value ends the exchange loop, with nothing left in Next.
DWORD PlvNp_SubmitLoginForm(HWND Window, PlvServerMap* Map, const PlvNpUrl* Target, const PlvNpUrl* Session,
                            const PlvNpUrl* Current, const PlvNpAnswer* Answer, PlvNpRequest* Next)
{
    PlvNpForm* Form = PlvNp_ParseFormElement("login", Answer->Body, Answer->BodyLength);
    if (Form == nullptr || Form->Count == 0) {
        PlvNp_FreeHtmlForm(Form);
        return ERROR_INVALID_DATA;
    }
    // The action may be relative, so it is resolved against the address the form came from. The
    // password check then works on the resolved result.
    PlvNpUrl* Action = PlvNp_JoinUrl(Current, Form->Action);
    DWORD Result = Action == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
    // Refused before the prompt and before anything is sent.
    if (Result == ERROR_SUCCESS && !PlvNp_MayPostPassword(Target, Session, Action))
        Result = FormRefused;
    if (Result == ERROR_SUCCESS &&
        (Map->WwwAuthUserName[0] == 0 || Map->WwwAuthPassword[0] == 0 || (Map->StateFlags & 0x800)))
        Result = PlvNp_PromptCredentials(Window, Map);
    char* User = nullptr;
    char* Password = nullptr;
    if (Result == ERROR_SUCCESS) {
        User = PlvNp_WideToUtf8Owned(Map->WwwAuthUserName);
        Password = PlvNp_WideToUtf8Owned(Map->WwwAuthPassword);
        // The password is used once. Map loses it as soon as the UTF-8 copy exists, so a later
        // login form has to prompt for it again.
        WipeText(Map->WwwAuthPassword, 40);
        if (User == nullptr || Password == nullptr)
            Result = ERROR_NOT_ENOUGH_MEMORY;
    }
    for (ULONG I = 0; Result == ERROR_SUCCESS && I < Form->Count; I++) {
        PlvNpInput& Input = Form->Inputs[I];
        const char* Name = Input.Element.Name != nullptr ? Input.Element.Name : "";
        const char* Value = nullptr;
        // Inputs that came with a value, such as hidden fields, go back unchanged; the front end
        // expects its own state returned.
        if (Input.HasValue)
            continue;
        // Both the input kind and the name must match, so the password can't land in a text field
        // that merely carries its name.
        if (Input.Kind == PLVNP_INPUT_TEXT && (_stricmp(Name, "USER") == 0 || _stricmp(Name, "USERNAME") == 0))
            Value = User;
        else if (Input.Kind == PLVNP_INPUT_PASSWORD && _stricmp(Name, "PASSWORD") == 0)
            Value = Password;
        if (Value != nullptr && !PlvNp_SetInputValue(&Input, Value))
            Result = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (Result == ERROR_SUCCESS) {
        Next->Body = PlvNp_JoinFields(Form);
        Next->Headers = Format(FormHeaders, Form->Enctype);
        Next->Url = Action;
        // Next owns the address from here on; the null keeps the free at the end from touching it.
        Action = nullptr;
        Result = Next->Body != nullptr && Next->Headers != nullptr ? SendPrepared : ERROR_NOT_ENOUGH_MEMORY;
        if (Result != SendPrepared)
            PlvNp_ClearRequest(Next);
    }
    PlvNp_FreeWipedText(User);
    PlvNp_FreeWipedText(Password);
    PlvNp_FreeUrl(Action);
    PlvNp_FreeHtmlForm(Form);
    return Result;
}

// Judges the redirect that follows the login form. ERROR_SUCCESS means the login is done and the
// redirect leads back to the target's site; SendPrepared means Next holds a request for the front
// end's error page.
DWORD PlvNp_SiteMinderStep(const PlvNpUrl* Target, const PlvNpAnswer* Answer, PlvNpRequest* Next)
{
    char* Type = PlvNp_GetHeaderCopy(Answer->Headers, Answer->HeaderLength, "Content-Type");
    char* Location = PlvNp_GetHeaderCopy(Answer->Headers, Answer->HeaderLength, "Location");
    DWORD Result = ERROR_SUCCESS;
    if (Type == nullptr || strcmp(Type, "magnus-internal/fcc") != 0 || Location == nullptr) {
        Result = ERROR_INVALID_PARAMETER;
    } else {
        Result = NoLoginCookie;
        SIZE_T Cursor = 0;
        const char* Cookie;
        // A response may carry several Set-Cookie headers. Cursor remembers the position between
        // calls, and a negative length ends the walk.
        for (LONG N; (N = PlvNp_GetHeader(Answer->Headers, Answer->HeaderLength, "Set-Cookie", &Cookie, &Cursor)) >= 0;)
            for (LONG I = 0; I + 9 <= N && Result != ERROR_SUCCESS; I++)
                if (memcmp(Cookie + I, "FORMCRED=", 9) == 0)
                    Result = ERROR_SUCCESS;
    }
    char* Decoded = Result == ERROR_SUCCESS ? PlvNp_UrlUnescape(Location, 0) : nullptr;
    PlvNpUrl* Back = Decoded != nullptr ? PlvNp_NewUrl(Decoded) : nullptr;
    if (Result == ERROR_SUCCESS && Back == nullptr) {
        Result = ERROR_NOT_ENOUGH_MEMORY;
    } else if (Result == ERROR_SUCCESS && PlvNp_SameSite(Back, Target)) {
        Result = ERROR_SUCCESS;
    } else if (Result == ERROR_SUCCESS && strcmp(Location, "errors/erroract") == 0) {
        Result = WrongPassword;
    } else if (Result == ERROR_SUCCESS) {
        Result = PlvNp_GetSmAuthReason(Location, strlen(Location));
        if (Result != NoSuchUser) {
            Next->Url = PlvNp_NewUrl(Location);
            // PlainHeaders has nothing to fill in; passing it through "%s" makes a heap copy that
            // PlvNp_ClearRequest can free.
            Next->Headers = Format("%s", PlainHeaders);
            Result = Next->Url != nullptr && Next->Headers != nullptr ? SendPrepared : ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    PlvNp_FreeUrl(Back);
    PlvNp_Free(Decoded);
    PlvNp_Free(Type);
    PlvNp_Free(Location);
    return Result;
}

// The answer body in a warning box.
void PlvNp_ShowLoginFailed(HWND Window, const PlvNpAnswer* Answer)
{
    char* Text = (char*)PlvNp_Alloc(Answer->BodyLength + 1);
    if (Text == nullptr)
        return;
    // An answer without a body has length 0; the empty string gives memcpy a valid pointer in that
    // case too.
    memcpy(Text, Answer->Body != nullptr ? Answer->Body : "", Answer->BodyLength);
    Text[Answer->BodyLength] = 0;
    WCHAR* Wide = PlvNp_Utf8ToWideOwned(Text);
    if (Wide != nullptr)
        MessageBoxW(Window, Wide, u"Lumavault Drive - J5 Login Failed", MB_TOPMOST | MB_ICONWARNING);
    PlvNp_Free(Wide);
    PlvNp_Free(Text);
}

// Reached when a 200 page follows the login form, which means the login did not go through, so no
// path returns ERROR_SUCCESS. The first Set-Cookie header gives the reason; without one, the page
// itself is shown if there is a window.
DWORD PlvNp_CheckLoginCookie(HWND Window, const PlvNpAnswer* Answer)
{
    SIZE_T Cursor = 0;
    const char* Cookie;
    LONG Length = PlvNp_GetHeader(Answer->Headers, Answer->HeaderLength, "Set-Cookie", &Cookie, &Cursor);
    if (Length >= 0)
        return PlvNp_GetSmAuthReason(Cookie, (SIZE_T)Length);
    if (Window != NULL)
        PlvNp_ShowLoginFailed(Window, Answer);
    return NoLoginCookie;
}

char* PlvNp_BrowserHeaders(const char* Authorization)
{
    return Authorization != nullptr ? Format(AgentAuthorizationHeaders, UserAgent, Authorization)
                                    : Format(AgentHeaders, UserAgent);
}

// Next must be clear on entry. On success it holds a GET for the Location address and the result
// is SendPrepared, not ERROR_SUCCESS.
DWORD PlvNp_BuildRedirectRequest(const PlvNpAnswer* Answer, PlvNpRequest* Next)
{
    char* Location = PlvNp_GetHeaderCopy(Answer->Headers, Answer->HeaderLength, "Location");
    if (Location == nullptr)
        return ERROR_INVALID_PARAMETER;
    Next->Url = PlvNp_NewUrl(Location);
    Next->Headers = PlvNp_BrowserHeaders(nullptr);
    PlvNp_Free(Location);
    if (Next->Url == nullptr || Next->Headers == nullptr) {
        PlvNp_ClearRequest(Next);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return SendPrepared;
}

// Packs one request into a single block for the driver, sends it and copies the reply out. A
// request with a body, even an empty one, goes out as POST, otherwise as GET. On failure Answer is
// left cleared, so the caller has nothing to free.
DWORD PlvNp_HttpTransact(HANDLE Device, ULONGLONG Session, ULONG Flags, const PlvNpRequest* Request,
                         PlvNpAnswer* Answer)
{
    memset(Answer, 0, sizeof *Answer);
    const char* Target = Request->Url->Path[0] != 0 ? Request->Url->Path : "/";
    SIZE_T TargetLength = strlen(Target), HeaderLength = strlen(Request->Headers);
    SIZE_T BodyLength = Request->Body != nullptr ? strlen(Request->Body) : 0;
    bool WithBody = Request->Body != nullptr;
    SIZE_T Size = sizeof(PlvUserHttpRequest) + TargetLength + HeaderLength + 2 + (WithBody ? BodyLength + 1 : 0);
    // Besides limiting the request, this bound keeps the casts of the lengths and offsets to ULONG
    // exact.
    if (Size > 0xFFFFFF)
        return ERROR_INVALID_PARAMETER;
    auto* R = (PlvUserHttpRequest*)PlvNp_Alloc(Size);
    auto* Reply = (BYTE*)PlvNp_Alloc(ReplySize);
    if (R == nullptr || Reply == nullptr) {
        PlvNp_Free(R);
        PlvNp_Free(Reply);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    memset(R, 0, Size);
    R->Size = WithBody ? (ULONG)Size : (ULONG)sizeof(PlvUserHttpRequest);
    R->Session = Session;
    // The caller's 0x1 and 0x2 become 0x10 and 0x20, and are ignored for a request without a body.
    R->Flags = PLV_HTTPREQ_HEADER_FIELDS | (WithBody && (Flags & 0x1) ? 0x10 : 0) | (WithBody && (Flags & 0x2) ? 0x20 : 0);
    R->Kind = PLV_HTTPREQ_PREPARED;
    R->Command = WithBody ? PLV_HTTPREQ_COMMAND_POST : PLV_HTTPREQ_COMMAND_GET;
    char* Area = (char*)R + PLV_HTTPREQ_TEXT_AREA;
    R->Target = {(ULONG)TargetLength, 0};
    memcpy(Area, Target, TargetLength);
    R->Headers = {(ULONG)HeaderLength, (ULONG)TargetLength + 1};
    memcpy(Area + TargetLength + 1, Request->Headers, HeaderLength);
    if (WithBody) {
        // Offsets count from the text area, and the zeroed block supplies a terminator after each
        // part. With a 2-byte target and 10 bytes of headers, the headers start at 3 and the body
        // at 2 + 10 + 2 = 14.
        R->Body = {(ULONG)BodyLength, (ULONG)(TargetLength + HeaderLength + 2)};
        memcpy(Area + TargetLength + HeaderLength + 2, Request->Body, BodyLength);
    }
    DWORD Returned = ReplySize;
    DWORD Result = PlvNp_DeviceCall(Device, IOCTL_PLVMRX_HTTPREQUEST, R, (DWORD)Size, Reply, &Returned);
    PlvNp_FreeWiped(R, Size);
    const auto* A = (const PlvUserHttpReply*)Reply;
    // The driver's status is also not 0 for an HTTP error status; an answer
    // that carries one is the loop's to judge.
    if (Result == ERROR_SUCCESS && (Returned < sizeof(PlvUserHttpReply) || (A->Status != 0 && A->HttpStatus == 0)))
        Result = RequestFailed;
    if (Result == ERROR_SUCCESS) {
        SIZE_T Data = Returned - PLV_HTTPREPLY_DATA_AREA;
        const PlvUserHttpText* Parts[] = {&A->Header, &A->Body};
        char** Copies[] = {&Answer->Headers, &Answer->Body};
        SIZE_T* Lengths[] = {&Answer->HeaderLength, &Answer->BodyLength};
        for (int I = 0; I < 2 && Result == ERROR_SUCCESS; I++) {
            SIZE_T Offset = Parts[I]->Offset, Length = Parts[I]->Length;
            // The order matters: once Offset is known to lie within Data, the subtraction can't
            // wrap, as Offset + Length might. With Data 100 and Offset 90, a Length of 20 exceeds
            // the 10 bytes left and is refused.
            if (Offset > Data || Length > Data - Offset) {
                Result = RequestFailed;
                break;
            }
            *Copies[I] = (char*)PlvNp_Alloc(Length + 1);
            if (*Copies[I] == nullptr) {
                Result = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            memcpy(*Copies[I], Reply + PLV_HTTPREPLY_DATA_AREA + Offset, Length);
            (*Copies[I])[Length] = 0;
            *Lengths[I] = Length;
        }
        Answer->Status = A->HttpStatus;
    }
    // The reply may hold session cookies, so the full buffer is wiped and not just the part that
    // was returned.
    PlvNp_FreeWiped(Reply, ReplySize);
    if (Result != ERROR_SUCCESS)
        PlvNp_ClearAnswer(Answer);
    return Result;
}

// Opens the driver session on Url's site. *Session is 0 after any failure, which
// PlvNp_CloseLoginSession takes as nothing to close.
DWORD PlvNp_OpenLoginSession(HANDLE Device, PlvServerMap* Map, const PlvNpUrl* Url, ULONGLONG* Session)
{
    *Session = 0;
    PlvNp_ApplyProxySettings(Url->Base, Map);
    auto* Setup = (PlvUserHttpSetup*)PlvNp_Alloc(sizeof(PlvUserHttpSetup));
    if (Setup == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    memset(Setup, 0, sizeof *Setup);
    Setup->Size = sizeof *Setup;
    Setup->Map = *Map;
    // The driver gets a copy of Map with no state flags and at most the proxy access flag, so the
    // caller's login flags do not act on this session.
    Setup->Map.StateFlags = 0;
    Setup->Map.AccessFlags = Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY;
    DWORD Returned = sizeof *Session;
    DWORD Result = PlvNp_DeviceCall(Device, IOCTL_PLVMRX_OPENHTTPSESSION, Setup, sizeof *Setup, Session, &Returned);
    PlvNp_FreeWiped(Setup, sizeof *Setup);
    if (Result == ERROR_SUCCESS && Returned < sizeof *Session)
        Result = RequestFailed;
    if (Result != ERROR_SUCCESS)
        *Session = 0;
    return Result;
}

// Resets the handle to 0, so a second call does nothing.
void PlvNp_CloseLoginSession(HANDLE Device, ULONGLONG* Session)
{
    if (*Session == 0)
        return;
    DWORD Returned = 0;
    PlvNp_DeviceCall(Device, IOCTL_PLVMRX_CLOSEHTTPSESSION, Session, sizeof *Session, nullptr, &Returned);
    *Session = 0;
}

namespace {

// State of one login across its rounds. The run owns Device, Session, SessionSite and Next; Map,
// Target and Page belong to the caller and must outlive it.
struct LoginRun {
    HWND Window;
    PlvServerMap* Map;
    const PlvNpUrl* Target;
    const char* Page;
    SIZE_T PageLength;
    HANDLE Device;
    ULONGLONG Session;
    PlvNpUrl* SessionSite;
    PlvNpRequest Next;
};

// Steps 2 and 3 of one round: a session on the first request's site, then
// the exchanges until the login ends or must start again. *Posted tells
// whether the round posted a login form.
DWORD LoginRound(LoginRun* Run, bool* Posted)
{
    DWORD Result = PlvNp_OpenLoginSession(Run->Device, Run->Map, Run->Next.Url, &Run->Session);
    PlvNp_FreeUrl(Run->SessionSite);
    // Kept apart from Next.Url, which is given up after the first exchange, while the password
    // check still needs the session's site later.
    Run->SessionSite = Result == ERROR_SUCCESS ? PlvNp_NewUrl(Run->Next.Url->Text) : nullptr;
    if (Result == ERROR_SUCCESS)
        Result = Run->SessionSite != nullptr ? SendPrepared : ERROR_NOT_ENOUGH_MEMORY;
    bool SiteMinder = false;
    *Posted = false;
    ULONG Flags = 0;
    while (Result == SendPrepared) {
        PlvNpAnswer Answer;
        Result = PlvNp_HttpTransact(Run->Device, Run->Session, Flags, &Run->Next, &Answer);
        if (Result != ERROR_SUCCESS)
            break;
        PlvNpUrl* Current = Run->Next.Url;
        // The address is taken out before the request is cleared, because the login form's
        // relative action is resolved against it. It is freed at the end of the pass.
        Run->Next.Url = nullptr;
        PlvNp_ClearRequest(&Run->Next);
        Flags = 0;
        // The usual path: the challenge form is posted, a 200 brings the login form, its post
        // brings a 302, and PlvNp_SiteMinderStep ends the login.
        if (Answer.Status == 200 && !*Posted) {
            *Posted = true;
            Result = PlvNp_SubmitLoginForm(Run->Window, Run->Map, Run->Target, Run->SessionSite, Current, &Answer,
                                           &Run->Next);
            // Marks the next request as the credentials post. Flags is reset after each exchange,
            // so it applies to that one request.
            Flags = 0x1;
        } else if (Answer.Status == 200) {
            Result = SiteMinder ? UnexpectedAnswer : PlvNp_CheckLoginCookie(Run->Window, &Answer);
        } else if (Answer.Status == 302 && !SiteMinder) {
            SiteMinder = true;
            Result = PlvNp_SiteMinderStep(Run->Target, &Answer, &Run->Next);
            if (Result == SendPrepared) {
                PlvNpAnswer Page;
                // The error page is fetched just to be shown, so without a window no request is
                // sent. A failed fetch leaves Page already cleared.
                if (Run->Window != NULL && PlvNp_HttpTransact(Run->Device, Run->Session, 0, &Run->Next, &Page) == 0) {
                    if (Page.Status == 200)
                        PlvNp_ShowLoginFailed(Run->Window, &Page);
                    PlvNp_ClearAnswer(&Page);
                }
                PlvNp_ClearRequest(&Run->Next);
                Result = AccountDisabled;
            }
        } else {
            Result = UnexpectedAnswer;
        }
        PlvNp_FreeUrl(Current);
        PlvNp_ClearAnswer(&Answer);
    }
    return Result;
}

}

// Runs the whole login. On success *Session is an open driver session the caller must close; on
// failure it stays 0. Map may be changed in both cases: the proxy settings are applied to it, and
// prompting or refusal rewrites its credentials.
DWORD PlvNp_WebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                     ULONGLONG* Session)
{
    *Session = 0;
    Options &= ~0x1u;
    LoginRun Run = {Window, Map, Target, Page, strlen(Page), NULL, 0, nullptr, {}};
    DWORD Result = PlvNp_BuildChallengeRequest(Options, Page, Run.PageLength, &Run.Next);
    if (Result != ERROR_SUCCESS)
        return Result;
    Run.Device = PlvNp_OpenDevice();
    if (Run.Device == INVALID_HANDLE_VALUE) {
        PlvNp_ClearRequest(&Run.Next);
        return GetLastError();
    }
    for (;;) {
        bool Posted;
        Result = LoginRound(&Run, &Posted);
        // A refusal starts again only when it answered credentials: a front
        // end that refuses before any login form would be asked forever.
        if ((Result != NoSuchUser && Result != WrongPassword) || !Posted)
            break;
        // The front end refused the user or the password: the next login
        // form asks for them.
        WipeText(Map->WwwAuthUserName, 40);
        WipeText(Map->WwwAuthPassword, 40);
        // Only the forced-prompt flag survives into the new round; the flag that would offer the
        // refused user name is dropped too.
        Map->StateFlags &= 0x800;
        PlvNp_ClearRequest(&Run.Next);
        // The session is closed through the device handle, so this has to come before CloseHandle.
        PlvNp_CloseLoginSession(Run.Device, &Run.Session);
        CloseHandle(Run.Device);
        // If rebuilding the request fails, the cleanup below sees that the handle is gone and does
        // not close it twice.
        Run.Device = INVALID_HANDLE_VALUE;
        // The last round used up the first request, so it is built again from the challenge page.
        Result = PlvNp_BuildChallengeRequest(Options, Page, Run.PageLength, &Run.Next);
        if (Result != ERROR_SUCCESS)
            break;
        Run.Device = PlvNp_OpenDevice();
        if (Run.Device == INVALID_HANDLE_VALUE) {
            Result = GetLastError();
            break;
        }
    }
    // The internal code must not reach the caller, who gets an ordinary Win32 error number.
    if (Result == FormRefused)
        Result = NoSuchUser;
    // On success the session passes to the caller and stays open; otherwise it is closed while the
    // device handle is still valid.
    if (Result == ERROR_SUCCESS)
        *Session = Run.Session;
    else if (Run.Device != INVALID_HANDLE_VALUE)
        PlvNp_CloseLoginSession(Run.Device, &Run.Session);
    PlvNp_ClearRequest(&Run.Next);
    PlvNp_FreeUrl(Run.SessionSite);
    if (Run.Device != INVALID_HANDLE_VALUE)
        CloseHandle(Run.Device);
    return Result;
}

// The error texts of "Lumavault-Error" are compared whole and with case;
// they decide the status only for a 401 (and for a ranged read cut short
// under a 200), elsewhere they are kept as text.
#include "response.h"

#include "authparams.h"
#include "eventlog.h"
#include "logname.h"
#include "settings.h"
#include "siteminder.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Turns the raw outcome of an exchange into one final status plus the operation's result fields.
// PlvHttp_ProcessServerResponse looks up the reply headers, lets a product error text or a
// recognised sign-on page replace the incoming status, then stores schema version, cookies, date
// and server version whether or not the command succeeded. A sign-on reason is also kept in the
// connection's authentication parameters, so a later evaluation with the same parameters sees it
// again. The body and version readers do not depend on that evaluation and work on a reply alone.
struct ErrorTextRow {
    PCSTR Text;
    USHORT Reason;
    NTSTATUS Status;
};

const ErrorTextRow ErrorTexts[] = {
    {"Lumavault session has expired, please login again.", PLV_REASON_SESSION_EXPIRED, STATUS_NETWORK_SESSION_EXPIRED},
    {"Password is expired.", PLV_REASON_PASSWORD_EXPIRED, STATUS_PASSWORD_EXPIRED},
    {"Password must be changed at first login.", PLV_REASON_PASSWORD_MUST_CHANGE, STATUS_PASSWORD_MUST_CHANGE},
    {"Login failed 1", PLV_REASON_LOGIN_FAILED_1, STATUS_LOGON_FAILURE},
    {"Login failed 2", PLV_REASON_LOGIN_FAILED_2, STATUS_LOGON_FAILURE},
};

// Nine digits give at most 999999999, which fits a ULONG, so ReadPart cannot overflow.
constexpr ULONG VersionPartMax = 9;

HttpHeaderSet* ReplyHeaders(HttpExchange* Exchange)
{
    return Exchange->Response != NULL ? Exchange->Response->Headers : NULL;
}

// The value of a reply header; NULL when it is missing.
const AString* Field(HttpHeaderSet* Set, PCSTR Name)
{
    const AString* Value = NULL;
    if (Set == NULL || HeaderSet_Get(Set, Name, &Value, NULL) != 0)
        return NULL;
    return Value;
}

// A missing header leaves Target as it was, so a value from an earlier reply survives; the old
// text is released only once a replacement is known to exist.
void TakeField(HttpHeaderSet* Set, PCSTR Name, AString* Target)
{
    const AString* Value = Field(Set, Name);
    if (Value == NULL)
        return;
    AString_Free(Target);
    AString_AssignAnsi(Target, (PCANSI_STRING)Value);
}

// Maps a sign-on reason to a status. An expired session does not override
// STATUS_INSUFFICIENT_LOGON_INFO, so a login reply that lacked its handle keeps that status even
// when a login form was recognised. A reason without a case here passes Status through.
NTSTATUS StatusForReason(ULONG Reason, NTSTATUS Status)
{
    switch (Reason) {
    case SITEMINDER_REASON_PASSWORD_EXPIRED: return STATUS_PASSWORD_EXPIRED;
    case SITEMINDER_REASON_MUST_CHANGE: return STATUS_PASSWORD_MUST_CHANGE;
    case SITEMINDER_REASON_SESSION_EXPIRED:
        return Status == STATUS_INSUFFICIENT_LOGON_INFO ? Status : STATUS_NETWORK_SESSION_EXPIRED;
    default: return Status;
    }
}

// A decimal number of at most VersionPartMax digits at *Cursor; the cursor
// moves past it.
ULONG ReadPart(PCSTR* Cursor, PCSTR End)
{
    ULONG Value = 0;
    for (ULONG Digits = 0; *Cursor < End && Digits < VersionPartMax && **Cursor >= '0' && **Cursor <= '9'; Digits++)
        Value = Value * 10 + (ULONG)(*(*Cursor)++ - '0');
    return Value;
}

}

// "6.1.10" gives 0x60000 | 0x100 | 0x0A = 0x6010A, while "6" alone gives 0. The patch part is
// optional and counts as 0. Minor and patch keep only their low 8 bits, so a minor of 256 reads as
// 0.
ULONG PlvHttp_ReadVersionHeader(PlvHttpResponse* Response)
{
    const AString* Value = Field(Response != NULL ? Response->Headers : NULL, "Lumavault-Version");
    if (Value == NULL || Value->Buffer == NULL)
        return 0;
    PCSTR Cursor = Value->Buffer, End = Value->Buffer + Value->Length;
    ULONG Major = ReadPart(&Cursor, End);
    if (Cursor >= End || *Cursor != '.')
        return 0;
    Cursor++;
    ULONG Minor = ReadPart(&Cursor, End);
    ULONG Patch = 0;
    if (Cursor < End && *Cursor == '.') {
        Cursor++;
        Patch = ReadPart(&Cursor, End);
    }
    return Major << 16 | (Minor & 0xFF) << 8 | (Patch & 0xFF);
}

BOOLEAN PlvHttpResponse_GetMemoryBody(PlvHttpResponse* Response, PCSTR* Data, PULONG Length)
{
    *Data = NULL;
    *Length = 0;
    HttpBody* Body = Response != NULL ? Response->Body : NULL;
    if (Body == NULL)
        return FALSE;
    DataStream* Stream = Body->Stream;
    // A body record without a stream is an empty body, not a failure.
    if (Stream == NULL)
        return TRUE;
    if (Stream->FileSink != NULL || Stream->PrefetchSink != NULL)
        return FALSE;
    // Data points into the stream's own buffer, so it is good only as long as the response is, and
    // its end is given by Length.
    if (Stream->Buffer.Data != NULL && Stream->Buffer.Used != 0) {
        *Data = (PCSTR)Stream->Buffer.Data;
        *Length = Stream->Buffer.Used;
    }
    return TRUE;
}

HRESULT PlvHttp_GetResponseBody(HttpExchange* Exchange, AString* Text)
{
    // Text is initialised without being released, so the caller must free an earlier value first.
    // In return, Text is empty after every failure.
    AString_Init(Text);
    PlvHttpResponse* Response = Exchange->Response;
    PCSTR Body;
    ULONG Length;
    // Length is read only after PlvHttpResponse_GetMemoryBody has set it. The limit covers the
    // body alone: 16383 bytes pass and 16384 are refused, however long the header lines are.
    if (Response == NULL || Response->Headers == NULL || !PlvHttpResponse_GetMemoryBody(Response, &Body, &Length) ||
        Length >= PLV_RESPONSE_TEXT_MAX)
        return E_UNEXPECTED;
    // The text is built in a local string and handed over only when complete, so a failed append
    // leaves no half text in Text.
    AString Lines{};
    if (HeaderSet_Format(Response->Headers, &Lines) != 0 || (Length != 0 && !AString_Append(&Lines, Body, (LONG)Length))) {
        AString_Free(&Lines);
        return PLV_E_NO_MEMORY;
    }
    AString_MoveOwned(&Lines, Text);
    return 0;
}

NTSTATUS PlvHttp_ProcessServerResponse(PCSTR Name, ULONG Mode, NTSTATUS Status, HttpExchange* Exchange,
                                       PlvServerOp* Op)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "*** PROCESSING SERVER RESPONSE (%s) ***", Name);
    HttpHeaderSet* Set = ReplyHeaders(Exchange);
    // Without a response or header set the code is 0, which matches none of the status tests
    // below, and the header lookups then find nothing.
    LONG HttpStatus = Set != NULL ? Set->StatusCode : 0;
    PlvServerOpResult* Result = &Op->Result;
    ULONG Reason = 0;
    ULONG MethodWord = 0;

    if (Status != STATUS_SUCCESS) {
        const AString* Error = Field(Set, "Lumavault-Error");
        if (Error != NULL) {
            if (HttpStatus == 401 ||
                (HttpStatus == 200 && Op->Kind == PLVOP_READFILE && Status == STATUS_RECEIVE_PARTIAL)) {
                for (const ErrorTextRow& Row : ErrorTexts) {
                    if (AnsiStr_EqualStr((PCANSI_STRING)Error, Row.Text, FALSE)) {
                        Op->ReasonCode = Row.Reason;
                        Status = Row.Status;
                        break;
                    }
                }
            }
            AString_Free(&Result->ErrorText);
            AString_AssignAnsi(&Result->ErrorText, (PCANSI_STRING)Error);
        } else if (Status == STATUS_UNEXPECTED_NETWORK_ERROR && (HttpStatus == 200 || HttpStatus == 302) &&
                   PlvSiteMinder_CheckResponse(Exchange)) {
            // Reached only without a product error header: a 200 or 302 that the transport could
            // not accept turned out to be a sign-on page, so the caller sees an expired session
            // instead of a network error.
            Reason = SITEMINDER_REASON_SESSION_EXPIRED;
            MethodWord |= HTTP_AUTH_SITEMINDER_FORM;
            Status = STATUS_NETWORK_SESSION_EXPIRED;
        }
    } else if ((Mode & (PLV_REPLY_LOGIN | PLV_REPLY_NEEDS_HANDLE)) != 0) {
        // A reply that names the user comes from the product itself, so only one without that
        // header is checked for a sign-on page.
        if ((Mode & PLV_REPLY_LOGIN) != 0 && Field(Set, "Lumavault-User") == NULL &&
            PlvSiteMinder_CheckResponse(Exchange)) {
            MethodWord |= HTTP_AUTH_SITEMINDER_FORM;
            Reason = SITEMINDER_REASON_SESSION_EXPIRED;
            Op->ReasonCode = PLV_REASON_SITEMINDER_PAGE;
            Status = STATUS_NETWORK_SESSION_EXPIRED;
        }
        // The handle goes into every later request's header: an empty one
        // or one with control bytes counts as missing.
        const AString* Handle = Field(Set, "Lumavault-Handle");
        if (Handle != NULL && Handle->Length != 0 && HeaderText_IsClean((PCANSI_STRING)Handle)) {
            TakeField(Set, "Lumavault-Handle", &Result->UserHandle);
        } else {
            // Also replaces the expired-session status set just above. Reason keeps its value, and
            // StatusForReason later leaves this status alone.
            Status = STATUS_INSUFFICIENT_LOGON_INFO;
            // The form test is a second attempt, made only when the page check above gave no
            // reason.
            if ((Mode & PLV_REPLY_LOGIN) != 0 && Reason == 0 && PlvSiteMinder_IsLoginForm(Exchange)) {
                MethodWord |= HTTP_AUTH_SITEMINDER_FORM;
                Reason = SITEMINDER_REASON_SESSION_EXPIRED;
                Op->ReasonCode = PLV_REASON_SITEMINDER_PAGE;
            }
        }
    }

    // From here on the steps run for failed commands too.
    TakeField(Set, "Lumavault-Schema-Version", &Result->SchemaVersion);
    if (Set != NULL) {
        AString Cookies{};
        if (HeaderSet_GetSetCookie(Set, "Set-Cookie", &Cookies) == 0) {
            AString_Free(&Result->SetCookie);
            AString_MoveOwned(&Cookies, &Result->SetCookie);
        }
        AString_Free(&Cookies);
        LARGE_INTEGER Date{};
        const AString* DateText = Field(Set, "Date");
        if (DateText != NULL && HttpDate_ParseHeader((PCANSI_STRING)DateText, &Date))
            Op->ServerDate = Date.QuadPart;
    }

    // The method is taken from the operation only when the evaluation found none; a challenge from
    // the server goes before the parameters that were sent.
    if (MethodWord == 0)
        MethodWord = Op->ChallengeAuth != NULL ? Op->ChallengeAuth->AuthMethod
                     : Op->AuthParams != NULL  ? Op->AuthParams->AuthMethod
                                               : 0;
    HttpConnectParams* Params = Exchange->ConnectParams;
    // The connection's own method joins what the evaluation found, so that
    // a recognised front-end page is not forgotten.
    if (Params != NULL && Params->AuthParams != NULL)
        MethodWord |= Params->AuthParams->AuthMethod;
    if ((MethodWord & HTTP_AUTH_SITEMINDER_FORM) != 0 && Params != NULL) {
        // New parameters are made when the connection has none, so that the reason can be
        // remembered. Otherwise a reply without its own reason takes over the remembered one,
        // which then decides the status below.
        if (Params->AuthParams == NULL)
            Params->AuthParams = HttpAuthParams_New();
        else if (Reason == 0)
            Reason = Params->AuthParams->SiteMinderReason;
        Status = StatusForReason(Reason, Status);
        // The allocation above may have failed; the status is mapped all the same, but the reason
        // is not remembered.
        if (Params->AuthParams != NULL)
            Params->AuthParams->SiteMinderReason = Reason;
        // The page is kept as error text only when no text is there yet, so the server's own
        // message is not overwritten. If the body cannot be fetched, the text stays empty.
        if ((Reason == SITEMINDER_REASON_PASSWORD_EXPIRED || Reason == SITEMINDER_REASON_MUST_CHANGE ||
             Reason == SITEMINDER_REASON_SESSION_EXPIRED) &&
            Result->ErrorText.Length == 0) {
            AString_Free(&Result->ErrorText);
            PlvHttp_GetResponseBody(Exchange, &Result->ErrorText);
        }
        if (Reason > 0)
            SysLog_WriteEntryData(0, PLVMSG_SITEMINDER_CHALLENGE, Reason, Status, Op->Kind, 0, 0, 0, Op->Target,
                                  Str_Length(Op->Target), Op->ServerUrl.Buffer);
    }

    Op->ServerVersion = PlvHttp_ReadVersionHeader(Exchange->Response);
    Result->Status = Status;
    Result->HttpStatus = (USHORT)(HttpStatus > 0 ? HttpStatus : 0);
    if ((PlvEventLogOptions & EVENTLOG_POSTPROCESS_EVENTS) != 0) {
        // The step is logged counting from 1; 0 means the operation had no authentication
        // parameters.
        ULONG Step = Op->AuthParams != NULL ? Op->AuthParams->Step + 1 : 0;
        // One word carries two values: the cookie text's length in the upper 16 bits and the
        // reason code below. A length of 32 with reason 3 is logged as 0x200003.
        SysLog_WriteEntryData(0, PLVMSG_HTTP_POSTPROCESS_COMPLETED, (ULONG)HttpStatus, Status, Op->Kind, Step,
                              MethodWord, (ULONG)Result->SetCookie.Length << 16 | Op->ReasonCode, Op->Target,
                              Str_Length(Op->Target), Op->ServerUrl.Buffer);
    }
    return Status;
}

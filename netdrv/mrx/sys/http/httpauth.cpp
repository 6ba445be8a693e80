// The reading of 401/407 challenges into a connection's authentication
// record and into the session's server map.
#include "plvhttpclient.h"

#include "mapsession.h"
#include "pathutil.h"
#include "pool.h"
#include "servermap.h"
#include "textutil.h"
#include "trace.h"

namespace {

// The scheme bits a new challenge replaces.
constexpr ULONG CHALLENGE_BITS = HTTP_AUTH_BASIC | HTTP_AUTH_DIGEST | HTTP_AUTH_NTLM | HTTP_AUTH_NEGOTIATE |
                                 HTTP_AUTH_KERBEROS | HTTP_AUTH_REALM_KNOWN;
// Server-map access flags of an offered scheme.
constexpr ULONG MAP_ACCESS_NTLM_OFFERED = 0x1;
constexpr ULONG MAP_ACCESS_BASIC_OFFERED = 0x100010;

// Lets the scanners below do pointer arithmetic on a field whose buffer was never allocated. The
// caller's end pointer is this result plus Length, so a NULL buffer must go with a Length of 0.
PCSTR TextOf(const AString* Text)
{
    return Text->Buffer != NULL ? Text->Buffer : "";
}

// The scheme at the start of a challenge value and where its parameters begin.
struct SchemeName {
    PCSTR Name;
    ULONG Bit;
};
// A token that matches no row becomes HTTP_AUTH_OTHER. The bit of a scheme added here must also go
// into CHALLENGE_BITS, or it survives from one response to the next.
const SchemeName Schemes[] = {
    {"NTLM", HTTP_AUTH_NTLM},           {"Basic", HTTP_AUTH_BASIC},       {"Digest", HTTP_AUTH_DIGEST},
    {"Negotiate", HTTP_AUTH_NEGOTIATE}, {"Kerberos", HTTP_AUTH_KERBEROS},
};

BOOLEAN IsBlankOrControl(CHAR C)
{
    // Without the cast, a byte such as 0xE9 would be negative where CHAR is signed and would count
    // as a blank.
    return (UCHAR)C <= ' ';
}

// The scheme bit of the value (HTTP_AUTH_OTHER for an unknown one) and the
// text behind the scheme and its blanks.
ULONG ReadScheme(const AString* Value, PCSTR* Rest)
{
    PCSTR Text = TextOf(Value);
    PCSTR End = Text + Value->Length;
    while (Text < End && IsBlankOrControl(*Text))
        Text++;
    PCSTR Token = Text;
    // A comma also ends the token. For "Basic realm=x" the token is the five letters of "Basic"
    // and *Rest lands on the "r"; for a bare "NTLM" *Rest equals the end of the value.
    while (Text < End && !IsBlankOrControl(*Text) && *Text != ',')
        Text++;
    ULONG TokenLength = (ULONG)(Text - Token);
    while (Text < End && IsBlankOrControl(*Text))
        Text++;
    *Rest = Text;
    for (const SchemeName& Scheme : Schemes) {
        // Comparing lengths first keeps a longer token that merely begins with a known name, such
        // as "NTLMx", from matching.
        if (TokenLength == Str_Length(Scheme.Name) && Str_CompareN(Token, Scheme.Name, TokenLength, TRUE) == 0)
            return Scheme.Bit;
    }
    return HTTP_AUTH_OTHER;
}

// One NULL result covers both a missing response and a response without headers.
HttpHeaderSet* ResponseSet(PlvHttpResponse* Response)
{
    return Response != NULL ? Response->Headers : NULL;
}

// Reads one challenge field into the record.
BOOLEAN ReadChallenge(HttpAuthParams* Params, const AString* Value)
{
    PCSTR Rest;
    ULONG Bit = ReadScheme(Value, &Rest);
    PCSTR End = TextOf(Value) + Value->Length;
    if (Bit == HTTP_AUTH_NTLM) {
        // Dropped even when the new field carries no data: an empty ServerChallenge is how
        // HttpAuth_SelectMethod tells a bare NTLM offer from a real challenge. With several NTLM
        // fields the last one wins.
        AString_Free(&Params->ServerChallenge);
        if (Rest < End && !AString_Assign(&Params->ServerChallenge, Rest, (LONG)(End - Rest)))
            return FALSE;
        Params->AuthMethod |= HTTP_AUTH_NTLM;
    } else if (Bit == HTTP_AUTH_BASIC) {
        ANSI_STRING Realm;
        // Basic without a realm leaves the record's Basic bit unset, yet still returns TRUE, since
        // FALSE is kept for a failed copy.
        if (Str_FindNameValue(Rest, "realm", &Realm) >= 0) {
            AString_Free(&Params->Realm);
            if (!AString_AssignAnsi(&Params->Realm, &Realm))
                return FALSE;
            Params->AuthMethod |= HTTP_AUTH_BASIC | HTTP_AUTH_REALM_KNOWN;
        }
    } else {
        Params->AuthMethod |= Bit;
    }
    return TRUE;
}

// The realm text into the map's 40-character field (no terminator when full).
void SetMapRealm(PlvServerMap* Map, PCANSI_STRING Realm)
{
    // Clearing first terminates a shorter realm and removes the tail of a longer earlier one. The
    // conversion stops at the size of the field, so an overlong realm is cut.
    RtlZeroMemory(Map->WwwAuthRealm, sizeof(Map->WwwAuthRealm));
    ULONG Bytes = 0;
    RtlMultiByteToUnicodeN(Map->WwwAuthRealm, sizeof(Map->WwwAuthRealm), &Bytes, Realm->Buffer, Realm->Length);
}

}  // namespace

// ---- Challenges ----

NTSTATUS HttpAuth_SelectMethod(HttpClientSocket* Connection, PlvHttpResponse* Response)
{
    // On STATUS_RETRY the record stays on the connection, so its Step and origin bits carry over
    // to the next response; on success it passes to the header set.
    HttpHeaderSet* Set = ResponseSet(Response);
    if (Connection == NULL || Set == NULL || (Set->StatusCode != 401 && Set->StatusCode != 407))
        return STATUS_INVALID_PARAMETER;
    if (Connection->AuthParams == NULL) {
        Connection->AuthParams = HttpAuthParams_New();
        if (Connection->AuthParams == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
    } else {
        AString_Free(&Connection->AuthParams->ServerChallenge);
    }
    HttpAuthParams* Params = Connection->AuthParams;
    PCSTR FieldName;
    if (Set->StatusCode == 407) {
        Params->AuthMethod = (Params->AuthMethod | HTTP_AUTH_FROM_PROXY) & ~HTTP_AUTH_FROM_SERVER;
        FieldName = "Proxy-Authenticate";
    } else {
        if ((Params->AuthMethod & HTTP_AUTH_FROM_PROXY) != 0) {
            // The proxy let the request through: the web server's handshake starts anew.
            Params->Step = 0;
            Params->AuthMethod = (Params->AuthMethod & ~HTTP_AUTH_FROM_PROXY) | HTTP_AUTH_PROXY_DONE;
        }
        Params->AuthMethod |= HTTP_AUTH_FROM_SERVER;
        FieldName = "WWW-Authenticate";
    }
    // Must come before the loop, which only adds bits. The origin and PROXY_DONE bits set above
    // are not in the mask and survive.
    Params->AuthMethod &= ~CHALLENGE_BITS;

    for (LONG Index = HeaderSet_FindIndex(Set, FieldName, -1); Index >= 0;
         Index = HeaderSet_FindIndex(Set, FieldName, Index)) {
        const NameValue* Field = (const NameValue*)Set->Fields.Items[Index];
        if (!ReadChallenge(Params, &Field->Value))
            return STATUS_INSUFFICIENT_RESOURCES;
    }

    if ((Params->AuthMethod & HTTP_AUTH_NTLM) != 0) {
        if (Params->ServerChallenge.Length != 0) {
            // A challenge with data is answered once per handshake. The first finds Step 0, leaves
            // it at 1 and retries; a second finds 1 and falls through to the hand-over below.
            if (Params->Step++ == 0) {
                PlvLog_Text(TRACE_CRYPTO_AUTH, 3, "Responding to NTLM challenge");
                // NTLM authenticates the connection itself, so a bare offer is pointless to follow
                // on one about to close. Step stays 0 here, so the challenge with data that
                // follows still gets its retry. A bare offer from a web server with no proxy stage
                // before it falls through.
                return STATUS_RETRY;
            }
        } else if (!Set->CloseAfter && Params->Step == 0) {
            if ((Params->AuthMethod & HTTP_AUTH_FROM_PROXY) != 0) {
                PlvLog_Text(TRACE_CRYPTO_AUTH, 3, "Responding to NTLM challenge from proxy server");
                return STATUS_RETRY;
            }
            if ((Params->AuthMethod & HTTP_AUTH_PROXY_DONE) != 0) {
                PlvLog_Text(TRACE_CRYPTO_AUTH, 3, "Responding to NTLM challenge from web server");
                return STATUS_RETRY;
            }
        }
    }
    HttpAuthParams_Take(&Set->AuthParams, &Connection->AuthParams);
    return STATUS_SUCCESS;
}

// Reports NTLM and Basic only; other schemes are passed over. A 401 yields at least
// HTTP_AUTH_FROM_SERVER, while a 407 offering neither yields 0, the same as a response that is no
// challenge. Without a session map the bits are still returned.
ULONG HttpAuth_ParseChallenge(PlvHttpResponse* Response, PlvMapSession* Session, PlvDeviceState* State)
{
    HttpHeaderSet* Set = ResponseSet(Response);
    if (Set == NULL || (Set->StatusCode != 401 && Set->StatusCode != 407))
        return 0;
    ULONG Result = Set->StatusCode == 401 ? HTTP_AUTH_FROM_SERVER : 0;
    PCSTR FieldName = Set->StatusCode == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    // Other threads of the net root read the session's map under the lock.
    if (Map != NULL && State != NULL)
        ExAcquireFastMutex(&State->PlvGlobalLock);
    for (LONG Index = HeaderSet_FindIndex(Set, FieldName, -1); Index >= 0;
         Index = HeaderSet_FindIndex(Set, FieldName, Index)) {
        const AString* Value = &((const NameValue*)Set->Fields.Items[Index])->Value;
        PCSTR Rest;
        ULONG Bit = ReadScheme(Value, &Rest);
        if (Bit == HTTP_AUTH_NTLM) {
            Result |= HTTP_AUTH_NTLM;
            if (Map != NULL)
                Map->AccessFlags |= MAP_ACCESS_NTLM_OFFERED;
        } else if (Bit == HTTP_AUTH_BASIC) {
            Result |= HTTP_AUTH_BASIC;
            ANSI_STRING Realm;
            LONG RealmLength = Str_FindNameValue(Rest, "realm", &Realm);
            if (Map != NULL) {
                // A negative length means no realm was found, so Realm is not read and the map
                // keeps its earlier one.
                if (RealmLength >= 0)
                    SetMapRealm(Map, &Realm);
                if (RealmLength != 0)
                    Map->AccessFlags |= MAP_ACCESS_BASIC_OFFERED;
            }
        }
    }
    // Repeats the condition of the acquire. The loop has no early return; one added there would
    // have to release the mutex first.
    if (Map != NULL && State != NULL)
        ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

ULONG HttpAuth_ParseChallengeForContext(PlvHttpResponse* Response, _RX_CONTEXT* RxContext)
{
    return HttpAuth_ParseChallenge(Response, RxContext_GetMapSession(RxContext), PlvDevice);
}

// HTTP authentication: the credentials and handshake state of one exchange
// or connection, the credential record exchanged with user mode, the
// "Authorization" value, and the reading of 401/407 challenges.
#include "plvhttpclient.h"

#include "mapsession.h"
#include "ntlm.h"
#include "pathutil.h"
#include "pool.h"
#include "scramble.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Answers 401 and 407 challenges for Basic and NTLM. HttpAuth_SelectMethod reads the challenge
// fields into the connection's HttpAuthParams and either asks for a retry on that connection or
// moves the record to the response. HttpAuthParams_GetAuthResponse then turns the record into a
// header value, with Step choosing the NTLM message. The credential functions carry the same
// record to and from a flat buffer of seven counted texts. HttpAuth_ParseChallenge is separate: it
// reports the offered schemes and notes them in the server map without touching the handshake.
constexpr ULONG TRACE_AUTH = 0x8;
// AdminOptions: user mode builds the NTLM messages.
constexpr ULONG ADMIN_NTLM_IN_USER_MODE = 0x10000;
// The scheme bits a new challenge replaces.
constexpr ULONG CHALLENGE_BITS = HTTP_AUTH_BASIC | HTTP_AUTH_DIGEST | HTTP_AUTH_NTLM | HTTP_AUTH_NEGOTIATE |
                                 HTTP_AUTH_KERBEROS | HTTP_AUTH_REALM_KNOWN;
// Server-map access flags of an offered scheme.
constexpr ULONG MAP_ACCESS_NTLM_OFFERED = 0x1;
constexpr ULONG MAP_ACCESS_BASIC_OFFERED = 0x100010;
// Bytes in front of the text area. The string offsets in a record count from here, not from the
// start of the record.
constexpr ULONG HTTP_AUTH_RECORD_HEADER = FIELD_OFFSET(HttpAuthRecord, Data);

// The seven texts in the order of the credential record.
AString* RecordText(HttpAuthParams* Params, ULONG Index)
{
    // This order is the layout of the record, so changing it changes which text each descriptor
    // stands for. The index is not checked and must stay below HTTP_AUTH_RECORD_STRINGS.
    AString* Texts[HTTP_AUTH_RECORD_STRINGS] = {&Params->Workstation, &Params->ServerUrl, &Params->Realm,
                                                &Params->Domain,      &Params->User,      &Params->Password,
                                                &Params->ServerChallenge};
    return Texts[Index];
}

const AString* RecordText(const HttpAuthParams* Params, ULONG Index)
{
    // The cast only reuses the table above; the result is const again, so a const record stays
    // read-only for the caller.
    return RecordText(const_cast<HttpAuthParams*>(Params), Index);
}

PCSTR TextOf(const AString* Text)
{
    // An unset text has no buffer, so callers that need a C string get an empty one instead of a
    // null pointer.
    return Text->Buffer != NULL ? Text->Buffer : "";
}

// Frees a secret without leaving it in released pool memory.
void FreeSecret(AString* Text)
{
    // The wipe must come before the free, while the buffer still belongs to this string.
    if (Text->Buffer != NULL)
        memset(Text->Buffer, 0, Text->Length);
    AString_Free(Text);
}

// Replaces Target by a copy of Source.
BOOLEAN ReplaceText(AString* Target, const AString* Source, BOOLEAN Secret)
{
    // The copy is made before Target is touched, so a failed allocation leaves the old text in
    // place. An empty Source skips the allocation and leaves Target empty.
    AString Copy;
    AString_Init(&Copy);
    if (Source->Length != 0 && !AString_Assign(&Copy, Source->Buffer, Source->Length))
        return FALSE;
    // Secret tells whether the old text is wiped before its buffer goes back to the pool.
    if (Secret)
        FreeSecret(Target);
    else
        AString_Free(Target);
    AString_MoveOwned(&Copy, Target);
    return TRUE;
}

// The user's NTLM version words from the record's 8 bytes.
void VersionWords(const HttpAuthParams* Params, USHORT Words[4])
{
    // The low byte comes first in each pair: bytes 0x34, 0x12 give the word 0x1234. Combining
    // bytes avoids any demand on the alignment of the array.
    for (ULONG I = 0; I < 4; I++)
        Words[I] = (USHORT)(Params->Version[2 * I] | Params->Version[2 * I + 1] << 8);
}

BOOLEAN PrefixValue(PCSTR Prefix, AString* Message, AString* Value)
{
    // Message is used up on success and on failure alike, so the caller must not free or reuse it.
    // A Value that was only partly built is released before FALSE is returned.
    BOOLEAN Done = AString_Assign(Value, Prefix, -1) && AString_AppendAString(Value, Message);
    if (!Done)
        AString_Free(Value);
    AString_Free(Message);
    return Done;
}

BOOLEAN BasicResponse(HttpAuthParams* Params, AString* Value)
{
    // Both user and password are required, so an account with an empty password gets no Basic
    // value. The domain is optional.
    if (Params->User.Length == 0 || Params->Password.Length == 0)
        return FALSE;
    AString Plain;
    AString_Init(&Plain);
    BOOLEAN Built = TRUE;
    // With a domain the plain text is domain, backslash, user, colon, password: CORP, ann and pw
    // give the 11 characters CORP\ann:pw. Without a domain it starts at the user.
    if (Params->Domain.Length != 0)
        Built = AString_AppendAString(&Plain, &Params->Domain) && AString_Append(&Plain, "\\", 1);
    Built = Built && AString_AppendAString(&Plain, &Params->User) && AString_Append(&Plain, ":", 1) &&
            AString_AppendAString(&Plain, &Params->Password);
    AString Encoded;
    AString_Init(&Encoded);
    if (Built)
        Built = Base64_EncodeToAString(Plain.Buffer, Plain.Length, &Encoded) == S_OK;
    // Plain holds the password, so it is wiped whether or not the encoding worked, and before the
    // early return.
    FreeSecret(&Plain);
    if (!Built)
        return FALSE;
    BOOLEAN Done = AString_Assign(Value, "Basic ", -1) && AString_AppendAString(Value, &Encoded);
    // Base64 can be turned back into the password by anyone, so the encoded text is treated as a
    // secret too.
    FreeSecret(&Encoded);
    if (!Done)
        AString_Free(Value);
    return Done;
}

BOOLEAN NtlmResponse(HttpAuthParams* Params, AString* Value)
{
    USHORT Version[4];
    VersionWords(Params, Version);
    // The switch is read once per message. Both routes fill the same Message, so the code below
    // need not know which one built it.
    BOOLEAN ViaUserMode = (PlvAdminOptions & ADMIN_NTLM_IN_USER_MODE) != 0;
    // User mode keeps one security context per user and connection itself.
    ULONGLONG Context = 0;
    AString Message;
    AString_Init(&Message);
    BOOLEAN Built;
    if (Params->Step == 0) {
        Built = ViaUserMode ? Ntlm_GetNegotiateHeaderSspi(&Params->UserKey, Params->ConnectionId, &Context,
                                                       TextOf(&Params->Workstation), TextOf(&Params->Domain),
                                                       &Message)
                         : Ntlm_GetNegotiateHeader(Version, TextOf(&Params->Workstation), TextOf(&Params->Domain),
                                                   &Message);
    } else if (Params->Step == 1) {
        // Step 1 answers a server challenge, so without one there is nothing to compute from.
        // Message is still empty here, so returning leaves nothing behind.
        if (Params->ServerChallenge.Length == 0)
            return FALSE;
        // The old realm is dropped because the call below writes a new one into the same string.
        // The realm flag is then set only if that text is not empty.
        AString_Free(&Params->Realm);
        Built = ViaUserMode ? Ntlm_GetAuthenticateHeaderSspi(&Params->UserKey, Params->ConnectionId, &Context,
                                                          TextOf(&Params->Workstation), TextOf(&Params->Domain),
                                                          TextOf(&Params->User), TextOf(&Params->Password),
                                                          TextOf(&Params->ServerChallenge), &Message,
                                                          &Params->Realm)
                         : Ntlm_GetAuthenticateHeader(Version, TextOf(&Params->Workstation), TextOf(&Params->Domain),
                                                      TextOf(&Params->User), TextOf(&Params->Password),
                                                      TextOf(&Params->ServerChallenge), &Message, &Params->Realm);
        if (Params->Realm.Length != 0)
            Params->AuthMethod |= HTTP_AUTH_REALM_KNOWN;
    } else {
        // From step 2 on the authenticate message has already been used and another challenge came
        // back, so no further NTLM value is produced for this handshake.
        return FALSE;
    }
    if (!Built)
        return FALSE;
    return PrefixValue("NTLM ", &Message, Value);
}

// The scheme at the start of a challenge value and where its parameters begin.
struct SchemeName {
    PCSTR Name;
    ULONG Bit;
};
// Names are compared without regard to case and over their full length, so a longer token that
// merely begins with one of them does not match.
const SchemeName Schemes[] = {
    {"NTLM", HTTP_AUTH_NTLM},           {"Basic", HTTP_AUTH_BASIC},       {"Digest", HTTP_AUTH_DIGEST},
    {"Negotiate", HTTP_AUTH_NEGOTIATE}, {"Kerberos", HTTP_AUTH_KERBEROS},
};

BOOLEAN IsBlankOrControl(CHAR C)
{
    // The cast to UCHAR matters: a byte of 0x80 or above would be negative in a signed CHAR and
    // would count as a control character.
    return (UCHAR)C <= ' ';
}

// The scheme bit of the value (HTTP_AUTH_OTHER for an unknown one) and the
// text behind the scheme and its blanks.
ULONG ReadScheme(const AString* Value, PCSTR* Rest)
{
    // Reads up to the counted end and never relies on a terminator to stop. For "NTLM abc" the
    // token is the first 4 characters and Rest points at "abc"; for a bare "NTLM" Rest equals the
    // end, which is how callers see that no data followed.
    PCSTR Text = TextOf(Value);
    PCSTR End = Text + Value->Length;
    while (Text < End && IsBlankOrControl(*Text))
        Text++;
    PCSTR Token = Text;
    while (Text < End && !IsBlankOrControl(*Text) && *Text != ',')
        Text++;
    ULONG TokenLength = (ULONG)(Text - Token);
    while (Text < End && IsBlankOrControl(*Text))
        Text++;
    *Rest = Text;
    for (const SchemeName& Scheme : Schemes) {
        // The length test comes first, so the comparison covers exactly the token and the whole
        // name.
        if (TokenLength == Str_Length(Scheme.Name) && Str_CompareN(Token, Scheme.Name, TokenLength, TRUE) == 0)
            return Scheme.Bit;
    }
    return HTTP_AUTH_OTHER;
}

HttpHeaderSet* ResponseSet(PlvHttpResponse* Response)
{
    return Response != NULL ? Response->Headers : NULL;
}

// Reads one challenge field into the record.
BOOLEAN ReadChallenge(HttpAuthParams* Params, const AString* Value)
{
    PCSTR Rest;
    ULONG Bit = ReadScheme(Value, &Rest);
    // End is built from the same TextOf base that ReadScheme used, so Rest and End can be compared
    // even for an empty value.
    PCSTR End = TextOf(Value) + Value->Length;
    if (Bit == HTTP_AUTH_NTLM) {
        // The previous challenge goes first, so a bare NTLM field leaves the length at 0.
        // HttpAuth_SelectMethod uses that length to tell an offer from a real challenge.
        AString_Free(&Params->ServerChallenge);
        if (Rest < End && !AString_Assign(&Params->ServerChallenge, Rest, (LONG)(End - Rest)))
            return FALSE;
        Params->AuthMethod |= HTTP_AUTH_NTLM;
    } else if (Bit == HTTP_AUTH_BASIC) {
        ANSI_STRING Realm;
        // Basic counts as offered only when a realm is found; without one no bit is set. The realm
        // is a view into the field's text, so it is copied into the record.
        if (Str_FindNameValue(Rest, "realm", &Realm) >= 0) {
            AString_Free(&Params->Realm);
            if (!AString_AssignAnsi(&Params->Realm, &Realm))
                return FALSE;
            Params->AuthMethod |= HTTP_AUTH_BASIC | HTTP_AUTH_REALM_KNOWN;
        }
    } else {
        // Other schemes are only noted by their bit. HttpAuthParams_GetAuthResponse builds no
        // value for them.
        Params->AuthMethod |= Bit;
    }
    return TRUE;
}

// The realm text into the map's 40-character field (no terminator when full).
void SetMapRealm(PlvServerMap* Map, PCANSI_STRING Realm)
{
    // Clearing the whole field removes the rest of a longer earlier realm and terminates a shorter
    // new one. The conversion stops at the size of the field, so a realm of 50 single-byte
    // characters keeps its first 40.
    RtlZeroMemory(Map->WwwAuthRealm, sizeof(Map->WwwAuthRealm));
    ULONG Bytes = 0;
    RtlMultiByteToUnicodeN(Map->WwwAuthRealm, sizeof(Map->WwwAuthRealm), &Bytes, Realm->Buffer, Realm->Length);
}

} // namespace

// ---- Record lifetime ----

HttpAuthParams* HttpAuthParams_New()
{
    HttpAuthParams* Params = (HttpAuthParams*)Pool_Alloc(sizeof(HttpAuthParams), PLV_TAG_MISC);
    // The creator holds the first reference and gives it up through HttpAuthParams_Release or
    // passes it on with HttpAuthParams_Take.
    if (Params != NULL)
        Params->ReferenceCount = 1;
    return Params;
}

void HttpAuthParams_Destroy(HttpAuthParams* Params)
{
    if (Params == NULL)
        return;
    // The texts are wiped and freed before the structure is cleared, because clearing it first
    // would lose their buffer pointers. The reference count is not looked at, so this is for the
    // last owner or a record nobody else has seen.
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++)
        FreeSecret(RecordText(Params, I));
    memset(Params, 0, sizeof(*Params));
    Pool_Free(Params);
}

ULONG HttpAuthParams_Release(HttpAuthParams* Params)
{
    if (Params == NULL)
        return 0;
    // This is a plain decrement, not an interlocked one, so callers that share a record must
    // serialise their use of the count. The return value is the number of references left.
    ULONG Left = --Params->ReferenceCount;
    if (Left == 0)
        HttpAuthParams_Destroy(Params);
    return Left;
}

void HttpAuthParams_Assign(HttpAuthParams** Slot, HttpAuthParams* Params)
{
    if (Slot == NULL || Params == NULL)
        return;
    // The new reference is taken before the old one is dropped. If the slot already holds this
    // record with a count of 1, it goes to 2 and back to 1 instead of being destroyed.
    Params->ReferenceCount++;
    HttpAuthParams_Release(*Slot);
    *Slot = Params;
}

void HttpAuthParams_Take(HttpAuthParams** Slot, HttpAuthParams** Source)
{
    if (Slot == NULL || Source == NULL || Slot == Source)
        return;
    // The reference moves without a change of the count, and Source ends up NULL. An empty Source
    // therefore empties Slot as well, whereas HttpAuthParams_Assign ignores a null record.
    HttpAuthParams* Taken = *Source;
    *Source = NULL;
    HttpAuthParams_Release(*Slot);
    *Slot = Taken;
}

BOOLEAN HttpAuthParams_CopyStrings(HttpAuthParams* Target, const HttpAuthParams* Source)
{
    if (Target == NULL || Source == NULL)
        return FALSE;
    // Each replacement stands in front of "&& Done", so later texts are still tried after one
    // fails. FALSE thus means that some texts are new and the failed ones kept their old content.
    // The workstation and the server challenge are not copied.
    BOOLEAN Done = ReplaceText(&Target->ServerUrl, &Source->ServerUrl, FALSE);
    Done = ReplaceText(&Target->Realm, &Source->Realm, FALSE) && Done;
    Done = ReplaceText(&Target->Domain, &Source->Domain, FALSE) && Done;
    Done = ReplaceText(&Target->User, &Source->User, FALSE) && Done;
    Done = ReplaceText(&Target->Password, &Source->Password, TRUE) && Done;
    Target->UserKey = Source->UserKey;
    Target->ConnectionId = Source->ConnectionId;
    return Done;
}

NTSTATUS HttpAuthParams_Clone(const HttpAuthParams* Source, HttpAuthParams** Clone)
{
    if (Source == NULL || Clone == NULL)
        return STATUS_INVALID_PARAMETER;
    *Clone = NULL;
    HttpAuthParams* Copy = HttpAuthParams_New();
    if (Copy == NULL)
        return STATUS_NO_MEMORY;
    Copy->AuthMethod = Source->AuthMethod;
    Copy->Step = Source->Step;
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        const AString* Text = RecordText(Source, I);
        // Empty texts are skipped, since a zero length needs no buffer. On a failed copy the
        // unfinished clone is destroyed with the texts it already has, and the caller's pointer
        // stays NULL.
        if (Text->Length != 0 && !AString_Assign(RecordText(Copy, I), Text->Buffer, Text->Length)) {
            HttpAuthParams_Destroy(Copy);
            return STATUS_NO_MEMORY;
        }
    }
    *Clone = Copy;
    return STATUS_SUCCESS;
}

// ---- Credential record ----

NTSTATUS HttpAuthParams_ToCredential(HttpAuthParams* Params, const HttpAuthRecord* Record, ULONG RecordLength)
{
    // Only the fixed part has to be present here; the texts behind it are checked one by one
    // below.
    if (Params == NULL || Record == NULL || RecordLength < HTTP_AUTH_RECORD_HEADER)
        return STATUS_INVALID_PARAMETER;
    const UCHAR* Data = (const UCHAR*)Record + HTTP_AUTH_RECORD_HEADER;
    ULONG DataLength = RecordLength - HTTP_AUTH_RECORD_HEADER;
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        const HttpAuthStringDesc& Desc = Record->Strings[I];
        // The sum is formed in 32 bits so that it cannot wrap at 16: offset 65530 with length 10
        // gives 65540, which fails against a data length of 65535. All descriptors are checked
        // before anything is allocated.
        if ((ULONG)Desc.Offset + Desc.Length > DataLength || Desc.Length > ASTRING_MAX_LENGTH)
            return STATUS_INVALID_PARAMETER;
    }
    // The texts are collected in a local array first, so a failed allocation leaves Params exactly
    // as it was. Those already copied may include the password and are wiped.
    AString Texts[HTTP_AUTH_RECORD_STRINGS];
    AString_InitArray(Texts, HTTP_AUTH_RECORD_STRINGS);
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        const HttpAuthStringDesc& Desc = Record->Strings[I];
        if (Desc.Length != 0 && !AString_Assign(&Texts[I], (PCSTR)Data + Desc.Offset, Desc.Length)) {
            for (AString& Text : Texts)
                FreeSecret(&Text);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    Params->AuthMethod = Record->AuthMethod;
    Params->Step = Record->Step;
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        // From here nothing can fail. Each old text is wiped and the new buffer changes owner, so
        // the local array needs no cleanup afterwards.
        FreeSecret(RecordText(Params, I));
        AString_MoveOwned(&Texts[I], RecordText(Params, I));
    }
    return STATUS_SUCCESS;
}

NTSTATUS HttpAuthParams_FillReply(const HttpAuthParams* Params, HttpAuthRecord* Reply, ULONG ReplySize)
{
    if (Params == NULL || Reply == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG LastOffset = 0;
    // The first pass only measures, so a reply that is too small is left unwritten. Each text
    // takes its length plus a terminator: lengths 3, 0 and 5 get offsets 0, 4 and 5. Offsets only
    // grow, so checking the last one covers them all.
    ULONGLONG Size = sizeof(HttpAuthRecord);
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        LastOffset = (ULONG)(Size - sizeof(HttpAuthRecord));
        Size += RecordText(Params, I)->Length + 1u;
    }
    // Every offset must also fit its 16 bits.
    if (Size > ReplySize || LastOffset > MAXUSHORT)
        return STATUS_BUFFER_TOO_SMALL;
    PUCHAR Data = (PUCHAR)Reply + HTTP_AUTH_RECORD_HEADER;
    ULONG Offset = 0;
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        const AString* Text = RecordText(Params, I);
        Reply->Strings[I].Length = Text->Length;
        Reply->Strings[I].Offset = (USHORT)Offset;
        if (Text->Length != 0)
            memcpy(Data + Offset, Text->Buffer, Text->Length);
        // The terminator is not part of the stored length. It is written for empty texts too, so
        // every descriptor points at a valid C string.
        Data[Offset + Text->Length] = 0;
        Offset += Text->Length + 1u;
    }
    Reply->AuthMethod = Params->AuthMethod;
    Reply->Step = Params->Step;
    Reply->Size = (ULONG)Size;
    return STATUS_SUCCESS;
}

// ---- The authorization value ----

BOOLEAN HttpAuthParams_GetAuthResponse(HttpAuthParams* Params, AString* Value)
{
    if (Value == NULL)
        return FALSE;
    // Value is initialised before the remaining checks, so the caller has a valid empty string
    // after those failures. It must not own a buffer on entry, since nothing is freed here.
    AString_Init(Value);
    if (Params == NULL)
        return FALSE;
    PlvLog_Printf(TRACE_AUTH, 3,
                  "HttpAuthParams_GetAuthResponse: AuthMethod=%X; ChallengeLen=%d; RetryCount=%d; %s|%s\\%s (%d)",
                  Params->AuthMethod, (ULONG)Params->ServerChallenge.Length, Params->Step, TextOf(&Params->Realm),
                  TextOf(&Params->Domain), TextOf(&Params->User), (ULONG)Params->Password.Length);
    // Basic wins when a response offered both schemes, and a failure there does not fall back to
    // NTLM.
    if ((Params->AuthMethod & HTTP_AUTH_BASIC) != 0)
        return BasicResponse(Params, Value);
    if ((Params->AuthMethod & HTTP_AUTH_NTLM) == 0)
        return FALSE;
    return NtlmResponse(Params, Value);
}

// ---- Challenges ----

NTSTATUS HttpAuth_SelectMethod(HttpClientSocket* Connection, PlvHttpResponse* Response)
{
    HttpHeaderSet* Set = ResponseSet(Response);
    if (Connection == NULL || Set == NULL || (Set->StatusCode != 401 && Set->StatusCode != 407))
        return STATUS_INVALID_PARAMETER;
    if (Connection->AuthParams == NULL) {
        Connection->AuthParams = HttpAuthParams_New();
        if (Connection->AuthParams == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
    } else {
        // A challenge belongs to one response. Left in place, an old one would make a response
        // without challenge data look like the next handshake step.
        AString_Free(&Connection->AuthParams->ServerChallenge);
    }
    HttpAuthParams* Params = Connection->AuthParams;
    PCSTR FieldName;
    if (Set->StatusCode == 407) {
        // The two origin bits exclude each other, so the record names either the proxy or the
        // server as the source of the latest challenge.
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
    // The schemes of the earlier response are dropped before the fields are read. The origin bits
    // and HTTP_AUTH_PROXY_DONE are outside the mask and survive.
    Params->AuthMethod &= ~CHALLENGE_BITS;

    // A response may carry one field per scheme. The search starts at -1 and continues from the
    // last hit, and the bits of all fields add up in AuthMethod.
    for (LONG Index = HeaderSet_FindIndex(Set, FieldName, -1); Index >= 0;
         Index = HeaderSet_FindIndex(Set, FieldName, Index)) {
        const NameValue* Field = (const NameValue*)Set->Fields.Items[Index];
        if (!ReadChallenge(Params, &Field->Value))
            return STATUS_INSUFFICIENT_RESOURCES;
    }

    if ((Params->AuthMethod & HTTP_AUTH_NTLM) != 0) {
        if (Params->ServerChallenge.Length != 0) {
            // The first challenge finds Step 0, raises it to 1 and asks for a retry, for which
            // NtlmResponse builds the authenticate message. A further challenge finds 1, raises it
            // to 2 and falls through, which ends the retries here.
            if (Params->Step++ == 0) {
                PlvLog_Text(TRACE_AUTH, 3, "Responding to NTLM challenge");
                return STATUS_RETRY;
            }
        } else if (!Set->CloseAfter && Params->Step == 0) {
            // A bare NTLM offer starts the handshake at once only behind a proxy or after one.
            // NTLM authenticates the connection itself, so this needs one that stays open and a
            // handshake still at step 0.
            if ((Params->AuthMethod & HTTP_AUTH_FROM_PROXY) != 0) {
                PlvLog_Text(TRACE_AUTH, 3, "Responding to NTLM challenge from proxy server");
                return STATUS_RETRY;
            }
            if ((Params->AuthMethod & HTTP_AUTH_PROXY_DONE) != 0) {
                PlvLog_Text(TRACE_AUTH, 3, "Responding to NTLM challenge from web server");
                return STATUS_RETRY;
            }
        }
    }
    // The response now owns the record and the connection has none, so the next challenge on this
    // connection starts with a new record.
    HttpAuthParams_Take(&Set->AuthParams, &Connection->AuthParams);
    return STATUS_SUCCESS;
}

ULONG HttpAuth_ParseChallenge(PlvHttpResponse* Response, PlvMapSession* Session, PlvDeviceState* State)
{
    HttpHeaderSet* Set = ResponseSet(Response);
    if (Set == NULL || (Set->StatusCode != 401 && Set->StatusCode != 407))
        return 0;
    // A 401 with no known scheme still returns the server bit, while such a 407 returns 0, the
    // same as a response that is no challenge.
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
                // A negative result means no realm was found. The view is not used then, and the
                // map keeps the realm it had.
                if (RealmLength >= 0)
                    SetMapRealm(Map, &Realm);
                if (RealmLength != 0)
                    Map->AccessFlags |= MAP_ACCESS_BASIC_OFFERED;
            }
        }
    }
    // The condition must match the one at the acquire. Nothing in the loop returns early, so the
    // mutex is released on every path.
    if (Map != NULL && State != NULL)
        ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

ULONG HttpAuth_ParseChallengeForContext(PlvHttpResponse* Response, _RX_CONTEXT* RxContext)
{
    return HttpAuth_ParseChallenge(Response, RxContext_GetMapSession(RxContext), PlvDevice);
}

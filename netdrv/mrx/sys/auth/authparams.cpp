// The credentials and handshake state of one HTTP authentication, the
// credential record exchanged with user mode and the "Authorization" value.
#include "authparams.h"

#include "ntlm.h"
#include "pool.h"
#include "scramble.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

constexpr ULONG HTTP_AUTH_RECORD_HEADER = FIELD_OFFSET(HttpAuthRecord, Data);

// The seven texts in the order of the credential record.
AString* RecordText(HttpAuthParams* Params, ULONG Index)
{
    AString* Texts[HTTP_AUTH_RECORD_STRINGS] = {&Params->Workstation, &Params->ServerUrl, &Params->Realm,
                                                &Params->Domain,      &Params->User,      &Params->Password,
                                                &Params->ServerChallenge};
    return Texts[Index];
}

const AString* RecordText(const HttpAuthParams* Params, ULONG Index)
{
    return RecordText(const_cast<HttpAuthParams*>(Params), Index);
}

PCSTR TextOf(const AString* Text)
{
    return Text->Buffer != NULL ? Text->Buffer : "";
}

// Frees a secret without leaving it in released pool memory.
void FreeSecret(AString* Text)
{
    if (Text->Buffer != NULL)
        memset(Text->Buffer, 0, Text->Length);
    AString_Free(Text);
}

// Replaces Target by a copy of Source.
BOOLEAN ReplaceText(AString* Target, const AString* Source, BOOLEAN Secret)
{
    AString Copy;
    AString_Init(&Copy);
    if (Source->Length != 0 && !AString_Assign(&Copy, Source->Buffer, Source->Length))
        return FALSE;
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
    for (ULONG I = 0; I < 4; I++)
        Words[I] = (USHORT)(Params->Version[2 * I] | Params->Version[2 * I + 1] << 8);
}

BOOLEAN PrefixValue(PCSTR Prefix, AString* Message, AString* Value)
{
    BOOLEAN Done = AString_Assign(Value, Prefix, -1) && AString_AppendAString(Value, Message);
    if (!Done)
        AString_Free(Value);
    AString_Free(Message);
    return Done;
}

BOOLEAN BasicResponse(HttpAuthParams* Params, AString* Value)
{
    if (Params->User.Length == 0 || Params->Password.Length == 0)
        return FALSE;
    AString Plain;
    AString_Init(&Plain);
    BOOLEAN Built = TRUE;
    if (Params->Domain.Length != 0)
        Built = AString_AppendAString(&Plain, &Params->Domain) && AString_Append(&Plain, "\\", 1);
    Built = Built && AString_AppendAString(&Plain, &Params->User) && AString_Append(&Plain, ":", 1) &&
            AString_AppendAString(&Plain, &Params->Password);
    AString Encoded;
    AString_Init(&Encoded);
    if (Built)
        Built = Base64_EncodeToAString(Plain.Buffer, Plain.Length, &Encoded) == S_OK;
    FreeSecret(&Plain);
    if (!Built)
        return FALSE;
    BOOLEAN Done = AString_Assign(Value, "Basic ", -1) && AString_AppendAString(Value, &Encoded);
    FreeSecret(&Encoded);
    if (!Done)
        AString_Free(Value);
    return Done;
}

BOOLEAN NtlmResponse(HttpAuthParams* Params, AString* Value)
{
    USHORT Version[4];
    VersionWords(Params, Version);
    BOOLEAN ViaUserMode = (PlvAdminOptions & PLV_ADMIN_NTLM_IN_USER_MODE) != 0;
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
        if (Params->ServerChallenge.Length == 0)
            return FALSE;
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
        return FALSE;
    }
    if (!Built)
        return FALSE;
    return PrefixValue("NTLM ", &Message, Value);
}

}  // namespace

// ---- Record lifetime ----

HttpAuthParams* HttpAuthParams_New()
{
    HttpAuthParams* Params = (HttpAuthParams*)Pool_Alloc(sizeof(HttpAuthParams), PLV_TAG_MISC);
    if (Params != NULL)
        Params->ReferenceCount = 1;
    return Params;
}

void HttpAuthParams_Destroy(HttpAuthParams* Params)
{
    if (Params == NULL)
        return;
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++)
        FreeSecret(RecordText(Params, I));
    memset(Params, 0, sizeof(*Params));
    Pool_Free(Params);
}

ULONG HttpAuthParams_Release(HttpAuthParams* Params)
{
    if (Params == NULL)
        return 0;
    ULONG Left = --Params->ReferenceCount;
    if (Left == 0)
        HttpAuthParams_Destroy(Params);
    return Left;
}

void HttpAuthParams_Assign(HttpAuthParams** Slot, HttpAuthParams* Params)
{
    if (Slot == NULL || Params == NULL)
        return;
    Params->ReferenceCount++;
    HttpAuthParams_Release(*Slot);
    *Slot = Params;
}

void HttpAuthParams_Take(HttpAuthParams** Slot, HttpAuthParams** Source)
{
    if (Slot == NULL || Source == NULL || Slot == Source)
        return;
    HttpAuthParams* Taken = *Source;
    *Source = NULL;
    HttpAuthParams_Release(*Slot);
    *Slot = Taken;
}

BOOLEAN HttpAuthParams_CopyStrings(HttpAuthParams* Target, const HttpAuthParams* Source)
{
    if (Target == NULL || Source == NULL)
        return FALSE;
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
    if (Params == NULL || Record == NULL || RecordLength < HTTP_AUTH_RECORD_HEADER)
        return STATUS_INVALID_PARAMETER;
    const UCHAR* Data = (const UCHAR*)Record + HTTP_AUTH_RECORD_HEADER;
    ULONG DataLength = RecordLength - HTTP_AUTH_RECORD_HEADER;
    for (ULONG I = 0; I < HTTP_AUTH_RECORD_STRINGS; I++) {
        const HttpAuthStringDesc& Desc = Record->Strings[I];
        if ((ULONG)Desc.Offset + Desc.Length > DataLength || Desc.Length > ASTRING_MAX_LENGTH)
            return STATUS_INVALID_PARAMETER;
    }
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
    AString_Init(Value);
    if (Params == NULL)
        return FALSE;
    PlvLog_Printf(TRACE_CRYPTO_AUTH, 3,
                  "HttpAuthParams_GetAuthResponse: AuthMethod=%X; ChallengeLen=%d; RetryCount=%d; %s|%s\\%s (%d)",
                  Params->AuthMethod, (ULONG)Params->ServerChallenge.Length, Params->Step, TextOf(&Params->Realm),
                  TextOf(&Params->Domain), TextOf(&Params->User), (ULONG)Params->Password.Length);
    if ((Params->AuthMethod & HTTP_AUTH_BASIC) != 0)
        return BasicResponse(Params, Value);
    if ((Params->AuthMethod & HTTP_AUTH_NTLM) == 0)
        return FALSE;
    return NtlmResponse(Params, Value);
}

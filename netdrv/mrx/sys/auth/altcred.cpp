// The alternate credentials of a user and the credentials an HTTP
// authentication takes: alternate, stored or answered in the login dialog.
#include "altcred.h"

#include "authparams.h"

#include "config.h"
#include "credcache.h"
#include "k2u.h"
#include "pool.h"
#include "scramble.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"

namespace {

// A request that failed this often no longer takes stored credentials.
constexpr ULONG StoredCredentialTries = 2;
constexpr ULONG WwwAuthChars = 40;
constexpr ULONG AltCredPlainBytes = 512;

// Done is only ever cleared, so several calls can share one flag and a later success does not hide
// an earlier failure.
void SetRequestText(AString* Text, PCANSI_STRING Value, BOOLEAN* Done)
{
    AString_Free(Text);
    if (!AString_Assign(Text, Value->Buffer != NULL ? Value->Buffer : "", Value->Length))
        *Done = FALSE;
}

// A request text into a web-login field of the map (at most its width).
void SetMapField(WCHAR (&Field)[WwwAuthChars], const AString* Text)
{
    // Zeroing removes the tail of a longer earlier value. A text that fills all 40 characters
    // leaves no terminator, so readers must stop at the width.
    RtlZeroMemory(Field, sizeof Field);
    ULONG Written = 0;
    if (Text->Buffer != NULL)
        RtlUTF8ToUnicodeN(Field, sizeof Field, &Written, Text->Buffer, Text->Length);
}

BOOLEAN SetFromMapField(AString* Text, const WCHAR (&Field)[WwwAuthChars])
{
    ULONG Chars = 0;
    while (Chars < WwwAuthChars && Field[Chars] != 0)
        Chars++;
    AString_Free(Text);
    return AString_AssignWideUtf8(Text, Field, (LONG)Chars);
}

// Zeroes the whole capacity, not just the current length, so remains of a longer earlier text go
// too. A buffer the text does not own is left untouched.
void WipeText(AString* Text)
{
    if (Text->Buffer != NULL && Text->Owned)
        RtlZeroMemory(Text->Buffer, Text->MaximumLength);
    AString_Free(Text);
}

}  // namespace

// Fetches the user's AltCred value by SID and returns it still scrambled; AltCred_Read undoes
// that. An empty user name is refused before any lookup.
NTSTATUS AltCred_ReadText(PlvDeviceState* State, const SysuserId* Key, AString* Text)
{
    constexpr ULONG ValueBytes = 512;
    if (Key->Name[0] == 0)
        return STATUS_INVALID_PARAMETER;
    UCHAR Sid[SECURITY_MAX_SID_SIZE];
    ULONG SidLength;
    NTSTATUS Status = SysUser_GetSid(State, Key, Sid, &SidLength);
    if (!NT_SUCCESS(Status))
        return Status;
    // A setup block may carry any bytes as its SID.
    if (!RtlValidSid(Sid) || RtlLengthSid(Sid) != SidLength)
        return STATUS_INVALID_SID;
    WCHAR Value[ValueBytes / sizeof(WCHAR) + 1];
    Status = Config_ReadUserProductValue(Sid, u"AltCred", NULL, Value, sizeof Value);
    if (!NT_SUCCESS(Status))
        return Status;
    // The array has 257 characters and the read may fill them all; the zero at index 256 bounds
    // the text even if the stored value has no terminator.
    Value[ValueBytes / sizeof(WCHAR)] = 0;
    return AString_AssignWide(Text, Value, -1) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

BOOLEAN AltCred_SplitText(PCANSI_STRING Text, PCANSI_STRING Domain, AString* DomainOut, AString* UserOut,
                          AString* PasswordOut)
{
    // A user name cannot hold ':', a password can (and a backslash too): the
    // first ':' ends "domain\user" and the last backslash before it ends the
    // domain.
    ULONG Length = Text->Length;
    ULONG Colon = 0;
    while (Colon < Length && Text->Buffer[Colon] != ':')
        Colon++;
    if (Colon == Length)
        return FALSE;
    // Signed, because a ':' at index 0 starts the search at -1, which ends in the refusal below.
    LONG Slash = (LONG)Colon - 1;
    while (Slash >= 0 && Text->Buffer[Slash] != '\\')
        Slash--;
    if (Slash < 0)
        return FALSE;
    ANSI_STRING Found;
    Found.Buffer = Text->Buffer;
    Found.Length = Found.MaximumLength = (USHORT)Slash;
    // A null or empty Domain accepts whatever domain was found.
    if (Domain != NULL && Domain->Length != 0 && !AnsiStr_Equal(&Found, Domain, TRUE))
        return FALSE;
    // For "corp\ann:p:w\1" Colon is 8 and Slash is 4, giving domain "corp", user "ann" (8 - 4 - 1
    // = 3 characters) and password "p:w\1" (14 - 8 - 1 = 5).
    return AString_Assign(DomainOut, Text->Buffer, Slash) &&
           AString_Assign(UserOut, Text->Buffer + Slash + 1, (LONG)Colon - Slash - 1) &&
           AString_Assign(PasswordOut, Text->Buffer + Colon + 1, (LONG)(Length - Colon - 1));
}

// Reads, unscrambles and splits the user's alternate credentials, and touches Request only once
// all three have worked. Domain, if given, must match the stored one.
BOOLEAN AltCred_Read(PlvDeviceState* State, const SysuserId* Key, PCANSI_STRING Domain, HttpAuthParams* Request)
{
    AString Text, FoundDomain, User, Password;
    // All four are initialised before the first jump to Exit, which frees them whatever was
    // reached.
    AString_Init(&Text);
    AString_Init(&FoundDomain);
    AString_Init(&User);
    AString_Init(&Password);
    BOOLEAN Found = FALSE;
    ULONG PlainLength = 0;
    ANSI_STRING Plain;
    auto* PlainText = static_cast<PCHAR>(Pool_Alloc(AltCredPlainBytes, PLV_TAG_MISC));
    if (PlainText == NULL || !NT_SUCCESS(AltCred_ReadText(State, Key, &Text)) ||
        !NT_SUCCESS(Cred_UnscrambleBase64(Text.Buffer, PlainText, AltCredPlainBytes, &PlainLength)))
        goto Exit;
    Plain.Buffer = PlainText;
    // The text ends at the first zero byte or after 512 bytes, whichever comes first.
    Plain.Length = Plain.MaximumLength = (USHORT)Str_LengthMax(PlainText, AltCredPlainBytes);
    if (!AltCred_SplitText(&Plain, Domain, &FoundDomain, &User, &Password))
        goto Exit;
    Found = TRUE;
    // Domain may point at Request->Domain itself, as Cred_GetForServer passes it. The comparison
    // in AltCred_SplitText must therefore be over before this call frees and replaces that text.
    SetRequestText(&Request->Domain, &FoundDomain, &Found);
    SetRequestText(&Request->User, &User, &Found);
    SetRequestText(&Request->Password, &Password, &Found);
Exit:
    if (PlainText != NULL) {
        // The buffer may hold the password, so all of it is zeroed before it returns to the pool,
        // also when unscrambling or splitting failed.
        RtlZeroMemory(PlainText, AltCredPlainBytes);
        Pool_Free(PlainText);
    }
    WipeText(&Password);
    AString_Free(&User);
    AString_Free(&FoundDomain);
    AString_Free(&Text);
    return Found;
}

NTSTATUS Cred_GetForServer(PlvDeviceState* State, const SysuserId* Key, HttpAuthParams* Request)
{
    // Each method needs its own flag, and one match is enough: a request offering NTLM and Basic
    // qualifies when only PLV_ALTCRED_BASIC is set.
    BOOLEAN AltAllowed = ((Request->AuthMethod & HTTP_AUTH_NTLM) && (PlvAltCredAuthFlags & PLV_ALTCRED_NTLM)) ||
                         ((Request->AuthMethod & HTTP_AUTH_BASIC) && (PlvAltCredAuthFlags & PLV_ALTCRED_BASIC));
    if (AltAllowed && AltCred_Read(State, Key, Request->Domain.Length != 0 ? &Request->Domain : NULL, Request))
        return STATUS_SUCCESS;
    // Steps 0 and 1 may use stored credentials, step 2 and later may not. The alternate
    // credentials above have no such limit.
    if (Request->Step < StoredCredentialTries && Cred_GetForRealm(State, Key, Request))
        return STATUS_SUCCESS;
    return STATUS_UNSUCCESSFUL;
}

// Tries the credentials on hand first, if StoredAllowed, and otherwise passes the request through
// the session's server map to the login dialog and reads the answers back from the same fields.
NTSTATUS Cred_GetOrPrompt(PlvDeviceState* State, PlvMapSession* Session, HttpAuthParams* Request,
                          BOOLEAN StoredAllowed)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_BAD_NETWORK_NAME;
    if (!(Request->AuthMethod & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)))
        return STATUS_UNSUCCESSFUL;
    // A hit without a user name or password does not count. The request then goes on to the
    // dialog, and a user name already found is offered there through the map.
    if (StoredAllowed && NT_SUCCESS(Cred_GetForServer(State, &Session->ServerMap->SysuserId, Request)) &&
        Request->User.Length != 0 && Request->Password.Length != 0)
        return STATUS_SUCCESS;
    PlvServerMap* Map = Session->ServerMap;
    SetMapField(Map->WwwAuthRealm, &Request->Realm);
    SetMapField(Map->WwwAuthDomain, &Request->Domain);
    SetMapField(Map->WwwAuthUserName, &Request->User);
    // Raised after the fields are filled; both ways out below lower it again.
    Map->StateFlags |= SERVERMAP_STATE_PROMPT;
    if (!PlvK2U_PromptSwitch || !NT_SUCCESS(PlvK2U_LoginDlg(State, Session))) {
        // The channel may have replaced the session's map.
        if (Session->ServerMap != NULL)
            Session->ServerMap->StateFlags &= ~SERVERMAP_STATE_PROMPT;
        return STATUS_UNSUCCESSFUL;
    }
    Map = Session->ServerMap;
    // The chain stops at the first text that cannot be copied, so on failure the later ones keep
    // their old values. The state flag is still cleared.
    BOOLEAN Done = SetFromMapField(&Request->Realm, Map->WwwAuthRealm) &&
                   SetFromMapField(&Request->Domain, Map->WwwAuthDomain) &&
                   SetFromMapField(&Request->User, Map->WwwAuthUserName) &&
                   SetFromMapField(&Request->Password, Map->WwwAuthPassword);
    Request->AuthMethod &= ~HTTP_AUTH_REALM_KNOWN;
    Map->StateFlags &= ~SERVERMAP_STATE_PROMPT;
    return Done ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// The credential and NTLM codes. Every handler works on a pool copy of its
// request (the output shares the buffer), refuses another user's request
// before it looks anything up, and answers passwords only to their owner or
// the system account.
#include "ioctl.h"

#include "altcred.h"
#include "authparams.h"
#include "digest.h"
#include "scramble.h"
#include "credcache.h"
#include "ntlm.h"
#include "pool.h"
#include "textutil.h"

namespace {

// A zeroed copy of the input one NUL longer; the caller frees it with FreeCopy.
PUCHAR CopyIn(const PlvIoctlCall* C)
{
    // Two bytes more than the input, so a text that runs to the end of the request still has room
    // for a UTF-16 NUL after it.
    auto* Copy = (PUCHAR)Pool_Alloc(C->InLength + 2, PLV_TAG_MISC);
    if (Copy != NULL)
        RtlCopyMemory(Copy, C->In, C->InLength);
    return Copy;
}

// Length must be the InLength that CopyIn saw: the wipe covers the same Length + 2 bytes that were
// allocated. Copy must not be NULL, so the handlers return early when CopyIn fails.
void FreeCopy(PUCHAR Copy, ULONG Length)
{
    RtlZeroMemory(Copy, Length + 2);
    Pool_Free(Copy);
}

// The UTF-16 slot of Chars characters as a terminated text.
void SlotText(const WCHAR* Slot, ULONG Chars, PWCHAR Text)
{
    // Text needs Chars + 1 elements, because a slot filled to its last character has no NUL of its
    // own. A 40-character slot therefore goes into a 41-element array.
    ULONG n = 0;
    while (n < Chars && Slot[n] != 0) {
        Text[n] = Slot[n];
        n++;
    }
    Text[n] = 0;
}

// A narrow text into a fixed field: empty when it does not fit.
void PutName(PCHAR Field, const AString& Text)
{
    // Only the text's bytes are written, so the caller must hand in a zeroed field. The strict
    // comparison leaves at least one zero byte as the terminator; a longer text is dropped whole
    // rather than cut into a different name.
    if (Text.Buffer != NULL && Text.Length < PLV_CRED_TEXT_BYTES)
        RtlCopyMemory(Field, Text.Buffer, Text.Length);
}

}  // namespace

// Passes the call's fields on one by one; the callee reports its byte count straight into
// Information.
NTSTATUS PlvIoctlGetUserCred(PlvIoctlCall* C)
{
    return PlvIoctl_GetUserCred(C->State, C->Caller, C->In, C->InLength, C->Out, C->OutLength, &C->Information);
}

NTSTATUS PlvIoctlParseChal(PlvIoctlCall* C)
{
    return PlvIoctl_ParseChal(C->State, C->Caller, C->In, C->InLength, C->Out, C->OutLength, &C->Information);
}

// Builds the client's next authentication value, NTLM or Basic, from the stored credential and
// answers with the credential entry, the value's length and the value. All failures after the copy
// leave through Exit, which wipes whatever was built so far.
NTSTATUS PlvIoctlRespChal(PlvIoctlCall* C)
{
    PUCHAR Copy = CopyIn(C);
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* Request = (PlvChallengeRequest*)Copy;
    NTSTATUS Status = STATUS_SUCCESS;
    PlvAuthRecord* Record = NULL;
    AString Value, Target;
    AString_Init(&Value);
    AString_Init(&Target);
    WCHAR WindowsUser[41];
    SysuserId Key;
    SlotText(Request->WindowsUserName, 40, WindowsUser);
    // The key comes from the name in the request, with no domain given, and the caller is then
    // checked against it before any credential is fetched.
    UserKey_FromName(&Key, NULL, WindowsUser);
    if (Request->ChallengeLength > C->InLength - PLV_CHALLENGE_HEADER) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Key)) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    if (!NT_SUCCESS(Cred_BuildAuthRecord(C->State, Request, &Record))) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    {
        // The enclosing block ends before Exit because C++ forbids a goto into the scope of an
        // initialised variable.
        PlvCredEntry& Entry = Record->Entry;
        // NTLM wins when both type bits are set; a request with neither bit is refused below.
        if ((Request->Entry.Type & PLV_CRED_NTLM) != 0) {
            USHORT Version[4];
            RtlCopyMemory(Version, Record->NtlmVersion, sizeof Version);
            // A challenge in the request means the server has already answered, so the
            // authenticate message is due. With a zero length the exchange is just starting and
            // the negotiate message is built, which needs no password and leaves Target empty.
            BOOLEAN Built = Request->ChallengeLength != 0
                                ? Ntlm_GetAuthenticateHeader(Version, Record->Workstation, Entry.Domain, Entry.User,
                                                             Entry.Password, (PCSTR)Request->Challenge, &Value, &Target)
                                : Ntlm_GetNegotiateHeader(Version, Record->Workstation, Entry.Domain, &Value);
            if (!Built) {
                Status = STATUS_UNSUCCESSFUL;
                goto Exit;
            }
            // The target name from the challenge replaces the stored realm. If it is missing or
            // too long for the field, the stored realm stays.
            if (Target.Buffer != NULL && Target.Length < PLV_CRED_TEXT_BYTES) {
                RtlZeroMemory(Entry.Realm, sizeof Entry.Realm);
                RtlCopyMemory(Entry.Realm, Target.Buffer, Target.Length);
            }
        } else if ((Request->Entry.Type & PLV_CRED_BASIC) != 0) {
            AString Plain;
            AString_Init(&Plain);
            // Domain CORP, user ann and password pw give "CORP\ann:pw"; without a domain the text
            // is "ann:pw".
            BOOLEAN Formatted = Entry.Domain[0] != 0
                                    ? AString_Printf(&Plain, 0xFFFF, "%s\\%s:%s", Entry.Domain, Entry.User, Entry.Password)
                                    : AString_Printf(&Plain, 0xFFFF, "%s:%s", Entry.User, Entry.Password);
            HRESULT Encoded = Formatted ? Base64_EncodeToAString(Plain.Buffer, Plain.Length, &Value) : E_FAIL;
            // The text holds the password in clear, so it is wiped before its buffer goes back,
            // whether or not the encoding worked.
            if (Plain.Buffer != NULL)
                RtlZeroMemory(Plain.Buffer, Plain.Length);
            AString_Free(&Plain);
            if (Encoded != S_OK) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
                goto Exit;
            }
        } else {
            Status = STATUS_INVALID_PARAMETER;
            goto Exit;
        }
        // Checked before the output is touched, so a short buffer fails with Information left
        // alone.
        if (C->OutLength < Value.Length + PLV_RESPCHAL_MIN_OUT) {
            Status = STATUS_BUFFER_OVERFLOW;
            goto Exit;
        }
        // Out is the caller's input buffer too. Clearing it is possible here because Request
        // points into the copy, and it keeps old request bytes from following the value.
        RtlZeroMemory(C->Out, C->OutLength);
        RtlCopyMemory(C->Out, &Entry, sizeof Entry);
        ULONG Length = Value.Length;
        RtlCopyMemory((PUCHAR)C->Out + sizeof Entry, &Length, sizeof Length);
        RtlCopyMemory((PUCHAR)C->Out + PLV_RESPCHAL_VALUE_OFFSET, Value.Buffer, Length);
        // Counts the whole buffer, zero tail included; the reader finds the value's end from the
        // ULONG stored after the entry.
        C->Information = C->OutLength;
    }
Exit:
    // The record carries the password, and Value is derived from it, so both are zeroed before
    // they are freed.
    if (Record != NULL) {
        RtlZeroMemory(Record, sizeof *Record);
        Pool_Free(Record);
    }
    if (Value.Buffer != NULL)
        RtlZeroMemory(Value.Buffer, Value.Length);
    AString_Free(&Value);
    AString_Free(&Target);
    FreeCopy(Copy, C->InLength);
    return Status;
}

NTSTATUS PlvIoctlGetWebUserCred(PlvIoctlCall* C)
{
    PUCHAR Copy = CopyIn(C);
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* Request = (const HttpAuthRecord*)Copy;
    NTSTATUS Status;
    // Set before the first goto, since Exit tests it to decide whether there is anything to
    // release.
    HttpAuthParams* Params = NULL;
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Request->UserKey)) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    Params = HttpAuthParams_New();
    if (Params == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // Params carries the request through three steps: it is filled from the record, completed by
    // the lookup for that user, then written out as the reply. Each step runs only if the one
    // before succeeded.
    Status = HttpAuthParams_ToCredential(Params, Request, C->InLength);
    if (NT_SUCCESS(Status))
        Status = Cred_GetForServer(C->State, &Request->UserKey, Params);
    if (NT_SUCCESS(Status)) {
        RtlZeroMemory(C->Out, C->OutLength);
        Status = HttpAuthParams_FillReply(Params, (HttpAuthRecord*)C->Out, C->OutLength);
        // The reply states its own size, so Information takes that rather than the full output
        // length.
        if (NT_SUCCESS(Status))
            C->Information = ((const HttpAuthRecord*)C->Out)->Size;
    }
Exit:
    if (Params != NULL)
        HttpAuthParams_Release(Params);
    FreeCopy(Copy, C->InLength);
    return Status;
}

// Summarises an NTLM message, given raw (Form 0) or as Base64 text (Form 1). No user check is
// made, as the answer comes from the request's own bytes and no stored credential is read.
NTSTATUS PlvIoctlParseResp(PlvIoctlCall* C)
{
    PUCHAR Copy = CopyIn(C);
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* Request = (const PlvNtlmParseRequest*)Copy;
    const UCHAR* Message = Copy + offsetof(PlvNtlmParseRequest, Message);
    ULONG Room = C->InLength - offsetof(PlvNtlmParseRequest, Message);
    PlvNtlmSummary Summary = {};
    AString Workstation, Domain, User;
    AString_Init(&Workstation);
    AString_Init(&Domain);
    AString_Init(&User);
    UCHAR Version[8] = {};
    NTSTATUS Status = STATUS_SUCCESS;
    HRESULT Result;
    // Length is only bounded for the raw form; the text form ignores it and measures up to the
    // NUL.
    if (Request->Form > 1 || (Request->Form == 0 && Request->Length > Room)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Request->Form == 1) {
        // The text must end inside the input.
        ULONG Length = 0;
        while (Length < Room && Message[Length] != 0)
            Length++;
        if (Length == Room) {
            Status = STATUS_INVALID_PARAMETER;
            goto Exit;
        }
        Result = Ntlm_ParseNegotiateBase64((PCSTR)Message, Length, &Workstation, &Domain,
                                           &Summary.NegotiateFlags, Version);
        Summary.MessageType = 1;
        // Only E_FAIL leads to a second try as an authenticate message. Another error from the
        // negotiate parser stands and ends in STATUS_INVALID_PARAMETER.
        if (Result == E_FAIL) {
            Result = Ntlm_ParseAuthenticateBase64((PCSTR)Message, Length, &Workstation, &Domain, &User,
                                                  Summary.LmResponse, Summary.NtResponse, &Summary.NegotiateFlags);
            Summary.MessageType = 3;
        }
    } else {
        Result = Ntlm_ParseNegotiate(Message, Request->Length, &Workstation, &Domain, &Summary.NegotiateFlags,
                                     Version);
        Summary.MessageType = 1;
        if (Result == E_FAIL) {
            Result = Ntlm_ParseAuthenticate(Message, Request->Length, &Workstation, &Domain, &User,
                                            Summary.LmResponse, Summary.NtResponse, &Summary.NegotiateFlags);
            Summary.MessageType = 3;
        }
    }
    if (Result != S_OK) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // Only the negotiate parsers fill Version, so for type 3 the product fields stay zero. The
    // build is little-endian: bytes 97 and 74 give 97 + 74 * 256 = 19041.
    if (Summary.MessageType == 1) {
        Summary.ProductMajor = Version[0];
        Summary.ProductMinor = Version[1];
        Summary.ProductBuild = (USHORT)(Version[2] | Version[3] << 8);
        Summary.Revision = Version[7];
    }
    PutName(Summary.Workstation, Workstation);
    PutName(Summary.Domain, Domain);
    PutName(Summary.UserName, User);
    RtlCopyMemory(C->Out, &Summary, sizeof Summary);
    C->Information = sizeof Summary;
Exit:
    AString_Free(&Workstation);
    AString_Free(&Domain);
    AString_Free(&User);
    FreeCopy(Copy, C->InLength);
    return Status;
}

/*
 * Builds and parses the three NTLM messages, computes the responses to a server challenge and
 * turns messages into base64 text. Ntlm_GetNegotiateHeader starts an exchange;
 * Ntlm_GetAuthenticateHeader parses the challenge, picks the protocol revision and goes through
 * Ntlm_AuthenticateToAString to one of two message builders. The Sspi variants obtain their
 * messages from PlvK2U.UserAuth instead. On a separate path, PlvIoctl_ParseChal turns a challenge
 * into a record and completes it from the user's credential cache. Messages are built in pool
 * blocks, which pass to the caller or are freed by EncodeMessage.
 */
#include "ntlm.h"

#include "credcache.h"
#include "devstate.h"
#include "digest.h"
#include "k2u.h"
#include "pathutil.h"
#include "pool.h"
#include "scramble.h"
#include "textutil.h"
#include "trace.h"

// NTLMv1 needs single DES, which the TLS library still offers through its
// deprecated DES interface; the client challenge comes from its generator,
// which draws on the operating system's entropy.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/rand.h>


namespace {

// Every message: the signature, then its type as a 32-bit number at
// MESSAGE_TYPE; all numbers little-endian. A field is a 16-bit length, a
// 16-bit maximum length and a 32-bit offset of its bytes in the message.
constexpr UCHAR Signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr ULONG MESSAGE_TYPE = 8;
constexpr ULONG TYPE_NEGOTIATE = 1;
constexpr ULONG TYPE_CHALLENGE = 2;
constexpr ULONG TYPE_AUTHENTICATE = 3;
// Both count from the start of the field; its length comes first, at 0.
constexpr ULONG FIELD_MAXIMUM = 2;
constexpr ULONG FIELD_BUFFER = 4;
// NEGOTIATE: flags, domain and workstation fields, the version behind the
// header when it is sent.
constexpr ULONG NEGOTIATE_FLAGS = 12;
constexpr ULONG NEGOTIATE_DOMAIN = 16;
constexpr ULONG NEGOTIATE_WORKSTATION = 24;
constexpr ULONG NEGOTIATE_HEADER = 32;
// CHALLENGE: target name field, flags, the server challenge; the long form
// adds eight reserved bytes and the target-info field.
constexpr ULONG CHALLENGE_TARGET_NAME = 12;
constexpr ULONG CHALLENGE_FLAGS = 20;
constexpr ULONG CHALLENGE_SERVER_CHALLENGE = 24;
constexpr ULONG CHALLENGE_TARGET_INFO = 40;
constexpr ULONG CHALLENGE_MIN = 32;
// The target-info field takes bytes 40 to 47 and eight more bytes follow it, so 56 is the first
// place for payload in the long form. The parsers take a target name at or beyond this offset as
// the sign that the target-info field is there.
constexpr ULONG CHALLENGE_LONG = 56;
// AUTHENTICATE: the LM and NT responses, domain, user, workstation and
// session-key fields, flags; the general form adds the version and a MIC.
constexpr ULONG AUTHENTICATE_LM = 12;
constexpr ULONG AUTHENTICATE_NT = 20;
constexpr ULONG AUTHENTICATE_DOMAIN = 28;
constexpr ULONG AUTHENTICATE_USER = 36;
constexpr ULONG AUTHENTICATE_WORKSTATION = 44;
constexpr ULONG AUTHENTICATE_SESSION_KEY = 52;
constexpr ULONG AUTHENTICATE_FLAGS = 60;
constexpr ULONG AUTHENTICATE_HEADER = 64;
// The version takes bytes 64 to 71 and the MIC 72 to 87. In the short form the payload starts here
// instead.
constexpr ULONG AUTHENTICATE_VERSION = AUTHENTICATE_HEADER;
// Header, version and MIC of the general form.
constexpr ULONG AUTHENTICATE_LONG = 88;
// The payload fields of an AUTHENTICATE message in the order of its payload.
constexpr ULONG AuthenticateFields[] = {AUTHENTICATE_DOMAIN, AUTHENTICATE_USER, AUTHENTICATE_WORKSTATION,
                                        AUTHENTICATE_LM, AUTHENTICATE_NT, AUTHENTICATE_SESSION_KEY};
// The NTLMv2 blob: two version bytes, reserved bytes, the time, the client
// challenge, four reserved bytes, the target info and four zero bytes.
constexpr ULONG BLOB_TIME = 8;
constexpr ULONG BLOB_CLIENT_CHALLENGE = 16;
constexpr ULONG BLOB_TARGET_INFO = 28;
constexpr ULONG BLOB_TRAILER = 4;
// The last byte of the version: the NTLM revision this client speaks.
constexpr ULONG VERSION_REVISION = 7;
constexpr UCHAR NTLM_REVISION = 15;
// Field lengths are stored in 16 bits; Put16 would silently cut a longer one.
constexpr ULONG NTLM_FIELD_MAX = MAXUSHORT;
// Ties the offsets to one another, so that changing one constant without the others stops the
// build.
static_assert(NEGOTIATE_HEADER == NEGOTIATE_WORKSTATION + 8 && CHALLENGE_MIN == CHALLENGE_SERVER_CHALLENGE + 8 &&
              CHALLENGE_LONG == CHALLENGE_TARGET_INFO + 8 + NTLM_VERSION_BYTES &&
              AUTHENTICATE_HEADER == AUTHENTICATE_FLAGS + 4 &&
              AUTHENTICATE_LONG == AUTHENTICATE_VERSION + NTLM_VERSION_BYTES + NTLM_HASH_BYTES);

// Schedules are copied with memcpy between the two types, which works only while their sizes
// agree.
static_assert(sizeof(NtlmDesSchedule) == sizeof(DES_key_schedule));

// Writes through a volatile pointer, so the compiler has to keep the stores although the buffer is
// not read again. An ordinary memset just before a buffer goes out of scope may be dropped.
void Wipe(PVOID Data, SIZE_T Length)
{
    volatile UCHAR* Bytes = static_cast<volatile UCHAR*>(Data);
    while (Length-- > 0)
        *Bytes++ = 0;
}

// Reads single bytes, so P needs no alignment and the byte order of the machine does not matter.
// The caller has to make sure that both bytes lie inside the message.
ULONG Get16(const UCHAR* P)
{
    return (ULONG)P[0] | (ULONG)P[1] << 8;
}

ULONG Get32(const UCHAR* P)
{
    return Get16(P) | Get16(P + 2) << 16;
}

void Put16(PUCHAR P, ULONG Value)
{
    P[0] = (UCHAR)Value;
    P[1] = (UCHAR)(Value >> 8);
}

void Put32(PUCHAR P, ULONG Value)
{
    Put16(P, Value);
    Put16(P + 2, Value >> 16);
}

// A length/maximum/offset triple of a received message.
struct FieldRef {
    // Both values are the sender's claims and can be relied on only after ReadField has returned
    // TRUE.
    ULONG Length;
    ULONG Offset;
};

// The field at Position; FALSE when it reaches past the message.
BOOLEAN ReadField(const UCHAR* Message, ULONG Length, ULONG Position, FieldRef* Field)
{
    // The eight bytes at Position must already be known to lie in the message; only what they
    // point to is checked here. The sum is taken in 64 bits: an offset of 0xFFFFFFF0 with a length
    // of 0x20 would wrap to 0x10 in 32 bits and pass. An empty field still needs an offset no
    // greater than Length.
    Field->Length = Get16(Message + Position);
    Field->Offset = Get32(Message + Position + FIELD_BUFFER);
    return (ULONGLONG)Field->Offset + Field->Length <= Length;
}

// The order of the tests matters: the first 12 bytes are read only once Length has reached
// MinLength, so MinLength must be at least 12.
BOOLEAN HasHeader(const UCHAR* Message, ULONG Length, ULONG MinLength, ULONG Type)
{
    return Message != NULL && Length >= MinLength && memcmp(Message, Signature, sizeof(Signature)) == 0 &&
           Get32(Message + MESSAGE_TYPE) == Type;
}

// Stores the same value as length and maximum length. Only the low 16 bits of Length survive, so
// the callers refuse anything above NTLM_FIELD_MAX beforehand.
void PutField(PUCHAR Message, ULONG Position, ULONG Length, ULONG Offset)
{
    Put16(Message + Position, Length);
    Put16(Message + Position + FIELD_MAXIMUM, Length);
    Put32(Message + Position + FIELD_BUFFER, Offset);
}

// The bytes as they stand plus two zero bytes, so that UTF-16 text ends too.
BOOLEAN CopyText(const UCHAR* Bytes, ULONG Length, AString* Text)
{
    // A caller that does not want this text passes NULL, which counts as success.
    if (Text == NULL)
        return TRUE;
    // The two extra bytes are reserved but left out of Text->Length. Length comes from a 16-bit
    // field, so neither the cast to LONG nor the one to USHORT loses anything.
    if (AString_Reserve(Text, (LONG)Length + 2) == NULL)
        return FALSE;
    memcpy(Text->Buffer, Bytes, Length);
    Text->Length = (USHORT)Length;
    return TRUE;
}

// NULL entries are skipped, so a caller with fewer than three texts, or with an optional one, can
// pass NULL in their place.
void FreeTexts(AString* A, AString* B, AString* C)
{
    AString* Texts[] = {A, B, C};
    for (AString* Text : Texts) {
        if (Text != NULL)
            AString_Free(Text);
    }
}

void InitText(AString* Text)
{
    if (Text != NULL)
        AString_Init(Text);
}

// One payload item of a message being built.
struct Item {
    // Borrowed, not owned: BuildMessage copies the bytes, so they have to stay valid until it
    // returns. It may be NULL when Length is 0.
    const void* Data;
    ULONG Length;
};

// Writes Count items behind Header bytes; FieldPositions gives the place of
// each item's length/offset triple in the header.
HRESULT BuildMessage(ULONG Header, const Item* Items, const ULONG* FieldPositions, ULONG Count, PUCHAR* Message,
                     PULONG Length)
{
    *Message = NULL;
    *Length = 0;
    // Sizes are checked and summed before anything is allocated. This routine writes the
    // signature, the fields and the payload; the message type and the flags are left to the
    // caller, who has to add them after S_OK.
    ULONGLONG Total = Header;
    for (ULONG I = 0; I < Count; I++) {
        if (Items[I].Length > NTLM_FIELD_MAX)
            return E_INVALIDARG;
        Total += Items[I].Length;
    }
    if (Total > 0xFFFFFFFFull)
        return E_INVALIDARG;
    PUCHAR Bytes = (PUCHAR)Pool_Alloc((SIZE_T)Total, PLV_TAG_MISC);
    if (Bytes == NULL)
        return PLV_E_NO_MEMORY;
    memcpy(Bytes, Signature, sizeof(Signature));
    ULONG Position = Header;
    for (ULONG I = 0; I < Count; I++) {
        // Items are packed without gaps: behind a header of 88 bytes, a 6-byte domain and a
        // 10-byte user name put the first three offsets at 88, 94 and 104. An empty item gets the
        // current offset too, and the item after it then has the same one.
        PutField(Bytes, FieldPositions[I], Items[I].Length, Position);
        if (Items[I].Length != 0)
            memcpy(Bytes + Position, Items[I].Data, Items[I].Length);
        Position += Items[I].Length;
    }
    *Message = Bytes;
    *Length = (ULONG)Total;
    return S_OK;
}

// UTF-16 text of a NUL-terminated wide text, NULL as empty.
Item WideItem(PCWSTR Text)
{
    // The length is in bytes and leaves out the terminator. The item points at Text itself, so
    // Text has to outlive it.
    return Item{Text, Text != NULL ? WStr_Length(Text) * (ULONG)sizeof(WCHAR) : 0};
}

// The NT hash is the MD4 of the UTF-16 bytes without the terminator. A NULL password hashes like
// an empty one, since Md4_Digest reads no data for a length of 0.
void NtHashWide(PCWSTR Password, UCHAR Hash[NTLM_HASH_BYTES])
{
    ULONG Bytes = Password != NULL ? WStr_Length(Password) * (ULONG)sizeof(WCHAR) : 0;
    Md4_Digest(Hash, Password, Bytes);
}

// The LM response from the narrow password, the NT response from its UTF-16
// form: widening the narrow bytes would give a wrong hash for any character
// outside ASCII.
HRESULT ComputeV1Responses(PCSTR Password, PCWSTR WidePassword, const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                           UCHAR LmResponse[NTLM_RESPONSE_BYTES], UCHAR NtResponse[NTLM_RESPONSE_BYTES])
{
    // Both forms of the password must be present and non-empty, because each feeds one of the two
    // responses.
    ULONG Length = Str_Length(Password);
    if (Length == 0 || WidePassword == NULL || WidePassword[0] == 0)
        return E_INVALIDARG;

    // At most 14 characters count. They are upper-cased and the rest stays zero, so a password of
    // seven characters or fewer has an all-zero second half.
    UCHAR LmPassword[14] = {};
    for (ULONG I = 0; I < Length && I < sizeof(LmPassword); I++)
        LmPassword[I] = (UCHAR)RtlUpperChar(Password[I]);
    static const UCHAR Magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    // Ntlm_DesEncrypt3 wants three 7-byte keys, but a hash has 16 bytes. The 21-byte buffer pads
    // it with five zeros, so the third key is the last two hash bytes followed by zeros.
    UCHAR Key[21] = {};
    NtlmDesSchedule Schedule;
    DES_key_schedule Des;
    // Each 7-character half becomes a DES key that encrypts the same constant block. The two
    // 8-byte results side by side are the LM hash in Key[0] to Key[15].
    for (ULONG Half = 0; Half < 2; Half++) {
        Ntlm_DesKeyFrom7(LmPassword + Half * 7, &Schedule);
        memcpy(&Des, &Schedule, sizeof(Des));
        DES_ecb_encrypt((const_DES_cblock*)Magic, (DES_cblock*)(Key + Half * 8), &Des, DES_ENCRYPT);
    }
    Ntlm_DesEncrypt3(Key, ServerChallenge, LmResponse);

    RtlZeroMemory(Key, sizeof(Key));
    // Fills 16 bytes and leaves the last five zero, as the split into three keys requires.
    NtHashWide(WidePassword, Key);
    Ntlm_DesEncrypt3(Key, ServerChallenge, NtResponse);

    Wipe(LmPassword, sizeof(LmPassword));
    Wipe(Key, sizeof(Key));
    Wipe(&Schedule, sizeof(Schedule));
    Wipe(&Des, sizeof(Des));
    return S_OK;
}

// Narrow ANSI text to a new wide text, optionally upper-cased.
BOOLEAN ToWide(PCSTR Text, UString* Wide, BOOLEAN Upper)
{
    AString_Init(Wide);
    // A NULL text converts like an empty one, so optional names need no test in the callers.
    if (!UString_AssignAnsi(Wide, Text != NULL ? Text : "", -1))
        return FALSE;
    // The callers pass Wide->Buffer on as a plain pointer, so a conversion that left no buffer is
    // followed by an assignment of empty text.
    if (Wide->Buffer == NULL)
        return UString_Assign(Wide, u"", 0);
    if (Upper)
        UString_Upcase(Wide);
    return TRUE;
}

void FreeWipe(UString* Text)
{
    // The wipe has to come before the free, while the buffer still belongs to this text.
    if (Text->Buffer != NULL)
        Wipe(Text->Buffer, Text->Length);
    AString_Free(Text);
}

void FreeWipe(AString* Text)
{
    if (Text->Buffer != NULL)
        Wipe(Text->Buffer, Text->Length);
    AString_Free(Text);
}

// A message into base64 text; the message is freed.
HRESULT EncodeMessage(PUCHAR Message, ULONG Length, AString* Text)
{
    // Takes over Message: it is freed whether or not the encoding worked, so the caller must not
    // free it afterwards.
    HRESULT Hr = Base64_EncodeToAString(Message, Length, Text);
    Pool_Free(Message);
    return Hr;
}

// The target name of a challenge as narrow text.
BOOLEAN TargetNameToNarrow(const AString* Raw, ULONG Flags, AString* Name)
{
    AString_Init(Name);
    // Raw holds the bytes as they came, and the UNICODE flag of the challenge decides how to read
    // them. As UTF-16 the character count is half the byte count. An empty name leaves Name
    // initialised and is not a failure.
    if (Raw->Length == 0)
        return TRUE;
    if ((Flags & NTLM_NEGOTIATE_UNICODE) != 0)
        return AString_AssignWide(Name, (PCWSTR)Raw->Buffer, Raw->Length / (LONG)sizeof(WCHAR));
    return AString_Assign(Name, Raw->Buffer, Raw->Length);
}

BOOLEAN IsEmpty(PCSTR Text)
{
    return Text == NULL || Text[0] == 0;
}

} // namespace

// Packs the numbers into the 8-byte version of a message: {6, 1, 7601, x} becomes 06 01 B1 1D 00
// 00 00 0F. The fourth number is not used.
void Ntlm_VersionFromUser(const USHORT NtlmVersion[4], UCHAR Version[NTLM_VERSION_BYTES])
{
    Version[0] = (UCHAR)NtlmVersion[0];
    Version[1] = (UCHAR)NtlmVersion[1];
    Put16(Version + 2, NtlmVersion[2]);
    Version[4] = 0;
    Version[5] = 0;
    Version[6] = 0;
    Version[VERSION_REVISION] = NTLM_REVISION;
}

// ---- NEGOTIATE ----

HRESULT Ntlm_BuildNegotiate(ULONG Flags, PCSTR Workstation, PCSTR Domain, const UCHAR* Version, PUCHAR* Message,
                            PULONG Length)
{
    if (Message == NULL || Length == NULL)
        return E_INVALIDARG;
    *Message = NULL;
    *Length = 0;
    // Refuses flags that name both target types, that leave out NTLM, or that announce a version
    // the caller did not pass.
    if ((Flags & (NTLM_TARGET_TYPE_DOMAIN | NTLM_TARGET_TYPE_SERVER)) ==
            (NTLM_TARGET_TYPE_DOMAIN | NTLM_TARGET_TYPE_SERVER) ||
        (Flags & NTLM_NEGOTIATE_NTLM) == 0 || ((Flags & NTLM_NEGOTIATE_VERSION) != 0 && Version == NULL))
        return E_INVALIDARG;

    // A name counts only when its flag is set; otherwise the text is ignored and its field is
    // written with length 0.
    ULONG WorkstationLength = (Flags & NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED) != 0 ? Str_Length(Workstation) : 0;
    ULONG DomainLength = (Flags & NTLM_NEGOTIATE_OEM_DOMAIN_SUPPLIED) != 0 ? Str_Length(Domain) : 0;
    if (WorkstationLength > NTLM_FIELD_MAX || DomainLength > NTLM_FIELD_MAX)
        return E_INVALIDARG;
    // The header grows whenever Version is passed, whatever the flags say. The workstation is
    // stored ahead of the domain, although its field comes second. With a version, workstation PC1
    // and domain CORP, the header is 40 bytes, the workstation starts at 40, the domain at 43 and
    // the total is 47.
    ULONG Header = NEGOTIATE_HEADER + (Version != NULL ? NTLM_VERSION_BYTES : 0);
    ULONG Total = Header + WorkstationLength + DomainLength;
    PUCHAR Bytes = (PUCHAR)Pool_Alloc(Total, PLV_TAG_MISC);
    if (Bytes == NULL)
        return PLV_E_NO_MEMORY;
    memcpy(Bytes, Signature, sizeof(Signature));
    Put32(Bytes + MESSAGE_TYPE, TYPE_NEGOTIATE);
    Put32(Bytes + NEGOTIATE_FLAGS, Flags);
    PutField(Bytes, NEGOTIATE_DOMAIN, DomainLength, Header + WorkstationLength);
    PutField(Bytes, NEGOTIATE_WORKSTATION, WorkstationLength, Header);
    if (Version != NULL)
        memcpy(Bytes + NEGOTIATE_HEADER, Version, NTLM_VERSION_BYTES);
    for (ULONG I = 0; I < WorkstationLength; I++)
        Bytes[Header + I] = (UCHAR)RtlUpperChar(Workstation[I]);
    for (ULONG I = 0; I < DomainLength; I++)
        Bytes[Header + WorkstationLength + I] = (UCHAR)RtlUpperChar(Domain[I]);
    *Message = Bytes;
    *Length = Total;
    return S_OK;
}

HRESULT Ntlm_NegotiateToAString(PCSTR Workstation, PCSTR Domain, const UCHAR* Version, ULONG Flags, AString* Text)
{
    if (Text == NULL)
        return E_INVALIDARG;
    // Initialised before the build, so that Text is a valid empty text when the build fails.
    AString_Init(Text);
    PUCHAR Message;
    ULONG Length;
    HRESULT Hr = Ntlm_BuildNegotiate(Flags, Workstation, Domain, Version, &Message, &Length);
    if (Hr != S_OK)
        return Hr;
    return EncodeMessage(Message, Length, Text);
}

HRESULT Ntlm_ParseNegotiate(PCVOID Message, ULONG Length, AString* Workstation, AString* Domain, PULONG Flags,
                            UCHAR* Version)
{
    if (Workstation == NULL || Domain == NULL || Flags == NULL)
        return E_INVALIDARG;
    // The outputs are set to empty before the message is examined, so a refused message leaves no
    // stale values in them.
    AString_Init(Workstation);
    AString_Init(Domain);
    *Flags = 0;
    if (Version != NULL)
        RtlZeroMemory(Version, NTLM_VERSION_BYTES);
    const UCHAR* Bytes = (const UCHAR*)Message;
    if (!HasHeader(Bytes, Length, NEGOTIATE_HEADER, TYPE_NEGOTIATE))
        return E_FAIL;
    ULONG MessageFlags = Get32(Bytes + NEGOTIATE_FLAGS);
    BOOLEAN HasVersion = (MessageFlags & NTLM_NEGOTIATE_VERSION) != 0;
    // With a version the payload cannot start before byte 40, without one not before byte 32. The
    // limit applies to both fields even when they are empty, which keeps a field from pointing
    // back into the header.
    ULONG MinOffset = HasVersion ? NEGOTIATE_HEADER + NTLM_VERSION_BYTES : NEGOTIATE_HEADER;
    FieldRef DomainField, WorkstationField;
    if (Length < MinOffset || !ReadField(Bytes, Length, NEGOTIATE_DOMAIN, &DomainField) ||
        !ReadField(Bytes, Length, NEGOTIATE_WORKSTATION, &WorkstationField) || DomainField.Offset < MinOffset ||
        WorkstationField.Offset < MinOffset)
        return E_FAIL;
    // The texts are the raw message bytes. If the second copy fails, the first is released too, so
    // the caller has nothing to free after PLV_E_NO_MEMORY.
    if (!CopyText(Bytes + WorkstationField.Offset, WorkstationField.Length, Workstation) ||
        !CopyText(Bytes + DomainField.Offset, DomainField.Length, Domain)) {
        FreeTexts(Workstation, Domain, NULL);
        return PLV_E_NO_MEMORY;
    }
    if (HasVersion && Version != NULL)
        memcpy(Version, Bytes + NEGOTIATE_HEADER, NTLM_VERSION_BYTES);
    *Flags = MessageFlags;
    return S_OK;
}

HRESULT Ntlm_ParseNegotiateBase64(PCSTR Text, ULONG TextLength, AString* Workstation, AString* Domain, PULONG Flags,
                                  UCHAR* Version)
{
    PUCHAR Message;
    ULONG Length;
    // The outputs mean something only if the text could be decoded: otherwise Ntlm_ParseNegotiate
    // is not reached and they stay as the caller passed them.
    HRESULT Hr = Base64_Decode(Text, TextLength, &Message, &Length);
    if (Hr != S_OK)
        return Hr;
    Hr = Ntlm_ParseNegotiate(Message, Length, Workstation, Domain, Flags, Version);
    Pool_Free(Message);
    return Hr;
}

// ---- CHALLENGE ----

HRESULT Ntlm_ParseChallenge(PCVOID Message, ULONG Length, UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                            AString* TargetName, PULONG Flags, PUCHAR* TargetInfo, PULONG TargetInfoLength)
{
    // TargetName and TargetInfo are optional, but whoever asks for TargetInfo must take its length
    // too. On success TargetInfo is a pool block the caller frees; it stays NULL when the
    // challenge has no target info.
    if (ServerChallenge == NULL || Flags == NULL || (TargetInfo != NULL && TargetInfoLength == NULL))
        return E_INVALIDARG;
    InitText(TargetName);
    *Flags = 0;
    if (TargetInfo != NULL) {
        *TargetInfo = NULL;
        *TargetInfoLength = 0;
    }
    const UCHAR* Bytes = (const UCHAR*)Message;
    FieldRef Name;
    if (!HasHeader(Bytes, Length, CHALLENGE_MIN, TYPE_CHALLENGE) ||
        !ReadField(Bytes, Length, CHALLENGE_TARGET_NAME, &Name))
        return E_FAIL;
    ULONG MessageFlags = Get32(Bytes + CHALLENGE_FLAGS);
    FieldRef Info = {0, 0};
    // The offset of the target name tells the form of the message: 56 or more is the long form
    // with target info, 32 to 55 the short form without it. Below 32 the name would lie in the
    // header, so only an absent name, given as offset 0 and length 0, is accepted.
    if (Name.Offset >= CHALLENGE_LONG) {
        // The name lies behind the target-info fields, so they are inside the message.
        if (TargetInfo != NULL && !ReadField(Bytes, Length, CHALLENGE_TARGET_INFO, &Info))
            return E_FAIL;
    } else if (Name.Offset < CHALLENGE_MIN) {
        if (Name.Offset != 0 || Name.Length != 0)
            return E_FAIL;
        // The flag goes with a target name, so a challenge that sets it and has no name gets its
        // own code, apart from the E_FAIL of a malformed message.
        if ((MessageFlags & NTLM_REQUEST_TARGET) != 0)
            return E_UNEXPECTED;
    }
    // The message has been accepted; from here on only an allocation can fail. ServerChallenge and
    // Flags are written last, after both copies have succeeded.
    if (!CopyText(Bytes + Name.Offset, Name.Length, TargetName))
        return PLV_E_NO_MEMORY;
    if (Info.Length != 0) {
        PUCHAR Copy = (PUCHAR)Pool_Alloc(Info.Length, PLV_TAG_MISC);
        if (Copy == NULL) {
            FreeTexts(TargetName, NULL, NULL);
            return PLV_E_NO_MEMORY;
        }
        memcpy(Copy, Bytes + Info.Offset, Info.Length);
        *TargetInfo = Copy;
        *TargetInfoLength = Info.Length;
    }
    memcpy(ServerChallenge, Bytes + CHALLENGE_SERVER_CHALLENGE, NTLM_CHALLENGE_BYTES);
    *Flags = MessageFlags;
    return S_OK;
}

HRESULT Ntlm_ParseChallengeBase64(PCSTR Text, ULONG TextLength, UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                                  AString* TargetName, PULONG Flags, PUCHAR* TargetInfo, PULONG TargetInfoLength)
{
    PUCHAR Message;
    ULONG Length;
    // As in Ntlm_ParseNegotiateBase64, a text that cannot be decoded leaves the outputs untouched,
    // TargetName included.
    HRESULT Hr = Base64_Decode(Text, TextLength, &Message, &Length);
    if (Hr != S_OK)
        return Hr;
    Hr = Ntlm_ParseChallenge(Message, Length, ServerChallenge, TargetName, Flags, TargetInfo, TargetInfoLength);
    Pool_Free(Message);
    return Hr;
}

BOOLEAN Ntlm_GetChallengeInfo(PCSTR Base64, PULONG Flags, AString* TargetName, PUCHAR* TargetInfo,
                              PULONG TargetInfoLength)
{
    // The parser insists on a place for the server challenge; it is dropped here because this
    // caller wants only the description of the target.
    UCHAR Challenge[NTLM_CHALLENGE_BYTES];
    return Ntlm_ParseChallengeBase64(Base64, Str_Length(Base64), Challenge, TargetName, Flags, TargetInfo,
                                     TargetInfoLength) == S_OK;
}

ULONG Ntlm_TargetTypeFromFlags(ULONG Flags)
{
    // The domain bit is tested first and so wins if both are set: 2 for a domain, 1 for a server,
    // 0 for neither.
    if ((Flags & NTLM_TARGET_TYPE_DOMAIN) != 0)
        return 2;
    return (Flags & NTLM_TARGET_TYPE_SERVER) != 0 ? 1 : 0;
}

// ---- AUTHENTICATE ----

HRESULT Ntlm_ParseAuthenticate(PCVOID Message, ULONG Length, AString* Workstation, AString* Domain, AString* UserName,
                               UCHAR LmResponse[NTLM_RESPONSE_BYTES], UCHAR NtResponse[NTLM_RESPONSE_BYTES],
                               PULONG Flags)
{
    if (Workstation == NULL || Domain == NULL || UserName == NULL || LmResponse == NULL || NtResponse == NULL ||
        Flags == NULL)
        return E_INVALIDARG;
    AString_Init(Workstation);
    AString_Init(Domain);
    AString_Init(UserName);
    // Zeroed up front, so that after S_OK a response that was absent or not 24 bytes long reads as
    // all zeros.
    RtlZeroMemory(LmResponse, NTLM_RESPONSE_BYTES);
    RtlZeroMemory(NtResponse, NTLM_RESPONSE_BYTES);
    *Flags = 0;
    const UCHAR* Bytes = (const UCHAR*)Message;
    if (!HasHeader(Bytes, Length, AUTHENTICATE_HEADER, TYPE_AUTHENTICATE))
        return E_FAIL;
    FieldRef Lm, Nt, DomainField, User, WorkstationField;
    if (!ReadField(Bytes, Length, AUTHENTICATE_LM, &Lm) || !ReadField(Bytes, Length, AUTHENTICATE_NT, &Nt) ||
        !ReadField(Bytes, Length, AUTHENTICATE_DOMAIN, &DomainField) ||
        !ReadField(Bytes, Length, AUTHENTICATE_USER, &User) ||
        !ReadField(Bytes, Length, AUTHENTICATE_WORKSTATION, &WorkstationField))
        return E_FAIL;
    ULONG MessageFlags = Get32(Bytes + AUTHENTICATE_FLAGS);
    // An LM response is either absent or exactly 24 bytes long.
    BOOLEAN LmValid = Lm.Length == 0 || Lm.Length == NTLM_RESPONSE_BYTES;
    // BuildMessage puts the domain first in the payload, so its offset shows the size of the
    // header: 88 or more means that version and MIC are there, 64 to 87 is the short form. Without
    // extended session security, a non-empty NT response must be longer than 24 bytes in the long
    // form; in the short form it must be exactly 24.
    if (DomainField.Offset >= AUTHENTICATE_LONG) {
        if ((MessageFlags & NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY) == 0 &&
            (!LmValid || (Nt.Length != 0 && Nt.Length <= NTLM_RESPONSE_BYTES)))
            return E_FAIL;
    } else if (DomainField.Offset >= AUTHENTICATE_HEADER) {
        if (!LmValid || (Nt.Length != 0 && Nt.Length != NTLM_RESPONSE_BYTES))
            return E_FAIL;
    } else {
        return E_FAIL;
    }
    if (!CopyText(Bytes + WorkstationField.Offset, WorkstationField.Length, Workstation) ||
        !CopyText(Bytes + DomainField.Offset, DomainField.Length, Domain) ||
        !CopyText(Bytes + User.Offset, User.Length, UserName)) {
        FreeTexts(Workstation, Domain, UserName);
        return PLV_E_NO_MEMORY;
    }
    if (Lm.Length == NTLM_RESPONSE_BYTES)
        memcpy(LmResponse, Bytes + Lm.Offset, NTLM_RESPONSE_BYTES);
    // A longer NT response, as NTLMv2 makes it, is accepted but does not fit the array, so
    // NtResponse keeps its zeros.
    if (Nt.Length == NTLM_RESPONSE_BYTES)
        memcpy(NtResponse, Bytes + Nt.Offset, NTLM_RESPONSE_BYTES);
    *Flags = MessageFlags;
    return S_OK;
}

HRESULT Ntlm_ParseAuthenticateBase64(PCSTR Text, ULONG TextLength, AString* Workstation, AString* Domain,
                                     AString* UserName, UCHAR LmResponse[NTLM_RESPONSE_BYTES],
                                     UCHAR NtResponse[NTLM_RESPONSE_BYTES], PULONG Flags)
{
    PUCHAR Message;
    ULONG Length;
    HRESULT Hr = Base64_Decode(Text, TextLength, &Message, &Length);
    if (Hr != S_OK)
        return Hr;
    Hr = Ntlm_ParseAuthenticate(Message, Length, Workstation, Domain, UserName, LmResponse, NtResponse, Flags);
    Pool_Free(Message);
    return Hr;
}

// ---- Responses ----

void Ntlm_DesKeyFrom7(const UCHAR Key7[7], NtlmDesSchedule* Schedule)
{
    // Spreads 56 key bits over eight bytes, seven to a byte, with the lowest bit left for parity.
    // If Key7 starts with 01 80, Key[1] is 01 << 7 | 80 >> 1 = C0 in hexadecimal, and odd parity
    // makes it C1. The low bit of Key7[0], which parity overwrites in Key[0], is thus kept as the
    // top bit of Key[1].
    DES_cblock Key;
    Key[0] = Key7[0];
    for (ULONG I = 1; I < 7; I++)
        Key[I] = (UCHAR)(Key7[I - 1] << (8 - I) | Key7[I] >> I);
    Key[7] = (UCHAR)(Key7[6] << 1);
    DES_set_odd_parity(&Key);
    // Keys come from hashes: a weak key is as good as any other here.
    DES_key_schedule Des;
    DES_set_key_unchecked(&Key, &Des);
    memcpy(Schedule, &Des, sizeof(Des));
    Wipe(&Des, sizeof(Des));
    Wipe(Key, sizeof(Key));
}

// Cuts the 21 key bytes into three 7-byte keys and encrypts the same 8-byte block with each; the
// three results, joined, are the 24-byte response. Data is copied first, so Out may overlap it.
void Ntlm_DesEncrypt3(const UCHAR Key[21], const UCHAR Data[8], UCHAR Out[NTLM_RESPONSE_BYTES])
{
    NtlmDesSchedule Schedule;
    DES_key_schedule Des;
    DES_cblock Block;
    memcpy(Block, Data, sizeof(Block));
    for (ULONG Part = 0; Part < 3; Part++) {
        Ntlm_DesKeyFrom7(Key + Part * 7, &Schedule);
        memcpy(&Des, &Schedule, sizeof(Des));
        DES_ecb_encrypt(&Block, (DES_cblock*)(Out + Part * 8), &Des, DES_ENCRYPT);
    }
    Wipe(&Schedule, sizeof(Schedule));
    Wipe(&Des, sizeof(Des));
}

HRESULT ComputeChallengeResponses(PCSTR Password, const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                                  UCHAR LmResponse[NTLM_RESPONSE_BYTES], UCHAR NtResponse[NTLM_RESPONSE_BYTES])
{
    if (IsEmpty(Password) || ServerChallenge == NULL || LmResponse == NULL || NtResponse == NULL)
        return E_INVALIDARG;
    // Only the narrow password is at hand here, so the UTF-16 form for the NT response comes from
    // the ANSI conversion. It is a second copy of the password and is wiped before it is freed.
    UString Wide;
    if (!ToWide(Password, &Wide, FALSE))
        return PLV_E_NO_MEMORY;
    HRESULT Hr = ComputeV1Responses(Password, Wide.Buffer, ServerChallenge, LmResponse, NtResponse);
    FreeWipe(&Wide);
    return Hr;
}

// The NTLMv2 key is the HMAC-MD5, keyed with the NT hash, of the upper-cased user name followed by
// the domain, both in UTF-16. The domain goes in as it stands, so its case changes the key; it
// should be the same text that the message carries.
void Ntlm_ComputeV2Key(PCWSTR UserName, PCWSTR Domain, PCWSTR Password, UCHAR Key[NTLM_HASH_BYTES])
{
    UCHAR NtHash[NTLM_HASH_BYTES];
    NtHashWide(Password, NtHash);
    HmacMd5Context Context;
    HmacMd5_Init(&Context, NtHash, sizeof(NtHash));
    // Feeds one UTF-16 unit at a time, low byte first, so no upper-cased copy of the name has to
    // be allocated. The result is the same as for one call over the whole name.
    for (PCWSTR P = UserName; P != NULL && *P != 0; P++) {
        WCHAR Upper = RtlUpcaseUnicodeChar(*P);
        UCHAR Unit[2] = {(UCHAR)Upper, (UCHAR)(Upper >> 8)};
        HmacMd5_Update(&Context, Unit, sizeof(Unit));
    }
    Item DomainItem = WideItem(Domain);
    if (DomainItem.Length != 0)
        HmacMd5_Update(&Context, DomainItem.Data, DomainItem.Length);
    HmacMd5_Final(Key, &Context);
    Wipe(NtHash, sizeof(NtHash));
    Wipe(&Context, sizeof(Context));
}

HRESULT Ntlm_BuildBlob(const UCHAR* TargetInfo, ULONG TargetInfoLength,
                       const UCHAR ClientChallenge[NTLM_CHALLENGE_BYTES], LONGLONG Time, PUCHAR* Blob,
                       PULONG BlobLength)
{
    if (Blob == NULL || BlobLength == NULL || ClientChallenge == NULL || (TargetInfo == NULL && TargetInfoLength != 0))
        return E_INVALIDARG;
    *Blob = NULL;
    *BlobLength = 0;
    // The limit keeps the sum below from wrapping. It is not the final one: the MAC and the fixed
    // parts of the blob add 16 + 28 + 4 = 48 bytes to the NT response, so BuildMessage refuses
    // target info of more than 65487 bytes.
    if (TargetInfoLength > NTLM_FIELD_MAX)
        return E_INVALIDARG;
    ULONG Length = BLOB_TARGET_INFO + TargetInfoLength + BLOB_TRAILER;
    PUCHAR Bytes = (PUCHAR)Pool_Alloc(Length, PLV_TAG_MISC);
    if (Bytes == NULL)
        return PLV_E_NO_MEMORY;
    // The reserved bytes and the four-byte trailer are not written here, so they depend on the
    // pool block being zero-filled.
    Bytes[0] = 1;
    Bytes[1] = 1;
    Put32(Bytes + BLOB_TIME, (ULONG)Time);
    Put32(Bytes + BLOB_TIME + 4, (ULONG)((ULONGLONG)Time >> 32));
    memcpy(Bytes + BLOB_CLIENT_CHALLENGE, ClientChallenge, NTLM_CHALLENGE_BYTES);
    if (TargetInfoLength != 0)
        memcpy(Bytes + BLOB_TARGET_INFO, TargetInfo, TargetInfoLength);
    *Blob = Bytes;
    *BlobLength = Length;
    return S_OK;
}

// The MAC covers the server challenge first and the blob after it. A server repeats the same
// computation, so the order must stay, and the blob sent has to be the very bytes hashed here.
HRESULT ComputeMacNTv2(const UCHAR V2Key[NTLM_HASH_BYTES], const UCHAR* Blob, ULONG BlobLength,
                       const UCHAR* ServerChallenge, ULONG ServerChallengeLength, UCHAR Out[NTLM_HASH_BYTES])
{
    if (V2Key == NULL || Blob == NULL || BlobLength == 0 || ServerChallenge == NULL || ServerChallengeLength == 0 ||
        Out == NULL)
        return E_INVALIDARG;
    HmacMd5Context Context;
    HmacMd5_Init(&Context, V2Key, NTLM_HASH_BYTES);
    HmacMd5_Update(&Context, ServerChallenge, ServerChallengeLength);
    HmacMd5_Update(&Context, Blob, BlobLength);
    HmacMd5_Final(Out, &Context);
    Wipe(&Context, sizeof(Context));
    return S_OK;
}

HRESULT Ntlm_ComputeV2Responses(const UCHAR V2Key[NTLM_HASH_BYTES], const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                                const UCHAR ClientChallenge[NTLM_CHALLENGE_BYTES], LONGLONG Time,
                                const UCHAR* TargetInfo, ULONG TargetInfoLength,
                                UCHAR LmResponse[NTLM_RESPONSE_BYTES], PUCHAR* NtResponse, PULONG NtResponseLength)
{
    if (V2Key == NULL || ServerChallenge == NULL || ClientChallenge == NULL || LmResponse == NULL ||
        NtResponse == NULL || NtResponseLength == NULL)
        return E_INVALIDARG;
    *NtResponse = NULL;
    *NtResponseLength = 0;
    PUCHAR Blob;
    ULONG BlobLength;
    HRESULT Hr = Ntlm_BuildBlob(TargetInfo, TargetInfoLength, ClientChallenge, Time, &Blob, &BlobLength);
    if (Hr != S_OK)
        return Hr;
    // The NT response is the 16-byte MAC followed by the blob. The MAC is written straight to the
    // front of the block and the blob is copied behind it, after which the separate blob is no
    // longer needed.
    PUCHAR Response = (PUCHAR)Pool_Alloc((SIZE_T)NTLM_HASH_BYTES + BlobLength, PLV_TAG_MISC);
    if (Response == NULL) {
        Pool_Free(Blob);
        return PLV_E_NO_MEMORY;
    }
    Hr = ComputeMacNTv2(V2Key, Blob, BlobLength, ServerChallenge, NTLM_CHALLENGE_BYTES, Response);
    if (Hr != S_OK) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "PlvNTLMv2_ComputeAuthenticateMessage failed: ComputeMacNTv2 returned HR=%X", Hr);
        Pool_Free(Blob);
        Pool_Free(Response);
        return Hr;
    }
    memcpy(Response + NTLM_HASH_BYTES, Blob, BlobLength);
    Pool_Free(Blob);

    // The LM response of NTLMv2 is an HMAC over both challenges, 16 bytes, followed by the 8-byte
    // client challenge, which makes the usual 24. It uses the same client challenge as the blob.
    UCHAR Challenges[2 * NTLM_CHALLENGE_BYTES];
    memcpy(Challenges, ServerChallenge, NTLM_CHALLENGE_BYTES);
    memcpy(Challenges + NTLM_CHALLENGE_BYTES, ClientChallenge, NTLM_CHALLENGE_BYTES);
    HmacMd5_Digest(V2Key, Challenges, sizeof(Challenges), LmResponse);
    memcpy(LmResponse + NTLM_HASH_BYTES, ClientChallenge, NTLM_CHALLENGE_BYTES);

    *NtResponse = Response;
    *NtResponseLength = NTLM_HASH_BYTES + BlobLength;
    return S_OK;
}

// Builds the short form with a 64-byte header, without version or MIC. If the responses cannot be
// computed, the reason is logged and the caller gets E_FAIL whatever it was. On S_OK the caller
// frees Message.
HRESULT PlvNTLMv1_ComputeAuthenticateMessage(PCWSTR Workstation, PCWSTR Domain, PCWSTR UserName, PCSTR Password,
                                             const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES], ULONG Flags,
                                             PUCHAR* Message, PULONG Length)
{
    if (Message == NULL || Length == NULL)
        return E_INVALIDARG;
    *Message = NULL;
    *Length = 0;
    UCHAR Lm[NTLM_RESPONSE_BYTES], Nt[NTLM_RESPONSE_BYTES];
    HRESULT Hr = ComputeChallengeResponses(Password, ServerChallenge, Lm, Nt);
    if (Hr != S_OK) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "PlvNTLMv1_ComputeAuthenticateMessage failed: ComputeChallengeResponses returned HR=%X", Hr);
        return E_FAIL;
    }
    // The order has to match AuthenticateFields, because BuildMessage pairs items and field
    // positions by index. The last item is the session key, which stays empty.
    const Item Items[] = {WideItem(Domain), WideItem(UserName), WideItem(Workstation),
                          Item{Lm, sizeof(Lm)}, Item{Nt, sizeof(Nt)}, Item{NULL, 0}};
    Hr = BuildMessage(AUTHENTICATE_HEADER, Items, AuthenticateFields, ARRAYSIZE(AuthenticateFields), Message, Length);
    if (Hr == S_OK) {
        Put32(*Message + MESSAGE_TYPE, TYPE_AUTHENTICATE);
        Put32(*Message + AUTHENTICATE_FLAGS, Flags);
    }
    return Hr;
}

// Builds the long form with an 88-byte header. Despite the name, the flags decide which responses
// go in: none for a local call, NTLMv2 when target info is announced, and the NTLMv1 ones
// otherwise. The MIC is not filled in. On S_OK the caller frees Message.
HRESULT PlvNTLMv2_ComputeAuthenticateMessage(PCWSTR Workstation, PCWSTR Domain, PCWSTR UserName, PCWSTR Password,
                                             const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES], ULONG Flags,
                                             const UCHAR* Version, const UCHAR* TargetInfo, ULONG TargetInfoLength,
                                             PUCHAR* Message, PULONG Length)
{
    if (Message == NULL || Length == NULL || ServerChallenge == NULL)
        return E_INVALIDARG;
    *Message = NULL;
    *Length = 0;
    // The session key in the message is always empty, so an exchange that asks for one cannot be
    // served and is refused before anything is computed.
    constexpr ULONG Unsupported = NTLM_NEGOTIATE_KEY_EXCH | NTLM_REQUEST_NON_NT_SESSION_KEY | NTLM_NEGOTIATE_DATAGRAM;
    if ((Flags & Unsupported) != 0) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "PlvNTLMv2_ComputeAuthenticateMessage failed: non-supported options (0x%08X of 0x%08X)",
                      Flags & Unsupported, Flags);
        return E_INVALIDARG;
    }
    if ((Flags & NTLM_NEGOTIATE_NTLM) == 0) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "PlvNTLMv2_ComputeAuthenticateMessage failed: necessary NEGOTIATE_NTLM flag missing");
        return E_INVALIDARG;
    }
    if ((Flags & NTLM_NEGOTIATE_VERSION) != 0 && Version == NULL) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "PlvNTLMv2_ComputeAuthenticateMessage failed: necessary NEGOTIATE_VERSION flag missing");
        return E_INVALIDARG;
    }
    // This flag selects the NTLMv2 branch below, whose blob carries the target info, so the flag
    // and the data have to come together.
    if ((Flags & NTLM_NEGOTIATE_TARGET_INFO) != 0 && (TargetInfo == NULL || TargetInfoLength == 0)) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "PlvNTLMv2_ComputeAuthenticateMessage failed: necessary TARGET_INFO missing");
        return E_INVALIDARG;
    }

    UCHAR Lm[NTLM_RESPONSE_BYTES] = {};
    UCHAR V1Nt[NTLM_RESPONSE_BYTES] = {};
    PUCHAR V2Nt = NULL;
    Item Names[3] = {WideItem(Domain), WideItem(UserName), WideItem(Workstation)};
    Item LmItem = {Lm, sizeof(Lm)};
    Item NtItem = {V1Nt, sizeof(V1Nt)};
    HRESULT Hr = S_OK;
    // For a local call all payload items are sent empty: the fields are there with length 0, and
    // no password is needed.
    if ((Flags & NTLM_NEGOTIATE_LOCAL_CALL) != 0) {
        Names[0].Length = Names[1].Length = Names[2].Length = 0;
        LmItem.Length = NtItem.Length = 0;
    } else if ((Flags & NTLM_NEGOTIATE_TARGET_INFO) != 0) {
        UCHAR V2Key[NTLM_HASH_BYTES];
        Ntlm_ComputeV2Key(UserName, Domain, Password, V2Key);
        UCHAR ClientChallenge[NTLM_CHALLENGE_BYTES];
        // If the generator fails the buffer holds no usable challenge, so the call ends without a
        // message. The key has already been derived and is wiped on this path as well.
        if (RAND_bytes(ClientChallenge, sizeof(ClientChallenge)) != 1) {
            PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                          "PlvNTLMv2_ComputeAuthenticateMessage failed: no random client challenge");
            Wipe(V2Key, sizeof(V2Key));
            return E_FAIL;
        }
        ULONG NtLength;
        Hr = Ntlm_ComputeV2Responses(V2Key, ServerChallenge, ClientChallenge, Time_Now(), TargetInfo,
                                     TargetInfoLength, Lm, &V2Nt, &NtLength);
        Wipe(V2Key, sizeof(V2Key));
        if (Hr != S_OK)
            return Hr;
        NtItem = Item{V2Nt, NtLength};
    } else {
        // No target info, so the NTLMv1 responses are used. They need a narrow password for the LM
        // part, which is made from the wide one here and wiped right after; the domain field is
        // then sent empty.
        AString Narrow;
        AString_Init(&Narrow);
        if (Password != NULL && !AString_AssignWide(&Narrow, Password, -1))
            return PLV_E_NO_MEMORY;
        Hr = ComputeV1Responses(Narrow.Buffer, Password, ServerChallenge, Lm, V1Nt);
        FreeWipe(&Narrow);
        if (Hr != S_OK)
            return Hr;
        Names[0].Length = 0;
    }

    // The items point into Lm, V1Nt and V2Nt, so V2Nt may be freed only after BuildMessage has
    // copied it.
    const Item Items[] = {Names[0], Names[1], Names[2], LmItem, NtItem, Item{NULL, 0}};
    Hr = BuildMessage(AUTHENTICATE_LONG, Items, AuthenticateFields, ARRAYSIZE(AuthenticateFields), Message, Length);
    if (Hr == S_OK) {
        Put32(*Message + MESSAGE_TYPE, TYPE_AUTHENTICATE);
        Put32(*Message + AUTHENTICATE_FLAGS, Flags);
        if ((Flags & NTLM_NEGOTIATE_VERSION) != 0)
            memcpy(*Message + AUTHENTICATE_VERSION, Version, NTLM_VERSION_BYTES);
    }
    if (V2Nt != NULL)
        Pool_Free(V2Nt);
    Wipe(Lm, sizeof(Lm));
    return Hr;
}

HRESULT Ntlm_AuthenticateToAString(PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password,
                                   const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES], const UCHAR* Version,
                                   const UCHAR* TargetInfo, ULONG TargetInfoLength, ULONG Flags, AString* Text,
                                   ULONG NtlmVersion)
{
    if (Text == NULL || (NtlmVersion != 1 && NtlmVersion != 2))
        return E_INVALIDARG;
    AString_Init(Text);
    UString WideWorkstation, WideDomain, WideUser, WidePassword;
    AString_Init(&WideWorkstation);
    AString_Init(&WideDomain);
    AString_Init(&WideUser);
    AString_Init(&WidePassword);
    // This value stands if a conversion fails. The && chain stops at the first failure, and the
    // AString_Init calls above make sure that texts it did not reach can still be freed at the
    // end.
    HRESULT Hr = PLV_E_NO_MEMORY;
    if (ToWide(Workstation, &WideWorkstation, TRUE) && ToWide(Domain, &WideDomain, TRUE) &&
        ToWide(UserName, &WideUser, FALSE) && ToWide(Password, &WidePassword, FALSE)) {
        PUCHAR Message;
        ULONG Length;
        // Version 1 gets the narrow password as the caller gave it, because the LM response is
        // computed from that; version 2 takes the wide one. Workstation and domain were
        // upper-cased above, the user name was not.
        if (NtlmVersion == 1)
            Hr = PlvNTLMv1_ComputeAuthenticateMessage(WideWorkstation.Buffer, WideDomain.Buffer, WideUser.Buffer,
                                                      Password, ServerChallenge, Flags, &Message, &Length);
        else
            Hr = PlvNTLMv2_ComputeAuthenticateMessage(WideWorkstation.Buffer, WideDomain.Buffer, WideUser.Buffer,
                                                      WidePassword.Buffer, ServerChallenge, Flags, Version,
                                                      TargetInfo, TargetInfoLength, &Message, &Length);
        if (Hr == S_OK)
            Hr = EncodeMessage(Message, Length, Text);
    }
    AString_Free(&WideWorkstation);
    AString_Free(&WideDomain);
    AString_Free(&WideUser);
    FreeWipe(&WidePassword);
    return Hr;
}

// ---- PARSECHAL ----

HRESULT Ntlm_ParseChallengeRecord(const PlvChallengeRequest* Request, ULONG Length, PlvAuthRecord* Record)
{
    // The fixed part must be present before any of its members is read, and ChallengeLength may
    // not claim more bytes than follow the header. The subtraction counts on PLV_CHALLENGE_MIN
    // being no smaller than PLV_CHALLENGE_HEADER.
    if (Request == NULL || Record == NULL || Length < PLV_CHALLENGE_MIN || Request->Entry.Type != PLV_CRED_NTLM ||
        Request->ChallengeLength > Length - PLV_CHALLENGE_HEADER)
        return E_INVALIDARG;
    RtlZeroMemory(Record, sizeof(*Record));
    const UCHAR* Message = Request->Challenge;
    ULONG MessageLength = Request->ChallengeLength;
    FieldRef Name = {0, 0}, Info = {0, 0};
    BOOLEAN Valid = MessageLength >= CHALLENGE_MIN && ReadField(Message, MessageLength, CHALLENGE_TARGET_NAME, &Name);
    ULONG Flags = Valid ? Get32(Message + CHALLENGE_FLAGS) : 0;
    // The target name's offset is judged as in Ntlm_ParseChallenge, but a missing name together
    // with the REQUEST_TARGET flag gives E_FAIL here like any other malformed challenge.
    BOOLEAN LongForm = Valid && Name.Offset >= CHALLENGE_LONG;
    if (LongForm)
        Valid = ReadField(Message, MessageLength, CHALLENGE_TARGET_INFO, &Info);
    else if (Valid && Name.Offset < CHALLENGE_MIN)
        Valid = Name.Offset == 0 && Name.Length == 0 && (Flags & NTLM_REQUEST_TARGET) == 0;
    if (!Valid) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 2,
                      "Invalid NTLM challenge message: Length=%d; Type=%d; TargetNameOffset=%d; MinDataLenV1=%d, "
                      "MinDataLenV2=%d",
                      MessageLength, MessageLength >= MESSAGE_TYPE + 4 ? Get32(Message + MESSAGE_TYPE) : 0,
                      MessageLength >= CHALLENGE_TARGET_NAME + FIELD_BUFFER + 4
                          ? Get32(Message + CHALLENGE_TARGET_NAME + FIELD_BUFFER)
                          : 0,
                      CHALLENGE_MIN, CHALLENGE_LONG);
        return E_FAIL;
    }
    Record->NegotiateFlags = Flags;
    memcpy(Record->ServerChallenge, Message + CHALLENGE_SERVER_CHALLENGE, NTLM_CHALLENGE_BYTES);
    Record->TargetType = Ntlm_TargetTypeFromFlags(Flags);
    // A name that would leave no room for a terminator is passed over: Realm stays empty and the
    // record is still good. The record was zeroed above, so a shorter narrow name is followed by a
    // zero byte.
    if (Name.Length > 0 && Name.Length < PLV_CRED_TEXT_BYTES) {
        PCHAR Realm = Record->Entry.Realm;
        if ((Flags & NTLM_NEGOTIATE_UNICODE) != 0) {
            // The UTF-8 form may be longer: it is cut on a whole character.
            WCHAR Wide[PLV_CRED_TEXT_BYTES / sizeof(WCHAR)];
            // UTF-16 needs an even byte count, so an odd last byte is dropped: of 7 bytes, 6 are
            // copied, giving three characters. The copy also gives the text the alignment that
            // WCHAR needs.
            memcpy(Wide, Message + Name.Offset, Name.Length & ~1u);
            UNICODE_STRING View = {(USHORT)(Name.Length & ~1u), (USHORT)(Name.Length & ~1u), Wide};
            Buf_Utf8FromUniStr(Realm, PLV_CRED_TEXT_BYTES, &View);
        } else {
            memcpy(Realm, Message + Name.Offset, Name.Length);
        }
        if (LongForm)
            Record->Entry.Type |= PLV_CRED_REALM_FROM_CHALLENGE;
    }
    if (LongForm) {
        // The length as stated; the bytes only as far as the message has them.
        Record->TargetInfoLength = (USHORT)Info.Length;
        ULONG Copy = Info.Length < PLV_AUTH_TARGET_INFO_BYTES ? Info.Length : PLV_AUTH_TARGET_INFO_BYTES;
        if (Copy != 0)
            memcpy(Record->TargetInfo, Message + Info.Offset, Copy);
    }
    return S_OK;
}

// Answers a request with the parsed challenge plus matching credentials from the cache of the user
// named in it. Information is 0 on failure and the size of the record on success.
NTSTATUS PlvIoctl_ParseChal(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                            ULONG OutLength, PULONG Information)
{
    if (Information == NULL)
        return STATUS_INVALID_PARAMETER;
    *Information = 0;
    if (State == NULL || Caller == NULL || In == NULL || InLength < PLV_CHALLENGE_MIN || Out == NULL ||
        OutLength < sizeof(PlvAuthRecord))
        return STATUS_INVALID_PARAMETER;
    const PlvChallengeRequest* Request = (const PlvChallengeRequest*)In;
    constexpr ULONG UserChars = sizeof(Request->WindowsUserName) / sizeof(WCHAR);
    // The name may fill its array without a terminator. The local copy is one character longer and
    // zeroed, so it ends properly in either case.
    WCHAR WindowsUser[UserChars + 1] = {};
    for (ULONG I = 0; I < UserChars && Request->WindowsUserName[I] != 0; I++)
        WindowsUser[I] = Request->WindowsUserName[I];
    SysuserId Key;
    UserKey_FromName(&Key, NULL, WindowsUser);
    // The permission test comes before the cache is touched, so a caller who may not act for the
    // named user learns nothing about that user's entries.
    if (!PlvCaller_MayActFor(State, Caller, &Key))
        return STATUS_ACCESS_DENIED;

    PlvAuthRecord* Record = (PlvAuthRecord*)Pool_Alloc(sizeof(PlvAuthRecord), PLV_TAG_MISC);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A private copy, so the terminators are put into it and not into the request.
    PlvCredEntry Wanted = Request->Entry;
    CredEntry_Terminate(&Wanted);
    PlvUserCredCache* Cache = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    HRESULT Hr = Ntlm_ParseChallengeRecord(Request, InLength, Record);
    if (Hr != S_OK) {
        // Separates a request that is badly formed itself, E_INVALIDARG, from one whose challenge
        // message could not be read.
        Status = Hr == E_INVALIDARG ? STATUS_INVALID_PARAMETER : STATUS_INFO_LENGTH_MISMATCH;
    } else if (PlvUsercredCache_Find(State, &Key, &Cache) < 0) {
        Status = STATUS_NOT_FOUND;
    } else {
        PlvCredEntry* Entry = &Record->Entry;
        PlvCredEntry Stored;
        // Finding no entry is not an error: the record then goes out with the parsed challenge,
        // and nothing is copied into it from a stored entry.
        if (CredEntry_Lookup(Cache, PLV_CRED_NTLM, Wanted.Url, Entry->Realm, &Stored)) {
            memcpy(Entry->Domain, Stored.Domain, sizeof(Entry->Domain));
            memcpy(Entry->User, Stored.User, sizeof(Entry->User));
            memcpy(Entry->Password, Stored.Password, sizeof(Entry->Password));
            Wipe(&Stored, sizeof(Stored));
        }
        memcpy(Entry->Url, Wanted.Url, sizeof(Entry->Url));
        Entry->Type |= Wanted.Type;
        Cred_ChooseLogonDomain(Entry, Cache);
        // Out is written only here, once everything has succeeded, so a failed call leaves it as
        // it was.
        memcpy(Out, Record, sizeof(*Record));
        *Information = sizeof(*Record);
    }
    UserCredCache_Delete(Cache);
    // All paths after the allocation end here. The record may hold a stored password, so it is
    // wiped before the pool gets it back.
    Wipe(&Wanted, sizeof(Wanted));
    Wipe(Record, sizeof(*Record));
    Pool_Free(Record);
    return Status;
}

// ---- Header builders ----

BOOLEAN Ntlm_GetNegotiateHeader(const USHORT NtlmVersion[4], PCSTR Workstation, PCSTR Domain, AString* Header)
{
    if (NtlmVersion == NULL || Header == NULL)
        return FALSE;
    // The OEM flags are set only for names that are present. Ntlm_BuildNegotiate ignores a name
    // whose flag is missing, so these tests decide what gets into the message.
    ULONG Flags = NTLM_KERNEL_NEGOTIATE_FLAGS;
    if (!IsEmpty(Domain))
        Flags |= NTLM_NEGOTIATE_OEM_DOMAIN_SUPPLIED;
    if (!IsEmpty(Workstation))
        Flags |= NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED;
    // Only a first number from 4 to 7 adds the flag here, but the version bytes are passed either
    // way, so the header has its 40-byte size for other numbers too.
    if (NtlmVersion[0] >= 4 && NtlmVersion[0] <= 7)
        Flags |= NTLM_NEGOTIATE_VERSION;
    UCHAR Version[NTLM_VERSION_BYTES];
    Ntlm_VersionFromUser(NtlmVersion, Version);
    return Ntlm_NegotiateToAString(Workstation, Domain, Version, Flags, Header) == S_OK;
}

BOOLEAN Ntlm_GetAuthenticateHeader(const USHORT NtlmVersion[4], PCSTR Workstation, PCSTR Domain, PCSTR UserName,
                                   PCSTR Password, PCSTR Challenge, AString* Header, AString* TargetName)
{
    if (Header == NULL || TargetName == NULL)
        return FALSE;
    AString_Init(Header);
    AString_Init(TargetName);
    if (NtlmVersion == NULL || IsEmpty(UserName) || IsEmpty(Password) || IsEmpty(Challenge))
        return FALSE;
    UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES];
    AString RawName;
    ULONG ChallengeFlags;
    PUCHAR TargetInfo;
    ULONG TargetInfoLength;
    if (Ntlm_ParseChallengeBase64(Challenge, Str_Length(Challenge), ServerChallenge, &RawName, &ChallengeFlags,
                                  &TargetInfo, &TargetInfoLength) != S_OK)
        return FALSE;
    BOOLEAN Converted = TargetNameToNarrow(&RawName, ChallengeFlags, TargetName);
    AString_Free(&RawName);
    if (!Converted) {
        if (TargetInfo != NULL)
            Pool_Free(TargetInfo);
        return FALSE;
    }
    // Without a domain from the caller, the target name of the challenge takes its place.
    // UseDomain then points into TargetName, which must not change until the message has been
    // built.
    PCSTR UseDomain = IsEmpty(Domain) ? TargetName->Buffer : Domain;
    // The answer's flags start from those the server offered, cut down to the bits in the mask.
    ULONG Flags = ChallengeFlags & NTLM_AUTHENTICATE_FLAG_MASK;
    UCHAR Version[NTLM_VERSION_BYTES];
    const UCHAR* UseVersion = NULL;
    const UCHAR* UseTargetInfo = NULL;
    ULONG UseTargetInfoLength = 0;
    ULONG Revision = 1;
    // Version 2 is used only when the challenge has the REQUEST_TARGET flag and the device does
    // not force version 1. Without that flag the answer is version 1, and neither version bytes
    // nor target info are handed on.
    if ((ChallengeFlags & NTLM_REQUEST_TARGET) != 0) {
        Ntlm_VersionFromUser(NtlmVersion, Version);
        UseVersion = Version;
        if (NtlmVersion[0] >= 4 && NtlmVersion[0] <= 7)
            Flags |= NTLM_NEGOTIATE_VERSION;
        UseTargetInfo = TargetInfo;
        UseTargetInfoLength = TargetInfoLength;
        // PlvDevice can be NULL, which counts as not forced.
        BOOLEAN ForceV1 = PlvDevice != NULL && PlvDevice->NtlmV1Forced;
        Revision = ForceV1 ? 1 : 2;
    }
    HRESULT Hr = Ntlm_AuthenticateToAString(Workstation, UseDomain, UserName, Password, ServerChallenge, UseVersion,
                                            UseTargetInfo, UseTargetInfoLength, Flags, Header, Revision);
    if (TargetInfo != NULL)
        Pool_Free(TargetInfo);
    return Hr == S_OK;
}

BOOLEAN Ntlm_GetNegotiateHeaderSspi(const SysuserId* UserKey, ULONGLONG Handle, PULONGLONG Context,
                                    PCSTR Workstation, PCSTR Domain, AString* Header)
{
    if (Header == NULL)
        return FALSE;
    AString_Init(Header);
    // Read once into a local, so that the pointer tested is also the pointer called.
    PLVK2U_USER_AUTH UserAuth = PlvK2U.UserAuth;
    if (UserAuth == NULL || UserKey == NULL || Context == NULL)
        return FALSE;
    PUCHAR Message = NULL;
    ULONG Length = 0;
    NTSTATUS Status = UserAuth(UserKey, NTLM_USERAUTH_NEGOTIATE, Handle, Context, Workstation, Domain, NULL, NULL,
                               NULL, NULL, 0, &Message, &Length);
    // Success without a message counts as failure, and a message that comes with an error status
    // is freed here. In the good case EncodeMessage frees it.
    if (!NT_SUCCESS(Status) || Message == NULL) {
        if (Message != NULL)
            Pool_Free(Message);
        return FALSE;
    }
    return EncodeMessage(Message, Length, Header) == S_OK;
}

BOOLEAN Ntlm_GetAuthenticateHeaderSspi(const SysuserId* UserKey, ULONGLONG Handle, PULONGLONG Context,
                                       PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password,
                                       PCSTR Challenge, AString* Header, AString* TargetName)
{
    if (Header == NULL || TargetName == NULL)
        return FALSE;
    AString_Init(Header);
    AString_Init(TargetName);
    PLVK2U_USER_AUTH UserAuth = PlvK2U.UserAuth;
    if (UserAuth == NULL || UserKey == NULL || Context == NULL || IsEmpty(Challenge))
        return FALSE;
    PUCHAR Binary;
    ULONG BinaryLength;
    if (Base64_Decode(Challenge, Str_Length(Challenge), &Binary, &BinaryLength) != S_OK)
        return FALSE;
    UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES];
    AString RawName;
    ULONG Flags;
    BOOLEAN Done = FALSE;
    // The challenge is parsed only for its target name and flags, so no target info is asked for
    // and none has to be freed. UserAuth gets the complete decoded message and not the parsed
    // parts.
    if (Ntlm_ParseChallenge(Binary, BinaryLength, ServerChallenge, &RawName, &Flags, NULL, NULL) == S_OK) {
        BOOLEAN Converted = TargetNameToNarrow(&RawName, Flags, TargetName);
        AString_Free(&RawName);
        PUCHAR Message = NULL;
        ULONG Length = 0;
        if (Converted) {
            NTSTATUS Status = UserAuth(UserKey, NTLM_USERAUTH_AUTHENTICATE, Handle, Context, Workstation, Domain,
                                       UserName, Password, TargetName->Buffer, Binary, BinaryLength, &Message,
                                       &Length);
            // Each branch disposes of the message exactly once: EncodeMessage frees it even if the
            // encoding fails, and the other branch frees one that came with an error status.
            if (NT_SUCCESS(Status) && Message != NULL)
                Done = EncodeMessage(Message, Length, Header) == S_OK;
            else if (Message != NULL)
                Pool_Free(Message);
        }
    }
    Pool_Free(Binary);
    // The target name may have been filled before a later step failed, so it is released here and
    // the caller has nothing to clean up.
    if (!Done)
        AString_Free(TargetName);
    return Done;
}

#include "credcache.h"

#include "buffers.h"
#include "ntlm.h"
#include "pathutil.h"
#include "authparams.h"
#include "pool.h"
#include "scramble.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"

namespace {

// NetDomainKind of a NetDomain taken from the workstation's work group.
constexpr ULONG NetDomainKindWorkgroup = 4;
constexpr ULONG Utf8PasswordMax = 312;
constexpr ULONG WideSlotChars = 40;
constexpr ULONG SamNameChars = 80;

ULONG SlotBytes(const CHAR* Slot, ULONG Size) { return Str_LengthMax(Slot, (LONG)Size); }

ANSI_STRING NarrowView(PCSTR Text, ULONG Length)
{
    ANSI_STRING View;
    View.Buffer = (PCHAR)Text;
    View.Length = View.MaximumLength = (USHORT)Length;
    return View;
}

// UTF-16 into a NUL-terminated UTF-8 slot, cut at a character boundary.
void SlotFromWide(PCHAR Slot, ULONG Size, const WCHAR* Wide, ULONG Chars)
{
    RtlZeroMemory(Slot, Size);
    ULONG Written = 0;
    RtlUnicodeToUTF8N(Slot, Size - 1, &Written, Wide, WStr_SlotLength(Wide, Chars) * sizeof(WCHAR));
}

void SlotFromNarrow(PCHAR Slot, ULONG Size, PCSTR Text, ULONG Length)
{
    RtlZeroMemory(Slot, Size);
    RtlCopyMemory(Slot, Text, Length < Size - 1 ? Length : Size - 1);
}

template <ULONG N>
void SlotFromWide(CHAR (&Slot)[N], const WCHAR* Wide, ULONG Chars)
{
    SlotFromWide(Slot, N, Wide, Chars);
}

// A UTF-8 slot and a UTF-16 slot hold the same text, ignoring case.
BOOLEAN SlotEqualsWide(const CHAR* Slot, ULONG Size, const WCHAR* Wide, ULONG Chars)
{
    WCHAR Converted[PLV_CRED_URL_BYTES];
    ULONG Bytes = 0;
    if (!NT_SUCCESS(RtlUTF8ToUnicodeN(Converted, sizeof Converted, &Bytes, Slot, SlotBytes(Slot, Size))))
        return FALSE;
    UNICODE_STRING A = {(USHORT)Bytes, (USHORT)Bytes, Converted};
    UNICODE_STRING B = UniStr_SlotView(Wide, Chars);
    return RtlEqualUnicodeString(&A, &B, TRUE);
}

BOOLEAN WideIsWorkgroup(const WCHAR* Slot)
{
    UNICODE_STRING A = UniStr_SlotView(Slot, WideSlotChars), B;
    RtlInitUnicodeString(&B, u"WORKGROUP");
    return RtlEqualUnicodeString(&A, &B, TRUE);
}

BOOLEAN AllEntryBits(ULONG Flags) { return (Flags & PLV_CREDREQ_ENTRY_ALL) == PLV_CREDREQ_ENTRY_ALL; }

void FreeSecret(PVOID Block, ULONG Size)
{
    if (Block == NULL)
        return;
    RtlZeroMemory(Block, Size);
    Pool_Free(Block);
}

// Replaces an owned text of the authentication parameters.
BOOLEAN SetText(AString* Text, PCSTR Bytes, ULONG Length)
{
    AString_Free(Text);
    return AString_Assign(Text, Bytes != NULL ? Bytes : "", (LONG)Length);
}

BOOLEAN SetSlotText(AString* Text, const CHAR* Slot, ULONG Size) { return SetText(Text, Slot, SlotBytes(Slot, Size)); }

BOOLEAN SetWideText(AString* Text, const WCHAR* Slot, ULONG Chars)
{
    AString_Free(Text);
    return AString_AssignWideUtf8(Text, Slot, (LONG)WStr_SlotLength(Slot, Chars));
}

BOOLEAN SetIfDiffers(AString* Text, const CHAR* Slot, ULONG Size)
{
    ANSI_STRING Value = NarrowView(Slot, SlotBytes(Slot, Size));
    if (Text->Buffer != NULL && RtlEqualString(Text, &Value, FALSE))
        return TRUE;
    return SetSlotText(Text, Slot, Size);
}

void ClearText(AString* Text)
{
    if (Text->Buffer != NULL && Text->Owned)
        RtlZeroMemory(Text->Buffer, Text->MaximumLength);
    AString_Free(Text);
    AString_Init(Text);
}

BOOLEAN TextEqualsWide(const AString* Text, const WCHAR* Slot, ULONG Chars)
{
    UString Wide;
    AString_Init(&Wide);
    if (!UString_AssignUtf8(&Wide, Text->Buffer != NULL ? Text->Buffer : "", Text->Length))
        return FALSE;
    UNICODE_STRING B = UniStr_SlotView(Slot, Chars);
    BOOLEAN Equal = RtlEqualUnicodeString(&Wide, &B, TRUE);
    AString_Free(&Wide);
    return Equal;
}

// Workstation and NTLM version of the user's setup.
BOOLEAN SetWorkstation(HttpAuthParams* Params, const PlvUserCredCache* Cache)
{
    RtlCopyMemory(Params->Version, Cache->Setup.NtlmVersion, sizeof Params->Version);
    return SetWideText(&Params->Workstation, Cache->Setup.ComputerName, WideSlotChars);
}

PlvSysUser* FindNodeByKeyLocked(PlvDeviceState* State, const SysuserId* Key, PLONG Index)
{
    LONG Position = 0;
    for (PLIST_ENTRY Link = State->SysUsers.Flink; Link != &State->SysUsers; Link = Link->Flink, Position++) {
        PlvSysUser* Node = CONTAINING_RECORD(Link, PlvSysUser, Links);
        if (UserKey_Equal(&Node->Key, Key)) {
            if (Index != NULL)
                *Index = Position;
            return Node;
        }
    }
    return NULL;
}

// The user a GETUSERCRED or SETUSERCRED request names: by the SysuserId in
// Data, or by logon domain and user name. The caller holds PlvGlobalLock.
PlvSysUser* SelectUserLocked(PlvDeviceState* State, const PlvCredReply* Request, NTSTATUS* Status)
{
    *Status = STATUS_INVALID_PARAMETER;
    if (Request->Flags & PLV_CREDREQ_BY_KEY) {
        if (Request->DataLength != sizeof(SysuserId))
            return NULL;
        SysuserId Key;
        RtlCopyMemory(&Key, Request->Data, sizeof Key);
        PlvSysUser* Node = FindNodeByKeyLocked(State, &Key, NULL);
        if (Node != NULL)
            *Status = STATUS_SUCCESS;
        return Node;
    }
    UNICODE_STRING Domain = UniStr_SlotView(Request->Domain, WideSlotChars);
    UNICODE_STRING User = UniStr_SlotView(Request->UserName, WideSlotChars);
    for (PLIST_ENTRY Link = State->SysUsers.Flink; Link != &State->SysUsers; Link = Link->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Link, PlvSysUser, Links);
        UNICODE_STRING NodeDomain = UniStr_SlotView(Node->Logon.Domain, WideSlotChars);
        UNICODE_STRING NodeUser = UniStr_SlotView(Node->Logon.UserName, WideSlotChars);
        if (RtlEqualUnicodeString(&NodeDomain, &Domain, TRUE) && RtlEqualUnicodeString(&NodeUser, &User, TRUE)) {
            *Status = STATUS_SUCCESS;
            return Node;
        }
    }
    return NULL;
}

// What GETUSERCRED serves: the first request bit in the order of the table.
ULONG ReplyKindOf(ULONG Flags)
{
    static const ULONG Order[] = {PLV_CREDREQ_PASSWORD_WIDE, PLV_CREDREQ_PASSWORD_UTF8, PLV_CREDREQ_PASSWORD_SCRAMBLED,
                                  PLV_CREDREQ_NT_HASH,       PLV_CREDREQ_MD5_HASH,      PLV_CREDREQ_USER_KEY,
                                  PLV_CREDREQ_STATION,       PLV_CREDREQ_UPDATE_ONLY,   PLV_CREDREQ_ENTRY_ALL,
                                  PLV_CREDREQ_SETUP};
    for (ULONG Bit : Order)
        if (Flags & Bit)
            return Bit;
    return 0;
}

// Whether the answer to Flags would carry a password or something made
// from one.
BOOLEAN ReplyCarriesSecret(ULONG Flags)
{
    ULONG Kind = ReplyKindOf(Flags);
    if (Kind != PLV_CREDREQ_ENTRY_ALL)
        return (Kind & (PLV_CREDREQ_PASSWORD_WIDE | PLV_CREDREQ_PASSWORD_UTF8 | PLV_CREDREQ_PASSWORD_SCRAMBLED |
                        PLV_CREDREQ_NT_HASH | PLV_CREDREQ_MD5_HASH)) != 0;
    if (!(Flags & PLV_CREDREQ_ENTRY_PASSWORD))
        return FALSE;
    constexpr ULONG OtherFields =
        PLV_CREDREQ_ENTRY_SCHEME | PLV_CREDREQ_ENTRY_DOMAIN | PLV_CREDREQ_ENTRY_REALM | PLV_CREDREQ_ENTRY_USER;
    return (Flags & PLV_CREDREQ_BY_INDEX) || AllEntryBits(Flags) || (Flags & OtherFields) == 0;
}

NTSTATUS PutData(PlvCredReply* Reply, ULONG Capacity, PCVOID Data, ULONG Length)
{
    if (Length > Capacity)
        return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(Reply->Data, Data, Length);
    Reply->DataLength = Length;
    return STATUS_SUCCESS;
}

// One text of an entry, without its NUL; the zeroed data area ends it.
NTSTATUS PutSlot(PlvCredReply* Reply, ULONG Capacity, const CHAR* Slot, ULONG Size)
{
    ULONG Length = SlotBytes(Slot, Size);
    if (Length >= Capacity)
        return STATUS_BUFFER_TOO_SMALL;
    return PutData(Reply, Capacity, Slot, Length);
}

// The entry of GETUSERCRED for a user with no stored entry that fits: the
// query's scheme and server with the user's own identity.
void BuildIdentityEntry(const PlvSysUser* Node, const PlvCredEntry* Query, PlvCredEntry* Entry)
{
    RtlZeroMemory(Entry, sizeof *Entry);
    Entry->Type = Query->Type;
    RtlCopyMemory(Entry->Url, Query->Url, sizeof Entry->Url);
    SlotFromWide(Entry->User, Node->Logon.UserName, WideSlotChars);
    const WCHAR* Domain;
    BOOLEAN WithPassword;
    const PlvUserSetup& Setup = Node->Setup;
    if (PlvGeneralOptions & PLV_GENERAL_NET_DOMAIN_FIRST) {
        Domain = Setup.NetDomain;
        WithPassword = WideIsWorkgroup(Setup.NetDomain);
    } else {
        Domain = Setup.WksDomain[0] != 0 ? Setup.WksDomain : Node->Logon.Domain[0] != 0 ? Node->Logon.Domain : Setup.NetDomain;
        WithPassword = (Query->Type & (PLV_CRED_DIGEST | PLV_CRED_NTLM)) || !(PlvAdminOptions & PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM);
    }
    SlotFromWide(Entry->Domain, Domain, WideSlotChars);
    if (WithPassword)
        SlotFromWide(Entry->Password, Node->Logon.Password, WideSlotChars);
}

// The entry part of GETUSERCRED, under PlvGlobalLock.
NTSTATUS FillEntryLocked(const PlvSysUser* Node, const PlvCredReply* Request, PlvCredReply* Reply, ULONG Capacity)
{
    ULONG Flags = Request->Flags;
    if (Flags & PLV_CREDREQ_BY_INDEX) {
        PVOID Item = NULL;
        PtrVector* Vector = Node->Credentials;
        if (Vector == NULL || Request->Index < 0 || Request->Index >= Vector->Capacity ||
            (Item = Vector->Items[Request->Index]) == NULL)
            return STATUS_NO_MORE_FILES;
        NTSTATUS Status = PutData(Reply, Capacity, Item, sizeof(PlvCredEntry));
        if (NT_SUCCESS(Status) && !(Flags & PLV_CREDREQ_ENTRY_PASSWORD))
            RtlZeroMemory(((PlvCredEntry*)Reply->Data)->Password, PLV_CRED_TEXT_BYTES);
        Reply->Flags = Flags & PLV_CREDREQ_ENTRY_ALL;
        return Status;
    }
    if (Request->DataLength < sizeof(PlvCredEntry))
        return STATUS_INVALID_PARAMETER;
    PlvCredEntry Query;
    RtlCopyMemory(&Query, Request->Data, sizeof Query);
    CredEntry_Terminate(&Query);
    if (Query.Url[0] == 0)
        return STATUS_INVALID_PARAMETER;
    const PlvCredEntry* Found = CredEntry_FindForMap((PlvSysUser*)Node, &Query);
    if (Found == NULL) {
        if (Query.Domain[0] != 0 || Query.User[0] != 0)
            return STATUS_NO_SUCH_FILE;
        if (!AllEntryBits(Flags))
            return STATUS_INVALID_PARAMETER;
        PlvCredEntry Built;
        BuildIdentityEntry(Node, &Query, &Built);
        NTSTATUS Status = PutData(Reply, Capacity, &Built, sizeof Built);
        RtlZeroMemory(&Built, sizeof Built);
        Reply->Flags = PLV_CREDREQ_ENTRY_ALL;
        return Status;
    }
    if (AllEntryBits(Flags)) {
        Reply->Flags = PLV_CREDREQ_ENTRY_ALL;
        return PutData(Reply, Capacity, Found, sizeof *Found);
    }
    if (Flags & PLV_CREDREQ_ENTRY_SCHEME) {
        Reply->Flags = PLV_CREDREQ_ENTRY_SCHEME;
        PCSTR Name = CredEntry_SchemeName(Found->Type);
        return PutSlot(Reply, Capacity, Name, Str_Length(Name) + 1);
    }
    static const struct {
        ULONG Bit;
        ULONG Offset;
    } Fields[] = {{PLV_CREDREQ_ENTRY_REALM, offsetof(PlvCredEntry, Realm)},
                  {PLV_CREDREQ_ENTRY_DOMAIN, offsetof(PlvCredEntry, Domain)},
                  {PLV_CREDREQ_ENTRY_USER, offsetof(PlvCredEntry, User)},
                  {PLV_CREDREQ_ENTRY_PASSWORD, offsetof(PlvCredEntry, Password)}};
    for (const auto& Field : Fields) {
        if (Flags & Field.Bit) {
            Reply->Flags = Field.Bit;
            return PutSlot(Reply, Capacity, (const CHAR*)Found + Field.Offset, PLV_CRED_TEXT_BYTES);
        }
    }
    return STATUS_INVALID_PARAMETER;
}

}  // namespace

PCSTR CredEntry_SchemeName(ULONG Type)
{
    static const struct {
        ULONG Bit;
        PCSTR Name;
    } Names[] = {{PLV_CRED_BASIC, "Basic"},         {PLV_CRED_DIGEST, "Digest"},
                 {PLV_CRED_NTLM, "NTLM"},           {PLV_CRED_NEGOTIATE, "Negotiate"},
                 {PLV_CRED_KERBEROS, "Kerberos"},   {PLV_CRED_SITEMINDER, "SiteMinder"},
                 {PLV_CRED_LUMAVAULT, "Lumavault"}};
    for (const auto& Name : Names)
        if (Type == Name.Bit)
            return Name.Name;
    return "(UNKNOWN)";
}

// ---- URLs ----

BOOLEAN Url_SplitHost(PCSTR Url, ULONG Length, PANSI_STRING Host)
{
    if (Url == NULL)
        return FALSE;
    for (ULONG i = 0; i + 3 <= Length; i++) {
        if (Url[i] != ':' || Url[i + 1] != '/' || Url[i + 2] != '/')
            continue;
        ULONG Start = i + 3, End = Start;
        while (End < Length && Url[End] != '/')
            End++;
        *Host = NarrowView(Url + Start, End - Start);
        return TRUE;
    }
    return FALSE;
}

BOOLEAN Url_SameHost(PCSTR Url1, PCSTR Url2, ULONG Length)
{
    ULONG Length1 = SlotBytes(Url1, PLV_CRED_URL_BYTES);
    ANSI_STRING Host1, Host2;
    if (Url_SplitHost(Url1, Length1, &Host1) && Url_SplitHost(Url2, Length, &Host2))
        return RtlEqualString(&Host1, &Host2, TRUE);
    if (Length1 < Length)
        return FALSE;
    ANSI_STRING Head1 = NarrowView(Url1, Length), Head2 = NarrowView(Url2, Length);
    return RtlEqualString(&Head1, &Head2, TRUE);
}

// ---- Entries ----

PlvCredEntry* CredEntry_Find(PtrVector* Vector, ULONG Type, PCSTR Url, ULONG UrlLength, PCSTR Realm, ULONG RealmLength,
                             BOOLEAN UseRealm)
{
    if (Vector == NULL)
        return NULL;
    ANSI_STRING Wanted = NarrowView(Realm, RealmLength);
    for (LONG i = 0; i < Vector->Capacity; i++) {
        auto* Entry = static_cast<PlvCredEntry*>(Vector->Items[i]);
        if (Entry == NULL)
            continue;
        if (Type != 0 && (Entry->Type & PLV_CRED_MATCH_BITS) != (Type & PLV_CRED_MATCH_BITS))
            continue;
        if (UrlLength != 0 && !Url_SameHost(Entry->Url, Url, UrlLength))
            continue;
        if (UseRealm) {
            ANSI_STRING Have = NarrowView(Entry->Realm, SlotBytes(Entry->Realm, sizeof Entry->Realm));
            if (!RtlEqualString(&Have, &Wanted, TRUE))
                continue;
        }
        return Entry;
    }
    return NULL;
}

PlvCredEntry* CredEntry_FindForMap(PlvSysUser* User, const PlvCredEntry* Query)
{
    ULONG RealmLength = SlotBytes(Query->Realm, sizeof Query->Realm);
    return CredEntry_Find(User->Credentials, Query->Type, Query->Url, SlotBytes(Query->Url, sizeof Query->Url),
                          Query->Realm, RealmLength, RealmLength != 0);
}

BOOLEAN CredEntry_Copy(const PlvUserCredCache* Cache, ULONG Type, PCSTR Url, ULONG UrlLength, PCSTR Realm,
                       ULONG RealmLength, PlvCredEntry* Out)
{
    if (Cache == NULL)
        return FALSE;
    const PlvCredEntry* Found = CredEntry_Find(Cache->Credentials, Type, Url, UrlLength, Realm, RealmLength, RealmLength != 0);
    if (Found == NULL)
        return FALSE;
    RtlCopyMemory(Out, Found, sizeof *Out);
    return TRUE;
}

BOOLEAN CredEntry_Lookup(const PlvUserCredCache* Cache, ULONG Type, PCSTR Url, PCSTR Realm, PlvCredEntry* Out)
{
    return CredEntry_Copy(Cache, Type, Url, Str_Length(Url), Realm, Str_Length(Realm), Out);
}

HRESULT CredEntry_Clone(const PlvCredEntry* Entry, PlvCredEntry** Out)
{
    if (Entry == NULL || Out == NULL)
        return E_POINTER;
    *Out = static_cast<PlvCredEntry*>(Pool_Alloc(sizeof(PlvCredEntry), PLV_TAG_MISC));
    if (*Out == NULL)
        return PLV_E_NO_MEMORY;
    RtlCopyMemory(*Out, Entry, sizeof **Out);
    return S_OK;
}

void CredEntry_Terminate(PlvCredEntry* Entry)
{
    Entry->Url[sizeof Entry->Url - 1] = 0;
    Entry->Realm[sizeof Entry->Realm - 1] = 0;
    Entry->Domain[sizeof Entry->Domain - 1] = 0;
    Entry->User[sizeof Entry->User - 1] = 0;
    Entry->Password[sizeof Entry->Password - 1] = 0;
}

// ---- Snapshots ----

NTSTATUS UserCredCache_New(const PlvSysUser* User, PlvUserCredCache** Cache)
{
    *Cache = NULL;
    auto* Copy = static_cast<PlvUserCredCache*>(Pool_Alloc(sizeof(PlvUserCredCache), PLV_TAG_MISC));
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Copy->Key = User->Key;
    Copy->StateFlags = User->StateFlags;
    Copy->Logon = User->Logon;
    Copy->Setup = User->Setup;
    // Lookups read the texts as terminated strings.
    Copy->Logon.Domain[WideSlotChars - 1] = 0;
    Copy->Logon.UserName[WideSlotChars - 1] = 0;
    Copy->Logon.Password[WideSlotChars - 1] = 0;
    Copy->Setup.ComputerName[WideSlotChars - 1] = 0;
    Copy->Setup.WksDomain[WideSlotChars - 1] = 0;
    Copy->Setup.UserName[WideSlotChars - 1] = 0;
    Copy->Setup.NetDomain[WideSlotChars - 1] = 0;
    Copy->Setup.SamName[SamNameChars - 1] = 0;
    if (User->Credentials != NULL) {
        Copy->Credentials = PtrVector_New();
        if (Copy->Credentials == NULL)
            goto Failed;
        for (LONG i = 0; i < User->Credentials->Capacity; i++) {
            auto* Entry = static_cast<const PlvCredEntry*>(User->Credentials->Items[i]);
            PlvCredEntry* Clone;
            if (Entry == NULL)
                continue;
            if (CredEntry_Clone(Entry, &Clone) != S_OK)
                goto Failed;
            if (PtrVector_Add(Copy->Credentials, Clone, NULL) != S_OK) {
                FreeSecret(Clone, sizeof *Clone);
                goto Failed;
            }
        }
    }
    *Cache = Copy;
    return STATUS_SUCCESS;
Failed:
    UserCredCache_Delete(Copy);
    return STATUS_INSUFFICIENT_RESOURCES;
}

LONG UserCredCache_FindUnlocked(PlvDeviceState* State, const SysuserId* Key, PlvUserCredCache** Cache)
{
    if (Cache != NULL)
        *Cache = NULL;
    LONG Index = -1;
    PlvSysUser* Node = FindNodeByKeyLocked(State, Key, &Index);
    if (Node == NULL)
        return -1;
    if (Cache != NULL && !NT_SUCCESS(UserCredCache_New(Node, Cache)))
        return -1;
    return Index;
}

LONG PlvUsercredCache_Find(PlvDeviceState* State, const SysuserId* Key, PlvUserCredCache** Cache)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Index = UserCredCache_FindUnlocked(State, Key, Cache);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Index;
}

void UserCredCache_Delete(PlvUserCredCache* Cache)
{
    if (Cache == NULL)
        return;
    if (Cache->Credentials != NULL) {
        for (LONG i = 0; i < Cache->Credentials->Capacity; i++)
            if (Cache->Credentials->Items[i] != NULL)
                RtlZeroMemory(Cache->Credentials->Items[i], sizeof(PlvCredEntry));
        PtrVector_Delete(&Cache->Credentials);
    }
    FreeSecret(Cache, sizeof *Cache);
}

// ---- Identity choice ----

ULONG Cred_ChooseLogonDomain(PlvCredEntry* Entry, const PlvUserCredCache* Cache)
{
    if (Entry == NULL || Cache == NULL || Entry->Domain[0] != 0 || Entry->Type == 0)
        return 0;
    const PlvUserSetup& Setup = Cache->Setup;
    ULONG Result = 0;
    if (Entry->User[0] == 0) {
        SlotFromWide(Entry->User, Setup.UserName, WideSlotChars);
        Result |= PLV_CHOSE_USER;
    }
    if (SlotEqualsWide(Entry->User, sizeof Entry->User, Setup.UserName, WideSlotChars)) {
        BOOLEAN HasNet = Setup.NetDomain[0] != 0, HasWks = Setup.WksDomain[0] != 0;
        BOOLEAN NetFirst = (PlvGeneralOptions & PLV_GENERAL_NET_DOMAIN_FIRST) != 0;
        if (HasNet && (NetFirst || !HasWks)) {
            SlotFromWide(Entry->Domain, Setup.NetDomain, WideSlotChars);
            Result |= PLV_CHOSE_NET_DOMAIN;
            if (NetFirst && WideIsWorkgroup(Setup.NetDomain))
                Result |= PLV_CHOSE_PASSWORD_ALLOWED;
        } else if (HasWks) {
            SlotFromWide(Entry->Domain, Setup.WksDomain, WideSlotChars);
            Result |= PLV_CHOSE_WKS_DOMAIN;
        }
    } else {
        ULONG Chars = WStr_SlotLength(Setup.SamName, SamNameChars);
        LONG Slash = (LONG)Chars - 1;
        while (Slash >= 0 && Setup.SamName[Slash] != u'\\')
            Slash--;
        if (Slash >= 0) {
            SlotFromWide(Entry->Domain, Setup.SamName, (ULONG)Slash);
            SlotFromWide(Entry->User, Setup.SamName + Slash + 1, Chars - (ULONG)Slash - 1);
            Result |= PLV_CHOSE_SAM_NAME;
        }
    }
    if (Entry->Password[0] == 0 && (Result & PLV_CHOSE_PASSWORD_ALLOWED) &&
        SlotEqualsWide(Entry->User, sizeof Entry->User, Cache->Logon.UserName, WideSlotChars)) {
        SlotFromWide(Entry->Password, Cache->Logon.Password, WideSlotChars);
        Result |= PLV_CHOSE_PASSWORD;
    }
    return Result;
}

BOOLEAN Cred_RealmMatchesUrlHost(const HttpAuthParams* Params)
{
    if (Params->ServerUrl.Length == 0 || Params->Realm.Length == 0)
        return FALSE;
    ANSI_STRING Host;
    if (!Url_SplitHost(Params->ServerUrl.Buffer, Params->ServerUrl.Length, &Host) || Host.Length < Params->Realm.Length)
        return FALSE;
    return RtlEqualMemory(Host.Buffer, Params->Realm.Buffer, Params->Realm.Length);
}

BOOLEAN Cred_GetForRealm(PlvDeviceState* State, const SysuserId* Key, HttpAuthParams* Params)
{
    PlvUserCredCache* Cache;
    if (PlvUsercredCache_Find(State, Key, &Cache) < 0)
        return FALSE;
    const PlvLogonUser& Logon = Cache->Logon;
    const PlvUserSetup& Setup = Cache->Setup;
    BOOLEAN Result = FALSE;
    PlvCredEntry Entry;
    if (CredEntry_Copy(Cache, Params->AuthMethod, Params->ServerUrl.Buffer, Params->ServerUrl.Length,
                       Params->Realm.Buffer, Params->Realm.Length, &Entry)) {
        Cred_ChooseLogonDomain(&Entry, Cache);
        Result = (Params->ServerUrl.Length != 0 || SetSlotText(&Params->ServerUrl, Entry.Url, sizeof Entry.Url)) &&
                 (Params->Realm.Length != 0 || SetSlotText(&Params->Realm, Entry.Realm, sizeof Entry.Realm)) &&
                 SetIfDiffers(&Params->Domain, Entry.Domain, sizeof Entry.Domain) &&
                 SetIfDiffers(&Params->User, Entry.User, sizeof Entry.User) &&
                 SetIfDiffers(&Params->Password, Entry.Password, sizeof Entry.Password) && SetWorkstation(Params, Cache);
        RtlZeroMemory(&Entry, sizeof Entry);
    } else if (Params->Domain.Length == 0 || (Params->RequestFlags & HTTP_AUTH_TRY_LOGON_IDENTITY)) {
        ClearText(&Params->Workstation);
        ClearText(&Params->Domain);
        ClearText(&Params->User);
        ClearText(&Params->Password);
        const WCHAR* Domain;
        BOOLEAN WithPassword = TRUE;
        if ((Params->RequestFlags & HTTP_AUTH_TRY_LOGON_IDENTITY) && (Params->AuthMethod & HTTP_AUTH_BASIC) &&
            Cred_RealmMatchesUrlHost(Params)) {
            Domain = Logon.Domain;
        } else if (PlvGeneralOptions & PLV_GENERAL_NET_DOMAIN_FIRST) {
            Domain = Setup.NetDomain;
            WithPassword = WideIsWorkgroup(Setup.NetDomain);
        } else {
            Domain = Setup.WksDomain[0] != 0 ? Setup.WksDomain : Logon.Domain;
        }
        Result = SetWorkstation(Params, Cache) && SetWideText(&Params->Domain, Domain, WideSlotChars) &&
                 SetWideText(&Params->User, Logon.UserName, WideSlotChars) &&
                 (!WithPassword || SetWideText(&Params->Password, Logon.Password, WideSlotChars));
    } else if (TextEqualsWide(&Params->Domain, Setup.WksDomain, WideSlotChars)) {
        Result = SetWorkstation(Params, Cache) && SetWideText(&Params->User, Logon.UserName, WideSlotChars) &&
                 SetWideText(&Params->Password, Logon.Password, WideSlotChars);
    }
    if (Result)
        Params->RequestFlags &= ~HTTP_AUTH_TRY_LOGON_IDENTITY;
    UserCredCache_Delete(Cache);
    return Result;
}

// ---- GETUSERCRED ----

NTSTATUS Cred_FillReply(PlvDeviceState* State, const PlvCaller* Caller, const PlvCredReply* Request,
                        ULONG RequestLength, PlvCredReply* Reply, ULONG ReplyLength)
{
    if (RequestLength < PLV_CRED_REPLY_HEADER || ReplyLength < PLV_CRED_REPLY_HEADER ||
        Request->DataLength > RequestLength - PLV_CRED_REPLY_HEADER)
        return STATUS_INVALID_PARAMETER;
    ULONG Flags = Request->Flags;
    ULONG Kind = ReplyKindOf(Flags);
    ULONG Capacity = ReplyLength - PLV_CRED_REPLY_HEADER;
    RtlZeroMemory(Reply, ReplyLength);
    // Another user's secret is refused before anything is looked up, so the
    // answer tells nothing of whether that user is known.
    if (ReplyCarriesSecret(Flags)) {
        SysuserId Named;
        if (Flags & PLV_CREDREQ_BY_KEY) {
            RtlZeroMemory(&Named, sizeof Named);
            RtlCopyMemory(&Named, Request->Data, Request->DataLength < sizeof Named ? Request->DataLength : sizeof Named);
        } else {
            WCHAR User[WideSlotChars + 1] = {};
            RtlCopyMemory(User, Request->UserName, WStr_SlotLength(Request->UserName, WideSlotChars) * sizeof(WCHAR));
            UserKey_FromName(&Named, NULL, User);
        }
        if (!PlvCaller_MayActFor(State, Caller, &Named))
            return STATUS_ACCESS_DENIED;
    }
    // The password is copied under the lock and converted after it.
    BOOLEAN Converted = (Kind & (PLV_CREDREQ_PASSWORD_UTF8 | PLV_CREDREQ_PASSWORD_SCRAMBLED | PLV_CREDREQ_NT_HASH |
                                 PLV_CREDREQ_MD5_HASH)) != 0;
    ULONG PasswordBytes = 0;
    PWCHAR Password = NULL;
    if (Converted && (Password = static_cast<PWCHAR>(Pool_Alloc(sizeof(PlvLogonUser::Password), PLV_TAG_MISC))) == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    const PlvSysUser* Node = SelectUserLocked(State, Request, &Status);
    if (Node == NULL)
        goto Unlock;
    if (ReplyCarriesSecret(Flags) && !PlvCaller_MayActForLocked(State, Caller, &Node->Key)) {
        Status = STATUS_ACCESS_DENIED;
        goto Unlock;
    }
    RtlCopyMemory(Reply->Domain, Node->Logon.Domain, sizeof Reply->Domain);
    RtlCopyMemory(Reply->UserName, Node->Logon.UserName, sizeof Reply->UserName);
    Reply->Domain[WideSlotChars - 1] = 0;
    Reply->UserName[WideSlotChars - 1] = 0;
    Reply->Flags = Kind;
    switch (Kind) {
    case 0:
        break;
    case PLV_CREDREQ_PASSWORD_WIDE:
        Status = PutData(Reply, Capacity, Node->Logon.Password,
                         WStr_SlotLength(Node->Logon.Password, WideSlotChars) * sizeof(WCHAR));
        break;
    case PLV_CREDREQ_USER_KEY:
        Status = PutData(Reply, Capacity, &Node->Key, sizeof Node->Key);
        break;
    case PLV_CREDREQ_STATION:
        Status = PutData(Reply, Capacity, Node->Logon.StationName,
                         WStr_SlotLength(Node->Logon.StationName, WideSlotChars) * sizeof(WCHAR));
        break;
    case PLV_CREDREQ_UPDATE_ONLY:
        Status = PutData(Reply, Capacity, &Node->Logon.UpdateOnly, 1);
        break;
    case PLV_CREDREQ_ENTRY_ALL:
        Status = FillEntryLocked(Node, Request, Reply, Capacity);
        break;
    case PLV_CREDREQ_SETUP:
        Status = PutData(Reply, Capacity, &Node->Setup, PLV_USER_SETUP_FIXED + Node->Setup.SidLength);
        break;
    default:
        PasswordBytes = WStr_SlotLength(Node->Logon.Password, WideSlotChars) * sizeof(WCHAR);
        RtlCopyMemory(Password, Node->Logon.Password, PasswordBytes);
        break;
    }
Unlock:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status) && Converted) {
        ULONG Written = 0;
        switch (Kind) {
        case PLV_CREDREQ_PASSWORD_UTF8:
            Status = RtlUnicodeToUTF8N((PCHAR)Reply->Data, Capacity < Utf8PasswordMax ? Capacity : Utf8PasswordMax,
                                       &Written, Password, PasswordBytes);
            break;
        case PLV_CREDREQ_PASSWORD_SCRAMBLED:
            Status = Cred_ScrambleToBuffer(Password, PasswordBytes, Reply->Data,
                                           Capacity < Utf8PasswordMax ? Capacity : Utf8PasswordMax, &Written);
            break;
        default:
            Status = Cred_HashPassword(Kind == PLV_CREDREQ_NT_HASH, Password, PasswordBytes, Reply->Data, Capacity,
                                       &Written);
            break;
        }
        if (NT_SUCCESS(Status)) {
            Reply->DataLength = Written;
        } else {
            RtlZeroMemory(Reply->Data, Capacity);
            if (Status == STATUS_BUFFER_OVERFLOW)
                Status = STATUS_BUFFER_TOO_SMALL;
        }
    }
    if (NT_SUCCESS(Status) && Reply->Flags == PLV_CREDREQ_ENTRY_ALL &&
        (Flags & (PLV_CREDREQ_ENTRY_PASSWORD | PLV_CREDREQ_ENTRY_PASSWORD_SCRAMBLED)) ==
            (PLV_CREDREQ_ENTRY_PASSWORD | PLV_CREDREQ_ENTRY_PASSWORD_SCRAMBLED) &&
        Reply->DataLength >= sizeof(PlvCredEntry)) {
        auto* Entry = reinterpret_cast<PlvCredEntry*>(Reply->Data);
        if (Entry->Password[0] != 0)
            Buf_ScrambleBytes((PUCHAR)Entry->Password, sizeof Entry->Password - 1);
    }
    if (!NT_SUCCESS(Status))
        RtlZeroMemory(Reply->Data, Capacity);
    FreeSecret(Password, sizeof(PlvLogonUser::Password));
    return Status;
}

// ---- SETUSERCRED ----

NTSTATUS Cred_Store(PlvDeviceState* State, const PlvCaller* Caller, const PlvCredReply* Request, ULONG RequestLength)
{
    if (RequestLength < PLV_CRED_REPLY_HEADER || Request->DataLength > RequestLength - PLV_CRED_REPLY_HEADER)
        return STATUS_INVALID_PARAMETER;
    constexpr ULONG PlainBytes = sizeof(PlvLogonUser::Password);
    ULONG Flags = Request->Flags;
    NTSTATUS Status = STATUS_SUCCESS;
    PUCHAR Plain = NULL;
    PlvCredEntry Entry;
    PlvCredEntry* Added = NULL;
    BOOLEAN EntryRequest = (Flags & PLV_CREDREQ_ENTRY_ALL) != 0;
    PlvSysUser* Node;
    RtlZeroMemory(&Entry, sizeof Entry);
    if (Flags & (PLV_CREDREQ_PASSWORD_SCRAMBLED | PLV_CREDREQ_ENTRY_PASSWORD_SCRAMBLED)) {
        Plain = static_cast<PUCHAR>(Pool_Alloc(PlainBytes, PLV_TAG_MISC));
        if (Plain == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (Flags & PLV_CREDREQ_PASSWORD_SCRAMBLED) {
            Status = Cred_UnscrambleToBuffer(Request->Data, Request->DataLength, Plain, PlainBytes);
            if (!NT_SUCCESS(Status))
                goto Exit;
        }
    }
    if (EntryRequest) {
        if (Request->DataLength < sizeof(PlvCredEntry)) {
            Status = STATUS_INVALID_PARAMETER;
            goto Exit;
        }
        RtlCopyMemory(&Entry, Request->Data, sizeof Entry);
        CredEntry_Terminate(&Entry);
        if (Entry.Url[0] == 0 || Entry.Realm[0] == 0 || (Entry.Type & 0xFFFF) == 0 || !AllEntryBits(Flags)) {
            Status = STATUS_INVALID_PARAMETER;
            goto Exit;
        }
        // Taken before the lock, used only when no entry is overwritten.
        if (CredEntry_Clone(&Entry, &Added) != S_OK) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Node = SelectUserLocked(State, Request, &Status);
    if (Node == NULL) {
    } else if (!PlvCaller_MayActForLocked(State, Caller, &Node->Key)) {
        Status = STATUS_ACCESS_DENIED;
    } else if (EntryRequest) {
        PlvCredEntry* Found = CredEntry_FindForMap(Node, &Entry);
        if (Found != NULL) {
            RtlCopyMemory(Found, &Entry, sizeof Entry);
        } else if (Node->Credentials == NULL && (Node->Credentials = PtrVector_New()) == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        } else if (PtrVector_Add(Node->Credentials, Added, NULL) != S_OK) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            Added = NULL;
        }
    } else if ((Flags & PLV_CREDREQ_PASSWORD_SCRAMBLED) && Request->DataLength < PlainBytes) {
        RtlZeroMemory(Node->Logon.Password, sizeof Node->Logon.Password);
        RtlCopyMemory(Node->Logon.Password, Plain, Request->DataLength);
    } else {
        Status = STATUS_UNSUCCESSFUL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
Exit:
    FreeSecret(Added, sizeof *Added);
    FreeSecret(Plain, PlainBytes);
    RtlZeroMemory(&Entry, sizeof Entry);
    return Status;
}

// ---- After a login ----

NTSTATUS Cred_StoreFromMap(PlvDeviceState* State, const PlvServerMap* Map)
{
    PlvCredEntry Entry;
    RtlZeroMemory(&Entry, sizeof Entry);
    if (Map->AccessFlags & 0x1)
        Entry.Type = PLV_CRED_NTLM;
    else if (Map->AccessFlags & 0x10)
        Entry.Type = PLV_CRED_BASIC;
    else
        return STATUS_INVALID_PARAMETER;
    // Looked up in the form it is stored in, so a host or realm outside ASCII
    // finds its own entry again.
    SlotFromWide(Entry.Url, Map->ServerAddress, ARRAYSIZE(Map->ServerAddress));
    SlotFromWide(Entry.Realm, Map->WwwAuthRealm, WideSlotChars);
    SlotFromWide(Entry.Domain, Map->WwwAuthDomain, WideSlotChars);
    SlotFromWide(Entry.User, Map->WwwAuthUserName, WideSlotChars);
    SlotFromWide(Entry.Password, Map->WwwAuthPassword, WideSlotChars);
    PlvCredEntry* Added = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    if (CredEntry_Clone(&Entry, &Added) != S_OK) {
        RtlZeroMemory(&Entry, sizeof Entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvSysUser* Node = FindNodeByKeyLocked(State, &Map->SysuserId, NULL);
    PlvCredEntry* Found = NULL;
    if (Node == NULL)
        Status = STATUS_NO_SUCH_FILE;
    else if ((Found = CredEntry_Find(Node->Credentials, Entry.Type, Entry.Url, SlotBytes(Entry.Url, sizeof Entry.Url),
                                     Entry.Realm, SlotBytes(Entry.Realm, sizeof Entry.Realm), TRUE)) != NULL)
        RtlCopyMemory(Found, &Entry, sizeof Entry);
    else if (Node->Credentials == NULL && (Node->Credentials = PtrVector_New()) == NULL)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else if (PtrVector_Add(Node->Credentials, Added, NULL) != S_OK)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else
        Added = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    FreeSecret(Added, sizeof *Added);
    RtlZeroMemory(&Entry, sizeof Entry);
    return Status;
}

// ---- RESPCHAL ----

namespace {

// The realm a challenge names: the target name of an NTLM type-2 message
// (base64), the "Realm" parameter of a Basic challenge. Realm is terminated
// within its slot; STATUS_INVALID_PARAMETER for a Basic challenge without
// realm or an NTLM challenge that does not parse.
NTSTATUS ChallengeRealm(const PlvChallengeRequest* Request, CHAR (&Realm)[PLV_CRED_TEXT_BYTES])
{
    RtlZeroMemory(Realm, sizeof Realm);
    ANSI_STRING Text = {};
    if (!UniStr_FromStrN(&Text, (PCSTR)Request->Challenge, Request->ChallengeLength))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Request->Entry.Type & PLV_CRED_NTLM) {
        ULONG Flags = 0;
        AString Target;
        AString_Init(&Target);
        if (!Ntlm_GetChallengeInfo(Text.Buffer, &Flags, &Target, NULL, NULL)) {
            Status = STATUS_INVALID_PARAMETER;
        } else if (Flags & NTLM_NEGOTIATE_UNICODE) {
            SlotFromWide(Realm, (const WCHAR*)Target.Buffer, Target.Length / sizeof(WCHAR));
        } else {
            SlotFromNarrow(Realm, sizeof Realm, Target.Buffer, Target.Length);
        }
        AString_Free(&Target);
    } else if (Request->Entry.Type & PLV_CRED_BASIC) {
        ANSI_STRING Value;
        LONG Length = Str_FindNameValue(Text.Buffer, "Realm", &Value);
        if (Length < 0)
            Status = STATUS_INVALID_PARAMETER;
        else
            SlotFromNarrow(Realm, sizeof Realm, Value.Buffer, (ULONG)Length);
    }
    UniStr_Free(&Text);
    return Status;
}

// The logon password goes into an entry the driver builds for NTLM always,
// for other schemes unless the administrator withholds it.
BOOLEAN PasswordForBuiltEntry(ULONG Type)
{
    return (Type & PLV_CRED_NTLM) || !(PlvAdminOptions & PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM);
}

BOOLEAN CopyStored(const PlvUserCredCache* Cache, const PlvCredEntry* Request, PCSTR Realm, PlvCredEntry* Entry)
{
    if (!CredEntry_Copy(Cache, Request->Type, Request->Url, SlotBytes(Request->Url, sizeof Request->Url), Realm,
                        SlotBytes(Realm, PLV_CRED_TEXT_BYTES), Entry))
        return FALSE;
    Cred_ChooseLogonDomain(Entry, Cache);
    return TRUE;
}

}  // namespace

NTSTATUS Cred_BuildAuthRecord(PlvDeviceState* State, const PlvChallengeRequest* Request, PlvAuthRecord** Record)
{
    *Record = NULL;
    auto* Auth = static_cast<PlvAuthRecord*>(Pool_Alloc(sizeof(PlvAuthRecord), PLV_TAG_MISC));
    if (Auth == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    WCHAR WindowsUser[WideSlotChars + 1] = {};
    RtlCopyMemory(WindowsUser, Request->WindowsUserName, WStr_SlotLength(Request->WindowsUserName, WideSlotChars) * sizeof(WCHAR));
    SysuserId Key;
    UserKey_FromName(&Key, NULL, WindowsUser);
    PlvUserCredCache* Cache;
    if (PlvUsercredCache_Find(State, &Key, &Cache) < 0) {
        Pool_Free(Auth);
        return STATUS_NOT_FOUND;
    }
    const PlvLogonUser& Logon = Cache->Logon;
    const PlvUserSetup& Setup = Cache->Setup;
    PlvCredEntry Wanted = Request->Entry;
    CredEntry_Terminate(&Wanted);
    PlvCredEntry* Entry = &Auth->Entry;
    BOOLEAN HasWks = Setup.WksDomain[0] != 0;
    CHAR Realm[PLV_CRED_TEXT_BYTES] = {};
    NTSTATUS Status = STATUS_SUCCESS;
    if (Request->ChallengeLength == 0) {
        if (Wanted.Domain[0] != 0) {
            *Entry = Wanted;
        } else if (!CopyStored(Cache, &Wanted, NULL, Entry) && HasWks) {
            SlotFromWide(Entry->Domain, Setup.WksDomain, WideSlotChars);
            SlotFromWide(Entry->User, Setup.UserName, WideSlotChars);
            if (PasswordForBuiltEntry(Wanted.Type))
                SlotFromWide(Entry->Password, Logon.Password, WideSlotChars);
            Entry->Type = Wanted.Type;
        }
    } else {
        Status = ChallengeRealm(Request, Realm);
        if (!NT_SUCCESS(Status))
            goto Exit;
        if (Wanted.Domain[0] != 0 && Wanted.User[0] != 0 && Wanted.Password[0] != 0) {
            *Entry = Wanted;
        } else if ((Wanted.Realm[0] != 0 && CopyStored(Cache, &Wanted, Wanted.Realm, Entry)) ||
                   (Realm[0] != 0 && CopyStored(Cache, &Wanted, Realm, Entry)) || CopyStored(Cache, &Wanted, NULL, Entry)) {
        } else {
            if ((Wanted.Type & PLV_CRED_NTLM) && Realm[0] != 0 &&
                SlotEqualsWide(Realm, sizeof Realm, Setup.WksDomain, WideSlotChars)) {
                SlotFromWide(Entry->Domain, Setup.WksDomain, WideSlotChars);
                SlotFromWide(Entry->User, Logon.UserName, WideSlotChars);
                SlotFromWide(Entry->Password, Logon.Password, WideSlotChars);
            } else if (Wanted.Realm[0] == 0 && HasWks) {
                SlotFromWide(Entry->Domain, Setup.WksDomain, WideSlotChars);
                SlotFromWide(Entry->User, Setup.UserName, WideSlotChars);
                if (PasswordForBuiltEntry(Wanted.Type))
                    SlotFromWide(Entry->Password, Logon.Password, WideSlotChars);
            } else {
                SlotFromWide(Entry->User, Logon.UserName, WideSlotChars);
                if (Setup.NetDomainKind == NetDomainKindWorkgroup && (PlvGeneralOptions & PLV_GENERAL_NET_DOMAIN_FIRST))
                    SlotFromWide(Entry->Password, Logon.Password, WideSlotChars);
            }
            Entry->Type = Wanted.Type;
        }
        if (Realm[0] != 0) {
            Entry->Type |= PLV_CRED_REALM_FROM_CHALLENGE;
            RtlCopyMemory(Entry->Realm, Realm, sizeof Entry->Realm);
        }
    }
    RtlCopyMemory(Auth->NtlmVersion, Setup.NtlmVersion, sizeof Auth->NtlmVersion);
    RtlCopyMemory(Entry->Url, Wanted.Url, sizeof Entry->Url);
    SlotFromWide(Auth->Workstation, Setup.ComputerName, WideSlotChars);
Exit:
    RtlZeroMemory(&Wanted, sizeof Wanted);
    UserCredCache_Delete(Cache);
    if (NT_SUCCESS(Status))
        *Record = Auth;
    else
        FreeSecret(Auth, sizeof *Auth);
    return Status;
}

// ---- Control-code bodies ----

NTSTATUS PlvIoctl_GetUserCred(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                              ULONG OutLength, PULONG Information)
{
    *Information = 0;
    if (In == NULL || InLength < PLV_CRED_REPLY_MIN || Out == NULL || OutLength < PLV_CRED_REPLY_MIN)
        return STATUS_INVALID_PARAMETER;
    // Input and output may be one buffer: the reply is built apart.
    auto* Reply = static_cast<PlvCredReply*>(Pool_Alloc(OutLength, PLV_TAG_MISC));
    if (Reply == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = Cred_FillReply(State, Caller, static_cast<const PlvCredReply*>(In), InLength, Reply, OutLength);
    if (NT_SUCCESS(Status)) {
        *Information = PLV_CRED_REPLY_HEADER + Reply->DataLength;
        RtlCopyMemory(Out, Reply, *Information);
    }
    FreeSecret(Reply, OutLength);
    return Status;
}

NTSTATUS PlvIoctl_SetUserCred(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength)
{
    if (In == NULL || InLength < PLV_CRED_REPLY_MIN)
        return STATUS_INVALID_PARAMETER;
    return Cred_Store(State, Caller, static_cast<const PlvCredReply*>(In), InLength);
}

NTSTATUS PlvIoctl_RespChal(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                           ULONG OutLength, PULONG Information)
{
    *Information = 0;
    if (In == NULL || InLength < PLV_CHALLENGE_MIN || Out == NULL || OutLength < sizeof(PlvAuthRecord))
        return STATUS_INVALID_PARAMETER;
    auto* Request = static_cast<const PlvChallengeRequest*>(In);
    if (Request->ChallengeLength > InLength - PLV_CHALLENGE_HEADER)
        return STATUS_INVALID_PARAMETER;
    // The record carries the chosen password: only for the user himself.
    WCHAR WindowsUser[WideSlotChars + 1] = {};
    RtlCopyMemory(WindowsUser, Request->WindowsUserName, WStr_SlotLength(Request->WindowsUserName, WideSlotChars) * sizeof(WCHAR));
    SysuserId Key;
    UserKey_FromName(&Key, NULL, WindowsUser);
    if (!PlvCaller_MayActFor(State, Caller, &Key))
        return STATUS_ACCESS_DENIED;
    PlvAuthRecord* Record;
    NTSTATUS Status = Cred_BuildAuthRecord(State, Request, &Record);
    if (!NT_SUCCESS(Status))
        return Status;
    RtlCopyMemory(Out, Record, sizeof *Record);
    *Information = sizeof *Record;
    FreeSecret(Record, sizeof *Record);
    return Status;
}

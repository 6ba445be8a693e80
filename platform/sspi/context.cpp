// Credentials and client contexts of the packages over GSSAPI.
#include "sspiint.h"

#include "fs/fsmap.h"
#include "win32/win32int.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <cstring>
#include <string>

namespace {
// Answers the SSPI client calls by way of GSSAPI and hands handles that Schannel owns on to the
// Schannel functions. AcquireCredentialsHandleW gets a GSS credential from a password or from the
// calling user's own store and registers it under a handle. InitializeSecurityContextW makes a
// context from it on the first call and takes that context one token further on each later one,
// until Complete is set and QuerySizes will answer. Objects are kept by shared pointers, so one
// lives on after its handle is freed while something still uses it.
constexpr ULONG_PTR CredentialTag = 0x43524544;
constexpr ULONG_PTR ContextTag = 0x43545854;

// Owns its GSS credential and releases it on destruction. Objects are passed around as shared
// pointers, since a plain copy would release the same credential twice.
struct Credential {
    const SspiPackage* Package = nullptr;
    gss_cred_id_t Gss = GSS_C_NO_CREDENTIAL;
    ~Credential()
    {
        OM_uint32 Minor;
        if (Gss != GSS_C_NO_CREDENTIAL)
            gss_release_cred(&Minor, &Gss);
    }
};

struct Context {
    const SspiPackage* Package = nullptr;
    // Held for the context's life: the credential may be freed first.
    std::shared_ptr<Credential> Cred;
    gss_ctx_id_t Gss = GSS_C_NO_CONTEXT;
    gss_name_t Target = GSS_C_NO_NAME;
    // The mechanism GSSAPI last reported, which may be another than the package's own when a
    // negotiating package picks one.
    gss_OID Mech = GSS_C_NO_OID;
    // What SECPKG_ATTR_FLAGS reports: the flags granted by GSSAPI, without the
    // ISC_RET_ALLOCATED_MEMORY that belongs to a single call.
    ULONG Granted = 0;
    bool Complete = false;
    // The body runs before the members are destroyed, so the GSS context is deleted while Cred
    // still holds its credential.
    ~Context()
    {
        OM_uint32 Minor;
        if (Gss != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&Minor, &Gss, GSS_C_NO_BUFFER);
        if (Target != GSS_C_NO_NAME)
            gss_release_name(&Minor, &Target);
    }
};

SspiHandles<Credential>& Credentials() { return Sspi_Handles<Credential, CredentialTag>(); }
SspiHandles<Context>& Contexts() { return Sspi_Handles<Context, ContextTag>(); }

// The statuses of the KDC and the library that tell more than a failure.
SECURITY_STATUS FromGss(OM_uint32 Major, OM_uint32 Minor)
{
    // The minor status is tried first because it is the more exact: a general GSS failure with
    // KRB5KRB_AP_ERR_SKEW becomes SEC_E_TIME_SKEW, where the major status alone would give
    // SEC_E_INTERNAL_ERROR.
    switch ((krb5_error_code)Minor) {
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_CLIENT_REVOKED:
    case KRB5KDC_ERR_KEY_EXP:
        return SEC_E_LOGON_DENIED;
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
        return SEC_E_TARGET_UNKNOWN;
    case KRB5KRB_AP_ERR_SKEW:
        return SEC_E_TIME_SKEW;
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
        return SEC_E_NO_AUTHENTICATING_AUTHORITY;
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND:
        return SEC_E_NO_CREDENTIALS;
    case KRB5KRB_AP_ERR_MODIFIED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
        return SEC_E_INVALID_TOKEN;
    default:
        break;
    }
    switch (GSS_ROUTINE_ERROR(Major)) {
    case GSS_S_BAD_MECH:
        return SEC_E_SECPKG_NOT_FOUND;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
        return SEC_E_TARGET_UNKNOWN;
    case GSS_S_NO_CRED:
    case GSS_S_DEFECTIVE_CREDENTIAL:
        return SEC_E_NO_CREDENTIALS;
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_CONTEXT_EXPIRED:
        return SEC_E_CONTEXT_EXPIRED;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
    case GSS_S_DUPLICATE_TOKEN:
    case GSS_S_OLD_TOKEN:
        return SEC_E_INVALID_TOKEN;
    case GSS_S_NO_CONTEXT:
        return SEC_E_INVALID_HANDLE;
    default:
        return SEC_E_INTERNAL_ERROR;
    }
}

// Length counts bytes for an ANSI identity and 16-bit units otherwise, and no terminator is
// needed. ANSI bytes are taken as they are, wide text is narrowed, and a null pointer gives an
// empty string.
std::string Text(const USHORT* Chars, ULONG Length, bool Ansi)
{
    if (Chars == nullptr)
        return {};
    if (Ansi)
        return std::string((const char*)Chars, Length);
    return Win32_Narrow(std::u16string_view((const char16_t*)Chars, Length));
}

// The user's name as the package's mechanism reads it.
std::string UserName(const SspiPackage* Package, const std::string& User, const std::string& Domain)
{
    if (Domain.empty() || User.find_first_of("@\\") != std::string::npos)
        return User;
    if (Package->DomainFirst)
        return Domain + "\\" + User;
    std::string Realm = Domain;
    for (char& c : Realm)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    return User + "@" + Realm;
}

OM_uint32 AcquireWithPassword(const SspiPackage* Package, const SEC_WINNT_AUTH_IDENTITY_W* Identity,
                              gss_OID_set Mechs, gss_cred_id_t* Cred, OM_uint32* Minor)
{
    bool Ansi = (Identity->Flags & SEC_WINNT_AUTH_IDENTITY_ANSI) != 0;
    std::string Name = UserName(Package, Text(Identity->User, Identity->UserLength, Ansi),
                                Text(Identity->Domain, Identity->DomainLength, Ansi));
    std::string Password = Text(Identity->Password, Identity->PasswordLength, Ansi);
    gss_buffer_desc NameBuffer = {Name.size(), (void*)Name.data()};
    gss_name_t GssName = GSS_C_NO_NAME;
    OM_uint32 Major = gss_import_name(Minor, &NameBuffer, GSS_C_NT_USER_NAME, &GssName);
    if (Major == GSS_S_COMPLETE) {
        gss_buffer_desc Secret = {Password.size(), (void*)Password.data()};
        Major = gss_acquire_cred_with_password(Minor, GssName, &Secret, GSS_C_INDEFINITE, Mechs, GSS_C_INITIATE,
                                               Cred, nullptr, nullptr);
        // A separate minor status, so that the release does not overwrite the one the caller will
        // map.
        OM_uint32 Ignored;
        gss_release_name(&Ignored, &GssName);
    }
    // Reached on failure too. A plain memset of a string that is about to die could be dropped as
    // a dead store.
    explicit_bzero(Password.data(), Password.size());
    return Major;
}

// The calling user's own: his ticket cache or NTLM key file under the root.
OM_uint32 AcquireOwn(const SspiPackage* Package, gss_OID_set Mechs, gss_cred_id_t* Cred, OM_uint32* Minor)
{
    // For uid 1000 this gives ntlm/1000 or krb5cc/1000 below the root folder; the Kerberos cache
    // name also carries its FILE: type.
    std::string Uid = std::to_string(Win32_CallerUid());
    std::string Place = Package->OwnKeyFile ? plvfs::RootFolder() + "/ntlm/" + Uid
                                            : "FILE:" + plvfs::RootFolder() + "/krb5cc/" + Uid;
    gss_key_value_element_desc Element = {Package->OwnKeyFile ? "ntlmssp_keyfile" : "ccache", Place.c_str()};
    gss_key_value_set_desc Store = {1, &Element};
    return gss_acquire_cred_from(Minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, Mechs, GSS_C_INITIATE, &Store, Cred,
                                 nullptr, nullptr);
}

// "service/host" as a host-based service name "service@host". GSSAPI
// wants a target even where the mechanism does not: without one, the
// local host's service stands in.
OM_uint32 ImportTarget(const WCHAR* TargetName, gss_name_t* Name, OM_uint32* Minor)
{
    std::string Target = TargetName != nullptr ? Win32_Narrow(std::u16string_view(TargetName)) : "host";
    // "HTTP/web" becomes "HTTP@web". Just the first slash is changed, and a name that already has
    // an @ is left alone.
    size_t Slash = Target.find('/');
    if (Slash != std::string::npos && Target.find('@') == std::string::npos)
        Target[Slash] = '@';
    gss_buffer_desc Buffer = {Target.size(), (void*)Target.data()};
    return gss_import_name(Minor, &Buffer, GSS_C_NT_HOSTBASED_SERVICE, Name);
}

// The ISC_REQ_ bits and their ISC_RET_ counterparts (same values) as
// GSSAPI's flags.
const std::pair<ULONG, OM_uint32> FlagPairs[] = {
    {ISC_REQ_DELEGATE, GSS_C_DELEG_FLAG},       {ISC_REQ_MUTUAL_AUTH, GSS_C_MUTUAL_FLAG},
    {ISC_REQ_REPLAY_DETECT, GSS_C_REPLAY_FLAG}, {ISC_REQ_SEQUENCE_DETECT, GSS_C_SEQUENCE_FLAG},
    {ISC_REQ_CONFIDENTIALITY, GSS_C_CONF_FLAG}, {ISC_REQ_INTEGRITY, GSS_C_INTEG_FLAG},
    {ISC_REQ_USE_DCE_STYLE, GSS_C_DCE_STYLE},
};

// Request bits outside the table are dropped here; ISC_REQ_ALLOCATE_MEMORY, for one, is dealt with
// in PlaceOutput.
OM_uint32 GssFlags(ULONG Req)
{
    OM_uint32 Flags = 0;
    for (auto& [Isc, Gss] : FlagPairs)
        if (Req & Isc)
            Flags |= Gss;
    return Flags;
}

// Works from what was granted, not from what was asked, so a flag GSSAPI added by itself is
// reported as well.
ULONG IscFlags(OM_uint32 Granted)
{
    ULONG Flags = 0;
    for (auto& [Isc, Gss] : FlagPairs)
        if (Granted & Gss)
            Flags |= Isc;
    return Flags;
}

// Compares the low 16 bits, as the high ones carry attributes such as SECBUFFER_READONLY. The
// first token buffer wins; a missing descriptor or token gives null.
PSecBuffer TokenBuffer(PSecBufferDesc Desc)
{
    if (Desc == nullptr)
        return nullptr;
    for (ULONG i = 0; i < Desc->cBuffers; i++)
        if ((Desc->pBuffers[i].BufferType & 0xFFFF) == SECBUFFER_TOKEN)
            return &Desc->pBuffers[i];
    return nullptr;
}

// The context's output token into the caller's buffer (or a new block).
SECURITY_STATUS PlaceOutput(gss_buffer_t Token, ULONG Req, PSecBufferDesc Output, ULONG* Attr)
{
    PSecBuffer Out = TokenBuffer(Output);
    if (Out == nullptr)
        return Token->length == 0 ? SEC_E_OK : SEC_E_BUFFER_TOO_SMALL;
    // The caller's pointer is replaced, not read, and an empty token leaves it null. The new block
    // belongs to the caller.
    if (Req & ISC_REQ_ALLOCATE_MEMORY) {
        Out->pvBuffer = nullptr;
        if (Token->length != 0) {
            Out->pvBuffer = Sspi_Alloc(Token->length);
            if (Out->pvBuffer == nullptr)
                return SEC_E_INSUFFICIENT_MEMORY;
            memcpy(Out->pvBuffer, Token->value, Token->length);
        }
        *Attr |= ISC_RET_ALLOCATED_MEMORY;
    } else if (Token->length > Out->cbBuffer) {
        // On entry cbBuffer is the room offered: a token of 300 bytes does not fit in 256, and
        // nothing is written.
        return SEC_E_BUFFER_TOO_SMALL;
    } else if (Token->length != 0) {
        memcpy(Out->pvBuffer, Token->value, Token->length);
    }
    Out->cbBuffer = (ULONG)Token->length;
    return SEC_E_OK;
}

// The block includes the terminator, so three characters take 8 bytes. The result is null when the
// allocation fails, and otherwise the caller's to free.
WCHAR* WideCopy(const std::string& Text)
{
    std::u16string Wide = Win32_Widen(Text);
    auto* Copy = (WCHAR*)Sspi_Alloc((Wide.size() + 1) * sizeof(WCHAR));
    if (Copy != nullptr)
        memcpy(Copy, Wide.c_str(), (Wide.size() + 1) * sizeof(WCHAR));
    return Copy;
}

SECURITY_STATUS QuerySizes(const Context& C, SecPkgContext_Sizes* Sizes)
{
    if (!C.Complete)
        return SEC_E_INVALID_HANDLE;
    OM_uint32 Minor, Largest = 0;
    constexpr OM_uint32 Probe = 65536;
    // Asks how large a message may be for its wrapped form to fit in Probe bytes; the difference
    // is the overhead. An answer of 65476 would give a trailer of 60.
    OM_uint32 Major = gss_wrap_size_limit(&Minor, C.Gss, 1, GSS_C_QOP_DEFAULT, Probe, &Largest);
    gss_buffer_desc Empty = {0, nullptr}, Mic = {0, nullptr};
    if (Major == GSS_S_COMPLETE)
        Major = gss_get_mic(&Minor, C.Gss, GSS_C_QOP_DEFAULT, &Empty, &Mic);
    if (Major != GSS_S_COMPLETE)
        return FromGss(Major, Minor);
    Sizes->cbMaxToken = C.Package->MaxToken;
    Sizes->cbMaxSignature = (ULONG)Mic.length;
    Sizes->cbBlockSize = 1;
    Sizes->cbSecurityTrailer = Probe - Largest;
    gss_release_buffer(&Minor, &Mic);
    return SEC_E_OK;
}

SECURITY_STATUS QueryName(const Context& C, SecPkgContext_NamesW* Names)
{
    OM_uint32 Minor;
    gss_name_t Source = GSS_C_NO_NAME;
    OM_uint32 Major = gss_inquire_context(&Minor, C.Gss, &Source, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    gss_buffer_desc Shown = {0, nullptr};
    if (Major == GSS_S_COMPLETE)
        Major = gss_display_name(&Minor, Source, &Shown, nullptr);
    // Released before the status is checked, as the name exists even when displaying it failed;
    // Ignored keeps Minor for FromGss.
    if (Source != GSS_C_NO_NAME) {
        OM_uint32 Ignored;
        gss_release_name(&Ignored, &Source);
    }
    if (Major != GSS_S_COMPLETE)
        return FromGss(Major, Minor);
    Names->sUserName = WideCopy(std::string((const char*)Shown.value, Shown.length));
    gss_release_buffer(&Minor, &Shown);
    return Names->sUserName != nullptr ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
}
}  // namespace

SECURITY_STATUS AcquireCredentialsHandleW(WCHAR* Principal, WCHAR* Package, ULONG CredentialUse, void* LogonId,
                                          void* AuthData, SEC_GET_KEY_FN GetKeyFn, void* GetKeyArgument,
                                          PCredHandle Handle, PTimeStamp Expiry)
{
    (void)Principal, (void)LogonId, (void)GetKeyFn, (void)GetKeyArgument;
    const SspiPackage* P = Sspi_FindPackage(Package);
    if (P == nullptr)
        return SEC_E_SECPKG_NOT_FOUND;
    // A package without a GSS mechanism goes to Schannel before the checks below, which hold for
    // the GSSAPI packages.
    if (P->Mech == GSS_C_NO_OID)
        return Schannel_AcquireCredentials(CredentialUse, AuthData, Handle, Expiry);
    if (Handle == nullptr)
        return SEC_E_INTERNAL_ERROR;
    if (CredentialUse != SECPKG_CRED_OUTBOUND)
        return SEC_E_UNSUPPORTED_FUNCTION;
    auto Cred = std::make_shared<Credential>();
    Cred->Package = P;
    gss_OID_set_desc Mechs = {1, P->Mech};
    OM_uint32 Minor = 0;
    auto* Identity = (const SEC_WINNT_AUTH_IDENTITY_W*)AuthData;
    // An identity without a user name counts as none, even if it holds a password, and leads to
    // the user's own credentials.
    OM_uint32 Major = Identity != nullptr && Identity->User != nullptr && Identity->UserLength != 0
                          ? AcquireWithPassword(P, Identity, &Mechs, &Cred->Gss, &Minor)
                          : AcquireOwn(P, &Mechs, &Cred->Gss, &Minor);
    if (Major != GSS_S_COMPLETE) {
        SECURITY_STATUS Status = FromGss(Major, Minor);
        // The KDC is asked at once for a password's tickets: a reply that
        // the password cannot open is a wrong password.
        if (Identity != nullptr && (Minor == (OM_uint32)KRB5KRB_AP_ERR_BAD_INTEGRITY || Status == SEC_E_LOGON_DENIED))
            return SEC_E_LOGON_DENIED;
        // Statuses about tokens or internal errors say little to someone acquiring credentials, so
        // they become SEC_E_NO_CREDENTIALS; others, such as a time skew or an unreachable KDC,
        // pass through.
        return Status == SEC_E_INTERNAL_ERROR || Status == SEC_E_INVALID_TOKEN ? SEC_E_NO_CREDENTIALS : Status;
    }
    Credentials().Register(std::move(Cred), Handle);
    // The largest signed 64-bit value stands for no expiry; the real lifetime is not asked of
    // GSSAPI above.
    if (Expiry != nullptr)
        Expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle Handle)
{
    if (Schannel_OwnsHandle(Handle))
        return Schannel_FreeCredentials(Handle);
    // Contexts made from the credential hold their own reference, so they carry on after this.
    return Credentials().Unregister(Handle) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS InitializeSecurityContextW(PCredHandle CredentialHandle, PCtxtHandle ContextHandle,
                                           WCHAR* TargetName, ULONG ContextReq, ULONG Reserved1,
                                           ULONG TargetDataRep, PSecBufferDesc Input, ULONG Reserved2,
                                           PCtxtHandle NewContext, PSecBufferDesc Output, ULONG* ContextAttr,
                                           PTimeStamp Expiry)
{
    (void)Reserved1, (void)TargetDataRep, (void)Reserved2;
    // On a first call there is no context handle yet, so the credential tells who is in charge.
    if (Schannel_OwnsHandle(ContextHandle != nullptr ? ContextHandle : CredentialHandle))
        return Schannel_InitializeContext(CredentialHandle, ContextHandle, TargetName, ContextReq, Input, NewContext,
                                          Output, ContextAttr, Expiry);
    std::shared_ptr<Context> C;
    OM_uint32 Minor = 0;
    if (ContextHandle != nullptr) {
        // A later round uses the credential, target and package stored in the context;
        // CredentialHandle is not looked at again.
        C = Contexts().Find(ContextHandle);
        if (C == nullptr || C->Complete)
            return SEC_E_INVALID_HANDLE;
    } else {
        std::shared_ptr<Credential> Cred = Credentials().Find(CredentialHandle);
        if (Cred == nullptr || NewContext == nullptr)
            return SEC_E_INVALID_HANDLE;
        if (TargetName == nullptr && !Cred->Package->TargetOptional)
            return SEC_E_TARGET_UNKNOWN;
        C = std::make_shared<Context>();
        C->Package = Cred->Package;
        C->Cred = std::move(Cred);
        OM_uint32 Major = ImportTarget(TargetName, &C->Target, &Minor);
        if (Major != GSS_S_COMPLETE)
            return SEC_E_TARGET_UNKNOWN;
    }
    gss_buffer_desc In = {0, nullptr};
    if (PSecBuffer Token = TokenBuffer(Input)) {
        In.length = Token->cbBuffer;
        In.value = Token->pvBuffer;
    }
    gss_buffer_desc Out = {0, nullptr};
    OM_uint32 Granted = 0;
    gss_OID Mech = GSS_C_NO_OID;
    OM_uint32 Major = gss_init_sec_context(&Minor, C->Cred->Gss, &C->Gss, C->Target, C->Package->Mech,
                                           GssFlags(ContextReq), GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, &In,
                                           &Mech, &Out, &Granted, nullptr);
    if (GSS_ERROR(Major)) {
        OM_uint32 Ignored;
        // A failing call may still have made a token; it is dropped instead of being handed on,
        // and Minor is kept for FromGss.
        gss_release_buffer(&Ignored, &Out);
        return FromGss(Major, Minor);
    }
    // GSSAPI may leave the mechanism open in an early round; what was learned before is then kept.
    if (Mech != GSS_C_NO_OID)
        C->Mech = Mech;
    // NTLM's mechanism echoes the mutual flag, but nothing in NTLM proves
    // the server.
    const SspiPackage* InUse = Sspi_PackageOfMech(C->Mech);
    // Until the last token arrived, the server has proven nothing either.
    if (!((InUse != nullptr ? InUse : C->Package)->Capabilities & SECPKG_FLAG_MUTUAL_AUTH) ||
        (Major & GSS_S_CONTINUE_NEEDED))
        Granted &= ~GSS_C_MUTUAL_FLAG;
    ULONG Attr = IscFlags(Granted);
    SECURITY_STATUS Status = PlaceOutput(&Out, ContextReq, Output, &Attr);
    OM_uint32 Ignored;
    gss_release_buffer(&Ignored, &Out);
    if (Status != SEC_E_OK)
        return Status;
    C->Granted = IscFlags(Granted);
    C->Complete = !(Major & GSS_S_CONTINUE_NEEDED);
    if (ContextAttr != nullptr)
        *ContextAttr = Attr;
    if (Expiry != nullptr)
        Expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    // A first context gets its handle only after everything succeeded; on the earlier error
    // returns C goes out of scope and frees what it holds. Later rounds give back the same handle.
    if (ContextHandle == nullptr)
        Contexts().Register(C, NewContext);
    else if (NewContext != nullptr && NewContext != ContextHandle)
        *NewContext = *ContextHandle;
    return C->Complete ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
}

SECURITY_STATUS CompleteAuthToken(PCtxtHandle Context, PSecBufferDesc Token)
{
    (void)Token;
    // gss_init_sec_context has done the work already, so only the handle is checked.
    return Contexts().Find(Context) != nullptr ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle Context)
{
    if (Schannel_OwnsHandle(Context))
        return Schannel_DeleteContext(Context);
    return Contexts().Unregister(Context) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS QueryContextAttributesW(PCtxtHandle Handle, ULONG Attribute, void* Buffer)
{
    if (Schannel_OwnsHandle(Handle))
        return Schannel_QueryContext(Handle, Attribute, Buffer);
    // The shared pointer keeps the context alive for the query even if its handle is deleted
    // meanwhile.
    std::shared_ptr<Context> C = Contexts().Find(Handle);
    if (C == nullptr)
        return SEC_E_INVALID_HANDLE;
    if (Buffer == nullptr)
        return SEC_E_INTERNAL_ERROR;
    switch (Attribute) {
    case SECPKG_ATTR_SIZES:
        return QuerySizes(*C, (SecPkgContext_Sizes*)Buffer);
    case SECPKG_ATTR_NAMES:
        return QueryName(*C, (SecPkgContext_NamesW*)Buffer);
    case SECPKG_ATTR_PACKAGE_INFO: {
        // The mechanism in use decides the answer, so a negotiating package can report what it
        // settled on; the requested package is the fallback.
        const SspiPackage* InUse = Sspi_PackageOfMech(C->Mech);
        auto* Info = (SecPkgContext_PackageInfoW*)Buffer;
        Info->PackageInfo = Sspi_PackageInfo(InUse != nullptr ? InUse : C->Package);
        return Info->PackageInfo != nullptr ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
    }
    case SECPKG_ATTR_FLAGS:
        ((SecPkgContext_Flags*)Buffer)->Flags = C->Granted;
        return SEC_E_OK;
    default:
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

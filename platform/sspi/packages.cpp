// security.dll's table and the packages it offers, with their information
// records.
#include "sspiint.h"

#include "schannel.h"

#include "win32/win32int.h"

#include <cstdlib>
#include <cstring>

namespace {
// Each length counts the bytes of its literal without the terminating zero. Sspi_PackageOfMech
// compares exactly that many, so length and bytes must change together.
gss_OID_desc KerberosMech = {9, (void*)"\x2a\x86\x48\x86\xf7\x12\x01\x02\x02"};
gss_OID_desc SpnegoMech = {6, (void*)"\x2b\x06\x01\x05\x05\x02"};
gss_OID_desc NtlmMech = {10, (void*)"\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a"};

// Shared by the first three packages; the Schannel row spells out its own set, which leaves out
// the GSS and logon flags.
constexpr ULONG CommonCapabilities = SECPKG_FLAG_INTEGRITY | SECPKG_FLAG_PRIVACY | SECPKG_FLAG_CONNECTION |
                                     SECPKG_FLAG_IMPERSONATION | SECPKG_FLAG_ACCEPT_WIN32_NAME |
                                     SECPKG_FLAG_GSS_COMPATIBLE | SECPKG_FLAG_LOGON;

// Row order matters: enumeration reports the packages in this order, and both lookups return the
// first match. A row with GSS_C_NO_OID can be found by name only.
const SspiPackage Packages[] = {
    {u"Negotiate", u"Kerberos or NTLM, as negotiated", CommonCapabilities | SECPKG_FLAG_MUTUAL_AUTH, 9, 48256,
     &SpnegoMech, false, false, false},
    {u"Kerberos", u"Kerberos V5",
     CommonCapabilities | SECPKG_FLAG_NEGOTIABLE | SECPKG_FLAG_MUTUAL_AUTH | SECPKG_FLAG_MULTI_REQUIRED, 16, 48256,
     &KerberosMech, false, false, false},
    {u"NTLM", u"NTLM Security Package", CommonCapabilities | SECPKG_FLAG_NEGOTIABLE, 10, 2888, &NtlmMech, true, true,
     true},
    {UNISP_NAME_W, u"Schannel Security Package",
     SECPKG_FLAG_INTEGRITY | SECPKG_FLAG_PRIVACY | SECPKG_FLAG_CONNECTION | SECPKG_FLAG_MULTI_REQUIRED |
         SECPKG_FLAG_EXTENDED_ERROR | SECPKG_FLAG_IMPERSONATION | SECPKG_FLAG_ACCEPT_WIN32_NAME | SECPKG_FLAG_STREAM |
         SECPKG_FLAG_MUTUAL_AUTH,
     14, 24576, GSS_C_NO_OID, false, false, false},
};

size_t Chars(const WCHAR* Text)
{
    size_t N = 0;
    while (Text[N] != 0)
        N++;
    return N;
}

// Folds only a to z, so "ntlm" matches "NTLM" while characters outside that range must be
// identical.
bool SameNameIgnoringCase(const WCHAR* A, const WCHAR* B)
{
    for (;; A++, B++) {
        WCHAR a = *A >= u'a' && *A <= u'z' ? (WCHAR)(*A - 32) : *A;
        WCHAR b = *B >= u'a' && *B <= u'z' ? (WCHAR)(*B - 32) : *B;
        if (a != b)
            return false;
        // Both characters are equal here, so a zero means both names ended together. A mere prefix
        // such as "NT" has already failed against "NTLM", zero against L.
        if (a == 0)
            return true;
    }
}

// Must count exactly what FillInfo writes, both terminators included: for NTLM, (4 + 1 + 21 + 1) *
// 2 = 54 bytes.
size_t InfoTextBytes(const SspiPackage& P) { return (Chars(P.Name) + 1 + Chars(P.Comment) + 1) * sizeof(WCHAR); }

// Fills Info with the package; its texts go to Text, which moves on.
void FillInfo(const SspiPackage& P, SecPkgInfoW* Info, WCHAR** Text)
{
    Info->fCapabilities = P.Capabilities;
    Info->wVersion = 1;
    Info->wRPCID = P.RpcId;
    Info->cbMaxToken = P.MaxToken;
    // The pointer comparison below tells the name from the comment, so a package's two texts must
    // be different arrays.
    for (const WCHAR* Source : {P.Name, P.Comment}) {
        size_t N = Chars(Source) + 1;
        memcpy(*Text, Source, N * sizeof(WCHAR));
        (Source == P.Name ? Info->Name : Info->Comment) = *Text;
        *Text += N;
    }
}

// Value-initialising T leaves every slot not assigned here null.
SecurityFunctionTableW Table = [] {
    SecurityFunctionTableW T{};
    T.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    T.EnumerateSecurityPackagesW = EnumerateSecurityPackagesW;
    T.AcquireCredentialsHandleW = AcquireCredentialsHandleW;
    T.FreeCredentialsHandle = FreeCredentialsHandle;
    T.InitializeSecurityContextW = InitializeSecurityContextW;
    T.CompleteAuthToken = CompleteAuthToken;
    T.DeleteSecurityContext = DeleteSecurityContext;
    T.QueryContextAttributesW = QueryContextAttributesW;
    T.FreeContextBuffer = FreeContextBuffer;
    T.QuerySecurityPackageInfoW = QuerySecurityPackageInfoW;
    T.ApplyControlToken = ApplyControlToken;
    T.EncryptMessage = EncryptMessage;
    T.DecryptMessage = DecryptMessage;
    return T;
}();
}  // namespace

// The result points into the static Packages array, so callers must not free it.
const SspiPackage* Sspi_FindPackage(const WCHAR* Name)
{
    if (Name == nullptr)
        return nullptr;
    for (const SspiPackage& P : Packages)
        if (SameNameIgnoringCase(P.Name, Name))
            return &P;
    return nullptr;
}

const SspiPackage* Sspi_PackageOfMech(gss_OID Mech)
{
    if (Mech == GSS_C_NO_OID)
        return nullptr;
    // Lengths are compared before the bytes, which keeps memcmp inside the shorter OID.
    for (const SspiPackage& P : Packages)
        if (P.Mech != GSS_C_NO_OID && P.Mech->length == Mech->length &&
            memcmp(P.Mech->elements, Mech->elements, Mech->length) == 0)
            return &P;
    return nullptr;
}

// Memory comes zeroed and from calloc, which is why FreeContextBuffer can release it with free.
// Callers must handle null.
void* Sspi_Alloc(size_t Size) { return Win32_TakeAllocationFailure() ? nullptr : calloc(1, Size); }

PSecPkgInfoW Sspi_PackageInfo(const SspiPackage* Package)
{
    // Record and texts share one block, so a single FreeContextBuffer call releases everything.
    auto* Info = (SecPkgInfoW*)Sspi_Alloc(sizeof(SecPkgInfoW) + InfoTextBytes(*Package));
    if (Info != nullptr) {
        auto* Text = (WCHAR*)(Info + 1);
        FillInfo(*Package, Info, &Text);
    }
    return Info;
}

PSecurityFunctionTableW InitSecurityInterfaceW() { return &Table; }

SECURITY_STATUS EnumerateSecurityPackagesW(ULONG* Count, PSecPkgInfoW* Info)
{
    if (Count == nullptr || Info == nullptr)
        return SEC_E_INTERNAL_ERROR;
    size_t Bytes = sizeof Packages / sizeof Packages[0] * sizeof(SecPkgInfoW);
    for (const SspiPackage& P : Packages)
        Bytes += InfoTextBytes(P);
    auto* List = (SecPkgInfoW*)Sspi_Alloc(Bytes);
    if (List == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    // The texts start behind the last record, and each FillInfo call leaves Text where the next
    // package's texts begin.
    auto* Text = (WCHAR*)(List + sizeof Packages / sizeof Packages[0]);
    ULONG N = 0;
    for (const SspiPackage& P : Packages)
        FillInfo(P, &List[N++], &Text);
    *Count = N;
    *Info = List;
    return SEC_E_OK;
}

SECURITY_STATUS QuerySecurityPackageInfoW(WCHAR* Package, PSecPkgInfoW* Info)
{
    // A null name also ends as not found, and *Info is then left untouched; a failed allocation
    // sets it to null.
    const SspiPackage* P = Sspi_FindPackage(Package);
    if (P == nullptr)
        return SEC_E_SECPKG_NOT_FOUND;
    *Info = Sspi_PackageInfo(P);
    return *Info != nullptr ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
}

SECURITY_STATUS FreeContextBuffer(void* Buffer)
{
    // Also takes the tokens and issuer lists that the Schannel code gets from Sspi_Alloc. Null is
    // harmless, as free ignores it.
    free(Buffer);
    return SEC_E_OK;
}

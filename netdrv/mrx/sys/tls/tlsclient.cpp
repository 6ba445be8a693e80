// Client certificates in PKCS#12 form: the configured file, parsing and
// checking of blobs, and the context's client-certificate callback.
#include "tlscert.h"
#include "tlspriv.h"

#include "certfile.h"

#include "fshelp.h"
#include "logname.h"
#include "pool.h"
#include "textutil.h"
#include "settings.h"
#include "trace.h"

#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

namespace {

// The configured file is "\DosDevices\" and a UTF-8 path.
BOOLEAN ConfiguredPfx(UString* Path)
{
    // A path without a pass code, or the reverse, counts as not configured, and the callers then
    // turn to the per-server file.
    if (PlvPfxPath[0] == 0 || PlvPfxPass[0] == 0)
        return FALSE;
    return UString_AppendUtf8(Path, PlvPfxPath, -1);
}

}

PKCS12* ClientCert_DecodePfx(PCVOID Data, ULONG Length)
{
    const UCHAR* Cursor = (const UCHAR*)Data;
    return d2i_PKCS12(NULL, &Cursor, (long)Length);
}

// Serves two uses. With both output pointers the caller receives the certificate and key and has
// to free them; with either one NULL the blob is only checked and both are freed here. The outputs
// are written on success only, so callers that free them afterwards have to start them at NULL.
NTSTATUS ClientCert_ParsePfxData(PCVOID Data, ULONG Length, PCSTR PassCode, X509** Certificate, EVP_PKEY** Key)
{
    PKCS12* Pfx = ClientCert_DecodePfx(Data, Length);
    if (Pfx == NULL)
        return STATUS_FILE_CORRUPT_ERROR;
    NTSTATUS Status = STATUS_SUCCESS;
    X509* Cert = NULL;
    EVP_PKEY* PrivateKey = NULL;
    // The MAC is checked before parsing so that a wrong pass code gets a status of its own, apart
    // from a blob that opens but lacks a certificate or key. The length -1 makes the library
    // measure the pass code, which therefore has to be terminated.
    if (!PKCS12_verify_mac(Pfx, PassCode, -1))
        Status = STATUS_WRONG_PASSWORD;
    else if (!PKCS12_parse(Pfx, PassCode, &PrivateKey, &Cert, NULL) || Cert == NULL || PrivateKey == NULL)
        Status = STATUS_DATA_ERROR;
    PKCS12_free(Pfx);
    if (NT_SUCCESS(Status) && Certificate != NULL && Key != NULL) {
        *Certificate = Cert;
        *Key = PrivateKey;
        return Status;
    }
    // Reached on failure and on a mere check. A blob with a certificate but no key ends here too,
    // so whichever of the two was produced is released; both calls accept NULL.
    X509_free(Cert);
    EVP_PKEY_free(PrivateKey);
    return Status;
}

NTSTATUS ClientCert_ParsePfx(PCWSTR Path, PCSTR PassCode, X509** Certificate, EVP_PKEY** Key)
{
    PUCHAR Data = NULL;
    ULONG Length = 0;
    NTSTATUS Status = Tls_ReadWholeFile(Path, &Data, &Length);
    // A file too large or read short is treated like a missing one, which leaves callers fewer
    // cases to tell apart. Lack of memory keeps its own status.
    if (Status == STATUS_BUFFER_TOO_SMALL || Status == STATUS_FILE_INVALID)
        Status = STATUS_OBJECT_PATH_NOT_FOUND;
    if (!NT_SUCCESS(Status))
        return Status;
    Status = ClientCert_ParsePfxData(Data, Length, PassCode, Certificate, Key);
    Pool_Free(Data);
    return Status;
}

NTSTATUS ClientCert_LoadPfxFile(SSL_CTX* Context, PCWSTR Path, PCSTR PassCode)
{
    X509* Certificate = NULL;
    EVP_PKEY* Key = NULL;
    NTSTATUS Status = ClientCert_ParsePfx(Path, PassCode, &Certificate, &Key);
    // The certificate goes first, because the library checks the key against the certificate
    // already set. The context takes its own references, so both are released below in either
    // case.
    if (NT_SUCCESS(Status) &&
        (!SSL_CTX_use_certificate(Context, Certificate) || !SSL_CTX_use_PrivateKey(Context, Key)))
        Status = STATUS_DATA_ERROR;
    X509_free(Certificate);
    EVP_PKEY_free(Key);
    return Status;
}

namespace {

// The per-server file of the session's user, host and port, and the pass
// code that protects it.
NTSTATUS PerServerPfx(TlsSession* Session, UString* Path, AString* PassCode)
{
    // The caller has to initialise Path and PassCode and free both even on failure, since the pass
    // code may already be derived when building the path fails.
    if (Session == NULL || !Session->HasRequest || PlvDevice == NULL)
        return STATUS_INVALID_PARAMETER;
    PCSTR Host = Session->Host.Buffer != NULL ? Session->Host.Buffer : "";
    // Port 0 means 443, as it does in PlvCachePfxCertData and ClientCert_DeletePfx, so that all of
    // them arrive at the same file.
    ULONG Port = Session->Port != 0 ? Session->Port : 443;
    NTSTATUS Status = PlvCertFile_DerivePassCode(PlvDevice, &Session->UserKey, Host, Port, PassCode);
    if (NT_SUCCESS(Status))
        Status = PlvCertFile_BuildPath(PlvDevice, &Session->UserKey, Host, Port, "pk12", Path);
    return Status;
}

void FreePassCode(AString* PassCode)
{
    // The pass code is wiped before its memory goes back to the pool. Buffer is NULL when the
    // configured file was used, as no pass code was derived then.
    if (PassCode->Buffer != NULL)
        RtlZeroMemory(PassCode->Buffer, PassCode->Length);
    AString_Free(PassCode);
}

// The name texts of the authorities the server accepts, one a line.
BOOLEAN AcceptableAuthorities(SSL* Connection, AString* Names)
{
    // Starts from an assigned empty text, so a server that names no authorities still yields a
    // valid, empty list.
    if (!AString_Assign(Names, "", 0))
        return FALSE;
    const STACK_OF(X509_NAME)* Authorities = SSL_get_client_CA_list(Connection);
    for (int I = 0; I < sk_X509_NAME_num(Authorities); I++) {
        CHAR Text[256];
        // An authority without a name text, or with one too long, is left out of the list; it does
        // not fail the whole question.
        if (X509_NameText(sk_X509_NAME_value(Authorities, I), -1, Text, sizeof Text) < 0)
            continue;
        // The line break goes in front of every name but the first, so two authorities give "A\nB"
        // with nothing trailing.
        if ((Names->Length != 0 && !AString_Append(Names, "\n", 1)) || !AString_Append(Names, Text, -1))
            return FALSE;
    }
    return TRUE;
}

}

// Puts the client certificate into the context ahead of the server's request. A configured file
// excludes the per-server one: if it fails to load, its status is returned and nothing else is
// tried. User mode is not asked here; that happens only in Tls_ClientCertCallback.
NTSTATUS ClientCert_Preload(SSL_CTX* Context, TlsSession* Session)
{
    UString Path;
    AString PassCode;
    AString_Init(&Path);
    AString_Init(&PassCode);
    NTSTATUS Status;
    if (ConfiguredPfx(&Path)) {
        Status = ClientCert_LoadPfxFile(Context, Path.Buffer, PlvPfxPass);
    } else {
        Status = PerServerPfx(Session, &Path, &PassCode);
        if (NT_SUCCESS(Status))
            Status = ClientCert_LoadPfxFile(Context, Path.Buffer, PassCode.Buffer);
    }
    FreePassCode(&PassCode);
    AString_Free(&Path);
    return Status;
}

// Obtains a PKCS#12 blob from user mode, stores it at Path and loads it from there. The blob has
// to be protected with PassCode, the same pass code the later look-ups derive for this server;
// otherwise it is not stored.
NTSTATUS ClientCert_Select(PlvDeviceState* State, TlsSession* Session, PCWSTR Path, PCSTR PassCode, SSL* Connection,
                           X509** Certificate, EVP_PKEY** Key)
{
    // The question makes sense only while a handshake is running, for that is when the server's
    // list of authorities applies.
    if (Connection == NULL || !SSL_in_init(Connection) || Session == NULL || !Session->HasRequest || State == NULL)
        return STATUS_INVALID_PARAMETER;
    AString Names;
    AString_Init(&Names);
    if (!AcceptableAuthorities(Connection, &Names)) {
        AString_Free(&Names);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PVOID Blob = NULL;
    ULONG BlobLength = 0;
    ULONG PassCodeLength = (ULONG)strlen(PassCode);
    // For this reason code the arguments carry other things than for a server certificate: the
    // list of authorities in place of the name text, and the pass code in place of the DER
    // certificate.
    NTSTATUS Status = PlvK2U.SSLCertQuery != NULL
                          ? PlvK2U.SSLCertQuery(&Session->UserKey, TLS_CERT_QUERY_CLIENT_CERT,
                                                    Session->ServerUrl.Buffer != NULL ? Session->ServerUrl.Buffer : "",
                                                    Names.Buffer, PassCode, PassCodeLength, &Blob, &BlobLength)
                          : STATUS_REQUEST_ABORTED;
    AString_Free(&Names);
    if (!NT_SUCCESS(Status)) {
        Pool_Free(Blob);
        return Status;
    }
    ULONG Result = 0;
    // Host and Port stay empty because Path already names the target. A blob whose MAC verifies is
    // stored even if it yields no certificate with key; the test of PFX_RESULT_CERT_AND_KEY below
    // then still ends the selection.
    PlvCachePfxCertData(State, &Session->UserKey, Blob, BlobLength, NULL, 0, Path, PassCode, PassCodeLength,
                        PFX_STORE | PFX_REQUIRE_MAC | PFX_STORE_WITHOUT_KEY, &Result);
    Pool_Free(Blob);
    // Checked ahead of the storing result, because a blob refused for its MAC lacks both bits and
    // should be reported as unusable, not as a failed write.
    if ((Result & PFX_RESULT_CERT_AND_KEY) == 0) {
        SysUser_NotifyUserMode(State, &Session->UserKey, 90, 0, 0, 0);
        return STATUS_NO_USER_SESSION_KEY;
    }
    if ((Result & PFX_RESULT_STORED) == 0) {
        SysUser_NotifyUserMode(State, &Session->UserKey, 91, 0, 0, 0);
        return STATUS_NO_SUCH_FILE;
    }
    // Reads the file back and does not use the blob in memory, so this handshake works with
    // exactly what the next one will find.
    return ClientCert_ParsePfx(Path, PassCode, Certificate, Key);
}

// The library calls this when the server asks for a certificate. With 1 it takes over the
// references in *Certificate and *Key; with 0 the handshake goes on without a client certificate,
// so a failure here does not itself end the connection.
int Tls_ClientCertCallback(SSL* Connection, X509** Certificate, EVP_PKEY** Key)
{
    UString Path;
    AString PassCode;
    AString_Init(&Path);
    AString_Init(&PassCode);
    NTSTATUS Status;
    if (ConfiguredPfx(&Path)) {
        Status = ClientCert_ParsePfx(Path.Buffer, PlvPfxPass, Certificate, Key);
    } else {
        auto* Session = (TlsSession*)SSL_CTX_get_app_data(SSL_get_SSL_CTX(Connection));
        Status = PerServerPfx(Session, &Path, &PassCode);
        if (NT_SUCCESS(Status)) {
            Status = ClientCert_ParsePfx(Path.Buffer, PassCode.Buffer, Certificate, Key);
            // Any failure of the stored file leads to the question, whether it is missing, damaged
            // or does not open with the derived pass code. The new blob then replaces it at the
            // same path.
            if (!NT_SUCCESS(Status))
                Status = ClientCert_Select(PlvDevice, Session, Path.Buffer, PassCode.Buffer, Connection, Certificate,
                                           Key);
        }
    }
    FreePassCode(&PassCode);
    AString_Free(&Path);
    return NT_SUCCESS(Status) ? 1 : 0;
}

// Writes Data to Path (created or replaced), making the Cache\Certs folders
// of the path once when they are missing.
BOOLEAN Tls_WriteWholeFile(PCWSTR Path, PCVOID Data, ULONG Length)
{
    HANDLE File = Filesys_Open(Path, FSOPEN_REPLACE);
    if (File == NULL) {
        // Only a missing file or folder is worth a second attempt. The status is fetched right
        // after the open, before another call can change it.
        NTSTATUS Status = PlvGetLastStatus();
        if (Status != STATUS_OBJECT_PATH_NOT_FOUND && Status != STATUS_OBJECT_NAME_NOT_FOUND)
            return FALSE;
        UString Folder;
        AString_Init(&Folder);
        if (!UString_Assign(&Folder, Path, -1))
            return FALSE;
        // Each missing level from Cache down to the file's folder.
        ULONG Chars = Folder.Length / sizeof(WCHAR);
        ULONG Levels[2] = {0, 0};
        ULONG Found = 0;
        // Searches backwards for the last two separators. For "U\Cache\Certs\a.x509" Levels
        // becomes {13, 7}: the deeper folder first, the upper one second.
        for (ULONG I = Chars; I > 0 && Found < 2; I--)
            if (Folder.Buffer[I - 1] == u'\\')
                Levels[Found++] = I - 1;
        // Runs from the upper folder to the deeper, since a folder can only be made inside an
        // existing one. With the example above it creates "U\Cache", then "U\Cache\Certs";
        // anything above these two has to exist already.
        for (ULONG Level = Found; Level > 0; Level--) {
            Folder.Buffer[Levels[Level - 1]] = 0;
            // The result is ignored because the upper folder often exists already; the second open
            // shows whether the path is usable.
            FilesysFolder_CreateW(Folder.Buffer);
            Folder.Buffer[Levels[Level - 1]] = u'\\';
        }
        AString_Free(&Folder);
        File = Filesys_Open(Path, FSOPEN_REPLACE);
        if (File == NULL)
            return FALSE;
    }
    ULONG Written = 0;
    BOOLEAN Done = Filesys_Write(File, Data, Length, &Written) && Written == Length;
    Filesys_Close(File);
    return Done;
}

// The outcome is in the bits of *Result alone, and Status only reaches the log. A good blob stored
// under PFX_STORE gives 0x33: parsed, certificate and key, MAC verified, stored. A wrong pass code
// under PFX_REQUIRE_MAC gives 0x1 and nothing is written.
NTSTATUS PlvCachePfxCertData(PlvDeviceState* State, const SysuserId* UserKey, PCVOID Blob, ULONG BlobLength,
                             PCSTR Host, ULONG Port, PCWSTR Path, PCSTR PassCode, ULONG PassCodeLength, ULONG Flags,
                             PULONG Result)
{
    *Result = 0;
    Tls_EnsureLibrary();
    NTSTATUS Status = STATUS_SUCCESS;
    BOOLEAN GoOn = FALSE;
    // The pass code is counted; the library wants it terminated.
    PCHAR Pass = (PCHAR)Pool_Alloc(PassCodeLength + 1, PLV_TAG_MISC);
    PKCS12* Pfx = Blob != NULL ? ClientCert_DecodePfx(Blob, BlobLength) : NULL;
    if (Pass == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (Pfx != NULL) {
        RtlCopyMemory(Pass, PassCode, PassCodeLength);
        *Result |= PFX_RESULT_PARSED;
        GoOn = TRUE;
        if (PKCS12_verify_mac(Pfx, Pass, -1))
            *Result |= PFX_RESULT_MAC_VERIFIED;
        else if (Flags & PFX_REQUIRE_MAC)
            GoOn = FALSE;
        if (GoOn) {
            X509* Certificate = NULL;
            EVP_PKEY* Key = NULL;
            // Parsed only to learn whether both parts are there. The objects are freed at once,
            // and what gets stored is the blob as it was received.
            if (PKCS12_parse(Pfx, Pass, &Key, &Certificate, NULL) && Certificate != NULL && Key != NULL)
                *Result |= PFX_RESULT_CERT_AND_KEY;
            X509_free(Certificate);
            EVP_PKEY_free(Key);
        }
        // Without PFX_STORE_WITHOUT_KEY, a blob that yields no certificate with key is not stored.
        if (GoOn && (*Result & PFX_RESULT_CERT_AND_KEY) == 0 && (Flags & PFX_STORE_WITHOUT_KEY) == 0)
            GoOn = FALSE;
    }
    PKCS12_free(Pfx);
    if (Pass != NULL) {
        RtlZeroMemory(Pass, PassCodeLength);
        Pool_Free(Pass);
    }
    if (GoOn && (Flags & PFX_STORE)) {
        UString Built;
        AString_Init(&Built);
        PCWSTR Target = Path;
        // An explicit path takes precedence; Host and Port matter only without one.
        if (Target == NULL || Target[0] == 0) {
            Status = PlvCertFile_BuildPath(State, UserKey, Host, Port != 0 ? Port : 443, "pk12", &Built);
            Target = Built.Buffer;
        }
        if (NT_SUCCESS(Status) && Target != NULL && Tls_WriteWholeFile(Target, Blob, BlobLength))
            *Result |= PFX_RESULT_STORED;
        AString_Free(&Built);
    }
    PlvLog_Printf(TRACE_TRANSPORT | TRACE_CRYPTO_AUTH, 1,
                  "PlvCachePfxCertData stop: Status=%s (%X), PasscodeVerified=%d, ProcessResult=%X",
                  Log_NtStatusName(Status), (ULONG)Status, GoOn ? 1 : 0, *Result);
    return STATUS_SUCCESS;
}

// *Flags is written only once the path could be built, so on a failure status the caller must not
// read it.
NTSTATUS ClientCert_DeletePfx(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port, PULONG Flags)
{
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = PlvCertFile_BuildPath(State, UserKey, Host, Port != 0 ? Port : 443, "pk12", &Path);
    if (!NT_SUCCESS(Status))
        return Status;
    *Flags = NT_SUCCESS(Filesys_DeleteFile(Path.Buffer)) ? 0 : 0x40;
    AString_Free(&Path);
    return STATUS_SUCCESS;
}

NTSTATUS ClientCert_Check(PCWSTR Path, PCSTR PassCode)
{
    // This can be called without any TLS session having run, so the library is made ready first.
    Tls_EnsureLibrary();
    return ClientCert_ParsePfx(Path, PassCode, NULL, NULL);
}

namespace {

struct PurposeBit {
    int Nid;
    USHORT Bit;
};
const PurposeBit Purposes[] = {
    {NID_server_auth, 0x1},   {NID_client_auth, 0x2},   {NID_code_sign, 0x8},   {NID_email_protect, 0x4},
    {NID_time_stamp, 0x40},   {NID_ms_sgc, 0x10},       {NID_ns_sgc, 0x10},     {NID_OCSP_sign, 0x20},
    {NID_dvcs, 0x80},
};

// Combines one bit for each listed purpose; a purpose not in the table sets 0x8000. Server and
// client authentication plus an unknown purpose give 0x8003. Without the extension Usage is NULL,
// the loop does not run and the result is 0.
USHORT ExtKeyUsageBits(X509* Certificate)
{
    EXTENDED_KEY_USAGE* Usage = (EXTENDED_KEY_USAGE*)X509_get_ext_d2i(Certificate, NID_ext_key_usage, NULL, NULL);
    USHORT Bits = 0;
    for (int I = 0; I < sk_ASN1_OBJECT_num(Usage); I++) {
        int Nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(Usage, I));
        USHORT Bit = 0x8000;
        for (const PurposeBit& Row : Purposes)
            if (Row.Nid == Nid)
                Bit = Row.Bit;
        Bits |= Bit;
    }
    sk_ASN1_OBJECT_pop_free(Usage, ASN1_OBJECT_free);
    return Bits;
}

BOOLEAN TimeOf(const ASN1_TIME* Time, PLARGE_INTEGER SystemTime)
{
    CHAR Text[32];
    int Length = ASN1_STRING_length(Time);
    // Leaves room for the terminator, so 31 characters at most; the ASN.1 string itself need not
    // end in a zero.
    if (Length <= 0 || Length >= (int)sizeof Text)
        return FALSE;
    if (ASN1_STRING_type(Time) == V_ASN1_UTCTIME) {
        RtlCopyMemory(Text, ASN1_STRING_get0_data(Time), (SIZE_T)Length);
        Text[Length] = 0;
        return Asn1Time_ToSystemTime(Text, SystemTime, NULL);
    }
    // Years from 2050 on come as four-digit generalised time: counted from 1970.
    ASN1_TIME* Epoch = ASN1_TIME_set(NULL, 0);
    int Days = 0, Seconds = 0;
    BOOLEAN Done = Epoch != NULL && ASN1_TIME_diff(&Days, &Seconds, Epoch, Time);
    ASN1_TIME_free(Epoch);
    if (!Done)
        return FALSE;
    // The constant is the distance from 1601, where system time starts, to 1970 in units of 100
    // ns. 1 January 2050 is 29220 days or 2524608000 seconds after 1970, giving
    // 141690816000000000. That many seconds overflow a 32-bit int, hence the cast before the
    // multiplication.
    SystemTime->QuadPart = 116444736000000000LL + ((LONGLONG)Days * 86400 + Seconds) * 10000000LL;
    return TRUE;
}

// Packs the chosen form of Name behind the texts placed so far.
NTSTATUS PackName(const X509_NAME* Name, BOOLEAN Short, BOOLEAN Full, ClientCertInfo* Info, ULONG Size,
                  PackedString* Packed, PULONG Cursor)
{
    // When both forms are requested the short one wins, as there is only one PackedString for each
    // name.
    if (!Short && !Full)
        return STATUS_SUCCESS;
    CHAR Text[1024];
    LONG Length = X509_NameText(Name, Short ? -1 : 0, Text, sizeof Text);
    // A name without a name text places nothing.
    if (Length < 0)
        return Short ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
    // Cursor counts from Text, Offset from the start of the structure. With Size 64, the subject
    // "host" goes to offset 52 and ends at 57, leaving Cursor at 5; the issuer "CA" then goes to
    // 57 and ends at 60. Info->Size grows from 56 to 61 and then to 64.
    ULONG Offset = FIELD_OFFSET(ClientCertInfo, Text) + *Cursor;
    if (Offset + (ULONG)Length + 1 > Size)
        return STATUS_BUFFER_TOO_SMALL;
    // Text is the head of an area that runs to Size, past its declared length.
    RtlCopyMemory((PCHAR)Info + Offset, Text, (SIZE_T)Length + 1);
    Packed->Length = (USHORT)Length;
    Packed->Offset = (USHORT)*Cursor;
    *Cursor += (ULONG)Length + 1;
    Info->Size = (USHORT)(Info->Size + Length + 1);
    return STATUS_SUCCESS;
}

}

NTSTATUS ClientCert_Inspect(ULONG Flags, PCWSTR Path, PCSTR PassCode, ClientCertInfo* Info, ULONG Size,
                            PULONG Written)
{
    *Written = 0;
    if (Info == NULL || Size < CLIENT_CERT_INFO_BASE)
        return STATUS_BUFFER_TOO_SMALL;
    Tls_EnsureLibrary();
    X509* Certificate = NULL;
    EVP_PKEY* Key = NULL;
    NTSTATUS Status = ClientCert_ParsePfx(Path, PassCode, &Certificate, &Key);
    // Only the certificate is examined, so the key is released at once. On failure it is still
    // NULL, which the call accepts.
    EVP_PKEY_free(Key);
    if (!NT_SUCCESS(Status))
        return Status;
    // Clears the whole area, so whatever is not requested or not found reads as 0, and the bits in
    // Present tell the difference.
    RtlZeroMemory(Info, Size);
    Info->Size = (USHORT)CLIENT_CERT_INFO_BASE;
    Info->Present = 0x3;
    ULONG Cursor = 0;
    // Subject and issuer share Cursor, so the issuer's text follows directly behind the subject's.
    // Once a name does not fit, the steps below are skipped and *Written stays 0.
    Status = PackName(X509_get_subject_name(Certificate), (Flags & CERT_INSPECT_SUBJECT_NAME) != 0,
                      (Flags & CERT_INSPECT_SUBJECT_FULL) != 0, Info, Size, &Info->Subject, &Cursor);
    if (NT_SUCCESS(Status))
        Status = PackName(X509_get_issuer_name(Certificate), (Flags & CERT_INSPECT_ISSUER_NAME) != 0,
                          (Flags & CERT_INSPECT_ISSUER_FULL) != 0, Info, Size, &Info->Issuer, &Cursor);
    LARGE_INTEGER Time;
    // A time that cannot be converted leaves its bit in Present clear and does not fail the call;
    // the same holds for NotAfter.
    if (NT_SUCCESS(Status) && (Flags & CERT_INSPECT_NOT_BEFORE) && TimeOf(X509_get0_notBefore(Certificate), &Time)) {
        Info->NotBefore = Time.QuadPart;
        Info->Present |= 0x10;
    }
    if (NT_SUCCESS(Status) && (Flags & CERT_INSPECT_NOT_AFTER) && TimeOf(X509_get0_notAfter(Certificate), &Time)) {
        Info->NotAfter = Time.QuadPart;
        Info->Present |= 0x20;
    }
    // The flag has to be tested first: without the extension X509_get_key_usage returns all bits
    // set, which would read as every usage being allowed.
    if (NT_SUCCESS(Status) && (Flags & CERT_INSPECT_KEY_USAGE) && (X509_get_extension_flags(Certificate) & EXFLAG_KUSAGE)) {
        Info->KeyUsage = (USHORT)X509_get_key_usage(Certificate);
        Info->Present |= 0x40;
    }
    if (NT_SUCCESS(Status) && (Flags & CERT_INSPECT_EXT_KEY_USAGE)) {
        Info->ExtKeyUsage = ExtKeyUsageBits(Certificate);
        // Set even when the certificate has no such extension; ExtKeyUsage is 0 then, which means
        // examined and nothing found.
        Info->Present |= 0x80;
    }
    X509_free(Certificate);
    if (NT_SUCCESS(Status))
        *Written = Info->Size;
    return Status;
}

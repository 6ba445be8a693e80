// Client certificates in PKCS#12 form: the configured file, parsing and
// checking of blobs, and the context's client-certificate callback.
#include "tlspriv.h"

#include "pool.h"
#include "settings.h"
#include "trace.h"

#include <openssl/pkcs12.h>

namespace {

// The configured file is "\DosDevices\" and a UTF-8 path.
BOOLEAN ConfiguredPfx(UString* Path)
{
    // An empty pass code counts as not configured, just as an empty path does, and both callers
    // then end with STATUS_NOT_FOUND.
    if (PlvPfxPath[0] == 0 || PlvPfxPass[0] == 0)
        return FALSE;
    return UString_AppendUtf8(Path, PlvPfxPath, -1);
}

}

// d2i_PKCS12 moves the pointer it is given past the bytes it read, so it works on a local cursor.
// The caller releases the result with PKCS12_free; NULL means the bytes did not decode.
PKCS12* ClientCert_DecodePfx(PCVOID Data, ULONG Length)
{
    const UCHAR* Cursor = (const UCHAR*)Data;
    return d2i_PKCS12(NULL, &Cursor, (long)Length);
}

NTSTATUS ClientCert_ParsePfxData(PCVOID Data, ULONG Length, PCSTR PassCode, X509** Certificate, EVP_PKEY** Key)
{
    PKCS12* Pfx = ClientCert_DecodePfx(Data, Length);
    if (Pfx == NULL)
        return STATUS_FILE_CORRUPT_ERROR;
    NTSTATUS Status = STATUS_SUCCESS;
    X509* Cert = NULL;
    EVP_PKEY* PrivateKey = NULL;
    // The MAC is checked before parsing so that a wrong pass code can be told from a blob that
    // fails to parse or lacks the certificate or the key.
    if (!PKCS12_verify_mac(Pfx, PassCode, -1))
        Status = STATUS_WRONG_PASSWORD;
    else if (!PKCS12_parse(Pfx, PassCode, &PrivateKey, &Cert, NULL) || Cert == NULL || PrivateKey == NULL)
        Status = STATUS_DATA_ERROR;
    PKCS12_free(Pfx);
    // Ownership moves out only when both outputs are wanted. Otherwise both objects are freed
    // below, so a call with NULL outputs just checks blob and pass code. On failure the outputs
    // stay untouched.
    if (NT_SUCCESS(Status) && Certificate != NULL && Key != NULL) {
        *Certificate = Cert;
        *Key = PrivateKey;
        return Status;
    }
    X509_free(Cert);
    EVP_PKEY_free(PrivateKey);
    return Status;
}

NTSTATUS ClientCert_ParsePfx(PCWSTR Path, PCSTR PassCode, X509** Certificate, EVP_PKEY** Key)
{
    PUCHAR Data = NULL;
    ULONG Length = 0;
    NTSTATUS Status = Tls_ReadWholeFile(Path, &Data, &Length);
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
    // The certificate goes in first, so that a key that does not belong to it is refused. The
    // context takes its own references, hence the frees below on success too.
    if (NT_SUCCESS(Status) &&
        (!SSL_CTX_use_certificate(Context, Certificate) || !SSL_CTX_use_PrivateKey(Context, Key)))
        Status = STATUS_DATA_ERROR;
    X509_free(Certificate);
    EVP_PKEY_free(Key);
    return Status;
}

NTSTATUS ClientCert_Preload(SSL_CTX* Context, TlsSession*)
{
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = STATUS_NOT_FOUND;
    if (ConfiguredPfx(&Path))
        Status = ClientCert_LoadPfxFile(Context, Path.Buffer, PlvPfxPass);
    AString_Free(&Path);
    return Status;
}

// Returning 1 hands certificate and key over to the library; 0 lets the handshake go on without a
// client certificate. The file is read and parsed anew at each call.
int Tls_ClientCertCallback(SSL*, X509** Certificate, EVP_PKEY** Key)
{
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = STATUS_NOT_FOUND;
    if (ConfiguredPfx(&Path))
        Status = ClientCert_ParsePfx(Path.Buffer, PlvPfxPass, Certificate, Key);
    AString_Free(&Path);
    return NT_SUCCESS(Status) ? 1 : 0;
}

// Server certificates: the verification callbacks of a TLS session, the
// look-up of issuers among the certificates the user trusts, the question to
// user mode about a certificate the driver cannot trust alone, and the
// names and times of certificates.
#include "tlscert.h"
#include "tlspriv.h"

#include "certcache.h"
#include "certfile.h"
#include "fshelp.h"
#include "pathutil.h"
#include "pool.h"
#include "settings.h"
#include "trace.h"

namespace {

// Counts the terminator, so a plain string value may have 255 bytes. A name whose text does not
// fit has none, and its certificate is then neither looked up among the stored ones nor put to the
// user.
constexpr ULONG NameTextMax = 256;

// The pointer is there only while Tls_CertVerifyCallback runs X509_verify_cert. Outside that span
// it is NULL, which is why the callbacks test it.
TlsSession* SessionOf(X509_STORE_CTX* Context) { return (TlsSession*)X509_STORE_CTX_get_app_data(Context); }

// The value of one name entry as text: big-endian UTF-16 becomes UTF-8,
// other string types are taken as they are.
LONG Cert_GetNameEntry(const X509_NAME_ENTRY* Entry, PCHAR Buffer, ULONG Size)
{
    const ASN1_STRING* Value = X509_NAME_ENTRY_get_data(Entry);
    if (Value == NULL || Size == 0)
        return -1;
    int Length = ASN1_STRING_length(Value);
    const UCHAR* Bytes = ASN1_STRING_get0_data(Value);
    if (ASN1_STRING_type(Value) == V_ASN1_BMPSTRING) {
        ANSI_STRING View;
        View.Buffer = (PCHAR)Bytes;
        // ANSI_STRING lengths are 16 bits wide. 0xFFFE is the largest even one, so the cut never
        // splits a two-byte UTF-16 unit.
        View.Length = View.MaximumLength = (USHORT)(Length > 0xFFFE ? 0xFFFE : Length);
        Buffer[0] = 0;
        // An empty value skips the conversion and gives the empty text with length 0; for any
        // other value a result of 0 counts as failure.
        if (Length > 0 && AString_FromBigEndianUtf16(Buffer, Size, &View) == 0)
            return -1;
        // A text that fills the buffer may have been cut, so it is refused: with Size 256, 254
        // bytes pass and 255 do not.
        LONG Written = (LONG)strlen(Buffer);
        // A text cut to the buffer is no name.
        return (ULONG)Written + 1 >= Size && Length > 0 ? -1 : Written;
    }
    if ((ULONG)Length >= Size)
        return -1;
    RtlCopyMemory(Buffer, Bytes, (SIZE_T)Length);
    Buffer[Length] = 0;
    return Length;
}

BOOLEAN StoreHoldsSubject(X509_STORE_CTX* Context, const X509_NAME* Name)
{
    // The library hands out a reference of its own, which has to be freed here; X509_OBJECT_free
    // accepts NULL. Only the name is compared, so another certificate with the same subject counts
    // as found.
    X509_OBJECT* Object = X509_STORE_CTX_get_obj_by_subject(Context, X509_LU_X509, (X509_NAME*)Name);
    BOOLEAN Found = Object != NULL;
    X509_OBJECT_free(Object);
    return Found;
}

// The certificate itself is in the context's store.
BOOLEAN StoreHoldsCertificate(X509_STORE_CTX* Context, X509* Certificate)
{
    X509_STORE* Store = X509_STORE_CTX_get0_store(Context);
    BOOLEAN Found = FALSE;
    if (Store == NULL || !X509_STORE_lock(Store))
        return FALSE;
    // The list belongs to the store and is not a copy. It may be walked only under the store's
    // lock, since another handshake could add a certificate meanwhile. Entries that are not
    // certificates, such as revocation lists, give NULL and are passed over.
    STACK_OF(X509_OBJECT)* Objects = X509_STORE_get0_objects(Store);
    for (int I = 0; I < sk_X509_OBJECT_num(Objects) && !Found; I++) {
        X509* Held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(Objects, I));
        Found = Held != NULL && X509_cmp(Held, Certificate) == 0;
    }
    X509_STORE_unlock(Store);
    return Found;
}

// The peer sent a certificate of that subject along with its own.
BOOLEAN ChainHoldsSubject(X509_STORE_CTX* Context, const X509_NAME* Name)
{
    // When the peer sent nothing this may be NULL; sk_X509_num then returns -1 and the loop does
    // not run.
    STACK_OF(X509)* Untrusted = X509_STORE_CTX_get0_untrusted(Context);
    for (int I = 0; I < sk_X509_num(Untrusted); I++)
        if (X509_NAME_cmp(X509_get_subject_name(sk_X509_value(Untrusted, I)), Name) == 0)
            return TRUE;
    return FALSE;
}

// Tells only that subject and issuer names are equal; the signature is not tested here.
BOOLEAN IsSelfIssued(X509* Certificate)
{
    return (X509_get_extension_flags(Certificate) & EXFLAG_SI) != 0;
}

X509* DecodeDer(PCVOID Der, ULONG Length)
{
    // d2i_X509 moves the pointer it is given past the data, so it gets a local copy and the caller
    // can still free its block. Undecodable data gives NULL; otherwise the caller owns the
    // certificate.
    const UCHAR* Cursor = (const UCHAR*)Der;
    return d2i_X509(NULL, &Cursor, (long)Length);
}

// Host NULL selects the entry for every server, any other text the entry of that host and the
// session's peer port. A certificate that is not stored and one that does not decode both come
// back as NULL, so the callers simply go on to their next source.
X509* LoadTrusted(TlsSession* Session, PCSTR NameText, PCSTR Host)
{
    PUCHAR Der = NULL;
    ULONG Length = 0;
    if (PlvDevice == NULL || !NT_SUCCESS(CertStore_LoadCertFile(PlvDevice, &Session->UserKey, NameText, Host,
                                                                Session->PeerPort, &Der, &Length)))
        return NULL;
    X509* Certificate = DecodeDer(Der, Length);
    Pool_Free(Der);
    return Certificate;
}

// A certificate the user trusts with the name text of Name, added to the
// context's store: the one confirmed for this server and port, else the one
// user mode stored for every server. The certificate (referenced), or NULL.
X509* CertStore_AddTrusted(TlsSession* Session, X509_STORE_CTX* Context, const X509_NAME* Name)
{
    CHAR NameText[NameTextMax];
    if (Session == NULL || !Session->HasRequest || X509_NameText(Name, -1, NameText, sizeof NameText) < 0)
        return NULL;
    // A missing peer host becomes the empty text, because NULL would select the entry for every
    // server already in this first step. For port 443 the cache key is then "name@:443", the same
    // key CertStore_SaveCertFile builds for a missing host.
    X509* Certificate =
        LoadTrusted(Session, NameText, Session->PeerHost.Buffer != NULL ? Session->PeerHost.Buffer : "");
    if (Certificate == NULL)
        Certificate = LoadTrusted(Session, NameText, NULL);
    if (Certificate == NULL)
        return NULL;
    // The name text is just one entry of the name, so different names can share it: O=A, CN=Root
    // and O=B, CN=Root are both stored as "Root". The whole subject has to match before the
    // certificate may enter the store. The store takes its own reference, so the one returned
    // remains the caller's to free.
    if (X509_NAME_cmp(X509_get_subject_name(Certificate), Name) != 0 ||
        !X509_STORE_add_cert(X509_STORE_CTX_get0_store(Context), Certificate)) {
        X509_free(Certificate);
        return NULL;
    }
    return Certificate;
}

// Asks the user about Certificate. An answer is trusted only when it is the
// certificate asked about (self-signed) or the issuer of it; it is added to
// the store and remembered for this server and port.
BOOLEAN CertStore_ConfirmServerCert(TlsSession* Session, ULONG Reason, X509* Certificate, X509_STORE_CTX* Context,
                                    const X509_NAME* Name)
{
    CHAR NameText[NameTextMax];
    if (Session == NULL || !Session->HasRequest || X509_NameText(Name, -1, NameText, sizeof NameText) < 0)
        return FALSE;
    // The first call only measures. The second writes the bytes and advances Cursor, which leaves
    // Der at the start of the block for the question and for Pool_Free.
    int DerLength = i2d_X509(Certificate, NULL);
    if (DerLength <= 0)
        return FALSE;
    PUCHAR Der = (PUCHAR)Pool_Alloc((SIZE_T)DerLength, PLV_TAG_MISC);
    if (Der == NULL)
        return FALSE;
    PUCHAR Cursor = Der;
    i2d_X509(Certificate, &Cursor);

    BOOLEAN Trusted = FALSE;
    PVOID Answer = NULL;
    ULONG AnswerLength = 0;
    NTSTATUS Status = PlvK2U.SSLCertQuery != NULL
                          ? PlvK2U.SSLCertQuery(&Session->UserKey, Reason,
                                                    Session->ServerUrl.Buffer != NULL ? Session->ServerUrl.Buffer : "",
                                                    NameText, Der, (ULONG)DerLength, &Answer, &AnswerLength)
                          : STATUS_REQUEST_ABORTED;
    if (NT_SUCCESS(Status) && Answer != NULL) {
        X509* Answered = DecodeDer(Answer, AnswerLength);
        // X509_check_issued compares names and key identifiers but does not verify the signature.
        // That is left to the chain verification, which picks the issuer up from the store.
        BOOLEAN Fits = Answered != NULL &&
                       (Reason == TLS_CERT_QUERY_SELF_SIGNED ? X509_cmp(Answered, Certificate) == 0
                                                             : X509_check_issued(Answered, Certificate) == X509_V_OK);
        if (Fits && X509_STORE_add_cert(X509_STORE_CTX_get0_store(Context), Answered)) {
            ULONG Flags = 0;
            Trusted = TRUE;
            // The answer is saved, not the certificate asked about. Its subject equals the Name of
            // the question in both cases, so a later CertStore_AddTrusted for that name finds it.
            // Flags is not looked at: when saving fails, the answer still counts through the
            // store, and only the memory for later look-ups is lacking.
            CertStore_SaveCertFile(PlvDevice, &Session->UserKey, Session->PeerHost.Buffer, Session->PeerPort, Answer,
                                   AnswerLength, &Flags);
        }
        X509_free(Answered);
    }
    Pool_Free(Answer);
    Pool_Free(Der);
    return Trusted;
}

// An issuer of Certificate named Name is in the store, or was put there from
// the certificates the user trusts or by the user's answer.
BOOLEAN Cert_FindIssuer(X509_STORE_CTX* Context, X509* Certificate, const X509_NAME* Name)
{
    // This checks the name alone. Whether the held certificate really fits is decided afterwards
    // by X509_STORE_CTX_get1_issuer in Tls_GetIssuerCallback.
    if (StoreHoldsSubject(Context, Name))
        return TRUE;
    TlsSession* Session = SessionOf(Context);
    Log_X509Name("Querying issuer cert", Name);
    X509* Trusted = CertStore_AddTrusted(Session, Context, Name);
    if (Trusted != NULL) {
        X509_free(Trusted);
        return TRUE;
    }
    // A self-signed certificate is judged by the verify callback; an issuer
    // the peer sent is checked further up its chain.
    if (IsSelfIssued(Certificate) || ChainHoldsSubject(Context, Name))
        return FALSE;
    // The chain is built more than once per handshake; the user is asked once.
    if (Session == NULL || Session->IssuerAsked)
        return FALSE;
    // Set before the question goes out, so that a refused or failed question is not repeated
    // either.
    Session->IssuerAsked = TRUE;
    return CertStore_ConfirmServerCert(Session, TLS_CERT_QUERY_ISSUER, Certificate, Context, Name);
}

// Decides on a self-signed certificate from the cheapest source to the dearest: the session's
// flags, the store, the certificates stored for the user, and last a question to the user. The
// order matters, since CertStore_AddTrusted changes the store that the step before it examines.
BOOLEAN AcceptSelfSigned(X509_STORE_CTX* Context, TlsSession* Session, UCHAR Flags)
{
    X509* Certificate = X509_STORE_CTX_get_current_cert(Context);
    if (Certificate == NULL)
        return FALSE;
    X509* Issuer = X509_STORE_CTX_get0_current_issuer(Context);
    if (Issuer == NULL)
        Issuer = Certificate;
    // EXFLAG_SET says the extensions have been examined, EXFLAG_SI that the names are equal,
    // EXFLAG_KUSAGE that a key usage extension is present. All three are required of the
    // certificate and its issuer before any flag is consulted, so a certificate without key usage
    // is refused even under TLS_VERIFY_SELF_SIGNED.
    const ULONG Needed = EXFLAG_SET | EXFLAG_SI | EXFLAG_KUSAGE;
    if ((X509_get_extension_flags(Certificate) & Needed) != Needed ||
        (X509_get_extension_flags(Issuer) & Needed) != Needed)
        return FALSE;
    if (Flags & TLS_VERIFY_SELF_SIGNED)
        return TRUE;
    const X509_NAME* Name = X509_get_issuer_name(Certificate);
    // Only the very certificate counts, not another one of the same name.
    if (StoreHoldsSubject(Context, Name))
        return StoreHoldsCertificate(Context, Certificate);
    Log_X509Name("Validating self-signed cert", Name);
    X509* Trusted = CertStore_AddTrusted(Session, Context, Name);
    if (Trusted != NULL) {
        // The stored certificate was found by name and may be a different one, for example after
        // the server renewed its own. It then does not vouch for this certificate, and the user is
        // asked.
        BOOLEAN Same = X509_cmp(Trusted, Certificate) == 0;
        X509_free(Trusted);
        if (Same)
            return TRUE;
    }
    return CertStore_ConfirmServerCert(Session, TLS_CERT_QUERY_SELF_SIGNED, Certificate, Context, Name);
}

}

// The library reports each problem of the chain in a call of its own, and returning 1 lets the
// verification go on to the next. A certificate with two problems needs both accepted: an expired
// self-signed one still fails when TLS_VERIFY_SELF_SIGNED is set but TLS_VERIFY_EXPIRED is not.
int Tls_VerifyCallback(int Ok, X509_STORE_CTX* Context)
{
    if (Ok)
        return 1;
    TlsSession* Session = SessionOf(Context);
    // Without a session no flag is set, so none of the tolerances below applies.
    UCHAR Flags = Session != NULL ? Session->VerifyFlags : 0;
    switch (X509_STORE_CTX_get_error(Context)) {
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return AcceptSelfSigned(Context, Session, Flags) ? 1 : 0;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return (Flags & TLS_VERIFY_ANY_ISSUER) ? 1 : 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return (Flags & TLS_VERIFY_EXPIRED) ? 1 : 0;
    // A missing or untrusted issuer was already put to the user by the
    // issuer look-up; it is accepted only when the user turned checks off.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return (Flags & TLS_VERIFY_ANY_ISSUER) ? 1 : 0;
    case X509_V_ERR_CERT_UNTRUSTED:
        return (Flags & TLS_VERIFY_UNTRUSTED) ? 1 : 0;
    case X509_V_ERR_AKID_SKID_MISMATCH:
        return (Flags & TLS_VERIFY_KEY_ID_MISMATCH) ? 1 : 0;
    // Whatever is not named above fails regardless of the flags, for example a certificate that is
    // not valid yet.
    default:
        return 0;
    }
}

// Runs the verification for a session. X509_verify_cert calls back into Tls_GetIssuerCallback
// while it builds the chain and into Tls_VerifyCallback for its findings; both reach the session
// through the context's app data, which therefore has to be set first. It is cleared afterwards so
// that the context keeps no pointer to the session.
int Tls_CertVerifyCallback(X509_STORE_CTX* Context, void* Argument)
{
    TlsSession* Session = (TlsSession*)Argument;
    // With this flag no chain is built, so neither callback runs and the user is not asked.
    if (Session != NULL && (Session->VerifyFlags & TLS_VERIFY_ANY_ISSUER))
        return 1;
    X509_STORE_CTX_set_app_data(Context, Session);
    int Result = X509_verify_cert(Context);
    X509_STORE_CTX_set_app_data(Context, NULL);
    return Result;
}

int Tls_GetIssuerCallback(X509** Issuer, X509_STORE_CTX* Context, X509* Certificate)
{
    *Issuer = NULL;
    // Cert_FindIssuer may add a certificate to the store, so it has to run before the library's
    // own search. That search picks the matching certificate and returns a new reference in
    // *Issuer. Its error results are turned into 0, "no issuer", too.
    if (!Cert_FindIssuer(Context, Certificate, X509_get_issuer_name(Certificate)))
        return 0;
    return X509_STORE_CTX_get1_issuer(Issuer, Context, Certificate) == 1 ? 1 : 0;
}

// EntryId selects the form: 0 the whole name, -1 the last entry, any other number the last entry
// of that type. For C=US, O=Example, CN=host, 0 gives "/C=US/O=Example/CN=host" with length 23,
// and -1 gives "host" with length 4. The length excludes the terminator. After -1 the buffer may
// hold part of a name, so callers have to go by the result.
LONG X509_NameText(const X509_NAME* Name, int EntryId, PCHAR Buffer, ULONG Size)
{
    if (Name == NULL || Buffer == NULL || Size == 0)
        return -1;
    Buffer[0] = 0;
    int Count = X509_NAME_entry_count(Name);
    if (EntryId == 0) {
        ULONG Used = 0;
        for (int I = 0; I < Count; I++) {
            const X509_NAME_ENTRY* Entry = X509_NAME_get_entry(Name, I);
            PCSTR Short = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(Entry)));
            // The print fails when the text does not fit, so a long name ends in -1 and not in a
            // shortened form that could be taken for another name.
            if (!NT_SUCCESS(RtlStringCbPrintfA(Buffer + Used, Size - Used, "/%s=", Short != NULL ? Short : "UNDEF")))
                return -1;
            Used += (ULONG)strlen(Buffer + Used);
            LONG Value = Cert_GetNameEntry(Entry, Buffer + Used, Size - Used);
            if (Value < 0)
                return -1;
            Used += (ULONG)Value;
        }
        return (LONG)Used;
    }
    for (int I = Count - 1; I >= 0; I--) {
        const X509_NAME_ENTRY* Entry = X509_NAME_get_entry(Name, I);
        int Nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(Entry));
        if (EntryId == -1) {
            // Only the very last entry is considered in this form. A name that ends in, say, an
            // e-mail address has no name text, even if a common name stands before it.
            if (Nid != NID_commonName && Nid != NID_organizationalUnitName && Nid != NID_organizationName)
                return -1;
            return Cert_GetNameEntry(Entry, Buffer, Size);
        }
        if (Nid == EntryId)
            return Cert_GetNameEntry(Entry, Buffer, Size);
    }
    return -1;
}

ULONG AString_FromX509Name(AString* Text, const X509_NAME* Name)
{
    CHAR Buffer[NameTextMax];
    LONG Length = X509_NameText(Name, -1, Buffer, sizeof Buffer);
    // An empty text counts as no name, so 0 covers a missing name, one that is too long and a
    // failed assignment alike.
    if (Length <= 0 || !AString_Assign(Text, Buffer, Length))
        return 0;
    return (ULONG)Length;
}

void Log_X509Name(PCSTR Message, const X509_NAME* Name)
{
    CHAR Buffer[128];
    // The name text is tried first. When there is none, or it does not fit 128 bytes, the
    // library's one-line form is logged, which is cut to the buffer and shown without quotes.
    if (X509_NameText(Name, -1, Buffer, sizeof Buffer) >= 0) {
        PlvLog_Printf(TRACE_CRYPTO_AUTH, 1, "%s: '%s'\r\n", Message, Buffer);
        return;
    }
    CHAR Line[256];
    X509_NAME_oneline(Name, Line, sizeof Line);
    PlvLog_Printf(TRACE_CRYPTO_AUTH, 1, "%s: %s\r\n", Message, Line);
}

// Reads the two-digit-year form YYMMDDHHMM with optional seconds. Four-digit years must not be
// passed in: "20500101" would be read as year 20, month 50. Zulu only reports whether the text
// ends in Z; the fields are converted as they stand.
BOOLEAN Asn1Time_ToSystemTime(PCSTR Text, PLARGE_INTEGER Time, PBOOLEAN Zulu)
{
    if (Text == NULL)
        return FALSE;
    SIZE_T Length = strlen(Text);
    if (Length <= 9)
        return FALSE;
    for (int I = 0; I < 10; I++)
        if (Text[I] < '0' || Text[I] > '9')
            return FALSE;
    auto Two = [Text](int At) { return (SHORT)((Text[At] - '0') * 10 + (Text[At + 1] - '0')); };
    TIME_FIELDS Fields;
    RtlZeroMemory(&Fields, sizeof Fields);
    SHORT Year = Two(0);
    // Two-digit years below 50 belong to 2000, the rest to 1900: "49" is 2049 and "50" is 1950.
    Fields.Year = (SHORT)(Year < 50 ? 2000 + Year : 1900 + Year);
    Fields.Month = Two(2);
    if (Fields.Month < 1 || Fields.Month > 12)
        return FALSE;
    Fields.Day = Two(4);
    Fields.Hour = Two(6);
    Fields.Minute = Two(8);
    // Seconds may be absent. "4912312359Z" has 11 characters and keeps the 0 from the zeroed
    // fields.
    if (Length > 11 && Text[10] >= '0' && Text[10] <= '9' && Text[11] >= '0' && Text[11] <= '9')
        Fields.Second = Two(10);
    if (Zulu != NULL)
        *Zulu = Text[Length - 1] == 'Z';
    // Day, hour, minute and second were only checked to be digits; RtlTimeFieldsToTime refuses
    // values out of range, such as day 32.
    return RtlTimeFieldsToTime(&Fields, Time);
}

namespace {

// The cache key or the file of a stored certificate: "name@host:port" or
// the file "name@host@port.x509" for one server, "name" or "name.x509" for all.
NTSTATUS StoredName(PCSTR NameText, PCSTR Host, ULONG Port, PCHAR Text, ULONG Size)
{
    if (Host == NULL)
        return RtlStringCbCopyA(Text, Size, NameText);
    // The port is left out here because PlvCertFile_BuildPath receives it as an argument of its
    // own.
    if (PlvAdminOptions & PLV_ADMIN_CERT_FILES)
        return RtlStringCbPrintfA(Text, Size, "%s@%s", NameText, Host);
    return RtlStringCbPrintfA(Text, Size, "%s@%s:%u", NameText, Host, Port);
}

}

NTSTATUS CertStore_SaveCertFile(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port,
                                PCVOID Der, ULONG DerLength, PULONG Flags)
{
    X509* Certificate = DecodeDer(Der, DerLength);
    CHAR NameText[NameTextMax];
    // Room for the longest name text plus "@", host and port. With 255 bytes of name and ":443", a
    // host of up to 195 characters fits. A longer one makes StoredName fail, so nothing is stored
    // or loaded under a shortened key.
    CHAR Text[NameTextMax + 200];
    // The name text comes from the certificate's own subject. A NULL Host is turned into the empty
    // text, so this function does not write the entry for every server. The length limit is that
    // of the 16-bit ANSI_STRING the cache takes, and it holds for files as well.
    BOOLEAN Named = State != NULL && Certificate != NULL && DerLength <= 0xFFFF &&
                    X509_NameText(X509_get_subject_name(Certificate), -1, NameText, sizeof NameText) >= 0 &&
                    NT_SUCCESS(StoredName(NameText, Host != NULL ? Host : "", Port, Text, sizeof Text));
    X509_free(Certificate);
    if (!Named)
        return STATUS_SUCCESS;
    if (PlvAdminOptions & PLV_ADMIN_CERT_FILES) {
        UString Path;
        AString_Init(&Path);
        // The bit is added to *Flags and nothing is cleared, so the caller has to set *Flags
        // beforehand.
        if (NT_SUCCESS(PlvCertFile_BuildPath(State, UserKey, Text, Port, "x509", &Path)) &&
            Tls_WriteWholeFile(Path.Buffer, Der, DerLength))
            *Flags |= 0x20;
        AString_Free(&Path);
        return STATUS_SUCCESS;
    }
    ANSI_STRING Key, Data;
    RtlInitAnsiString(&Key, Text);
    Data.Buffer = (PCHAR)Der;
    Data.Length = Data.MaximumLength = (USHORT)DerLength;
    if (NT_SUCCESS(CertCache_Add(State, UserKey, &Data, &Key)))
        *Flags |= 0x20;
    return STATUS_SUCCESS;
}

NTSTATUS CertStore_LoadCertFile(PlvDeviceState* State, const SysuserId* UserKey, PCSTR NameText, PCSTR Host,
                                ULONG Port, PUCHAR* Der, PULONG DerLength)
{
    CHAR Text[NameTextMax + 200];
    *Der = NULL;
    *DerLength = 0;
    if (State == NULL || !NT_SUCCESS(StoredName(NameText, Host, Port, Text, sizeof Text)))
        return STATUS_INVALID_PARAMETER;
    if ((PlvAdminOptions & PLV_ADMIN_CERT_FILES) == 0) {
        ANSI_STRING Key;
        RtlInitAnsiString(&Key, Text);
        return CertCache_Get(State, UserKey, &Key, Der, DerLength);
    }
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = PlvCertFile_BuildPath(State, UserKey, Text, Host != NULL ? Port : 0, "x509", &Path);
    if (NT_SUCCESS(Status)) {
        Status = Tls_ReadWholeFile(Path.Buffer, Der, DerLength);
        // Tls_ReadWholeFile gives this status both for a missing file and for one it could not
        // open. The last recorded status tells more; when that is success, access denied takes its
        // place, so that a failed read is never reported as success.
        if (Status == STATUS_OBJECT_PATH_NOT_FOUND) {
            NTSTATUS Last = PlvGetLastStatus();
            Status = Last != STATUS_SUCCESS ? Last : STATUS_ACCESS_DENIED;
        }
    }
    AString_Free(&Path);
    return Status;
}

NTSTATUS Tls_ReadWholeFile(PCWSTR Path, PUCHAR* Data, PULONG Length)
{
    *Data = NULL;
    *Length = 0;
    LONGLONG Size = 0;
    if (!Filesys_QueryFileSize(Path, &Size))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    // The read takes a 32-bit length, so files of 4 GB and more are refused before anything is
    // allocated.
    if (Size >= 0x100000000LL)
        return STATUS_BUFFER_TOO_SMALL;
    HANDLE File = Filesys_Open(Path, FSOPEN_READ);
    if (File == NULL)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    NTSTATUS Status = STATUS_SUCCESS;
    PUCHAR Block = (PUCHAR)Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC);
    ULONG Read = 0;
    if (Block == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (Size > 0) {
        LARGE_INTEGER Offset;
        Offset.QuadPart = 0;
        // The size was queried before the file was opened. If fewer bytes arrive than it promised,
        // the block is dropped, so callers never see a partly filled one.
        if (!Filesys_Read(File, &Offset, Block, (ULONG)Size, &Read) || Read != (ULONG)Size)
            Status = STATUS_FILE_INVALID;
    }
    Filesys_Close(File);
    if (!NT_SUCCESS(Status)) {
        Pool_Free(Block);
        return Status;
    }
    *Data = Block;
    *Length = (ULONG)Size;
    return STATUS_SUCCESS;
}

// Adds cert-0.x509 to cert-15.x509 to the context's store and stops at the first number without a
// file. The result is 1 when it stopped at such a gap, 0 when all 16 were loaded, and negative on
// failure. With files 0, 1 and 3 present, 0 and 1 are loaded and the result is 1. Certificates
// added before a failure stay in the store.
LONG PlvLoadCertsFromCache(SSL_CTX* Context, const SysuserId* UserKey)
{
    UString Folder;
    AString_Init(&Folder);
    if (UserKey == NULL || PlvDevice == NULL || SysUser_GetFolder(PlvDevice, UserKey, 0, u"Cache\\Certs", &Folder) < 0) {
        PlvLog_Printf(TRACE_TRANSPORT, 2, "SSL certs folder not defined for SysuserId=%s",
                      UserKey != NULL ? UserKey->Name : "");
        AString_Free(&Folder);
        return (LONG)E_ACCESSDENIED;
    }
    X509_STORE* Store = SSL_CTX_get_cert_store(Context);
    if (Store == NULL) {
        AString_Free(&Folder);
        return (LONG)E_UNEXPECTED;
    }
    LONG Result = 0;
    for (int N = 0; N < 16 && Result == 0; N++) {
        WCHAR Name[32];
        UString Path;
        AString_Init(&Path);
        // Length counts bytes, hence the division. The separator is added only when the folder
        // does not already end in one.
        BOOLEAN Separated = Folder.Length != 0 && Folder.Buffer[Folder.Length / sizeof(WCHAR) - 1] == u'\\';
        RtlStringCbPrintfW(Name, sizeof Name, Separated ? u"cert-%d.x509" : u"\\cert-%d.x509", N);
        if (!UString_AssignUniStr(&Path, &Folder) || !UString_Append(&Path, Name, -1)) {
            AString_Free(&Path);
            Result = (LONG)PLV_E_NO_MEMORY;
            break;
        }
        PUCHAR Der = NULL;
        ULONG Length = 0;
        NTSTATUS Status = Tls_ReadWholeFile(Path.Buffer, &Der, &Length);
        if (Status == STATUS_OBJECT_PATH_NOT_FOUND) {
            AString_Free(&Path);
            Result = 1;
            break;
        }
        // Failure is assumed until the certificate has been decoded and added, so a file that is
        // no certificate also ends the loop, with E_FAIL.
        Result = Status == STATUS_INSUFFICIENT_RESOURCES ? (LONG)PLV_E_NO_MEMORY : (LONG)E_FAIL;
        if (NT_SUCCESS(Status)) {
            X509* Certificate = DecodeDer(Der, Length);
            if (Certificate != NULL && X509_STORE_add_cert(Store, Certificate))
                Result = 0;
            X509_free(Certificate);
        }
        PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvLoadCertsFromCache: %wZ (HR=%X)", (PCUNICODE_STRING)&Path, (ULONG)Result);
        Pool_Free(Der);
        AString_Free(&Path);
    }
    AString_Free(&Folder);
    return Result;
}

/*
 * Exercises certificate stores, PKCS #12 files and the certificate choice dialog through the
 * CryptoAPI calls a program would make. The certificates come from one shared set that the openssl
 * command makes, picked by short names such as "client" or "impostor-ca". The helpers turn such a
 * name into a context, add it to a store, list a store by display names, and carry a store to PFX
 * bytes and back. The tests then compare names, encoded bytes, file modes and error codes.
 * Contexts are reference counted: enumerating, finding and deleting take over the context passed
 * in, and GetLastError has to be read before another call can replace it.
 */
#include "fs/sharedfolder.h"
#include "crypt/cryptuitest.h"
#include "crypt/tests/certpki.h"
#include "crypt/wincert.h"
#include "mpr/mpr.h"
#include "win32/tests/inchild.h"

#include "testing/plvtest.h"

#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
const CertTestPki& Pki() { return CertTestPki::Get(); }

// Works below the Root() folder of PlvRootTest, where the system stores keep their files, so a
// test can look at a store through the API and at its file directly.
class CertStoreTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests themselves use
        // the certificates without asking again whether they exist.
        ASSERT_TRUE(Pki().Ready()) << "the openssl command made no certificates";
    }
    // Gives the path of a system store's file, one folder for each user id: for user 1000 and "MY"
    // it is Root()/crypt/1000/MY.store. Pass the name in capitals, as the file has it even when
    // the store was opened as "my".
    std::string StoreFile(const std::string& Name) const
    {
        return Root() + "/crypt/" + std::to_string(getuid()) + "/" + Name + ".store";
    }
};

// The caller owns the context and must free it, or hand it to a call that takes it over.
PCCERT_CONTEXT Make(const std::string& Der)
{
    return CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
}

// The subjects' simple display names of a store, in its order.
std::vector<std::u16string> Subjects(HCERTSTORE Store)
{
    std::vector<std::u16string> Names;
    // Each step releases the context passed as the previous one, so a loop that runs to its end
    // has nothing left to free. Leaving it early would mean freeing C by hand.
    for (PCCERT_CONTEXT C = CertEnumCertificatesInStore(Store, NULL); C != NULL;
         C = CertEnumCertificatesInStore(Store, C)) {
        WCHAR Name[256];
        // The last argument counts characters, not bytes, and includes the terminator.
        CertGetNameStringW(C, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Name, 256);
        Names.push_back(Name);
        // A context read from a store names that very handle as its store.
        EXPECT_EQ(C->hCertStore, Store);
    }
    // NULL ends the loop both at the end of the store and on a failure; the error code tells them
    // apart. Nothing may be called between the last enumeration step and this check.
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    return Names;
}

// With the default disposition a certificate that is already in the store is refused, which the
// tests use to provoke CRYPT_E_EXISTS. Returns whether the add succeeded.
bool Add(HCERTSTORE Store, const std::string& Cert, DWORD Disposition = CERT_STORE_ADD_NEW)
{
    PCCERT_CONTEXT Context = Make(Pki().Der(Cert));
    BOOL Added = CertAddCertificateContextToStore(Store, Context, Disposition, NULL);
    // The add left the store with its own context, so this one is released on success and failure
    // alike. Callers read GetLastError after Add returns, so they rely on this call leaving the
    // add's error code in place.
    CertFreeCertificateContext(Context);
    return Added;
}

// The certificates of a PKCS #12 file, imported with the password "pass".
HCERTSTORE Import(const std::string& Pfx, DWORD Flags = CRYPT_EXPORTABLE, LPCWSTR Password = u"pass")
{
    // The blob borrows the string's memory; the cast drops const just to fit the structure, as the
    // import reads from it.
    CRYPT_DATA_BLOB Blob = {(DWORD)Pfx.size(), (BYTE*)Pfx.data()};
    return PFXImportCertStore(&Blob, Password, Flags);
}

// Returns the PFX bytes, or an empty string when either call fails; the caller then finds the
// reason in GetLastError.
std::string Export(HCERTSTORE Store, LPCWSTR Password, DWORD Flags)
{
    CRYPT_DATA_BLOB Blob = {0, NULL};
    // Without a buffer the call fills in cbData with the room needed, and the second call writes
    // into a string of that size.
    if (!PFXExportCertStoreEx(Store, &Blob, Password, NULL, Flags))
        return std::string();
    std::string Bytes(Blob.cbData, '\0');
    Blob.pbData = (BYTE*)Bytes.data();
    if (!PFXExportCertStoreEx(Store, &Blob, Password, NULL, Flags))
        return std::string();
    // The second call sets cbData to what it wrote, so bytes beyond that are cut off.
    Bytes.resize(Blob.cbData);
    return Bytes;
}

// Walks one store through the add dispositions, then through closing it while a context is still
// held.
TEST_F(CertStoreTest, AMemoryStoreKeepsItsCertificatesInOrder)
{
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    ASSERT_NE(Store, nullptr);
    EXPECT_TRUE(Subjects(Store).empty());
    ASSERT_TRUE(Add(Store, "client"));
    ASSERT_TRUE(Add(Store, "ca"));
    // The same certificate again: CERT_STORE_ADD_NEW refuses it, CERT_STORE_ADD_USE_EXISTING
    // succeeds without a second entry, and CERT_STORE_ADD_REPLACE_EXISTING puts it in the old
    // one's place.
    EXPECT_FALSE(Add(Store, "client"));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    EXPECT_TRUE(Add(Store, "client", CERT_STORE_ADD_USE_EXISTING));
    EXPECT_TRUE(Add(Store, "client", CERT_STORE_ADD_REPLACE_EXISTING));
    // Still two entries with the client first: a replaced certificate keeps its position and
    // doesn't move to the end.
    EXPECT_EQ(Subjects(Store), (std::vector<std::u16string>{u"Plv Test User", u"Plv Cert Test CA"}));
    // CERT_STORE_ADD_ALWAYS does not look for duplicates, so the two entries become three.
    EXPECT_TRUE(Add(Store, "client", CERT_STORE_ADD_ALWAYS));
    EXPECT_EQ(Subjects(Store).size(), 3u);

    // The store's context outlives the handle; the handle is closed once only.
    PCCERT_CONTEXT Kept = NULL;
    PCCERT_CONTEXT Server = Make(Pki().Der("server"));
    // The last argument hands back the store's own context, not the one passed in. Server can
    // therefore be freed at once, while Kept refers to the store.
    ASSERT_TRUE(CertAddCertificateContextToStore(Store, Server, CERT_STORE_ADD_NEW, &Kept));
    CertFreeCertificateContext(Server);
    EXPECT_EQ(Kept->hCertStore, Store);
    EXPECT_TRUE(CertCloseStore(Store, 0));
    // The first close ended the handle for closing, although Kept still holds the store, so a
    // second close is an invalid argument.
    EXPECT_FALSE(CertCloseStore(Store, 0));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    // Enumerating through the held context's store still works after the close.
    PCCERT_CONTEXT First = CertEnumCertificatesInStore(Kept->hCertStore, NULL);
    ASSERT_NE(First, nullptr);
    CertFreeCertificateContext(First);
    // Kept is what carried the store past its close, so it is released last.
    CertFreeCertificateContext(Kept);
    EXPECT_FALSE(CertCloseStore(NULL, 0));
}

// Searches by issuer name and by subject name, then asks for a certificate's issuer together with
// checks on it.
TEST_F(CertStoreTest, FindingByNameAndTheIssuerInAStore)
{
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    // The searches report matches in this order, so the expected list below depends on it. The
    // certificate "other-ca" is there to be passed over.
    for (const char* Name : {"server", "ca", "client", "other-ca"})
        ASSERT_TRUE(Add(Store, Name));
    PCCERT_CONTEXT Client = Make(Pki().Der("client"));
    // Both certificates the authority issued, one after the other.
    std::vector<std::u16string> Found;
    // Passing C as the previous context releases it and goes on behind it; the search values must
    // be the same in each call.
    for (PCCERT_CONTEXT C = CertFindCertificateInStore(Store, X509_ASN_ENCODING, 0, CERT_FIND_ISSUER_NAME,
                                                       &Client->pCertInfo->Issuer, NULL);
         C != NULL;
         C = CertFindCertificateInStore(Store, X509_ASN_ENCODING, 0, CERT_FIND_ISSUER_NAME, &Client->pCertInfo->Issuer, C)) {
        WCHAR Name[256];
        CertGetNameStringW(C, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Name, 256);
        Found.push_back(Name);
    }
    // Three matches, because the authority signed itself: its own issuer name equals its subject
    // name. The "other-ca" certificate has a different issuer and is missing.
    EXPECT_EQ(Found, (std::vector<std::u16string>{u"localhost", u"Plv Cert Test CA", u"Plv Test User"}));
    // The client's issuer name is looked up as a subject here, so the match is the authority's
    // certificate and not the client's.
    PCCERT_CONTEXT Subject =
        CertFindCertificateInStore(Store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &Client->pCertInfo->Issuer, NULL);
    ASSERT_NE(Subject, nullptr);
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &Subject->pCertInfo->Subject, &Client->pCertInfo->Issuer));
    CertFreeCertificateContext(Subject);

    // The flags go in as the checks wanted and come back as the checks that did not pass.
    DWORD Flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
    PCCERT_CONTEXT Issuer = CertGetIssuerCertificateFromStore(Store, Client, NULL, &Flags);
    ASSERT_NE(Issuer, nullptr);
    // Signature and time were checked and cleared. The store holds no revocation list, so the
    // revocation bit stays and CERT_STORE_NO_CRL_FLAG is added to say why.
    EXPECT_EQ(Flags, (DWORD)(CERT_STORE_REVOCATION_FLAG | CERT_STORE_NO_CRL_FLAG));
    // Issuer goes in as the previous context and is released by this call, so it must not be used
    // or freed afterwards. No second certificate of that name is in the store.
    EXPECT_EQ(CertGetIssuerCertificateFromStore(Store, Client, Issuer, &Flags), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    // An issuer of that name whose key did not sign keeps the signature bit.
    HCERTSTORE Impostor = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    ASSERT_TRUE(Add(Impostor, "impostor-ca"));
    Flags = CERT_STORE_SIGNATURE_FLAG;
    PCCERT_CONTEXT Wrong = CertGetIssuerCertificateFromStore(Impostor, Client, NULL, &Flags);
    // The lookup goes by name, so a certificate with the wrong key is still returned. A caller has
    // to look at the flags, not just at the pointer.
    EXPECT_NE(Wrong, nullptr);
    EXPECT_EQ(Flags, (DWORD)CERT_STORE_SIGNATURE_FLAG);
    CertFreeCertificateContext(Wrong);
    PCCERT_CONTEXT Foreign = Make(Pki().Der("foreignclient"));
    // Here not even the name matches, so nothing is returned and the error is that of an ordinary
    // miss.
    EXPECT_EQ(CertGetIssuerCertificateFromStore(Impostor, Foreign, NULL, &Flags), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    PCCERT_CONTEXT Ca = Make(Pki().Der("ca"));
    // A self-signed certificate has no further issuer. It gets an error of its own, so that a
    // caller climbing a chain can tell its top from an issuer that is absent.
    EXPECT_EQ(CertGetIssuerCertificateFromStore(Store, Ca, NULL, &Flags), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_SELF_SIGNED);
    for (PCCERT_CONTEXT C : {Client, Foreign, Ca})
        CertFreeCertificateContext(C);
    CertCloseStore(Impostor, 0);
    CertCloseStore(Store, 0);
}

// A deleted certificate leaves its store, and an enumeration from it goes
// on with the next one, so a program can keep only the one chosen.
TEST_F(CertStoreTest, DeletingKeepsOnlyWhatIsLeft)
{
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    for (const char* Name : {"server", "client", "ca", "nousage"})
        ASSERT_TRUE(Add(Store, Name));
    PCCERT_CONTEXT Kept = NULL;
    for (PCCERT_CONTEXT C = CertEnumCertificatesInStore(Store, NULL); C != NULL; C = CertEnumCertificatesInStore(Store, C)) {
        WCHAR Name[256];
        CertGetNameStringW(C, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Name, 256);
        // Deleting takes over the context it is given, but C is still needed to find the next
        // certificate, so a duplicate is deleted. Kept is a duplicate as well, because the next
        // step releases C.
        if (std::u16string(Name) == u"Plv Test User")
            Kept = CertDuplicateCertificateContext(C);
        else
            EXPECT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(C)));
    }
    EXPECT_EQ(Subjects(Store), std::vector<std::u16string>{u"Plv Test User"});
    // A second reference to the same certificate, since the first delete takes over Kept. It shows
    // that deleting what has already left the store fails with CRYPT_E_NOT_FOUND.
    PCCERT_CONTEXT Again = CertDuplicateCertificateContext(Kept);
    EXPECT_TRUE(CertDeleteCertificateFromStore(Kept));
    EXPECT_FALSE(CertDeleteCertificateFromStore(Again));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_TRUE(Subjects(Store).empty());
    CertCloseStore(Store, 0);

    // From a system store the file loses it too; a read-only one keeps it.
    HCERTSTORE My = CertOpenSystemStoreW(0, u"MY");
    ASSERT_TRUE(Add(My, "client"));
    ASSERT_TRUE(Add(My, "nousage"));
    CertCloseStore(My, 0);
    HCERTSTORE ReadOnly = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
    // The enumerated context goes straight into the delete, which takes it over, so there is
    // nothing to free here.
    EXPECT_FALSE(CertDeleteCertificateFromStore(CertEnumCertificatesInStore(ReadOnly, NULL)));
    EXPECT_EQ(GetLastError(), (DWORD)E_ACCESSDENIED);
    CertCloseStore(ReadOnly, 0);
    // Opened anew to read the file again. The first certificate is still the client, so the
    // refused delete changed nothing, and this time it goes.
    My = CertOpenSystemStoreW(0, u"MY");
    EXPECT_TRUE(CertDeleteCertificateFromStore(CertEnumCertificatesInStore(My, NULL)));
    CertCloseStore(My, 0);
    // A fresh handle shows what the file holds, not what the former handle remembered.
    My = CertOpenSystemStoreW(0, u"MY");
    EXPECT_EQ(Subjects(My), std::vector<std::u16string>{u"Any Usage User"});
    CertCloseStore(My, 0);
}

// The issuer is looked up by name; the flags tell what the caller asked to
// be checked and what failed: the subject's signature by that issuer's key
// and the subject's own time validity.
TEST_F(CertStoreTest, IssuerLookupChecksTheSignatureAndTheSubjectsTime)
{
    // The impostor goes in before the real authority, so a lookup by their common name meets the
    // wrong key first and has to be continued.
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    for (const char* Name : {"impostor-ca", "intermediate", "ca"})
        ASSERT_TRUE(Add(Store, Name));
    const DWORD Both = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    // One subject and the issuers the lookup must give for it, in store order. For "expired" the
    // impostor leaves both bits set, while the real authority clears the signature bit and leaves
    // the time bit, since the subject itself has run out.
    struct Case {
        const char* Subject;
        // Each issuer found in turn, with the flags left.
        std::vector<std::pair<std::u16string, DWORD>> Issuers;
    } Cases[] = {
        {"chained", {{u"Plv Intermediate CA", 0}}},
        // The impostor has the authority's name but not its key.
        {"intermediate", {{u"Plv Cert Test CA", CERT_STORE_SIGNATURE_FLAG}, {u"Plv Cert Test CA", 0}}},
        {"client", {{u"Plv Cert Test CA", CERT_STORE_SIGNATURE_FLAG}, {u"Plv Cert Test CA", 0}}},
        {"expired",
         {{u"Plv Cert Test CA", CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG},
          {u"Plv Cert Test CA", CERT_STORE_TIME_VALIDITY_FLAG}}},
        {"foreignclient", {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Subject);
        PCCERT_CONTEXT Subject = Make(Pki().Der(C.Subject));
        std::vector<std::pair<std::u16string, DWORD>> Found;
        PCCERT_CONTEXT Issuer = NULL;
        for (;;) {
            // Set anew in each round, because the call overwrites it with the failures. After a
            // result of 0, the next call would otherwise ask for no checks at all.
            DWORD Flags = Both;
            // The previous issuer is released here, and the NULL that ends the loop leaves nothing
            // to free.
            Issuer = CertGetIssuerCertificateFromStore(Store, Subject, Issuer, &Flags);
            if (Issuer == NULL)
                break;
            WCHAR Name[256];
            CertGetNameStringW(Issuer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Name, 256);
            Found.push_back({Name, Flags});
            // The right issuer is the one whose key signed: the store's ca.
            if (Flags == 0 && std::string(C.Subject) != "chained") {
                // Impostor and authority share a display name, so the encoded bytes decide which
                // one passed. The subject "chained" is left out, as its issuer is the intermediate
                // authority.
                EXPECT_EQ(std::string((char*)Issuer->pbCertEncoded, Issuer->cbCertEncoded), Pki().Der("ca"));
            }
        }
        // Running out of issuers and having none from the start, as with "foreignclient", end with
        // the same error.
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        EXPECT_EQ(Found, C.Issuers);
        CertFreeCertificateContext(Subject);
    }
    CertCloseStore(Store, 0);
}

// The key that signed a certificate verifies it; another key of the same
// name does not.
TEST_F(CertStoreTest, ASignatureVerifiesOnlyWithTheSignersKey)
{
    // Pairs a certificate with a supposed issuer. "impostor-ca" by "ca" shows that an equal name
    // does not help when the key is another one.
    struct Case {
        const char* Subject;
        const char* Issuer;
        DWORD Error;    // 0: verified
    } Cases[] = {
        {"client", "ca", 0},
        {"client", "impostor-ca", NTE_BAD_SIGNATURE},
        {"chained", "intermediate", 0},
        {"chained", "ca", NTE_BAD_SIGNATURE},
        {"ca", "ca", 0},
        {"impostor-ca", "ca", NTE_BAD_SIGNATURE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Subject) + " by " + C.Issuer);
        PCCERT_CONTEXT Subject = Make(Pki().Der(C.Subject));
        PCCERT_CONTEXT Issuer = Make(Pki().Der(C.Issuer));
        // Clears the code left by an earlier case. Two mismatches expect the same error, so a
        // leftover could otherwise pass for a new one.
        SetLastError(0);
        // The two type arguments say how the untyped pointers are read: both are certificate
        // contexts here, and the issuer's public key does the verifying.
        BOOL Verified = CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                          (void*)Subject, CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                          (void*)Issuer, 0, NULL);
        // Compares a BOOL with a bool, so success has to be exactly 1 and not just nonzero.
        EXPECT_EQ(Verified, C.Error == 0);
        if (C.Error != 0) {
            EXPECT_EQ(GetLastError(), C.Error);
        }
        CertFreeCertificateContext(Issuer);
        CertFreeCertificateContext(Subject);
    }
    PCCERT_CONTEXT Subject = Make(Pki().Der("client"));
    // Subject type 1 is not accepted for this call. That is reported as an invalid argument and
    // not as a bad signature.
    EXPECT_FALSE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, 1, (void*)Subject,
                                                   CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)Subject, 0, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    CertFreeCertificateContext(Subject);
}

// Files the openssl command sealed, under its current and its older seals,
// import with their keys; what the store writes again openssl reads back.
TEST_F(CertStoreTest, OpenSslMadePfxFilesImport)
{
    // The name of a PFX file and of the certificate it must yield; three of the files carry the
    // same client certificate.
    struct Case {
        const char* File;
        const char* Cert;
    } Cases[] = {{"client", "client"}, {"client-3des", "client"}, {"client-legacy", "client"}, {"chained", "chained"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.File);
        HCERTSTORE Imported = Import(Pki().Pfx(C.File));
        ASSERT_NE(Imported, nullptr) << GetLastError();
        // Just the first certificate is compared, so the named one has to lead the imported store.
        PCCERT_CONTEXT Cert = CertEnumCertificatesInStore(Imported, NULL);
        ASSERT_NE(Cert, nullptr);
        EXPECT_EQ(std::string((char*)Cert->pbCertEncoded, Cert->cbCertEncoded), Pki().Der(C.Cert));
        CertFreeCertificateContext(Cert);
        // The import ran with CRYPT_EXPORTABLE by default; without that flag this export would
        // come back empty.
        std::string Again = Export(Imported, u"again", EXPORT_PRIVATE_KEYS | REPORT_NO_PRIVATE_KEY);
        ASSERT_FALSE(Again.empty()) << GetLastError();
        std::string File = Root() + "/again.p12";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before openssl opens it. Each case overwrites the file of the one before.
        std::ofstream(File, std::ios::binary) << Again;
        // The pipe's exit status is that of grep: 0 when openssl printed a private key. If openssl
        // fails it prints none, and grep gives 1.
        std::string Command = "openssl pkcs12 -in '" + File + "' -passin pass:again -nodes 2>/dev/null | grep -q 'PRIVATE KEY'";
        EXPECT_EQ(std::system(Command.c_str()), 0);
        CertCloseStore(Imported, 0);
    }
}

// Follows the user's stores from the API to their files: spelling of names, file modes, sealed
// keys, a second process, and files that must be refused.
TEST_F(CertStoreTest, SystemStoresAreTheUsersPrivateFiles)
{
    // Store names ignore case: what is added through "my" is found below under "MY".
    HCERTSTORE My = CertOpenSystemStoreW(0, u"my");
    ASSERT_NE(My, nullptr);
    EXPECT_TRUE(Subjects(My).empty());
    HCERTSTORE Pfx = Import(Pki().Pfx("client"));
    ASSERT_NE(Pfx, nullptr);
    PCCERT_CONTEXT WithKey = CertEnumCertificatesInStore(Pfx, NULL);
    // The context comes from the imported store, so its private key goes along into MY. The
    // "nousage" certificate is added from its encoded bytes and has no key.
    ASSERT_TRUE(CertAddCertificateContextToStore(My, WithKey, CERT_STORE_ADD_NEW, NULL));
    CertFreeCertificateContext(WithKey);
    CertCloseStore(Pfx, 0);
    ASSERT_TRUE(Add(My, "nousage"));
    CertCloseStore(My, 0);

    struct stat St;
    ASSERT_EQ(stat(StoreFile("MY").c_str(), &St), 0);
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    std::string File = PlvTest_ReadFile(StoreFile("MY"));
    EXPECT_EQ(File.find("PRIVATE KEY-----"), std::string::npos) << "the key is sealed, never in the clear";
    // The file records that the key may be exported, because the import had asked for
    // CRYPT_EXPORTABLE.
    EXPECT_NE(File.find("PLV SEALED EXPORTABLE KEY"), std::string::npos);

    // Another process of the user sees both, the key still with its certificate.
    EXPECT_EQ(Win32Test_InChild([] {
                  HCERTSTORE Again = CertOpenSystemStoreW(0, u"MY");
                  bool Both = Subjects(Again) == std::vector<std::u16string>{u"Plv Test User", u"Any Usage User"};
                  // The store also holds a certificate without a key. The export is still expected
                  // to succeed, as the client's key is there.
                  bool Exported = !Export(Again, u"x", EXPORT_PRIVATE_KEYS | REPORT_NO_PRIVATE_KEY).empty();
                  CertCloseStore(Again, 0);
                  return Both && Exported;
              }),
              0);
    // From here on this local hides the fixture's Root(), so paths in the rest of the test go
    // through StoreFile.
    HCERTSTORE Root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT");
    ASSERT_NE(Root, nullptr);
    EXPECT_TRUE(Subjects(Root).empty());
    CertCloseStore(Root, 0);
    // The authorities' store is a file of its own.
    HCERTSTORE Ca = CertOpenSystemStoreW(0, u"ca");
    ASSERT_NE(Ca, nullptr);
    ASSERT_TRUE(Add(Ca, "intermediate"));
    EXPECT_FALSE(Add(Ca, "intermediate"));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    CertCloseStore(Ca, 0);
    ASSERT_EQ(stat(StoreFile("CA").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    Ca = CertOpenSystemStoreW(0, u"CA");
    EXPECT_EQ(Subjects(Ca), std::vector<std::u16string>{u"Plv Intermediate CA"});
    CertCloseStore(Ca, 0);
    // A system store name that is not offered fails to open instead of giving an empty store.
    EXPECT_EQ(CertOpenSystemStoreW(0, u"TRUST"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    HCERTSTORE ReadOnly = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
    // Opening for reading succeeds; it is the add that is refused, with E_ACCESSDENIED. The failed
    // opens below report ERROR_ACCESS_DENIED, a different code.
    EXPECT_FALSE(Add(ReadOnly, "ca"));
    EXPECT_EQ(GetLastError(), (DWORD)E_ACCESSDENIED);
    CertCloseStore(ReadOnly, 0);

    // A file that is open to others, or a link, is not read.
    ASSERT_EQ(chmod(StoreFile("MY").c_str(), 0644), 0);
    EXPECT_EQ(CertOpenSystemStoreW(0, u"MY"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // The link can be made because opening ROOT above, while it was empty, left no file behind;
    // symlink fails on a name that exists.
    ASSERT_EQ(symlink(StoreFile("MY").c_str(), StoreFile("ROOT").c_str()), 0);
    EXPECT_EQ(CertOpenSystemStoreW(0, u"ROOT"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(CertStoreTest, AddsOfTwoProcessesBothStay)
{
    // Opened before the child adds anything, so this handle starts from an empty store.
    HCERTSTORE Mine = CertOpenSystemStoreW(0, u"MY");
    ASSERT_EQ(Win32Test_InChild([] {
                  HCERTSTORE Theirs = CertOpenSystemStoreW(0, u"MY");
                  bool Added = Add(Theirs, "client");
                  CertCloseStore(Theirs, 0);
                  return Added;
              }),
              0);
    // The add has to take in what the file gained meanwhile. Writing back just this handle's own
    // list would drop the child's certificate. The expected order is the file's: the child's
    // first, then this one.
    ASSERT_TRUE(Add(Mine, "nousage"));
    EXPECT_EQ(Subjects(Mine), (std::vector<std::u16string>{u"Plv Test User", u"Any Usage User"}));
    CertCloseStore(Mine, 0);
}

TEST_F(CertStoreTest, AnotherUserSeesNothingOfTheStores)
{
    passwd* Other = getpwnam("plvtest2");
    // Turning into another user needs root, and that user must exist. CI is set up for both, so
    // there a missing condition is a failure, while elsewhere the test is skipped.
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // Lets the other user pass through the test's folder to reach its own below it.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    HCERTSTORE My = CertOpenSystemStoreW(0, u"MY");
    ASSERT_TRUE(Add(My, "client"));
    CertCloseStore(My, 0);
    EXPECT_EQ(Win32Test_InChild(
                  [] {
                      HCERTSTORE Theirs = CertOpenSystemStoreW(0, u"MY");
                      // The other user must get a working store that is empty, not a failed open.
                      // The NULL test comes first so that Subjects is not called without a store.
                      bool Empty = Theirs != NULL && Subjects(Theirs).empty();
                      CertCloseStore(Theirs, 0);
                      return Empty;
                  },
                  (int)Other->pw_uid, (int)Other->pw_gid),
              0);
}

// Takes a key from a PFX through a second store into a new PFX, has openssl check the result, and
// then tries the refusals of import and export.
TEST_F(CertStoreTest, PfxRoundTripKeepsTheKeyAndItsPassword)
{
    HCERTSTORE Imported = Import(Pki().Pfx("client"));
    ASSERT_NE(Imported, nullptr);
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, NULL);
    PCCERT_CONTEXT Cert = CertEnumCertificatesInStore(Imported, NULL);
    // The key belongs to the context, so it reaches the second store along with the certificate.
    ASSERT_TRUE(CertAddCertificateContextToStore(Store, Cert, CERT_STORE_ADD_NEW, NULL));
    std::string Pfx = Export(Store, u"p\u00e4ss", EXPORT_PRIVATE_KEYS);
    ASSERT_FALSE(Pfx.empty()) << GetLastError();

    // openssl reads it with the password in UTF-8, key and certificate matching.
    std::string File = Root() + "/out.p12";
    FILE* F = fopen(File.c_str(), "wb");
    ASSERT_EQ(fwrite(Pfx.data(), 1, Pfx.size(), F), Pfx.size());
    fclose(F);
    // The bytes c3 a4 are the UTF-8 form of U+00E4, the letter in the password above. The commands
    // unpack the file, derive the public key once from the private key and once from the
    // certificate, and let cmp decide whether they are equal.
    std::string Command = "openssl pkcs12 -in '" + File + "' -passin 'pass:p\xc3\xa4ss' -nodes -out '" + Root() +
                          "/out.pem' 2>/dev/null && openssl pkey -in '" + Root() +
                          "/out.pem' -pubout | cmp -s - <(openssl x509 -in '" + Root() + "/out.pem' -pubkey -noout)";
    // The <( ) form belongs to bash, and system() runs plain sh, so bash is named explicitly.
    EXPECT_EQ(std::system(("bash -c \"" + Command + "\"").c_str()), 0);

    // The flags are 0, so the key comes in without permission to leave again.
    HCERTSTORE Back = Import(Pfx, 0, u"p\u00e4ss");
    ASSERT_NE(Back, nullptr);
    PCCERT_CONTEXT Again = CertEnumCertificatesInStore(Back, NULL);
    ASSERT_NE(Again, nullptr);
    EXPECT_EQ(std::string((char*)Again->pbCertEncoded, Again->cbCertEncoded), Pki().Der("client"));
    // Imported without CRYPT_EXPORTABLE, the key stays where it is.
    EXPECT_TRUE(Export(Back, u"x", EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY).empty());
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
    // The same store with the other report flag: a key that may not be exported now counts as no
    // key, which gives a different error.
    EXPECT_TRUE(Export(Back, u"x", EXPORT_PRIVATE_KEYS | REPORT_NO_PRIVATE_KEY).empty());
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    EXPECT_EQ(Import(Pfx, 0, u"wrong"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PASSWORD);
    // A bare certificate is valid ASN.1 but no PKCS #12 file; the error differs from that of a
    // wrong password.
    EXPECT_EQ(Import(Pki().Der("client")), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    CRYPT_DATA_BLOB Short = {(DWORD)Pfx.size() - 1, (BYTE*)Pfx.data()};
    CRYPT_DATA_BLOB Size = {0, NULL};
    ASSERT_TRUE(PFXExportCertStoreEx(Store, &Size, u"x", NULL, EXPORT_PRIVATE_KEYS));
    // One byte less than the call asked for, the closest size that must still fail.
    Short.cbData = Size.cbData - 1;
    std::string Room(Size.cbData, '\0');
    Short.pbData = (BYTE*)Room.data();
    EXPECT_FALSE(PFXExportCertStoreEx(Store, &Short, u"x", NULL, EXPORT_PRIVATE_KEYS));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    // A failed export still reports the room needed. The size must also be the same in both calls,
    // or a caller could not rely on the first answer.
    EXPECT_EQ(Short.cbData, Size.cbData);
    for (PCCERT_CONTEXT C : {Cert, Again})
        CertFreeCertificateContext(C);
    for (HCERTSTORE S : {Imported, Store, Back})
        CertCloseStore(S, 0);
}

// The dialog takes its answers from a queue filled beforehand, one for each time it is shown.
TEST_F(CertStoreTest, TheCertificateChoiceIsTheScriptedOne)
{
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    ASSERT_TRUE(Add(Store, "client"));
    ASSERT_TRUE(Add(Store, "nousage"));
    // Three answers for four dialogs: a name on offer, a cancel, and a name that is not on offer.
    // The fourth dialog finds the queue empty.
    CryptUiTest_Choose(u"Any Usage User");
    CryptUiTest_Cancel();
    CryptUiTest_Choose(u"Not Offered");
    PCCERT_CONTEXT Chosen =
        CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, CRYPTUI_SELECT_LOCATION_COLUMN, 0, NULL);
    ASSERT_NE(Chosen, nullptr);
    EXPECT_EQ(Chosen->hCertStore, Store);
    EXPECT_EQ(std::string((char*)Chosen->pbCertEncoded, Chosen->cbCertEncoded), Pki().Der("nousage"));
    CertFreeCertificateContext(Chosen);
    // Cancel, unknown name and no answer left look the same to the caller: no certificate.
    EXPECT_EQ(CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, 0, 0, NULL), nullptr);
    EXPECT_EQ(CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, 0, 0, NULL), nullptr);
    EXPECT_EQ(CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, 0, 0, NULL), nullptr);
    // Each dialog was recorded, including those without a result, with what it offered and what
    // was chosen.
    auto Shown = CryptUiTest_Selections();
    ASSERT_EQ(Shown.size(), 4u);
    EXPECT_EQ(Shown[0].Offered, (std::vector<std::u16string>{u"Plv Test User", u"Any Usage User"}));
    EXPECT_EQ(Shown[0].DontUseColumn, (DWORD)CRYPTUI_SELECT_LOCATION_COLUMN);
    EXPECT_EQ(Shown[0].Chosen, u"Any Usage User");
    for (size_t I = 1; I < 4; I++)
        EXPECT_EQ(Shown[I].Chosen, u"") << I;
    CertCloseStore(Store, 0);
}

TEST_F(CertStoreTest, AProgramsChoiceComesFromItsScriptFile)
{
    std::string Script = Root() + "/cryptui.script";
    FILE* F = fopen(Script.c_str(), "w");
    // One line ends in CR LF and the other in LF. Both must be understood, and the CR must not
    // become part of the name.
    fputs("CHOOSE Any Usage User\r\nCANCEL\n", F);
    fclose(F);
    // Set before the first dialog is shown and removed after the last, so that later tests in this
    // process do not see the script.
    setenv("PLV_CRYPTUI_SCRIPT", Script.c_str(), 1);
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    ASSERT_TRUE(Add(Store, "client"));
    ASSERT_TRUE(Add(Store, "nousage"));
    PCCERT_CONTEXT Chosen = CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, 0, 0, NULL);
    EXPECT_NE(Chosen, nullptr);
    CertFreeCertificateContext(Chosen);
    EXPECT_EQ(CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, 0, 0, NULL), nullptr);
    unsetenv("PLV_CRYPTUI_SCRIPT");
    // Each dialog logs two lines, the offers separated by tabs and then the outcome, in a file
    // named after the script.
    EXPECT_EQ(PlvTest_ReadFile(Script + ".log"), "SELECT\tPlv Test User\tAny Usage User\nCHOSE Any Usage User\n"
                                                 "SELECT\tPlv Test User\tAny Usage User\nCANCELLED\n");
    CertCloseStore(Store, 0);
}
}

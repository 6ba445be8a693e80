// Certificates a test program makes once with the openssl command, in a
// folder of its own: a test authority and certificates it issued, an
// authority nobody trusts, and client certificates with their keys as
// PKCS #12 files under the password "pass".
#pragma once

#include "crypt/wincert.h"
#include "testing/peers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class CertTestPki {
public:
    ~CertTestPki()
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    // Made on first use; Ready() is false when openssl failed.
    static const CertTestPki& Get()
    {
        static CertTestPki Pki;
        return Pki;
    }
    bool Ready() const { return m_ready; }
    std::string Path(const std::string& Name) const { return m_dir + "/" + Name; }
    // The DER bytes of NAME.pem (NAME.der, made with it).
    std::string Der(const std::string& Name) const { return PlvTest_ReadFile(Path(Name + ".der")); }
    // The bytes of NAME.p12.
    std::string Pfx(const std::string& Name) const { return PlvTest_ReadFile(Path(Name + ".p12")); }
    // NAME.p12's certificate, with its key, into the user's MY store.
    void AddToMy(const std::string& Name) const
    {
        std::string File = Pfx(Name);
        CRYPT_DATA_BLOB Blob = {(DWORD)File.size(), (BYTE*)File.data()};
        HCERTSTORE Imported = PFXImportCertStore(&Blob, u"pass", CRYPT_EXPORTABLE);
        ASSERT_NE(Imported, nullptr);
        HCERTSTORE My = CertOpenSystemStoreW(0, u"MY");
        PCCERT_CONTEXT Cert = CertEnumCertificatesInStore(Imported, NULL);
        EXPECT_TRUE(CertAddCertificateContextToStore(My, Cert, CERT_STORE_ADD_NEW, NULL));
        CertFreeCertificateContext(Cert);
        CertCloseStore(My, 0);
        CertCloseStore(Imported, 0);
    }

    // The certificates: "ca" (CN=Plv Cert Test CA, O=Plv Test, OU=Lab),
    // "other-ca" (CN=Plv Unknown CA), "impostor-ca" (ca's name, another key); issued by ca: "server" (localhost and
    // 127.0.0.1, server authentication, 30 days), "short" (the same for one
    // day), "othername" (other.example), "client" (CN=Plv Test User, client
    // authentication), "serveronly" (CN=Server Only User, server
    // authentication only), "nousage" (CN=Any Usage User, no usage
    // extension); issued by other-ca: "unknown" (localhost) and
    // "foreignclient" (CN=Foreign User, client authentication); "intermediate"
    // (CN=Plv Intermediate CA, an authority ca issued) and "chained" (CN=Plv
    // Chained User, client authentication, issued by intermediate, its
    // authority key id naming intermediate's issuer and serial number too);
    // issued by ca without key ids: "emptyusage" (CN=No Usage User, an empty
    // usage extension) and "legacyaki" (CN=Legacy Id User, a legacy authority
    // key id of 20 bytes 0x01..0x14, the issuer CN=X and serial 0x2A);
    // "expired" (CN=Expired User, client authentication, valid in 2020 only).
    // The client certificates also as NAME.p12 with their keys, and client
    // as client-3des.p12 under the older triple-DES and SHA-1 seals and as
    // client-legacy.p12 under openssl's legacy ones (RC2 for the certificates).
private:
    CertTestPki() { m_ready = Make(); }

    bool Run(const std::string& Command) const
    {
        std::string Line = "cd '" + m_dir + "' && " + Command + " >/dev/null 2>&1";
        return std::system(Line.c_str()) == 0;
    }

    bool Issue(const std::string& Name, const std::string& Subject, const std::string& Ca,
               const std::string& Extensions, int Days) const
    {
        return IssueWith(Name, Subject, Ca, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n" + Extensions,
                         Days);
    }

    bool IssueWith(const std::string& Name, const std::string& Subject, const std::string& Ca,
                   const std::string& Extensions, int Days) const
    {
        std::ofstream(Path(Name + ".ext")) << Extensions;
        return Request(Name, Subject) &&
               Run("openssl x509 -req -in " + Name + ".csr -CA " + Ca + ".pem -CAkey " + Ca + ".key -CAcreateserial" +
                   " -days " + std::to_string(Days) + " -extfile " + Name + ".ext -out " + Name + ".pem") &&
               Run("openssl x509 -in " + Name + ".pem -outform DER -out " + Name + ".der");
    }

    bool Request(const std::string& Name, const std::string& Subject) const
    {
        return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Name + ".key -out " +
                   Name + ".csr -subj '" + Subject + "'");
    }

    // A certificate of ca whose validity lies in the past, which only the
    // ca command can date.
    bool IssueExpired(const std::string& Name, const std::string& Subject) const
    {
        std::ofstream(Path("ca.cnf")) << "[ca]\ndefault_ca=plv\n[plv]\ndatabase=index.txt\nnew_certs_dir=.\n"
                                         "serial=ca.srl\ndefault_md=sha256\npolicy=any\nunique_subject=no\n"
                                         "[any]\ncommonName=supplied\n";
        std::ofstream(Path("index.txt"));
        std::ofstream(Path(Name + ".ext")) << "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n";
        return Request(Name, Subject) &&
               Run("openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in " + Name + ".csr -out " + Name +
                   ".pem -startdate 20200101000000Z -enddate 20210101000000Z -extfile " + Name + ".ext -notext") &&
               Run("openssl x509 -in " + Name + ".pem -outform DER -out " + Name + ".der");
    }

    bool Authority(const std::string& Name, const std::string& Subject) const
    {
        return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Name +
                   ".key -out " + Name + ".pem -days 3650 -subj '" + Subject +
                   "' -addext keyUsage=critical,keyCertSign,cRLSign") &&
               Run("openssl x509 -in " + Name + ".pem -outform DER -out " + Name + ".der");
    }

    bool Pkcs12(const std::string& Name, const std::string& File = "", const std::string& Seals = "") const
    {
        return Run("openssl pkcs12 -export -in " + Name + ".pem -inkey " + Name + ".key -out " +
                   (File.empty() ? Name : File) + ".p12 -passout pass:pass " + Seals);
    }

    bool Make()
    {
        const char* Tmp = std::getenv("TMPDIR");
        std::string Template = std::string(Tmp != nullptr ? Tmp : "/tmp") + "/plvcertXXXXXX";
        std::vector<char> Buffer(Template.begin(), Template.end());
        Buffer.push_back(0);
        if (mkdtemp(Buffer.data()) == nullptr)
            return false;
        m_dir = Buffer.data();
        const std::string Server = "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n";
        const std::string Client = "extendedKeyUsage=clientAuth\n";
        return Authority("ca", "/O=Plv Test/OU=Lab/CN=Plv Cert Test CA") &&
               Authority("other-ca", "/CN=Plv Unknown CA") &&
               Authority("impostor-ca", "/O=Plv Test/OU=Lab/CN=Plv Cert Test CA") &&
               Issue("server", "/O=Plv Test/CN=localhost", "ca", Server, 30) &&
               Issue("short", "/CN=localhost", "ca", Server, 1) &&
               Issue("othername", "/CN=other.example", "ca",
                     "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.example\n", 30) &&
               Issue("client", "/O=Plv Test/CN=Plv Test User", "ca", Client, 30) &&
               Issue("serveronly", "/CN=Server Only User", "ca", "extendedKeyUsage=serverAuth\n", 30) &&
               Issue("nousage", "/CN=Any Usage User", "ca", "", 30) &&
               Issue("unknown", "/CN=localhost", "other-ca", Server, 30) &&
               Issue("foreignclient", "/CN=Foreign User", "other-ca", Client, 30) &&
               IssueWith("intermediate", "/O=Plv Test/CN=Plv Intermediate CA", "ca",
                         "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n", 1000) &&
               Issue("chained", "/CN=Plv Chained User", "intermediate",
                     Client + "authorityKeyIdentifier=keyid:always,issuer:always\n", 30) &&
               Issue("emptyusage", "/CN=No Usage User", "ca",
                     "2.5.29.37=DER:3000\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n", 30) &&
               Issue("legacyaki", "/CN=Legacy Id User", "ca",
                     "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n2.5.29.1=DER:3027801401020304050607"
                     "08090a0b0c0d0e0f1011121314a10c310a300806035504030c015882012a\n",
                     30) &&
               IssueExpired("expired", "/CN=Expired User") && Pkcs12("client") && Pkcs12("serveronly") &&
               Pkcs12("nousage") && Pkcs12("foreignclient") && Pkcs12("chained") &&
               Pkcs12("client", "client-3des", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1") &&
               Pkcs12("client", "client-legacy", "-legacy");
    }

    std::string m_dir;
    bool m_ready = false;
};

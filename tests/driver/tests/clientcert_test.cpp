// The gateway's hand-over of a client certificate to the driver in
// plvmrxd: afterwards the driver's cache holds that certificate with its
// key for the host and port, under the user's own key.
#include "gateway/base/certificates.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/driverclient.h"

#include "crypt/tests/certpki.h"
#include "testing/hosttest.h"
#include "userlogon.h"
#include "win32/win32int.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
const CertTestPki& Pki() { return CertTestPki::Get(); }

class ClientCertHostTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        ASSERT_TRUE(Pki().Ready()) << "the openssl command made no certificates";
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
    }

    void Logon() { PlvTest_LogonUser(); }
};

// A GETCERTCACHE call for host and port with the given flags; the
// answer's bytes, empty when the call failed.
std::string AskDriver(USHORT Flags, const char* Host, USHORT Port)
{
    std::vector<BYTE> Request(PLV_CERT_AREA_OFFSET + 34 + strlen(Host), 0);
    auto* R = (PlvCertRequest*)Request.data();
    R->Size = (USHORT)Request.size();
    R->Flags = Flags;
    R->Port = Port;
    R->UserKeyLength = 32;
    R->HostLength = (USHORT)strlen(Host);
    R->HostOffset = 33;
    SysuserId Key;
    DriverClient_CallerKey(&Key);
    memcpy(Request.data() + PLV_CERT_AREA_OFFSET, Key.Name, sizeof Key.Name);
    memcpy(Request.data() + PLV_CERT_AREA_OFFSET + 33, Host, strlen(Host));
    std::string Answer(444, '\0');
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    DWORD Bytes = 0;
    bool Done = Device != INVALID_HANDLE_VALUE &&
                DeviceIoControl(Device, IOCTL_PLVMRX_GETCERTCACHE, Request.data(), (DWORD)Request.size(), Answer.data(),
                                (DWORD)Answer.size(), &Bytes, NULL);
    DWORD Error = GetLastError();
    if (Device != INVALID_HANDLE_VALUE)
        CloseHandle(Device);
    EXPECT_TRUE(Done) << "GETCERTCACHE " << Flags << " failed with " << Error;
    return Done ? Answer.substr(0, Bytes) : std::string();
}

std::string AnswerText(const std::string& Answer, bool PassCode)
{
    auto* A = (const PlvCertAnswer*)Answer.data();
    size_t Length = PassCode ? A->PassCodeLength : A->PathLength;
    return Answer.size() >= offsetof(PlvCertAnswer, Text) + Length ? Answer.substr(offsetof(PlvCertAnswer, Text), Length)
                                                                   : std::string();
}

TEST_F(ClientCertHostTest, TheDriversCacheHoldsTheChosenCertificateWithItsKey)
{
    std::string Pfx = Pki().Pfx("client");
    CRYPT_DATA_BLOB Blob = {(DWORD)Pfx.size(), (BYTE*)Pfx.data()};
    HCERTSTORE Imported = PFXImportCertStore(&Blob, u"pass", CRYPT_EXPORTABLE);
    ASSERT_NE(Imported, nullptr);
    PCCERT_CONTEXT Cert = CertEnumCertificatesInStore(Imported, NULL);

    // A driver that does not know the user yet refuses him; the connection
    // goes on with the certificate all the same.
    DWORD Refused = 0;
    EXPECT_EQ(SendClientCertificateToDriver("localhost", 8443, Cert, &Refused), 1);
    EXPECT_EQ(Refused, (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_NO_FATAL_FAILURE(Logon());

    std::string Before = AskDriver(PLV_CERTGET_TEST_PFX, "localhost", 8443);
    EXPECT_TRUE(Before.empty() || ((const PlvCertAnswer*)Before.data())->Result == 0);
    DWORD Status = 0;
    EXPECT_EQ(SendClientCertificateToDriver("localhost", 8443, Cert, &Status), 1);
    EXPECT_EQ(Status, 0u);
    std::string After = AskDriver(PLV_CERTGET_TEST_PFX, "localhost", 8443);
    ASSERT_GE(After.size(), sizeof(PlvCertAnswer));
    EXPECT_EQ(((const PlvCertAnswer*)After.data())->Result, PLV_CERTRESULT_EXISTS | PLV_CERTRESULT_OPENS);
    // Another port of the host has nothing.
    std::string Other = AskDriver(PLV_CERTGET_TEST_PFX, "localhost", 443);
    EXPECT_TRUE(Other.empty() || ((const PlvCertAnswer*)Other.data())->Result == 0);

    // The cached file is the certificate with its key, under the driver's pass code.
    std::string Path = AnswerText(AskDriver(PLV_CERTGET_PFX_PATH, "localhost", 8443), false);
    std::string PassCode = AnswerText(AskDriver(PLV_CERTGET_PASSCODE, "localhost", 8443), true);
    ASSERT_FALSE(Path.empty());
    ASSERT_FALSE(PassCode.empty());
    HANDLE File = CreateFileW(Win32_Widen(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE) << Path;
    std::string Cached(65536, '\0');
    DWORD Read = 0;
    ASSERT_TRUE(ReadFile(File, Cached.data(), (DWORD)Cached.size(), &Read, NULL));
    CloseHandle(File);
    Cached.resize(Read);
    CRYPT_DATA_BLOB CachedBlob = {(DWORD)Cached.size(), (BYTE*)Cached.data()};
    HCERTSTORE Again = PFXImportCertStore(&CachedBlob, Win32_Widen(PassCode).c_str(), CRYPT_EXPORTABLE);
    ASSERT_NE(Again, nullptr);
    PCCERT_CONTEXT Kept = CertEnumCertificatesInStore(Again, NULL);
    ASSERT_NE(Kept, nullptr);
    EXPECT_EQ(std::string((char*)Kept->pbCertEncoded, Kept->cbCertEncoded), Pki().Der("client"));
    CRYPT_DATA_BLOB Size = {0, NULL};
    EXPECT_TRUE(PFXExportCertStoreEx(Again, &Size, u"x", NULL, EXPORT_PRIVATE_KEYS | REPORT_NO_PRIVATE_KEY))
        << "the key is not in the cached file";

    // Once it is there, a second hand-over finds it and sends nothing more.
    EXPECT_EQ(SendClientCertificateToDriver("localhost", 8443, Cert, &Status), 1);
    for (PCCERT_CONTEXT C : {Cert, Kept})
        CertFreeCertificateContext(C);
    CertCloseStore(Imported, 0);
    CertCloseStore(Again, 0);
}
}

// Test certificates made with the openssl tool, an openssl s_server peer on
// loopback, and a TLS session over a kernel socket connected to it.
#pragma once

#include "certcache.h"
#include "devstate.h"
#include "k2u.h"
#include "httpurl.h"
#include "sysuser.h"
#include "tlspriv.h"
#include "tlssession.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "wsk/wsktest.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A test CA, certificates it issued and self-signed ones, made once per test
// program in its own folder.
class TlsTestPki {
public:
    ~TlsTestPki()
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    static const TlsTestPki* Get();
    bool Ready() const { return m_ready; }
    std::string Path(const std::string& Name) const { return m_dir + "/" + Name; }
    // The DER bytes of a PEM certificate of the folder.
    std::string Der(const std::string& Name) const;

private:
    bool Make();
    bool Run(const std::string& Command) const;
    std::string m_dir;
    bool m_ready = false;
};

inline bool TlsTestPki::Run(const std::string& Command) const
{
    std::string Line = "cd '" + m_dir + "' && " + Command + " >/dev/null 2>&1";
    return std::system(Line.c_str()) == 0;
}

inline std::string TlsTestPki::Der(const std::string& Name) const
{
    std::string Out = Name + ".der";
    if (!Run("openssl x509 -in " + Name + " -outform DER -out " + Out))
        return std::string();
    return PlvTest_ReadFile(Path(Out));
}

inline bool TlsTestPki::Make()
{
    const char* Tmp = std::getenv("TMPDIR");
    std::string Template = std::string(Tmp != nullptr ? Tmp : "/tmp") + "/plvtlsXXXXXX";
    std::vector<char> Buffer(Template.begin(), Template.end());
    Buffer.push_back(0);
    if (mkdtemp(Buffer.data()) == nullptr)
        return false;
    m_dir = Buffer.data();
    const std::string Key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string Leaf = "basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
                             "extendedKeyUsage=serverAuth\\nsubjectKeyIdentifier=hash\\n"
                             "authorityKeyIdentifier=keyid\\nsubjectAltName=DNS:localhost\\n";
    return Run("printf '" + Leaf + "' > leaf.ext") &&
           Run("openssl req -x509 " + Key + " -keyout ca.key -out ca.pem -days 3650 -subj '/O=Plv Test/CN=Plv Test CA'"
               " -addext keyUsage=critical,keyCertSign,cRLSign") &&
           Run("openssl req -x509 " + Key + " -keyout other-ca.key -out other-ca.pem -days 3650"
               " -subj '/CN=Plv Other CA' -addext keyUsage=critical,keyCertSign,cRLSign") &&
           Run("openssl req " + Key + " -keyout server.key -out server.csr -subj '/CN=localhost'") &&
           Run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
               " -extfile leaf.ext -out server.pem") &&
           Run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1"
               " -extfile leaf.ext -out short.pem") &&
           Run("openssl req -x509 " + Key + " -keyout self.key -out self.pem -days 30 -subj '/CN=localhost'"
               " -addext keyUsage=critical,digitalSignature,keyCertSign -addext subjectAltName=DNS:localhost") &&
           Run("openssl req -x509 " + Key + " -keyout client.key -out client.pem -days 30 -subj '/CN=Plv Client'") &&
           Run("openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:secret -out client.p12") &&
           Run("openssl pkcs12 -export -legacy -in client.pem -inkey client.key -passout pass:secret"
               " -out client-rc2.p12") &&
           // A client certificate the test CA issued, for peers that verify clients.
           Run("printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n' > client.ext") &&
           Run("openssl req " + Key + " -keyout client-ca.key -out client-ca.csr -subj '/CN=Plv CA Client'") &&
           Run("openssl x509 -req -in client-ca.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
               " -extfile client.ext -out client-ca.pem") &&
           Run("openssl pkcs12 -export -in client-ca.pem -inkey client-ca.key -passout pass:secret"
               " -out client-ca.p12");
}

inline const TlsTestPki* TlsTestPki::Get()
{
    static TlsTestPki Pki;
    static const bool Made = Pki.m_ready = std::system("command -v openssl >/dev/null 2>&1") == 0 && Pki.Make();
    (void)Made;
    return &Pki;
}

// An openssl s_server on a free loopback port answering HTTP with -www.
class TlsTestServer {
public:
    bool Start(const TlsTestPki* Pki, const std::string& Cert, const std::string& Key,
               const std::vector<std::string>& Extra = {})
    {
        m_port = PlvTest_FreePort();
        std::vector<std::string> Argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                         "-cert", Pki->Path(Cert), "-key", Pki->Path(Key), "-www", "-quiet", "-verify_quiet"};
        Argv.insert(Argv.end(), Extra.begin(), Extra.end());
        return m_process.Start(Argv) && PlvTest_WaitForPort(m_port, 10);
    }
    int Port() const { return m_port; }

private:
    PlvPeerProcess m_process;
    int m_port = 0;
};

// The addresses and user of a request for https://localhost:<port>/ of the
// user TESTUSER, as a TLS session copies them.
struct TlsTestRequest {
    URLString Server = {};
    SysuserId UserKey = {};
    explicit TlsTestRequest(int Port, const char* Host = "localhost")
    {
        std::string Url = std::string("https://") + Host + ":" + std::to_string(Port) + "/";
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        URLString_Assign(&Server, &Text);
        std::snprintf(UserKey.Name, sizeof UserKey.Name, "TESTUSER");
    }
    ~TlsTestRequest() { URLString_Free(&Server); }
    TlsSession* NewSession(USHORT Version) const { return TlsSession_New(Version, &UserKey, &Server, NULL); }
};

// A kernel socket connected to 127.0.0.1:Port.
inline SOCKET TlsTest_ConnectSocket(int Port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    SOCKADDR_IN In = {};
    In.sin_family = AF_INET;
    In.sin_port = htons((USHORT)Port);
    In.sin_addr.s_addr = WskTest_LoopbackAddress();
    if (connect(s, (const sockaddr*)&In, sizeof In) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// What an HTTP connection hands a TLS call: the session and its link.
struct TlsTestConnection {
    TlsSession* Tls = nullptr;
    TlsLink Link = {INVALID_SOCKET, 0, 0, 0};
};

inline bool TlsTest_Connect(TlsTestConnection* Connection, int Port)
{
    *Connection = TlsTestConnection{};
    Connection->Link.Socket = TlsTest_ConnectSocket(Port);
    return Connection->Link.Socket != INVALID_SOCKET;
}

inline void TlsTest_Close(TlsTestConnection* Connection)
{
    Tls_Close(Connection->Tls, FALSE);
    Connection->Tls = NULL;
    if (Connection->Link.Socket != INVALID_SOCKET)
        closesocket(Connection->Link.Socket);
    Connection->Link.Socket = INVALID_SOCKET;
}

// Copies Text into a fixed WCHAR slot of Chars characters, cut to fit.
inline void TlsTest_SetSlot(WCHAR* Slot, ULONG Chars, const char16_t* Text)
{
    for (ULONG I = 0; I + 1 < Chars && Text[I] != 0; I++)
        Slot[I] = Text[I];
}

// The test certificates, a device state of its own and TLS started; skipped
// (failed in CI) where the openssl tool is missing.
class TlsDeviceTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Pki = TlsTestPki::Get();
        if (!Pki->Ready()) {
            if (PlvTest_InCi())
                FAIL() << "the openssl tool is missing";
            GTEST_SKIP() << "the openssl tool is missing";
        }
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        ASSERT_EQ(Tls_Startup(), 1u);
    }

    // Frees what SetUp and the test left in the device state and stops TLS.
    void StopDevice()
    {
        if (PlvDevice == &State) {
            CertCache_FreeAll(&State);
            SysUser_FreeAll(&State);
            Tls_Shutdown();
            PlvDevice = NULL;
        }
        free(Setup);
        Setup = nullptr;
    }

    // Trusts the test CA.
    void TrustTestCa()
    {
        std::string Der = Pki->Der("ca.pem");
        ANSI_STRING Data, Key;
        Data.Buffer = Der.data();
        Data.Length = Data.MaximumLength = (USHORT)Der.size();
        RtlInitAnsiString(&Key, "Plv Test CA");
        ASSERT_EQ(CertCache_Add(&State, NULL, &Data, &Key), STATUS_SUCCESS);
    }

    // The user TESTUSER (DOM\testuser, password pw) logged on, with his folders
    // under C:\Users\testuser and the network domain NetDomain (u"": none).
    void AddTestUser(const char16_t* NetDomain)
    {
        PlvLogonUser Logon = {};
        TlsTest_SetSlot(Logon.UserName, 40, u"testuser");
        TlsTest_SetSlot(Logon.Domain, 40, u"DOM");
        TlsTest_SetSlot(Logon.Password, 40, u"pw");
        ASSERT_EQ(SysUser_AddLogonUser(&State, &Logon, NULL), STATUS_SUCCESS);
        Setup = (PlvUserSetup*)calloc(1, sizeof(PlvUserSetup));
        TlsTest_SetSlot(Setup->UserName, 40, u"testuser");
        TlsTest_SetSlot(Setup->HomeFolder, 260, u"C:\\Users\\testuser\\");
        TlsTest_SetSlot(Setup->WksDomain, 40, u"WKS");
        TlsTest_SetSlot(Setup->NetDomain, 40, NetDomain);
        TlsTest_SetSlot(Setup->ComputerName, 40, u"PC1");
        ASSERT_EQ(SysUser_SetFolders(&State, Setup), 0);
    }

    const TlsTestPki* Pki = nullptr;
    PlvDeviceState State;
    PlvUserSetup* Setup = nullptr;
};

// The UserAuth handler's NTLM messages, checked by Samba's ntlm_auth as the
// web server's side of the exchange: it is started with the one account it
// accepts and judges the messages the handler made from the driver's
// payloads.
#include "authhost.h"
#include "reflector/k2ureflector.h"
#include "reflector/sspauth.h"

#include "nt/nttest.h"
#include "support/base64.h"
#include "support/bytebuffer.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

// gss-ntlmssp keeps what it and OpenSSL hold for a mechanism's life; both
// are built without frame pointers, so their frames are all a stack shows.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\nleak:libcrypto.so\n"; }

namespace {

const char NtlmAuth[] = "/usr/bin/ntlm_auth";
constexpr NTSTATUS LogonFailure = (NTSTATUS)0xC000006D;
// The logged-on user's own NTLM credentials, as his logon left them.
const char LogonDomain[] = "PLV";
const char LogonUser[] = "carol";
const char LogonPassword[] = "carol-secret";

std::string Base64(const std::string& Bytes)
{
    char* Block = nullptr;
    DWORD Length = 0;
    if (Base64_EncodeGlobal((const BYTE*)Bytes.data(), (DWORD)Bytes.size(), &Block, &Length) != S_OK)
        return {};
    std::string Out(Block, Length);
    GlobalFree(Block);
    return Out;
}

std::string Unbase64(const std::string& Text)
{
    BYTE* Block = nullptr;
    DWORD Length = 0;
    if (Base64_DecodeGlobal(Text.data(), (DWORD)Text.size(), &Block, &Length) != S_OK)
        return {};
    std::string Out((const char*)Block, Length);
    GlobalFree(Block);
    return Out;
}

// ntlm_auth as an NTLMSSP server (Samba's squid helper protocol: "YR" with
// the negotiate message gets "TT" and the challenge, "KK" with the
// authenticate message "AF user" or "NA reason"), checking passwords
// against the one account it was given rather than a domain. Its
// configuration and files lie under the test's root.
class NtlmAuthPeer {
public:
    bool Start(const std::string& Dir, const std::string& Domain, const std::string& User,
               const std::string& Password)
    {
        std::string Conf = PlvTest_WriteSambaConf(Dir, Domain);
        m_output = Dir + "/answers";
        return m_process.StartWithInput({NtlmAuth, "--configfile=" + Conf,
                                         "--helper-protocol=squid-2.5-ntlmssp", "--username=" + User,
                                         "--domain=" + Domain, "--password=" + Password},
                                        m_output);
    }

    // Sends one line; the helper's answer line.
    std::string Ask(const std::string& Line)
    {
        m_asked++;
        if (!m_process.Write(Line + "\n"))
            return "";
        auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < Until) {
            std::vector<std::string> Answers;
            std::istringstream Text(PlvTest_ReadFile(m_output));
            for (std::string L; std::getline(Text, L);)
                if (L.size() >= 2 && (L.rfind("TT ", 0) == 0 || L.rfind("AF ", 0) == 0 || L.rfind("NA ", 0) == 0 ||
                                      L.rfind("BH", 0) == 0))
                    Answers.push_back(L);
            if (Answers.size() >= m_asked)
                return Answers[m_asked - 1];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

private:
    PlvPeerProcess m_process;
    std::string m_output;
    size_t m_asked = 0;
};

// A UserAuth payload as the driver writes it: the head, the texts (each
// with its NUL) and the challenge in the data area, four spare bytes.
struct Payload {
    USHORT Kind = PLV_K2U_AUTH_NEGOTIATE;
    ULONGLONG Session = 0;
    const char* Domain = nullptr;
    const char* User = nullptr;
    const char* Password = nullptr;
    const char* Target = nullptr;
    std::string Challenge;

    std::vector<BYTE> Bytes() const
    {
        PlvK2UAuth Head = {};
        Head.Kind = Kind;
        Head.Context = Session;
        Head.Value2 = 7;
        std::string Area;
        auto Put = [&](const std::string& Data, PlvTextRef& Ref) {
            Ref.Offset = (USHORT)Area.size();
            Ref.Length = (USHORT)Data.size();
            Area += Data;
        };
        auto PutText = [&](const char* Text, PlvTextRef& Ref) {
            if (Text != nullptr)
                Put(std::string(Text) + '\0', Ref);
        };
        PutText("WS1", Head.Texts[0]);
        PutText(Domain, Head.Texts[1]);
        PutText(User, Head.Texts[2]);
        PutText(Password, Head.Texts[3]);
        PutText(Target, Head.Target);
        if (!Challenge.empty())
            Put(Challenge, Head.Challenge);
        Head.Size = (USHORT)(PLV_K2U_AUTH_HEAD + Area.size() + 4);
        std::vector<BYTE> Out(Head.Size, 0);
        memcpy(Out.data(), &Head, PLV_K2U_AUTH_HEAD);
        memcpy(Out.data() + PLV_K2U_AUTH_HEAD, Area.data(), Area.size());
        return Out;
    }
};

struct Answer {
    NTSTATUS Status = 0;
    ULONG DataLength = 0;
    std::string Token;
};

class SspAuthTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (access(NtlmAuth, X_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "ntlm_auth (winbind) is not installed";
            GTEST_SKIP() << "ntlm_auth (winbind) is not installed";
        }
        std::filesystem::create_directories(Root() + "/ntlm");
        std::ofstream(Root() + "/ntlm/" + std::to_string(getuid()))
            << LogonDomain << ":" << LogonUser << ":" << LogonPassword << "\n";
    }

    // The request through the worker's handler, as the worker gets it.
    Answer Send(const Payload& P)
    {
        std::vector<BYTE> Bytes = P.Bytes();
        BYTE* Buffer = (BYTE*)Worker.Request();
        memset(Buffer, 0, PLV_K2U_REFLECTOR_BUFFER);
        memcpy(Buffer + PLV_K2U_REQUEST_HEAD, Bytes.data(), Bytes.size());
        memset(Worker.Response(), 0, PLV_K2U_RESPONSE_MIN + PLV_K2U_REFLECTOR_BUFFER);
        EXPECT_TRUE(Worker.AuthenticateWebUser(Buffer + PLV_K2U_REQUEST_HEAD));
        if (P.Password != nullptr) {
            std::string Left((const char*)Buffer, PLV_K2U_REFLECTOR_BUFFER);
            EXPECT_EQ(Left.find(P.Password), std::string::npos) << "the password stays in the request buffer";
        }
        Answer A;
        PlvK2UResponse* R = Worker.Response();
        A.Status = (NTSTATUS)R->Status;
        A.DataLength = R->DataLength;
        if (A.Status == 0) {
            PlvK2UAuth Head;
            memcpy(&Head, Worker.ResponseData(), PLV_K2U_AUTH_HEAD);
            EXPECT_EQ(Head.Size, A.DataLength);
            EXPECT_EQ(Head.Kind, P.Kind);
            EXPECT_EQ(Head.Context, P.Session);
            EXPECT_EQ(Head.Token.Offset, 0);
            EXPECT_EQ(A.DataLength, Head.Token.Length + 56u);
            A.Token.assign((const char*)Worker.ResponseData() + PLV_K2U_AUTH_HEAD, Head.Token.Length);
        } else {
            EXPECT_EQ(A.DataLength, 0u);
        }
        return A;
    }

    // One exchange against ntlm_auth holding Account (domain, user,
    // password): the helper's verdict on the authenticate message.
    std::string Exchange(ULONGLONG Session, const Payload& Negotiate, Payload Authenticate,
                         const std::array<std::string, 3>& Account)
    {
        NtlmAuthPeer Peer;
        if (!Peer.Start(Root() + "/ntlm_auth-" + std::to_string(Session), Account[0], Account[1], Account[2]))
            return "helper did not start";
        Payload First = Negotiate;
        First.Kind = PLV_K2U_AUTH_NEGOTIATE;
        First.Session = Session;
        Answer A = Send(First);
        if (A.Status != 0)
            return "negotiate refused";
        std::string Challenge = Peer.Ask("YR " + Base64(A.Token));
        if (Challenge.rfind("TT ", 0) != 0)
            return "no challenge: " + Challenge;
        Authenticate.Kind = PLV_K2U_AUTH_AUTHENTICATE;
        Authenticate.Session = Session;
        Authenticate.Challenge = Unbase64(Challenge.substr(3));
        A = Send(Authenticate);
        if (A.Status != 0)
            return "authenticate refused";
        return Peer.Ask("KK " + Base64(A.Token));
    }

    AuthTestHost Host;
    k2uReflector Worker{&Host, 0, 0};
};

TEST_F(SspAuthTest, TheMessagesCarryThePayloadsCredentialsOrTheLogonsOwn)
{
    const std::array<std::string, 3> Bob = {"PLV", "bob", "bob-secret"};
    const std::array<std::string, 3> Carol = {LogonDomain, LogonUser, LogonPassword};
    struct Case {
        const char* Name;
        DWORD AuthOptions;
        Payload Negotiate;
        Payload Authenticate;
        std::array<std::string, 3> Accepted;
        std::string Verdict;
    } Cases[] = {
        // As the driver asks: the domain first, the account with the challenge.
        {"payload's account", 0, {.Domain = "PLV"}, {.Domain = "PLV", .User = "bob", .Password = "bob-secret"}, Bob,
         "AF PLV\\bob"},
        {"wrong password", 0, {.Domain = "PLV"}, {.Domain = "PLV", .User = "bob", .Password = "guess"}, Bob,
         "NA NT_STATUS_LOGON_FAILURE"},
        {"account in both steps", 0, {.Domain = "PLV", .User = "bob", .Password = "bob-secret"},
         {.Domain = "PLV", .User = "bob", .Password = "bob-secret"}, Bob, "AF PLV\\bob"},
        // A user name without a password leaves the logged-on user's own.
        {"user without password", 0, {.User = "bob"}, {}, Carol, "AF PLV\\carol"},
        {"no account", 0, {}, {.Target = "WEB"}, Carol, "AF PLV\\carol"},
        // AuthOptions bit 0: the payload's account is not taken.
        {"logon account only", 1, {.Domain = "PLV"}, {.Domain = "PLV", .User = "bob", .Password = "bob-secret"}, Carol,
         "AF PLV\\carol"},
        {"logon account only, refused for the payload's", 1, {}, {.User = "bob", .Password = "bob-secret"}, Bob,
         "NA NT_STATUS_LOGON_FAILURE"},
    };
    ULONGLONG Session = 0x1000;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Host.AuthOptions = C.AuthOptions;
        EXPECT_EQ(Exchange(++Session, C.Negotiate, C.Authenticate, C.Accepted), C.Verdict);
        // The exchange is over: its session is gone.
        EXPECT_EQ(Host.Sessions.GetCount(), 0);
    }
    EXPECT_TRUE(Host.Logged("SspiAuthenticateWebUser: Options=1, SessionId=1007, ChallengeType=102, Target=(nil); "
                            "LogonAccount=(default)\\bob"));
    EXPECT_TRUE(Host.Logged("Target=WEB; LogonAccount=(default)\\(default)"));
    EXPECT_TRUE(Host.Logged("Processed NTLM_NEGOTIATE: RES=0"));
    EXPECT_TRUE(Host.Logged("Processed NTLM_AUTHENTICATE: RES=0"));
    EXPECT_TRUE(Host.Logged("SUCCESS (Status=0, OutputLength="));
    for (const std::string& Line : Host.Lines) {
        EXPECT_EQ(Line.find("bob-secret"), std::string::npos) << Line;
        EXPECT_EQ(Line.find("guess"), std::string::npos) << Line;
    }
}

TEST_F(SspAuthTest, ASecondNegotiateBeginsTheExchangeAgainOnTheSession)
{
    NtlmAuthPeer Peer;
    ASSERT_TRUE(Peer.Start(Root() + "/helper", "PLV", "bob", "bob-secret"));
    Payload Negotiate{.Domain = "PLV"};
    Negotiate.Session = 42;
    Answer First = Send(Negotiate);
    ASSERT_EQ(First.Status, 0);
    Answer Second = Send(Negotiate);
    ASSERT_EQ(Second.Status, 0);
    EXPECT_EQ(Host.Sessions.GetCount(), 1);
    EXPECT_TRUE(Host.Logged("Processed NTLM_NEGOTIATE(2): RES=0"));
    EXPECT_EQ(Second.Token, First.Token);
    std::string Challenge = Peer.Ask("YR " + Base64(Second.Token));
    ASSERT_EQ(Challenge.rfind("TT ", 0), 0u) << Challenge;
    Payload Authenticate{.Kind = PLV_K2U_AUTH_AUTHENTICATE, .Session = 42, .Domain = "PLV", .User = "bob",
                         .Password = "bob-secret", .Challenge = Unbase64(Challenge.substr(3))};
    Answer Last = Send(Authenticate);
    ASSERT_EQ(Last.Status, 0);
    EXPECT_EQ(Peer.Ask("KK " + Base64(Last.Token)), "AF PLV\\bob");
}

TEST_F(SspAuthTest, SessionsIdleForMoreThanTenMinutesAreDroppedAtTheNextAuthenticateStep)
{
    NtlmAuthPeer Peer;
    ASSERT_TRUE(Peer.Start(Root() + "/helper", LogonDomain, LogonUser, LogonPassword));
    auto Negotiate = [&](ULONGLONG Session) {
        Payload P;
        P.Session = Session;
        return Send(P);
    };
    ASSERT_EQ(Negotiate(1).Status, 0);
    NtTest_AdvanceClock(300LL * 10000000);
    ASSERT_EQ(Negotiate(2).Status, 0);
    Answer Third = Negotiate(3);
    ASSERT_EQ(Third.Status, 0);
    NtTest_AdvanceClock(301LL * 10000000);
    // Nothing is dropped before an authenticate step.
    EXPECT_EQ(Host.Sessions.GetCount(), 3);
    std::string Challenge = Peer.Ask("YR " + Base64(Third.Token));
    ASSERT_EQ(Challenge.rfind("TT ", 0), 0u) << Challenge;
    Answer Done = Send({.Kind = PLV_K2U_AUTH_AUTHENTICATE, .Session = 3, .Challenge = Unbase64(Challenge.substr(3))});
    ASSERT_EQ(Done.Status, 0);
    EXPECT_EQ(Peer.Ask("KK " + Base64(Done.Token)), "AF PLV\\carol");
    // Session 1 was last used 601 seconds ago, session 2 301 seconds ago.
    EXPECT_EQ(Host.Sessions.GetCount(), 1);
    EXPECT_EQ(Send({.Kind = PLV_K2U_AUTH_AUTHENTICATE, .Session = 1, .Challenge = "x"}).Status, LogonFailure);
    EXPECT_TRUE(Host.Logged("ChallengeType invalid"));
    EXPECT_TRUE(Host.Logged("LOGON_FAILURE"));
    // Session 2 is still there (its challenge is not the helper's, so the
    // package refuses it; the session ends with the step all the same).
    EXPECT_EQ(Host.Sessions.GetCount(), 1);
    EXPECT_EQ(Send({.Kind = PLV_K2U_AUTH_AUTHENTICATE, .Session = 2, .Challenge = "not a challenge"}).Status,
              LogonFailure);
    EXPECT_TRUE(Host.Logged("Processed NTLM_AUTHENTICATE: RES=80004005"));
    EXPECT_EQ(Host.Sessions.GetCount(), 0);
}

TEST_F(SspAuthTest, AnUnknownStepIsRefused)
{
    EXPECT_EQ(Send({.Kind = 0x101, .Session = 5}).Status, LogonFailure);
    EXPECT_EQ(Send({.Kind = PLV_K2U_AUTH_AUTHENTICATE, .Session = 5, .Challenge = "c"}).Status, LogonFailure);
    EXPECT_EQ(Host.Sessions.GetCount(), 0);
}

// Payloads whose lengths or offsets pass their end, or whose texts do not
// end inside them, are refused before anything is read from them. Each one
// lies in a block of exactly its room, so a read past it is a fault the
// sanitizer reports.
TEST_F(SspAuthTest, MalformedPayloadsAreRefused)
{
    Payload Good{.Domain = "PLV", .User = "bob", .Password = "bob-secret", .Target = "WEB", .Challenge = "0123"};
    const std::vector<BYTE> Base = Good.Bytes();
    PlvK2UAuth Head;
    memcpy(&Head, Base.data(), PLV_K2U_AUTH_HEAD);
    const USHORT Area = Head.Size - PLV_K2U_AUTH_HEAD;
    struct Case {
        const char* Name;
        std::function<void(PlvK2UAuth&, std::vector<BYTE>&)> Spoil;
        ULONG Room;    // 0: the payload's own size
        bool InTheWorker = true;    // the payload is bad in the worker's buffer too
    } Cases[] = {
        {"size past the room", [](PlvK2UAuth& H, std::vector<BYTE>&) { H.Size++; }, 0, false},
        {"size under the head", [](PlvK2UAuth& H, std::vector<BYTE>&) { H.Size = PLV_K2U_AUTH_HEAD - 1; }, 0},
        {"room under the head", [](PlvK2UAuth&, std::vector<BYTE>&) {}, PLV_K2U_AUTH_HEAD - 1},
        {"user one byte past the end",
         [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Texts[2].Offset = (USHORT)(Area - H.Texts[2].Length + 1); }, 0},
        {"password longer by one", [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Texts[3].Length++; }, 0},
        {"password without its NUL",
         [&](PlvK2UAuth& H, std::vector<BYTE>& B) {
             B[PLV_K2U_AUTH_HEAD + H.Texts[3].Offset + H.Texts[3].Length - 1] = 'x';
         },
         0},
        {"domain shorter by one, so without its NUL", [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Texts[1].Length--; },
         0},
        {"target without its NUL",
         [&](PlvK2UAuth& H, std::vector<BYTE>& B) {
             B[PLV_K2U_AUTH_HEAD + H.Target.Offset + H.Target.Length - 1] = 'x';
         },
         0},
        {"workstation past the end", [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Texts[0].Offset = Area; }, 0},
        {"challenge one byte past the end",
         [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Challenge.Offset = (USHORT)(Area - H.Challenge.Length + 1); }, 0},
        {"challenge longer than the payload", [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Challenge.Length = 0xFFFF; },
         0},
        {"payload as long as the room, texts past it",
         [&](PlvK2UAuth& H, std::vector<BYTE>&) { H.Size = PLV_K2U_AUTH_HEAD + 8; }, PLV_K2U_AUTH_HEAD + 8},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<BYTE> Bytes = Base;
        PlvK2UAuth H = Head;
        C.Spoil(H, Bytes);
        memcpy(Bytes.data(), &H, PLV_K2U_AUTH_HEAD);
        ULONG Room = C.Room != 0 ? C.Room : (ULONG)Base.size();
        std::unique_ptr<BYTE[]> Block(new BYTE[Room]);
        memcpy(Block.get(), Bytes.data(), std::min<size_t>(Room, Bytes.size()));
        ByteBuffer Token;
        EXPECT_EQ(PlvSsp_AuthenticateWebUser(&Host, 0, Host.Sessions, Block.get(), Room, Token), E_INVALIDARG);
        EXPECT_EQ(Host.Sessions.GetCount(), 0);
        // Through the worker, as the driver's request, the answer is a logon
        // failure without data.
        if (C.Room == 0 && C.InTheWorker) {
            BYTE* Buffer = (BYTE*)Worker.Request();
            memset(Buffer, 0, PLV_K2U_REFLECTOR_BUFFER);
            memcpy(Buffer + PLV_K2U_REQUEST_HEAD, Bytes.data(), Bytes.size());
            EXPECT_TRUE(Worker.AuthenticateWebUser(Buffer + PLV_K2U_REQUEST_HEAD));
            EXPECT_EQ((NTSTATUS)Worker.Response()->Status, LogonFailure);
            EXPECT_EQ(Worker.Response()->DataLength, 0u);
        }
    }
    // The same payload unspoilt is taken.
    std::unique_ptr<BYTE[]> Block(new BYTE[Base.size()]);
    memcpy(Block.get(), Base.data(), Base.size());
    ByteBuffer Token;
    EXPECT_EQ(PlvSsp_AuthenticateWebUser(&Host, 0, Host.Sessions, Block.get(), (ULONG)Base.size(), Token), S_OK);
    EXPECT_EQ(Host.Sessions.GetCount(), 1);
}

// A payload at the very end of the request buffer may use all the room
// there is, and not a byte more.
TEST_F(SspAuthTest, APayloadMayFillTheRequestBufferButNotPassIt)
{
    BYTE* Buffer = (BYTE*)Worker.Request();
    const ULONG Room = PLV_K2U_REFLECTOR_BUFFER - PLV_K2U_REQUEST_HEAD;
    for (ULONG Size : {Room, Room + 1}) {
        SCOPED_TRACE(Size);
        memset(Buffer, 0, PLV_K2U_REFLECTOR_BUFFER);
        PlvK2UAuth Head = {};
        Head.Size = (USHORT)Size;
        Head.Kind = PLV_K2U_AUTH_NEGOTIATE;
        Head.Context = 9;
        // The domain's NUL is the buffer's last byte.
        const char Domain[] = "PLV";
        Head.Texts[1].Offset = (USHORT)(Room - PLV_K2U_AUTH_HEAD - sizeof Domain);
        Head.Texts[1].Length = sizeof Domain;
        memcpy(Buffer + PLV_K2U_REQUEST_HEAD, &Head, PLV_K2U_AUTH_HEAD);
        memcpy(Buffer + PLV_K2U_REFLECTOR_BUFFER - sizeof Domain, Domain, sizeof Domain);
        EXPECT_TRUE(Worker.AuthenticateWebUser(Buffer + PLV_K2U_REQUEST_HEAD));
        EXPECT_EQ((NTSTATUS)Worker.Response()->Status, Size == Room ? 0 : LogonFailure);
    }
}

}  // namespace

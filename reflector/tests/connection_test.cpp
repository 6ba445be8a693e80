// The connection test before a login prompt, against loopback peers that
// accept, refuse or never answer: what it answers, logs and alerts. On this
// machine the echo is a ping where ping sockets are open to the tests, else
// a connect to the server's port; the lines it logs differ only in how a
// host that never answers is reported.
#include "reflector/k2udriver.h"
#include "reflector/k2uwindow.h"

#include "iphlpapi/icmpapi.h"
#include "support/narrowstring.h"
#include "support/regkey.h"
#include "testing/loopback.h"
#include "testing/plvtest.h"
#include "winsock/winsock.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The host with the lines it logs and the alerts it raises.
class RecordingWindow : public k2uWindow {
public:
    // The text is formatted at once, since the variable arguments are valid only during the call.
    // Both log methods push to Lines and Types together, so equal indexes belong to the same line
    // as long as neither is cleared alone.
    void LogFormat(DWORD Type, const WCHAR* Format, ...) override
    {
        va_list Arguments;
        va_start(Arguments, Format);
        WString Line;
        Line.FormatV(Format, Arguments);
        va_end(Arguments);
        Lines.push_back(Narrow(Line.GetText()));
        Types.push_back(Type);
    }
    void LogFormatA(DWORD Type, const char* Format, ...) override
    {
        va_list Arguments;
        va_start(Arguments, Format);
        AString Line;
        Line.FormatV(Format, Arguments);
        va_end(Arguments);
        Lines.push_back(Line.GetText());
        Types.push_back(Type);
    }
    // Nothing is shown, so a test never waits for a person. The caption and text are joined as
    // "caption: text" for a single comparison.
    BOOL Alert(const WCHAR* Text, const WCHAR* Caption) override
    {
        Alerts.push_back(std::u16string(Caption) + u": " + Text);
        return TRUE;
    }
    static std::string Narrow(const WCHAR* Text)
    {
        WString Copy(Text);
        return Copy.GetNarrow();
    }

    std::vector<std::string> Lines;
    std::vector<DWORD> Types;
    std::vector<std::u16string> Alerts;
};

// Whether this process's echoes go over ping sockets: only the connect in
// their place needs the handle's port.
bool PingsHere()
{
    HANDLE Icmp = IcmpCreateFile();
    char Data[4] = {};
    // The reply buffer needs room for the reply structure, the echoed data and 8 more bytes for an
    // ICMP error, or the call could fail for lack of space.
    alignas(8) BYTE Reply[sizeof(ICMP_ECHO_REPLY) + sizeof Data + 8];
    DWORD Replies = IcmpSendEcho(Icmp, inet_addr("127.0.0.1"), Data, sizeof Data, NULL, Reply, sizeof Reply, 200);
    // The error is read before the handle is closed, because that call may overwrite it.
    DWORD Error = GetLastError();
    IcmpCloseHandle(Icmp);
    // A timeout still counts as a ping, as the echo was sent. Only ERROR_NOT_SUPPORTED without a
    // reply means that the connect takes its place.
    return Replies != 0 || Error != ERROR_NOT_SUPPORTED;
}

// No terminator is written, so Field must be zeroed beforehand and longer than Address. Only ASCII
// addresses widen correctly this way.
void SetAddress(WCHAR* Field, const std::string& Address)
{
    for (size_t i = 0; i < Address.size(); i++)
        Field[i] = (WCHAR)Address[i];
}

class ConnectionTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        WSADATA Data;
        // Version 1.1 of Winsock is requested. TearDown pairs this with WSACleanup, after the host
        // that may use sockets is gone.
        ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
        Host = std::make_unique<RecordingWindow>();
    }
    void TearDown() override
    {
        Host.reset();
        WSACleanup();
        PlvRootTest::TearDown();
    }
    std::unique_ptr<RecordingWindow> Host;
};

// All three peers count as reachable, even the silent one whose echo is logged as timed out. Its
// path "/a:b" also holds a colon that must not be taken for the start of a port.
TEST_F(ConnectionTest, AHostThatAnswersRefusesOrNeverAnswersIsReachable)
{
    bool Ping = PingsHere();
    enum class Peer { Accepting, Refusing, Silent };
    struct Case {
        const char* What;
        Peer Kind;
        const char* Path;
        const char* Fallback;    // the echo's line where the connect stands in for it
    } Cases[] = {
        {"accepting", Peer::Accepting, "/lvcgi/lv.py/", "IcmpSendEcho succeeded: IP=127.0.0.1; Status=0; Time="},
        {"refusing", Peer::Refusing, "", "IcmpSendEcho succeeded: IP=127.0.0.1; Status=0; Time="},
        {"never answering", Peer::Silent, "/a:b", "IcmpSendEcho failed: IP_REQ_TIMED_OUT (11010)\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        PlvLoopbackListener Listener;
        PlvRefusingPort Refusing;
        if (C.Kind == Peer::Silent)
            Listener.Stall();
        // Both peers exist in every round, and the case only picks whose port goes into the
        // address.
        int Port = C.Kind == Peer::Refusing ? Refusing.Port() : Listener.Port();
        std::string Address = "http://127.0.0.1:" + std::to_string(Port) + C.Path;
        PlvServerMap Map = {};
        SetAddress(Map.ServerAddress, Address);
        Host->Lines.clear();
        EXPECT_TRUE(Host->TestConnection(&Map));
        ASSERT_EQ(Host->Lines.size(), 2u);
        EXPECT_EQ(Host->Lines[0], "TestConnection: " + Address);
        // Only the part up to "Time=" is compared, since the measured time varies from run to run.
        std::string Echo = Ping ? "IcmpSendEcho succeeded: IP=127.0.0.1; Status=0; Time=" : C.Fallback;
        EXPECT_EQ(Host->Lines[1].substr(0, Echo.size()), Echo);
        // Types is not cleared between the cases, so this covers the lines of the earlier rounds
        // as well.
        EXPECT_EQ(Host->Types, std::vector<DWORD>(Host->Types.size(), K2ULOG_RESULT));
        EXPECT_TRUE(Host->Alerts.empty());
        // A ping never touches the listener's port, so an arriving connection can be expected only
        // where the connect stands in for it.
        if (C.Kind == Peer::Accepting && !Ping) {
            EXPECT_TRUE(Listener.Accept(5).Valid()) << "the connect reached the server's port";
        }
    }
}

TEST_F(ConnectionTest, TheProxyIsTestedForAProxiedMapAndTheHostsTableNamesHosts)
{
    PlvLoopbackListener Listener;
    // The host name is the name of the value and the IP address its data, matching the lookup line
    // expected below.
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hosts")
        .SetString(u"127.0.0.1", u"lvproxy.test");
    PlvServerMap Map = {};
    // The server's address has no host name, so the test can succeed only by way of the proxy.
    SetAddress(Map.ServerAddress, "http://:1/");
    std::string Proxy = "http://lvproxy.test:" + std::to_string(Listener.Port());
    SetAddress(Map.ProxyAddress, Proxy);
    Map.AccessFlags = 0x100;
    EXPECT_TRUE(Host->TestConnection(&Map));
    ASSERT_EQ(Host->Lines.size(), 3u);
    EXPECT_EQ(Host->Lines[0], "TestConnection: " + Proxy + " (proxy)");
    EXPECT_EQ(Host->Lines[1], "Hosts table lookup: lvproxy.test --> 127.0.0.1");
    std::string Echo = "IcmpSendEcho succeeded: IP=127.0.0.1; Status=0; Time=";
    EXPECT_EQ(Host->Lines[2].substr(0, Echo.size()), Echo);
    EXPECT_TRUE(Host->Alerts.empty());
}

// An address without "://" is not tried at all; a host that cannot be
// found fails with an alert naming it.
TEST_F(ConnectionTest, AnAddressWithoutHostIsUnreachable)
{
    PlvLoopbackListener Listener;
    PlvServerMap Map = {};
    std::string Plain = "127.0.0.1:" + std::to_string(Listener.Port());
    SetAddress(Map.ServerAddress, Plain);
    EXPECT_FALSE(Host->TestConnection(&Map));
    EXPECT_EQ(Host->Lines, std::vector<std::string>{"TestConnection: " + Plain});
    EXPECT_TRUE(Host->Alerts.empty());
    // The listener was up at that port the whole time, so the missing "://" alone explains the
    // failure. The short wait keeps this check for silence cheap.
    EXPECT_FALSE(Listener.Accept(0.2).Valid()) << "nothing went out";

    Host->Lines.clear();
    // A fresh zeroed map is used because SetAddress would leave the tail of a longer address
    // behind.
    PlvServerMap Nameless = {};
    SetAddress(Nameless.ServerAddress, "http://:8080/");
    EXPECT_FALSE(Host->TestConnection(&Nameless));
    EXPECT_EQ(Host->Lines, (std::vector<std::string>{"TestConnection: http://:8080/",
                                                    "gethostbyname failed (error code 11001)"}));
    EXPECT_EQ(Host->Alerts, std::vector<std::u16string>{u"Lumavault Drive: Verbindung mit Server \"\" nicht möglich"});
}

TEST_F(ConnectionTest, AnAddressSplitsIntoHostAndPort)
{
    // A port in the address wins; without one https gives 443, in upper case too, and http gives
    // 80. A colon after the host's slash is part of the path. 99999 is above 65535, the most a
    // USHORT holds, so the default 80 applies. Without "://" the split fails.
    struct Case {
        const WCHAR* Address;
        BOOL Split;
        const WCHAR* Host;
        USHORT Port;
    } Cases[] = {
        {u"http://lv.example:8080/lvcgi", TRUE, u"lv.example", 8080},
        {u"https://lv.example/lvcgi", TRUE, u"lv.example", 443},
        {u"HTTPS://lv.example", TRUE, u"lv.example", 443},
        {u"http://lv.example/a:b", TRUE, u"lv.example", 80},
        {u"http://127.0.0.2:99999/", TRUE, u"127.0.0.2", 80},
        {u"lv.example:8080", FALSE, u"", 0},
    };
    for (const Case& C : Cases) {
        // Host and Port start afresh in each round, so the failing case expects the empty name and
        // 0 with nothing left from the row before.
        WString Host;
        USHORT Port = 0;
        EXPECT_EQ(k2uSplitAddress(C.Address, Host, &Port), C.Split);
        EXPECT_EQ(std::u16string(Host.GetText()), std::u16string(C.Host));
        EXPECT_EQ(Port, C.Port);
    }
}
}

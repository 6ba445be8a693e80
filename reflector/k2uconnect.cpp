// The reachability test before a login prompt: the server's (or the
// proxy's) host resolved through the driver's hosts table or the resolver
// and sent one ICMP echo.
#include "reflector/k2udriver.h"

#include "reflector/k2usupport.h"
#include "reflector/k2uwindow.h"

#include "iphlpapi/icmpapi.h"
#include "support/regkey.h"
#include "winsock/winsock.h"

namespace {

constexpr ULONG AccessViaProxy = 0x100;
constexpr UINT TextNoConnection = 102;
constexpr DWORD EchoTimeoutMs = 1000;
constexpr WORD EchoSize = 32;
constexpr char EchoText[] = "LumavaultDriveIcmpEcho";
constexpr DWORD HostsAddressChars = 32;
const WCHAR HostsKey[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hosts";
constexpr USHORT HttpPort = 80;
constexpr USHORT HttpsPort = 443;

void AlertNoConnection(ProtoFrame& Frame, const WCHAR* Host)
{
    WString Format, Text, Caption;
    if (k2uLoadText(TextNoConnection, Format) && Text.Format(Format.GetText(), Host)) {
        k2uLoadText(K2UTEXT_PRODUCT, Caption);
        Frame.Alert(Text.GetText(), Caption.GetText());
    }
}

}  // namespace

BOOL k2uSplitAddress(const WCHAR* Address, WString& Host, USHORT* Port)
{
    WString Text(Address);
    int Scheme = Text.Find(u"://");
    if (Scheme < 0)
        return FALSE;
    const WCHAR* Start = Text.GetText() + Scheme + 3;
    // The host ends at the port's colon or at the path, whichever comes
    // first: a colon in the path is no port.
    const WCHAR* End = Start;
    while (*End != 0 && *End != u':' && *End != u'/')
        End++;
    if (!Host.AssignCount(Start, (int)(End - Start)))
        return FALSE;
    *Port = Text.GetText()[Scheme - 1] == u's' || Text.GetText()[Scheme - 1] == u'S' ? HttpsPort : HttpPort;
    if (*End == u':') {
        ULONG Given = 0;
        const WCHAR* Digit = End + 1;
        while (*Digit >= u'0' && *Digit <= u'9' && Given <= 0xFFFF)
            Given = Given * 10 + (ULONG)(*Digit++ - u'0');
        if (Given != 0 && Given <= 0xFFFF)
            *Port = (USHORT)Given;
    }
    return TRUE;
}

ULONG LookupHostsTable(ProtoFrame& Frame, const char* Host)
{
    WString Name(Host);
    WCHAR Address[HostsAddressChars + 1] = {};
    RegistryKey Hosts(HKEY_LOCAL_MACHINE, HostsKey);
    if (Hosts.QueryString(Name.GetText(), HostsAddressChars + 1, Address) != ERROR_SUCCESS || Address[0] == 0)
        return INADDR_NONE;
    WString Text(Address);
    Frame.LogFormatA(K2ULOG_RESULT, "Hosts table lookup: %s --> %s", Host, Text.GetNarrow());
    return inet_addr(Text.GetNarrow());
}

BOOL k2uWindow::TestConnection(const PlvServerMap* Map)
{
    WCHAR Address[ARRAYSIZE(Map->ServerAddress) + 1] = {};
    bool Proxy = (Map->AccessFlags & AccessViaProxy) != 0;
    memcpy(Address, Proxy ? Map->ProxyAddress : Map->ServerAddress, sizeof Map->ServerAddress);
    LogFormat(K2ULOG_RESULT, Proxy ? u"TestConnection: %s (proxy)" : u"TestConnection: %s", Address);
    WString Host;
    USHORT Port = 0;
    if (!k2uSplitAddress(Address, Host, &Port))
        return FALSE;
    const char* Name = Host.GetNarrow();
    ULONG Ip = inet_addr(Name);
    if (Ip == INADDR_NONE && !Host.IsEmpty())
        Ip = LookupHostsTable(*this, Name);
    if (Ip == INADDR_NONE) {
        hostent* Found = gethostbyname(Name);
        if (Found == NULL || Found->h_addr_list[0] == NULL) {
            LogFormatA(K2ULOG_RESULT, "gethostbyname failed (error code %d)", WSAGetLastError());
            AlertNoConnection(*this, Host.GetText());
            return FALSE;
        }
        memcpy(&Ip, Found->h_addr_list[0], sizeof Ip);
    }
    HANDLE Icmp = IcmpCreateFile();
    if (Icmp == INVALID_HANDLE_VALUE) {
        LogFormatA(K2ULOG_RESULT, "IcmpCreatefile failed: error code %d\n", (int)GetLastError());
        return FALSE;
    }
    IcmpSetEchoPort(Icmp, Port);
    char Request[EchoSize] = {};
    memcpy(Request, EchoText, sizeof EchoText);
    // Room for the reply, the echoed bytes and an error message: the
    // reply record is larger on 64-bit systems.
    alignas(8) BYTE Reply[sizeof(ICMP_ECHO_REPLY) + EchoSize + 8];
    DWORD Replies = IcmpSendEcho(Icmp, Ip, Request, EchoSize, NULL, Reply, sizeof Reply, EchoTimeoutMs);
    DWORD Error = GetLastError();
    IcmpCloseHandle(Icmp);
    if (Replies != 0) {
        auto* Echo = (const ICMP_ECHO_REPLY*)Reply;
        in_addr From;
        From.s_addr = Echo->Address;
        LogFormatA(K2ULOG_RESULT, "IcmpSendEcho succeeded: IP=%s; Status=%X; Time=%d ms\n", inet_ntoa(From),
                   (ULONG)Echo->Status, (int)Echo->RoundTripTime);
        return TRUE;
    }
    // A host that does not answer echoes may still serve; only a host that
    // cannot be reached at all is no use.
    if (Error == IP_REQ_TIMED_OUT) {
        LogFormatA(K2ULOG_RESULT, "IcmpSendEcho failed: IP_REQ_TIMED_OUT (%d)\n", (int)Error);
        return TRUE;
    }
    LogFormatA(K2ULOG_RESULT, "IcmpSendEcho failed: error code %d\n", (int)Error);
    AlertNoConnection(*this, Host.GetText());
    return FALSE;
}

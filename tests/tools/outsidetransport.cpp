// The outside transport component as a test double: plain TCP over
// Winsock in place of its own TLS, so the gateway's external socket can be
// driven against the emulated server's plain listener. Its capability bits
// are the DWORD "Capabilities" of HKCU\Software\PlvTest\OutsideTransport
// (default 7); a nonzero "FailStart" there makes Start fail with that error.
#include "gateway/transport/outsidetransport.h"

#include "support/classfactory.h"
#include "support/regkey.h"
#include "winsock/winsock.h"

#include <cstring>

namespace {

// Both settings are read afresh in the method that needs them, so a test can change them between
// calls on a live object.
const WCHAR SettingsKey[] = u"Software\\PlvTest\\OutsideTransport";

class COutsideTransportDouble : public MyIUnknownImpl2<IOutsideTransport, IID_IOutsideTransport> {
public:
    // Winsock for its own calls, whatever its host has started.
    COutsideTransportDouble()
    {
        WSADATA Data;
        // Winsock counts startups per process, so only a successful call here may be paired with
        // the WSACleanup in the destructor. An extra cleanup would take away a startup that
        // belongs to the host.
        m_started = WSAStartup(MAKEWORD(1, 1), &Data) == 0;
    }
    ~COutsideTransportDouble() override
    {
        // The socket has to go before WSACleanup, since closesocket needs Winsock still started.
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        if (m_started)
            WSACleanup();
    }

    HRESULT GetCapabilities(DWORD* flags) override
    {
        *flags = RegistryKey(HKEY_CURRENT_USER, SettingsKey).QueryDword(u"Capabilities", 7);
        return S_OK;
    }
    // The proxy arguments are ignored and the connection goes straight to the server.
    HRESULT Connect(const char* serverHost, const char* proxyHost, int serverPort, int proxyPort) override
    {
        // A dotted host needs no resolver.
        u_long Dotted = inet_addr(serverHost);
        // INADDR_NONE means the text is not a dotted address, so a name such as "localhost" falls
        // through to the resolver. The value is already in network byte order.
        if (Dotted != INADDR_NONE)
            return ConnectTo(Dotted, serverPort);
        hostent* Found = gethostbyname(serverHost);
        // Any lookup failure is reported as WSAHOST_NOT_FOUND, whatever the resolver's own reason.
        if (Found == NULL || Found->h_addr_list[0] == NULL)
            return Fail(WSAHOST_NOT_FOUND);
        // Only the first address is tried. The list holds char pointers, so the bytes are copied
        // rather than read through a cast.
        in_addr Address;
        memcpy(&Address, Found->h_addr_list[0], sizeof Address);
        return ConnectTo(Address.s_addr, serverPort);
    }
    HRESULT ConnectToAddress(const char* serverAddress, const char* serverHost, const char* proxyHost,
                             int serverPort, int proxyPort) override
    {
        return ConnectTo(inet_addr(serverAddress), serverPort);
    }
    HRESULT Start() override
    {
        DWORD Failure = RegistryKey(HKEY_CURRENT_USER, SettingsKey).QueryDword(u"FailStart", 0);
        // With FailStart set to 5, Start returns E_FAIL and GetLastError then yields 5.
        return Failure != 0 ? Fail(Failure) : S_OK;
    }
    HRESULT Send(const BYTE* data, DWORD length, DWORD* sent) override
    {
        *sent = 0;
        // send may accept only part of the data. For 1000 bytes with 600 taken first, the next
        // pass offers 400 from offset 600. On failure, sent still holds what went out before it.
        while (*sent < length) {
            int Done = send(m_socket, (const char*)data + *sent, (int)(length - *sent), 0);
            if (Done == SOCKET_ERROR)
                return Fail((DWORD)WSAGetLastError());
            *sent += (DWORD)Done;
        }
        return S_OK;
    }
    HRESULT Receive(BYTE* buffer, DWORD size, DWORD* received) override
    {
        // Zero bytes means the peer closed its side, and is passed on as S_OK with received set to
        // 0.
        int Done = recv(m_socket, (char*)buffer, (int)size, 0);
        if (Done == SOCKET_ERROR)
            return Fail((DWORD)WSAGetLastError());
        *received = (DWORD)Done;
        return S_OK;
    }
    HRESULT Close() override
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        // Resetting the handle makes a second Close harmless and keeps the destructor from closing
        // it again.
        m_socket = INVALID_SOCKET;
        return S_OK;
    }
    HRESULT GetLastError(DWORD* error) override
    {
        *error = m_error;
        return S_OK;
    }

private:
    // Callers see only E_FAIL; the real code waits in m_error until the next failure replaces it,
    // as successes do not clear it.
    HRESULT Fail(DWORD error)
    {
        m_error = error;
        return E_FAIL;
    }
    HRESULT ConnectTo(u_long address, int port)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in Peer = {};
        Peer.sin_family = AF_INET;
        Peer.sin_port = htons((u_short)port);
        Peer.sin_addr.s_addr = address;
        // If socket fails, connect is skipped, so the error read is socket's own. A failed connect
        // leaves the handle in m_socket for Close or the destructor to release.
        if (m_socket == INVALID_SOCKET || connect(m_socket, (const sockaddr*)&Peer, sizeof Peer) == SOCKET_ERROR)
            return Fail((DWORD)WSAGetLastError());
        return S_OK;
    }

    SOCKET m_socket = INVALID_SOCKET;
    DWORD m_error = 0;
    BOOL m_started = FALSE;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "OUTSIDETRANSPORT"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<COutsideTransportDouble>(CLSID_OutsideTransport, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Module_RegisterServer(CLSID_OutsideTransport, u"Outside transport component (test double)");
}
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_OutsideTransport); }

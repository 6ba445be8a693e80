// HTTP-level helpers of the tests: a request record for an https server on
// loopback and an HTTP connection whose kernel socket is connected to a peer.
#pragma once

#include "plvhttpclient.h"
#include "pool.h"
#include "tlstest.h"

// A request for https://localhost:<port>/ of the user TESTUSER.
struct HttpTestRequest {
    HttpClientConfig Config = {};
    PlvHttpRequest Request = {};
    explicit HttpTestRequest(int Port, const char* Host = "localhost")
    {
        std::string Url = std::string("https://") + Host + ":" + std::to_string(Port) + "/";
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        URLString_Assign(&Config.Server, &Text);
        Request.Config = &Config;
        std::snprintf(Request.UserKey.Name, sizeof Request.UserKey.Name, "TESTUSER");
    }
    ~HttpTestRequest()
    {
        URLString_Free(&Config.Server);
        URLString_Free(&Config.Proxy);
    }
    // Requests go through the proxy at Url.
    void SetProxy(const std::string& Url)
    {
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        URLString_Assign(&Config.Proxy, &Text);
    }
};

// A connection record whose kernel socket is connected to 127.0.0.1:Port.
inline bool HttpTest_Connect(HttpClientSocket* Connection, int Port)
{
    *Connection = HttpClientSocket{};
    Connection->Socket = TlsTest_ConnectSocket(Port);
    return Connection->Socket != INVALID_SOCKET;
}

// Closes the TLS session and the socket and frees what the connection holds.
inline void HttpTest_Close(HttpClientSocket* Connection)
{
    HttpSocket_CloseTls(Connection);
    if (Connection->Socket != 0 && Connection->Socket != INVALID_SOCKET)
        closesocket(Connection->Socket);
    Connection->Socket = INVALID_SOCKET;
    HttpAuthParams_Release(Connection->AuthParams);
    Connection->AuthParams = NULL;
    Pool_Free(Connection->RecvBuffer);
    Connection->RecvBuffer = NULL;
}

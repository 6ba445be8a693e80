/*
 * Opens a loopback listener and serves one TLS client on a thread, changing the certificate
 * between two handshakes. Start binds and listens before it creates the thread, so a client may
 * connect as soon as it returns true. Serve blocks in accept until then, and the destructor joins
 * it before closing the listener, so a test has to connect and hang up.
 */
#include "switchingserver.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

SwitchingServer::~SwitchingServer()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
}

bool SwitchingServer::Start(const std::string& First, const std::string& Second)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in At = {};
    At.sin_family = AF_INET;
    At.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof At;
    if (m_listen < 0 || bind(m_listen, (sockaddr*)&At, sizeof At) != 0 || listen(m_listen, 1) != 0 ||
        getsockname(m_listen, (sockaddr*)&At, &Length) != 0)
        return false;
    // The bind used port 0, which lets the system choose; getsockname filled in the port it chose.
    m_port = ntohs(At.sin_port);
    // The names are captured by value because the thread outlives Start's arguments.
    m_thread = std::thread([this, First, Second] { Serve(First, Second); });
    return true;
}

void SwitchingServer::Serve(const std::string& First, const std::string& Second)
{
    int Peer = accept(m_listen, nullptr, nullptr);
    SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
    // TLS 1.3 has no renegotiation.
    SSL_CTX_set_max_proto_version(Ctx, TLS1_2_VERSION);
    // A full handshake the second time, so the certificate is sent again.
    SSL_CTX_set_options(Ctx, SSL_OP_NO_TICKET | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL* Ssl = SSL_new(Ctx);
    SSL_set_fd(Ssl, Peer);
    // The second pair is loaded only after SSL_accept, or the first handshake would show it.
    if (SSL_use_certificate_file(Ssl, (First + ".pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_use_PrivateKey_file(Ssl, (First + ".key").c_str(), SSL_FILETYPE_PEM) == 1 && SSL_accept(Ssl) == 1 &&
        SSL_use_certificate_file(Ssl, (Second + ".pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_use_PrivateKey_file(Ssl, (Second + ".key").c_str(), SSL_FILETYPE_PEM) == 1 && SSL_renegotiate(Ssl) == 1 &&
        SSL_do_handshake(Ssl) == 1) {
        // Reading answers the new handshake, until the client goes.
        char Byte;
        while (SSL_read(Ssl, &Byte, 1) > 0) {
        }
    }
    SSL_free(Ssl);
    SSL_CTX_free(Ctx);
    if (Peer >= 0)
        close(Peer);
}

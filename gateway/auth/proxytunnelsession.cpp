// The proxy tunnel's NTLM session: one of the client's authentication
// sessions on the proxy target, answering the CONNECT request's challenges.
#include "gateway/transport/tunnelauth.h"

#include "gateway/auth/authsession.h"
#include "gateway/auth/basicauth.h"
#include "gateway/auth/sspiauthsession.h"

#include <new>

namespace {

class ProxyTunnelSession : public TunnelAuthSession {
public:
    explicit ProxyTunnelSession(PlvAuthSession* session) : m_session(session) {}
    ~ProxyTunnelSession() override
    {
        WipeString(m_answer);
        PlvAuthSession::Destroy(m_session);
    }

    // The tunnel has no client: the session keys nothing by the proxy's
    // address, and a round is the tunnel's one connection.
    BOOL InitForProxy(const char*, int) override
    {
        return m_session->Init(AuthKind_NTLM, AuthTarget_Proxy) && m_session->BeginRound(NULL);
    }

    // The challenge is the Proxy-Authenticate value: the session takes what
    // follows the scheme word.
    BOOL TakeChallenge(const std::string& challenge) override
    {
        WipeString(m_answer);
        size_t Blank = challenge.find(' ');
        std::string Parameters = Blank == std::string::npos ? "" : challenge.substr(Blank + 1);
        if (!m_session->SetChallenge(Parameters.c_str()))
            return FALSE;
        return m_session->GetAuthorization(m_answer) && !m_answer.empty();
    }

    HRESULT GetAuthorization(std::string& value) override
    {
        if (m_answer.empty())
            return E_FAIL;
        value = m_answer;
        return S_OK;
    }

    DWORD Error() const override { return m_session->lastError; }

private:
    PlvAuthSession* m_session;
    std::string m_answer;
};

}  // namespace

TunnelAuthSession* NewProxyTunnelSession(DWORD authOptions)
{
    PlvAuthSession* Session = (authOptions & 0x1) ? (PlvAuthSession*)new (std::nothrow) PlvNTLMAuthSession
                                                  : new (std::nothrow) SSPIAuthSession;
    if (Session == NULL)
        return NULL;
    ProxyTunnelSession* Tunnel = new (std::nothrow) ProxyTunnelSession(Session);
    if (Tunnel == NULL)
        delete Session;
    return Tunnel;
}

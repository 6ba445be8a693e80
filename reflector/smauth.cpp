// The logins that the server-map library's server object and the network
// provider's web-login engine carry out are not built into this program
// yet: their requests are answered as not supported, so the driver ends
// the login without waiting for a person.
#include "reflector/k2ureflector.h"

BOOL k2uReflector::RunSMLogin(PlvServerMap* Map)
{
    (void)Map;
    m_host->LogText(K2ULOG_RESULT, u"RunSMLogin");
    Response()->Status = K2USTATUS_NOT_SUPPORTED;
    return FALSE;
}

BOOL k2uReflector::LVClient_RunLoginDialog(PlvServerMap* Map)
{
    (void)Map;
    m_host->LogText(K2ULOG_RESULT, u"LVClient_RunLoginDialog");
    Response()->Status = K2USTATUS_NOT_SUPPORTED;
    return FALSE;
}

BOOL k2uReflector::RespondToSmAuthChallenge(const PlvServerMap* Map, const char* HttpMessage)
{
    (void)Map;
    (void)HttpMessage;
    m_host->LogText(K2ULOG_RESULT, u"RespondToSmAuthChallenge");
    Response()->Status = K2USTATUS_NOT_SUPPORTED;
    return FALSE;
}

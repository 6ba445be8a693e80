// The driver's change notifications. Of the change codes only the login
// outcomes are acted on here: they confirm or drop the credentials a prompt
// gathered. The other codes are taken and left without effect.
#include "reflector/k2ureflector.h"
#include "reflector/logoninfo.h"

BOOL k2uReflector::ProcessChangeNotification(const PlvServerMap* Map, const PlvK2UEvent* Event)
{
    m_host->LogText(K2ULOG_RESULT, u"ProcessChangeNotification");
    if (Event->Kind == K2UCHANGE_LOGINWORKED || Event->Kind == K2UCHANGE_LOGINFAILED)
        ConfirmCredentials(Map, Event);
    return TRUE;
}

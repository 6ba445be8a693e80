/*
 * Sends a request whose URL and body the caller has composed: it records the URL as the target
 * text, attaches a GET or POST client, and hands the URL to the base class to send.
 */
#include "gateway/objects/xmlentityrequest.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/client/httpclientget.h"

#include <new>

CLvXmlEntity::CLvXmlEntity(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjGet(accessData, owner, settings)
{
    progressTextId = 2473;
}

int CLvXmlEntity::Execute(const WCHAR* url, int depthCode, int, const WCHAR* body)
{
    if (FAILED(SetTargetText(url)))
        return LVOSTR_E_SYSRES;
    if (body == NULL)
        return AttachOwnClient(new (std::nothrow) CHttpClientXmlGet(this)) != 0 ? LVOSTR_E_SYSRES
                                                                                : CLvObject::SendRequest(url);
    auto* Client = new (std::nothrow) CHttpClientXmlPost(this);
    if (AttachOwnClient(Client) != 0)
        return LVOSTR_E_SYSRES;
    // A code outside 0 to 9 is not an error: the client keeps the depth index it was made with.
    if (depthCode >= 0 && depthCode <= 9)
        Client->DepthIndex = (DWORD)depthCode;
    // Depth and class scope apply to the POST only; the GET has already returned.
    Client->ClassScope = (DWORD)settings->ClassScopeRestriction;
    if (Client->SetBody(body) != 0)
        return LVOSTR_E_SYSRES;
    return CLvObject::SendRequest(url);
}

// Gateway handlers bound to the map, its work folders and its protection.
// Until they are built these members answer E_NOTIMPL with empty outputs.
#include "server.h"

HRESULT CServer::get_WorkFolder(BSTR* pVal)
{
    if (pVal != NULL)
        *pVal = NULL;
    return E_NOTIMPL;
}

HRESULT CServer::get_ProgramFolder(BSTR* pVal)
{
    if (pVal != NULL)
        *pVal = NULL;
    return E_NOTIMPL;
}

HRESULT CServer::get_IsProtected(LONG* pVal)
{
    if (pVal != NULL)
        *pVal = 0;
    return E_NOTIMPL;
}

HRESULT CServer::Open(IDispatch** ppdispGateway)
{
    if (ppdispGateway != NULL)
        *ppdispGateway = NULL;
    return E_NOTIMPL;
}

HRESULT CServer::EnsureWIPFolderExists(LONG* pRes)
{
    if (pRes != NULL)
        *pRes = 0;
    return E_NOTIMPL;
}

HRESULT CServer::Protect(LONG* pRes)
{
    if (pRes != NULL)
        *pRes = 0;
    return E_NOTIMPL;
}

HRESULT CServer::Unprotect(LONG* pRes)
{
    if (pRes != NULL)
        *pRes = 0;
    return E_NOTIMPL;
}

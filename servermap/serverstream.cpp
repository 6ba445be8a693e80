// The Server object's stream form. Until it is built the object names its
// class and answers E_NOTIMPL for the rest.
#include "server.h"

HRESULT CServer::GetClassID(CLSID* pClassID)
{
    if (pClassID == NULL)
        return E_POINTER;
    *pClassID = CLSID_Server;
    return S_OK;
}

HRESULT CServer::IsDirty() { return E_NOTIMPL; }
HRESULT CServer::Load(IStream*) { return E_NOTIMPL; }
HRESULT CServer::Save(IStream*, BOOL) { return E_NOTIMPL; }

HRESULT CServer::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize != NULL)
        pcbSize->QuadPart = 0;
    return E_NOTIMPL;
}

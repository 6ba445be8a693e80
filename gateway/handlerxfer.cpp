// The handler's transfers: downloads, locks, uploads, GET of a URL and
// caller-composed requests. Each answers E_NOTIMPL until its requests are in.
#include "gatewayhandler.h"

HRESULT CGatewayHandler::InitiateDownload(LONG, LONG, LONG, BSTR, BSTR, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateLock(VARIANT_BOOL, LONG, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateUpload(LONG, LONG, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
                                        LONG*)
{
    return E_NOTIMPL;
}

HRESULT CGatewayHandler::InitiateUploadEx(LONG, VARIANT, VARIANT, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CGatewayHandler::InitiateGet(BSTR, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::Submit(IDispatch*, LONG*) { return E_NOTIMPL; }

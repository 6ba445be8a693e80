// The handler's operations that change one server object: delete,
// rename, set and remove properties, create a collection, move, copy and
// disown. Each answers E_NOTIMPL until its requests are in.
#include "gatewayhandler.h"

HRESULT CGatewayHandler::InitiateDelete(LONG, LONG, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateRename(LONG, LONG, BSTR, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateSetProps(LONG, BSTR, BSTR, LONG, LONG, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateRemoveProps(VARIANT, LONG, VARIANT, VARIANT, VARIANT, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateCollectionCreate(LONG, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CGatewayHandler::InitiateMove(LONG, LONG, LONG, LONG, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateCopy(LONG, LONG, LONG, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::InitiateDisown(IDispatch*, LONG, BSTR, BSTR, BSTR, LONG*) { return E_NOTIMPL; }

// What the views' workers cannot do yet: the property view's own load
// comes with the property view. Refused plainly.
#include "views/itemrequests.h"

HRESULT ItemPropsViewWorkerThread::ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    *status = WorkerStatusInvalidItem;
    *errorCode = (LONG)E_NOTIMPL;
    return E_NOTIMPL;
}

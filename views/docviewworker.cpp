// The document view's side of its worker: the calls the view makes.
#include "views/itemrequests.h"

HRESULT ItemDocViewWorkerThread::Load(IItemObj* item, HWND window, DWORD parameter1, DWORD parameter2)
{
    ClearRequest();
    return SubmitRequest(window, item, parameter1, parameter2);
}

HRESULT ItemDocViewWorkerThread::Cancel() { return ClearRequest(); }

HRESULT ItemDocViewWorkerThread::TakeResult(IItemObj* item, LvComPtr<IEnumObj>& list)
{
    list.Reset();
    return LoadResultList(list.Put(), item);
}

HRESULT ItemDocViewWorkerThread::FinishResult(IItemObj* item) { return TakeUpdatedItem(item); }

#include "k2usupport.h"

#include "itemcat.h"
#include "support/lvsupcore.h"

int k2uLoadText(UINT Id, WString& Out)
{
    HMODULE Module = LvsupModuleCore.ResourceModule != NULL ? LvsupModuleCore.ResourceModule : GetModuleHandleW(NULL);
    return Out.LoadResourceText(Module, Id);
}

namespace {

ULONG ItemNumber(IDispatch* Item, HRESULT (IItemObj::*Getter)(LONG*))
{
    if (Item == NULL)
        return 0;
    IItemObj* Object = NULL;
    if (FAILED(Item->QueryInterface(IID_IItemObj, (void**)&Object)) || Object == NULL)
        return 0;
    LONG Value = 0;
    if (FAILED((Object->*Getter)(&Value)))
        Value = 0;
    Object->Release();
    return (ULONG)Value;
}

}  // namespace

ULONG GetItemHandleNum(IDispatch* Item)
{
    return ItemNumber(Item, &IItemObj::get_HandleNum);
}

ULONG GetItemTypeNum(IDispatch* Item)
{
    return ItemNumber(Item, &IItemObj::get_TypeNum);
}

ULONGLONG k2uNowSeconds()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    return (((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime) / 10000000;
}

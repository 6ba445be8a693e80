#include "support/dispatchroot.h"

#include "support/comerror.h"
#include "support/lvsupcore.h"

HRESULT Lvsup_LoadTypeInfo(const GUID& LibId, REFIID Iid, ITypeInfo** typeInfo)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(typeInfo));
    ITypeLib* Library = NULL;
    HRESULT Hr = LoadRegTypeLib(LibId, 1, 0, LANG_NEUTRAL, &Library);
    if (FAILED(Hr)) {
        WCHAR Path[MAX_PATH];
        HMODULE Module = LvsupModuleCore.ModuleInstance;
        if (Module != NULL && GetModuleFileNameW(Module, Path, MAX_PATH) != 0)
            Hr = LoadTypeLib(Path, &Library);
    }
    if (FAILED(Hr))
        return Hr;
    Hr = Library->GetTypeInfoOfGuid(Iid, typeInfo);
    Library->Release();
    return Hr;
}

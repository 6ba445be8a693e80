/*
 * Finds the type information of one interface, trying the registered type library before the one
 * in the module's own file.
 */
#include "support/dispatchroot.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"

HRESULT Lvsup_LoadTypeInfo(const GUID& LibId, REFIID Iid, ITypeInfo** typeInfo)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(typeInfo));
    LvComPtr<ITypeLib> Library;
    HRESULT Hr = LoadRegTypeLib(LibId, 1, 0, LANG_NEUTRAL, Library.Put());
    if (FAILED(Hr)) {
        WCHAR Path[MAX_PATH];
        HMODULE Module = LvsupModuleCore.ModuleInstance;
        // Without a module or its path, Hr keeps the LoadRegTypeLib failure, which is then
        // returned.
        if (Module != NULL && GetModuleFileNameW(Module, Path, MAX_PATH) != 0)
            Hr = LoadTypeLib(Path, Library.Put());
    }
    LV_RETURN_IF_FAILED(Hr);
    return Library->GetTypeInfoOfGuid(Iid, typeInfo);
}

// IDispatch of the browser's objects: their interfaces' type information
// from the module's own type library. It is loaded for each call and not
// kept, so that nothing of it outlives the module.
#include "dom.h"

extern HINSTANCE BrowserModule;

HRESULT Browser_TypeInfo(REFIID Iid, ITypeInfo** Info)
{
    WCHAR Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(BrowserModule, Path, MAX_PATH);
    if (Length == 0 || Length >= MAX_PATH)
        return TYPE_E_CANTLOADLIBRARY;
    ITypeLib* Library = NULL;
    HRESULT Hr = LoadTypeLib(Path, &Library);
    if (FAILED(Hr))
        return Hr;
    Hr = Library->GetTypeInfoOfGuid(Iid, Info);
    Library->Release();
    return Hr;
}

HRESULT Browser_TypeInfoCount(UINT* Count)
{
    if (Count == NULL)
        return E_POINTER;
    *Count = 1;
    return S_OK;
}

HRESULT Browser_TypeInfoAt(REFIID Iid, UINT Index, ITypeInfo** Info)
{
    if (Info == NULL)
        return E_POINTER;
    *Info = NULL;
    return Index != 0 ? DISP_E_BADINDEX : Browser_TypeInfo(Iid, Info);
}

HRESULT Browser_GetIDsOfNames(const DispFace* Faces, size_t Count, LPOLESTR* Names, UINT NameCount, DISPID* Ids)
{
    HRESULT Hr = DISP_E_UNKNOWNNAME;
    for (size_t i = 0; i < Count && Hr == DISP_E_UNKNOWNNAME; i++) {
        ITypeInfo* Info = NULL;
        Hr = Browser_TypeInfo(*Faces[i].Iid, &Info);
        if (FAILED(Hr))
            return Hr;
        Hr = DispGetIDsOfNames(Info, Names, NameCount, Ids);
        Info->Release();
        // Only the member's own name decides which face answers.
        if (Hr == DISP_E_UNKNOWNNAME && Ids[0] != DISPID_UNKNOWN)
            return Hr;
    }
    return Hr;
}

HRESULT Browser_Invoke(const DispFace* Faces, size_t Count, DISPID Member, WORD Flags, DISPPARAMS* Params,
                       VARIANT* Result, EXCEPINFO* Exception, UINT* ArgError)
{
    HRESULT Hr = DISP_E_MEMBERNOTFOUND;
    for (size_t i = 0; i < Count && Hr == DISP_E_MEMBERNOTFOUND; i++) {
        ITypeInfo* Info = NULL;
        Hr = Browser_TypeInfo(*Faces[i].Iid, &Info);
        if (FAILED(Hr))
            return Hr;
        Hr = DispInvoke(Faces[i].Interface, Info, Member, Flags, Params, Result, Exception, ArgError);
        Info->Release();
    }
    return Hr;
}

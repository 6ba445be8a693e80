/*
 * Walks an object's interface table in order and turns the matching entry's byte offset into a
 * counted interface pointer.
 */
#include "shell/qisearch.h"

HRESULT QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (that == NULL || pqit == NULL)
        return E_INVALIDARG;
    for (LPCQITAB Entry = pqit; Entry->piid != NULL; Entry++) {
        if (IsEqualIID(riid, *Entry->piid) || (Entry == pqit && IsEqualIID(riid, IID_IUnknown))) {
            // Every listed base must begin with IUnknown's methods, since AddRef is called through
            // the offset pointer.
            auto* Found = (IUnknown*)((char*)that + Entry->dwOffset);
            Found->AddRef();
            *ppv = Found;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

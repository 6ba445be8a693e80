// The table-driven QueryInterface of the shell's helper library: an object
// lists the interfaces it answers with the offset of each from its start.
#pragma once

#include "com/com.h"

typedef struct {
    const IID* piid;
    DWORD dwOffset;
} QITAB, *LPQITAB;
typedef const QITAB* LPCQITAB;

// The offset of the Interface part of Class.
#define QITABENTMULTI(Class, Interface, Base) {&IID_##Interface, (DWORD)((char*)(Base*)(Class*)8 - (char*)8)}
#define QITABENT(Class, Interface) QITABENTMULTI(Class, Interface, Interface)

// The entry for riid (IID_IUnknown: the first entry) with an AddRef, else
// E_NOINTERFACE; the table ends with an entry whose piid is NULL.
HRESULT QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv);

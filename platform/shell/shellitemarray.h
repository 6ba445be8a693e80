// Arrays of shell items, as libraries hand out their folders.
#pragma once

#include "shell/shellitem.h"

extern const IID IID_IShellItemArray;

struct IShellItemArray : IUnknown {
    // Handlers, properties, attributes and enumerations are not kept by
    // these arrays: E_NOTIMPL.
    virtual HRESULT BindToHandler(void* pbc, const GUID& bhid, REFIID riid, void** ppvOut) = 0;
    virtual HRESULT GetPropertyStore(DWORD flags, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetPropertyDescriptionList(const void* keyType, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetAttributes(DWORD AttribFlags, SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) = 0;
    virtual HRESULT GetCount(DWORD* pdwNumItems) = 0;
    // E_INVALIDARG past the end.
    virtual HRESULT GetItemAt(DWORD dwIndex, IShellItem** ppsi) = 0;
    virtual HRESULT EnumItems(void** ppenumShellItems) = 0;
};

// An array holding a reference to each of the items, asked for riid.
HRESULT ShellItem_NewArray(IShellItem* const* Items, DWORD Count, REFIID riid, void** ppv);

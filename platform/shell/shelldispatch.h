// The shell's automation object (CLSID_Shell) as far as programs use it to
// pack files into a zip folder: NameSpace of a folder or a .zip file, the
// folder's items, and CopyHere into a zip folder, which packs each item
// under its own name (ShellZip_CopyHere) before it returns. Only the early
// bound calls below are served: the objects' IDispatch has no type
// information and knows no names.
#pragma once

#include "com/com.h"

extern const CLSID CLSID_Shell;
extern const IID IID_IShellDispatch;
extern const IID IID_Folder;
extern const IID IID_FolderItems;

struct FolderItems : IDispatch {
    virtual HRESULT get_Count(LONG* plCount) = 0;
};

struct Folder : IDispatch {
    virtual HRESULT Items(FolderItems** ppid) = 0;
    // vItem: a path (VT_BSTR) or the items of a folder (VT_DISPATCH with
    // FolderItems). Into a zip folder only (E_NOTIMPL for others); the
    // options are the copy flags, which change nothing here.
    virtual HRESULT CopyHere(VARIANT vItem, VARIANT vOptions) = 0;
};

struct IShellDispatch : IDispatch {
    // vDir: a path (VT_BSTR) of a folder or a .zip file; S_FALSE with no
    // folder for anything else.
    virtual HRESULT NameSpace(VARIANT vDir, Folder** ppsdf) = 0;
};

// A new shell object, asked for riid: what the Shell class's factory makes.
HRESULT ShellDispatch_Create(REFIID riid, void** ppv);

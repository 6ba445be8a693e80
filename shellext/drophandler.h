// The version drop handler: a local file dropped onto a drive document of
// a common type is checked in as that document's new version, after the
// user confirms a change of file type and the check-in dialog.
#pragma once

#include "support/comroot.h"
#include "support/filenamestring.h"

#include "ole/dragdrop.h"
#include "shell/shelllink.h"

class PLvFileDropHandlerImpl : public MyIUnknownImpl2<IDropTarget, IID_IDropTarget>, public IPersistFile {
public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIUnknownImpl2<IDropTarget, IID_IDropTarget>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IDropTarget, IID_IDropTarget>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IDropTarget, IID_IDropTarget>::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override { return S_FALSE; }
    // Only a drive document, and only while the user allows version drops.
    HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) override;
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* ppszFileName) override;

    HRESULT DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
    HRESULT DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;

    TFilenameString targetPath;
    DWORD openMode = 0;
};

// The names of a dropped file list, counted only as far as its block reaches.
UINT CountDropFiles(HGLOBAL block);

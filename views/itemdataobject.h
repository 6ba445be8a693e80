// The data object of the selected items of a view, for the clipboard and
// for drags out of the view: the shell's virtual files, a descriptor record
// per item and a content stream per file made only when asked for, plus the
// shell's drag bookkeeping values; its format enumerator; the drop source.
#pragma once

#include "itemcat.h"

#include "ole/dragdrop.h"
#include "support/comptr.h"
#include "support/comroot.h"

#include <string>

class LVDataObject : public MyIUnknownImpl2<IDataObject, IID_IDataObject> {
public:
    // items: the selection; folder: where whole-item copies are written.
    LVDataObject(IEnumObj* items, const std::u16string& folder);

    HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DATA_E_FORMATETC; }
    HRESULT QueryGetData(FORMATETC* pformatetc) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
    HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    HRESULT GetDescriptor(STGMEDIUM* medium);
    HRESULT GetContents(LONG index, STGMEDIUM* medium);
    // The stored value of a format, NULL for another.
    DWORD* StoredValue(CLIPFORMAT format);

    LONG m_count = 0;
    LvComPtr<IEnumObj> m_items;
    std::u16string m_folder;
    DWORD m_inShellDragLoop = 0;
    DWORD m_preferredDropEffect = 1;
    DWORD m_performedDropEffect = 0;
    DWORD m_pasteSucceeded = 0;
};

class LVEnumDataFormat : public MyIUnknownImpl2<IEnumFORMATETC, IID_IEnumFORMATETC> {
public:
    // Takes over the array (new[]) of count entries.
    LVEnumDataFormat(FORMATETC* formats, LONG count);
    ~LVEnumDataFormat() override;

    HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }

private:
    LONG m_position = 0;
    LONG m_count;
    FORMATETC* m_formats;
};

class LVDropSource : public MyIUnknownImpl2<IDropSource, IID_IDropSource> {
public:
    explicit LVDropSource(IDataObject* dataObject) : m_dataObject(dataObject) {}

    HRESULT QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) override;
    HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    LvComPtr<IDataObject> m_dataObject;
};

// Arrays of shell items (shellitemarray.h).
#include "shell/shellitemarray.h"

#include "com/comint.h"

#include <vector>

// Wraps a fixed list of IShellItem pointers in a COM object that answers a count and items by
// index. ShellItem_NewArray copies the pointers into the object, which takes a reference to each
// item and gives it back in its destructor. Nothing adds or removes entries in between, so an
// index stays valid for the object's life.
const IID IID_IShellItemArray = {0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};

namespace {
class ShellItemArray final : public Com_Object<ShellItemArray, IShellItemArray, IID_IShellItemArray> {
public:
    // Items must hold Count non-null pointers, since each one is called at once. With Count 0
    // nothing is read and the array is empty.
    ShellItemArray(IShellItem* const* Items, DWORD Count) : m_items(Items, Items + Count)
    {
        for (IShellItem* Item : m_items)
            Item->AddRef();
    }
    ~ShellItemArray()
    {
        for (IShellItem* Item : m_items)
            Item->Release();
    }
    HRESULT BindToHandler(void*, const GUID&, REFIID, void** ppvOut) override { return Refuse(ppvOut); }
    HRESULT GetPropertyStore(DWORD, REFIID, void** ppv) override { return Refuse(ppv); }
    HRESULT GetPropertyDescriptionList(const void*, REFIID, void** ppv) override { return Refuse(ppv); }
    HRESULT GetAttributes(DWORD, SFGAOF, SFGAOF* psfgaoAttribs) override
    {
        if (psfgaoAttribs != NULL)
            *psfgaoAttribs = 0;
        return E_NOTIMPL;
    }
    HRESULT GetCount(DWORD* pdwNumItems) override
    {
        if (pdwNumItems == NULL)
            return E_POINTER;
        *pdwNumItems = (DWORD)m_items.size();
        return S_OK;
    }
    HRESULT GetItemAt(DWORD dwIndex, IShellItem** ppsi) override
    {
        if (ppsi == NULL)
            return E_POINTER;
        *ppsi = NULL;
        // Valid indexes run from 0 to size - 1: with three items, 2 is the last and 3 fails,
        // leaving *ppsi NULL.
        if (dwIndex >= m_items.size())
            return E_INVALIDARG;
        *ppsi = m_items[dwIndex];
        (*ppsi)->AddRef();
        return S_OK;
    }
    HRESULT EnumItems(void** ppenumShellItems) override { return Refuse(ppenumShellItems); }

private:
    static HRESULT Refuse(void** Out)
    {
        if (Out != NULL)
            *Out = NULL;
        return E_NOTIMPL;
    }
    std::vector<IShellItem*> m_items;
};
}

HRESULT ShellItem_NewArray(IShellItem* const* Items, DWORD Count, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    ShellItemArray* Array = new (std::nothrow) ShellItemArray(Items, Count);
    if (Array == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Array, riid, ppv);
}

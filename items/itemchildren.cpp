// Binding a loaded child list to the item it belongs to: the server map,
// the parent, the item's binding.
#include "enumobj.h"

#include "support/records/lvxinfoblock.h"

#include <string>

namespace {
constexpr int BindServerMap = 1;
constexpr int BindServerMapAndParent = 2;
constexpr int BindLoaded = 3;
constexpr LONG CollectionBase = 2;
constexpr LONG UnknownClass = 16;
}  // namespace

HRESULT CItemObj::BindChildren(int mode, CItemObj* item)
{
    if (item->m_childList == NULL)
        return E_UNEXPECTED;
    if (mode == 0)
        return S_OK;
    IEnumObj* Dispatch = NULL;
    if (FAILED(item->m_childList->QueryInterface(IID_IEnumObj, (void**)&Dispatch)))
        return E_UNEXPECTED;
    CEnumObj* List = static_cast<CEnumObj*>(Dispatch);
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    LONG Handle = (LONG)GetHeader(item, LvxAtId, 4);
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    bool Parented = Handle != 0 && Type > 1;
    std::u16string UnknownParent;
    if (mode == BindLoaded && Type == UnknownClass) {
        BSTR Text = NULL;
        item->get_Handle(&Text);
        UnknownParent = Text != NULL ? Text : u"";
        SysFreeString(Text);
        if (UnknownParent.find(u"Type16") != std::u16string::npos)
            UnknownParent.clear();
    }
    for (CItemObj* Child = List->FirstLive(); Child != NULL; Child = List->NextLive(Child)) {
        if (mode == BindServerMap || mode == BindServerMapAndParent) {
            if (item->m_serverMapId != 0)
                Child->put_LVServerMapId(item->m_serverMapId);
            if (mode == BindServerMapAndParent && Parented)
                Child->put_Parent(Handle);
            continue;
        }
        if (Parented) {
            if (Base == CollectionBase)
                Child->put_Parent(Handle);
            else
                Child->put_ParentItemObject(static_cast<IItemObj*>(item));
        }
        if (!UnknownParent.empty()) {
            VARIANT Value;
            VariantInit(&Value);
            Value.vt = VT_BSTR;
            Value.bstrVal = SysAllocString(UnknownParent.c_str());
            PutCustomProp(Child, 0, 1, u"Unknown Parent Handle", &Value);
            VariantClear(&Value);
        }
        CopyServerBinding(item, Child);
    }
    Dispatch->Release();
    return S_OK;
}

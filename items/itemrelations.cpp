// The item among its neighbours: whether it lies in another item, and its
// parents list as a whole. Lists of items come with the item enumerator,
// which is not built yet: the members that walk one answer E_NOTIMPL.
#include "itemfields.h"

#include "support/lvxinfoblock.h"
#include "support/lvxinfoeditor.h"
#include "support/lvxinfoprops.h"

#include <vector>

namespace {

// Whether this item (own type, own handle, parent number and type) lies in
// the item of type and number.
bool LiesIn(LONG type, LONG number, LONG ownType, LONG ownHandle, LONG parent, LONG parentType)
{
    switch (type) {
    case 0:
        return ownType == 1;
    case 1:
        return parent != 0 ? number == parent && ownHandle != 0 : ownHandle > 0;
    case 4:
        return (ownType == 12 && parentType == 3) || (ownType == 11 && parentType == 12);
    case 19:
        return (parentType == 19 && number == parent) || (number != 0 && parentType == 2 && parent == 0);
    default:
        if (type == 15 && number == 0)
            return parentType == 15;
        return type == parentType && number == parent && ownHandle != 0;
    }
}

}  // namespace

HRESULT CItemObj::IsChildOf(IDispatch* pItemObj, SHORT* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemObj == NULL)
        return E_INVALIDARG;
    *pRes = 0;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Count = (LONG)GetHeader(this, LvxAtParentCount, 4);
    LONG OwnType = (LONG)GetHeader(this, LvxAtClass, 2);
    LONG OwnHandle = (LONG)GetHeader(this, LvxAtId, 4);
    if (Count < 0 || (Count == 0 && OwnHandle == -1 && OwnType > 1))
        return E_UNEXPECTED;
    IItemObj* Other = NULL;
    HRESULT Hr = pItemObj->QueryInterface(IID_IItemObj, (void**)&Other);
    if (FAILED(Hr))
        return Hr;
    LONG Type = 0, Number = 0;
    Other->get_TypeNum(&Type);
    Other->get_HandleNum(&Number);
    Other->Release();
    bool Found = false;
    if (Count <= 1) {
        LONG ParentType = 0;
        get_ParentTypeNum(&ParentType);
        Found = LiesIn(Type, Number, OwnType, OwnHandle, (LONG)GetHeader(this, LvxAtFirstParent, 4), ParentType);
    } else {
        LvxInfoEditor* Editor = LvxInfoEditor_Open(m_infoBlock);
        LvxProperty* Property = Editor != NULL ? LvxInfoEditor_FindPropertyById(Editor, ItemPropParents) : NULL;
        LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
        for (int I = 0; !Found && Values != NULL && I < LvxInfoEditor_ValueCount(Values); I++) {
            int Class = 0;
            DWORD Id = 0;
            const WCHAR* Text = NULL;
            if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, I), &Class, &Id, &Text))
                Found = LiesIn(Type, Number, OwnType, OwnHandle, (LONG)Id, Class);
        }
        if (Editor != NULL)
            LvxInfoEditor_Close(Editor);
    }
    *pRes = Found ? 1 : 0;
    return S_OK;
}

HRESULT CItemObj::AttachParents(IDispatch* pEnumDisp, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    *pRes = 0;
    if (pEnumDisp != NULL)
        return E_NOTIMPL;
    if (m_infoBlock == NULL)
        return 1;
    HRESULT Removed = LvxInfo_RemoveProp(&m_infoBlock, ItemPropParents);
    PutHeader(this, LvxAtFirstParent, 4, 0);
    PutHeader(this, LvxAtParentCount, 4, 0);
    return Removed;
}

// The item among its neighbours: whether it lies in another item, its
// parents list as a whole, and its child list taken from another list.
#include "items/enumobj.h"
#include "items/itemfields.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfoprops.h"

#include <vector>

namespace {

// Whether this item (own type, own handle, parent number and type) lies in
// the item of type and number.
bool LiesIn(LONG type, LONG number, LONG ownType, LONG ownHandle, LONG parent, LONG parentType)
{
    // The rule depends on the type of the possible container, and not every rule compares numbers.
    switch (type) {
    case 0:
        return ownType == 1;
    case 1:
        // With a parent, its number must match and the own handle be nonzero. Without one, any
        // positive own handle is enough, whatever the number asked for.
        return parent != 0 ? number == parent && ownHandle != 0 : ownHandle > 0;
    case 4:
        // Decided by types alone: own type 12 under a type 3 parent, or own type 11 under a type
        // 12 parent. Neither number is looked at.
        return (ownType == 12 && parentType == 3) || (ownType == 11 && parentType == 12);
    case 19:
        // Either a type 19 parent of that number, or a parent type 2 with parent number 0, which
        // lies in any type 19 item whose number is not 0.
        return (parentType == 19 && number == parent) || (number != 0 && parentType == 2 && parent == 0);
    default:
        // Number 0 matches every type 15 parent; a type 15 item with another number goes by the
        // general rule below.
        if (type == 15 && number == 0)
            return parentType == 15;
        // The general rule needs the same type and number and an own handle that is not 0.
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
    // An item above type 1 with no parents and the handle -1 cannot be placed, so it is an error
    // and not a plain "no". *pRes is 0 by then.
    if (Count < 0 || (Count == 0 && OwnHandle == -1 && OwnType > 1))
        return E_UNEXPECTED;
    LvComPtr<IItemObj> Other;
    LV_RETURN_IF_FAILED(pItemObj->QueryInterface(IID_IItemObj, Other.PutVoid()));
    LONG Type = 0, Number = 0;
    Other->get_TypeNum(&Type);
    Other->get_HandleNum(&Number);
    Other.Reset();
    bool Found = false;
    // With at most one parent the header's first-parent field is enough and the record need not be
    // opened for editing. With several, the header holds only the first, so the parents list is
    // walked.
    if (Count <= 1) {
        LONG ParentType = 0;
        get_ParentTypeNum(&ParentType);
        Found = LiesIn(Type, Number, OwnType, OwnHandle, (LONG)GetHeader(this, LvxAtFirstParent, 4), ParentType);
    } else {
        LvxInfoEditor* Editor = LvxInfoEditor_Open(m_infoBlock);
        LvxProperty* Property = Editor != NULL ? LvxInfoEditor_FindPropertyById(Editor, ItemPropParents) : NULL;
        LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
        // Stops at the first parent that fits. Values is NULL if the editor, the property or its
        // values are not to be had, and the answer is then 0.
        for (int I = 0; !Found && Values != NULL && I < LvxInfoEditor_ValueCount(Values); I++) {
            int Class = 0;
            DWORD Id = 0;
            const WCHAR* Text = NULL;
            // A value that cannot be split into class and number is skipped.
            if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, I), &Class, &Id, &Text))
                Found = LiesIn(Type, Number, OwnType, OwnHandle, (LONG)Id, Class);
        }
        if (Editor != NULL)
            LvxInfoEditor_Close(Editor);
    }
    *pRes = Found ? 1 : 0;
    return S_OK;
}

HRESULT CItemObj::Attach(IDispatch* pEnumDisp, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pEnumDisp == NULL)
        return E_INVALIDARG;
    LvComPtr<IEnumObj> Source;
    LV_RETURN_HR_IF(E_INVALIDARG, FAILED(pEnumDisp->QueryInterface(IID_IEnumObj, Source.PutVoid())) || !Source);
    // Made before the old list is touched, so running out of memory leaves the item's present
    // child list in place.
    CEnumObj* Children = CEnumObj::CEnumObjForItem(this, false);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Children);
    if (m_childList != NULL) {
        // Someone else may still hold a reference to the old list and keep it alive past this
        // release, so it is parted from its owner first.
        CEnumObj::FromList(m_childList)->DetachOwner();
        m_childList->Release();
    }
    // The item keeps the new list's reference and releases it when the list is replaced. The list
    // is in place before the copy, so a failed copy leaves the item with the new list, not the old
    // one.
    m_childList = Children->AsList();
    LONG Status = 0;
    HRESULT Hr = Source->CopyTo(static_cast<IEnumObj*>(Children), &Status);
    Source.Reset();
    if (Status != ERROR_NO_MORE_ITEMS)
        *pRes = Status;
    return Hr;
}

HRESULT CItemObj::AttachParents(IDispatch* pEnumDisp, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    *pRes = 0;
    if (pEnumDisp == NULL) {
        // Without a record there is nothing to remove; 1 is S_FALSE.
        if (m_infoBlock == NULL)
            return 1;
        HRESULT Removed = LvxInfo_RemoveProp(&m_infoBlock, ItemPropParents);
        // The header repeats the first parent and the count, so both go to 0 along with the
        // property; IsChildOf reads them before the list.
        PutHeader(this, LvxAtFirstParent, 4, 0);
        PutHeader(this, LvxAtParentCount, 4, 0);
        return Removed;
    }
    LvComPtr<IEnumObj> Parents;
    if (FAILED(pEnumDisp->QueryInterface(IID_IEnumObj, Parents.PutVoid())) || !Parents) {
        *pRes = ERROR_OUTOFMEMORY;
        return S_FALSE;
    }
    // The parents in their order: type, number and title of each.
    struct Parent {
        LONG Type = 0;
        LONG Number = 0;
        BSTR Title = NULL;
        BSTR Handle = NULL;
    };
    std::vector<Parent> Found;
    LONG Result = 0;
    // The source is read to its end before the record is opened, so the edit below works from a
    // finished copy.
    Parents->reset(&Result);
    while (Result == 0) {
        LvComPtr<IDispatch> Got;
        if (FAILED(Parents->Next(&Result, Got.Put())) || !Got)
            break;
        LvComPtr<IItemObj> Item;
        if (SUCCEEDED(Got->QueryInterface(IID_IItemObj, Item.PutVoid())) && Item) {
            Parent P;
            Item->get_TypeNum(&P.Type);
            Item->get_HandleNum(&P.Number);
            Item->get_Title(&P.Title);
            // Only type 16 items have their handle text fetched; for the others Handle stays NULL
            // and the extra property below is not written.
            if (P.Type == 16)
                Item->get_Handle(&P.Handle);
            Found.push_back(P);
        }
    }
    Parents.Reset();

    LONG Status = 0;
    LvxInfoEditor* Editor = m_infoBlock != NULL ? LvxInfoEditor_Open(m_infoBlock) : NULL;
    if (Editor == NULL) {
        Status = ERROR_INTERNAL_ERROR;
    } else {
        LvxProperty* Property = LvxInfoEditor_Insert(Editor, ItemPropParents);
        LvxValueList* Values = Property != NULL ? LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues) : NULL;
        // Old values are dropped first, so the new parents replace the list and do not extend it.
        if (Values != NULL)
            LvxInfoEditor_EmptyValueList(Editor, Values);
        for (const Parent& P : Found) {
            const WCHAR* Title = P.Title != NULL ? P.Title : u"";
            // Setting Values to NULL is the mark of failure for the test after the loop, used
            // again for the handle text below.
            if (Values == NULL || !LvxInfoEditor_AddText(Editor, Values, (WORD)P.Type, (DWORD)P.Number, Title)) {
                Values = NULL;
                break;
            }
            // An item of an unknown class keeps its handle text under its title.
            if (P.Handle != NULL && wcsstr(P.Handle, u"Type16") == NULL && *Title != 0) {
                LvxProperty* Named = LvxInfoEditor_NewProperty(Editor, Title);
                LvxValueList* Text = Named != NULL ? LvxInfoEditor_AddProperty(Editor, Named, LvxGroupValues) : NULL;
                if (Text != NULL)
                    LvxInfoEditor_EmptyValueList(Editor, Text);
                if (Text == NULL || !LvxInfoEditor_AddString(Editor, Text, P.Handle)) {
                    Values = NULL;
                    break;
                }
            }
        }
        // The record is written back only when every parent was added. After a failed addition the
        // edits go away with the editor and m_infoBlock keeps its old list.
        if (Values == NULL || FAILED(LvxInfoEditor_Serialise(Editor, &m_infoBlock)))
            Status = ERROR_OUTOFMEMORY;
        LvxInfoEditor_Close(Editor);
    }
    // Reached on success and failure alike, so no path after the reading may return before it.
    // SysFreeString accepts NULL.
    for (Parent& P : Found) {
        SysFreeString(P.Title);
        SysFreeString(P.Handle);
    }
    if (Status != 0) {
        *pRes = Status;
        return S_FALSE;
    }
    // Set only after the list is written, to keep header and list in step. Parents numbered 12 and
    // 30 give the count 2 and the first parent 12; an empty source gives 0 and 0.
    PutHeader(this, LvxAtParentCount, 4, (DWORD)Found.size());
    PutHeader(this, LvxAtFirstParent, 4, Found.empty() ? 0 : (DWORD)Found.front().Number);
    return S_OK;
}

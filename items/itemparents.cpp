// The item's parent: the primary parent's number in the record's header and
// the parents reference list, read and written by number, type and handle
// text. A version names its parent through its parent item object, rebuilt
// from the hierarchy records (itemhierarchy.cpp).
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemhierarchy.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"

#include <vector>

namespace {

struct ParentRef {
    LONG Type, Number;
};

// The values of the parents property, in their order.
std::vector<ParentRef> ParentsOf(CItemObj* item)
{
    std::vector<ParentRef> Out;
    // A missing parents property and an editor that did not open both end in an empty list. A
    // value whose handle fields cannot be read is skipped, so the list can be shorter than the
    // property.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(item->m_infoBlock);
    LvxProperty* Property = Editor != NULL ? LvxInfoEditor_FindPropertyById(Editor, ItemPropParents) : NULL;
    LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
    for (int I = 0; Values != NULL && I < LvxInfoEditor_ValueCount(Values); I++) {
        int Class = 0;
        DWORD Id = 0;
        const WCHAR* Text = NULL;
        if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, I), &Class, &Id, &Text))
            Out.push_back({(LONG)Class, (LONG)Id});
    }
    if (Editor != NULL)
        LvxInfoEditor_Close(Editor);
    return Out;
}

// The parent's type by the handle rules of the item's own type.
LONG ParentTypeByRules(CItemObj* item)
{
    LVXITEM_NumericHandle Handle((int)GetHeader(item, LvxAtClass, 2), GetHeader(item, LvxAtId, 4));
    return Handle.GetParentType(FALSE);
}

// The first parents value rewritten, or the property made with it alone
// (parent count 1); E_FAIL when it cannot be written.
HRESULT WriteFirstParent(CItemObj* item, LONG type, LONG number, DWORD flags)
{
    // A result of 1 sends this on to make the property. As a success code, 1 would pass a FAILED
    // test, so it is compared by value. The header's first parent number is not written here:
    // put_Parent and put_ParentHandle write it after this succeeds.
    HRESULT Hr = PutReferenceProps(item, NULL, number, ItemPropParents, 0, flags, type);
    if (Hr == 1) {
        Hr = PutReferenceProp(item, u"", number, ItemPropParents, type);
        if (SUCCEEDED(Hr))
            Hr = PutHeader(item, LvxAtParentCount, 4, 1);
    }
    return FAILED(Hr) ? E_FAIL : S_OK;
}

HRESULT GiveTypeName(LONG type, BSTR* out)
{
    // A type of 0 or below gives an allocated empty string, not NULL, so a NULL result means that
    // memory was short.
    LVXITEM_NumericHandleOfCustomClass Class(type);
    *out = SysAllocString(type > 0 ? Class.GetClassName() : u"");
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// The class number of a handle class text: a built-in or custom class, else
// ItemClassUnknown.
int ClassOfText(const WCHAR* text)
{
    LVXITEM_StringHandleOfCustomClass Handle(text);
    return Handle.GetType();
}

// A change made on a version's parent item object, which is then stored
// back as its parent; E_FAIL when the parent cannot be had.
template <class Change> HRESULT ChangeVersionParent(CItemObj* item, Change change)
{
    LvComPtr<IDispatch> Parent;
    CItemObj* Own = NULL;
    // Own is used without a reference of its own, so it is good only while Parent is held. A
    // change that fails on it is not stored back.
    LV_RETURN_HR_IF(E_FAIL, FAILED(item->get_ParentItemObject(Parent.Put())) ||
                                (Own = LvOwnItemOf(Parent.Get())) == NULL);
    HRESULT Hr = change(Own);
    if (SUCCEEDED(Hr))
        Hr = item->put_ParentItemObject(Parent.Get());
    return Hr;
}

}  // namespace

HRESULT CItemObj::put_Parent(LONG newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // An unchanged number returns before the list is looked at, so no parents property is made or
    // rewritten for it.
    if ((LONG)GetHeader(this, LvxAtFirstParent, 4) == newVal)
        return S_FALSE;
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    std::vector<ParentRef> Parents = ParentsOf(this);
    HRESULT Hr = S_OK;
    // A single parent has its value rewritten in place. The 0 passed as type is no new type, since
    // ItemRefTypeGiven is left out.
    if (Parents.size() == 1) {
        Hr = WriteFirstParent(this, 0, newVal, ItemRefNumberGiven);
    } else if (Parents.size() > 1 && Type != 4 && Type != 11 && Type != 12) {
        // Of several parents, the primary one is one of them.
        bool Known = false;
        for (const ParentRef& P : Parents)
            Known = Known || P.Number == newVal;
        // With parents 100 and 200, a new value of 200 changes just the header's number below,
        // while 300 is refused and nothing is written. Items of type 4, 11 and 12 skip this test.
        if (!Known)
            return E_INVALIDARG;
    } else if (Parents.empty()) {
        Hr = WriteFirstParent(this, ParentTypeByRules(this), newVal, ItemRefTypeGiven | ItemRefNumberGiven);
    }
    if (FAILED(Hr))
        return E_FAIL;
    // The header comes last: a list that could not be written has already returned and leaves the
    // old primary parent standing.
    return SUCCEEDED(PutHeader(this, LvxAtFirstParent, 4, (DWORD)newVal)) ? S_OK : E_FAIL;
}

HRESULT CItemObj::get_ParentHandleNum(LONG* pVal)
{
    if (pVal != NULL && m_infoBlock != NULL && GetHeader(this, LvxAtClass, 2) == 4)
        return get_HandleNum(pVal);
    return get_Parent(pVal);
}

HRESULT CItemObj::put_ParentHandleNum(LONG newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (GetHeader(this, LvxAtClass, 2) != 4)
        return put_Parent(newVal);
    // For class 4 the number is kept twice: on the item itself, where get_ParentHandleNum reads
    // it, and on the parent item object.
    HRESULT Hr = put_HandleNum(newVal);
    if (FAILED(Hr))
        return Hr;
    return ChangeVersionParent(this, [&](CItemObj* parent) { return parent->put_HandleNum(newVal); });
}

HRESULT CItemObj::get_ParentTypeNum(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = 0;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // The sources for class 4, in order: the custom class text, the class of the parent item
    // object, then 3 with S_FALSE to mark a default. A text that names no class falls through to
    // the parent object.
    if (GetHeader(this, LvxAtClass, 2) == 4) {
        const WCHAR* Custom = NULL;
        if (LvxInfo_GetString(m_infoBlock, u"LVClient CustomDoc", &Custom) == 0 && Custom != NULL && *Custom != 0) {
            int Class = ClassOfText(Custom);
            if (Class != ItemClassUnknown) {
                *pVal = Class;
                return S_OK;
            }
        }
        LvComPtr<IDispatch> Parent;
        CItemObj* Own = NULL;
        if (SUCCEEDED(get_ParentItemObject(Parent.Put())) && (Own = LvOwnItemOf(Parent.Get())) != NULL)
            *pVal = (LONG)GetHeader(Own, LvxAtClass, 2);
        Parent.Reset();
        if (*pVal != 0)
            return S_OK;
        *pVal = 3;
        return S_FALSE;
    }
    std::vector<ParentRef> Parents = ParentsOf(this);
    if (!Parents.empty() && Parents[0].Type != ItemClassUnknown) {
        *pVal = Parents[0].Type;
        return S_OK;
    }
    LONG Rules = ParentTypeByRules(this);
    // A class from the rules that is negative or above ItemClassCustomBase is not given out; 2
    // with S_FALSE tells the caller that the type is a default.
    if (Rules > ItemClassCustomBase || Rules < 0) {
        *pVal = 2;
        return S_FALSE;
    }
    *pVal = Rules;
    return S_OK;
}

HRESULT CItemObj::put_ParentTypeNum(LONG newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (GetHeader(this, LvxAtClass, 2) == 4)
        return ChangeVersionParent(this, [&](CItemObj* parent) { return parent->put_TypeNum(newVal); });
    // The header's number goes along although the flags name the type alone, because a property
    // made anew needs both.
    return WriteFirstParent(this, newVal, (LONG)GetHeader(this, LvxAtFirstParent, 4), ItemRefTypeGiven);
}

HRESULT CItemObj::get_ParentHandle(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Type = 0, Number = 0;
    HRESULT Hr = get_ParentTypeNum(&Type);
    get_ParentHandleNum(&Number);
    // Without a number or a known type, the custom class text stands in for the handle and is
    // returned as it is.
    if ((Number == 0 || Type == ItemClassUnknown)) {
        const WCHAR* Custom = NULL;
        if (LvxInfo_GetString(m_infoBlock, u"LVClient CustomDoc", &Custom) == 0 && Custom != NULL && *Custom != 0) {
            *pVal = SysAllocString(Custom);
            return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
        }
    }
    LVHandleStringT Text((int)Type, (DWORD)Number);
    *pVal = SysAllocString(Text.GetText() != NULL ? Text.GetText() : u"");
    // Hr is S_OK or S_FALSE here, since both failures of get_ParentTypeNum are ruled out above.
    // S_FALSE tells that the type in the handle is a default.
    return *pVal == NULL ? E_OUTOFMEMORY : Hr;
}

HRESULT CItemObj::put_ParentHandle(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Own = (LONG)GetHeader(this, LvxAtClass, 2);
    if (Own == ItemClassUnknown)
        return E_INVALIDARG;
    int Class = ItemClassNone, Id = -1;
    HandleParseCursor Cursor = {newVal != NULL ? newVal : u"", FALSE, FALSE};
    LVXITEM_StringHandle_ParseClass(Cursor, &Class, &Id, NULL);
    // Class starts as ItemClassNone, so a text from which the parser sets no class is refused
    // before anything is written.
    if (Class == ItemClassNone)
        return E_INVALIDARG;
    if (LvIsInsideDocument(Own)) {
        // These two setters take an item of class 4 to its parent item object. If the type cannot
        // be set, the number is left alone.
        HRESULT Hr = put_ParentTypeNum(Class);
        return SUCCEEDED(Hr) ? put_ParentHandleNum(Id) : Hr;
    }
    // The first parent is replaced outright, type and number together, without put_Parent's test
    // that the number is already among several parents.
    HRESULT Hr = WriteFirstParent(this, Class, Id, ItemRefTypeGiven | ItemRefNumberGiven);
    if (SUCCEEDED(Hr))
        Hr = PutHeader(this, LvxAtFirstParent, 4, (DWORD)Id);
    return FAILED(Hr) ? E_FAIL : S_OK;
}

HRESULT CItemObj::get_ParentType(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    LONG Type = 0;
    HRESULT Hr = get_ParentTypeNum(&Type);
    if (FAILED(Hr))
        return Hr;
    // The S_FALSE of a default type passes the test above but is not handed on: the caller gets
    // GiveTypeName's result.
    return GiveTypeName(Type, pVal);
}

HRESULT CItemObj::put_ParentType(BSTR newVal)
{
    return put_ParentTypeNum(ClassOfText(newVal));
}

HRESULT CItemObj::get_typeId(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    return GiveTypeName((LONG)GetHeader(this, LvxAtClass, 2), pVal);
}

HRESULT CItemObj::put_typeId(BSTR newVal)
{
    return put_TypeNum(ClassOfText(newVal));
}

HRESULT CItemObj::get_BaseType(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    LONG Base = 0;
    HRESULT Hr = get_BaseTypeNum(&Base);
    if (FAILED(Hr))
        return Hr;
    return GiveTypeName(Base, pVal);
}

HRESULT CItemObj::put_BaseType(BSTR newVal)
{
    int Class = ClassOfText(newVal);
    if (Class == ItemClassUnknown)
        return E_INVALIDARG;
    return put_BaseTypeNum(Class);
}

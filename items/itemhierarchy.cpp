// The item's parent and container as item objects. The items inside a
// document (versions, version objects, renditions, content elements) keep
// the packed records of their ancestors as the local properties
// "LvxHier <level>", so that they rebuild the chain up to the collection
// without asking the server; every other item finds its container among
// its parents list or makes it from the handle rules.
#include "items/enumobj.h"
#include "items/gatewayrequest.h"
#include "items/itembinding.h"
#include "items/itemcompare.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemhierarchy.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

#include <cstdio>
#include <cstring>

namespace {

// The document hierarchy, from the collection down.
const LONG Levels[] = {2, 3, 4, 12, 11, 18};
constexpr int LevelCount = sizeof(Levels) / sizeof(Levels[0]);

int LevelOf(LONG type)
{
    for (int I = 0; I < LevelCount; I++)
        if (Levels[I] == type)
            return I;
    return -1;
}

LONG OwnType(CItemObj* item) { return (LONG)GetHeader(item, LvxAtClass, 2); }

LvBstr RecordName(int level)
{
    char Name[16];
    snprintf(Name, sizeof(Name), "LvxHier %d", level);
    std::u16string Text(Name, Name + strlen(Name));
    return LvBstr(Text.c_str());
}

// S_OK with the stored record as a byte array; S_FALSE when there is none.
HRESULT ReadRecord(CItemObj* item, int level, VARIANT* record)
{
    VariantInit(record);
    LvBstr Name = RecordName(level);
    HRESULT Hr = item->get_CustomProp(Name.Bstr, 0, record);
    if (Hr != S_OK || record->vt != (VT_ARRAY | VT_UI1)) {
        VariantClear(record);
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    return S_OK;
}

HRESULT WriteRecord(CItemObj* item, int level, VARIANT record)
{
    LvBstr Name = RecordName(level);
    return item->put_CustomProp(Name.Bstr, 0, record);
}

// The record of another item as a byte array.
HRESULT RecordOf(IItemObj* item, VARIANT* record)
{
    VariantInit(record);
    return item->GetPropStruct(record);
}

HRESULT CopyRecord(CItemObj* from, CItemObj* to, int level)
{
    LvVariant Record;
    HRESULT Hr = ReadRecord(from, level, Record.Put());
    if (Hr == S_OK)
        Hr = WriteRecord(to, level, Record.Value);
    return FAILED(Hr) ? Hr : S_OK;
}

// A new item loaded from a stored record and bound like the item.
HRESULT ItemFromRecord(CItemObj* item, int level, CItemObj** out)
{
    *out = NULL;
    LvVariant Record;
    if (ReadRecord(item, level, Record.Put()) != S_OK)
        return E_FAIL;
    LvComPtr<CItemObj> Made;
    LV_RETURN_IF_FAILED(LvNewBoundItem(item, Made.Put()));
    LONG Status = 0;
    LV_RETURN_HR_IF(E_FAIL, Made->SetPropStruct(Record.Value, &Status) != S_OK);
    *out = Made.Detach();
    return S_OK;
}

// Hands the item's reference to the caller.
HRESULT GiveItem(LvComPtr<CItemObj>& item, IDispatch** out)
{
    *out = static_cast<IItemObj*>(item.Detach());
    return S_OK;
}

// The items of the parents list; none when it cannot be had.
LvComPtr<IEnumObj> ParentsList(CItemObj* item)
{
    LvComPtr<IDispatch> Made;
    LvComPtr<IEnumObj> List;
    if (FAILED(item->EnumObjects(1, Made.Put())) || !Made || FAILED(Made.As(IID_IEnumObj, &List)))
        List.Reset();
    return List;
}

// The first item of a list; none for an empty list.
LvComPtr<IItemObj> FirstOf(IEnumObj* list)
{
    LONG Result = 0;
    LvComPtr<IDispatch> Got;
    LvComPtr<IItemObj> Item;
    if (FAILED(list->reset(&Result)) || Result != 0 || FAILED(list->Next(&Result, Got.Put())) || !Got ||
        FAILED(Got.As(IID_IItemObj, &Item)))
        Item.Reset();
    return Item;
}

HRESULT AttachList(CItemObj* item, IEnumObj* list)
{
    LONG Status = 0;
    HRESULT Hr = item->AttachParents(list, &Status);
    return Hr == S_OK ? S_OK : E_FAIL;
}

// The item that stands for the container of an item outside a document:
// its type and number by the handle rules, a server's top collection
// named after the server.
HRESULT NewContainer(CItemObj* item, LONG type, LONG number, IDispatch** out)
{
    LvComPtr<CItemObj> Made;
    LV_RETURN_IF_FAILED(LvNewBoundItem(item, Made.Put()));
    Made->put_TypeNum(type);
    Made->put_HandleNum(number);
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    if ((type == 1 || type == 2) && number == 0 && SUCCEEDED(GetServerMap(item, Server.Put(), &Error)) &&
        Server) {
        LvVariant Value;
        if (Dispatch_GetProperty(Server.Get(), u"Name", VT_BSTR, Value.Put()) == S_OK)
            Made->put_Title(Value.Value.bstrVal);
        // The number first: a changed number empties the name, a plain name keeps the number.
        if (Dispatch_GetProperty(Server.Get(), u"UserHandle", VT_I4, Value.Put()) == S_OK)
            Made->put_UserNum(Value.Value.lVal);
        if (Dispatch_GetProperty(Server.Get(), u"UserName", VT_BSTR, Value.Put()) == S_OK)
            Made->put_User(Value.Value.bstrVal);
    }
    return GiveItem(Made, out);
}

}  // namespace

bool LvIsInsideDocument(LONG type) { return type == 4 || type == 11 || type == 12 || type == 18; }

HRESULT LvNewBoundItem(CItemObj* item, CItemObj** out)
{
    *out = NULL;
    LvComPtr<CItemObj> Made;
    Made.Attach(new (std::nothrow) CItemObj);
    if (!Made || Made->m_infoBlock == NULL)
        return E_OUTOFMEMORY;
    CopyServerBinding(item, static_cast<IItemObj*>(Made.Get()));
    *out = Made.Detach();
    return S_OK;
}

// The parent put first in the item's parents, its primary parent kept.
static HRESULT AttachFirstParent(CItemObj* item, IItemObj* parent)
{
    LvComPtr<IEnumObj> List = ParentsList(item);
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, List.Get());
    LONG Count = (LONG)GetHeader(item, LvxAtParentCount, 4);
    DWORD Before = GetHeader(item, LvxAtFirstParent, 4);
    LONG Status = 0;
    HRESULT Hr = List->Attach(parent, &Status);
    if (SUCCEEDED(Hr))
        Hr = AttachList(item, List.Get());
    List.Reset();
    if (SUCCEEDED(Hr) && Count > 0)
        PutHeader(item, LvxAtFirstParent, 4, Before);
    return Hr;
}

// The parent of an item inside a document, rebuilt from its ancestors'
// records (the nearest above the parent becoming the parent's first
// parent).
static HRESULT GetParentItemFromHierarchy(CItemObj* item, IDispatch** parent)
{
    *parent = NULL;
    LONG Type = OwnType(item);
    int Level = LevelOf(Type);
    if (Level < 1)
        return E_UNEXPECTED;
    LvComPtr<CItemObj> Made;
    LvComPtr<IItemObj> First;
    if (LvItemNumber(item, &CItemObj::get_BaseTypeNum) != 4) {
        if (LvComPtr<IEnumObj> List = ParentsList(item))
            First = FirstOf(List.Get());
    }
    if (First) {
        Made.Assign(LvOwnItemOf(First.Get()));
        LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Made.Get());
    } else {
        LV_RETURN_IF_FAILED(LvNewBoundItem(item, Made.Put()));
        const WCHAR* Custom = NULL;
        if (LvxInfo_GetString(item->m_infoBlock, u"LVClient CustomDoc", &Custom) == 0 && Custom != NULL &&
            *Custom != 0) {
            LvBstr Handle(Custom);
            Made->put_Handle(Handle.Bstr);
        } else {
            LVXITEM_NumericHandle Rules((int)Type, GetHeader(item, LvxAtId, 4));
            Made->put_TypeNum(Rules.GetParentType(FALSE));
            if (Type == 4)
                Made->put_HandleNum((LONG)GetHeader(item, LvxAtId, 4));
        }
    }
    // The parent's own record, then the records above it, the nearest of
    // them becoming the parent's first parent.
    HRESULT Hr = S_OK;
    {
        LvVariant Record;
        LONG Status = 0;
        if (ReadRecord(item, Level - 1, Record.Put()) == S_OK && Made->SetPropStruct(Record.Value, &Status) != S_OK)
            Hr = E_FAIL;
    }
    for (int J = 0; SUCCEEDED(Hr) && J < Level - 1; J++)
        Hr = CopyRecord(item, Made.Get(), J);
    if (SUCCEEDED(Hr) && Level >= 2) {
        LvComPtr<CItemObj> Above;
        if (SUCCEEDED(ItemFromRecord(item, Level - 2, Above.Put())))
            Hr = AttachFirstParent(Made.Get(), static_cast<IItemObj*>(Above.Get()));
    }
    LV_RETURN_IF_FAILED(Hr);
    if (First)
        CopyServerBinding(item, static_cast<IItemObj*>(Made.Get()));
    return GiveItem(Made, parent);
}

// The records of the parent and its ancestors stored into the item,
// the parent as its one parent; E_INVALIDARG when the item's type is
// not the level below the parent's.
static HRESULT SetParentItemHierarchy(CItemObj* item, IItemObj* parent)
{
    LONG Own = OwnType(item);
    LONG Type = 0;
    if (FAILED(parent->get_BaseTypeNum(&Type)))
        parent->get_TypeNum(&Type);
    auto WriteCustomDoc = [&]() {
        LvBstr Handle;
        HRESULT Hr = parent->get_Handle(Handle.Put());
        if (SUCCEEDED(Hr))
            Hr = LvxInfo_SetProperty(u"LVClient CustomDoc", Handle.Get() != NULL ? Handle.Get() : u"", LvxTypeString,
                                     &item->m_infoBlock);
        return SUCCEEDED(Hr) ? S_OK : E_INVALIDARG;
    };
    if (Type == ItemClassUnknown)
        return WriteCustomDoc();
    if (Type > ItemClassCustomBase) {
        switch (Own) {
        case 4: Type = 3; break;
        case 12: Type = 4; break;
        case 11: Type = 12; break;
        case 18: Type = 11; break;
        default: return WriteCustomDoc();
        }
    }
    int ParentLevel = LevelOf(Type);
    if (ParentLevel < 0 || ParentLevel == LevelCount - 1 || Levels[ParentLevel + 1] != Own)
        return E_INVALIDARG;
    LvComPtr<CEnumObj> Parents;
    Parents.Attach(new (std::nothrow) CEnumObj);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Parents.Get());
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = (LONG)EnumAttachByReference;
    LvComPtr<IDispatch> Attached;
    HRESULT Hr = Parents->Attach2(parent, Flags, Attached.Put());
    if (Hr == E_INVALIDARG) {
        // A parent that lies in a list already (an entry of a document's
        // tree) is held as a copy: the records below still have to be kept.
        Flags.lVal = 0;
        Hr = Parents->Attach2(parent, Flags, Attached.Put());
    }
    if (SUCCEEDED(Hr))
        Hr = AttachList(item, Parents.Get());
    Parents.Reset();
    LV_RETURN_IF_FAILED(Hr);
    CItemObj* Source = LvOwnItemOf(parent);
    for (int J = 0; SUCCEEDED(Hr) && J <= ParentLevel; J++) {
        VARIANT Record;
        VariantInit(&Record);
        if (J == ParentLevel) {
            Hr = RecordOf(parent, &Record);
        } else if (J == 0) {
            LvComPtr<IDispatch> Container;
            LvComPtr<IItemObj> ContainerItem;
            Hr = parent->get_ContainerItemObject(Container.Put());
            if (SUCCEEDED(Hr))
                Hr = Container.Get() != NULL ? Container->QueryInterface(IID_IItemObj, ContainerItem.PutVoid())
                                         : E_UNEXPECTED;
            if (SUCCEEDED(Hr))
                Hr = RecordOf(ContainerItem.Get(), &Record);
        } else if (Source != NULL) {
            Hr = ReadRecord(Source, J, &Record) == S_OK ? S_OK : S_FALSE;
        } else {
            Hr = S_FALSE;
        }
        if (Hr == S_OK)
            Hr = WriteRecord(item, J, Record);
        else if (Hr == S_FALSE)
            Hr = S_OK;
        VariantClear(&Record);
    }
    if (FAILED(Hr))
        return Hr;
    if (Own == 4) {
        LONG Number = 0;
        parent->get_HandleNum(&Number);
        return item->put_HandleNum(Number);
    }
    return S_OK;
}

HRESULT FindAncestorOfType(CItemObj* item, LONG type, IItemObj** result)
{
    *result = NULL;
    LONG Own = OwnType(item);
    if (Own == type) {
        item->AddRef();
        *result = static_cast<IItemObj*>(item);
        return S_OK;
    }
    if (Own != 3 && Own != 4 && Own != 11 && Own != 12)
        return E_FAIL;
    LvComPtr<IDispatch> Parent;
    CItemObj* Up = NULL;
    if (FAILED(item->get_ParentItemObject(Parent.Put())) || (Up = LvOwnItemOf(Parent.Get())) == NULL)
        return E_UNEXPECTED;
    return FindAncestorOfType(Up, type, result);
}

HRESULT FindDescendantOfType(CItemObj* item, LONG type, IItemObj** result)
{
    *result = NULL;
    LONG Own = OwnType(item);
    if (Own == type) {
        item->AddRef();
        *result = static_cast<IItemObj*>(item);
        return S_OK;
    }
    if (Own != 3 && Own != 4 && Own != 11 && Own != 12 && Own != 18)
        return E_FAIL;
    LvComPtr<IDispatch> Child;
    CItemObj* Down = NULL;
    if (FAILED(item->CreateObject(NULL, Child.Put())) || (Down = LvOwnItemOf(Child.Get())) == NULL)
        return E_UNEXPECTED;
    return FindDescendantOfType(Down, type, result);
}

HRESULT CItemObj::get_ParentItemObject(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (LvIsInsideDocument(OwnType(this)))
        return GetParentItemFromHierarchy(this, pVal);
    return get_ContainerItemObject(pVal);
}

HRESULT CItemObj::put_ParentItemObject(IDispatch* newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (!LvIsInsideDocument(OwnType(this)))
        return put_ContainerItemObject(newVal);
    LvComPtr<IItemObj> Parent;
    if (newVal == NULL || FAILED(newVal->QueryInterface(IID_IItemObj, Parent.PutVoid())))
        return E_INVALIDARG;
    return SetParentItemHierarchy(this, Parent.Get());
}

HRESULT CItemObj::get_ContainerItemObject(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (LvIsInsideDocument(OwnType(this))) {
        LvComPtr<CItemObj> Made;
        HRESULT Hr = ItemFromRecord(this, 0, Made.Put());
        return SUCCEEDED(Hr) ? GiveItem(Made, pVal) : Hr;
    }
    LONG Type = 0;
    get_ParentTypeNum(&Type);
    LONG Number = (LONG)GetHeader(this, LvxAtFirstParent, 4);
    if (Number == -1 && Type == 2) {
        Number = 0;
        Type = 1;
        put_Parent(0);
        put_ParentTypeNum(1);
    }
    if (LvComPtr<IEnumObj> List = ParentsList(this)) {
        LONG Result = 0;
        IItemObj* Found = NULL;
        List->reset(&Result);
        while (Found == NULL && Result == 0) {
            LvComPtr<IDispatch> Got;
            if (FAILED(List->Next(&Result, Got.Put())) || Got.Get() == NULL)
                break;
            LvComPtr<IItemObj> Item;
            if (FAILED(Got->QueryInterface(IID_IItemObj, Item.PutVoid())))
                continue;
            LONG ItemType = 0, ItemNumber = 0;
            Item->get_TypeNum(&ItemType);
            Item->get_HandleNum(&ItemNumber);
            bool SameType = ItemType == Type || (Number == 0 && (ItemType == 1 || ItemType == 2) &&
                                                 (Type == 1 || Type == 2));
            if (ItemNumber == Number && SameType) {
                Found = Item.Detach();
            }
        }
        List.Reset();
        if (Found != NULL) {
            *pVal = Found;
            return S_OK;
        }
    }
    return NewContainer(this, Type, Number, pVal);
}

HRESULT CItemObj::put_ContainerItemObject(IDispatch* newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LvComPtr<IItemObj> Given;
    if (newVal == NULL || FAILED(newVal->QueryInterface(IID_IItemObj, Given.PutVoid())))
        return E_INVALIDARG;
    if (LvIsInsideDocument(OwnType(this))) {
        LvVariant Record;
        HRESULT Hr = RecordOf(Given.Get(), Record.Put());
        if (SUCCEEDED(Hr))
            Hr = WriteRecord(this, 0, Record.Value);
        return Hr;
    }
    LONG GivenNumber = 0;
    Given->get_HandleNum(&GivenNumber);
    LvComPtr<IEnumObj> List = ParentsList(this);
    if (!List) {
        LvComPtr<CEnumObj> Made;
        Made.Attach(new (std::nothrow) CEnumObj);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
        LONG Status = 0;
        HRESULT Hr = Made->Attach(newVal, &Status);
        if (SUCCEEDED(Hr))
            Hr = AttachList(this, Made.Get());
        Made.Reset();
        return FAILED(Hr) ? E_UNEXPECTED : S_OK;
    }
    // The given item replaces an equal first parent, or goes to the front;
    // an equal parent further back leaves the list.
    bool First = true, Refreshed = false;
    LONG Result = 0;
    List->reset(&Result);
    while (Result == 0) {
        LvComPtr<IDispatch> Got;
        if (FAILED(List->Next(&Result, Got.Put())) || Got.Get() == NULL)
            break;
        CItemObj* Item = LvOwnItemOf(Got.Get());
        LONG Compared = 1;
        if (Item != NULL && SUCCEEDED(CompareKeys(Item, &Compared, 3, Given.Get())) && Compared == 0) {
            if (First) {
                LONG Copied = 0;
                Given->CopyTo(static_cast<IItemObj*>(Item), 0, &Copied);
                Refreshed = true;
            } else {
                LONG Removed = 0;
                List->RemoveItem(Got.Get(), &Removed);
            }
        }
        First = false;
    }
    HRESULT Hr = S_OK;
    if (!Refreshed) {
        VARIANT Flags;
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        Flags.lVal = (LONG)EnumAttachAtPosition;
        LONG Reset = 0;
        List->reset(&Reset);
        LvComPtr<IDispatch> Attached;
        Hr = List->Attach2(newVal, Flags, Attached.Put());
    }
    if (SUCCEEDED(Hr))
        Hr = AttachList(this, List.Get());
    List.Reset();
    if (SUCCEEDED(Hr))
        PutHeader(this, LvxAtFirstParent, 4, (DWORD)GivenNumber);
    return Hr;
}

// The item enumerator: its chain, the walk with its position, and the
// members that add, find, copy and remove items.
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"

#include "items/itemlock.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

// A server map, which hands out the item object of its folder.
#include "lvservermap.h"

#include <new>

namespace {

// The references property, written back from a bound reference list.
constexpr DWORD ReferencesProp = 0x800;

// The type a new item of a list takes from its owner's base type.
LONG ChildTypeOf(LONG ownerBaseType)
{
    // Owner base type 2 gives child type 3, and so does 19. An owner that is not listed gives -1,
    // on which PrepareFromOwner leaves the new item's type alone.
    static const struct {
        LONG Owner;
        LONG Child;
    } Types[] = {
        {1, 2}, {2, 3}, {19, 3}, {3, 12}, {4, 12}, {12, 11}, {11, 18}, {5, 10}, {6, 8}, {15, 14},
    };
    for (const auto& T : Types)
        if (T.Owner == ownerBaseType)
            return T.Child;
    return -1;
}

void ReadTypeAndHandle(IItemObj* item, LONG* type, LONG* handle)
{
    *type = 0;
    *handle = 0;
    item->get_TypeNum(type);
    item->get_HandleNum(handle);
}

}  // namespace

// An enumerator passed in is kept alive by a reference. RecordOwner may later point m_ownerEnum at
// this object itself without taking one, which is why the destructor tells the two cases apart.
CEnumObj::CEnumObj(CEnumObj* ownerEnum)
    : m_state(0), m_position(NULL), m_count(0), m_head(NULL), m_tail(NULL), m_ownerItem(NULL),
      m_ownerEnum(ownerEnum), m_flags(0)
{
    if (m_ownerEnum != NULL)
        m_ownerEnum->AddRef();
}

CEnumObj::CEnumObj(CItemObj* owner, bool countOwner) : CEnumObj()
{
    // EnumOwnerCounted records whether the owner was referenced. Without it m_ownerItem is a bare
    // pointer, and the owner has to detach the list before it goes away.
    m_ownerItem = owner;
    if (owner != NULL && countOwner) {
        owner->AddRef();
        m_state |= EnumOwnerCounted;
    }
}

CEnumObj::~CEnumObj()
{
    // The chain is released first, while a counted owner is still held. An m_ownerEnum equal to
    // this carries no reference and must not be released.
    ReleaseAll();
    DetachOwner();
    if (m_ownerEnum != NULL && m_ownerEnum != this)
        m_ownerEnum->Release();
}

CEnumObj* CEnumObj::CEnumObjForItem(CItemObj* owner, bool countOwner)
{
    return new (std::nothrow) CEnumObj(owner, countOwner);
}

// The reference moves from one slot to the other, so no count changes and the source ends up NULL.
// The replaced list is detached before its release because someone else may still hold it. The
// moved list gets its new owner as a bare pointer: DetachOwner has just cleared EnumOwnerCounted.
void CEnumObj::MoveList(IUnknown*& to, IUnknown*& from, CItemObj* owner)
{
    LvItemLockHolder Lock;
    if (to != NULL) {
        FromList(to)->DetachOwner();
        to->Release();
    }
    to = from;
    from = NULL;
    CEnumObj* Moved = FromList(to);
    if (Moved != NULL) {
        Moved->DetachOwner();
        Moved->m_ownerItem = owner;
    }
}

HRESULT CEnumObj::QueryInterface(REFIID riid, void** ppvObject)
{
    return MyIDispatchImpl2<IEnumObj, IID_IEnumObj, LIBID_LVITEMCATLib, IID_IItemObj>::QueryInterface(riid, ppvObject);
}

ULONG CEnumObj::AddRef() { return MyIDispatchImpl2<IEnumObj, IID_IEnumObj, LIBID_LVITEMCATLib, IID_IItemObj>::AddRef(); }

ULONG CEnumObj::Release()
{
    return MyIDispatchImpl2<IEnumObj, IID_IEnumObj, LIBID_LVITEMCATLib, IID_IItemObj>::Release();
}

BOOL CEnumObj::FindInterface(REFIID riid, void** out)
{
    // IPersistStream derives from IPersist, so one pointer answers both.
    if (riid == IID_IPersist || riid == IID_IPersistStream) {
        *out = static_cast<IPersistStream*>(this);
        return TRUE;
    }
    return MyIDispatchImpl2<IEnumObj, IID_IEnumObj, LIBID_LVITEMCATLib, IID_IItemObj>::FindInterface(riid, out);
}

HRESULT CEnumObj::GetClassID(CLSID* pClassID)
{
    if (pClassID == NULL)
        return E_POINTER;
    *pClassID = CLSID_ItemCat;
    return S_OK;
}

CItemObj* CEnumObj::ItemOf(IUnknown* object)
{
    // The list or its owner keeps the item alive; the answer holds no reference.
    LvComPtr<IItemObj> Item;
    // The cast below is right only for a CItemObj, so IID_IItemObjFormer1 is asked for rather than
    // IID_IItemObj. Attach takes NULL to mean a foreign object and then tries it as a server map.
    if (object == NULL || FAILED(object->QueryInterface(IID_IItemObjFormer1, Item.PutVoid())) || !Item)
        return NULL;
    return static_cast<CItemObj*>(Item.Get());
}

// Takes over the caller's reference: there is no AddRef here, and UnlinkItem or ReleaseAll makes
// the matching Release. Raising m_inUse is what makes the item visible to FirstLive and NextLive.
// InsertAtPosition and GetNode get here with the lock already held, so the same thread must be
// able to take it again.
void CEnumObj::AppendItem(CItemObj* item)
{
    LvItemLockHolder Lock;
    item->m_previousItem = m_tail;
    item->m_nextItem = NULL;
    if (m_tail != NULL)
        m_tail->m_nextItem = item;
    else
        m_head = item;
    m_tail = item;
    item->m_inUse++;
    m_count++;
}

// Puts the item before the current position, or before the head when there is none, and makes it
// the new position. With A, C and the position on C, inserting B gives A, B, C with the position
// on B, so Next returns B first and a further insert lands before B. The reference is taken over
// as in AppendItem.
void CEnumObj::InsertAtPosition(CItemObj* item)
{
    LvItemLockHolder Lock;
    CItemObj* Before = m_position != NULL ? m_position : m_head;
    if (Before == NULL) {
        AppendItem(item);
    } else {
        item->m_nextItem = Before;
        item->m_previousItem = Before->m_previousItem;
        if (Before->m_previousItem != NULL)
            Before->m_previousItem->m_nextItem = item;
        Before->m_previousItem = item;
        if (Before == m_head)
            m_head = item;
        item->m_inUse++;
        m_count++;
    }
    m_position = item;
}

// The item must be in this chain, since m_count drops in any case.
void CEnumObj::UnlinkItem(CItemObj* item)
{
    {
        LvItemLockHolder Lock;
        if (m_head == item)
            m_head = item->m_nextItem;
        if (m_tail == item)
            m_tail = item->m_previousItem;
        // Has to come before the links are cleared, because NextLive reads item->m_nextItem. If
        // the position was on the removed item, the walk goes on at the next live one.
        if (m_position == item)
            m_position = NextLive(item);
        if (item->m_previousItem != NULL)
            item->m_previousItem->m_nextItem = item->m_nextItem;
        if (item->m_nextItem != NULL)
            item->m_nextItem->m_previousItem = item->m_previousItem;
        item->m_previousItem = NULL;
        item->m_nextItem = NULL;
        if (item->m_inUse > 0)
            item->m_inUse--;
        m_count--;
    }
    // Gives up the chain's reference, possibly the last one, so the item must not be touched
    // afterwards unless the caller holds its own.
    item->Release();
}

void CEnumObj::ReleaseAll()
{
    CItemObj* Item;
    {
        LvItemLockHolder Lock;
        // The chain is taken off the list under the lock, and the items are released after it.
        // Whatever a release sets off already finds an empty list.
        Item = m_head;
        m_head = NULL;
        m_tail = NULL;
        m_position = NULL;
        m_count = 0;
    }
    while (Item != NULL) {
        // Read before the release, which may destroy the item together with its link.
        CItemObj* Next = Item->m_nextItem;
        Item->m_previousItem = NULL;
        Item->m_nextItem = NULL;
        if (Item->m_inUse > 0)
            Item->m_inUse--;
        Item->Release();
        Item = Next;
    }
}

void CEnumObj::DetachOwner()
{
    CItemObj* Owner = m_ownerItem;
    // The member is cleared before the release, so a release that destroys the owner and leads
    // back here finds no owner left. A second call does nothing.
    m_ownerItem = NULL;
    if (Owner != NULL && (m_state & EnumOwnerCounted))
        Owner->Release();
    m_state &= ~EnumOwnerCounted;
}

// An item whose m_inUse is 0 can still be linked; the walk, the count and the searches pass over
// it.
CItemObj* CEnumObj::FirstLive() const
{
    CItemObj* Item = m_head;
    while (Item != NULL && Item->m_inUse == 0)
        Item = Item->m_nextItem;
    return Item;
}

CItemObj* CEnumObj::NextLive(CItemObj* item) const
{
    CItemObj* Next = item->m_nextItem;
    while (Next != NULL && Next->m_inUse == 0)
        Next = Next->m_nextItem;
    return Next;
}

CItemObj* CEnumObj::SecondItem() const
{
    CItemObj* First = FirstLive();
    return First != NULL ? NextLive(First) : NULL;
}

// An item that is not in this chain gives S_FALSE and changes nothing. The item only moves within
// the chain, so m_count, m_inUse and the references stay as they are.
HRESULT CEnumObj::SetPreferred(CItemObj* item)
{
    LvItemLockHolder Lock;
    bool Linked = false;
    for (CItemObj* At = m_head; At != NULL; At = At->m_nextItem)
        Linked = Linked || At == item;
    if (!Linked)
        return S_FALSE;
    // The chosen item's own links are cut; the others close up behind it.
    if (item->m_previousItem != NULL)
        item->m_previousItem->m_nextItem = item->m_nextItem;
    if (item->m_nextItem != NULL)
        item->m_nextItem->m_previousItem = item->m_previousItem;
    if (m_tail == item && item->m_previousItem != NULL)
        m_tail = item->m_previousItem;
    if (m_head != item) {
        item->m_nextItem = m_head;
        m_head->m_previousItem = item;
    }
    item->m_previousItem = NULL;
    m_head = item;
    return S_OK;
}

void CEnumObj::PrepareFromOwner(CItemObj* item)
{
    // Items of a bound reference list are no children of the owner, so they do not get its child
    // type, parent or server binding.
    if (m_ownerItem == NULL || (m_state & EnumBoundReferences))
        return;
    LONG Base = 0;
    m_ownerItem->get_BaseTypeNum(&Base);
    LONG Type = ChildTypeOf(Base);
    if (Type >= 0)
        item->put_TypeNum(Type);
    item->put_ParentItemObject(static_cast<IItemObj*>(m_ownerItem));
    CopyServerBinding(m_ownerItem, static_cast<IItemObj*>(item));
}

CItemObj* CEnumObj::NewItem(bool atPosition)
{
    // The link handed to the new item is the recorded owner enumerator, or this list itself when
    // EnumRecordsOwner is set and none is recorded yet.
    void* Owner = m_ownerEnum != NULL ? m_ownerEnum : (m_flags & EnumRecordsOwner) ? this : NULL;
    LvComPtr<CItemObj> Made;
    Made.Attach(new (std::nothrow) CItemObj(NULL, NULL, Owner));
    // An item without its info block is of no use and is released here, before it gets into the
    // chain.
    if (!Made || Made->m_infoBlock == NULL)
        return NULL;
    // The chain takes the new item's reference.
    CItemObj* Item = Made.Detach();
    if (atPosition)
        InsertAtPosition(Item);
    else
        AppendItem(Item);
    // The pointer returned below is borrowed, since the single reference lies with the chain.
    // Callers that hand the item out add one of their own.
    PrepareFromOwner(Item);
    return Item;
}

CItemObj* CEnumObj::NewServerItem()
{
    CItemObj* Item = NewItem(false);
    if (Item == NULL)
        return NULL;
    // These come after NewItem because PrepareFromOwner may have set a parent and a child type,
    // which the values of a server item (parent -1, handle 0, type 1) must replace.
    Item->put_Parent(-1);
    Item->put_HandleNum(0);
    Item->put_TypeNum(1);
    return Item;
}

void CEnumObj::RecordOwner(CItemObj* item)
{
    if (!(m_flags & EnumRecordsOwner))
        return;
    // No AddRef for the link to itself: the list would then keep itself alive for good.
    if (m_ownerEnum == NULL)
        m_ownerEnum = this;
    item->m_ownerLink = m_ownerEnum;
}

HRESULT CEnumObj::get_Length(LONG* pData)
{
    if (pData == NULL)
        return E_POINTER;
    LvItemLockHolder Lock;
    // Counted afresh instead of taken from m_count, which also includes linked items whose m_inUse
    // is 0.
    LONG Live = 0;
    for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item))
        Live++;
    *pData = Live;
    return S_OK;
}

HRESULT CEnumObj::get_nextItem(IDispatch** ppItemObj)
{
    LONG Result = 0;
    HRESULT Hr = Next(&Result, ppItemObj);
    // S_FALSE comes together with the last item, not after it, so the caller must still use and
    // release that item.
    return Hr == S_OK && Result == EnumEnd ? S_FALSE : Hr;
}

HRESULT CEnumObj::get_NextPos(LONG* pPos)
{
    if (pPos == NULL)
        return E_POINTER;
    *pPos = m_position != NULL ? 1 : 0;
    return S_OK;
}

HRESULT CEnumObj::reset(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    LvItemLockHolder Lock;
    CItemObj* First = FirstLive();
    // Without a live item the position stays as it was, and the result then tells whether there is
    // one.
    if (First != NULL)
        m_position = First;
    *pRes = m_position != NULL ? 0 : EnumEnd;
    return S_OK;
}

HRESULT CEnumObj::Next(LONG* pRes, IDispatch** ppItemObj)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ppItemObj == NULL)
        return E_INVALIDARG;
    *ppItemObj = NULL;
    LvItemLockHolder Lock;
    if (m_position == NULL)
        return E_UNEXPECTED;
    CItemObj* Item = m_position;
    Item->AddRef();
    *ppItemObj = static_cast<IItemObj*>(Item);
    // The position moves ahead at once, so the result already tells whether more follows. With
    // items A and B, the first call gives A and 0, the second B and EnumEnd, and a third fails
    // with E_UNEXPECTED until reset or an insert sets a position.
    m_position = NextLive(Item);
    *pRes = m_position == NULL ? EnumEnd : 0;
    return S_OK;
}

HRESULT CEnumObj::newItem(IDispatch** ppItemObj)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppItemObj));
    CItemObj* Item = NewItem(false);
    if (Item == NULL)
        return E_OUTOFMEMORY;
    // The caller's reference, beside the one the chain holds.
    Item->AddRef();
    *ppItemObj = static_cast<IItemObj*>(Item);
    return S_OK;
}

HRESULT CEnumObj::RemoveItem(IDispatch* pItemObj, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemObj == NULL)
        return E_INVALIDARG;
    IItemObj* Given;
    {
        LvComPtr<IItemObj> Asked;
        // An object that is no item is reported like one that is not in the list: S_OK with
        // EnumNotFound.
        if (FAILED(pItemObj->QueryInterface(IID_IItemObj, Asked.PutVoid())) || !Asked) {
            *pRes = EnumNotFound;
            return S_OK;
        }
        // Only compared with the chain's items.
        Given = Asked.Get();
    }
    LvItemLockHolder Lock;
    for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item)) {
        if (static_cast<IItemObj*>(Item) == Given) {
            // The loop must end here, as the item's links are cut and the item itself may be gone.
            UnlinkItem(Item);
            *pRes = 0;
            return S_OK;
        }
    }
    *pRes = EnumNotFound;
    return S_OK;
}

HRESULT CEnumObj::GetNode(LONG nCollHandle, IDispatch** ppItemObj)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppItemObj));
    LvItemLockHolder Lock;
    CItemObj* Found = NULL;
    for (CItemObj* Item = FirstLive(); Item != NULL && Found == NULL; Item = NextLive(Item))
        if (GetHeader(Item, LvxAtClass, 2) == 2 && (LONG)GetHeader(Item, LvxAtId, 4) == nCollHandle)
            Found = Item;
    // Handle 0 without a match adds a new server item to the chain; other unknown handles give
    // S_FALSE.
    if (Found == NULL && nCollHandle == 0)
        Found = NewServerItem();
    if (Found == NULL)
        return S_FALSE;
    RecordOwner(Found);
    Found->AddRef();
    *ppItemObj = static_cast<IItemObj*>(Found);
    return S_OK;
}

HRESULT CEnumObj::GetNode2(BSTR Handle, VARIANT flags, IDispatch** ppItemObj)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppItemObj));
    const WCHAR* Wanted = Handle != NULL ? Handle : u"";
    LvItemLockHolder Lock;
    CItemObj* Found = NULL;
    for (CItemObj* Item = FirstLive(); Item != NULL && Found == NULL; Item = NextLive(Item)) {
        LvBstr Text;
        // The texts must match exactly, upper and lower case included. A NULL handle on either
        // side counts as empty text.
        if (SUCCEEDED(Item->get_Handle(Text.Put())) && wcscmp(Text.Get() != NULL ? Text.Get() : u"", Wanted) == 0)
            Found = Item;
    }
    if (Found == NULL) {
        // The number part: the decimal after the first hyphen.
        const WCHAR* Hyphen = wcschr(Wanted, u'-');
        LONG Number = 0;
        for (const WCHAR* At = Hyphen != NULL ? Hyphen + 1 : u""; *At >= u'0' && *At <= u'9'; At++)
            Number = Number * 10 + (*At - u'0');
        // "X-12" gives 12 and ends in S_FALSE when not found. "X-0", a text without a hyphen and
        // the empty text all give 0 and get a new server item.
        if (*Wanted == 0 || Number == 0)
            Found = NewServerItem();
    }
    if (Found == NULL)
        return S_FALSE;
    RecordOwner(Found);
    Found->AddRef();
    *ppItemObj = static_cast<IItemObj*>(Found);
    return S_OK;
}

// Appends a copy of each live item to the target and stops at the first failure; copies made
// before it stay there. An empty list reports EnumEnd, otherwise the result is that of the last
// copy tried.
HRESULT CEnumObj::CopyTo(IDispatch* pEnumObj, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pEnumObj == NULL)
        return E_INVALIDARG;
    LvComPtr<IEnumObj> Target;
    HRESULT Hr = pEnumObj->QueryInterface(IID_IEnumObj, Target.PutVoid());
    if (FAILED(Hr) || !Target)
        return E_INVALIDARG;
    *pRes = EnumEnd;
    Hr = S_OK;
    for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item)) {
        LvComPtr<IDispatch> Made;
        if (FAILED(Target->newItem(Made.Put())) || !Made) {
            *pRes = EnumOutOfMemory;
            Hr = E_OUTOFMEMORY;
            break;
        }
        LONG Result = 0;
        Hr = Item->CopyTo(Made.Get(), 0, &Result);
        Made.Reset();
        *pRes = Result;
        if (FAILED(Hr))
            break;
    }
    return Hr;
}

// Counts the items lying directly in the given container, judged by the first parent in their
// headers. For a container of type 2 with handle 7 and children of types 2, 3 and 4, subItemType 0
// counts two, because type 4 cannot lie there; 1 counts just the type 2 child and 2 just the type
// 3 child.
HRESULT CEnumObj::GetLengthOf(IDispatch* pItemObj, LONG subItemType, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemObj == NULL || subItemType < 0 || subItemType > 2)
        return E_INVALIDARG;
    LONG Type, Handle;
    {
        LvComPtr<IItemObj> Given;
        if (FAILED(pItemObj->QueryInterface(IID_IItemObj, Given.PutVoid())) || !Given)
            return E_INVALIDARG;
        ReadTypeAndHandle(Given.Get(), &Type, &Handle);
    }
    *pRes = 0;
    // Which types can lie in an item of each container type.
    auto CanHold = [Type](LONG child) {
        switch (Type) {
        case 2: return child != 4 && child != 8;
        case 3: return child == 4;
        case 5: return child == 10;
        case 6: return child == 8;
        case 15: return child == 14;
        default: return false;
        }
    };
    if (Type != 2 && Type != 3 && Type != 5 && Type != 6 && Type != 15)
        return S_OK;
    LvItemLockHolder Lock;
    LONG Count = 0;
    for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item)) {
        LONG ItemType = (LONG)GetHeader(Item, LvxAtClass, 2);
        LONG ItemHandle = (LONG)GetHeader(Item, LvxAtId, 4);
        // The container may be in the chain itself and must not count as its own content.
        if ((ItemType == Type && ItemHandle == Handle) || !CanHold(ItemType))
            continue;
        if ((LONG)GetHeader(Item, LvxAtFirstParent, 4) != Handle)
            continue;
        if ((subItemType == 1 && ItemType != 2) || (subItemType == 2 && ItemType != 3))
            continue;
        Count++;
    }
    *pRes = Count;
    return S_OK;
}

HRESULT CEnumObj::Attach(IDispatch* pItemObj, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemObj == NULL)
        return E_INVALIDARG;
    LvComPtr<IItemObj> Source;
    if (ItemOf(pItemObj) != NULL) {
        pItemObj->QueryInterface(IID_IItemObj, Source.PutVoid());
    } else {
        LvComPtr<IUnknown> Server;
        // Not an item of this class, so it has to be a server map; the item to copy is then the
        // one the map hands out.
        if (FAILED(pItemObj->QueryInterface(IID_IServerMapMarker, Server.PutVoid())) || !Server)
            return E_INVALIDARG;
        if (FAILED(Server.As(IID_IItemObj, &Source)) || !Source)
            return E_UNEXPECTED;
    }
    CItemObj* Made = NewItem(false);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made);
    LONG Result = 0;
    HRESULT Hr = Source->CopyTo(static_cast<IItemObj*>(Made), 0, &Result);
    Source.Reset();
    // The new item was linked before the copy, so a failure has to take it out again. A nonzero
    // result with a successful HRESULT also removes it, and the caller sees that through pRes.
    if (FAILED(Hr) || Result != 0)
        UnlinkItem(Made);
    *pRes = Result;
    return Hr;
}

HRESULT CEnumObj::Attach2(IDispatch* ItemObj, VARIANT flags, IDispatch** AttachedObj)
{
    if (AttachedObj != NULL)
        *AttachedObj = NULL;
    DWORD Flags = 0;
    // VT_EMPTY and VT_ERROR, the usual form of an omitted optional argument, both mean flags 0.
    if (flags.vt == VT_I4)
        Flags = (DWORD)flags.lVal;
    else if (flags.vt != VT_EMPTY && flags.vt != VT_ERROR)
        return E_INVALIDARG;
    if (ItemObj == NULL)
        return E_INVALIDARG;
    CItemObj* Item;
    if (Flags & EnumAttachByReference) {
        Item = ItemOf(ItemObj);
        // An item has a single pair of links, so one that is in use in a chain cannot be linked
        // into a second.
        if (Item == NULL || Item->m_inUse != 0)
            return E_INVALIDARG;
        // The chain's reference. The caller of Attach2 keeps its own, so the item is shared and
        // not copied.
        Item->AddRef();
        if (Flags & EnumAttachAtPosition)
            InsertAtPosition(Item);
        else
            AppendItem(Item);
        PrepareFromOwner(Item);
    } else {
        LvComPtr<IItemObj> Source;
        if (FAILED(ItemObj->QueryInterface(IID_IItemObj, Source.PutVoid())) || !Source)
            return E_INVALIDARG;
        Item = NewItem((Flags & EnumAttachAtPosition) != 0);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Item);
        LONG Result = 0;
        // The two top bits are masked off and the rest of the flags goes on to the copy.
        HRESULT Hr = Source->CopyTo(static_cast<IItemObj*>(Item), (LONG)(Flags & 0x3FFFFFFF), &Result);
        Source.Reset();
        // Just a failing HRESULT or the result -202, returned as E_OUTOFMEMORY, takes the item out
        // again. Other results leave it in the list with S_OK, unlike in Attach.
        if (FAILED(Hr) || Result == -202) {
            UnlinkItem(Item);
            return FAILED(Hr) ? Hr : E_OUTOFMEMORY;
        }
    }
    if (AttachedObj != NULL) {
        Item->AddRef();
        *AttachedObj = static_cast<IItemObj*>(Item);
    }
    return S_OK;
}

HRESULT CEnumObj::get_flags(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_flags;
    return S_OK;
}

HRESULT CEnumObj::put_flags(LONG val)
{
    // On a bound reference list with an owner, this flag is a command: the list is written to the
    // owner's references property and m_flags keeps its old value. The list goes into the variant
    // without AddRef, so the variant must not be cleared.
    if ((m_state & EnumBoundReferences) && ((DWORD)val & EnumWriteBackReferences) && m_ownerItem != NULL) {
        VARIANT List;
        VariantInit(&List);
        List.vt = VT_DISPATCH;
        List.pdispVal = static_cast<IEnumObj*>(this);
        return PutCustomProp(m_ownerItem, ReferencesProp, LvxTypeAce, NULL, &List);
    }
    m_flags = (DWORD)val;
    return S_OK;
}

HRESULT CEnumObj::put_XMLDOM(IDispatch* val) { return E_NOTIMPL; }

HRESULT CEnumObj::Clear(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    // Empties the chain and clears the position; the owner, the flags and the list object itself
    // remain usable.
    ReleaseAll();
    *pRes = 0;
    return S_OK;
}


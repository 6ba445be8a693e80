// The objects an item holds and hands on (status object, error report,
// name-conflict resolver, task-control settings) and the answers about its
// local state.
#include "items/clientprops.h"
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemlock.h"
#include "items/itempersist.h"
#include "items/objecttree.h"
#include "items/taskcontrol.h"
#include "outside.h"

#include "lvgateway.h"

#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <new>

namespace {


// The held object as its interface, the default class made when none is held.
HRESULT GetHeld(IUnknown*& held, const CLSID& defaultClass, const IID& iid, IDispatch** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    // The default is made on the first get and kept, so later gets hand out the same object until
    // a put replaces it.
    if (held == NULL) {
        HRESULT Hr = CoCreateInstance(defaultClass, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&held);
        if (FAILED(Hr)) {
            // Stays empty after a failed creation, so the next get tries again.
            held = NULL;
            return Hr;
        }
    }
    // The caller gets a reference of its own; the one in held stays with the item.
    return held->QueryInterface(iid, (void**)out);
}

// Replaces the held object with value's iid interface. forNone is what the caller's property
// returns for a NULL value; the old object is let go in that case too.
HRESULT PutHeld(IUnknown*& held, const IID& iid, IDispatch* value, HRESULT forNone)
{
    // The old object goes before value is queried, so a value without the interface leaves nothing
    // held and the next get makes the default.
    if (held != NULL)
        held->Release();
    held = NULL;
    if (value == NULL)
        return forNone;
    HRESULT Hr = value->QueryInterface(iid, (void**)&held);
    if (FAILED(Hr))
        held = NULL;
    return Hr;
}

// GetStateInfo's questions.
constexpr DWORD StatePrivate = 0x1;
constexpr DWORD StateReadOnly = 0x2;
constexpr DWORD StateEmpty = 0x8;
constexpr DWORD StateLocked = 0x10;
constexpr DWORD StateViewItem = 0x20;
constexpr DWORD StateReferrer = 0x40;
constexpr DWORD StateShortcut = 0x80;
constexpr DWORD StateCompoundContainer = 0x400;
// The answers about the contents list: its first item (the contents
// owner, whose child list holds the parts), its second item, and more.
constexpr DWORD StateHasParts = 0x100;
constexpr DWORD StateSecondItem = 0x200;
constexpr DWORD StateOwnerHoldsContents = 0x800;
constexpr DWORD StateSeveralItems = 0x1000;
constexpr DWORD StateContentsOwner = 0x2000;
constexpr DWORD StateItemWithChildren = 0x4000;
// Not an answer itself: it narrows StateItemWithChildren to items of the same MIME type.
constexpr DWORD StateSameMimeTypeOnly = 0x8000;
constexpr DWORD StateRebuildContents = StateHasParts | StateSecondItem | StateContentsOwner;
constexpr DWORD StateLinkedItems = StateCompoundContainer | StateReferrer | StateViewItem;
// Asks for no answer; it releases, once the answers are taken, what the other asked bits stand
// for.
constexpr DWORD StateDropLoaded = 0x40000000;
// Refreshes from the server and from the client-side properties first.
constexpr DWORD StateLoadObjectTree = 0x20000000;
constexpr DWORD StateLoadFileLinks = 0x10000000;
constexpr DWORD StateCheckFileLinks = 0x8000000;
constexpr DWORD StateFromClientProps = 0x80000000;
// The answers a client-property refresh can change: StateRebuildContents (0x2300) plus
// StateLinkedItems (0x460).
constexpr DWORD StateClientPropAnswers = 0x2760;
constexpr DWORD StateAllButDrop = ~StateDropLoaded;
// A bit of the item's m_options, not one of GetStateInfo's questions.
constexpr DWORD NewPartsOption = 0x4000000;
constexpr LONG MailMessageType = 19;

// A missing list and a failed count both give 0, so callers cannot tell them from an empty list.
LONG ListLength(IUnknown* list)
{
    LONG Length = 0;
    CEnumObj* Items = CEnumObj::FromList(list);
    return Items != NULL && SUCCEEDED(Items->get_Length(&Length)) ? Length : 0;
}

// The contents list rebuilt from the link client properties when the item
// has any; else, when the parts are asked and the item has attachments,
// from new parts without them. The linked items asked are made again.
void RefreshFromClientProps(CItemObj* item, DWORD asked)
{
    ClientProps Links(item);
    Links.Parse();
    if (asked & StateRebuildContents) {
        // One of the three links is enough. Find gives a negative number for a name that is not
        // there.
        if (Links.Find(u"LVClientSourceObject", NULL) >= 0 || Links.Find(u"LVClientViewRend", NULL) >= 0 ||
            Links.Find(u"LVClientAttachObject", NULL) >= 0) {
            item->LoadCompoundContents(&Links, NULL, NULL);
        } else if ((asked & StateHasParts) && item->CountAttachments(&Links) > 0) {
            // Set before the load and left set afterwards by this function.
            item->m_options |= NewPartsOption;
            // Never parsed, so the load gets none of the links read above.
            ClientProps None(item);
            item->LoadCompoundContents(&None, NULL, NULL);
        }
    }
    // Independent of the contents rebuild. Only the linked-item bits are passed on: asked 0x2760
    // gives 0x460.
    if (asked & StateLinkedItems)
        item->ReloadLinkedItems(asked & StateLinkedItems);
}

// Whether an item of the contents list has parts of its own; with
// sameMimeType only items of the item's MIME type count.
bool ContentsItemWithChildren(CItemObj* item, bool sameMimeType)
{
    CEnumObj* Contents = item->ContentsList();
    if (Contents == NULL)
        return false;
    // Declared ahead of the walk so that it lasts until whichever return ends it.
    LvItemLockHolder Lock;
    for (CItemObj* Entry = Contents->FirstLive(); Entry != NULL; Entry = Contents->NextLive(Entry)) {
        if (ListLength(Entry->m_childList) == 0)
            continue;
        // Starts as unequal, so an entry counts only when Compare succeeds and writes 0.
        LONG Order = 1;
        if (!sameMimeType || (SUCCEEDED(item->Compare(static_cast<IItemObj*>(Entry), 0x800, &Order)) && Order == 0))
            return true;
    }
    return false;
}

// Sets a bit only when it was asked and holds. It refreshes nothing itself, so
// RefreshFromClientProps has to run before it.
DWORD ContentsAnswers(CItemObj* item, DWORD asked)
{
    DWORD Answers = 0;
    CItemObj* Owner = item->GetContentsOwner();
    if ((asked & StateContentsOwner) && Owner != NULL)
        Answers |= StateContentsOwner;
    // GetFirstContentsItem stands for the second item here, since the list's first item is the
    // contents owner.
    if ((asked & StateSecondItem) && item->GetFirstContentsItem() != NULL)
        Answers |= StateSecondItem;
    // The parts are counted in the owner's child list; an item of type 19 also counts its own
    // child list, so it can have parts without an owner.
    if ((asked & StateHasParts) &&
        (ListLength(Owner != NULL ? Owner->m_childList : NULL) > 0 ||
         (LvItemNumber(item, &CItemObj::get_TypeNum) == MailMessageType && ListLength(item->m_childList) > 0)))
        Answers |= StateHasParts;
    if ((asked & StateOwnerHoldsContents) && Owner != NULL && Owner->m_contentsList != NULL)
        Answers |= StateOwnerHoldsContents;
    // One entry is not enough: a length of 1 leaves the bit clear, 2 sets it.
    if ((asked & StateSeveralItems) && ListLength(item->m_contentsList) > 1)
        Answers |= StateSeveralItems;
    if ((asked & StateItemWithChildren) && ContentsItemWithChildren(item, (asked & StateSameMimeTypeOnly) != 0))
        Answers |= StateItemWithChildren;
    return Answers;
}

// Detaches the list from its owner before releasing it, because Release gives up only this item's
// reference and another holder may keep the list alive.
void ReleaseChildList(CItemObj* item)
{
    if (item == NULL || item->m_childList == NULL)
        return;
    CEnumObj::FromList(item->m_childList)->DetachOwner();
    item->m_childList->Release();
    item->m_childList = NULL;
}

// Takes the member by reference so that the item is not left with a pointer it has released.
void ReleaseRelated(CItemObj*& slot)
{
    if (slot != NULL)
        slot->Release();
    slot = NULL;
}

// What the answers loaded let go again.
void DropLoaded(CItemObj* item, DWORD asked)
{
    if (asked & StateHasParts)
        ReleaseChildList(item->GetFirstContentsItem());
    if (CEnumObj* Contents = item->ContentsList()) {
        // With StateSeveralItems asked the whole list goes; otherwise only the asked entries are
        // unlinked and the rest stay.
        if (asked & StateSeveralItems) {
            Contents->DetachOwner();
            item->m_contentsList->Release();
            item->m_contentsList = NULL;
        } else {
            CItemObj* Owner = item->GetContentsOwner();
            // Both entries are looked up before either is unlinked, as removing the first would
            // change which one is second.
            CItemObj* Second = item->GetFirstContentsItem();
            if ((asked & StateContentsOwner) && Owner != NULL)
                Contents->UnlinkItem(Owner);
            if ((asked & StateSecondItem) && Second != NULL)
                Contents->UnlinkItem(Second);
        }
    }
    // Goes by what was asked, not by what was answered, so a related item held since before the
    // call is released too.
    if (asked & StateCompoundContainer)
        ReleaseRelated(item->m_compoundContainer);
    if (asked & StateReferrer)
        ReleaseRelated(item->m_referrerItem);
    if (asked & StateViewItem)
        ReleaseRelated(item->m_viewItem);
}

// A linked item counts only with a nonzero handle; a filled slot alone is not enough.
bool HasHandle(CItemObj* item)
{
    LONG Handle = 0;
    return item != NULL && item->get_HandleNum(&Handle) == S_OK && Handle != 0;
}

bool CustomFlag(CItemObj* item, const WCHAR* name)
{
    LvVariant Value;
    LvBstr Name;
    Name.Attach(SysAllocString(name));
    // Worked out before Value is reset, since boolVal is read from it. A property of another type
    // counts as not set.
    bool Set = item->get_CustomProp(Name.Get(), LvxTypeBoolean, Value.Put()) == S_OK && Value.Get()->vt == VT_BOOL &&
               Value.Get()->boolVal;
    Name.Reset();
    Value.Reset();
    return Set;
}

}  // namespace

HRESULT CItemObj::get_StatusObject(IDispatch** pVal)
{
    return GetHeld(m_statusObject, CLSID_StatusObj, IID_IStatusObj, pVal);
}

// Clearing with NULL gives S_FALSE, which still passes SUCCEEDED, unlike the two setters below.
HRESULT CItemObj::put_StatusObject(IDispatch* newVal) { return PutHeld(m_statusObject, IID_IStatusObj, newVal, S_FALSE); }

HRESULT CItemObj::get_ErrorReportObject(IDispatch** pVal)
{
    return GetHeld(m_errorReport, CLSID_ErrorReportObj, IID_IErrorReportObj, pVal);
}

// NULL returns E_INVALIDARG, yet the held report is gone by then and the next get makes a default
// one.
HRESULT CItemObj::put_ErrorReportObject(IDispatch* newVal)
{
    return PutHeld(m_errorReport, IID_IErrorReportObj, newVal, E_INVALIDARG);
}

HRESULT CItemObj::get_NameConflictResolver(IDispatch** pVal)
{
    return GetHeld(m_nameConflictResolver, CLSID_NameConflictResolver, IID_INameConflictResolver, pVal);
}

HRESULT CItemObj::put_NameConflictResolver(IDispatch* newVal)
{
    return PutHeld(m_nameConflictResolver, IID_INameConflictResolver, newVal, E_INVALIDARG);
}

HRESULT CItemObj::get_TaskControlSettings(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    // Made directly with new rather than through CoCreateInstance, then kept for later gets.
    if (m_taskControlSettings == NULL) {
        auto* Settings = new (std::nothrow) CTaskControlSettings;
        if (Settings == NULL)
            return E_OUTOFMEMORY;
        m_taskControlSettings = static_cast<ITaskControlSettings*>(Settings);
    }
    return m_taskControlSettings->QueryInterface(IID_ITaskControlSettings, (void**)pVal);
}

// Works in a fixed order: refresh, answer, drop. StateInfo is zeroed first and filled only at the
// end, so a failing call leaves 0.
HRESULT CItemObj::GetStateInfo(VARIANT Flags, LONG* StateInfo)
{
    if (StateInfo == NULL)
        return E_POINTER;
    *StateInfo = 0;
    DWORD Asked;
    // The variant's type must match exactly, so by-reference values are refused. A VT_I2 is
    // sign-extended: -1 asks every bit. An omitted argument arrives as VT_ERROR with
    // DISP_E_PARAMNOTFOUND.
    if (Flags.vt == VT_I4)
        Asked = (DWORD)Flags.lVal;
    else if (Flags.vt == VT_I2)
        Asked = (DWORD)(LONG)Flags.iVal;
    else if (Flags.vt == VT_EMPTY || (Flags.vt == VT_ERROR && Flags.scode == DISP_E_PARAMNOTFOUND))
        Asked = StateAllButDrop;
    else
        return E_INVALIDARG;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // Anything but S_OK stops the call, other success codes included.
    if ((Asked & StateLoadObjectTree) && LoadObjectTree(this) != S_OK)
        return E_FAIL;
    // The file links' refresh loads them from the server through a copy of
    // the item: the operations it needs come later.
    if (Asked & (StateLoadFileLinks | StateCheckFileLinks))
        return E_NOTIMPL;
    // Needs an answer the refresh can change: 0x80000001 asks only StatePrivate, so nothing is
    // reloaded.
    if ((Asked & StateFromClientProps) && (Asked & StateClientPropAnswers))
        RefreshFromClientProps(this, Asked);
    // Taken after the refresh, so the answers describe the rebuilt contents list.
    DWORD Answers = ContentsAnswers(this, Asked);
    VARIANT_BOOL Yes = VARIANT_FALSE;
    if ((Asked & StatePrivate) && get_IsPrivate(&Yes) == S_OK && Yes)
        Answers |= StatePrivate;
    if ((Asked & StateEmpty) && IsEmptyItem(this))
        Answers |= StateEmpty;
    // Reset before each getter so that an earlier TRUE cannot carry over into this answer.
    Yes = VARIANT_FALSE;
    if ((Asked & StateLocked) && get_IsLocked(&Yes) == S_OK && Yes)
        Answers |= StateLocked;
    Yes = VARIANT_FALSE;
    // Accepts any success code, where the private and locked questions insist on S_OK.
    if ((Asked & StateReadOnly) && SUCCEEDED(get_IsReadOnly(&Yes)) && Yes)
        Answers |= StateReadOnly;
    if ((Asked & StateViewItem) && HasHandle(m_viewItem))
        Answers |= StateViewItem;
    if ((Asked & StateReferrer) && HasHandle(m_referrerItem))
        Answers |= StateReferrer;
    if ((Asked & StateCompoundContainer) && HasHandle(m_compoundContainer))
        Answers |= StateCompoundContainer;
    if ((Asked & StateShortcut) && CustomFlag(this, u"LVClient Shortcut"))
        Answers |= StateShortcut;
    // Comes last because the answers above read the very lists and slots released here; the result
    // describes the item as it was before the drop.
    if (Asked & StateDropLoaded)
        DropLoaded(this, Asked);
    *StateInfo = (LONG)Answers;
    return S_OK;
}

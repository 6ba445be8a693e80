// The lists EnumObjects hands out: the item's child list, its parents, its
// versions and renditions (filtered children or the version and document
// trees), its references and subscriptions, and its contents.
#include "items/classlists.h"
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemcustom.h"
#include "items/itemfind.h"
#include "items/itemfields.h"
#include "items/itemlock.h"

#include "support/bstring.h"
#include "support/childlist.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

using childlist::DocContElem;
using childlist::DocRendition;
using childlist::DocVersion;

namespace {

// EnumObjects flags.
constexpr DWORD ListParents = 0x1;
constexpr DWORD ListContainers = 0x2;
constexpr DWORD ListDocuments = 0x4;
constexpr DWORD ListOthers = 0x8;
constexpr DWORD ListVersions = 0x10;
constexpr DWORD ListKinds = ListContainers | ListDocuments | ListOthers | ListVersions;
// Leaves out ListVersions, unlike ListKinds: the checks for clashing flags and the default for
// most items are built on this narrower set.
constexpr DWORD ListChildKinds = ListContainers | ListDocuments | ListOthers;
constexpr DWORD ListReferences = 0x200;
constexpr DWORD ListSubscriptions = 0x400;
constexpr DWORD ListContents = 0x1000;
constexpr DWORD ListCompoundContents = 0x2000;
constexpr DWORD ListClassSchemas = 0x4000;
constexpr DWORD ListLegalChildren = 0x8000;
constexpr DWORD ListRebuildChildren = 0x1000000;
constexpr DWORD ListTrees = 0x2000000;
constexpr DWORD ListDetach = 0x4000000;
constexpr DWORD ListOfOwner = 0x8000000;
constexpr DWORD ListKept = 0x20000000;
constexpr DWORD ListKeptOrMade = 0x40000000;
constexpr DWORD ListExisting = 0x80000000;

// The attached-parts list and the copy flags of a kept child.
constexpr DWORD ItemPropAttachedParts = 0x8000;
constexpr DWORD ItemPropReferences = 0x800;
constexpr LONG KeptChildCopy = 10;

// One entry of a reference list of the record.
struct ListEntry {
    bool HasType = false;
    LONG Type = 0;
    LONG Handle = 0;
    std::u16string Title;
    bool HasGrants = false;
    LONG Grants = 0;
};

// The entries of the property (by id, or by name when given).
std::vector<ListEntry> ReadEntries(CItemObj* item, DWORD id, const WCHAR* name)
{
    std::vector<ListEntry> Entries;
    // An item without a record, or one whose record cannot be opened, gives an empty vector, so
    // callers cannot tell that from a property with no values.
    LvxInfoEditor* Editor = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    if (Editor == NULL)
        return Entries;
    LvxProperty* Property =
        name != NULL ? LvxInfoEditor_FindProperty(Editor, name) : LvxInfoEditor_FindPropertyById(Editor, id);
    LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
    for (int I = 0; Values != NULL && I < LvxInfoEditor_ValueCount(Values); I++) {
        const BYTE* Value = LvxInfoEditor_ValueAt(Values, I);
        ListEntry Entry;
        int Class = 0;
        DWORD Number = 0, Rights = 0;
        const WCHAR* Text = NULL;
        // Only the reference property looked up by id can carry access rights. A value that does
        // not read that way still gets a second try as a plain handle below.
        if (id == ItemPropReferences && name == NULL && LvxInfo_AceFields(Value, &Class, &Number, &Text, &Rights)) {
            Entry.HasGrants = true;
            Entry.Grants = (LONG)Rights;
        } else if (!LvxInfo_HandleFields(Value, &Class, &Number, &Text)) {
            // Values that fit neither form are skipped, so there may be fewer entries than values
            // in the property.
            continue;
        }
        // Class 0 means that the value names no type; AddEntry then uses the fallback its caller
        // gives.
        Entry.HasType = Class != 0;
        Entry.Type = Class;
        Entry.Handle = (LONG)Number;
        // The title is copied into the entry's own string, so the entries can outlive the editor
        // that is closed before they are returned.
        Entry.Title = Text != NULL ? Text : u"";
        Entries.push_back(Entry);
    }
    LvxInfoEditor_Close(Editor);
    return Entries;
}

const WCHAR* TextOf(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }

// Each entry of an object list, in slot order.
template <class T, class Body> void ForEachEntry(const CppObjList<T>& list, Body body)
{
    // The capacity counts slots, not entries. Slots that give no entry are passed over, so a body
    // that keeps its own count gets consecutive numbers.
    for (int I = 0; I < list.GetCapacity(); I++) {
        T* Entry = NULL;
        if (list.GetAt(I, &Entry) == S_OK)
            body(*Entry);
    }
}

LONG BaseType(CItemObj* item)
{
    // Stays 0 when the item cannot tell its base type, and 0 matches none of the types tested for
    // below.
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    return Base;
}

// The base types whose contents list EnumObjects will hand out. Type 19 is not among them, because
// its contents are its child list.
bool HasContents(LONG baseType) { return baseType == 3 || baseType == 4 || baseType == 8 || baseType == 10; }

// Hands the list out with a reference for the caller.
HRESULT HandOut(CEnumObj* list, IDispatch** out)
{
    list->AddRef();
    *out = static_cast<IEnumObj*>(list);
    return S_OK;
}

// A list held in slot (the child or contents list), made empty (owned, not
// counted) when missing and create is set; NULL when missing or no memory.
CEnumObj* HeldList(CItemObj* item, IUnknown*& slot, bool create)
{
    if (slot == NULL && create) {
        // The second argument is false for lists the item keeps in a slot and true for lists made
        // for the caller, here and in the functions below.
        CEnumObj* List = CEnumObj::CEnumObjForItem(item, false);
        if (List != NULL)
            slot = List->AsList();
    }
    return CEnumObj::FromList(slot);
}

// Hands out a held list; with ListDetach the item lets it go (the list
// first forgets its owner).
HRESULT HandOutHeld(IUnknown*& slot, DWORD flags, IDispatch** out)
{
    // The slot must be filled: HandOut uses the list without a test, so callers create the list or
    // check for it first.
    CEnumObj* List = CEnumObj::FromList(slot);
    HandOut(List, out);
    if (flags & ListDetach) {
        LvItemLockHolder Lock;
        // The caller's reference was taken by HandOut above, so the list outlives the release of
        // the item's own. Forgetting the owner comes first, as the list may live longer than the
        // item.
        List->DetachOwner();
        slot = NULL;
        List->Release();
    }
    return S_OK;
}

// A new item of the list with the entry's number, type (fallback when it has
// none), title and the item's server binding.
CItemObj* AddEntry(CEnumObj* list, CItemObj* item, const ListEntry& entry, LONG fallbackType)
{
    CItemObj* Made = list->NewItem(false);
    if (Made == NULL)
        return NULL;
    Made->put_HandleNum(entry.Handle);
    // The fallback is 2 for parents and 0 for attached parts, references and subscriptions.
    Made->put_TypeNum(entry.HasType ? entry.Type : fallbackType);
    if (!entry.Title.empty())
        LvPutItemText(Made, &CItemObj::put_Title, entry.Title);
    if (entry.HasGrants)
        Made->put_AccessControlGrants(entry.Grants);
    CopyServerBinding(item, static_cast<IItemObj*>(Made));
    return Made;
}

HRESULT EnumParents(CItemObj* item, IDispatch** out)
{
    auto* List = new (std::nothrow) CEnumObj;
    if (List == NULL)
        return E_OUTOFMEMORY;
    LONG Count = (LONG)GetHeader(item, LvxAtParentCount, 4);
    LONG Own = (LONG)GetHeader(item, LvxAtId, 4);
    LONG Parent = (LONG)GetHeader(item, LvxAtFirstParent, 4);
    // An item whose count word says it has no parents gets an empty list and S_OK, without its
    // parents property being read.
    if (Count > 0) {
        for (ListEntry Entry : ReadEntries(item, ItemPropParents, NULL)) {
            // An entry without a number takes the first parent from the header when that can be
            // meant: the item has no id yet, or it has exactly one parent. With count 1 and first
            // parent 42 the entry becomes 42; with count 2 and an id of its own it stays 0.
            if (Entry.Handle == 0 && (Own == 0 || (Parent != 0 && Count == 1)))
                Entry.Handle = Parent;
            // Handle -1 with type 16 is rewritten as handle 0 with type 1, the form in which the
            // server itself is listed. This must come before AddEntry, and it also lets the title
            // lookup below apply.
            if (Entry.Handle == -1 && Entry.Type == 16) {
                Entry.Handle = 0;
                Entry.Type = 1;
            }
            CItemObj* Made = AddEntry(List, item, Entry, 2);
            // Running out of memory ends the loop but not the call: the caller gets the parents
            // made so far with S_OK.
            if (Made == NULL)
                break;
            // A server entry without a title takes the Name of the item's server map. When that
            // cannot be had the entry stays untitled and the listing goes on.
            if (Entry.HasType && Entry.Type == 1 && Entry.Title.empty()) {
                LvComPtr<IDispatch> Server;
                LONG Error = 0;
                if (SUCCEEDED(GetServerMap(item, Server.Put(), &Error)) && Server) {
                    LvVariant Value;
                    if (Dispatch_GetProperty(Server.Get(), u"Name", VT_BSTR, Value.Put()) == S_OK)
                        Made->put_Title(Value.Get()->bstrVal);
                }
            }
        }
    }
    *out = static_cast<IEnumObj*>(List);
    return S_OK;
}

// The attached parts become the item's child list; their number goes into
// the record's count word.
HRESULT EnumAttachedParts(CItemObj* item)
{
    // The new list is filled completely before the old one is touched, so a failed allocation here
    // leaves the item's present child list in place.
    CEnumObj* List = CEnumObj::CEnumObjForItem(item, false);
    if (List == NULL)
        return E_OUTOFMEMORY;
    LONG Made = 0;
    for (const ListEntry& Entry : ReadEntries(item, ItemPropAttachedParts, NULL)) {
        if (AddEntry(List, item, Entry, 0) == NULL)
            break;
        Made++;
    }
    // Counts the items really made, not the entries read, so the count word agrees with the new
    // list even when memory ran out on the way. With no entries it becomes 0.
    PutHeader(item, LvxAtCount, 4, (DWORD)Made);
    if (item->m_childList != NULL) {
        // Someone else may still hold the old list, so it is cut loose from the item before the
        // item's reference goes.
        CEnumObj::FromList(item->m_childList)->DetachOwner();
        item->m_childList->Release();
    }
    item->m_childList = List->AsList();
    return S_OK;
}

// A mail message's parts: their names and attachment types from their
// titles ("AttachType-" number "::" name) or their attribute.
HRESULT EnumMailParts(CItemObj* item)
{
    HRESULT Hr = EnumAttachedParts(item);
    if (FAILED(Hr))
        return Hr;
    CEnumObj* Parts = CEnumObj::FromList(item->m_childList);
    for (CItemObj* Part = Parts->FirstLive(); Part != NULL; Part = Parts->NextLive(Part)) {
        int Type = 0;
        WString Name;
        // A part whose attachment type cannot be found keeps the title, number and type it got
        // from its entry.
        if (GetMailAttachType(Part, &Type, Name) != S_OK)
            continue;
        LvPutItemText(Part, &CItemObj::put_Name, TextOf(Name));
        LvxInfo_SetProperty(u"LVXAttrib MailAttachType", LvMailAttachTypeName(Type), LvxTypeString, &Part->m_infoBlock);
        CopyServerBinding(item, static_cast<IItemObj*>(Part));
    }
    return S_OK;
}

// Whether a child of this type is kept under the kind bits.
bool KindSelected(LONG type, DWORD flags)
{
    switch (type) {
    case 1: case 2: case 5: case 6: case 9: return (flags & ListContainers) != 0;
    case 3: case 11: case 12: case 18: return (flags & ListDocuments) != 0;
    case 4: return (flags & ListVersions) != 0;
    default: return (flags & ListOthers) != 0;
    }
}

// The text of a named text attribute; empty when missing.
std::u16string AttributeText(CItemObj* item, const WCHAR* name)
{
    const WCHAR* Text = NULL;
    // A record that is missing, an attribute that is missing and one that cannot be read all give
    // the same empty text, which EnumTrees takes as no tree.
    if (item->m_infoBlock == NULL || LvxInfo_GetString(item->m_infoBlock, name, &Text) != S_OK || Text == NULL)
        return u"";
    return Text;
}

HRESULT PutRank(CItemObj* item, LONG rank)
{
    LvVariant Scope;
    VARIANT Type, Value;
    // Type and Value hold plain integers and need no clearing; the scope's string sits in a holder
    // because it must be freed.
    VariantInit(&Type);
    VariantInit(&Value);
    Scope.Get()->vt = VT_BSTR;
    Scope.Get()->bstrVal = SysAllocString(u"LVXAttrib");
    Type.vt = VT_I4;
    Type.lVal = LvxTypeInteger;
    Value.vt = VT_I4;
    Value.lVal = rank;
    LvBstr Name;
    Name.Attach(SysAllocString(u"Rank"));
    return item->put_LocalProp(Name.Get(), *Scope.Get(), Type, Value);
}

const WCHAR OwnRenditionReference[] = u"r_Document-";

// A rendition of the tree with its content elements in its own child list.
void AddRendition(CEnumObj* list, const DocRendition& rendition, const std::u16string& versionHandle)
{
    CItemObj* Made = list->NewItem(false);
    if (Made == NULL)
        return;
    LvPutItemText(Made, &CItemObj::put_Handle, TextOf(rendition.First));
    // A version's own content is named by the server's reference
    // "r_Document-N", no class of its own: it is a rendition still, or its
    // content elements would not be listed below it.
    if (wcsncmp(TextOf(rendition.First), OwnRenditionReference, wcslen(OwnRenditionReference)) == 0)
        Made->put_TypeNum(ItemClassRendition);
    LvPutItemText(Made, &CItemObj::put_Name, TextOf(rendition.Rest));
    LvPutItemText(Made, &CItemObj::put_MimeType, TextOf(rendition.Second));
    PutRank(Made, rendition.Number);
    LvPutItemText(Made, &CItemObj::put_ParentHandle, versionHandle);
    // The child list is made even for a rendition without content elements, so it shows an empty
    // list rather than none.
    CEnumObj* Elements = HeldList(Made, Made->m_childList, true);
    if (Elements == NULL)
        return;
    LONG Number = 1;
    ForEachEntry(rendition, [&](const DocContElem& element) {
        CItemObj* Part = Elements->NewItem(false);
        if (Part == NULL)
            return;
        Part->put_TypeNum(18);
        // Elements are numbered from 1 in slot order. Empty slots use up no number, so slots 0 and
        // 2 alone give 1 and 2.
        Part->put_HandleNum(Number++);
        LvPutItemText(Part, &CItemObj::put_Name, TextOf(element.Text));
        LvPutItemText(Part, &CItemObj::put_ParentHandle, TextOf(rendition.First));
    });
}

// The version and document trees of the record.
HRESULT EnumTrees(CItemObj* item, IDispatch** out)
{
    CEnumObj* List = CEnumObj::CEnumObjForItem(item, true);
    if (List == NULL)
        return E_OUTOFMEMORY;
    *out = static_cast<IEnumObj*>(List);
    // A version lists its renditions directly. Other items list their versions, each holding its
    // renditions as a child list, so the tree there is one level deeper.
    if ((LONG)GetHeader(item, LvxAtClass, 2) == 4) {
        std::u16string Text = AttributeText(item, u"LVXAttrib VersionTree");
        DocVersion Version;
        int Used = 0;
        // *out is set already, so a missing or unreadable tree gives the caller an empty list and
        // S_OK.
        if (Text.empty() || FAILED(Version.Parse(Text.c_str(), &Used)))
            return S_OK;
        ForEachEntry(Version, [&](const DocRendition& rendition) { AddRendition(List, rendition, TextOf(Version.Name)); });
        return S_OK;
    }
    std::u16string Text = AttributeText(item, u"LVXAttrib DocumentTree");
    LvxChildList Tree;
    if (Text.empty() || FAILED(Tree.Parse(Text.c_str())))
        return S_OK;
    ForEachEntry(Tree, [&](const DocVersion& version) {
        CItemObj* Made = List->NewItem(false);
        if (Made == NULL)
            return;
        LvPutItemText(Made, &CItemObj::put_Handle, TextOf(version.Name));
        LvPutItemText(Made, &CItemObj::put_Name, u"");
        PutRank(Made, version.Number);
        CEnumObj* Renditions = HeldList(Made, Made->m_childList, true);
        if (Renditions == NULL)
            return;
        ForEachEntry(version, [&](const DocRendition& rendition) {
            AddRendition(Renditions, rendition, TextOf(version.Name));
        });
    });
    return S_OK;
}

// Picks the source list, then either hands it out as it is or copies the wanted children into a
// new list. Rebuilding from the record comes first, because it replaces the child list that Source
// is then read from.
HRESULT EnumVersionsAndRenditions(CItemObj* item, DWORD flags, IDispatch** out)
{
    if (flags & ListTrees)
        return EnumTrees(item, out);
    if (flags & ListRebuildChildren) {
        HRESULT Hr = BaseType(item) == 19 ? EnumMailParts(item) : EnumAttachedParts(item);
        if (FAILED(Hr))
            return Hr;
    }
    CEnumObj* Source = (flags & ListOfOwner) ? static_cast<CEnumObj*>(item->m_ownerLink)
                                              : CEnumObj::FromList(item->m_childList);
    if (Source == NULL)
        return E_POINTER;
    // The caller gets the very list the item holds, so changes made through it are seen by the
    // item; no children are filtered or copied.
    if (flags & ListKept)
        return HandOut(Source, out);
    CEnumObj* List;
    if (flags & ListOfOwner)
        List = new (std::nothrow) CEnumObj(static_cast<CEnumObj*>(item->m_ownerLink));
    else
        List = CEnumObj::CEnumObjForItem(item, true);
    if (List == NULL)
        return E_OUTOFMEMORY;
    for (CItemObj* Child = Source->FirstLive(); Child != NULL; Child = Source->NextLive(Child)) {
        LONG Type = (LONG)GetHeader(Child, LvxAtClass, 2);
        // Classes 33 to 255 are judged by the type they are based on: a child of class 40 with
        // base type 3 is kept under ListDocuments.
        if (Type >= 33 && Type <= 255)
            Child->get_BaseTypeNum(&Type);
        SHORT Inside = 0;
        // Being in the list is not enough: the child must also name the item as its parent. A
        // failed check leaves the child out without failing the call.
        if (!KindSelected(Type, flags) || FAILED(Child->IsChildOf(static_cast<IItemObj*>(item), &Inside)) || !Inside)
            continue;
        CItemObj* Copy = List->NewItem(false);
        LONG Result = 0;
        if (Copy == NULL || FAILED(Child->CopyTo(static_cast<IItemObj*>(Copy), KeptChildCopy, &Result)))
            break;
    }
    *out = static_cast<IEnumObj*>(List);
    if (flags & ListDetach) {
        if (flags & ListOfOwner) {
            item->m_ownerLink = NULL;
        } else {
            // The children were copied into List by now, so the source can go. The slot is emptied
            // before the release so that the item does not point at a list it no longer holds.
            Source->DetachOwner();
            item->m_childList = NULL;
            Source->Release();
        }
    }
    return S_OK;
}

HRESULT EnumReferences(CItemObj* item, DWORD flags, IDispatch** out)
{
    CEnumObj* List;
    // With ListOfOwner the list is tied to the item and marked as its bound references; without it
    // the list stands alone and only its entries come from the item.
    if (flags & ListOfOwner) {
        List = CEnumObj::CEnumObjForItem(item, true);
        if (List != NULL)
            List->SetState(EnumBoundReferences);
    } else {
        List = new (std::nothrow) CEnumObj;
    }
    if (List == NULL)
        return E_OUTOFMEMORY;
    for (const ListEntry& Entry : ReadEntries(item, ItemPropReferences, NULL))
        if (AddEntry(List, item, Entry, 0) == NULL)
            break;
    *out = static_cast<IEnumObj*>(List);
    return S_OK;
}

HRESULT EnumSubscriptions(CItemObj* item, IDispatch** out)
{
    auto* List = new (std::nothrow) CEnumObj;
    if (List == NULL)
        return E_OUTOFMEMORY;
    // Subscriptions have no property id here and are found by name, so the id passed is not used.
    for (const ListEntry& Entry : ReadEntries(item, 0, u"subscription"))
        if (AddEntry(List, item, Entry, 0) == NULL)
            break;
    *out = static_cast<IEnumObj*>(List);
    return S_OK;
}

// The contents list: made with one rendition (an empty child list of its
// own) when missing.
CEnumObj* ContentsList(CItemObj* item, DWORD flags, HRESULT* hr)
{
    *hr = S_OK;
    if (item->m_contentsList == NULL) {
        // ListKept asks only for what is there, so a missing list is an error rather than a reason
        // to make one.
        if (flags & ListKept) {
            *hr = E_POINTER;
            return NULL;
        }
        if (flags & ListKeptOrMade) {
            *hr = E_FAIL;    // rebuilding from the client properties is an item operation of its own
            return NULL;
        }
        CEnumObj* List = HeldList(item, item->m_contentsList, true);
        CItemObj* Rendition = List != NULL ? List->NewItem(false) : NULL;
        if (Rendition == NULL) {
            *hr = E_OUTOFMEMORY;
            return NULL;
        }
        Rendition->put_TypeNum(11);
        // The result is not tested here, because EnumContents asks for the same child list again
        // and reports a lack of memory itself.
        HeldList(Rendition, Rendition->m_childList, true);
    }
    return CEnumObj::FromList(item->m_contentsList);
}

// Hands out the child list of the first rendition, not the contents list. With ListDetach it is
// therefore the rendition that loses its list, while the item keeps its contents list.
HRESULT EnumContents(CItemObj* item, DWORD flags, IDispatch** out)
{
    HRESULT Hr;
    CEnumObj* Contents = ContentsList(item, flags, &Hr);
    if (Contents == NULL)
        return Hr;
    CItemObj* First = Contents->FirstLive();
    if (First == NULL)
        return E_POINTER;
    if (HeldList(First, First->m_childList, true) == NULL)
        return E_OUTOFMEMORY;
    return HandOutHeld(First->m_childList, flags, out);
}

HRESULT EnumCompoundContents(CItemObj* item, DWORD flags, IDispatch** out)
{
    HRESULT Hr;
    if (ContentsList(item, flags, &Hr) == NULL)
        return Hr;
    return HandOutHeld(item->m_contentsList, flags, out);
}

}  // namespace

// The order of the tests sets which flag wins: schemas and legal children first, then the held
// child list, contents, and last the lists built from the record. A flag tested early makes later
// ones irrelevant.
HRESULT CItemObj::EnumObjects(LONG lFlags, IDispatch** ppEnumDisp)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (ppEnumDisp == NULL)
        return E_INVALIDARG;
    *ppEnumDisp = NULL;
    DWORD Flags = (DWORD)lFlags;
    if (Flags & ListClassSchemas)
        return EnumClassSchemas(this, ppEnumDisp);
    if (Flags & ListLegalChildren)
        return EnumLegalChildren(this, ppEnumDisp);
    DWORD Held = Flags & ~ListDetach;
    // Only the exact flag, with or without ListDetach, takes this short way. Together with a kind
    // bit ListKept goes on to EnumVersionsAndRenditions.
    if (Held == ListKeptOrMade || Held == ListKept) {
        if (HeldList(this, m_childList, true) == NULL)
            return E_OUTOFMEMORY;
        return HandOutHeld(m_childList, Flags, ppEnumDisp);
    }
    // ListExisting together with ListKept differs from ListKept alone in that a missing child list
    // is reported, not made.
    if ((Flags & ListExisting) && (Held & ~ListExisting) == ListKept) {
        if (m_childList == NULL)
            return E_POINTER;
        return HandOutHeld(m_childList, Flags, ppEnumDisp);
    }
    LONG Base = BaseType(this);
    if (Flags & ListContents) {
        if (Base == 19) {
            if (HeldList(this, m_childList, true) == NULL)
                return E_OUTOFMEMORY;
            // A message's contents are its child list, so the call turns into one for the kept
            // list. The list is made just above because the callee refuses a missing one.
            return EnumVersionsAndRenditions(this, (Flags & ~ListContents) | ListKept, ppEnumDisp);
        }
        return HasContents(Base) ? EnumContents(this, Flags, ppEnumDisp) : E_POINTER;
    }
    if (Flags & ListCompoundContents)
        return HasContents(Base) ? EnumCompoundContents(this, Flags, ppEnumDisp) : E_POINTER;
    // Parents, children, references and subscriptions cannot be mixed in one list. ListVersions is
    // not among the child kinds, so 0x11 passes here and lists the parents.
    if (((Flags & ListParents) && (Flags & ListChildKinds)) ||
        ((Flags & ListReferences) && (Flags & (ListSubscriptions | ListParents | ListChildKinds))) ||
        ((Flags & ListSubscriptions) && (Flags & (ListReferences | ListParents | ListChildKinds))))
        return E_INVALIDARG;
    // No flags means the natural children: versions for base type 3, otherwise containers,
    // documents and others, which is 0xE.
    if (Flags == 0)
        Flags = Base == 3 ? ListVersions : ListChildKinds;
    if (Flags & ListParents)
        return EnumParents(this, ppEnumDisp);
    if (Flags & (ListKinds | ListTrees))
        return EnumVersionsAndRenditions(this, Flags, ppEnumDisp);
    if (Flags & ListReferences)
        return EnumReferences(this, Flags, ppEnumDisp);
    if (Flags & ListSubscriptions)
        return EnumSubscriptions(this, ppEnumDisp);
    // Reached when only modifying bits are set, such as ListRebuildChildren alone, since they name
    // no list.
    return E_INVALIDARG;
}

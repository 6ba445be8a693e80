// The compound contents of an item rebuilt from its link properties: the
// preferred rendition first, carrying the attachment list, and the source
// object second; a mail message keeps its attachments as its contents. The
// PreferredRendition and AlternateRendition properties hand out and fill
// those two places.
#include "items/clientprops.h"
#include "items/enumobj.h"
#include "items/gatewayrequest.h"
#include "items/itemcompound.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemhierarchy.h"
#include "items/itemlock.h"
#include "items/propvalues.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <string>
#include <vector>

namespace {

// Options of the item.
constexpr DWORD NewPartsOption = 0x4000000;    // the parts are new items, not found up the hierarchy
constexpr DWORD InnerCallOption = 0x800;       // the item is inside another item's operation
constexpr DWORD InheritContentsFileOption = 0x2000000;    // the item's file falls back to its preferred rendition's

constexpr LONG DocumentType = 3;
constexpr LONG RenditionType = 11;
constexpr LONG VersionObjectType = 12;

std::u16string TextOf(CItemObj* item, DWORD id)
{
    WString Text;
    GetStringProp(item, id, Text);
    return Text.IsEmpty() ? u"" : Text.GetText();
}

void TakeReferrer(CItemObj* element, CItemObj* referrer)
{
    if (element->m_referrerItem == referrer)
        return;
    if (referrer != NULL)
        referrer->AddRef();
    if (element->m_referrerItem != NULL)
        element->m_referrerItem->Release();
    element->m_referrerItem = referrer;
}

HRESULT PutHandle(CItemObj* item, const WCHAR* handle)
{
    LvBstr Text(handle);
    return item->put_Handle(Text.Bstr);
}

// The "clientFileLink" texts the item holds.
std::vector<std::u16string> FileLinks(CItemObj* item)
{
    LvComPtr<IEnumPropValues> Values;
    Values.Attach(LvTextValueList(item, u"clientFileLink"));
    if (!Values)
        return {};
    return LvValueTexts(Values.Get());
}

std::u16string Text(const WString& text) { return text.IsEmpty() ? u"" : text.GetText(); }

int CountEntries(ClientProps& links, const WCHAR* name)
{
    int Count = 0;
    for (const std::u16string& Name : links.Names())
        Count += Name == name ? 1 : 0;
    return Count;
}

// The relative path of a reference's rest, when it names more than its
// extension (a numbered element's path).
bool HasRestPath(const WString& rest, const WString& extension)
{
    return !rest.IsEmpty() && Text(rest) != Text(extension);
}

HRESULT AttachByReference(CEnumObj* list, CItemObj* item)
{
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = (LONG)EnumAttachByReference;
    LvComPtr<IDispatch> Attached;
    return list->Attach2(static_cast<IItemObj*>(item), Flags, Attached.Put());
}

// The places of the contents list the rendition properties stand for.
constexpr int PreferredPlace = 0;
constexpr int AlternatePlace = 1;

// The live item at a place of the list; NULL when the list is shorter.
CItemObj* ItemAt(CEnumObj* list, int place)
{
    LvItemLockHolder Lock;
    CItemObj* Item = list->FirstLive();
    for (int At = 0; Item != NULL && At < place; At++)
        Item = list->NextLive(Item);
    return Item;
}

// The item at a place of the contents list, not referenced for the caller.
// With make the list is built from the link properties when missing
// (E_FAIL when it cannot be) and a new Document bound like the item is
// appended for each place missing up to the one asked for, so that an
// alternate rendition never stands first. Without make: S_FALSE for an
// empty place.
HRESULT ItemInPlace(CItemObj* item, int place, bool make, CItemObj** out)
{
    *out = NULL;
    if (item->m_contentsList == NULL) {
        if (!make)
            return S_FALSE;
        if (FAILED(item->LoadCompoundContents(NULL, NULL, NULL)))
            return E_FAIL;
    }
    CEnumObj* List = item->ContentsList();
    if (List == NULL)
        return E_FAIL;
    CItemObj* Found = ItemAt(List, place);
    for (int Missing = place; Found == NULL && make && Missing >= 0; Missing--) {
        LvComPtr<CItemObj> Made;
        LV_RETURN_IF_FAILED(LvNewBoundItem(item, Made.Put()));
        HRESULT Hr = AttachByReference(List, Made.Get());
        // Typed once attached: a list the item owns gives what it takes
        // the type of the item's children.
        Made->put_TypeNum(DocumentType);
        Made.Reset();
        LV_RETURN_IF_FAILED(Hr);
        Found = ItemAt(List, place);
    }
    *out = Found;
    return Found != NULL ? S_OK : S_FALSE;
}

HRESULT GetRendition(CItemObj* item, int place, IDispatch** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    CItemObj* Found = NULL;
    HRESULT Hr = ItemInPlace(item, place, true, &Found);
    if (FAILED(Hr))
        return Hr;
    item->m_options |= InheritContentsFileOption;
    Found->AddRef();
    *out = static_cast<IItemObj*>(Found);
    return S_OK;
}

// A place of the list that is asked to hold nothing: the alternate
// rendition leaves the list, the preferred one takes the whole list with it.
HRESULT EmptyPlace(CItemObj* item, int place)
{
    CItemObj* Held = NULL;
    if (ItemInPlace(item, place, false, &Held) != S_OK)
        return S_FALSE;
    CEnumObj* List = item->ContentsList();
    LONG Result = 0;
    return place == PreferredPlace ? List->Clear(&Result) : List->RemoveItem(static_cast<IItemObj*>(Held), &Result);
}

// An item further down the list becomes the preferred rendition, the
// others keeping their order. S_FALSE when it is not in the list.
HRESULT MoveToFront(CItemObj* item, CItemObj* given)
{
    CEnumObj* List = item->ContentsList();
    if (List == NULL || given == NULL)
        return S_FALSE;
    {
        LvItemLockHolder Lock;
        bool Listed = false;
        for (CItemObj* At = List->FirstLive(); At != NULL && !Listed; At = List->NextLive(At))
            Listed = At == given;
        if (!Listed)
            return S_FALSE;
    }
    List->SetPreferred(given);
    return S_OK;
}

HRESULT PutRendition(CItemObj* item, int place, IDispatch* value)
{
    if (value == NULL)
        return EmptyPlace(item, place);
    CItemObj* Given = LvOwnItemOf(value);
    if (place == PreferredPlace && MoveToFront(item, Given) == S_OK)
        return S_OK;
    CItemObj* Slot = NULL;
    HRESULT Hr = ItemInPlace(item, place, true, &Slot);
    if (FAILED(Hr))
        return Hr;
    // The item in the place already: copied onto itself it would change
    // nothing but could lose what it holds.
    if (Given == Slot)
        return S_OK;
    LvComPtr<IItemObj> Source;
    Hr = value->QueryInterface(IID_IItemObj, Source.PutVoid());
    if (FAILED(Hr))
        return Hr;
    LONG Result = 0;
    return Source->CopyTo(static_cast<IItemObj*>(Slot), 0, &Result);
}

void DropContents(CItemObj* item)
{
    if (item->m_contentsList == NULL)
        return;
    CEnumObj::FromList(item->m_contentsList)->DetachOwner();
    item->m_contentsList->Release();
    item->m_contentsList = NULL;
}

}  // namespace

// The item's name without extension, the suffix and the extension, as
// the target's name.
static HRESULT SetNameFrom(CItemObj* item, CItemObj* target, const WCHAR* extension, const WCHAR* suffix)
{
    std::u16string Name = TextOf(item, ItemPropName);
    size_t Dot = Name.rfind(u'.');
    size_t Slash = Name.find_last_of(u"\\/");
    if (Dot != std::u16string::npos && (Slash == std::u16string::npos || Dot > Slash))
        Name.erase(Dot);
    if (suffix != NULL)
        Name += suffix;
    if (extension != NULL)
        Name += extension;
    return PutStringProp(target, Name.c_str(), ItemPropName);
}

void InheritLocalFile(CItemObj* from, CItemObj* to)
{
    if (!TextOf(to, ItemPropName).empty())
        return;
    for (DWORD Id : {ItemPropName, ItemPropFilename, ItemPropContentType}) {
        std::u16string Text = TextOf(from, Id);
        if (!Text.empty())
            PutStringProp(to, Text.c_str(), Id);
    }
}

void SetReferrerByPath(const std::u16string& path, CItemObj* element, CEnumObj* list, CItemObj* owner)
{
    size_t Last = path.rfind(u'\\');
    std::u16string File = Last == std::u16string::npos ? path : path.substr(Last + 1);
    PutStringProp(element, File.c_str(), ItemPropName);
    CItemObj* Referrer = owner;
    if (Last != std::u16string::npos) {
        std::u16string Folder = path.substr(0, Last < 259 ? Last : 259);
        size_t Split = Folder.rfind(u'\\');
        if (Split != std::u16string::npos && list != NULL) {
            std::u16string Inner = Folder.substr(Split + 1);
            LvItemLockHolder Lock;
            for (CItemObj* Other = list->FirstLive(); Other != NULL; Other = list->NextLive(Other)) {
                std::u16string Relative = TextOf(Other, ItemPropFilename);
                if (Other != element && !Relative.empty() && _wcsicmp(Relative.c_str(), Inner.c_str()) == 0) {
                    Referrer = Other;
                    break;
                }
            }
        }
    }
    TakeReferrer(element, Referrer);
}

HRESULT CItemObj::LoadLinkedItem(const ClientProp* reference, CItemObj** out)
{
    *out = NULL;
    WString Name, Extension, Rest;
    if (reference->ParseContElemRef(Name, Extension, Rest) != 0)
        return E_INVALIDARG;
    LvComPtr<CItemObj> Made;
    if (!Name.IsEmpty()) {
        LV_RETURN_IF_FAILED(LvNewBoundItem(this, Made.Put()));
        LV_RETURN_IF_FAILED(PutHandle(Made.Get(), Name.GetText()));
        if (LvItemNumber(Made.Get(), &CItemObj::get_TypeNum) == RenditionType) {
            LvComPtr<IItemObj> Version;
            if (FAILED(FindAncestorOfType(this, VersionObjectType, Version.Put())))
                return E_FAIL;
            Made->put_ParentItemObject(Version.Get());
            Version.Reset();
            if (m_referrerItem != NULL) {
                std::u16string Mime = TextOf(m_referrerItem, ItemPropContentType);
                if (!Mime.empty())
                    PutStringProp(Made.Get(), Mime.c_str(), ItemPropContentType);
            }
        }
    } else {
        LvComPtr<IItemObj> Rendition;
        LV_RETURN_IF_FAILED(FindAncestorOfType(this, RenditionType, Rendition.Put()));
        Made.Assign(LvOwnItemOf(Rendition.Get()));
        LV_RETURN_HR_IF_NULL(E_FAIL, Made.Get());
    }
    SetNameFrom(this, Made.Get(), Extension.IsEmpty() ? NULL : Extension.GetText(), NULL);
    *out = Made.Detach();
    return S_OK;
}

HRESULT CItemObj::LoadAttachments(ClientProps* props, CEnumObj** list)
{
    *list = NULL;
    if (props == NULL && (!(m_options & NewPartsOption) || (m_options & InnerCallOption)))
        return E_INVALIDARG;
    LvComPtr<CEnumObj> Made;
    Made.Attach(new (std::nothrow) CEnumObj);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
    int Count = 0;
    HRESULT Hr = S_OK;
    if (props == NULL) {
        // "handle;link type;name" of each file link.
        for (const std::u16string& Link : FileLinks(this)) {
            size_t First = Link.find(u';');
            size_t Second = First == std::u16string::npos ? First : Link.find(u';', First + 1);
            if (Second == std::u16string::npos)
                continue;
            LvComPtr<CItemObj> Part;
            Hr = LvNewBoundItem(this, Part.Put());
            if (FAILED(Hr))
                break;
            PutHandle(Part.Get(), Link.substr(0, First).c_str());
            PutStringProp(Part.Get(), Link.substr(Second + 1).c_str(), ItemPropName);
            std::u16string Type = Link.substr(First + 1, Second - First - 1);
            if (!Type.empty())
                SetClientPropText(Part.Get(), u"LinkType", Type.c_str());
            TakeReferrer(Part.Get(), this);
            Made->AppendItem(Part.Detach());    // the list takes the reference
            Count++;
        }
    } else {
        ClientProp* Entry = NULL;
        for (int Position = 0; SUCCEEDED(Hr) && props->NextEntry(&Entry, &Position) == 0;) {
            WString Name, Extension, Rest;
            if (Text(Entry->m_name) != u"LVClientAttachObject" || Entry->ParseContElemRef(Name, Extension, Rest) != 0)
                continue;
            LvComPtr<CItemObj> Part;
            Hr = LvNewBoundItem(this, Part.Put());
            if (FAILED(Hr))
                break;
            PutHandle(Part.Get(), Name.IsEmpty() ? u"" : Name.GetText());
            if (HasRestPath(Rest, Extension)) {
                if (!Extension.IsEmpty())
                    PutStringProp(Part.Get(), Extension.GetText(), ItemPropContentType);
                SetReferrerByPath(Rest.GetText(), Part.Get(), Made.Get(), this);
            } else {
                SetNameFrom(this, Part.Get(), Extension.IsEmpty() ? NULL : Extension.GetText(), u" Attachment");
            }
            if (LvItemNumber(Part.Get(), &CItemObj::get_BaseTypeNum) == 18) {
                LvComPtr<IItemObj> Rendition;
                if (LvItemNumber(this, &CItemObj::get_TypeNum) == RenditionType)
                    Rendition.Assign(static_cast<IItemObj*>(this));
                else
                    FindAncestorOfType(this, RenditionType, Rendition.Put());
                if (Rendition)
                    Part->put_ParentItemObject(Rendition.Get());
            }
            Made->AppendItem(Part.Detach());    // the list takes the reference
            Count++;
        }
    }
    if (FAILED(Hr) || Count == 0)
        return FAILED(Hr) ? Hr : S_FALSE;
    *list = Made.Detach();
    return S_OK;
}

int CItemObj::CountAttachments(ClientProps* props)
{
    size_t Links = FileLinks(this).size();
    if (Links > 0)
        return (int)Links;
    if (props == NULL) {
        CEnumObj* Owner = GetContentsOwnerList();
        LONG Length = 0;
        return Owner != NULL && SUCCEEDED(Owner->get_Length(&Length)) ? (int)Length : 0;
    }
    return CountEntries(*props, u"LVClientAttachObject");
}

HRESULT CItemObj::LoadCompoundContents(ClientProps* props, CItemObj* source, CEnumObj* attachments)
{
    DropContents(this);
    if (LvItemNumber(this, &CItemObj::get_TypeNum) == 19) {
        if (source != NULL)
            return E_UNEXPECTED;
        if (attachments == NULL)
            return E_FAIL;
        attachments->AddRef();
        m_contentsList = attachments->AsList();
        return S_OK;
    }
    ClientProps Own(this);
    if (props == NULL) {
        Own.Parse();
        props = &Own;
    }
    // A list of its own: its items are the item's parts, not its children.
    LvComPtr<CEnumObj> Contents;
    Contents.Attach(new (std::nothrow) CEnumObj);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Contents.Get());
    // The preferred rendition, else a new item or the rendition this item
    // lies in, showing this item's file.
    LvComPtr<CItemObj> First;
    ClientProp* View = NULL;
    HRESULT Hr = props->Find(u"LVClientViewRend", &View) >= 0 ? LoadLinkedItem(View, First.Put()) : E_FAIL;
    if (FAILED(Hr)) {
        LONG Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
        LvComPtr<IItemObj> Rendition;
        if ((m_options & NewPartsOption) || Base == 8 || Base == 10) {
            Hr = LvNewBoundItem(this, First.Put());
        } else if (SUCCEEDED(FindAncestorOfType(this, RenditionType, Rendition.Put()))) {
            First.Assign(LvOwnItemOf(Rendition.Get()));
            Hr = First ? S_OK : E_FAIL;
        } else {
            Hr = E_FAIL;
        }
        if (SUCCEEDED(Hr))
            InheritLocalFile(this, First.Get());
    }
    if (SUCCEEDED(Hr))
        Hr = AttachByReference(Contents.Get(), First.Get());
    if (SUCCEEDED(Hr)) {
        LvComPtr<CEnumObj> Attached(attachments);
        if (!Attached && LoadAttachments(NULL, Attached.Put()) != S_OK)
            LoadAttachments(props, Attached.Put());
        // The attachments are the first item's child list, where the
        // upload, the download and EnumObjects find the parts.
        if (Attached) {
            IUnknown* List = Attached.Detach()->AsList();
            CEnumObj::MoveList(First->m_childList, List, First.Get());
        }
        LvComPtr<CItemObj> Second(source);
        ClientProp* Named = NULL;
        if (!Second && props->Find(u"LVClientSourceObject", &Named) >= 0)
            LoadLinkedItem(Named, Second.Put());
        if (Second)
            Hr = AttachByReference(Contents.Get(), Second.Get());
    }
    First.Reset();
    LV_RETURN_IF_FAILED(Hr);
    m_contentsList = Contents.Detach()->AsList();
    return S_OK;
}

HRESULT CItemObj::get_PreferredRendition(IDispatch** pVal) { return GetRendition(this, PreferredPlace, pVal); }

HRESULT CItemObj::get_AlternateRendition(IDispatch** pVal) { return GetRendition(this, AlternatePlace, pVal); }

HRESULT CItemObj::put_PreferredRendition(IDispatch* newVal) { return PutRendition(this, PreferredPlace, newVal); }

HRESULT CItemObj::put_AlternateRendition(IDispatch* newVal) { return PutRendition(this, AlternatePlace, newVal); }

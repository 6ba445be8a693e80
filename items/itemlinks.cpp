// The item's related items (referrer, view item, compound container) and
// the path a linked file of an HTML document is rewritten to.
#include "items/clientprops.h"
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemlinks.h"
#include "items/itemobj.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoprops.h"
#include "support/wstring.h"

#include "crt/crt.h"

#include <new>
#include <string>

namespace {

// Item types of the related items made on first use.
constexpr LONG CollectionType = 2;
constexpr LONG DocumentType = 3;
// The relative file name of a linked file.
constexpr DWORD LinkedFileNameProp = 0x80000200;
constexpr DWORD MimeTypeProp = 0x80000004;

// The related item of a slot, made on first use with the item's binding.
HRESULT EnsureRelated(CItemObj* item, CItemObj** slot, LONG type)
{
    if (*slot != NULL)
        return S_OK;
    LvComPtr<CItemObj> Made;
    Made.Attach(new (std::nothrow) CItemObj());
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Made || Made->m_infoBlock == NULL);
    if (type != 0)
        Made->put_TypeNum(type);
    CopyServerBinding(item, Made.Get());
    *slot = Made.Detach();
    return S_OK;
}

// The related item of a slot takes the handle that the link entry of that
// name holds, made when missing; nothing happens without such an entry.
HRESULT LinkFromEntry(CItemObj* item, ClientProps& links, const WCHAR* name, CItemObj** slot, LONG type)
{
    ClientProp* Entry = NULL;
    if (links.Find(name, &Entry) < 0 || Entry->m_value.IsEmpty())
        return S_FALSE;
    HRESULT Hr = EnsureRelated(item, slot, type);
    if (FAILED(Hr))
        return Hr;
    LvBstr Handle;
    Handle.Attach(SysAllocString(Entry->m_value.GetText()));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Handle.Get());
    return (*slot)->put_Handle(Handle.Get());
}

// A related item made on first use that takes its handle from a link.
HRESULT EnsureLinked(CItemObj* item, CItemObj** slot, LONG type, const WCHAR* link)
{
    if (*slot != NULL)
        return S_OK;
    ClientProps Links(item);
    if (Links.Parse() == S_OK) {
        HRESULT Hr = LinkFromEntry(item, Links, link, slot, type);
        if (FAILED(Hr))
            return Hr;
    }
    return EnsureRelated(item, slot, type);
}

HRESULT HandOut(CItemObj* related, IDispatch** out)
{
    *out = static_cast<IItemObj*>(related);
    related->AddRef();
    return S_OK;
}

HRESULT ReleaseRelated(CItemObj** slot)
{
    if (*slot == NULL)
        return S_FALSE;
    (*slot)->Release();
    *slot = NULL;
    return S_OK;
}

// Another item copies itself into the slot's item.
HRESULT CopyInto(IDispatch* from, CItemObj* into, LONG flags)
{
    LvComPtr<IItemObj> Source;
    LV_RETURN_IF_FAILED(from->QueryInterface(IID_IItemObj, Source.PutVoid()));
    LONG Result = 0;
    return Source->CopyTo(static_cast<IItemObj*>(into), flags, &Result);
}

// The same object as the slot's item.
bool IsSame(IDispatch* object, CItemObj* related)
{
    if (related == NULL)
        return false;
    LvComPtr<IUnknown> Given, Held;
    object->QueryInterface(IID_IUnknown, Given.PutVoid());
    related->QueryInterface(IID_IUnknown, Held.PutVoid());
    return Given && Given.Get() == Held.Get();
}

// The put of the view item and the container: the item itself changes
// nothing, none releases, another item is copied in.
HRESULT PutRelated(CItemObj* item, CItemObj** slot, LONG type, IDispatch* value)
{
    if (value == NULL)
        return ReleaseRelated(slot);
    if (IsSame(value, *slot))
        return S_OK;
    HRESULT Hr = EnsureRelated(item, slot, type);
    return FAILED(Hr) ? Hr : CopyInto(value, *slot, 0);
}

// Every control character and blank, each of : \\ / * ? " < > | and a
// final dot become underscores.
std::u16string LvMakeValidFileName(std::u16string name)
{
    for (WCHAR& C : name)
        if (C <= u' ' || std::u16string(u":\\/*?\"<>|").find(C) != std::u16string::npos)
            C = u'_';
    if (!name.empty() && name.back() == u'.')
        name.back() = u'_';
    return name;
}

std::u16string FolderOf(const std::u16string& path)
{
    size_t At = path.rfind(u'\\');
    return At == std::u16string::npos ? std::u16string() : path.substr(0, At + 1);
}

}  // namespace

HRESULT CItemObj::get_ReferrerItemObject(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    HRESULT Hr = EnsureRelated(this, &m_referrerItem, 0);
    return FAILED(Hr) ? Hr : HandOut(m_referrerItem, pVal);
}

HRESULT CItemObj::put_ReferrerItemObject(IDispatch* newVal)
{
    if (newVal == NULL)
        return ReleaseRelated(&m_referrerItem);
    HRESULT Hr = EnsureRelated(this, &m_referrerItem, 0);
    return FAILED(Hr) ? Hr : CopyInto(newVal, m_referrerItem, 1);
}

HRESULT CItemObj::get_ViewItemObject(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    HRESULT Hr = EnsureLinked(this, &m_viewItem, DocumentType, u"LVClientSourceObjectOf");
    return FAILED(Hr) ? Hr : HandOut(m_viewItem, pVal);
}

HRESULT CItemObj::put_ViewItemObject(IDispatch* newVal) { return PutRelated(this, &m_viewItem, DocumentType, newVal); }

HRESULT CItemObj::get_CompoundContainer(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    HRESULT Hr = EnsureLinked(this, &m_compoundContainer, CollectionType, u"LVClientSourceCollection");
    return FAILED(Hr) ? Hr : HandOut(m_compoundContainer, pVal);
}

HRESULT CItemObj::put_CompoundContainer(IDispatch* newVal)
{
    return PutRelated(this, &m_compoundContainer, CollectionType, newVal);
}

HRESULT CItemObj::RefreshLinks()
{
    ClientProps Links(this);
    if (Links.Parse() != S_OK)
        return S_OK;
    const struct {
        const WCHAR* Name;
        CItemObj* CItemObj::*Slot;
        LONG Type;
    } Ties[] = {
        {u"LVClientSourceCollectionOf", &CItemObj::m_referrerItem, 0},
        {u"LVClientSourceObjectOf", &CItemObj::m_viewItem, DocumentType},
        {u"LVClientSourceCollection", &CItemObj::m_compoundContainer, CollectionType},
    };
    for (const auto& Tie : Ties)
        LinkFromEntry(this, Links, Tie.Name, &(this->*Tie.Slot), Tie.Type);
    // A compound item rebuilds its contents from the links it names.
    if (Links.Find(u"LVClientSourceObject", NULL) >= 0 || CountAttachments(&Links) > 0)
        LoadCompoundContents(&Links, NULL, NULL);
    return S_OK;
}

HRESULT CItemObj::UpdateLinks(VARIANT Param) { return RefreshLinks(); }

void CItemObj::ReloadLinkedItems(DWORD which)
{
    ClientProps Links(this);
    bool Read = Links.Parse() == S_OK;
    const struct {
        DWORD Bit;
        const WCHAR* Name;
        CItemObj* CItemObj::*Slot;
        LONG Type;
    } Ties[] = {
        {0x40, u"LVClientSourceCollectionOf", &CItemObj::m_referrerItem, 0},
        {0x20, u"LVClientSourceObjectOf", &CItemObj::m_viewItem, DocumentType},
        {0x400, u"LVClientSourceCollection", &CItemObj::m_compoundContainer, CollectionType},
    };
    for (const auto& Tie : Ties) {
        if (!(which & Tie.Bit))
            continue;
        ReleaseRelated(&(this->*Tie.Slot));
        if (Read)
            LinkFromEntry(this, Links, Tie.Name, &(this->*Tie.Slot), Tie.Type);
    }
}

bool IsLinkComponent(const WCHAR* name)
{
    if (name == NULL || *name == 0)
        return false;
    std::u16string Name(name);
    return Name != u"." && Name != u".." && Name.find_first_of(u"\\/:") == std::u16string::npos;
}

HRESULT CItemObj::BuildLinkedFilePath(BSTR* path, const WCHAR* linkText)
{
    if (path == NULL)
        return E_POINTER;
    *path = NULL;
    if (m_referrerItem == NULL)
        return E_FAIL;
    LONG Type = 0, Handle = 0;
    if (SUCCEEDED(get_TypeNum(&Type)) && Type == DocumentType && SUCCEEDED(get_HandleNum(&Handle)) && Handle != 0)
        return get_URL(path);
    WString Local;
    GetStringProp(this, ItemPropName, Local);
    std::u16string LocalFile = Local.IsEmpty() ? u"" : Local.GetText();
    if (GetFileAttributesW(LocalFile.c_str()) == INVALID_FILE_ATTRIBUTES && linkText != NULL) {
        // The link's last component, as one plain name in the item's folder:
        // a link cannot lead the item out of it.
        std::u16string Link(linkText);
        std::u16string Last = Link.substr(Link.rfind(u'/') == std::u16string::npos ? 0 : Link.rfind(u'/') + 1);
        std::u16string Folder = FolderOf(LocalFile);
        if (!Folder.empty() && IsLinkComponent(Last.c_str()) &&
            GetFileAttributesW((Folder + Last).c_str()) != INVALID_FILE_ATTRIBUTES) {
            LocalFile = Folder + Last;
            HRESULT Hr = PutStringProp(this, LocalFile.c_str(), ItemPropName);
            if (FAILED(Hr))
                return Hr;
        }
    }
    WString ReferrerLocal;
    GetStringProp(m_referrerItem, ItemPropName, ReferrerLocal);
    std::u16string Base = FolderOf(ReferrerLocal.IsEmpty() ? u"" : ReferrerLocal.GetText());
    if (Base.empty() || LocalFile.size() <= Base.size() ||
        _wcsnicmp(LocalFile.c_str(), Base.c_str(), Base.size()) != 0)
        return E_FAIL;
    std::u16string Relative = LocalFile.substr(Base.size());
    // The item's own folder below the referrer's (the referrer's files
    // folder) is where the links start.
    size_t First = Relative.find(u'\\');
    std::u16string Inner = First == std::u16string::npos ? Relative : Relative.substr(First + 1);
    std::u16string Prefix;
    for (size_t At = Inner.find(u'\\'); At != std::u16string::npos; At = Inner.find(u'\\', At + 1))
        Prefix += u"../";
    if (First == std::u16string::npos) {
        WString Mime;
        GetStringProp(m_referrerItem, MimeTypeProp, Mime);
        if (!Mime.IsEmpty()) {
            Prefix += Mime.GetText();
            Prefix += u"/";
        }
    }
    std::u16string Built = Prefix + LvMakeValidFileName(Inner);
    HRESULT Hr = PutStringProp(this, Built.c_str(), LinkedFileNameProp);
    if (FAILED(Hr))
        return Hr;
    *path = SysAllocStringLen(Built.data(), (UINT)Built.size());
    return *path == NULL ? E_OUTOFMEMORY : S_OK;
}

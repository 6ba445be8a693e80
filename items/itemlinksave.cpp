// The links a compound item writes after an upload or copy: its own link
// client properties, and the back links and summaries of its parts, which
// are saved on the server.
#include "items/clientprops.h"
#include "items/enumobj.h"
#include "items/itemframe.h"
#include "items/itemlock.h"
#include "items/itemobj.h"
#include "items/itempersist.h"
#include "items/itemschema.h"
#include "items/propvalues.h"

#include "gateway/base/lvostatus.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "support/xmltext.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Options of the item.
constexpr DWORD AsyncSaveOption = 0x200;       // the parts are saved as asynchronous tasks
constexpr DWORD MailItemOption = 0x1000000;    // a mail message stored with its parts
// Options of a part.
constexpr DWORD PartSavedOption = 0x100;       // the part's save has finished
constexpr DWORD SaveCallOption = 0x800;        // for the time of the part's save: its own links and parents are left alone
// Gateway mode of a part's save.
constexpr DWORD AsyncSaveMode = 0x2000000;
constexpr DWORD PartSaveMode = 0x10001;

// Summary texts of the parts, with the main item's handle, URL and title.
constexpr UINT SourceObjectSummary = 6852;
constexpr UINT MailContainerSummary = 6853;
constexpr UINT ContainerSummary = 6856;

// The asynchronous saves of the parts are polled at this pace.
constexpr DWORD WaitStepMs = 10;

// The main item's texts for the summaries, HTML-escaped: the summaries are
// markup, and a title or handle must not add any.
struct LinkTexts {
    WString Handle, Url, Title;
};

bool Escaped(WString& out, HRESULT (IItemObj::*get)(BSTR*), CItemObj* item)
{
    LvBstr Text;
    (item->*get)(Text.Put());
    return XmlText_AppendEscaped(out, Text.Get() != NULL ? Text.Get() : u"") != 0;
}

// The part's back link, summary and save; the part's error state goes to
// the item on failure.
HRESULT SavePart(CItemObj* item, CItemObj* part, const WCHAR* link, UINT summary, const LinkTexts& texts,
                 LONG* status)
{
    LvBstr Handle;
    item->get_Handle(Handle.Put());
    HRESULT Hr = SetClientPropText(part, link, Handle.Get() != NULL ? Handle.Get() : u"");
    Handle.Reset();
    LV_RETURN_IF_FAILED(Hr);
    WString Summary;
    if (!Summary.FormatResource(summary, texts.Handle.GetText(), texts.Url.GetText(), texts.Title.GetText()))
        return E_OUTOFMEMORY;
    LvBstr Text;
    Text.Attach(SysAllocString(Summary.GetText()));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    Hr = part->put_Summary(Text.Get());
    Text.Reset();
    LV_RETURN_IF_FAILED(Hr);
    part->m_options &= ~PartSavedOption;
    DWORD Mode = part->m_gatewayMode;
    Mode = (item->m_options & AsyncSaveOption) ? Mode | AsyncSaveMode : Mode & ~AsyncSaveMode;
    part->m_gatewayMode = Mode | PartSaveMode;
    DWORD Options = part->m_options;
    part->m_options |= SaveCallOption;
    *status = 0;
    Hr = part->LVSaveProps(status);
    part->m_options = (part->m_options & ~SaveCallOption) | (Options & SaveCallOption);
    if (FAILED(Hr) || (*status != 0 && *status != LVOSTR_INPROG)) {
        CopyErrorState(part, item);
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    return S_OK;
}

// The item's "clientFileLink" values, when its class declares them.
LvComPtr<IEnumPropValues> DeclaredFileLinks(CItemObj* item)
{
    {
        LvComPtr<IItemSchema> Declared;
        if (FindSchemaProp(item, u"clientFileLink", Declared.Put()) != S_OK)
            return nullptr;
    }
    LvComPtr<IEnumPropValues> Links;
    Links.Attach(LvTextValueList(item, u"clientFileLink"));
    return Links;
}

// "handle;link type;file name" of an attachment that has a handle.
bool FileLinkOf(CItemObj* part, std::u16string& link)
{
    LONG Number = 0;
    LvBstr Handle, Name;
    bool Made = SUCCEEDED(part->get_HandleNum(&Number)) && Number != 0 && SUCCEEDED(part->get_Handle(Handle.Put())) &&
                Handle.Get() != NULL && *Handle.Get() != 0;
    if (Made) {
        std::u16string TypeText;
        {
            LvVariant Type;
            Type.Get()->vt = VT_BSTR;
            const VARIANT* Got = Type.Get();
            if (GetClientProp(part, u"LinkType", Type.Get()) == S_OK && Got->vt == VT_BSTR &&
                Got->bstrVal != NULL)
                TypeText = Got->bstrVal;
        }
        part->get_ValidatedFileName(Name.Put());
        link = std::u16string(Handle.Get()) + u";" + TypeText + u";" + (Name.Get() != NULL ? Name.Get() : u"");
    }
    return Made;
}

// Appends the links the list does not hold yet: a compound item saved
// again names each attachment once.
HRESULT AppendFileLinks(IEnumPropValues* list, const std::vector<std::u16string>& links)
{
    std::vector<std::u16string> Held = LvValueTexts(list);
    for (const std::u16string& Link : links) {
        if (std::find(Held.begin(), Held.end(), Link) != Held.end())
            continue;
        LvComPtr<IPropValue> Entry;
        LV_RETURN_IF_FAILED(list->newItem(Entry.Put()));
        LvVariant Value;
        Value.Get()->vt = VT_BSTR;
        Value.Get()->bstrVal = SysAllocString(Link.c_str());
        HRESULT Hr = Value.Get()->bstrVal != NULL ? Entry->put_value(*Value.Get()) : E_OUTOFMEMORY;
        Value.Reset();
        Entry.Reset();
        LV_RETURN_IF_FAILED(Hr);
        Held.push_back(Link);
    }
    return S_OK;
}

}  // namespace

HRESULT CItemObj::ResolveSourceObjects(LONG* status, DWORD waitMs)
{
    *status = 0;
    LinkTexts Texts;
    if (!Escaped(Texts.Handle, &IItemObj::get_Handle, this) || !Escaped(Texts.Url, &IItemObj::get_URL, this) ||
        !Escaped(Texts.Title, &IItemObj::get_Title, this))
        return E_OUTOFMEMORY;
    const struct {
        CItemObj* Part;
        const WCHAR* Link;
        UINT Summary;
    } Parts[] = {
        {GetFirstContentsItem(), u"LVClientSourceObjectOf", SourceObjectSummary},
        {m_compoundContainer, u"LVClientSourceCollectionOf",
         (m_options & MailItemOption) ? MailContainerSummary : ContainerSummary},
    };
    for (const auto& P : Parts) {
        if (P.Part == NULL || IsEmptyItem(P.Part))
            continue;
        HRESULT Hr = SavePart(this, P.Part, P.Link, P.Summary, Texts, status);
        if (Hr != S_OK)
            return Hr;
    }
    if (!(m_options & AsyncSaveOption))
        return S_OK;
    // The asynchronous saves are waited for, but not for ever: a part whose
    // task never ends fails the wait.
    for (DWORD Waited = 0;; Waited += WaitStepMs) {
        bool Running = false;
        for (const auto& P : Parts) {
            if (P.Part == NULL || IsEmptyItem(P.Part) || (P.Part->m_options & PartSavedOption))
                continue;
            LONG Task = 0;
            P.Part->get_TaskStatus(&Task);
            if (Task == LVOSTR_INPROG) {
                Running = true;
                continue;
            }
            P.Part->m_options |= PartSavedOption;
            *status = Task;
        }
        if (!Running)
            return S_OK;
        if (Waited >= waitMs) {
            *status = LVOSTR_E_TIMEOUT;
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        Sleep(WaitStepMs);
    }
}

HRESULT CItemObj::SaveLinkClientProps(bool numbered)
{
    ClientProps Links(this);
    if (Links.Parse() == S_OK)
        for (const WCHAR* Name : {u"LVClientAttachObject", u"LVClientSourceCollection", u"LVClientSourceObject"})
            Links.Remove(Name);
    LONG Type = 0, Number = 0;
    if (m_compoundContainer != NULL && SUCCEEDED(m_compoundContainer->get_TypeNum(&Type)) && Type != 0 &&
        SUCCEEDED(m_compoundContainer->get_HandleNum(&Number)) && Number != 0) {
        ClientProp* Entry = NULL;
        if (Links.Set(u"LVClientSourceCollection", ClientPropBare, TRUE, &Entry) < 0)
            return E_OUTOFMEMORY;
        HRESULT Hr = m_compoundContainer->GetContElemName(Entry, false, 0);
        if (FAILED(Hr))
            return Hr;
    }
    CItemObj* Source = GetFirstContentsItem();
    if (Source != NULL && !IsEmptyItem(Source)) {
        ClientProp* Entry = NULL;
        if (Links.Set(u"LVClientSourceObject", ClientPropBare, TRUE, &Entry) < 0)
            return E_OUTOFMEMORY;
        HRESULT Hr = Source->GetContElemName(Entry, true, 0);
        if (FAILED(Hr))
            return Hr;
        if (Links.Set(u"LVClientViewContentsModified", ClientPropBare, TRUE, &Entry) < 0 || !Entry->m_value.Assign(u"0"))
            return E_OUTOFMEMORY;
    }
    // A class that declares file links keeps its attachments with a handle
    // there; every other attachment gets a client entry of its own,
    // numbered in list order when asked.
    LvComPtr<IEnumPropValues> FileLinks = numbered ? nullptr : DeclaredFileLinks(this);
    std::vector<std::u16string> NewLinks;
    CEnumObj* Attachments = GetContentsOwnerList();
    int Numbered = 0;
    HRESULT Hr = S_OK;
    {
        LvItemLockHolder Lock;
        for (CItemObj* Part = Attachments != NULL ? Attachments->FirstLive() : NULL; Part != NULL && SUCCEEDED(Hr);
             Part = Attachments->NextLive(Part)) {
            std::u16string Link;
            if (FileLinks && FileLinkOf(Part, Link)) {
                NewLinks.push_back(Link);
                continue;
            }
            ClientProp* Entry = NULL;
            Hr = Links.Set(u"LVClientAttachObject", ClientPropBare, FALSE, &Entry) < 0
                     ? E_OUTOFMEMORY
                     : Part->GetContElemName(Entry, true, numbered ? ++Numbered : 0);
        }
    }
    if (FileLinks) {
        if (SUCCEEDED(Hr))
            Hr = AppendFileLinks(FileLinks.Get(), NewLinks);
        FileLinks.Reset();
    }
    if (FAILED(Hr))
        return Hr;
    Hr = Links.Serialize();
    if (SUCCEEDED(Hr) && Links.LeftOut() > 0) {
        LvBstr Name(u"UnsavedClientPropCount");
        VARIANT Count, None;
        Count.vt = VT_I4;
        Count.lVal = (LONG)Links.LeftOut();
        VariantInit(&None);
        if (Name.Get() != NULL)
            put_LocalProp(Name.Get(), None, None, Count);
    }
    return Hr;
}

CEnumObj* CItemObj::ContentsList() const
{
    // Borrowed: the item holds its contents list.
    LvComPtr<IEnumObj> List;
    if (m_contentsList == NULL || FAILED(m_contentsList->QueryInterface(IID_IEnumObj, List.PutVoid())) || !List)
        return NULL;
    return static_cast<CEnumObj*>(List.Get());
}

CItemObj* CItemObj::GetContentsOwner() const
{
    CEnumObj* List = ContentsList();
    LvItemLockHolder Lock;
    return List != NULL ? List->FirstLive() : NULL;
}

CItemObj* CItemObj::GetFirstContentsItem() const
{
    CEnumObj* List = ContentsList();
    LvItemLockHolder Lock;
    return List != NULL ? List->SecondItem() : NULL;
}

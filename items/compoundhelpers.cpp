// The compound upload helpers: the parts of a compound document made
// ready before the request and named in its link client properties, its
// job tickets after it, and what a request of the older form cannot carry
// sent in a second request.
#include "items/compoundhelpers.h"
#include "items/clientprops.h"
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemcompound.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemlock.h"
#include "items/itemops.h"
#include "items/itempersist.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/wstring.h"

#include <string>
#include <vector>

namespace {

// Each helper drives one upload in phases: PreProcess readies the parts, CheckPreprocess saves the
// link properties, PostProcess sends what must wait until the item exists on the server. A phase
// goes on only while its steps return S_OK; S_FALSE stops it like an error, with the code in
// *status. Phases hand state on through members: m_linkPropsSaved keeps the link properties from
// being saved twice, m_saved and m_heldBack carry what the second request owes. A pre-processed
// part's new path waits in its PreprocessedPath custom text until
// AltCompoundUploadHelper::PreProcess makes it the part's name.
constexpr LONG GivenItem = -4;
constexpr DWORD OptAsyncParts = 0x200;
constexpr DWORD OptPreProcess = 0x10000000;
constexpr DWORD ModeBackground = 0x2000000;
constexpr DWORD ModeSilentPart = 0x10001;
constexpr UINT JobTicketSummary = 6868;
// The core texts a new version holds back: display name, summary,
// description and keywords.
constexpr DWORD HeldCoreTexts[] = {0x2, 0x4, 0x8, 0x10};
const WCHAR PreprocessedPath[] = u"LVClient PreprocessedPath";

std::u16string NameOf(CItemObj* item) { return LvItemText(item, &CItemObj::get_Name); }

void PutName(CItemObj* item, const std::u16string& name)
{
    LvBstr Text;
    Text.Attach(SysAllocStringLen(name.data(), (UINT)name.size()));
    item->put_Name(Text.Get());
}

void TakeReferrer(CItemObj* part, CItemObj* referrer)
{
    if (part->m_referrerItem == referrer)
        return;
    // The new referrer is referenced before the old one is released, because that release may
    // destroy the old item and whatever it alone kept alive. The member owns one reference; NULL
    // just clears it.
    if (referrer != NULL)
        referrer->AddRef();
    if (part->m_referrerItem != NULL)
        part->m_referrerItem->Release();
    part->m_referrerItem = referrer;
}

// The items of a list, held, so that the walk may change the list.
std::vector<LvComPtr<CItemObj>> Held(CEnumObj* list)
{
    std::vector<LvComPtr<CItemObj>> Items;
    if (list == NULL)
        return Items;
    // The lock covers the walk alone. Callers then loop without it over references of their own,
    // so a part taken off the list meanwhile stays valid.
    LvItemLockHolder Lock;
    for (CItemObj* Item = list->FirstLive(); Item != NULL; Item = list->NextLive(Item))
        Items.push_back(LvComPtr<CItemObj>(Item));
    return Items;
}

// The gateway mode of a part sent beside the compound item.
DWORD PartMode(CItemObj* item)
{
    DWORD Mode = item->m_gatewayMode;
    // The background bit follows the item's option, whatever the mode held before: mode 0x2000000
    // without the option gives 0x10001, mode 0 with it gives 0x2010001.
    Mode = (item->m_options & OptAsyncParts) ? Mode | ModeBackground : Mode & ~ModeBackground;
    return Mode | ModeSilentPart;
}

// The gateway deletes the item it is given (handle -4): an item's type
// number is no object type of the gateway's.
void DeleteOnServer(IGatewayHandler* gateway, CItemObj* item)
{
    LONG Status = 0;
    // The hold must last until AwaitCompletion returns, as the delete names the item only by the
    // -4 handle. The outcome is not reported; callers return the failure that led here.
    LvGivenItemHold Given(gateway, item);
    HRESULT Hr = gateway->InitiateDelete(0, GivenItem, NULL, NULL, NULL, &Status);
    if (SUCCEEDED(Hr) && Status == 0)
        gateway->AwaitCompletion(&Status);
}

// A client property added to the list with the element's reference.
HRESULT AddReference(ClientProps& props, const WCHAR* name, DWORD flags, CItemObj* element, LONG* status)
{
    ClientProp* Entry = NULL;
    // Reuse is FALSE, so a new entry is appended even when the name is already in the list.
    if (props.Set(name, flags, FALSE, &Entry) < 0) {
        *status = LVOSTR_E_UNKNOWN;
        return S_FALSE;
    }
    return element->GetContElemName(Entry, true, 0);
}

// The properties the test picks removed from the record: the count, -1
// when the record could not be rewritten.
int RemoveProps(BYTE** block, bool (*picked)(const WCHAR* name))
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(*block);
    if (Editor == NULL)
        return -1;
    // Names are copied first and removed after the walk, so that no removal disturbs the position
    // or the name pointer the editor hands out.
    std::vector<std::u16string> Names;
    int Position = LvxInfoEditor_FirstProperty(Editor);
    while (Position != 0) {
        const WCHAR* Name = NULL;
        if (LvxInfoEditor_NextProperty(Editor, &Name, &Position) == NULL)
            break;
        if (picked(Name))
            Names.push_back(Name);
    }
    for (const std::u16string& Name : Names)
        LvxInfoEditor_RemoveNamedProperty(Editor, Name.c_str());
    // With nothing picked the record is not rewritten and the result is 0. A failed rewrite gives
    // -1, so callers must test the sign before they use the count.
    HRESULT Hr = Names.empty() ? S_OK : LvxInfoEditor_Serialise(Editor, block);
    LvxInfoEditor_Close(Editor);
    return FAILED(Hr) ? -1 : (int)Names.size();
}

// What a held-back item of mail-client properties leaves out: every name
// not beginning with "xp".
bool NotMailNamed(const WCHAR* name) { return name != NULL && !(name[0] == u'x' && name[1] == u'p'); }

}  // namespace

bool LvIsMailClientProp(const WCHAR* name)
{
    // The test is case-sensitive. name[1] is read only once name[0] is 'x', so an empty name is
    // never read past its terminator.
    return name != NULL && name[0] == u'x' && name[1] == u'p' && LvClassifyPropName(name, 0x10007) == 1;
}

int LvRemoveMailClientProps(CItemObj* item) { return RemoveProps(&item->m_infoBlock, LvIsMailClientProp); }

HRESULT LvHeldBackItem(CItemObj* item, const BYTE* saved, bool onlyMail, CItemObj** out)
{
    *out = NULL;
    LvComPtr<CItemObj> Temporary;
    Temporary.Attach(new (std::nothrow) CItemObj(NULL, saved));
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Temporary || Temporary->m_infoBlock == NULL);
    // The filter runs on the temporary item's record, never on the live item's. Without onlyMail
    // the record keeps all its properties.
    LV_RETURN_HR_IF(E_OUTOFMEMORY, onlyMail && RemoveProps(&Temporary->m_infoBlock, NotMailNamed) < 0);
    // The record was saved before the upload, when a new item may have had no handle number yet. A
    // zero is filled from the live item, so that the request reaches the object just created.
    if (LvItemNumber(Temporary.Get(), &CItemObj::get_HandleNum) == 0)
        Temporary->put_HandleNum(LvItemNumber(item, &CItemObj::get_HandleNum));
    CopyServerBinding(item, static_cast<IItemObj*>(Temporary.Get()));
    *out = Temporary.Detach();
    return S_OK;
}

void LvDeleteCreated(IGatewayHandler* gateway, CItemObj* item) { DeleteOnServer(gateway, item); }

HRESULT CompoundUploadHelper::ProcessParts(LONG* status)
{
    *status = 0;
    std::vector<LvComPtr<CItemObj>> Parts = Held(m_item->GetContentsOwnerList());
    HRESULT Result = S_OK;
    // The first part that fails ends the loop; parts already handled keep their changes.
    for (const LvComPtr<CItemObj>& Each : Parts) {
        CItemObj* Part = Each.Get();
        DWORD Type = GetHeader(Part, LvxAtClass, 2);
        // A part without a type becomes type 3. Any other type fails the whole upload, with
        // *status still 0.
        if (Type == 0) {
            Part->put_TypeNum(3);
        } else if (Type != 3) {
            Result = E_UNEXPECTED;
            break;
        }
        // An empty part has its type set by now, but gets neither prepared content nor a referrer.
        if (IsEmptyItem(Part))
            continue;
        if (!(Part->m_options & OptPreProcess)) {
            if (Part->m_contentsObject != NULL) {
                HRESULT Hr = Part->PrepareContentUpload(true, status);
                if (Hr != S_OK) {
                    Result = Hr;
                    break;
                }
            }
            TakeReferrer(Part, m_item);
            continue;
        }
        // The nested pre-processing may replace the part's name with the path of the prepared
        // file, so the original is kept here and put back below.
        std::u16string Named = NameOf(Part);
        HRESULT Hr;
        {
            NestedContentElementUploadHelper Nested(m_gateway, Part);
            Hr = Nested.PreProcess(status);
        }
        if (Hr != S_OK) {
            Result = Hr;
            break;
        }
        if (Part->m_contentsList != NULL) {
            // The page's own parts travel with the compound item's.
            CEnumObj* Inner = Part->GetContentsOwnerList();
            LvComPtr<IDispatch> Outer;
            LONG Copied = 0;
            if (Inner != NULL && SUCCEEDED(m_item->EnumObjects(0x1000, Outer.Put())) && Outer.Get() != NULL)
                Inner->CopyTo(Outer.Get(), &Copied);
            LvItemLockHolder Lock;
            // The list is cut from its owner before the part's reference is released, since
            // another holder may keep the list alive longer.
            CEnumObj::FromList(Part->m_contentsList)->DetachOwner();
            Part->m_contentsList->Release();
            Part->m_contentsList = NULL;
        }
        // The two names change places: the part shows its original name again and the prepared
        // path is parked in the custom text. A part "a.htm" prepared as "tmp1.htm" is "a.htm"
        // again after this, with "tmp1.htm" parked.
        std::u16string Preprocessed = NameOf(Part);
        PutName(Part, Named);
        LvPutCustomText(Part, PreprocessedPath, Preprocessed.c_str());
    }
    Parts.clear();
    return Result;
}

HRESULT CompoundUploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    ShowProgress(HelperTextScanning, 10, 40);
    // The parts come first, because the base class's step works on the item with its parts already
    // prepared and inner parts moved up.
    HRESULT Hr = ProcessParts(status);
    if (Hr != S_OK)
        return Hr;
    ShowProgress(HelperTextConverting, 40, 50);
    return UploadHelper::PreProcess(status);
}

HRESULT CompoundUploadHelper::CheckPreprocess(LONG* status)
{
    HRESULT Hr = UploadHelper::CheckPreprocess(status);
    if (Hr != S_OK)
        return S_FALSE;
    // Set before the attempt, so it records that the saving was tried here, not that it succeeded;
    // a failure already stops the upload through S_FALSE.
    m_linkPropsSaved = true;
    if (FAILED(m_item->SaveLinkClientProps(true))) {
        *status = LVOSTR_E_UPDATELINKS;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CompoundUploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    ShowProgress(HelperTextUpdating, 90, 100);
    // The tickets precede the base step, so that when one fails the item is deleted again and the
    // base step never runs.
    HRESULT Hr = UploadJobTickets(status);
    if (Hr != S_OK)
        return Hr;
    return UploadHelper::PostProcess(coreMask, propMask, status);
}

HRESULT CompoundUploadHelper::UploadJobTickets(LONG* status)
{
    for (size_t At = 0; At < m_jobTickets.size(); At++) {
        CItemObj* Ticket = m_jobTickets[At];
        // The ticket is tied to its document by type and handle number, so the item must have its
        // server handle by now.
        Ticket->put_ParentTypeNum((LONG)GetHeader(m_item, LvxAtClass, 2));
        Ticket->put_ParentHandleNum(LvItemNumber(m_item, &CItemObj::get_HandleNum));
        WString Summary;
        std::u16string Handle = LvItemText(m_item, &CItemObj::get_Handle);
        WString Title;
        GetStringProp(m_item, ItemPropTitle, Title);
        // If the text cannot be formatted, the ticket goes up with the summary it already has.
        if (Summary.FormatResource(JobTicketSummary, Handle.c_str(), Title.IsEmpty() ? u"" : Title.GetText())) {
            LvBstr Text(Summary.GetText());
            Ticket->put_Summary(Text.Get());
        }
        Ticket->put_LVGatewayMode((LONG)PartMode(m_item));
        *status = 0;
        HRESULT Hr = Ticket->LVUpload(status);
        // Both values count: S_OK with a non-zero status is a failure too, and is returned as
        // S_FALSE below.
        if (Hr == S_OK && *status == 0)
            continue;
        // A print document goes up with all its tickets or not at all.
        CopyErrorState(Ticket, m_item);
        DeleteOnServer(m_gateway, m_item);
        // Only tickets before the failed one exist on the server. If the third fails, At is 2 and
        // tickets 0 and 1 are deleted after the item.
        for (size_t Sent = 0; Sent < At; Sent++)
            DeleteOnServer(m_gateway, m_jobTickets[Sent]);
        return Hr == S_OK ? S_FALSE : Hr;
    }
    return S_OK;
}

HRESULT MixedCompoundUploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    // Parsing first keeps the stored entries, since Serialize replaces the whole text with what
    // the list holds.
    ClientProps Props(m_item);
    Props.Parse();
    std::vector<LvComPtr<CItemObj>> Parts = Held(m_item->ContentsList());
    HRESULT Hr = S_OK;
    for (const LvComPtr<CItemObj>& Each : Parts) {
        CItemObj* Part = Each.Get();
        ClientProp* Entry = NULL;
        // One new entry per part, all of the same name: three parts give three entries, each
        // written as LVC3_Rendition.
        if (Props.Set(u"Rendition", ClientPropPrefixed, FALSE, &Entry) < 0) {
            Parts.clear();
            *status = LVOSTR_E_UNKNOWN;
            return S_FALSE;
        }
        if (FAILED(Part->GetContElemName(Entry, false, 0)))
            Props.Remove(u"Rendition");
    }
    Parts.clear();
    // Entries left without a name go; the others are what the server reads.
    Hr = Props.Serialize();
    ShowProgress(HelperTextLoading, 10, 90);
    return Hr;
}

HRESULT MixedCompoundUploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    ShowProgress(HelperTextUpdating, 90, 100);
    return CompoundUploadHelper::PostProcess(coreMask, propMask, status);
}

HRESULT AltCompoundUploadHelper::PreProcess(LONG* status)
{
    HRESULT Hr = CompoundUploadHelper::PreProcess(status);
    if (Hr == S_OK) {
        // Saves the link properties only when CheckPreprocess has not already done so.
        if (!m_linkPropsSaved && FAILED(m_item->SaveLinkClientProps(true))) {
            *status = LVOSTR_E_UPDATELINKS;
            Hr = S_FALSE;
        }
    }
    if (Hr == S_OK) {
        // The main rendition shows the item's own (prepared) file.
        if (CItemObj* Owner = m_item->GetContentsOwner())
            InheritLocalFile(m_item, Owner);
        std::vector<LvComPtr<CItemObj>> Parts = Held(m_item->GetContentsOwnerList());
        for (const LvComPtr<CItemObj>& Each : Parts) {
            CItemObj* Part = Each.Get();
            if (!(Part->m_options & OptPreProcess))
                continue;
            // Undoes the parking of ProcessParts: the prepared path becomes the name, and the
            // custom text is cleared. This waits until the link properties are saved, so that they
            // are built while the parts bear their original names.
            std::u16string Path = LvCustomText(Part, PreprocessedPath);
            if (Path.empty())
                continue;
            PutName(Part, Path);
            LvPutCustomText(Part, PreprocessedPath, NULL);
        }
        Parts.clear();
    }
    ShowProgress(HelperTextLoading, 50, 90);
    return Hr;
}

HRESULT AltCompoundUploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    ShowProgress(HelperTextUpdating, 90, 100);
    CItemObj* Source = m_item->GetFirstContentsItem();
    // Without a source item there is nothing to reference, and the plain compound steps are
    // enough.
    if (Source == NULL)
        return CompoundUploadHelper::PostProcess(coreMask, propMask, status);
    ClientProps Props(m_item);
    Props.Parse();
    HRESULT Hr = AddReference(Props, u"LVClientSourceObject", ClientPropBare, Source, status);
    CItemObj* Owner = Hr == S_OK ? m_item->GetContentsOwner() : NULL;
    // The view rendition is required once there is a source: a missing owner counts as a failure,
    // and nothing is serialised.
    if (Hr == S_OK)
        Hr = Owner != NULL ? AddReference(Props, u"LVClientViewRend", ClientPropBare, Owner, status) : S_FALSE;
    if (Hr != S_OK) {
        *status = LVOSTR_E_UNKNOWN;
        return S_FALSE;
    }
    if (FAILED(Hr = Props.Serialize()))
        return Hr;
    // The references are sent in a request of their own before the base class runs, so a failure
    // here means no job ticket is uploaded.
    Hr = m_gateway->SetProps(0x10000, 0, static_cast<IItemObj*>(m_item), status);
    if (FAILED(Hr) || *status != 0)
        return FAILED(Hr) ? Hr : S_FALSE;
    return CompoundUploadHelper::PostProcess(coreMask, propMask, status);
}

CompoundUploadHelperV4::~CompoundUploadHelperV4()
{
    if (m_saved != NULL)
        GlobalFree(m_saved);
}

HRESULT CompoundUploadHelperV4::PreProcess(LONG* status)
{
    *status = 0;
    // The copy must precede any removal, as it is the only source for the second request. If it
    // fails, nothing is held back and everything goes in the first.
    if (FAILED(LvxInfo_Copy(m_item->m_infoBlock, &m_saved)))
        m_saved = NULL;
    if (m_saved != NULL && LvRemoveMailClientProps(m_item) > 0)
        m_heldBack |= HeldMailProps;
    if (m_saved != NULL && m_kind == 4 && GetHeader(m_item, LvxAtClass, 2) != 4) {
        for (DWORD Id : HeldCoreTexts) {
            WString Text;
            // Excluded, unreadable and empty texts stay where they are; only a text with content
            // is worth a second request.
            if ((m_item->m_excludedCoreProps & Id) || GetStringProp(m_item, Id, Text) != 0 || Text.IsEmpty())
                continue;
            // The bits collected here are also the mask PostProcess passes to SetProps: mail
            // properties and text 0x4 give 0x1 | 0x4 = 0x5.
            m_heldBack |= Id;
            RemoveProp(m_item, Id);
        }
    }
    // From here on a non-NULL m_saved means that a second request is owed; PostProcess tests
    // nothing else.
    if (m_heldBack == 0 && m_saved != NULL) {
        GlobalFree(m_saved);
        m_saved = NULL;
    }
    LONG Own = 0;
    HRESULT Hr = CompoundUploadHelper::PreProcess(&Own);
    if (Hr == S_OK) {
        CItemObj* Owner = m_item->GetContentsOwner();
        CEnumObj* Parts = m_item->GetContentsOwnerList();
        // Only when the owner has live parts does it take the item's local file as its name; an
        // empty path is passed as NULL.
        if (Owner != NULL && Parts != NULL && Parts->FirstLive() != NULL) {
            std::u16string Local = LvLocalFileOf(m_item);
            PutStringProp(Owner, Local.empty() ? NULL : Local.c_str(), ItemPropName);
        }
    }
    *status = Own;
    return Hr;
}

HRESULT CompoundUploadHelperV4::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    LONG Own = 0;
    HRESULT Hr = CompoundUploadHelper::PostProcess(coreMask, propMask, &Own);
    // The second request comes last, after the tickets, and only when all before it succeeded.
    if (Hr == S_OK && m_saved != NULL) {
        LvComPtr<CItemObj> Temporary;
        Hr = LvHeldBackItem(m_item, m_saved, (m_heldBack & HeldMailProps) != 0, Temporary.Put());
        if (SUCCEEDED(Hr)) {
            Hr = m_gateway->SetProps((LONG)m_heldBack, 0, static_cast<IItemObj*>(Temporary.Get()), &Own);
            Temporary.Reset();
            // If the second request fails, the uploaded object is deleted again, except for kind
            // 4, where it is left standing.
            if ((FAILED(Hr) || Own != 0) && m_kind != 4)
                DeleteOnServer(m_gateway, m_item);
            if (SUCCEEDED(Hr) && Own != 0)
                Hr = S_FALSE;
        }
    }
    *status = Own;
    return Hr;
}

NestedContentElementUploadHelper::NestedContentElementUploadHelper(IGatewayHandler* gateway, CItemObj* part)
    : UploadHelper(gateway, part, LvItemNumber(part, &CItemObj::get_BaseTypeNum), true), m_compound(1)
{
}

HRESULT NestedContentElementUploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    std::vector<LvComPtr<CItemObj>> Parts = Held(m_item->GetContentsOwnerList());
    // The inner parts get this part's own referrer, not the part itself; when it has none, theirs
    // is cleared.
    for (const LvComPtr<CItemObj>& Part : Parts)
        TakeReferrer(Part.Get(), m_item->m_referrerItem);
    Parts.clear();
    return UploadHelper::PreProcess(status);
}

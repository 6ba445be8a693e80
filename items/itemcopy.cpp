// LVCopy and LVMove: an item copied or moved into a container, or copied
// into a document as its new version. Within one server the gateway's copy
// and move requests do the work; across servers, or into a document, the
// item goes by download and upload or by the gateway's replication. A move
// across servers is a copy followed by the source's delete.
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemcompare.h"
#include "items/itemcopy.h"
#include "items/itemdownload.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemnotices.h"
#include "items/itemops.h"
#include "items/itempersist.h"
#include "items/itemresults.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "items/itemupload.h"
#include "items/localworkfile.h"
#include "items/nameconflict.h"
#include "items/taskcontrol.h"
#include "items/tempfiles.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

#include <string>

// After a move: the parent the item left goes from its parents, the new
// parent (when given) comes first.
static HRESULT DropOldParent(CItemObj* item, IItemObj* newParent);

// A copy of the item bound to the destination's server (the caller's),
// and that server's object (referenced).
static HRESULT CloneForServer(CItemObj* item, CItemObj* destination, CItemObj** clone, IDispatch** server);

// Before a move: the item's compound container goes to the destination
// too, unless it lies in the server's attachment collection; one the
// server no longer has is no failure. The container's failure becomes
// the item's.
static HRESULT UpdateLinkSourcesAfterMove(CItemObj* item, CItemObj* destination, LONG* status);

namespace {

// Bits of m_gatewayMode. They belong to the item and outlive one call, so the operations below
// save the mode, change it for their own steps and put it back.
constexpr DWORD ModeListened = 0x1;
constexpr DWORD ModeResolveConflicts = 0x400;
constexpr DWORD ModeSilentErrors = 0x10000;
constexpr DWORD ModeRenamed = 0x20000;
// Asks for a copy by download and upload or by replication even within one server; LVCopy sets it
// for a document as destination.
constexpr DWORD ModeByTransfer = 0x20000000;
constexpr DWORD ModeResultList = 0x40000000;
// Either of the two bits sends the operation to a task.
constexpr DWORD ModeTask = LvTaskModeWaited | LvTaskModeBackground;

// Keeps LVMove from moving the item's compound container. UpdateLinkSourcesAfterMove sets it on
// the container, so that the container's own move does not look for a further one.
constexpr DWORD OptNoLinkUpkeep = 0x800;
// Carries the answer of the conflict question over to the end of LVMove, where the new title is
// sent.
constexpr DWORD OptRenameAfterMove = 0x80000;
constexpr DWORD OptNoChangeNotices = 0x400000;

// Request handles: named by the "?SOURCE=" or "?DESTINATION=" text, the
// item given as LVItemObject.
constexpr LONG NamedByText = -3;
constexpr LONG GivenItem = -4;

constexpr LONG ActionSkip = 1;
constexpr LONG ActionGoOn = 2;
constexpr LONG ActionNewVersion = 3;
constexpr LONG ActionRename = 4;
constexpr LONG ActionCancel = 5;

constexpr LONG Document = 3;
constexpr LONG BulletinBoard = 6;
constexpr LONG Bulletin = 8;
constexpr LONG Workspace = 20;
constexpr LONG LVOSTR_E_HTTP = -400;

// The flags of the settings' version comment: given to updated versions.
constexpr LONG AutoCommentFlags = 16;

// The caller owns the new string; the uses here attach it to an LvBstr. The length is passed, so
// characters after an embedded zero are kept.
BSTR Text(const std::u16string& text) { return SysAllocStringLen(text.data(), (UINT)text.size()); }

LONG BaseOf(CItemObj* item)
{
    LONG Base = LvItemNumber(item, &CItemObj::get_BaseTypeNum);
    return Base != 0 ? Base : LvItemNumber(item, &CItemObj::get_TypeNum);
}

// Which items may go where, by the base types of the destination and the
// item.
bool TransferAllowed(bool move, LONG destination, LONG item)
{
    // A document (3) takes moves of all base types but copies only of 3 and 4. A destination of 10
    // takes copies of all types but moves only of 10, so moving a 3 there is refused while copying
    // it passes. Destinations not listed accept everything.
    switch (destination) {
    case 3:
        return move || item == 3 || item == 4;
    case 4:
    case 11:
    case 12:
        return move;
    case 5:
        return item == 10;
    case 6:
        return item == 8;
    case 10:
        return !move || item == 10;
    default:
        return true;
    }
}

// The checks of both operations before anything is sent: 0 to go on, else
// the status, reported under the caption.
LONG CheckTransfer(CItemObj* item, CItemObj* destination, bool move, UINT caption)
{
    LONG ObjectType = 0;
    // Only S_OK will do: an item without an object type cannot be named in the gateway's request.
    if (item->get_ObjectTypeNum(&ObjectType) != S_OK ||
        !TransferAllowed(move, BaseOf(destination), BaseOf(item))) {
        ReportError(item, move ? LVOSTR_E_BADSEL : LVOSTR_E_BADPARAM, caption, ItemTextBadObjectFormat);
        return LVOSTR_E_BADSEL;
    }
    // Without a handle the request would have no destination to name.
    if (LvItemNumber(destination, &CItemObj::get_HandleNum) == 0) {
        ReportError(item, LVOSTR_E_BADPARAM, caption, ItemTextBadHandle);
        return LVOSTR_E_BADPARAM;
    }
    return 0;
}

// Whether the destination is on another server: false for the item's own
// server; the failure reported when the servers cannot be compared.
bool ServersCompared(CItemObj* item, CItemObj* destination, UINT caption, bool* different)
{
    LONG Result = 0;
    HRESULT Hr = IsSameServer(static_cast<IItemObj*>(destination), item, &Result);
    // 0xFFFF beside a result other than S_OK marks a comparison that could not be made, and it
    // must not pass for the same server. Another success code without that mark does count as the
    // same server.
    if (FAILED(Hr) || (Hr != S_OK && Result == 0xFFFF)) {
        ReportError(item, LVOSTR_E_FAIL, caption, ItemTextBadServer);
        return false;
    }
    *different = Hr == S_OK && Result != 0;
    return true;
}

LONG ServerNumber(IDispatch* server, const WCHAR* name)
{
    LvVariant Value;
    // A property that cannot be read gives 0, the same as one that holds 0.
    return Dispatch_GetProperty(server, name, VT_I4, &Value.Value) == S_OK ? Value.Value.lVal : 0;
}

// The name conflict of a copy on one server: 0 to go on, else the status
// that ends the copy. A rename keeps the new name also in 0x80000200, for
// the copies a transfer makes.
LONG SettleCopyConflict(CItemObj* item, CItemObj* destination)
{
    DWORD Before = item->m_gatewayMode;
    // Both answers of IsInsideDocument, 0 and 1, are success codes and pass. Only a destination
    // that has no type or handle, or that fails to load, ends the copy here.
    if ((Before & ModeByTransfer) && FAILED(IsInsideDocument(destination, item)))
        return LVOSTR_E_BADPARAM;
    LONG Action = 0;
    if (FAILED(ResolveNameConflict(item, 3, 0, static_cast<IItemObj*>(destination), &Action)))
        return LVOSTR_E_BADPARAM;
    if (Action == ActionSkip)
        return LVOSTR_E_SKIP;
    if (Action == ActionCancel)
        return LVOSTR_E_CANCEL;
    LONG Base = BaseOf(item);
    // The renamed bit of an earlier copy must not carry over, or LVCopy would take this one as
    // renamed.
    DWORD Mode = Before & ~ModeRenamed;
    // Going on with an item of base type 2 or 20 is treated like a new version.
    if (Action == ActionNewVersion || (Action == ActionGoOn && (Base == 2 || Base == Workspace))) {
        if (CTaskControlSettings* Settings = LvTaskSettingsOf(item))
            Settings->m_secondOption = 1;
    } else if (Action == ActionRename) {
        WString Renamed;
        GetStringProp(item, ItemPropTitle, Renamed);
        // The title property is read as the new name after the question. Its copy here is what
        // TakeOverProps later gives the copies as their title, and LVCopy removes it at the end.
        PutStringProp(item, Renamed.GetText(), ItemPropFilename);
        Mode |= ModeRenamed;
    }
    item->m_gatewayMode = Mode;
    return 0;
}

// The destination's own handler, for a new version sent to another server:
// the one it holds, else one its map logs on and opens.
HRESULT OpenDestinationHandler(CItemObj* destination, IGatewayHandler** handler)
{
    *handler = NULL;
    LvComPtr<IDispatch> Opened;
    // GetGateway reports by a nonzero number and not by an HRESULT, so the object is tested as
    // well.
    if (GetGateway(NULL, destination, Opened.Put()) != 0 || !Opened)
        return E_FAIL;
    return Opened->QueryInterface(IID_IGatewayHandler, (void**)handler);
}

// A copy into a document: the item's content comes down into a work file
// of its own and goes up as the destination's new version.
HRESULT CopyIntoDocument(CItemObj* item, CItemObj* destination, IGatewayHandler* handler, bool different,
                         LONG* status)
{
    WString Remembered;
    // Remembers whether there was a name at all, so the ends of this function can put back NULL
    // where none stood.
    bool HadName = GetStringProp(item, ItemPropName, Remembered) == 0;
    // Never over the item's own local file, nor over a work file that is
    // there already: either may hold the user's work.
    PutStringProp(item, NULL, ItemPropName);
    MakeLocalWorkFile(item, false);
    WString Work;
    GetStringProp(item, ItemPropName, Work);
    // An empty first character means that no folder was made here, and the clean-up then leaves
    // folders alone.
    WCHAR Folder[TempNameChars] = {};
    // If the proposed work file exists, a new temporary folder takes a file of the same name:
    // "report.doc" keeps its name and the existing file is not overwritten.
    if (!Work.IsEmpty() && GetFileAttributesW(Work.GetText()) != INVALID_FILE_ATTRIBUTES) {
        const WCHAR* Slash = wcsrchr(Work.GetText(), u'\\');
        std::u16string Name = Slash != NULL ? Slash + 1 : Work.GetText();
        if (LvNewUniqueTempName(Folder, NULL) > 0 && CreateDirectoryW(Folder, NULL)) {
            Work.Assign((std::u16string(Folder) + u"\\" + Name).c_str());
            PutStringProp(item, Work.GetText(), ItemPropName);
        } else {
            // Without a folder the name is cleared too, so the test below reports the failure and
            // the download does not run onto the existing file.
            Folder[0] = 0;
            Work.Clear();
        }
    }
    if (Work.IsEmpty()) {
        *status = LVOSTR_E_CREATEFILE;
        ReportError(item, *status, ItemCaptionCopy, ItemTextTempFile);
        PutStringProp(item, HadName ? Remembered.GetText() : NULL, ItemPropName);
        return S_FALSE;
    }
    HRESULT Hr = handler->Download(0, static_cast<IItemObj*>(item), NULL, status);
    // The bytes that came down are the item's length, loaded or not.
    ULONGLONG Size = 0;
    LONG Length = 0;
    // The length property is a LONG, so a size from 0x80000000 bytes (2 GB) on is not converted,
    // which would make it negative; the recorded length is used in its place.
    if (SUCCEEDED(Hr) && *status == 0 && GetLocalFileSize(item, true, &Size) == 0 && Size < 0x80000000ULL)
        Length = (LONG)Size;
    else
        GetNumberProp(item, ItemPropContentLength, &Length);
    LvComPtr<CItemObj> Version;
    if (SUCCEEDED(Hr) && *status == 0)
        Version.Attach(new (std::nothrow) CItemObj);
    // An item without its info block could not hold the properties set below, so it is treated
    // like a failed allocation.
    if (SUCCEEDED(Hr) && *status == 0 && (!Version || Version->m_infoBlock == NULL)) {
        *status = LVOSTR_E_SYSRES;
        Hr = S_FALSE;
    }
    LvComPtr<IDispatch> Server;
    LvComPtr<IGatewayHandler> There;
    if (SUCCEEDED(Hr) && *status == 0) {
        LONG Error = 0;
        if (SUCCEEDED(GetServerMap(destination, Server.Put(), &Error)) && Server.Get() != NULL)
            Version->AttachServerMap(Server.Get(), VARIANT_TRUE);
        // The version is bound to the destination's server, with the destination's handle and the
        // destination as its parent, since it is this document that gets the new content.
        Version->m_serverMapId = destination->m_serverMapId;
        Version->m_gatewayMode = item->m_gatewayMode;
        Version->put_TypeNum(4);
        Version->put_HandleNum(LvItemNumber(destination, &CItemObj::get_HandleNum));
        Version->put_ParentItemObject(static_cast<IItemObj*>(destination));
        // ItemPropName still holds the work file at this point, which makes it the file the
        // version sends.
        for (DWORD Id : {ItemPropTitle, ItemPropName, ItemPropContentType}) {
            WString Value;
            if (GetStringProp(item, Id, Value) == 0)
                PutStringProp(Version.Get(), Value.GetText(), Id);
        }
        IGatewayHandler* Sender = handler;
        // Within one server the item's handler can send as well. Another server needs the
        // destination's handler, and that one needs a request of its own begun and ended, because
        // LVCopy began one only on the item's handler.
        if (different) {
            Hr = OpenDestinationHandler(destination, There.Put());
            if (FAILED(Hr)) {
                ReportError(item, LVOSTR_E_FAIL, ItemCaptionCopy, ItemTextNoGateway);
                *status = LVOSTR_E_FAIL;
            }
            Sender = There.Get();
        }
        if (SUCCEEDED(Hr)) {
            VARIANT NoFile;
            VariantInit(&NoFile);
            if (different)
                BeginGatewayRequest(Sender, Version.Get());
            Hr = Sender->Upload(0, 0, static_cast<IItemObj*>(Version.Get()), NoFile, status);
            if (SUCCEEDED(Hr) && *status == 0)
                TakeServerTimes(Sender, Version.Get(), false);
            if (different)
                EndGatewayRequest(Version.Get(), Sender);
            // The caller looks for errors on the item it copied and does not see this temporary
            // version.
            if (FAILED(Hr) || *status != 0)
                CopyErrorState(Version.Get(), item);
        }
    }
    if (SUCCEEDED(Hr) && *status == 0) {
        // The destination's child list is replaced by one that holds only the new version.
        if (item->m_gatewayMode & ModeResultList) {
            destination->m_gatewayMode |= ModeResultList;
            LvComPtr<CEnumObj> Children;
            Children.Attach(new CEnumObj(destination, false));
            LONG Attached = 0;
            Children->Attach(static_cast<IItemObj*>(Version.Get()), &Attached);
            LvSetChildList(destination, Children.Get());
        }
        PutNumberProp(destination, ItemPropContentLength, Length);
        // The destination gets the item's remembered local name; the work file's name would point
        // to a file deleted a few lines on.
        if (HadName && !Remembered.IsEmpty())
            PutStringProp(destination, Remembered.GetText(), ItemPropName);
        WString Type;
        if (GetStringProp(item, ItemPropContentType, Type) == 0)
            PutStringProp(destination, Type.GetText(), ItemPropContentType);
        // Takes the time from the version, where TakeServerTimes was called after the upload, and
        // not from the item that was copied.
        DATE Modified = 0;
        if (SUCCEEDED(Version->get_TimeModified(&Modified)) && Modified != 0)
            PutDateProp(destination, ItemPropModified, Modified);
        if (!(item->m_options & OptNoChangeNotices)) {
            LvNotifyChangeMonitor(destination, ItemChangeNewVersion);
            LvNotifyRedirectorOfItemChange(destination, ItemChangeNewVersion, false);
        }
    }
    // Reached after success and failure alike. The file goes before the folder, because
    // RemoveDirectoryW removes only an empty one.
    DeleteFileW(Work.GetText());
    if (Folder[0] != 0)
        RemoveDirectoryW(Folder);
    PutStringProp(item, HadName ? Remembered.GetText() : NULL, ItemPropName);
    return Hr;
}

// What the item gives the copies a transfer made of it.
void TakeOverProps(CItemObj* item, CItemObj* copy, bool renamed)
{
    bool IsDocument = BaseOf(item) == Document;
    // The order matters: the loop gives the first four to items of all kinds and the last four
    // only to documents.
    const DWORD Texts[] = {ItemPropTitle,        ItemPropSummary,     ItemPropDescription, ItemPropKeywords,
                           ItemPropName,         ItemPropContentType, ItemPropAbstract,    ItemPropAuthor};
    for (size_t I = 0; I < (IsDocument ? 8u : 4u); I++) {
        // After a rename the old title must not overwrite the new one, which comes from
        // ItemPropFilename below.
        if (Texts[I] == ItemPropTitle && renamed)
            continue;
        WString Value;
        if (GetStringProp(item, Texts[I], Value) == 0)
            PutStringProp(copy, Value.GetText(), Texts[I]);
    }
    LONG Length = 0;
    if (IsDocument && GetNumberProp(item, ItemPropContentLength, &Length) == 0)
        PutNumberProp(copy, ItemPropContentLength, Length);
    WString NewName;
    if (renamed && GetStringProp(item, ItemPropFilename, NewName) == 0)
        PutStringProp(copy, NewName.GetText(), ItemPropTitle);
}

// The handle text of the item a request names by text: "?<name>=<handle>".
std::u16string NamedParameter(const WCHAR* name, CItemObj* item)
{
    return std::u16string(u"?") + name + u"=" + LvItemText(item, &CItemObj::get_Handle);
}

// A transfer into another container by the gateway's replication.
HRESULT ReplicateInto(CItemObj* item, CItemObj* destination, IGatewayHandler* handler, bool different,
                      DWORD modeAtStart, LONG* status)
{
    LvVariant List;
    std::u16string Address, Token, Proxy;
    LONG Base = BaseOf(item);
    {
        // The clone serves only to produce the property list in the form for the destination's
        // server; list and texts are copied out, and it is released before the request starts.
        LvComPtr<CItemObj> Clone;
        LvComPtr<IDispatch> Server;
        HRESULT Hr = CloneForServer(item, destination, Clone.Put(), Server.Put());
        if (FAILED(Hr)) {
            *status = LVOSTR_E_SYSRES;
            return Hr;
        }
        // The base type's class name goes along as a client property, since a custom type number
        // does not show by itself which base class it stands on.
        if (LvIsCustomClass(LvItemNumber(item, &CItemObj::get_TypeNum))) {
            LVXITEM_NumericHandleOfCustomClass Class((int)Base);
            LvVariant Name;
            Name.Value.vt = VT_BSTR;
            Name.Value.bstrVal = SysAllocString(Class.GetClassName());
            Clone->put_ClientProp(LvBstr(u"LVClient BaseType").Get(), Name.Value);
        }
        Clone->GetPropStruct(List.Put());
        Address = LvDispatchText(Server.Get(), u"LumavaultAddress");
        Token = LvDispatchText(Server.Get(), u"AuthToken");
        // The proxy counts only when the server is set to use one; otherwise an empty text leads
        // to NULL in the request.
        Proxy = ServerNumber(Server.Get(), u"UseProxy") != 0 ? LvDispatchText(Server.Get(), u"ProxyAddress") : u"";
    }

    VARIANT Criteria;
    VariantInit(&Criteria);
    Criteria.vt = VT_I4;
    Criteria.lVal = 3;
    ApplyDefaultPropsRequest(handler, item, different ? NULL : &Criteria);
    int Normalised = Base == 2 ? ForceProgressNormalisation(item, handler) : 0;
    CTaskControlSettings* Settings = LvTaskSettingsOf(item);
    // The version comment is loaded into the gateway's settings only if the caller's mode asked
    // for conflicts to be resolved and the text is not empty.
    if ((modeAtStart & ModeResolveConflicts) && Settings != NULL && Settings->m_textOption != NULL &&
        Settings->m_textOption[0] != 0) {
        LvComPtr<IGatewaySettings> Gateway;
        if (SUCCEEDED(handler->get_GatewaySettings(Gateway.Put())) && Gateway.Get() != NULL) {
            LvAutoVersionComment Fragment;
            Fragment.HasFlags = true;
            Fragment.Flags = AutoCommentFlags;
            Fragment.Comment = Settings->m_textOption;
            LvVariant Storage;
            if (LvAutoVersionComment::Format(Fragment, Storage.Put()) == S_OK)
                Gateway->Load(Storage.Value);
        }
    }

    LONG SourceHandle = LvItemNumber(item, &CItemObj::get_ParentHandleNum);
    std::u16string SourceText;
    // A parent of a custom class cannot be given by number alone: the handle parameter becomes -3
    // and the text "?SOURCE=<handle>" names it.
    if (LvIsCustomClass(LvItemNumber(item, &CItemObj::get_ParentTypeNum))) {
        SourceText = u"?SOURCE=" + LvItemText(item, &CItemObj::get_ParentHandle);
        SourceHandle = NamedByText;
    }
    LONG DestinationHandle = LvItemNumber(destination, &CItemObj::get_HandleNum);
    LONG DestinationType = LvItemNumber(destination, &CItemObj::get_TypeNum);
    if (LvIsCustomClass(DestinationType) || DestinationType == Workspace) {
        // The destination's name is appended to the server address, so one string carries both:
        // "<address>?DESTINATION=<handle>".
        Address += NamedParameter(u"DESTINATION", destination);
        DestinationHandle = NamedByText;
    }
    LvBstr Source, To, ToToken, ToProxy;
    Source.Attach(SourceText.empty() ? NULL : Text(SourceText));
    To.Attach(Text(Address));
    ToToken.Attach(Text(Token));
    ToProxy.Attach(Proxy.empty() ? NULL : Text(Proxy));
    HRESULT Hr = handler->InitiateBulkReplicate(1, List.Value, SourceHandle, Source.Get(), NULL, NULL, DestinationHandle,
                                                To.Get(), ToToken.Get(), ToProxy.Get(), status);
    // Waiting makes sense only for a request that was accepted, which takes both a success code
    // and a status of 0.
    if (SUCCEEDED(Hr) && *status == 0)
        Hr = handler->AwaitCompletion(status);
    // Runs after a failed request as well, so the handler does not keep the changed progress
    // setting.
    RestoreProgressNormalisation(handler, Normalised);
    return Hr;
}

// A copy on the server into a container of the same server.
HRESULT ServerCopy(CItemObj* item, CItemObj* destination, IGatewayHandler* handler, LONG* status)
{
    HRESULT Hr;
    if (LvIsCustomClass(LvItemNumber(destination, &CItemObj::get_TypeNum))) {
        // GivenItem in the request refers to the item this hold puts on the handler, so the hold
        // has to live across InitiateCopy; it ends with the block, before the wait.
        LvGivenItemHold Given(handler, item);
        LvBstr Named;
        Named.Attach(Text(NamedParameter(u"DESTINATION", destination)));
        Hr = handler->InitiateCopy(0, GivenItem, NamedByText, Named.Get(), NULL, NULL, status);
    } else {
        LONG ObjectType = 0;
        item->get_ObjectTypeNum(&ObjectType);
        // With an ordinary destination, numbers name both sides and no text is needed.
        Hr = handler->InitiateCopy(ObjectType, LvItemNumber(item, &CItemObj::get_HandleNum),
                                   LvItemNumber(destination, &CItemObj::get_HandleNum), NULL, NULL, NULL, status);
    }
    if (SUCCEEDED(Hr) && *status == 0)
        Hr = handler->AwaitCompletion(status);
    return Hr;
}

// The destination's own handler for its cached listing; the item's when
// the destination has none on the same server.
void ClearDestinationCache(CItemObj* destination, IGatewayHandler* handler, bool different)
{
    if (different) {
        LvComPtr<IDispatch> Own;
        // No gateway for the destination means no cache to clear through it; the copy itself is
        // done by now and is not reported as failed.
        if (GetGateway(NULL, destination, Own.Put()) != 0 || !Own)
            return;
        ClearContainerCache(destination, Own.Get());
        return;
    }
    ClearContainerCache(destination, handler);
}

// What a copy and a move check first: the destination as one of our own
// items, or NULL with the call's result and status.
CItemObj* OpenTransfer(CItemObj* item, IDispatch* destItem, bool move, UINT caption, LONG* status, HRESULT* result)
{
    *result = S_FALSE;
    // The checks run from the cheapest to the one that reads both items. Wrong arguments give an
    // error code; a running task or a refused transfer gives S_FALSE with the reason in *status.
    if (item->m_infoBlock == NULL) {
        *result = E_UNEXPECTED;
        return NULL;
    }
    CItemObj* Destination = LvOwnItemOf(destItem);
    if (Destination == NULL || Destination->m_infoBlock == NULL) {
        *status = LVOSTR_E_BADPARAM;
        *result = E_INVALIDARG;
        return NULL;
    }
    if (IsTaskRunning(item)) {
        *status = LVOSTR_E_BUSY;
        return NULL;
    }
    LONG Refused = CheckTransfer(item, Destination, move, caption);
    if (Refused != 0) {
        item->m_operationStatus = *status = Refused;
        return NULL;
    }
    // Raised only after the checks have passed, so a refused copy or move does not announce
    // itself.
    item->RaiseOpen();
    return Destination;
}

}  // namespace

// Settles the conflict first, then hands the work to a task or does it here: ServerCopy within one
// server, CopyIntoDocument for a document, ReplicateInto for the rest. Result and status both
// count: S_OK with a nonzero *pRes is not a finished copy.
HRESULT CItemObj::LVCopy(IDispatch* pDestItem, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    HRESULT Opened = S_OK;
    CItemObj* Destination = OpenTransfer(this, pDestItem, false, ItemCaptionCopy, pRes, &Opened);
    if (Destination == NULL)
        return Opened;
    bool Different = false;
    if (!ServersCompared(this, Destination, ItemCaptionCopy, &Different)) {
        m_operationStatus = *pRes = LVOSTR_E_FAIL;
        return E_FAIL;
    }
    LONG Base = BaseOf(this);
    // Across servers only base types up to 3 and type 19 can go; a version (4), for instance, is
    // refused before a request is made.
    if (Different && Base > 3 && Base != 19) {
        ReportError(this, LVOSTR_E_BADPARAM, ItemCaptionCopy, ItemTextBadObjectFormat);
        m_operationStatus = *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // The mode goes back after the copy: a copy into a document must not
    // turn the item's later copies into transfers.
    DWORD ModeAtStart = m_gatewayMode;
    LONG DestinationBase = BaseOf(Destination);
    // A document takes the content as a new version, so there is no name to conflict with and the
    // question is switched off.
    if (DestinationBase == Document)
        m_gatewayMode = (m_gatewayMode & ~ModeResolveConflicts) | ModeByTransfer;
    bool Settled = false;
    // The conflict is asked about here only within one server.
    if (!Different && (m_gatewayMode & ModeResolveConflicts)) {
        LONG Stop = SettleCopyConflict(this, Destination);
        if (Stop != 0) {
            m_gatewayMode = ModeAtStart;
            m_operationStatus = *pRes = Stop;
            return S_FALSE;
        }
        Settled = true;
    }
    // Read before the mode is restored, because the bit goes away with it and the copies are dealt
    // with later.
    bool Renamed = (m_gatewayMode & ModeRenamed) != 0;

    if (m_gatewayMode & ModeTask) {
        // The worker does not ask about the conflict again.
        if (Settled)
            m_gatewayMode &= ~ModeResolveConflicts;
        VARIANT Argument;
        VariantInit(&Argument);
        Argument.vt = VT_DISPATCH;
        // Borrowed from the caller without a reference, which is why the variant is not cleared
        // afterwards.
        Argument.pdispVal = pDestItem;
        HRESULT Tasked = S_OK;
        LvTaskContext::RunOperationTask(this, LvTaskCopy, &Argument, ItemCaptionCopy, pRes, &Tasked);
        m_gatewayMode = ModeAtStart;
        return Tasked;
    }

    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionCopy, Handler.Put());
    if (Code != 0) {
        m_gatewayMode = ModeAtStart;
        m_operationStatus = *pRes = Code;
        return S_FALSE;
    }
    // Decided after the conflict was settled; a copy within one server is a transfer only if the
    // mode says so.
    bool Transfer = Different || (m_gatewayMode & ModeByTransfer);
    LONG Status = 0;
    BeginGatewayRequest(Handler.Get(), this);
    // The steps report through the same Status that the guard was given, so a failure on either
    // side ends up in one place.
    HRESULT Hr = LvGuardedRequest(&Status, [&]() {
        if (Transfer && DestinationBase == Document) {
            HRESULT Step = CopyIntoDocument(this, Destination, Handler.Get(), Different, &Status);
            if (SUCCEEDED(Step) && Status == 0)
                ClearDestinationCache(Destination, Handler.Get(), Different);
            return Step;
        }
        HRESULT Step = Transfer ? ReplicateInto(this, Destination, Handler.Get(), Different, ModeAtStart, &Status)
                                : ServerCopy(this, Destination, Handler.Get(), &Status);
        if (FAILED(Step) || Status != 0)
            return Step;
        ClearDestinationCache(Destination, Handler.Get(), Different);
        if (!(m_options & OptNoChangeNotices))
            LvNotifyChangeMonitor(Destination, ItemChangeCreated);
        if (!Transfer)
            return Step;
        if (ModeAtStart & ModeResultList)
            Destination->m_gatewayMode |= ModeResultList;
        // Fills the destination's child list with the items the replication made; the loop below
        // reads them from m_childList.
        BuildResultListFromHandleList(Destination, Handler.Get(), !Different, true);
        std::u16string Own = LvItemText(this, &CItemObj::get_Handle);
        CEnumObj* Results = CEnumObj::FromList(Destination->m_childList);
        for (CItemObj* Made = Results != NULL ? Results->FirstLive() : NULL; Made != NULL;
             Made = Results->NextLive(Made)) {
            bool Mine;
            {
                LvComPtr<IDispatch> Referrer;
                // A copy is traced back to its source by its referrer. One without a referrer
                // cannot be matched and keeps the properties it has.
                if (FAILED(Made->get_ReferrerItemObject(Referrer.Put())) || !Referrer)
                    continue;
                CItemObj* Source = LvOwnItemOf(Referrer.Get());
                // Handles are compared and not pointers, as the referrer may be another object for
                // the same server item.
                Mine = Source != NULL && LvEqualNoCase(LvItemText(Source, &CItemObj::get_Handle), Own);
            }
            if (Mine)
                TakeOverProps(this, Made, Renamed);
        }
        // Removed only after the loop, since TakeOverProps reads the new name for each copy.
        if (Renamed)
            RemoveProp(this, ItemPropFilename);
        return Step;
    });
    EndGatewayRequest(this, Handler.Get());
    // Success and failure both come through here, so the changes made for this copy do not affect
    // the next one.
    m_gatewayMode = ModeAtStart;
    m_operationStatus = Status;
    *pRes = Status;
    return LvRequestResult(Hr, Status);
}

// Asks about a name conflict, then chooses: a task, a copy followed by a delete for another
// server, or the gateway's own move. Within one server the compound container goes first.
HRESULT CItemObj::LVMove(IDispatch* pDestItem, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    HRESULT Opened = S_OK;
    CItemObj* Destination = OpenTransfer(this, pDestItem, true, ItemCaptionMove, pRes, &Opened);
    if (Destination == NULL)
        return Opened;
    if (m_gatewayMode & ModeResolveConflicts) {
        LONG Action = 0;
        LONG Stop = 0;
        if (FAILED(ResolveNameConflict(this, 3, 0, static_cast<IItemObj*>(Destination), &Action)))
            Stop = LVOSTR_E_BADPARAM;
        else if (Action == ActionSkip)
            Stop = LVOSTR_E_SKIP;
        else if (Action == ActionCancel)
            Stop = LVOSTR_E_CANCEL;
        else if (Action == ActionRename)
            m_options |= OptRenameAfterMove;
        // Only a stop ends the move here. A rename is noted in m_options and carried out after the
        // server has moved the item.
        if (Stop != 0) {
            m_operationStatus = *pRes = Stop;
            return S_FALSE;
        }
    }
    bool Different = false;
    if (!ServersCompared(this, Destination, ItemCaptionMove, &Different)) {
        m_operationStatus = *pRes = LVOSTR_E_FAIL;
        return E_FAIL;
    }
    // A task runs the whole move, a move across servers too: its delete
    // must wait for its copy.
    if (m_gatewayMode & ModeTask) {
        DWORD Mode = m_gatewayMode;
        // The question has been answered above, and the task runs the whole move again, so it must
        // not ask a second time.
        m_gatewayMode &= ~ModeResolveConflicts;
        VARIANT Argument;
        VariantInit(&Argument);
        Argument.vt = VT_DISPATCH;
        Argument.pdispVal = pDestItem;
        HRESULT Tasked = S_OK;
        LvTaskContext::RunOperationTask(this, LvTaskMove, &Argument, ItemCaptionMove, pRes, &Tasked);
        m_gatewayMode = Mode;
        return Tasked;
    }
    if (Different) {
        // The source goes only when its copy arrived.
        m_options &= ~OptRenameAfterMove;
        DWORD Mode = m_gatewayMode;
        m_gatewayMode &= ~ModeResolveConflicts;
        HRESULT Hr = LVCopy(pDestItem, pRes);
        m_gatewayMode = Mode;
        // The delete needs both S_OK and a status of 0. S_FALSE is a success code to SUCCEEDED,
        // yet here it means that the copy did not finish, and deleting then would lose the item.
        if (Hr != S_OK || *pRes != 0)
            return Hr;
        return LVDelete(pRes);
    }
    if (!(m_options & OptNoLinkUpkeep)) {
        LONG Status = 0;
        // Done before the item's own request: if the container cannot follow, the move stops while
        // the item is still in its old place.
        HRESULT Hr = UpdateLinkSourcesAfterMove(this, Destination, &Status);
        if (Hr != S_OK) {
            m_operationStatus = *pRes = Status;
            return Hr;
        }
    }

    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionMove, Handler.Put());
    if (Code != 0) {
        m_operationStatus = *pRes = Code;
        return S_FALSE;
    }
    LONG Status = 0;
    BeginGatewayRequest(Handler.Get(), this);
    HRESULT Hr = LvGuardedRequest(&Status, [&]() {
        // Containers that the move names by their handle texts.
        auto ByText = [](LONG type) {
            return LvIsCustomClass(type) || type == 5 || type == BulletinBoard || type == Bulletin || type == Workspace;
        };
        std::u16string Named;
        LONG To = LvItemNumber(Destination, &CItemObj::get_HandleNum);
        if (ByText(LvItemNumber(Destination, &CItemObj::get_TypeNum))) {
            Named = NamedParameter(u"DESTINATION", Destination);
            To = NamedByText;
        }
        LONG From = LvItemNumber(this, &CItemObj::get_ParentHandleNum);
        HRESULT Step;
        // A move needs a parent to leave. For an item whose parent handle is 0 the gateway gets a
        // copy request, with the same destination number or text.
        if (From == 0) {
            // Nothing to leave: the item lands in the destination as a copy.
            LONG ObjectType = 0;
            get_ObjectTypeNum(&ObjectType);
            LvBstr Address;
            Address.Attach(Named.empty() ? NULL : Text(Named));
            Step = Handler->InitiateCopy(ObjectType, LvItemNumber(this, &CItemObj::get_HandleNum), To, Address.Get(),
                                           NULL, NULL, &Status);
        } else {
            LONG ParentType = LvItemNumber(this, &CItemObj::get_ParentTypeNum);
            if (ByText(ParentType)) {
                std::u16string Parent = LvItemText(this, &CItemObj::get_ParentHandle);
                // A bulletin board as parent gives way to the bulletin that refers to the item, if
                // there is one: the source named is then the bulletin.
                if (ParentType == BulletinBoard && m_referrerItem != NULL &&
                    LvItemNumber(m_referrerItem, &CItemObj::get_TypeNum) == Bulletin)
                    Parent = LvItemText(m_referrerItem, &CItemObj::get_Handle);
                // Appended to a destination that may already stand there, so the address can read
                // "?DESTINATION=<handle>?SOURCE=<handle>"; with a plain destination only the
                // second part is present.
                Named += u"?SOURCE=" + Parent;
                From = NamedByText;
            }
            // Has to outlive InitiateMove, whose GivenItem refers to the item held here.
            LvGivenItemHold Given(Handler.Get(), this);
            LvBstr Address;
            Address.Attach(Named.empty() ? NULL : Text(Named));
            Step = Handler->InitiateMove(0, GivenItem, To, From, Address.Get(), NULL, NULL, &Status);
        }
        if (SUCCEEDED(Step) && Status == 0)
            Step = Handler->AwaitCompletion(&Status);
        if (FAILED(Step) || Status != 0)
            return Step;
        if (m_options & OptRenameAfterMove) {
            // Cleared before the request, so a failed rename is not tried again by the item's next
            // move.
            m_options &= ~OptRenameAfterMove;
            Step = Handler->SetProps(ItemPropTitle, 0, static_cast<IItemObj*>(this), &Status);
            if (FAILED(Step) || Status != 0)
                return Step;
        }
        // Caches and notices come before DropOldParent, while the item still carries the parent it
        // left; afterwards that parent could no longer be found from the item.
        ClearContainerCache(this, Handler.Get());
        ClearContainerCache(Destination, Handler.Get());
        if (!(m_options & OptNoChangeNotices)) {
            LvNotifyChangeMonitor(this, ItemChangeDeleted);
            LvNotifyRedirectorOfItemChange(this, ItemChangeDeleted, false);
            LvNotifyChangeMonitor(Destination, ItemChangeCreated);
        }
        // The result is not passed on: the server has already moved the item, and trouble with the
        // local parent list does not undo that.
        DropOldParent(this, static_cast<IItemObj*>(Destination));
        return Step;
    });
    EndGatewayRequest(this, Handler.Get());
    // Also covers the roads that ended before the rename, so the flag does not reach a later move.
    m_options &= ~OptRenameAfterMove;
    m_operationStatus = Status;
    *pRes = Status;
    return LvRequestResult(Hr, Status);
}

// Answers 0 for an item inside the destination and 1 for one outside. Both are success codes, so
// FAILED separates a question that could not be answered from a plain no.
HRESULT IsInsideDocument(CItemObj* destination, CItemObj* item)
{
    if (LvItemNumber(destination, &CItemObj::get_TypeNum) == 0 ||
        LvItemNumber(destination, &CItemObj::get_HandleNum) == 0)
        return E_FAIL;
    if (LvItemNumber(item, &CItemObj::get_ParentCount) == 0) {
        DWORD Mode = destination->m_gatewayMode;
        // The load is a side step of the copy: errors stay silent, and the destination's own mode
        // returns right after it.
        destination->m_gatewayMode |= ModeListened | ModeSilentErrors;
        LONG Status = 0;
        HRESULT Hr = destination->LVLoadProps(&Status);
        destination->m_gatewayMode = Mode;
        if (Hr != S_OK || Status != 0)
            return E_ACCESSDENIED;
    }
    SHORT Child = 0;
    // A relation that cannot be determined counts as outside, not as a failure.
    if (FAILED(item->IsChildOf(static_cast<IItemObj*>(destination), &Child)))
        return 1;
    return Child != 0 ? 0 : 1;
}

static HRESULT DropOldParent(CItemObj* item, IItemObj* newParent)
{
    // Read before the list is replaced, because AttachParents at the end changes what the item
    // gives as its parent.
    LONG OldType = LvItemNumber(item, &CItemObj::get_ParentTypeNum);
    LONG OldHandle = LvItemNumber(item, &CItemObj::get_ParentHandleNum);
    LvComPtr<IDispatch> Parents;
    if (FAILED(item->EnumObjects(1, Parents.Put())) || Parents.Get() == NULL)
        return E_UNEXPECTED;
    CEnumObj* Old = CEnumObj::FromList(Parents.Get());
    LvComPtr<CEnumObj> Rest;
    Rest.Attach(new CEnumObj(item, false));
    LONG Result = 0;
    HRESULT Hr = S_OK;
    if (newParent != NULL)
        Hr = Rest->Attach(newParent, &Result);
    LONG NewType = 0, NewHandle = 0;
    if (newParent != NULL) {
        newParent->get_TypeNum(&NewType);
        newParent->get_HandleNum(&NewHandle);
    }
    for (CItemObj* Parent = Old != NULL ? Old->FirstLive() : NULL; SUCCEEDED(Hr) && Parent != NULL;
         Parent = Old->NextLive(Parent)) {
        LONG Type = LvItemNumber(Parent, &CItemObj::get_TypeNum);
        LONG Handle = LvItemNumber(Parent, &CItemObj::get_HandleNum);
        // The new parent is skipped as well, since it already stands first and would appear twice.
        // An item in A and B that moves from A to C ends with C, B.
        if ((Type == OldType && Handle == OldHandle) || (Type == NewType && Handle == NewHandle))
            continue;
        Hr = Rest->Attach(static_cast<IItemObj*>(Parent), &Result);
    }
    // The old list stays untouched unless the new one could be built completely.
    if (SUCCEEDED(Hr))
        Hr = item->AttachParents(static_cast<IEnumObj*>(Rest.Get()), &Result);
    return Hr;
}

static HRESULT CloneForServer(CItemObj* item, CItemObj* destination, CItemObj** clone, IDispatch** server)
{
    *clone = NULL;
    *server = NULL;
    LONG Error = 0;
    LvComPtr<IDispatch> Server;
    // On success the caller owns a reference to both the clone and the server's object; on failure
    // both outputs stay NULL, as they are set only at the end.
    HRESULT Hr = GetServerMap(destination, Server.Put(), &Error);
    if (FAILED(Hr) || !Server)
        return FAILED(Hr) ? Hr : E_FAIL;
    LvComPtr<CItemObj> Made;
    Made.Attach(new (std::nothrow) CItemObj);
    LONG Result = 0;
    if (!Made || Made->m_infoBlock == NULL || FAILED(item->CopyTo(static_cast<IItemObj*>(Made.Get()), 0, &Result)))
        return E_OUTOFMEMORY;
    {
        LvComPtr<IDispatch> Handler, Previous;
        // The clone must let go of the gateway and server map it may have from the copy before it
        // gets the destination's; otherwise its requests could still go to the source's server.
        Made->DetachGateway(Handler.Put());
        Made->DetachServerMap(Previous.Put());
    }
    Made->m_serverMapId = destination->m_serverMapId;
    Made->AttachServerMap(Server.Get(), VARIANT_TRUE);
    *clone = Made.Detach();
    *server = Server.Detach();
    return S_OK;
}

static HRESULT UpdateLinkSourcesAfterMove(CItemObj* item, CItemObj* destination, LONG* status)
{
    *status = 0;
    CItemObj* Container = item->m_compoundContainer;
    // An item without a container, or with an empty one, has nothing to take along, and its move
    // goes on.
    if (Container == NULL || IsEmptyItem(Container))
        return S_OK;
    // Held through its own move, which may let the item drop it.
    LvComPtr<CItemObj> Held(Container);
    DWORD Mode = Container->m_gatewayMode;
    DWORD Options = Container->m_options;
    // The container moves in the foreground, because the item's own move waits for its result, and
    // its errors stay silent, as they are reported through the item.
    Container->m_gatewayMode = (Mode & ~LvTaskModeBackground) | ModeListened | ModeSilentErrors;
    Container->m_options |= OptNoLinkUpkeep;
    // Kept from before the load, for the case below in which the loaded properties come without a
    // parent.
    LONG ParentType = LvItemNumber(Container, &CItemObj::get_ParentTypeNum);
    LONG Parent = LvItemNumber(Container, &CItemObj::get_ParentHandleNum);
    HRESULT Hr = Container->LVLoadProps(status);
    // A load without the parents keeps the folder the container was known in.
    if (Hr == S_OK && Parent != 0 && LvItemNumber(Container, &CItemObj::get_ParentHandleNum) == 0) {
        Container->put_ParentTypeNum(ParentType);
        Container->put_ParentHandleNum(Parent);
    }
    LONG Attachments = LvAttachCollectionHandle(Container);
    // A handle of 0 means that there is no attachment collection; without the first test a
    // container with an unknown parent would seem to lie in it.
    bool InAttachments =
        Attachments != 0 && LvItemNumber(Container, &CItemObj::get_ParentHandleNum) == Attachments;
    // A container whose folder is not known stays: its move would become a
    // copy, leaving two of it.
    bool Placed = LvItemNumber(Container, &CItemObj::get_ParentHandleNum) != 0;
    if (Hr == S_OK && *status == 0 && !InAttachments && Placed)
        Hr = Container->LVMove(static_cast<IItemObj*>(destination), status);
    Container->m_gatewayMode = Mode;
    // Only the OptNoLinkUpkeep bit returns to its earlier state; other options that the load or
    // the move changed keep their new values.
    Container->m_options = (Container->m_options & ~OptNoLinkUpkeep) | (Options & OptNoLinkUpkeep);
    // A container the server no longer has does not stop the move.
    if (Hr == S_FALSE && *status == LVOSTR_E_HTTP && Container->m_errorCode == 404) {
        *status = 0;
        Hr = S_OK;
    } else if (Hr != S_OK || *status != 0) {
        CopyErrorState(Container, item);
        // LVMove looks only at the result to decide whether to go on, so a status beside S_OK has
        // to become S_FALSE.
        if (Hr == S_OK)
            Hr = S_FALSE;
    }
    return Hr;
}

// Gives 0 whenever the server, its property store or the entry cannot be had, which the caller
// reads as having no attachment collection.
LONG LvAttachCollectionHandle(CItemObj* item)
{
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    if (FAILED(GetServerMap(item, Server.Put(), &Error)) || Server.Get() == NULL)
        return 0;
    LvComPtr<IDispatch> Store;
    if (Dispatch_InvokeWithText(Server.Get(), u"CustomProps", u"SDKProps", Store.Put()) != S_OK || Store.Get() == NULL)
        return 0;
    LvVariant Loaded;
    // The store is loaded before the search, so that Find works on the server's entries.
    if (FAILED(Dispatch_CallByName(Store.Get(), u"Load", DISPATCH_METHOD, {}, &Loaded.Value)))
        return 0;
    LvComPtr<IDispatch> Entry;
    if (Dispatch_InvokeWithText(Store.Get(), u"Find", u"AttachCollection", Entry.Put()) != S_OK || Entry.Get() == NULL)
        return 0;
    LvVariant Flags;
    // The entry counts only if the lowest bit of its flags is set; with flags of 2, for example,
    // the answer is 0 although a value may be there.
    if (Dispatch_GetProperty(Entry.Get(), u"Flags", VT_I4, &Flags.Value) != S_OK || !(Flags.Value.lVal & 0x1))
        return 0;
    std::u16string Handle = LvDispatchText(Entry.Get(), u"Value");
    if (Handle.empty())
        return 0;
    size_t Dash = Handle.rfind(u'-');
    // The number is what follows the last dash: "Collection-25" gives 25. Text without a dash is
    // read from its start, and text that does not begin with a number gives 0.
    return (LONG)_wtoi(Handle.c_str() + (Dash == std::u16string::npos ? 0 : Dash + 1));
}

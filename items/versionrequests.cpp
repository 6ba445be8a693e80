// A document's versions and their renditions as the server lists them:
// the properties of one version and the renditions of a version read by
// PROPFIND request objects, the version list of older servers by one
// PROPFIND below the document, and the history list by the handler's
// history listing.
#include "items/gatewayrequest.h"
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/listings.h"
#include "items/tempfiles.h"
#include "items/versionrequests.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

const WCHAR VersionPropsBody[] =
    u"<propfind><prop><displayname/><handle/><parents/><version_number/><creationdate/><entityowner/>"
    u"<getlastmodified/><modified_by/><getcontentlength/><revision_comments/></prop></propfind>";
// Asks for children and parents but not for version numbers or revision comments, so each version
// needs a request of its own afterwards.
const WCHAR VersionListBody[] =
    u"<propfind><prop><displayname/><handle/><children/><parents/><creationdate/><entityowner/>"
    u"<getcontentlength/><getcontenttype/></prop></propfind>";
const WCHAR RenditionsBody[] = u"<propfind><prop><handle/><children/><parents/><rendition_type/><creationdate/>"
                               u"<entityowner/><getcontentlength/></prop></propfind>";

// The attributes a version's properties arrive in.
const WCHAR VersionNumberAttribute[] = u"version_number";
const WCHAR RevisionCommentsAttribute[] = u"revision_comments";

// Servers of version 4 list versions in the history and renditions in the
// document tree.
constexpr DWORD HistoryServers = 0x40000;
// The end of a half-open range: 0x40000 up to 0x4FFFF try the document tree for renditions,
// 0x50000 and above use PROPFIND again.
constexpr DWORD TreeServersEnd = 0x50000;
// CopyTo: a version list's document record keeps the item's own binding,
// contents, options and data.
constexpr LONG CopyDocumentRecord = 9742;
// GetProps masks: a document with its children; a rendition's record.
constexpr LONG DocumentWithChildren = 0x8000;
constexpr LONG RenditionProps = 962;
// EnumObjects: the versions and renditions of the document tree.
constexpr LONG DocumentTree = 0x2000000;
constexpr LONG ClassNameHandleNumber = -2;

// The VARIANT owns a newly allocated string, so callers store it straight into an LvVariant.
// Besides depths it also carries attribute values and scope names.
VARIANT DepthText(const WCHAR* value)
{
    VARIANT Depth;
    VariantInit(&Depth);
    Depth.vt = VT_BSTR;
    Depth.bstrVal = SysAllocString(value);
    return Depth;
}

// The version number and revision comments a reply left as attributes
// move into the version word and the comment; the attributes go.
void TakeVersionAttributes(CItemObj* version)
{
    LvVariant Value;
    // The text "7" gives version number 7, and text that does not start with a number gives 0.
    // Without a string value the number already in the item stays.
    if (GetCustomProp(version, 0, LvxTypeString, VersionNumberAttribute, Value.Put()) == S_OK &&
        Value.Get()->vt == VT_BSTR && Value.Get()->bstrVal != NULL)
        version->put_VersionNum(_wtoi(Value.Get()->bstrVal));
    if (GetCustomProp(version, 0, LvxTypeString, RevisionCommentsAttribute, Value.Put()) == S_OK &&
        Value.Get()->vt == VT_BSTR && Value.Get()->bstrVal != NULL)
        PutStringProp(version, Value.Get()->bstrVal, ItemPropComment);
    // Both writes run whether or not the reads above found a string, so neither attribute depends
    // on the other having arrived.
    PutCustomProp(version, 0, LvxTypeString, VersionNumberAttribute, Value.Put());
    PutCustomProp(version, 0, LvxTypeString, RevisionCommentsAttribute, Value.Get());
}

// A listed record copied into the item; the item keeps its own gateway
// mode, which the copy would set to the record's.
HRESULT CopyRecord(IDispatch* record, CItemObj* item, LONG flags)
{
    LvComPtr<IItemObj> Record;
    HRESULT Hr = record->QueryInterface(IID_IItemObj, Record.PutVoid());
    if (FAILED(Hr))
        return Hr;
    DWORD Mode = item->m_gatewayMode;
    LONG Copied = 0;
    Hr = Record->CopyTo(static_cast<IItemObj*>(item), flags, &Copied);
    // Restored after a failed copy too, so a copy that stopped partway cannot leave the record's
    // mode in the item.
    item->m_gatewayMode = Mode;
    return Hr;
}

// The first item of a list, taken out of it; NULL for an empty list.
IDispatch* TakeFirst(IEnumObj* list)
{
    // Callers take over the returned reference with Attach. Because the item also leaves the list,
    // repeated calls walk through the leading entries in order, and what remains at the end is the
    // list of versions or renditions.
    LONG Result = 0;
    IDispatch* First = NULL;
    if (FAILED(list->reset(&Result)) || Result != 0 || FAILED(list->Next(&Result, &First)) || First == NULL)
        return NULL;
    LONG Removed = 0;
    list->RemoveItem(First, &Removed);
    return First;
}

// The directory of the handler's last reply as a list.
HRESULT ReadDirectory(IGatewayHandler* handler, IEnumObj** list, LONG* status)
{
    LvComPtr<IContentData> Content;
    HRESULT Hr = LvResponseContent(handler, Content.Put());
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = 0;
    if (SUCCEEDED(Hr))
        Hr = Content->ParseDirectory(Flags, status);
    // A status from parsing becomes S_FALSE and no list is set. Callers therefore compare with
    // S_OK; a test for success alone would let them go on with a NULL list.
    if (FAILED(Hr) || *status != 0)
        return FAILED(Hr) ? Hr : S_FALSE;
    Hr = LvContentEnumerator(Content.Get(), 0, list);
    LONG Result = 0;
    if (SUCCEEDED(Hr))
        (*list)->reset(&Result);
    return Hr;
}

// A listing asked for the document's children names each version twice:
// as a child of the document and as an answer of its own. Each is kept
// once, where it first stands.
void DropRepeatedRecords(IEnumObj* list)
{
    // Type and handle number together identify a record. With versions 11 and 12 listed as 11, 12,
    // 11, 12, the first two keys are remembered and the last two records are collected for
    // removal.
    std::vector<std::pair<LONG, LONG>> Seen;
    std::vector<LvComPtr<IDispatch>> Repeated;
    LvForEachListed(list, [&](IDispatch* listed) {
        CItemObj* Listed = LvOwnItemOf(listed);
        // Listed objects that are not the library's own items cannot be compared, so they stay in
        // the list.
        if (Listed == NULL)
            return true;
        std::pair<LONG, LONG> Key(LvItemNumber(Listed, &CItemObj::get_TypeNum),
                                  LvItemNumber(Listed, &CItemObj::get_HandleNum));
        bool Known = false;
        for (const auto& Earlier : Seen)
            Known = Known || Earlier == Key;
        if (Known)
            Repeated.push_back(LvComPtr<IDispatch>(listed));
        else
            Seen.push_back(Key);
        return true;
    });
    // Removal waits until the walk has ended, because taking entries out during it would change
    // the list under the enumeration. The vector holds references, so the records stay valid until
    // their turn.
    for (LvComPtr<IDispatch>& Listed : Repeated) {
        LONG Removed = 0;
        list->RemoveItem(Listed.Get(), &Removed);
        Listed.Reset();
    }
}

// One request object of the item on the handler between begin and end.
template <class Reply>
HRESULT RunPropfind(CItemObj* item, IGatewayHandler* handler, const WCHAR* depth, const WCHAR* body, LONG* status,
                    Reply reply)
{
    *status = 0;
    LvVariant Depth;
    *Depth.Put() = DepthText(depth);
    LvComPtr<IClientRequest> Request;
    // Built before the gateway request begins, so a failure here can return without a matching
    // end.
    HRESULT Made = LvNewPropfindRequest(item, *Depth.Get(), body, Request.Put());
    Depth.Reset();
    if (FAILED(Made)) {
        *status = LVOSTR_E_SYSRES;
        return S_FALSE;
    }
    BeginGatewayRequest(handler, item);
    // The reply callback runs inside the begin and end pair and only after Submit succeeded with
    // status 0, since it reads the handler's last reply, which a later request would replace.
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        HRESULT Step = handler->Submit(Request.Get(), status);
        if (FAILED(Step) || *status != 0)
            return Step;
        return reply();
    });
    HRESULT Ended = EndGatewayRequest(item, handler);
    // A failure of the request itself takes precedence over the result of ending it. After that,
    // an end result other than S_OK replaces the request's, and the status is weighed last.
    if (FAILED(Hr))
        return Hr;
    return LvRequestResult(Ended != S_OK ? Ended : Hr, *status);
}

// The caller owns the returned reference. An item without a parent gives E_FAIL, which callers
// here treat as a normal case and not as an error to pass on.
HRESULT ParentItem(CItemObj* item, IItemObj** parent)
{
    *parent = NULL;
    LvComPtr<IDispatch> Parent;
    HRESULT Hr = item->get_ParentItemObject(Parent.Put());
    LV_RETURN_HR_IF(E_FAIL, Hr != S_OK || !Parent);
    return Parent->QueryInterface(IID_IItemObj, (void**)parent);
}

// Version lists of servers before 4.0: one PROPFIND below the document
// lists the document, its parents and its versions; each version then
// reads its own properties.
HRESULT ListVersionsByPropfind(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    // The item's status object is lent to the gateway settings for the first request and taken
    // back after it. StatusObject stays NULL when the item has none or the handler gives no
    // settings, and the versions below then get NULL as well.
    LvComPtr<IGatewaySettings> Settings;
    handler->get_GatewaySettings(Settings.Put());
    LvComPtr<IDispatch> StatusObject;
    if (Settings.Get() != NULL && item->m_statusObject != NULL &&
        SUCCEEDED(item->m_statusObject->QueryInterface(IID_IDispatch, StatusObject.PutVoid())))
        Settings->put_StatusObject(StatusObject.Get());
    // Type, version number and parent are saved first, because the document's record is copied
    // over the item below and would replace them.
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    LONG Version = LvItemNumber(item, &CItemObj::get_VersionNum);
    LvComPtr<IItemObj> Parent;
    ParentItem(item, Parent.Put());
    LvComPtr<IEnumObj> Versions;
    HRESULT Hr = RunPropfind(item, handler, u"1", VersionListBody, status, [&]() {
        HRESULT Step = ReadDirectory(handler, Versions.Put(), status);
        if (Step != S_OK)
            return Step;
        LvComPtr<IDispatch> Document;
        Document.Attach(TakeFirst(Versions.Get()));
        // An empty reply is no error: the method ends with S_OK and leaves the item's child list
        // as it was.
        if (Document.Get() == NULL)
            return S_OK;
        CopyRecord(Document.Get(), item, CopyDocumentRecord);
        // Read after the copy, which brings the reply's parents, and before RemoveProp drops them.
        // The count tells how many of the next list entries are parents.
        LONG Parents = LvItemNumber(item, &CItemObj::get_ParentCount);
        item->put_TypeNum(Type);
        item->put_VersionNum(Version);
        RemoveProp(item, ItemPropParents);
        if (Parent.Get() != NULL)
            item->put_ParentItemObject(Parent.Get());
        // The list now starts with the parents, followed by the versions. With a count of 2, two
        // entries are taken out and the third is the first version. A wrong count would turn
        // parents into versions or lose versions.
        for (LONG n = 0; n < Parents; n++) {
            LvComPtr<IDispatch> Listed;
            Listed.Attach(TakeFirst(Versions.Get()));
            LvComPtr<IItemObj> Container;
            if (Listed.Get() == NULL || FAILED(Listed->QueryInterface(IID_IItemObj, Container.PutVoid())))
                break;
            // Each parent passes on its server binding and is set as the container, so with
            // several parents the last one is set last.
            CopyServerBinding(item, Container.Get());
            item->put_ContainerItemObject(Container.Get());
        }
        // Done once the document and its parents are gone, so only version entries are compared.
        DropRepeatedRecords(Versions.Get());
        LvSetChildList(item, Versions.Get());
        return S_OK;
    });
    // Runs after failures as well, so the settings do not keep the item's status object beyond
    // this listing.
    if (Settings.Get() != NULL)
        Settings->put_StatusObject(NULL);
    if (Hr != S_OK || Versions.Get() == NULL)
        return Hr;
    // Each version sends its own request on the same handler, so this loop has to wait until the
    // list request has ended and its reply has been read.
    LvForEachListed(Versions.Get(), [&](IDispatch* listed) {
        CItemObj* Listed = LvOwnItemOf(listed);
        if (Listed == NULL)
            return true;
        {
            LvVariant Empty;
            *Empty.Put() = DepthText(u"");
            // Both attributes are in place before LoadVersionInfo runs, which moves their values
            // into the version and drops them through TakeVersionAttributes.
            PutCustomProp(Listed, 0, LvxTypeString, VersionNumberAttribute, Empty.Get());
            PutCustomProp(Listed, 0, LvxTypeString, RevisionCommentsAttribute, Empty.Get());
        }
        // The version borrows the item's status object, gateway mode and handler for one request.
        // Its own status object and mode are kept here and put back below; a new exit between the
        // two would have to restore them as well.
        LvComPtr<IUnknown> OwnStatusObject(Listed->m_statusObject);
        DWORD OwnMode = Listed->m_gatewayMode;
        Listed->put_StatusObject(StatusObject.Get());
        Listed->m_gatewayMode = item->m_gatewayMode;
        Listed->AttachGateway(handler, VARIANT_FALSE);
        Listed->put_TypeNum(ItemClassVersion);
        // A status of its own, so a version whose properties cannot be read stays in the list with
        // what the list reply gave it, and the caller's status does not change.
        LONG Loaded = 0;
        LoadVersionInfo(Listed, handler, &Loaded);
        // Set again because LoadVersionInfo sets the type only at its successful end, and a
        // failure after its copy could leave the record's type.
        Listed->put_TypeNum(ItemClassVersion);
        {
            // Takes the reference that detaching hands back and releases it at the end of the
            // block.
            LvComPtr<IDispatch> Detached;
            Listed->DetachGateway(Detached.Put());
        }
        Listed->m_gatewayMode = OwnMode;
        // The field owns one reference: the borrowed object's is released, and Detach moves the
        // saved one in without counting it again.
        if (Listed->m_statusObject != NULL)
            Listed->m_statusObject->Release();
        Listed->m_statusObject = OwnStatusObject.Detach();
        return true;
    });
    return Hr;
}

// Version lists of servers from 4.0: the history, each version named by
// the reference the server gave it.
HRESULT ListVersionsFromHistory(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    LONG Version = LvItemNumber(item, &CItemObj::get_VersionNum);
    // LoadHistoryList decides by the type whether to name the document by number or by handle
    // text, so a version root takes its parent's type for that call. The saved type and version
    // number return at the end.
    if (Type == ItemClassFileVersionRoot)
        item->put_TypeNum(LvItemNumber(item, &CItemObj::get_ParentTypeNum));
    HRESULT Hr = LoadHistoryList(item, handler, status);
    LvComPtr<IEnumObj> Versions;
    if (item->m_childList != NULL && SUCCEEDED(item->m_childList->QueryInterface(IID_IEnumObj, Versions.PutVoid()))) {
        LvForEachListed(Versions.Get(), [](IDispatch* listed) {
            CItemObj* Listed = LvOwnItemOf(listed);
            if (Listed == NULL)
                return true;
            // Read before the handle is replaced and written back after it, so the version keeps
            // its number whatever put_Handle does to it.
            LONG Number = LvItemNumber(Listed, &CItemObj::get_VersionNum);
            LvBstr Name(u"lvref");
            LvVariant Scope, Reference;
            *Scope.Put() = DepthText(u"LVXAttrib");
            VARIANT Kind;
            VariantInit(&Kind);
            Kind.vt = VT_I4;
            Kind.lVal = LvxTypeString;
            // Points to the VARIANT inside Reference, so it shows the value that get_LocalProp
            // stores there afterwards.
            const VARIANT* Got = Reference.Get();
            bool Named = Listed->get_LocalProp(Name.Bstr, *Scope.Get(), Kind, Reference.Put()) == S_OK &&
                         Got->vt == VT_BSTR && Got->bstrVal != NULL && Got->bstrVal[0] != 0;
            // Without a usable reference from the server, the handle becomes the plain text
            // "Version".
            LvBstr Handle(Named ? Got->bstrVal : u"Version");
            Listed->put_Handle(Handle.Bstr);
            Listed->put_VersionNum(Number);
            return true;
        });
        Versions.Reset();
    }
    // Other types were not changed above, so only a version root is restored, also when the
    // listing failed.
    if (Type == ItemClassFileVersionRoot) {
        item->put_TypeNum(Type);
        item->put_VersionNum(Version);
    }
    return Hr;
}

// Renditions on servers 4.x: the document tree of the version's document,
// whose entry for the version holds them. S_FALSE when the version has no
// such document.
HRESULT RenditionsFromTree(CItemObj* item, IGatewayHandler* handler, LONG* status, bool* done)
{
    *done = false;
    // The document stands two levels up: the item's parent first, then that parent's own parent.
    // If either is missing or is not a document with a handle number, done stays false and
    // LoadRenditions falls back to PROPFIND. Once done is true, the result stands, failures
    // included.
    LvComPtr<IItemObj> Parent, Document;
    if (FAILED(ParentItem(item, Parent.Put())))
        return S_FALSE;
    CItemObj* Owner = LvOwnItemOf(Parent.Get());
    if (Owner == NULL || FAILED(ParentItem(Owner, Document.Put())))
        return S_FALSE;
    CItemObj* Doc = LvOwnItemOf(Document.Get());
    if (Doc == NULL || LvItemNumber(Doc, &CItemObj::get_BaseTypeNum) != ItemClassFile ||
        LvItemNumber(Doc, &CItemObj::get_HandleNum) == 0)
        return S_FALSE;
    *done = true;
    *status = 0;
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        // Fills the document's own object with its children, so it has to come before EnumObjects,
        // which reads the tree from that object.
        HRESULT Step = handler->GetProps(DocumentWithChildren, 0, Document.Get(), status);
        if (FAILED(Step) || *status != 0)
            return Step;
        LvComPtr<IDispatch> TreeDispatch;
        LvComPtr<IEnumObj> Tree;
        Step = Doc->EnumObjects(DocumentTree, TreeDispatch.Put());
        if (SUCCEEDED(Step) && TreeDispatch.Get() != NULL)
            Step = TreeDispatch->QueryInterface(IID_IEnumObj, Tree.PutVoid());
        if (FAILED(Step) || Tree.Get() == NULL)
            return FAILED(Step) ? Step : E_UNEXPECTED;
        LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
        LONG Handle = LvItemNumber(item, &CItemObj::get_HandleNum);
        LvComPtr<CItemObj> Entry;
        LvForEachListed(Tree.Get(), [&](IDispatch* listed) {
            CItemObj* Listed = LvOwnItemOf(listed);
            // Handle number and type must both match, since the tree holds versions and renditions
            // together.
            if (Listed != NULL && LvItemNumber(Listed, &CItemObj::get_TypeNum) == Type &&
                LvItemNumber(Listed, &CItemObj::get_HandleNum) == Handle) {
                // Entry keeps its own reference, so the version stays valid after the walk, which
                // ends here.
                Entry.Assign(Listed);
                return false;
            }
            return true;
        });
        // A version that the tree does not name gives S_OK and leaves the item's child list
        // unchanged.
        if (!Entry)
            return S_OK;
        LvComPtr<IEnumObj> Renditions;
        if (Entry->m_childList != NULL)
            Entry->m_childList->QueryInterface(IID_IEnumObj, Renditions.PutVoid());
        Entry.Reset();
        // An entry without a child list is reported through the status; the S_OK that follows only
        // says that the calls themselves worked.
        if (Renditions.Get() == NULL) {
            *status = LVOSTR_E_UNKNOWN;
            return S_OK;
        }
        LvForEachListed(Renditions.Get(), [&](IDispatch* rendition) {
            // The tree gives the renditions without their full record, so each is read singly. The
            // first failure or nonzero status ends the walk, and Step carries it out of the
            // lambda.
            Step = handler->GetProps(RenditionProps, 0, rendition, status);
            return SUCCEEDED(Step) && *status == 0;
        });
        // Set after an early stop too; Step and the status still report the failure to the caller.
        LvSetChildList(item, Renditions.Get());
        return Step;
    });
    HRESULT Ended = EndGatewayRequest(item, handler);
    if (FAILED(Hr))
        return Hr;
    return LvRequestResult(Ended != S_OK ? Ended : Hr, *status);
}

}  // namespace

HRESULT LoadVersionInfo(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    // Depth 0 limits the reply to the version itself, so it is parsed as one set of properties and
    // not as a directory.
    return RunPropfind(item, handler, u"0", VersionPropsBody, status, [&]() {
        LvComPtr<IContentData> Content;
        HRESULT Hr = LvResponseContent(handler, Content.Put());
        if (SUCCEEDED(Hr))
            Hr = Content->ParseProperties(status);
        if (FAILED(Hr) || *status != 0)
            return Hr;
        LvComPtr<IDispatch> PropsDispatch;
        LvComPtr<IItemProperties> Props;
        LvComPtr<IDispatch> Parsed;
        Hr = Content->get_ItemProperties(PropsDispatch.Put());
        if (SUCCEEDED(Hr))
            Hr = PropsDispatch.Get() != NULL ? PropsDispatch->QueryInterface(IID_IItemProperties, Props.PutVoid())
                                         : E_UNEXPECTED;
        if (SUCCEEDED(Hr))
            Hr = Props->get_ItemObject(Parsed.Put());
        // Flags 0 here, unlike the document record of a version list, which is copied with
        // CopyDocumentRecord. A reply without an item object gives E_UNEXPECTED.
        if (SUCCEEDED(Hr))
            Hr = Parsed.Get() != NULL ? CopyRecord(Parsed.Get(), item, 0) : E_UNEXPECTED;
        if (FAILED(Hr))
            return Hr;
        // The attributes arrive with the copied record, so they can be moved only after the copy.
        // The type comes last, because the copy can bring the record's own type.
        TakeVersionAttributes(item);
        return item->put_TypeNum(ItemClassVersion);
    });
}

HRESULT LoadVersionList(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (Type != ItemClassFile && Type != ItemClassFileVersionRoot) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // Version 0x3FFFF still uses the PROPFIND listing; 0x40000 is the first to use the history.
    if (LvGatewayVersionNumber(handler) < HistoryServers)
        return ListVersionsByPropfind(item, handler, status);
    return ListVersionsFromHistory(item, handler, status);
}

HRESULT LoadRenditions(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    if (LvItemNumber(item, &CItemObj::get_TypeNum) != ItemClassVersion) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    DWORD Version = LvGatewayVersionNumber(handler);
    if (Version >= HistoryServers && Version < TreeServersEnd) {
        bool Done = false;
        HRESULT Hr = RenditionsFromTree(item, handler, status, &Done);
        // Done separates "this way does not apply", which goes on to the PROPFIND below, from a
        // result of the tree request, which is returned even when it is a failure.
        if (Done)
            return Hr;
    }
    return RunPropfind(item, handler, u"1", RenditionsBody, status, [&]() {
        LvComPtr<IEnumObj> Renditions;
        HRESULT Hr = ReadDirectory(handler, Renditions.Put(), status);
        if (Hr != S_OK)
            return Hr;
        LvComPtr<IDispatch> Own;
        // The reply lists the version first, then its parents, then its renditions. The leading
        // entries are taken out so that only renditions become children.
        Own.Attach(TakeFirst(Renditions.Get()));
        if (Own.Get() != NULL) {
            CopyRecord(Own.Get(), item, 0);
            // Counted from the record just copied; the type is set again after it because the copy
            // can replace it.
            LONG Parents = LvItemNumber(item, &CItemObj::get_ParentCount);
            item->put_TypeNum(ItemClassVersion);
            for (LONG n = 0; n < Parents; n++) {
                LvComPtr<IDispatch> Parent;
                Parent.Attach(TakeFirst(Renditions.Get()));
                if (Parent.Get() == NULL)
                    break;
                LvComPtr<IItemObj> ParentItemObj;
                // Only the first parent becomes the item's parent. Any others are just taken out:
                // with a count of 2, the second is dropped and the third entry is the first
                // rendition.
                if (n == 0 && SUCCEEDED(Parent->QueryInterface(IID_IItemObj, ParentItemObj.PutVoid())))
                    item->put_ParentItemObject(ParentItemObj.Get());
            }
        }
        // An empty reply also ends here, so the child list is then replaced by an empty one.
        LvSetChildList(item, Renditions.Get());
        return S_OK;
    });
}

HRESULT LoadHistoryList(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    *status = 0;
    LvBstr File(NULL);
    File.Bstr = LvNewItemListFileName(u".LST");
    LvBstr None(u"");
    if (File.Bstr == NULL || None.Bstr == NULL) {
        *status = LVOSTR_E_SYSRES;
        return S_FALSE;
    }
    LONG Document = LvItemNumber(item, &CItemObj::get_HandleNum);
    // Types above ItemClassCustomBase are named to the server by their handle text, given to the
    // handler beforehand; the number passed on is then ClassNameHandleNumber, -2, in place of a
    // real handle number.
    if (LvItemNumber(item, &CItemObj::get_TypeNum) > ItemClassCustomBase) {
        LvBstr Handle;
        item->get_Handle(Handle.Put());
        handler->put_LVObjectHandle(Handle.Get());
        Handle.Reset();
        Document = ClassNameHandleNumber;
    }
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        // The listing is only started here and its result goes into the file, so the file can be
        // read only after AwaitCompletion reports success with status 0.
        HRESULT Step = handler->InitiateHistory(File.Bstr, Document, None.Bstr, NULL, NULL, status);
        if (SUCCEEDED(Step) && *status == 0)
            Step = handler->AwaitCompletion(status);
        if (FAILED(Step) || *status != 0)
            return Step;
        LvComPtr<IEnumObj> Versions;
        // LvLoadAllVersions selects the entries to load. The list replaces the item's children
        // only when the whole file was read successfully.
        Step = LvLoadListFile(item, File.Bstr, LvLoadAllVersions, Versions.Put());
        if (SUCCEEDED(Step))
            LvSetChildList(item, Versions.Get());
        return Step;
    });
    HRESULT Ended = EndGatewayRequest(item, handler);
    // Runs after failures too, since a listing that broke off may have left a file. The entries
    // have been loaded by then, so nothing reads it again.
    DeleteFileW(File.Bstr);
    if (FAILED(Hr))
        return Hr;
    return LvRequestResult(Ended != S_OK ? Ended : Hr, *status);
}

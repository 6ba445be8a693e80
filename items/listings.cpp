// The listings of a container's members from the server: collections and
// the server's root through the handler's in-memory listing, containers of
// other base types through an item-list file the handler writes, and what
// the lists share (queried properties, the class scope, the container
// records a cached listing starts with).
#include "items/gatewayrequest.h"
#include "items/itemchildren.h"
#include "items/itemfields.h"
#include "items/itemframe.h"
#include "items/itempropsets.h"
#include "items/listings.h"

#include "items/childcache.h"
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemstatus.h"
#include "items/itemtexts.h"
#include "items/taskcontrol.h"
#include "items/tempfiles.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <new>

namespace {
// Gateway mode: listings keep their container records for the cache.
constexpr DWORD ModeListingForCache = 0x80000;
// Handler mode after a root listing: the connection is read-only.
constexpr LONG ModeReadOnlyConnection = 0x100;
// Options: the item's own named properties are queried as well.
constexpr DWORD OptionsQueryNamedProps = 0x400;
// ExcludedCoreProps / ExcludedProps bit 0x1: no named properties.
constexpr DWORD ExcludeNamedProps = 0x1;
// The named properties a listing queries: none with a blank, no
// client_data, none of the LVServer, LVUser and LVSelect kinds.
constexpr DWORD QueriedNameClasses = 0x10007;
// A handle that the handler's LVObjectHandle names.
constexpr LONG HandleByText = -2;
// Both ends belong to the range: 33 and 255 are custom classes, 32 and 256 are not.
constexpr int FirstCustomClass = 33;
constexpr int LastCustomClass = 255;
constexpr int ItemTypeWorkspace = 20;
// The types of the listing masks, in the order they are set.
const LONG ListingTypes[] = {3, 2, 5, 6, 7, 15, 14, 10, 8};
// The class lists of the retrieval modes "if container" and "if not".
const WCHAR ContainerClasses[] = u"Collection;Calendar;BulletinBoard;Workspace;Weblog";
const WCHAR NonContainerClasses[] = u"Document;MailMessage;URL;Wiki";
// A group's members: users, with these properties, listed in this mode.
constexpr LONG GroupType = 15;
constexpr LONG GroupMemberType = 14;
constexpr DWORD GroupMemberProps = 0x100000BE;
constexpr LONG ModeGroupListing = 0x40;
// BindChildren modes.
constexpr int BindInMemoryList = 2;
// For lists read from an item-list file; the in-memory mode is for those taken from the handler's
// response.
constexpr int BindLoadedList = 3;

// Returns an empty pointer on failure instead of an error, so callers test it and go on without
// the settings.
LvComPtr<IGatewaySettings> SettingsOf(IGatewayHandler* handler)
{
    LvComPtr<IGatewaySettings> Settings;
    if (FAILED(handler->get_GatewaySettings(Settings.Put())))
        Settings.Reset();
    return Settings;
}

bool IsCustomClass(LONG type) { return type >= FirstCustomClass && type <= LastCustomClass; }

// The variant holds a plain number and owns nothing, so it can be passed as a temporary and needs
// no VariantClear.
VARIANT LongValue(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

// The type masks of the listing: the selector's type gets the bits not
// excluded, every other type of the list none.
void SetListingMasks(IGatewayHandler* handler, DWORD excluded)
{
    // The top four bits name the type, the lower 28 the excluded properties. The XOR flips only
    // the lower part: 0x40000010 selects type 2 and sends 0x4FFFFFEF, the selector kept and just
    // the excluded bit cleared.
    LONG Selected = LvTypeOfPropIdSelector(excluded);
    LONG Status = 0;
    handler->SetItemPropIds(Selected, (LONG)(excluded ^ 0x0FFFFFFF), &Status);
    // A selected type outside the list, such as 9, skips nothing here, so every type in the list
    // gets an empty mask.
    for (LONG Type : ListingTypes)
        if (Type != Selected)
            handler->SetItemPropIds(Type, 0, &Status);
}

// The classes the item's task-control settings retrieve; true when they
// restrict the listing.
bool ApplyClassScope(CItemObj* item, IGatewaySettings* settings)
{
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<ITaskControlSettings> Control;
    if (FAILED(item->get_TaskControlSettings(Dispatch.Put())) || !Dispatch ||
        FAILED(Dispatch.As(IID_ITaskControlSettings, &Control)))
        return false;
    Dispatch.Reset();
    // Starting from NONE, a mode that is not delivered ends in the default branch and leaves the
    // listing unrestricted.
    TCS_RETRIEVALMODE Mode = TCS_RETRIEVALMODE_NONE;
    Control->get_RetrievalMode(&Mode);
    // The holder owns the string that either branch below puts into Scope, and frees it on every
    // return.
    LvVariant Holder;
    VARIANT& Scope = Holder.Value;
    LVX_CLASSSCOPERESTRICTION Restriction = LVX_CLASSSCOPERESTRICTION_DEFAULT;
    switch (Mode) {
    case TCS_RETRIEVALMODE_BYITEMTYPE:
    case TCS_RETRIEVALMODE_BYITEMTYPE_EXPLICIT:
        // For these two modes the mode's own number serves as the restriction, and the classes
        // come from the item's settings. The container modes keep the default restriction and use
        // a fixed class list.
        Restriction = (LVX_CLASSSCOPERESTRICTION)Mode;
        Scope.vt = VT_BSTR;
        Control->get_RetrievableItemTypes(&Scope.bstrVal);
        break;
    case TCS_RETRIEVALMODE_IFCONTAINER:
    case TCS_RETRIEVALMODE_IFNOTCONTAINER:
        Scope.vt = VT_BSTR;
        Scope.bstrVal = SysAllocString(Mode == TCS_RETRIEVALMODE_IFCONTAINER ? ContainerClasses : NonContainerClasses);
        break;
    default:
        break;
    }
    Control.Reset();
    // Only the four handled modes set the type to VT_BSTR, so any other type means there is no
    // scope to apply and the gateway settings stay untouched.
    if (Scope.vt != VT_BSTR)
        return false;
    settings->put_ClassScopeRestriction(Restriction);
    settings->put_ClassScope(Scope);
    return true;
}

void DropChildList(CItemObj* item)
{
    if (item->m_childList != NULL)
        item->m_childList->Release();
    item->m_childList = NULL;
}

// Stores the new list in the cache and drops its container records, which
// only the cache keeps; a store that fails leaves the item's last status.
void KeepListInCache(CItemObj* item, IEnumObj* list)
{
    // The store must come before the drop, because the cached copy needs the container records
    // that the item's list then loses. The records are dropped even when the store fails.
    LONG Status = 0;
    if (FAILED(StoreChildrenInCache(item, list, &Status)))
        item->m_operationStatus = LVOSTR_E_HSTASH_WRITE;
    LvDropContainerRecords(list);
}

// The handler's in-memory listing as a list of the given load flags.
HRESULT ListingOfResponse(IGatewayHandler* handler, LONG flags, IEnumObj** list)
{
    *list = NULL;
    // Walks from the response to its content data, its descriptor array and the enumerator. Each
    // step is also tested for NULL, since a getter can succeed without giving an object. On
    // success the caller owns the reference in *list; on an early failure *list is NULL.
    LvComPtr<IServerResponse> Response;
    LvComPtr<IDispatch> ContentDispatch, ArrayDispatch, Enumerator;
    LvComPtr<IContentData> Content;
    LvComPtr<IItemDescriptorArray> Array;
    LV_RETURN_IF_FAILED(handler->get_ServerResponse(Response.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Response.Get());
    LV_RETURN_IF_FAILED(Response->get_ContentData(ContentDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ContentDispatch.Get());
    LV_RETURN_IF_FAILED(ContentDispatch.As(IID_IContentData, &Content));
    LV_RETURN_IF_FAILED(Content->get_ItemDescriptorArray(ArrayDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ArrayDispatch.Get());
    LV_RETURN_IF_FAILED(ArrayDispatch.As(IID_IItemDescriptorArray, &Array));
    LV_RETURN_IF_FAILED(Array->get_Enumerator(LongValue(flags), Enumerator.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Enumerator.Get());
    return Enumerator->QueryInterface(IID_IEnumObj, (void**)list);
}
}  // namespace

LONG LvTypeOfPropIdSelector(DWORD mask)
{
    // The shift leaves a value from 0 to 15: 0x90000001 gives 9 and so type 15. Selectors without
    // a case give 0, while 0xF gives -1.
    switch (mask >> 28) {
    case 0x1: return 14;
    case 0x2: return 5;
    case 0x3: return 10;
    case 0x4: return 2;
    case 0x5: return 9;
    case 0x8: return 3;
    case 0x9: return 15;
    case 0xA: return 7;
    case 0xC: return 6;
    case 0xD: return 8;
    case 0xF: return -1;
    default: return 0;
    }
}

// The entry is added to the settings' list first and then receives its name, so the text is set on
// the object that Add returned.
HRESULT LvAddQueriedProperty(IGatewaySettings* settings, const WCHAR* name)
{
    LvComPtr<IDispatch> ListDispatch, IdDispatch;
    LvComPtr<IPropertyIDs> List;
    LvComPtr<IPropertyID> Id;
    LV_RETURN_IF_FAILED(settings->get_QueriedProperties(ListDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ListDispatch.Get());
    LV_RETURN_IF_FAILED(ListDispatch.As(IID_IPropertyIDs, &List));
    LV_RETURN_IF_FAILED(List->Add(LongValue(0), LongValue(0), IdDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, IdDispatch.Get());
    LV_RETURN_IF_FAILED(IdDispatch.As(IID_IPropertyID, &Id));
    LvBstr Text(name);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return Id->put_Text(Text.Get());
}

// Expects the container's record at the front, followed by one record for each of its parents. An
// empty list, or one without a first record, counts as done and returns S_OK.
HRESULT LvDropContainerRecords(IEnumObj* list)
{
    LONG Result = 0;
    if (FAILED(list->reset(&Result)))
        return E_UNEXPECTED;
    if (Result != 0)
        return S_OK;
    LvComPtr<IDispatch> Container;
    if (FAILED(list->Next(&Result, Container.Put())) || !Container)
        return S_OK;
    LvComPtr<IItemObj> Item;
    LONG Parents = 0;
    // The parent count has to be read before the container leaves the list, as it says how many of
    // the following records go too. Without the interface the count stays 0 and only the container
    // is removed.
    if (SUCCEEDED(Container.As(IID_IItemObj, &Item)))
        Item->get_ParentCount(&Parents);
    Item.Reset();
    LONG Removed = 0;
    list->RemoveItem(Container.Get(), &Removed);
    Container.Reset();
    // Each removal brings the next record to the front, so the list is reset on every pass. With a
    // parent count of 2, three records go in all: the container and two parents.
    for (LONG i = 0; i < Parents; i++) {
        LvComPtr<IDispatch> Parent;
        if (list->reset(&Result) != S_OK || Result != 0 || FAILED(list->Next(&Result, Parent.Put())) || !Parent)
            break;
        list->RemoveItem(Parent.Get(), &Removed);
    }
    return S_OK;
}

// Lists through OpenCollection and takes the members from the handler's response, without an
// item-list file. The caller may name another handle with handleOverride, which counts only when
// useOverride is true.
HRESULT LoadContainerChildren(CItemObj* item, IGatewayHandler* handler, LONG handleOverride,
                              bool useOverride, bool cache, LONG* status)
{
    LvComPtr<IGatewaySettings> Settings = SettingsOf(handler);
    if (item->m_options & OptionsQueryNamedProps) {
        if (!(item->m_excludedCoreProps & ExcludeNamedProps) && Settings) {
            WString Names;
            DWORD Mask = 0;
            GetCorePropNames(item, Names, &Mask, QueriedNameClasses);
            std::u16string List = Names.GetText() != NULL ? Names.GetText() : u"";
            // Cuts the comma-separated names: for "a,b" the first pass takes "a" and moves From to
            // 2, the second finds no comma, takes "b" and moves From to 4, which ends the loop. An
            // empty list adds nothing.
            for (size_t From = 0; From < List.size();) {
                size_t Comma = List.find(u',', From);
                size_t End = Comma == std::u16string::npos ? List.size() : Comma;
                LvAddQueriedProperty(Settings.Get(), List.substr(From, End - From).c_str());
                From = End + 1;
            }
        }
        // The masks hold what to leave out, while the handler is told what to fetch, hence the
        // complement.
        if (item->m_excludedCoreProps != 0)
            handler->put_PropIds((LONG)~item->m_excludedCoreProps);
        // Above 0x0FFFFFFF at least one of the top four bits is set, so the mask names a type and
        // can be split by SetListingMasks.
        if (item->m_excludedProps > 0x0FFFFFFF)
            SetListingMasks(handler, item->m_excludedProps);
    }
    // Scoped is true only when Settings is set, which is why the restriction can be reset below
    // without testing Settings again.
    bool Scoped = Settings && ApplyClassScope(item, Settings.Get());
    // Chosen before the request, because it governs how the descriptor array that
    // ListingOfResponse reads later is stored.
    if (Settings)
        Settings->put_ItemDescriptorArrayStorage(STGMEDIUM_STREAM);
    BeginGatewayRequest(handler, item);
    LvBstr Empty(u"");
    handler->put_LVItemListFile(Empty.Bstr);
    // Two values are kept apart: Handle stays the numeric id for the root test below, and Listed
    // is what OpenCollection receives.
    LONG Handle = useOverride ? handleOverride : (LONG)GetHeader(item, LvxAtId, 4);
    LONG Listed = Handle;
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    // A custom class is opened by its handle text, set on the handler first; the -2 passed as the
    // number points to that text.
    if (IsCustomClass(Type)) {
        LvBstr Text;
        item->get_Handle(Text.Put());
        handler->put_LVObjectHandle(Text.Get());
        Listed = HandleByText;
    }
    *status = 0;
    HRESULT Hr = handler->OpenCollection(Listed, status);
    LONG Mode = 0;
    // The mode is read while the request is still open, and only after a good listing; otherwise
    // it stays 0.
    if (SUCCEEDED(Hr) && *status == 0)
        handler->GetMode(&Mode);
    EndGatewayRequest(item, handler);
    // Runs after the request has ended, so that the restriction still covers the listing but does
    // not carry over to later ones through the same settings.
    if (Scoped && (item->m_options & ItemOptHoldsGateway))
        Settings->put_ClassScopeRestriction(LVX_CLASSSCOPERESTRICTION_NONE);
    if (SUCCEEDED(Hr) && *status == 0) {
        // Tests Handle and not Listed: the -2 of a custom class would pass as a root. For a real
        // root the item's read-only flag follows the connection in both directions, so an earlier
        // value is also cleared.
        if (Handle <= 1)
            item->put_IsReadOnly((Mode & ModeReadOnlyConnection) ? VARIANT_TRUE : VARIANT_FALSE);
        bool ForCache = (item->m_gatewayMode & ModeListingForCache) != 0;
        IEnumObj* List = NULL;
        Hr = ListingOfResponse(handler, ForCache ? LvLoadDefault : LvLoadDirectMembers, &List);
        if (SUCCEEDED(Hr)) {
            // The old children are released only after the new list has been obtained. The raw
            // pointer then passes its reference to the item.
            DropChildList(item);
            item->m_childList = List;
            if (ForCache && cache)
                KeepListInCache(item, List);
            BindChildren(BindInMemoryList, item);
        }
    }
    handler->put_LVItemListFile(NULL);
    Settings.Reset();
    // Makes sure that a failed result comes with a nonzero status, for callers that look at the
    // status alone.
    if (FAILED(Hr) && *status == 0)
        *status = LVOSTR_E_FAIL;
    return Hr;
}

// Has the handler write the members to a temporary item-list file through OpenContainer and loads
// the child list from it. Success needs a good result and a zero status alike. The settings are
// optional: without them the listing runs with no property choices.
HRESULT LoadChildrenList(LONG* status, IGatewayHandler* handler, CItemObj* item, LONG baseType, bool cache)
{
    if (LvComPtr<IGatewaySettings> Settings = SettingsOf(handler)) {
        if (item->m_excludedCoreProps != 0) {
            VARIANT Core;
            VariantInit(&Core);
            Settings->put_QueriedPropertyIDs(Core, (LONG)~item->m_excludedCoreProps);
            Settings->put_QueriedPropertyIDs(LongValue(-1), 0);
            DWORD Excluded = item->m_excludedProps;
            // Accepts the selectors 1 to 0xE; 0 names no type, and 0xF would give -1, which was
            // set to 0 just above.
            if (Excluded >= 0x10000000 && Excluded <= 0xEFFFFFFF) {
                Settings->put_QueriedPropertyIDs(LongValue(LvTypeOfPropIdSelector(Excluded)),
                                                 (LONG)((Excluded & 0xF0000000) | (~Excluded & 0x0FFFFFFF)));
            } else if (baseType == ItemTypeWorkspace) {
                // A workspace has its own masks for types 2 and 3, used only when the item's
                // exclusions name no single type.
                Settings->put_QueriedPropertyIDs(LongValue(2), 0x40000010);
                Settings->put_QueriedPropertyIDs(LongValue(3), (LONG)0x80000846);
            }
        }
        if (!(item->m_excludedProps & ExcludeNamedProps)) {
            WString Names;
            DWORD Mask = 0;
            GetCorePropNames(item, Names, &Mask, QueriedNameClasses);
            std::u16string List = Names.GetText() != NULL ? Names.GetText() : u"";
            for (size_t From = 0; From < List.size();) {
                size_t Comma = List.find(u',', From);
                size_t End = Comma == std::u16string::npos ? List.size() : Comma;
                LvAddQueriedProperty(Settings.Get(), List.substr(From, End - From).c_str());
                From = End + 1;
            }
        }
    }
    LvBstr File;
    File.Attach(LvNewItemListFileName(u".LST"));
    // Checked before the request begins, so this early return has no request to end.
    if (File.Get() == NULL) {
        *status = LVOSTR_E_SYSRES;
        return E_OUTOFMEMORY;
    }
    BeginGatewayRequest(handler, item);
    handler->put_LVItemListFile(File.Get());
    HRESULT Hr;
    {
        LvBstr Handle;
        item->get_Handle(Handle.Put());
        *status = 0;
        Hr = handler->OpenContainer(Handle.Get(), LongValue(baseType), status);
    }
    if (SUCCEEDED(Hr) && *status == 0) {
        // The old list goes before the new one is read, so a load that fails leaves the item
        // without children.
        DropChildList(item);
        {
            // The record object is released at once; what counts is the call with the item and the
            // status. A status it sets survives a failed load, since LVOSTR_E_OPENFILE is used
            // only when the status is still 0.
            LvComPtr<IItemObj> Container;
            LvLoadContainerRecord(File.Get(), item, Container.Put(), status);
        }
        // A listing the cache keeps is loaded whole, so that its container
        // records go to the cache and are then dropped from the list.
        bool ForCache = (item->m_gatewayMode & ModeListingForCache) != 0 && cache;
        IEnumObj* List = NULL;
        Hr = LvLoadListFile(item, File.Get(), ForCache ? LvLoadDefault : LvLoadDirectMembers, &List);
        if (SUCCEEDED(Hr)) {
            // The list belongs to the item before it goes to the cache, so KeepListInCache trims
            // the very list the item holds.
            item->m_childList = List;
            if (ForCache)
                KeepListInCache(item, List);
            BindChildren(BindLoadedList, item);
        } else if (*status == 0) {
            *status = LVOSTR_E_OPENFILE;
        }
    }
    // The file is removed whether or not the listing worked; by now the loaded list no longer
    // needs it.
    DeleteFileW(File.Get());
    File.Reset();
    EndGatewayRequest(item, handler);
    return Hr;
}

// Lists a group's users through an item-list file, with its own property mask and mode bit set on
// the handler. Here the request ends before the file is read, and the list is not handed to the
// cache.
HRESULT LoadGroupMembers(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    // The thread's own list name: the next group listing of the thread
    // replaces the file.
    LvBstr File;
    File.Attach(LvNewTempFileName());
    if (File.Get() == NULL) {
        *status = LVOSTR_E_SYSRES;
        return E_OUTOFMEMORY;
    }
    // The request's mode is set by the frame first, so that the group
    // listing's own mode bit stays cleared for it.
    BeginGatewayRequest(handler, item);
    LONG Status = 0;
    // The default mask for members comes first. An item mask with selector 1 names the same type
    // 14, so the call below sets that type again with the item's own choice: 0x10000001 gives
    // 0x1FFFFFFE.
    handler->SetItemPropIds(GroupMemberType, (LONG)GroupMemberProps, &Status);
    if (item->m_options & OptionsQueryNamedProps) {
        if (item->m_excludedCoreProps != 0)
            handler->put_PropIds((LONG)~item->m_excludedCoreProps);
        if (item->m_excludedProps > 0x0FFFFFFF)
            handler->SetItemPropIds(LvTypeOfPropIdSelector(item->m_excludedProps),
                                    (LONG)(item->m_excludedProps ^ 0x0FFFFFFF), &Status);
    }
    LONG Previous = 0;
    handler->SetMode(0, ModeGroupListing, &Previous);
    handler->put_LVItemListFile(File.Get());
    HRESULT Hr;
    {
        LvBstr Handle;
        item->get_Handle(Handle.Put());
        *status = 0;
        Hr = handler->OpenContainer(Handle.Get(), LongValue(GroupType), status);
    }
    EndGatewayRequest(item, handler);
    if (SUCCEEDED(Hr) && *status == 0) {
        IEnumObj* List = NULL;
        Hr = LvLoadListFile(item, File.Get(),
                            (item->m_gatewayMode & ModeListingForCache) ? LvLoadDefault : LvLoadDirectMembers, &List);
        if (SUCCEEDED(Hr)) {
            // Reached only with a loaded list in hand, so a failed request or load leaves the
            // earlier members in place.
            DropChildList(item);
            item->m_childList = List;
            BindChildren(BindLoadedList, item);
        } else {
            *status = LVOSTR_E_OPENFILE;
        }
    }
    // Takes the file name back from the handler on success and failure alike, so later requests do
    // not write to this file.
    handler->put_LVItemListFile(NULL);
    File.Reset();
    return Hr;
}

// Works in two steps: GetProps fetches the message with its parts into the item, then EnumObjects
// rebuilds the child list from what was fetched.
HRESULT LoadAttachedParts(IGatewayHandler* handler, CItemObj* item, LONG* status)
{
    // The properties of a message with its tree of parts; the listing
    // that rebuilds a message's child list from them.
    constexpr LONG MailParts = 0x8000;
    constexpr LONG RebuiltParts = 0x100000E;
    // Dropping the list first makes the NULL test at the end meaningful: a list found there can
    // only come from this call.
    DropChildList(item);
    *status = 0;
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(
        status, [&]() { return handler->GetProps(MailParts, 0, static_cast<IItemObj*>(item), status); });
    EndGatewayRequest(item, handler);
    // A nonzero status may go back with a successful HRESULT, so callers have to check both.
    if (FAILED(Hr) || *status != 0) {
        if (*status == 0)
            *status = LVOSTR_E_FAIL;
        return Hr;
    }
    LvComPtr<IDispatch> Parts;
    // The returned enumerator is not used; the call matters for the child list it leaves on the
    // item.
    Hr = item->EnumObjects(RebuiltParts, Parts.Put());
    if (FAILED(Hr) || item->m_childList == NULL) {
        *status = LVOSTR_E_SYSRES;
        return FAILED(Hr) ? Hr : E_OUTOFMEMORY;
    }
    return S_OK;
}

// Builds the child list from the server map store rather than from a server, so no gateway request
// is opened.
HRESULT LoadServerMaps(CItemObj* item, LONG* status)
{
    // The store's walk ends on this word; each server is listed by the
    // item it makes of its own handle, attached as it is.
    constexpr LONG StoreEnd = 259;
    constexpr LONG AttachAsIs = (LONG)0x80000000;
    DropChildList(item);
    *status = 0;
    LvComPtr<CEnumObj> Children;
    Children.Attach(new (std::nothrow) CEnumObj(item, false));
    if (!Children) {
        *status = LVOSTR_E_SYSRES;
        return E_OUTOFMEMORY;
    }
    // The list is attached while still empty, so a walk that breaks off leaves the item with the
    // servers added up to then.
    LvSetChildList(item, Children.Get());
    LvComPtr<IDispatch> Store;
    LONG Error = 0;
    HRESULT Hr = LvOpenServerMapStore(Store.Put(), item, &Error);
    if (FAILED(Hr)) {
        *status = Error != 0 ? Error : LVOSTR_E_SYSRES;
        return Hr;
    }
    LvVariant Walk;
    LV_RETURN_IF_FAILED(Dispatch_CallByName(Store.Get(), u"Reset", DISPATCH_METHOD, {}, Walk.Put()));
    // Reset answers with the first step code. Anything but a number is taken as the end of the
    // store, and the loop does not start.
    LONG Step = Walk.Value.vt == VT_I4 ? Walk.Value.lVal : StoreEnd;
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = AttachAsIs;
    // Step is written by each Next through the reference in StepOut. Any nonzero code ends the
    // walk, not only StoreEnd, but the server delivered with that code is still added before the
    // test.
    while (Step == 0) {
        // Only points at the local Step and owns nothing, so it is built anew on each pass and
        // never cleared.
        VARIANT StepOut;
        StepOut.vt = VT_BYREF | VT_I4;
        StepOut.byref = &Step;
        LvVariant Server;
        LV_RETURN_IF_FAILED(Dispatch_CallByName(Store.Get(), u"Next", DISPATCH_METHOD, {StepOut}, Server.Put()));
        // A Next that gives no object also ends the walk, as a normal end with S_OK.
        if (Server.Value.vt != VT_DISPATCH || Server.Value.pdispVal == NULL)
            break;
        LvComPtr<IDispatch> Made;
        if (Dispatch_InvokeWithText(Server.Value.pdispVal, u"CreateObject", u"Server", Made.Put()) != S_OK || !Made) {
            *status = LVOSTR_E_SYSRES;
            // S_FALSE passes a SUCCEEDED test, so this failure shows only in the status. The
            // servers attached before it stay in the list.
            return S_FALSE;
        }
        LV_RETURN_IF_FAILED(Children->Attach2(Made.Get(), Flags, NULL));
    }
    return S_OK;
}

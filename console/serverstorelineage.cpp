// The handle variants' lookup of an object's path on the drive: the map
// mounted and logged on, the lineage by a search of the object's paths to
// the root, or by the server's lineage listing of the object for servers
// that give no such search (serverstorebyhandle.h).
#include "console/serverstorebyhandle.h"

#include "console/gatewayreplies.h"
#include "console/moreplaces.h"
#include "console/networkdrive.h"
#include "console/serverhelpers.h"

#include "shell/shell.h"
#include "support/bstring.h"
#include "support/records/itemhandle.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <iterator>

namespace {

// The one Logon result reported as cancelled, with E_ABORT; other nonzero results count as
// refused.
constexpr LONG LogonCancelled = 2;
// The first map version whose server answers the lineage search.
constexpr LONG LineageSearchVersion = 0x60004;
constexpr LONG HitEnumFlags = 78, LineageEnumFlags = 416, RootEnumFlags = 14;
constexpr LONG LineageAttributes = 0x380000, RootAttributes = 0x10010;
constexpr LONG LineageListing = -2, RootListing = 0;
constexpr LONG LoadModeBits = 0x810001;
// Every core property but the container's (0x400), and no other property.
constexpr LONG ClimbCoreExclusions = -1025, ClimbExclusions = 0x0FFFFFFF;
// Bounds the climb, so that a chain of parents that never ends, or loops, stops after 16 loads.
constexpr int ClimbMost = 16;
// Less the length of the drive root this is the limit given to ChooseDrivePath: a root "P:" leaves
// 258 - 2 = 256.
constexpr LONG DriveRootChars = 258;
constexpr size_t LongestPath = 259;
constexpr ULONG TypeCollection = ItemClassCollection, TypeDocument = ItemClassFile, TypeBulletin = 8,
                TypeBulletinBoard = 6;
const WCHAR ShareHome[] = u"Home";
const WCHAR* const LineageProperties[] = {u"displayname", u"handle", u"parents", u"document", u"paths_to_root"};

// Puts exactly one separator where the two meet, dropping one leading backslash of b: "P:" and
// "\A" give "P:\A", as do "P:\" and "A". An empty side adds no separator, so paths can be built up
// from an empty start.
std::u16string Joined(const std::u16string& a, const std::u16string& b)
{
    std::u16string Tail = !b.empty() && b.front() == u'\\' ? b.substr(1) : b;
    if (a.empty())
        return Tail;
    if (Tail.empty())
        return a;
    return a.back() == u'\\' ? a + Tail : a + u"\\" + Tail;
}

// A string never assigned holds NULL, from which no u16string may be built; it becomes the empty
// text.
std::u16string Text(const LvBstr& text) { return text.Get() != NULL ? text.Get() : u""; }

HRESULT ItemOf(IDispatch* object, LvComPtr<IItemObj>& item)
{
    // Catches calls that succeed but hand out no object, so callers can chain this after a success
    // test.
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, object);
    return object->QueryInterface(IID_IItemObj, item.PutVoid());
}

// The properties a lineage listing reads of each object, by its type.
void SetListingProperties(IGatewayHandler* gateway)
{
    // Works at best effort: without a settings object the listing goes ahead with whatever the
    // gateway already has.
    LvComPtr<IGatewaySettings> Settings;
    if (FAILED(gateway->get_GatewaySettings(Settings.Put())) || !Settings)
        return;
    // Left VT_EMPTY, so this first setting names no item type; the rows below each pass their type
    // as a VT_I4.
    VARIANT All;
    VariantInit(&All);
    Settings->put_QueriedPropertyIDs(All, 1058);
    const struct {
        LONG Type, Ids;
    } PerType[] = {{2, 0}, {3, (LONG)0x80000006}, {19, 0}, {5, 0}, {6, 0}, {7, 0}, {9, 0}};
    for (const auto& Row : PerType) {
        VARIANT Type;
        VariantInit(&Type);
        Type.vt = VT_I4;
        Type.lVal = Row.Type;
        Settings->put_QueriedPropertyIDs(Type, Row.Ids);
    }
}

}

HRESULT ListObjectLineage(IGatewayHandler* gateway, const WCHAR* handle, LONG* status, IEnumObj** items)
{
    *items = NULL;
    SetListingProperties(gateway);
    LvBstr Handle(handle);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Handle.Get());
    // OpenCollection is given only the listing number, so the attributes and the object's handle
    // must be on the gateway before it is called.
    gateway->put_PropAttrIds(LineageAttributes);
    gateway->put_LVObjectHandle(Handle.Get());
    HRESULT Hr = gateway->OpenCollection(LineageListing, status);
    if (FAILED(Hr))
        return E_ACCESSDENIED;
    // The nonzero status stays in *status for the caller, who gets only E_FAIL as the result.
    if (*status != 0)
        return E_FAIL;
    LvComPtr<IContentData> Content;
    if (FAILED(GatewayReplyContent(gateway, Content.Put())) || FAILED(ContentItems(Content.Get(), LineageEnumFlags, items)))
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT ServerStoreByHandle::OpenGateway(LvComPtr<IGatewayHandler>& gateway)
{
    LvComPtr<IDispatch> Dispatch;
    HRESULT Hr = m_server->Open(Dispatch.Put());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Server.Open: HR=%X", Hr);
    if (SUCCEEDED(Hr) && Dispatch)
        Hr = Dispatch->QueryInterface(IID_IGatewayHandler, gateway.PutVoid());
    // Also catches an Open that succeeds without handing out an object: the query is then skipped
    // and gateway is still empty.
    if (FAILED(Hr) || !gateway) {
        m_status = SERVERSTORE_NOGATEWAY;
        return E_UNEXPECTED;
    }
    return S_OK;
}

void ServerStoreByHandle::SetDriveRoot(BOOL letterForm)
{
    short FolderType = 0;
    m_server->get_FolderType(&FolderType);
    m_instanceId = GetServerInstanceId(m_server.Get());
    // The folder type with no item id serves only to get the class name. Followed by the instance
    // id in hexadecimal it starts the lineage: an id of 26 gives the class name and "-1A".
    LVXITEM_NumericHandleOfCustomClass Folder(FolderType, ItemNoId);
    char Id[16];
    snprintf(Id, sizeof Id, "%X", (unsigned)m_instanceId);
    m_lineage = std::u16string(Folder.GetClassName()) + u"-" + Utf8_ToWide(Id);
    m_serverName.Assign(GetServerMapName(m_server.Get()).c_str());
    m_shareName.Assign(ShareHome);
    // Looked up whichever form is asked for, so m_driveLetter is set even when the root becomes
    // the UNC path.
    m_driveLetter = (ULONG)m_frame->FindConnectedDriveLetter(Text(m_serverName).c_str(), ShareHome,
                                                             GetServerConnectionParam31(m_server.Get()));
    // A letter value of 80 gives "P:"; without a connected letter the root is "\\PLV@", the server
    // name and "\Home".
    if (letterForm && m_driveLetter >= 1)
        m_driveRoot = std::u16string(1, (char16_t)m_driveLetter) + u":";
    else
        m_driveRoot = u"\\\\PLV@" + Text(m_serverName) + u"\\" + ShareHome;
}

// Runs the steps in a fixed order: mount, log on, read the version, then find the path. The search
// is tried first on servers new enough for it, and LoadParents does the work when the search
// returns 1 or the server is older.
HRESULT ServerStoreByHandle::Logon()
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"QueryLineage");
    LV_RETURN_HR_IF(E_HANDLE, !m_store || !m_server);
    HRESULT Mounted = m_frame->EnsureDriveMount(m_store.Get(), m_server.Get(), NULL);
    // Success codes other than S_OK also end the lookup here; they are passed on with m_status as
    // it was.
    if (Mounted != S_OK)
        return Mounted;
    LONG Result = 0;
    HRESULT Hr = m_server->Logon(&Result);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Server.Logon: HR=%X, RES=%d", Hr, Result);
    if (FAILED(Hr)) {
        m_status = SERVERSTORE_LOGONFAILED;
        return E_UNEXPECTED;
    }
    // Tested before the general nonzero case, which would otherwise report a cancelled logon as a
    // refused one.
    if (Result == LogonCancelled) {
        m_status = SERVERSTORE_CANCELLED;
        return E_ABORT;
    }
    if (Result != 0) {
        m_status = SERVERSTORE_LOGONREFUSED;
        return E_ACCESSDENIED;
    }
    LONG Version = 0;
    m_server->get_Version(&Version);
    if (Version >= LineageSearchVersion) {
        // By its own name: the address variant overrides the entry.
        Hr = ServerStoreByHandle::QueryLineage();
        if (Hr != 1)
            return Hr;
    }
    return LoadParents();
}

// Asks the server for the object by handle and builds the path from the first hit. A return of 1
// means the reply could not be parsed or held no item, and lets Logon fall back to LoadParents;
// failures end the lookup.
HRESULT ServerStoreByHandle::QueryLineage()
{
    LvBstr Handle(Text(m_targetHandle).c_str());
    LvComPtr<IDispatch> ObjectDispatch;
    LvComPtr<IItemObj> Object;
    // This object is needed only for its type and handle number, from which a document's search
    // handle is made below.
    if (FAILED(m_server->CreateObject(Handle.Get(), ObjectDispatch.Put())) || FAILED(ItemOf(ObjectDispatch.Get(), Object))) {
        m_status = SERVERSTORE_NOOBJECT;
        return E_UNEXPECTED;
    }
    LvComPtr<IGatewayHandler> Gateway;
    LV_RETURN_IF_FAILED(OpenGateway(Gateway));
    LvComPtr<ISearchRequest> Search;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest, Search.PutVoid()));
    LvComPtr<ISearchTermsCollection> Collection;
    LvComPtr<ISearchTerms> Group;
    LV_RETURN_IF_FAILED(SearchTermsOf(Search.Get(), u"and", Collection.Put()));
    LV_RETURN_IF_FAILED(AddSearchTermsGroup(Collection.Get(), u"and", Group.Put()));
    // A document is always searched by its own class.
    std::u16string Wanted = Text(m_targetHandle);
    // A document with handle number 12 is searched as "Document-12", whatever class name its given
    // handle bears.
    if (ItemNumber(&IItemObj::get_TypeNum, Object.Get()) == (LONG)TypeDocument)
        Wanted = u"Document-" + Utf8_ToWide(std::to_string(ItemNumber(&IItemObj::get_HandleNum, Object.Get())));
    LV_RETURN_IF_FAILED(AddHandleEqTerm(Group.Get(), Wanted.c_str()));
    LV_RETURN_IF_FAILED(AddQueriedProperties(Search.Get(), LineageProperties, std::size(LineageProperties)));
    HRESULT Hr = Gateway->Submit(Search.Get(), &m_status);
    LONG Error = 0;
    Gateway->GetLastError(&Error);
    // Kept in the object because the caller sees only the HRESULT and m_status.
    m_gatewayError = (DWORD)Error;
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"ItemObj(%s).Submit: HR=%X, RES=%d (ERROR=%d)", Text(m_targetHandle).c_str(),
                       Hr, m_status, Error);
    if (FAILED(Hr))
        return E_FAIL;
    LvComPtr<IContentData> Content;
    if (FAILED(GatewayReplyContent(Gateway.Get(), Content.Put())))
        return E_UNEXPECTED;
    LONG Parsed = 0;
    // An unreadable answer is not an error of the lookup: 1 sends Logon on to the lineage listing.
    if (FAILED(Content->ParseQueryResults(&Parsed)) || Parsed != 0)
        return 1;
    LvComPtr<IEnumObj> Hits;
    if (FAILED(ContentItems(Content.Get(), HitEnumFlags, Hits.Put())))
        return E_UNEXPECTED;
    LvComPtr<IItemObj> Hit;
    // S_FALSE ends the walk, so the first item is the hit.
    ForEachListedItem(Hits.Get(), [&](IItemObj* Item) -> HRESULT {
        Hit = LvComPtr<IItemObj>(Item);
        return S_FALSE;
    });
    if (!Hit)
        return 1;
    // The name is one component of the drive's path.
    m_targetName.Assign(CleanComponent(ItemText(&IItemObj::get_ValidatedFileName, Hit.Get())).c_str());
    m_frame->LogText(DRVUILOG_PROGRAM, u"Generating FS path");
    // Must come before ChooseDrivePath, whose limit depends on the length of m_driveRoot, and
    // before the lineage is extended, since it sets its beginning.
    SetDriveRoot(TRUE);
    std::vector<std::u16string> Entries;
    LV_RETURN_IF_FAILED(ReadPathsToRoot(Hit.Get(), Entries));
    Hr = ChooseDrivePath(Entries, DriveRootChars - (LONG)m_driveRoot.size());
    // ChooseDrivePath may return something other than 0 that is no failure; this too leaves
    // without a path.
    if (Hr != 0)
        return Hr;
    // The root "P:", the folder "A\B" and the name "C" give "P:\A\B\C"; the lineage below is
    // joined the same way from handles.
    m_fsPath = Joined(Joined(m_driveRoot, m_folderPath), Text(m_targetName));
    m_lineage = Joined(Joined(m_lineage, m_handlePath), Text(m_targetHandle));
    return Found(u"FS Path: %s");
}

// The common end of both lookups. pathLine must take exactly one string, the finished path. The
// status is set here because the earlier calls wrote their own results into m_status.
HRESULT ServerStoreByHandle::Found(const WCHAR* pathLine)
{
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Target Item: %s (%s)", Text(m_targetName).c_str(), Text(m_targetHandle).c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Lineage: %s", m_lineage.c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, pathLine, m_fsPath.c_str());
    m_status = SERVERSTORE_FOUND;
    return S_OK;
}

// The new mode bits are added to those the object already has. logFormat must take the handle
// text, the HRESULT and the status, in this order. A load that succeeds with a nonzero status
// still counts as failed, and that status stays in m_status.
HRESULT ServerStoreByHandle::LoadObject(IItemObj* object, const WCHAR* logFormat)
{
    LONG Mode = 0;
    object->get_LVGatewayMode(&Mode);
    object->put_LVGatewayMode(Mode | LoadModeBits);
    HRESULT Hr = object->LVLoadProps(&m_status);
    m_frame->LogFormat(DRVUILOG_PROGRAM, logFormat, ItemText(&IItemObj::get_Handle, object).c_str(), Hr, m_status);
    return FAILED(Hr) || m_status != 0 ? E_FAIL : S_OK;
}

// Walks from the bulletin's container up through the parents until an object of the board type
// with a nonzero handle number is loaded. m_typeNum2 and m_handleNum follow each level, so after a
// failed climb they describe the last object loaded.
HRESULT ServerStoreByHandle::ClimbToBulletinBoard(LvComPtr<IItemObj>& container)
{
    LvComPtr<IItemObj> Current = container;
    for (int i = 0; i < ClimbMost && Current; i++) {
        // Set before the load, which is to fetch no more than the climb needs: -1025 has every bit
        // set except 0x400.
        Current->put_ExcludedCoreProps(ClimbCoreExclusions);
        Current->put_ExcludedProps(ClimbExclusions);
        LV_RETURN_IF_FAILED(LoadObject(Current.Get(), u"ParentObj(%s).LVLoadProps: HR=%X, RES=%d"));
        m_typeNum2 = (ULONG)ItemNumber(&IItemObj::get_TypeNum, Current.Get());
        m_handleNum = (ULONG)ItemNumber(&IItemObj::get_HandleNum, Current.Get());
        if (m_typeNum2 == TypeBulletinBoard && m_handleNum != 0) {
            // From here the lookup is about the board: LoadParents lists the lineage of this
            // handle, and container becomes the board's own container.
            m_targetHandle.Assign(ItemText(&IItemObj::get_Handle, Current.Get()).c_str());
            LvComPtr<IDispatch> Holder;
            if (FAILED(Current->get_ContainerItemObject(Holder.Put())) || FAILED(ItemOf(Holder.Get(), container))) {
                m_status = SERVERSTORE_NOOBJECT;
                return E_FAIL;
            }
            return S_OK;
        }
        LvComPtr<IDispatch> Parent;
        LvComPtr<IItemObj> Next;
        // A missing parent is no failure: Next stays empty and the loop ends with the result 1
        // below.
        if (FAILED(Current->get_ParentItemObject(Parent.Put())) || (Parent && FAILED(ItemOf(Parent.Get(), Next)))) {
            m_status = SERVERSTORE_NOOBJECT;
            return E_UNEXPECTED;
        }
        Current = Next;
    }
    // Reached when the chain ends or 16 levels held no board; LoadParents hands the 1 on to its
    // caller.
    m_status = SERVERSTORE_NOOBJECT;
    return 1;
}

// The top-level folder is one of the root's children; a listing that fails
// counts as rooted.
static BOOL IsRootChild(IGatewayHandler* gateway, const std::u16string& handle)
{
    LONG Status = 0;
    // ListObjectLineage leaves its own attributes on the same gateway, so they are replaced before
    // the root is listed.
    gateway->put_PropAttrIds(RootAttributes);
    HRESULT Hr = gateway->OpenCollection(RootListing, &Status);
    LvComPtr<IEnumObj> Children;
    // The listing comes in one of two ways. A result other than S_OK with status 0 means reading
    // it from the file; otherwise it is parsed from the reply, where a failed result or nonzero
    // status counts as rooted.
    if (Hr != S_OK && Status == 0) {
        // The listing was left in the gateway's item-list file.
        LvBstr ListFile;
        if (FAILED(gateway->get_LVItemListFile(ListFile.Put())) ||
            FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Children.PutVoid())))
            return TRUE;
        LONG Loaded = 0;
        if (FAILED(Children->load(0, ListFile.Get(), &Loaded)) || Loaded != 0)
            return TRUE;
    } else {
        LvComPtr<IContentData> Content;
        VARIANT TopLevel;
        VariantInit(&TopLevel);
        TopLevel.vt = VT_I4;
        TopLevel.lVal = 1;
        LONG Parsed = 0;
        if (FAILED(Hr) || Status != 0 || FAILED(GatewayReplyContent(gateway, Content.Put())) ||
            FAILED(Content->ParseDirectory(TopLevel, &Parsed)) ||
            FAILED(ContentItems(Content.Get(), RootEnumFlags, Children.Put())))
            return TRUE;
    }
    // FALSE is returned only when a listing was obtained and the handle was not met in it.
    BOOL Rooted = FALSE;
    ForEachListedItem(Children.Get(), [&](IItemObj* Child) -> HRESULT {
        // The handles are compared exactly, case included, and the walk stops at the first match.
        Rooted = ItemText(&IItemObj::get_Handle, Child) == handle;
        return Rooted ? S_FALSE : S_OK;
    });
    return Rooted;
}

void ServerStoreByHandle::PublishUnderMorePlaces(const std::u16string& handle, const std::u16string& title)
{
    // The shell hears of the folder only if the map was made. The path it is told comes from
    // m_folderPath and m_targetName, so both must be set before the call; handle and title go into
    // the map alone.
    if (m_frame->MrxCreateFolderMap(m_instanceId, handle.c_str(), title.c_str()) >= 0)
        SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW, Joined(m_folderPath, Text(m_targetName)).c_str(), NULL);
}

// Finds the path without the search. The listing yields the target first and then its ancestors
// from the top; their titles become the folder path and their handles the lineage. An object whose
// top folder is not found under the root is placed under More Places instead.
HRESULT ServerStoreByHandle::LoadParents()
{
    // A collection goes straight to the listing; anything else must first load and name its
    // container.
    if (m_typeNum != TypeCollection) {
        LvBstr Handle(Text(m_targetHandle).c_str());
        LvComPtr<IDispatch> ObjectDispatch, Holder;
        LvComPtr<IItemObj> Object, Container;
        if (FAILED(m_server->CreateObject(Handle.Get(), ObjectDispatch.Put())) ||
            FAILED(ItemOf(ObjectDispatch.Get(), Object))) {
            m_status = SERVERSTORE_NOOBJECT;
            return E_UNEXPECTED;
        }
        LV_RETURN_IF_FAILED(LoadObject(Object.Get(), u"ItemObj(%s).LVLoadProps: HR=%X, RES=%d"));
        if (FAILED(Object->get_ContainerItemObject(Holder.Put())) || FAILED(ItemOf(Holder.Get(), Container))) {
            m_status = SERVERSTORE_NOOBJECT;
            return E_FAIL;
        }
        // The climb replaces m_targetHandle, so for a bulletin the listing below is that of its
        // board.
        if (m_typeNum == TypeBulletin) {
            HRESULT Climbed = ClimbToBulletinBoard(Container);
            if (Climbed != S_OK)
                return Climbed;
        }
    }
    LvComPtr<IGatewayHandler> Gateway;
    LV_RETURN_IF_FAILED(OpenGateway(Gateway));
    // Set beforehand so that a listing that fails before it can write a status still reports a
    // missing object.
    m_status = SERVERSTORE_NOOBJECT;
    LvComPtr<IEnumObj> Listing;
    HRESULT Hr = ListObjectLineage(Gateway.Get(), Text(m_targetHandle).c_str(), &m_status, Listing.Put());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"GatewayHandler.OpenCollection: HR=%X, RES=%d", Hr, m_status);
    if (FAILED(Hr))
        return Hr;

    m_frame->LogText(DRVUILOG_PROGRAM, u"*** Lineage Information ***");
    // This way always uses the UNC form, even when a drive letter is connected.
    SetDriveRoot(FALSE);
    std::vector<std::pair<std::u16string, std::u16string>> Ancestors;    // handle and title, top first
    BOOL First = TRUE;
    ForEachListedItem(Listing.Get(), [&](IItemObj* Item) -> HRESULT {
        std::u16string Title = CleanComponent(ItemText(&IItemObj::get_Title, Item));
        std::u16string Handle = ItemText(&IItemObj::get_Handle, Item);
        // The first item is the target itself. Its handle and cleaned title replace those held so
        // far, so that path and lineage agree with the listing.
        if (First) {
            m_targetName.Assign(Title.c_str());
            m_targetHandle.Assign(Handle.c_str());
            First = FALSE;
        } else {
            Ancestors.push_back({Handle, Title});
        }
        return S_OK;
    });
    BOOL Placed = FALSE;
    if (!Ancestors.empty()) {
        Placed = IsRootChild(Gateway.Get(), Ancestors.front().first);
        // A chain up to the repository's own root collection: the root holds
        // the next folder (or the object) and is no folder of the drive.
        std::u16string Below = Ancestors.size() > 1 ? Ancestors[1].first : Text(m_targetHandle);
        // With ancestors R, A, B and target T, where A is a child of the root and R is not, R is
        // dropped and the folders are A\B. With R alone, T itself is tested and ends up directly
        // in the drive root.
        if (!Placed && IsRootChild(Gateway.Get(), Below)) {
            Ancestors.erase(Ancestors.begin());
            Placed = TRUE;
        }
    }
    // Titles A and B extend the root to "\\PLV@name\Home\A\B", while TitlePath keeps "A\B" without
    // the root in case the chain moves under More Places.
    m_folderPath = m_driveRoot;
    std::u16string TitlePath;
    for (size_t i = 0; i < Ancestors.size(); i++) {
        TitlePath = Joined(TitlePath, Ancestors[i].second);
        m_folderPath = Joined(m_folderPath, Ancestors[i].second);
        m_lineage = Joined(m_lineage, Ancestors[i].first);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Level-%d Folder: %s (%s)", (int)i + 1, Ancestors[i].second.c_str(),
                           Ancestors[i].first.c_str());
    }
    // Keeping the whole chain is off unless the setting is nonzero; without it an unplaced object
    // goes under More Places by itself.
    if (!Ancestors.empty() && !Placed &&
        CommonSettingsKey(u"GotoUrl").QueryDword(u"MoreplacesKeepsLineage", 0) != 0) {
        // The top-level folder under More Places, with the whole lineage below it.
        m_folderPath = Joined(Joined(m_driveRoot, MorePlacesName), TitlePath);
        // When the path is too long Placed stays FALSE, and the block below replaces this folder
        // path with the shorter one.
        if (Text(m_targetName).size() + m_folderPath.size() <= LongestPath) {
            PublishUnderMorePlaces(Ancestors.front().first, Ancestors.front().second);
            Placed = TRUE;
        }
    }
    // Also taken when the listing held no ancestors. Only the path is shortened: m_lineage keeps
    // the handles of the full chain.
    if (!Placed) {
        // The object itself under More Places.
        m_folderPath = Joined(m_driveRoot, MorePlacesName);
        PublishUnderMorePlaces(Text(m_targetHandle), Text(m_targetName));
    }
    m_fsPath = Joined(m_folderPath, Text(m_targetName));
    m_lineage = Joined(m_lineage, Text(m_targetHandle));
    return Found(u"UNC Path: %s");
}

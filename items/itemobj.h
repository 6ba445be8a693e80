// The item object: one server item, its packed record (an LvxInfoBlock
// owned by the object and replaced whole by every writer) and the objects
// it is bound to or holds. Free-threaded: the object lock guards reference
// counting, interface lookup and the dispatch framework; the IItemObj
// members take no lock, so one item is used by one thread at a time.
//
// The members are split by concern over the item*.cpp files.
#pragma once

#include "itemcat.h"
#include "items/itemevents.h"
#include "outside.h"

#include "support/bstring.h"
#include "support/wstring.h"
#include "support/dispatchroot.h"

#include <string>
#include <vector>

// Options bits of the item.
constexpr DWORD ItemOptAutoDelete = 0x1;            // the local file named by the item goes with the item
constexpr DWORD ItemOptReload = 0x2;                // reload; VersionNum resolves the number
constexpr DWORD ItemOptHoldsGateway = 0x4;          // the attached gateway handler is referenced
constexpr DWORD ItemOptHoldsServer = 0x8;           // the attached Server object is referenced
constexpr DWORD ItemOptUtcDates = 0x10;             // dates are read as stored
constexpr DWORD ItemOptStoreKeyAttribute = 0x20;    // the store key comes from "LVServer StoreRegistryKey"
constexpr DWORD ItemOptPollPause = 0x40;            // TaskStatus pauses 10 ms while the task runs
constexpr DWORD ItemOptWorkerCopy = 0x80;           // the worker thread's copy of an asynchronous task's item
constexpr DWORD ItemOptChildrenLoaded = 0x800;      // a worker loaded the child list
constexpr DWORD ItemOptSchemaHolder = 0x8000;       // the class holder of a schema enumerator
constexpr DWORD ItemOptGatewayEvents = 0x40000;     // gateway events are wanted
constexpr DWORD ItemOptNoChangeNotices = 0x400000;  // requests run with shell notifications off
constexpr DWORD ItemOptionsAtStart = 0x6040;

constexpr DWORD ItemExcludedCorePropsAtStart = 0xD800;
constexpr DWORD ItemGatewayModeAtStart = 0xCE;

// The property id of the item's name (for local items the local file path).
constexpr DWORD ItemPropName = 0x80000002;

// The gateway's search request that LVFind fills, and the handler of the
// requests.
struct ISearchRequest;
struct IGatewayHandler;

class LvTaskContext;
class GatewayLink;
class EventForwarder;

struct IGatewayHandler;

// The outside and server-map interfaces the item holds.
extern const IID IID_IServer;
// The item object's private identity, answered with IItemObj by our own
// items alone.
extern const IID IID_IItemObjFormer1;

// Name classes of properties: 1 ordinary, 2 hidden, 3 attribute.
int LvClassifyPropName(const WCHAR* name, DWORD flags);
// Mail attachment types: 1 "attachment", 2 "nativemessage", 3
// "mailmessage" (names without regard to case), 0 and "" for others.
int LvMailAttachTypeFromName(const WCHAR* text);
const WCHAR* LvMailAttachTypeName(int number);

// The description of a MIME type from the library's table, "" for none.
const WCHAR* LvMimeTypeDescription(const WCHAR* mimeType);
// The type name of a file by its extension.
std::u16string LvFileTypeName(const WCHAR* path);

class CEnumObj;
struct UserTaskInfo;
class ClientProp;
class ClientProps;
class UploadHelper;
struct IPropertyIDs;

class CItemObj : public MyIDispatchImpl<IItemObj, IID_IItemObj, LIBID_LVITEMCATLib>,
                 public ItemCat::CMyConnectionPointCallback,
                 public IConnectionPointContainer,
                 public IEnumConnectionPoints,
                 public IPersistStream,
                 public IObjectSafety,
                 public ILvAcessStatusUISite {
public:
    // The anchor (may be NULL) is kept for the item's lifetime; the source
    // block (may be NULL) is copied, else the item starts with an empty
    // record. The owner link names the enumerator that made the item; the
    // type information of IItemObj (may be NULL) is one its maker holds.
    explicit CItemObj(IUnknown* anchor = NULL, const BYTE* source = NULL, void* ownerLink = NULL,
                      ITypeInfo* typeInfo = NULL);
    ~CItemObj() override;

    // The parent type and handle numbers the XML filter is given.
    void ParentContext(DWORD* type, DWORD* handle);
    // Whether the XML view keeps the client-side properties (unless the
    // task-control settings say "DontKeepClientPropsInXMLDOM").
    bool KeepsClientProps() const;

    // The path an HTML document's link to this item is rewritten to (the
    // caller's BSTR), relative to the referrer's folder, also stored as the
    // item's relative file name; a document on the server answers with its
    // URL. When the item's local file is missing, the link's last component
    // found in the same folder becomes it. E_FAIL without a referrer or
    // for an item outside the referrer's folder.
    HRESULT BuildLinkedFilePath(BSTR* path, const WCHAR* linkText);
    // The referrer, view item and compound container take the handles the
    // item's link client properties name; S_OK in every case.
    HRESULT RefreshLinks();
    // The related items the bits name (0x400 compound container, 0x40
    // referrer, 0x20 view item) let go and made again from the link client
    // properties; an item without its link keeps none.
    void ReloadLinkedItems(DWORD which);
    // The compound contents (itemcompound.cpp) rebuilt from the link
    // properties (the item's own without props): the preferred rendition
    // first with the attachment list, the source object second; a mail
    // message (no source, a list required) keeps the list as its contents.
    HRESULT LoadCompoundContents(ClientProps* props, CItemObj* source, CEnumObj* attachments);
    // The attachments named by the item's file links (props NULL; only for
    // new parts outside another operation), else by its attachment entries:
    // S_OK with a new list, S_FALSE when none was made.
    HRESULT LoadAttachments(ClientProps* props, CEnumObj** list);
    int CountAttachments(ClientProps* props);
    // The item a reference names, or with an empty name the rendition the
    // item lies in, named after the item with the reference's extension.
    HRESULT LoadLinkedItem(const ClientProp* reference, CItemObj** out);
    // The link client properties of a compound item after its upload
    // (itemlinksave.cpp): the old links dropped, its compound container,
    // its source object and each attachment named (numbered in list order
    // when asked); the serialisation's result, and the entries that found
    // no room counted in the local property "UnsavedClientPropCount".
    HRESULT SaveLinkClientProps(bool numbered);
    // After a copy or upload: each non-empty part names the item as its
    // main item, takes its summary and is saved; asynchronous saves (item
    // option 0x200) are waited for waitMs at most (HRESULT of
    // ERROR_TIMEOUT, status LVOSTR_E_TIMEOUT after it). The last save
    // status in *status; the first failing part's error state goes to the
    // item, whose call then ends with S_FALSE or the part's HRESULT.
    HRESULT ResolveSourceObjects(LONG* status, DWORD waitMs = 120000);
    // The compound contents list (NULL without one); its first item, which
    // holds the attachment list as its own contents list; its second item,
    // the source object. Not referenced for the caller.
    CEnumObj* ContentsList() const;
    CItemObj* GetContentsOwner() const;
    CItemObj* GetFirstContentsItem() const;
    // The parts of a compound item (itemcompoundparts.cpp): the child list
    // of the first item of its contents list; NULL without one.
    CEnumObj* GetContentsOwnerList() const;
    // That list handed to the caller with its reference (NULL without
    // one); the first item holds none afterwards.
    IUnknown* TakeContainerFlag();
    // Before an upload: a content stream becomes the local file (a work
    // file of the library's own, which goes with the item); without one,
    // an existing local file is used, else the content file name (status
    // -210 and S_FALSE when neither exists). Items without a file keep
    // the content as their description.
    HRESULT PrepareContentUpload(bool temporary, LONG* status);
    // The linked parts of an item on servers before 3.0: each sent as a
    // document of its own into the item's compound container, made first
    // when missing. The status of the part that failed, whose error state
    // goes to the item.
    HRESULT CreateCompoundContainer(LONG* status);
    HRESULT UploadCompoundPart(CItemObj* part, LONG* status);
    HRESULT UploadCompoundParts(LONG* status);
    // The source object, then every attachment: S_OK, or the first
    // failing part's result.
    HRESULT FindCompoundPart(LONG* status);
    // The helper that accompanies the item's creation (uploadhelper.cpp):
    // none for most items; E_NOTIMPL for mail messages, whose helpers are
    // the mail message helpers'.
    HRESULT CreateMailUploadHelper(IGatewayHandler* gateway, UploadHelper** helper);
    // Content-element references (itemlinkrefs.cpp). The entry's value
    // becomes the reference of this item: "ContElem-<number>" when numbered,
    // else its handle (empty without a type), and with the rest a comma and
    // the relative path (numbered) or the name's extension ("." without
    // one). E_INVALIDARG, the value cleared, for one that names nothing.
    HRESULT GetContElemName(ClientProp* entry, bool withRest, int number);
    // The path below the enclosing content elements and the validated file
    // name; E_FAIL when there is no file name.
    HRESULT GetContElemPath(BSTR* path);
    // The name's extension with its dot: 0, or 1 when it has none.
    int GetFileExtension(WString& extension);
    // The content from its start (itemcontents.cpp): the held stream, else
    // a file stream on the local file or the content file name, which
    // comes back in file (the local file also with a held stream). E_FAIL
    // when there is none of them.
    HRESULT OpenContent(IStream** stream, std::u16string& file);

    // One IUnknown for every facet.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    BOOL FindInterface(REFIID riid, void** out) override;
    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    // CMyConnectionPointCallback
    void GetEventInterfaceId(IID* iid) override { *iid = DIID_DItemObjEvents; }
    void SinkAdvised() override {}
    void SinkUnadvised() override {}

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    // IEnumConnectionPoints: one cursor over the points handed out.
    HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cConnections) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumConnectionPoints** ppEnum) override;

    // IPersistStream
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override { return S_FALSE; }    // an item never reports unsaved changes
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // IObjectSafety
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override;
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override;

    // ILvAcessStatusUISite
    HRESULT SetStatusUI(IUnknown* pStatusUI) override;
    HRESULT GetStatusUI(IUnknown** ppStatusUI) override;

    // The task load of a user item (flags 0x200 the tasks' documents, 0x400
    // their attributes, 0x800 the tasks as children) and the task
    // descriptions of a document through the current user's item.
    HRESULT LoadUserTasks(IGatewayHandler* handler, LONG flags, LONG* status);
    HRESULT LoadTaskDescriptions(IGatewayHandler* handler, LONG flags, LONG* status);

    // Loading and saving properties (itemloadprops.cpp). The load's flags
    // choose the masks; the status of the request goes to *status.
    HRESULT DoLoadProps(LONG flags, LONG* status);
    HRESULT LoadPropsFromServer(IGatewayHandler* handler, LONG flags, LONG* status);
    HRESULT LoadMailMessageProps(IGatewayHandler* handler, LONG* status, CItemObj* item);

    // Event forwarding (gatewaylink.cpp). Each Raise routine has a worker
    // form (Options bit 0x80: record, signal and post) and a caller form
    // (status UI, then every DItemObjEvents sink).
    // S_OK with a sink attached to the handler's events; S_FALSE when
    // nobody wants them.
    HRESULT HookGatewayEvents(IDispatch* handler);
    HRESULT UnhookGatewayEvents();
    // On a worker copy: the forwarder's window receives the events (1),
    // else a completion event is made (S_OK).
    HRESULT PrepareCompletionSignal(EventForwarder* forwarder);
    void ClearCompletionSignal();
    void RaiseOpen();
    void RaiseConnect(LONG data);
    void RaiseConnectWithHandler(IDispatch* handler);
    void RaiseConnectComplete(VARIANT_BOOL* cancel);
    void RaiseSend(LONG total, LONG done, VARIANT_BOOL* cancel);
    void RaiseReceive(LONG total, LONG done, VARIANT_BOOL* cancel);
    void RaiseClose(LONG status, LONG error);
    void RaiseTerminate(LONG status);
    // On the caller's thread, under LvTaskLock: fires on this item the
    // event the worker copy recorded last.
    void DispatchGatewayEvent(CItemObj* workerCopy);
    // Whether a sink is advised on any of the item's points.
    bool HasEventSinks() { return m_points.HasSinks(); }

    // Fires one DItemObjEvents event on every sink of every point.
    HRESULT FireEvent(DISPID dispid, VARIANT* args, UINT count) { return m_points.FireAll(dispid, args, count); }

    // IItemObj
    HRESULT get_TypeNum(LONG* pVal) override;
    HRESULT put_TypeNum(LONG newVal) override;
    HRESULT get_VersionNum(LONG* pVal) override;
    HRESULT put_VersionNum(LONG newVal) override;
    HRESULT get_HandleNum(LONG* pVal) override;
    HRESULT put_HandleNum(LONG newVal) override;
    HRESULT get_OwnerNum(LONG* pVal) override;
    HRESULT put_OwnerNum(LONG newVal) override;
    HRESULT get_UserNum(LONG* pVal) override;
    HRESULT put_UserNum(LONG newVal) override;
    HRESULT get_Parent(LONG* pVal) override;
    HRESULT put_Parent(LONG newVal) override;
    HRESULT get_ParentCount(LONG* pVal) override;
    HRESULT get_IsLocked(VARIANT_BOOL* pVal) override;
    HRESULT put_IsLocked(VARIANT_BOOL newVal) override;
    HRESULT get_Length(LONG* pVal) override;
    HRESULT put_Length(LONG newVal) override;
    HRESULT get_MaxVersions(LONG* pVal) override;
    HRESULT put_MaxVersions(LONG newVal) override;
    HRESULT get_IsReadOnly(VARIANT_BOOL* pVal) override;
    HRESULT put_IsReadOnly(VARIANT_BOOL newVal) override;
    HRESULT get_Type(BSTR* pVal) override;
    HRESULT get_Handle(BSTR* pVal) override;
    HRESULT put_Handle(BSTR newVal) override;
    HRESULT get_Owner(BSTR* pVal) override;
    HRESULT put_Owner(BSTR newVal) override;
    HRESULT get_User(BSTR* pVal) override;
    HRESULT put_User(BSTR newVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_ValidatedFileName(BSTR* pVal) override;
    HRESULT get_Data(VARIANT* pVal) override;
    HRESULT put_Data(VARIANT newVal) override;
    HRESULT get_TypeIndex(LONG asOpenForm, LONG* pVal) override;
    HRESULT get_Icon(LONG asOpenForm, LONG asSmallForm, IDispatch** pVal) override;
    HRESULT get_Title(BSTR* pVal) override;
    HRESULT put_Title(BSTR newVal) override;
    HRESULT get_Summary(BSTR* pVal) override;
    HRESULT put_Summary(BSTR newVal) override;
    HRESULT get_MimeType(BSTR* pVal) override;
    HRESULT put_MimeType(BSTR newVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT put_Description(BSTR newVal) override;
    HRESULT get_Keywords(BSTR* pVal) override;
    HRESULT put_Keywords(BSTR newVal) override;
    HRESULT get_Author(BSTR* pVal) override;
    HRESULT put_Author(BSTR newVal) override;
    HRESULT get_Logo(BSTR* pVal) override;
    HRESULT put_Logo(BSTR newVal) override;
    HRESULT get_BackgroundImage(BSTR* pVal) override;
    HRESULT put_BackgroundImage(BSTR newVal) override;
    HRESULT get_SortOrder(BSTR* pVal) override;
    HRESULT put_SortOrder(BSTR newVal) override;
    HRESULT get_URL(BSTR* pVal) override;
    HRESULT put_URL(BSTR newVal) override;
    HRESULT get_Abstract(BSTR* pVal) override;
    HRESULT put_Abstract(BSTR newVal) override;
    HRESULT get_Comment(BSTR* pVal) override;
    HRESULT put_Comment(BSTR newVal) override;
    HRESULT get_TimeCreated(DATE* pVal) override;
    HRESULT put_TimeCreated(DATE newVal) override;
    HRESULT get_TimeModified(DATE* pVal) override;
    HRESULT put_TimeModified(DATE newVal) override;
    HRESULT get_TimeAccessed(DATE* pVal) override;
    HRESULT put_TimeAccessed(DATE newVal) override;
    HRESULT get_Thumbnail(IDispatch** pVal) override;
    HRESULT put_Thumbnail(IDispatch* newVal) override;
    HRESULT get_AutoDelete(VARIANT_BOOL* pVal) override;
    HRESULT put_AutoDelete(VARIANT_BOOL newVal) override;
    HRESULT get_Reload(VARIANT_BOOL* pVal) override;
    HRESULT put_Reload(VARIANT_BOOL newVal) override;
    HRESULT get_ExcludedProps(LONG* pVal) override;
    HRESULT put_ExcludedProps(LONG newVal) override;
    HRESULT get_LVErrorCode(LONG* pVal) override;
    HRESULT get_LVGatewayMode(LONG* pVal) override;
    HRESULT put_LVGatewayMode(LONG newVal) override;
    HRESULT get_LVServerMapId(LONG* pVal) override;
    HRESULT put_LVServerMapId(LONG newVal) override;
    HRESULT get_ExcludedCoreProps(LONG* pVal) override;
    HRESULT put_ExcludedCoreProps(LONG newVal) override;
    HRESULT get_CustomProp(BSTR Name, LONG typeId, VARIANT* pVal) override;
    HRESULT put_CustomProp(BSTR Name, LONG typeId, VARIANT newVal) override;
    HRESULT GetPropStruct(VARIANT* pvStruct) override;
    HRESULT SetPropStruct(VARIANT pvStruct, LONG* pRes) override;
    HRESULT EnumObjects(LONG lFlags, IDispatch** ppEnumDisp) override;
    HRESULT IsChildOf(IDispatch* pItemObj, SHORT* pRes) override;
    HRESULT CopyTo(IDispatch* pItemObj, LONG lFlags, LONG* pRes) override;
    HRESULT Attach(IDispatch* pEnumDisp, LONG* pRes) override;
    HRESULT AttachParents(IDispatch* pEnumDisp, LONG* pRes) override;
    HRESULT Compare(IDispatch* pItemObj, LONG lFlags, LONG* pRes) override;
    HRESULT CreateObject(BSTR bstrHandle, IDispatch** ppdispObj) override;
    HRESULT AttachGateway(IDispatch* pGatewayDisp, VARIANT_BOOL bAutoRelease) override;
    HRESULT DetachGateway(IDispatch** ppGatewayDisp) override;
    HRESULT AttachServerMap(IDispatch* pServerDisp, VARIANT_BOOL bAutoRelease) override;
    HRESULT DetachServerMap(IDispatch** ppServerDisp) override;
    HRESULT LVCreate(LONG* pRes) override;
    HRESULT LVLoadProps(LONG* pRes) override;
    HRESULT LVSaveProps(LONG* pRes) override;
    HRESULT LVLoadChildren(LONG* pRes) override;
    HRESULT LVDownload(LONG lFlags, LONG* pRes) override;
    HRESULT LVUpload(LONG* pRes) override;
    HRESULT LVLock(LONG lLock, LONG* pRes) override;
    HRESULT LVCopy(IDispatch* pDestItem, LONG* pRes) override;
    HRESULT LVMove(IDispatch* pDestItem, LONG* pRes) override;
    HRESULT LVDelete(LONG* pRes) override;
    HRESULT LVEdit(LONG* pRes) override;
    HRESULT LVSelect(LONG lFlags, LONG* pRes) override;
    HRESULT get_TaskStatus(LONG* pVal) override;
    HRESULT get_ModifiedBy(BSTR* pVal) override;
    HRESULT put_ModifiedBy(BSTR newVal) override;
    HRESULT get_ModifiedByNum(LONG* pVal) override;
    HRESULT put_ModifiedByNum(LONG newVal) override;
    HRESULT get_LockedBy(BSTR* pVal) override;
    HRESULT put_LockedBy(BSTR newVal) override;
    HRESULT get_LockedByNum(LONG* pVal) override;
    HRESULT put_LockedByNum(LONG newVal) override;
    HRESULT get_AccessControlGrants(LONG* pVal) override;
    HRESULT put_AccessControlGrants(LONG newVal) override;
    HRESULT get_SchemaEnumerator(IDispatch** pVal) override;
    HRESULT put_SchemaEnumerator(IDispatch* newVal) override;
    HRESULT get_XMLDOM(IDispatch** pVal) override;
    HRESULT put_XMLDOM(IDispatch* newVal) override;
    HRESULT get_IsPrivate(VARIANT_BOOL* pVal) override;
    HRESULT put_IsPrivate(VARIANT_BOOL newVal) override;
    HRESULT get_StatusObject(IDispatch** pVal) override;
    HRESULT put_StatusObject(IDispatch* newVal) override;
    HRESULT get_ErrorReportObject(IDispatch** pVal) override;
    HRESULT put_ErrorReportObject(IDispatch* newVal) override;
    HRESULT get_NameConflictResolver(IDispatch** pVal) override;
    HRESULT put_NameConflictResolver(IDispatch* newVal) override;
    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;
    HRESULT CancelTask(LONG* pRes) override;
    HRESULT LVFind(VARIANT vCriteria, LONG* pRes) override;
    HRESULT get_Contents(VARIANT* pVal) override;
    HRESULT put_Contents(VARIANT newVal) override;
    HRESULT get_AlternateRendition(IDispatch** pVal) override;
    HRESULT put_AlternateRendition(IDispatch* newVal) override;
    HRESULT get_PreferredRendition(IDispatch** pVal) override;
    HRESULT put_PreferredRendition(IDispatch* newVal) override;
    HRESULT get_ReferrerItemObject(IDispatch** pVal) override;
    HRESULT put_ReferrerItemObject(IDispatch* newVal) override;
    HRESULT get_ParentItemObject(IDispatch** pVal) override;
    HRESULT put_ParentItemObject(IDispatch* newVal) override;
    HRESULT get_CompoundContainer(IDispatch** pVal) override;
    HRESULT put_CompoundContainer(IDispatch* newVal) override;
    HRESULT get_ClientProp(BSTR Name, VARIANT* pVal) override;
    HRESULT put_ClientProp(BSTR Name, VARIANT newVal) override;
    HRESULT OpenGateway(IDispatch** Gateway) override;
    HRESULT LoadDefaultProps(LONG CorePropIds, LONG ItemPropIds, VARIANT PropStore, VARIANT ExcludedProps, VARIANT Criteria, LONG* Result) override;
    HRESULT UpdateLinks(VARIANT Param) override;
    HRESULT get_CorePropIds(VARIANT WantAllIds, LONG* pVal) override;
    HRESULT get_PropIds(VARIANT WantAllIds, LONG* pVal) override;
    HRESULT get_Server(IDispatch** pVal) override;
    HRESULT put_Server(IDispatch* newVal) override;
    HRESULT PreloadCustomProps(VARIANT_BOOL NamesOnly, LONG* Count) override;
    HRESULT EnumProps(LONG lFlags, IDispatch** Enumerator) override;
    HRESULT get_Picture(IDispatch** pVal) override;
    HRESULT get_Prop(VARIANT Name, VARIANT* pVal) override;
    HRESULT put_Prop(VARIANT Name, VARIANT newVal) override;
    HRESULT SaveDefaultProps(LONG CorePropIds, LONG ItemPropIds, VARIANT PropStore, LONG* Result) override;
    HRESULT get_Filename(BSTR* pVal) override;
    HRESULT put_Filename(BSTR newVal) override;
    HRESULT get_IsContainer(VARIANT_BOOL* pVal) override;
    HRESULT get_IsCustomType(VARIANT_BOOL* pVal) override;
    HRESULT GetStateInfo(VARIANT Flags, LONG* StateInfo) override;
    HRESULT get_HighestVersionUsed(LONG* pVal) override;
    HRESULT put_HighestVersionUsed(LONG newVal) override;
    HRESULT get_RequiredPropsAreSet(VARIANT_BOOL* pVal) override;
    HRESULT get_ObjectTypeNum(LONG* pVal) override;
    HRESULT get_BaseTypeNum(LONG* pVal) override;
    HRESULT put_BaseTypeNum(LONG newVal) override;
    HRESULT get_BaseType(BSTR* pVal) override;
    HRESULT put_BaseType(BSTR newVal) override;
    HRESULT get_ParentType(BSTR* pVal) override;
    HRESULT put_ParentType(BSTR newVal) override;
    HRESULT get_ParentTypeNum(LONG* pVal) override;
    HRESULT put_ParentTypeNum(LONG newVal) override;
    HRESULT get_ParentHandle(BSTR* pVal) override;
    HRESULT put_ParentHandle(BSTR newVal) override;
    HRESULT get_ParentHandleNum(LONG* pVal) override;
    HRESULT put_ParentHandleNum(LONG newVal) override;
    HRESULT get_ContainerItemObject(IDispatch** pVal) override;
    HRESULT put_ContainerItemObject(IDispatch* newVal) override;
    HRESULT get_LocalProp(BSTR Name, VARIANT AppId, VARIANT typeId, VARIANT* pVal) override;
    HRESULT put_LocalProp(BSTR Name, VARIANT AppId, VARIANT typeId, VARIANT newVal) override;
    HRESULT get_typeId(BSTR* pVal) override;
    HRESULT put_typeId(BSTR newVal) override;
    HRESULT get_ExpirationDate(DATE* pVal) override;
    HRESULT put_ExpirationDate(DATE newVal) override;
    HRESULT get_ViewItemObject(IDispatch** pVal) override;
    HRESULT put_ViewItemObject(IDispatch* newVal) override;
    HRESULT LoadProps(VARIANT Storage, VARIANT Params, LONG* Result) override;
    HRESULT SaveProps(VARIANT Storage, VARIANT Params, LONG* Result) override;
    HRESULT LVLoadProps2(VARIANT Flags, LONG* pRes) override;
    HRESULT get_TaskControlSettings(IDispatch** pVal) override;
    HRESULT ClearProps(VARIANT Props, VARIANT Flags, LONG* Result) override;
    HRESULT LVRemoveProps(VARIANT Names, VARIANT Values, LONG Flags, LONG* Result) override;
    HRESULT get_IsRecord(VARIANT_BOOL* pVal) override;
    HRESULT put_IsRecord(VARIANT_BOOL newVal) override;
    HRESULT get_IsDeclareReady(VARIANT_BOOL* pVal) override;
    HRESULT put_IsDeclareReady(VARIANT_BOOL newVal) override;
    HRESULT EnumPresets(LONG lFlags, IDispatch** Enumerator) override;
    HRESULT get_QueryResult(VARIANT Params, VARIANT* pVal) override;

    // The item's state; the members of every item*.cpp reach it directly.
    IUnknown* m_anchor;                 // referenced
    DWORD m_inUse;                      // non-zero while a live member of an enumerator's chain
    CItemObj* m_previousItem;           // enumerator chain links
    CItemObj* m_nextItem;
    void* m_ownerLink;                  // the enumerator that made the item
    BYTE* m_infoBlock;                  // the record; owned, NULL only after a failed copy
    IUnknown* m_childList;              // referenced
    IUnknown* m_contentsList;           // referenced
    IDispatch* m_thumbnail;             // referenced
    IDispatch* m_gateway;               // referenced while ItemOptHoldsGateway
    IDispatch* m_gatewayInUse;          // the handler of the running request
    IUnknown* m_server;                 // referenced while ItemOptHoldsServer
    DWORD m_options;
    DWORD m_excludedProps;
    DWORD m_excludedCoreProps;
    DWORD m_gatewayMode;
    DWORD m_savedGatewayMode;
    LONG m_serverMapId;                 // 0: none
    LONG m_errorCode;
    LONG m_operationStatus;
    VARIANT m_data;                     // the caller's own value
    LvTaskContext* m_taskContext;       // the asynchronous operation in progress; a worker copy's is its caller's
    GatewayLink* m_gatewayLink;         // the event sink on the request's handler; referenced
    IUnknown* m_statusObject;           // referenced
    IUnknown* m_errorReport;            // referenced
    IUnknown* m_nameConflictResolver;   // referenced
    IUnknown* m_statusUI;               // referenced
    HWND m_completionWindow;            // the caller's forwarder window of a worker copy
    BYTE m_completionState;             // the last event a worker copy recorded (ItemEvent*)
    BYTE m_completionFlag;              // reconnect count of the recorded Connect
    LONG m_completionValue1;
    LONG m_completionValue2;
    LONG m_cancelRequest;               // VARIANT_BOOL: the caller's handlers asked to cancel
    HANDLE m_completionEvent;           // manual reset; closed when cleared
    BString m_contentsPath;             // local path of the content; also the fallback of Name
    IUnknown* m_contentsObject;         // referenced
    CItemObj* m_referrerItem;           // referenced
    CItemObj* m_viewItem;               // referenced
    CItemObj* m_compoundContainer;      // referenced
    IUnknown* m_taskControlSettings;    // referenced
    DWORD m_safetyOptions;
    LONG m_accessControlGrants;         // kept apart from the length word that Length rewrites

private:
    ItemCat::CMyConnectionPointCollection m_points;
};

// The item object: one server item, its packed record (an LvxInfoBlock
// owned by the object and replaced whole by every writer) and the objects
// it is bound to or holds. Free-threaded: the object mutex guards reference
// counting, interface lookup and the dispatch framework; the IItemObj
// members take no lock, so one item is used by one thread at a time.
//
// The members are split by concern over the item*.cpp files.
#pragma once

#include "itemcat.h"
#include "itemevents.h"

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
extern const IID IID_IStatusObj;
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

    // Replaces the whole record by a copy of block (the caller's): S_OK with
    // status 0; S_FALSE with status 14 when the copy fails, the item then
    // being without a record.
    static HRESULT SetInfoBlock(CItemObj* item, LONG* status, const BYTE* block);

    // Reads one persist record into the item from the stream's start or its
    // position; sameProcess when the transfer table vouched for the stream
    // (only then are AutoDelete and a content stream by reference taken).
    static HRESULT LoadFromStream(CItemObj* item, IStream* stream, bool fromStart, bool sameProcess);
    // No record, or one without handle, local file and display name.
    static bool IsEmptyItem(CItemObj* item);
    // The parent type and handle numbers the XML filter is given.
    void ParentContext(DWORD* type, DWORD* handle);
    // Whether the XML view keeps the client-side properties (unless the
    // task-control settings say "DontKeepClientPropsInXMLDOM").
    bool KeepsClientProps() const;

    // Links (itemlinks.cpp). A name a link may give: one path component,
    // not "." or "..", without a separator or drive.
    static bool IsLinkComponent(const WCHAR* name);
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
    // The element takes the path's last component as its file, and as its
    // referrer the element of the list whose relative path is the path's
    // inner folder, else the owner.
    static void SetReferrerByPath(const std::u16string& path, CItemObj* element, CEnumObj* list, CItemObj* owner);
    // The item's name without extension, the suffix and the extension, as
    // the target's name.
    static HRESULT SetNameFrom(CItemObj* item, CItemObj* target, const WCHAR* extension, const WCHAR* suffix);
    // The target without a local file takes the item's, its relative file
    // name and MIME type.
    static void InheritLocalFile(CItemObj* from, CItemObj* to);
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
    // The last status, error code and error-report object.
    static void CopyErrorState(CItemObj* from, CItemObj* to);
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
    // Gives the item a local file in the Cache folder (localworkfile.cpp):
    // the last part of the content file's path, the item's bare local file
    // name, a URL's last part, or its title made a file name with the
    // extension of its MIME type; a temporary name when there is none. A
    // local file that is a path already is kept. The property write's answer.
    static HRESULT MakeLocalWorkFile(CItemObj* item, bool fromContentPath);

    // The version of the item's server (its Revision into *revision when
    // given); 0x30000 for an item bound to none.
    static DWORD GetServerVersion(CItemObj* item, LONG* revision = NULL);

    // Named properties. Id 0 finds the property by its name, else by its
    // core or class id; bit 31 of type asks for the multi-valued form.
    // Get: S_OK, S_FALSE when missing (with a NULL value only whether it
    // exists); E_INVALIDARG for a value that is not empty or a type the
    // stored one does not convert to.
    static HRESULT GetCustomProp(CItemObj* item, DWORD id, DWORD type, const WCHAR* name, VARIANT* value);
    // Put: VT_EMPTY removes the property; a value must fit the type.
    static HRESULT PutCustomProp(CItemObj* item, DWORD id, DWORD type, const WCHAR* name, const VARIANT* value);
    // Every custom property of the source without a blank in its name into
    // the target: multi-valued ones through CustomProp, single-valued ones
    // with their type and first value (the password and reference types
    // with their type alone; none removes the target's). The HRESULT of a
    // failing multi-valued copy, or S_FALSE with *result -201 (target
    // record unusable) or -202 (not written); *result 0 otherwise.
    static HRESULT CopyCustomProps(CItemObj* source, CItemObj* target, LONG* result);
    // The schema's default of "max_versions" written as the item's
    // max_versions: HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) without a
    // default, E_INVALIDARG without the entry, E_FAIL without a schema.
    static HRESULT GetMaxVersionsDefault(CItemObj* item);
    // The entry of the item's schema enumerator named exactly name,
    // referenced; E_FAIL without one.
    static HRESULT FindSchemaProp(CItemObj* item, const WCHAR* name, IItemSchema** schema);
    // A new multi-valued schema entry of the name, value type and item type.
    static HRESULT MakeSchemaItem(const WCHAR* name, LONG type, LONG itemType, IItemSchema** schema);
    // The core or class property a name stands for on an item of that type
    // (1 to 22 but 16 skip the other classes' rows): 1 with its id and
    // value type, else 0.
    static int FindCoreProperty(const WCHAR* name, int itemType, DWORD* id, int* valueType);
    // As FindCoreProperty for the item's base type; an empty name is acl
    // when an access-control type is wanted, a name with a blank never a
    // core property.
    static int FindPropertyByName(const WCHAR* name, int* valueType, DWORD* id, CItemObj* item, int wantedType);
    // From a display name "AttachType-" number "::" name (S_FALSE without
    // "::"), else from the "LVXAttrib MailAttachType" attribute (E_FAIL
    // without one).
    static HRESULT GetMailAttachType(CItemObj* item, int* type, WString& name);

    // Prop's dispatch. Mode bits of GetPropById: 0x1 a menu's stored
    // index, 0x2 that index as a number, 0x10 text wanted. E_NOTIMPL for
    // ids without a fixed accessor or value type.
    static HRESULT GetPropById(CItemObj* item, DWORD id, VARIANT* value, DWORD mode);
    static HRESULT SetPropById(CItemObj* item, DWORD id, const VARIANT* value);
    // The value's type on entry is the type asked for (VT_EMPTY: any).
    static HRESULT GetPropByName(CItemObj* item, const WCHAR* name, VARIANT* value);
    static HRESULT SetPropByName(CItemObj* item, const WCHAR* name, const VARIANT* value);
    static HRESULT GetPropByObject(CItemObj* item, IDispatch* object, VARIANT* value);
    static HRESULT SetPropByObject(CItemObj* item, IDispatch* object, const VARIANT* value);
    // A value turned into a boolean, number or date of the property id:
    // texts by the item's own rules, others by the system's conversion.
    // E_NOTIMPL for other targets, E_INVALIDARG when it does not convert.
    static HRESULT CoerceValue(DWORD id, const VARIANT* value, VARTYPE target, VARIANT* out);

    // The named properties of class 1 under the classification flags,
    // joined by commas; bit 0x1 of *mask set when there is one. The length.
    static int GetCorePropNames(CItemObj* item, WString& names, DWORD* mask, DWORD flags);
    // The core properties the item holds; full adds the references, dates
    // and record flags.
    static DWORD GetCorePropMask(CItemObj* item, bool full);
    // Adds to the list the ids of the properties the item holds or its
    // class can have, less the excluded ones: its custom properties by
    // name, the core ids the list can name (none with skipCore) and the
    // class ids. S_OK.
    static HRESULT FillPropertyIds(CItemObj* item, IPropertyIDs* list, bool skipCore);

    // Display values ("!" names of Prop): S_FALSE when the item has none.
    static HRESULT GetDisplayValue(CItemObj* item, const WCHAR* name, VARIANT* value, VARTYPE requested);
    // The value in the requested type, texts as they are shown.
    static HRESULT FormatAsText(VARIANT* value, VARTYPE requested);
    static HRESULT FormatEventDateTime(CItemObj* item, const WCHAR* timeProperty, VARIANT* value, VARTYPE requested);
    static HRESULT FormatEventTime(CItemObj* item, const WCHAR* timeProperty, VARIANT* value);
    // The text of the item's client-side properties, as it would be stored.
    static HRESULT ClientPropsText(CItemObj* item, BSTR* text);

    // The client-side property of that name: E_INVALIDARG when the item
    // has none such; the VARIANT's type on entry asks for a stream
    // (VT_UNKNOWN) or the text forms.
    static HRESULT GetClientProp(CItemObj* item, const WCHAR* name, VARIANT* value);
    // The SDK's own link values: always bare, stored as given.
    static HRESULT SetClientPropText(CItemObj* item, const WCHAR* name, const WCHAR* text);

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

    // The property operations (itemfields.cpp). Reads give 0 when the
    // property was found, 1 when not; the item must have a record.
    static int GetNumberProp(CItemObj* item, DWORD id, LONG* value);
    static int GetStringProp(CItemObj* item, DWORD id, WString& text);
    // The first reference of the reference properties in mask that has a
    // value: its number (a stored -1 as 0 with an empty name) and name.
    static int GetUserProp(CItemObj* item, DWORD mask, LONG* number, WString& name);
    // Rewrites the first value of the first reference property the masks
    // select (flags: ItemRef*Given); 0, or 1 when there is none.
    static HRESULT PutReferenceProps(CItemObj* item, const WCHAR* name, LONG number, DWORD coreMask,
                                     DWORD classMask, DWORD flags, LONG type);
    // Property id with the one reference (type, number, name).
    static HRESULT PutReferenceProp(CItemObj* item, const WCHAR* name, LONG number, DWORD id, LONG type);
    static HRESULT PutNumberProp(CItemObj* item, DWORD id, LONG value);
    // A NULL text removes the property.
    static HRESULT PutStringProp(CItemObj* item, const WCHAR* text, DWORD id);
    // The OLE date (0: none) as the property's date value, stored as given.
    static HRESULT PutDateProp(CItemObj* item, DWORD id, DATE date);
    static HRESULT RemoveProp(CItemObj* item, DWORD id);
    // A header field of 2 or 4 bytes; the put writes a new record.
    static DWORD GetHeader(CItemObj* item, DWORD at, int bytes);
    static HRESULT PutHeader(CItemObj* item, DWORD at, int bytes, DWORD value);
    // Documents keep the lock state (-1 locked, 0 not) in the version word.
    static void SetLockState(CItemObj* item, LONG state);

    // The binding (itembinding.cpp). The error out arguments take the
    // ItemBind* codes.
    // The Server object of a server-map id from the store.
    static HRESULT OpenServerMapById(LONG id, IDispatch** server, CItemObj* item, LONG* error);
    // The attached Server object, else the one of LVServerMapId.
    static HRESULT GetServerMap(CItemObj* item, IDispatch** server, LONG* error);
    // The attached handler, else one opened by the logged-on Server object;
    // 0 or an ItemBind* code.
    static LONG GetGateway(LONG* folderHandle, CItemObj* item, IDispatch** gateway);
    // Hands the server-map id, Server object, gateway mode and (unless the
    // mode keeps it) the handler to another item; 1 when the handler's
    // hand-over failed.
    static LONG CopyServerBinding(CItemObj* item, IItemObj* target);

    // Searching (itemfind.cpp). The request's scope, limits and term
    // groups from the container and the criteria; *depth the criteria
    // item's "QueryDepth".
    static HRESULT BuildSearchRequest(LONG* depth, CItemObj* item, const VARIANT& criteria, ISearchRequest* request);
    // 0 when the candidate is the one the criteria item names (it is then
    // copied into the criteria item), 1 when not, -221 for another type.
    static int MatchItem(IItemObj* criteria, IItemObj* candidate);
    // Whether a loaded child fits the criteria item's "head*tail" title.
    static bool MatchItemPattern(CItemObj* criteria, CItemObj* candidate);
    // The search (itemsearch.cpp): builds and submits one search request
    // and makes its hits the item's child list.
    static HRESULT RunSearch(CItemObj* item, const VARIANT& criteria, LONG* status);
    // The hits of the handler's last reply become the item's child list.
    static HRESULT ReadSearchResults(IDispatch* result, CItemObj* item, IDispatch* handler);
    // Every item of the item's own type, with their children when asked.
    static HRESULT FindPeerObjects(CItemObj* item, bool withChildren, LONG* status);

    // Versions, renditions and trees (versionrequests.cpp, objecttree.cpp).
    // Each runs its request between the frame's begin and end on the
    // handler; the gateway status goes to *status (-222 for an item of
    // the wrong type, with no request).
    static HRESULT LoadVersionInfo(CItemObj* item, IGatewayHandler* handler, LONG* status);
    // Documents (3) and their version roots (4): the versions as children.
    static HRESULT LoadVersionList(CItemObj* item, IGatewayHandler* handler, LONG* status);
    // Versions (12): the renditions as children.
    static HRESULT LoadRenditions(CItemObj* item, IGatewayHandler* handler, LONG* status);
    static HRESULT LoadHistoryList(CItemObj* item, IGatewayHandler* handler, LONG* status);
    // The object tree on the item's own handler: S_OK, else the failure
    // with the status in the item's last status.
    static HRESULT LoadObjectTree(CItemObj* item);

    // The task requests (taskrequests.cpp, itemtasks.cpp): the user's task
    // list (only requests when asked); a task update from the item's
    // "LVXTaskUpdate" custom properties; a task's fields as the item's
    // "LVXTask" custom properties, its first document as the item's handle
    // and title. The task load of a user item (flags 0x200 the tasks'
    // documents, 0x400 their attributes, 0x800 the tasks as children) and
    // the task descriptions of a document through the current user's item.
    static HRESULT LoadTasks(IGatewayHandler* handler, CItemObj* item, bool onlyRequests,
                             std::vector<UserTaskInfo>& tasks, LONG* status);
    static HRESULT SaveTaskUpdate(CItemObj* item, IGatewayHandler* handler, LONG* status);
    static HRESULT StoreTaskProps(CItemObj* item, const UserTaskInfo& task);
    HRESULT LoadUserTasks(IGatewayHandler* handler, LONG flags, LONG* status);
    HRESULT LoadTaskDescriptions(IGatewayHandler* handler, LONG flags, LONG* status);

    // Loading and saving properties (itemloadprops.cpp). The load's flags
    // choose the masks; the status of the request goes to *status.
    HRESULT DoLoadProps(LONG flags, LONG* status);
    HRESULT LoadPropsFromServer(IGatewayHandler* handler, LONG flags, LONG* status);
    HRESULT LoadMailMessageProps(IGatewayHandler* handler, LONG* status, CItemObj* item);
    // After a user item's save: its changed password logs on anew.
    static HRESULT UpdateOwnPassword(CItemObj* item, LONG* status);
    // The parent of that type and handle among the item's parents becomes
    // its parent item: S_OK, S_FALSE when nothing was to be done, the
    // HRESULT of ERROR_FILE_NOT_FOUND when none fits.
    static HRESULT AttachParentByHandle(CItemObj* item, LONG type, LONG handle);
    // The groups of the list whose members hold the item become its parents.
    static HRESULT AttachContainingGroups(CItemObj* item, CEnumObj* list, LONG* status);
    // Makes a document's version number known.
    static HRESULT ResolveVersionNum(CItemObj* item, LONG* status);
    // What a request's answer gives (itemresults.cpp): the server's time
    // as the item's modification (and creation) time; the logged-on user
    // as the new item's owner or as the changed item's last user.
    static HRESULT TakeServerTimes(IGatewayHandler* handler, CItemObj* item, bool created);
    static HRESULT ResolveUserNames(CItemObj* item, IGatewayHandler* handler, bool newItem);

    // Downloads (itemdownload.cpp) and the item's local file (property
    // 0x80000002).
    static HRESULT PutLocalFile(const WCHAR* path, CItemObj* item);
    // The folder before the last backslash (a bare drive with its
    // backslash) and the name after it; both empty without a backslash.
    static HRESULT SplitLocalFile(CItemObj* item, WString& folder, WString& name);
    // 0 when the item has a local file: with check an existing plain file
    // whose size goes to *size when given; else 1.
    static int GetLocalFileSize(CItemObj* item, bool check, ULONGLONG* size);
    static int LocalFolderMissing(CItemObj* item);
    static HRESULT GiveContentsItemLocalFile(CItemObj* item, CItemObj* contentsItem);
    static int IsUsableContentsItem(CItemObj* contentsItem);
    // A worker copy with a status UI has the handler normalise its
    // progress for a collection download: 0 nothing done, 1 or 2 (it was
    // on already) for the restore.
    static int ForceProgressNormalisation(CItemObj* workerItem, IGatewayHandler* handler);
    static void RestoreProgressNormalisation(IGatewayHandler* handler, int value);

    // Uploads and creations (itemupload.cpp, creationrequests.cpp). The
    // gateway status goes to *status.
    static HRESULT UploadContent(CItemObj* item, LONG* status);
    static HRESULT UploadFolderSpec(IGatewayHandler* handler, CItemObj* item, LONG* status);
    // A bulk transfer's handle list becomes the child list of a collection
    // whose gateway mode asks for result lists.
    static HRESULT BuildResultListFromHandleList(CItemObj* item, IGatewayHandler* handler, bool withTimesAndUsers,
                                                 bool pairMode);
    static HRESULT EnsureVersionLimit(CItemObj* item, IGatewayHandler* handler, LONG* status);
    static HRESULT ApplyDefaultPropsRequest(IGatewayHandler* handler, CItemObj* item, const VARIANT* criteria);
    // Sends the access-control parts the item carries.
    static HRESULT GetAclMask(IGatewayHandler* handler, CItemObj* item, LONG* status);
    static HRESULT CreateCollection(CItemObj* item, LONG* status);
    static HRESULT CreateDocument(CItemObj* item, LONG* status);
    static HRESULT CreateGenericObject(CItemObj* item, LONG type, LONG* status);
    static HRESULT CreateGroup(CItemObj* item, LONG* status);
    static HRESULT CreateUser(CItemObj* item, LONG* status);

    // The frame of one request on a handler (itemframe.cpp). Begin and End
    // come in pairs on one thread; End runs on every path after Begin.
    // Begin replaces the handler's whole mode word by the item's gateway
    // mode (bit 0x1 added while someone listens) and End restores it.
    static void BeginGatewayRequest(IDispatch* handler, CItemObj* item);
    // The result of restoring the handler's mode (or of clearing the
    // client window when Begin set one).
    static HRESULT EndGatewayRequest(CItemObj* item, IDispatch* handler);
    // Makes the error-report object when the item has none (silent under
    // mode bit 0x10000) and gives it to the handler's settings.
    static void EnsureErrorReportObject(IDispatch* handler, CItemObj* item);
    // Records a failure in the error-report object: the caption and text
    // of the string table and the error type filled with the status.
    // Nothing is shown here.
    static void ReportError(CItemObj* item, LONG status, UINT captionId, UINT textId);
    // 1 while the item's asynchronous task runs; a finished task is
    // collected and freed on the way (never for a worker copy).
    static int IsTaskRunning(CItemObj* item);
    // Drops the handler's cached listing of the container a change
    // touched: the result of ClearCollectionCache; 1 for an item without
    // a parent, 0 for a container that has no listing.
    static HRESULT ClearContainerCache(CItemObj* item, IDispatch* handler);
    // Gives to the gateway mode of from and, where to holds none, its
    // status object, error-report object and name-conflict resolver.
    static LONG ShareStatusObjects(CItemObj* from, CItemObj* to);
    static void SetGatewayShellNotification(IDispatch* handler, bool on);
    // A worker copy publishes the handler of its running request, so
    // that the caller's thread can cancel it.
    static void SetTaskGateway(CItemObj* item, IDispatch* handler);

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

    // The child list (itemchildren.cpp, childcache.cpp, listings.cpp,
    // listingreply.cpp). BindChildren: mode 1 the server map, 2 also the
    // parent's handle number, 3 the parent and the item's binding.
    static HRESULT BindChildren(int mode, CItemObj* item);
    // The type and handle the hierarchy cache keeps the item's children
    // under; E_INVALIDARG for an item it keeps none of.
    static HRESULT GetCacheHandle(CItemObj* item, IDispatch* server, DWORD* type, DWORD* handle);
    // S_OK with the cached list taken over; E_FAIL when not cached; S_FALSE
    // (status -200) while another loader holds it; E_INVALIDARG (status
    // -221) for an item without a key; E_UNEXPECTED (status -201) when the
    // list cannot be taken over.
    static HRESULT LoadChildrenFromCache(CItemObj* item, LONG* status);
    // Status 3 when the store fails.
    static HRESULT StoreChildrenInCache(CItemObj* item, IUnknown* list, LONG* status);
    // The listing back-ends of the base types; each replaces the child list
    // only after the server answered, and leaves the gateway status in
    // *status. cache: the hierarchy cache is consulted for this item.
    static HRESULT LoadContainerChildren(CItemObj* item, IGatewayHandler* handler, LONG handleOverride,
                                         bool useOverride, bool cache, LONG* status);
    static HRESULT LoadChildrenList(LONG* status, IGatewayHandler* handler, CItemObj* item, LONG baseType, bool cache);
    static HRESULT LoadChildrenByQuery(IGatewayHandler* handler, CItemObj* item, LONG* status);
    static HRESULT LoadChildrenWithDepth(IGatewayHandler* handler, CItemObj* item, LONG* status);
    static HRESULT LoadSavedQueryResults(IGatewayHandler* handler, CItemObj* item, LONG* status);
    // The list file of a group's members stays until the thread's next
    // group listing.
    static HRESULT LoadGroupMembers(CItemObj* item, IGatewayHandler* handler, LONG* status);

    // The hierarchy (itemhierarchy.cpp). The parent of an item inside a
    // document, rebuilt from its ancestors' records (the nearest above the
    // parent becoming the parent's first parent).
    static HRESULT GetParentItemFromHierarchy(CItemObj* item, IDispatch** parent);
    // The records of the parent and its ancestors stored into the item,
    // the parent as its one parent; E_INVALIDARG when the item's type is
    // not the level below the parent's.
    static HRESULT SetParentItemHierarchy(CItemObj* item, IItemObj* parent);
    // The parent put first in the item's parents, its primary parent kept.
    static HRESULT AttachFirstParent(CItemObj* item, IItemObj* parent);
    // The item itself or the nearest item of the type up the parents (down
    // the objects CreateObject gives): E_FAIL for a type with none,
    // E_UNEXPECTED when a step cannot be had.
    static HRESULT FindAncestorOfType(CItemObj* item, LONG type, IItemObj** result);
    static HRESULT FindDescendantOfType(CItemObj* item, LONG type, IItemObj** result);

    // Comparison (itemcompare.cpp). The keys that flags select, in their
    // fixed order, up to the first that differs.
    static HRESULT CompareKeys(CItemObj* item, LONG* result, DWORD flags, IItemObj* other);
    // The keys of the upper flag bits; S_FALSE when they select none.
    static HRESULT CompareSecondaryKeys(DWORD flags, CItemObj* item, IItemObj* other, LONG* result);
    // The title order of the enumerator's sort; equal titles put the larger
    // type first.
    static int CompareByName(CItemObj* left, CItemObj* right);
    // 0 with the result of the servers' comparison; 1 when an item has no
    // server-map id, or (result 0xFFFF) when a Server object is not found.
    static HRESULT IsSameServer(IItemObj* other, CItemObj* item, LONG* result);

    // Copying and moving (itemcopy.cpp). 0 when the item already is a child
    // of the destination (whose properties are loaded first for an item
    // without parents), 1 when not; E_ACCESSDENIED when they cannot be
    // loaded, E_FAIL for a destination without type or handle.
    static HRESULT IsInsideDocument(CItemObj* destination, CItemObj* item);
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

    // The item's web address (itemurl.cpp): its server's base address, the
    // command that shows it and its handle.
    static HRESULT BuildURL(BSTR* text, CItemObj* item);
    // The abstract and thumbnail of a document from the server
    // (itemabstract.cpp): E_NOTIMPL from servers before version 2.1. The
    // image kind of the item's MIME type: 4 JPEG or TIFF, 3 GIF, 2 BMP, 1
    // any other image; E_INVALIDARG for no image, E_FAIL without a type.
    static HRESULT LoadAbstract(CItemObj* item);
    static HRESULT LoadThumbnail(CItemObj* item);
    static HRESULT IsImage(CItemObj* item, int* kind);
    // The content part of an address: a text type's subtype, another type
    // whole (slashes as backslashes when asked); S_FALSE and "" for
    // content elements.
    static HRESULT GetContentURL(BSTR* text, CItemObj* item, bool backslashes);

    // The mail conversion's setters (pathtests.cpp): the importance level
    // as the integer custom property "xps_0x00170003"; one value per line
    // of the text into the schema property of that name (E_FAIL without it).
    static HRESULT SetMailImportance(CItemObj* item, LONG level);
    static HRESULT SetMultiValueText(CItemObj* item, const WCHAR* propertyName, const WCHAR* text);

    // Name conflicts and file names (nameconflict.cpp). The resolver's
    // action for the item against the destination's (or the parent's)
    // children: options 0x1 force a rename, 0x2 a replace. Action 0 with
    // S_OK when there is no container to look into; the item's gateway
    // mode loses 0x400 and 0x20000 in every case.
    static HRESULT ResolveNameConflict(CItemObj* item, LONG mode, DWORD options, IItemObj* destination, LONG* action);
    // The list the resolver looks into; E_HANDLE without a container.
    static HRESULT GetConflictCandidates(IItemObj* destination, CItemObj* item, IDispatch** list);
    // The item's extension (16 characters at most) against text, ignoring
    // case; -1 when it has none.
    static int CompareFileName(CItemObj* item, const WCHAR* text);
    // The local file's extension (fromLocalFile), else the one of the MIME
    // type: 0, or E_INVALIDARG when there is none of at least two characters.
    static HRESULT GetContentExtension(WString& text, CItemObj* item, int maxLength, bool fromLocalFile);
    // A local file name for an item without a usable file: 0 from a
    // new-file template, 1 with an existing or one-byte temporary file,
    // E_FAIL when none could be made.
    static HRESULT EnsureLocalFileName(CItemObj* item);

    // The edit hand-over of a download (itemnotices.cpp): the change
    // monitor hands the item's local work file to its editor, polled every
    // 250 ms; status 0 when done, -203 when no editor took it within 10 s,
    // -500 when it took it but had not finished 300 s after the start.
    // 0, 1 when the status is not 0, E_FAIL when the editor failed.
    static HRESULT WaitForEditHandOver(CItemObj* item, LONG* status);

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

// The gateway handler: the public object through which other programs talk
// to the server. It carries one request (or task) at a time, is the owner
// and progress sink of that request, and passes what it hears on as
// dispatch events, as event records to IAdviseSink sinks, and as the
// status, last error and transfer counters callers poll. Requests run on
// the event window of the constructing thread; only Cancel comes from
// other threads.
//
// The members are split by concern: the frame, waits and events here and
// in gatewayhandler.cpp, login and notifications in handlerlogin.cpp, the
// request properties in handlerprops.cpp, object operations in
// handlerops.cpp, transfers in handlerxfer.cpp, listings in handlerlist.cpp,
// form posts and searches in handlersearch.cpp and handlerquery.cpp,
// item-object properties in handleritemprops.cpp, item-object uploads and
// downloads in handlerupload.cpp and handlerdownload.cpp, bulk tasks in
// handlerbulk.cpp, and dial-up in handlerdial.cpp.
#pragma once

#include "gateway/base/advisesink.h"
#include "gateway/transport/eventwindow.h"
#include "gateway/tasks/itemuploaders.h"
#include "gateway/objects/lvobject.h"
#include "gateway/objects/lvuser.h"
#include "gateway/content/propertytable.h"

#include "lvgateway.h"

#include "support/connpoint.h"
#include "support/critsec.h"
#include "support/gatewayeventrecord.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

#include <string>
#include <vector>

class CLvObjectPropGetter;
class CLvTask;
class CLvXmlPropSetter;

typedef MyIDispatchImpl<IGatewayHandler, IID_IGatewayHandler, LIBID_LVGATEWAYLib> GatewayHandlerBase;

// The bits of the handler's event flags.
constexpr DWORD HandlerEvent_Started = 0x02;
constexpr DWORD HandlerEvent_Connected = 0x04;
constexpr DWORD HandlerEvent_Sending = 0x08;
constexpr DWORD HandlerEvent_SendDone = 0x10;
constexpr DWORD HandlerEvent_Receiving = 0x20;
constexpr DWORD HandlerEvent_ReceiveDone = 0x40;
constexpr DWORD HandlerEvent_Completed = 0x80;


class CChangedItems;
class CClientRequest;
class CLvXmlSearch;

class CGatewayHandler : public CAdviseSink,
                        public CLvUser,
                        public GatewayHandlerBase,
                        public IConnectionPointContainer,
                        public GatewayEventSource {
public:
    CGatewayHandler();
    ~CGatewayHandler() override;

    // IUnknown, shared with the event source.
    ULONG AddRef() override { return GatewayHandlerBase::AddRef(); }
    ULONG Release() override { return GatewayHandlerBase::Release(); }
    HRESULT QueryInterface(REFIID riid, void** out) override { return GatewayHandlerBase::QueryInterface(riid, out); }
    BOOL FindInterface(REFIID riid, void** out) override;

    // IConnectionPointContainer: the _IGatewayHandlerEvents point.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // GatewayEventSource.
    HWND GetEventWindow() override { return m_eventWindow.GetHandle(); }
    CLvUser& GetUserRecord() override { return *this; }

    // CAdviseSink: the callbacks of the active request or task.
    void OnStart(LONG startInfo) override;
    void OnConnected() override;
    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnProgress(LONG total, LONG done, LONG* cancel) override;
    void OnComplete(int status, int code) override;
    void OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                  LONG reserved) override;
    void OnClosed(int status, int code) override;
    void OnStatusValues(LONG value1, LONG value2) override;
    HRESULT GetEventSource(GatewayEventSource** out) override;

    // CLvUser: the login prompt is the handler's own dialog.
    int Login() override;

    // The frame (gatewayhandler.cpp).
    HRESULT GetStatus(LONG* Status) override;
    HRESULT Cancel(LONG* Result) override;
    HRESULT GetLastError(LONG* LastError) override;
    HRESULT GetMode(LONG* CurrentMode) override;
    HRESULT SetMode(LONG Flags, LONG mask, LONG* CurrMode) override;
    HRESULT GetTransferInfo(LONG* Bytes, LONG* Percent, LONG* Result) override;
    HRESULT AwaitCompletion(LONG* Status) override;
    HRESULT Wait(LONG Timeout, VARIANT* HasResponse, LONG* Status) override;
    HRESULT GetConnectionPoint(IUnknown** CPUnknown) override;
    HRESULT RegisterClient(VARIANT_BOOL bRegister, LONG nClientID, BSTR pszClientName, LONG* pdwCookie,
                           LONG* Status) override;

    // Login, token and notifications (handlerlogin.cpp).
    HRESULT InitiateUserAuth(BSTR pszUsername, BSTR pszPassword, BSTR pszServerUrl, BSTR pszProxyServer,
                             LONG* Status) override;
    HRESULT DoLoginDialog(LONG* Status) override;
    HRESULT GetAuthToken(BSTR* pAuthToken, LONG* pUserId, LONG* Status) override;
    HRESULT SetShellNotification(LONG nEventId, VARIANT* pvAbsIDL1, VARIANT* pvAbsIDL2, LONG* Status) override;

    // Request properties (handlerprops.cpp).
    HRESULT get_LVHandle(LONG* value) override;
    HRESULT put_LVHandle(LONG value) override;
    HRESULT get_LVItemListFile(BSTR* value) override;
    HRESULT put_LVItemListFile(BSTR value) override;
    HRESULT get_LVMaxItems(LONG* value) override;
    HRESULT put_LVMaxItems(LONG value) override;
    HRESULT get_LVCollHandle(LONG* value) override;
    HRESULT put_LVCollHandle(LONG value) override;
    HRESULT get_LVFileHandle(LONG* value) override;
    HRESULT put_LVFileHandle(LONG value) override;
    HRESULT get_LVFileType(BSTR* value) override;
    HRESULT put_LVFileType(BSTR value) override;
    HRESULT get_LVFileName(BSTR* value) override;
    HRESULT put_LVFileName(BSTR value) override;
    HRESULT get_LVDisplayName(BSTR* value) override;
    HRESULT put_LVDisplayName(BSTR value) override;
    HRESULT get_LVOwner(BSTR* value) override;
    HRESULT put_LVOwner(BSTR value) override;
    HRESULT get_LVItemProp(BSTR* value) override;
    HRESULT put_LVItemProp(BSTR value) override;
    HRESULT get_LVCreatedTimeFrom(DATE* value) override;
    HRESULT put_LVCreatedTimeFrom(DATE value) override;
    HRESULT get_LVCreatedTimeTo(DATE* value) override;
    HRESULT put_LVCreatedTimeTo(DATE value) override;
    HRESULT get_LVModifiedTimeFrom(DATE* value) override;
    HRESULT put_LVModifiedTimeFrom(DATE value) override;
    HRESULT get_LVModifiedTimeTo(DATE* value) override;
    HRESULT put_LVModifiedTimeTo(DATE value) override;
    HRESULT get_PropAttrIds(LONG* value) override;
    HRESULT put_PropAttrIds(LONG value) override;
    HRESULT get_PropIds(LONG* value) override;
    HRESULT put_PropIds(LONG value) override;
    HRESULT get_LVTime(DATE* value) override;
    HRESULT put_LVTime(DATE value) override;
    HRESULT get_LVVersion(BSTR* value) override;
    HRESULT put_LVVersion(BSTR value) override;
    HRESULT get_LocalTime(DATE* value) override;
    HRESULT put_LocalTime(DATE value) override;
    HRESULT get_LVContent(BSTR* value) override;
    HRESULT put_LVContent(BSTR value) override;
    HRESULT get_LVKeywords(BSTR* value) override;
    HRESULT put_LVKeywords(BSTR value) override;
    HRESULT get_LVHandleList(BSTR* value) override;
    HRESULT put_LVHandleList(BSTR value) override;
    HRESULT get_GatewayClient(IGatewayClient** value) override;
    HRESULT putref_GatewayClient(IDispatch* value) override;
    HRESULT get_LVAccessData(IDispatch** value) override;
    HRESULT get_GatewaySettings(IGatewaySettings** value) override;
    HRESULT get_ClientRequest(IClientRequest** value) override;
    HRESULT get_ServerResponse(IServerResponse** value) override;
    HRESULT get_LVObjectHandle(BSTR* value) override;
    HRESULT put_LVObjectHandle(BSTR value) override;
    HRESULT get_LVObjectTypeNum(LONG* value) override;
    HRESULT put_LVObjectTypeNum(LONG value) override;
    HRESULT get_LVContainerHandle(BSTR* value) override;
    HRESULT put_LVContainerHandle(BSTR value) override;
    HRESULT get_LVItemObject(IDispatch** value) override;
    HRESULT putref_LVItemObject(IDispatch* value) override;
    HRESULT GetItemPropIds(LONG nItemType, LONG* PropIds) override;
    HRESULT SetItemPropIds(LONG nItemType, LONG fPropIds, LONG* Status) override;

    // Object operations (handlerops.cpp).
    HRESULT InitiateDelete(LONG nObjType, LONG nLvHandle, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyServer,
                           LONG* Status) override;
    HRESULT InitiateRename(LONG nObjType, LONG nLvHandle, BSTR pszNewTitle, BSTR pszServerUrl, BSTR pszAuthToken,
                           BSTR pszProxyServer, LONG* Status) override;
    HRESULT InitiateSetProps(LONG nPropCount, BSTR pPropNames, BSTR pPropValues, LONG nObjType, LONG nObjHandle,
                             BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyAddr, LONG* Status) override;
    HRESULT InitiateRemoveProps(VARIANT ObjHandle, LONG nPropCount, VARIANT PropNames, VARIANT PropValues,
                                VARIANT PropType, LONG* Result) override;
    HRESULT InitiateCollectionCreate(LONG nParentHandle, BSTR pszTitle, BSTR pszSummary, BSTR pszDescription,
                                     BSTR pszKeywords, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyAddr,
                                     LONG* Status) override;
    HRESULT InitiateMove(LONG nObjType, LONG nLvHandle, LONG nNewParentHandle, LONG nOldParentHandle,
                         BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status) override;
    HRESULT InitiateCopy(LONG nObjType, LONG nLvHandle, LONG nNewParentHandle, BSTR pszServerUrl, BSTR pszAuthToken,
                         BSTR pszProxyServer, LONG* Status) override;
    HRESULT InitiateDisown(IDispatch* pItemDisp, LONG nDisowningParentHandle, BSTR pszServerUrl, BSTR pszAuthToken,
                           BSTR pszProxyServer, LONG* Status) override;
    HRESULT InitiateCreateObject(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, LONG* Status) override;

    // Transfers and raw requests (handlerxfer.cpp).
    HRESULT InitiateDownload(LONG nFlags, LONG nFileHandle, LONG nDownloadData, BSTR pLocalName, BSTR pDocTitle,
                             BSTR pServerUrl, BSTR pAuthToken, BSTR pProxyAddr, LONG* Status) override;
    HRESULT InitiateLock(VARIANT_BOOL bLock, LONG nFileHandle, BSTR pServerUrl, BSTR pAuthToken, BSTR pProxyAddr,
                         LONG* Status) override;
    HRESULT InitiateUpload(LONG nFlags, LONG nParentHandle, BSTR pszFilePath, BSTR pszRemoteName, BSTR pszDocTitle,
                           BSTR pszDocSummary, BSTR pszDocAbstract, BSTR pszDocKeywords, BSTR pszDocAuthor,
                           BSTR pszMimeType, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyAddr,
                           LONG* Status) override;
    HRESULT InitiateUploadEx(LONG cProps, VARIANT pvPropNames, VARIANT pvPropValues, BSTR pszFileName,
                             BSTR pszMimeType, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyAddr,
                             BSTR pszOutFile, LONG* Status) override;
    HRESULT InitiateGet(BSTR pszURL, BSTR pszAuthToken, BSTR pszProxyAddr, BSTR pszOutFile, LONG* Status) override;
    HRESULT Submit(IDispatch* Request, LONG* Status) override;
    // The upload permission for the target on the CGI interface, unless the
    // access data holds one: run to its end, its final status (0 on the XML
    // interface).
    LONG RunUploadPermission(int type, int number);

    // Listings (handlerlist.cpp).
    HRESULT InitiateCollectionOpen(BSTR pszListFile, LONG collHandle, BSTR pszServerUrl, BSTR pszAuthToken,
                                   BSTR pszProxy, LONG* Status) override;
    HRESULT InitiateContainerOpen(BSTR ListFile, LONG BaseType, LONG ContType, LONG ContHandle, BSTR ServerUrl,
                                  BSTR AuthToken, BSTR ProxyServer, LONG* Status) override;
    HRESULT ClearCollectionCache(LONG nCollHandle, BSTR pszServerUrl, LONG* Status) override;
    HRESULT OpenCollection(LONG nCollHandle, LONG* Status) override;
    HRESULT OpenContainer(BSTR Handle, VARIANT BaseType, LONG* Status) override;
    // The bodies of the listings: a collection's or the server's children,
    // and a container's members (XML interface only).
    HRESULT OpenCollectionListing(BSTR listFile, int type, int number, LONG* Status);
    HRESULT OpenContainerListing(BSTR listFile, int baseType, int type, int number, BSTR serverUrl, BSTR authToken,
                                 BSTR proxy, LONG* Status);
    // The server's own properties before it is listed by XML: its
    // read-only and https marks into the access data; the read's status.
    int ReadServerStatus();

    // Item-object properties (handleritemprops.cpp).
    HRESULT GetProps(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, LONG* Status) override;
    HRESULT SetProps(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, LONG* Status) override;
    HRESULT SetSchema(LONG Flags, IDispatch* pSchemaDisp, LONG* Status) override;
    HRESULT GetPropsObsolete(LONG* pPropCount, VARIANT* pPropNames, VARIANT* pPropValues, VARIANT* pPropDispNames,
                             LONG nObjType, LONG nObjHandle, BSTR pszServerUrl, BSTR pszAuthToken,
                             BSTR pszProxyAddr, LONG* Status) override;
    // The synchronous reads into propsStorage, each run to completion: the
    // final status. An object by item type and handle with a selection of
    // the two words and the comma-separated names; an item object by its
    // base type (LVOSTR_NOCHANGE, also as the handler's status, when that
    // selects nothing); the server's class schema as one packed record
    // into *output.
    int ReadObjectProperties(int itemType, int handle, DWORD coreWord, DWORD itemWord, const WCHAR* names);
    int ReadItemProperties(IDispatch* item, DWORD coreWord, DWORD itemWord, const WCHAR* names);
    int ReadServerSchema(ULONG_PTR* output);

    // Bulk tasks (handlerbulk.cpp).
    HRESULT InitiateBulkUpload(LONG nCollHandle, LONG* nItemCount, VARIANT pPathList, BSTR pszServerUrl,
                               BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status) override;
    HRESULT InitiateBulkDownload(LONG nCollHandle, LONG nItemCount, VARIANT pItemList, BSTR pszDownloadPath,
                                 BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status) override;
    HRESULT InitiateBulkReplicate(LONG nItemCount, VARIANT pItemList, LONG nSrcHandle, BSTR pszSrcServerUrl,
                                  BSTR pszSrcAuthToken, BSTR pszSrcProxyAddr, LONG nDestHandle,
                                  BSTR pszDestServerUrl, BSTR pszDestAuthToken, BSTR pszDestProxyAddr,
                                  LONG* Status) override;
    // The outside alternate handler of mode bit 0x1000, given this
    // handler's mode and connection: S_OK with *out, S_FALSE when this
    // handler is that handler's worker, or the creation's failure.
    HRESULT GetAlternateHandler(IGatewayHandler** out);
    // What the entries of an item argument are.
    static constexpr int ItemList_LocalPaths = 0, ItemList_Handles = 1;
    // An item argument (a quoted list, a pattern for a count of -1, or a
    // packed list) as packed records; *count the entries. 0 or a status.
    int ItemListArgument(const VARIANT& items, LONG* count, int kind, int type, int number, std::vector<BYTE>& list);
    // The documents of the collection whose file names end in the
    // pattern's extension ("*.ext"), as "handle,name" entries.
    int BuildCollectionItemList(int type, int number, const std::u16string& pattern,
                                std::vector<std::u16string>& out);
    // A bulk upload of the packed list into the collection as the active
    // task; the start frame's answer.
    HRESULT StartBulkUpload(std::vector<BYTE>& list, LONG count, BSTR serverUrl, BSTR authToken, BSTR proxy, int type,
                            int number, LONG* Status);
    // A bulk download of the packed list below downloadPath as the active
    // task, every version beside its document when the settings ask; the
    // start frame's answer.
    HRESULT StartBulkDownload(std::vector<BYTE>& list, LONG count, BSTR downloadPath, BSTR serverUrl, BSTR authToken,
                              BSTR proxy, int type, int number, LONG* Status);
    // A replication of the packed list from the source collection into
    // the destination collection, through a work folder of its own, as the
    // active task; the start frame's answer.
    HRESULT StartReplication(std::vector<BYTE>& list, LONG count, const std::u16string& sourceUrl,
                             const std::u16string& sourceToken, const std::u16string& sourceProxy, int sourceType,
                             int sourceNumber, const std::u16string& destinationUrl,
                             const std::u16string& destinationToken, const std::u16string& destinationProxy,
                             int destinationType, int destinationNumber, LONG destinationMap, LONG* Status);
    // The destination's upload permission on its CGI interface, run to its end.
    LONG RunDestinationPermission(CLVAccessData* destination, CGatewaySettings* destinationSettings, int type,
                                  int number);

    // Item-object upload and download (handlerupload.cpp, handlerdownload.cpp).
    HRESULT Upload(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, VARIANT pFileName, LONG* Status) override;
    HRESULT Download(LONG Flags, IDispatch* pItemDisp, BSTR pFileName, LONG* Status) override;

    // Dial-up (handlerdial.cpp).
    HRESULT GoOnline(VARIANT* Flags, VARIANT* PromptMessage, VARIANT* PromptTitle, LONG* Result) override;
    HRESULT GoOffline(VARIANT* Flags, VARIANT* PromptMessage, VARIANT* PromptTitle, LONG* Result) override;

    // Form and XML posts (handlersearch.cpp).
    HRESULT InitiatePost(LONG cProps, VARIANT pvPropNames, VARIANT pvPropValues, BSTR pszURL, BSTR pszAuthToken,
                         BSTR pszProxyAddr, BSTR pszOutFile, LONG* Status) override;

    // Histories, schemas and objects by URL (handlerhistory.cpp), searches
    // (handlersearch.cpp, handlerquery.cpp) and a class schema into an item
    // (handleritemprops.cpp).
    HRESULT InitiateHistory(BSTR pszListFile, LONG docHandle, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxy,
                            LONG* Status) override;
    HRESULT InitiateSchema(BSTR pszListFile, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxy,
                           LONG* Status) override;
    HRESULT InitiateSearch(LONG cProps, VARIANT pvPropNames, VARIANT pvPropValues, BSTR pszServerUrl,
                           BSTR pszAuthToken, BSTR pszProxyAddr, BSTR pszResultFile, LONG* Status) override;
    HRESULT Search(LONG dwFlags, BSTR pszQueryData, LONG* Status) override;
    HRESULT GetSchema(LONG Flags, IDispatch* pSchemaDisp, LONG* Status) override;
    HRESULT OpenLVObject(BSTR pszURL, BSTR pszName, VARIANT pvPropNames, VARIANT pvPropValues, LONG dwFlags,
                         IUnknown** ppUnk, LONG* Status) override;

    // The start frame the operations share.
    // An active request or task exists (the lineage getter does not count).
    BOOL IsHandlerBusy() const { return activeRequest != NULL || activeTask != NULL; }
    // Status = status; S_OK for 0, else S_FALSE.
    static HRESULT Answer(int status, LONG* Status);
    // Server address, token and proxy into the access data; all three
    // empty (or missing) change nothing.
    void ApplyServer(BSTR serverUrl, BSTR authToken, BSTR proxy);
    // The server is reached through its XML interface (mode bit 0x80).
    BOOL UsesXmlInterface() const;
    // The access data's CGI base address.
    std::u16string UrlBase() const;
    // A handle argument: -3 from "?LVOBJECT=" in url (cut out of it), -2
    // from LVObjectHandle, -4 (where allowed) from the item object; any
    // other number as it is with defaultType. S_OK, or E_FAIL.
    HRESULT ResolveHandle(LONG handle, WString& url, int defaultType, BOOL allowItem, int* type, int* number);
    // The request becomes the active one and is started for a handle, or
    // with a whole URL; the result frame follows (0 and S_OK while it
    // runs, else the objects destroyed and S_FALSE).
    HRESULT StartRequest(CLvObject* request, int type, int number, DWORD flags, LONG* Status);
    // The same with another base than the CGI base address.
    HRESULT StartRequestFrom(CLvObject* request, const WCHAR* base, int type, int number, DWORD flags, LONG* Status);
    HRESULT StartRequestAt(CLvObject* request, const WCHAR* url, LONG* Status);
    // The same for an item object (the request's Prepare).
    HRESULT StartItemRequest(CLvObject* request, const WCHAR* base, IDispatch* item, LONG* Status);
    // A listing held as the active request and started by the lineage
    // request that walks up from its collection first (handlerhistory.cpp).
    HRESULT StartWithLineage(CLvObject* listing, CLvObject* lineage, const WCHAR* base, int type, int number,
                             DWORD flags, LONG* Status);
    // The base request sends a caller-composed request (handlerxfer.cpp).
    HRESULT StartRawRequest(CLvObject* request, CClientRequest* raw, LONG* Status);
    // The generic XML request posts a caller's body at the depth code of
    // the flags' low 16 bits (handlersearch.cpp).
    HRESULT PostXmlBody(BSTR body, DWORD flags, const WCHAR* url, LONG* Status);
    // The synchronous query's search started: 0 and S_OK at once when it
    // runs asynchronously, else its end awaited (handlerquery.cpp).
    HRESULT StartQuery(CLvXmlSearch* request, LONG flags, LONG* Status);
    // A request that an item-object builder (itemuploaders.h) makes and
    // starts as the active one; the builder's result, for EndStart.
    template <typename Build> int StartBuiltRequest(Build build)
    {
        ItemRequestContext Context{accessData, this, settings, &activeRequest};
        BeginStart();
        int Result = build(Context);
        m_starting = FALSE;
        return Result;
    }
    // A start frame: from BeginStart through EndStart the active request or
    // task is started, and its completion, which may come on the window's
    // thread while an item's worker copy starts it on another, waits for
    // the frame to end (a completion on the frame's own thread is deferred
    // to it as before).
    void BeginStart();
    // The result frame for a start result of the active request or task.
    HRESULT EndStart(int result, LONG* Status);
    // The active request, task and lineage getter destroyed.
    void DestroyActive();
    // A task's change list as the LVHandleList text (changeditems.cpp).
    static int FormatHandleList(const CChangedItems& list, WString& text);
    // The error report of the synchronous operations.
    void ReportHandlerError(LONG commandId, int status, const WCHAR* technicalText, const WCHAR* name);

    // The handler's state, read by the operations and the tests.
    CLvObject* activeRequest = NULL;    // owned
    CLvTask* activeTask = NULL;         // owned
    CLvObject* lineageGetter = NULL;    // owned
    LONG replyType = 0, replyHandle = 0;
    IUnknown* resultObject = NULL;
    LONG receivePercent = 0, sendPercent = 0;
    ULONGLONG completedBytes = 0;
    LONG cancelFlag = 0;
    BOOL completing = FALSE;
    DWORD eventFlags = 0;
    LONG clientId = 0;
    DWORD ownerThreadId;
    IDispatch* itemObject = NULL;
    // The shell-notification copies.
    BYTE* shellIdList1 = NULL;
    BYTE* shellIdList2 = NULL;
    ULONG shellIdLength1 = 0, shellIdLength2 = 0;
    LONG shellEventId = 0;

    // The request properties.
    LONG maxItems = 0;
    LONG containerType = 2, containerNumber = 0;
    LONG fileHandle = 0;
    WString itemListFile, fileName, displayName, ownerName, fileType, itemProperty, content, keywords, handleList;
    WString objectHandleText;
    DATE createdFrom = 0, createdTo = 0, modifiedFrom = 0, modifiedTo = 0;

    // The property table of the synchronous reads.
    PropertyTable propsStorage;

    CMyConnectionPoint* AdvisePoint() const { return m_advisePoint; }

private:
    // Each advise sink gets a record of its own.
    void NotifyAdviseSinks(DWORD type, DWORD value1, DWORD value2, DWORD value3, DWORD value4);
    void FireConnect();
    void OnTransferStep(BOOL receiving, LONG total, LONG done, LONG* cancel);
    // LVObjectHandle from reply type and handle.
    void RebuildObjectHandle();
    // The getter of the interface in use; a getter (NULL: out of memory)
    // started for the item, else for type and number, and waited for.
    CLvObjectPropGetter* NewPropGetter();
    int RunGetter(CLvObjectPropGetter* getter, IDispatch* item, int type, int number);
    HRESULT RunSetter(CLvXmlPropSetter* setter, IDispatch* item, LONG* Status);

    EventWindow m_eventWindow;
    CMyConnectionPoint* m_eventPoint;     // _IGatewayHandlerEvents
    CMyConnectionPoint* m_advisePoint;    // IAdviseSink
    BOOL m_starting = FALSE;
    BOOL m_endedWhileStarting = FALSE;
    LvCriticalSection m_startLock;
    int m_startFrames = 0;    // BeginStart calls not yet ended
};

// A URL without "://" joined to the CGI base: "lvweb/..." replaces the
// base from its "lvcgi/" on, "../..." drops the base's last segment, any
// other is appended.
std::u16string JoinGatewayUrl(const std::u16string& base, const std::u16string& url);

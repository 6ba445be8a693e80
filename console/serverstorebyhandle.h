// Where on the mounted drive a server object lies: the object given by
// handle (with its map) or by a web address of the server. Each object is
// used once: construct, call the entry operation, read the results.
#pragma once

#include "console/driveframe.h"

#include "itemcat.h"
#include "lvgateway.h"
#include "lvservermap.h"
#include "shell/shellfolder.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include <string>
#include <vector>

// The elements of a "\"-separated path; blanks at the start of every element
// after the first are dropped, an empty text gives none.
std::vector<std::u16string> SplitPath(const std::u16string& path);
std::u16string JoinPath(const std::vector<std::u16string>& elements);

// One term of the group (the value as it is): Add's result.
HRESULT AddSearchTerm(ISearchTerms* terms, const WCHAR* name, const WCHAR* op, const VARIANT& value);
// handle eq the handle text (empty for none).
HRESULT AddHandleEqTerm(ISearchTerms* terms, const WCHAR* handle);

HRESULT SetSearchConjunct(ISearchTermsCollection* collection, const WCHAR* conjunct);
// The request's terms collection, its conjunct set.
HRESULT SearchTermsOf(ISearchRequest* request, const WCHAR* conjunct, ISearchTermsCollection** collection);
// A new term group of the collection (no identifier) with the conjunct.
HRESULT AddSearchTermsGroup(ISearchTermsCollection* collection, const WCHAR* conjunct, ISearchTerms** group);
// The request asks for the properties by their texts (identifier 1, any
// item type).
HRESULT AddQueriedProperties(ISearchRequest* request, const WCHAR* const* names, size_t count);

// The gateway's lineage listing of the object (the object first, then its
// ancestors from the top down): E_ACCESSDENIED when the listing cannot be
// asked, E_FAIL for a status, E_UNEXPECTED when the reply has no items.
HRESULT ListObjectLineage(IGatewayHandler* gateway, const WCHAR* handle, LONG* status, IEnumObj** items);

// The map of a loaded store whose InstanceId is given; a failure, and no
// map, when the store has none (the store would hand out a blank one).
HRESULT FindServerMapByInstanceId(IStore* store, ULONG instanceId, IServer** server);

// The store of the user's server maps, created and loaded on construction
// (left empty when it cannot be created).
class ServerStore {
public:
    ServerStore();
    virtual ~ServerStore() = default;
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

protected:
    LvComPtr<IStore> m_store;
};

// Results of the lookup (status below, as the callers read them).
enum : LONG {
    SERVERSTORE_FOUND = 0,
    SERVERSTORE_CANCELLED = -1,
    SERVERSTORE_NOGATEWAY = -30,
    SERVERSTORE_LOGONFAILED = -103,
    SERVERSTORE_LOGONREFUSED = -104,
    SERVERSTORE_NOOBJECT = -202,
    SERVERSTORE_CLASSNOTSHOWN = -221,
    SERVERSTORE_NOCOMMAND = -223,
    SERVERSTORE_NOSERVERMAP = -260,
};

// The string shown for a failed lookup's status: 1209 no map, 1208 no
// command, 1207 a class not shown, 1206 any other.
UINT ServerStoreFailureText(LONG status);

class ServerStoreByHandle : public ServerStore {
public:
    explicit ServerStoreByHandle(ProtoFrame* frame) : m_frame(frame) {}

    // Mounts, logs on and finds the path: the entry of the handle variants.
    virtual HRESULT Logon();
    // The lineage by a search; 1 when the server gave no usable answer.
    virtual HRESULT QueryLineage();
    // The lineage by the parents of the object.
    virtual HRESULT LoadParents();

    // folderPath and handlePath from the object's path-to-root entries: the
    // shortest usable title path, under More Places (and published there)
    // when it does not end at the share root or is longer than limit less
    // the name allows. 0.
    HRESULT ChooseDrivePath(const std::vector<std::u16string>& entries, LONG limit);
    // fsPath as the shell's lists to open: a collection or workspace as the
    // whole list and no child, anything else as its parent folder and its
    // own last id. Shell allocator blocks the caller frees; the shell's
    // failure with both left empty.
    HRESULT ParseDisplayName(LPITEMIDLIST* list, LPITEMIDLIST* child);

    ProtoFrame* m_frame;
    LvComPtr<IServer> m_server;

private:
    // The map's gateway, status -30 and E_UNEXPECTED when it cannot be had.
    HRESULT OpenGateway(LvComPtr<IGatewayHandler>& gateway);
    // serverName, shareName, driveRoot (the letter when asked for and
    // connected, else the share's UNC path), instanceId and the lineage's
    // beginning.
    void SetDriveRoot(BOOL letterForm);
    // The object's properties loaded: S_OK, else E_FAIL.
    HRESULT LoadObject(IItemObj* object, const WCHAR* logFormat);
    // A bulletin's board, the object from then on; 1 when none is found.
    HRESULT ClimbToBulletinBoard(LvComPtr<IItemObj>& container);
    // The folder map, and the shell told of the object in folderPath.
    void PublishUnderMorePlaces(const std::u16string& handle, const std::u16string& title);
    HRESULT Found(const WCHAR* pathLine);

public:
    LvBstr m_serverName, m_shareName;
    std::u16string m_driveRoot, m_folderPath, m_fsPath, m_handlePath, m_lineage;
    LvBstr m_targetHandle, m_targetName;
    ULONG m_driveLetter = 0;
    ULONG m_instanceId = 0;
    ULONG m_typeNum = 0, m_typeNum2 = 0, m_handleNum = 0;
    LONG m_status = 0;
    DWORD m_gatewayError = 0;
};

// The object by type and handle number, its map by instance id.
class ServerStoreByHandle2 : public ServerStoreByHandle {
public:
    ServerStoreByHandle2(ULONG instanceId, ULONG typeNum, ULONG handleNum, ProtoFrame* frame);
};

class ServerStoreByURL : public ServerStoreByHandle {
public:
    ServerStoreByURL(const WCHAR* url, ProtoFrame* frame);

    // Recognises the address's command and object, finds its map and then
    // runs Logon: the entry of this variant.
    HRESULT QueryLineage() override;
    // The map of the address: S_OK, E_FAIL none.
    HRESULT FindServerMapByAddress();
    // The address with its host replaced through the driver's host aliases
    // by the address of the map of that name: 1 rewritten, 0 not.
    int LoadHostAliases();

    std::u16string m_url;
    size_t m_pattern = std::u16string::npos;    // where the command begins
    ULONG m_action = 0;
    std::u16string m_verb;
};

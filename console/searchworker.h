// The search behind one connection of the search connector, on a thread
// of its own: finds the map the request names, logs on, turns the shell's
// query into a gateway search, gives each hit its path on the drive and
// writes the page's RSS items; posts DRVUI_SEARCHPAGE to the console
// window for each page and for the end. The worker lives between the
// pages of one connection and searches each page with the request's
// start and count.
#pragma once

#include "console/driveframe.h"
#include "console/searchrequest.h"

#include "itemcat.h"
#include "lvgateway.h"
#include "lvservermap.h"

#include "support/comptr.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

class PlvClientSocket;

// The typeIds of the server's classes derived from the type (not the type
// itself): their number.
int ReadServerCustomClasses(IServer* server, ULONG typeNumber, std::vector<std::u16string>& ids);

// The log's event category of the search connector.
const DWORD SEARCH_LOG_EVENT = 8;
// A line of the search log through the frame.
void SearchLogV(ProtoFrame* frame, const WCHAR* format, va_list arguments);

// Search flags (Preferences\Search "Flags").
enum : DWORD {
    SEARCHFLAG_KEYWORDS = 0x1,
    SEARCHFLAG_CONTENT = 0x2,
    SEARCHFLAG_DATEPHRASES = 0x10000,
    SEARCHFLAG_TRANSLATE = 0x20000,
    SEARCHFLAG_FAILUREALERT = 0x10000000,
    SEARCHFLAG_DEFAULT = 0x30000,
};

// The settings the connector reads when it starts.
struct SearchSettings {
    std::u16string ExcludedHitsTitles;
    DWORD ExcludedHitsFlags = 0;
};

// The paths of parent folders found by earlier hits, shared by every
// worker of the connector (each on its own thread, hence the lock).
class PlvFolderHierarchyCache {
public:
    // Appends an entry; name the parent's handle text, path UTF-8 below the share.
    HRESULT Add(LONG number, const std::string& name, const std::string& path);
    // The first entry of the number and name: its path, E_FAIL when none.
    HRESULT Find(LONG number, const std::string& name, std::u16string& path) const;
    void Clear();

private:
    struct Entry {
        LONG Number;
        std::string Name;
        std::string Path;
    };
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

class SearchWorker {
public:
    SearchWorker(PlvFolderHierarchyCache* cache, ProtoFrame* frame, const SearchSettings& settings);
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;
    ~SearchWorker();

    // On the window's thread. Start: 0 running, 1 started before, E_FAIL
    // no events, E_UNEXPECTED no thread or the thread ended before it
    // started (the map was not found).
    HRESULT Start(SearchPageRequest& request, PlvClientSocket* connection);
    // Takes over the request (when given) and lets the worker search the next page.
    HRESULT Resume(SearchPageRequest* request);
    // After a page was sent.
    void ResetPage();
    // Ends the search and waits for the thread.
    void Stop();

    // Read on the window's thread after DRVUI_SEARCHPAGE.
    const SearchPageRequest& Request() const { return m_request; }
    const std::string& PageText() const { return m_pageText; }
    BOOL PageReady() const { return m_pageReady; }
    DWORD LastError() const { return m_lastError; }

    // The hit naming's view of the worker (on the worker's thread).
    IServer* Server() const { return m_server.Get(); }
    IGatewayHandler* Gateway() const { return m_gateway.Get(); }
    ProtoFrame* Frame() const { return m_frame; }
    const SearchSettings& Settings() const { return m_settings; }
    LONG PathBudget() const { return m_pathBudget; }
    LONG InstanceId() const { return (LONG)m_request.InstanceId; }
    HRESULT NameFromCachedParent(IItemObj* hit);
    // 0 the handle is one of the server's top-level items, 1 not, E_FAIL
    // the list cannot be loaded.
    HRESULT IsTopLevelItem(const WCHAR* handle);
    HRESULT MapLvObjectToMoreplaces(LONG typeNumber, const WCHAR* handle, const WCHAR* displayName);
    // The lineage listing of a hit's parent on the search's gateway
    // (ListObjectLineage), the console window told of it first.
    HRESULT ListParentLineage(LONG typeNumber, LONG handleNumber, const WCHAR* parentHandle, IEnumObj** items);
    PlvFolderHierarchyCache* FolderCache() const { return m_cache; }
    void Log(const WCHAR* format, ...);

private:
    static DWORD SearchWorkerThreadProc(LPVOID parameter);
    HRESULT Run();
    HRESULT Prepare();
    HRESULT CheckAccess();
    HRESULT SubmitSearch();
    HRESULT GetHits(IEnumObj** hits);
    HRESULT ProcessHits(IEnumObj* hits);
    HRESULT WriteRssItem(IEnumObj* hits);
    HRESULT LoadTopLevelItems();
    void ReleaseServer();
    void Post(WPARAM wParam);
    void CloseEvents();
    BOOL Stopped() const;

    LONG m_state = 0;
    DWORD m_lastError = 0;
    SearchPageRequest m_request;
    LONG m_gatewayStatus = 0;
    std::u16string m_errorDescription;
    std::string m_pageText;
    BOOL m_pageReady = FALSE;
    LONG m_pathBudget = 0;
    DWORD m_flags = SEARCHFLAG_DEFAULT;
    std::string m_sinceWord, m_untilWord;
    ProtoFrame* m_frame;
    PlvFolderHierarchyCache* m_cache;
    SearchSettings m_settings;
    PlvClientSocket* m_connection = NULL;
    HWND m_window = NULL;
    LvComPtr<IServer> m_server;
    LvComPtr<IGatewayHandler> m_gateway;
    LvComPtr<IEnumObj> m_topLevelItems;
    HANDLE m_thread = NULL;
    HANDLE m_started = NULL, m_done = NULL, m_stop = NULL, m_resume = NULL;
};

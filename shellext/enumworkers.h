// The server questions of the More Places dialogs, each on a thread of its
// own so Explorer's window never waits: orphaned or titled collections,
// workspaces and files, the collections inside one, or one by its handle.
// A worker builds every server object it uses on its thread from the
// server's instance id, collects its hits as (title, handle) and posts
// MAPDLG_ENUMNOTIFY to the dialog: the number of new hits, or 0 at the end.
#pragma once

#include "support/bstring.h"
#include "support/comptr.h"

#include "itemcat.h"
#include "lvgateway.h"
#include "lvservermap.h"

#include "win32/win32.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

constexpr UINT MAPDLG_ENUMNOTIFY = 0x0400 + 231;
constexpr UINT MAPDLG_SHOWPATH = 0x0400 + 232;

enum PlvEnumWorkerState : LONG {
    EnumWorkerIdle = 0,
    EnumWorkerConnected = 1,
    EnumWorkerRunning = 2,
    EnumWorkerInRequest = 3,
    EnumWorkerRequestDone = 4,
};

struct PlvEnumHit {
    std::u16string title;
    std::u16string handle;
};

class PlvEnumWorker {
public:
    PlvEnumWorker(IServer* server, HWND window);
    // Waits for a started thread. By then the derived parts its Run uses are
    // gone: an owner stops a started worker before it frees it.
    virtual ~PlvEnumWorker();
    PlvEnumWorker(const PlvEnumWorker&) = delete;
    PlvEnumWorker& operator=(const PlvEnumWorker&) = delete;

    // Starts the thread and waits up to 120 s until it is connected: S_OK,
    // E_FAIL without events, E_UNEXPECTED when the thread cannot start or
    // ends first (a thread that started has ended then).
    HRESULT Start();
    // Asks the job to end; a gateway request in progress is cancelled.
    void RequestStop();
    // RequestStop, then waits until the thread has ended. 0.
    HRESULT Stop();
    // The job, on the worker's thread once it is connected.
    virtual HRESULT Run() = 0;

    // The items of the enumerator appended to the hits. 0.
    HRESULT CopyResults(IEnumObj* items);
    // The hits moved into the combo box at the end, each indented by level
    // and keeping its whole handle: their number.
    int FillComboBox(HWND combo, int level);

    std::atomic<LONG> state{EnumWorkerIdle};
    std::atomic<DWORD> error{0};
    LONG serverVersion = 0;
    LONG gatewayStatus = 0;
    std::u16string errorDescription;
    ULONG instanceId = 0;
    HWND window;
    UINT message = MAPDLG_ENUMNOTIFY;

    // The worker's thread: connects, runs the job and posts the end.
    static DWORD ThreadProc(LPVOID worker);

protected:
    HRESULT Connect();
    BOOL Stopped() const { return WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }
    // The handler's settings silent, the cache off when asked, an error
    // report object attached (its creation's failure only when required).
    HRESULT PrepareGateway(BOOL cacheOff, BOOL reportRequired);
    // A gateway request, its state around it and its error described.
    template <typename Call> HRESULT Request(Call call)
    {
        state = EnumWorkerInRequest;
        HRESULT Hr = call();
        state = EnumWorkerRequestDone;
        if (Hr != S_OK && m_report) {
            LvBstr Description;
            m_report->get_ErrorDescription(Description.Put());
            errorDescription = Description.Get() != NULL ? Description.Get() : u"";
        }
        return Hr;
    }
    // The listing or search answer as an item enumerator.
    HRESULT ResponseItems(BOOL searchAnswer, LONG enumFlags, IEnumObj** items);
    // The collections and workspaces of the last listing, sorted.
    HRESULT ContainerFilter(IEnumObj** containers);
    void Post(WPARAM count);

    LvComPtr<IServer> m_server;
    LvComPtr<IGatewayHandler> m_gateway;
    LvComPtr<IErrorReportObj> m_report;

private:
    std::vector<PlvEnumHit> m_results;
    std::mutex m_lock;    // the hits, and the gateway for a cancel from the dialog
    HANDLE m_thread = NULL;
    HANDLE m_ready = NULL, m_finished = NULL, m_stop = NULL;
};

// The two searches: by title (search text), or the orphans (no parent
// collection) when the orphan flag is set and there is no text.
class PlvSearchWorkerBase : public PlvEnumWorker {
public:
    PlvSearchWorkerBase(IServer* server, HWND window, std::vector<const char16_t*> classes)
        : PlvEnumWorker(server, window), m_classes(std::move(classes))
    {
    }
    HRESULT Run() override;

    BOOL orphans = FALSE;
    std::u16string scope;
    std::u16string searchText;
    LONG hitsSoFar = 0;

protected:
    HRESULT SubmitSearch();
    // Collections: hits that stand at the server's top level are no orphans.
    virtual BOOL DropsTopLevel() const { return FALSE; }
    LvComPtr<IEnumObj> m_topLevel;

private:
    HRESULT AddTypeTerms(ISearchTerms* group, const char16_t* className, const WCHAR* property);
    std::vector<const char16_t*> m_classes;
};

class PlvFolderSearchWorker : public PlvSearchWorkerBase {
public:
    PlvFolderSearchWorker(IServer* server, HWND window)
        : PlvSearchWorkerBase(server, window, {u"Collection", u"Workspace"})
    {
    }

protected:
    BOOL DropsTopLevel() const override { return orphans; }
};

class PlvFileSearchWorker : public PlvSearchWorkerBase {
public:
    PlvFileSearchWorker(IServer* server, HWND window) : PlvSearchWorkerBase(server, window, {u"File"}) {}
};

class PlvChildFolderEnumWorker : public PlvEnumWorker {
public:
    using PlvEnumWorker::PlvEnumWorker;
    HRESULT Run() override;
    std::u16string parentHandle;    // empty: the server's top level
};

class PlvFolderPropsWorker : public PlvEnumWorker {
public:
    using PlvEnumWorker::PlvEnumWorker;
    HRESULT Run() override;
    std::u16string handle;
};

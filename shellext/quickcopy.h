// Quick copy of dropped files and folders into a drive folder: up to
// MaxHighspeedThreads workers, each copying one file or making one folder
// on a thread of its own, with the shell's progress dialog and Cancel. A
// folder's content is copied once the folder is made.
#pragma once

#include "shellext/folderitems.h"

#include "support/comptr.h"

#include "shell/progressdialog.h"
#include "win32/win32.h"

#include <atomic>
#include <string>
#include <vector>

class PLvFolderDropMenuImpl;

constexpr UINT DRVUI_COPYPROGRESS = 5187;

enum PlvCopyWorkerState : LONG {
    CopyWorkerIdle = 0,
    CopyWorkerStarting = 1,
    CopyWorkerRunning = 2,
    CopyWorkerDone = 3,
    CopyWorkerFailed = 4,
};

// Shared by the copy thread and its own thread, so counted atomically.
class PlvFileCopyWorkerImpl {
public:
    explicit PlvFileCopyWorkerImpl(const PlvDirectoryItemForFolderCopy& item) : item(item) {}
    virtual ~PlvFileCopyWorkerImpl();
    ULONG AddRef() { return (ULONG)++m_refs; }
    ULONG Release();

    // Starts the thread and waits until it runs: S_OK, else state 4.
    HRESULT Start();
    // Waits for the thread to end and frees its handles.
    void Stop();
    // Cuts a running copy short.
    void Cancel() { cancelFlag = TRUE; }
    virtual HRESULT Run() = 0;

    PlvDirectoryItemForFolderCopy item;
    std::atomic<LONG> state{CopyWorkerIdle};
    std::atomic<LONG> percent{0};
    std::atomic<ULONGLONG> bytesTransferred{0};
    std::atomic<BOOL> cancelFlag{FALSE};
    std::atomic<DWORD> error{0};
    HANDLE thread = NULL;
    HANDLE startedEvent = NULL, finishedEvent = NULL, stopEvent = NULL;

private:
    void CloseEvents();
    std::atomic<LONG> m_refs{1};
};

class PlvFileCopyWorkerImpl_CreateDirectory : public PlvFileCopyWorkerImpl {
public:
    using PlvFileCopyWorkerImpl::PlvFileCopyWorkerImpl;
    // The folder made (S_OK), or there already (S_FALSE: its content still
    // goes into it).
    HRESULT Run() override;
};

class PlvFileCopyWorkerImpl_CopyFile : public PlvFileCopyWorkerImpl {
public:
    using PlvFileCopyWorkerImpl::PlvFileCopyWorkerImpl;
    // The file copied over any target of its name; the source is left as it is.
    HRESULT Run() override;
};

DWORD CopyWorkerThreadProc(LPVOID worker);
DWORD CopyProgressRoutine(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred, LARGE_INTEGER,
                          LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE, LPVOID worker);

// The texts of the progress dialog's third line.
std::u16string CopyRemainingText(LONGLONG seconds);
std::u16string CopyThroughputText(double bytesPerSecond);
std::u16string CopyTotalText(ULONGLONG totalBytes, const std::u16string& throughput, const std::u16string& remaining);

class PlvFileCopyWorkerMan {
public:
    PlvFileCopyWorkerMan();
    ~PlvFileCopyWorkerMan();

    // The quick copy of the menu's items: E_UNEXPECTED without items, the
    // progress dialog's error, the failed worker's error (its file and
    // error shown to the user and kept in failedPath and failedError), or
    // S_OK, also after a cancel.
    static HRESULT Run(PLvFolderDropMenuImpl& menu, PlvFileCopyWorkerMan* report = NULL);

    HRESULT StartProgress(const std::u16string& targetFolder);
    void AddItemSizes(const std::vector<PlvDirectoryItemForFolderCopy>& items);
    // FALSE once the user pressed Cancel.
    BOOL UpdateProgress();
    void UpdateCopyLine(PlvFileCopyWorkerImpl* worker);
    HRESULT StartCreateDirectory(const PlvDirectoryItemForFolderCopy& item);
    HRESULT StartCopyFile(const PlvDirectoryItemForFolderCopy& item);
    void CancelAll();
    void StopAll();
    // The content of a copied folder: 0 when it holds something, else 1.
    static HRESULT ExpandFolderItem(const PlvDirectoryItemForFolderCopy& folder,
                                    std::vector<PlvDirectoryItemForFolderCopy>& out);

    std::u16string failedPath;
    DWORD failedError = 0;
    ULONG conflicts = 0;
    ULONG totalItems = 0, completedItems = 0, startedWorkers = 0;
    ULONGLONG totalBytes = 0, finishedBytes = 0;
    DWORD maxWorkers = 4;

private:
    HRESULT StartWorker(PlvFileCopyWorkerImpl* worker);
    void Post(LPARAM phase);

    LvComPtr<IProgressDialog> m_progress;
    std::vector<LvComPtr<PlvFileCopyWorkerImpl>> m_running;
    HANDLE m_mutex;
    DWORD m_startTicks = 0, m_lastTextTicks = 0;
    HWND m_console = NULL;
    BOOL m_announce = FALSE;
    DWORD m_jobId = 0;
};

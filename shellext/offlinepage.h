// The page of a copy in the offline library: the linked server item's
// handle and how the copy stands against the server file (times, sizes,
// lock), which a worker thread asks of the server while the page shows a
// progress text. The worker never touches the page's windows: it keeps its
// text and posts the page a message, so a page that closes meanwhile waits
// for nothing but the worker's end.
#pragma once

#include "win32/win32.h"

#include "lvgateway.h"

#include <mutex>
#include <string>

// Posted to the page when the worker's text is ready.
constexpr UINT WM_PLV_OFFLINE_RESULT = WM_APP + 0x131;

class OfflinePageWorker {
public:
    OfflinePageWorker(HWND page, const WCHAR* handle, const WCHAR* serverName, const WCHAR* localPath);
    ~OfflinePageWorker();
    OfflinePageWorker(const OfflinePageWorker&) = delete;
    OfflinePageWorker& operator=(const OfflinePageWorker&) = delete;

    // S_OK once the worker has its server object; E_FAIL without events,
    // E_UNEXPECTED when the thread cannot start or ends first.
    HRESULT Start();
    // Cancels the running request and waits for the thread's end.
    void Stop();
    // The worker's text and whether the server-properties button may be
    // used; FALSE while there is none.
    BOOL TakeResult(std::u16string& text, BOOL* enable);

    static DWORD ThreadProc(LPVOID worker);

private:
    HRESULT Run();
    // Keeps the text for the page and posts it the news.
    void Report(const std::u16string& text, BOOL enable);
    void CloseEvents();

    HWND m_page;
    std::u16string m_handle, m_serverName, m_localPath;
    DWORD m_ownerThread = 0;
    HANDLE m_thread = NULL;
    HANDLE m_started = NULL, m_finished = NULL, m_stop = NULL;
    // The running request's gateway; whichever thread takes it out releases it.
    IGatewayHandler* volatile m_gateway = NULL;
    std::mutex m_lock;
    std::u16string m_result;
    BOOL m_enable = FALSE;
    BOOL m_hasResult = FALSE;
};

INT_PTR OfflinePageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The offline page's comparison of a server file with its local copy, in
// five-minute units: the state text's string id.
UINT OfflineCompareText(const FILETIME& server, const FILETIME& local, ULONGLONG serverSize, ULONGLONG localSize);

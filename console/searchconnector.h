// The loopback search endpoint: reads one HTTP/1.1 GET per request from a
// connection, starts or resumes the connection's search worker, and sends
// each page of hits back as RSS. Runs on the console window's thread;
// the window hands it every message it does not take itself.
#pragma once

#include "console/driveframe.h"
#include "console/searchsockets.h"
#include "console/searchworker.h"

#include "support/objlist.h"

// Messages the search workers post to the console window.
enum : UINT {
    DRVUI_SEARCHPAGE = 1283,       // WM_USER + 259
    DRVUI_SEARCHLINEAGE = 1284,    // WM_USER + 260
};

class PlvSearchConnector : public PlvSocketConnector {
public:
    explicit PlvSearchConnector(ProtoFrame* frame);
    PlvSearchConnector(const PlvSearchConnector&) = delete;
    PlvSearchConnector& operator=(const PlvSearchConnector&) = delete;
    virtual ~PlvSearchConnector();

    // Starts Winsock, reads the search settings and listens on 127.0.0.1
    // at the port: 1, or 0 with the failure logged.
    BOOL Start(USHORT port);
    void Stop();
    // 1 when the message was the connector's.
    BOOL OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HWND GetNotifyWindow() override;
    void OnListnerAccept(int error) override;
    void OnListnerConnect(int error) override;
    void OnListnerReceive(int error) override;
    void OnListnerSend(int error) override;
    void OnListnerClose(int error) override;
    void OnListnerOutOfBandData(int error) override;
    void OnClientReceive(PlvClientSocket* client, int error) override;
    void OnClientSend(PlvClientSocket* client, int error) override;
    void OnClientClose(PlvClientSocket* client, int error) override;

    // A page of the connection's worker, or the end of its search.
    void PauseQuery(PlvClientSocket* client, BOOL completed);
    BOOL WriteRssResponse(PlvClientSocket* client, const SearchPageRequest& request, const std::string& pageText);
    BOOL SendHttpResponse(PlvClientSocket* client, const char* status);

    // The folder paths found by earlier searches are forgotten.
    void ClearFolderCache() { m_folderCache.Clear(); }
    // The connections that are open now.
    int ConnectionCount() const { return m_connections.GetCount(); }

private:
    // The connection's list slot, -1 when it is gone.
    int IndexOf(PlvClientSocket* client) const;
    // Closes and deletes the connection; nothing for one that is gone.
    void RemoveConnection(PlvClientSocket* client);
    // After an answer: removed once the answer's last byte went out.
    void RemoveAfterAnswer(PlvClientSocket* client);
    // A message number that no open connection holds and the window does
    // not take for its own; 0 when none is free.
    UINT FreeMessageNumber(int* n);
    void Log(const WCHAR* format, ...);
    void LogDump(const WCHAR* label, const std::string& text);

    ProtoFrame* m_frame;
    BOOL m_networkStarted = FALSE;
    USHORT m_port = 0;
    PlvListenerSocket m_listener;
    CppObjList<PlvClientSocket> m_connections;
    // Connections whose answer is still being sent, to be removed then.
    std::vector<PlvClientSocket*> m_closing;
    int m_counter = 0;
    PlvFolderHierarchyCache m_folderCache;
    SearchSettings m_settings;
};

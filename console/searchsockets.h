// The search connector's transport: one listening socket on the loopback
// address and one socket object per accepted connection, all in Winsock's
// asynchronous-select mode, their notifications window messages of the
// console window handled on its thread. Nothing here knows HTTP: received
// bytes go to the connection's request reader, every notification ends in
// one operation of the owner.
#pragma once

#include "console/searchrequest.h"

#include "winsock/winsock.h"

#include <memory>

class PlvClientSocket;
class SearchWorker;

// Message numbers of the sockets.
enum : UINT {
    DRVUI_SEARCHLISTENER = 1295,    // WM_USER + 271
    DRVUI_SEARCHCLIENT0 = 1296,     // the first connection's; 257 numbers in all
    DRVUI_SEARCHCLIENTS = 257,
};

class PlvSocketConnector {
public:
    virtual HWND GetNotifyWindow() = 0;
    virtual void OnListnerAccept(int error) = 0;
    virtual void OnListnerConnect(int error) = 0;
    virtual void OnListnerReceive(int error) = 0;
    virtual void OnListnerSend(int error) = 0;
    virtual void OnListnerClose(int error) = 0;
    virtual void OnListnerOutOfBandData(int error) = 0;
    virtual void OnClientReceive(PlvClientSocket* client, int error) = 0;
    virtual void OnClientSend(PlvClientSocket* client, int error) = 0;
    virtual void OnClientClose(PlvClientSocket* client, int error) = 0;

protected:
    ~PlvSocketConnector() = default;
};

// Heap bytes that grow in 4096-byte steps and never shrink; the bytes
// behind the length are kept zero.
class PlvDataBuffer {
public:
    PlvDataBuffer() = default;
    PlvDataBuffer(const PlvDataBuffer&) = delete;
    PlvDataBuffer& operator=(const PlvDataBuffer&) = delete;
    ~PlvDataBuffer() { free(Data); }

    // Room for count bytes: the data, or NULL when memory runs out (the
    // old data kept).
    BYTE* Grow(DWORD count);

    BYTE* Data = NULL;
    DWORD Length = 0;
    DWORD PreviousLength = 0;
    DWORD Capacity = 0;
    DWORD Free = 0;
    DWORD Reserve = 0;
};

class PlvListenerSocket {
public:
    PlvListenerSocket() = default;
    PlvListenerSocket(const PlvListenerSocket&) = delete;
    PlvListenerSocket& operator=(const PlvListenerSocket&) = delete;
    ~PlvListenerSocket() { Close(); }

    // A TCP socket bound to the address and port, its six notifications
    // selected for DRVUI_SEARCHLISTENER at the owner's window.
    BOOL Create(PlvSocketConnector* owner, USHORT port, const char* address);
    BOOL Listen();
    // The next connection into the client (its Attach).
    BOOL Accept(PlvClientSocket* client);
    void Close();
    // Whether the message was the listener's.
    BOOL OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam);

    DWORD LastError = 0;
    SOCKET Socket = INVALID_SOCKET;
    HWND NotifyWindow = NULL;
    UINT MessageNumber = 0;

private:
    PlvSocketConnector* m_owner = NULL;
};

class PlvClientSocket {
public:
    // Message number DRVUI_SEARCHCLIENT0 + n.
    PlvClientSocket(PlvSocketConnector* owner, int n);
    PlvClientSocket(const PlvClientSocket&) = delete;
    PlvClientSocket& operator=(const PlvClientSocket&) = delete;
    ~PlvClientSocket();

    // Selects FD_READ, FD_WRITE and FD_CLOSE of the accepted socket and
    // takes it over; on failure the socket is closed.
    BOOL Attach(SOCKET socket);
    // Sends the text; what one send does not take is kept and sent on
    // FD_WRITE, so an answer is never cut short.
    BOOL Send(const char* text);
    BOOL Send(const std::string& text);
    // Closes the socket (the message number becomes 0, so a late
    // notification matches nothing), then stops and deletes the worker.
    void Close();
    BOOL OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Whether bytes of an answer still wait for FD_WRITE.
    BOOL SendPending() const { return !m_unsent.empty(); }

    std::unique_ptr<SearchWorker> Worker;
    DWORD LastError = 0;
    PlvDataBuffer ReceiveBuffer;
    SearchHttpRequest Request;
    HWND NotifyWindow = NULL;
    UINT MessageNumber = 0;
    SOCKET Socket = INVALID_SOCKET;

private:
    void Read(int error);
    // Hands on the kept rest of an answer; FALSE when the send failed.
    BOOL SendRest();

    PlvSocketConnector* m_owner;
    std::string m_unsent;
};

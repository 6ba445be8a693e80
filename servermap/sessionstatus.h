// The status interface of a server object's session with its server: a
// CCallbackStatusUI over the object's CGatewayNotify and owner window,
// whose sink is advised on the session's handler while it is attached, so
// that the handler's progress reaches the object's status UI and its
// _IServerEvents sinks.
#pragma once

class CGateway;
class CCallbackStatusUI;
class COstraSink;
class CServer;

class SessionStatusLink {
public:
    explicit SessionStatusLink(CServer& server);
    ~SessionStatusLink();
    SessionStatusLink(const SessionStatusLink&) = delete;
    SessionStatusLink& operator=(const SessionStatusLink&) = delete;

    // FALSE when the status interface could not be made.
    bool Made() const { return m_status != nullptr; }
    // Advises the sink on the session's handler (TRUE when it took it).
    bool Attach(CGateway& session);
    void Detach();

private:
    CCallbackStatusUI* m_status = nullptr;
    COstraSink* m_sink = nullptr;
};

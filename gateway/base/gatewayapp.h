// The gateway module object: the option word and the module-wide client
// certificate, the log, the per-thread records with their XML filter and
// their kept-alive socket, and the two parameter exports.
#pragma once

#include "gateway/base/clientcertsettings.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/base/socketqueue.h"

#include "support/gatewayoptions.h"
#include "support/objcollection.h"

#include <string>

struct ILvOstraXmlEntity3;
class CGatewayHandler;

// A connection a thread keeps alive for its next request; the transport's
// sockets implement it. Shutdown closes the connection, and the socket
// then tells the module to forget it (ReleaseThreadSocket).
class GatewayThreadSocket {
public:
    virtual ~GatewayThreadSocket() = default;
    virtual void Shutdown() = 0;
};

// One per thread that uses the gateway, in the module's TLS slot.
struct GatewayThreadRecord {
    LONG UseCount = 0;
    CObjCollectionNoRef<CGatewayHandler> Handlers;    // not counted
    IUnknown* HtmlFilter = NULL;
    ILvOstraXmlEntity3* XmlFilter = NULL;
    GatewayThreadSocket* CachedSocket = NULL;      // owned
    BOOL ClosePending = FALSE;

    // The HTML filter, then the XML filter (the earlier class when the
    // current one is missing), the HTML filter handed to the XML filter.
    HRESULT CreateFilters();
    void ReleaseFilters();
};

// The dial-up word: how the module makes sure of a network before a
// request and hangs up what it dialled.
enum DialUpFlag : DWORD {
    DialUp_Allowed = 0x1,              // else a missing connection gives S_FALSE
    DialUp_NetworkCounts = 0x2,        // a present network counts as online
    DialUp_CheckUrlWhenOnline = 0x4,   // online, a URL is still looked up (with 0x8)
    DialUp_UrlList = 0x8,              // a listed URL needs a modem connection
    DialUp_Unattended = 0x10,          // with 0x10000: no forced prompt
    DialUp_Never = 0x20,               // never dial
    DialUp_NetworkAfterFailure = 0x40, // a failed attempt still counts a present network
    DialUp_LanDoesNotCount = 0x80,
    DialUp_Keep = 0x100,               // hanging up leaves the connection
    DialUp_AskBeforeHangUp = 0x200,
    DialUp_InternetDial = 0x10000,     // the Internet library's dial calls, not the RAS dialogs
    DialUp_PhoneBook = 0x20000,        // the phone-book dialog, not the first entry
    DialUp_Online = 0x80000000,        // set by the module
};

// The value block of GetParam and SetParam.
struct GatewayParamBlock {
    DWORD Size;
    void* Data;
};

class CLVGatewayApp {
public:
    CLVGatewayApp();
    ~CLVGatewayApp();
    CLVGatewayApp(const CLVGatewayApp&) = delete;
    CLVGatewayApp& operator=(const CLVGatewayApp&) = delete;

    // First-use start-up; 1 on success or when done before, 0 on failure
    // (tried again on the next call).
    int InitModule(HINSTANCE instance);
    // Shut-down; the thread that runs it gives up its record with the slot.
    int TermModule();

    GatewayThreadRecord* AttachThread(CGatewayHandler* handler);
    void DetachThread(CGatewayHandler* handler);
    GatewayThreadRecord* GetThreadData();

    HRESULT TakeThreadSocket(GatewayThreadSocket** out);
    HRESULT SetThreadSyncSocket(GatewayThreadSocket* socket);
    HRESULT ReleaseThreadSocket(GatewayThreadSocket* socket);
    HRESULT CloseThreadSocket(GatewayThreadSocket* socket, BOOL closeNow);

    // The socket-message queue: held back while a request hands received
    // data to its callbacks; afterwards at most one FD_READ and one FD_CLOSE
    // are posted again (repost), and the rest dropped.
    void MarkRequestActive() { m_socketQueue.Activate(); }
    void MarkRequestDone(BOOL repost) { m_socketQueue.Release(repost); }
    GatewaySocketSelectBuffer& SocketQueue() { return m_socketQueue; }

    // The wait flags: a synchronous wait pumping messages, a request step
    // that failed with an exception.
    void SetSyncWait(BOOL waiting);
    BOOL IsSyncWaitRunning();
    void SetStepFailed(BOOL failed);
    BOOL HasStepFailed();

    // ServerIdEqualsUserId of the user's CacheAccess key, read once per process.
    DWORD GetServerIdEqualsUserId();

    // The local address and port of the last connection of any thread.
    void SetLocalAddress(const char* ipAddress, DWORD port);
    std::string GetLocalIpAddress();
    DWORD GetLocalPort();

    HRESULT GetParam(DWORD id, GatewayParamBlock* block);
    HRESULT SetParam(DWORD id, GatewayParamBlock* block);

    GatewayOptions& Options() { return m_options; }
    GatewayClientCertificateSettings& CertificateSettings() { return m_certificateSettings; }
    GatewayLog& Log() { return m_log; }
    // Makes sure of a network for the URL (flags 0: the dial-up word),
    // dialling where the word allows: S_OK online, S_FALSE none made (none
    // allowed, or the user closed the dialog), E_UNEXPECTED without RAS,
    // E_FAIL when dialling failed, 0x80070002 without the Internet library.
    HRESULT EnsureNetworkConnection(const WCHAR* url, DWORD flags);
    // Hangs up the module's dial-up connection, or with DialUp_NetworkCounts
    // any modem connection (flags 0: the dial-up word); prompt and caption
    // are the question of DialUp_AskBeforeHangUp (NULL: the module's texts).
    // S_OK hung up, S_FALSE nothing of the module's (or the user said no), 2
    // the connection stays, E_UNEXPECTED or E_FAIL.
    HRESULT HangUp(DWORD flags, const WCHAR* prompt, const WCHAR* caption);
    DWORD GetDialUpFlags() const { return m_dialUpFlags; }
    void ChangeDialUpFlags(DWORD set, DWORD clear) { m_dialUpFlags = (m_dialUpFlags | set) & ~clear; }
    BOOL IsInitialised() const { return m_initialised; }

private:
    // The calling thread's record taken out of the slot and freed.
    void FreeThreadRecord(GatewayThreadRecord* record);
    // The body on the calling thread's record under the module lock;
    // E_NOTIMPL while socket reuse is off, E_POINTER without a record.
    template <typename Body> HRESULT WithSocketCache(Body body);

    GatewayOptions m_options;
    GatewayClientCertificateSettings m_certificateSettings;
    GatewayLog m_log;
    CRITICAL_SECTION m_lock;
    GatewaySocketSelectBuffer m_socketQueue;
    std::string m_localIpAddress;
    DWORD m_localPort = 0;
    DWORD m_waitFlags = 0;
    DWORD m_serverIdEqualsUserId = 1;
    BOOL m_serverIdRead = FALSE;
    DWORD m_tlsIndex;
    DWORD m_dialUpFlags;
    // The RAS connection (or the Internet library's) the module dialled.
    ULONG_PTR m_dialUpConnection = 0;
    BOOL m_tlsAllocated;
    BOOL m_initialised;
};

// The module's one instance.
extern CLVGatewayApp GatewayApp;

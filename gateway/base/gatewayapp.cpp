/*
 * Runs the gateway's module-wide state: start-up and shut-down, one record per thread in a TLS
 * slot, a kept-alive socket in that record, and a few parameters that outside callers read and
 * set. InitModule must succeed before threads can attach, since it allocates the slot.
 * AttachThread then makes or finds the calling thread's record and counts its users, and the last
 * DetachThread frees it. The socket methods work on the calling thread's record alone. One
 * critical section guards these paths, and it is entered again by the same thread when a socket
 * calls back while it is being closed.
 */
#include "gateway/base/gatewayapp.h"
#include "gateway/base/htmlfilter.h"
#include "outside.h"

#include "gateway/base/consolenotify.h"
#include "gateway/base/defaultsettings.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "gateway/base/socketmodule.h"
#include "xml/xmlentity.h"

#include <new>

CLVGatewayApp GatewayApp;

namespace {

// The outside HTML filter.

constexpr UINT CaptionText = 2389;
constexpr UINT FiltersMissingText = 2394;
constexpr UINT XmlLibraryTooOldText = 2903;

constexpr DWORD SocketReuseOption = 0x1;
constexpr DWORD CanLogOption = 0x100;
// Bits 0 to 2 of parameter 2 stand for these options in this order.
constexpr DWORD HttpDumpOptions[] = {0x1000, 0x2000, 0x4000};
// This is DialUp_Allowed, DialUp_NetworkCounts, DialUp_CheckUrlWhenOnline, DialUp_Never and
// DialUp_Keep: 0x1 + 0x2 + 0x4 + 0x20 + 0x100.
constexpr DWORD DialUpDefault = 0x127;
constexpr DWORD LangTagLimit = 16;

// Holds the module lock until the end of the scope, so every early return leaves it. Copying is
// barred because a copy would leave the lock a second time.
class ModuleLock {
public:
    explicit ModuleLock(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~ModuleLock() { LeaveCriticalSection(&m_lock); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

void ShowFiltersMissing()
{
    WString Text, Caption;
    Text.LoadModuleResourceText(FiltersMissingText);
    Caption.LoadModuleResourceText(CaptionText);
    MessageBoxW(NULL, Text.GetText(), Caption.GetText(), MB_OK | MB_ICONWARNING | MB_TOPMOST);
}

// A new zero-filled 4-byte global block holding value.
HRESULT ReturnFlag(GatewayParamBlock* block, DWORD value)
{
    DWORD* Data = (DWORD*)GlobalAlloc(GPTR, sizeof(DWORD));
    if (Data == NULL)
        return E_OUTOFMEMORY;
    *Data = value;
    // The new memory passes to the caller with the block; nothing here frees it. On failure the
    // block is left as it was.
    block->Data = Data;
    block->Size = sizeof(DWORD);
    return S_OK;
}

}  // namespace

HRESULT GatewayThreadRecord::CreateFilters()
{
    // The result is not looked at: the XML filter alone decides whether the creation succeeds.
    CoCreateInstance(CLSID_HtmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_IHtmlFilter, (void**)&HtmlFilter);
    HRESULT Hr =
        CoCreateInstance(CLSID_CXmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3, (void**)&XmlFilter);
    // Only codes that say the class or its library is missing lead to the earlier class. Any other
    // failure is returned as it is.
    if (Hr == CLASS_E_CLASSNOTAVAILABLE || Hr == REGDB_E_CLASSNOTREG || Hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
        Hr = CoCreateInstance(CLSID_CXmlFilterEarlier, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3,
                              (void**)&XmlFilter);
        if (SUCCEEDED(Hr)) {
            WString Text, Caption;
            Text.LoadModuleResourceText(XmlLibraryTooOldText);
            Caption.LoadModuleResourceText(CaptionText);
            NotifyDriveConsole(Text.GetText(), Caption.GetText());
        }
    }
    if (FAILED(Hr))
        return Hr;
    return XmlFilter->SetCallback(HtmlFilter);
}

void GatewayThreadRecord::ReleaseFilters()
{
    // The XML filter goes first because it was given the HTML filter as its callback. Both
    // pointers are cleared, so a second call does nothing.
    if (XmlFilter != NULL)
        XmlFilter->Release();
    XmlFilter = NULL;
    if (HtmlFilter != NULL)
        HtmlFilter->Release();
    HtmlFilter = NULL;
}

// The queue gets the address of a lock that is initialised only in the body, so the queue's
// constructor must not enter it. Winsock, the TLS slot and the registry wait for InitModule.
CLVGatewayApp::CLVGatewayApp()
    : m_options(GatewayOptions_InitialWord), m_socketQueue(&m_lock), m_tlsIndex(0), m_dialUpFlags(0), m_tlsAllocated(FALSE),
      m_initialised(FALSE)
{
    InitializeCriticalSection(&m_lock);
}

CLVGatewayApp::~CLVGatewayApp() { DeleteCriticalSection(&m_lock); }

int CLVGatewayApp::InitModule(HINSTANCE instance)
{
    ModuleLock Lock(m_lock);
    if (m_initialised)
        return 1;
    if (LvsupModuleCore.ModuleInstance == NULL) {
        LvsupModuleCore.InitLib(instance, "PATRON", "LVGateway", "Oct 29 2018");
        LvsupModuleCore.LoadSatellite();
    }
    if (!Winsock_Startup())
        return 0;
    if (!m_tlsAllocated) {
        DWORD Index = TlsAlloc();
        if (Index == TLS_OUT_OF_INDEXES)
            return 0;
        m_tlsIndex = Index;
        m_tlsAllocated = TRUE;
    }
    // The options are loaded before the log is given them further down.
    m_options.LoadAll();
    m_dialUpFlags = DialUpDefault;
    DWORD Found = 0;
    if (LVClientRegistryKey(u"LvOstra\\Settings\\DialupURL").FindDwordValueByPrefix(u"http", &Found) == ERROR_SUCCESS &&
        Found != 0)
        m_dialUpFlags |= DialUp_UrlList;
    // A stored DialUpFlags replaces the whole word, including the URL-list bit just added. Without
    // it the word is 0x127, or 0x12F when the URL key gave a nonzero value.
    m_dialUpFlags = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"DialUpFlags", m_dialUpFlags);
    m_log.Init(&m_options);
    m_initialised = TRUE;
    return 1;
}

int CLVGatewayApp::TermModule()
{
    ModuleLock Lock(m_lock);
    if (!m_initialised)
        return 1;
    // Only what the module dialled itself: another program's modem
    // connection outlives the library.
    if (m_dialUpConnection != 0)
        HangUp(0, NULL, NULL);
    if (m_tlsAllocated) {
        // The record has to go before TlsFree, because freeing it clears the slot through the
        // index. Once m_tlsAllocated is FALSE, attaching and GetThreadData give NULL.
        auto* Record = (GatewayThreadRecord*)TlsGetValue(m_tlsIndex);
        if (Record != NULL)
            FreeThreadRecord(Record);
        TlsFree(m_tlsIndex);
        m_tlsAllocated = FALSE;
    }
    return 1;
}

namespace {
constexpr DWORD SyncWaitFlag = 0x1;
constexpr DWORD StepFailedFlag = 0x2;
}

// The wait is one bit and not a count: after two calls with TRUE a single FALSE ends it. The
// step-failed bit in the same word is kept.
void CLVGatewayApp::SetSyncWait(BOOL waiting)
{
    ModuleLock Lock(m_lock);
    m_waitFlags = waiting ? (m_waitFlags | SyncWaitFlag) : (m_waitFlags & ~SyncWaitFlag);
}

BOOL CLVGatewayApp::IsSyncWaitRunning()
{
    ModuleLock Lock(m_lock);
    return (m_waitFlags & SyncWaitFlag) != 0;
}

void CLVGatewayApp::SetStepFailed(BOOL failed)
{
    ModuleLock Lock(m_lock);
    m_waitFlags = failed ? (m_waitFlags | StepFailedFlag) : (m_waitFlags & ~StepFailedFlag);
}

BOOL CLVGatewayApp::HasStepFailed()
{
    ModuleLock Lock(m_lock);
    return (m_waitFlags & StepFailedFlag) != 0;
}

DWORD CLVGatewayApp::GetServerIdEqualsUserId()
{
    ModuleLock Lock(m_lock);
    // The value counts as 1 when the registry has none. A later change in the registry is not
    // seen, as the first answer is kept.
    if (!m_serverIdRead) {
        m_serverIdEqualsUserId =
            LVClientRegistryKey(u"LvOstra\\User\\CacheAccess").QueryDword(u"ServerIdEqualsUserId", 1);
        m_serverIdRead = TRUE;
    }
    return m_serverIdEqualsUserId;
}

void CLVGatewayApp::SetLocalAddress(const char* ipAddress, DWORD port)
{
    ModuleLock Lock(m_lock);
    m_localIpAddress = ipAddress != NULL ? ipAddress : "";
    m_localPort = port;
}

std::string CLVGatewayApp::GetLocalIpAddress()
{
    ModuleLock Lock(m_lock);
    // The string is copied while the lock is still held, so another thread's SetLocalAddress
    // cannot change it during the copy.
    return m_localIpAddress;
}

DWORD CLVGatewayApp::GetLocalPort()
{
    ModuleLock Lock(m_lock);
    return m_localPort;
}

// Each success must be matched by a DetachThread on the same thread, as the record is found
// through that thread's slot. A NULL handler takes a use without being listed.
GatewayThreadRecord* CLVGatewayApp::AttachThread(CGatewayHandler* handler)
{
    ModuleLock Lock(m_lock);
    if (!m_tlsAllocated)
        return NULL;
    auto* Record = (GatewayThreadRecord*)TlsGetValue(m_tlsIndex);
    if (Record == NULL) {
        Record = new (std::nothrow) GatewayThreadRecord;
        if (Record == NULL)
            return NULL;
        if (!TlsSetValue(m_tlsIndex, Record)) {
            delete Record;
            return NULL;
        }
        if (FAILED(Record->CreateFilters())) {
            ShowFiltersMissing();
            return NULL;
        }
    }
    if (handler != NULL && FAILED(Record->Handlers.Add(handler)))
        return NULL;
    // Counted last, so a handler that could not be added leaves the count unchanged.
    Record->UseCount++;
    return Record;
}

void CLVGatewayApp::DetachThread(CGatewayHandler* handler)
{
    ModuleLock Lock(m_lock);
    if (!m_tlsAllocated)
        return;
    auto* Record = (GatewayThreadRecord*)TlsGetValue(m_tlsIndex);
    if (Record == NULL)
        return;
    for (int i = 0; i < Record->Handlers.GetCapacity(); i++) {
        CGatewayHandler* Slot = NULL;
        // The loop runs over the capacity, so a position may hold nothing; only S_OK gives a
        // handler to compare.
        if (Record->Handlers.GetAt(i, &Slot) == S_OK && Slot == handler) {
            Record->Handlers.RemoveAt(i);
            break;
        }
    }
    // The use is given back even when the handler was not listed, which suits an attach with NULL.
    // After two attaches the first detach leaves 1 and the record stays; the second reaches 0 and
    // frees it.
    if (--Record->UseCount > 0)
        return;
    FreeThreadRecord(Record);
}

void CLVGatewayApp::FreeThreadRecord(GatewayThreadRecord* record)
{
    // The slot is emptied first, so a socket that calls ReleaseThreadSocket while being deleted
    // finds no record and cannot touch the one being freed.
    TlsSetValue(m_tlsIndex, NULL);
    delete record->CachedSocket;
    record->ReleaseFilters();
    delete record;
}

GatewayThreadRecord* CLVGatewayApp::GetThreadData()
{
    ModuleLock Lock(m_lock);
    return m_tlsAllocated ? (GatewayThreadRecord*)TlsGetValue(m_tlsIndex) : NULL;
}

// The option is asked at each call, so turning socket reuse off takes effect at once. The body
// runs with the lock held.
template <typename Body> HRESULT CLVGatewayApp::WithSocketCache(Body body)
{
    ModuleLock Lock(m_lock);
    if (!m_options.IsOn(SocketReuseOption))
        return E_NOTIMPL;
    auto* Record = m_tlsAllocated ? (GatewayThreadRecord*)TlsGetValue(m_tlsIndex) : NULL;
    return Record != NULL ? body(*Record) : E_POINTER;
}

HRESULT CLVGatewayApp::TakeThreadSocket(GatewayThreadSocket** out)
{
    *out = NULL;
    return WithSocketCache([&](GatewayThreadRecord& Record) -> HRESULT {
        if (Record.CachedSocket == NULL)
            return S_FALSE;
        // This carries out a close that CloseThreadSocket put off. S_FALSE tells the caller that
        // there is no connection to reuse.
        if (Record.ClosePending) {
            delete Record.CachedSocket;
            Record.CachedSocket = NULL;
            Record.ClosePending = FALSE;
            return S_FALSE;
        }
        *out = Record.CachedSocket;
        // The socket stays in the record, which still owns it until ReleaseThreadSocket or a
        // close.
        return S_OK;
    });
}

HRESULT CLVGatewayApp::SetThreadSyncSocket(GatewayThreadSocket* socket)
{
    return WithSocketCache([&](GatewayThreadRecord& Record) -> HRESULT {
        // A socket already cached is kept and the new one is not stored, with S_OK in both cases.
        if (Record.CachedSocket == NULL)
            Record.CachedSocket = socket;
        return S_OK;
    });
}

HRESULT CLVGatewayApp::ReleaseThreadSocket(GatewayThreadSocket* socket)
{
    return WithSocketCache([&](GatewayThreadRecord& Record) -> HRESULT {
        // NULL stands for whichever socket is cached. The socket is only forgotten here, not
        // deleted.
        if (Record.CachedSocket == NULL || (socket != NULL && Record.CachedSocket != socket))
            return S_FALSE;
        Record.CachedSocket = NULL;
        Record.ClosePending = FALSE;
        return S_OK;
    });
}

HRESULT CLVGatewayApp::CloseThreadSocket(GatewayThreadSocket* socket, BOOL closeNow)
{
    return WithSocketCache([&](GatewayThreadRecord& Record) -> HRESULT {
        if (Record.CachedSocket == NULL)
            return S_FALSE;
        if (socket != NULL) {
            // Shutting down makes the socket forget itself here.
            socket->Shutdown();
            // The shutdown normally has already emptied the slot through ReleaseThreadSocket, and
            // then this returns S_FALSE. From here on the pointer is only compared, not used. The
            // code below is reached for a NULL socket or one that is still cached.
            if (Record.CachedSocket != socket)
                return S_FALSE;
        }
        if (closeNow) {
            m_log.Printf("Closing thread socket...");
            delete Record.CachedSocket;
            Record.CachedSocket = NULL;
            Record.ClosePending = FALSE;
            m_log.PrintfNoTime(" Done.");
        } else {
            // The socket stays cached until the next TakeThreadSocket on this thread deletes it.
            Record.ClosePending = TRUE;
        }
        return S_OK;
    });
}

HRESULT CLVGatewayApp::GetParam(DWORD id, GatewayParamBlock* block)
{
    if (block == NULL)
        return E_POINTER;
    switch (id) {
    case 1:
        return ReturnFlag(block, m_log.IsEnabled() ? 1 : 0);
    case 2:
        // Only the first of the three dump options is reported, although SetParam sets all three.
        return ReturnFlag(block, (DWORD)m_options.IsOn(HttpDumpOptions[0]));
    default:
        return E_INVALIDARG;
    }
}

HRESULT CLVGatewayApp::SetParam(DWORD id, GatewayParamBlock* block)
{
    if (block == NULL)
        return E_POINTER;
    const DWORD* Value = (const DWORD*)block->Data;
    switch (id) {
    case 1:
        if (block->Size != sizeof(DWORD))
            return E_INVALIDARG;
        // Without data the option stays as it is, and the log is still set up again.
        if (Value != NULL)
            m_options.Change(CanLogOption, *Value != 0);
        m_log.Init(&m_options);
        return S_OK;
    case 2:
        if (block->Size != sizeof(DWORD))
            return E_INVALIDARG;
        if (Value != NULL)
            for (int Bit = 0; Bit < 3; Bit++)
                m_options.Change(HttpDumpOptions[Bit], (*Value >> Bit) & 1);
        return S_OK;
    case 3: {
        // The limit is in bytes: at most 15 pass, which holds 7 whole characters. "en-US" takes 10
        // bytes and needs no terminator.
        if (block->Size >= LangTagLimit || block->Data == NULL)
            return E_INVALIDARG;
        // The tag is read within the block's size, which counts bytes.
        const WCHAR* Data = (const WCHAR*)block->Data;
        WString Tag;
        Tag.AssignCount(Data, (int)wcsnlen(Data, block->Size / sizeof(WCHAR)));
        if (Tag.IsEmpty())
            return E_INVALIDARG;
        // A temporary setting carries the tag to the registry; no setting object held elsewhere is
        // changed by this.
        GatewayDefaultStrSetting LangTag(LVGATEWAYDEFAULTSTRSETTING_LANGTAG);
        LangTag.Set(Tag.GetText());
        return SUCCEEDED(LangTag.Save()) ? S_OK : E_FAIL;
    }
    case 4:
        return block->Size == sizeof(DWORD) ? S_OK : E_INVALIDARG;
    default:
        return E_INVALIDARG;
    }
}

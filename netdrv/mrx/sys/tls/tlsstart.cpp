// Start and end of the socket layer together with the TLS library. The
// library's own locks serve its random generator; there is no locking
// callback to install.
#include "certcache.h"
#include "tlspriv.h"

#include "eventlog.h"
#include "settings.h"
#include "trace.h"

namespace {
// Set once the TLS library was initialised with the driver's masks.
volatile LONG LibraryReady;
}

void Tls_EnsureLibrary()
{
    if (LibraryReady)
        return;
    PSOCK_SslLibraryInit(PSOCK_TLS_CIPHER_MASK, PSOCK_TLS_DIGEST_MASK);
    InterlockedExchange(&LibraryReady, 1);
}

void Tls_ResetLibraryFlag() { InterlockedExchange(&LibraryReady, 0); }

ULONG Tls_StartSocketLayer(BOOLEAN Full)
{
    PsockStartParams Params;
    RtlZeroMemory(&Params, sizeof Params);
    Params.Flags = Full ? 0 : PSOCK_START_UPDATE_ONLY;
    Params.LogLevel = PlvEventLogOptions & EVENTLOG_TRACE_SWITCH;
    if (Params.LogLevel > 3)
        Params.LogLevel = 3;
    Params.ReceiveTimeout = PlvServerResponseReceiveTimeout;
    Params.SendTimeout = PlvClientRequestSendTimeout;
    Params.ConnectTimeout = PlvSocketConnectTimeout;
    Params.TextLog = Psock_LogCallbackText;
    Params.PrintfLog = Psock_LogCallbackPrintf;
    Params.RecordDump = Psock_LogCallbackHex;
    Params.StatusLog = SysLog_WriteEntry;
    ULONG Result = PSOCK_Startup(&Params);
    if (Result && Full) {
        Tls_CreateSocketMethod();
        // The generator is seeded by the operating system; a failure there
        // leaves TLS unusable, which every handshake then reports.
        if (!PSOCK_SeedTls())
            PlvLog_Text(TRACE_TRANSPORT, 0, "TLS random generator not seeded");
    }
    return Result;
}

ULONG Tls_Startup()
{
    Tls_StartSocketLayer(TRUE);
    return 1;
}

void Tls_Shutdown()
{
    PSOCK_Cleanup();
    Tls_ResetLibraryFlag();
}

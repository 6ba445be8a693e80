// The socket layer's reset between tests, registered with the platform's
// resets at load (every test fixture runs them): no registration, callbacks,
// log level or time-outs of an earlier start, no last error on the test's
// thread, an empty hosts table and the TLS masks of the driver's start.
#include "psock.h"

#include "nt/nttest.h"

namespace {

void ResetSocketLayer()
{
    // A full start with empty parameters replaces whatever an earlier start
    // left; the clean-up then ends the registration it made or found.
    PsockStartParams Empty = {};
    PSOCK_Startup(&Empty);
    PSOCK_Cleanup();
    PSOCK_WSASetLastError(0);
    PSOCK_ResetHostsTable();
    PSOCK_SslLibraryInit(PSOCK_TLS_CIPHER_MASK, PSOCK_TLS_DIGEST_MASK);
}

[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetSocketLayer), true);

}

// What the service control manager's files share: the state every process
// sees and the host it starts and stops (svchost.cpp).
#pragma once

#include "svc.h"

#include <string>

// The name the host serves: the only driver service there is.
constexpr const char16_t* SvcDriverService = u"PLVMRX";

struct SvcState {
    DWORD State = SERVICE_STOPPED;
    DWORD ProcessId = 0;
};

// The service's state now; a host that has ended leaves it stopped.
SvcState Svc_Query(const std::u16string& Name);
// Starts the host and waits until its control device answers; the Win32 error.
DWORD Svc_StartHost(const std::u16string& Name);
// Sends the running host its stop; the Win32 error.
DWORD Svc_StopHost(const std::u16string& Name);

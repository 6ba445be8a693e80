// The outside transport component that carries https connections when
// gateway option 0x2 is set (its class and interface in
// outside/outside.idl): what its capabilities answer.
#pragma once

#include "com/com.h"
#include "outside.h"

// Capability bits.
constexpr DWORD OutsideTransport_ConnectsToAddress = 0x1;
constexpr DWORD OutsideTransport_KeepsConnection = 0x2;
constexpr DWORD OutsideTransport_Proxies = 0x4;

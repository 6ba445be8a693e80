// Connections to the servers made fresh: each map's proxy detected again
// and handed to the components that run at low integrity, and the store's
// shared block copied, without its secrets, into the twin those read.
#pragma once

#include "console/driveframe.h"

#include "lvservermap.h"

// 1 when the server's proxy use or address changed (the low-integrity
// proxy record, when it exists, then holds the new one), else 0.
int DetectServerProxy(ProtoFrame* Frame, IServer* Server);
// The store's block into its "~LOWPI" twin through
// ServerMapBlock_CopyWithoutSecrets: 0, else the Win32 error of the step
// that failed.
DWORD UpdateLowIntegrityIpcServerStore(ProtoFrame* Frame);

// Inside the RDBSS stand-in: what its files share.
#pragma once

#include "rdbss.h"

constexpr ULONG RxTagContext = 0x63787852;    // "Rrxc"
constexpr ULONG RxTagRecord = 0x72787852;     // "Rrxr"
constexpr ULONG RxTagWork = 0x77787852;       // "Rrxw"

// Drops the name table's references to every V_NET_ROOT, NET_ROOT and
// server call of the device (each finalized once its opens are gone).
void RxpFinalizeTable(PRDBSS_DEVICE_OBJECT Rx);

NTSTATUS RxpCommonCreate(PRX_CONTEXT RxContext);
NTSTATUS RxpCommonCleanup(PRX_CONTEXT RxContext);
NTSTATUS RxpCommonClose(PRX_CONTEXT RxContext);

inline BOOLEAN RxpIsDeviceFcb(PMRX_FCB Fcb) { return Fcb != NULL && Fcb->NodeTypeCode == RDBSS_NTC_DEVICE_FCB; }

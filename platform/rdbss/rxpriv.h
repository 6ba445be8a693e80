// Inside the RDBSS stand-in: what its files share.
#pragma once

#include "rdbss.h"

#include <string_view>

constexpr ULONG RxTagContext = 0x63787852;    // "Rrxc"
constexpr ULONG RxTagRecord = 0x72787852;     // "Rrxr"
constexpr ULONG RxTagWork = 0x77787852;       // "Rrxw"

// Drops the name table's references to every V_NET_ROOT, NET_ROOT and
// server call of the device (each finalized once its opens are gone).
void RxpFinalizeTable(PRDBSS_DEVICE_OBJECT Rx);
// An explicit connection entered the name table or left it (rxwatch.cpp);
// nothing for other V_NET_ROOTs. Called with no lock of the library held.
void RxpConnectionCounted(PV_NET_ROOT VNetRoot, bool Entered);

// A counted string's text, empty when it has no buffer.
std::u16string_view RxpView(PCUNICODE_STRING S);
// Prefix names Name (ignoring case) up to a component boundary.
bool RxpIsComponentPrefix(std::u16string_view Prefix, std::u16string_view Name);

NTSTATUS RxpCommonCreate(PRX_CONTEXT RxContext);
NTSTATUS RxpCommonCleanup(PRX_CONTEXT RxContext);
NTSTATUS RxpCommonClose(PRX_CONTEXT RxContext);
// IRP_MJ_SET_INFORMATION with Info filled (rxsetinfo.cpp).
NTSTATUS RxpCommonSetInformation(PRX_CONTEXT RxContext);

inline BOOLEAN RxpIsDeviceFcb(PMRX_FCB Fcb) { return Fcb != NULL && Fcb->NodeTypeCode == RDBSS_NTC_DEVICE_FCB; }

// Byte-range locks (rxlocks.cpp). RxpLockControl serves IRP_MJ_LOCK_CONTROL
// through Submit (the mini-redirector's low I/O of an operation); the
// others take the device's table lock themselves.
NTSTATUS RxpLockControl(PRX_CONTEXT RxContext, PIO_STACK_LOCATION Sp,
                        NTSTATUS (*Submit)(PRX_CONTEXT RxContext, USHORT Operation));
NTSTATUS RxpCheckLockForIo(PRX_CONTEXT RxContext, PFILE_OBJECT File, BOOLEAN Write, LONGLONG Offset, ULONG Length,
                           ULONG Key);
// Drops the locks File holds on Fcb.
void RxpReleaseFileLocks(PRDBSS_DEVICE_OBJECT Rx, PFCB Fcb, PFILE_OBJECT File);
// Frees every lock of an FCB nobody references any more.
void RxpFreeAllLocks(PFCB Fcb);

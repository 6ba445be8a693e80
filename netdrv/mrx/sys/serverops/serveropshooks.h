// The services of later layers that the server operations call: the open
// path's editor check-outs, the user-mode channel's check-in dialog, the
// activity notices and the application rules. Each layer sets its routine
// at driver entry; a routine left NULL answers as if nothing were there: no
// editor holds the file, no user-mode listener is parked, no notice goes
// out, no application is an auto-defer one.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "serverop.h"

struct PlvFobxExtension;

struct PlvServerOpServices {
    // The position of the first editor check-out that holds the open's
    // file, or -1 when none does; AnyName counts a check-out of any name
    // of the writer's process. Value (optional) receives the check-out's number.
    LONG (*EditorCheckoutIsHeldByEditor)(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN AnyName,
                                         PULONG Value);
    // Shows user mode's check-in dialog for the open and waits: 0 (the
    // operation may now carry properties, a class and a new name),
    // STATUS_PENDING when the user deferred, STATUS_NOT_FOUND when no
    // listener is parked, another failure otherwise.
    NTSTATUS (*CheckinDlg)(PlvMapSession* Session, PlvFobxExtension* Open, PlvServerOp* Op);
    // The file-activity notice of the open (0x80000 check-in deferred,
    // 0x880000 deferred for an open that replaced a file).
    void (*ActivityPostForServerMap)(PRX_CONTEXT RxContext, PlvMapSession* Session, PlvFobxExtension* Open,
                                     ULONG Code);
    // The writer's image is one of the upload auto-deferral applications.
    BOOLEAN (*ImageNameIsAutoDeferApp)(PlvFobxExtension* Open);
};
extern PlvServerOpServices PlvServerOpHooks;

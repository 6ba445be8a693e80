// One request per changing server command: upload ("ApplyUpload"), folder
// creation ("MKCOL"), property change ("PROPPATCH"), move ("MOVE"), delete
// ("DELETE") and lock ("Lock" / "Unlock"). Each stores its final status in
// Op->Result and releases its exchange; a failed set-up is returned before
// anything is stored.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "serverop.h"

struct PlvDeviceState;

// NameValue.Flags of the property list: the value is written as CDATA in
// MKCOL and PROPPATCH bodies.
constexpr ULONG64 PLV_PROPERTY_CDATA = 0x1;

// The source text of MOVE (the source folder) and the deletes (the parent
// folder for "FROM"), UTF-8, in the room of RequestBits and QueryFlags.
void PlvServerOp_SetSourceHandle(PlvServerOp* Op, PCSTR Handle);
PCSTR PlvServerOp_SourceHandle(const PlvServerOp* Op);
// The lock state a lock command asks for, in the room of QueryFlags.
void PlvServerOp_SetNewLockState(PlvServerOp* Op, BOOLEAN Lock);
BOOLEAN PlvServerOp_NewLockState(const PlvServerOp* Op);

// The multipart upload of the file SourceText (UploadSize bytes, -1 for its
// size) named NamePattern, under the target and ExtraPath; VersionMode says
// whether 201 (new object) or 200 (new version) is success. UserHandle of the
// result is the new or updated object's handle.
NTSTATUS PlvHttp_UploadFile(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
// PlvHttp_UploadFile with the RX context's device state and map session.
NTSTATUS PlvHttp_UploadFileForContext(PRX_CONTEXT RxContext, PlvServerOp* Op);
// A folder named NamePattern in the target (ExtraPath appended), with the
// property list; UserHandle of the result is the new folder's handle.
NTSTATUS PlvHttp_MKCOL(PRX_CONTEXT RxContext, PlvServerOp* Op);
// The property list onto the target (the bare command word for an empty one).
NTSTATUS PlvHttp_PROPPATCH(PRX_CONTEXT RxContext, PlvServerOp* Op);
// Moves the target from the source folder to the folder NamePattern.
NTSTATUS PlvHttp_MOVE(PRX_CONTEXT RxContext, PlvServerOp* Op);
// Deletes the target; the device-state form answers a 401 with the next
// authentication step, the RX-context form fails at once.
NTSTATUS PlvHttp_NRExDelete(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
NTSTATUS PlvHttp_DELETE(PRX_CONTEXT RxContext, PlvServerOp* Op);
// Locks or unlocks the target. A lock's owner (the user number) goes to
// Results as a number; a 200 without one is STATUS_VALIDATE_CONTINUE.
NTSTATUS PlvHttp_Lock(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
NTSTATUS PlvHttp_LockForContext(PRX_CONTEXT RxContext, PlvServerOp* Op);

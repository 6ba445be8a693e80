// The server users list: per server label, the user name and display name
// that a listing reported for each numeric user handle, so that user mode
// can name an owner or modifier without asking the server. The PROPFIND
// item parser feeds it (PlvUsersListHooks); the "PLVEAUSER1" extended
// attribute reads it. Guarded by PlvGlobalLock; emptied only at unload.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct PlvDeviceState;

// Widths of the names, terminator included; a longer text is not kept.
constexpr ULONG PLV_SERVER_USER_NAME_BYTES = 40;
constexpr ULONG PLV_SERVER_USER_DISPLAY_BYTES = 80;
// Characters of a server label; a longer label is never listed, so two
// servers whose labels share this many first characters stay apart.
constexpr ULONG PLV_SERVER_LABEL_CHARS = 128;

// The "PLVEAUSER1" record, offsets from the first character of the
// attribute name: the handle asked for, the names answered.
constexpr ULONG PLV_EAUSER_HANDLE_OFFSET = 12;
constexpr ULONG PLV_EAUSER_NAME_OFFSET = 16;
constexpr ULONG PLV_EAUSER_DISPLAY_OFFSET = 56;
constexpr ULONG PLV_EAUSER_RECORD_BYTES = 136;

// Records the user of one "entityowner" or "modified_by" element [Start,
// End) of the context's listing under its net root's label; the first names
// seen for a handle stay. Always 0.
NTSTATUS PlvUsersList_AddFromItem(PRX_CONTEXT RxContext, PCSTR Start, PCSTR End, PULONG Handle);
// Fills the names of the record's handle (PLV_EAUSER_RECORD_BYTES from
// Record) from the group of the net root's label; STATUS_NO_SUCH_FILE when
// the group or the user is not listed.
NTSTATUS PlvUsersList_FindEntry(PRX_CONTEXT RxContext, PMRX_NET_ROOT NetRoot, PUCHAR Record);
// Frees every group and user; at unload. 0.
NTSTATUS PlvUsersList_Clear(PlvDeviceState* State);
// The item parser's hook.
void UsersList_SetHooks();

// What the edit-session files share. Callers of the Locked and finding
// routines hold PlvGlobalLock; nodes are freed without it.
#pragma once

#include "editsession.h"

// Tracking is on (GeneralOptions lacks PLV_GENERAL_NO_TEMP_NAMES).
BOOLEAN EditSession_TrackingOn();
inline PlvEditSessionEntry* EditSession_Of(PLIST_ENTRY Link)
{
    return CONTAINING_RECORD(Link, PlvEditSessionEntry, Link);
}
// The stored text equals Text (NULL counts as empty).
BOOLEAN EditSession_TextIs(const PlvEditSessionEntry* Entry, const PackedString& Packed, PCUNICODE_STRING Text,
                           BOOLEAN IgnoreCase);
// The session's net root is NetRootName, or for a LocalFolder session any
// share of the same server when ServerWide.
BOOLEAN EditSession_OnNetRoot(const PlvEditSessionEntry* Entry, PCUNICODE_STRING NetRootName, BOOLEAN ServerWide);
// The record's texts as views into it (the record was captured).
UNICODE_STRING EditRecord_Text(const WCHAR* Field, ULONG Chars);
// The owner key of the store behind the request's share: its session's
// user, else the server map's owner; all zero without either.
void EditSession_OwnerOf(PRX_CONTEXT RxContext, SysuserId* Owner);
// Links New at the head under the lock.
void EditSession_InsertHead(PlvDeviceState* State, PlvEditSessionEntry* New);

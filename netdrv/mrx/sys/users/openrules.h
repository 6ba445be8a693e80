// The application rules asked with a request or an open: the image name
// the open recorded, the caller's server user number and owner SID, and
// the create's classification of the program (services/apprules.h holds
// the name tables and lists they use).
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "openfile.h"

// User flag of the write-enabled applications.
constexpr ULONG PLV_USER_WRITE_ENABLED_APPS = 0x10000000;
// GeneralOptions bit: no name counts as temporary for an open, and edit
// sessions (files/editsession.h) are not tracked.
constexpr ULONG PLV_GENERAL_NO_TEMP_NAMES = 0x4000;
// Create_ClassifyApp answers.
constexpr UCHAR PLV_APP_CLASS_WRITE_ENABLED = 0x1;
constexpr UCHAR PLV_APP_CLASS_DELAYED_UNLOCK = 0x81;

// The number of the session's user handle (the server user id); 0 without one.
ULONG MapSession_GetUserNumber(const PlvMapSession* Session);
ULONG RxContext_GetUserNumber(PRX_CONTEXT RxContext);
// The create's owner SID and its length into the request's map session;
// nothing without a session or a SID.
VOID MapSession_SetCallerSid(PRX_CONTEXT RxContext);

// The current process's id and image name into the open; 0 or the
// failing status of the name's query.
NTSTATUS Open_RecordProcess(PlvFobxExtension* Open);
// The image of the open is one of the upload auto-deferral applications.
BOOLEAN ImageName_IsAutoDeferApp(PlvFobxExtension* Open);
BOOLEAN Open_IsExplorer(const PlvFobxExtension* Open);
// Of the image name the request's open recorded.
BOOLEAN RxContext_IsOfficeApp(PRX_CONTEXT RxContext);
BOOLEAN RxContext_IsUnsafeApp(PRX_CONTEXT RxContext);
BOOLEAN AppList_IsFsFilterApp(PRX_CONTEXT RxContext);
BOOLEAN RxContext_IsSeqWriteApp(PRX_CONTEXT RxContext, PCWSTR Image);
BOOLEAN RxContext_IsTempExtension(PRX_CONTEXT RxContext, PCUNICODE_STRING Name);

// The create's rules for the program Image: silent check-in (the shell and
// the mail program always), console, and its class (0x81 for the
// delayed-unlock application; 1 for a write-enabled one when the user asks
// for them; else 0).
BOOLEAN Create_IsSilentCheckinApp(PRX_CONTEXT RxContext, PCWSTR Image);
BOOLEAN Create_IsConsoleApp(PRX_CONTEXT RxContext, PCWSTR Image);
UCHAR Create_ClassifyApp(PRX_CONTEXT RxContext, PCWSTR Image);

// A temporary name for an open of a work file (open kinds 2 and 3), by
// either pattern with the open's image; never with PLV_GENERAL_NO_TEMP_NAMES.
BOOLEAN Name_IsTempForOpen(PCUNICODE_STRING Name, const PlvFobxExtension* Open);

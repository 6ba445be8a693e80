// What close keeps through its steps, shared by close.cpp and the upload
// decision (closeupload.cpp). One instance per close, on the closing
// thread's stack; it owns Record, TargetName and NewHandle.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "editsession.h"
#include "openfile.h"
#include "workfilelist.h"

// WorkFileFate bits.
constexpr ULONG PLV_FATE_DELETE_ON_CLOSE = 0x1;  // a delete on close removes the work file
constexpr ULONG PLV_FATE_SMART_SAVE = 0x2;       // upload as a new version of the record's object
constexpr ULONG PLV_FATE_UPLOAD = 0x4;           // upload the open's content
constexpr ULONG PLV_FATE_RELOCK = 0x8;           // lock the object again after the upload
constexpr ULONG PLV_FATE_RECORD_NAME = 0x10;     // uploaded under the record's CurrentName

struct PlvClose {
    PlvDeviceState* State;
    PRX_CONTEXT RxContext;
    PlvFcbExtension* FcbExt;
    PlvFobxExtension* Open;
    UNICODE_STRING Name;    // the open's path on the net root
    UNICODE_STRING Folder;  // its parent path ("\" for the root)
    UNICODE_STRING Leaf;    // its last component
    PlvWorkFileCopy* Record;
    BOOLEAN RecordLooked;
    ULONG WorkFileFate;
    ULONG ReportAction;
    ULONG ReportFilter;
    UString TargetName;
    ULONG ActivityCode;
    AString NewHandle;      // a handle text the server gave for a new object
    BOOLEAN NewHandleUsed;
    // An upload of this close failed: its work file is the only copy.
    BOOLEAN UploadFailed;
    // The upload of a save session's content at the delete of its name.
    NTSTATUS SaveTempStatus;
    // The server object took the file's name at close (an editor's save).
    BOOLEAN RenamedOnServer;
};

// The open's work-file record, looked up once; NULL when it has none.
PlvWorkFileCopy* PlvClose_GetRecord(PlvClose* Close);
// The close added (Delta 1) or removed (-1) the object in the FCB's
// ParentHandle: the cached folder counts it and takes the time.
VOID PlvClose_CountInFolder(PlvClose* Close, LONG Delta);
// The close's ActivityCode for the FCB, Name in Folder, with the status,
// the thread's socket error and SilentCheckinApp; Text is the handle text
// shown (the FCB's when NULL).
VOID PlvClose_PostWithStatus(PlvClose* Close, NTSTATUS Status, PCUNICODE_STRING Name, PCUNICODE_STRING Text);
// The statuses after which a work file that could not be uploaded is saved
// into the user's temporary folder.
BOOLEAN PlvClose_IsRescueError(NTSTATUS Status);
// The object named by the handle text carries content.
BOOLEAN PlvClose_IsDocumentHandle(PCWSTR Handle);
// Folder "\" Name into Path (empty on entry); FALSE when memory is short.
BOOLEAN PlvClose_JoinPath(PCUNICODE_STRING Folder, PCUNICODE_STRING Name, UString* Path);
// The open's NameUtf8 becomes Name in UTF-8; unchanged when it does not fit
// or memory is short.
VOID PlvClose_SetNameUtf8(PlvFobxExtension* Open, PCUNICODE_STRING Name);

// Step 4 of close: the upload decision for a file whose content this open
// changed, and its outcomes. The close's status.
NTSTATUS PlvClose_DecideUpload(PlvClose* Close);

// Step 4 for a temporary name of an existing object (WorkFileFate has
// PLV_FATE_UPLOAD on entry): with the open's record, the application's and
// the user's rules decide whether the content goes up now (PLV_FATE_UPLOAD)
// and whether into the record's object (PLV_FATE_SMART_SAVE, TargetName
// the record's CurrentName); without a record nothing changes. Uploads
// nothing itself.
VOID PlvClose_DecideTempName(PlvClose* Close);

// The delete on close of a save-temporary name (OpenKind 5): its save
// session's content goes up, or its document is unlocked or kept by the
// check-in decision; the session, the check-in information of its document
// and the process's remembered temporary name end. Leaves no report for
// the name itself.
VOID PlvClose_DeleteSaveTemp(PlvClose* Close);
// Tells the editor check-out list that the session's document (Folder "\"
// its Name) is no longer held.
NTSTATUS PlvClose_ReportSessionRemoved(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                       const PlvEditSessionEntry* Session);
// Removes the ordinary edit session of Folder "\" the session's Name and,
// when one went, the check-in information of the session's process for it.
NTSTATUS PlvClose_ForgetSession(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, const PlvEditSessionEntry* Session);

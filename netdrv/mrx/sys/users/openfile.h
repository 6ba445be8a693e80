// The redirector's extensions of an FCB and of a FOBX. RDBSS allocates each
// behind its own record, zeroed, and hands it over in the record's Context:
// one PlvFcbExtension per path on a net root, filled at the first open of
// the FCB and kept until RDBSS frees the FCB; one PlvFobxExtension per open
// handle, filled at the end of a successful create and freed by RDBSS after
// close. The accessors below answer what the other layers ask a request
// about its net root, its name and its process.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openversion.h"

struct AString;
struct PlvDeviceState;
struct UPLOADTHREADPARAMS;
struct PlvCheckinAnswer;

constexpr ULONG PLV_OPEN_HANDLE_CHARS = 80;
constexpr ULONG PLV_OPEN_IMAGE_CHARS = 64;
constexpr ULONG PLV_OPEN_WORK_PATH_CHARS = 260;
constexpr ULONG PLV_OPEN_NAME_UTF8_BYTES = 256;

// NodeTypeCode of the FCB extension: filled by the first open, or holding a
// folder's handle in ParentHandle while a path resolution runs on an FCB
// that no open filled yet (0 before either).
constexpr USHORT PLV_NTC_FCB_EXTENSION = 0xFF03;
constexpr USHORT PLV_NTC_FCB_RESOLVING = 0xFF05;
constexpr USHORT PLV_NTC_FOBX_EXTENSION = 0xFF04;

// FcbFlags.
constexpr ULONG PLV_FCB_PENDING_ANSWERED = 0x1;     // a query was answered from the pending-upload record
constexpr ULONG PLV_FCB_PENDING_NOT_STORED = 0x2;   // a query found no answer of its class there
constexpr ULONG PLV_FCB_CREATED = 0x4;              // a close of one of its opens made the document
constexpr ULONG PLV_FCB_COLLECTION = 0x10;
constexpr ULONG PLV_FCB_WORKSPACE = 0x20;
constexpr ULONG PLV_FCB_DOCUMENT = 0x40;
constexpr ULONG PLV_FCB_NO_CONTENT_OBJECT = 0x80;   // none of these, open kind 1
constexpr ULONG PLV_FCB_EXPLORER = 0x100;           // opened by explorer.exe
constexpr ULONG PLV_FCB_MULTI_PARENT = 0x1000;      // the resolved parent text held a ','
constexpr ULONG PLV_FCB_WEB_CHECKOUT = 0x2000;      // the object carries PLV_ATTRIBUTE_WEB_CHECKOUTS

struct PlvFcbExtension {
    USHORT NodeTypeCode;
    USHORT NodeByteSize;
    ULONG FcbFlags;
    // The server handle text of the object; empty for local-only content.
    WCHAR ObjectHandle[PLV_OPEN_HANDLE_CHARS];
    // The parent folder's handle text as the create resolved it, cut before
    // its last ',' when it held one.
    WCHAR ParentHandle[PLV_OPEN_HANDLE_CHARS];
    // Writes into the work file and sizes set on it, by any open: a stream
    // of the file's content notices another writer by the count.
    volatile LONG ContentChanges;
};

// OpenKind: the create's classification of an open.
enum PlvOpenKind : ULONG {
    PlvOpenKind_ServerObject = 0,
    PlvOpenKind_NoContent = 1,    // reads get an Internet shortcut
    PlvOpenKind_LocalOnly = 2,    // new content, created on the server at close
    PlvOpenKind_TempName = 3,
    PlvOpenKind_Hidden = 4,
    PlvOpenKind_SaveTemp = 5,
    PlvOpenKind_PseudoFile = 6,   // generated desktop.ini
    PlvOpenKind_LocalFolder = 7,  // submission boxes, offline files
};

// OpenFlags.
constexpr ULONG PLV_OPEN_ASSOCIATED_COLLECTION = 0x2000000;  // the folder carries "isassociatedcollection"

// WorkFileHandle of an open without a work file (a new folder: metadata only).
#define PLV_NO_WORK_FILE ((HANDLE)(LONG_PTR)-1)

struct PlvFobxExtension {
    USHORT NodeTypeCode;
    USHORT NodeByteSize;
    LONG QueryIndex;                // -1 at open
    PVOID QueryBuffer;              // the query engine's listing snapshot; freed at clean-up
    FILE_BASIC_INFORMATION BasicInfo;   // PLV_ATTRIBUTE_LOCKED exactly when LockOwnerId is not 0
    FILE_STANDARD_INFORMATION StandardInfo;
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;              // 0: not locked
    SHORT VersionNumber;            // 0 at open, -1 none
    SHORT PathDepth;                // -1 for an empty name
    UPLOADTHREADPARAMS* UploadJob;  // belongs to the upload code
    HANDLE WorkFileHandle;          // NULL none, PLV_NO_WORK_FILE metadata only
    LONGLONG FilePosition;
    USHORT ChangeCount;
    SHORT ObjectType;
    ULONG CreateAction;
    ULONG CreateOptions;
    ULONG DesiredAccess;
    USHORT RequestedAttributes;
    USHORT ShareAccess;
    ULONG OpenKind;                 // PlvOpenKind
    ULONG OpenFlags;                // PLV_OPEN_*
    LONG ProcessingStatus;
    UCHAR WorkFileInvalid;
    UCHAR SeqReadEnabled;
    UCHAR SeqUploadState;
    UCHAR SilentCheckinApp;
    UCHAR ConsoleApp;
    UCHAR HasEditSession;
    UCHAR WorkFileOutdated;
    UCHAR ServerChanged;
    UCHAR CheckinUiShown;
    UCHAR SmartSaveRenamed;
    UCHAR Renamed;
    UCHAR RefreshedFromWorkFile;
    UCHAR DeferredFetch;
    UCHAR AppClass;
    UCHAR LockedByOpen;
    UCHAR RecordUserFile;
    UCHAR PrefetchStarted;
    UCHAR CheckinUiFailed;
    UCHAR FolderCreated;            // this open created its folder on the server
    UCHAR WritesMarked;             // its writes marked the work file pending (workfile.h)
    UCHAR TimesGiven;               // a program set its times, which its check-in keeps for the cache
    PlvCheckinAnswer* CheckinAnswer;  // freed by the upload
    LONG RangeMapRefs;
    // The server handle text of the object (of the parent folder for an
    // object this open creates).
    WCHAR ObjectHandle[PLV_OPEN_HANDLE_CHARS];
    WCHAR WorkFilePath[PLV_OPEN_WORK_PATH_CHARS];
    CHAR NameUtf8[PLV_OPEN_NAME_UTF8_BYTES];  // last component of the opened name
    CHAR ETag[PLV_OPEN_ETAG_BYTES];   // the version read: the work file's download, else the first range; empty none
    ULONGLONG ProcessId;
    WCHAR ImageName[PLV_OPEN_IMAGE_CHARS];
    LONGLONG ServerWriteTime;
    // Set when the open is known under another name than its FCB's (after a
    // rename, or an object opened by id); the buffer belongs to the open.
    UNICODE_STRING ServerPath;
};

// ---- Reaching the extensions ----
inline PlvFcbExtension* Fcb_GetExtension(PMRX_FCB Fcb)
{
    return Fcb != NULL ? static_cast<PlvFcbExtension*>(Fcb->Context) : NULL;
}
inline PlvFobxExtension* Fobx_GetExtension(PMRX_FOBX Fobx)
{
    return Fobx != NULL ? static_cast<PlvFobxExtension*>(Fobx->Context) : NULL;
}
// NULL for a request without FOBX (a create before the FOBX exists).
inline PlvFobxExtension* RxContext_GetFobxExtension(PRX_CONTEXT RxContext)
{
    return RxContext != NULL ? Fobx_GetExtension(RxContext->pFobx) : NULL;
}
inline PlvFcbExtension* RxContext_GetFcbExtension(PRX_CONTEXT RxContext)
{
    return RxContext != NULL ? Fcb_GetExtension(RxContext->pFcb) : NULL;
}

// ---- Names ----
// The name RDBSS knows the request's open under: the open's override when
// set, else the FCB's path below the net root.
PUNICODE_STRING RxContext_GetRemainingName(PRX_CONTEXT RxContext);
// The override of the FOBX's open when set, else its SRV_OPEN's name.
PUNICODE_STRING Fobx_GetRemainingName(PMRX_FOBX Fobx);
// The extension's override when given and set, else the SRV_OPEN's name.
PUNICODE_STRING Fcb_GetName(PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Extension);
// The request's remaining name has Depth separators (an empty name counts as
// one) and its last component matches Name.
BOOLEAN RxContext_NameIs(PRX_CONTEXT RxContext, ULONG Depth, PCWSTR Name, BOOLEAN AsPrefix);
// An empty name or exactly "\".
BOOLEAN PlvIsRootName(PCUNICODE_STRING Name);
// The UNC name's share (the component behind "PLV@server") is "IPC$".
BOOLEAN PlvIsIpcShareName(PCUNICODE_STRING FileName);

// ---- The net root, the open and its process ----
// Kinds 3 and 4: submission boxes and offline files.
BOOLEAN PlvMRxIsLocalFolderRoot(PRX_CONTEXT RxContext);
// Kinds 1 to 4.
BOOLEAN PlvMRxIsKnownNetRoot(PRX_CONTEXT RxContext);
// The net root's kind equals Kind; a net root without map session is of
// kind 5 when the request's file object names the IPC$ share.
BOOLEAN PlvMRxIsNetRootKind(PRX_CONTEXT RxContext, ULONG Kind);
// The net root's kind for the volume information.
ULONG PlvMRxNetRootKindForVolume(PRX_CONTEXT RxContext);
// The open's image name is recorded and equals Image, case ignored.
BOOLEAN PlvMRxIsProcessImage(PRX_CONTEXT RxContext, PCWSTR Image);
// The SRV_OPEN's name is the root.
BOOLEAN PlvMRxIsRootOpen(PRX_CONTEXT RxContext);
// A root open on a share that maps a folder.
BOOLEAN PlvMRxIsMappedRootOpen(PRX_CONTEXT RxContext);
BOOLEAN PlvMRxIsRootOfKind(PRX_CONTEXT RxContext, ULONG Kind);
// A copy of the map session's home path into Text (empty on entry);
// STATUS_UNSUCCESSFUL when the path is no folder of the class list,
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvMRxGetHomePath(PlvDeviceState* State, PRX_CONTEXT RxContext, AString* Text);

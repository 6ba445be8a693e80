// The RDBSS library stand-in: the records RDBSS builds for every open and
// hands to the mini-redirector, its registration and start/stop, its
// dispatch of file-system requests to the mini-redirector's table, low I/O
// and worker posting. The MRX_ parts are what a mini-redirector sees; RDBSS
// keeps its own fields behind them. Each record's Context holds the
// mini-redirector's extension, which RDBSS places behind the record when the
// registration asks it to (sizes in MINIRDR_DISPATCH).
//
// Every file I/O is non-cached: reads, writes and locks go to the
// mini-redirector's low-I/O routines, there is no cache manager.
//
// Byte-range locks: RDBSS keeps them per FCB, owned by a file object and a
// key. A lock the mini-redirector's low I/O accepts is granted unless it
// overlaps another owner's exclusive lock, or is exclusive and overlaps any
// lock (STATUS_LOCK_NOT_GRANTED; requests never wait). Unlocking a range not
// locked exactly so gives STATUS_RANGE_NOT_LOCKED. Reads in a range another
// owner holds exclusively, and writes in a range under a shared lock or
// another owner's exclusive one, give STATUS_FILE_LOCK_CONFLICT before they
// reach the mini-redirector (paging I/O is not checked). A file object's
// locks go at its clean-up. Zero-length ranges never conflict.
//
// Names: a create's file name is \server\share\path, or the drive form
// \;X:<logon id>\server\share\path (logon id in 16 hex digits) of a
// connection made for a drive letter. The name table finds or builds, in
// this order, the server call (MRxCreateSrvCall, then MRxSrvCallWinnerNotify),
// the net root name (MRxExtractNetRootName), the net root and its V_NET_ROOT
// for the logon (MRxCreateVNetRoot), and the FCB; MRxCreate then opens it.
// A later create under a known net root and logon reuses all of them.
//
// Lifetimes: each record counts references; a FOBX holds its SRV_OPEN, a
// SRV_OPEN its FCB and V_NET_ROOT, an FCB its NET_ROOT, a V_NET_ROOT its
// NET_ROOT, a NET_ROOT its SRV_CALL. The name table holds the server calls,
// net roots and V_NET_ROOTs until the mini-redirector stops; the last
// reference calls the record's finalize or deallocate routine.
//
// Locking: one table lock (a fast mutex, never held while a mini-redirector
// routine runs) guards the name table and every reference count.
#pragma once

#include "nt/nt.h"
#include "nt/ntio.h"
#include "iomgr/iomgr.h"

typedef struct _RX_CONTEXT RX_CONTEXT, *PRX_CONTEXT;
typedef struct _MINIRDR_DISPATCH MINIRDR_DISPATCH, *PMINIRDR_DISPATCH;

typedef USHORT NODE_TYPE_CODE;
#define RDBSS_NTC_SRVCALL 0xeb10
#define RDBSS_NTC_NETROOT 0xeb11
#define RDBSS_NTC_V_NETROOT 0xeb12
#define RDBSS_NTC_DEVICE_FCB 0xeb9a
#define RDBSS_NTC_FCB 0xeb70
#define RDBSS_NTC_SRVOPEN 0xeb1c
#define RDBSS_NTC_FOBX 0xeb1d
#define RDBSS_NTC_RX_CONTEXT 0xeb20

typedef enum _RX_RDBSS_STATE : int {
    RDBSS_STARTABLE = 0,
    RDBSS_STARTED,
    RDBSS_STOP_IN_PROGRESS,
} RX_RDBSS_STATE;

typedef struct _RDBSS_STARTSTOP_CONTEXT {
    RX_RDBSS_STATE State;
    ULONG Version;
} RDBSS_STARTSTOP_CONTEXT;

typedef struct _RDBSS_DEVICE_OBJECT RDBSS_DEVICE_OBJECT, *PRDBSS_DEVICE_OBJECT;

// A record's place in one of RDBSS's tables (records derive from their MRX_
// part, so the entry names its record instead of being found by offset).
typedef struct _RX_TABLE_ENTRY {
    LIST_ENTRY Link;
    PVOID Record;
} RX_TABLE_ENTRY;

typedef struct _MRX_NORMAL_NODE_HEADER {
    NODE_TYPE_CODE NodeTypeCode;
    SHORT NodeByteSize;
    volatile LONG NodeReferenceCount;
} MRX_NORMAL_NODE_HEADER;

// A server call is one "\\server" of the redirector's namespace; its name
// carries one leading backslash.
typedef struct _MRX_SRV_CALL : MRX_NORMAL_NODE_HEADER {
    PVOID Context;
    PUNICODE_STRING pSrvCallName;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    PVOID Context2;
    PUNICODE_STRING pPrincipalName;
    PUNICODE_STRING pDomainName;
    ULONG Flags;
    NTSTATUS Status;
} MRX_SRV_CALL, *PMRX_SRV_CALL;

typedef struct _SRV_CALL : MRX_SRV_CALL {
    RX_TABLE_ENTRY TableLink;
    UNICODE_STRING Name;
} SRV_CALL, *PSRV_CALL;

// Net-root types a mini-redirector reports.
typedef enum _NET_ROOT_TYPE : int {
    NET_ROOT_DISK = 0,
    NET_ROOT_PIPE = 1,
    NET_ROOT_COMM = 2,
    NET_ROOT_PRINT = 3,
    NET_ROOT_WILD = 4,
    NET_ROOT_MAILSLOT = 5,
} NET_ROOT_TYPE;

// A net root is one share of a server call; its name is the server call's
// name followed by "\share".
typedef struct _MRX_NET_ROOT : MRX_NORMAL_NODE_HEADER {
    PMRX_SRV_CALL pSrvCall;
    PVOID Context;
    PUNICODE_STRING pNetRootName;
    PVOID Context2;
    ULONG Flags;
    volatile ULONG NumberOfFcbs;
    volatile ULONG NumberOfSrvOpens;
    ULONG MRxNetRootState;
    NET_ROOT_TYPE Type;
    DEVICE_TYPE DeviceType;
} MRX_NET_ROOT, *PMRX_NET_ROOT;

typedef struct _NET_ROOT : MRX_NET_ROOT {
    RX_TABLE_ENTRY TableLink;
    UNICODE_STRING Name;
} NET_ROOT, *PNET_ROOT;

// A V_NET_ROOT is one logon's view of a net root: every logon that opens
// under a share gets its own, built through MRxCreateVNetRoot.
typedef struct _MRX_V_NET_ROOT : MRX_NORMAL_NODE_HEADER {
    PMRX_NET_ROOT pNetRoot;
    PVOID Context;
    PVOID Context2;
    ULONG Flags;
    ULONG NumberOfOpens;
    volatile ULONG NumberOfFobxs;
    LUID LogonId;
    PUNICODE_STRING pUserDomainName;
    PUNICODE_STRING pUserName;
    PUNICODE_STRING pPassword;
    ULONG SessionId;
    NTSTATUS ConstructionStatus;
    BOOLEAN IsExplicitConnection;
} MRX_V_NET_ROOT, *PMRX_V_NET_ROOT;

typedef struct _V_NET_ROOT : MRX_V_NET_ROOT {
    RX_TABLE_ENTRY TableLink;
    // The drive form's prefix (\;X:<logon id>) and the net root's name, as
    // the create that built it named it.
    UNICODE_STRING PrefixName;
} V_NET_ROOT, *PV_NET_ROOT;

// The sizes RDBSS keeps of a file; every I/O here is non-cached, so they
// are the mini-redirector's to set.
typedef struct _FSRTL_COMMON_FCB_HEADER {
    NODE_TYPE_CODE NodeTypeCode;
    SHORT NodeByteSize;
    UCHAR Flags;
    UCHAR IsFastIoPossible;
    UCHAR Flags2;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER FileSize;
    LARGE_INTEGER ValidDataLength;
} FSRTL_COMMON_FCB_HEADER, *PFSRTL_COMMON_FCB_HEADER;

// FCB state bits.
#define FCB_STATE_DELETE_ON_CLOSE 0x00000001
#define FCB_STATE_ORPHANED 0x00000002
#define FCB_STATE_READCACHING_ENABLED 0x02000000

typedef struct _MRX_FCB : MRX_NORMAL_NODE_HEADER {
    PVOID Context;
    PMRX_NET_ROOT pNetRoot;
    FSRTL_COMMON_FCB_HEADER Header;
    PVOID Context2;
    ULONG FcbState;
    volatile ULONG UncleanCount;
    volatile ULONG OpenCount;
    ULONG Attributes;
    BOOLEAN IsFileWritten;
    // RDBSS_STORAGE_NTC of the file type once the first open finished the
    // FCB (RxFinishFcbInitialization); 0 before.
    NODE_TYPE_CODE StorageType;
} MRX_FCB, *PMRX_FCB;

// The file types a mini-redirector finishes an FCB with.
typedef enum _RX_FILE_TYPE {
    FileTypeNotYetKnown = 0,
    FileTypeDirectory = 2,
    FileTypeFile = 3,
} RX_FILE_TYPE;
#define RDBSS_STORAGE_NTC(FileType) ((NODE_TYPE_CODE)(0xec00 + (FileType)))

// What the first open of a file knows of it.
typedef struct _FCB_INIT_PACKET {
    PULONG pAttributes;
    PULONG pNumLinks;
    PLARGE_INTEGER pCreationTime;
    PLARGE_INTEGER pLastAccessTime;
    PLARGE_INTEGER pLastWriteTime;
    PLARGE_INTEGER pLastChangeTime;
    PLARGE_INTEGER pAllocationSize;
    PLARGE_INTEGER pFileSize;
    PLARGE_INTEGER pValidDataLength;
} FCB_INIT_PACKET, *PFCB_INIT_PACKET;

// Records the storage type and, with a packet, the attributes and sizes.
VOID RxFinishFcbInitialization(PMRX_FCB Fcb, NODE_TYPE_CODE StorageType, PFCB_INIT_PACKET InitPacket);

typedef struct _FCB : MRX_FCB {
    // The file's path below its net root.
    UNICODE_STRING PrivateAlreadyPrefixedName;
    RX_TABLE_ENTRY TableLink;    // in the device's FCBs
    PV_NET_ROOT VNetRoot;    // the V_NET_ROOT of the create that built it
    // The file's granted byte-range locks, under the device's table lock.
    LIST_ENTRY ByteRangeLocks;
    // The FCB resource as the mini-redirector takes it to change the
    // header's sizes (exclusive only; never held across a wait).
    FAST_MUTEX HeaderResource;
    // The FCB resource as RDBSS holds it across each create, cleanup and
    // close of the file (a synchronization event, signalled while free): the
    // mini-redirector's calls for them never overlap on one file, so a
    // create sees all that an earlier close of the file did.
    KEVENT OpenCloseLock;
} FCB, *PFCB;

// SRV_OPEN flags.
#define SRVOPEN_FLAG_CLOSED 0x00000008
#define SRVOPEN_FLAG_FILE_DELETED 0x00000040

typedef struct _MRX_SRV_OPEN : MRX_NORMAL_NODE_HEADER {
    PMRX_FCB pFcb;
    // The name the open was made under: the FCB's name unless RDBSS gave
    // this open its own.
    PUNICODE_STRING pAlreadyPrefixedName;
    PMRX_V_NET_ROOT pVNetRoot;
    PVOID Context;
    PVOID Context2;
    ULONG Flags;
    ULONG UncleanFobxCount;
    ULONG OpenCount;
    ACCESS_MASK DesiredAccess;
    ULONG ShareAccess;
    ULONG CreateOptions;
} MRX_SRV_OPEN, *PMRX_SRV_OPEN;

typedef struct _SRV_OPEN : MRX_SRV_OPEN {
} SRV_OPEN, *PSRV_OPEN;

// FOBX flags.
#define FOBX_FLAG_DELETE_ON_CLOSE 0x00000800

typedef struct _MRX_FOBX : MRX_NORMAL_NODE_HEADER {
    PMRX_SRV_OPEN pSrvOpen;
    PVOID Context;
    PFILE_OBJECT AssociatedFileObject;
    PVOID Context2;
    ULONG Flags;
    // The pattern of the open's directory queries, kept from the first one.
    UNICODE_STRING UnicodeQueryTemplate;
    ULONG OffsetOfNextEaToReturn;
} MRX_FOBX, *PMRX_FOBX;

typedef struct _FOBX : MRX_FOBX {
    BOOLEAN CleanedUp;
} FOBX, *PFOBX;

// The redirector's device object as RDBSS registers it; the
// mini-redirector's device extension follows the record
// (`(PRDBSS_DEVICE_OBJECT)Device + 1`).
struct _RDBSS_DEVICE_OBJECT : DEVICE_OBJECT {
    ULONG RegistrationControls;
    PMINIRDR_DISPATCH Dispatch;
    UNICODE_STRING DeviceName;
    RDBSS_STARTSTOP_CONTEXT StartStopContext;
    ULONG NetworkProviderPriority;
    // RDBSS's own: the name table and its locks, the device's own FCB
    // (opens of the device itself).
    FAST_MUTEX TableLock;
    KEVENT ConstructionLock;    // one create builds server calls and net roots at a time
    LIST_ENTRY SrvCallTable;
    LIST_ENTRY NetRootTable;
    LIST_ENTRY VNetRootTable;
    LIST_ENTRY FcbTable;
    FCB DeviceFcb;
};

// ---- Low I/O ----
#define LOWIO_OP_READ 0
#define LOWIO_OP_WRITE 1
#define LOWIO_OP_SHAREDLOCK 2
#define LOWIO_OP_EXCLUSIVELOCK 3
#define LOWIO_OP_UNLOCK 4
#define LOWIO_OP_UNLOCK_MULTIPLE 5
#define LOWIO_OP_FSCTL 6
#define LOWIO_OP_IOCTL 7
#define LOWIO_OP_NOTIFY_CHANGE_DIRECTORY 8
#define LOWIO_OP_CLEAROUT 9
#define LOWIO_OP_MAXIMUM 10

#define LOWIO_READWRITEFLAG_PAGING_IO 0x01

typedef NTSTATUS (*PLOWIO_COMPLETION_ROUTINE)(PRX_CONTEXT RxContext);

typedef struct _LOWIO_LOCK_LIST {
    struct _LOWIO_LOCK_LIST* Next;
    ULONG LockNumber;
    LARGE_INTEGER ByteOffset;
    LARGE_INTEGER Length;
    BOOLEAN ExclusiveLock;
    ULONG Key;
} LOWIO_LOCK_LIST, *PLOWIO_LOCK_LIST;

typedef struct _LOWIO_CONTEXT {
    USHORT Operation;    // LOWIO_OP_*
    USHORT Flags;
    PLOWIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID ResourceThreadId;
    union {
        struct {
            ULONG Flags;
            PMDL Buffer;
            LONGLONG ByteOffset;
            ULONG ByteCount;
            ULONG Key;
        } ReadWrite;
        struct {
            PLOWIO_LOCK_LIST LockList;
            LONGLONG Length;
            ULONG Flags;
            ULONG Key;
            LONGLONG ByteOffset;
        } Locks;
        struct {
            ULONG FsControlCode;
            ULONG InputBufferLength;
            PVOID pInputBuffer;
            ULONG OutputBufferLength;
            PVOID pOutputBuffer;
            UCHAR MinorFunction;
        } FsCtl;
        struct {
            BOOLEAN WatchTree;
            ULONG CompletionFilter;
            ULONG NotificationBufferLength;
            PVOID pNotificationBuffer;
        } NotifyChangeDirectory;
    } ParamsFor;
} LOWIO_CONTEXT, *PLOWIO_CONTEXT;

// ---- The request context ----
// RX_CONTEXT.Flags.
#define RX_CONTEXT_FLAG_FROM_POOL 0x00000001
#define RX_CONTEXT_FLAG_WAIT 0x00000002
#define RX_CONTEXT_FLAG_ASYNC_OPERATION 0x00000010
#define RX_CONTEXT_FLAG_POST_ON_STABLE_CONDITION 0x00000040
#define RX_CONTEXT_FLAG_IN_FSP 0x00000400
#define RX_CONTEXT_FLAG_CREATE_MAILSLOT 0x00000800

// What a create asks, as the caller's NtCreateFile gave it.
typedef struct _NT_CREATE_PARAMETERS {
    ACCESS_MASK DesiredAccess;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG ShareAccess;
    ULONG Disposition;
    ULONG CreateOptions;
    PIO_SECURITY_CONTEXT SecurityContext;
} NT_CREATE_PARAMETERS, *PNT_CREATE_PARAMETERS;

// The mini-redirector's context slots of a request.
#define MRX_CONTEXT_FIELD_COUNT 4

typedef struct _RX_CONTEXT {
    PMRX_FCB pFcb;
    PMRX_FOBX pFobx;
    PMRX_SRV_OPEN pRelevantSrvOpen;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    // The stack location of the request being served; its file object
    // carries the name the create gave.
    PIO_STACK_LOCATION CurrentIrpSp;

    NODE_TYPE_CODE NodeTypeCode;
    SHORT NodeByteSize;
    volatile ULONG ReferenceCount;
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    ULONG Flags;
    PIRP CurrentIrp;
    PFILE_OBJECT pRelevantFileObject;    // NULL on contexts made without a request
    // Results the mini-redirector leaves for RDBSS to complete with.
    NTSTATUS StoreStatus;
    ULONG_PTR InformationToReturn;
    PVOID MRxContext[MRX_CONTEXT_FIELD_COUNT];
    PVOID WriteOnlyOpenRetryContext;

    union {
        struct {
            NT_CREATE_PARAMETERS NtCreateParameters;
            PMRX_SRV_CALL pSrvCall;
            PMRX_NET_ROOT pNetRoot;
            PMRX_V_NET_ROOT pVNetRoot;
            PVOID EaBuffer;
            ULONG EaLength;
            ULONG ReturnedCreateInformation;    // FILE_OPENED, FILE_CREATED, ...
            UNICODE_STRING CanonicalNameBuffer;
        } Create;
        struct {
            PUNICODE_STRING FileName;
            ULONG FileIndex;
            BOOLEAN RestartScan;
            BOOLEAN ReturnSingleEntry;
            BOOLEAN IndexSpecified;
            BOOLEAN InitialQuery;
        } QueryDirectory;
        struct {
            PVOID UserEaList;
            ULONG UserEaListLength;
            ULONG UserEaIndex;
            BOOLEAN RestartScan;
            BOOLEAN ReturnSingleEntry;
            BOOLEAN IndexSpecified;
        } QueryEa;
    };

    // Query and set information: the class, the buffer and its length
    // (LengthRemaining counts down as the answer fills it).
    struct {
        union {
            FILE_INFORMATION_CLASS FileInformationClass;
            FS_INFORMATION_CLASS FsInformationClass;
        };
        PVOID Buffer;
        union {
            LONG Length;
            LONG LengthRemaining;
        };
        BOOLEAN ReplaceIfExists;
        BOOLEAN AdvanceOnly;
    } Info;

    LOWIO_CONTEXT LowIoContext;

    // Posting.
    LIST_ENTRY WorkQueueLink;
} RX_CONTEXT, *PRX_CONTEXT;

typedef NTSTATUS (*PMRX_CALLDOWN)(PRX_CONTEXT RxContext);
typedef NTSTATUS (*PMRX_CALLDOWN_CTX)(PRX_CONTEXT RxContext, PRDBSS_DEVICE_OBJECT RxDeviceObject);

// ---- Server-call and net-root construction ----
typedef struct _MRX_SRVCALL_CALLBACK_CONTEXT MRX_SRVCALL_CALLBACK_CONTEXT, *PMRX_SRVCALL_CALLBACK_CONTEXT;
typedef struct _MRX_SRVCALLDOWN_STRUCTURE MRX_SRVCALLDOWN_STRUCTURE, *PMRX_SRVCALLDOWN_STRUCTURE;
typedef VOID (*PMRX_SRVCALL_CALLBACK)(PMRX_SRVCALL_CALLBACK_CONTEXT Context);

struct _MRX_SRVCALL_CALLBACK_CONTEXT {
    PMRX_SRVCALLDOWN_STRUCTURE SrvCalldownStructure;
    ULONG CallbackContextOrdinal;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    NTSTATUS Status;
    PVOID RecommunicateContext;
};

// Handed to MRxCreateSrvCall, which reports through CallBack (at once or
// later, from any thread) with Status in its callback context.
struct _MRX_SRVCALLDOWN_STRUCTURE {
    KEVENT FinishEvent;
    LIST_ENTRY SrvCalldownList;
    PRX_CONTEXT RxContext;
    PMRX_SRV_CALL SrvCall;
    PMRX_SRVCALL_CALLBACK CallBack;
    BOOLEAN CalldownCancelled;
    ULONG NumberRemaining;
    ULONG NumberToWait;
    ULONG BestFinisherOrdinal;
    PRDBSS_DEVICE_OBJECT BestFinisher;
    MRX_SRVCALL_CALLBACK_CONTEXT CallbackContexts[1];
};

typedef struct _MRX_CREATENETROOT_CONTEXT MRX_CREATENETROOT_CONTEXT, *PMRX_CREATENETROOT_CONTEXT;
typedef VOID (*PMRX_NETROOT_CALLBACK)(PMRX_CREATENETROOT_CONTEXT Context);

// Handed to MRxCreateVNetRoot, which reports through Callback with the
// statuses set.
struct _MRX_CREATENETROOT_CONTEXT {
    PRX_CONTEXT RxContext;
    PV_NET_ROOT pVNetRoot;
    KEVENT FinishEvent;
    NTSTATUS VirtualNetRootStatus;
    NTSTATUS NetRootStatus;
    PMRX_NETROOT_CALLBACK Callback;
};

typedef NTSTATUS (*PMRX_CREATE_SRVCALL)(PMRX_SRV_CALL SrvCall, PMRX_SRVCALL_CALLBACK_CONTEXT SrvCallCallBackContext);
typedef NTSTATUS (*PMRX_SRVCALL_WINNER_NOTIFY)(PMRX_SRV_CALL SrvCall, BOOLEAN ThisMinirdrIsTheWinner,
                                               PVOID RecommunicateContext);
typedef NTSTATUS (*PMRX_CREATE_V_NET_ROOT)(PMRX_CREATENETROOT_CONTEXT Context);
typedef VOID (*PMRX_EXTRACT_NETROOT_NAME)(PUNICODE_STRING FilePathName, PMRX_SRV_CALL SrvCall,
                                          PUNICODE_STRING NetRootName, PUNICODE_STRING RestOfName);
typedef NTSTATUS (*PMRX_FINALIZE_SRVCALL_CALLDOWN)(PMRX_SRV_CALL SrvCall, BOOLEAN Force);
typedef NTSTATUS (*PMRX_FINALIZE_NET_ROOT_CALLDOWN)(PMRX_NET_ROOT NetRoot, PBOOLEAN Force);
typedef NTSTATUS (*PMRX_FINALIZE_V_NET_ROOT_CALLDOWN)(PMRX_V_NET_ROOT VNetRoot, PBOOLEAN Force);
typedef NTSTATUS (*PMRX_UPDATE_NETROOT_STATE)(PRX_CONTEXT RxContext);
typedef NTSTATUS (*PMRX_DEALLOCATE_FOR_FCB)(PMRX_FCB Fcb);
typedef NTSTATUS (*PMRX_DEALLOCATE_FOR_FOBX)(PMRX_FOBX Fobx);
typedef NTSTATUS (*PMRX_FORCECLOSED_CALLDOWN)(PMRX_SRV_OPEN SrvOpen);
typedef NTSTATUS (*PMRX_CHKFCB_CALLDOWN)(PFCB Fcb1, PFCB Fcb2);
typedef NTSTATUS (*PMRX_COMPUTE_NEW_BUFFERING_STATE)(PMRX_SRV_OPEN SrvOpen, PVOID MRxContext, PULONG NewBufferingState);
typedef NTSTATUS (*PMRX_EXTENDFILE_CALLDOWN)(PRX_CONTEXT RxContext, PLARGE_INTEGER NewFileSize,
                                             PLARGE_INTEGER NewAllocationSize);
typedef NTSTATUS (*PMRX_CHANGE_BUFFERING_STATE_CALLDOWN)(PRX_CONTEXT RxContext, PMRX_SRV_OPEN SrvOpen,
                                                         PVOID MRxContext);
typedef NTSTATUS (*PMRX_PREPARSE_NAME)(PRX_CONTEXT RxContext, PUNICODE_STRING Name);
typedef NTSTATUS (*PMRX_GET_CONNECTION_ID)(PRX_CONTEXT RxContext, PVOID ConnectionId);
typedef NTSTATUS (*PMRX_CANCEL_SRVCALL)(PRX_CONTEXT RxContext);
typedef ULONG (*PMRX_IS_LOCK_REALIZABLE)(PMRX_FCB Fcb, PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length,
                                         ULONG LowIoLockFlags);

// MINIRDR_DISPATCH.MRxFlags: which extensions RDBSS allocates behind its
// records (sizes below) and leaves in their Context.
#define RDBSS_MANAGE_SRV_CALL_EXTENSION 0x01
#define RDBSS_MANAGE_NET_ROOT_EXTENSION 0x02
#define RDBSS_MANAGE_V_NET_ROOT_EXTENSION 0x04
#define RDBSS_MANAGE_FCB_EXTENSION 0x08
#define RDBSS_MANAGE_SRV_OPEN_EXTENSION 0x10
#define RDBSS_MANAGE_FOBX_EXTENSION 0x20
#define RDBSS_NO_DEFERRED_CACHE_READAHEAD 0x1000

#define RDBSS_NTC_MINIRDR_DISPATCH 0xeb1f

struct _MINIRDR_DISPATCH {
    NODE_TYPE_CODE NodeTypeCode;
    SHORT NodeByteSize;
    ULONG MRxFlags;
    ULONG MRxSrvCallSize;
    ULONG MRxNetRootSize;
    ULONG MRxVNetRootSize;
    ULONG MRxFcbSize;
    ULONG MRxSrvOpenSize;
    ULONG MRxFobxSize;

    PMRX_CALLDOWN_CTX MRxStart;
    PMRX_CALLDOWN_CTX MRxStop;
    PMRX_CALLDOWN MRxCancel;

    PMRX_CALLDOWN MRxCreate;
    PMRX_CALLDOWN MRxCollapseOpen;
    PMRX_CALLDOWN MRxShouldTryToCollapseThisOpen;
    PMRX_CALLDOWN MRxFlush;
    PMRX_CALLDOWN MRxZeroExtend;
    PMRX_CALLDOWN MRxTruncate;
    PMRX_CALLDOWN MRxCleanupFobx;
    PMRX_CALLDOWN MRxCloseSrvOpen;
    PMRX_DEALLOCATE_FOR_FCB MRxDeallocateForFcb;
    PMRX_DEALLOCATE_FOR_FOBX MRxDeallocateForFobx;
    PMRX_IS_LOCK_REALIZABLE MRxIsLockRealizable;
    PMRX_FORCECLOSED_CALLDOWN MRxForceClosed;
    PMRX_CHKFCB_CALLDOWN MRxAreFilesAliased;
    PMRX_CALLDOWN MRxOpenPrintFile;
    PMRX_CALLDOWN MRxClosePrintFile;
    PMRX_CALLDOWN MRxWritePrintFile;
    PMRX_CALLDOWN MRxEnumeratePrintQueue;
    PMRX_CALLDOWN MRxClosedSrvOpenTimeOut;
    PMRX_CALLDOWN MRxClosedFcbTimeOut;
    PMRX_CALLDOWN MRxQueryDirectory;
    PMRX_CALLDOWN MRxQueryFileInfo;
    PMRX_CALLDOWN MRxSetFileInfo;
    PMRX_CALLDOWN MRxSetFileInfoAtCleanup;
    PMRX_CALLDOWN MRxQueryEaInfo;
    PMRX_CALLDOWN MRxSetEaInfo;
    PMRX_CALLDOWN MRxQuerySdInfo;
    PMRX_CALLDOWN MRxSetSdInfo;
    PMRX_CALLDOWN MRxQueryQuotaInfo;
    PMRX_CALLDOWN MRxSetQuotaInfo;
    PMRX_CALLDOWN MRxQueryVolumeInfo;
    PMRX_CALLDOWN MRxSetVolumeInfo;
    PMRX_CALLDOWN MRxIsValidDirectory;
    PMRX_COMPUTE_NEW_BUFFERING_STATE MRxComputeNewBufferingState;
    PMRX_CALLDOWN MRxLowIOSubmit[LOWIO_OP_MAXIMUM + 1];
    PMRX_EXTENDFILE_CALLDOWN MRxExtendForCache;
    PMRX_EXTENDFILE_CALLDOWN MRxExtendForNonCache;
    PMRX_CHANGE_BUFFERING_STATE_CALLDOWN MRxCompleteBufferingStateChangeRequest;
    PMRX_CREATE_V_NET_ROOT MRxCreateVNetRoot;
    PMRX_FINALIZE_V_NET_ROOT_CALLDOWN MRxFinalizeVNetRoot;
    PMRX_FINALIZE_NET_ROOT_CALLDOWN MRxFinalizeNetRoot;
    PMRX_UPDATE_NETROOT_STATE MRxUpdateNetRootState;
    PMRX_EXTRACT_NETROOT_NAME MRxExtractNetRootName;
    PMRX_CREATE_SRVCALL MRxCreateSrvCall;
    PMRX_CANCEL_SRVCALL MRxCancelCreateSrvCall;
    PMRX_SRVCALL_WINNER_NOTIFY MRxSrvCallWinnerNotify;
    PMRX_FINALIZE_SRVCALL_CALLDOWN MRxFinalizeSrvCall;
    PMRX_CALLDOWN MRxDevFcbXXXControlFile;
    PMRX_PREPARSE_NAME MRxPreparseName;
    PMRX_GET_CONNECTION_ID MRxGetConnectionId;
};

// ---- Registration, start and stop ----
#define RX_REGISTERMINI_FLAG_DONT_PROVIDE_UNCS 0x00000001
#define RX_REGISTERMINI_FLAG_DONT_PROVIDE_MAILSLOTS 0x00000002
#define RX_REGISTERMINI_FLAG_DONT_INIT_DRIVER_DISPATCH 0x00000004
#define RX_REGISTERMINI_FLAG_DONT_INIT_PREFIX_N_SCAVENGER 0x00000008

// Readies the library for a driver; STATUS_SUCCESS.
NTSTATUS RxDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
// Creates the redirector's device (DeviceName under \Device) with
// DeviceExtensionSize bytes of the mini-redirector's behind the
// RDBSS_DEVICE_OBJECT, and unless Controls says otherwise puts RxFsdDispatch
// into every major-function slot of the driver.
NTSTATUS RxRegisterMinirdr(PRDBSS_DEVICE_OBJECT* DeviceObject, PDRIVER_OBJECT DriverObject,
                           PMINIRDR_DISPATCH MrdrDispatch, ULONG Controls, PUNICODE_STRING DeviceName,
                           ULONG DeviceExtensionSize, DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics);
// Stops the redirector when it runs and deletes its device.
VOID RxUnregisterMinirdr(PRDBSS_DEVICE_OBJECT RxDeviceObject);
// Calls MRxStart; STATUS_REDIRECTOR_STARTED when already started.
// *PostToFsp is set FALSE: the start runs on the caller's thread.
NTSTATUS RxStartMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp);
// Finalizes every V_NET_ROOT, NET_ROOT and server call the name table holds
// (whatever opens remain keep theirs until they close), then calls MRxStop.
// STATUS_REDIRECTOR_NOT_STARTED when not started.
NTSTATUS RxStopMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp);
// Ends the library's worker threads; called from the driver's unload.
VOID RxUnload(PDRIVER_OBJECT DriverObject);

// RDBSS's dispatch of one request of the redirector's device: builds the
// RX_CONTEXT, the records of a create, and calls the mini-redirector.
NTSTATUS RxFsdDispatch(PRDBSS_DEVICE_OBJECT RxDeviceObject, PIRP Irp);

// A context for Irp (may be NULL: a context for the device alone, as driver
// entry and unload use). NULL when the pool fails.
PRX_CONTEXT RxCreateRxContext(PIRP Irp, PRDBSS_DEVICE_OBJECT RxDeviceObject, ULONG InitialContextFlags);
VOID RxDereferenceAndDeleteRxContext(PRX_CONTEXT RxContext);
// Completes the context's request with Status and InformationToReturn and
// releases the context: what a mini-redirector calls for a request it left
// pending (device controls, posted work).
VOID RxCompleteRequest(PRX_CONTEXT RxContext, NTSTATUS Status);
// The end of a low-I/O operation the mini-redirector left pending: the
// request completes with StoreStatus and InformationToReturn.
NTSTATUS RxLowIoCompletion(PRX_CONTEXT RxContext);
// The system address of a read or write's buffer (its MDL); NULL without.
PVOID RxLowIoGetBufferAddress(PRX_CONTEXT RxContext);
// The header's FileSize, read whole while a writer may change it.
VOID RxGetFileSizeWithLock(PFCB Fcb, PLONGLONG FileSize);
// The FCB resource of the context's FCB, for changing the header's sizes.
NTSTATUS RxAcquireExclusiveFcbResourceInMRx(PMRX_FCB Fcb);
VOID RxReleaseFcbResourceInMRx(PMRX_FCB Fcb);
// The FOBX of a new open of SrvOpen, for MRxCreate; RDBSS makes one itself
// when MRxCreate did not. NULL when the pool fails.
PMRX_FOBX RxCreateNetFobx(PRX_CONTEXT RxContext, PMRX_SRV_OPEN MrxSrvOpen);

// Reference counts for a mini-redirector that keeps a record beyond a call.
VOID RxReferenceNetFcb(PMRX_FCB Fcb);
VOID RxDereferenceNetFcb(PMRX_FCB Fcb);
// Takes a V_NET_ROOT out of the name table, so that no later create finds
// it; its open files keep it until they close, as orphans. With
// ForceFilesClosed FALSE a V_NET_ROOT with opens beyond the caller's
// own answers STATUS_FILES_OPEN. STATUS_CONNECTION_DISCONNECTED when it
// was already out of the table.
NTSTATUS RxFinalizeConnection(PMRX_NET_ROOT NetRoot, PMRX_V_NET_ROOT VNetRoot, BOOLEAN ForceFilesClosed);
VOID RxReferenceSrvCall(PMRX_SRV_CALL SrvCall);
VOID RxDereferenceSrvCall(PMRX_SRV_CALL SrvCall);

// ---- Worker threads ----
// The library's worker threads run in the System process as SYSTEM.
typedef enum _WORK_QUEUE_TYPE : int {
    CriticalWorkQueue = 0,
    DelayedWorkQueue = 1,
    HyperCriticalWorkQueue = 2,
} WORK_QUEUE_TYPE;

typedef VOID (*PRX_WORKERTHREAD_ROUTINE)(PVOID Context);

typedef struct _RX_WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PRX_WORKERTHREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
    PRDBSS_DEVICE_OBJECT pDeviceObject;
} RX_WORK_QUEUE_ITEM, *PRX_WORK_QUEUE_ITEM;

// Runs Routine(Context) on a worker thread; the caller's item must live
// until the routine has started. STATUS_INSUFFICIENT_RESOURCES when no
// worker can be started.
NTSTATUS RxPostToWorkerThread(PRDBSS_DEVICE_OBJECT pMRxDeviceObject, WORK_QUEUE_TYPE WorkQueueType,
                              PRX_WORK_QUEUE_ITEM pWorkQueueItem, PRX_WORKERTHREAD_ROUTINE Routine, PVOID pContext);
// The same with an item the library allocates (and frees once the routine
// has run); STATUS_INSUFFICIENT_RESOURCES when the pool fails.
NTSTATUS RxDispatchToWorkerThread(PRDBSS_DEVICE_OBJECT pMRxDeviceObject, WORK_QUEUE_TYPE WorkQueueType,
                                  PRX_WORKERTHREAD_ROUTINE Routine, PVOID pContext);

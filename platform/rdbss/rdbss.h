// The RDBSS library stand-in: the records RDBSS builds for every open and
// hands to the mini-redirector. The MRX_ parts are what a mini-redirector
// sees; RDBSS keeps its own fields behind them. Each record's Context holds
// the mini-redirector's extension, which RDBSS places behind the record.
#pragma once

#include "nt/nt.h"
#include "nt/ntio.h"

// The redirector's device object as RDBSS registers it.
typedef struct _RDBSS_DEVICE_OBJECT {
    // The buffer alignment the device asks of its callers (a mask).
    ULONG AlignmentRequirement;
} RDBSS_DEVICE_OBJECT, *PRDBSS_DEVICE_OBJECT;

// A server call is one "\\server" of the redirector's namespace; its name
// carries one leading backslash.
typedef struct _MRX_SRV_CALL {
    PVOID Context;
    PUNICODE_STRING pSrvCallName;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
} MRX_SRV_CALL, *PMRX_SRV_CALL;

typedef struct _SRV_CALL : MRX_SRV_CALL {
} SRV_CALL, *PSRV_CALL;

// A net root is one share of a server call; its name is the server call's
// name followed by "\share".
typedef struct _MRX_NET_ROOT {
    PMRX_SRV_CALL pSrvCall;
    PVOID Context;
    PUNICODE_STRING pNetRootName;
} MRX_NET_ROOT, *PMRX_NET_ROOT;

typedef struct _NET_ROOT : MRX_NET_ROOT {
} NET_ROOT, *PNET_ROOT;

typedef struct _MRX_FCB {
    PVOID Context;
    PMRX_NET_ROOT pNetRoot;
} MRX_FCB, *PMRX_FCB;

typedef struct _FCB : MRX_FCB {
    // The file's path below its net root.
    UNICODE_STRING PrivateAlreadyPrefixedName;
} FCB, *PFCB;

typedef struct _MRX_SRV_OPEN {
    PMRX_FCB pFcb;
    // The name the open was made under: the FCB's name unless RDBSS gave
    // this open its own.
    PUNICODE_STRING pAlreadyPrefixedName;
} MRX_SRV_OPEN, *PMRX_SRV_OPEN;

typedef struct _SRV_OPEN : MRX_SRV_OPEN {
} SRV_OPEN, *PSRV_OPEN;

typedef struct _MRX_FOBX {
    PMRX_SRV_OPEN pSrvOpen;
    PVOID Context;
} MRX_FOBX, *PMRX_FOBX;

typedef struct _FOBX : MRX_FOBX {
} FOBX, *PFOBX;

typedef struct _RX_CONTEXT {
    PMRX_FCB pFcb;
    PMRX_FOBX pFobx;
    PMRX_SRV_OPEN pRelevantSrvOpen;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    // The stack location of the request being served; its file object
    // carries the name the create gave.
    PIO_STACK_LOCATION CurrentIrpSp;
} RX_CONTEXT, *PRX_CONTEXT;

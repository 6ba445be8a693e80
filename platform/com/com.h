// COM and OLE Automation stand-in: interfaces and their ids, BSTRs, VARIANTs,
// variant dates, the stream on global memory, task memory, in-process
// servers found through the registry, the free-threaded marshaler,
// IDispatch, byte safe arrays and the connection-point interfaces.
#pragma once

#include "win32/win32.h"

// ---- Interfaces ----
typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(const GUID& A, const GUID& B) { return memcmp(&A, &B, sizeof(GUID)) == 0; }
inline bool operator==(const GUID& A, const GUID& B) { return IsEqualGUID(A, B); }
inline bool operator!=(const GUID& A, const GUID& B) { return !IsEqualGUID(A, B); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)

extern const IID IID_IUnknown;
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
typedef IUnknown* LPUNKNOWN;
// Declared below; a VARIANT releases it as the IUnknown it derives from.
struct IDispatch;
struct tagSAFEARRAY;

// ---- Strings ----
typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* LPOLESTR;

// A BSTR is a heap block: a 32-bit byte length, the characters, a zero
// character. The pointer is to the characters. A NULL BSTR is the empty one.
BSTR SysAllocString(const OLECHAR* psz);
// Len characters of pch (left as zeros when pch is NULL) and a terminator.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr with a copy of psz; FALSE when out of memory.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// ---- VARIANT ----
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef double DATE;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

// Currency: 1/10000 units in a 64-bit integer.
typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY;
static_assert(sizeof(CY) == 8);

// A 96-bit integer (Hi32:Lo64) divided by 10 to the power scale (0 to 28),
// negative when sign has DECIMAL_NEG. It fills a VARIANT's first 16 bytes,
// its wReserved lying over the variant's type.
#define DECIMAL_NEG ((BYTE)0x80)
typedef struct tagDEC {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
} DECIMAL;
static_assert(sizeof(DECIMAL) == 16 && offsetof(DECIMAL, Lo64) == 8);

typedef struct tagVARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                ULONGLONG ullVal;
                LONG lVal;
                ULONG ulVal;
                INT intVal;
                UINT uintVal;
                SHORT iVal;
                USHORT uiVal;
                CHAR cVal;
                BYTE bVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                struct tagSAFEARRAY* parray;
                PVOID byref;
                BSTR* pbstrVal;
                VARIANT_BOOL* pboolVal;
                LONG* plVal;
                struct tagVARIANT* pvarVal;
                struct {
                    PVOID pvRecord;
                    PVOID pRecInfo;
                } brecVal;
            };
        };
        DECIMAL decVal;
    };
} VARIANT, *LPVARIANT, VARIANTARG;
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, llVal) == 8 && offsetof(VARIANT, decVal) == 0);

#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000AL)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000DL)

void VariantInit(VARIANTARG* pvarg);
// Frees a BSTR, releases an interface, destroys an array (of the element
// types SafeArrayCreate offers); by-reference values own nothing.
HRESULT VariantClear(VARIANTARG* pvarg);
// Arrays are copied whole (SafeArrayCopy).
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

// Conversions between the scalar types above, VT_BSTR, VT_DATE and the two
// interface types, as Automation coerces arguments. A VT_BYREF source is
// read through its pointer; pvargDest may be pvargSrc. Numbers round half to
// even and give DISP_E_OVERFLOW outside the target's range; a text that is
// no number (or date, or "True"/"False" for VT_BOOL) gives
// DISP_E_TYPEMISMATCH, as does VT_NULL to anything but itself. An object
// converts through its value property (DISPID_VALUE). Texts use the
// invariant form whatever the locale: '.' as the decimal point, dates as
// "M/D/YYYY h:mm:ss AM" (the date alone at midnight, the time alone on day
// 0); VT_BOOL becomes "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL.
// Currency and decimals are exact: texts and integers convert to them
// digit for digit, doubles with 15 significant digits, and they become
// texts without trailing zeros after the point.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc, LCID lcid, USHORT wFlags, VARTYPE vt);
// Dates as texts: "YYYY-MM-DD", "M/D/YYYY", "D.M.YYYY", "D Mon YYYY",
// "Mon D, YYYY" (month names in English, any case, three letters or in
// full, an optional leading weekday), each optionally followed by a time
// "h:mm[:ss] [AM|PM]" (a 'T' may stand between ISO date and time), or a
// time alone. Years 100 to 9999 (DISP_E_OVERFLOW outside), anything else
// DISP_E_TYPEMISMATCH.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);
// A new BSTR of left then right (NULL counts as empty).
HRESULT VarBstrCat(BSTR bstrLeft, BSTR bstrRight, BSTR* pbstrResult);

// Variant dates: days since 1899-12-30 with the time of day as fraction (for
// dates before then the fraction still counts forward from midnight). Years
// 100 to 9999; milliseconds are ignored and the conversion back rounds to
// the nearest second.
INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DATE* pvtime);
INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime);

// ---- Streams ----
typedef enum tagSTREAM_SEEK : int {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
} STREAM_SEEK;

#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGTY_STREAM 2
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008L)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)

typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;
static_assert(sizeof(STATSTG) == 80);

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT Clone(IStream** ppstm) = 0;
};
typedef IStream* LPSTREAM;

// A stream over a moveable global block (a new one when hGlobal is NULL);
// it grows the block as it is written and frees it on the last release when
// fDeleteOnRelease is set. Clones share the block and keep their own position.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal);

// ---- Task memory ----
// The C heap; CoTaskMemAlloc fails when the allocation-failure hook says so.
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---- Class ids ----
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; the characters
// written with the terminator (39), or 0 when cchMax is too small.
int StringFromGUID2(const GUID& rguid, LPOLESTR lpsz, int cchMax);

// ---- Class objects and in-process servers ----
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_SERVER | CLSCTX_INPROC_HANDLER)

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)

extern const IID IID_IClassFactory;
extern const IID IID_NULL;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

// What an in-process server exports (WIN32_EXPORT), by these names.
typedef HRESULT (*DLLGETCLASSOBJECT_ROUTINE)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
typedef HRESULT (*DLLCANUNLOADNOW_ROUTINE)();

// In-process servers only, as Windows finds them: the default value of
// CLSID\{clsid}\InprocServer32 (per-user classes first, as below) (REG_SZ, or REG_EXPAND_SZ
// with environment strings expanded) is the module's path; the module is
// loaded once (LoadLibraryW) and stays loaded; its DllGetClassObject gives
// the class factory, whose CreateInstance makes the object. With an outer
// object only IUnknown may be asked for (CLASS_E_NOAGGREGATION). Without
// CLSCTX_INPROC_SERVER, or with no such key or path, REGDB_E_CLASSNOTREG; a
// module that cannot be loaded gives its load error as an HRESULT, one
// without DllGetClassObject CO_E_ERRORINDLL. There are no apartments: the
// object is used directly from every thread.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads every server loaded by CoCreateInstance whose DllCanUnloadNow
// answers S_OK (a server without one stays).
void CoFreeUnusedLibraries();

// ---- The free-threaded marshaler ----
extern const IID IID_IMarshal;
extern const CLSID CLSID_InProcFreeMarshaler;
#define MSHCTX_INPROC 3
#define MSHLFLAGS_NORMAL 0

struct IMarshal : IUnknown {
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                                      DWORD mshlflags, CLSID* pCid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                                      DWORD mshlflags, DWORD* pSize) = 0;
    virtual HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                                     DWORD mshlflags) = 0;
    virtual HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) = 0;
    virtual HRESULT ReleaseMarshalData(IStream* pStm) = 0;
    virtual HRESULT DisconnectObject(DWORD dwReserved) = 0;
};

// An object aggregated by punkOuter (which controls its lifetime and
// identity) that answers IMarshal by handing the interface pointer itself
// through the stream: every thread of the process may use it as it is.
// *ppunkMarshal is its own (inner) IUnknown, which the outer object keeps
// and releases; with no outer object it is an object of its own.
HRESULT CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal);

// ---- Automation ----
typedef LONG DISPID;
#define DISPID_UNKNOWN ((DISPID)-1)
#define DISPID_VALUE ((DISPID)0)
#define DISPID_PROPERTYPUT ((DISPID)-3)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001L)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004L)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007L)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000FL)
#define DISP_E_BUFFERTOOSMALL ((HRESULT)0x80020013L)

extern const IID IID_IDispatch;

typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;
static_assert(sizeof(DISPPARAMS) == 24);

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO;
static_assert(sizeof(EXCEPINFO) == 64);

// Type information, below.
struct ITypeInfo;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

// ---- Safe arrays ----
#define FADF_FIXEDSIZE 0x0010
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;
static_assert(sizeof(SAFEARRAYBOUND) == 8);

typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;
static_assert(sizeof(SAFEARRAY) == 32 && offsetof(SAFEARRAY, pvData) == 16);

// One-dimensional arrays of VT_UI1, VT_I2, VT_I4, VT_R8, VT_BOOL, VT_BSTR,
// VT_VARIANT, VT_UNKNOWN or VT_DISPATCH elements, zero-filled (VT_EMPTY
// variants, NULL texts); any other type or dimension count gives NULL, as
// does an allocation the failure hook refuses.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Frees what the elements own (texts, variants, interfaces) and the array;
// DISP_E_ARRAYISLOCKED while its data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A deep copy: texts and variants copied, interfaces referenced again.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// rgIndices holds one index per dimension; outside the bounds
// DISP_E_BADINDEX. Get hands out a copy (a BSTR or VARIANT the caller
// frees, an interface with a reference); Put stores a copy, freeing the old.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

// ---- Connection points ----
#define CONNECT_E_NOCONNECTION ((HRESULT)0x80040200L)
#define CONNECT_E_ADVISELIMIT ((HRESULT)0x80040201L)
#define CONNECT_E_CANNOTCONNECT ((HRESULT)0x80040202L)

extern const IID IID_IConnectionPoint;
extern const IID IID_IEnumConnections;
// The sink interface of data-change advice; its methods are not offered here.
extern const IID IID_IAdviseSink;

typedef struct tagCONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
} CONNECTDATA;
static_assert(sizeof(CONNECTDATA) == 16);

struct IConnectionPoint;
struct IEnumConnectionPoints;
struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

extern const IID IID_IConnectionPointContainer;
extern const IID IID_IEnumConnectionPoints;

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

// ---- Data-change advice ----
typedef WORD CLIPFORMAT;
#define TYMED_NULL 0
#define TYMED_HGLOBAL 1
#define TYMED_FILE 2
#define TYMED_ISTREAM 4
#define TYMED_ISTORAGE 8
#define DVASPECT_CONTENT 1

// Known here only by name: a format may name a target device, advice a moniker.
struct tagDVTARGETDEVICE;
struct IMoniker;
struct IStorage;

typedef struct tagFORMATETC {
    CLIPFORMAT cfFormat;
    struct tagDVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
} FORMATETC, *LPFORMATETC;
static_assert(sizeof(FORMATETC) == 32);

typedef struct tagSTGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream* pstm;
        IStorage* pstg;
    };
    IUnknown* pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;
static_assert(sizeof(STGMEDIUM) == 24 && offsetof(STGMEDIUM, hGlobal) == 8);

// Frees what the medium holds: with pUnkForRelease set only that is released;
// otherwise a global block is freed, a stream or storage released, a file
// deleted and its CoTaskMem name freed. The medium becomes TYMED_NULL.
void ReleaseStgMedium(LPSTGMEDIUM pmedium);

struct IAdviseSink : IUnknown {
    virtual void OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
    virtual void OnViewChange(DWORD dwAspect, LONG lindex) = 0;
    virtual void OnRename(IMoniker* pmk) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;
};

// ---- Persistence ----
extern const IID IID_IPersist;
extern const IID IID_IPersistStream;
extern const IID IID_IPersistStreamInit;

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistStream : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
    virtual HRESULT InitNew() = 0;
};

// ---- Safety of scripted objects ----
extern const IID IID_IObjectSafety;
#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002

struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) = 0;
};

// ---- Class ids and ProgIDs ----
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal digits in either
// case) only; anything else E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// The braced text, or a ProgID looked up as CLSIDFromProgID does;
// CO_E_CLASSSTRING when neither.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
// The braced text in a CoTaskMemAlloc block the caller frees.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Class keys are read from HKEY_CURRENT_USER\Software\Classes first, then
// from HKEY_CLASSES_ROOT (a per-user registration hides the machine's).
// "<ProgID>\CLSID"; CO_E_CLASSSTRING when there is none or it is no class id.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// "CLSID\{clsid}\ProgID" in a CoTaskMemAlloc block; REGDB_E_CLASSNOTREG
// when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// Every call runs on the caller's thread (there are no apartments); a
// thread's first call answers S_OK, later ones S_FALSE, one asking the
// other model RPC_E_CHANGED_MODE. CoUninitialize undoes one successful
// call. Creating objects does not require it.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

#include "com/typeinfo.h"

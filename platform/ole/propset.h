// Property sets on plain files: StgOpenStorageEx gives a file's
// IPropertySetStorage, whose sets are IPropertyStorage objects of typed
// values by property id, with a dictionary of names. Each set is kept in its
// serialized form (byte order 0xFFFE, one section, Unicode code page 1200)
// in the extended attribute "user.plv.propset.{FMTID}" of the file, or in
// the sidecar "<file>:plv.propset.{FMTID}" where the file system takes no
// such attribute or the set does not fit one.
//
// Only direct simple sets: STGM_TRANSACTED and any flag but
// PROPSETFLAG_DEFAULT give STG_E_INVALIDFLAG. A change is written at once, so
// Commit has nothing left to write and Revert nothing to drop. The values
// are VT_I2, VT_I4, VT_UI4, VT_BOOL, VT_R8, VT_I8, VT_UI8, VT_FILETIME and
// VT_LPWSTR; others give STG_E_INVALIDPARAMETER. Nothing here lists sets or
// properties: both Enum methods and SetTimes answer E_NOTIMPL.
#pragma once

#include "ole32/ole32.h"

typedef GUID FMTID;
typedef const FMTID& REFFMTID;
typedef ULONG PROPID;

extern const FMTID FMTID_UserDefinedProperties;
extern const IID IID_IPropertySetStorage;
extern const IID IID_IPropertyStorage;

#define VT_FILETIME 64
#define VT_LPSTR 30
#define VT_LPWSTR 31

// Property ids: the dictionary and the code page are the set's own.
#define PID_DICTIONARY ((PROPID)0)
#define PID_CODEPAGE ((PROPID)1)
#define PID_FIRST_USABLE ((PROPID)2)
#define PID_ILLEGAL ((PROPID)0xFFFFFFFF)

#define PRSPEC_LPWSTR 0
#define PRSPEC_PROPID 1

#define PROPSETFLAG_DEFAULT 0

// The storage formats of StgOpenStorageEx.
#define STGFMT_STORAGE 0
#define STGFMT_FILE 3
#define STGFMT_ANY 4
#define STGFMT_DOCFILE 5

#define STG_E_INVALIDHEADER ((HRESULT)0x800300FBL)

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        SHORT iVal;
        LONG lVal;
        ULONG ulVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        VARIANT_BOOL boolVal;
        DOUBLE dblVal;
        FILETIME filetime;
        LPWSTR pwszVal;
        // Counted vectors are not kept; their shape gives the record its size.
        struct {
            ULONG cElems;
            PVOID pElems;
        } ca;
    };
} PROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 24 && offsetof(PROPVARIANT, lVal) == 8);

typedef struct tagPROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
} PROPSPEC;
static_assert(sizeof(PROPSPEC) == 16 && offsetof(PROPSPEC, propid) == 8);

typedef struct tagSTATPROPSETSTG {
    FMTID fmtid;
    CLSID clsid;
    DWORD grfFlags;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD dwOSVersion;
} STATPROPSETSTG;
static_assert(sizeof(STATPROPSETSTG) == 64);

struct IEnumSTATPROPSTG;
struct IEnumSTATPROPSETSTG;

inline void PropVariantInit(PROPVARIANT* pvar) { memset(pvar, 0, sizeof(PROPVARIANT)); }
// Frees a VT_LPWSTR's CoTaskMem text; the value becomes VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pvar);
HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);

struct IPropertyStorage : IUnknown {
    // A property that is not there reads as VT_EMPTY; S_FALSE when none is.
    // Texts are CoTaskMem blocks the caller frees (PropVariantClear).
    virtual HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) = 0;
    // All or nothing. A name not yet in the dictionary gets the first free
    // id from propidNameFirst on (2 or more, below 0x80000000).
    virtual HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                                  PROPID propidNameFirst) = 0;
    // The values go; their names stay in the dictionary.
    virtual HRESULT DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) = 0;
    // An id without a name gives NULL; S_FALSE when none has one.
    virtual HRESULT ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[]) = 0;
    // Names compare without regard to case; one that another id has, or
    // longer than 255 characters, gives STG_E_INVALIDPARAMETER.
    virtual HRESULT WritePropertyNames(ULONG cpropid, const PROPID rgpropid[], const LPOLESTR rglpwstrName[]) = 0;
    virtual HRESULT DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT Enum(IEnumSTATPROPSTG** ppenum) = 0;
    virtual HRESULT SetTimes(const FILETIME* pctime, const FILETIME* patime, const FILETIME* pmtime) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT Stat(STATPROPSETSTG* pstatpsstg) = 0;
};

struct IPropertySetStorage : IUnknown {
    // STGM_CREATE replaces a set that is there; without it such a set gives
    // STG_E_FILEALREADYEXISTS. One set is open once at a time
    // (STG_E_ACCESSDENIED for a second open of it).
    virtual HRESULT Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
                           IPropertyStorage** ppprstg) = 0;
    // STG_E_FILENOTFOUND when the file has no such set, STG_E_INVALIDHEADER
    // when what it holds is no property set.
    virtual HRESULT Open(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg) = 0;
    virtual HRESULT Delete(REFFMTID rfmtid) = 0;
    virtual HRESULT Enum(IEnumSTATPROPSETSTG** ppenum) = 0;
};

// STGFMT_FILE opens an existing plain file's property sets (riid
// IID_IPropertySetStorage): the file is held open with the mode's access
// and sharing, a writer or STGM_SHARE_EXCLUSIVE keeping other processes'
// openers out (STG_E_SHAREVIOLATION). STGFMT_STORAGE and STGFMT_DOCFILE
// open a compound file as StgOpenStorage does; STGFMT_ANY takes a compound
// file so and any other file as STGFMT_FILE. A file without a Linux file
// under it (one of the mount) gives STG_E_INVALIDFUNCTION.
HRESULT StgOpenStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs, void* pStgOptions,
                         void* pSecurityDescriptor, REFIID riid, void** ppObjectOpen);

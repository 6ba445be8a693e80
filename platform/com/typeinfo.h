// Type libraries. A module describes its interfaces in tables that the IDL
// generator (tools/idl/idlgen.py) writes and the module exports under
// WIN32_TYPELIB_SYMBOL, as a Windows module carries its type library as a
// resource; LoadTypeLib of the module's file reads them. The tables also
// hold, for each member of a dual interface, a routine that calls the
// member through the interface's own methods, so ITypeInfo::Invoke can
// coerce the arguments and make the call the way Automation does.
#pragma once

// Included at the end of com/com.h.

// ---- What the generator writes ----
// Parameter flags.
#define WIN32_PARAM_IN 0x1
#define WIN32_PARAM_OUT 0x2
#define WIN32_PARAM_RETVAL 0x4
#define WIN32_PARAM_OPTIONAL 0x8

typedef struct _WIN32_PARAM_INFO {
    LPCWSTR Name;
    // The declared type: an [out] parameter T* is VT_BYREF | T, a VARIANT
    // VT_VARIANT, an enum VT_I4.
    VARTYPE Type;
    WORD Flags;
} WIN32_PARAM_INFO;

// Calls one member: Args holds one VARIANT per parameter in declaration
// order, retval included, each of exactly the parameter's type (VT_BYREF
// ones point at the storage the member writes).
typedef HRESULT (*WIN32_MEMBER_CALL)(void* Interface, VARIANTARG* Args);

typedef struct _WIN32_MEMBER_INFO {
    DISPID Id;
    WORD InvokeKind;    // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF
    LPCWSTR Name;
    const WIN32_PARAM_INFO* Params;
    UINT ParamCount;
    WIN32_MEMBER_CALL Call;    // NULL for the members of a dispinterface
} WIN32_MEMBER_INFO;

typedef struct _WIN32_ENUM_VALUE {
    LPCWSTR Name;
    LONG Value;
} WIN32_ENUM_VALUE;

// Implemented-interface flags of a coclass.
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2

typedef enum tagTYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
} TYPEKIND;

typedef struct _WIN32_TYPE_INFO {
    TYPEKIND Kind;    // TKIND_DISPATCH for dual interfaces and dispinterfaces
    LPCWSTR Name;
    const GUID* Guid;    // NULL for an enum without uuid
    BOOL Dual;           // called through the vtable (members have Call)
    const WIN32_MEMBER_INFO* Members;
    UINT MemberCount;
    const WIN32_ENUM_VALUE* Values;
    UINT ValueCount;
    const GUID* const* Implemented;    // of a coclass: its interfaces
    const WORD* ImplementedFlags;
    UINT ImplementedCount;
    VARTYPE AliasOf;    // of a TKIND_ALIAS: the type it names
} WIN32_TYPE_INFO;

typedef struct _WIN32_TYPELIB_INFO {
    const GUID* LibId;
    LPCWSTR Name;
    LPCWSTR HelpString;
    WORD MajorVersion;
    WORD MinorVersion;
    const WIN32_TYPE_INFO* Types;
    UINT TypeCount;
} WIN32_TYPELIB_INFO;
#define WIN32_TYPELIB_SYMBOL "Win32ModuleTypeLib"

// ---- Type information ----
typedef LONG MEMBERID;
#define MEMBERID_NIL DISPID_UNKNOWN
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802BL)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801DL)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4AL)
#define TYPE_E_REGISTRYACCESS ((HRESULT)0x8002801CL)

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 } SYSKIND;
typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 } REGKIND;

#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FDISPATCHABLE 0x1000

// What is kept of a type description: the VARTYPE of a plain type.
typedef struct tagTYPEDESC {
    VARTYPE vt;
} TYPEDESC;

// What is kept of a type's attributes.
typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;    // of a TKIND_ALIAS
} TYPEATTR;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR;

extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;
struct ITypeLib;

struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    // The first name is a member's, the others that member's parameters
    // (their positions from 0); names compare ignoring case. An unknown
    // one gives DISP_E_UNKNOWNNAME and MEMBERID_NIL in its place.
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    // Calls the member on pvInstance, an interface pointer of this type
    // (a dual interface). Arguments come in reverse order, named ones
    // (named by parameter position, a property put's value by
    // DISPID_PROPERTYPUT) first. Each is coerced to its parameter's type
    // (VariantChangeType); an [out] parameter takes only a VT_BYREF of its
    // type. A missing [optional] VARIANT arrives as VT_ERROR
    // DISP_E_PARAMNOTFOUND. Errors: DISP_E_MEMBERNOTFOUND (no member of the
    // id for these flags), DISP_E_BADPARAMCOUNT (too many), DISP_E_PARAMNOTOPTIONAL
    // (a required one missing), DISP_E_PARAMNOTFOUND (a named argument
    // the member does not have), DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
    // with *puArgErr the rgvarg index of the argument. The member's own
    // failure is returned as it is.
    virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL: the type's own name.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
    // The member's name, then its parameters' names.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    // Of a coclass: the flags of an implemented interface and its type.
    virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT GetImplTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
    // index -1: the library's own name and help string.
    virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
};

// The type library of a module file (LoadLibraryW of the path); the module
// stays loaded while the library is referenced. TYPE_E_CANTLOADLIBRARY when
// the file cannot be loaded or carries no tables. LoadTypeLib registers
// nothing; LoadTypeLibEx with REGKIND_REGISTER also registers it.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// Writes under HKEY_CLASSES_ROOT "TypeLib\{libid}\<major>.<minor>" (the
// help string, else the name), its "FLAGS" ("0"), "0\win64" (szFullPath)
// and "HELPDIR" (szHelpDir, else the path's folder), and for each dual
// interface and dispinterface "Interface\{iid}" (the name) with
// "ProxyStubClsid32" and "TypeLib" (the libid, value "Version").
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Deletes the version's key (the library's when no version is left) and the
// interfaces' keys that name this library.
HRESULT UnRegisterTypeLib(const GUID& libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
// The registered library of this major version with the highest minor at
// least wVerMin (per-user registrations first), its path under "0" or the
// locale's hexadecimal number, "win64" or else "win32";
// TYPE_E_LIBNOTREGISTERED when none is.
HRESULT LoadRegTypeLib(const GUID& rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);

// IDispatch over type information, for objects that keep an ITypeInfo:
// GetIDsOfNames and Invoke of the type info with the checks of IDispatch
// (riid must be IID_NULL: DISP_E_UNKNOWNINTERFACE).
HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid);
HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                   VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr);

// What the generated fire helpers of a dispinterface call: Invoke of
// dispid (DISPATCH_METHOD) with Params on every sink connected to Point
// (asked for Diid, else IDispatch), each in turn; S_OK, or the first
// failure once every sink was called.
HRESULT Com_FireEvent(IConnectionPoint* Point, REFIID Diid, DISPID DispId, DISPPARAMS* Params);

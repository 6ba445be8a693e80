// Data transfer: data objects and their format enumerators, clipboard
// format numbers with the shell's format names, dropped file lists
// (CF_HDROP) and the shell's virtual-file descriptors. Data objects travel
// between processes rendered: each format's bytes as the medium held them.
#pragma once

#include "com/com.h"
#include "gdi/gdi.h"
#include "ole/idlist.h"
#include "ole32/ole32.h"

#include <vector>

extern const IID IID_IDataObject;
extern const IID IID_IEnumFORMATETC;

// ---- Formats ----
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_METAFILEPICT 3
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_PALETTE 9
#define CF_UNICODETEXT 13
#define CF_ENHMETAFILE 14
#define CF_HDROP 15
#define CF_LOCALE 16
#define CF_DIBV5 17

#define CFSTR_FILEDESCRIPTORA u"FileGroupDescriptor"
#define CFSTR_FILEDESCRIPTORW u"FileGroupDescriptorW"
#define CFSTR_FILECONTENTS u"FileContents"
#define CFSTR_SHELLIDLIST u"Shell IDList Array"
#define CFSTR_PREFERREDDROPEFFECT u"Preferred DropEffect"

// Clipboard formats and window messages share one table of names, as on
// Windows: the number of a name (0xC000 to 0xFFFF) is the same in every
// process, names compared ignoring case.
UINT RegisterClipboardFormatW(LPCWSTR lpszFormat);

// ---- Data objects ----
#define DATADIR_GET 1
#define DATADIR_SET 2
#define DVASPECT_THUMBNAIL 2
#define DVASPECT_ICON 4
#define DVASPECT_DOCPRINT 8
#define TYMED_GDI 16

#define OLE_E_ADVISENOTSUPPORTED ((HRESULT)0x80040003L)
#define DV_E_FORMATETC ((HRESULT)0x80040064L)
#define DATA_E_FORMATETC DV_E_FORMATETC
#define DV_E_DVTARGETDEVICE ((HRESULT)0x80040065L)
#define DV_E_STGMEDIUM ((HRESULT)0x80040066L)
#define DV_E_LINDEX ((HRESULT)0x80040068L)
#define DV_E_TYMED ((HRESULT)0x80040069L)
#define DV_E_CLIPFORMAT ((HRESULT)0x8004006AL)
#define DV_E_DVASPECT ((HRESULT)0x8004006BL)
#define DATA_S_SAMEFORMATETC ((HRESULT)0x00040130L)

typedef struct tagDVTARGETDEVICE {
    DWORD tdSize;    // of the whole record
    WORD tdDriverNameOffset;
    WORD tdDeviceNameOffset;
    WORD tdPortNameOffset;
    WORD tdExtDevmodeOffset;
    BYTE tdData[1];
} DVTARGETDEVICE;

struct IEnumFORMATETC : IUnknown {
    virtual HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFORMATETC** ppenum) = 0;
};

// Known here by name only: data objects of this platform offer no advice.
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
    virtual HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* pformatetc) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
    virtual HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
    virtual HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
    virtual HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT DUnadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
};
typedef IDataObject* LPDATAOBJECT;

// An enumerator over copies of the formats (target devices copied too);
// clones keep their own position.
HRESULT SHCreateStdEnumFmtEtc(UINT cfmt, const FORMATETC afmt[], IEnumFORMATETC** ppenumFormatEtc);

// A data object that holds what is set on it: SetData keeps a copy of the
// medium's bytes (global memory, stream or storage) under its format and
// index, GetData hands out a new copy in global memory or a stream (a
// storage as a storage), and EnumFormatEtc lists what it holds. Only an
// object without folder and items is offered (E_INVALIDARG otherwise), and
// no inner object.
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef const PCUITEMID_CHILD* PCUITEMID_CHILD_ARRAY;
HRESULT SHCreateDataObject(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                           IDataObject* pdtInner, REFIID riid, void** ppv);

// ---- Dropped files ----
typedef struct HDROP__* HDROP;

// CF_HDROP's global memory: this header, then at pFiles the names, each
// ending in a zero character, and an empty name after the last.
typedef struct _DROPFILES {
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;    // UTF-16 names, else in the ANSI code page
} DROPFILES, *LPDROPFILES;
static_assert(sizeof(DROPFILES) == 20 && offsetof(DROPFILES, pt) == 4 && offsetof(DROPFILES, fWide) == 16);

// iFile 0xFFFFFFFF gives the number of names; otherwise the name's length
// in characters (without the terminator) when lpszFile is NULL, else the
// characters copied (cut at cch - 1, terminated). A list whose header,
// offset or names do not fit in the block, or without its final empty
// name, is refused whole: 0 with ERROR_INVALID_DATA.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
// The window takes dropped files (WS_EX_ACCEPTFILES) or no longer does.
void DragAcceptFiles(HWND hWnd, BOOL fAccept);
// Frees the list a WM_DROPFILES handed over.
void DragFinish(HDROP hDrop);

// ---- Virtual files ----
#define FD_CLSID 0x00000001
#define FD_SIZEPOINT 0x00000002
#define FD_ATTRIBUTES 0x00000004
#define FD_CREATETIME 0x00000008
#define FD_ACCESSTIME 0x00000010
#define FD_WRITESTIME 0x00000020
#define FD_FILESIZE 0x00000040
#define FD_PROGRESSUI 0x00004000
#define FD_LINKUI 0x00008000
#define FD_UNICODE 0x80000000

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;

typedef struct _FILEDESCRIPTORA {
    DWORD dwFlags;
    CLSID clsid;
    SIZEL sizel;
    POINTL pointl;
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    CHAR cFileName[MAX_PATH];
} FILEDESCRIPTORA;
static_assert(sizeof(FILEDESCRIPTORA) == 332 && offsetof(FILEDESCRIPTORA, dwFileAttributes) == 36 &&
              offsetof(FILEDESCRIPTORA, ftCreationTime) == 40 && offsetof(FILEDESCRIPTORA, nFileSizeLow) == 68 &&
              offsetof(FILEDESCRIPTORA, cFileName) == 72);

typedef struct _FILEDESCRIPTORW {
    DWORD dwFlags;
    CLSID clsid;
    SIZEL sizel;
    POINTL pointl;
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    WCHAR cFileName[MAX_PATH];
} FILEDESCRIPTORW;
static_assert(sizeof(FILEDESCRIPTORW) == 592 && offsetof(FILEDESCRIPTORW, dwFileAttributes) == 36 &&
              offsetof(FILEDESCRIPTORW, ftCreationTime) == 40 && offsetof(FILEDESCRIPTORW, nFileSizeLow) == 68 &&
              offsetof(FILEDESCRIPTORW, cFileName) == 72);

// "FileGroupDescriptor" and "FileGroupDescriptorW": a count, then that many
// records: 4 + 332 * n and 4 + 592 * n bytes.
typedef struct _FILEGROUPDESCRIPTORA {
    UINT cItems;
    FILEDESCRIPTORA fgd[1];
} FILEGROUPDESCRIPTORA;
static_assert(sizeof(FILEGROUPDESCRIPTORA) == 4 + 332 && offsetof(FILEGROUPDESCRIPTORA, fgd) == 4);

typedef struct _FILEGROUPDESCRIPTORW {
    UINT cItems;
    FILEDESCRIPTORW fgd[1];
} FILEGROUPDESCRIPTORW;
static_assert(sizeof(FILEGROUPDESCRIPTORW) == 4 + 592 && offsetof(FILEGROUPDESCRIPTORW, fgd) == 4);

// The item count of a descriptor block, checked against the block's size;
// false (ERROR_INVALID_DATA) for a block too small for its count.
bool Ole_FileGroupCount(HGLOBAL hGlobal, bool Wide, UINT& Count);
bool Ole_FileGroupCount(const BYTE* Data, size_t Size, bool Wide, UINT& Count);

// ---- Rendered data ----
// One format of a data object as bytes: the medium it came in (global
// memory, stream or storage, the storage as a compound file).
struct OleRenderedFormat {
    CLIPFORMAT Format = 0;
    LONG Index = -1;
    DWORD Tymed = TYMED_HGLOBAL;
    std::vector<BYTE> Bytes;
};

// Moveable global memory holding a copy of the bytes; NULL when out of memory.
HGLOBAL Ole_GlobalOf(const std::vector<BYTE>& Bytes);
// The bytes of a medium; DV_E_TYMED for one that is none of the three.
HRESULT Ole_RenderMedium(const STGMEDIUM& Medium, OleRenderedFormat& Rendered);
// Every format the object enumerates in the content aspect, each in the
// first of global memory, stream and storage it offers. "FileContents" is
// rendered for each index that the object's descriptor counts (the wide
// one first); formats the object cannot give now are left out.
HRESULT Ole_RenderDataObject(IDataObject* Object, std::vector<OleRenderedFormat>& Formats);
// A data object holding the formats, as SHCreateDataObject makes them.
HRESULT Ole_CreateRenderedDataObject(std::vector<OleRenderedFormat> Formats, IDataObject** Object);
// The formats as one block and back; Unpack refuses a block whose counts or
// lengths do not fit it.
std::vector<BYTE> Ole_PackRendered(const std::vector<OleRenderedFormat>& Formats);
bool Ole_UnpackRendered(const BYTE* Data, size_t Size, std::vector<OleRenderedFormat>& Formats);

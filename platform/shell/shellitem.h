// Shell items: an object for one item of the namespace, named by its
// absolute id list, that tells its names, its parent and its attributes.
#pragma once

#include "shell/namespace.h"

#define MK_E_NOOBJECT ((HRESULT)0x800401E5L)

extern const IID IID_IShellItem;
// The item's folder, as BindToHandler gives it.
extern const GUID BHID_SFObject;

typedef ULONG SFGAOF;
typedef enum _SIGDN {
    SIGDN_NORMALDISPLAY = 0x00000000,
    SIGDN_PARENTRELATIVEPARSING = (int)0x80018001,
    SIGDN_DESKTOPABSOLUTEPARSING = (int)0x80028000,
    SIGDN_FILESYSPATH = (int)0x80058000,
} SIGDN;
typedef DWORD SICHINTF;
#define SICHINT_DISPLAY 0x00000000
#define SICHINT_CANONICAL 0x10000000

struct IShellItem : IUnknown {
    // BHID_SFObject: the item's own folder (E_NOINTERFACE for a file);
    // another handler is not there (MK_E_NOOBJECT).
    virtual HRESULT BindToHandler(void* pbc, const GUID& bhid, REFIID riid, void** ppv) = 0;
    // MK_E_NOOBJECT for the desktop.
    virtual HRESULT GetParent(IShellItem** ppsi) = 0;
    // A CoTaskMemAlloc text; SIGDN_FILESYSPATH of an item without a path
    // is E_INVALIDARG.
    virtual HRESULT GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) = 0;
    // The asked-for attributes the item has; S_OK when it has all of them,
    // else S_FALSE.
    virtual HRESULT GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) = 0;
    // *piOrder below, at or above zero as the desktop orders the two lists;
    // S_OK when they are the same item, else S_FALSE.
    virtual HRESULT Compare(IShellItem* psi, SICHINTF hint, int* piOrder) = 0;
};

// A property of an item, named by its format id and number.
typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;
// The item's desktop-absolute parsing name (its path for a file-system item).
extern const PROPERTYKEY PKEY_ParsingPath;

extern const IID IID_IShellItem2;
// The shell item with its properties; only the parsing path is known here.
struct IShellItem2 : IShellItem {
    // A CoTaskMemAlloc text; E_INVALIDARG for another property.
    virtual HRESULT GetString(REFPROPERTYKEY key, LPWSTR* ppsz) = 0;
};

// An item of a copy of the list.
HRESULT SHCreateItemFromIDList(PCIDLIST_ABSOLUTE pidl, REFIID riid, void** ppv);
// An item of a name that SHParseDisplayName takes (its errors).
HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, void* pbc, REFIID riid, void** ppv);
// The item named pszItem in the known folder (the folder itself for NULL or
// ""); the known folder's errors, or the parse's for a name not there.
HRESULT SHCreateItemInKnownFolder(REFKNOWNFOLDERID kfid, DWORD dwKFFlags, LPCWSTR pszItem, REFIID riid, void** ppv);
// The absolute list an item stands for (IPersistIDList's answer), a copy of
// the shell allocator's; E_INVALIDARG for an object that is no shell item of
// this namespace.
HRESULT SHGetIDListFromObject(IUnknown* punk, LPITEMIDLIST* ppidl);

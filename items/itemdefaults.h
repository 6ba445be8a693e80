// The default-property templates' process-wide state: what the last
// SaveDefaultProps with masks switched on, for the item operations that
// create or upload an item.
#pragma once

#include "msxml/msxml.h"
#include "support/lvsupcore.h"

struct LvDefaultPropsState {
    DWORD GlobalFlags;      // the GlobalFlags value before the save
    DWORD Remembered;       // non-zero: a save is remembered
    WCHAR StoreName[40];    // at most 39 characters and the NUL
    DWORD CoreMask;
    DWORD ClassMask;
};

// A copy of the remembered state, taken under its lock.
LvDefaultPropsState LvDefaultPropsState_Get();
// Forgets the remembered state (tests, and the item operations once used).
void LvDefaultPropsState_Clear();

// GlobalFlags bit 0x1: default properties are active.
constexpr DWORD GlobalFlagDefaultProps = 0x1;
// GlobalFlags of the LvOstra settings: the configuration object's, else the
// registry value "GlobalFlags" of the client key's "LvOstra\Settings".
DWORD LvGetOstraGlobalFlags();

// Loads an XML file into a new DOMDocument through a file stream: the
// load's HRESULT, the document on S_OK; S_FALSE and result -210 when the
// file cannot be opened.
HRESULT LvLoadXmlFromFile(const WCHAR* path, IXMLDOMDocument** document, LONG* result);

class CItemObj;
// Whether the schema's "entityowner" entry may be written: S_OK with
// writable set; S_FALSE, writable unchanged, without the entry or a schema.
HRESULT LvHasEntityOwner(CItemObj* item, bool* writable);

// The schema's default of "max_versions" written as the item's
// max_versions: HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) without a
// default, E_INVALIDARG without the entry, E_FAIL without a schema.
HRESULT GetMaxVersionsDefault(CItemObj* item);

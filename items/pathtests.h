// Small helpers the item operations share: tests on local and UNC paths,
// two property setters of the mail conversion, and the server-version gate
// of the upload and download helpers.
#pragma once

#include "items/itemobj.h"

struct IGatewayHandler;

// "\", a drive root "X:\", or "\\server\" (the first "\" after the server
// name is the last character): non-zero; else 0.
int LvIsRootPath(const WCHAR* path);
// 0 without a leading "\\"; 3 for "\\server"; 2 for "\\server\share"; 1
// for anything deeper.
int LvUncPathDepth(const WCHAR* path);
// 1 when the path names an existing folder (a share whose contents can be
// listed counts), else 0; a last element with a wildcard never does.
int LvIsFolderPath(const WCHAR* path);
// 1 when the path names an existing file; a root, a last element with a
// wildcard, a dot entry or a folder gives 0.
int LvFileExists(const WCHAR* path);
// 0 with flag 1 for a server of version 3.0 or above, 0 with flag 0 below
// it or when the item forces old-server behaviour; E_FAIL without a handler
// or a version.
HRESULT LvServerVersionAtLeast3(IGatewayHandler* handler, CItemObj* item, int* flag);

// The mail conversion's setters: the importance level
// as the integer custom property "xps_0x00170003"; one value per line
// of the text into the schema property of that name (E_FAIL without it).
HRESULT SetMailImportance(CItemObj* item, LONG level);

HRESULT SetMultiValueText(CItemObj* item, const WCHAR* propertyName, const WCHAR* text);

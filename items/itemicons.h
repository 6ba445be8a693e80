// The icon, or an icon index, of a server item and of a file type, from an
// item's packed record alone. Icons are copies of the library's own icon
// resources (from the satellite when one is loaded), of the registry's
// file-type icons or of the shell's; callers destroy them. Exported by the
// module by name; the index functions and the extension lookup share one
// module-wide buffer, so one thread calls them at a time.
#pragma once

#include "com/com.h"
#include "gdi/gdi.h"

// The table's indexes: 34 closed forms, each open form 34 above it.
constexpr int IconKinds = 34;
constexpr int IconClientRoot = 0;
constexpr int IconCollection = 2;
constexpr int IconDocument = 3;
constexpr int IconOtherTypes = 13;
constexpr int IconAssociatedCollection = 15;
constexpr int IconMailMessage = 30;
// The resource icons a file type without an icon of its own gets.
constexpr WORD IconFileTypeLarge = 5024;
constexpr WORD IconFileTypeSmall = 5025;

// A copy of one of the library's icon resources at the size; NULL for none.
HICON LvResourceIcon(WORD id, int size);
// The resource ids of an index's large and small icons (0 to 67).
void LvIconResources(int index, WORD* large, WORD* small);
// The 32-bit sum of the lower-cased extension's UTF-16 bytes, byte i of
// the text added into byte i mod 4.
DWORD LvExtensionChecksum(const WCHAR* extension);

WIN32_EXPORT HRESULT GetLvxItemIconIndex(BYTE* block, LONG open, LONG* index);
// 1 when a document's file icon was missing and the generic one was given.
WIN32_EXPORT HRESULT LoadLvxItemIcon(BYTE* block, LONG open, HICON* large, HICON* small, LONG* index);
WIN32_EXPORT HRESULT GetLvxFileIconIndex(BYTE* block, LONG* index);
// 0 on success, 1 otherwise.
WIN32_EXPORT HRESULT LoadLvxFileIcon(BYTE* block, HICON* large, HICON* small);
// 1 with icons for a registered extension or class name, 0 when the name
// is not registered.
WIN32_EXPORT int ExtractIconFor(const WCHAR* name, HICON* large, HICON* small);

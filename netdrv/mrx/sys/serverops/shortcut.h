// The text of the virtual ".url" file that stands for a URL object in a
// listing: an Internet shortcut to the object's page on the server.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"

// User flag: shortcuts name the server map they were listed from.
constexpr ULONG PLV_USER_MAP_IN_SHORTCUTS = 0x4000000;

// "[InternetShortcut]" with the URL of the object's page (the map's server
// address, "lvweb/View/" and Handle), and the icon of the handle's class
// from the icon file when one is configured; Out is replaced.
// STATUS_INVALID_PARAMETER without Out or without a map to build the URL
// from, STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvBuildInternetShortcut(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, AString* Out);
// The length of that text; 0 when it cannot be built.
ULONG PlvBuildInternetShortcutForItem(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle);

// The folders that exist on no server (the product root, the further places
// and the web check-outs made through the browser) as fixed directory
// entries of the device state, and the generated desktop.ini texts that give
// certain folders an icon of the shell extension and an info tip. Built once
// at driver entry, read without a lock afterwards, freed at unload.
#pragma once

#include "nt/nt.h"

struct PlvDeviceState;

// Slots of PlvDeviceState::SpecialEntries.
enum PlvSpecialEntry {
    PlvSpecialEntry_ProductRoot,
    PlvSpecialEntry_FurtherPlaces,
    PlvSpecialEntry_WebCheckouts,
    PlvSpecialEntry_Count
};

// One generated desktop.ini: its directory-entry values and its content.
struct PlvDesktopIniFile {
    WCHAR LongName[40];
    WCHAR ShortName[14];
    ULONG Attributes;       // read-only, hidden
    TIME_FIELDS Time;
    PCHAR Text;             // narrow, NUL-terminated; NULL: no such file
};

// The kinds of folder that get one, with the icon index of each.
enum PlvDesktopIni {
    PlvDesktopIni_PersonalCollection,   // icon 3
    PlvDesktopIni_Shortcuts,            // 122: shortcuts to mapped and homeless collections
    PlvDesktopIni_Workspace,            // 121
    PlvDesktopIni_WebCheckouts,         // 134
    PlvDesktopIni_Count
};
extern PlvDesktopIniFile PlvDesktopIniFiles[PlvDesktopIni_Count];

// Builds the three entries into the device state; STATUS_INSUFFICIENT_RESOURCES
// when one cannot be allocated (the entries built so far stay).
NTSTATUS Config_BuildSpecialEntries(PlvDeviceState* State);
// Replaces the template's text: "[.ShellClassInfo]", "IconFile=" with
// PlvIconFile (when one is configured), "IconIndex=-" with the index (a
// resource id of the icon file), "InfoTip=" with the tip in UTF-8, each line
// ending in CR LF. STATUS_INSUFFICIENT_RESOURCES (the text stays NULL).
NTSTATUS Config_FormatDesktopIni(PlvDesktopIniFile* Template, ULONG IconIndex, PCWSTR InfoTip);
// Frees the text; Text becomes NULL.
void Config_FreeDesktopIni(PlvDesktopIniFile* Template);

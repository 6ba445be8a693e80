// The go-to-URL history carried over an uninstall: the addresses and their
// titles as "gotourl.xml" in LVDriveUninstall of the temporary folder, the
// screenshots as copies in LVDriveUninstall\Saved\GotoUrl. The file is
// outside input when it is read back: a text that could make an address
// or a screenshot path do something else is refused or cleaned.
#pragma once

#include "console/eventlogger.h"

#include <string>

class GotoUrlMaps {
public:
    // S_OK; S_FALSE when the history is empty (no file written);
    // HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) when LVDriveUninstall cannot
    // be made.
    static HRESULT Export(ProtoEventLogger& Log);
    // S_OK; E_UNEXPECTED without LVDriveUninstall (the registry untouched);
    // E_ACCESSDENIED when the file cannot be read; E_FAIL without urlmaps.
    static HRESULT Import(ProtoEventLogger& Log);
};

// The address as a file name, ".bmp" appended: FileName_Sanitize's rule.
std::u16string GotoUrlScreenshotName(const std::u16string& Address);
// The screenshots' folder, "GotoUrl" of the client's cache folder without a
// trailing backslash; empty when the cache folder is not known.
std::u16string GotoUrlScreenshotFolder();

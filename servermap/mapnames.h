// The naming rules of a new map: its address split into parts, and the
// default server name, title and work-folder name made from them.
#pragma once

#include "com/com.h"

#include <string>

struct MapAddressRecord {
    std::u16string Address;    // in
    std::u16string UserName;    // in
    // ParseServerAddress
    std::u16string Scheme;
    std::u16string Host;
    DWORD Port = 0;    // the scheme's default when the address names none
    std::u16string Path;
    // MakeDefaultMapNames
    std::u16string ServerName;
    std::u16string Title;
    std::u16string WipDir;
};

// Splits "scheme://host[:port][/path]"; 0 without "://", host or a valid
// port, else non-zero.
int ParseServerAddress(MapAddressRecord& record);
// Parses the address (flags bit 0) or takes the parts as they are, then
// makes the names: server name and title are the host, the work-folder
// name the host and, when there is one, "-" and the user name, with every
// character that a file name cannot hold replaced by '_'. 0 when the
// address does not parse or gives no host.
int MakeDefaultMapNames(MapAddressRecord& record, DWORD flags);

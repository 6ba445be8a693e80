// The path under which the drive shows a server object known by its handle
// and its server's name: the map's drive letter (or its share), the titles
// of the object's ancestors, its own title and, for a document, its file
// name. An object whose top-level folder is not in the share root is shown
// through the share's "(Mehr Umgebungen)" folder, which the driver is told
// of first.
#pragma once

#include "win32/win32.h"

#include <string>

// 0 and the path; E_INVALIDARG for an empty handle or an unknown server,
// 0x80070002 for an object the server no longer has, E_ACCESSDENIED when
// the server refuses the logon or the lineage, E_ABORT when the logon was
// cancelled, E_UNEXPECTED or E_FAIL for other failures. The tail (may be
// NULL) ends the path of a document; a container's path has none.
HRESULT ResolveServerPath(const WCHAR* handle, const WCHAR* serverName, const WCHAR* tail, std::u16string& path);

// The folder of the share through which objects outside its root are shown.
extern const WCHAR MorePlacesFolder[];

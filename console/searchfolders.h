// A folder of the mounted drive as a search's scope: the drive tells the
// server object behind each folder through its file id.
#pragma once

#include "lvservermap.h"

#include <string>

// The map's share: "Home" when its FolderType is below 2, else the class
// of the FolderType and the map's FolderHandle ("Collection-12"). A BSTR
// of the caller's; NULL when there is no memory.
BSTR GetServerShareName(IServer* server);
// "\\PLV@<map>\<share>": S_OK, or E_OUTOFMEMORY.
HRESULT BuildServerUncPath(IServer* server, std::u16string& text);
// The handle text ("Collection-20") of the folder at path: a UNC or drive
// path as it is, any other below the map's share. E_INVALIDARG for a path
// shorter than 2 characters, ERROR_PATH_NOT_FOUND (as HRESULT) for a file
// or a folder that is no server folder, else the failure of the open or of
// reading the folder's id.
HRESULT FolderPathToHandle(IServer* server, const std::u16string& path, std::u16string& handle);

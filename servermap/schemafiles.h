// The class-schema cache files of a server: one file per class of its
// schema in the client's cache folder, "SCHEMA-<server id>-<class>.dat"
// (support/schemafilename.h, which the item library reads them by), holding
// the class item's packed record and nothing else, with the class's label
// as the named property "Class Label" of the file's user-defined property
// set. Each routine opens, works and closes; none keeps a file open.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

#include <functional>

// The gateway's status codes of the writer.
constexpr LONG LVOSTR_E_CREATEFILE = -211;
constexpr LONG LVOSTR_E_WRITEDATA = -213;
constexpr LONG LVOSTR_E_BADDIR = -220;
constexpr LONG LVOSTR_E_DATACORRUPTED = -232;

// Path buffers hold 259 characters and the terminator.
constexpr int SchemaCachePathChars = 260;
// Files of a server whose schema is held complete.
constexpr int SchemaCacheCompleteCount = 6;

// The cache folder, a backslash and the file name of the class ("*": the
// search pattern of all the server's files); FALSE without a cache folder
// or when the path would pass 259 characters.
BOOL SchemaCache_FilePath(LONG serverId, const WCHAR* className, WCHAR (&path)[SchemaCachePathChars]);
// The server's HostServer when it can be read and is not 0, else its
// InstanceId: a map of a folder of another map shares its host's files.
LONG SchemaCache_ServerId(IDispatch* server);
BOOL SchemaCache_ServerFilePath(IDispatch* server, const WCHAR* className, WCHAR (&path)[SchemaCachePathChars]);
// At least six files of the server's pattern.
BOOL SchemaCache_IsComplete(IDispatch* server);
// The newest last-write time of the files of the server's InstanceId, in
// seconds since 1970; 0 for none.
DWORD SchemaCache_NewestTime(IDispatch* server);
void SchemaCache_DeleteServerFiles(LONG serverId);
// Writes the file of a class from its item object (GetPropStruct) and its
// label (custom property "Class Label"): 0, LVOSTR_E_BADDIR without a path,
// LVOSTR_E_CREATEFILE, LVOSTR_E_DATACORRUPTED for no usable record,
// LVOSTR_E_WRITEDATA. A label that cannot be stored leaves the file
// without one and the result 0.
LONG SchemaCache_WriteClass(IDispatch* server, const WCHAR* className, IDispatch* classItem);
// TRUE when "Class Label" was read and is not empty; label is set whenever
// it was read.
BOOL SchemaCache_ReadClassLabel(const WCHAR* path, WString& label);
// The text between the last '-' and the last '.'; FALSE when one is
// missing or nothing lies between them.
BOOL SchemaCache_ClassNameFromFileName(const WCHAR* fileName, WString& className);
// Calls found with the path and the name of each file of the server's
// pattern ("*"), in the order the folder lists them.
void SchemaCache_EachServerFile(IDispatch* server, const std::function<void(const WCHAR* path, const WCHAR* name)>& found);
// The class record of a file as a byte array: as many bytes as its leading
// size word says, then four zero bytes. NULL when the file cannot be read
// whole, or holds no size word, or one beyond the bytes read.
SAFEARRAY* SchemaCache_ReadClassRecord(const WCHAR* path);

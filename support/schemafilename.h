// The name of a class-schema cache file, "SCHEMA-<server id>-<class>.dat",
// as the server-map library writes it and the item library looks it up.
// The class name comes from the server, so before it becomes part of a file
// name it is made one safe component (support/safepath.h: no separator, no
// character a file name may not hold, no device name) and every run of
// dots is replaced too: the file stays in the cache folder whatever the
// server names its classes.
#pragma once

#include "support/wstring.h"

// The file name of a server's class; a NULL class gives the search pattern
// of all the server's files. 0 when the name cannot be stored.
int SchemaCacheFileName(LONG serverId, const WCHAR* className, WString& name);
// The class name as it stands in the file name.
int SchemaCacheSafeClassName(const WCHAR* className, WString& name);

// The registry path of one server map under the client key, the logon-mode
// test and the helpers of byte-array values.
#pragma once

#include "com/com.h"

#include <string>

// "LvKvt\Servers\Server<n>[\<subkey>]" for map indexes 0 to 128,
// "LvKvt\Servers\TempServer[\<subkey>]" for 255, none for the others. The
// index is the low byte of the map index given.
class ServerMapKeyPath {
public:
    ServerMapKeyPath(DWORD mapIndex, const WCHAR* subKey);
    bool HasPath() const { return !Path.empty(); }

    std::u16string Path;
    DWORD Value = 0;
    DWORD Index;
};

// Removes the temporary server entry (map index 255) with its sub-keys.
void DeleteTempServerEntry();

bool IsLogonMode4Or5();

void ByteArrayValue_Clear(VARIANT& value);
HRESULT ByteArrayValue_Assign(VARIANT& value, const BYTE* bytes, ULONG count);
HRESULT ByteArrayValue_CopyOut(const VARIANT& value, VARIANT* out);

// The ":LumavaultMap" stream a local file may carry: the server object it
// belongs to, in an XML form (a mapInfo element) or a short two-line form
// ("LVServer=...", "LVHandle=..."). ReadMapStream turns either into a
// MapFileInfo with its packed MapInfoRecord.
#pragma once

#include "support/filenamestring.h"
#include "support/wstring.h"

#include <vector>

// MapInfoRecord: one block, little-endian, strings UTF-8 with one NUL each.
namespace MapInfoRecord {
constexpr size_t TotalSize = 0;        // u32
constexpr size_t StateFlags = 4;       // u16
constexpr size_t SaveCount = 6;        // u16
constexpr size_t ServerMapId = 8;      // u32
constexpr size_t ProcessId = 12;       // u32
constexpr size_t ParentSecond = 16;    // u32, the number after the parent attribute's ':'
constexpr size_t ParentFirst = 20;     // u32, the number before it
// Packed strings {u16 length in bytes, u16 offset from the string area}.
constexpr size_t ProcessName = 24;
constexpr size_t WorkPath = 28;
constexpr size_t Handle = 32;
constexpr size_t Title = 36;
constexpr size_t ServerPath = 40;
constexpr size_t StringArea = 44;
// The header, five NULs and four spare zero bytes.
constexpr size_t Overhead = 53;
}  // namespace MapInfoRecord

// A stream longer than this is refused rather than read in part.
constexpr DWORD MapStreamMaxBytes = 1024 * 1024;

class MapFileInfo {
public:
    MapFileInfo();
    MapFileInfo(const MapFileInfo&) = delete;
    MapFileInfo& operator=(const MapFileInfo&) = delete;

    // A packed string of the record ("" without a record).
    std::string RecordString(size_t field) const;
    ULONG RecordU32(size_t field) const;
    USHORT RecordU16(size_t field) const;

    WString serverMapName;
    TFilenameString path;
    std::vector<BYTE> record;    // empty until a form was parsed
    BY_HANDLE_FILE_INFORMATION fileInfo;
    ULONG flags;    // MapFileOfflineAvailable
};

constexpr ULONG MapFileOfflineAvailable = 0x2;

// 1 when a form was parsed and the record built, else 0. A stream over
// MapStreamMaxBytes, or one with a string over 65535 bytes, gives 0.
int ReadMapStream(const WCHAR* filePath, MapFileInfo& info);

// The gateway's trace of its HTTP work: one file per program start (or per
// thread with CanAppendToLog) in the "Gateway" folder under the log folder,
// written only while the CanLog option is on. Every text passes the secret
// mask before it is written.
#pragma once

#include "support/fileholder.h"
#include "support/wstring.h"

#include <mutex>
#include <string>

class GatewayOptions;

// One append of bytes to a file, made when missing; 1, or 0 when it cannot
// be opened or written.
int GatewayFile_Append(const WCHAR* path, const std::string& bytes);

class GatewayLog {
public:
    GatewayLog() : m_alternateFolder(FALSE), m_enabled(FALSE), m_options(NULL) { m_fileName[0] = 0; }
    GatewayLog(const GatewayLog&) = delete;
    GatewayLog& operator=(const GatewayLog&) = delete;

    // Binds the options and opens the log in the driver's log folder; it
    // writes when that worked and CanLog is on (read again). The file kept
    // open from before is closed.
    void Init(GatewayOptions* options);
    // 0 when a file name is set, 1 when logging stays off (an empty folder
    // turns it off), E_FAIL when the Gateway folder cannot be made. A
    // folder given is remembered as AltLogFolder and switches logging on.
    HRESULT Open(const WCHAR* folder);
    // AltLogFolder when the folder came from there, else the driver's
    // LogFolder; 1 when found.
    int GetLogFolder(WCHAR* out, DWORD capacity) const;

    BOOL IsEnabled() const { return m_enabled; }
    // The file this thread writes to (its own with CanAppendToLog).
    void GetFileName(WString& out) const;

    // One append of the masked text: 1, or 0 when the file cannot be opened.
    int WriteLine(const char* text, BOOL lineEnd, BOOL timeStamp);
    int Write(const char* text, BOOL lineEnd, BOOL timeStamp);
    int WriteW(const WCHAR* text, BOOL lineEnd);
    void Printf(const char* format, ...);
    void PrintfNoTime(const char* format, ...);
    void PrintfRaw(const char* format, ...);
    void PrintfW(const WCHAR* format, ...);
    void PrintfWNoTime(const WCHAR* format, ...);
    void PrintfWRaw(const WCHAR* format, ...);
    // The sizes of a body's compression; all ones marks the side that failed.
    void LogCompression(ULONGLONG expandedSize, ULONGLONG packedSize);

private:
    int Append(const WString& path, const std::string& bytes);
    BOOL KeptFileIsNamed(const WString& path) const;
    void WriteFormatted(BOOL lineEnd, BOOL timeStamp, const char* format, va_list arguments);
    void WriteFormattedW(BOOL lineEnd, BOOL timeStamp, const WCHAR* format, va_list arguments);

    WCHAR m_fileName[260];
    BOOL m_alternateFolder;
    BOOL m_enabled;
    GatewayOptions* m_options;    // not owned
    // The file last written stays open for the next line as long as it is
    // still the file of its name: a line costs one write instead of an open
    // and a close, and a log another program moved or deleted meanwhile is
    // made again at its name as before.
    std::mutex m_fileLock;
    LvFileHandle m_file;
    WString m_filePath;     // the name it was opened by
    WString m_fileFinal;    // its final path then
};

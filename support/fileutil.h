// Small file-system helpers: local and UNC path tests, extensions,
// temporary names, the file extension of a MIME type, and CMyFile.
#pragma once

#include "support/wstring.h"

BOOL Path_IsRoot(const WCHAR* path);
BOOL Path_HasWildcard(const WCHAR* path);
// 0 for a path that is not UNC; 3 for a server, 2 for a share, 1 deeper.
int Path_UncDepth(const WCHAR* path);
// TRUE for a path that names an existing file: roots, folders, missing
// paths and a last part with "*" or "?" give FALSE.
BOOL File_Exists(const WCHAR* path);
inline BOOL File_HasEntries(const WCHAR* path) { return File_Exists(path); }
// The text after the last backslash, the whole text when there is none.
const WCHAR* Path_FileName(const WCHAR* path);
// In place: every character up to the space and each of : \ / * ? " < > |
// becomes "_", and so does a final "."; NULL is ignored.
void FileName_Sanitize(WCHAR* name);

// A text made a valid file name by FileName_Sanitize.
class UnderscoredStringW : public WString {
public:
    explicit UnderscoredStringW(const WCHAR* text = NULL) { AssignUnderscored(text); }

    // 0 when no memory.
    int AssignUnderscored(const WCHAR* text)
    {
        if (!Assign(text))
            return 0;
        FileName_Sanitize(m_text);
        return 1;
    }
};
// Drops one trailing backslash unless the path is a drive root (C:\) or a
// server root (\\server\); 1 when it dropped one.
int Path_StripTrailingBackslash(WCHAR* path);
// The full form of a path ('/' as '\', "." and ".." resolved, relative
// forms completed from the current directory); FALSE when it does not fit.
BOOL Path_Canonical(const WCHAR* path, WCHAR* out, DWORD capacity);
// TRUE for a path that is already in its full form (a drive or UNC path
// without "." or ".." components), compared ignoring case.
BOOL Path_IsFullPath(const WCHAR* path);
// TRUE when the full form of path lies below the full form of folder (not
// the folder itself), compared ignoring case.
BOOL Path_IsUnder(const WCHAR* path, const WCHAR* folder);
// Appends the character unless the text already ends with it; 0 when the
// text (capacity characters with its terminator) has no room for it.
int Path_AppendSeparator(WCHAR* text, int capacity, WCHAR character);
BOOL File_IsDirectory(const WCHAR* path);
// The last "." of the name when a character follows it and no blank does; else NULL.
const WCHAR* Path_FindExtension(const WCHAR* path);
// out: MAX_PATH characters. 0 on success, else the Win32 error.
DWORD Path_MakeTempFileName(WCHAR* out);

// The extension (with its dot) in a module-wide buffer: S_OK, 1 for
// "application/octet-stream" (no extension), E_INVALIDARG for an empty type,
// E_UNEXPECTED for a type too long for a registry path, E_FAIL when unknown.
HRESULT LvExtensionOfMimeType(const WCHAR* mimeType);
// The lookup's extension; empty when nothing was found.
const WCHAR* Mime_ExtensionText(const WCHAR* mimeType);

// Open flags of CMyFile.
#define MYFILE_CREATE 0x0001
#define MYFILE_READ 0x0010
#define MYFILE_WRITE 0x0020
#define MYFILE_SHARE 0x0100

// What CMyFile::GetFileInfo reads of an open file: times in seconds since
// 1970, each an unsigned 32-bit value.
struct MyFileInfo {
    WCHAR Path[MAX_PATH];
    ULONGLONG Size;
    DWORD Attributes;    // 0 when they cannot be read
    ULONGLONG Created, Accessed, Modified;
};

// A Win32 file handle that remembers its full path and its last error.
class CMyFile {
public:
    CMyFile();
    CMyFile(const CMyFile&) = delete;
    CMyFile& operator=(const CMyFile&) = delete;
    virtual ~CMyFile();

    virtual int Open(const WCHAR* name, DWORD flags, DWORD* error = NULL);
    virtual BOOL Close();
    // The bytes read; callers test the last error.
    virtual DWORD Read(void* buffer, DWORD n);
    // 0 for nothing to write, the error on failure, else non-zero.
    virtual DWORD Write(const void* buffer, DWORD n);
    virtual DWORD GetSize();
    // The whole size; 0 when it cannot be read (the last error says why).
    ULONGLONG GetSize64();
    // The open file's record (a creation or access time of 0 reads as the
    // last write); 0 without an open file or when a query fails.
    int GetFileInfo(MyFileInfo* info);

    DWORD GetLastErrorCode() const { return m_lastError; }
    const WCHAR* GetPath() const { return m_path.GetText(); }

private:
    HANDLE m_handle;
    DWORD m_lastError;
    WString m_path;
};

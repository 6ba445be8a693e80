// The per-module root object of the support library. Every user-mode
// module carries its own instance (the library is linked into each module),
// initialises it once from its start-up path with InitLib and then loads its
// satellite resource library; afterwards every part of the library reads
// it without locking: the client's folders, the installer and user
// settings, the characters not allowed in local names, the module whose
// resources are used, the Windows version and the file-creation log's path.
#pragma once

#include "support/extlibrary.h"
#include "win32/win32.h"

// Tags as the trace root keeps them: at most 39 narrow characters.
constexpr int TraceTagChars = 40;

class FTraceRoot {
public:
    FTraceRoot();
    virtual ~FTraceRoot() = default;
    FTraceRoot(const FTraceRoot&) = delete;
    FTraceRoot& operator=(const FTraceRoot&) = delete;

    // Copies each tag that is given (NULL leaves it); returns 1.
    int SetTags(const char* libraryTag, const char* moduleName, const char* buildTag);

    // The library tag names the satellite resource library ("PATRON", "PLV").
    char LibraryTag[TraceTagChars];
    char ModuleName[TraceTagChars];
    char BuildTag[TraceTagChars];
};

template <typename Root> class LvxLibRoot : public Root {
public:
    LvxLibRoot() : ModuleInstance(NULL), InstallerFlags(0) {}

    // Keeps the instance when it is not NULL, then the tags.
    void Init(HINSTANCE instance, const char* libraryTag, const char* moduleName, const char* buildTag)
    {
        if (instance != NULL)
            ModuleInstance = instance;
        Root::SetTags(libraryTag, moduleName, buildTag);
    }

    HINSTANCE ModuleInstance;
    DWORD InstallerFlags;
};

// The path of the file-creation log (the log itself: support/filelog.h).
constexpr int LogPathChars = 128;
// The log folder as far as the log path takes it.
constexpr int LogFolderChars = 108;

class CFileLogMutex;

class LvsupFileCreationLog {
public:
    LvsupFileCreationLog() { LogPath[0] = 0; }
    virtual ~LvsupFileCreationLog() = default;

    // Fills the buffer (LogPathChars characters) when refresh is set or it
    // is empty: the log folder and "\LvFileCreation.log", or "" when there
    // is no log folder or it does not fit. Returns the buffer.
    static WCHAR* GetPath(WCHAR* buffer, BOOL refresh);

    // Appends the record of a file created now (UTC), under the log's lock
    // (support/filelog.h), so that writers share it with the compaction; 0
    // when the log cannot be written or a text holds "<" or ">", which
    // would end its field. A writer of many records passes the lock's
    // mutex it keeps (CFileLogMutex), else one is made for the record.
    int AddRecord(const WCHAR* path, const WCHAR* creator, CFileLogMutex* lock = NULL);
    // AddRecord, except that with onlyNew a path naming an existing file
    // (not a folder) is not recorded again: 1.
    int Add(const WCHAR* path, const WCHAR* creator, BOOL onlyNew, CFileLogMutex* lock = NULL);
    // CFileLog::Compact of the log; 0 when it cannot be opened.
    int Compact(BOOL check);
    // Deletes each file that a record names below the folder (the full forms
    // compared: no ".." leads out of it, no folder matches inside another
    // path), counting only records whose creator begins with creatorPrefix
    // (case-sensitive) when one is given. A file deleted or already missing
    // marks its record; any other failure adds one to *failures. With tree,
    // the emptied folders below it are removed (DirectoryTreeDeleter, no
    // files); with compact, a log with marked records is compacted (else the
    // marks are not written). 0 for an empty folder or a log that cannot be
    // opened; else 1, or with tree the walk's result.
    int DeleteLoggedFiles(const WCHAR* creatorPrefix, const WCHAR* folder, int* failures, BOOL tree, BOOL compact);
    int DeleteFolderFiles(const WCHAR* folder, int* failures, BOOL tree, BOOL compact);

    WCHAR LogPath[LogPathChars];
};

// The one-entry cache of the last string-table text loaded.
struct LvResourceStringCache {
    UINT Id;
    UINT Capacity;    // characters
    WCHAR* Buffer;    // heap, owned by the core
};

// Installer flags: the fixed ones, the drive integration kinds (from the
// machine's installer settings) and the user's local-name choices.
constexpr DWORD InstallerFlagsBase = 0x80000098;
constexpr DWORD InstallerKvtAsDrive = 0x00010000;
constexpr DWORD InstallerKvtAsDriveWin10 = 0x00020000;
constexpr DWORD InstallerRemoteNameAsLocal = 0x00000020;
constexpr DWORD InstallerPrependHandle = 0x00000040;
// Asked with TestInstallerFlag: read the settings again first.
constexpr DWORD InstallerReread = 0x00100000;

constexpr DWORD DefaultMaxItems = 4096;
// MaxPath before the folders are read, and the length it shares with the Work folder.
constexpr DWORD InitialMaxPath = 130;
constexpr DWORD LocalPathBudget = 210;
constexpr int InvalidNameChars = 16;

class LvsupCore : public LvxLibRoot<FTraceRoot>, public LvsupFileCreationLog, public LvsupSatelliteLibrary {
public:
    LvsupCore();
    ~LvsupCore() override;
    LvsupCore(const LvsupCore&) = delete;
    LvsupCore& operator=(const LvsupCore&) = delete;

    // Records the instance and tags, the Windows version, reads the
    // installer settings and the client folders, and fills the log path when
    // it is empty. 1 when the Programs and Data folders are known, else 0.
    // May run again: it re-reads everything.
    int InitLib(HINSTANCE instance, const char* libraryTag, const char* moduleName, const char* buildTag);
    // The satellite of the library tag: LvsupSatelliteLibrary::LoadForModule.
    int LoadSatellite();

    // The folder, cut to capacity - 1 characters and terminated; the length
    // copied, 0 for no buffer or a capacity that is not positive.
    int CopyWorkFolder(WCHAR* buffer, int capacity) const;
    int CopyDataFolder(WCHAR* buffer, int capacity) const;
    int CopyCacheFolder(WCHAR* buffer, int capacity) const;
    int CopyProgramsFolder(WCHAR* buffer, int capacity) const;
    // The Data folder and, with a language set, "\%04X" of it (the folder
    // then cut 5 characters shorter); the length.
    int GetDataFolderForLanguage(WCHAR* buffer, int capacity) const;

    // mask AND the installer flags, read again first when the mask holds InstallerReread.
    DWORD TestInstallerFlag(DWORD mask);
    void ReadInstallerSettings();
    // Reads the Location key of the user's client key; 0 when it cannot be
    // opened (the folders untouched) or Programs or Data is empty.
    int LoadClientFolders();

    // The driver's LogFolder setting, else the temporary folder; the length.
    static DWORD GetLogFolder(WCHAR* buffer, DWORD capacity);
    // Major version << 16 | minor, from the machine's CurrentVersion key; 0
    // when either value is missing.
    static DWORD GetWindowsVersion();

    LvResourceStringCache StringCache;
    // GetVersion() as recorded when the module initialises the library;
    // 0 until then.
    DWORD WindowsVersion;
    // Root of every client registry key built on this core.
    HKEY UserRootKey;
    DWORD MaxItems;
    // The local path length left beside the Work folder (0 when the Work
    // folder takes all of it).
    DWORD MaxPath;
    const WCHAR* DefaultFileName;
    WCHAR InvalidChars[InvalidNameChars];
    WCHAR ProgramsFolder[MAX_PATH];
    WCHAR DataFolder[MAX_PATH];
    WCHAR WorkFolder[MAX_PATH];
    WCHAR CacheFolder[MAX_PATH];
};

// This module's core.
extern LvsupCore LvsupModuleCore;

// Walks over a folder tree of work files that delete files and emptied
// folders by a policy: age, and whether the file-creation log holds them.
#pragma once

#include "support/filelog.h"

// Log modes of a walk.
constexpr int WorkFilesNoLogCheck = 0;
constexpr int WorkFilesLoggedOnly = 1;
constexpr int WorkFilesUnloggedOnly = 2;

class LVClientWorkFilesEnum {
public:
    // The root folder is not copied.
    explicit LVClientWorkFilesEnum(const WCHAR* rootFolder);
    virtual ~LVClientWorkFilesEnum();
    LVClientWorkFilesEnum(const LVClientWorkFilesEnum&) = delete;
    LVClientWorkFilesEnum& operator=(const LVClientWorkFilesEnum&) = delete;

    // Walks the root folder (in its full form) with the pattern ("*.*" when
    // none) in every folder, checking files against the log for a non-zero
    // mode (creators: the ";"-separated creators whose records count). 1
    // when the walk ended, 0 when the root or a sub-folder (not starting
    // with ".") had nothing matching or could not be read: what was done
    // stays done. Failed deletions are counted in Failures, the last error
    // kept in LastError.
    virtual int Run(int mode, const WCHAR* creators, const WCHAR* pattern);

    virtual BOOL ShouldRemoveFolder(const WIN32_FIND_DATAW& data, const WCHAR* path) { return FALSE; }
    virtual BOOL ShouldDeleteFile(const WIN32_FIND_DATAW& data, const WCHAR* path) { return FALSE; }
    virtual void OnFolderRemoveFailed(const WCHAR* path) {}
    virtual void OnFileDeleteFailed(const WCHAR* path) {}
    virtual void OnFolderRemoved(const WCHAR* path) {}
    virtual void OnFileDeleted(const WCHAR* path) {}

    // Seconds since 1970: a file written later is kept (0: no cutoff).
    ULONGLONG Cutoff;
    BOOL KeepFolders;
    BOOL NoRecursion;
    DWORD LastError;
    int Failures;
    int LogMode;
    CCheckFileLog* Checker;    // during a run with a log mode
    const WCHAR* RootFolder;
    const WCHAR* Pattern;

private:
    // 1 when the folder was walked; kept counts what stays in it.
    int Walk(const WCHAR* folder, int& kept);
};

// Deletes what the policy allows and counts it: files not written after the
// cutoff and, with a log mode, only logged (1) or only unlogged (2) ones;
// folders that end up empty.
class LVClientWorkFilesEnumCleanup : public LVClientWorkFilesEnum {
public:
    explicit LVClientWorkFilesEnumCleanup(const WCHAR* rootFolder)
        : LVClientWorkFilesEnum(rootFolder), FilesDeleted(0), FoldersRemoved(0)
    {
    }

    BOOL ShouldRemoveFolder(const WIN32_FIND_DATAW& data, const WCHAR* path) override { return TRUE; }
    BOOL ShouldDeleteFile(const WIN32_FIND_DATAW& data, const WCHAR* path) override;
    void OnFolderRemoved(const WCHAR* path) override { FoldersRemoved++; }
    void OnFileDeleted(const WCHAR* path) override { FilesDeleted++; }

    int FilesDeleted;
    int FoldersRemoved;
};

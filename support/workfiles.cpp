/*
 * Deletes work files by walking a folder tree depth first. Run sets the pattern, log mode and
 * checker and starts Walk at the canonical root. Walk asks the virtual Should methods what may go
 * and reports results through the On methods. The count of kept entries travels back up, so that a
 * folder is considered for removal after its contents. The Cleanup subclass supplies the policy
 * from the cutoff and the log.
 */
#include "support/workfiles.h"

#include "support/fileutil.h"
#include "support/gmttime.h"
#include "support/texthelpers.h"

#include <new>

LVClientWorkFilesEnum::LVClientWorkFilesEnum(const WCHAR* rootFolder)
    : Cutoff(0), KeepFolders(FALSE), NoRecursion(FALSE), LastError(0), Failures(0), LogMode(WorkFilesNoLogCheck),
      Checker(NULL), RootFolder(rootFolder), Pattern(u"*.*")
{
}

LVClientWorkFilesEnum::~LVClientWorkFilesEnum() { delete Checker; }

int LVClientWorkFilesEnum::Run(int mode, const WCHAR* creators, const WCHAR* pattern)
{
    // The pointer is stored and not the text, so the caller's pattern must outlive the run.
    Pattern = pattern != NULL ? pattern : u"*.*";
    LogMode = mode;
    if (mode != WorkFilesNoLogCheck) {
        // Without its checker a policy on the log cannot be followed: no
        // walk rather than one that deletes every file.
        Checker = new (std::nothrow) CCheckFileLog(creators);
        if (Checker == NULL)
            return 0;
    }
    int Kept = 0;
    WCHAR Root[MAX_PATH];
    int Result = RootFolder != NULL && Path_Canonical(RootFolder, Root, MAX_PATH) ? Walk(Root, Kept) : 0;
    // The checker belongs to one run. Resetting the pointer keeps the destructor from deleting it
    // twice and lets a later run without a log mode skip the log.
    delete Checker;
    Checker = NULL;
    return Result;
}

// The pattern filters sub-folder names as well as files: with "*.tmp" a folder named "old" is not
// entered.
int LVClientWorkFilesEnum::Walk(const WCHAR* folder, int& kept)
{
    SIZE_T Length = wcslen(folder);
    if (Length == 0)
        return 0;
    // A drive root such as "C:\" already ends in a backslash and gets no second one.
    const WCHAR* Separator = folder[Length - 1] == u'\\' ? u"" : u"\\";
    // A search path that does not fit fails the walk: a cut one would
    // search another folder.
    WCHAR Search[MAX_PATH];
    if (WString_FormatBuffer(Search, MAX_PATH, u"%s%s%s", folder, Separator, Pattern) < 0)
        return 0;
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Search, &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return 0;
    int Result = 1;
    do {
        bool Folder = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Skips "." and "..", which would otherwise recurse without end, along with other folders
        // whose names start with a dot. The continue still goes through FindNextFileW in the loop
        // condition.
        if (Folder && (Data.cFileName[0] == u'.' || NoRecursion))
            continue;
        WCHAR Path[MAX_PATH];
        if (WString_FormatBuffer(Path, MAX_PATH, u"%s%s%s", folder, Separator, Data.cFileName) < 0) {
            LastError = ERROR_BUFFER_OVERFLOW;
            Failures++;
            // Counted as kept, so the parent folder is not taken for empty.
            kept++;
            continue;
        }
        if (!Folder) {
            if (!ShouldDeleteFile(Data, Path)) {
                kept++;
                continue;
            }
            // DeleteFileW refuses read-only files. The other attributes are passed back as they
            // were.
            if (Data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(Path, Data.dwFileAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
            if (DeleteFileW(Path)) {
                OnFileDeleted(Path);
            } else {
                // Saved before the hook runs, since calls made there could change the last error.
                LastError = GetLastError();
                Failures++;
                OnFileDeleteFailed(Path);
            }
            continue;
        }
        int SubKept = 0;
        if (!Walk(Path, SubKept)) {
            // The failure is passed up through the callers and ends the whole walk. Breaking out,
            // instead of returning, still closes the search handle.
            Result = 0;
            break;
        }
        // The inner Walk has closed its search handle by now, which would have kept the folder in
        // use. A kept folder counts in its parent, so its ancestors stay too.
        if (KeepFolders || SubKept != 0 || !ShouldRemoveFolder(Data, Path)) {
            kept++;
        } else if (RemoveDirectoryW(Path)) {
            OnFolderRemoved(Path);
        } else {
            LastError = GetLastError();
            Failures++;
            OnFolderRemoveFailed(Path);
        }
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
    return Result;
}

BOOL LVClientWorkFilesEnumCleanup::ShouldDeleteFile(const WIN32_FIND_DATAW& data, const WCHAR* path)
{
    ULONGLONG Written = 0;
    FileTime_ToUnixSeconds(&data.ftLastWriteTime, &Written);
    // The cutoff itself is still deletable: with 1000, a file written at 1000 may go and one
    // written at 1001 stays.
    if (Cutoff != 0 && Written > Cutoff)
        return FALSE;
    if (Checker == NULL)
        return TRUE;
    BOOL Logged = Checker->FindPath(path, NULL);
    switch (LogMode) {
    case WorkFilesLoggedOnly:
        return Logged;
    case WorkFilesUnloggedOnly:
        return !Logged;
    default:
        // An unknown log mode keeps the file.
        return FALSE;
    }
}

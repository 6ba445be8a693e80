// SHFileOperationW (fileoperation.h): the list is checked and planned as a
// whole, then each item is done file by file through the Win32 file calls,
// so drive letters, profiles and the mount all take part.
#include "fileoperation.h"

#include "progressdialog.h"

#include "crt/crt.h"
#include "win32/fileint.h"
#include "win32/win32window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
using Path = std::u16string;

// What an item's step comes to besides an error code.
constexpr int Done = 0;
// EXDEV as the file calls report it.
constexpr DWORD NotSameDevice = 17;

// One planned step of the operation. Both paths are full ones from FullOf; Target stays empty for
// a delete, and Folder is what the source was at planning time.
struct Item {
    Path Source, Target;
    bool Folder;
};

// Splits a list of null-terminated strings that ends with one more null. The caller must supply
// that second null, since it is the sole end mark; a NULL list gives no items.
std::vector<Path> SplitList(LPCWSTR List)
{
    std::vector<Path> Items;
    // The step is the last item's length plus its null: in "ab\0c\0\0" it goes from 0 to 3 to 5,
    // where the empty string ends the loop.
    for (LPCWSTR At = List; At != NULL && *At != 0; At += Items.back().size() + 1)
        Items.emplace_back(At);
    return Items;
}

// Makes a path full and gives it one form, which the helpers below rely on: "C:\a\" becomes
// "C:\a", so NameOf finds "a" rather than an empty name, while "C:\" stays whole.
bool FullOf(const Path& Given, Path& Full)
{
    WCHAR Buffer[MAX_PATH];
    DWORD Length = GetFullPathNameW(Given.c_str(), MAX_PATH, Buffer, NULL);
    // When the buffer is too small the call returns the size it needs instead of failing, so a
    // length of MAX_PATH or more means that Buffer holds no path.
    if (Length == 0 || Length >= MAX_PATH)
        return false;
    Full.assign(Buffer, Length);
    // A root keeps its backslash, any other folder loses it.
    if (Full.size() > 3 && Full.back() == u'\\')
        Full.pop_back();
    return true;
}

// Compares the text of the paths without regard to case; it does not ask the file system whether
// two different spellings reach the same file.
bool Same(const Path& A, const Path& B) { return _wcsicmp(A.c_str(), B.c_str()) == 0; }

// True for a path strictly inside Outer, which must not be empty. The backslash added to the
// prefix keeps "C:\ab" from counting as below "C:\a", and the size check rules out Outer itself.
bool Below(const Path& Inner, const Path& Outer)
{
    Path Prefix = Outer.back() == u'\\' ? Outer : Outer + u'\\';
    return Inner.size() > Prefix.size() && Same(Inner.substr(0, Prefix.size()), Prefix);
}

Path NameOf(const Path& P) { return P.substr(P.rfind(u'\\') + 1); }
// The folder part without its backslash, except at a root: "C:\a\x.txt" gives "C:\a", but
// "C:\x.txt" has its slash at 2 and gives "C:\", since "C:" alone would mean the drive's current
// directory.
Path FolderOf(const Path& P)
{
    size_t Slash = P.rfind(u'\\');
    return Slash <= 2 ? P.substr(0, Slash + 1) : P.substr(0, Slash);
}
// Folder must not be empty. A root already ends in a backslash, so none is added there.
Path Join(const Path& Folder, const Path& Name) { return Folder.back() == u'\\' ? Folder + Name : Folder + u'\\' + Name; }

DWORD AttributesOf(const Path& P) { return GetFileAttributesW(P.c_str()); }
bool IsFolder(DWORD Attributes)
{
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too, so without the first
    // test a missing path would pass for a folder.
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The entries of a folder, "." and ".." left out; false with the last error.
bool Children(const Path& Folder, std::vector<WIN32_FIND_DATAW>& Found)
{
    Found.clear();
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Join(Folder, u"*").c_str(), &Data);
    // A search that finds nothing at all is an empty folder, not a failure.
    if (Find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES;
    do {
        Path Name = Data.cFileName;
        if (Name != u"." && Name != u"..")
            Found.push_back(Data);
    } while (FindNextFileW(Find, &Data));
    // Both the end of the folder and a real failure stop the loop, and the last error tells them
    // apart. It is kept across FindClose, which could change it, because callers hand GetLastError
    // to Fail.
    DWORD Error = GetLastError();
    FindClose(Find);
    SetLastError(Error);
    return Error == ERROR_NO_MORE_FILES;
}

// The Linux entry of a path when it is a symbolic link (a file or a
// folder's), empty otherwise. The file core resolves every component but
// the last to its target, so the last is the entry itself. The mount has
// no links, and its files are not opened for the asking.
std::string LinkEntry(const Path& P)
{
    if (Win32Path_IsUnc(P))
        return {};
    // Access 0 asks for neither reading nor writing, the share flags let other users of the file
    // go on, and FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
    HANDLE Open = CreateFileW(P.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (Open == INVALID_HANDLE_VALUE)
        return {};
    std::string Linux = Win32File_LinuxPath(Open);
    CloseHandle(Open);
    struct stat St;
    // lstat describes the link itself; stat would follow it and never report one.
    if (Linux.empty() || lstat(Linux.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
        return {};
    return Linux;
}

// The files (leaves) an item counts for the progress; a link counts as one
// where it is not followed.
ULONG CountFiles(const Path& P, bool FollowLinks)
{
    // FollowLinks has to match what the operation does: a delete unlinks a link as one entry,
    // while copy and move count the files behind it. A path that is no folder counts as 1, even if
    // it is missing.
    if (!IsFolder(AttributesOf(P)) || (!FollowLinks && !LinkEntry(P).empty()))
        return 1;
    std::vector<WIN32_FIND_DATAW> Found;
    ULONG Count = 0;
    if (Children(P, Found))
        for (const WIN32_FIND_DATAW& Entry : Found)
            Count += CountFiles(Join(P, Entry.cFileName), FollowLinks);
    // Folders add nothing themselves: one with two files and a subfolder of one file gives 3, and
    // an empty or unreadable one gives 0.
    return Count;
}

// Texts for the DE_ codes, which are the shell's own and share their number range with system
// errors, so Fail must look here before it asks the system. Null means the code is not one of
// these.
const char16_t* DescriptionOf(int Code)
{
    switch (Code) {
    case DE_SAMEFILE:
        return u"The source and destination file names are the same.";
    case DE_MANYSRC1DEST:
        return u"Only one file can be renamed at a time.";
    case DE_DESTSUBTREE:
        return u"The destination folder is a subfolder of the source folder.";
    case DE_MANYDEST:
        return u"The number of destinations does not match the number of sources.";
    case DE_INVALIDFILES:
        return u"No files were named.";
    }
    return nullptr;
}

// Carries out one request. It keeps a reference to the caller's structure and writes
// fAnyOperationsAborted there, so it must not outlive it. The steps return Done or a code that has
// already been shown or was the person's own choice, so callers pass a code up without reporting
// it again.
class Operation {
public:
    explicit Operation(SHFILEOPSTRUCTW& Op) : m_op(Op) {}
    // Takes the progress window down whichever way Run returned. m_progress is non-null here only
    // if the dialog was started.
    ~Operation()
    {
        if (m_progress != NULL) {
            m_progress->StopProgressDialog();
            m_progress->Release();
        }
    }

    // Plans all items, asks about a delete once for the whole list, then works through the items
    // in order. The first code other than Done ends the run, and what was finished before it stays
    // done.
    int Run()
    {
        std::vector<Item> Items;
        int Result = Plan(Items);
        if (Result != Done)
            return Result;
        if (m_op.wFunc == FO_DELETE && !ConfirmDelete(Items))
            return Refused();
        // Started after the delete question, so that the files are not counted for an operation
        // the person turns down.
        if (m_op.wFunc != FO_RENAME && !(m_op.fFlags & FOF_SILENT))
            StartProgress(Items);
        for (const Item& I : Items) {
            switch (m_op.wFunc) {
            case FO_COPY:
                Result = Copy(I.Source, I.Target, I.Folder);
                break;
            case FO_MOVE:
                Result = Move(I.Source, I.Target, I.Folder);
                break;
            case FO_DELETE:
                Result = DeleteTree(I.Source);
                break;
            case FO_RENAME:
                // With no flags the call neither replaces an existing target nor copies to another
                // volume; both come back as errors.
                Result = MoveFileExW(I.Source.c_str(), I.Target.c_str(), 0) ? Done : Fail(GetLastError(), I.Source);
                break;
            }
            if (Result != Done)
                return Result;
        }
        return Done;
    }

private:
    // The items with their full paths and targets; Done, or the code that
    // stops the operation before anything is touched.
    int Plan(std::vector<Item>& Items)
    {
        std::vector<Path> Sources = SplitList(m_op.pFrom);
        if (Sources.empty())
            return Fail(DE_INVALIDFILES, Path());
        std::vector<Path> Targets = SplitList(m_op.pTo);
        bool Targeted = m_op.wFunc != FO_DELETE;
        // A NULL pTo ends up here too, as SplitList turns it into an empty list.
        if (Targeted && Targets.empty())
            return Fail(ERROR_INVALID_PARAMETER, Path());
        if (m_op.wFunc == FO_RENAME && Sources.size() > 1)
            return Fail(DE_MANYSRC1DEST, Sources[1]);
        // A rename ignores FOF_MULTIDESTFILES and so needs exactly one target. With the flag,
        // targets pair with sources by position, and three sources with two targets are refused.
        bool Multi = Targeted && (m_op.fFlags & FOF_MULTIDESTFILES) && m_op.wFunc != FO_RENAME;
        if (Targeted && (Multi ? Targets.size() != Sources.size() : Targets.size() != 1))
            return Fail(DE_MANYDEST, Path());
        Path Into;
        if (Targeted && !Multi && !FullOf(Targets[0], Into))
            return Fail(ERROR_INVALID_NAME, Targets[0]);
        // A rename takes its target as the new name even if a folder of that name exists; copy and
        // move put the source inside such a folder.
        bool IntoFolder = m_op.wFunc != FO_RENAME && !Multi && IsFolder(AttributesOf(Into));
        for (size_t N = 0; N < Sources.size(); N++) {
            Item I;
            if (!FullOf(Sources[N], I.Source))
                return Fail(ERROR_INVALID_NAME, Sources[N]);
            DWORD Attributes = AttributesOf(I.Source);
            if (Attributes == INVALID_FILE_ATTRIBUTES)
                return Fail(GetLastError(), I.Source);
            I.Folder = IsFolder(Attributes);
            if (Multi && !FullOf(Targets[N], I.Target))
                return Fail(ERROR_INVALID_NAME, Targets[N]);
            // With D:\out an existing folder, C:\a.txt goes to D:\out\a.txt. If D:\out does not
            // exist and the source is the only one, D:\out is itself the new name.
            if (Targeted && !Multi)
                I.Target = IntoFolder || Sources.size() > 1 ? Join(Into, NameOf(I.Source)) : Into;
            // A rename is let through because Same ignores case: changing "a.txt" to "A.txt" would
            // otherwise be refused.
            if (Targeted && m_op.wFunc != FO_RENAME && Same(I.Source, I.Target))
                return Fail(DE_SAMEFILE, I.Source);
            // Copy creates the target before it lists the source, so a folder copied into itself
            // would find its own copy and go down into it without end.
            if (Targeted && I.Folder && Below(I.Target, I.Source))
                return Fail(DE_DESTSUBTREE, I.Source);
            Items.push_back(std::move(I));
        }
        // Several sources go into a folder made for them.
        if (Targeted && !Multi && !IntoFolder && Sources.size() > 1) {
            // Done after the loop, so a source that fails its checks leaves no empty folder behind
            // and brings up no question.
            if (!(m_op.fFlags & (FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR)) &&
                Ask(u"The folder '" + Into + u"' does not exist. Do you want to create it?", u"Confirm Folder Create",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
                return Refused();
            // Creates the last component alone; a missing parent folder is an error.
            if (!CreateDirectoryW(Into.c_str(), NULL))
                return Fail(GetLastError(), Into);
        }
        return Done;
    }

    // If the box cannot be shown the answer is 0, which the callers treat like a refusal.
    int Ask(const Path& Text, LPCWSTR Caption, UINT Type) { return MessageBoxW(m_op.hwnd, Text.c_str(), Caption, Type); }

    // Ends the operation after a question was answered against it. No error box follows, since the
    // person already knows; Cancelled does the same for the progress dialog, with another code.
    int Refused()
    {
        m_op.fAnyOperationsAborted = TRUE;
        return DE_OPCANCELLED;
    }

    // Items is never empty here, because Plan refuses an empty list. The number shown is that of
    // the items named, so a folder counts as one whatever it holds.
    bool ConfirmDelete(const std::vector<Item>& Items)
    {
        if (m_op.fFlags & FOF_NOCONFIRMATION)
            return true;
        if (Items.size() > 1)
            return Ask(u"Are you sure you want to permanently delete these " + Win32_Widen(std::to_string(Items.size())) +
                           u" items?",
                       u"Delete Multiple Items", MB_YESNO | MB_ICONWARNING) == IDYES;
        return Ask(u"Are you sure you want to permanently delete '" + NameOf(Items[0].Source) + u"'?",
                   Items[0].Folder ? u"Delete Folder" : u"Delete File", MB_YESNO | MB_ICONWARNING) == IDYES;
    }

    // Yes, No (the file is skipped) or Cancel (the operation ends).
    int ConfirmReplace(const Path& Target)
    {
        if (m_op.fFlags & FOF_NOCONFIRMATION)
            return IDYES;
        int Answer = Ask(u"This folder already contains a file named '" + NameOf(Target) +
                             u"'.\n\nWould you like to replace the existing file?",
                         u"Confirm File Replace", MB_YESNOCANCEL | MB_ICONWARNING);
        // A skipped file sets the flag although the operation goes on; MergeFolder reads it to
        // accept a source folder that could not be removed.
        if (Answer == IDNO)
            m_op.fAnyOperationsAborted = TRUE;
        return Answer == IDYES || Answer == IDNO ? Answer : IDCANCEL;
    }

    // The error is the result; the person sees it unless FOF_NOERRORUI.
    int Fail(int Code, const Path& Name)
    {
        if (m_op.fFlags & FOF_NOERRORUI)
            return Code;
        // Both tables are indexed by wFunc, from FO_MOVE at 1 to FO_RENAME at 4; SHFileOperationW
        // has checked that range.
        static const char16_t* const Verbs[] = {u"", u"move", u"copy", u"delete", u"rename"};
        static const char16_t* const Captions[] = {u"", u"Error Moving File or Folder", u"Error Copying File or Folder",
                                                   u"Error Deleting File or Folder",
                                                   u"Error Renaming File or Folder"};
        Path Reason;
        if (const char16_t* Description = DescriptionOf(Code))
            Reason = Description;
        else {
            WCHAR Text[512];
            // System messages may hold inserts such as %1, and there are no arguments for them
            // here, so they are left as they are.
            DWORD Length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, Code, 0,
                                          Text, 512, NULL);
            Reason = Length != 0 ? Path(Text, Length) : u"Error " + Win32_Widen(std::to_string(Code)) + u".";
        }
        // A delete that fails on C:\a\b.txt reads "Cannot delete b.txt: " and the reason; without
        // a name the reason stands alone.
        Path Text = Name.empty() ? Reason : u"Cannot " + Path(Verbs[m_op.wFunc]) + u" " + NameOf(Name) + u": " + Reason;
        MessageBoxW(m_op.hwnd, Text.c_str(), Captions[m_op.wFunc], MB_OK | MB_ICONERROR);
        return Code;
    }

    // The dialog is a convenience: if it cannot be created or started, the operation runs on
    // without it and Tick lets each file pass.
    void StartProgress(const std::vector<Item>& Items)
    {
        if (FAILED(ProgressDialog_Create(IID_IProgressDialog, (void**)&m_progress)))
            return;
        for (const Item& I : Items)
            m_total += CountFiles(I.Source, m_op.wFunc != FO_DELETE);
        static const char16_t* const Titles[] = {u"", u"Moving...", u"Copying...", u"Deleting...", u""};
        m_progress->SetTitle(Titles[m_op.wFunc]);
        // Released and cleared at once, so that the destructor does not stop a dialog that never
        // started and Tick does not use it.
        if (FAILED(m_progress->StartProgressDialog(m_op.hwnd, NULL, PROGDLG_NORMAL, NULL))) {
            m_progress->Release();
            m_progress = NULL;
        }
    }

    // The next file starts: false when the person has cancelled.
    bool Tick(const Path& Source, const Path& Target, ULONG Files = 1)
    {
        if (m_progress == NULL)
            return true;
        m_progress->SetLine(1, NameOf(Source).c_str(), FALSE, NULL);
        Path From = u"From '" + FolderOf(Source) + u"'";
        if (!Target.empty())
            From += u" to '" + FolderOf(Target) + u"'";
        m_progress->SetLine(2, From.c_str(), TRUE, NULL);
        // Shows the files before this one, as m_done grows only afterwards: three files show 0, 1
        // and 2 of 3.
        m_progress->SetProgress(m_done, m_total);
        if (m_progress->HasUserCancelled())
            return false;
        m_done += Files;
        return true;
    }

    int Cancelled()
    {
        m_op.fAnyOperationsAborted = TRUE;
        return ERROR_CANCELLED;
    }

    int Copy(const Path& Source, const Path& Target, bool Folder)
    {
        if (!Folder)
            return CopyFile(Source, Target);
        // An existing target folder is merged into, without a question for the folder itself; a
        // file in its place stops the operation.
        DWORD There = AttributesOf(Target);
        if (There != INVALID_FILE_ATTRIBUTES && !IsFolder(There))
            return Fail(ERROR_ALREADY_EXISTS, Target);
        if (There == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(Target.c_str(), NULL))
            return Fail(GetLastError(), Target);
        std::vector<WIN32_FIND_DATAW> Found;
        if (!Children(Source, Found))
            return Fail(GetLastError(), Source);
        for (const WIN32_FIND_DATAW& Entry : Found) {
            int Result = Copy(Join(Source, Entry.cFileName), Join(Target, Entry.cFileName),
                              (Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
            if (Result != Done)
                return Result;
        }
        // The folder takes its source's attributes after its contents are in. A failure to set
        // them does not fail the copy.
        DWORD Attributes = AttributesOf(Source);
        if (Attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(Target.c_str(), Attributes);
        return Done;
    }

    int CopyFile(const Path& Source, const Path& Target)
    {
        // Ticked before the question about replacing, so a file the person skips still counts
        // towards the total.
        if (!Tick(Source, Target))
            return Cancelled();
        DWORD There = AttributesOf(Target);
        if (IsFolder(There))
            return Fail(ERROR_ALREADY_EXISTS, Target);
        if (There != INVALID_FILE_ATTRIBUTES) {
            int Answer = ConfirmReplace(Target);
            // No reports Done, which lets the remaining files go on; any answer but Yes or No ends
            // the whole operation.
            if (Answer == IDNO)
                return Done;
            if (Answer != IDYES)
                return Refused();
        }
        DWORD Error = CopyBytes(Source, Target);
        return Error == ERROR_SUCCESS ? Done : Fail(Error, Source);
    }

    // The file's bytes and last write time as CopyFileExW copies them (it
    // leaves no half-copied file), then its attributes.
    static DWORD CopyBytes(const Path& Source, const Path& Target)
    {
        // Flags of 0 overwrite an existing target, so the question about replacing has to come
        // before this call.
        if (!CopyFileExW(Source.c_str(), Target.c_str(), NULL, NULL, NULL, 0))
            return GetLastError();
        DWORD Attributes = AttributesOf(Source);
        if (Attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(Target.c_str(), Attributes);
        return ERROR_SUCCESS;
    }

    // Tries a rename first, which moves a whole folder in one step, and falls back to copying and
    // removing only where a rename cannot work. Where both folders exist, their entries are moved
    // one by one.
    int Move(const Path& Source, const Path& Target, bool Folder)
    {
        DWORD There = AttributesOf(Target);
        if (There != INVALID_FILE_ATTRIBUTES) {
            if (Folder != IsFolder(There))
                return Fail(ERROR_ALREADY_EXISTS, Target);
            if (Folder)
                return MergeFolder(Source, Target);
            if (!Tick(Source, Target))
                return Cancelled();
            int Answer = ConfirmReplace(Target);
            if (Answer == IDNO)
                return Done;
            if (Answer != IDYES)
                return Refused();
            return MoveFileExW(Source.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING) ? Done
                                                                                           : Fail(GetLastError(), Source);
        }
        // A folder's files count once it has moved in one step.
        if (!Tick(Source, Target, Folder ? 0 : 1))
            return Cancelled();
        if (MoveFileExW(Source.c_str(), Target.c_str(), 0)) {
            // Counted at the target, as the source path is gone by now. Had the folder been merged
            // instead, its files would have ticked one by one, which is why the Tick above adds 0:
            // five files add 5 either way.
            if (Folder)
                m_done += CountFiles(Target, true);
            return Done;
        }
        DWORD Error = GetLastError();
        if (Error != NotSameDevice && Error != ERROR_NOT_SUPPORTED)
            return Fail(Error, Source);
        // Another volume, or the mount, which renames only within itself:
        // copied, then the source removed.
        if (Folder)
            return CreateDirectoryW(Target.c_str(), NULL) ? MergeFolder(Source, Target) : Fail(GetLastError(), Target);
        Error = CopyBytes(Source, Target);
        // The source goes only after a complete copy. If it cannot be removed, both files remain
        // and the error is reported.
        if (Error == ERROR_SUCCESS && !DeleteFileW(Source.c_str()))
            Error = GetLastError();
        return Error == ERROR_SUCCESS ? Done : Fail(Error, Source);
    }

    // Target must already exist as a folder. The entries go through Move, which calls back here
    // for subfolders, and Source is removed last because RemoveDirectoryW takes only an empty
    // folder.
    int MergeFolder(const Path& Source, const Path& Target)
    {
        std::vector<WIN32_FIND_DATAW> Found;
        if (!Children(Source, Found))
            return Fail(GetLastError(), Source);
        for (const WIN32_FIND_DATAW& Entry : Found) {
            int Result = Move(Join(Source, Entry.cFileName), Join(Target, Entry.cFileName),
                              (Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
            if (Result != Done)
                return Result;
        }
        // A file the person chose to keep leaves its folder in place.
        if (!RemoveDirectoryW(Source.c_str()) && !m_op.fAnyOperationsAborted)
            return Fail(GetLastError(), Source);
        return Done;
    }

    int DeleteTree(const Path& P)
    {
        // Checked before anything else, so that a link to a folder is not entered and the
        // read-only change below is not made through a link.
        std::string Link = LinkEntry(P);
        if (!Link.empty()) {
            if (!Tick(P, Path()))
                return Cancelled();
            // The link alone goes: unlinking never touches its target.
            return unlink(Link.c_str()) == 0 ? Done : Fail(ERROR_ACCESS_DENIED, P);
        }
        DWORD Attributes = AttributesOf(P);
        if (Attributes == INVALID_FILE_ATTRIBUTES)
            return Fail(GetLastError(), P);
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        if (Attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(P.c_str(), Attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
        if (!IsFolder(Attributes)) {
            if (!Tick(P, Path()))
                return Cancelled();
            return DeleteFileW(P.c_str()) ? Done : Fail(GetLastError(), P);
        }
        // The contents go before the folder. The list is complete and its search closed before the
        // first entry is deleted, so the deletions cannot disturb it.
        std::vector<WIN32_FIND_DATAW> Found;
        if (!Children(P, Found))
            return Fail(GetLastError(), P);
        for (const WIN32_FIND_DATAW& Entry : Found) {
            int Result = DeleteTree(Join(P, Entry.cFileName));
            if (Result != Done)
                return Result;
        }
        return RemoveDirectoryW(P.c_str()) ? Done : Fail(GetLastError(), P);
    }

    SHFILEOPSTRUCTW& m_op;
    // NULL for a rename, for FOF_SILENT and when the dialog could not be started.
    IProgressDialog* m_progress = NULL;
    // Files passed so far and files in all, both in the units of CountFiles.
    ULONG m_done = 0, m_total = 0;
};
}  // namespace

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp)
{
    // The range check also guards the tables indexed by wFunc. pTo is left to Plan, since a delete
    // needs none.
    if (lpFileOp == NULL || lpFileOp->wFunc < FO_MOVE || lpFileOp->wFunc > FO_RENAME || lpFileOp->pFrom == NULL)
        return ERROR_INVALID_PARAMETER;
    // Cleared first because the caller's structure may hold an old value, which MergeFolder would
    // take for a skipped file.
    lpFileOp->fAnyOperationsAborted = FALSE;
    Operation Op(*lpFileOp);
    return Op.Run();
}

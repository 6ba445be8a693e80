// The log collection (ziplogs.h). The drive's own log files (".log" and
// ".csv") are copied into a private collection folder, packed through the
// shell's zip folder, and the originals deleted only once the archive was
// read back holding each of them with its size; a failed archive deletes
// nothing.
#include "prefs/ziplogs.h"

#include "prefs/prefsdriver.h"
#include "support/comptr.h"
#include "support/fileholder.h"
#include "support/filenamestring.h"
#include "support/fileutil.h"
#include "support/privatesecurity.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/variantholder.h"
#include "shell/shell.h"
#include "shell/shelldispatch.h"
#include "win32/win32window.h"

#include <map>
#include <string>
#include <vector>

namespace {

constexpr ULONG LogFolderParameter = 60;
constexpr UINT CaptionAdministrator = 202;
constexpr UINT ZippedQuestion = 224;
constexpr int Tries = 6;
constexpr DWORD TryPause = 200;
constexpr int PackWaits = 240;
constexpr DWORD PackWait = 1000;
constexpr DWORD SilentCopy = 0x614;    // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI

bool SameFolder(std::u16string A, std::u16string B)
{
    while (A.size() > 3 && A.back() == u'\\')
        A.pop_back();
    while (B.size() > 3 && B.back() == u'\\')
        B.pop_back();
    return !A.empty() && _wcsicmp(A.c_str(), B.c_str()) == 0;
}

// A drive root, the Windows folder, the user's profile or the folder of
// all profiles holds far more than logs: no log folder of the drive.
bool MayHoldLogs(const WCHAR* Folder)
{
    std::u16string Root = Folder;
    if (Root.size() == 2 && Root[1] == u':')
        Root += u'\\';
    if (Path_IsRoot(Root.c_str()))
        return false;
    WCHAR Windows[MAX_PATH] = {}, Profile[MAX_PATH] = {};
    if (GetWindowsDirectoryW(Windows, MAX_PATH) != 0 && SameFolder(Folder, Windows))
        return false;
    if (GetEnvironmentVariableW(u"USERPROFILE", Profile, MAX_PATH) != 0) {
        std::u16string Own = Profile;
        if (SameFolder(Folder, Own))
            return false;
        size_t Slash = Own.find_last_of(u'\\');
        if (Slash != std::u16string::npos && SameFolder(Folder, Own.substr(0, Slash)))
            return false;
    }
    return true;
}

bool IsDriveLogFile(const WCHAR* Name)
{
    size_t Length = wcslen(Name);
    return Length > 4 && (_wcsicmp(Name + Length - 4, u".log") == 0 || _wcsicmp(Name + Length - 4, u".csv") == 0);
}

template <typename F> BOOL Retried(F Step)
{
    for (int Try = 0; Try < Tries; Try++) {
        if (Step())
            return TRUE;
        if (Try + 1 < Tries)
            Sleep(TryPause);
    }
    return FALSE;
}

std::string Utf8(const std::u16string& Text)
{
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), (int)Text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)(Bytes > 0 ? Bytes : 0), '\0');
    if (Bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), (int)Text.size(), Out.data(), Bytes, NULL, NULL);
    return Out;
}

DWORD Field(const std::vector<BYTE>& Bytes, size_t At, size_t Width)
{
    DWORD Value = 0;
    memcpy(&Value, Bytes.data() + At, Width);
    return Value;
}

// The entries of a zip archive with their uncompressed sizes, read from its
// central directory with every offset checked; false for a file that is no
// whole archive.
bool ArchiveEntries(const WCHAR* ZipPath, std::map<std::string, ULONGLONG>& Entries)
{
    LvFileHandle File(CreateFileW(ZipPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  NULL));
    if (!File.IsValid())
        return false;
    std::vector<BYTE> Bytes;
    BYTE Chunk[65536];
    DWORD Read = 0;
    while (ReadFile(File.Get(), Chunk, sizeof Chunk, &Read, NULL) && Read != 0)
        Bytes.insert(Bytes.end(), Chunk, Chunk + Read);
    constexpr size_t EndRecord = 22, CentralRecord = 46;
    if (Bytes.size() < EndRecord)
        return false;
    size_t End = Bytes.size() - EndRecord;
    while (Field(Bytes, End, 4) != 0x06054B50) {
        if (End == 0 || Bytes.size() - End > EndRecord + 0xFFFF)
            return false;
        End--;
    }
    size_t Count = Field(Bytes, End + 10, 2);
    size_t At = Field(Bytes, End + 16, 4);
    for (size_t i = 0; i < Count; i++) {
        if (At > End || End - At < CentralRecord || Field(Bytes, At, 4) != 0x02014B50)
            return false;
        size_t NameLength = Field(Bytes, At + 28, 2);
        size_t Tail = NameLength + Field(Bytes, At + 30, 2) + Field(Bytes, At + 32, 2);
        if (End - At - CentralRecord < Tail)
            return false;
        Entries[std::string((const char*)Bytes.data() + At + CentralRecord, NameLength)] = Field(Bytes, At + 24, 4);
        At += CentralRecord + Tail;
    }
    return true;
}

}  // namespace

// A log tree copied into a second tree: the walk's file and folder slots
// copy the drive's own log files and keep what each copy stands for.
class TFilenameString_Mover : public TFilenameString {
public:
    struct Copy {
        std::u16string Source;
        std::string Entry;    // its name in the archive
        ULONGLONG Size;
    };

    explicit TFilenameString_Mover(const WCHAR* Source) : TFilenameString(Source) {}

    HANDLE FindFirstFileW(const WCHAR* Pattern, WIN32_FIND_DATAW* Data) override
    {
        HANDLE Search = TFilenameString::FindFirstFileW(Pattern, Data);
        if (Search == INVALID_HANDLE_VALUE)
            return Search;
        std::u16string Folder = TargetOf(Pattern);
        Folder.resize(Folder.size() >= 4 ? Folder.size() - 4 : 0);    // without "\*.*"
        if (!CreateFolderPath(Folder.c_str())) {
            FindClose(Search);
            return INVALID_HANDLE_VALUE;
        }
        return Search;
    }

    // The source's folders stay.
    BOOL RemoveDirectoryW(const WCHAR*) override { return TRUE; }

    // Copies a log file of the drive; any other file stays where it is and counts as left.
    BOOL DeleteFileW(const WCHAR* Path) override
    {
        const WCHAR* Name = wcsrchr(Path, u'\\');
        if (!IsDriveLogFile(Name != NULL ? Name + 1 : Path))
            return FALSE;
        std::u16string Target = TargetOf(Path);
        if (!Retried([&] { return CopyFileW(Path, Target.c_str(), FALSE); }))
            return FALSE;
        WIN32_FIND_DATAW Info;
        HANDLE Found = TFilenameString::FindFirstFileW(Target.c_str(), &Info);
        if (Found == INVALID_HANDLE_VALUE)
            return FALSE;
        FindClose(Found);
        std::u16string Entry = EntryPrefix + Relative(Path);
        for (char16_t& C : Entry)
            if (C == u'\\')
                C = u'/';
        Copies.push_back({Path, Utf8(Entry), (ULONGLONG)Info.nFileSizeHigh << 32 | Info.nFileSizeLow});
        return TRUE;
    }

    // Copies the whole source tree into TargetRoot.
    HRESULT MoveAll(const WCHAR* TargetRoot);

    std::u16string Target;
    std::u16string EntryPrefix;    // "" or "LVClient/"
    std::vector<Copy> Copies;

    static BOOL CreateFolderPath(const WCHAR* Path);

private:
    std::u16string Relative(const WCHAR* Path) const
    {
        std::u16string Full = Path;
        size_t Root = (size_t)GetLength() + 1;
        return Full.size() > Root ? Full.substr(Root) : std::u16string();
    }
    std::u16string TargetOf(const WCHAR* Path) const
    {
        std::u16string Rest = Relative(Path);
        return Rest.empty() ? Target : Target + u"\\" + Rest;
    }
};

BOOL CreateFolderPath(const WCHAR* Path)
{
    std::u16string Full = Path;
    size_t At = Full.rfind(u"\\\\", 0) == 0 ? Full.find(u'\\', 2) : Full.find(u'\\');
    if (At == std::u16string::npos)
        return CreateDirectoryW(Path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
    for (;;) {
        At = Full.find(u'\\', At + 1);
        std::u16string Part = Full.substr(0, At);
        DWORD Attributes = GetFileAttributesW(Part.c_str());
        if ((Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) &&
            !CreateDirectoryW(Part.c_str(), NULL))
            return FALSE;
        if (At == std::u16string::npos)
            return TRUE;
    }
}

BOOL TFilenameString_Mover::CreateFolderPath(const WCHAR* Path) { return ::CreateFolderPath(Path); }

HRESULT MoveFolderTree(TFilenameString& Walker, const WCHAR* Root, const WCHAR* Relative, BOOL Remove, int* FilesLeft,
                       int* FoldersLeft)
{
    return Walker.DeleteContents(Root, Relative, Remove, FilesLeft, FoldersLeft);
}

HRESULT TFilenameString_Mover::MoveAll(const WCHAR* TargetRoot)
{
    Target = TargetRoot;
    int Files = 0, Folders = 0;
    return MoveFolderTree(*this, GetText(), u"", TRUE, &Files, &Folders);
}

int CountFiles(const WCHAR* Folder)
{
    int Count = 0;
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW((std::u16string(Folder) + u"\\*.*").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return 0;
    do
        Count += (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
    while (FindNextFileW(Search, &Found));
    FindClose(Search);
    return Count;
}

int CountSubfolders(const WCHAR* Folder)
{
    int Count = 0;
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW((std::u16string(Folder) + u"\\*.*").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return 0;
    do
        Count += (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && wcscmp(Found.cFileName, u".") != 0 &&
                         wcscmp(Found.cFileName, u"..") != 0
                     ? 1
                     : 0;
    while (FindNextFileW(Search, &Found));
    FindClose(Search);
    return Count;
}

HRESULT ShellOpenExisting(const WCHAR* Path)
{
    if (GetFileAttributesW(Path) == INVALID_FILE_ATTRIBUTES)
        return E_INVALIDARG;
    return (INT_PTR)ShellExecuteW(NULL, u"open", Path, NULL, NULL, SW_SHOWNORMAL) > 32 ? S_OK : E_FAIL;
}

HRESULT ZipFolder(const WCHAR* SourceFolder, const WCHAR* ZipPath, BOOL ShowProgress)
{
    static const BYTE EmptyArchive[22] = {0x50, 0x4B, 0x05, 0x06};
    {
        PrivateSecurity Private;
        if (!Private.Ready())
            return E_ACCESSDENIED;
        LvFileHandle File(CreateFileW(ZipPath, GENERIC_WRITE, 0, Private.Attributes(), CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, NULL));
        if (!File.IsValid())
            return HRESULT_FROM_WIN32(GetLastError());
        DWORD Written = 0;
        if (!WriteFile(File.Get(), EmptyArchive, sizeof EmptyArchive, &Written, NULL) || Written != sizeof EmptyArchive)
            return HRESULT_FROM_WIN32(GetLastError());
    }
    HRESULT Initialized = CoInitialize(NULL);
    HRESULT Hr;
    {
        LvComPtr<IShellDispatch> Shell;
        LvComPtr<Folder> Zip, Source;
        LvComPtr<FolderItems> Items;
        LvVariant ZipName, SourceName, What, Options;
        Hr = CoCreateInstance(CLSID_Shell, NULL, CLSCTX_INPROC_SERVER, IID_IShellDispatch, Shell.PutVoid());
        if (SUCCEEDED(Hr)) {
            ZipName.Get()->vt = VT_BSTR;
            ZipName.Get()->bstrVal = SysAllocString(ZipPath);
            Hr = Shell->NameSpace(*ZipName.Get(), Zip.Put());
        }
        if (Hr == S_OK) {
            SourceName.Get()->vt = VT_BSTR;
            SourceName.Get()->bstrVal = SysAllocString(SourceFolder);
            Hr = Shell->NameSpace(*SourceName.Get(), Source.Put());
        }
        if (Hr == S_OK)
            Hr = Source->Items(Items.Put());
        if (Hr == S_OK) {
            What.Get()->vt = VT_DISPATCH;
            What.Get()->pdispVal = Items.Get();
            Items->AddRef();
            Options.Get()->vt = VT_I4;
            Options.Get()->lVal = ShowProgress ? 0 : (LONG)SilentCopy;
            Hr = Zip->CopyHere(*What.Get(), *Options.Get());
        }
        if (Hr == S_FALSE)
            Hr = E_FAIL;
        // The shell packs on a thread of its own: the file stays locked until it is done.
        for (int Wait = 0; SUCCEEDED(Hr) && Wait < PackWaits; Wait++) {
            Sleep(PackWait);
            LvFileHandle Done(CreateFileW(ZipPath, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
            if (Done.IsValid() || GetLastError() != ERROR_SHARING_VIOLATION)
                break;
        }
    }
    if (SUCCEEDED(Initialized))
        CoUninitialize();
    return Hr;
}

void ZipLogs(HWND Dialog)
{
    TResString Caption(CaptionAdministrator);
    WCHAR LogFolder[MAX_PATH] = {};
    if (FAILED(PrefsDriverGetParamString(LogFolderParameter, LogFolder, MAX_PATH)) || LogFolder[0] == 0 ||
        !MayHoldLogs(LogFolder)) {
        MessageBoxW(Dialog, u"LVDrive Logs folder could not be found.", Caption.GetText(), MB_OK | MB_ICONWARNING);
        return;
    }
    std::u16string DriverLogs = LogFolder;
    while (DriverLogs.size() > 3 && DriverLogs.back() == u'\\')
        DriverLogs.pop_back();
    TFilenameString_Mover Driver(DriverLogs.c_str());

    TFilenameString Collection;
    if (!Collection.SetToTempPath())
        Collection.Clear();
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    WString Name;
    Name.Format(u"LVDriveLogs@%04d%02d%02d-%02d%02d%02d", Now.wYear, Now.wMonth, Now.wDay, Now.wHour, Now.wMinute,
                Now.wSecond);
    Collection.AppendPathPart(Name.GetText());
    // The collection holds the users' logs: a new folder only its owner may open.
    PrivateSecurity Private;
    std::u16string Parent = Collection.GetText();
    Parent.resize(Parent.find_last_of(u'\\') != std::u16string::npos ? Parent.find_last_of(u'\\') : 0);
    if (!Private.Ready() || (!Parent.empty() && !CreateFolderPath(Parent.c_str())) ||
        !CreateDirectoryW(Collection.GetText(), Private.Attributes()))
        return;

    TFilenameString_Mover Client(u"");
    WCHAR ClientLogs[MAX_PATH] = {};
    LVClientRegistryKey Location(u"Location");
    if (Location.QueryString(u"Logs", MAX_PATH, ClientLogs) == ERROR_SUCCESS && ClientLogs[0] != 0) {
        std::u16string Folder = ClientLogs;
        while (Folder.size() > 3 && Folder.back() == u'\\')
            Folder.pop_back();
        DWORD Attributes = GetFileAttributesW(Folder.c_str());
        if (MayHoldLogs(Folder.c_str()) && Attributes != INVALID_FILE_ATTRIBUTES &&
            (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            CountFiles(Folder.c_str()) + CountSubfolders(Folder.c_str()) > 0) {
            std::u16string Target = std::u16string(Collection.GetText()) + u"\\LVClient";
            if (CreateDirectoryW(Target.c_str(), NULL)) {
                Client.Assign(Folder.c_str());
                Client.EntryPrefix = u"LVClient/";
                Client.MoveAll(Target.c_str());
                if (CountFiles(Target.c_str()) + CountSubfolders(Target.c_str()) == 0)
                    RemoveDirectoryW(Target.c_str());
            }
        }
    }
    Driver.MoveAll(Collection.GetText());

    if (Driver.Copies.empty() && Client.Copies.empty()) {
        MessageBoxW(Dialog, u"No logs were found.", Caption.GetText(), MB_OK);
        return;
    }
    std::u16string ZipPath = std::u16string(Collection.GetText()) + u".zip";
    if (FAILED(ZipFolder(Collection.GetText(), ZipPath.c_str(), TRUE)))
        return;
    // Only an archive that holds every copy, each with its size, stands in for the logs.
    std::map<std::string, ULONGLONG> Entries;
    if (!ArchiveEntries(ZipPath.c_str(), Entries))
        return;
    for (const TFilenameString_Mover* Tree : {&Client, &Driver})
        for (const TFilenameString_Mover::Copy& C : Tree->Copies) {
            auto It = Entries.find(C.Entry);
            if (It == Entries.end() || It->second != C.Size)
                return;
        }
    for (const TFilenameString_Mover* Tree : {&Client, &Driver})
        for (const TFilenameString_Mover::Copy& C : Tree->Copies)
            Retried([&] { return DeleteFileW(C.Source.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; });

    TResString Question(0);
    Question.Format(ZippedQuestion, ZipPath.c_str());
    if (MessageBoxW(Dialog, Question.GetText(), Caption.GetText(), MB_YESNO) == IDYES)
        ShellOpenExisting(ZipPath.c_str());
    Collection.DeleteTree();
}

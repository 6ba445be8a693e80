/*
 * Writes the gateway's trace lines to a log file. Init and Open settle the file name and whether
 * logging is on; the printf-like writers format their text and pass it to WriteLine, which adds
 * the time, masks secrets and hands one finished string to Append. Append writes through a handle
 * kept open between lines and opens it anew when the name no longer leads to the same file.
 * m_fileLock guards that handle and its two recorded names; the file name, the options and the
 * switch are read and changed outside it. Until Open has set a name, nothing is written.
 */
#include "gateway/base/gatewaylog.h"

#include "gateway/base/secretmask.h"

#include "support/gatewayoptions.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "win32/win32case.h"

#include <string>

namespace {

const WCHAR DriverParametersPath[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR SettingsKeyName[] = u"LvOstra\\Settings";
// The longest folder that still fits a MAX_PATH buffer after "\Gateway" is added: 251 + 8
// characters + the terminator = 260.
constexpr int FolderLimit = 251;
constexpr DWORD CanLogOption = 0x100;
constexpr DWORD CanAppendToLogOption = 0x200;

// The position of the last c in text, or -1.
int LastIndexOf(const WCHAR* text, WCHAR c)
{
    const WCHAR* Last = wcsrchr(text, c);
    return Last != NULL ? (int)(Last - text) : -1;
}

// The running program's base name without extension, upper-cased.
void ProgramName(WString& out)
{
    WCHAR Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(NULL, Path, MAX_PATH);
    // A result of MAX_PATH means the path was cut off, so its end cannot be taken for the
    // program's name; a fixed name is used instead.
    if (Length == 0 || Length >= MAX_PATH) {
        out.Assign(u"LVX");
        return;
    }
    // Without a backslash LastIndexOf gives -1 and Base is the whole path. Example: in
    // "C:\App\ostra.exe" the last backslash is at 6, Base is "ostra.exe", the dot is at 5, and the
    // result is "OSTRA".
    const WCHAR* Base = Path + LastIndexOf(Path, u'\\') + 1;
    WString Name(Base);
    int Dot = LastIndexOf(Name.GetText(), u'.');
    // A dot at position 0 is not taken for the start of an extension, since cutting there would
    // leave no name.
    if (Dot > 0)
        Name.Truncate(Dot);
    if (Name.IsEmpty()) {
        out.Assign(u"LVX");
        return;
    }
    out.Assign(Name.GetText());
    // The letters are changed in place and their number stays the same, so the string's stored
    // length remains right.
    CharUpperBuffW((LPWSTR)out.GetText(), (DWORD)out.GetLength());
}

// True for a file and for a folder alike; Open uses it for both.
bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// An append-only open: every write lands at the end of file as one piece,
// without a size query to find the end first.
int GatewayFile_Append(const WCHAR* path, const std::string& bytes)
{
    HANDLE File = CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return 0;
    DWORD Written = 0;
    // A write of fewer bytes than asked for counts as a failure too.
    BOOL Ok = WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL) && Written == bytes.size();
    CloseHandle(File);
    return Ok ? 1 : 0;
}

// Can be called again: Open(NULL) keeps a name that is already set, so a second Init goes on with
// the same file and just binds the new options and reads the switch afresh.
void GatewayLog::Init(GatewayOptions* options)
{
    {
        // The lock is held only while the kept handle is closed. Append takes the same lock, so no
        // line can be in the middle of its write at that moment.
        std::lock_guard<std::mutex> Hold(m_fileLock);
        m_file.Reset();
    }
    m_options = options;
    if (Open(NULL) == S_OK && m_fileName[0] != 0 && m_options != NULL) {
        GatewayOption* Option = NULL;
        if (SUCCEEDED(m_options->GetOption(CanLogOption, &Option))) {
            Option->MarkLoaded();
            Option->Load();
            m_enabled = Option->IsSet();
        }
    } else {
        m_enabled = FALSE;
    }
}

int GatewayLog::GetLogFolder(WCHAR* out, DWORD capacity) const
{
    LSTATUS Result;
    if (m_alternateFolder)
        Result = LVClientRegistryKey(SettingsKeyName).QueryString(u"AltLogFolder", capacity, out);
    else
        Result = RegistryKey(HKEY_LOCAL_MACHINE, DriverParametersPath).QueryString(u"LogFolder", capacity, out);
    // An empty value counts as not found, so a caller that gets 1 has a folder to work with.
    return Result == ERROR_SUCCESS && out[0] != 0 ? 1 : 0;
}

// With NULL and a name already set, this only checks that the file or its folder is still there.
// With NULL and no name, it builds one from the driver's LogFolder. With a folder, it builds a new
// name there and, if that works, remembers the folder and switches logging on. The members are
// changed after the checks, so a refused folder leaves the former log as it was.
HRESULT GatewayLog::Open(const WCHAR* folder)
{
    WString Name;
    if (m_fileName[0] != 0 && folder == NULL) {
        Name.Assign(m_fileName);
    } else {
        // Logging is switched off but m_fileName stays, so a later Init can use the same file
        // again.
        if (folder != NULL && *folder == 0) {
            m_enabled = FALSE;
            m_alternateFolder = FALSE;
            return S_FALSE;
        }
        WCHAR Base[MAX_PATH];
        if (folder != NULL) {
            if (wcslen(folder) > FolderLimit)
                return S_FALSE;
            wcscpy(Base, folder);
        } else if (RegistryKey(HKEY_LOCAL_MACHINE, DriverParametersPath).QueryString(u"LogFolder", MAX_PATH, Base) !=
                       ERROR_SUCCESS ||
                   Base[0] == 0 || wcslen(Base) > FolderLimit) {
            return S_FALSE;
        }
        Name.Assign(Base);
        Name.Append(u"\\Gateway");
        // CreateDirectoryW fails for a folder that exists, hence the test first. It makes one
        // level only: if the log folder itself is missing, the result is E_FAIL.
        if (!Exists(Name.GetText()) && !CreateDirectoryW(Name.GetText(), NULL))
            return E_FAIL;
        WString Program;
        ProgramName(Program);
        SYSTEMTIME Now;
        GetLocalTime(&Now);
        WString Tail;
        // Program OSTRA on 7 March with process number 0x1A2C gives "\OSTRA-0307-1A2C.log". The
        // date is that of the moment the name is built; a program that runs past midnight keeps
        // its file.
        Tail.Format(u"\\%s-%02d%02d-%X.log", Program.GetText(), Now.wMonth, Now.wDay, GetCurrentProcessId());
        Name.Append(Tail.GetText());
    }
    // The folder must exist for the file to be made at the first write.
    WString Folder(Name.GetText());
    int Slash = LastIndexOf(Folder.GetText(), u'\\');
    if (Slash > 0)
        Folder.Truncate(Slash);
    if (!Exists(Name.GetText()) && !Exists(Folder.GetText()))
        return S_FALSE;
    // A name of 259 characters is the longest that fits m_fileName with its terminator.
    if (Name.GetLength() >= (int)(sizeof m_fileName / sizeof m_fileName[0]))
        return S_FALSE;
    wcscpy(m_fileName, Name.GetText());
    if (folder == NULL)
        return S_OK;
    // Stored only now that the name is accepted. GetLogFolder reads this value back as soon as
    // m_alternateFolder is set.
    LVClientRegistryKey(SettingsKeyName).SetString(folder, u"AltLogFolder");
    m_alternateFolder = TRUE;
    m_enabled = TRUE;
    return S_OK;
}

// Gives the name whether or not logging is on. With CanAppendToLogOption the thread number goes
// before the extension: "X-1A2C.log" becomes "X-1A2C-5F0.log" for thread 0x5F0.
void GatewayLog::GetFileName(WString& out) const
{
    out.Assign(m_fileName);
    if (m_options == NULL || m_fileName[0] == 0 || !m_options->IsOn(CanAppendToLogOption))
        return;
    int Dot = LastIndexOf(out.GetText(), u'.');
    if (Dot < 0)
        return;
    out.Truncate(Dot);
    WString Tail;
    Tail.Format(u"-%X.log", GetCurrentThreadId());
    out.Append(Tail.GetText());
}

// Does not look at m_enabled; the writers that call it do. Time, masked text and line end are
// joined into one string first, because Append turns one string into one write, and separate
// writes could be split by another writer's line.
int GatewayLog::WriteLine(const char* text, BOOL lineEnd, BOOL timeStamp)
{
    WString Path;
    GetFileName(Path);
    if (Path.IsEmpty())
        return 0;
    std::string Line;
    if (timeStamp) {
        SYSTEMTIME Now;
        GetLocalTime(&Now);
        char Stamp[32];
        snprintf(Stamp, sizeof Stamp, "%02d:%02d:%02d ", Now.wHour, Now.wMinute, Now.wSecond);
        Line = Stamp;
    }
    Line += GatewaySecret_Mask(text != NULL ? text : "");
    if (lineEnd)
        Line += "\r\n";
    return Append(Path, Line);
}

// Tells whether the kept handle still stands for the file at path. It reads m_file and both
// recorded names, so the caller must hold m_fileLock.
BOOL GatewayLog::KeptFileIsNamed(const WString& path) const
{
    // One handle serves all threads. When each thread has its own file name, a line from another
    // thread fails this test and makes Append open that thread's file.
    if (!m_file.IsValid() || wcscmp(m_filePath.GetText(), path.GetText()) != 0)
        return FALSE;
    // Removed (or to be removed at its last close) or moved: the name is another file's now.
    FILE_STANDARD_INFO Standard;
    if (!GetFileInformationByHandleEx(m_file.Get(), FileStandardInfo, &Standard, sizeof Standard) ||
        Standard.NumberOfLinks == 0 || Standard.DeletePending)
        return FALSE;
    WCHAR Final[MAX_PATH];
    DWORD Length = GetFinalPathNameByHandleW(m_file.Get(), Final, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A renamed or moved file keeps its handle but reports a new final path, so comparing with the
    // path noted at opening reveals the move.
    return Length != 0 && Length < MAX_PATH && wcscmp(Final, m_fileFinal.GetText()) == 0;
}

// Each line is one append-only write, so lines of other writers of the file
// (threads, other programs) land between lines, never inside one, and a
// line written is in the file even when the program ends without a close.
int GatewayLog::Append(const WString& path, const std::string& bytes)
{
    std::lock_guard<std::mutex> Hold(m_fileLock);
    if (!KeptFileIsNamed(path)) {
        // Closed first: a removal this process asked for happens at the last close.
        m_file.Reset();
        // FILE_SHARE_DELETE lets other programs move or delete the log while the handle stays
        // open. That is why KeptFileIsNamed has to check before each line.
        m_file.Reset(CreateFileW(path.GetText(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL));
        if (!m_file.IsValid())
            return 0;
        WCHAR Final[MAX_PATH];
        DWORD Length =
            GetFinalPathNameByHandleW(m_file.Get(), Final, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        m_filePath.Assign(path.GetText());
        m_fileFinal.Assign(Length != 0 && Length < MAX_PATH ? Final : u"");
    }
    DWORD Written = 0;
    BOOL Ok = WriteFile(m_file.Get(), bytes.data(), (DWORD)bytes.size(), &Written, NULL) && Written == bytes.size();
    // A file whose name cannot be told is not kept: the next line opens it by name.
    if (!Ok || m_fileFinal.IsEmpty())
        m_file.Reset();
    return Ok ? 1 : 0;
}

int GatewayLog::Write(const char* text, BOOL lineEnd, BOOL timeStamp)
{
    return m_enabled ? WriteLine(text, lineEnd, timeStamp) : 0;
}

int GatewayLog::WriteW(const WCHAR* text, BOOL lineEnd)
{
    if (!m_enabled)
        return 0;
    return WriteLine(Wide_ToNarrow(text, CP_ACP).c_str(), lineEnd, FALSE);
}

void GatewayLog::WriteFormatted(BOOL lineEnd, BOOL timeStamp, const char* format, va_list arguments)
{
    // Tested before any formatting, so a call costs little while logging is off.
    if (!m_enabled)
        return;
    // Counting the characters uses up a va_list, so it works on a copy and the original is left
    // for the real formatting.
    va_list Counting;
    va_copy(Counting, arguments);
    int Count = _vscprintf(format, Counting);
    va_end(Counting);
    if (Count < 0)
        return;
    // One more than the count, for the terminator that _vsnprintf writes and resize then cuts off.
    // Example: "%d bytes" with 42 counts 8, the buffer is 9 and the text ends up as 8.
    std::string Text((size_t)Count + 1, '\0');
    _vsnprintf(&Text[0], Text.size(), format, arguments);
    Text.resize((size_t)Count);
    WriteLine(Text.c_str(), lineEnd, timeStamp);
}

void GatewayLog::WriteFormattedW(BOOL lineEnd, BOOL timeStamp, const WCHAR* format, va_list arguments)
{
    if (!m_enabled)
        return;
    WString Text;
    if (!Text.FormatV(format, arguments))
        return;
    WriteLine(Wide_ToNarrow(Text.GetText(), CP_ACP).c_str(), lineEnd, timeStamp);
}

// Only a function with "..." can use va_start, so each writer is a function of its own that passes
// its arguments on as a va_list. The two flags say whether a line end and the time are added; the
// Raw writers add neither, so several calls can build up one line, each as a separate write.
#define GATEWAYLOG_WRITER(name, kind, type, lineEnd, timeStamp)   \
    void GatewayLog::name(const type* format, ...)                 \
    {                                                              \
        va_list Arguments;                                         \
        va_start(Arguments, format);                               \
        kind(lineEnd, timeStamp, format, Arguments);               \
        va_end(Arguments);                                         \
    }
GATEWAYLOG_WRITER(Printf, WriteFormatted, char, TRUE, TRUE)
GATEWAYLOG_WRITER(PrintfNoTime, WriteFormatted, char, TRUE, FALSE)
GATEWAYLOG_WRITER(PrintfRaw, WriteFormatted, char, FALSE, FALSE)
GATEWAYLOG_WRITER(PrintfW, WriteFormattedW, WCHAR, TRUE, TRUE)
GATEWAYLOG_WRITER(PrintfWNoTime, WriteFormattedW, WCHAR, TRUE, FALSE)
GATEWAYLOG_WRITER(PrintfWRaw, WriteFormattedW, WCHAR, FALSE, FALSE)
#undef GATEWAYLOG_WRITER

void GatewayLog::LogCompression(ULONGLONG expandedSize, ULONGLONG packedSize)
{
    // The failure marks are tested before the numbers are used, and a size of 0 is kept away from
    // the division. Example: 2000 bytes packed to 500 gives 500 * 100 / 2000 = 25.0%.
    constexpr ULONGLONG Failed = ~0ULL;
    if (expandedSize == Failed)
        PrintfNoTime("Content data is compressed (%I64u bytes) but could not be expanded", packedSize);
    else if (packedSize == Failed)
        PrintfNoTime("Content data (%I64u bytes) could not be compressed", expandedSize);
    else if (expandedSize != 0)
        PrintfNoTime("Compression statistics:\r\n Original data: %I64u bytes\r\n Packed data: %I64u bytes (compressed to "
                     "%.1f%% of original)\r\n",
                     expandedSize, packedSize, (double)packedSize * 100.0 / (double)expandedSize);
    else
        PrintfNoTime("Compression statistics:\r\n Original data: %I64u bytes\r\n Packed data: %I64u bytes)\r\n",
                     (ULONGLONG)0, packedSize);
}

/*
 * Unpacks a cabinet of forms from the data folder into Scripts\Forms, and removes that folder
 * again. UnpackForms checks the tool, the data folder and the cabinet before it changes anything,
 * stops early when the registry record covers this cabinet, and otherwise makes the folders, runs
 * the tool through RunHidden and writes the record. RemoveForms deletes the folder tree and then
 * the record. The three values under InstallSubKey are the state both share, so a change to what
 * one writes must be matched in the other.
 */
#include "console/checkinforms.h"

#include "support/productkeys.h"

#include "support/treedeleter.h"
#include "support/wstring.h"

#include <string>

namespace {
const WCHAR InstallSubKey[] = u"Install";
const WCHAR InstalledValue[] = u"CheckinForms.Installed";
const WCHAR ExtractResultValue[] = u"CheckinForms.ExtractResult";
const WCHAR CabTimeValue[] = u"CheckinForms.CabTime";
const WCHAR CabinetName[] = u"CheckinForms.cab";
// The cabinet is small; a tool that hangs must not hold the console.
constexpr DWORD ExtractWaitMs = 120000;

// Adds the separator only where it is missing: "C:\Data" and "C:\Data\" both give
// "C:\Data\Scripts".
std::u16string Joined(const std::u16string& folder, const WCHAR* name)
{
    std::u16string Path = folder;
    if (Path.empty() || Path.back() != u'\\')
        Path += u'\\';
    return Path + name;
}

bool IsFolder(const std::u16string& path)
{
    DWORD Attributes = GetFileAttributesW(path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Error 2 becomes 0x80070002; 0 and values with the top bit set pass unchanged.
HRESULT HresultOf(DWORD error)
{
    return (int)error <= 0 ? (HRESULT)error : (HRESULT)((error & 0xFFFF) | 0x80070000);
}

bool MadeFolder(const std::u16string& path)
{
    // A folder left by an earlier run counts as made, so unpacking can be repeated.
    return CreateDirectoryW(path.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Runs the tool hidden and waits for it: what starting it answered, and
// its exit code (-1 when it did not end in time).
INT_PTR RunHidden(const std::u16string& tool, const std::u16string& parameters, DWORD* exitCode)
{
    SHELLEXECUTEINFOW E = {};
    E.cbSize = sizeof E;
    // Without SEE_MASK_NOCLOSEPROCESS there would be no process handle to wait on;
    // SEE_MASK_FLAG_NO_UI keeps a failed start from showing an error box.
    E.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    E.lpFile = tool.c_str();
    E.lpParameters = parameters.c_str();
    E.nShow = SW_HIDE;
    *exitCode = (DWORD)-1;
    ShellExecuteExW(&E);
    // With no handle the exit code stays -1. After a timeout it does too, and the tool is not
    // ended, only its handle closed.
    if (E.hProcess != NULL) {
        if (WaitForSingleObject(E.hProcess, ExtractWaitMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(E.hProcess, exitCode);
        CloseHandle(E.hProcess);
    }
    // By the shell's convention a value above 32 means started, and 32 or less is an error code.
    return (INT_PTR)E.hInstApp;
}
}

HRESULT UnpackForms(ProtoFrame* frame)
{
    frame->LogText(DRVUILOG_PROGRAM, u"UnpackForms started");
    WCHAR System[MAX_PATH] = {};
    GetSystemDirectoryW(System, MAX_PATH);
    std::u16string Tool = Joined(System, u"extrac32.exe");
    DWORD ToolAttributes = GetFileAttributesW(Tool.c_str());
    if (ToolAttributes == INVALID_FILE_ATTRIBUTES || (ToolAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        frame->LogFormat(DRVUILOG_PROGRAM, u"Utility program '%s' not found", Tool.c_str());
        return E_UNEXPECTED;
    }
    WString Data;
    frame->GetDataFolder(Data);
    // Refuses an empty answer and a bare drive root such as "C:\", which is exactly 3 characters.
    if (Data.GetLength() <= 3) {
        frame->LogText(DRVUILOG_PROGRAM, u"Invalid source or destination path");
        return E_UNEXPECTED;
    }
    std::u16string DataFolder = Data.GetText();
    std::u16string Cabinet = Joined(DataFolder, CabinetName);
    frame->LogFormat(DRVUILOG_PROGRAM, u"Source: %s", Cabinet.c_str());
    WIN32_FIND_DATAW Found;
    HANDLE Find = FindFirstFileW(Cabinet.c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        frame->LogFormat(DRVUILOG_PROGRAM, u"FindFirstFile failed (ERR=%d)", Error);
        return HresultOf(Error);
    }
    FindClose(Find);
    WORD Date = 0, Time = 0;
    FileTimeToDosDateTime(&Found.ftLastWriteTime, &Date, &Time);
    // The date in the high word makes stamps compare in time order: 2024-05-03 12:30:10 gives
    // 0x58A3 and 0x63C5, so 0x58A363C5. DOS time counts in steps of two seconds.
    DWORD CabTime = ((DWORD)Date << 16) | Time;
    {
        ProductKey Record(InstallSubKey);
        DWORD Installed = 0, Stored = 0;
        // A cabinet older than the recorded one is skipped too; only a newer stamp or a cleared
        // Installed value leads to unpacking.
        if (Record.QueryValue(InstalledValue, &Installed) == ERROR_SUCCESS && Installed != 0 &&
            Record.QueryValue(CabTimeValue, &Stored) == ERROR_SUCCESS && Stored >= CabTime) {
            frame->LogFormat(DRVUILOG_PROGRAM, u"Already installed (Timestamp=%X)", Stored);
            return 1;
        }
    }
    std::u16string Scripts = Joined(DataFolder, u"Scripts");
    if (!MadeFolder(Scripts)) {
        frame->LogFormat(DRVUILOG_PROGRAM, u"CreateDirectory for Scripts failed (ERR=%d)", GetLastError());
        return E_ACCESSDENIED;
    }
    // CreateDirectoryW makes one level per call, so Scripts has to exist before Forms.
    std::u16string Forms = Joined(Scripts, u"Forms");
    if (!MadeFolder(Forms)) {
        frame->LogFormat(DRVUILOG_PROGRAM, u"CreateDirectory for Forms failed (ERR=%d)", GetLastError());
        return E_ACCESSDENIED;
    }
    frame->LogFormat(DRVUILOG_PROGRAM, u"Destination: %s", Forms.c_str());
    WString Parameters;
    // The quotes keep a path with blanks in one argument. The tool runs hidden, so /y must answer
    // its overwrite question.
    Parameters.Format(u"/y /e /l \"%s\" \"%s\"", Forms.c_str(), Cabinet.c_str());
    DWORD ExitCode;
    INT_PTR Started = RunHidden(Tool, Parameters.GetText(), &ExitCode);
    // Recorded as installed only when the tool unpacked the cabinet, so that
    // a failed extraction is tried again by the next run.
    BOOL Unpacked = Started > 32 && ExitCode == 0;
    {
        ProductKey Record(InstallSubKey);
        // The stamp is written after a failure as well; it does no harm there, because the check
        // above also demands a nonzero Installed.
        Record.SetDword(InstalledValue, Unpacked ? 1 : 0);
        Record.SetDword(ExtractResultValue, (DWORD)Started);
        Record.SetDword(CabTimeValue, CabTime);
    }
    if (!Unpacked) {
        // Shows the tool's exit code if it started, else the shell's error: a timeout logs -1, a
        // tool that was not found logs 2.
        frame->LogFormat(DRVUILOG_PROGRAM, u"Extraction failed (ERR=%d)", Started > 32 ? (int)ExitCode : (int)Started);
        return E_FAIL;
    }
    frame->LogText(DRVUILOG_PROGRAM, u"UnpackForms succeeded");
    return S_OK;
}

HRESULT RemoveForms(ProtoFrame* frame)
{
    frame->LogText(DRVUILOG_PROGRAM, u"RemoveForms started");
    WString Data;
    frame->GetDataFolder(Data);
    if (Data.GetLength() <= 3) {
        frame->LogText(DRVUILOG_PROGRAM, u"Invalid target path");
        return E_UNEXPECTED;
    }
    std::u16string Scripts = Joined(Data.GetText(), u"Scripts");
    if (!IsFolder(Scripts)) {
        frame->LogText(DRVUILOG_PROGRAM, u"'Scripts' does not exist");
        return 1;
    }
    std::u16string Forms = Joined(Scripts, u"Forms");
    if (!IsFolder(Forms)) {
        frame->LogText(DRVUILOG_PROGRAM, u"'Forms' does not exist");
        return 1;
    }
    frame->LogFormat(DRVUILOG_PROGRAM, u"Directory: %s", Forms.c_str());
    // The deletion never walks into a link, nor removes anything outside
    // Forms; a Forms that is itself a link is refused.
    DirectoryTreeDeleter Deleter;
    int Failures = 0;
    if (!Deleter.DeleteTree(Forms.c_str(), Forms.c_str(), &Failures, TRUE)) {
        frame->LogText(DRVUILOG_PROGRAM, u"DeleteDirectory failed");
        return E_FAIL;
    }
    // RemoveDirectoryW refuses a folder that still has content, so other files in Scripts keep it.
    // That outcome is logged and does not change the answer.
    if (Failures == 0 && RemoveDirectoryW(Forms.c_str())) {
        frame->LogFormat(DRVUILOG_PROGRAM, u"Removing '%s'", Scripts.c_str());
        DWORD Result = RemoveDirectoryW(Scripts.c_str()) ? ERROR_SUCCESS : GetLastError();
        frame->LogFormat(DRVUILOG_PROGRAM, u"Result: %d", Result);
    }
    // Reached even when Failures is not 0: with the record gone, the next UnpackForms unpacks
    // again instead of answering "already installed".
    ProductKey Record(InstallSubKey);
    for (const WCHAR* Value : {InstalledValue, ExtractResultValue, CabTimeValue})
        Record.DeleteValue(Value);
    frame->LogText(DRVUILOG_PROGRAM, u"RemoveForms stopped");
    return S_OK;
}

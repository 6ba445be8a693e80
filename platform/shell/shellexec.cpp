// ShellExecuteExW and ShellExecuteW (declared in win32.h): programs of the
// image table run themselves, documents and folders the command of their
// class's verb, and a "::{class id}" name the namespace folder of its
// class. Only images of the table are ever started, so a path on a
// drive never becomes the program that runs.
#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/shellrecord.h"

#include "com/comint.h"
#include "security/securityint.h"
#include "win32/imageint.h"
#include "win32/win32int.h"

namespace {
constexpr DWORD ShellIdleWait = 60000;
constexpr LONG_PTR Started = 33;

// The shell's result code of a failure.
LONG_PTR ShellErrorCode(DWORD Error)
{
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
        return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
        return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANCELLED:    // the user refused the elevation
    case ERROR_SERVICE_NOT_ACTIVE:    // no broker to elevate through
        return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
        return SE_ERR_OOM;
    default:
        return SE_ERR_NOASSOC;
    }
}

bool IsVerb(const std::u16string& Verb, LPCWSTR Name) { return _wcsicmp(Verb.c_str(), Name) == 0; }

// The scheme of a URL ("http" of "http://..."): letters, digits, "+", "-"
// and "." before the colon, two at least so that a drive letter is none.
std::u16string SchemeOf(const std::u16string& Target)
{
    size_t Colon = Target.find(u':');
    if (Colon == std::u16string::npos || Colon < 2)
        return u"";
    for (size_t I = 0; I < Colon; I++) {
        char16_t C = Target[I];
        bool Letter = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z');
        if (!Letter && (I == 0 || !((C >= u'0' && C <= u'9') || C == u'+' || C == u'-' || C == u'.')))
            return u"";
    }
    return Target.substr(0, Colon);
}

// A name that CreateProcessW would take as a program, and no folder.
bool IsProgram(const std::u16string& Target)
{
    DWORD Attributes = GetFileAttributesW(Target.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    std::u16string_view Name = Win32Image_LastComponent(Target);
    size_t Dot = Name.rfind(u'.');
    return Dot == std::u16string_view::npos || _wcsicmp(std::u16string(Name.substr(Dot)).c_str(), u".exe") == 0;
}

// A program name or path that is an image of the table; any other file,
// there or not, is refused.
DWORD CheckImage(const std::u16string& Program)
{
    std::string File;
    std::u16string WindowsPath;
    DWORD Error = Win32Image_Resolve(Program.c_str(), u".exe", ERROR_FILE_NOT_FOUND, File, WindowsPath);
    if (Error == ERROR_MOD_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    if (Error != ERROR_SUCCESS)
        return Error;
    Win32Image Image;
    return Win32Image_ByFile(File, Image) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// "runas" of a program that does not run elevated: the broker starts the
// system image that File names, never a file of the caller's choosing.
DWORD RunElevated(const SHELLEXECUTEINFOW& E, const std::u16string& Target, HANDLE* Process)
{
    std::string File;
    std::u16string WindowsPath;
    DWORD Error = Win32Image_Resolve(Target.c_str(), u".exe", ERROR_FILE_NOT_FOUND, File, WindowsPath);
    if (Error == ERROR_MOD_NOT_FOUND)
        Error = ERROR_FILE_NOT_FOUND;
    if (Error != ERROR_SUCCESS)
        return Error;
    Win32Image Image;
    if (!Win32Image_ByFile(File, Image))
        return ERROR_ACCESS_DENIED;
    return Security_RunElevated(Image.Name, E.lpParameters != NULL ? E.lpParameters : u"",
                                E.lpDirectory != NULL ? E.lpDirectory : u"", (WORD)E.nShow,
                                (E.fMask & SEE_MASK_NOCLOSEPROCESS) != 0 ? Process : nullptr);
}

// The command of a verb of a class (HKCR\<Class>\shell\<verb>\command); no
// verb is the class's default verb, else "open".
bool VerbCommand(const std::u16string& Class, const std::u16string& Verb, std::u16string& Command)
{
    std::u16string Name = Verb;
    if (Name.empty() && (!Com_QueryClassString(Class + u"\\shell", NULL, Name) || Name.empty()))
        Name = u"open";
    return Com_QueryClassString(Class + u"\\shell\\" + Name + u"\\command", NULL, Command) && !Command.empty();
}

// The classes whose verbs a target has: a URL's scheme, "Directory" and
// "Folder" for a folder, else the class its extension names.
std::vector<std::u16string> ClassesOf(const std::u16string& Target, DWORD Attributes)
{
    std::u16string Scheme = SchemeOf(Target);
    if (!Scheme.empty())
        return {Scheme};
    if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {u"Directory", u"Folder"};
    std::u16string_view Name = Win32Image_LastComponent(Target);
    size_t Dot = Name.rfind(u'.');
    std::u16string Class;
    if (Dot == std::u16string_view::npos || !Com_QueryClassString(std::u16string(Name.substr(Dot)), NULL, Class) ||
        Class.empty())
        return {};
    return {Class};
}

// A command's arguments filled in: %1 and %L are the target as one argument
// (quotes the command put around them are its own), %* the parameters, %%
// a percent sign; other text stays as it is.
std::u16string FillArguments(std::u16string_view Arguments, const std::u16string& Target, LPCWSTR Parameters)
{
    std::u16string Out;
    for (size_t I = 0; I < Arguments.size(); I++) {
        char16_t C = Arguments[I];
        char16_t Next = I + 1 < Arguments.size() ? Arguments[I + 1] : 0;
        bool QuotedTarget = C == u'"' && Next == u'%' && I + 3 < Arguments.size() &&
                            (Arguments[I + 2] == u'1' || Arguments[I + 2] == u'L' || Arguments[I + 2] == u'l') &&
                            Arguments[I + 3] == u'"';
        if (QuotedTarget) {
            Out += Win32_QuoteArgument(Target);
            I += 3;
        } else if (C == u'%' && (Next == u'1' || Next == u'L' || Next == u'l')) {
            Out += Win32_QuoteArgument(Target);
            I++;
        } else if (C == u'%' && Next == u'*') {
            Out += Parameters != NULL ? Parameters : u"";
            I++;
        } else if (C == u'%' && Next == u'%') {
            Out += u'%';
            I++;
        } else {
            Out += C;
        }
    }
    return Out;
}

// One call: what it ran on and the command line it starts.
struct Execution {
    std::u16string Verb;
    std::u16string Target;
    std::u16string Line;
    PROCESS_INFORMATION Info = {};
};

DWORD StartLine(const SHELLEXECUTEINFOW& E, const std::u16string& Program, Execution& X)
{
    LPCWSTR Directory = E.lpDirectory != NULL && *E.lpDirectory != 0 ? E.lpDirectory : NULL;
    DWORD Error = Win32Process_Start(Program.c_str(), X.Line, Directory, (WORD)E.nShow, &X.Info);
    if (Error != ERROR_SUCCESS)
        return Error;
    CloseHandle(X.Info.hThread);
    X.Info.hThread = NULL;
    if ((E.fMask & SEE_MASK_WAITFORINPUTIDLE) != 0)
        WaitForInputIdle(X.Info.hProcess, ShellIdleWait);
    return ERROR_SUCCESS;
}

DWORD RunProgram(const SHELLEXECUTEINFOW& E, Execution& X)
{
    bool RunAs = IsVerb(X.Verb, u"runas");
    if (!X.Verb.empty() && !IsVerb(X.Verb, u"open") && !RunAs)
        return ERROR_NO_ASSOCIATION;
    X.Line = Win32_QuoteArgument(X.Target);
    if (E.lpParameters != NULL && *E.lpParameters != 0)
        X.Line += u" " + std::u16string(E.lpParameters);
    if (RunAs && !Security_IsElevated())
        return RunElevated(E, X.Target, &X.Info.hProcess);
    DWORD Error = CheckImage(X.Target);
    return Error != ERROR_SUCCESS ? Error : StartLine(E, X.Target, X);
}

DWORD RunDocument(const SHELLEXECUTEINFOW& E, Execution& X)
{
    bool Url = !SchemeOf(X.Target).empty();
    DWORD Attributes = Url ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(X.Target.c_str());
    DWORD Missing = Attributes == INVALID_FILE_ATTRIBUTES && !Url ? GetLastError() : ERROR_SUCCESS;
    std::u16string Command;
    for (const std::u16string& Class : ClassesOf(X.Target, Attributes)) {
        if (!VerbCommand(Class, X.Verb, Command))
            continue;
        if (Missing != ERROR_SUCCESS)
            return Missing;
        size_t End;
        std::u16string Program = Win32_ProgramToken(Command, End);
        DWORD Error = CheckImage(Program);
        if (Error != ERROR_SUCCESS)
            return Error;
        X.Line = Win32_QuoteArgument(Program) + FillArguments(std::u16string_view(Command).substr(End), X.Target,
                                                              E.lpParameters);
        return StartLine(E, Program, X);
    }
    bool Folder = Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (Folder && (X.Verb.empty() || IsVerb(X.Verb, u"open") || IsVerb(X.Verb, u"explore")))
        return ERROR_SUCCESS;    // the shell's own folder window
    return ERROR_NO_ASSOCIATION;
}

// A namespace item without a path opens in the shell's own window.
DWORD ShowInShell(const Execution& X)
{
    bool Shown = X.Verb.empty() || IsVerb(X.Verb, u"open") || IsVerb(X.Verb, u"explore") ||
                 IsVerb(X.Verb, u"properties");
    return Shown ? ERROR_SUCCESS : ERROR_NO_ASSOCIATION;
}

// The item a "::{class id}" name stands for, as the desktop parses it: a
// class it does not know is not found.
DWORD ParseClassName(LPCWSTR Name, LPITEMIDLIST* List)
{
    HRESULT Hr = SHParseDisplayName(Name, NULL, List, 0, NULL);
    if (SUCCEEDED(Hr))
        return ERROR_SUCCESS;
    bool Win32Error = ((ULONG)Hr >> 16) == 0x8007 && Hr != E_INVALIDARG;    // no class id names nothing
    return Win32Error ? (DWORD)(Hr & 0xFFFF) : ERROR_FILE_NOT_FOUND;
}

DWORD Execute(const SHELLEXECUTEINFOW& E, Execution& X)
{
    if ((E.fMask & SEE_MASK_IDLIST) != 0 && E.lpIDList != NULL) {
        if (!Shell_PathOfList((LPCITEMIDLIST)E.lpIDList, X.Target)) {
            X.Target = u"(item id list)";
            return ShowInShell(X);
        }
    } else {
        X.Target = E.lpFile;
        if (X.Target.compare(0, 3, u"::{") == 0) {
            LPITEMIDLIST List = NULL;
            DWORD Error = ParseClassName(E.lpFile, &List);
            if (Error != ERROR_SUCCESS)
                return Error;
            std::u16string Path;
            bool HasPath = Shell_PathOfList(List, Path);
            ILFree(List);
            if (!HasPath)
                return ShowInShell(X);
            X.Target = Path;
        }
    }
    if (IsVerb(X.Verb, u"properties"))    // the shell's own property sheet
        return GetFileAttributesW(X.Target.c_str()) != INVALID_FILE_ATTRIBUTES ? ERROR_SUCCESS : GetLastError();
    return SchemeOf(X.Target).empty() && IsProgram(X.Target) ? RunProgram(E, X) : RunDocument(E, X);
}

std::string Field(LPCWSTR Text) { return Text != NULL ? Win32_Narrow(Text) : std::string(); }
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo)
{
    if (pExecInfo == NULL || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    SHELLEXECUTEINFOW& E = *pExecInfo;
    E.hProcess = NULL;
    if (E.lpFile == NULL && ((E.fMask & SEE_MASK_IDLIST) == 0 || E.lpIDList == NULL))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    Execution X;
    X.Verb = E.lpVerb != NULL ? E.lpVerb : u"";
    DWORD Error = Execute(E, X);
    E.hInstApp = (HINSTANCE)(Error == ERROR_SUCCESS ? Started : ShellErrorCode(Error));
    ShellRecord_Append("executions", Win32_Narrow(X.Verb) + "\t" + Win32_Narrow(X.Target) + "\t" +
                                         Field(E.lpParameters) + "\t" + std::to_string(E.nShow) + "\t" +
                                         std::to_string((LONG_PTR)E.hInstApp) + "\t" +
                                         (Error == ERROR_SUCCESS ? Win32_Narrow(X.Line) : std::string()));
    if (Error != ERROR_SUCCESS) {
        if (X.Info.hProcess != NULL)
            CloseHandle(X.Info.hProcess);
        return Win32_Fail(Error);
    }
    if ((E.fMask & SEE_MASK_NOCLOSEPROCESS) != 0)
        E.hProcess = X.Info.hProcess;
    else if (X.Info.hProcess != NULL)
        CloseHandle(X.Info.hProcess);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd)
{
    SHELLEXECUTEINFOW E = {};
    E.cbSize = sizeof E;
    E.hwnd = hwnd;
    E.lpVerb = lpOperation;
    E.lpFile = lpFile;
    E.lpParameters = lpParameters;
    E.lpDirectory = lpDirectory;
    E.nShow = nShowCmd;
    if (lpFile == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return (HINSTANCE)(LONG_PTR)SE_ERR_FNF;
    }
    ShellExecuteExW(&E);
    return E.hInstApp;
}

std::vector<std::string> ShellTest_Executions() { return ShellRecord_Lines("executions"); }

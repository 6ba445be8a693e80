// The program that the process tests start (image plvtestchild.exe), a
// program on the entry shim. Its command line says what it does:
//   exit N          ends with the code N (decimal or 0x hexadecimal)
//   report FILE ... writes what it was started with into the drive file FILE
//   idle EVENT      goes idle as a message loop would, then ends with 5 once
//                   the named event is set
//   wait            waits, not idle, until it is ended
//   crash           ends by SIGSEGV
//   level           ends with its integrity level's number (1 low, 2 medium,
//                   3 high)
//   spawn LINE      starts plvtestchild.exe with LINE and an environment of
//                   PLV_ROOT alone, and ends with its exit code
//   mapping NAME    makes or opens the 4 KiB mapping NAME for writing and
//                   ends with the error it left (0 made, 183 opened)
//   readmapping NAME
//                   opens the mapping NAME for reading: 0 or the error
#include "win32/win32.h"
#include "win32/win32int.h"
#include "security/security.h"

#include <fstream>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {
std::string Utf8(const std::u16string& Text)
{
    int N = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string Out((size_t)(N > 0 ? N : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, Out.data(), N, NULL, NULL);
    Out.resize(Out.size() - 1);
    return Out;
}

void WriteFile(const std::u16string& Name, const std::string& Text)
{
    HANDLE File = CreateFileW(Name.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD Written;
    ::WriteFile(File, Text.data(), (DWORD)Text.size(), &Written, NULL);
    CloseHandle(File);
}

std::string Report(LPWSTR CmdLine, int Show)
{
    std::string Out = "cmdline=" + Utf8(CmdLine) + "\nshow=" + std::to_string(Show) + "\n";
    WCHAR Buffer[MAX_PATH];
    Out += "full=" + Utf8(GetCommandLineW()) + "\n";
    GetCurrentDirectoryW(MAX_PATH, Buffer);
    Out += "cwd=" + Utf8(Buffer) + "\n";
    Out += "module=" + (GetModuleFileNameW(NULL, Buffer, MAX_PATH) != 0 ? Utf8(Buffer) : "?") + "\n";
    Out += "var=" + (GetEnvironmentVariableW(u"PLV_CHILD_VAR", Buffer, MAX_PATH) != 0 ? Utf8(Buffer) : "-") + "\n";
    Out += "start=" + (GetEnvironmentVariableW(u"PLV_START_CHANNEL", Buffer, MAX_PATH) != 0 ? Utf8(Buffer) : "-") +
           "\n";
    std::ifstream Args("/proc/self/cmdline", std::ios::binary);
    std::string Arg, Joined;
    std::getline(Args, Arg, '\0');    // the program's file
    while (std::getline(Args, Arg, '\0'))
        Joined += "[" + Arg + "]";
    Out += "argv=" + Joined + "\n";
    return Out;
}
}

int wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    std::u16string Line = lpCmdLine;
    size_t Blank = Line.find(u' ');
    std::u16string Verb = Line.substr(0, Blank);
    std::u16string Rest = Blank == std::u16string::npos ? u"" : Line.substr(Blank + 1);
    if (Verb == u"exit")
        return (int)std::stoul(Utf8(Rest), nullptr, 0);
    if (Verb == u"report") {
        WriteFile(Rest.substr(0, Rest.find(u' ')), Report(lpCmdLine, nShowCmd));
        return 0;
    }
    if (Verb == u"idle") {
        HANDLE Event = CreateEventW(NULL, TRUE, FALSE, Rest.c_str());
        Win32_SignalInputIdle();
        Win32_SignalInputIdle();
        return WaitForSingleObject(Event, 20000) == WAIT_OBJECT_0 ? 5 : 6;
    }
    if (Verb == u"wait") {
        Sleep(60000);
        return 1;
    }
    if (Verb == u"level") {
        HANDLE Token = NULL;
        BYTE Label[64];
        DWORD Length = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token) ||
            !GetTokenInformation(Token, TokenIntegrityLevel, Label, sizeof Label, &Length))
            return 98;
        PSID Sid = ((TOKEN_MANDATORY_LABEL*)Label)->Label.Sid;
        return (int)(*GetSidSubAuthority(Sid, *GetSidSubAuthorityCount(Sid) - 1) >> 12);
    }
    if (Verb == u"spawn") {
        std::u16string Child = u"plvtestchild.exe " + Rest;
        std::u16string Block = u"PLV_ROOT=";
        WCHAR Root[MAX_PATH];
        DWORD N = GetEnvironmentVariableW(u"PLV_ROOT", Root, MAX_PATH);
        Block.append(Root, N < MAX_PATH ? N : 0);
        Block.push_back(0);
        Block.push_back(0);
        STARTUPINFOW Startup = {sizeof Startup};
        PROCESS_INFORMATION Info = {};
        DWORD Code = 97;
        if (CreateProcessW(NULL, Child.data(), NULL, NULL, FALSE, CREATE_UNICODE_ENVIRONMENT, Block.data(), NULL,
                           &Startup, &Info)) {
            WaitForSingleObject(Info.hProcess, 20000);
            GetExitCodeProcess(Info.hProcess, &Code);
            CloseHandle(Info.hProcess);
            CloseHandle(Info.hThread);
        }
        return (int)Code;
    }
    if (Verb == u"mapping") {
        // The handle stays open until the program ends.
        CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, Rest.c_str());
        return (int)GetLastError();
    }
    if (Verb == u"readmapping")
        return OpenFileMappingW(FILE_MAP_READ, FALSE, Rest.c_str()) != NULL ? 0 : (int)GetLastError();
    if (Verb == u"crash") {
        signal(SIGSEGV, SIG_DFL);    // past a sanitizer's handler
        raise(SIGSEGV);
    }
    return 99;
}

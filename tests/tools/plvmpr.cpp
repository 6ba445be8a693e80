// plvmpr: the router's callers from a command line. It connects, shows and
// removes network connections through the WNet calls as a program or the
// shell would, and plays winlogon for the providers' logon notification.
// Passwords come from standard input, so that they never show on a command
// line.
#include "mpr/mpr.h"
#include "nt/ntthread.h"
#include "win32/win32.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
// Takes the stream as a parameter because help that was asked for goes to standard output with
// status 0, while bad arguments print it to standard error with status 2.
void Usage(FILE* To)
{
    fprintf(To,
            "Usage: plvmpr add LOCAL|- REMOTE [--user USER] [--interactive]\n"
            "       plvmpr get LOCAL | cancel NAME | enum [--global [CONTAINER]] | universal PATH | user [NAME]\n"
            "       plvmpr read PATH\n"
            "       plvmpr logon --user USER [--domain DOMAIN] [--station STATION]\n"
            "add connects REMOTE (\\\\PLV@server\\share) to the drive LOCAL (- for none) with\n"
            "WNetAddConnection3W; with --user the password is the first line of standard\n"
            "input. get, cancel, enum, universal and user show or remove connections as\n"
            "WNetGetConnectionW, WNetCancelConnection2W, WNetEnumResourceW,\n"
            "WNetGetUniversalNameW and WNetGetUserW answer them (enum --global lists the\n"
            "network's servers, or the shares of the server CONTAINER); read prints a file of a\n"
            "connected drive. logon tells the providers of an interactive logon of USER\n"
            "(password on standard input) in the caller's logon session, as winlogon does.\n"
            "Exit status: 0 when the call succeeded, 1 with its error, 2 for bad arguments.\n");
}

// Turns UTF-8 into UTF-16. No UTF-8 text needs more UTF-16 units than it has bytes, so size plus
// one for the terminator is enough. The length -1 makes the call convert and count the terminator,
// which the resize drops: "Z:" gets a buffer of 3, N is 3 and the result has 2 units. A failed
// conversion gives an empty string.
std::u16string Wide(const std::string& Text)
{
    std::u16string Out(Text.size() + 1, u'\0');
    int N = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Out.data(), (int)Out.size());
    Out.resize(N > 0 ? (size_t)N - 1 : 0);
    return Out;
}

std::string Narrow(const WCHAR* Text)
{
    // The first call only measures, terminator included, and the second fills the buffer. Text
    // must not be null; Enumerate checks that before it calls here.
    int N = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
    std::string Out(N > 0 ? (size_t)N : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, Out.data(), N, nullptr, nullptr);
    Out.resize(N > 0 ? (size_t)N - 1 : 0);
    return Out;
}

// Takes one line of at most 255 bytes. End of input returns false, but an empty line returns true
// with an empty password, so callers can tell the two apart. The caller has to wipe Password after
// use.
bool ReadPassword(std::u16string& Password)
{
    char Line[256];
    if (fgets(Line, sizeof Line, stdin) == nullptr)
        return false;
    std::string Text = Line;
    // Both characters go, so a line ending in CR LF gives the same password as one ending in LF.
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
        Text.pop_back();
    Password = Wide(Text);
    // A plain memset before the end of a buffer's life may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(Line, sizeof Line);
    explicit_bzero(Text.data(), Text.size());
    return true;
}

// Turns a Win32 error into the exit status. The code goes to standard output, so error 5 prints
// "error 5" and returns 1.
int Result(DWORD Error)
{
    if (Error == 0)
        return 0;
    printf("error %u\n", (unsigned)Error);
    return 1;
}

// The value of an option among the arguments, or empty.
std::string Option(const std::vector<std::string>& Args, const char* Name)
{
    // Stops one short of the end, so an option given last has no value and reads as empty. The
    // first match wins.
    for (size_t i = 0; i + 1 < Args.size(); i++)
        if (Args[i] == Name)
            return Args[i + 1];
    return std::string();
}

// Needed beside Option for flags and for options whose value may be left out: for "enum --global"
// this is true while Option returns an empty string.
bool Has(const std::vector<std::string>& Args, const char* Name)
{
    for (const std::string& A : Args)
        if (A == Name)
            return true;
    return false;
}

int Add(const std::vector<std::string>& Args)
{
    std::u16string Local = Args[1] == "-" ? u"" : Wide(Args[1]), Remote = Wide(Args[2]);
    std::u16string User = Wide(Option(Args, "--user")), Password;
    // Standard input is read only when a user was named, so a connection with the caller's own
    // credentials does not wait for a line.
    if (!User.empty() && !ReadPassword(Password)) {
        fprintf(stderr, "plvmpr: no password on standard input\n");
        return 2;
    }
    NETRESOURCEW R = {};
    R.dwType = RESOURCETYPE_DISK;
    // A null local name asks for a connection without a drive letter. R only points into Local and
    // Remote, which therefore have to outlive the call.
    R.lpLocalName = Local.empty() ? nullptr : Local.data();
    R.lpRemoteName = Remote.data();
    // Without a user both name and password are null, which selects the default credentials. With
    // one, an empty password line is passed as an empty string, not as null.
    DWORD Error = WNetAddConnection3W(NULL, &R, User.empty() ? nullptr : Password.c_str(),
                                      User.empty() ? nullptr : User.c_str(),
                                      Has(Args, "--interactive") ? CONNECT_INTERACTIVE : 0);
    // The size is in bytes, two for each unit. Without a user the password is empty and nothing is
    // wiped.
    explicit_bzero(Password.data(), Password.size() * sizeof(char16_t));
    return Result(Error);
}

int Logon(const std::vector<std::string>& Args)
{
    std::u16string User = Wide(Option(Args, "--user")), Domain = Wide(Option(Args, "--domain"));
    std::u16string Station = Wide(Option(Args, "--station")), Password;
    if (Station.empty())
        Station = u"WinSta0";
    // The user is tested first, so a missing --user ends the command without waiting for input.
    if (User.empty() || !ReadPassword(Password)) {
        fprintf(stderr, "plvmpr: logon needs --user and the password on standard input\n");
        return 2;
    }
    MSV1_0_INTERACTIVE_LOGON Logon = {};
    Logon.MessageType = MsV1_0InteractiveLogon;
    // UNICODE_STRING counts bytes, not characters: "alice" has 5 units and a Length of 10. The
    // strings are borrowed, so they must stay alive and unchanged until the notification returns.
    auto Counted = [](UNICODE_STRING& S, std::u16string& Text) {
        S.Buffer = Text.data();
        S.Length = S.MaximumLength = (USHORT)(Text.size() * sizeof(char16_t));
    };
    Counted(Logon.UserName, User);
    Counted(Logon.LogonDomainName, Domain);
    Counted(Logon.Password, Password);
    // The logon session the host gives the caller's processes.
    ULONGLONG Session = PsHost_LogonIdOfUid((ULONG)getuid());
    LUID Id;
    // A LUID holds the 64-bit id in two halves: 0x1000003E7 becomes LowPart 0x3E7 and HighPart 1.
    Id.LowPart = (ULONG)Session;
    Id.HighPart = (LONG)(Session >> 32);
    // The type name tells a provider how to read the structure behind the next pointer, so it has
    // to change together with MSV1_0_INTERACTIVE_LOGON.
    DWORD Error = WNetLogonNotify(&Id, u"MSV1_0:Interactive", &Logon, nullptr, nullptr, Station.data(), nullptr);
    explicit_bzero(Password.data(), Password.size() * sizeof(char16_t));
    return Result(Error);
}

// The connected drives ("LOCAL REMOTE" lines), or with --global the
// network's servers or a container's children (REMOTE, display type, usage,
// provider and comment, tab-separated).
int Enumerate(const std::vector<std::string>& Args)
{
    bool Global = Has(Args, "--global");
    std::u16string Container = Wide(Option(Args, "--global"));
    NETRESOURCEW Parent = {};
    Parent.lpRemoteName = Container.data();
    HANDLE Enum;
    // Parent is passed only when a container was named; a null one starts at the top of the
    // network.
    DWORD Error = Global ? WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0,
                                         Container.empty() ? nullptr : &Parent, &Enum)
                         : WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &Enum);
    if (Error != 0)
        return Result(Error);
    // Aligned for the pointers in NETRESOURCEW. The strings of an entry lie in the same buffer, so
    // each entry is printed before the next call overwrites it.
    alignas(8) BYTE Buffer[4096];
    for (;;) {
        // Both values are in and out, so they are set again on each pass. Asking for one entry
        // puts it at the start of the buffer.
        DWORD Count = 1, Size = sizeof Buffer;
        Error = WNetEnumResourceW(Enum, &Count, Buffer, &Size);
        if (Error != 0)
            break;
        auto* R = (NETRESOURCEW*)Buffer;
        // A missing string prints as "-", which keeps the columns in place.
        auto Text = [](const WCHAR* T) { return T != nullptr ? Narrow(T) : std::string("-"); };
        if (Global)
            printf("%s\t%u\t%u\t%s\t%s\n", Text(R->lpRemoteName).c_str(), (unsigned)R->dwDisplayType,
                   (unsigned)R->dwUsage, Text(R->lpProvider).c_str(), Text(R->lpComment).c_str());
        else
            printf("%s %s\n", Text(R->lpLocalName).c_str(), Text(R->lpRemoteName).c_str());
    }
    WNetCloseEnum(Enum);
    // Running out of items is the normal end, so an empty list also exits with 0.
    return Result(Error == ERROR_NO_MORE_ITEMS ? 0 : Error);
}

int Read(const std::string& Path)
{
    HANDLE File = CreateFileW(Wide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return Result(GetLastError());
    char Buffer[4096];
    DWORD N = 0;
    // At the end of a file ReadFile succeeds with N at 0, so the count is tested as well as the
    // result.
    while (ReadFile(File, Buffer, sizeof Buffer, &N, nullptr) && N != 0)
        fwrite(Buffer, 1, N, stdout);
    CloseHandle(File);
    return 0;
}
}

int main(int argc, char** argv)
{
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (Args.empty() || Args[0] == "--help") {
        Usage(Args.empty() ? stderr : stdout);
        return Args.empty() ? 2 : 0;
    }
    const std::string& Verb = Args[0];
    WCHAR Text[1024];
    // Counted in characters, as WNetGetUserW and WNetGetConnectionW expect, unlike the byte size
    // that "universal" passes.
    DWORD Length = 1024;
    // "add" with too few operands falls through to one of the usage exits below.
    if (Verb == "add" && Args.size() >= 3)
        return Add(Args);
    if (Verb == "logon")
        return Logon(Args);
    if (Verb == "enum")
        return Enumerate(Args);
    if (Verb == "user") {
        std::u16string Name = Args.size() >= 2 ? Wide(Args[1]) : u"";
        DWORD Error = WNetGetUserW(Name.empty() ? nullptr : Name.c_str(), Text, &Length);
        if (Error == 0)
            printf("%s\n", Narrow(Text).c_str());
        return Result(Error);
    }
    // The verbs above can run without an operand or check their own options; those below read
    // Args[1] and rely on this test.
    if (Args.size() < 2) {
        Usage(stderr);
        return 2;
    }
    if (Verb == "get") {
        DWORD Error = WNetGetConnectionW(Wide(Args[1]).c_str(), Text, &Length);
        if (Error == 0)
            printf("%s\n", Narrow(Text).c_str());
        return Result(Error);
    }
    // FALSE means no forcing: the call fails while files are open on the connection.
    if (Verb == "cancel")
        return Result(WNetCancelConnection2W(Wide(Args[1]).c_str(), 0, FALSE));
    if (Verb == "universal") {
        // The call puts the structure and the string it points to in this one buffer, so the name
        // is printed while the buffer lives.
        alignas(8) BYTE Buffer[2048];
        DWORD Size = sizeof Buffer;
        DWORD Error = WNetGetUniversalNameW(Wide(Args[1]).c_str(), UNIVERSAL_NAME_INFO_LEVEL, Buffer, &Size);
        if (Error == 0)
            printf("%s\n", Narrow(((UNIVERSAL_NAME_INFOW*)Buffer)->lpUniversalName).c_str());
        return Result(Error);
    }
    if (Verb == "read")
        return Read(Args[1]);
    Usage(stderr);
    return 2;
}

// plvconnect: what the console does to put a server's share on a drive, as
// the calling user: announces his logon (MSLOGIN), adds his map of the
// server with the account the driver logs in with (ADDMAP), and connects
// the share to a drive letter (ADDCONN); or removes the connection again
// (DELCONN). The account's password comes from standard input, so that it
// never shows on a command line.
#include "nt/ntthread.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include "support/texthelpers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace {

void Usage(FILE* To)
{
    fprintf(To,
            "Usage: plvconnect --server NAME --url URL --account USER [--share SHARE] [--drive X:]\n"
            "                  [--proxy PROXYURL]\n"
            "       plvconnect --disconnect --server NAME [--share SHARE] [--drive X:]\n"
            "Connects \\\\PLV@NAME\\SHARE for the calling user through \\\\.\\PLVMRXDN: his logon,\n"
            "his map of the server at URL with the account USER, whose password is read\n"
            "from the first line of standard input, and the drive connection.\n"
            "  --share SHARE   the share (default Home)\n"
            "  --drive X:      the drive letter of the connection (default Q:)\n"
            "  --proxy URL     the map reaches the server through this http proxy\n"
            "  --disconnect    removes the connection instead\n"
            "  --help          this text\n"
            "Every local user connects for himself, with his own map of the server and his\n"
            "own account, also under a server name another user has mapped: a second user\n"
            "runs the same command in his session with the same root folder, e.g.\n"
            "  su -s /bin/sh plvtest2 -c \\\n"
            "    'PLV_ROOT=/srv/plv plvconnect --server demo --url http://127.0.0.1:8480/ --account bob'\n"
            "His profile folder C:\\Users\\NAME (and its work folder) is made on the way,\n"
            "and his first connection mounts his own namespace at <root>/mount/<uid>,\n"
            "where \\\\PLV@NAME\\SHARE is PLV@NAME/SHARE (gone with his last connection).\n"
            "Each user's share shows what his own account allows; a user without a map of\n"
            "his own is refused another user's share (access denied).\n"
            "Exit status: 0 when every call succeeded, 1 when one failed, 2 for bad arguments.\n");
}

// What a failed call's status means to the person who ran the command.
const char* StatusText(NTSTATUS Status)
{
    switch (Status) {
    case STATUS_ACCESS_DENIED:
        return "access denied (another user's record, or the profile folder could not be made)";
    case STATUS_LOGON_FAILURE:
    case STATUS_WRONG_PASSWORD:
        return "the server refused the account or its password";
    case STATUS_OBJECT_NAME_COLLISION:
        return "it exists already";
    case STATUS_BAD_NETWORK_NAME:
        return "no such share on the server";
    case STATUS_BAD_NETWORK_PATH:
    case STATUS_HOST_UNREACHABLE:
    case STATUS_CONNECTION_REFUSED:
    case STATUS_IO_TIMEOUT:
        return "the server does not answer at its URL";
    case STATUS_INVALID_PARAMETER:
        return "the driver refused the record as malformed";
    case STATUS_NOT_FOUND:
        return "no such record";
    case STATUS_INSUFFICIENT_RESOURCES:
        return "the driver is out of memory";
    default:
        return "the driver refused it";
    }
}

// Copies Text into a NUL-terminated slot of the record.
template <size_t Chars> bool Put(WCHAR (&Slot)[Chars], const std::string& Text)
{
    if (Text.size() >= Chars)
        return false;
    for (size_t i = 0; i < Text.size(); i++)
        Slot[i] = (WCHAR)(unsigned char)Text[i];
    return true;
}

bool IsAscii(const std::string& Text)
{
    for (char C : Text)
        if ((unsigned char)C < 0x20 || (unsigned char)C > 0x7E)
            return false;
    return true;
}

// One control call; prints the code's name and status when it fails.
bool Call(HANDLE Device, const char* Name, ULONG Code, const void* In, DWORD InLength, void* Out, DWORD OutLength)
{
    OVERLAPPED Overlapped{};
    Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD Returned = 0;
    if (!DeviceIoControl(Device, Code, (PVOID)In, InLength, Out, OutLength, &Returned, &Overlapped) &&
        GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(Device, &Overlapped, &Returned, TRUE);
    NTSTATUS Status = (NTSTATUS)(ULONG)Overlapped.Internal;
    CloseHandle(Overlapped.hEvent);
    if (!NT_SUCCESS(Status))
        fprintf(stderr, "plvconnect: %s failed: %s (status 0x%08X)\n", Name, StatusText(Status), (unsigned)Status);
    return NT_SUCCESS(Status);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string Server, Url, Account, Proxy, Share = "Home", Drive = "Q:";
    bool Disconnect = false;
    for (int i = 1; i < argc; i++) {
        std::string Arg = argv[i];
        std::string* Value = Arg == "--server"    ? &Server
                             : Arg == "--url"     ? &Url
                             : Arg == "--account" ? &Account
                             : Arg == "--share"   ? &Share
                             : Arg == "--drive"   ? &Drive
                             : Arg == "--proxy"   ? &Proxy
                                                  : nullptr;
        if (Arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (Arg == "--disconnect") {
            Disconnect = true;
        } else if (Value != nullptr && i + 1 < argc) {
            *Value = argv[++i];
        } else {
            fprintf(stderr, "plvconnect: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (Server.empty() || (!Disconnect && (Url.empty() || Account.empty()))) {
        fprintf(stderr, "plvconnect: --server%s are needed\n", Disconnect ? "" : ", --url and --account");
        Usage(stderr);
        return 2;
    }
    char Letter = Drive.empty() ? 0 : (char)(Drive[0] & ~0x20);
    if (Drive.size() != 2 || Drive[1] != ':' || Letter < 'A' || Letter > 'Z') {
        fprintf(stderr, "plvconnect: not a drive letter: %s\n", Drive.c_str());
        return 2;
    }
    passwd* Me = getpwuid(getuid());
    if (Me == nullptr) {
        fprintf(stderr, "plvconnect: the calling user has no name\n");
        return 1;
    }
    std::string User = Me->pw_name;

    PlvConnectRequest Connect{};
    Connect.Size = sizeof Connect;
    std::string Path = "\\Device\\PLVMRX\\;" + Drive + "\\PLV@" + Server + "\\" + Share;
    PlvLogonUser Logon{};
    PlvServerMap Map{};
    bool Fits = IsAscii(Server) && IsAscii(Share) && IsAscii(User) && Server.find('\\') == std::string::npos &&
                Share.find('\\') == std::string::npos && Put(Connect.Path, Path) &&
                Put(Logon.UserName, User) && Put(Logon.Domain, "HOME") && Put(Map.ServerName, Server) &&
                Put(Map.ServerAddress, Url) && Put(Map.UserName, Account) && Put(Map.ProxyAddress, Proxy) &&
                User.size() < sizeof Map.SysuserId.Name;
    if (!Fits) {
        fprintf(stderr, "plvconnect: a name is too long or not plain ASCII\n");
        return 2;
    }
    if (!Proxy.empty())
        Map.AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;

    std::string Password;
    if (!Disconnect) {
        char Line[256];
        if (fgets(Line, sizeof Line, stdin) == nullptr) {
            fprintf(stderr, "plvconnect: no password on standard input\n");
            return 2;
        }
        Password = Line;
        while (!Password.empty() && (Password.back() == '\n' || Password.back() == '\r'))
            Password.pop_back();
        if (!Put(Map.Password, Password)) {
            fprintf(stderr, "plvconnect: the password is too long\n");
            return 2;
        }
    }

    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (Device == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "plvconnect: cannot open \\\\.\\PLVMRXDN (is plvmrxd running?): %s\n",
                SystemErrorLine(GetLastError()).c_str());
        return 1;
    }
    bool Done;
    if (Disconnect) {
        Done = Call(Device, "DELCONN", IOCTL_PLVMRX_DELCONN, &Connect, sizeof Connect, nullptr, 0);
    } else {
        // The logon id the host gives the caller's processes names him to
        // the net roots his creates build.
        ULONGLONG LogonId = PsHost_LogonIdOfUid((ULONG)getuid());
        Logon.LogonId.LowPart = (ULONG)LogonId;
        Logon.LogonId.HighPart = (LONG)(LogonId >> 32);
        // The map is the caller's own: his key is his name in capitals.
        for (size_t i = 0; i < User.size(); i++)
            Map.SysuserId.Name[i] = (User[i] >= 'a' && User[i] <= 'z') ? (CHAR)(User[i] - 32) : User[i];
        // The console numbers each of its maps, and the driver keys pending
        // check-ins by that number: one of the user and server, never 0.
        ULONG Number = 2166136261u;
        for (char C : User + '\0' + Server)
            Number = (Number ^ (unsigned char)C) * 16777619u;
        Map.Handle = (Number & 0x7FFFFFFF) | 1;
        // The user's folders, which the console sends after the logon: the
        // work folder holds the work files of the documents he opens.
        struct {
            PlvDriverParam Head;
            PlvUserSetup Setup;
        } Folders{};
        std::string Home = "C:\\Users\\" + User;
        Folders.Head.Number = 5;
        Folders.Head.Type = PLV_PARAM_TYPE_DATA;
        // The name fitted the logon record, so these fit too.
        Put(Folders.Setup.HomeFolder, Home);
        Put(Folders.Setup.WorkFolder, Home + "\\LVDrive");
        // The temporary folder as the provider names it: the user's own
        // temporary folder and "LVDrive", where the shell extension leaves
        // the property files of its copies.
        const std::string Temp = Home + "\\AppData\\Local\\Temp";
        Put(Folders.Setup.TempFolder, Temp + "\\LVDrive");
        Put(Folders.Setup.UserName, User);
        // The caller's SID, S-1-5-21-0-0-0-<uid>, in its binary form.
        const UCHAR Sid[28] = {1, 5, 0, 0, 0, 0, 0, 5, 21};
        memcpy(Folders.Setup.Sid, Sid, sizeof Sid);
        ULONG Uid = (ULONG)getuid();
        memcpy(Folders.Setup.Sid + 24, &Uid, sizeof Uid);
        Folders.Setup.SidLength = sizeof Sid;
        memcpy(&Folders.Head.SysuserId, &Map.SysuserId, sizeof Folders.Head.SysuserId);
        for (const std::string& Folder : {std::string("C:\\Users"), Home, Home + "\\LVDrive", Home + "\\AppData",
                                          Home + "\\AppData\\Local", Temp, Temp + "\\LVDrive"}) {
            std::u16string Wide(Folder.begin(), Folder.end());
            if (!CreateDirectoryW(Wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                fprintf(stderr, "plvconnect: cannot make the folder %s (%s): the drive can only be read\n",
                        Folder.c_str(), SystemErrorLine(GetLastError()).c_str());
        }
        ULONG Result = 0;
        Done = Call(Device, "MSLOGIN", IOCTL_PLVMRX_MSLOGIN, &Logon, sizeof Logon, nullptr, 0) &&
               Call(Device, "SETPARAM", IOCTL_PLVMRX_SETPARAM, &Folders,
                    PLV_PARAM_SETPARAM_HEADER + PLV_USER_SETUP_FIXED + sizeof Sid, nullptr, 0) &&
               Call(Device, "ADDMAP", IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, &Result, sizeof Result) &&
               Call(Device, "ADDCONN", IOCTL_PLVMRX_ADDCONN, &Connect, sizeof Connect, nullptr, 0);
        explicit_bzero(&Map, sizeof Map);
        explicit_bzero(Password.data(), Password.size());
    }
    CloseHandle(Device);
    return Done ? 0 : 1;
}

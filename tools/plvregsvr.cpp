// plvregsvr [-u] [--user] MODULE...: registers in-process servers by calling
// each module's DllRegisterServer (or, with -u, DllUnregisterServer) and
// prints the HRESULT. With --user the module's HKEY_CLASSES_ROOT writes go to
// HKEY_CURRENT_USER\Software\Classes, which class lookups read first. A
// module is named as LoadLibraryW takes it (an image name such as
// LVGateway.dll, or a drive path), or by the path of its built file here.
//
// Exit status: 0 when every module succeeded; 1 for a bad command line, 3
// when a module does not load, 4 when it lacks the entry point, 5 when the
// entry point failed, 6 when the registry could not be written (the first
// failure decides).
#include "com/com.h"
#include "registry/regstore.h"
#include "win32/imageint.h"

#include "support/texthelpers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {
typedef HRESULT (*RegistrationRoutine)();

std::u16string Wide(const char* Text)
{
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text, -1, NULL, 0);
    std::u16string Out((size_t)(Chars > 0 ? Chars : 1), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text, -1, Out.data(), Chars);
    Out.resize(wcslen(Out.c_str()));
    return Out;
}

const char UsageText[] =
    "usage: plvregsvr [-u] [--user] MODULE...\n"
    "Registers (-u: unregisters) each in-process server MODULE: an image name such as\n"
    "LVGateway.dll, a drive path, or the path of a built library. --user writes the\n"
    "classes to HKEY_CURRENT_USER\\Software\\Classes instead of HKEY_CLASSES_ROOT.\n";

int Usage()
{
    fputs(UsageText, stderr);
    return 1;
}

// A module as LoadLibraryW names it. A path of this machine's file system
// names the built library there: its image's name, or its drive path when it
// lies below the drive root; empty when it is neither.
std::u16string ModuleName(const char* Arg)
{
    struct stat Info;
    if (strchr(Arg, '/') == nullptr || stat(Arg, &Info) != 0 || !S_ISREG(Info.st_mode))
        return Wide(Arg);
    std::u16string WindowsPath;
    if (!Win32Image_WindowsPathOf(Arg, WindowsPath))
        return u"";
    return WindowsPath;
}

// Sends HKEY_CLASSES_ROOT to the user's classes; false when that key cannot be had.
bool OverrideClassesRoot()
{
    HKEY Classes;
    LSTATUS Result = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, NULL, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, NULL, &Classes, NULL);
    if (Result == ERROR_SUCCESS) {
        Result = RegOverridePredefKey(HKEY_CLASSES_ROOT, Classes);
        RegCloseKey(Classes);
    }
    if (Result != ERROR_SUCCESS) {
        fprintf(stderr, "plvregsvr: HKEY_CURRENT_USER\\Software\\Classes: error %ld\n", (long)Result);
        return false;
    }
    return true;
}

// Shown is the module as the command line named it.
int Register(const std::u16string& Path, const char* Shown, bool Unregister)
{
    const char* Entry = Unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE Module = LoadLibraryW(Path.c_str());
    if (Module == NULL) {
        DWORD Error = GetLastError();
        printf("%s: not loaded: %s (error %lu)\n", Shown, SystemErrorLine(Error).c_str(), (unsigned long)Error);
        return 3;
    }
    auto Routine = (RegistrationRoutine)GetProcAddress(Module, Entry);
    int Status = 4;
    if (Routine == NULL) {
        printf("%s: no %s\n", Shown, Entry);
    } else {
        HRESULT Hr = Routine();
        printf("%s: %s 0x%08X\n", Shown, Entry, (unsigned)Hr);
        Status = FAILED(Hr) ? 5 : 0;
    }
    FreeLibrary(Module);
    return Status;
}
}

int main(int argc, char** argv)
{
    bool Unregister = false, User = false;
    std::vector<std::u16string> Modules;
    std::vector<const char*> Shown;
    for (int i = 1; i < argc; i++) {
        std::string Arg = argv[i];
        if (Arg == "--help" || Arg == "-h") {
            fputs(UsageText, stdout);
            return 0;
        }
        if (Arg == "-u" || Arg == "/u")
            Unregister = true;
        else if (Arg == "--user")
            User = true;
        else if (Arg.size() > 1 && Arg[0] == '-')
            return Usage();
        else if (std::u16string Name = ModuleName(argv[i]); !Name.empty()) {
            Modules.push_back(Name);
            Shown.push_back(argv[i]);
        } else {
            fprintf(stderr, "plvregsvr: %s: not a library of this system nor below the drive root\n", argv[i]);
            return 3;
        }
    }
    if (Modules.empty())
        return Usage();
    if (User && !OverrideClassesRoot())
        return 1;
    CoInitialize(NULL);
    // A module writes its classes key by key: the hive is written once.
    plvreg::BeginWriteBatch();
    int Status = 0;
    for (size_t i = 0; i < Modules.size(); i++) {
        int Result = Register(Modules[i], Shown[i], Unregister);
        if (Status == 0)
            Status = Result;
    }
    if (plvreg::EndWriteBatch() != 0) {
        fprintf(stderr, "plvregsvr: the registry could not be written\n");
        if (Status == 0)
            Status = 6;
    }
    CoUninitialize();
    if (User)
        RegOverridePredefKey(HKEY_CLASSES_ROOT, NULL);
    return Status;
}

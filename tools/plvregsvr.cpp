// plvregsvr [-u] [--user] MODULE...: registers in-process servers by calling
// each module's DllRegisterServer (or, with -u, DllUnregisterServer) and
// prints the HRESULT. With --user the module's HKEY_CLASSES_ROOT writes go to
// HKEY_CURRENT_USER\Software\Classes, which class lookups read first. The
// modules are named by drive path, as LoadLibraryW takes them.
//
// Exit status: 0 when every module succeeded; 1 for a bad command line, 3
// when a module does not load, 4 when it lacks the entry point, 5 when the
// entry point failed, 6 when the registry could not be written (the first
// failure decides).
#include "com/com.h"
#include "registry/regstore.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
typedef HRESULT (*RegistrationRoutine)();

std::string Narrow(const std::u16string& Text)
{
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), (int)Text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)Bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), (int)Text.size(), Out.data(), Bytes, NULL, NULL);
    return Out;
}

std::u16string Wide(const char* Text)
{
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text, -1, NULL, 0);
    std::u16string Out((size_t)(Chars > 0 ? Chars : 1), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text, -1, Out.data(), Chars);
    Out.resize(wcslen(Out.c_str()));
    return Out;
}

int Usage()
{
    fprintf(stderr, "usage: plvregsvr [-u] [--user] MODULE...\n");
    return 1;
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

int Register(const std::u16string& Path, bool Unregister)
{
    const char* Entry = Unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE Module = LoadLibraryW(Path.c_str());
    if (Module == NULL) {
        printf("%s: not loaded, error %lu\n", Narrow(Path).c_str(), (unsigned long)GetLastError());
        return 3;
    }
    auto Routine = (RegistrationRoutine)GetProcAddress(Module, Entry);
    int Status = 4;
    if (Routine == NULL) {
        printf("%s: no %s\n", Narrow(Path).c_str(), Entry);
    } else {
        HRESULT Hr = Routine();
        printf("%s: %s 0x%08X\n", Narrow(Path).c_str(), Entry, (unsigned)Hr);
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
    for (int i = 1; i < argc; i++) {
        std::string Arg = argv[i];
        if (Arg == "-u" || Arg == "/u")
            Unregister = true;
        else if (Arg == "--user")
            User = true;
        else if (Arg.size() > 1 && Arg[0] == '-')
            return Usage();
        else
            Modules.push_back(Wide(argv[i]));
    }
    if (Modules.empty())
        return Usage();
    if (User && !OverrideClassesRoot())
        return 1;
    CoInitialize(NULL);
    // A module writes its classes key by key: the hive is written once.
    plvreg::BeginWriteBatch();
    int Status = 0;
    for (const std::u16string& Path : Modules) {
        int Result = Register(Path, Unregister);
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

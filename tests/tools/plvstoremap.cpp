// plvstoremap: saves a drive map in the calling user's server-map store:
// the map's name, address, account and drive letter, as the console's map
// dialog leaves one behind. No password is stored: the connection asks for
// it (or finds the one the user let his credential store keep). Its list
// mode shows what a reader of the store finds, tokens by their length.
#include "lvservermap.h"
#include "win32/win32.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Usage(FILE* To)
{
    fprintf(To,
            "Usage: plvstoremap --name NAME --url URL --user USER [--domain DOMAIN] --drive X: --id HANDLE\n"
            "                   [--version VERSION]\n"
            "Saves the drive map NAME of the server at URL, logging on as USER (in DOMAIN),\n"
            "on the drive X:, in the calling user's store under the map handle HANDLE\n"
            "(decimal or 0x hex); VERSION (major<<16|minor, decimal or 0x hex) is the\n"
            "server's version as the map dialog's query of the server leaves it.\n"
            "Usage: plvstoremap --list [--wait]\n"
            "Prints each map of the store as \"map NAME token LENGTH\"; with --wait it\n"
            "first loads the store, prints \"loaded\" and loads it again once a line is\n"
            "read from the standard input.\n"
            "Exit status: 0 when the map was saved or listed, 1 when the store refused it, 2\n"
            "for bad arguments.\n");
}

// A conversion that fails gives an empty string, which Save then rejects for the options it
// requires.
std::u16string Wide(const std::string& Text)
{
    std::u16string Out(Text.size() + 1, u'\0');
    int N = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Out.data(), (int)Out.size());
    Out.resize(N > 0 ? (size_t)N - 1 : 0);
    return Out;
}

// A missing option and one without a following argument both come back empty, so Save needs a
// single test for either.
std::string Option(const std::vector<std::string>& Args, const char* Name)
{
    for (size_t i = 0; i + 1 < Args.size(); i++)
        if (Args[i] == Name)
            return Args[i + 1];
    return std::string();
}

// Takes the setter as a member pointer so that one helper serves all the text properties. A BSTR
// carries its length in front of the characters, so the string's own buffer cannot be passed
// directly.
HRESULT PutText(IServer* Map, HRESULT (IServer::*Putter)(BSTR), const std::u16string& Text)
{
    LvBstr Value(Text.c_str());
    return (Map->*Putter)(Value.Get());
}

// The step that failed and its result, for the person who ran the command.
int Failed(const char* Step, HRESULT Result, LONG Status)
{
    // A store call can fail through either value, so both are shown: result 0x00000000 with a
    // nonzero status is still a failure.
    printf("%s failed: 0x%08X (status %ld)\n", Step, (unsigned)Result, (long)Status);
    return 1;
}

// Checks all arguments before it creates an object, so bad ones never reach the store. The order
// is then load, fill a new map, add it and save; a failure at any step returns before the store is
// saved.
int Save(const std::vector<std::string>& Args)
{
    std::u16string Name = Wide(Option(Args, "--name")), Url = Wide(Option(Args, "--url"));
    std::u16string User = Wide(Option(Args, "--user")), Domain = Wide(Option(Args, "--domain"));
    std::string Drive = Option(Args, "--drive"), Id = Option(Args, "--id"), Version = Option(Args, "--version");
    char* End = nullptr;
    // Base 0 accepts decimal and 0x hex, and reads a leading 0 as octal: "010" is 8.
    unsigned long Handle = Id.empty() ? 0 : strtoul(Id.c_str(), &End, 0);
    // A missing handle is 0, and that test comes first because End is still null then. "12x" fails
    // since End stops at the x. This must be worked out before the version reuses End.
    bool BadHandle = Handle == 0 || *End != 0;
    unsigned long ServerVersion = Version.empty() ? 0 : strtoul(Version.c_str(), &End, 0);
    // The version may be left out, but one that is given must be a nonzero number: 0x60002, major
    // 6 and minor 2, is 393218.
    bool BadVersion = !Version.empty() && (ServerVersion == 0 || *End != 0);
    // Clearing bit 0x20 makes an ASCII letter upper case: 'x' (0x78) becomes 'X' (0x58). Text of
    // another shape gives 0, which the range test from D to Z refuses.
    char Letter = Drive.size() == 2 && Drive[1] == ':' ? (char)(Drive[0] & ~0x20) : 0;
    if (Name.empty() || Url.empty() || User.empty() || Letter < 'D' || Letter > 'Z' || BadHandle || BadVersion) {
        Usage(stderr);
        return 2;
    }
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Map;
    LONG Status = 0;
    HRESULT Result = CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Store.Put());
    if (FAILED(Result))
        return Failed("creating the store", Result, 0);
    if (FAILED(Result = Store->Load(&Status)) || Status != 0)
        return Failed("Load", Result, Status);
    Result = CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)Map.Put());
    if (FAILED(Result))
        return Failed("creating the map", Result, 0);
    // The name goes in as the map's raw name and as its title.
    Map->put_Options(0x800000);
    Result = PutText(Map.Get(), &IServer::put_Name, Name);
    // Set back whatever the call before returned, so the second put_Name and the later setters run
    // with options 0.
    Map->put_Options(0);
    // From here each setter runs only if those before it succeeded. The first failure stays in
    // Result and is reported once, after the last setter.
    if (SUCCEEDED(Result))
        Result = PutText(Map.Get(), &IServer::put_Name, Name);
    if (SUCCEEDED(Result))
        Result = PutText(Map.Get(), &IServer::put_LumavaultAddress, Url);
    if (SUCCEEDED(Result))
        Result = PutText(Map.Get(), &IServer::put_UserName, User);
    if (SUCCEEDED(Result) && !Domain.empty())
        Result = PutText(Map.Get(), &IServer::put_Domain, Domain);
    // The cast keeps the low 32 bits, so 0xFFFFFFF0 is passed as -16.
    if (SUCCEEDED(Result))
        Result = Map->put_InstanceId((LONG)Handle);
    if (SUCCEEDED(Result))
        Result = Map->put_FolderType(1);
    // The letter is passed as its character code, 88 for X.
    if (SUCCEEDED(Result))
        Result = Map->put_ConnectionParam(31, Letter);
    if (SUCCEEDED(Result) && ServerVersion != 0)
        Result = Map->put_Version((LONG)ServerVersion);
    if (FAILED(Result))
        return Failed("filling the map", Result, 0);
    if (FAILED(Result = Store->Add(Map.Get(), &Status)) || Status != 0)
        return Failed("Add", Result, Status);
    if (FAILED(Result = Store->Save(&Status)) || Status != 0)
        return Failed("Save", Result, Status);
    return 0;
}

// With Wait the same store object is loaded twice, so a caller can change the store between the
// loads and see what the second one finds.
int List(bool Wait)
{
    LvComPtr<IStore> Store;
    LONG Status = 0;
    HRESULT Result = CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Store.Put());
    if (FAILED(Result))
        return Failed("creating the store", Result, 0);
    if (Wait) {
        if (FAILED(Result = Store->Load(&Status)) || Status != 0)
            return Failed("Load", Result, Status);
        printf("loaded\n");
        // Output to a pipe is buffered in full; without the flush a caller waiting for "loaded"
        // before it sends its line would wait forever.
        fflush(stdout);
        char Line[16];
        // Only the arrival of input counts, not its text, so the small buffer is enough. End of
        // input exits with 1 and lists nothing.
        if (fgets(Line, sizeof Line, stdin) == nullptr)
            return 1;
    }
    if (FAILED(Result = Store->Load(&Status)) || Status != 0)
        return Failed("Load", Result, Status);
    // Next hands out the last map with the end's status.
    Store->Reset(&Status);
    // The status is tested only after the body has printed its map, so a map that arrives together
    // with a nonzero status is still listed.
    while (Status == 0) {
        LvComPtr<IServer> Map;
        // Covers a failed call and a call that gives no map, so Map is valid below.
        if (Store->Next(&Status, Map.Put()) != S_OK || !Map)
            break;
        LvBstr Name, Token;
        Map->get_Name(Name.Put());
        Map->get_AuthToken(Token.Put());
        std::string Narrow;
        // A null BSTR stands for an empty string, so a map without a name prints an empty one.
        for (const WCHAR* At = Name.Get() != nullptr ? Name.Get() : u""; *At != 0; At++)
            Narrow += (char)*At;
        // SysStringLen counts UTF-16 units, not bytes. The token itself is never printed.
        printf("map %s token %u\n", Narrow.c_str(), Token.Get() != nullptr ? SysStringLen(Token.Get()) : 0u);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> Args(argv + 1, argv + argc);
    // Counts only as the sole argument. Otherwise, unless --list comes first, the arguments go to
    // Save, which prints the usage with status 2 when required options are missing.
    if (Args.size() == 1 && Args[0] == "--help") {
        Usage(stdout);
        return 0;
    }
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
        return 1;
    // The interface pointers are locals of List and Save, so they are gone before CoUninitialize
    // runs. Keep them out of this scope.
    int Exit = !Args.empty() && Args[0] == "--list" ? List(Args.size() > 1 && Args[1] == "--wait") : Save(Args);
    CoUninitialize();
    return Exit;
}

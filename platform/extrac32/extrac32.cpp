// extrac32 /Y /E /L FOLDER CABINET: the system's cabinet tool, as the
// system's programs use it: every file of the cabinet into the folder,
// existing files overwritten. Debian's cabextract does the extraction; the
// Windows paths are those of the caller's PLV_ROOT. Exit code 0 when every
// file was extracted, 1 when cabextract failed (a broken or missing
// cabinet), 2 for a command line it does not take.
#include "fs/fsmap.h"

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/wait.h>

extern char** environ;

namespace {
constexpr int Extracted = 0;
constexpr int Failed = 1;
constexpr int Usage = 2;
constexpr uint32_t ReadAttributes = 0x0080;
constexpr uint32_t ShareAll = 0x7;

std::u16string Widen(const char* Utf8)
{
    std::u16string Out;
    for (const unsigned char* P = (const unsigned char*)Utf8; *P != 0;) {
        uint32_t C = *P++;
        int More = C >= 0xF0 ? 3 : C >= 0xE0 ? 2 : C >= 0xC0 ? 1 : 0;
        C &= More == 3 ? 0x07 : More == 2 ? 0x0F : More == 1 ? 0x1F : 0x7F;
        for (; More > 0 && (*P & 0xC0) == 0x80; More--)
            C = (C << 6) | (*P++ & 0x3F);
        if (C >= 0x10000) {
            C -= 0x10000;
            Out += (char16_t)(0xD800 + (C >> 10));
            Out += (char16_t)(0xDC00 + (C & 0x3FF));
        } else {
            Out += (char16_t)C;
        }
    }
    return Out;
}

// The Linux path of an existing Windows file or folder, its names in the
// case they have on the disk.
bool LinuxPathOf(const char* WindowsPath, std::string& Path)
{
    plvfs::CreateParams Params;
    Params.desiredAccess = ReadAttributes;
    Params.shareAccess = ShareAll;
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    if (plvfs::Open(nullptr, Widen(WindowsPath), Params, File, Information) != 0)
        return false;
    Path = File->LinuxPath();
    return true;
}

int Run(const std::string& Folder, const std::string& Cabinet)
{
    const char* Argv[] = {"cabextract", "-q", "-d", Folder.c_str(), Cabinet.c_str(), nullptr};
    pid_t Child;
    if (posix_spawnp(&Child, "cabextract", nullptr, nullptr, (char* const*)Argv, environ) != 0)
        return Failed;
    int Status = 0;
    if (waitpid(Child, &Status, 0) != Child)
        return Failed;
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? Extracted : Failed;
}
}

int main(int argc, char** argv)
{
    bool Overwrite = false, All = false;
    const char* Folder = nullptr;
    const char* Cabinet = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcasecmp(argv[i], "/y") == 0)
            Overwrite = true;
        else if (strcasecmp(argv[i], "/e") == 0)
            All = true;
        else if (strcasecmp(argv[i], "/l") == 0 && i + 1 < argc)
            Folder = argv[++i];
        else if (argv[i][0] != '/' && Cabinet == nullptr)
            Cabinet = argv[i];
        else
            Cabinet = Folder = nullptr, i = argc;
    }
    if (!Overwrite || !All || Folder == nullptr || Cabinet == nullptr) {
        fprintf(stderr, "usage: extrac32 /Y /E /L FOLDER CABINET\n");
        return Usage;
    }
    std::string LinuxFolder, LinuxCabinet;
    if (!LinuxPathOf(Folder, LinuxFolder) || !LinuxPathOf(Cabinet, LinuxCabinet))
        return Failed;
    return Run(LinuxFolder, LinuxCabinet);
}

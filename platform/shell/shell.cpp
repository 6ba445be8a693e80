// Shell calls (shell.h): the recorder of change notifications.
#include "shell.h"

#include "win32/win32int.h"

#include "fs/fsmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {
std::string ChangesFile() { return plvfs::RootFolder() + "/shell/changes"; }

std::string Item(UINT Flags, LPCVOID Item)
{
    if (Item == nullptr)
        return std::string();
    // The mask drops modifiers such as SHCNF_FLUSH, so 0x1005 still selects the wide path. An id
    // list (type 0) reaches the default, where its pointer is never read as text.
    switch (Flags & SHCNF_TYPE) {
    case SHCNF_PATHW:
        return Win32_Narrow((LPCWSTR)Item);
    case SHCNF_PATHA:
        return (const char*)Item;
    default:
        return "(item)";
    }
}
}

void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2)
{
    std::string Folder = plvfs::RootFolder() + "/shell";
    // The result is ignored because the folder may exist already; if it can't be made, the open
    // below fails and the notice goes unrecorded.
    mkdir(Folder.c_str(), 01777);
    std::string Line = std::to_string(wEventId) + "\t" + std::to_string(uFlags) + "\t" + Item(uFlags, dwItem1) +
                       "\t" + Item(uFlags, dwItem2) + "\n";
    // One write of an appending open: lines of several processes stay whole.
    int Fd = open(ChangesFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (Fd < 0)
        return;
    (void)!write(Fd, Line.data(), Line.size());
    close(Fd);
}

std::vector<std::string> ShellTest_Changes()
{
    std::vector<std::string> Lines;
    std::ifstream In(ChangesFile());
    std::string Line;
    // When nothing was recorded yet the file can't be opened, the first read fails and the list
    // stays empty.
    while (std::getline(In, Line))
        Lines.push_back(Line);
    return Lines;
}

// The shell's record files (shellrecord.h).
#include "shellrecord.h"

#include "fs/fsmap.h"
#include "fs/sharedfolder.h"
#include "nt/ntstatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

bool ShellRecord_Folder(const char* Name, std::string& Folder)
{
    return plvfs::SharedFolder(Name, Folder) == STATUS_SUCCESS;
}

// The line end is joined on first so that a single write call carries the whole line.
void ShellRecord_Append(const char* Name, const std::string& Line)
{
    std::string Whole = Line + "\n", Folder;
    if (!ShellRecord_Folder("shell", Folder))
        return;
    int Fd = plvfs::AppendToSharedFile(Folder + "/" + Name, 0666);
    if (Fd < 0)
        return;
    (void)!write(Fd, Whole.data(), Whole.size());
    close(Fd);
}

std::vector<std::string> ShellRecord_Lines(const char* Name)
{
    std::vector<std::string> Lines;
    // The path is built here and not through ShellRecord_Folder, so reading does not make the
    // shell folder; a file that cannot be opened gives an empty list.
    std::ifstream In(plvfs::RootFolder() + "/shell/" + Name);
    std::string Line;
    while (std::getline(In, Line))
        Lines.push_back(Line);
    return Lines;
}

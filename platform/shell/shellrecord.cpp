// The shell's record files (shellrecord.h).
#include "shellrecord.h"

#include "fs/fsmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

std::string ShellRecord_Folder()
{
    std::string Folder = plvfs::RootFolder() + "/shell";
    mkdir(Folder.c_str(), 01777);
    return Folder;
}

void ShellRecord_Append(const char* Name, const std::string& Line)
{
    std::string Whole = Line + "\n";
    int Fd = open((ShellRecord_Folder() + "/" + Name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (Fd < 0)
        return;
    (void)!write(Fd, Whole.data(), Whole.size());
    close(Fd);
}

std::vector<std::string> ShellRecord_Lines(const char* Name)
{
    std::vector<std::string> Lines;
    std::ifstream In(plvfs::RootFolder() + "/shell/" + Name);
    std::string Line;
    while (std::getline(In, Line))
        Lines.push_back(Line);
    return Lines;
}

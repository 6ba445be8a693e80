// plvtableeditor: the table editor double that a document type's "edit"
// command names in the tests of the check-out: it opens the document it is
// given for reading, as an editor loads it, and ends; exit status 0 when it
// could, 1 when not. With PLVTABLE_HOLD naming a file, it stays open after
// the load while that file is there (at most 120 s), as an editor stays
// until the user ends it.
#include "win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: plvtableeditor DOCUMENT\n");
        return 2;
    }
    std::string Path = argv[1];
    std::u16string Wide(Path.begin(), Path.end());
    HANDLE File = CreateFileW(Wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                              NULL);
    if (File == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(File);
    const char* Hold = getenv("PLVTABLE_HOLD");
    // The output it shares with the program that started it is let go, so
    // that a reader of that program's output does not wait for this one.
    int Null = Hold != NULL ? open("/dev/null", O_WRONLY) : -1;
    if (Null >= 0) {
        dup2(Null, 1);
        dup2(Null, 2);
        close(Null);
    }
    for (int Waited = 0; Hold != NULL && Waited < 1200 && access(Hold, F_OK) == 0; Waited++)
        usleep(100000);
    return 0;
}

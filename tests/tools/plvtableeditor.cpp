// plvtableeditor: the table editor double that a document type's "edit"
// command names in the tests of the check-out: it opens the document it is
// given for reading, as an editor loads it, and ends; exit status 0 when it
// could, 1 when not.
#include "win32/win32.h"

#include <cstdio>
#include <string>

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
    return 0;
}

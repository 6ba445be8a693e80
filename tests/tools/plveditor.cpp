// plveditor: an editor double that saves documents and stays open, as an
// editor keeps running after its saves:
//
//   plveditor MARKER PATH TEXT [PATH TEXT]...
//
// Each PATH (a drive path) is opened as it is, TEXT written over it and the
// file cut after it, and closed. Then the file MARKER is made with the line
// "saved"; the program stays until MARKER is removed (at most 120 s) and
// ends with 0, or with 1 at the first save that failed (its error printed).
#include "win32/win32.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {
std::u16string Wide(const std::string& Text)
{
    std::u16string Out(Text.size() + 1, u'\0');
    int N = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Out.data(), (int)Out.size());
    Out.resize(N > 0 ? (size_t)N - 1 : 0);
    return Out;
}

bool Save(const std::string& Path, const std::string& Text)
{
    HANDLE File = CreateFileW(Wide(Path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        printf("open %s: error %u\n", Path.c_str(), (unsigned)GetLastError());
        return false;
    }
    DWORD Written = 0;
    bool Saved = WriteFile(File, Text.data(), (DWORD)Text.size(), &Written, nullptr) && Written == Text.size() &&
                 SetEndOfFile(File);
    if (!Saved)
        printf("write %s: error %u\n", Path.c_str(), (unsigned)GetLastError());
    CloseHandle(File);
    return Saved;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc % 2 != 0) {
        fprintf(stderr, "Usage: plveditor MARKER PATH TEXT [PATH TEXT]...\n");
        return 2;
    }
    for (int i = 2; i + 1 < argc; i += 2)
        if (!Save(argv[i], argv[i + 1]))
            return 1;
    FILE* Marker = fopen(argv[1], "w");
    if (Marker == nullptr)
        return 1;
    fputs("saved\n", Marker);
    fclose(Marker);
    for (int Waited = 0; Waited < 1200 && access(argv[1], F_OK) == 0; Waited++)
        usleep(100000);
    return 0;
}

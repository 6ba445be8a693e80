// plvcopydata: sends one WM_COPYDATA record to a message-only window of
// another program, as the shell extension sends the reflector its alerts.
//
//   plvcopydata CLASS TITLE DWDATA HEX
//
// It finds the window among the message-only windows by class and title,
// sends it the bytes (given in hexadecimal) with the record kind DWDATA and
// prints "sent <result>", or "no window".
#include "win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::u16string Wide(const char* Text)
{
    std::u16string Out;
    for (; *Text != 0; Text++)
        Out.push_back((char16_t)(unsigned char)*Text);
    return Out;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: plvcopydata CLASS TITLE DWDATA HEX\n");
        return 1;
    }
    std::u16string Class = Wide(argv[1]), Title = Wide(argv[2]);
    std::string Hex = argv[4];
    std::vector<BYTE> Data;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        Data.push_back((BYTE)std::stoi(Hex.substr(i, 2), nullptr, 16));
    HWND Window = FindWindowExW(HWND_MESSAGE, NULL, Class.c_str(), Title.c_str());
    if (Window == NULL) {
        printf("no window\n");
        return 2;
    }
    COPYDATASTRUCT Copy = {(ULONG_PTR)strtoul(argv[3], nullptr, 0), (DWORD)Data.size(), Data.data()};
    LRESULT Result = SendMessageW(Window, WM_COPYDATA, 0, (LPARAM)&Copy);
    printf("sent %d\n", (int)Result);
    return 0;
}

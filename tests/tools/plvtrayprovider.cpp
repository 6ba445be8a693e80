// plvtrayprovider: a tray menu provider, as a program of the user's desktop
// adds its items to the console's tray menu.
//
//   plvtrayprovider SPEC COUNT [NAME]
//
// It makes a window of its own and sends the console's window (the first
// window of class LumavaultDriveUI) its records: the registration with the
// message WM_APP + 7 (code 16), the display name NAME when given (20) and
// the menu text SPEC (27; "|" stands for a line feed), printing "record
// <code> <result>" for each. Then it prints "message <wParam> <lParam>" for
// each of the first COUNT messages the console posts it and ends.
#include "win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
constexpr UINT ProviderMessage = WM_APP + 7;

std::u16string Wide(const char* Text)
{
    std::u16string Out;
    for (; *Text != 0; Text++)
        Out.push_back(*Text == '|' ? u'\n' : (char16_t)(unsigned char)*Text);
    return Out;
}

void Send(HWND Console, HWND Own, ULONG_PTR Code, const void* Data, DWORD Size)
{
    COPYDATASTRUCT Copy = {Code, Size, const_cast<void*>(Data)};
    LRESULT Result = SendMessageW(Console, WM_COPYDATA, (WPARAM)Own, (LPARAM)&Copy);
    printf("record %d %d\n", (int)Code, (int)Result);
    fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: plvtrayprovider SPEC COUNT [NAME]\n");
        return 1;
    }
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"PlvTrayProviderWnd";
    RegisterClassW(&Class);
    HWND Own = CreateWindowExW(0, u"PlvTrayProviderWnd", u"Plv Tray Provider", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    HWND Console = FindWindowW(u"LumavaultDriveUI", NULL);
    if (Own == NULL || Console == NULL) {
        printf("no window\n");
        return 2;
    }
    UINT Message = ProviderMessage;
    Send(Console, Own, 16, &Message, sizeof Message);
    if (argc == 4) {
        std::u16string Name = Wide(argv[3]);
        Send(Console, Own, 20, Name.c_str(), (DWORD)((Name.size() + 1) * sizeof(WCHAR)));
    }
    std::u16string Spec = Wide(argv[1]);
    Send(Console, Own, 27, Spec.c_str(), (DWORD)((Spec.size() + 1) * sizeof(WCHAR)));
    int Left = atoi(argv[2]);
    MSG Got;
    while (Left > 0 && GetMessageW(&Got, NULL, 0, 0) > 0) {
        if (Got.message == ProviderMessage) {
            printf("message %u %ld\n", (unsigned)Got.wParam, (long)Got.lParam);
            Left--;
        } else {
            DispatchMessageW(&Got);
        }
    }
    DestroyWindow(Own);
    return 0;
}

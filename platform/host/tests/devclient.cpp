// A Windows-style program for the host's tests: opens \\.\PLVMRXDN, sends
// one control call and prints its result, "ok N HEX" or "error E".
//   plv_devclient [--write] CODE INPUT-HEX OUTPUT-LENGTH
#include "win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Turns the command line into a single synchronous DeviceIoControl, and reports by exit status as
// well as by the printed line: 0 when the call succeeds, 1 when the open or the call fails, 2 for
// wrong usage.
int main(int argc, char** argv)
{
    int Arg = 1;
    DWORD Access = GENERIC_READ;
    if (Arg < argc && strcmp(argv[Arg], "--write") == 0) {
        Access |= GENERIC_WRITE;
        Arg++;
    }
    if (argc - Arg != 3) {
        fprintf(stderr, "usage: plv_devclient [--write] CODE INPUT-HEX OUTPUT-LENGTH\n");
        return 2;
    }
    DWORD Code = (DWORD)strtoul(argv[Arg], nullptr, 16);
    std::vector<BYTE> Input;
    // Two hex digits make a byte, so "0a1f" gives 0x0A and 0x1F. An odd last digit is dropped, and
    // an empty argument means no input.
    for (const char* P = argv[Arg + 1]; P[0] != 0 && P[1] != 0; P += 2) {
        char Pair[3] = {P[0], P[1], 0};
        Input.push_back((BYTE)strtoul(Pair, nullptr, 16));
    }
    std::vector<BYTE> Output((size_t)atoi(argv[Arg + 2]));
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (Device == INVALID_HANDLE_VALUE) {
        printf("error %u\n", (unsigned)GetLastError());
        return 1;
    }
    DWORD Returned = 0;
    BOOL Done = DeviceIoControl(Device, Code, Input.empty() ? nullptr : Input.data(), (DWORD)Input.size(),
                                Output.empty() ? nullptr : Output.data(), (DWORD)Output.size(), &Returned, nullptr);
    // Saved before CloseHandle, which may change the last error.
    DWORD Error = GetLastError();
    CloseHandle(Device);
    if (!Done) {
        printf("error %u\n", (unsigned)Error);
        return 1;
    }
    printf("ok %u ", (unsigned)Returned);
    // Returned is the count the call reported, not the size of Output.
    for (DWORD i = 0; i < Returned; i++)
        printf("%02x", Output[i]);
    printf("\n");
    return 0;
}

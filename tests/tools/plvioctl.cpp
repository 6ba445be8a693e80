// plvioctl: sends one control call to the driver's control device
// \\.\PLVMRXDN and prints its status and the bytes it answered.
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CodeName {
    const char* Name;
    ULONG Code;
};
// Turns each entry of the header's code list into a row, GETPARAM into {"GETPARAM",
// IOCTL_PLVMRX_GETPARAM}, so the names and --list follow that header.
#define PLVIOCTL_NAME(Name, N, Method, Access) {#Name, IOCTL_PLVMRX_##Name},
const CodeName Codes[] = {PLVMRX_CONTROL_CODES(PLVIOCTL_NAME)};
#undef PLVIOCTL_NAME

// The stream is a parameter because --help writes to stdout, while a wrong call writes to stderr
// and keeps stdout free for results.
void Usage(FILE* To)
{
    fprintf(To,
            "Usage: plvioctl [--write] [--in HEX | --in-file FILE] [--out LENGTH] CODE\n"
            "Sends one control call to \\\\.\\PLVMRXDN and prints \"status 0xSSSSSSSS\",\n"
            "the number of bytes answered and the bytes in hex.\n"
            "  CODE             a name (GETPARAM, IOCTL_PLVMRX_GETPARAM) or a number (0x142354)\n"
            "  --in HEX         the input bytes in hex (\"01ff\")\n"
            "  --in-file FILE   the input bytes from FILE\n"
            "  --out LENGTH     the output buffer's length in bytes (default 0)\n"
            "  --write          open the device for writing as well (needed by write codes)\n"
            "  --list           list the codes by name\n"
            "  --help           this text\n"
            "Exit status: 0 for a success status, 1 for a failure status, 2 for bad arguments.\n");
}

// Compares without regard to ASCII case by lifting a to z by 32, so 'g' (103) meets 'G' (71).
bool SameName(const char* A, const char* B)
{
    for (; *A != 0 && *B != 0; A++, B++) {
        char a = *A >= 'a' && *A <= 'z' ? (char)(*A - 32) : *A;
        char b = *B >= 'a' && *B <= 'z' ? (char)(*B - 32) : *B;
        if (a != b)
            return false;
    }
    // The loop stops at the first end of either name, so they are equal only if both end here:
    // "GET" against "GETPARAM" compares 0 with 'P'.
    return *A == *B;
}

bool ParseCode(const char* Text, ULONG* Code)
{
    // The prefix is 13 characters long and must be in capitals, while the rest of the name may be
    // in either case.
    const char* Name = strncmp(Text, "IOCTL_PLVMRX_", 13) == 0 ? Text + 13 : Text;
    for (const CodeName& C : Codes)
        if (SameName(C.Name, Name)) {
            *Code = C.Code;
            return true;
        }
    char* End;
    // Base 0 takes 0x142354 as hex and plain digits as decimal, but a leading 0 means octal. Empty
    // text, trailing characters and values beyond 32 bits are refused.
    unsigned long Value = strtoul(Text, &End, 0);
    if (*Text == 0 || *End != 0 || Value > 0xFFFFFFFFul)
        return false;
    *Code = (ULONG)Value;
    return true;
}

// Appends one byte per pair of digits, "01ff" giving 01 and ff. On a bad pair the earlier bytes
// stay in the vector, so a caller must not use it after false.
bool ParseHex(const char* Text, std::vector<BYTE>* Bytes)
{
    size_t Length = strlen(Text);
    if (Length % 2 != 0)
        return false;
    for (size_t i = 0; i < Length; i += 2) {
        char Pair[3] = {Text[i], Text[i + 1], 0};
        char* End;
        unsigned long Value = strtoul(Pair, &End, 16);
        if (*End != 0)
            return false;
        Bytes->push_back((BYTE)Value);
    }
    return true;
}

bool ReadFile(const char* Path, std::vector<BYTE>* Bytes)
{
    FILE* File = fopen(Path, "rb");
    if (File == nullptr)
        return false;
    BYTE Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, File)) > 0)
        Bytes->insert(Bytes->end(), Buffer, Buffer + N);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // has to be asked before the file is closed.
    bool Ok = !ferror(File);
    fclose(File);
    return Ok;
}

}  // namespace

int main(int argc, char** argv)
{
    DWORD Access = GENERIC_READ;
    std::vector<BYTE> Input;
    unsigned long OutLength = 0;
    const char* CodeText = nullptr;
    // Options with a value test that one follows, so a trailing --in falls through to "unknown
    // argument". Both input options append to the same bytes, so several of them are joined in the
    // order given.
    for (int i = 1; i < argc; i++) {
        std::string Arg = argv[i];
        if (Arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (Arg == "--list") {
            for (const CodeName& C : Codes)
                printf("%-20s 0x%06X\n", C.Name, (unsigned)C.Code);
            return 0;
        } else if (Arg == "--write") {
            Access |= GENERIC_WRITE;
        } else if (Arg == "--in" && i + 1 < argc) {
            if (!ParseHex(argv[++i], &Input)) {
                fprintf(stderr, "plvioctl: the input is not hex: %s\n", argv[i]);
                return 2;
            }
        } else if (Arg == "--in-file" && i + 1 < argc) {
            if (!ReadFile(argv[++i], &Input)) {
                fprintf(stderr, "plvioctl: cannot read %s\n", argv[i]);
                return 2;
            }
        } else if (Arg == "--out" && i + 1 < argc) {
            char* End;
            OutLength = strtoul(argv[++i], &End, 0);
            // The largest length taken is 16777216 bytes (16 MiB), that value included.
            if (*End != 0 || OutLength > 1u << 24) {
                fprintf(stderr, "plvioctl: not an output length: %s\n", argv[i]);
                return 2;
            }
        } else if (CodeText == nullptr && Arg[0] != '-') {
            CodeText = argv[i];
        } else {
            fprintf(stderr, "plvioctl: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    ULONG Code;
    if (CodeText == nullptr || !ParseCode(CodeText, &Code)) {
        fprintf(stderr, "plvioctl: %s\n", CodeText == nullptr ? "no code given" : "unknown code");
        Usage(stderr);
        return 2;
    }
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (Device == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "plvioctl: cannot open \\\\.\\PLVMRXDN: error %u\n", (unsigned)GetLastError());
        return 1;
    }
    std::vector<BYTE> Output(OutLength);
    OVERLAPPED Overlapped{};
    // The device is opened for overlapped calls, so the call needs this structure, and its event
    // lets the wait below end when the driver completes.
    Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD Returned = 0;
    if (!DeviceIoControl(Device, Code, Input.empty() ? nullptr : Input.data(), (DWORD)Input.size(),
                         Output.empty() ? nullptr : Output.data(), (DWORD)Output.size(), &Returned, &Overlapped) &&
        GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(Device, &Overlapped, &Returned, TRUE);
    // The driver's own NTSTATUS is left in Internal, whereas GetLastError would give a Win32 error
    // translated from it.
    NTSTATUS Status = (NTSTATUS)(ULONG)Overlapped.Internal;
    CloseHandle(Overlapped.hEvent);
    CloseHandle(Device);
    printf("status 0x%08X\n%u\n", (unsigned)Status, (unsigned)Returned);
    // The count is printed as the driver reported it, but the dump also stops at the buffer's end,
    // in case the count is larger.
    for (DWORD i = 0; i < Returned && i < Output.size(); i++)
        printf("%02x", Output[i]);
    printf("\n");
    // NT_SUCCESS is false for warnings as well as errors: 0x80000005, a buffer too small for all
    // the data, exits with 1 even though bytes were printed.
    return NT_SUCCESS(Status) ? 0 : 1;
}

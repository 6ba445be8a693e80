// Environment variables of the process, the Windows version and the C
// run-time pieces of user-mode programs.
#include "win32int.h"

#include "nt/nttest.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

// Works on the process's real environment block, converting between the UTF-16 of the callers and
// the UTF-8 of the block. Get, set and expand look names up through FindVariable while holding
// EnvLock, and set also records the earlier value so that the platform reset can undo it. The rest
// are self-contained run-time helpers for version, string copies, number parsing and bounded
// formatting, which share no state with the environment.
extern char** environ;

namespace {
// Guards both environ and ChangedVariables. It is not recursive, so code that already holds it
// must not call the public functions below.
std::mutex EnvLock;
// What each variable changed through SetEnvironmentVariableW held before
// its first change (nothing: it was not set); the platform reset puts it back.
std::map<std::string, std::optional<std::string>> ChangedVariables;

void RestoreEnvironment()
{
    std::lock_guard<std::mutex> Guard(EnvLock);
    for (const auto& [Name, Before] : ChangedVariables) {
        // An empty string and no value differ here: a variable that was set but empty is set to
        // empty again, and one that did not exist is removed.
        if (Before)
            setenv(Name.c_str(), Before->c_str(), 1);
        else
            unsetenv(Name.c_str());
    }
    ChangedVariables.clear();
}
// The comma expression registers the reset during static initialization; the variable exists only
// to make that happen.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(RestoreEnvironment), true);

bool ToUtf8(const WCHAR* Text, std::string& Out)
{
    // With a length of -1 the count includes the terminator, which the final resize takes off
    // again.
    int N = WideCharToMultiByte(CP_UTF8, 0, Text, -1, NULL, 0, NULL, NULL);
    if (N <= 0)
        return false;
    Out.assign((size_t)N, '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, Out.data(), N, NULL, NULL);
    Out.resize((size_t)N - 1);
    return true;
}

std::u16string FromUtf8(const char* Text)
{
    int N = MultiByteToWideChar(CP_UTF8, 0, Text, -1, NULL, 0);
    // A failed conversion gives a size of 1, which the resize below turns into an empty string.
    std::u16string Out((size_t)(N > 0 ? N : 1), u'\0');
    if (N > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text, -1, Out.data(), N);
    Out.resize(Out.size() - 1);
    return Out;
}

// The environment entry whose name equals Name ignoring case, as Windows
// compares them. Called under EnvLock.
bool FindVariable(std::u16string_view Name, std::u16string& Value, std::string* ActualName = nullptr)
{
    for (char** E = environ; E != nullptr && *E != nullptr; E++) {
        const char* Eq = strchr(*E, '=');
        // Entries without '=' or with an empty name are passed over.
        if (Eq == nullptr || Eq == *E)
            continue;
        std::u16string EntryName = FromUtf8(std::string(*E, (size_t)(Eq - *E)).c_str());
        if (EntryName.size() == Name.size() &&
            _wcsnicmp(EntryName.c_str(), std::u16string(Name).c_str(), Name.size()) == 0) {
            Value = FromUtf8(Eq + 1);
            if (ActualName != nullptr)
                ActualName->assign(*E, (size_t)(Eq - *E));
            return true;
        }
    }
    return false;
}
}

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    std::u16string Value;
    {
        std::lock_guard<std::mutex> Guard(EnvLock);
        if (lpName == NULL || !FindVariable(lpName, Value)) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
    }
    // A missing or short buffer returns the size needed with the terminator, and success returns
    // the length without it: "abc" gives 4 for nSize 3 and 3 for nSize 4.
    if (lpBuffer == NULL || nSize < Value.size() + 1)
        return (DWORD)Value.size() + 1;
    memcpy(lpBuffer, Value.c_str(), (Value.size() + 1) * sizeof(WCHAR));
    return (DWORD)Value.size();
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue)
{
    std::string Name, Value;
    if (lpName == NULL || *lpName == 0 || wcschr(lpName, u'=') != NULL || !ToUtf8(lpName, Name) ||
        (lpValue != NULL && !ToUtf8(lpValue, Value)))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(EnvLock);
    std::u16string Old;
    std::string Actual;
    // Takes the spelling already in the block, so setting "path" changes an existing "PATH" and
    // does not add a second variable beside it.
    if (FindVariable(lpName, Old, &Actual))
        Name = Actual;
    // Only the first change is recorded: after A, then B, then C, the reset brings back A. The old
    // value is copied before setenv or unsetenv can invalidate the pointer from getenv.
    if (ChangedVariables.find(Name) == ChangedVariables.end()) {
        const char* Before = getenv(Name.c_str());
        ChangedVariables.emplace(Name, Before != nullptr ? std::optional<std::string>(Before) : std::nullopt);
    }
    int Result = lpValue == NULL ? unsetenv(Name.c_str()) : setenv(Name.c_str(), Value.c_str(), 1);
    return Result == 0 ? TRUE : Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
}

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize)
{
    if (lpSrc == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::u16string Out;
    const WCHAR* P = lpSrc;
    while (*P != 0) {
        const WCHAR* Close = *P == u'%' ? wcschr(P + 1, u'%') : NULL;
        std::u16string Value;
        bool Found = false;
        // An empty name, as in "%%", is not looked up, and both signs end up in the output.
        if (Close != NULL && Close > P + 1) {
            std::lock_guard<std::mutex> Guard(EnvLock);
            Found = FindVariable(std::u16string_view(P + 1, (size_t)(Close - P - 1)), Value);
        }
        if (Found) {
            Out += Value;
            P = Close + 1;
        } else if (Close != NULL) {
            // An unknown name stays; its closing '%' may open the next one.
            Out.append(P, (size_t)(Close - P));
            // Close is not skipped: in "%NO%HOME%" with only HOME set, "%NO" is copied and
            // "%HOME%" is then expanded.
            P = Close;
        } else {
            Out += *P++;
        }
    }
    DWORD Needed = (DWORD)Out.size() + 1;
    // A short buffer is left untouched, and the caller learns of it only by comparing the result
    // with nSize.
    if (lpDst != NULL && nSize >= Needed)
        memcpy(lpDst, Out.c_str(), Needed * sizeof(WCHAR));
    return Needed;
}

// The low byte is the major version 10, the next byte the minor version 0 and the high word the
// build 19045, which together make 0x4A65000A.
DWORD GetVersion() { return (19045u << 16) | (0u << 8) | 10u; }

WCHAR* _wcsdup(const WCHAR* String)
{
    if (String == NULL)
        return NULL;
    SIZE_T Bytes = (wcslen(String) + 1) * sizeof(WCHAR);
    // The copy comes from malloc, so the caller releases it with free.
    WCHAR* Copy = (WCHAR*)malloc(Bytes);
    if (Copy != NULL)
        memcpy(Copy, String, Bytes);
    return Copy;
}

char* _strdup(const char* String)
{
    if (String == NULL)
        return NULL;
    SIZE_T Bytes = strlen(String) + 1;
    char* Copy = (char*)malloc(Bytes);
    if (Copy != NULL)
        memcpy(Copy, String, Bytes);
    return Copy;
}

int _wtoi(const WCHAR* String)
{
    if (String == NULL)
        return 0;
    const WCHAR* P = String;
    while (*P == u' ' || (*P >= u'\t' && *P <= u'\r'))
        P++;
    bool Negative = *P == u'-';
    if (*P == u'-' || *P == u'+')
        P++;
    long long Value = 0;
    // Digits stop being added once Value passes 0x80000000, so a long run of them cannot overflow
    // the 64-bit sum; the value kept is still large enough to saturate below.
    for (; *P >= u'0' && *P <= u'9'; P++)
        if (Value <= 0x80000000LL)
            Value = Value * 10 + (*P - u'0');
    // Out-of-range input saturates, as the run time's conversion does.
    if (Negative)
        return Value >= 0x80000000LL ? (int)0x80000000 : (int)-Value;
    return Value > 0x7FFFFFFF ? 0x7FFFFFFF : (int)Value;
}

int vswprintf_s(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, va_list Args)
{
    if (Buffer == NULL || Count == 0 || Format == NULL)
        return -1;
    int Length = _vsnwprintf(Buffer, Count, Format, Args);
    // Text that does not fit with its terminator is not kept cut short: "abc" needs a Count of 4,
    // and with 3 the buffer becomes empty and the result is -1.
    if (Length < 0 || (SIZE_T)Length >= Count) {
        Buffer[0] = 0;
        return -1;
    }
    Buffer[Length] = 0;
    return Length;
}

int vsprintf_s(char* Buffer, SIZE_T Count, const char* Format, va_list Args)
{
    if (Buffer == NULL || Count == 0 || Format == NULL)
        return -1;
    int Length = _vsnprintf(Buffer, Count, Format, Args);
    if (Length < 0 || (SIZE_T)Length >= Count) {
        Buffer[0] = 0;
        return -1;
    }
    Buffer[Length] = 0;
    return Length;
}

int swprintf_s(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, ...)
{
    // The argument list is only passed on, so the limits and the result are those of vswprintf_s.
    va_list Args;
    va_start(Args, Format);
    int Result = vswprintf_s(Buffer, Count, Format, Args);
    va_end(Args);
    return Result;
}

int sprintf_s(char* Buffer, SIZE_T Count, const char* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    int Result = vsprintf_s(Buffer, Count, Format, Args);
    va_end(Args);
    return Result;
}

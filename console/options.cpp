/*
 * Keeps option bits in DWORD values under Preferences sub-keys. A change reads the whole value,
 * alters the wanted bits and writes it back, so the other bits survive; 0 is the default for each
 * read. Only the reflector's option is announced after the write; the shell bits are just stored.
 */
#include "console/options.h"

#include "console/driverservice.h"
#include "support/productkeys.h"

namespace {
const WCHAR AuthOptionsValue[] = u"AuthOptions";
const WCHAR ShellOptionsValue[] = u"ShellIntegrationOptions";
constexpr DWORD AuthMask = 0x1;
constexpr DWORD ShellToggleMask = 0x20000;
constexpr ULONG_PTR ReloadSettingsCode = 6;

LSTATUS WriteOption(const WCHAR* subKey, const WCHAR* name, DWORD value)
{
    PreferencesKey Key(subKey);
    return Key.WriteDword(name, value);
}
}

DWORD ReadReflectorAuthOptions()
{
    PreferencesKey Key(u"Reflector");
    return Key.QueryDword(AuthOptionsValue, 0);
}

void ToggleReflectorAuthOption(ProtoFrame* frame)
{
    frame->LogText(DRVUILOG_PROGRAM, u"ToggleReflectorAuthOption");
    // XOR flips bit 0 alone: 0x5 becomes 0x4, and 0x4 becomes 0x5 again.
    DWORD Flags = ReadReflectorAuthOptions() ^ AuthMask;
    frame->LogFormat(DRVUILOG_PROGRAM, u"AuthMask=%08X, AuthFlags=%08X", AuthMask, Flags);
    WriteOption(u"Reflector", AuthOptionsValue, Flags);
    // Must follow the write: the message names the value but does not carry its new flags.
    SendAuthOptionsToReflector(frame);
}

void SendAuthOptionsToReflector(ProtoFrame* frame)
{
    // The reflector's window is message-only: FindWindowW never sees it.
    HWND Reflector = FindWindowExW(HWND_MESSAGE, NULL, ReflectorWindowClass, ReflectorWindowTitle);
    if (Reflector == NULL)
        return;
    COPYDATASTRUCT Data = {};
    Data.dwData = ReloadSettingsCode;
    // The size includes the terminating null: 12 characters of 2 bytes, 24 in all.
    Data.cbData = sizeof AuthOptionsValue;
    Data.lpData = (PVOID)AuthOptionsValue;
    SendMessageW(Reflector, WM_COPYDATA, (WPARAM)frame->GetWindowHandle(), (LPARAM)&Data);
}

DWORD ReadShellIntegrationOptions()
{
    PreferencesKey Key(u"General");
    return Key.QueryDword(ShellOptionsValue, 0);
}

void ToggleShellIntegrationOptionFlag(ProtoFrame* frame)
{
    frame->LogText(DRVUILOG_PROGRAM, u"ToggleShellIntegrationOptionFlag");
    DWORD Flags = ReadShellIntegrationOptions() ^ ShellToggleMask;
    frame->LogFormat(DRVUILOG_PROGRAM, u"ShellMask=%08X, ShellFlags=%08X", ShellToggleMask, Flags);
    WriteOption(u"General", ShellOptionsValue, Flags);
}

LSTATUS SetShellIntegrationOptionFlag(ProtoFrame* frame, DWORD mask, DWORD value)
{
    frame->LogText(DRVUILOG_PROGRAM, u"SetShellIntegrationOptionFlag");
    DWORD Flags = ReadShellIntegrationOptions();
    // One shared bit sets the whole mask: mask 0x3 with value 0x1 sets both bits, with value 0x4
    // clears both.
    Flags = (mask & value) != 0 ? Flags | mask : Flags & ~mask;
    frame->LogFormat(DRVUILOG_PROGRAM, u"ShellMask=%08X, ShellFlags=%08X", mask, Flags);
    return WriteOption(u"General", ShellOptionsValue, Flags);
}

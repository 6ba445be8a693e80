/*
 * Starts the console's companion program or its help file through the shell. Each launcher logs
 * its name and asks the frame for a folder; the shared helper joins the path, runs it and turns
 * the shell's answer into an HRESULT.
 */
#include "console/launchers.h"

#include "support/wstring.h"

namespace {

constexpr DWORD LaunchLog = 0x8000;

HRESULT OpenInFolder(ProtoFrame* Frame, BOOL Found, WString& Path, const WCHAR* File, const WCHAR* Verb)
{
    if (!Found)
        return E_FAIL;
    int Length = Path.GetLength();
    if (Length == 0 || Path.GetText()[Length - 1] != u'\\')
        Path.Append(u"\\");
    Path.Append(File);
    INT_PTR Result = (INT_PTR)ShellExecuteW(NULL, Verb, Path.GetText(), NULL, NULL, SW_SHOWNORMAL);
    Frame->LogFormat(LaunchLog, u"ShellExecute: RES=%d, Path=%s", (int)Result, Path.GetText());
    // ShellExecuteW signals success by a value above 32, so 32 itself still counts as a failure.
    return Result <= 32 ? E_FAIL : S_OK;
}

}

HRESULT ViewPrefs(ProtoFrame* Frame)
{
    Frame->LogText(LaunchLog, u"ViewPrefs");
    WString Path;
    BOOL Found = Frame->GetProgramsFolder(Path);
    // GetKeyState is negative while the key is down.
    BOOL Elevate = GetKeyState(VK_SHIFT) < 0 && (Frame->GetFlags() & DRVUIFLAG_ADMINNOTELEVATED) != 0;
    return OpenInFolder(Frame, Found, Path, u"PLVPREFS.EXE", Elevate ? u"runas" : NULL);
}

HRESULT OpenHelp(ProtoFrame* Frame)
{
    Frame->LogText(LaunchLog, u"OpenHelp");
    WString Path;
    BOOL Found = Frame->GetDataFolder(Path);
    return OpenInFolder(Frame, Found, Path, u"LVDrive.chm", NULL);
}

#include "console/drivewinmain.h"

#include "console/commandline.h"
#include "support/lvsupcore.h"
#include "win32/win32window.h"

#include <string>
#include <strings.h>

namespace {

constexpr UINT DRVUI_COMMAND = 1125;

std::string AnsiOf(const WCHAR* Line)
{
    if (!Line || !*Line)
        return std::string();
    int Size = WideCharToMultiByte(CP_ACP, 0, Line, -1, NULL, 0, NULL, NULL);
    std::string Text(Size > 0 ? Size : 0, '\0');
    if (Size > 0)
        WideCharToMultiByte(CP_ACP, 0, Line, -1, Text.data(), Size, NULL, NULL);
    Text.resize(std::strlen(Text.c_str()));
    return Text;
}

// Root is the system account here.
bool IsSystemAccount()
{
    char Name[40] = {};
    DWORD Size = sizeof Name;
    if (!GetUserNameA(Name, &Size))
        return false;
    return strcasecmp(Name, "SYSTEM") == 0 || std::strcmp(Name, "root") == 0;
}

}

int PlvDriveWinMain(HINSTANCE Instance, const WCHAR* Line)
{
    LvsupModuleCore.InitLib(Instance, "PLV", "PLVDRIVE", "Oct 29 2018");
    std::string Narrow = AnsiOf(Line);
    DriveUiCommand Command = ParseDriveUiCommandLine(Narrow.c_str());

    if (HWND Running = FindWindowW(u"LumavaultDriveUI", NULL)) {
        PostMessageW(Running, DRVUI_COMMAND, Command.Code, Command.CommandLParam);
        return Command.Result;
    }
    if (IsSystemAccount())
        return -1;
    if (Command.CommandOnly)
        return 0;
    return -1;
}

/*
 * Turns the command line into one of three things: an operation done in this process, a message to
 * the console already running, or a new console window with its message loop. PlvDriveWinMain
 * tries them in that order, and the parsed DriveUiCommand steers each step. Parts is built once: a
 * text-mode operation borrows its Control factory, and the window later takes over the whole set.
 */
#include "console/drivewinmain.h"

#include "console/checkinforms.h"
#include "console/commandline.h"
#include "console/driveconsole.h"
#include "console/drivewindow.h"
#include "console/programparts.h"
#include "support/lvsupcore.h"
#include "support/wstring.h"
#include "win32/win32console.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The characters that never stand in a local file name.
const WCHAR InvalidFileNameChars[] = u":\\/*?\"<>|";

std::string AnsiOf(const WCHAR* Line)
{
    if (!Line || !*Line)
        return std::string();
    // With length -1 the size counts the terminator: "abc" gives 4, and the resize below cuts the
    // text back to 3. Characters missing from the ANSI code page are replaced in the conversion.
    int Size = WideCharToMultiByte(CP_ACP, 0, Line, -1, NULL, 0, NULL, NULL);
    if (Size <= 0)
        return std::string();
    std::string Text(Size, '\0');
    WideCharToMultiByte(CP_ACP, 0, Line, -1, Text.data(), Size, NULL, NULL);
    Text.resize(std::strlen(Text.c_str()));
    return Text;
}

bool IsConsoleOperation(DriveUiOperation Operation)
{
    // Tests for the exceptions, so a newly added operation counts as a console one and needs its
    // own case in RunConsoleOperation, or it ends with 0 and no effect.
    return Operation != DriveUiOperation::Window && Operation != DriveUiOperation::Kill;
}

// The "-c" prompt: reads lines until "exit" or the end of the input. The
// parent shell waits for this process itself; nothing is typed into its window.
int RunConsolePrompt()
{
    SetConsoleTitleW(u"Lumavault Drive");
    char Line[82];
    for (;;) {
        fputs("PLV> ", stdout);
        // Reads at most 81 characters at a time. A line of 100 arrives as 81 and then 19, with a
        // second prompt between them.
        if (!fgets(Line, sizeof Line, stdin))
            break;
        // Cuts the line end, whether LF or CR LF, so that the comparison sees the bare word; a
        // last line without one stays whole.
        Line[strcspn(Line, "\r\n")] = 0;
        if (strcasecmp(Line, "exit") == 0)
            break;
    }
    return 0;
}

// The switches, for "--help".
const char Usage[] =
    "Usage: plvdrive [switch]\n"
    "The Lumavault Drive console and tray program of the logged-on user. Without a\n"
    "switch it starts hidden (or hands the start to the console already running).\n"
    "  -m                    mount the drives (start the driver service if needed)\n"
    "  -k                    end the running console\n"
    "  -u                    show the console's window\n"
    "  -h                    start hidden\n"
    "  -l                    start and open the log\n"
    "  -i, -x                the installer's configuration and removal steps\n"
    "  -sc start, -sc stop   start or stop the driver service (elevated)\n"
    "  -fixnetproviderorder  put the network provider into the provider order\n"
    "  -unpackforms          unpack the check-in forms; -removeforms removes them\n"
    "  -encrypt TEXT         print TEXT encrypted by the driver; -decrypt TEXT decrypts\n"
    "  -c                    a console prompt until \"exit\"\n"
    "  --help, -?, /?        this text\n"
    "Exit status: 0; -2 when the request went to the running console; -1 when run as\n"
    "the system account; else the error of the operation.\n";

// A command-line operation in the text console; its exit code.
int RunConsoleOperation(const DriveUiCommand& Command, const DriveUiWindowParts& Parts)
{
    // Takes only the Control factory and leaves Parts intact, because PlvDriveWinMain may still go
    // on to use it. The cases leave by break, not return, so that the streams attached here are
    // detached again at the end.
    DriveUiConsole Console(Parts.Control);
    Console.AttachConsoleStreams();
    int Result = 0;
    DriveUiControlPart* Control = Console.GetControl();
    switch (Command.Operation) {
    case DriveUiOperation::UnpackForms:
        Result = (int)UnpackForms(&Console);
        break;
    case DriveUiOperation::RemoveForms:
        Result = (int)RemoveForms(&Console);
        break;
    case DriveUiOperation::StartService:
        // Without a Control part the exit code is ERROR_NOT_SUPPORTED; otherwise it is the error
        // of the operation, with 0 for success.
        Result = Control ? (int)Control->StartMrxService() : ERROR_NOT_SUPPORTED;
        break;
    case DriveUiOperation::StopService:
        Result = Control ? (int)Control->StopMrxService() : ERROR_NOT_SUPPORTED;
        break;
    case DriveUiOperation::FixProviderOrder:
        Result = Control ? Control->FixupNetProviderOrder(1) : ERROR_NOT_SUPPORTED;
        break;
    case DriveUiOperation::Encrypt:
    case DriveUiOperation::Decrypt: {
        WString Text(Command.Text.c_str()), Out;
        const WCHAR* Wide = Text.GetText() ? Text.GetText() : u"";
        Result = Command.Operation == DriveUiOperation::Encrypt ? (int)Console.EncryptText(Wide, Out)
                                                                 : (int)Console.DecryptText(Wide, Out);
        break;
    }
    case DriveUiOperation::ConsolePrompt:
        Result = RunConsolePrompt();
        break;
    case DriveUiOperation::Help:
        fputs(Usage, stdout);
        break;
    // PlvDriveWinMain does not send these two here; IsConsoleOperation holds them back.
    case DriveUiOperation::Window:
    case DriveUiOperation::Kill:
        break;
    }
    Console.DetachConsoleStreams();
    return Result;
}

}

int PlvDriveWinMain(HINSTANCE Instance, const WCHAR* Line)
{
    LvsupModuleCore.InitLib(Instance, "PLV", "PLVDRIVE", "Oct 29 2018");
    std::memset(LvsupModuleCore.InvalidChars, 0, sizeof LvsupModuleCore.InvalidChars);
    // The size includes the terminator: nine characters and a zero make 20 bytes, which
    // InvalidChars must be able to hold. The memset before it leaves zeros after them.
    std::memcpy(LvsupModuleCore.InvalidChars, InvalidFileNameChars, sizeof InvalidFileNameChars);
    std::string Narrow = AnsiOf(Line);
    DriveUiCommand Command = ParseDriveUiCommandLine(Narrow.c_str());
    DriveUiWindowParts Parts = DriveUiProgramParts();

    // Done before the search for a running console, so these operations work whether or not one
    // exists.
    if (IsConsoleOperation(Command.Operation)) {
        int Result = RunConsoleOperation(Command, Parts);
        // Only the service and provider-order operations tell a running
        // instance, and only when they succeeded.
        if (!Command.CommandOnly || Result != 0)
            return Result;
    }
    // The search also finds a hidden window. The command is posted, not sent, so this process ends
    // without waiting, and its exit code says nothing about how the command went.
    if (HWND Running = FindWindowW(u"LumavaultDriveUI", NULL)) {
        PostMessageW(Running, DRVUI_COMMAND, Command.Code, Command.CommandLParam);
        return Command.Result;
    }
    // The console belongs to a user's session; the system account has no
    // drives, tray or reflector of its own.
    if (DriveUi_IsSystemAccount()) {
        fputs("plvdrive: the console runs for a logged-on user, not as the system account; "
              "start it in the user's own session.\n",
              stderr);
        return -1;
    }
    // A command meant only for a running console has nobody to receive it here, and that is not an
    // error.
    if (Command.CommandOnly)
        return 0;

    auto Window = std::make_unique<DriveUiWindow>(std::move(Parts));
    // Set before Create, so the flag is already there when the window's creation code runs. Parts
    // has been moved from by now and must not be used again.
    if (Command.InstallSwitch)
        Window->ModifyFlags(0, DRVUIFLAG_INSTALLSWITCH);
    // The error code is read before Window is destroyed on return, as the cleanup could overwrite
    // it.
    if (!Window->Create())
        return (int)GetLastError();
    HWND Handle = Window->GetWindow();
    ShowWindow(Handle, Command.Show);
    UpdateWindow(Handle);
    // Posted messages wait until RunMessageLoop takes them, after the window is shown. A menu
    // command takes precedence over the install command; only one of them is posted.
    if (Command.MenuCommand)
        PostMessageW(Handle, WM_COMMAND, Command.MenuCommand, 0);
    else if (Command.InstallSwitch)
        PostMessageW(Handle, DRVUI_COMMAND, Command.Code, 2);
    int Ended = Window->RunMessageLoop();
    // Destroys the window object here, after the loop has ended and before the exit code is
    // returned.
    Window.reset();
    return Ended ? 0 : -1;
}

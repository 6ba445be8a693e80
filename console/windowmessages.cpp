// The main window's own messages: the commands of a second instance
// (DRVUI_COMMAND), the tray's notifications, the other programs' events
// and records, and what the log view takes of the keyboard and the mouse.
#include "console/drivewindow.h"

namespace {

constexpr UINT WmHScroll = 0x0114;
constexpr UINT WmVScroll = 0x0115;
constexpr UINT WmInitMenuPopup = 0x0117;
constexpr UINT WmMenuSelect = 0x011F;
constexpr UINT WmUnInitMenuPopup = 0x0125;

// Remote commands that are tray commands, with the tray command.
struct TrayRow {
    WPARAM Code;
    UINT Command;
    BOOL WithArgument;    // the command is the base plus the argument
};
// Argument completes the command in the rows marked TRUE: code 21 with argument 4 gives 300 + 4 =
// 304. Codes 14, 16 and 18 have no row because OnRemoteCommand hands them to OnCommand before it
// searches here.
const TrayRow TrayRows[] = {
    {15, 2, FALSE},  {17, 7, FALSE},  {19, 10, FALSE}, {20, 11, FALSE}, {21, 300, TRUE}, {22, 13, FALSE},
    {23, 14, FALSE}, {24, 15, FALSE}, {25, 16, FALSE}, {26, 17, FALSE}, {27, 18, FALSE}, {28, 200, TRUE},
};

}

// Returns 1 when the message is taken and 0 when it is not. Result is written only on some paths,
// so a new case whose sender reads an answer must set it before returning.
int DriveUiWindow::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT* Result)
{
    switch (Message) {
    case WM_QUERYENDSESSION:
        *Result = 1;
        return 1;
    case WM_ENDSESSION:
        OnShutdown();
        *Result = 0;
        return 1;
    case WM_COPYDATA:
        *Result = 1;
        // Windows keeps the sender's data valid only until this message returns, so anything
        // needed later has to be copied during the call.
        return OnCopyData((HWND)wParam, (const COPYDATASTRUCT*)lParam);
    case WM_SYSCOMMAND:
        // The close box only hides the window; the program keeps running.
        if ((wParam & 0xFFF0) != SC_CLOSE)
            return 0;
        // Windows uses the low four bits of wParam itself, hence the mask: 0xF063 & 0xFFF0 is
        // 0xF060, SC_CLOSE. A posted WM_CLOSE does not pass through here and so is not turned into
        // a hide.
        ShowWindow(m_window, SW_HIDE);
        return 1;
    case WM_KEYDOWN:
        View.KeyDown(m_window, wParam);
        *Result = 0;
        return 1;
    case WmHScroll:
    case WmVScroll:
        // The high word is the thumb position, read as signed: 0xFFFF becomes -1.
        View.Scroll(m_window, Message == WmHScroll ? SB_HORZ : SB_VERT, (int)(wParam & 0xFFFF), (short)(wParam >> 16));
        *Result = 0;
        return 1;
    case WmInitMenuPopup:
        *Result = OnInitMenuPopup((HMENU)wParam, (WORD)(lParam & 0xFFFF), (WORD)(lParam >> 16));
        // A zero answer also counts as not handled.
        return *Result != 0;
    case WmMenuSelect:
        if (Tray)
            Tray->OnMenuSelect(m_window, lParam, (WORD)(wParam & 0xFFFF), (WORD)(wParam >> 16));
        return 1;
    case WmUnInitMenuPopup:
        if (Tray)
            Tray->OnMenuPopup(m_window, wParam, (WORD)(lParam & 0xFFFF), (WORD)(lParam >> 16), TRUE);
        return 1;
    case DRVUI_COMMAND:
        *Result = OnRemoteCommand(wParam, lParam);
        return 1;
    case DRVUI_TRAYNOTIFY:
        if (Tray)
            *Result = Tray->OnNotify(m_window, wParam, lParam);
        return 1;
    case DRVUI_KVTEVENT:
        LogKvtEvent(wParam, lParam);
        return 1;
    case DRVUI_EVENT:
        // An event that the filter refuses still returns 1, so it goes no further.
        if (Later && DriveUiEventAllowed(wParam))
            Later->OnProductEvent(wParam, lParam);
        return 1;
    case DRVUI_BHOFORWARD:
        if (Later)
            Later->ForwardToBrowserHelper(wParam, lParam);
        return 1;
    }
    // The find dialog's message number is registered at run time and cannot be a case label. The
    // test against 0 keeps WM_NULL from matching while nothing is registered.
    if (FindReplaceMessage != 0 && Message == FindReplaceMessage) {
        View.FindMessage(m_window, (FINDREPLACEW*)lParam);
        *Result = 0;
        return 1;
    }
    if (Later && Later->OnSocketMessage(Message, wParam, lParam))
        return 1;
    return 0;
}

// Cases that break go on to the Argument step at the end, where 1 shows the tray icon and 2 closes
// the window. Cases that return skip it, so there Argument can be a plain number.
int DriveUiWindow::OnRemoteCommand(WPARAM Code, LPARAM Argument)
{
    switch (Code) {
    case 2:
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        break;
    case 3:
        ShowWindow(m_window, SW_SHOWNORMAL);
        break;
    case 4:
        ShowWindow(m_window, SW_HIDE);
        break;
    case 5:
        if (GetFlags() & DRVUIFLAG_DRIVERUNAVAILABLE) {
            if (Control)
                Control->StartMrxService();
        } else {
            OnStartup((int)Argument);
        }
        break;
    case 6:
        OnShutdown();
        break;
    case 7:
        // ModifyFlags takes the flags to clear first and those to set second. Both flags hold only
        // while OnInstall runs.
        ModifyFlags(0, DRVUIFLAG_INSTALLING | DRVUIFLAG_QUIET);
        if (Later)
            Later->OnInstall(Tray.get());
        ModifyFlags(DRVUIFLAG_INSTALLING | DRVUIFLAG_QUIET, 0);
        break;
    case 8:
        ModifyFlags(0, DRVUIFLAG_UNINSTALLED | DRVUIFLAG_QUIET);
        if (Later)
            Later->OnUninstall();
        // Only the quiet flag is taken back; DRVUIFLAG_UNINSTALLED stays set.
        ModifyFlags(DRVUIFLAG_QUIET, 0);
        break;
    case 9:
        LogText(DRVUILOG_PROGRAM, u"Mrx started");
        OnStartup(0);
        break;
    case 10:
        LogText(DRVUILOG_PROGRAM, u"Mrx stopped");
        break;
    case 14:
        return OnCommand(1, 0);
    case 16:
        return OnCommand(5, 0);
    case 18:
        return OnCommand(8, 0);
    default:
        for (const TrayRow& Row : TrayRows)
            if (Row.Code == Code)
                return OnTrayCommand(Row.Command + (Row.WithArgument ? (UINT)Argument : 0), 0);
        break;
    }
    if (Argument == 1) {
        if (Tray)
            Tray->Show(DRVUI_TRAYNOTIFY);
    } else if (Argument == 2) {
        PostMessageW(m_window, WM_CLOSE, 0, 0);
    }
    return 1;
}

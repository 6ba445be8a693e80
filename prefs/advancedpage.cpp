// The Advanced page (advancedpage.h).
#include "prefs/advancedpage.h"

#include "prefs/changescript.h"
#include "prefs/elevation.h"
#include "prefs/eventlogreader.h"
#include "prefs/prefsdriver.h"
#include "prefs/troubleshoot.h"
#include "prefs/versiondrop.h"

#include "gdi/gdi.h"
#include "shell/commdlg.h"
#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/shellfolder.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/resstring.h"

#include <cwchar>

namespace {
// Shows the driver's logging, troubleshooting and version-drop settings and stores what the user
// changed. OnLoad fills the controls and keeps a copy of the stored values; edits just mark the
// page changed, and OnApply compares the controls with the copies to find what to write. An
// elevated process writes the service parameters and informs the driver itself, while any other
// collects them in a script that is run elevated, and the copies follow once that succeeded.
// Browsing, opening the folder and exporting events act at once, outside this cycle.
enum : int {
    IdEventLog = 1103,
    IdEventShield = 1089,
    IdShowEvents = 1120,
    IdSince = 1122,
    IdSinceDate = 1121,
    IdTroubleshoot = 1104,
    IdTroubleShield = 1090,
    IdLogFolder = 1105,
    IdBrowse = 1107,
    IdTroubleSettings = 1108,
    IdOpenFolder = 1118,
    IdTypes = 1058,
    IdAddType = 1081,
    IdRemoveType = 1082,
    IdNoVersionDrop = 1106,
};
// The event log check box owns this one bit of EventLogOptions; OnApply fills the low three bits
// from the installer's defaults.
constexpr DWORD SystemEventLog = 0x10000;
// The low byte says whether troubleshooting is on (not 0), the high word holds the categories:
// 0x82120002 is 0x8212 above and 2 below.
constexpr DWORD DefaultTroubleshoot = 0x82120002;
constexpr DWORD DefaultCategories = 0x8212;
constexpr DWORD ParamLogFolder = 60;
constexpr DWORD ParamTroubleshoot = 23;
constexpr DWORD ParamEventLog = 24;
constexpr int FolderChars = 260;

BOOL Checked(HWND Page, int Id) { return IsDlgButtonChecked(Page, Id) == BST_CHECKED; }

// The length goes out in bytes without the terminating null: a folder of 7 characters gives 14, an
// empty one 0.
void SendLogFolder(const WCHAR* Folder)
{
    PrefsDriverSetParam(ParamLogFolder, PLV_PARAM_TYPE_TEXT, (ULONG)(wcslen(Folder) * sizeof(WCHAR)), Folder);
}

// The 12-byte troubleshooting notice: the code, then 0, 0.
void NotifyConsoleTroubleshooting(HWND Sender, DWORD Code)
{
    DWORD Record[3] = {Code, 0, 0};
    SendCopyData(FindConsoleWindow(), Sender, 5, sizeof Record, Record);
}

}

// Opens whatever the shell has an "open" verb for: here the exported text file and the log folder.
BOOL ShellOpenFile(const WCHAR* Path)
{
    SHELLEXECUTEINFOW Execute = {};
    Execute.cbSize = sizeof Execute;
    Execute.lpVerb = u"open";
    Execute.lpFile = Path;
    Execute.nShow = SW_SHOW;
    return ShellExecuteExW(&Execute);
}

ProppageAdvanced::ProppageAdvanced()
    : CPropPage(105), EventLogOptions(0), TroubleshootOptions(0), DisableVersionDrop(0), Loaded(FALSE), Changed(FALSE)
{
}

ProppageAdvanced::~ProppageAdvanced() = default;

INT_PTR ProppageAdvanced::OnLoad()
{
    CPropPage::OnLoad();
    // The list exists from here until OnDestroy; the other handlers test it for null.
    TypeList = std::make_unique<VersionDropTypeList>(GetDlgItem(Window, IdTypes));
    HICON Shield = Sheet != NULL ? static_cast<PropsheetMain*>(Sheet)->ShieldIcon : NULL;
    for (int Id : {IdEventShield, IdTroubleShield})
        SendDlgItemMessageW(Window, Id, STM_SETICON, (WPARAM)Shield, 0);
    for (int Id : {IdAddType, IdRemoveType})
        SendDlgItemMessageW(Window, Id, BCM_SETSHIELD, 0, TRUE);
    if (ProcessElevation.IsElevated) {
        // "..." of the size of "&Durchsuchen", above it by a quarter more than its height.
        RECT Browse;
        GetWindowRect(GetDlgItem(Window, IdBrowse), &Browse);
        // Two points are the rectangle's corners, turned from screen into page coordinates, which
        // a child window's position needs.
        MapWindowPoints(NULL, Window, (POINT*)&Browse, 2);
        int Height = Browse.bottom - Browse.top;
        // With Browse at top 100 and 24 high, the new button starts at 100 - (24 + 6) = 70 and
        // ends at 94, which leaves a gap of 6.
        CreateWindowExW(0, u"BUTTON", u"...", WS_CHILD | WS_VISIBLE | BS_VCENTER | BS_CENTER, Browse.left,
                        Browse.top - (Height + Height / 4), Browse.right - Browse.left, Height, Window,
                        (HMENU)(INT_PTR)IdTroubleSettings, PrefsInstance, NULL);
    }
    OpenMrxServiceKey Parameters(u"Parameters");
    // The whole value is kept, not just the check box's bit, because OnApply compares all of it.
    EventLogOptions = Parameters.QueryDword(u"EventLogOptions", 0);
    CheckDlgButton(Window, IdEventLog, (EventLogOptions & SystemEventLog) != 0 ? BST_CHECKED : BST_UNCHECKED);
    TroubleshootOptions = Parameters.QueryDword(u"TroubleshootOptions", 0);
    CheckDlgButton(Window, IdTroubleshoot, (TroubleshootOptions & 0xFF) != 0 ? BST_CHECKED : BST_UNCHECKED);

    WCHAR Folder[FolderChars] = {};
    // The driver's answer comes first. Switching troubleshooting off sends the driver an empty
    // folder, so an empty answer falls back to the registry, as a failed call does.
    if (FAILED(PrefsDriverGetParamString(ParamLogFolder, Folder, FolderChars)) || Folder[0] == 0)
        Parameters.QueryString(u"LogFolder", FolderChars, Folder);
    if (Folder[0] != 0) {
        SetDlgItemTextW(Window, IdLogFolder, Folder);
        LogFolder.Assign(Folder);
    }

    DisableVersionDrop = PreferencesKey(u"Checkin").QueryDword(u"DisableVersionDrop", 0);
    CheckDlgButton(Window, IdNoVersionDrop, DisableVersionDrop != 0 ? BST_CHECKED : BST_UNCHECKED);

    DWORD ViewAll = 0;
    // SaveEventLog stores this value. Missing or 0 preselects events since today's midnight;
    // anything else leaves the date filter off.
    if (PreferencesKey(u"General").QueryValue(u"ViewEventsAll", &ViewAll) != ERROR_SUCCESS || ViewAll == 0) {
        SYSTEMTIME Today;
        GetLocalTime(&Today);
        Today.wHour = Today.wMinute = Today.wSecond = Today.wMilliseconds = 0;
        SendDlgItemMessageW(Window, IdSinceDate, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&Today);
        EnableWindow(GetDlgItem(Window, IdSinceDate), TRUE);
        CheckDlgButton(Window, IdSince, BST_CHECKED);
    } else {
        EnableWindow(GetDlgItem(Window, IdSinceDate), FALSE);
    }

    // Without the shell extension no drop handler can be registered.
    HKEY Handler = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{22e85b01-9721-11d3-BA5D-00104BC64064}", 0, KEY_READ, &Handler) !=
        ERROR_SUCCESS) {
        for (int Id : {IdNoVersionDrop, IdAddType, IdRemoveType})
            EnableWindow(GetDlgItem(Window, Id), FALSE);
    } else {
        RegCloseKey(Handler);
    }
    Loaded = TRUE;
    return TRUE;
}

INT_PTR ProppageAdvanced::OnDestroy()
{
    TypeList.reset();
    return 0;
}

void ProppageAdvanced::MarkChanged()
{
    // Filling the controls in OnLoad sends change notifications as well; until Loaded is set they
    // must not mark the page as changed.
    if (!Loaded)
        return;
    Changed = TRUE;
    SetModified(TRUE);
}

INT_PTR ProppageAdvanced::OnCommand(WPARAM WParam, LPARAM)
{
    // The low word is the control's id, the high word its notification code.
    switch (LOWORD(WParam)) {
    case IdBrowse:
        BrowseLogFolder();
        break;
    case IdAddType:
        if (TypeList != nullptr && TypeList->AddFromDialog(Window))
            MarkChanged();
        break;
    case IdRemoveType:
        if (TypeList != nullptr && TypeList->RemoveSelected())
            MarkChanged();
        break;
    case IdEventLog:
    case IdTroubleshoot:
    case IdNoVersionDrop:
        MarkChanged();
        break;
    case IdLogFolder:
        // An edit control also reports focus changes and the like; only EN_CHANGE means new text.
        if (HIWORD(WParam) == EN_CHANGE)
            MarkChanged();
        break;
    case IdTroubleSettings:
        AdminTroubleshootConfigDlg(Window).DoModal();
        break;
    case IdOpenFolder:
        OpenLogFolder();
        break;
    case IdShowEvents:
        SaveEventLog();
        break;
    case IdSince:
        // The date filter belongs to the export, not to Apply, so the page is not marked as
        // changed.
        EnableWindow(GetDlgItem(Window, IdSinceDate), Checked(Window, IdSince));
        break;
    }
    return TRUE;
}

void ProppageAdvanced::BrowseLogFolder()
{
    TResString Title(220);
    BROWSEINFOW Info = {};
    Info.hwndOwner = Window;
    Info.lpszTitle = Title.GetText();
    Info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    LPITEMIDLIST Chosen = SHBrowseForFolderW(&Info);
    if (Chosen == NULL)
        return;
    WCHAR Path[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListW(Chosen, Path)) {
        SetDlgItemTextW(Window, IdLogFolder, Path);
        MarkChanged();
    }
    // The shell allocated the item list and the caller frees it, also when it had no file system
    // path.
    CoTaskMemFree(Chosen);
}

void ProppageAdvanced::OpenLogFolder()
{
    WCHAR Folder[FolderChars] = {};
    GetDlgItemTextW(Window, IdLogFolder, Folder, FolderChars);
    if (Folder[0] != 0)
        ShellOpenFile(Folder);
    else
        MessageBeep(MB_OK);
}

void ProppageAdvanced::SaveEventLog()
{
    EventLogReader Reader(TRUE);
    // A negative state means Shift is down: the user may then pick an archived log instead of the
    // live one. Answering No goes on with the live log, while cancelling the file dialog ends the
    // export.
    if (GetKeyState(VK_SHIFT) < 0) {
        TResString Caption(200), Question(223);
        if (MessageBoxW(Window, Question.GetText(), Caption.GetText(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
            OPENFILENAMEW Open = {};
            Open.lStructSize = sizeof Open;
            Open.hwndOwner = Window;
            // The filter list must end in two nulls: the written one and the literal's own.
            Open.lpstrFilter = u"Event log (*.evtx)\0*.evtx\0";
            // The dialog writes straight into the reader's buffer, which must hold MAX_PATH
            // characters. A path left there also switches off the start date below.
            Open.lpstrFile = Reader.ArchivePath;
            Open.nMaxFile = MAX_PATH;
            Open.Flags = OFN_FILEMUSTEXIST;
            if (!GetOpenFileNameW(&Open))
                return;
            Reader.ParseArchiveName();
        }
    }
    HCURSOR Before = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    TFilenameString Output;
    Output.SetToTempPath();
    Output.AppendPathPart(u"LVDrive_SystemEventLog.txt");
    SYSTEMTIME Start = {};
    BOOL UseStart = FALSE;
    if (Reader.ArchivePath[0] == 0 && Checked(Window, IdSince) &&
        SendDlgItemMessageW(Window, IdSinceDate, DTM_GETSYSTEMTIME, 0, (LPARAM)&Start) == GDT_VALID) {
        // The picker's time of day is dropped, so the chosen day counts from midnight.
        Start.wHour = Start.wMinute = Start.wSecond = Start.wMilliseconds = 0;
        UseStart = TRUE;
    }
    if (Reader.Open(u"System", Output.GetText())) {
        Reader.ExportEventLogText(u"PLVMRX", UseStart ? &Start : NULL);
        ShellOpenFile(Output.GetText());
    }
    // The next OnLoad presets the date filter from this.
    PreferencesKey(u"General").WriteDword(u"ViewEventsAll", UseStart ? 0 : 1);
    SetCursor(Before);
}

// Returns the code for NotifyConsoleTroubleshooting: 5 for on, 6 for off. It reads LogFolder, so a
// changed folder must be assigned before the call. TellDriver is FALSE when an elevated instance
// has already told the driver.
DWORD ProppageAdvanced::SwitchTroubleshooting(BOOL On, BOOL TellDriver)
{
    LVClientRegistryKey Client(u"LvOstra\\Settings");
    if (!On) {
        if (TellDriver)
            SendLogFolder(u"");
        Client.SetDword(u"CanLog", 0);
        return 6;
    }
    if (TellDriver)
        SendLogFolder(LogFolder.GetText());
    TFilenameString Gateway(LogFolder.GetText());
    Gateway.AppendPathPart(u"Gateway");
    // The result is ignored, so a folder that already exists does no harm.
    if (Gateway.GetLength() < FolderChars)
        CreateDirectoryW(Gateway.GetText(), NULL);
    Client.SetDword(u"CanLog", 1);
    return 5;
}

BOOL ProppageAdvanced::OnApply()
{
    // Without an edit nothing is compared or written, and no elevation is asked for.
    if (!Changed) {
        SetUnchanged();
        return TRUE;
    }
    DWORD NoVersionDrop = Checked(Window, IdNoVersionDrop) ? 1 : 0;
    WCHAR Folder[FolderChars] = {};
    GetDlgItemTextW(Window, IdLogFolder, Folder, FolderChars);
    DWORD NewEventLog = Checked(Window, IdEventLog) ? SystemEventLog : 0;
    DWORD NewTroubleshoot = 0;
    if (Checked(Window, IdTroubleshoot)) {
        RegistryKeyHolder Defaults(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options",
                                   u"DefaultSettings");
        NewTroubleshoot = Defaults.QueryDword(u"TroubleshootOptions", DefaultTroubleshoot);
        // A default without categories gets the standard ones: 0x00000002 becomes 0x82120002.
        if ((NewTroubleshoot >> 16) == 0)
            NewTroubleshoot |= DefaultCategories << 16;
        // Troubleshooting brings its own low bits along: with the event log box ticked and no
        // installer value this gives 0x10000 | 1 = 0x10001. With both boxes clear the new value is
        // 0.
        NewEventLog |= Defaults.QueryDword(u"EventlogOptions", 1) & 0x7;
    }
    // An empty folder that stays empty is no change: it would ask for
    // elevation on every apply.
    BOOL FolderChanged = _wcsicmp(LogFolder.GetText(), Folder) != 0;
    // Only the low byte counts: a stored 0x00040002 against a new 0x82120002 is no change, and the
    // stored categories stay.
    BOOL TroubleChanged = (NewTroubleshoot & 0xFF) != (TroubleshootOptions & 0xFF);
    // The full value is compared, so ticking troubleshooting alone can change this too, as from
    // 0x10000 to 0x10001.
    BOOL EventChanged = NewEventLog != EventLogOptions;
    BOOL Elevated = ProcessElevation.IsElevated;
    // DisableVersionDrop is left out, since it is written below without elevation.
    if (!Elevated && (FolderChanged || TroubleChanged || EventChanged)) {
        TResString Caption(200), Question(139);
        // Nothing has been written yet, and Changed stays set, so the user can apply again.
        if (MessageBoxW(Window, Question.GetText(), Caption.GetText(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return FALSE;
    }

    DWORD Notice = 0;
    OpenMrxServiceKey Parameters(u"Parameters");
    PrefsChangeScript Script;
    // The folder goes first because SwitchTroubleshooting below uses LogFolder.
    if (FolderChanged) {
        if (!Elevated) {
            Script.AddParametersString(u"LogFolder", Folder);
        } else if (Parameters.WriteString(u"LogFolder", Folder) == ERROR_SUCCESS) {
            LogFolder.Assign(Folder);
            SendLogFolder(Folder);
        }
    }
    if (NoVersionDrop != DisableVersionDrop &&
        PreferencesKey(u"Checkin").WriteDword(u"DisableVersionDrop", NoVersionDrop) == ERROR_SUCCESS)
        DisableVersionDrop = NoVersionDrop;
    if (TroubleChanged) {
        if (!Elevated) {
            Script.AddParametersDword(u"TroubleshootOptions", NewTroubleshoot);
        } else if (Parameters.WriteDword(u"TroubleshootOptions", NewTroubleshoot) == ERROR_SUCCESS) {
            TroubleshootOptions = NewTroubleshoot;
            PrefsDriverSetParam(ParamTroubleshoot, PLV_PARAM_TYPE_NUMBER, NewTroubleshoot, NULL);
            Notice = SwitchTroubleshooting((NewTroubleshoot & 0xFF) != 0, TRUE);
        }
    }
    if (EventChanged) {
        if (!Elevated) {
            Script.AddParametersDword(u"EventLogOptions", NewEventLog);
        } else if (Parameters.WriteDword(u"EventLogOptions", NewEventLog) == ERROR_SUCCESS) {
            EventLogOptions = NewEventLog;
            PrefsDriverSetParam(ParamEventLog, PLV_PARAM_TYPE_NUMBER, NewEventLog, NULL);
        }
    }
    if (TypeList != nullptr) {
        // With a script the list records its changes there for the elevated run; without one it
        // gets NULL.
        TypeList->SetChangeScript(Elevated ? NULL : &Script);
        TypeList->ApplyChanges();
        // Script is local to this call, so the list must not keep its address.
        TypeList->SetChangeScript(NULL);
    }
    // Changes to the type list alone can also fill the script, without the question above having
    // been asked.
    if (!Elevated && Script.Lines.GetCount() != 0) {
        // The kept values follow only what the elevated instance applied;
        // it also tells the driver, which takes these from it alone.
        BOOL Applied = Script.RunElevated(Window);
        // The list's registered types are the registry's again either way.
        if (TypeList != nullptr)
            TypeList->Reload();
        // Changed stays set for another attempt. A version-drop setting stored above is not
        // written again, as its kept value already matches.
        if (!Applied)
            return FALSE;
        if (FolderChanged)
            LogFolder.Assign(Folder);
        if (EventChanged)
            EventLogOptions = NewEventLog;
        if (TroubleChanged) {
            TroubleshootOptions = NewTroubleshoot;
            // The client's CanLog value and the Gateway folder are still handled in this process.
            Notice = SwitchTroubleshooting((NewTroubleshoot & 0xFF) != 0, FALSE);
        }
    }
    // The console is told last, once the settings are stored; 0 means troubleshooting was not
    // switched.
    if (Notice != 0)
        NotifyConsoleTroubleshooting(Window, Notice);
    Changed = FALSE;
    SetUnchanged();
    return TRUE;
}

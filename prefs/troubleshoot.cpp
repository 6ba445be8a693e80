// The troubleshooting settings dialog and the event log's clearing (troubleshoot.h).
#include "prefs/troubleshoot.h"

#include "prefs/prefsdriver.h"
#include "prefs/ziplogs.h"
#include "support/fileholder.h"
#include "support/productkeys.h"
#include "support/resstring.h"
#include "win32/win32dialog.h"
#include "win32/win32evtlog.h"

namespace {

// Shows the driver's trace settings in a dialog, writes back the ones that changed, and clears the
// System event log on request. OnInitDialog loads three values from the registry and the driver,
// keeps them in the Loaded fields and sets the controls from them. On a change UpdateDirty
// computes the three values again from the controls and enables OK if one differs. OnOK makes the
// same comparison, then stores each changed value in the registry and sends it to the driver.
// Clearing the log acts at once and does not depend on OK.
constexpr int LevelBox = 1146;
constexpr int SizeBox = 1147;
constexpr int LogCategories = 1200;
constexpr int DebugCategories = 1220;
constexpr int Categories = 16;
constexpr int SendToDebugger = 1301;
constexpr int CallTracing = 1302;
constexpr int ClearLog = 1320;
constexpr int ZipLogFiles = 1321;
constexpr UINT CaptionAdministrator = 202;
// Of the log categories these stay editable: not "Work List", "Utility" or "Dev IRP".
constexpr DWORD EditableLogCategories = 0xEF7E;
// The low byte of the troubleshooting options is the trace level; the categories occupy bits 16 to
// 31.
constexpr DWORD TraceLevelMask = 0xFF;
// 65536 bytes, the "64 KB" entry of Sizes; used when neither the driver nor the registry gives a
// size.
constexpr DWORD DefaultBufferSize = 0x10000;
// GetDbgLoggingOptions takes just the two low bytes from here, 0x01 for each check box; the
// category half comes from the dialog's boxes.
constexpr DWORD DefaultDbgLoggingOptions = 0xCFFF0101;
constexpr ULONG TroubleshootParameter = 23;
constexpr ULONG DbgLoggingParameter = 89;
constexpr ULONG BufferSizeParameter = 90;
constexpr ULONG NumberType = 2;

const WCHAR InstallerOptions[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";

const struct {
    DWORD Level;
    const WCHAR* Text;
} Levels[] = {
    {0, u"None"},
    {1, u"Critical events"},
    {2, u"Critical and major events"},
    {3, u"Critical, major and minor events"},
    {4, u"Debugging info as well"},
};

const struct {
    DWORD Bytes;
    const WCHAR* Text;
} Sizes[] = {
    {0, u"0 (use direct file write)"}, {0x10000, u"64 KB"}, {0x40000, u".25 MB"},
    {0x80000, u".5 MB"},               {0x100000, u"1 MB"}, {0x400000, u"4 MB"},
};

RegistryKeyHolder DefaultSettings() { return RegistryKeyHolder(HKEY_LOCAL_MACHINE, InstallerOptions, u"DefaultSettings"); }

// Fills a combo box and selects the item whose data is Selected (none when no item has it).
template <typename T, size_t N> void FillBox(HWND Dialog, int Id, const T (&Items)[N], DWORD Selected)
{
    HWND Box = GetDlgItem(Dialog, Id);
    // Clears the selection first, so a value missing from the table leaves the box empty instead
    // of showing a wrong entry.
    SendMessageW(Box, CB_SETCURSEL, (WPARAM)-1, 0);
    for (const T& Item : Items) {
        // The index returned for the new string is used for its data, as a sorting combo box need
        // not add at the end.
        LRESULT Index = SendMessageW(Box, CB_ADDSTRING, 0, (LPARAM)Item.Text);
        DWORD Data;
        // The two tables name their number differently; the choice is made at compile time from
        // the item's type.
        if constexpr (requires { Item.Level; })
            Data = Item.Level;
        else
            Data = Item.Bytes;
        SendMessageW(Box, CB_SETITEMDATA, (WPARAM)Index, (LPARAM)Data);
        if (Data == Selected)
            SendMessageW(Box, CB_SETCURSEL, (WPARAM)Index, 0);
    }
}

// The selected item's data; Otherwise when none is selected.
DWORD Selection(HWND Dialog, int Id, DWORD Otherwise)
{
    HWND Box = GetDlgItem(Dialog, Id);
    LRESULT Index = SendMessageW(Box, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 without a selection, and asking for the data of that index would
    // return an error as if it were a value.
    return Index < 0 ? Otherwise : (DWORD)SendMessageW(Box, CB_GETITEMDATA, (WPARAM)Index, 0);
}

// Box First + i stands for bit 16 + i: with the second and fourth boxes checked the result is
// 0x000A0000. The low half stays zero for the caller to fill.
DWORD CheckedCategories(HWND Dialog, int First)
{
    DWORD Bits = 0;
    for (int i = 0; i < Categories; i++)
        if (IsDlgButtonChecked(Dialog, First + i) == BST_CHECKED)
            Bits |= 1u << (16 + i);
    return Bits;
}

// The reverse of CheckedCategories; the low 16 bits of Options are ignored.
void CheckCategories(HWND Dialog, int First, DWORD Options)
{
    for (int i = 0; i < Categories; i++)
        CheckDlgButton(Dialog, First + i, (Options >> (16 + i)) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

// The system's text of an error, without its line end.
WString ErrorText(DWORD Error)
{
    WCHAR Text[512] = {};
    // No arguments are passed for placeholders, so inserts must be ignored, or a message
    // containing %1 would fail. On failure the text stays empty.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, Error, LANG_USER_DEFAULT, Text,
                   512, NULL);
    WString Out(Text);
    return Out;
}

}  // namespace

AdminTroubleshootConfigDlg::AdminTroubleshootConfigDlg(HWND Owner)
    : CMyDialog(112, NULL, Owner), Loaded(FALSE), Dirty(FALSE), TroubleshootingActive(FALSE),
      LoadedTroubleshootOptions(0), LoadedDbgLoggingOptions(0), LoadedBufferSize(0)
{
}

BOOL AdminTroubleshootConfigDlg::OnInitDialog()
{
    // Nothing has changed yet; UpdateDirty enables OK once a control differs from its loaded
    // value.
    EnableWindow(GetDlgItem(m_window, IDOK), FALSE);
    OpenMrxServiceKey Parameters(u"Parameters");
    // Remembers whether the service's own parameters had a trace level when the dialog opened.
    // OnOK updates that copy of the options just in this case.
    TroubleshootingActive = (Parameters.QueryDword(u"TroubleshootOptions", 0) & TraceLevelMask) != 0;

    // The dialog shows the installer's default settings, not the service parameters read above.
    LoadedTroubleshootOptions = DefaultSettings().QueryDword(u"TroubleshootOptions", 0);
    FillBox(m_window, LevelBox, Levels, LoadedTroubleshootOptions & TraceLevelMask);
    CheckCategories(m_window, LogCategories, LoadedTroubleshootOptions);

    // The driver's current size takes precedence; the registry is asked if the driver does not
    // answer.
    if (FAILED(PrefsDriverGetParam(BufferSizeParameter, &LoadedBufferSize)))
        LoadedBufferSize = Parameters.QueryDword(u"TraceLogBufferSize", DefaultBufferSize);
    FillBox(m_window, SizeBox, Sizes, LoadedBufferSize);

    LoadedDbgLoggingOptions = Parameters.QueryDword(u"DbgLoggingOptions", 0);
    // The low byte is the debugger output and the next byte the call tracing; a nonzero byte of
    // whatever value checks its box.
    CheckDlgButton(m_window, SendToDebugger, (LoadedDbgLoggingOptions & 0xFF) != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_window, CallTracing, (LoadedDbgLoggingOptions & 0xFF00) != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckCategories(m_window, DebugCategories, LoadedDbgLoggingOptions);

    // The debugger output settings are shown, not edited here.
    for (int i = 0; i < Categories; i++) {
        // Bits 0, 7 and 12 of the mask are clear, so boxes 1200, 1207 and 1212 are disabled. Their
        // state still counts when the options are read back, which preserves their loaded bits.
        EnableWindow(GetDlgItem(m_window, LogCategories + i), (EditableLogCategories >> i) & 1);
        EnableWindow(GetDlgItem(m_window, DebugCategories + i), FALSE);
    }
    EnableWindow(GetDlgItem(m_window, SendToDebugger), FALSE);
    EnableWindow(GetDlgItem(m_window, CallTracing), FALSE);
    // Until this point UpdateDirty returns at once, so it never compares half-filled controls.
    Loaded = TRUE;
    return TRUE;
}

DWORD AdminTroubleshootConfigDlg::GetTroubleshootOptions() const
{
    // Level 3 with the second category checked gives 0x00020003.
    return (Selection(m_window, LevelBox, 0) & TraceLevelMask) | CheckedCategories(m_window, LogCategories);
}

// A loaded size outside the table selects no entry; falling back to it keeps the size from
// counting as changed.
DWORD AdminTroubleshootConfigDlg::GetBufferSize() const { return Selection(m_window, SizeBox, LoadedBufferSize); }

// A check box holds just on or off, so the byte it stands for is taken from the default settings:
// with the built-in default and both boxes checked, the low half is 0x0101.
DWORD AdminTroubleshootConfigDlg::GetDbgLoggingOptions() const
{
    DWORD Defaults = DefaultSettings().QueryDword(u"DbgLoggingOptions", DefaultDbgLoggingOptions);
    DWORD Options = CheckedCategories(m_window, DebugCategories);
    if (IsDlgButtonChecked(m_window, SendToDebugger) == BST_CHECKED)
        Options |= Defaults & 0xFF;
    if (IsDlgButtonChecked(m_window, CallTracing) == BST_CHECKED)
        Options |= Defaults & 0xFF00;
    return Options;
}

void AdminTroubleshootConfigDlg::UpdateDirty()
{
    if (!Loaded)
        return;
    // Compares values rather than noting that something was touched, so undoing a change disables
    // OK again.
    Dirty = !(GetBufferSize() == LoadedBufferSize && GetTroubleshootOptions() == LoadedTroubleshootOptions &&
              GetDbgLoggingOptions() == LoadedDbgLoggingOptions);
    EnableWindow(GetDlgItem(m_window, IDOK), Dirty);
}

BOOL AdminTroubleshootConfigDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int Id = LOWORD(wParam);
    // The ranges are 1200 to 1215 and 1220 to 1235.
    const bool Category = (Id >= LogCategories && Id < LogCategories + Categories) ||
                          (Id >= DebugCategories && Id < DebugCategories + Categories);
    if (((Id == LevelBox || Id == SizeBox) && HIWORD(wParam) == CBN_SELCHANGE) || Category || Id == SendToDebugger ||
        Id == CallTracing)
        UpdateDirty();
    else if (Id == ClearLog)
        ClearSystemEventLog(m_window);
    else if (Id == ZipLogFiles)
        ZipLogs(m_window);
    // Commands handled above are passed on to the base class too.
    return CMyDialog::OnCommand(wParam, lParam);
}

void AdminTroubleshootConfigDlg::OnOK()
{
    // Writes and sends are not checked: the dialog closes in any case.
    const DWORD Troubleshoot = GetTroubleshootOptions();
    if (Troubleshoot != LoadedTroubleshootOptions) {
        // The default settings always get a changed value, whether or not tracing was active,
        // since this is where the dialog reads it next time.
        DefaultSettings().WriteDword(u"TroubleshootOptions", Troubleshoot);
        if (TroubleshootingActive)
            OpenMrxServiceKey(u"Parameters").WriteDword(u"TroubleshootOptions", Troubleshoot);
        PrefsDriverSetParam(TroubleshootParameter, NumberType, Troubleshoot, NULL);
    }
    const DWORD Debugger = GetDbgLoggingOptions();
    if (Debugger != LoadedDbgLoggingOptions) {
        OpenMrxServiceKey(u"Parameters").WriteDword(u"DbgLoggingOptions", Debugger);
        PrefsDriverSetParam(DbgLoggingParameter, NumberType, Debugger, NULL);
    }
    const DWORD Buffer = GetBufferSize();
    if (Buffer != LoadedBufferSize) {
        OpenMrxServiceKey(u"Parameters").WriteDword(u"TraceLogBufferSize", Buffer);
        PrefsDriverSetParam(BufferSizeParameter, NumberType, Buffer, NULL);
    }
    EndDialog(1);
}

void ClearSystemEventLog(HWND Dialog)
{
    int Answer = MessageBoxW(Dialog, u"Do you want to save the system events to a file before clearing it?",
                             u"Clear System Event Log", MB_YESNOCANCEL);
    if (Answer == IDCANCEL)
        return;
    WString Result;
    // A NULL machine name opens the log of the local computer.
    LvEventLogHandle Log(OpenEventLogW(NULL, u"System"));
    if (Log.Get() == NULL) {
        // The temporary string from ErrorText lives until the whole statement ends, so its pointer
        // is valid during Format.
        Result.Format(u"System Event Log could not be opened.\n\nError: %s", ErrorText(GetLastError()).GetText());
    } else {
        WString Backup;
        if (Answer == IDYES) {
            WCHAR Temp[MAX_PATH + 1] = {};
            DWORD Length = GetTempPathW(MAX_PATH + 1, Temp);
            // GetTempPathW does not check that the folder exists. If it is missing or not a
            // folder, the path is emptied and the file name is built without one.
            DWORD Attributes = Length != 0 ? GetFileAttributesW(Temp) : INVALID_FILE_ATTRIBUTES;
            if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                Temp[0] = 0;
            SYSTEMTIME Now;
            GetLocalTime(&Now);
            // The separator is added only when a folder is present and does not already end in a
            // backslash. Zero-padded fields keep the names in time order; 9:05:07 becomes
            // "090507".
            Backup.Format(u"%s%sLVDriveSyseventLog@%04d%02d%02d-%02d%02d%02d.evtx", Temp,
                          Temp[0] != 0 && Temp[wcslen(Temp) - 1] != u'\\' ? u"\\" : u"", Now.wYear, Now.wMonth,
                          Now.wDay, Now.wHour, Now.wMinute, Now.wSecond);
        }
        // Saving and clearing are one call, so the log is not cleared when the copy cannot be
        // written. NULL clears without a copy.
        if (!ClearEventLogW(Log.Get(), Backup.IsEmpty() ? NULL : Backup.GetText()))
            Result.Format(u"System Event Log could not be cleared.\n\nError: %s", ErrorText(GetLastError()).GetText());
        else if (!Backup.IsEmpty())
            Result.Format(u"System Event Log is cleared. A copy of the log was saved in the file,\n\n%s",
                          Backup.GetText());
        else
            Result.Assign(u"System Event Log is cleared.");
    }
    TResString Caption(CaptionAdministrator);
    MessageBoxW(Dialog, Result.GetText(), Caption.GetText(), MB_OK);
}

// Doubles of the main window's parts that keep what the window asked of
// them, and a window made of them for the window's tests.
#pragma once

#include "console/consolelater.h"
#include "console/drivewindow.h"

#include <string>
#include <vector>

// One record is shared by the three doubles, which hold references to it, so it must outlive the
// window made of them. The counters and lists are what the window did; TrayCreates,
// UserConfigResult, ReflectorResult and FirstMapDue are answers a test sets beforehand.
struct PartsRecord {
    // Tray.
    int Shows = 0;
    // The value stays -1 until the window sets a state for the first time.
    int State = -1;
    std::vector<std::u16string> Balloons;
    std::vector<UINT> TrayCommands;
    std::vector<ULONG_PTR> TrayCopyCodes;
    // Set to FALSE before the window is made, this lets the tray's creation fail.
    BOOL TrayCreates = TRUE;
    // The pointer is borrowed from the caller of Create and is not freed here.
    SysTrayContextMenuExtraItems* TrayItems = nullptr;
    // Later layers.
    DWORD UserConfigResult = 0;
    int UserConfigs = 0;
    std::vector<std::pair<ULONG, DWORD>> Marks;
    int StartupConfigs = 0;
    std::vector<BYTE> BalloonCommands;
    std::vector<int> EditSessionPopups;
    std::vector<WPARAM> ProductEvents;
    // "install" (with the tray handed over) and "uninstall", in order.
    std::vector<std::string> SetupSteps;
    // Control.
    DWORD ReflectorResult = 0;
    int ReflectorStarts = 0;
    int ReflectorStops = 0;
    int ServiceStarts = 0;
    int ServiceStops = 0;
    bool FirstMapDue = false;
    int FirstMapDialogs = 0;
    int LogSaves = 0;
};

class TrayDouble : public DriveUiTrayPart {
public:
    explicit TrayDouble(PartsRecord& R) : R(R) {}
    BOOL Create(HWND, SysTrayContextMenuExtraItems* Items) override
    {
        // The items are kept even when the answer is FALSE.
        R.TrayItems = Items;
        return R.TrayCreates;
    }
    // The comparison adds 1 or 0, so a call with any other message leaves the count as it was and
    // a test that counts shows fails.
    void Show(UINT Message) override { R.Shows += Message == DRVUI_TRAYNOTIFY; }
    void SetState(int State) override { R.State = State; }
    void ShowBalloon(const WCHAR* Text, const WCHAR* Caption, const BYTE*) override
    {
        // The entry is "caption|text". A null pointer is written as an empty part, so null and
        // empty look the same in the record.
        R.Balloons.push_back(std::u16string(Caption ? Caption : u"") + u"|" + (Text ? Text : u""));
    }
    BOOL CanShowCollectedAlert() override { return TRUE; }
    LRESULT OnNotify(HWND, WPARAM, LPARAM) override { return 0; }
    void OnMenuSelect(HWND, LPARAM, WORD, WORD) override {}
    BOOL OnMenuPopup(HWND, WPARAM, WORD, WORD, BOOL) override { return FALSE; }
    BOOL OnCopyData(HWND, HWND, ULONG_PTR Code, DWORD, const void*) override
    {
        // Only the code is kept; the data of such a message belongs to the sender and is valid
        // only during the call.
        R.TrayCopyCodes.push_back(Code);
        return TRUE;
    }
    void OnTimer() override {}
    void End() override {}
    void ShowIntegrationIcon(BOOL) override {}
    PartsRecord& R;
};

// The plain later layers, with what the window's tests look at recorded
// and the drive mounts answered as done.
class LaterDouble : public PlainLaterPart {
public:
    // What is not overridden below keeps the behaviour of PlainLaterPart, which gets the window's
    // frame.
    LaterDouble(PartsRecord& R, ProtoFrame* Frame) : PlainLaterPart(Frame), R(R) {}
    DWORD UpdateMrxUserConfig() override
    {
        R.UserConfigs++;
        return R.UserConfigResult;
    }
    // No first map to make.
    HRESULT MapFirstServerFromSetup() override { return R.FirstMapDue ? 0 : 1; }
    // The request is counted and answered with 1; no dialog opens and nothing is written through
    // the ULONG pointer. MapFirstServerFromSetup answers 0 only when a test has set FirstMapDue.
    HRESULT RunServerMapDialog(DriveUiStatusPart*, ULONG*) override
    {
        R.FirstMapDialogs++;
        return 1;
    }
    HRESULT RemountNetworkDrives(DriveUiStatusPart*, ULONG, int) override { return S_OK; }
    // A missing tray gives a different text, so a comparison of SetupSteps checks the order and
    // the hand-over at once.
    void OnInstall(DriveUiTrayPart* Tray) override { R.SetupSteps.push_back(Tray ? "install" : "install without tray"); }
    void OnUninstall() override { R.SetupSteps.push_back("uninstall"); }
    BOOL OnTrayCommand(HWND, UINT Command) override
    {
        R.TrayCommands.push_back(Command);
        return TRUE;
    }
    // Only the record's first byte is kept, so Record must not be null.
    void OnBalloonCommand(const BYTE* Record) override { R.BalloonCommands.push_back(Record[0]); }
    void AddEditSessionPopups(HMENU, HBITMAP*, int Count) override { R.EditSessionPopups.push_back(Count); }
    void MarkServerStatus(ULONG Handle, DWORD Bit) override { R.Marks.push_back({Handle, Bit}); }
    int CallGatewaySetParam(int Value) override { return Value; }
    void OnProductEvent(WPARAM wParam, LPARAM) override { R.ProductEvents.push_back(wParam); }
    PartsRecord& R;
};

class ControlDouble : public DriveUiControlPart {
public:
    explicit ControlDouble(PartsRecord& R) : R(R) {}
    DWORD StartMrxService() override
    {
        R.ServiceStarts++;
        return 0;
    }
    DWORD StopMrxService() override
    {
        R.ServiceStops++;
        return 0;
    }
    DWORD StartReflectorProcess() override
    {
        R.ReflectorStarts++;
        // The start is counted before the answer is given, so a start that is made to fail still
        // appears in ReflectorStarts.
        return R.ReflectorResult;
    }
    int StopReflectorProcess() override
    {
        R.ReflectorStops++;
        return 1;
    }
    int FixupNetProviderOrder(int) override { return 0; }
    void SaveLogAs(DriveUiView&) override { R.LogSaves++; }
    PartsRecord& R;
};

// The three factories capture the record by reference and run when the window asks for its parts,
// which can be after this function has returned. The caller's record must still be alive then.
inline DriveUiWindowParts DoubleParts(PartsRecord& R)
{
    DriveUiWindowParts Parts;
    Parts.Tray = [&R](ProtoFrame*) { return std::make_unique<TrayDouble>(R); };
    Parts.Later = [&R](ProtoFrame* Frame) { return std::make_unique<LaterDouble>(R, Frame); };
    Parts.Control = [&R](ProtoFrame*) { return std::make_unique<ControlDouble>(R); };
    return Parts;
}

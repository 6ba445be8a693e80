/*
 * Runs the product's steps after setup and before removal, and checks that the network provider is
 * registered in the system's provider order. The install and uninstall runs write each outcome to
 * a log in order and go on after a failed step, so the log is where a failure shows. The provider
 * check instead asks the user before changing anything and returns its outcome to the caller.
 */
#include "console/installsteps.h"

#include "console/driverservice.h"
#include "console/eventlogger.h"
#include "console/gotourlmaps.h"
#include "console/lvlibrary.h"
#include "console/networkdrive.h"
#include "console/productconfig.h"
#include "console/searchconnectors.h"

#include "support/lvsupcore.h"
#include "support/productkeys.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <cwctype>

namespace {

const WCHAR ClientServers[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers";
const WCHAR ClientKvt[] = u"Software\\Pelam\\Lumavault Client\\LvKvt";
const WCHAR MrxParameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR OrderKey[] = u"SYSTEM\\CurrentControlSet\\Control\\NetworkProvider\\Order";
const WCHAR ProviderName[] = u"PLVMRX";
constexpr DWORD FirstMapChars = 129;
constexpr DWORD OrderChars = 261;
constexpr ULONG ParamTroubleshootFlags = 23, ParamSysEventLogFlags = 24;
constexpr UINT StringOrderText = 1274, StringOrderCaption = 1275;

std::string Utf8(const WCHAR* Text) { return Wide_ToUtf8(Text != NULL ? Text : u""); }

// The first map that setup mounted: its drive is disconnected from the
// server's Home share when it lies in D-Z.
void DisconnectFirstMap(ProtoFrame* Frame, TempdirEventLogger& Log)
{
    DWORD Result = 0;
    // Without this value setup recorded no first mapping, and a value other than 0 is treated as a
    // mapping that failed. Either way there is nothing to disconnect.
    if (ProductKey(u"Install").QueryValue(u"FirstDriveMapResult", &Result) != ERROR_SUCCESS)
        return;
    Log.WriteFormat("FirstDriveMapResult: %d\n", (int)Result);
    if (Result != 0)
        return;
    WCHAR Drive[FirstMapChars] = {}, Server[FirstMapChars] = {};
    RegistryKey(HKEY_LOCAL_MACHINE, MrxParameters).QueryStringOrEmpty(u"FirstMap.Drive", FirstMapChars, Drive);
    Log.WriteFormat("FirstMap.Drive: %s\n", Utf8(Drive).c_str());
    // Just the first character counts, so "e:" gives E. A missing value leaves the zeroed buffer,
    // whose letter 0 fails the range check below.
    WCHAR Letter = (WCHAR)std::towupper((wint_t)Drive[0]);
    if (Letter < u'D' || Letter > u'Z' ||
        RegistryKey(HKEY_LOCAL_MACHINE, MrxParameters).QueryString(u"FirstMap.ServerName", FirstMapChars, Server) !=
            ERROR_SUCCESS)
        return;
    Log.WriteFormat("FirstMap.ServerName: %s\n", Utf8(Server).c_str());
    Log.WriteFormat("DisconnectNetworkDrive returned %d\n", (int)DisconnectNetworkDrive(Frame, Letter, Server));
}

}

// Compares whole entries, ignoring case and the spaces around them. "LanmanWorkstation, plvmrx"
// contains PLVMRX, but "PLVMRX2" does not. Spaces inside an entry are kept.
BOOL ProviderOrder_HasEntry(const WCHAR* Order, const WCHAR* Name)
{
    std::u16string List = Order;
    size_t Start = 0;
    // The last entry ends at List.size(), which puts Start one past it and ends the loop. An empty
    // list is still compared once, as one empty entry.
    while (Start <= List.size()) {
        size_t End = List.find(u',', Start);
        if (End == std::u16string::npos)
            End = List.size();
        size_t First = Start, Last = End;
        while (First < Last && List[First] == u' ')
            First++;
        while (Last > First && List[Last - 1] == u' ')
            Last--;
        if (_wcsicmp(List.substr(First, Last - First).c_str(), Name) == 0)
            return TRUE;
        Start = End + 1;
    }
    return FALSE;
}

void OnInstall(ProtoFrame* Frame, DriveUiTrayPart* Tray)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OnInstall");
    TempdirEventLogger Log;
    Log.Open(NULL, u"LVDrivePostSetup.log", "Pelam Lumavault Drive Log for Post-Setup Processing\n");
    Log.WriteLine("StartLVDrive started");
    // Only setup's own run may delete the server list; the console menu's
    // re-initialisation keeps it.
    if (Frame->GetFlags() & DRVUIFLAG_INSTALLING) {
        // A missing option reads as 0, which means the same as a choice not to import: the
        // existing server list is deleted.
        DWORD Import = OpenInstallerOptionsKey().QueryDword(u"ImportServermaps", 0);
        Log.WriteFormat("ImportServermaps: %d\n", (int)Import);
        if (Import == 0) {
            DWORD Count = RegistryKey(HKEY_CURRENT_USER, ClientServers).QueryDword(u"Count", 0);
            Log.WriteFormat("Servers.Count: %d\n", (int)Count);
            if (Count > 0) {
                HKEY Key = NULL;
                // The parent key is opened because SHDeleteKeyW takes the subkey's name and
                // removes it with everything below it.
                LSTATUS Result = RegOpenKeyExW(HKEY_CURRENT_USER, ClientKvt, 0, KEY_ALL_ACCESS, &Key);
                if (Result == ERROR_SUCCESS) {
                    Result = SHDeleteKeyW(Key, u"Servers");
                    RegCloseKey(Key);
                }
                Log.WriteFormat("DeleteSubKey(Servers) returned %d\n", (int)Result);
            }
        }
    }
    WString Programs, Data;
    Frame->GetProgramsFolder(Programs);
    Frame->GetDataFolder(Data);
    // The folders are logged before the library and the per-user configuration are set up, so the
    // log shows which ones were in effect.
    Log.WriteFormat("Directories:\n Programs='%s'\n Data='%s'\n Cache='%s'\n", Utf8(Programs.GetText()).c_str(),
                    Utf8(Data.GetText()).c_str(), Utf8(LvsupModuleCore.CacheFolder).c_str());
    Log.WriteFormat("CreateLVLibrary returned %d\n", (int)LVLibraryHelper(Frame).CreateLVLibrary());
    ConfigProductPerUser(Frame, &Log, Tray);
    Log.WriteLine("StartLVDrive stopped");
}

// OnShutdown comes first, ahead of the steps that remove entries and disconnect drives. The log is
// opened in LVDriveUninstall, the folder that also takes the exported go-to-URL history.
void OnUninstall(ProtoFrame* Frame)
{
    Frame->OnShutdown();
    Frame->LogText(DRVUILOG_PROGRAM, u"OnUninstall");
    TempdirEventLogger Log;
    Log.Open(u"LVDriveUninstall", u"LVDriveUninstall.log",
             "Pelam Lumavault Drive Log for Product Uninstallation Processing\n");
    Log.WriteLine("StopLVDrive started");
    Log.WriteFormat("DeleteEntry(CheckinForms.Installed) returned %d\n",
                    (int)ProductKey(u"Install").DeleteValue(u"CheckinForms.Installed"));
    Log.WriteFormat("RemoveSearchConnectors returned %d\n", (int)RemoveSearchConnectors());
    Log.WriteFormat("DeleteLVLibrary returned 0x%X\n", (unsigned)LVLibraryHelper(Frame).DeleteLVLibrary());
    // Setup's own mapping is handled by letter and server name before the general disconnect that
    // follows.
    DisconnectFirstMap(Frame, Log);
    Log.WriteFormat("DisconnectNetworkDrives returned %d\n", (int)DisconnectNetworkDrives(Frame));
    GotoUrlMaps::Export(Log);
    Log.WriteFormat("UpdateMrxParam(TROUBLESHOOTFLAGS) returned 0x%X\n",
                    (unsigned)Frame->UpdateMrxParam(ParamTroubleshootFlags, 2, 0, NULL));
    Log.WriteFormat("UpdateMrxParam(SYSEVENTLOGFLAGS) returned 0x%X\n",
                    (unsigned)Frame->UpdateMrxParam(ParamSysEventLogFlags, 2, 0, NULL));
    Log.WriteLine("StopLVDrive stopped");
}

// Returns S_OK when the provider is listed, E_ABORT when the user declines the repair,
// E_ACCESSDENIED when the repair fails and 1 when it succeeds. 1 equals S_FALSE, so it passes
// SUCCEEDED, yet a caller can tell a repaired order from one that was already right.
HRESULT VerifyNetProviderOrder(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"VerifyNetProviderOrder");
    WCHAR Order[OrderChars] = {};
    LSTATUS Read = RegistryKey(HKEY_LOCAL_MACHINE, OrderKey).QueryString(u"ProviderOrder", OrderChars, Order);
    // 0 means listed and 2 means the value was read but lacks the entry; otherwise this is the
    // registry error. A missing value also gives 2, as ERROR_FILE_NOT_FOUND has that number.
    int Verification = Read != ERROR_SUCCESS ? (int)Read : ProviderOrder_HasEntry(Order, ProviderName) ? 0 : 2;
    if (Read != ERROR_SUCCESS)
        Order[0] = 0;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Verification=%d, ProviderOrder='%s'", Verification, Order);
    if (Verification == 0)
        return S_OK;
    WString Text, Caption;
    // After a failed read Order is empty, so the question is still asked, with no order shown.
    Text.FormatResource(StringOrderText, Order);
    Caption.LoadResourceText(GetModuleHandleW(NULL), StringOrderCaption);
    if (MessageBoxW(Frame->GetWindowHandle(), Text.GetText(), Caption.GetText(),
                    MB_OKCANCEL | MB_ICONQUESTION | MB_TASKMODAL | MB_TOPMOST) != IDOK) {
        Frame->LogText(DRVUILOG_PROGRAM, u"User canceled");
        return E_ABORT;
    }
    return DriverServiceControl(Frame).FixupNetProviderOrder(0) != 0 ? E_ACCESSDENIED : 1;
}

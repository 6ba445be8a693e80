// The preferences program's entry (prefswinmain.h).
#include "prefs/prefswinmain.h"

#include "prefs/browserversion.h"
#include "prefs/changescript.h"
#include "prefs/elevation.h"
#include "prefs/advancedpage.h"
#include "prefs/checkoutpage.h"
#include "prefs/displaypage.h"
#include "prefs/filepage.h"
#include "prefs/netpage.h"
#include "prefs/offlinepage.h"
#include "prefs/propsheet.h"

#include "support/lvsupcore.h"
#include "support/productkeys.h"

#include <cstring>

namespace {
HWND FindSheet(UINT CaptionId)
{
    TResString Title(CaptionId);
    Title.Append(u" ");
    Title.Append(TResString(140).GetText());
    return FindWindowW(u"#32770", Title.GetText());
}

// "-s@<path>": the change file applied by the elevated instance. Not
// elevated: 1 without touching the file; else 0 when it was applied, 2
// when nothing was.
int ApplyChangeFile(const char* Path)
{
    if (!ProcessElevation.IsElevated)
        return 1;
    PrefsChangeScript Script;
    return Script.Apply(Path) ? 0 : 2;
}
}

HWND FindRunningPrefsWindow()
{
    HWND Window = FindSheet(200);
    return Window != NULL ? Window : FindSheet(202);
}

int PrefsWinMain(HINSTANCE Instance, HINSTANCE, const char* CommandLine, int)
{
    LvsupModuleCore.InitLib(Instance, "PLV", "PREFS", __DATE__);
    PrefsInstance = Instance;
    IsProcessElevated(&ProcessElevation);
    if (strncmp(CommandLine, "-s@", 3) == 0)
        return ApplyChangeFile(CommandLine + 3);
    if (HWND Running = FindRunningPrefsWindow()) {
        SetForegroundWindow(Running);
        return 0;
    }

    ProppageFile* File = new ProppageFile;
    ProppageDisplay* Display = new ProppageDisplay;
    ProppageNet* Net = new ProppageNet;
    ProppageAdvanced* Advanced = new ProppageAdvanced;
    ProppageOffline* Offline = OpenInstallerOptionsKey().QueryDword(u"LibrariesIntegration", 0) != 0
                                   ? new ProppageOffline
                                   : NULL;
    ProppageCheckout* Checkout = OpenMrxServiceKey(u"Parameters").QueryDword(u"WebCheckoutsFolder", 0) != 0 &&
                                         GetBrowserVersion() >= ReadMinBrowserVersion()
                                     ? new ProppageCheckout
                                     : NULL;
    {
        PropsheetMain Sheet(ProcessElevation.IsElevated ? 202 : 200);
        for (CPropPage* Page : {(CPropPage*)File, (CPropPage*)Checkout, (CPropPage*)Display, (CPropPage*)Offline,
                                (CPropPage*)Net, (CPropPage*)Advanced})
            if (Page != NULL)
                Sheet.AddPage(Page, 0);
        Sheet.Run();
        delete Advanced;
        delete Net;
        delete Offline;
        delete Display;
        delete Checkout;
        delete File;
    }
    return 0;
}

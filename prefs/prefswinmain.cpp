// The preferences program's entry (prefswinmain.h).
#include "prefs/prefswinmain.h"

#include "prefs/advancedpage.h"
#include "prefs/browserversion.h"
#include "prefs/changescript.h"
#include "prefs/checkoutpage.h"
#include "prefs/displaypage.h"
#include "prefs/elevation.h"
#include "prefs/filepage.h"
#include "prefs/netpage.h"
#include "prefs/offlinepage.h"
#include "prefs/prefsdriver.h"
#include "prefs/loadresstring.h"
#include "prefs/propsheet.h"

#include "support/lvsupcore.h"
#include "support/productkeys.h"

#include <cstring>
#include <string>

namespace {
// Starts the program in one of three ways: it applies a change file, brings an open preferences
// window to the front, or builds the pages and runs the sheet. PrefsWinMain tries them in that
// order, after setting up the module and the elevation state the others read. An open window is
// recognised by its title, which FindSheet composes from two strings; the first must be in Title
// before the second is loaded, as LoadResString keeps a single text.
HWND FindSheet(UINT CaptionId)
{
    WString Title(LoadResString(CaptionId));
    Title.Append(u" ");
    Title.Append(LoadResString(140));
    return FindWindowW(u"#32770", Title.GetText());
}

bool NamesParameter(const WStringProp& Line, const WCHAR* Name)
{
    std::u16string Key = Line.Name.GetText(), Tail = std::u16string(u"\\Parameters\\") + Name;
    return Key.size() > Tail.size() && _wcsicmp(Key.c_str() + Key.size() - Tail.size(), Tail.c_str()) == 0;
}

// The driver takes its logging parameters from an elevated caller alone:
// what the change file set, as the registry now holds it.
void SendAppliedParameters(const PrefsChangeScript& Script)
{
    OpenMrxServiceKey Parameters(u"Parameters");
    WCHAR Folder[260] = {};
    Parameters.QueryString(u"LogFolder", 260, Folder);
    auto SendFolder = [](const WCHAR* Text) {
        // The length is in bytes and leaves out the NUL. An empty text still passes a pointer, so
        // it is sent as data of length 0.
        PrefsDriverSetParam(60, PLV_PARAM_TYPE_TEXT, (ULONG)(wcslen(Text) * sizeof(WCHAR)), Text);
    };
    for (int i = 0; i < Script.Lines.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        if (Script.Lines.GetAt(i, &Line) != S_OK)
            continue;
        if (NamesParameter(*Line, u"LogFolder")) {
            SendFolder(Folder);
        } else if (NamesParameter(*Line, u"TroubleshootOptions")) {
            DWORD Options = Parameters.QueryDword(u"TroubleshootOptions", 0);
            PrefsDriverSetParam(23, PLV_PARAM_TYPE_NUMBER, Options, NULL);
            // The folder depends on the low byte of the options: 0x100 sends an empty folder,
            // 0x101 the stored one.
            SendFolder((Options & 0xFF) != 0 ? Folder : u"");
        } else if (NamesParameter(*Line, u"EventLogOptions")) {
            PrefsDriverSetParam(24, PLV_PARAM_TYPE_NUMBER, Parameters.QueryDword(u"EventLogOptions", 0), NULL);
        }
    }
}

// "-s@": the change file applied by the elevated instance. Not elevated: 1
// without touching the file; else 0 when it was applied, 2 when nothing was.
int ApplyChangeFile(const char* CommandLine)
{
    if (!ProcessElevation.IsElevated)
        return 1;
    PrefsChangeScript Script;
    if (!Script.Apply(CommandLine))
        return 2;
    SendAppliedParameters(Script);
    return 0;
}
}

HWND FindRunningPrefsWindow()
{
    // An elevated instance has caption 202 and a normal one 200, so both are tried.
    HWND Window = FindSheet(200);
    return Window != NULL ? Window : FindSheet(202);
}

int PrefsWinMain(HINSTANCE Instance, HINSTANCE, const char* CommandLine, int)
{
    // These three steps come first: LoadResString reads the module data, and both ApplyChangeFile
    // and the sheet's caption depend on ProcessElevation.
    LvsupModuleCore.InitLib(Instance, "PLV", "PREFS", __DATE__);
    PrefsInstance = Instance;
    IsProcessElevated(&ProcessElevation);
    // A start that passed the path with blanks may quote "-s@" with it.
    if (strncmp(CommandLine, "-s@", 3) == 0 || strncmp(CommandLine, "\"-s@", 4) == 0)
        return ApplyChangeFile(CommandLine);
    // Looked for only after "-s@" is ruled out, so a change file is applied even while a sheet is
    // open.
    if (HWND Running = FindRunningPrefsWindow()) {
        SetForegroundWindow(Running);
        return 0;
    }

    ProppageFile* File = new ProppageFile;
    ProppageDisplay* Display = new ProppageDisplay;
    ProppageNet* Net = new ProppageNet;
    ProppageAdvanced* Advanced = new ProppageAdvanced;
    // This page and the check-out page stay NULL when their setting is 0, the latter also when the
    // browser is older than the minimum. The loop below skips NULL, and delete accepts it.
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
        // The pages are deleted here, and only after Run has returned, since the sheet uses them
        // until then.
        delete Advanced;
        delete Net;
        delete Offline;
        delete Display;
        delete Checkout;
        delete File;
    }
    return 0;
}

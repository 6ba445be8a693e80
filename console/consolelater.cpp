// What the later console layers will do (drive mapping and the user's
// driver set-up, search connector, menus, product events,
// certificates, edit sessions), gathered in one place that refuses
// plainly: each operation answers as a missing piece answers, so that
// start-up runs on.
#include "console/consolelater.h"

#include "console/defaultbrowser.h"
#include "console/drivewindow.h"
#include "console/gotourlmaps.h"
#include "console/mrxman.h"

DWORD PlainLaterPart::Refuse(const WCHAR* Name)
{
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"%s: not available in this version", Name);
    return ERROR_NOT_SUPPORTED;
}

BOOL PlainLaterPart::OnCommand(HWND, WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam)) {
    case 166:
        // The first map's dialog as the set-up gives it; answered as not handled.
        if (MapFirstServerFromSetup() == 0)
            RunServerMapDialog(NULL, NULL);
        return FALSE;
    case 800:
    case 801: {
        // The history goes to and comes from the uninstall folder; its log there.
        TempdirEventLogger Log;
        Log.Open(u"LVDriveUninstall", u"LVDriveUninstall.log", NULL);
        HRESULT Hr = LOWORD(wParam) == 800 ? GotoUrlMaps::Export(Log) : GotoUrlMaps::Import(Log);
        m_frame->LogFormat(DRVUILOG_PROGRAM, LOWORD(wParam) == 800 ? u"GotoUrlMaps::Export: HR=0x%X"
                                                                     : u"GotoUrlMaps::Import: HR=0x%X",
                           Hr);
        return TRUE;
    }
    }
    return FALSE;
}

BOOL PlainLaterPart::IsDefaultBrowserIE() { return ::IsDefaultBrowserIE(); }

void PlainLaterPart::ReadSecureSessionOptions(DWORD Value) { SetSecureSessionOptions(Value); }

HRESULT DriveUiWindow::RefreshServerMapSettings(IServer*) { return E_NOTIMPL; }

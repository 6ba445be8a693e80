/*
 * Builds the tray's check-in and lock submenus from the session list and carries out the command
 * picked from them. An item's id is its base plus the session's position, and the handlers get
 * that position back as Index, so the list must keep its positions between building the menu and
 * handling the command. SessionPopup makes one submenu, InsertPopup puts it into the menu, and
 * SessionAt turns an index back into a session.
 */
#include "console/editsessions.h"

#include "console/menubitmaps.h"
#include "support/productkeys.h"

namespace {

enum : UINT {
    StringCheckinMenu = 1219,
    StringLockMenu = 1220,
    StringLocked = 1277,
};

// The sessions Take chooses, each under Base plus its position; past the
// menu's share of command ids one greyed item stands for the rest.
HMENU SessionPopup(const PlvEditSessions& Sessions, UINT Base, bool (*Take)(const PlvEditSession&))
{
    HMENU Popup = CreatePopupMenu();
    if (Popup == NULL)
        return NULL;
    int Listed = 0;
    bool Rest = false;
    // Walks positions, not a count of sessions: position 7 becomes command 407 for check-in and
    // 507 for lock. At position 100 a check-in id would reach 500, the first lock command.
    for (int i = 0; i < Sessions.GetCapacity(); i++) {
        PlvEditSession* Session = NULL;
        if (Sessions.GetAt(i, &Session) != S_OK || !Take(*Session))
            continue;
        if (i >= EditMenuSessions) {
            Rest = true;
            continue;
        }
        WString Text;
        Session->GetDisplayText(Text);
        if (Text.GetText() != NULL && AppendMenuW(Popup, MF_STRING, Base + (UINT)i, Text.GetText()))
            Listed++;
    }
    if (Rest)
        AppendMenuW(Popup, MF_STRING | MF_GRAYED, 0, u"...");
    // An empty popup is destroyed here, so a NULL result leaves the caller nothing to free.
    if (Listed == 0 && !Rest) {
        DestroyMenu(Popup);
        return NULL;
    }
    return Popup;
}

void InsertPopup(HMENU Menu, HMENU Popup, UINT Caption, HBITMAP Bitmap)
{
    WString Text;
    Text.FormatResource(Caption);
    // Both inserts go to position 0, so the separator lands below the popup. Once inserted, the
    // popup belongs to the menu and is destroyed with it.
    InsertMenuW(Menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, NULL);
    InsertMenuW(Menu, 0, MF_BYPOSITION | MF_POPUP, (UINT_PTR)Popup, Text.GetText() != NULL ? Text.GetText() : u"");
    if (Bitmap != NULL)
        SetMenuItemBitmap(Menu, 0, TRUE, Bitmap);
}

PlvEditSession* SessionAt(PlvEditSessions& Sessions, int Index)
{
    PlvEditSession* Session = NULL;
    if (Index < 0 || Sessions.GetAt(Index, &Session) != S_OK) {
        MessageBeep(MB_OK);
        return NULL;
    }
    return Session;
}


}

void AddEditSessionSubmenus(const PlvEditSessions& Sessions, HMENU Menu, HBITMAP CheckinBitmap, HBITMAP LockBitmap)
{
    if (Sessions.GetCount() == 0)
        return;
    if (HMENU Checkin = SessionPopup(Sessions, EditCheckinCommand, [](const PlvEditSession&) { return true; }))
        InsertPopup(Menu, Checkin, StringCheckinMenu, CheckinBitmap);
    // The lock submenu lists the sessions the driver made check-in candidates.
    HMENU Lock = SessionPopup(Sessions, EditLockCommand,
                              [](const PlvEditSession& S) { return (S.Record().Flags & PLV_EDIT_CANDIDATE) != 0; });
    // Inserted second and therefore on top: lock, separator, check-in, separator, then the earlier
    // items.
    if (Lock != NULL)
        InsertPopup(Menu, Lock, StringLockMenu, LockBitmap);
}

void CheckinEditSession(ProtoFrame* Frame, PlvEditSessions& Sessions, int Index)
{
    PlvEditSession* Session = SessionAt(Sessions, Index);
    if (Session == NULL)
        return;
    HRESULT Hr = Session->Checkin();
    Frame->LogFormat(DRVUILOG_PROGRAM, u"PlvEditSession.Checkin returned %X for '%s'", Hr, Session->Title().c_str());
}

void LockEditSession(ProtoFrame* Frame, PlvEditSessions& Sessions, int Index)
{
    PlvEditSession* Session = SessionAt(Sessions, Index);
    if (Session == NULL)
        return;
    HRESULT Hr = Session->Lock(Frame);
    std::u16string Shown = Session->Title();
    Frame->LogFormat(DRVUILOG_PROGRAM, u"PlvEditSession.Lock returned %X for '%s'", Hr, Shown.c_str());
    // Any result other than S_OK is only logged; the preference, when nonzero, silences the
    // message after a successful lock too.
    if (Hr != S_OK || PreferencesKey(u"Checkin").QueryDword(u"SkipDelayedLockResult", 0) != 0)
        return;
    WString Message;
    Message.FormatResource(StringLocked, Shown.c_str(), Session->HandleText().c_str());
    Frame->ShowMessage(Message.GetText(), MB_TASKMODAL);
}

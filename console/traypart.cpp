// The window's tray part over the notification icon (SysTrayIcon).
#include "console/programparts.h"

#include "console/systrayicon.h"
#include "console/trayproviders.h"

#include <cstring>

namespace {

// The first word of the balloon command of a collected alert.
constexpr DWORD CollectedAlertKind = 3;
// The icon of Explorer-integration mode.
constexpr WORD IntegrationIcon = 3031;

// Forwards the window's tray calls to the icon object and keeps two facts about the last balloon:
// its kind and whether it had text. ShowBalloon writes both, and CanShowCollectedAlert reads them
// to decide whether a collected alert may take the balloon's place.
class SysTrayPart : public DriveUiTrayPart {
public:
    BOOL Create(HWND Window, SysTrayContextMenuExtraItems* Items) override { return m_icon.Init(Window, Items); }
    void Show(UINT CallbackMessage) override
    {
        if (CallbackMessage == DRVUI_TRAYNOTIFY && !m_icon.IsIconAdded())
            m_icon.AddIcon();
    }
    void SetState(int State) override { m_icon.SetState(State); }
    void ShowBalloon(const WCHAR* Text, const WCHAR* Caption, const BYTE* Record) override
    {
        // A balloon without a record counts as kind 0, and a null Text marks that nothing is
        // showing.
        m_lastKind = 0;
        if (Record)
            std::memcpy(&m_lastKind, Record, sizeof m_lastKind);
        m_shown = Text != nullptr;
        m_icon.ShowBalloon(Text, Caption, Record);
    }
    BOOL CanShowCollectedAlert() override
    {
        if (!m_shown)
            return TRUE;
        // Kinds 0 and 3 give way once the balloon's time has run. Another kind, say 5, holds
        // collected alerts back until a later ShowBalloon changes the state.
        if (m_lastKind != 0 && m_lastKind != CollectedAlertKind)
            return FALSE;
        return GetTickCount() - m_icon.GetBalloonTick() >= m_icon.GetBalloonTime();
    }
    LRESULT OnNotify(HWND, WPARAM wParam, LPARAM lParam) override { return m_icon.OnNotify(wParam, lParam); }
    void OnMenuSelect(HWND Window, LPARAM Menu, WORD Item, WORD Flags) override
    {
        m_icon.OnMenuSelect(Window, (HMENU)Menu, Item, Flags);
    }
    BOOL OnMenuPopup(HWND Window, WPARAM Menu, WORD Position, WORD, BOOL Closing) override
    {
        return m_icon.OnMenuPopup(Window, (HMENU)Menu, Position, Closing);
    }
    BOOL OnCopyData(HWND, HWND Sender, ULONG_PTR Code, DWORD Size, const void* Data) override
    {
        return m_icon.ProcessExternalCommand(0, Sender, Code, Size, Data);
    }
    void OnTimer() override { m_icon.ResetTip(); }
    void End() override
    {
        m_icon.PostToConsole();
        m_icon.RemoveIcon();
    }
    void ShowIntegrationIcon(BOOL Shown) override
    {
        if (!Shown) {
            m_icon.RemoveIcon();
            return;
        }
        // LR_SHARED leaves the icon with the system, so this handle must not be destroyed.
        m_icon.ReplaceStateIcon(TRAYSTATE_NORMAL, (HICON)LoadImageW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IntegrationIcon),
                                                                    IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
        // Setting the current state again applies the replaced icon; a non-zero result leads to
        // AddIcon.
        if (m_icon.SetState(m_icon.GetState()) != 0)
            m_icon.AddIcon();
    }

private:
    // Declared before m_icon, which is given its address: members are destroyed in reverse order,
    // so the providers outlive the icon.
    SysTrayProviders m_providers;
    SysTrayIcon m_icon{&m_providers};
    DWORD m_lastKind = 0;
    bool m_shown = false;
};

}

std::unique_ptr<DriveUiTrayPart> CreateSysTrayPart(ProtoFrame*)
{
    return std::make_unique<SysTrayPart>();
}

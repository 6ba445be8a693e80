// The tray menu providers: programs of the user's desktop that add command
// items and menus of their own to the full tray menu through WM_COPYDATA
// records, and are told by their registered message which of their items
// was chosen. The records come from other processes, so every text must
// end inside its field and the record, and the ids a provider gives are
// bounded so that no group's ids run into another's.
#pragma once

#include "console/systrayicon.h"

#include <memory>
#include <string>
#include <vector>

// A command item: a text and a program to start (codes 32 and 33).
struct SysTrayInternalCustomMenuItem {
    std::u16string Key;
    std::u16string Text;
    std::u16string Command;
    std::u16string Parameters;
    DWORD Flags = 0;
    UINT CommandId = 0;
};

// A provider: the window that registered (code 16) and what it set.
struct SysTrayCustomMenuApp {
    HWND Window = NULL;
    UINT Message = 0;
    std::u16string ItemSpec;
    std::u16string DisplayName;
    std::u16string IconFile;
    int IconIndex = 0;
    CLSID Class = {};
    UINT FirstId = 0;
    UINT EndId = 0;
};

// A dynamic popup inside a provider's menu: filled from the provider's
// automation class each time it opens, emptied when it closes.
struct SysTrayCustomSubmenuItem {
    HMENU Submenu = NULL;
    UINT ProviderId = 0;
    UINT BaseId = 0;
    int Position = 0;
    // The items the last opening delivered, and the dynamic popups among them.
    int Delivered = 0;
    std::vector<SysTrayCustomSubmenuItem> Nested;
};

// One top-level item of a provider's group: a line of its menu text.
struct SysTrayCustomMenuItem {
    HMENU Submenu = NULL;
    UINT Id = 0;
    UINT ProviderId = 0;
    DWORD Flags = 0;
    std::u16string Text;
    int Group = 0;
    std::vector<SysTrayCustomSubmenuItem> Dynamic;
};

// The items of one provider while the full menu is open.
struct SysTrayCustomMenuItems {
    HWND Provider = NULL;
    UINT BaseId = 0;
    std::vector<SysTrayCustomMenuItem> Items;
};

class SysTrayProviders : public TrayMenuProviders {
public:
    // Groups the full menu takes at most: the fifteenth's ids would pass 65535.
    static constexpr size_t MaxGroups = 14;
    // A provider's own ids stay below a group's span.
    static constexpr UINT GroupSpan = 4096;
    // Popups nest at most this deep in one line.
    static constexpr int MaxDepth = 8;

    SysTrayProviders() = default;
    SysTrayProviders(const SysTrayProviders&) = delete;
    SysTrayProviders& operator=(const SysTrayProviders&) = delete;
    ~SysTrayProviders();

    BOOL OnMenuPopup(HWND Window, HMENU Menu, UINT Position, BOOL Closing) override;
    void OnMenuSelect(HWND Window, HMENU Menu, UINT Position, UINT Flags) override;
    HMENU BuildPopup() override;
    void DestroyPopup() override;
    BOOL RunCommand(UINT Command) override;
    int OnRecord(HWND Sender, ULONG_PTR Code, DWORD Size, const BYTE* Data) override;
    const WCHAR* DisplayNameOf(HWND Sender) override;

private:
    SysTrayCustomMenuApp* Find(HWND Window);
    void RemoveCommandItem(const std::u16string& Key);
    void BuildGroup(SysTrayCustomMenuApp& App, SysTrayCustomMenuItems& Group);
    // The item's popup filled from one line, its first entry the item itself.
    // FALSE for a line that makes no item.
    bool FillItem(SysTrayCustomMenuItem& Item, const std::u16string& Line, UINT BaseId);
    void InsertItem(HMENU Popup, SysTrayCustomMenuItem& Item, int* Position);
    // The provider's answer for a popup parsed into it; what it delivered.
    void Deliver(SysTrayCustomMenuApp* App, SysTrayCustomSubmenuItem& Sub);

    std::vector<SysTrayInternalCustomMenuItem> m_commands;
    std::vector<SysTrayCustomMenuApp> m_apps;
    std::vector<SysTrayCustomMenuItems> m_groups;
    std::vector<HBITMAP> m_bitmaps;
};

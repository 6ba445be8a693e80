// Icon overlays as the host shows them: the identifiers registered under
// HKEY_LOCAL_MACHINE\...\Explorer\ShellIconOverlayIdentifiers, taken in key
// order, each asked once for its icon and priority and then, for every
// shown item, whether the item carries its overlay. Of the identifiers that
// claim an item the one with the highest priority (the lowest number) is
// shown, the first in key order among equals.
#pragma once

#include "shell/shellext.h"

#include <string>
#include <vector>

class Overlays {
public:
    Overlays() = default;
    Overlays(const Overlays&) = delete;
    Overlays& operator=(const Overlays&) = delete;
    ~Overlays();

    // Loads the identifiers the first time.
    void Load();
    // Records each identifier's answer for the item and the one that claims it.
    void Show(const std::u16string& Path);

private:
    struct Identifier {
        std::u16string Key;
        IShellIconOverlayIdentifier* Object;
        int Priority;
    };
    bool m_loaded = false;
    std::vector<Identifier> m_identifiers;
};

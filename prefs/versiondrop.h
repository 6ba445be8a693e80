// The file types whose documents take a dropped file as a new version: the
// Advanced page's list, the values of CommonSettings\VersionDropFileTypes
// (bit 0: this program registered the shell extension's drop handler for
// the type; bit 1: keep the value, bit 0 cleared, on removal) and each
// type's HKCR <class>\ShellEx\DropHandler. Changes are written directly
// when the program runs elevated, else as lines of a change script.
#pragma once

#include "prefs/changescript.h"

#include <string>
#include <vector>

class VersionDropTypeList {
public:
    // Fills the list view from the registry.
    explicit VersionDropTypeList(HWND ListView);

    // The two columns and one row per registered type.
    void Fill(HWND ListView);
    // Appends a row for a class; with Check refused (-1) when the list has
    // the name, or a class the same as its class, already. The row, or -1.
    int AddType(const WCHAR* ClassName, BOOL Check);
    // Runs the type chooser over Owner (the page); true when a type was added.
    bool AddFromDialog(HWND Owner);
    // Removes the selected row; true when one was removed.
    bool RemoveSelected();
    // The index the name had in the current list, -1 when it had none.
    int RemoveByName(const WCHAR* ClassName);
    // Registers the added types and unregisters the removed ones, into
    // Script when it is set; the number done. The list of registered types
    // is read again afterwards, so a later apply starts from what the
    // registry holds.
    int ApplyChanges();
    // Reads the registered types again (after an elevated instance applied
    // the script); the changes are those between them and the rows shown.
    void Reload();

    // The script an apply writes its lines into; NULL: the registry directly.
    void SetChangeScript(PrefsChangeScript* ChangeScript) { Script = ChangeScript; }

    int Changes;
    PrefsChangeScript* Script;

private:
    HWND m_listView;
    std::vector<std::u16string> m_current;
    std::vector<std::u16string> m_loaded;
};

// The drop handler for the class and bit 0 of its value: 0 or the registry
// error.
LSTATUS RegisterVersionDropHandlers(VersionDropTypeList* List, const WCHAR* ClassName);
// The drop handler taken away when it is ours, and the value cleared of
// bit 0 (kept when bit 1 is set, else deleted): 0 or the registry error.
LSTATUS UnregisterVersionDropHandlers(VersionDropTypeList* List, const WCHAR* ClassName);

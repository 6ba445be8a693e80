// Which extensions the host loads for an item: the classes the item belongs
// to and the handlers registered under HKEY_CLASSES_ROOT for them.
#pragma once

#include "com/com.h"

#include <string>
#include <vector>

// A file: its own class (the ProgID its extension names, else the
// extension) and "*"; a drive's root: "Drive" and "Folder"; any other
// folder: "Directory" and "Folder".
std::vector<std::u16string> ClassesOf(const std::u16string& Path, DWORD Attributes);

struct Handler {
    CLSID Class;
    std::u16string Key;    // the class key it was found under
    std::u16string Name;    // its subkey
};
// The handlers under <class>\ShellEx\<Kind> (ContextMenuHandlers,
// PropertySheetHandlers, DragDropHandlers) of each class in turn, each
// subkey in key order: a subkey named by a class id is that class, any
// other names it in its default value. A class found twice is loaded once.
std::vector<Handler> HandlersOf(const std::vector<std::u16string>& Classes, const std::u16string& Kind);
// The default value of <class>\ShellEx\DropHandler of the first class that
// has one.
bool DropHandlerOf(const std::vector<std::u16string>& Classes, Handler& Found);

// The subkeys of an open key, in key order (without regard to case).
std::vector<std::u16string> SubkeysOf(HKEY Key);
// The default value of Key\SubKey as a class id.
bool ClassOfDefault(HKEY Key, const std::u16string& SubKey, CLSID& Class);

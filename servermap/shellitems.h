// The shell items by which the client's namespace names server maps ("MT"
// items), and the namespace's root folder among the shell's folders.
#pragma once

#include "support/shell/kvtfolder.h"

// What an item is built from. Only the high half of the source word (the
// map's State low half) is stored.
struct ShellItemSource {
    DWORD SourceWord;
    int Kind;
    DWORD FolderHandle;
    DWORD SubKind;    // of kind 4
    DWORD HostHandle;
    DWORD Handle;
    DWORD UserHandle;
    DWORD Reserved;
    DATE Created;
    const WCHAR* Title;
};

struct ShellItemExtension {
    DWORD Flags;
    DWORD SubKind;
    DWORD Level;
    DWORD Options[4];    // low bytes used
    const WCHAR* Texts[3];
};

// Offsets in an item.
constexpr DWORD ShellItemKind = 6;
constexpr DWORD ShellItemHostHandle = 12;
constexpr DWORD ShellItemHandle = 16;
constexpr DWORD ShellItemTitle = 32;

// The attribute word an extension gives an item of the kind.
DWORD ShellItemAttributes(const ShellItemSource& source, const ShellItemExtension& extension);

// Puts the item at byte offset of the list (a new one, or the existing list
// grown through the allocator) and terminates the list after it; *listSize
// is offset + the item's size, *item (when asked for) the item. Without
// memory E_OUTOFMEMORY, for an item of more than 65535 bytes E_INVALIDARG;
// then the outs are 0 and the existing list is left as it was.
HRESULT AppendShellItem(IMalloc* malloc, const ShellItemSource& source, const ShellItemExtension* extension,
                        LPITEMIDLIST list, DWORD offset, LPITEMIDLIST* outList, DWORD* listSize,
                        LPITEMIDLIST* item);

// The namespace folder of the core's shell (the first child of the desktop,
// or of My Computer when the namespace is shown as a drive, that answers
// ILvKvtFolder), with its absolute list and display name (MAX_PATH
// characters) when asked for. E_POINTER without the folder out.
HRESULT FindNamespaceRoot(LvsupCore& core, ILvKvtFolder** folder, LPITEMIDLIST* list, WCHAR* name);
// The same for this module.
HRESULT GetNamespaceRoot(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list);

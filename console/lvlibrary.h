// The offline library: one Windows library "Lumavault Offline" that holds
// every mapped server's "Offline Files" folder, and its shortcut in the
// user's profile folder. The library file, its folders, the shortcut and the
// registry value are the whole state; each operation logs its steps and
// returns 0 for success.
#pragma once

#include "console/driveframe.h"

#include "shell/namespace.h"

struct IShellLibrary;

// An item id list in task-allocator memory, freed with the holder unless it
// is borrowed.
class MyItemIDList {
public:
    MyItemIDList() = default;
    MyItemIDList(const MyItemIDList&) = delete;
    MyItemIDList& operator=(const MyItemIDList&) = delete;
    ~MyItemIDList() { Reset(); }

    // Takes the list as borrowed: it stays the caller's.
    void Attach(LPITEMIDLIST List)
    {
        Reset();
        m_list = List;
        m_borrowed = true;
    }
    // The empty slot for an out-parameter that hands over an allocation.
    LPITEMIDLIST* Put()
    {
        Reset();
        return &m_list;
    }
    LPITEMIDLIST Get() const { return m_list; }

private:
    void Reset()
    {
        if (m_list != NULL && !m_borrowed)
            ILFree(m_list);
        m_list = NULL;
        m_borrowed = false;
    }

    LPITEMIDLIST m_list = NULL;
    bool m_borrowed = false;
};

// A base of the console window; it keeps no state but the frame it works for
// (flag 0x4 of its flag word enables the library, its program folder gives
// the icon, its log takes the steps).
class LVLibraryHelper {
public:
    explicit LVLibraryHelper(ProtoFrame* Frame) : m_frame(Frame) {}

    // Creates or overwrites the library (empty), then the shortcut; 1 when
    // the library option is off.
    HRESULT CreateLVLibrary();
    // Deletes the shortcut and the library file.
    HRESULT DeleteLVLibrary();
    // Adds the server's "\\PLV@<map>\Offline Files" unless it is there; 1
    // when the option is off.
    HRESULT AddServerToLibrary(IServer* Server);
    // Removes the server's folder, whatever the option says.
    HRESULT RemoveServerFromLibrary(IServer* Server);
    // Opens the library in Explorer.
    HRESULT ShowLVLibrary();
    // The shortcut "Lumavault Offline Library.lnk" in the profile folder,
    // and its path under Install "LVLibraryLink".
    HRESULT CreateShortcutToLVLibrary();
    // Deletes the shortcut, which is always the profile folder's file of
    // that name: the registry value only says whether one was made.
    HRESULT DeleteShortcutToLVLibrary();
    // The library's absolute list, found through the desktop's Libraries
    // folder; the enumeration's last result when it is not there.
    HRESULT FindLVLibrary(MyItemIDList& Out);
    // 0 when the library holds the folder (case ignored), 1 when not, the
    // failure when its folders cannot be read.
    static HRESULT FindFolderInLibrary(IShellLibrary* Library, const WCHAR* FolderPath);

private:
    // The library file loaded for reading and writing.
    HRESULT LoadLibrary(IShellLibrary** Out);

    ProtoFrame* m_frame;
};

// The overlays of locked drive files and of the offline library's sync
// states. The lock overlay also announces a program other than Explorer to
// the reflector, once, so that documents saved through its file dialogs
// can be checked in interactively.
#pragma once

#include "shellext/overlays.h"

// Files the drive shows as locked by a user (or, in the offline library,
// as locked by this user and not yet compared).
class PLvIconLockOverlayIdentifier : public PLvIconOverlayIdentifier {
public:
    PLvIconLockOverlayIdentifier() : PLvIconOverlayIdentifier(100, 10), m_window(NULL) {}
    ~PLvIconLockOverlayIdentifier() override;
    HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) override;
    // The base's answer; the announcement runs after it, whatever it does.
    HRESULT GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) override;

private:
    // Once per process, outside Explorer and Internet Explorer, while the
    // user's Checkin settings ask for it.
    void AnnounceHostProcess();

    HWND m_window;    // the message-only window of the announcement
};

// Which sync state an overlay shows.
enum PlvSyncOverlayKind {
    SyncOverlay_Linked,
    SyncOverlay_LinkedLocked,
    SyncOverlay_InSync,
    SyncOverlay_InSyncLocked,
    SyncOverlay_OutSync,
    SyncOverlay_OutSyncLocked,
    SyncOverlay_Unknown,
    SyncOverlay_UnknownLocked,
};

// An entry of the offline library by its sync-state word.
class PLvIconSyncStateOverlay : public PLvIconOverlayIdentifier {
public:
    PLvIconSyncStateOverlay(int icon, int priority, PlvSyncOverlayKind kind)
        : PLvIconOverlayIdentifier(icon, priority), m_kind(kind)
    {
    }
    HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) override;

private:
    PlvSyncOverlayKind m_kind;
};

// Whether an item of the sync-state word (D: a folder) gets the overlay of
// the kind; the word of an item with an offline entry.
BOOL PlvSyncOverlay_Claims(PlvSyncOverlayKind kind, ULONG state, BOOL folder);

class PLvIconSyncOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconSyncOverlayIdentifier() : PLvIconSyncStateOverlay(103, 7, SyncOverlay_Linked) {}
};
class PLvIconSyncLockedOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconSyncLockedOverlayIdentifier() : PLvIconSyncStateOverlay(104, 6, SyncOverlay_LinkedLocked) {}
};
class PLvIconInSyncOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconInSyncOverlayIdentifier() : PLvIconSyncStateOverlay(107, 3, SyncOverlay_InSync) {}
};
class PLvIconInSyncLockedOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconInSyncLockedOverlayIdentifier() : PLvIconSyncStateOverlay(108, 2, SyncOverlay_InSyncLocked) {}
};
class PLvIconOutSyncOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconOutSyncOverlayIdentifier() : PLvIconSyncStateOverlay(105, 1, SyncOverlay_OutSync) {}
};
class PLvIconOutSyncLockedOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconOutSyncLockedOverlayIdentifier() : PLvIconSyncStateOverlay(106, 0, SyncOverlay_OutSyncLocked) {}
};
class PLvIconUnknownSyncOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconUnknownSyncOverlayIdentifier() : PLvIconSyncStateOverlay(109, 1, SyncOverlay_Unknown) {}
};
class PLvIconUnknownSyncLockedOverlayIdentifier : public PLvIconSyncStateOverlay {
public:
    PLvIconUnknownSyncLockedOverlayIdentifier() : PLvIconSyncStateOverlay(110, 0, SyncOverlay_UnknownLocked) {}
};

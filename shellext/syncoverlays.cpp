/*
 * Decides which overlay a path gets, from one of two sources: the offline library's sync-state
 * word when the path has an offline entry, otherwise the lock holder the drive reports. The lock
 * overlay tests the state bits itself, while the sync-state overlays pass the word and their own
 * kind to PlvSyncOverlay_Claims. Asking the lock overlay for its icon also triggers an
 * announcement to the reflector; a bit in the module's shared flags ends further attempts in the
 * process, and the object keeps the sending window until it is destroyed.
 */
#include "shellext/syncoverlays.h"

#include "shellext/checkout.h"
#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/offlinebinding.h"
#include "shellext/shextmodule.h"

namespace {

constexpr ULONG StateUnknownBits = OfflineSyncUnreachable | OfflineSyncUnknown;
// The lock holder is asked for only when one of these bits is set, so an attribute word of 0
// answers S_FALSE without that call.
constexpr DWORD LockableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;
constexpr LONG SkipAnnouncement = PlvShextHostExplorer | PlvShextHostIExplore | PlvShextAnnounced;
const WCHAR MessageClass[] = u"Message";

BOOL IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
BOOL IsDrivePath(const WCHAR* path) { return IsPlvUncPath(path) != NULL || IsProductDrivePath(path); }
BOOL LibrariesIntegration() { return (PlvShextModule.flags & PlvShextLibrariesIntegration) != 0; }

// A REG_DWORD of the user's Checkin preferences that is there and not 0.
BOOL CheckinSettingOn(const WCHAR* name)
{
    PlvSettingsKey Checkin = OpenPreferencesKey(u"Checkin");
    DWORD Value = 0;
    return Checkin.QueryValue(name, &Value) == ERROR_SUCCESS && Value != 0;
}

// The registration result is not needed: when the class already exists from an earlier call,
// registering fails but the window can still be created from it.
HWND CreateMessageOnlyWindow()
{
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = PlvShextModule.instance;
    Class.lpszClassName = MessageClass;
    RegisterClassW(&Class);
    return CreateWindowExW(0, MessageClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, PlvShextModule.instance, NULL);
}

void DestroyMessageOnlyWindow(HWND window)
{
    if (window != NULL)
        DestroyWindow(window);
}

}  // namespace

// An unknown state outranks the in-sync and differs bits. A locked folder gets no overlay at all,
// because the unlocked kinds refuse the lock and the locked kinds refuse folders. LinkedLocked
// does not look at the linked bit.
BOOL PlvSyncOverlay_Claims(PlvSyncOverlayKind kind, ULONG state, BOOL folder)
{
    BOOL Unknown = (state & StateUnknownBits) != 0, In = (state & OfflineSyncInSync) != 0,
         Out = (state & OfflineSyncDiffers) != 0, Locked = (state & OfflineSyncLocked) != 0,
         Linked = (state & OfflineSyncLinked) != 0;
    switch (kind) {
    case SyncOverlay_Linked:
        return !Unknown && Linked && !In && !Out && !Locked;
    case SyncOverlay_LinkedLocked:
        return !folder && !Unknown && !In && !Out && Locked;
    case SyncOverlay_InSync:
        return !Unknown && In && !Locked;
    case SyncOverlay_InSyncLocked:
        return !folder && !Unknown && In && Locked;
    case SyncOverlay_OutSync:
        return !Unknown && Out && !Locked;
    case SyncOverlay_OutSyncLocked:
        return !folder && !Unknown && Out && Locked;
    case SyncOverlay_Unknown:
        return Unknown && !Locked;
    case SyncOverlay_UnknownLocked:
        return !folder && Unknown && Locked;
    }
    return FALSE;
}

PLvIconLockOverlayIdentifier::~PLvIconLockOverlayIdentifier() { DestroyMessageOnlyWindow(m_window); }

HRESULT PLvIconLockOverlayIdentifier::IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib)
{
    if (pwszPath == NULL || IsFolder(dwAttrib) || !IsDrivePath(pwszPath))
        return S_FALSE;
    // With the integration off the entry stays null, and the path is judged by the drive's lock
    // like any other.
    PlvOfflineEntryRef Entry = LibrariesIntegration() ? OfflineEntryFromDrivePath(pwszPath) : nullptr;
    if (Entry != nullptr) {
        ULONG State = PlvOfflineFileList::Global().GetSyncState(Entry, pwszPath, dwAttrib);
        // Once the entry counts as in sync or differing, this overlay steps back, since the
        // sync-state overlays have locked kinds for both.
        return !(State & OfflineSyncUnreachable) && !(State & (OfflineSyncInSync | OfflineSyncDiffers)) &&
                       (State & OfflineSyncLocked)
                   ? S_OK
                   : S_FALSE;
    }
    return (dwAttrib & LockableAttributes) != 0 && GetLockHolder(pwszPath) != 0 ? S_OK : S_FALSE;
}

HRESULT PLvIconLockOverlayIdentifier::GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags)
{
    HRESULT Result = PLvIconOverlayIdentifier::GetOverlayInfo(pwszIconFile, cchMax, pIndex, pdwFlags);
    AnnounceHostProcess();
    return Result;
}

void PLvIconLockOverlayIdentifier::AnnounceHostProcess()
{
    if ((PlvShextModule.flags & SkipAnnouncement) != 0)
        return;
    if (!CheckinSettingOn(u"InteractiveCheckin") || !CheckinSettingOn(u"IncludeCommdlgApps"))
        return;
    if (m_window == NULL)
        m_window = CreateMessageOnlyWindow();
    // The announced bit is still clear here, so a failed creation is tried again at the next icon
    // request.
    if (m_window == NULL)
        return;
    PostToReflector(u"*", m_window, GetCurrentProcessId(), 0);
    // Set whatever the post answered, so it is not repeated when no reflector runs. The
    // interlocked form keeps flag bits that other threads change meanwhile.
    InterlockedOr(&PlvShextModule.flags, PlvShextAnnounced);
}

HRESULT PLvIconSyncStateOverlay::IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib)
{
    if (pwszPath == NULL || !LibrariesIntegration())
        return S_FALSE;
    BOOL Folder = IsFolder(dwAttrib);
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(pwszPath);
    if (Entry != nullptr)
        return PlvSyncOverlay_Claims(m_kind, List.GetSyncState(Entry, pwszPath, dwAttrib), Folder) ? S_OK : S_FALSE;
    // A server file of the drive that has an offline copy: its state here
    // is the drive's lock.
    if ((m_kind != SyncOverlay_Linked && m_kind != SyncOverlay_LinkedLocked) ||
        (Folder && m_kind != SyncOverlay_Linked) || !IsProductDrivePath(pwszPath) ||
        List.FindByPath(pwszPath) == nullptr)
        return S_FALSE;
    // The attributes are read afresh instead of taken from dwAttrib; a failed read counts as not
    // locked.
    DWORD Attributes = GetFileAttributesW(pwszPath);
    BOOL LockedHere = Attributes != INVALID_FILE_ATTRIBUTES &&
                      (Attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL)) != 0 &&
                      GetLockHolder(pwszPath) != 0;
    // LinkedLocked needs a lock and Linked needs none: with LockedHere false, Linked compares
    // FALSE == FALSE and claims the path.
    return (m_kind == SyncOverlay_LinkedLocked) == (LockedHere != 0) ? S_OK : S_FALSE;
}

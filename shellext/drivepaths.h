// What kind of path the shell extension was handed: a share of the drive in
// its UNC form ("\\PLV@<server>\<share>\..."), a path on a drive letter
// connected to one, the reserved folders of a share, desktop.ini, Internet
// shortcuts; the path's components and depth; the caller's SysuserId; and
// the product's settings keys. Every predicate answers "no" on any failure.
#pragma once

#include "support/driverclient.h"
#include "support/regkey.h"

#include "lvservermap.h"

#include <functional>
#include <string>

// The key by which the driver knows the calling user (all zero when his
// name has none).
void GetSysuserId(SysuserId* id);

// The text after "\\PLV@" (compared without case), NULL for another path.
const WCHAR* IsPlvUncPath(const WCHAR* path);
// The server and share of a product UNC path (either out may be NULL); the
// backslash after the share, NULL when the path ends with the share or has
// no server. The outs are written only when there is a server.
const WCHAR* SplitPlvUncPath(std::u16string* server, const WCHAR* path, std::u16string* share);
// A product UNC path naming a share and nothing below it.
BOOL IsPlvShareRoot(const WCHAR* path);
// The first occurrence of name in path, when it is a whole component that is
// not the path's start: the text behind it; else NULL.
const WCHAR* FindPathComponent(const WCHAR* path, const WCHAR* name);
const WCHAR* IsSubmissionBoxPath(const WCHAR* path);
// The path's backslashes, one at its very start not counted.
int CountPathSeparators(const WCHAR* path);
BOOL IsDesktopIni(const WCHAR* path);
BOOL IsInternetShortcut(const WCHAR* path);
BOOL IsOfficeOrPdfFile(const WCHAR* path);
// Folders between the drive or share root and the path's last component: 0
// for a file directly in the root.
int GetPathDepth(const WCHAR* path);
// 0 when the last component, resp. the parent folder's name, equals text
// without regard to case.
int CompareLastComponent(const WCHAR* path, const WCHAR* text);
int CompareParentName(const WCHAR* path, const WCHAR* text);

// A drive letter above C whose root is a network drive.
BOOL IsRemoteDriveLetter(WCHAR letter);
// A drive letter connected to a product share, or the letter of a server
// map that the network cannot reach just now.
BOOL IsProductDriveLetter(WCHAR letter);
BOOL IsProductDrivePath(const WCHAR* path);
// The first map of the user's server-map store (loaded) that match takes,
// into found (may be NULL); FALSE when none or the store cannot be read.
BOOL FindStoredServer(const std::function<bool(IServer*)>& match, IServer** found);
// A letter that a map of the user's server-map store names as its drive.
BOOL IsDriveLetterOfServerMap(WCHAR letter);
// A path inside the "Offline Files" folder of a share: the text behind it.
const WCHAR* IsOfflineFilesPath(const WCHAR* path);

// The share (at most 31 characters), the rest of the path after the share's
// root and the server (at most 80 characters) of a product path in either
// form, each written only when wanted; 1, or 0 with nothing written.
int GetUncRemoteName(std::u16string* share, const WCHAR* path, std::u16string* rest, std::u16string* server,
                     BOOL wantServer, BOOL wantShare, BOOL wantRest);
BOOL IsHomeSharePath(const WCHAR* path);

// The components of a path one by one, without backslashes.
class UncPath {
public:
    explicit UncPath(const WCHAR* path) : m_path(path), m_cursor(NULL) {}
    // The next component, NULL after the last; valid until the next call.
    const WCHAR* NextComponent();
    // Backslashes followed by another character than a backslash, counted
    // after the first character of a path that starts with two backslashes.
    int CountComponents() const;

private:
    const WCHAR* m_path;
    const WCHAR* m_cursor;
    std::u16string m_component;
};

// A settings key of the product, opened when a value is read.
class PlvSettingsKey : public RegistryKey {
public:
    PlvSettingsKey(HKEY root, const WCHAR* base, const WCHAR* subKey);

private:
    std::u16string m_fullPath;
};
// HKEY_CURRENT_USER "Software\Pelam\LumavaultDrive", its "Preferences", and
// HKEY_LOCAL_MACHINE's "CommonSettings", each with the optional sub-key.
PlvSettingsKey OpenLumavaultDriveKey(const WCHAR* subKey = NULL);
PlvSettingsKey OpenPreferencesKey(const WCHAR* subKey = NULL);
PlvSettingsKey OpenCommonSettingsKey(const WCHAR* subKey = NULL);

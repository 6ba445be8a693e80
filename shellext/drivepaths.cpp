/*
 * Decides what a path or drive letter belongs to, by its spelling, by the connection behind the
 * letter and by the stored server maps. The prefix "\\PLV@" is the common test: UNC paths carry it
 * themselves, while a drive letter is first turned into its remote name. Several results point
 * into the caller's path and last only as long as it does. UncPath walks a path's names one by
 * one, and the settings helpers build registry keys for their callers to open.
 */
#include "shellext/drivepaths.h"

#include "support/comptr.h"

#include "lvservermap.h"
#include "mpr/mpr.h"

#include <cstring>

namespace {

const WCHAR Prefix[] = u"\\\\PLV@";
constexpr size_t PrefixChars = 6;
const WCHAR* const OfficeOrPdf[] = {u".docx", u".doc", u".xlsx", u".xls", u".pptx", u".ppt", u".pdf"};

const WCHAR* LastComponent(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

// The extension of the last component from its last dot; NULL for none.
const WCHAR* Extension(const WCHAR* path)
{
    // A dot in a folder's name does not count, nor does a closing dot: "P:\v1.2\notes" and "a."
    // have no extension.
    const WCHAR* Dot = wcsrchr(LastComponent(path), u'.');
    return Dot != NULL && Dot[1] != 0 ? Dot : NULL;
}

// The first occurrence of name in text, compared without case.
const WCHAR* FindNoCase(const WCHAR* text, const WCHAR* name)
{
    size_t Chars = wcslen(name);
    for (const WCHAR* At = text; *At != 0; At++) {
        if (_wcsnicmp(At, name, Chars) == 0)
            return At;
    }
    return NULL;
}

BOOL StartsWithPrefix(const WCHAR* text) { return _wcsnicmp(text, Prefix, PrefixChars) == 0; }

WCHAR Upper(WCHAR letter) { return letter >= u'a' && letter <= u'z' ? (WCHAR)(letter - u'a' + u'A') : letter; }

UINT DriveType(WCHAR letter)
{
    WCHAR Root[] = {letter, u':', u'\\', 0};
    return GetDriveTypeW(Root);
}

// The remote name of a drive letter's connection, or the error.
DWORD DriveConnection(WCHAR letter, DWORD capacity, std::u16string& remote)
{
    WCHAR Local[] = {letter, u':', 0};
    // The buffer starts zeroed, so a failed call that wrote nothing leaves an empty name after the
    // resize.
    remote.assign(capacity, u'\0');
    DWORD Chars = capacity;
    DWORD Result = WNetGetConnectionW(Local, remote.data(), &Chars);
    remote.resize(wcslen(remote.c_str()));
    return Result;
}

}

void GetSysuserId(SysuserId* id)
{
    memset(id, 0, sizeof(*id));
    DriverClient_CallerKey(id);
}

const WCHAR* IsPlvUncPath(const WCHAR* path) { return StartsWithPrefix(path) ? path + PrefixChars : NULL; }

// Splits "\\PLV@srv\Home\a" into "srv", "Home" and the returned rest "\a". NULL means either a
// path that does not fit, with both strings left as they were, or one that ends with the share;
// IsPlvShareRoot tells these apart by checking that both strings were filled.
const WCHAR* SplitPlvUncPath(std::u16string* server, const WCHAR* path, std::u16string* share)
{
    const WCHAR* Server = IsPlvUncPath(path);
    if (Server == NULL)
        return NULL;
    const WCHAR* ServerEnd = wcschr(Server, u'\\');
    if (ServerEnd == NULL)
        return NULL;
    const WCHAR* Share = ServerEnd + 1;
    const WCHAR* ShareEnd = wcschr(Share, u'\\');
    if (server != NULL)
        server->assign(Server, ServerEnd);
    if (share != NULL)
        share->assign(Share, ShareEnd != NULL ? ShareEnd : Share + wcslen(Share));
    return ShareEnd;
}

BOOL IsPlvShareRoot(const WCHAR* path)
{
    std::u16string Server, Share;
    return IsPlvUncPath(path) != NULL && SplitPlvUncPath(&Server, path, &Share) == NULL && !Server.empty() &&
           !Share.empty();
}

// The name has to fill a whole component behind a backslash. For "Offline Files", "P:\Offline
// Files\a.doc" gives "\a.doc" and "P:\Offline Files2" gives NULL. A path that ends in the name
// gives an empty string, which still means found.
const WCHAR* FindPathComponent(const WCHAR* path, const WCHAR* name)
{
    const WCHAR* At = FindNoCase(path, name);
    if (At == NULL || At == path || At[-1] != u'\\')
        return NULL;
    const WCHAR* Behind = At + wcslen(name);
    return *Behind == u'\\' || *Behind == 0 ? Behind : NULL;
}

const WCHAR* IsSubmissionBoxPath(const WCHAR* path) { return FindPathComponent(path, u"Submission Boxes"); }

int CountPathSeparators(const WCHAR* path)
{
    int Count = 0;
    for (const WCHAR* At = path[0] != 0 ? path + 1 : path; *At != 0; At++)
        Count += *At == u'\\';
    return Count;
}

BOOL IsDesktopIni(const WCHAR* path) { return _wcsicmp(LastComponent(path), u"desktop.ini") == 0; }

BOOL IsInternetShortcut(const WCHAR* path)
{
    const WCHAR* Ext = Extension(path);
    return Ext != NULL && wcschr(Ext, u' ') == NULL && _wcsicmp(Ext, u".url") == 0;
}

BOOL IsOfficeOrPdfFile(const WCHAR* path)
{
    const WCHAR* Ext = Extension(path);
    if (Ext == NULL)
        return FALSE;
    for (const WCHAR* Known : OfficeOrPdf) {
        if (_wcsicmp(Ext, Known) == 0)
            return TRUE;
    }
    return FALSE;
}

// Counts separators from the end: "P:\a" has one and gives 0, "P:\a\b" gives 1. A UNC path has
// four up to the first name below the share, so "\\PLV@srv\Home\a" gives 0 as well.
int GetPathDepth(const WCHAR* path)
{
    int Count = 0;
    for (const WCHAR* At = path + wcslen(path); At != path;) {
        --At;
        if (*At == u':')
            return Count - 1;
        Count += *At == u'\\';
    }
    return path[0] == u'\\' && path[1] == u'\\' ? Count - 4 : Count;
}

int CompareLastComponent(const WCHAR* path, const WCHAR* text) { return _wcsicmp(LastComponent(path), text); }

int CompareParentName(const WCHAR* path, const WCHAR* text)
{
    const WCHAR* Last = wcsrchr(path, u'\\');
    // Without a separator there is no parent name, and 1 reads as unequal.
    if (Last == NULL)
        return 1;
    const WCHAR* Start = Last;
    while (Start != path && Start[-1] != u'\\')
        --Start;
    std::u16string Parent(Start, Last);
    return _wcsicmp(Parent.c_str(), text);
}

BOOL IsRemoteDriveLetter(WCHAR letter) { return Upper(letter) > u'C' && DriveType(letter) == DRIVE_REMOTE; }

// Finds the first stored server that match accepts. The pointer given to match is on loan; the one
// put in found is a reference the caller has to release. found may be NULL for a plain yes or no.
// A store that cannot be loaded gives the same FALSE as one without a match.
BOOL FindStoredServer(const std::function<bool(IServer*)>& match, IServer** found)
{
    if (found != NULL)
        *found = NULL;
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())))
        return FALSE;
    LONG Result = -1;
    if (FAILED(Store->Load(&Result)) || Result != 0 || FAILED(Store->Reset(&Result)))
        return FALSE;
    // NextPos is 0 once the walk has passed the last map (which NextItem
    // hands out with S_FALSE).
    for (LONG Position = 0; SUCCEEDED(Store->get_NextPos(&Position)) && Position > 0;) {
        LvComPtr<IServer> Server;
        if (FAILED(Store->get_NextItem(Server.Put())) || !Server)
            return FALSE;
        if (match(Server.Get())) {
            if (found != NULL)
                *found = Server.Detach();
            return TRUE;
        }
    }
    return FALSE;
}

BOOL IsDriveLetterOfServerMap(WCHAR letter)
{
    return FindStoredServer(
        [letter](IServer* server) {
            LONG Drive = 0;
            // The parameter is compared as a character code, so the letter P is found as 80.
            return SUCCEEDED(server->get_ConnectionParam(31, &Drive)) && Drive == (LONG)letter;
        },
        NULL);
}

BOOL IsProductDriveLetter(WCHAR letter)
{
    UINT Type = DriveType(letter);
    // A remembered network drive that is not connected can show up as DRIVE_NO_ROOT_DIR, so
    // letters above C with that type are looked at too.
    if (Type != DRIVE_REMOTE && !(Type == DRIVE_NO_ROOT_DIR && Upper(letter) > u'C'))
        return FALSE;
    std::u16string Remote;
    DWORD Result = DriveConnection(letter, MAX_PATH, Remote);
    // ERROR_CONNECTION_UNAVAIL stands for a remembered connection that is not open now; its remote
    // name can still be tested. For ERROR_BAD_NET_NAME the stored maps decide instead.
    if (Result == NO_ERROR || Result == ERROR_CONNECTION_UNAVAIL)
        return StartsWithPrefix(Remote.c_str());
    return Result == ERROR_BAD_NET_NAME && IsDriveLetterOfServerMap(letter);
}

BOOL IsProductDrivePath(const WCHAR* path)
{
    WCHAR Letter = Upper(path[0]);
    return Letter >= u'A' && Letter <= u'Z' && path[1] == u':' && IsProductDriveLetter(path[0]);
}

const WCHAR* IsOfflineFilesPath(const WCHAR* path)
{
    const WCHAR* Behind = FindPathComponent(path, u"Offline Files");
    if (Behind != NULL)
        return Behind;
    WCHAR Letter = Upper(path[0]);
    if (!(Letter >= u'A' && Letter <= u'Z' && path[1] == u':'))
        return NULL;
    // A letter held by a server map is ruled out before its connection is asked for. Any other
    // counts when its remote name has the prefix and an "Offline Files" component; the result is
    // then the path behind the colon.
    if (IsDriveLetterOfServerMap(path[0]))
        return NULL;
    std::u16string Remote;
    if (DriveConnection(path[0], 256, Remote) != NO_ERROR || !StartsWithPrefix(Remote.c_str()) ||
        FindPathComponent(Remote.c_str(), u"Offline Files") == NULL)
        return NULL;
    return path + 2;
}

int GetUncRemoteName(std::u16string* share, const WCHAR* path, std::u16string* rest, std::u16string* server,
                     BOOL wantServer, BOOL wantShare, BOOL wantRest)
{
    std::u16string Remote;
    const WCHAR* Rest;
    WCHAR Letter = Upper(path[0]);
    if (Letter >= u'A' && Letter <= u'Z' && path[1] == u':') {
        if (DriveConnection(path[0], 80, Remote) != NO_ERROR)
            return 0;
        Rest = path + 2;
    } else {
        if (wcslen(path) < 4)
            return 0;
        // The server's end is searched from index 3, behind the two leading backslashes, and the
        // next backslash ends the share. Remote then has the form of a drive's remote name, and
        // the checks below serve both.
        const WCHAR* ShareEnd = wcschr(path + 3, u'\\');
        ShareEnd = ShareEnd != NULL ? wcschr(ShareEnd + 1, u'\\') : NULL;
        Rest = ShareEnd != NULL ? ShareEnd : path + wcslen(path);
        Remote.assign(path, Rest);
    }
    // For "\\PLV@srv\Home" the last backslash is at 9, so the server is the 3 characters from 6
    // and the share is what follows. An index below 6 lies in the prefix itself, which means that
    // no share was given.
    size_t Slash = Remote.rfind(u'\\');
    if (!StartsWithPrefix(Remote.c_str()) || Slash == std::u16string::npos || Slash < PrefixChars)
        return 0;
    std::u16string Server = Remote.substr(PrefixChars, Slash - PrefixChars);
    std::u16string Share = Remote.substr(Slash + 1);
    if (Server.size() > 80 || Share.size() > 31)
        return 0;
    if (wantServer && server != NULL)
        *server = Server;
    if (wantShare && share != NULL)
        *share = Share;
    if (wantRest && rest != NULL)
        *rest = Rest;
    return 1;
}

BOOL IsHomeSharePath(const WCHAR* path)
{
    std::u16string Share;
    return GetUncRemoteName(&Share, path, NULL, NULL, FALSE, TRUE, FALSE) && _wcsicmp(Share.c_str(), u"Home") == 0;
}

const WCHAR* UncPath::NextComponent()
{
    // The cursor is placed on the first call, behind the leading backslashes: "\\srv\share" gives
    // "srv", "share" and then NULL. The next call overwrites the returned text.
    if (m_cursor == NULL) {
        size_t Chars = wcslen(m_path);
        m_cursor = m_path;
        if (Chars > 3 && m_path[0] == u'\\' && m_path[1] == u'\\')
            m_cursor += 2;
        else if (Chars > 2 && m_path[0] == u'\\')
            m_cursor += 1;
    }
    if (*m_cursor == 0)
        return NULL;
    const WCHAR* End = wcschr(m_cursor, u'\\');
    if (End == NULL)
        End = m_cursor + wcslen(m_cursor);
    m_component.assign(m_cursor, End);
    m_cursor = *End == u'\\' ? End + 1 : End;
    return m_component.c_str();
}

int UncPath::CountComponents() const
{
    // One of two leading backslashes is skipped, and a backslash counts only when a name follows
    // it: "\\srv\share\" gives 2.
    const WCHAR* At = m_path[0] == u'\\' && m_path[1] == u'\\' ? m_path + 1 : m_path;
    int Count = 0;
    for (; *At != 0; At++)
        Count += At[0] == u'\\' && At[1] != 0 && At[1] != u'\\';
    return Count;
}

PlvSettingsKey::PlvSettingsKey(HKEY root, const WCHAR* base, const WCHAR* subKey) : RegistryKey(root, NULL)
{
    m_fullPath = base;
    if (subKey != NULL && subKey[0] != 0)
        m_fullPath += std::u16string(u"\\") + subKey;
    // m_path points into m_fullPath, so it is set last and the string must stay unchanged from
    // here on.
    m_path = m_fullPath.c_str();
}

PlvSettingsKey OpenLumavaultDriveKey(const WCHAR* subKey)
{
    return PlvSettingsKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive", subKey);
}

PlvSettingsKey OpenPreferencesKey(const WCHAR* subKey)
{
    return PlvSettingsKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences", subKey);
}

PlvSettingsKey OpenCommonSettingsKey(const WCHAR* subKey)
{
    return PlvSettingsKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings", subKey);
}

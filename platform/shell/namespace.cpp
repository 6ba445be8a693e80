// The shell namespace over the user's files (namespace.h): the ids of its
// items, the paths of lists, parsing of display names, the built-in folders
// and the known folders of the profile.
#include "namespace.h"

#include "com/comint.h"
#include "ole/dataobject.h"
#include "shell/shell.h"

#include "fs/fsmap.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string_view>
#include <vector>

// Turns names and paths into item-id lists and back, and serves the desktop, My Computer and the
// file-system folders through one folder class that holds its own absolute list. Parsing starts in
// ParseAbsolute, which puts a root id first (My Computer and a drive, or a share) and leaves the
// rest to ComponentIds, which checks it against the disk. The way back is Shell_PathOfList, which
// walks a list from its root and joins the names. An empty list means the desktop, and a file or
// folder id at the head of a list lies in the profile's Desktop directory. Registered namespace
// classes are created on demand and bind the ids that follow their own. The exported SH functions
// are thin layers over these helpers and the table of known folders.
const IID IID_IPersistFolder = {0x000214EA, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFolder2 = {0x1AC3D9F0, 0x175C, 0x11D1, {0x95, 0xBE, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x4F}};
const char16_t Shell_DesktopNameSpaceKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";
const CLSID CLSID_MyComputer = {0x20D04FE0, 0x3AEA, 0x1069, {0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};

const KNOWNFOLDERID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const KNOWNFOLDERID FOLDERID_ComputerFolder = {
    0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};
const KNOWNFOLDERID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const KNOWNFOLDERID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const KNOWNFOLDERID FOLDERID_Downloads = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const KNOWNFOLDERID FOLDERID_Templates = {0xA63293E8, 0x664E, 0x48DB, {0xA0, 0x79, 0xDF, 0x75, 0x9E, 0x05, 0x09, 0xF7}};
const KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const KNOWNFOLDERID FOLDERID_UsersLibraries = {
    0xA302545D, 0xDEFF, 0x464B, {0xAB, 0xE8, 0x61, 0xC8, 0x64, 0x8D, 0x93, 0x9B}};
const KNOWNFOLDERID FOLDERID_SavedSearches = {
    0x7D1D3A04, 0xDEBB, 0x4115, {0x95, 0xCF, 0x2F, 0x29, 0xDA, 0x29, 0x20, 0xDA}};
const KNOWNFOLDERID FOLDERID_Links = {0xBFB9D5E0, 0xC6A9, 0x404C, {0xB2, 0xB2, 0xAE, 0x6D, 0xB6, 0xAF, 0x49, 0x68}};

namespace {
// The kind is the byte after the two size bytes. No kind may be 0, because KindOf returns 0 for a
// terminator or an item too short to hold a kind.
enum : BYTE { KindClass = 0x1F, KindDrive = 0x2F, KindFolder = 0x31, KindFile = 0x32, KindShare = 0x41 };
// The class byte after KindClass: My Computer's own id, or a class id.
enum : BYTE { ClassMyComputer = 0x50, ClassOfRegistry = 0x51 };

// My Computer's id: the size, then bytes of our own.
const BYTE MyComputerId[] = {20,  0,   KindClass, ClassMyComputer, 'P', 'L', 'V', '-', 'M', 'Y', '-',
                             'C', 'O', 'M',       'P',             'U', 'T', 'E', 'R', 0};

using Id = std::vector<BYTE>;    // one item id, its size included

// Layout: two bytes of size, the kind, one byte of padding, then the name in UTF-16 with its NUL.
// For the drive name "C:\" that is 4 + (3 + 1) * 2 = 12 bytes. The buffer starts zeroed, so the
// padding and the NUL need no writing, and equal names give equal bytes.
Id NameId(BYTE Kind, std::u16string_view Name)
{
    // A byte of padding keeps the name, and so the next id, aligned.
    Id Bytes(4 + (Name.size() + 1) * sizeof(WCHAR), 0);
    USHORT Size = (USHORT)Bytes.size();
    memcpy(Bytes.data(), &Size, sizeof Size);
    Bytes[2] = Kind;
    memcpy(Bytes.data() + 4, Name.data(), Name.size() * sizeof(WCHAR));
    return Bytes;
}

// My Computer gets its fixed id here, so that IsMyComputer can recognise it by comparing bytes.
// Other classes get 4 + 16 = 20 bytes, the same size as My Computer's id; the byte after the kind
// tells the two apart.
Id ClassIdOf(const CLSID& Class)
{
    if (Class == CLSID_MyComputer)
        return Id(MyComputerId, MyComputerId + sizeof MyComputerId);
    Id Bytes(4 + sizeof(CLSID), 0);
    // Writing the low byte is enough: the size is 20, and the high byte is already 0.
    Bytes[0] = (BYTE)Bytes.size();
    Bytes[2] = KindClass;
    Bytes[3] = ClassOfRegistry;
    memcpy(Bytes.data() + 4, &Class, sizeof Class);
    return Bytes;
}

// A size of 2 covers just the size field itself, so abID may be read only when cb is above 2.
BYTE KindOf(LPCITEMIDLIST Item) { return Item->mkid.cb > 2 ? Item->mkid.abID[0] : 0; }

bool IsMyComputer(LPCITEMIDLIST Item)
{
    // The size is compared first, so that memcmp does not read past a shorter item.
    return Item->mkid.cb == sizeof MyComputerId && memcmp(Item, MyComputerId, sizeof MyComputerId) == 0;
}

// Gives the class an item stands for, or false for drives, shares, files and folders. Class is
// left untouched on false.
bool ClassOf(LPCITEMIDLIST Item, CLSID& Class)
{
    if (IsMyComputer(Item)) {
        Class = CLSID_MyComputer;
        return true;
    }
    // The size must match exactly before the copy, since the 16 bytes of the class id are read
    // from offset 4 of the item.
    if (KindOf(Item) != KindClass || Item->mkid.cb != 4 + sizeof(CLSID) || Item->mkid.abID[1] != ClassOfRegistry)
        return false;
    memcpy(&Class, Item->mkid.abID + 2, sizeof Class);
    return true;
}

// Reads the name that NameId stored at offset 4. It stops at the NUL or at the end of the item,
// whichever comes first, so an item without a terminator does not lead into the next one. The
// characters go through memcpy because an item from outside need not be aligned.
std::u16string NameOf(LPCITEMIDLIST Item)
{
    std::u16string Name;
    const BYTE* At = Item->mkid.abID + 2;
    const BYTE* End = (const BYTE*)Item + Item->mkid.cb;
    for (WCHAR C; At + sizeof C <= End; At += sizeof C) {
        memcpy(&C, At, sizeof C);
        if (C == 0)
            break;
        Name += C;
    }
    return Name;
}

// Joins the ids and closes them with a zero size, the mark at which list walkers stop. No ids at
// all give a list of two zero bytes, which is the desktop. The caller owns the result and frees it
// with ILFree; NULL means that memory ran out.
LPITEMIDLIST ListOf(const std::vector<Id>& Ids)
{
    size_t Size = sizeof(USHORT);
    for (const Id& Item : Ids)
        Size += Item.size();
    BYTE* List = (BYTE*)CoTaskMemAlloc(Size);
    if (List == NULL)
        return NULL;
    BYTE* At = List;
    for (const Id& Item : Ids) {
        memcpy(At, Item.data(), Item.size());
        At += Item.size();
    }
    memset(At, 0, sizeof(USHORT));
    return (LPITEMIDLIST)List;
}

// Copies the ids out, so the result outlives the list. A null list and an empty one both give an
// empty vector.
std::vector<Id> IdsOf(LPCITEMIDLIST List)
{
    std::vector<Id> Ids;
    for (LPCITEMIDLIST At = List; At != NULL && At->mkid.cb != 0; At = ILGetNext(At))
        Ids.emplace_back((const BYTE*)At, (const BYTE*)At + At->mkid.cb);
    return Ids;
}

std::u16string ProfilePath()
{
    // The size passed in counts the terminator, so the name itself may have up to 255 characters.
    WCHAR User[256];
    DWORD Size = 256;
    if (!GetUserNameW(User, &Size))
        return std::u16string();
    return u"C:\\Users\\" + std::u16string(User);
}

// A known folder: its id, its CSIDL, and where it lies in the profile (null
// for the desktop's list and for Computer, which has no path).
struct KnownFolder {
    // The table holds addresses of the ids above, so FindKnown must compare the values behind the
    // pointers: a caller may hand in its own copy of an id.
    const KNOWNFOLDERID* Id;
    // Folders without a CSIDL carry -1 here.
    int Csidl;
    // Appended as it stands to the profile path, hence the leading backslash; the empty string is
    // the profile itself. Computer is the entry with null. Desktop has a path, but
    // SHGetKnownFolderIDList gives it the empty list instead.
    const char16_t* Below;
};
const KnownFolder KnownFolders[] = {
    {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY, u"\\Desktop"},
    {&FOLDERID_ComputerFolder, CSIDL_DRIVES, nullptr},
    {&FOLDERID_Profile, CSIDL_PROFILE, u""},
    {&FOLDERID_Documents, CSIDL_PERSONAL, u"\\Documents"},
    {&FOLDERID_Downloads, -1, u"\\Downloads"},
    {&FOLDERID_Templates, CSIDL_TEMPLATES, u"\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, u"\\AppData\\Local"},
    {&FOLDERID_RoamingAppData, CSIDL_APPDATA, u"\\AppData\\Roaming"},
    {&FOLDERID_UsersLibraries, -1, u"\\AppData\\Roaming\\Microsoft\\Windows\\Libraries"},
    {&FOLDERID_SavedSearches, -1, u"\\Searches"},
    {&FOLDERID_Links, -1, u"\\Links"},
};

const KnownFolder* FindKnown(const KNOWNFOLDERID& Wanted)
{
    for (const KnownFolder& Known : KnownFolders)
        if (*Known.Id == Wanted)
            return &Known;
    return nullptr;
}

// CSIDL_DESKTOP is not in the table, which has just CSIDL_DESKTOPDIRECTORY.
// SHGetSpecialFolderLocation handles it before asking here.
const KnownFolder* FindCsidl(int Csidl)
{
    for (const KnownFolder& Known : KnownFolders)
        if (Known.Csidl == Csidl)
            return &Known;
    return nullptr;
}

std::u16string DesktopPath() { return ProfilePath() + u"\\Desktop"; }

// Adds the separator only where it is missing: "C:\" and "a" give "C:\a", and "C:\a" and "b" give
// "C:\a\b". An empty path becomes the name alone.
void Append(std::u16string& Path, std::u16string_view Name)
{
    if (!Path.empty() && Path.back() != u'\\')
        Path += u'\\';
    Path += Name;
}

DWORD AttributesOfPath(const std::u16string& Path) { return GetFileAttributesW(Path.c_str()); }

// A drive letter is there when its folder exists under the root or the user
// has defined it as a DOS device.
bool DriveExists(char16_t Letter)
{
    // QueryDosDeviceW takes the device name without a backslash, "C:", while the path to map below
    // needs it, "C:\".
    std::u16string Device{Letter, u':'};
    WCHAR Target[MAX_PATH];
    if (QueryDosDeviceW(Device.c_str(), Target, MAX_PATH) != 0)
        return true;
    std::string Folder;
    struct stat Info;
    return plvfs::MapPath(Device + u"\\", Folder) == 0 && stat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// A class counts as registered when its key under CLSID opens; nothing is read from it and no
// object is created.
bool ClassRegistered(const CLSID& Class)
{
    HKEY Key;
    if (Com_OpenClassKey(u"CLSID\\" + Com_GuidText(Class), &Key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(Key);
    return true;
}

// The registered classes the desktop lists beside My Computer.
void DesktopClasses(std::vector<Id>& Children)
{
    HKEY Key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Shell_DesktopNameSpaceKey, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return;
    WCHAR Name[64];
    for (DWORD Index = 0;; Index++) {
        // The call overwrites Length with the length of the name it found, so it must be set back
        // to the whole buffer before each round.
        DWORD Length = 64;
        if (RegEnumKeyExW(Key, Index, Name, &Length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        CLSID Class;
        // Subkeys whose names are not class ids, or whose class has no CLSID key, are passed over,
        // so the desktop does not list items it could not bind.
        if (SUCCEEDED(CLSIDFromString(Name, &Class)) && ClassRegistered(Class))
            Children.push_back(ClassIdOf(Class));
    }
    RegCloseKey(Key);
}

// The ids of the components of Rest below a folder at Path, each checked on
// the disk: a folder, or a file as the last one.
HRESULT ComponentIds(std::u16string Path, std::u16string_view Rest, std::vector<Id>& Ids)
{
    // For Rest "Docs\a.txt" the first round takes "Docs" (End 4, Start 5) and the second "a.txt"
    // (End 10, Start 11), which ends the loop. Path is a copy and grows with each component. On
    // failure Ids keeps what was added so far, so callers must not use it then.
    size_t Start = 0;
    while (Start < Rest.size()) {
        size_t End = Rest.find(u'\\', Start);
        if (End == std::u16string_view::npos)
            End = Rest.size();
        std::u16string_view Name = Rest.substr(Start, End - Start);
        Start = End + 1;
        // Doubled backslashes give empty components, which are skipped.
        if (Name.empty())
            continue;
        Append(Path, Name);
        DWORD Attributes = AttributesOfPath(Path);
        if (Attributes == INVALID_FILE_ATTRIBUTES)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        bool Folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Text after a file means that the file was used as a folder. A single trailing backslash
        // leaves Start equal to the size and so passes.
        if (!Folder && Start < Rest.size())
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        // The name as the disk spells it.
        WIN32_FIND_DATAW Found;
        // The search returns the entry as it is stored, so "readme.TXT" typed for "ReadMe.txt"
        // yields an id with the disk's spelling. If the search fails, the caller's spelling stays.
        HANDLE Find = FindFirstFileW(Path.c_str(), &Found);
        std::u16string Spelled(Name);
        if (Find != INVALID_HANDLE_VALUE) {
            Spelled = Found.cFileName;
            FindClose(Find);
        }
        Ids.push_back(NameId(Folder ? KindFolder : KindFile, Spelled));
    }
    return S_OK;
}

// Declared ahead because it and ParseAbsolute call each other: a name below My Computer's class id
// is again an absolute name.
HRESULT ParseClassName(std::u16string_view Name, std::vector<Id>& Ids, ULONG* Eaten);

// An absolute name as ids below the desktop.
HRESULT ParseAbsolute(std::u16string_view Name, std::vector<Id>& Ids)
{
    // Callers such as Shell_SimpleListOfPath reuse the vector after a failed parse, so leftovers
    // of the first attempt must go.
    Ids.clear();
    if (Name.substr(0, 3) == u"::{")
        return ParseClassName(Name, Ids, nullptr);
    bool Unc = Name.size() > 2 && Name[0] == u'\\' && Name[1] == u'\\';
    bool Drive = Name.size() >= 2 && Name[1] == u':' &&
                 ((Name[0] >= u'A' && Name[0] <= u'Z') || (Name[0] >= u'a' && Name[0] <= u'z'));
    // Relative names are refused here, before GetFullPathNameW could complete them from the
    // current directory.
    if (!Unc && !Drive)
        return E_INVALIDARG;
    WCHAR Full[MAX_PATH];
    std::u16string Given(Name);
    // Resolves "." and ".." before the path is split, as ComponentIds takes components literally.
    // When the buffer is too small the call returns the size it needs, so a Length of MAX_PATH or
    // more is a failure too.
    DWORD Length = GetFullPathNameW(Given.c_str(), MAX_PATH, Full, NULL);
    if (Length == 0 || Length >= MAX_PATH)
        return E_INVALIDARG;
    std::u16string_view Path(Full, Length);
    std::u16string Root;
    if (Unc) {
        // For "\\srv\share\dir" Server is 5 and Share is 11, which makes the root "\\srv\share"
        // and leaves "dir". Without a third part Share is npos, and the whole path is the root.
        size_t Server = Path.find(u'\\', 2);
        size_t Share = Server == std::u16string_view::npos ? Server : Path.find(u'\\', Server + 1);
        // Refuses a path with no share part, an empty server name (a backslash right at 2) and an
        // empty share name.
        if (Server == std::u16string_view::npos || Server == 2 || Server + 1 == Path.size())
            return E_INVALIDARG;
        Root = std::u16string(Path.substr(0, Share));
        if (AttributesOfPath(Root) == INVALID_FILE_ATTRIBUTES)
            return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
        // A share hangs directly below the desktop and its id holds the whole root, so no server
        // item comes before it.
        Ids.push_back(NameId(KindShare, Root));
        Path = Share == std::u16string_view::npos ? std::u16string_view() : Path.substr(Share + 1);
    } else {
        // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'c' is 0x63 and
        // becomes 0x43, 'C'. The test of Drive above has limited the first character to letters.
        // With one spelling, the ids of "c:\" and "C:\" are equal bytes.
        Root = {(char16_t)(Path[0] & ~0x20), u':', u'\\'};
        if (!DriveExists(Root[0]))
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        Ids.push_back(Id(MyComputerId, MyComputerId + sizeof MyComputerId));
        Ids.push_back(NameId(KindDrive, Root));
        // Drops the "C:\" that the drive's id already holds; the min keeps substr within a shorter
        // path.
        Path = Path.substr(std::min<size_t>(3, Path.size()));
    }
    return ComponentIds(Root, Path, Ids);
}

// "::{class id}" and what follows it, which the class's own folder parses
// (My Computer's is a drive path).
HRESULT ParseClassName(std::u16string_view Name, std::vector<Id>& Ids, ULONG* Eaten)
{
    size_t Close = Name.find(u'}');
    if (Close == std::u16string_view::npos)
        return E_INVALIDARG;
    CLSID Class;
    // Takes the text from the opening brace to the closing one. The braces enclose 36 characters,
    // so Close is 39 and the count is 38. The copy is needed because CLSIDFromString wants a
    // terminated string.
    std::u16string Text(Name.substr(2, Close - 1));
    if (FAILED(CLSIDFromString(Text.c_str(), &Class)))
        return E_INVALIDARG;
    if (Class != CLSID_MyComputer && !ClassRegistered(Class))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::u16string_view Rest = Name.substr(Close + 1);
    if (!Rest.empty() && Rest[0] == u'\\')
        Rest.remove_prefix(1);
    if (Eaten != nullptr)
        *Eaten = (ULONG)Name.size();
    if (Rest.empty()) {
        Ids.push_back(ClassIdOf(Class));
        return S_OK;
    }
    // "::{My Computer's id}\C:\a" goes back to ParseAbsolute with "C:\a", which puts My Computer's
    // id in front by itself.
    if (Class == CLSID_MyComputer)
        return ParseAbsolute(Rest, Ids);
    std::vector<Id> Own{ClassIdOf(Class)};
    LPITEMIDLIST ClassList = ListOf(Own);
    if (ClassList == NULL)
        return E_OUTOFMEMORY;
    IShellFolder* Desktop = Shell_NewDesktopFolder();
    IShellFolder* Folder = NULL;
    // Binding through the desktop ends in BindClass, which creates the class and tells it where it
    // stands. Its folder has to know that before it is asked to parse.
    HRESULT Hr = Desktop->BindToObject(ClassList, NULL, IID_IShellFolder, (void**)&Folder);
    Desktop->Release();
    ILFree(ClassList);
    if (FAILED(Hr))
        return Hr;
    // ParseDisplayName takes a writable, terminated string, which a view into the caller's name is
    // not.
    std::u16string Below(Rest);
    LPITEMIDLIST Inner = NULL;
    Hr = Folder->ParseDisplayName(NULL, NULL, Below.data(), NULL, &Inner, NULL);
    Folder->Release();
    if (FAILED(Hr))
        return Hr;
    // The class returns a list relative to its own folder, so its id must come first to make the
    // list absolute.
    Ids = Own;
    for (Id& Item : IdsOf(Inner))
        Ids.push_back(std::move(Item));
    ILFree(Inner);
    return S_OK;
}

// Drives and shares get the folder flags without Movable, so they are not offered for copying,
// moving, renaming or deletion. My Computer also lacks SFGAO_FILESYSTEM, since it has no path. An
// item of unknown kind gets 0, which makes BindToObject refuse it.
ULONG AttributesOf(LPCITEMIDLIST Item)
{
    const ULONG Movable = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
    CLSID Class;
    switch (KindOf(Item)) {
    case KindFolder:
        return SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET |
               Movable;
    case KindFile:
        return SFGAO_FILESYSTEM | SFGAO_STREAM | SFGAO_DROPTARGET | Movable;
    case KindDrive:
    case KindShare:
        return SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET;
    default:
        if (IsMyComputer(Item))
            return SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
        if (ClassOf(Item, Class)) {
            // A namespace class says what its folder is under ShellFolder.
            DWORD Attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER, Type = 0, Size = sizeof Attributes;
            HKEY Key;
            if (Com_OpenClassKey(u"CLSID\\" + Com_GuidText(Class) + u"\\ShellFolder", &Key) == ERROR_SUCCESS) {
                DWORD Read = 0;
                // The value is read into a separate variable, so that one of the wrong type or
                // size leaves the default flags standing.
                if (RegQueryValueExW(Key, u"Attributes", NULL, &Type, (LPBYTE)&Read, &Size) == ERROR_SUCCESS &&
                    Type == REG_DWORD)
                    Attributes = Read;
                RegCloseKey(Key);
            }
            return Attributes;
        }
        return 0;
    }
}

// The name of an item in its folder: for parsing, as the disk or the class
// spells it; otherwise as the user sees it.
std::u16string InFolderName(LPCITEMIDLIST Item, bool Parsing)
{
    CLSID Class;
    if (ClassOf(Item, Class)) {
        if (Parsing)
            return u"::" + Com_GuidText(Class);
        if (Class == CLSID_MyComputer)
            return u"Computer";
        std::u16string Title;
        // The title is the default value of the class's key; without one, the id's text serves as
        // the name.
        if (Com_QueryClassString(u"CLSID\\" + Com_GuidText(Class), NULL, Title) && !Title.empty())
            return Title;
        return Com_GuidText(Class);
    }
    std::u16string Name = NameOf(Item);
    // The id holds "C:\", and the user sees "C:".
    if (KindOf(Item) == KindDrive && !Parsing)
        return Name.substr(0, 2);
    // "\\srv\share" is shown as "share". If there were no backslash, rfind's npos plus 1 wraps to
    // 0 and the whole name is returned.
    if (KindOf(Item) == KindShare && !Parsing)
        return Name.substr(Name.rfind(u'\\') + 1);
    return Name;
}

// Hands out copies of a fixed set of ids taken at creation, so later changes on the disk do not
// disturb an enumeration under way.
class IdEnumerator final : public Com_Object<IdEnumerator, IEnumIDList, IID_IEnumIDList> {
public:
    explicit IdEnumerator(std::vector<Id> Ids) : m_ids(std::move(Ids)) {}
    HRESULT Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* pceltFetched) override
    {
        // Without pceltFetched the caller could not tell how many entries were filled, so it may
        // be left out only when at most one item is asked for.
        if (rgelt == NULL || (celt > 1 && pceltFetched == NULL))
            return E_INVALIDARG;
        ULONG Fetched = 0;
        for (; Fetched < celt && m_next < m_ids.size(); Fetched++, m_next++) {
            // Each item is returned as a list of its own, holding one id and the terminator, which
            // the caller frees.
            rgelt[Fetched] = ListOf({m_ids[m_next]});
            if (rgelt[Fetched] == NULL) {
                // On failure the caller gets no count, so the lists already placed in the array
                // are freed here.
                while (Fetched > 0)
                    ILFree(rgelt[--Fetched]);
                return E_OUTOFMEMORY;
            }
        }
        if (pceltFetched != NULL)
            *pceltFetched = Fetched;
        return Fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        size_t Left = m_ids.size() - m_next;
        // Stops at the end. With 5 ids, m_next at 3 and celt 4, Left is 2, m_next becomes 5 and
        // the result is S_FALSE.
        m_next += std::min<size_t>(celt, Left);
        return celt <= Left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumIDList** ppenum) override
    {
        if (ppenum == NULL)
            return E_POINTER;
        auto Copy = new IdEnumerator(m_ids);
        // The copy goes on from the same position instead of the beginning.
        Copy->m_next = m_next;
        *ppenum = Copy;
        return S_OK;
    }

private:
    std::vector<Id> m_ids;
    size_t m_next = 0;
};

// Ignores case, so that spellings differing only in case compare as the same item.
int CompareNames(const std::u16string& A, const std::u16string& B)
{
    return u_strcasecmp((const UChar*)A.c_str(), (const UChar*)B.c_str(), U_FOLD_CASE_DEFAULT);
}

// Sets the order of the kinds in a sorted list: classes, then drives and shares, then folders,
// then files. Unknown kinds sort with the files.
int KindRank(LPCITEMIDLIST Item)
{
    switch (KindOf(Item)) {
    case KindClass:
        return 0;
    case KindDrive:
    case KindShare:
        return 1;
    case KindFolder:
        return 2;
    default:
        return 3;
    }
}

// A folder of the namespace: the desktop (empty list), My Computer, or a
// file-system folder, named by its absolute list.
class ShellFolder final : public Com_Object<ShellFolder, IShellFolder, IID_IShellFolder> {
public:
    explicit ShellFolder(std::vector<Id> Self) : m_self(std::move(Self)) {}

    // The result is relative to this folder, while ParseAbsolute gives ids from the desktop down;
    // each kind of folder therefore has its own branch. The desktop can use the ids as they are,
    // and a file-system folder parses the name as components below its own path.
    HRESULT ParseDisplayName(HWND, void*, LPWSTR pszDisplayName, ULONG* pchEaten, LPITEMIDLIST* ppidl,
                             ULONG* pdwAttributes) override
    {
        if (pszDisplayName == NULL || ppidl == NULL)
            return E_INVALIDARG;
        *ppidl = NULL;
        std::u16string_view Name(pszDisplayName);
        std::vector<Id> Ids;
        HRESULT Hr;
        std::u16string Path;
        if (m_self.empty())
            Hr = ParseAbsolute(Name, Ids);
        else if (m_self.size() == 1 && IsMyComputer((LPCITEMIDLIST)m_self[0].data())) {
            Hr = ParseAbsolute(Name, Ids);
            // A share also parses as absolute but does not lie below My Computer, so it is
            // refused. For "C:\a" the ids are My Computer, "C:\" and "a", and the first is dropped
            // to leave a list relative to this folder.
            if (SUCCEEDED(Hr) && (Ids.empty() || !IsMyComputer((LPCITEMIDLIST)Ids[0].data())))
                Hr = E_INVALIDARG;
            if (SUCCEEDED(Hr))
                Ids.erase(Ids.begin());
        } else if (PathOf(Path))
            Hr = ComponentIds(Path, Name, Ids);
        else
            Hr = E_INVALIDARG;
        if (FAILED(Hr))
            return Hr;
        // Reached by an empty name in a file-system folder, or by My Computer's own class id
        // parsed inside My Computer. An empty list would denote the folder itself, not a child.
        if (Ids.empty())
            return E_INVALIDARG;
        *ppidl = ListOf(Ids);
        if (*ppidl == NULL)
            return E_OUTOFMEMORY;
        if (pchEaten != NULL)
            *pchEaten = (ULONG)Name.size();
        // The caller passes in the flags it asks about, and those the last item lacks are cleared.
        if (pdwAttributes != NULL)
            *pdwAttributes &= AttributesOf((LPCITEMIDLIST)Ids.back().data());
        return S_OK;
    }

    // The desktop merges three sources: My Computer, the registered classes and the contents of
    // the profile's Desktop directory. The first two are folders and depend on SHCONTF_FOLDERS. A
    // missing Desktop directory is no error and adds nothing.
    HRESULT EnumObjects(HWND, DWORD grfFlags, IEnumIDList** ppenumIDList) override
    {
        if (ppenumIDList == NULL)
            return E_INVALIDARG;
        *ppenumIDList = NULL;
        std::vector<Id> Children;
        std::u16string Path;
        if (m_self.empty()) {
            if (grfFlags & SHCONTF_FOLDERS) {
                Children.push_back(Id(MyComputerId, MyComputerId + sizeof MyComputerId));
                DesktopClasses(Children);
            }
            Path = DesktopPath();
            if (AttributesOfPath(Path) != INVALID_FILE_ATTRIBUTES)
                ListFolder(Path, grfFlags, Children);
        } else if (m_self.size() == 1 && IsMyComputer((LPCITEMIDLIST)m_self[0].data())) {
            // Drives count as folders, so without SHCONTF_FOLDERS the loop ends before the first
            // letter.
            for (char16_t Letter = u'A'; Letter <= u'Z' && (grfFlags & SHCONTF_FOLDERS); Letter++) {
                if (DriveExists(Letter))
                    Children.push_back(NameId(KindDrive, std::u16string{Letter, u':', u'\\'}));
            }
        } else if (PathOf(Path)) {
            if (!ListFolder(Path, grfFlags, Children))
                return HRESULT_FROM_WIN32(GetLastError());
        } else
            return E_FAIL;
        *ppenumIDList = new IdEnumerator(std::move(Children));
        return S_OK;
    }

    HRESULT BindToObject(LPCITEMIDLIST pidl, void*, REFIID riid, void** ppv) override
    {
        if (pidl == NULL || ppv == NULL)
            return E_INVALIDARG;
        *ppv = NULL;
        std::vector<Id> Whole = m_self;
        size_t Own = Whole.size();
        for (Id& Item : IdsOf(pidl))
            Whole.push_back(std::move(Item));
        // An empty pidl would name this folder itself, which is not something to bind to.
        if (Whole.size() == Own)
            return E_INVALIDARG;
        // The search starts at the new ids, and the first registered class found takes over
        // everything after it. My Computer is left out because ShellFolder serves it itself.
        for (size_t I = Own; I < Whole.size(); I++) {
            CLSID Class;
            if (ClassOf((LPCITEMIDLIST)Whole[I].data(), Class) && Class != CLSID_MyComputer)
                return BindClass(Class, Whole, I, riid, ppv);
        }
        LPCITEMIDLIST Last = (LPCITEMIDLIST)Whole.back().data();
        // Files are refused, as a ShellFolder must stand for something that can have children.
        if (!(AttributesOf(Last) & SFGAO_FOLDER))
            return E_INVALIDARG;
        auto Folder = new ShellFolder(std::move(Whole));
        return Com_HandOver(Folder, riid, ppv);
    }

    HRESULT BindToStorage(LPCITEMIDLIST, void*, REFIID, void** ppv) override
    {
        if (ppv != NULL)
            *ppv = NULL;
        return E_NOTIMPL;
    }

    // Compares level by level, first by kind and then by parsing name, and stops at the first
    // difference. If one list is the beginning of the other, the shorter one comes first.
    HRESULT CompareIDs(LPARAM, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) override
    {
        if (pidl1 == NULL || pidl2 == NULL)
            return E_INVALIDARG;
        for (; pidl1->mkid.cb != 0 && pidl2->mkid.cb != 0; pidl1 = ILGetNext(pidl1), pidl2 = ILGetNext(pidl2)) {
            int Order = KindRank(pidl1) - KindRank(pidl2);
            if (Order == 0)
                Order = CompareNames(InFolderName(pidl1, true), InFolderName(pidl2, true));
            // The order travels in the low 16 bits of a success code: -1 becomes 0x0000FFFF, which
            // the caller reads back as a signed short. Without the USHORT cast the sign would
            // spread into the severity bit and look like a failure.
            if (Order != 0)
                return (HRESULT)(USHORT)(Order < 0 ? -1 : 1);
        }
        int Order = (pidl1->mkid.cb != 0) - (pidl2->mkid.cb != 0);
        return (HRESULT)(USHORT)Order;
    }

    HRESULT CreateViewObject(HWND, REFIID, void** ppv) override
    {
        if (ppv != NULL)
            *ppv = NULL;
        return E_NOTIMPL;
    }

    HRESULT GetAttributesOf(UINT cidl, LPCITEMIDLIST* apidl, ULONG* rgfInOut) override
    {
        if (rgfInOut == NULL || (cidl > 0 && apidl == NULL))
            return E_INVALIDARG;
        // Starting from the caller's mask, only flags shared by the whole selection survive. With
        // no items the mask comes back unchanged.
        for (UINT I = 0; I < cidl; I++)
            *rgfInOut &= AttributesOf(ILFindLastID(apidl[I]));
        return S_OK;
    }

    // A data object of the selection: CF_HDROP of the items' paths and the
    // shell's id-list array of the folder and items.
    HRESULT GetUIObjectOf(HWND, UINT cidl, LPCITEMIDLIST* apidl, REFIID riid, UINT*, void** ppv) override
    {
        if (ppv == NULL || (cidl > 0 && apidl == NULL))
            return E_INVALIDARG;
        *ppv = NULL;
        if (riid != IID_IDataObject)
            return E_NOINTERFACE;
        IDataObject* Data = NULL;
        HRESULT Hr = SHCreateDataObject(NULL, 0, NULL, NULL, IID_IDataObject, (void**)&Data);
        if (FAILED(Hr))
            return Hr;
        std::u16string Paths;
        std::vector<Id> Items;
        for (UINT I = 0; I < cidl; I++) {
            std::vector<Id> Whole = m_self;
            for (Id& Item : IdsOf(apidl[I])) {
                Whole.push_back(Item);
                Items.push_back(Item);
            }
            // An entry of two bytes ends each item's ids in the flat vector. SetIdArray looks for
            // that size to find where one item stops and the next begins.
            Items.push_back({0, 0});
            LPITEMIDLIST Absolute = ListOf(Whole);
            std::u16string Path;
            // Items without a path, such as My Computer, are left out of the drop list but remain
            // in the id array. Each path carries its own NUL here; SetDrop adds the one that ends
            // the list.
            if (Absolute != NULL && Shell_PathOfList(Absolute, Path))
                Paths += Path + u'\0';
            ILFree(Absolute);
        }
        Hr = SetDrop(Data, Paths);
        if (SUCCEEDED(Hr))
            Hr = SetIdArray(Data, cidl, Items);
        if (FAILED(Hr)) {
            Data->Release();
            return Hr;
        }
        *ppv = Data;
        return S_OK;
    }

    HRESULT GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD uFlags, STRRET* pName) override
    {
        if (pidl == NULL || pName == NULL)
            return E_INVALIDARG;
        std::u16string Name;
        bool Parsing = (uFlags & SHGDN_FORPARSING) != 0;
        // An empty list asks for the name of this folder itself, which is the last id of m_self,
        // or the desktop when there is none.
        if (pidl->mkid.cb == 0) {
            Name = m_self.empty() ? (Parsing ? DesktopPath() : u"Desktop")
                                  : InFolderName((LPCITEMIDLIST)m_self.back().data(), Parsing);
        } else if (Parsing && !(uFlags & SHGDN_INFOLDER)) {
            std::vector<Id> Whole = m_self;
            for (Id& Item : IdsOf(pidl))
                Whole.push_back(std::move(Item));
            LPITEMIDLIST Absolute = ListOf(Whole);
            if (Absolute == NULL)
                return E_OUTOFMEMORY;
            // Classes and My Computer have no path, so their "::{class id}" form serves as the
            // absolute name.
            if (!Shell_PathOfList(Absolute, Name))
                Name = InFolderName(ILFindLastID(Absolute), true);
            ILFree(Absolute);
        } else
            Name = InFolderName(ILFindLastID(pidl), Parsing);
        // The string is allocated for the caller, who frees it with CoTaskMemFree.
        pName->uType = STRRET_WSTR;
        pName->pOleStr = (LPWSTR)CoTaskMemAlloc((Name.size() + 1) * sizeof(WCHAR));
        if (pName->pOleStr == NULL)
            return E_OUTOFMEMORY;
        memcpy(pName->pOleStr, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }

    HRESULT SetNameOf(HWND, LPCITEMIDLIST pidl, LPCWSTR pszName, DWORD, LPITEMIDLIST* ppidlOut) override
    {
        if (ppidlOut != NULL)
            *ppidlOut = NULL;
        std::u16string Folder;
        // The item must be a direct child, a list of one id, since the new name is placed in this
        // folder. The null tests have to come before ILGetNext reads the list.
        if (pidl == NULL || pszName == NULL || ILGetNext(pidl)->mkid.cb != 0 || !PathOf(Folder))
            return E_INVALIDARG;
        BYTE Kind = KindOf(pidl);
        // Drives, shares and classes hold no file name that a move could change.
        if (Kind != KindFolder && Kind != KindFile)
            return E_INVALIDARG;
        std::u16string From = Folder, To = Folder;
        Append(From, NameOf(pidl));
        Append(To, pszName);
        // With no flags the move fails if the target exists, so a rename does not overwrite
        // another item.
        if (!MoveFileExW(From.c_str(), To.c_str(), 0))
            return HRESULT_FROM_WIN32(GetLastError());
        if (ppidlOut != NULL)
            *ppidlOut = ListOf({NameId(Kind, pszName)});
        return S_OK;
    }

private:
    // Returns false for the desktop as well, although Shell_PathOfList would give an empty list
    // the Desktop directory; callers handle the desktop apart.
    bool PathOf(std::u16string& Path) const
    {
        if (m_self.empty())
            return false;
        LPITEMIDLIST Self = ListOf(m_self);
        bool Found = Self != NULL && Shell_PathOfList(Self, Path);
        ILFree(Self);
        return Found;
    }

    static bool ListFolder(const std::u16string& Path, DWORD Flags, std::vector<Id>& Children)
    {
        WIN32_FIND_DATAW Found;
        std::u16string Pattern = Path;
        Append(Pattern, u"*");
        HANDLE Find = FindFirstFileW(Pattern.c_str(), &Found);
        // A search that matches nothing, as in an empty drive root without "." and "..", means an
        // empty folder and counts as success. For other errors the caller reads GetLastError.
        if (Find == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_FILE_NOT_FOUND;
        do {
            std::u16string_view Name(Found.cFileName);
            // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on
            // to the next entry.
            if (Name == u"." || Name == u"..")
                continue;
            if ((Found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(Flags & SHCONTF_INCLUDEHIDDEN))
                continue;
            bool Folder = (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (Flags & (Folder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))
                Children.push_back(NameId(Folder ? KindFolder : KindFile, Name));
        } while (FindNextFileW(Find, &Found));
        FindClose(Find);
        return true;
    }

    // A namespace class's folder, told where it stands; the ids after the
    // class's own are its to bind.
    static HRESULT BindClass(const CLSID& Class, const std::vector<Id>& Whole, size_t At, REFIID riid, void** ppv)
    {
        IShellFolder* Folder = NULL;
        HRESULT Hr = CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IShellFolder, (void**)&Folder);
        if (FAILED(Hr))
            return Hr;
        IPersistFolder* Persist = NULL;
        if (SUCCEEDED(Folder->QueryInterface(IID_IPersistFolder, (void**)&Persist))) {
            // The class is told its absolute list up to and including its own id. For the ids
            // {class, a, b} with At 0, Where is {class} and {a, b} is left for the class to bind.
            // A class without IPersistFolder is used without being told.
            LPITEMIDLIST Where = ListOf(std::vector<Id>(Whole.begin(), Whole.begin() + At + 1));
            Hr = Where == NULL ? E_OUTOFMEMORY : Persist->Initialize(Where);
            ILFree(Where);
            Persist->Release();
        }
        if (SUCCEEDED(Hr)) {
            // With nothing after the class, the folder itself is the answer. QueryInterface takes
            // a reference of its own, so the Release below does not end the object.
            if (At + 1 == Whole.size())
                Hr = Folder->QueryInterface(riid, ppv);
            else {
                LPITEMIDLIST Rest = ListOf(std::vector<Id>(Whole.begin() + At + 1, Whole.end()));
                Hr = Rest == NULL ? E_OUTOFMEMORY : Folder->BindToObject(Rest, NULL, riid, ppv);
                ILFree(Rest);
            }
        }
        Folder->Release();
        return Hr;
    }

    static HRESULT SetGlobal(IDataObject* Data, CLIPFORMAT Format, const void* Bytes, size_t Size)
    {
        HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Size);
        if (Memory == NULL)
            return E_OUTOFMEMORY;
        memcpy(GlobalLock(Memory), Bytes, Size);
        GlobalUnlock(Memory);
        FORMATETC Wanted = {Format, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM Medium = {};
        Medium.tymed = TYMED_HGLOBAL;
        Medium.hGlobal = Memory;
        // TRUE hands the memory to the data object on success, which then frees it. On failure it
        // still belongs to this code and must be freed here.
        HRESULT Hr = Data->SetData(&Wanted, &Medium, TRUE);
        if (FAILED(Hr))
            GlobalFree(Memory);
        return Hr;
    }

    static HRESULT SetDrop(IDataObject* Data, const std::u16string& Paths)
    {
        // The extra zeroed character gives the list its second NUL. One path "C:\a" with its NUL
        // is 5 characters, so 6 * 2 = 12 bytes follow the header.
        std::vector<BYTE> Block(sizeof(DROPFILES) + (Paths.size() + 1) * sizeof(WCHAR), 0);
        DROPFILES Header = {};
        // The offset from the start of the block to the first path, which lies right behind the
        // header; fWide marks the paths as UTF-16.
        Header.pFiles = sizeof(DROPFILES);
        Header.fWide = TRUE;
        memcpy(Block.data(), &Header, sizeof Header);
        memcpy(Block.data() + sizeof Header, Paths.data(), Paths.size() * sizeof(WCHAR));
        return SetGlobal(Data, CF_HDROP, Block.data(), Block.size());
    }

    // The offsets of the folder's list and of each item's, then the lists.
    HRESULT SetIdArray(IDataObject* Data, UINT Count, const std::vector<Id>& Items) const
    {
        // Room for the count, the folder's offset and one offset per item: with 2 items that is 4
        // * 4 = 16 bytes, so the folder's list starts at 16.
        std::vector<BYTE> Block((Count + 2) * sizeof(UINT), 0);
        memcpy(Block.data(), &Count, sizeof Count);
        auto Place = [&](UINT Index, const std::vector<Id>& Ids, size_t From, size_t To) {
            // The offset is taken before the ids are appended. It is stored through a fresh
            // Block.data(), since an insert may move the block.
            UINT Offset = (UINT)Block.size();
            memcpy(Block.data() + (Index + 1) * sizeof(UINT), &Offset, sizeof Offset);
            for (size_t I = From; I < To; I++)
                Block.insert(Block.end(), Ids[I].begin(), Ids[I].end());
            Block.insert(Block.end(), 2, 0);
        };
        Place(0, m_self, 0, m_self.size());
        size_t Start = 0;
        for (UINT I = 0; I < Count; I++) {
            size_t End = Start;
            // Ids made here are longer than two bytes, so size 2 marks a separator. For {a},
            // {0,0}, {b}, {0,0} the first item is the range 0 to 1 and the next one starts at 2.
            while (Items[End].size() != 2)
                End++;
            Place(I + 1, Items, Start, End);
            Start = End + 1;
        }
        return SetGlobal(Data, (CLIPFORMAT)RegisterClipboardFormatW(CFSTR_SHELLIDLIST), Block.data(), Block.size());
    }

    // The folder's absolute list, one id per entry; empty for the desktop. It is not changed after
    // construction.
    std::vector<Id> m_self;
};
}  // namespace

// Rooted says whether Path holds a root to which names can be added. For My Computer, "C:\" and
// "a" it goes from false to true and Path from "C:\" to "C:\a". A list that ends at My Computer,
// or contains a registered class, has no path. On false, Path may hold a partial result.
bool Shell_PathOfList(LPCITEMIDLIST pidl, std::u16string& Path)
{
    Path.clear();
    if (pidl == NULL)
        return false;
    if (pidl->mkid.cb == 0) {
        Path = DesktopPath();
        return true;
    }
    bool Rooted = false;
    for (LPCITEMIDLIST At = pidl; At->mkid.cb != 0; At = ILGetNext(At)) {
        switch (KindOf(At)) {
        case KindDrive:
        case KindShare:
            Path = NameOf(At);
            Rooted = true;
            break;
        case KindFolder:
        case KindFile:
            // A file or folder as the first id has no drive before it and belongs to the profile's
            // Desktop directory, the way EnumObjects lists it on the desktop.
            if (At == pidl) {
                Path = DesktopPath();
                Rooted = true;
            }
            if (!Rooted)
                return false;
            Append(Path, NameOf(At));
            break;
        default:
            if (!IsMyComputer(At))
                return false;
            Rooted = false;
        }
    }
    return Rooted;
}

IShellFolder* Shell_NewDesktopFolder() { return new ShellFolder({}); }

// Takes the first id of each list and copies it, so the caller keeps its lists and still has to
// free them. The lists must not be null.
HRESULT Shell_CreateIdEnumerator(const std::vector<LPITEMIDLIST>& Items, IEnumIDList** ppenum)
{
    if (ppenum == NULL)
        return E_POINTER;
    std::vector<Id> Ids;
    for (LPCITEMIDLIST Item : Items)
        Ids.emplace_back((const BYTE*)Item, (const BYTE*)Item + Item->mkid.cb);
    *ppenum = new IdEnumerator(std::move(Ids));
    return S_OK;
}

// Gives a list even for a path whose last part no longer exists, which a caller needs to report a
// removed item. The folder above it must still be there. The last part is then given the kind of a
// file, because the disk can no longer tell.
LPITEMIDLIST Shell_SimpleListOfPath(LPCWSTR Path)
{
    std::vector<Id> Ids;
    if (SUCCEEDED(ParseAbsolute(Path, Ids)))
        return ListOf(Ids);
    // A removed item: its folder's ids and its name as a file's.
    std::u16string_view Whole(Path);
    size_t Slash = Whole.rfind(u'\\');
    if (Slash == std::u16string_view::npos || Slash + 1 == Whole.size())
        return NULL;
    // For "C:\gone.txt" the backslash is at 2, and 3 characters are kept to give "C:\". A bare
    // "C:" would mean the drive's current directory. For "C:\a\gone.txt" the folder is "C:\a".
    std::u16string Folder(Whole.substr(0, Slash == 2 && Whole[1] == u':' ? 3 : Slash));
    if (FAILED(ParseAbsolute(Folder, Ids)))
        return NULL;
    Ids.push_back(NameId(KindFile, Whole.substr(Slash + 1)));
    return ListOf(Ids);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR pszPath)
{
    if (pszPath == NULL)
        return FALSE;
    pszPath[0] = 0;
    std::u16string Path;
    // The caller's buffer is taken to hold MAX_PATH characters with the terminator, so a path of
    // that length no longer fits. The string was emptied before, so a failure leaves "".
    if (!Shell_PathOfList(pidl, Path) || Path.size() >= MAX_PATH)
        return FALSE;
    memcpy(pszPath, Path.c_str(), (Path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

HRESULT SHParseDisplayName(LPCWSTR pszName, void* pbc, LPITEMIDLIST* ppidl, ULONG sfgaoIn, ULONG* psfgaoOut)
{
    if (pszName == NULL || ppidl == NULL)
        return E_INVALIDARG;
    IShellFolder* Desktop = NULL;
    HRESULT Hr = SHGetDesktopFolder(&Desktop);
    if (FAILED(Hr))
        return Hr;
    // Goes in as the flags asked for and comes back with those the item has; on failure the caller
    // gets 0.
    ULONG Attributes = sfgaoIn;
    std::u16string Name(pszName);
    Hr = Desktop->ParseDisplayName(NULL, pbc, Name.data(), NULL, ppidl, &Attributes);
    Desktop->Release();
    if (psfgaoOut != NULL)
        *psfgaoOut = SUCCEEDED(Hr) ? Attributes : 0;
    return Hr;
}

LPITEMIDLIST SHSimpleIDListFromPath(LPCWSTR pszPath)
{
    if (pszPath == NULL)
        return NULL;
    std::u16string_view Path(pszPath);
    size_t Slash = Path.rfind(u'\\');
    // Checked before parsing, so a name that ends in a backslash, such as "C:\", gives NULL even
    // if it exists.
    if (Slash == std::u16string_view::npos || Slash + 1 == Path.size())
        return NULL;
    std::vector<Id> Ids;
    if (SUCCEEDED(ParseAbsolute(Path, Ids)))
        return ListOf(Ids);
    // Keeps the trailing backslash, so "C:\gone.txt" yields the root "C:\" without a special case.
    if (FAILED(ParseAbsolute(Path.substr(0, Slash + 1), Ids)))
        return NULL;
    Ids.push_back(NameId(KindFile, Path.substr(Slash + 1)));
    return ListOf(Ids);
}

// Builds the path from the profile and the table. Unless KF_FLAG_CREATE is given, the folder is
// not checked and may not exist. The caller frees the string with CoTaskMemFree.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE, LPWSTR* ppszPath)
{
    if (ppszPath == NULL)
        return E_INVALIDARG;
    *ppszPath = NULL;
    const KnownFolder* Known = FindKnown(rfid);
    if (Known == nullptr)
        return E_INVALIDARG;
    if (Known->Below == nullptr)
        return E_FAIL;
    std::u16string Profile = ProfilePath();
    if (Profile.empty())
        return E_FAIL;
    std::u16string Path = Profile + Known->Below;
    if (dwFlags & KF_FLAG_CREATE) {
        // Creates the levels from the top down, as CreateDirectoryW makes just one at a time. For
        // Templates, Cut stops behind the profile, AppData, Roaming, Microsoft and Windows; the
        // call after the loop makes Templates itself. Levels that already exist are accepted.
        for (size_t Cut = Profile.size(); Cut != std::u16string::npos; Cut = Path.find(u'\\', Cut + 1)) {
            std::u16string Part = Path.substr(0, Cut);
            if (!CreateDirectoryW(Part.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
                return HRESULT_FROM_WIN32(GetLastError());
        }
        if (!CreateDirectoryW(Path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return HRESULT_FROM_WIN32(GetLastError());
    }
    *ppszPath = (LPWSTR)CoTaskMemAlloc((Path.size() + 1) * sizeof(WCHAR));
    if (*ppszPath == NULL)
        return E_OUTOFMEMORY;
    memcpy(*ppszPath, Path.c_str(), (Path.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

// Desktop falls through with no ids and yields the empty list, the root of the namespace. Other
// folders are parsed from their path, which needs them on the disk, so an absent one fails unless
// KF_FLAG_CREATE is passed.
HRESULT SHGetKnownFolderIDList(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, LPITEMIDLIST* ppidl)
{
    if (ppidl == NULL)
        return E_INVALIDARG;
    *ppidl = NULL;
    std::vector<Id> Ids;
    if (rfid == FOLDERID_ComputerFolder)
        Ids.push_back(Id(MyComputerId, MyComputerId + sizeof MyComputerId));
    else if (rfid != FOLDERID_Desktop) {
        LPWSTR Path = NULL;
        HRESULT Hr = SHGetKnownFolderPath(rfid, dwFlags, hToken, &Path);
        if (FAILED(Hr))
            return Hr;
        Hr = ParseAbsolute(Path, Ids);
        CoTaskMemFree(Path);
        if (FAILED(Hr))
            return Hr;
    }
    *ppidl = ListOf(Ids);
    return *ppidl == NULL ? E_OUTOFMEMORY : S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* ppidl)
{
    if (ppidl == NULL)
        return E_INVALIDARG;
    *ppidl = NULL;
    // Both CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY end at FOLDERID_Desktop, and so at the empty
    // list.
    if (csidl == CSIDL_DESKTOP)
        return SHGetKnownFolderIDList(FOLDERID_Desktop, 0, NULL, ppidl);
    const KnownFolder* Known = FindCsidl(csidl);
    return Known == nullptr ? E_INVALIDARG : SHGetKnownFolderIDList(*Known->Id, 0, NULL, ppidl);
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE hToken, DWORD, LPWSTR pszPath)
{
    const KnownFolder* Known = FindCsidl(csidl);
    if (pszPath == nullptr || Known == nullptr)
        return E_INVALIDARG;
    LPWSTR Path = NULL;
    HRESULT Hr = SHGetKnownFolderPath(*Known->Id, 0, hToken, &Path);
    if (FAILED(Hr))
        return Hr;
    size_t Length = std::char_traits<char16_t>::length(Path);
    // The caller's buffer has no size parameter and is taken to hold MAX_PATH characters. A longer
    // path fails instead of being cut, and Path is freed either way.
    if (Length >= MAX_PATH)
        Hr = E_FAIL;
    else
        memcpy(pszPath, Path, (Length + 1) * sizeof(WCHAR));
    CoTaskMemFree(Path);
    return Hr;
}

WIN32_EXPORT HRESULT DllGetVersion(DLLVERSIONINFO* pdvi)
{
    // The size must match exactly, so a caller passing a larger variant of the structure is
    // refused.
    if (pdvi == NULL || pdvi->cbSize != sizeof(DLLVERSIONINFO))
        return E_INVALIDARG;
    pdvi->dwMajorVersion = 6;
    pdvi->dwMinorVersion = 0;
    pdvi->dwBuildNumber = 0;
    pdvi->dwPlatformID = DLLVER_PLATFORM_NT;
    return S_OK;
}

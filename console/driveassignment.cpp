/*
 * Restores the driver's folder and file maps from the server-map store and repairs drive letters
 * in two separate places: the store itself and the client's server list in the registry. The
 * letter repairs share one scheme: a table of 26 flags, index 0 for A, is filled with the letters
 * in use, and each letter handed out is marked there before the next is chosen.
 * RestoreServermapDriveAssignment changes the store only between Protect and Unprotect and prefers
 * letters from the uninstall backup. ValidateServermapDriveAssignment first judges all registry
 * entries and only then rewrites the rejected ones.
 */
#include "console/driveassignment.h"

#include "console/networkdrive.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/xmlfile.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr SHORT DriveMapFolderType = 1;
constexpr LONG ParamDriveLetter = 31;
constexpr ULONG WholeClass = 0xFFFFFFFF;
constexpr int HandleTextChars = 79;
constexpr int ServerKeys = 256;
constexpr const WCHAR* ServersKey = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers";

// Upper case only: 'd' and 0 both fail. A letter that passes gives a table index from 3 to 25, so
// callers test it before they touch Used.
bool IsDriveLetter(int Letter) { return Letter >= 'D' && Letter <= 'Z'; }

// A local device holds the letter: a drive of any type but a network
// connection, which may be the map's own.
bool HeldByLocalDevice(WCHAR Letter)
{
    WCHAR Root[4] = {Letter, u':', u'\\', 0};
    UINT Type = GetDriveTypeW(Root);
    return Type != DRIVE_UNKNOWN && Type != DRIVE_NO_ROOT_DIR && Type != DRIVE_REMOTE;
}

// Letters D to Z that Windows knows a drive at, any type.
void MarkDevices(ProtoFrame* Frame, bool* Used)
{
    for (WCHAR Letter = u'Z'; Letter >= u'D'; Letter--)
        if (GetDriveState(Frame, Letter))
            Used[Letter - u'A'] = true;
}

WCHAR HighestFree(const bool* Used)
{
    // Only looks: the caller has to mark the letter it takes, or the next call returns the same
    // one.
    for (WCHAR Letter = u'Z'; Letter >= u'D'; Letter--)
        if (!Used[Letter - u'A'])
            return Letter;
    return 0;
}

LONG DriveLetterOf(IServer* Server)
{
    // Starts at 0, which callers treat as no letter, in case the map supplies none.
    LONG Letter = 0;
    Server->get_ConnectionParam(ParamDriveLetter, &Letter);
    return Letter;
}

// The letter the backup names for the server address, when it is one of
// D to Z that nothing holds now; else 0.
WCHAR BackupLetter(CppObjList<WStringProp>& Backup, const WCHAR* Address, const bool* Used)
{
    // A match whose letter is unusable does not end the search. With the entries "X:" and "w:" for
    // one address and X taken, the result is W. Only the first character of the drive text counts.
    for (int i = 0; Address != NULL && Address[0] != 0 && i < Backup.GetCapacity(); i++) {
        WStringProp* Entry = NULL;
        if (Backup.GetAt(i, &Entry) != S_OK || Entry->Name.GetText() == NULL ||
            _wcsicmp(Entry->Name.GetText(), Address) != 0)
            continue;
        const WCHAR* Drive = Entry->Value.GetText();
        WCHAR Letter = Drive != NULL ? (WCHAR)towupper(Drive[0]) : 0;
        if (IsDriveLetter(Letter) && !Used[Letter - u'A'])
            return Letter;
    }
    return 0;
}

HRESULT LoadedStore(LvComPtr<IStore>& Store, LONG* Word)
{
    // Without a store, Word is left as the caller set it, so callers must test the result or Store
    // as well. Before Load it becomes -1, so that a load that never sets it does not pass for
    // success, which is 0.
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    *Word = -1;
    return Store->Load(Word);
}

}

HRESULT RestoreMappedCollections(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"RestoreMappedCollections");
    LvComPtr<IStore> Store;
    LONG Word = 0;
    HRESULT Result = LoadedStore(Store, &Word);
    // Load may give E_UNEXPECTED too; only the empty Store tells that none could be created. A
    // store that fails to load is logged and ends in S_OK with nothing restored.
    if (Result == E_UNEXPECTED && !Store)
        return E_UNEXPECTED;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Load: HR=%X, RES=%d", Result, Word);
    if (Result != S_OK || Word != 0)
        return S_OK;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        RestoreMappedColletionsPerServer(Frame, Server);
        RestoreMappedFilesPerServer(Frame, Server);
        return true;
    });
    return S_OK;
}

HRESULT RestoreMappedColletionsPerServer(ProtoFrame* Frame, IServer* Server)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"RestoreMappedColletionsPerServer");
    LvComPtr<IStore> Shortcuts;
    if (FAILED(Server->get_ShortcutStore(Shortcuts.Put())) || !Shortcuts)
        return S_OK;
    LONG Word = 0;
    HRESULT Loaded = Shortcuts->Load(&Word);
    // A word other than 0 is handed back as the HRESULT itself, so a positive one passes a FAILED
    // test although no shortcut was restored.
    if (FAILED(Loaded) || Word != 0)
        return FAILED(Loaded) ? Loaded : (HRESULT)Word;
    LONG Length = 0;
    Shortcuts->get_Length(&Length);
    ULONG MapHandle = GetServerInstanceId(Server);
    LvBstr MapName;
    Server->get_Name(MapName.Put());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Map='%s' (Handle %X) has %d shortcuts.",
                     MapName.Get() != NULL ? MapName.Get() : u"", MapHandle, Length);
    LONG More = 0;
    HRESULT Result = Shortcuts->Reset(&More);
    // More describes what follows the item just fetched, so the last shortcut is still handled
    // after More has changed. An empty store ends the loop before its first round.
    while (More == 0) {
        LvComPtr<IServer> Shortcut;
        Result = Shortcuts->Next(&More, Shortcut.Put());
        if (FAILED(Result) || !Shortcut)
            break;
        LvBstr Name;
        SHORT Type = 0;
        LONG Handle = 0;
        Shortcut->get_Name(Name.Put());
        Shortcut->get_FolderType(&Type);
        Shortcut->get_FolderHandle(&Handle);
        LVXITEM_NumericHandleOfCustomClass Class(Type, ItemNoId);
        std::u16string Text(Class.GetClassName());
        Text.resize(std::min<size_t>(Text.size(), HandleTextChars));
        // A single folder is named by class and unsigned decimal handle, so handle 4660 appends
        // "-4660". The handle 0xFFFFFFFF means the whole class and leaves the class name alone.
        if ((ULONG)Handle != WholeClass) {
            std::string Number = "-" + std::to_string((ULONG)Handle);
            Text.append(Number.begin(), Number.end());
        }
        // The first cut bounds only the class name; this one keeps the text within 79 characters
        // after the number was added.
        Text.resize(std::min<size_t>(Text.size(), HandleTextChars));
        // The outcome of a single map is not looked at: one refused shortcut does not hold up the
        // others, and Result tells only how the enumeration went.
        Frame->MrxCreateFolderMap(MapHandle, Text.c_str(), Name.Get() != NULL ? Name.Get() : u"");
    }
    return Result;
}

HRESULT RestoreMappedFilesPerServer(ProtoFrame* Frame, IServer* Server)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"RestoreMappedFilesPerServer");
    LvBstr SetName(u"FileMaps");
    LvComPtr<IPropCollection> Maps;
    if (FAILED(Server->get_CustomProps(SetName.Get(), Maps.Put())) || !Maps)
        return S_OK;
    LONG Word = 0;
    Maps->Load(&Word);
    LONG More = 0;
    HRESULT Result = Maps->Reset(&More);
    ULONG MapHandle = GetServerInstanceId(Server);
    while (More == 0) {
        LvComPtr<ICustomProp> Item;
        Result = Maps->Next(&More, Item.Put());
        if (FAILED(Result) || !Item)
            break;
        LONG Flags = 0;
        LvBstr Id;
        VARIANT Value;
        VariantInit(&Value);
        Item->get_Flags(&Flags);
        Item->get_ID(Id.Put());
        Item->get_Value(&Value);
        // The driver gets only entries with the lowest flag bit set, a non-empty ID and a
        // non-empty string value; the rest are passed over silently.
        if ((Flags & 1) && Id.Get() != NULL && Id.Get()[0] && Value.vt == VT_BSTR && Value.bstrVal != NULL &&
            Value.bstrVal[0])
            Frame->MrxCreateFileMap(MapHandle, Id.Get(), Value.bstrVal);
        // Frees the string in Value, so it has to follow the driver call that reads it, and it
        // runs for skipped entries too.
        VariantClear(&Value);
    }
    return Result;
}

WCHAR FindFreeDriveLetter(ProtoFrame* Frame)
{
    bool Used[26] = {};
    // Devices alone are not enough: a map may own a letter while it is not connected, so the
    // letters in the store are added below. If the store does not load, the devices alone decide.
    // Nothing is reserved for the caller.
    MarkDevices(Frame, Used);
    LvComPtr<IStore> Store;
    LONG Word = 0;
    if (SUCCEEDED(LoadedStore(Store, &Word)) && Word == 0)
        ForEachServerMap(Store.Get(), [&](IServer* Server) {
            LONG Letter = DriveLetterOf(Server);
            if (IsDriveLetter(Letter))
                Used[Letter - 'A'] = true;
            return true;
        });
    return HighestFree(Used);
}

int ReadDriveMapBackup(CppObjList<WStringProp>& Entries)
{
    std::u16string Temp = TempFolderPath();
    std::string Text;
    if (Temp.empty() || FAILED(ReadXmlFile(Temp + u"LVDriveUninstall\\drivemap.xml", Text)))
        return -1;
    XmlSource Source(Text.data());
    XmlElementCollection Items;
    if (FAILED(Source.FindPath("drivemaps", &Items)))
        return -1;
    int Count = 0;
    for (int i = 0; i < Items.GetCapacity(); i++) {
        XmlElement* Item = NULL;
        if (Items.GetAt(i, &Item) != S_OK)
            continue;
        XmlElementCollection Parts;
        XmlChildren(Item->Content, Parts);
        auto* Entry = new WStringProp;
        Entry->Name.Assign(Utf8_ToWide(XmlChildText(Parts, "url")).c_str());
        Entry->Value.Assign(Utf8_ToWide(XmlChildText(Parts, "drive")).c_str());
        // The list owns an entry only once it was added; a refused one is deleted here and not
        // counted. Entries already in the caller's list stay.
        if (FAILED(Entries.Add(Entry))) {
            delete Entry;
            continue;
        }
        Count++;
    }
    return Count;
}

int RestoreServermapDriveAssignment(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"RestoreServermapDriveAssignment");
    LvComPtr<IStore> Store;
    LONG Word = 0;
    LoadedStore(Store, &Word);
    // Both tests are needed: when no store could be created, Word is still 0.
    if (!Store || Word != 0)
        return -1;
    bool Used[26] = {};
    int Wanting = 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        LONG Letter = DriveLetterOf(Server);
        // Counts drive maps with no letter or one up to C. Letters from D on are marked for maps
        // of every folder type, since those must not be given out either.
        if (Type == DriveMapFolderType && Letter <= 'C')
            Wanting++;
        else if (IsDriveLetter(Letter))
            Used[Letter - 'A'] = true;
        return true;
    });
    if (Wanting == 0)
        return 0;
    // Reached only when some map wants a letter, so a run with nothing to repair never locks the
    // store.
    LONG Locked = 0;
    if (FAILED(Store->Protect(&Locked)) || Locked != 0) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Protect failed (error %d)", Locked);
        return -1;
    }
    MarkDevices(Frame, Used);
    CppObjList<WStringProp> Backup;
    // A missing backup is no error: the list stays empty, BackupLetter finds nothing, and each map
    // gets the highest free letter.
    ReadDriveMapBackup(Backup);
    int Changed = 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        if (Type != DriveMapFolderType || DriveLetterOf(Server) > 'C')
            return true;
        // A letter below D is never kept: the map gets the letter the
        // backup of an earlier installation gave its server, when that is
        // free, else the highest free one.
        LvBstr Name, Address;
        Server->get_Name(Name.Put());
        Server->get_LumavaultAddress(Address.Put());
        WCHAR Letter = BackupLetter(Backup, Address.Get(), Used);
        if (Letter == 0)
            Letter = HighestFree(Used);
        if (Letter == 0) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Ran out of drive numbers for %s", Name.Get() != NULL ? Name.Get() : u"");
            return true;
        }
        // Marked at once for the maps that follow. With Z held by a device, no backup and nothing
        // else in use, two maps get Y and then X.
        Used[Letter - u'A'] = true;
        Server->put_ConnectionParam(ParamDriveLetter, Letter);
        Changed++;
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Re-assigned drive number %c to %s", Letter,
                         Name.Get() != NULL ? Name.Get() : u"");
        return true;
    });
    if (Changed > 0) {
        LONG Saved = 0;
        Store->Save(&Saved);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Save result %d", Saved);
    }
    LONG Unlocked = 0;
    // Comes after Save, so that the changed store is written while still locked, and runs as well
    // when no letter was free and nothing was saved.
    Store->Unprotect(&Unlocked);
    return Changed;
}

HRESULT ValidateServermapDriveAssignment(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"ValidateServermapDriveAssignment");
    DWORD Count = 0;
    RegistryKey Servers(HKEY_CURRENT_USER, ServersKey);
    // Count only tells whether there is a list at all. The loop below probes Server0 to Server255
    // regardless, so gaps in the numbering do not hide later entries.
    if (Servers.QueryValue(u"Count", &Count) != ERROR_SUCCESS || Count == 0)
        return S_OK;
    struct Entry {
        std::u16string Path;
        std::u16string Title;
        int Index;
        WCHAR Letter;
    };
    std::vector<Entry> Entries;
    for (int i = 0; i < ServerKeys; i++) {
        std::u16string Path = std::u16string(ServersKey) + u"\\Server";
        std::string Number = std::to_string(i);
        Path.append(Number.begin(), Number.end());
        RegistryKey Key(HKEY_CURRENT_USER, Path.c_str());
        WCHAR Title[129] = {};
        DWORD State = 0;
        if (Key.QueryString(u"Title", 129, Title) != ERROR_SUCCESS || Key.QueryValue(u"State", &State) != ERROR_SUCCESS)
            continue;
        // The letter is the top byte of State: 0x5A000001 gives 0x5A, which is Z.
        WCHAR Letter = (WCHAR)(State >> 24);
        Entries.push_back({Path, Title, i, Letter});
        if (IsDriveLetter(Letter))
            Frame->LogFormat(DRVUILOG_PROGRAM, u"SMAP%d: %s --> Drive %c", i, Title, Letter);
        else
            Frame->LogFormat(DRVUILOG_PROGRAM, u"SMAP%d: %s --> (INVALID OR NO DRIVE ASSIGNMENT)", i, Title);
    }
    bool Used[26] = {};
    int Invalid = 0;
    // Entries are judged in index order: the first one to name a letter keeps it and a later
    // duplicate loses its own. Letter 0 then marks an entry for the second pass.
    for (Entry& E : Entries) {
        // A letter a local device holds cannot become the map's drive.
        if (!IsDriveLetter(E.Letter) || Used[E.Letter - u'A'] || HeldByLocalDevice(E.Letter)) {
            E.Letter = 0;
            Invalid++;
        } else {
            Used[E.Letter - u'A'] = true;
        }
    }
    if (Invalid == 0) {
        Frame->LogText(DRVUILOG_PROGRAM, u"No conflict found in drive assignment.");
        return S_OK;
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Detected %d invalid drive assignment.", Invalid);
    // Only now, after the judging: devices include network connections, so marking them earlier
    // would reject a map for its own connected drive.
    MarkDevices(Frame, Used);
    HRESULT Result = S_OK;
    for (size_t i = 0; i < Entries.size(); i++) {
        Entry& E = Entries[i];
        if (E.Letter != 0)
            continue;
        WCHAR Letter = HighestFree(Used);
        if (Letter == 0) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"SMAP%d: %s --> (NO DRIVE NUMBER AVAILABLE)", (int)i, E.Title.c_str());
            Result = E_UNEXPECTED;
            // Goes on with the next entry, so that each map left without a letter is logged.
            continue;
        }
        Used[Letter - u'A'] = true;
        RegistryKey Key(HKEY_CURRENT_USER, E.Path.c_str());
        DWORD State = 0;
        if (Key.QueryValue(u"State", &State) != ERROR_SUCCESS)
            continue;
        Key.Close();
        // Replaces the top byte and keeps the other 24 bits: 0x00000001 with Y (0x59) becomes
        // 0x59000001.
        State = (State & 0xFFFFFF) | (DWORD)Letter << 24;
        HKEY Raw = NULL;
        LSTATUS Written = RegCreateKeyExW(HKEY_CURRENT_USER, E.Path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &Raw, NULL);
        if (Written == ERROR_SUCCESS) {
            Written = RegSetValueExW(Raw, u"State", 0, REG_DWORD, (const BYTE*)&State, sizeof State);
            RegCloseKey(Raw);
        }
        if (Written == ERROR_SUCCESS) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"SMAP%d: %s --> Drive %c (RE-ASSIGNED)", E.Index, E.Title.c_str(), Letter);
        } else {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"SMAP%d: %s --> Drive %c (RE-ASSIGNMENT FAILED %d)", E.Index,
                             E.Title.c_str(), Letter, (int)Written);
            Result = E_FAIL;
        }
    }
    return Result;
}

/*
 * Carries the driver's visibility entries to and from one XML file per server map. Loading sends a
 * file's entries to the driver when the file's address and user match the map; saving fetches the
 * entries back by position and rewrites the file. Both halves share m_loaded, the handles of maps
 * whose file was read or found absent. Saving skips other maps, so a file that could not be read
 * is not overwritten with an incomplete list. Loading therefore has to come before saving on the
 * same object.
 */
#include "console/handlevismaps.h"

#include "console/mrxman.h"
#include "console/networkdrive.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/xmlfile.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/safepath.h"
#include "support/texthelpers.h"

#include <cstring>

namespace {

constexpr ULONG VisMapLookup = MAPSELECT_HANDLE | 0x100000;
constexpr DWORD AnswerBytes = 728;
constexpr const WCHAR* FolderName = u"LVDriveHandleVisMaps";
struct ServerFacts {
    std::u16string Name;
    std::string Address;
    std::string User;
};

// Address and User are written on saving and compared on loading, so a change to their form makes
// existing files stop matching. A user handle of 7 gives "User-7".
ServerFacts FactsOf(IServer* Server)
{
    ServerFacts Facts;
    Facts.Name = GetServerMapName(Server);
    LvBstr Address;
    Server->get_LumavaultAddress(Address.Put());
    Facts.Address = Wide_ToUtf8(Address.Get() != NULL ? Address.Get() : u"");
    LONG User = 0;
    Server->get_UserHandle(&User);
    Facts.User = "User-" + std::to_string(User);
    return Facts;
}

std::u16string FolderPath()
{
    std::u16string Temp = TempFolderPath();
    // No separator is added here, so TempFolderPath has to end in a backslash.
    return Temp.empty() ? Temp : Temp + FolderName;
}

}

std::u16string HandleVisMaps::FilePath(const std::u16string& MapName)
{
    std::u16string Folder = FolderPath();
    if (Folder.empty())
        return Folder;
    std::u16string Name = u"HVMAP~" + MapName + u".xml";
    std::u16string Safe(Name.size() + 2, u'\0');
    if (!LocalName_SafeComponent(Name.c_str(), Safe.data(), (int)Safe.size()))
        return std::u16string();
    // The buffer is larger than the name; cutting it at the terminator keeps the padding zeros out
    // of the path.
    Safe.resize(wcslen(Safe.c_str()));
    return Folder + u"\\" + Safe;
}

HRESULT HandleVisMaps::SendHandleVisMapToDriver(MrxDevice& Device, ULONG MapHandle, const WCHAR* Object,
                                                const WCHAR* Name)
{
    size_t ObjectChars = wcslen(Object), NameChars = wcslen(Name);
    // A handle of exactly PLV_VISMAP_HANDLE_CHARS is refused too, so the zeroed field keeps at
    // least one terminating character.
    if (ObjectChars >= PLV_VISMAP_HANDLE_CHARS)
        return E_INVALIDARG;
    // The name goes in without a terminator and is counted in Size: 5 characters add 10 bytes to
    // the fixed part.
    std::vector<BYTE> Record(PLV_VISMAP_FIXED_SIZE + NameChars * sizeof(WCHAR));
    PlvHandleVisMap Head{};
    Head.Size = (ULONG)Record.size();
    m_frame->GetUserNameUpper(&Head.SysuserId);
    Head.MapHandle = MapHandle;
    memcpy(Head.ObjectHandle, Object, ObjectChars * sizeof(WCHAR));
    // Head is copied up to DisplayName only, since the name has a variable length and is placed
    // directly in the record.
    memcpy(Record.data(), &Head, offsetof(PlvHandleVisMap, DisplayName));
    memcpy(Record.data() + offsetof(PlvHandleVisMap, DisplayName), Name, NameChars * sizeof(WCHAR));
    ULONG Outcome = 0;
    HRESULT Result = Device.Call(IOCTL_PLVMRX_ADDVISMAP, Record.data(), (DWORD)Record.size(), &Outcome, sizeof Outcome);
    if (FAILED(Result))
        return Result;
    return Outcome == 0 ? S_FALSE : S_OK;
}

HRESULT HandleVisMaps::ReadHandleVisMaps(ULONG MapHandle, std::vector<HandleVisEntry>& Out)
{
    MrxDevice Device;
    PlvMapSelector Selector{};
    m_frame->GetUserNameUpper(&Selector.SysuserId);
    Selector.LookupFlags = VisMapLookup;
    Selector.Handle = MapHandle;
    ULONG Count = 0;
    // The count is asked for once and the entries are then fetched by position. A failed count
    // skips the loop and is returned.
    HRESULT Result = Device.Call(IOCTL_PLVMRX_COUNTVISMAPS, &Selector, sizeof Selector, &Count, sizeof Count);
    for (ULONG i = 0; SUCCEEDED(Result) && i < Count; i++) {
        Selector.StartPosition = (USHORT)i;
        // One spare character keeps the display name terminated.
        BYTE Answer[AnswerBytes + sizeof(WCHAR)] = {};
        Result = Device.Call(IOCTL_PLVMRX_GETVISMAP, &Selector, sizeof Selector, Answer, AnswerBytes);
        if (FAILED(Result))
            break;
        // The extra character terminates a handle that fills its whole field.
        WCHAR Handle[PLV_VISMAP_HANDLE_CHARS + 1] = {};
        memcpy(Handle, Answer + offsetof(PlvHandleVisMap, ObjectHandle), PLV_VISMAP_HANDLE_CHARS * sizeof(WCHAR));
        const WCHAR* Name = (const WCHAR*)(Answer + offsetof(PlvHandleVisMap, DisplayName));
        Out.push_back({Wide_ToUtf8(Handle), Wide_ToUtf8(Name)});
    }
    return Result;
}

HRESULT HandleVisMaps::LoadHandleVisMaps(IServer* Server)
{
    ServerFacts Facts = FactsOf(Server);
    std::u16string Path = FilePath(Facts.Name);
    if (Path.empty())
        return S_OK;
    std::string Text;
    HRESULT Result = ReadWholeFile(Path, Text);
    ULONG MapHandle = GetServerInstanceId(Server);
    // A map without a file yet has nothing to lose at shutdown.
    if (Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || Result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        m_loaded.insert(MapHandle);
    if (FAILED(Result))
        return Result;
    // The map is marked before the checks below, so a file written for another address or user is
    // replaced at the next save.
    m_loaded.insert(MapHandle);
    XmlSource Source(Text.data());
    XmlElementCollection Config;
    if (FAILED(Source.FindPath("hvmconfig", &Config)))
        return S_OK;
    if (XmlChildText(Config, "url") != Facts.Address || XmlChildText(Config, "user") != Facts.User)
        return S_OK;
    const XmlElement* List = XmlChild(Config, "vismaps");
    if (List == NULL)
        return S_OK;
    XmlElementCollection Entries;
    XmlChildren(List->Content, Entries);
    MrxDevice Device;
    Result = S_OK;
    for (int i = 0; i < Entries.GetCapacity(); i++) {
        XmlElement* Entry = NULL;
        if (Entries.GetAt(i, &Entry) != S_OK)
            continue;
        XmlElementCollection Parts;
        XmlChildren(Entry->Content, Parts);
        std::string Handle = XmlChildText(Parts, "handle"), Name = XmlChildText(Parts, "displayname");
        if (Handle.empty() || Name.empty())
            continue;
        // A failed send does not end the loop, and the result of a later entry takes its place.
        Result = SendHandleVisMapToDriver(Device, MapHandle, Utf8_ToWide(Handle).c_str(), Utf8_ToWide(Name).c_str());
    }
    return Result;
}

HRESULT HandleVisMaps::SaveHandleVisMaps()
{
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    LONG Word = 0;
    if (FAILED(Store->Load(&Word)) || Word != 0)
        return S_OK;
    HRESULT Result = S_OK;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        HRESULT Saved = SaveServerVisMaps(Server);
        // S_FALSE stands for a skipped map and must not hide the result of a map that was really
        // saved.
        if (Saved != S_FALSE)
            Result = Saved;
        return true;
    });
    return Result;
}

HRESULT HandleVisMaps::SaveServerVisMaps(IServer* Server)
{
    ULONG MapHandle = GetServerInstanceId(Server);
    if (m_loaded.count(MapHandle) == 0)
        return S_FALSE;
    std::vector<HandleVisEntry> Entries;
    // The driver is read before the file is touched, so a failure here leaves the previous file as
    // it was. An empty list is still written, which drops entries the driver no longer has.
    HRESULT Result = ReadHandleVisMaps(MapHandle, Entries);
    if (FAILED(Result))
        return Result;
    ServerFacts Facts = FactsOf(Server);
    std::u16string Folder = FolderPath(), Path = FilePath(Facts.Name);
    // An existing folder is the normal case after the first save, so that error is accepted.
    if (Path.empty() || (!CreateDirectoryW(Folder.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS))
        return E_FAIL;
    std::string Text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<hvmconfig>\n";
    Text += "<smap>" + XmlCData(Wide_ToUtf8(Facts.Name)) + "</smap>\n";
    Text += "<url>" + XmlCData(Facts.Address) + "</url>\n";
    Text += "<user>" + Facts.User + "</user>\n<vismaps>\n";
    for (const HandleVisEntry& E : Entries)
        Text += "<vismap><handle>" + E.Handle + "</handle><displayname>" + XmlCData(E.DisplayName) +
                "</displayname></vismap>\n";
    Text += "</vismaps>\n</hvmconfig>\n";
    return WriteWholeFile(Path, Text);
}

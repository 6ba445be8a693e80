// The search-connector description files (searchconnectors.h).
#include "console/searchconnectors.h"

#include "console/moreplaces.h"
#include "console/networkdrive.h"
#include "support/productkeys.h"
#include "console/searchrss.h"

#include "shell/namespace.h"

#include "support/fileutil.h"
#include "support/narrowstring.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <string>
#include <vector>

namespace {

// Creates and removes the files that let Explorer search a server map through the console's port.
// Setup fills placeholders in an installed template, writes the result to the user's Searches
// folder and records its path in the registry under the map's name. The two removal functions read
// those records back, delete the files and then drop the records. The registry data is not taken
// at its word: a path is checked against the folder and extension before anything is deleted.
const WCHAR TemplateName[] = u"PLV-SearchConnector-ms.xml";
const WCHAR RecordKey[] = u"Software\\Pelam\\LumavaultDrive\\Install\\SearchConnectors";
const WCHAR ConnectorExtension[] = u".searchconnector-ms";
constexpr DWORD DefaultPort = 8088;
constexpr DWORD MaxRecords = 100;

// Appends to out, which must come in empty for the byte-order mark to be found at its start. The
// text handed back is without a mark, and a UTF-16 file is converted to UTF-8.
HRESULT ReadFileText(const WCHAR* path, std::string& out)
{
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    char Buffer[4096];
    DWORD Read = 0;
    BOOL Ok;
    while ((Ok = ReadFile(File, Buffer, sizeof Buffer, &Read, NULL)) && Read > 0)
        out.append(Buffer, Read);
    // Taken before CloseHandle, which could change the last error. The loop also ends normally at
    // the end of the file, where the read succeeds with 0 bytes.
    DWORD Error = Ok ? 0 : GetLastError();
    CloseHandle(File);
    if (Error != 0)
        return HRESULT_FROM_WIN32(Error);
    // A UTF-16 template with its byte-order mark is taken too.
    if (out.size() >= 2 && (BYTE)out[0] == 0xFF && (BYTE)out[1] == 0xFE)
        out = Wide_ToUtf8(std::u16string((const char16_t*)(out.data() + 2), (out.size() - 2) / 2));
    else if (out.size() >= 3 && out.compare(0, 3, "\xEF\xBB\xBF") == 0)
        out.erase(0, 3);
    return S_OK;
}

HRESULT WriteFileText(const WCHAR* path, const std::string& text)
{
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD Written = 0;
    BOOL Ok = WriteFile(File, text.data(), (DWORD)text.size(), &Written, NULL) && Written == text.size();
    DWORD Error = Ok ? 0 : GetLastError();
    CloseHandle(File);
    // A short write that left no error code becomes ERROR_WRITE_FAULT, so S_OK means that all
    // bytes were written.
    return Ok ? S_OK : HRESULT_FROM_WIN32(Error != 0 ? Error : ERROR_WRITE_FAULT);
}

// Creates the folder if the user has none yet. The path is copied to out because the shell's
// buffer has to be freed here.
HRESULT SearchesFolder(std::u16string& out)
{
    LPWSTR Path = NULL;
    HRESULT Hr = SHGetKnownFolderPath(FOLDERID_SavedSearches, KF_FLAG_CREATE, NULL, &Path);
    if (FAILED(Hr))
        return Hr;
    out = Path;
    CoTaskMemFree(Path);
    return S_OK;
}

// Whether a recorded path may be deleted: a connector file directly in
// the user's Searches folder, nothing else a changed record could name.
BOOL IsOwnConnectorFile(const std::u16string& path)
{
    std::u16string Folder;
    if (FAILED(SearchesFolder(Folder)))
        return FALSE;
    // The folder part cut from the path below has no trailing backslash, so the folder must have
    // none either for the two to compare equal.
    while (!Folder.empty() && Folder.back() == u'\\')
        Folder.pop_back();
    size_t Slash = path.rfind(u'\\');
    size_t Extension = std::char_traits<char16_t>::length(ConnectorExtension);
    // The extension has 19 characters, so a file name of 19 or fewer has nothing in front of it
    // and is turned down.
    if (Slash == std::u16string::npos || path.size() - Slash - 1 <= Extension)
        return FALSE;
    // The whole folder part must match, which rules out files in subfolders. Case is ignored, as
    // it is in Windows file names.
    return _wcsicmp(path.substr(0, Slash).c_str(), Folder.c_str()) == 0 &&
           _wcsicmp(path.c_str() + path.size() - Extension, ConnectorExtension) == 0;
}

// Deletes a recorded file: TRUE when it is gone (or never was one of ours
// to delete: the record is dropped either way), with *error the failure.
BOOL DropRecordedFile(const std::u16string& path, DWORD* error)
{
    if (Path_IsRoot(path.c_str()) || !File_Exists(path.c_str()) || !IsOwnConnectorFile(path))
        return TRUE;
    // *error is written just when the deletion fails; callers set it to 0 beforehand.
    if (DeleteFileW(path.c_str()))
        return TRUE;
    *error = GetLastError();
    return FALSE;
}

// One registry value: its name is the server map's name, its data the full path of the file made
// for it.
struct Record {
    std::u16string Name;
    std::u16string Path;
};

// The recorded values of any name length; at most MaxRecords.
std::vector<Record> ReadRecords(HKEY key)
{
    std::vector<Record> Records;
    std::vector<WCHAR> Name(80);
    std::vector<BYTE> Data(520);
    for (DWORD Index = 0; Index < MaxRecords;) {
        // Two bytes of the buffer are held back for the terminator added below: of 520 bytes, 518
        // are offered, and the zeros land at 518 and 519 at the latest.
        DWORD NameSize = (DWORD)Name.size(), DataSize = (DWORD)Data.size() - sizeof(WCHAR), Type = 0;
        LSTATUS Status = RegEnumValueW(key, Index, Name.data(), &NameSize, NULL, &Type, Data.data(), &DataSize);
        if (Status == ERROR_MORE_DATA) {
            // Both buffers double and the same index is read again. The name buffer grows from 80
            // up to 20480 characters; the next doubling passes the limit and ends the listing with
            // what was gathered so far.
            Name.resize(Name.size() * 2);
            Data.resize(Data.size() * 2);
            if (Name.size() > 32768)
                break;
            continue;
        }
        if (Status != ERROR_SUCCESS)
            break;
        // Moves on before the type check, so a value of another type is passed over instead of
        // being read forever. Such values count towards MaxRecords too.
        Index++;
        if (Type != REG_SZ)
            continue;
        Data[DataSize] = Data[DataSize + 1] = 0;
        // The stored data normally includes its terminator; going through c_str ends the path at
        // the first null.
        Records.push_back({std::u16string(Name.data(), NameSize),
                           std::u16string((const WCHAR*)Data.data(), DataSize / sizeof(WCHAR)).c_str()});
    }
    return Records;
}

}  // namespace

DWORD ReadSearchPort() { return PreferencesKey(u"Search").QueryDword(u"Port", DefaultPort); }

// Works out the target path, then fills the template and writes the file, and records it last. A
// missing data folder and a missing template give the same error, and path is left untouched in
// both cases.
HRESULT SetupSearchConnectorPerServer(ProtoFrame* frame, IServer* server, WCHAR* path)
{
    frame->LogText(DRVUILOG_PROGRAM, u"SetupSearchConnectorPerServer");
    std::u16string Folder;
    HRESULT Hr = SearchesFolder(Folder);
    if (FAILED(Hr))
        return Hr;
    frame->LogFormat(DRVUILOG_PROGRAM, u"Destination: %s", Folder.c_str());
    WString Data;
    if (!frame->GetDataFolder(Data) || Data.GetText() == NULL)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::u16string Template = Data.GetText();
    if (!Template.empty() && Template.back() != u'\\')
        Template += u'\\';
    Template += TemplateName;
    if (!File_Exists(Template.c_str()))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The map's name stays one file-name component.
    std::u16string Name = GetServerMapName(server);
    std::u16string Connector = Folder;
    if (Connector.empty() || Connector.back() != u'\\')
        Connector += u'\\';
    // A map called Sales gives "Lumavault on Sales.searchconnector-ms". The cleaned name serves
    // the file alone; the template text and the registry record use the name as the map has it.
    Connector += u"Lumavault on " + CleanComponent(Name) + ConnectorExtension;
    if (path != NULL) {
        // The caller's buffer holds 260 characters, so a longer path is cut to 259 and a null. It
        // is filled before the check for an existing file, so that S_FALSE also comes with the
        // path.
        size_t Kept = Connector.size() < MAX_PATH ? Connector.size() : MAX_PATH - 1;
        memcpy(path, Connector.data(), Kept * sizeof(WCHAR));
        path[Kept] = 0;
    }
    // An existing file is kept as it is, including the port written into it earlier, and no record
    // is made for it here.
    if (File_Exists(Connector.c_str()))
        return S_FALSE;
    std::string Text;
    Hr = ReadFileText(Template.c_str(), Text);
    if (SUCCEEDED(Hr)) {
        std::string NameText = Wide_ToUtf8(Name);
        AString Filled;
        // Names are escaped because they go into XML. For a map called Sales the share becomes
        // \Sales\Home before escaping. A failure in any of these steps is reported as
        // E_OUTOFMEMORY and no file is written.
        if (!Filled.AssignN(Text.data(), (int)Text.size()) ||
            !Filled.ReplacePattern("__PlvSearchServerName__", RssEscaped(NameText).c_str()) ||
            !Filled.ReplacePattern("__PlvSearchServerShare__", RssEscaped("\\" + NameText + "\\Home").c_str()) ||
            !Filled.ReplacePattern("__PlvSearchDomain__",
                                   ("http://localhost:" + std::to_string(ReadSearchPort())).c_str()))
            Hr = E_OUTOFMEMORY;
        else
            Hr = WriteFileText(Connector.c_str(), std::string(Filled.GetText(), Filled.GetByteLength()));
    }
    // The record is what lets the removal functions find the file later, so it is made once the
    // file exists. A registry failure does not change the returned result.
    if (SUCCEEDED(Hr)) {
        HKEY Key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, RecordKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &Key, NULL) ==
            ERROR_SUCCESS) {
            // The size is in bytes and includes the terminator: a path of 40 characters is stored
            // as 82 bytes.
            RegSetValueExW(Key, Name.c_str(), 0, REG_SZ, (const BYTE*)Connector.c_str(),
                           (DWORD)((Connector.size() + 1) * sizeof(WCHAR)));
            RegCloseKey(Key);
        }
    }
    frame->LogFormat(DRVUILOG_PROGRAM, u"CopyFile for PLV-SearchConnector-ms.xml: HR=%X, Path=%s", Hr,
                     Connector.c_str());
    return Hr;
}

int RemoveSearchConnectorPerServer(IServer* server)
{
    std::u16string Name = GetServerMapName(server);
    HKEY Key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RecordKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &Key) != ERROR_SUCCESS)
        return 0;
    int Result = 0;
    // ReadRecords returns copies, so deleting a value inside the loop cannot shift the listing.
    for (const Record& R : ReadRecords(Key)) {
        if (R.Name != Name)
            continue;
        DWORD Error = 0;
        // If the file could not be deleted, its record stays and a later call can try again.
        if (DropRecordedFile(R.Path, &Error)) {
            RegDeleteValueW(Key, R.Name.c_str());
            Result = 1;
        }
        break;
    }
    RegCloseKey(Key);
    return Result;
}

DWORD RemoveSearchConnectors()
{
    HKEY Key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RecordKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &Key) != ERROR_SUCCESS)
        return ERROR_PATH_NOT_FOUND;
    // Success in deleting leaves this value standing, so a caller cannot tell from it whether
    // there were records at all. Just a failed deletion replaces it, and the loop still goes on to
    // the remaining files.
    DWORD Result = ERROR_PATH_NOT_FOUND;
    for (const Record& R : ReadRecords(Key)) {
        DWORD Error = 0;
        if (DropRecordedFile(R.Path, &Error))
            RegDeleteValueW(Key, R.Name.c_str());
        else
            Result = Error;
    }
    RegCloseKey(Key);
    return Result;
}

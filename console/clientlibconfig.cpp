/*
 * Sets up the client library's registry values and folders for the current user.
 * ConfigLVClientLibraryPerUser builds a Configuration for one call, and Run decides which of two
 * steps are due: CopyLocations, which copies the machine's paths to the user's keys, and
 * MakeFolders, which creates the client folders. A quick run lets Check decide from what is on
 * disk; a full run copies in any case and asks an installer option about the folders.
 * CopyLocations comes first, and its failure ends the run before any folder is made by
 * MakeFolders. Most steps report both to the frame's log and to the optional logger.
 */
#include "console/clientlibconfig.h"

#include "console/configvalues.h"

#include "support/comerror.h"
#include "support/fileutil.h"
#include "support/regkey.h"
#include "support/rootpath.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

namespace {

// The client's paths are kept twice, in this key and in its parent ClientLocation. The log texts
// with "32" or "86" mean the parent key.
const WCHAR ClientLocation64[] = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
const WCHAR ClientLocation[] = u"Software\\Pelam\\Lumavault Client\\Location";
const WCHAR ClientSupportSettings[] = u"Software\\Pelam\\Lumavault Client\\LVSUP\\Settings";
const WCHAR ClientSettings[] = u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings";
const WCHAR ClientRootFolder[] = u"Software\\Pelam\\Lumavault Client\\LVKVT\\RootFolder";
const WCHAR InstallerOptions[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";
const WCHAR CommonNetwork[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";

// Without its trailing backslash, unless it is a root.
std::u16string WithoutSlash(std::u16string Path)
{
    // "D:\Data\" becomes "D:\Data", but "D:\" stays, since "D:" alone would mean the current
    // folder of that drive.
    if (!Path.empty() && Path.back() == u'\\' && !IsRootPath(Path.c_str()))
        Path.pop_back();
    return Path;
}

class Configuration {
public:
    Configuration(ProtoFrame* Frame, ProtoEventLogger* Logger, ClientLibraryFolders* Folders)
        : m_frame(Frame), m_logger(Logger), m_folders(Folders)
    {
    }

    HRESULT Run(BOOL Quick);

private:
    // Must stay a real function: several callers do their registry write inside the argument list,
    // and arguments are evaluated even when there is no logger. A macro that skipped them would
    // skip the writes.
    template <typename... Arguments> void Log(const char* Format, Arguments... Values)
    {
        if (m_logger != nullptr)
            m_logger->WriteFormat(Format, Values...);
    }
    static std::string Utf8(const std::u16string& Text) { return Wide_ToUtf8(Text.c_str()); }

    // Quick run: FALSE when "LVDrive" is missing. Sets what the rest needs.
    BOOL Check(BOOL& FoldersDue, BOOL& LocationsDue);
    // Used by a quick run when the home folder exists but the registered UserHome is missing or
    // names another path.
    void Reregister(const std::u16string& Home);
    HRESULT CopyLocations();
    void MakeFolders();
    // A client folder below the home: made, written to both location keys.
    void MakeClientFolder(const std::u16string& Path, const WCHAR* Name, const char* Label);

    ProtoFrame* m_frame;
    ProtoEventLogger* m_logger;
    ClientLibraryFolders* m_folders;
};

// Home has to come first in the table, because ConfigValue_MakeFolder creates one level only and
// the other rows lie below it. A failed step is logged and the loop goes on, so one bad folder
// does not stop the rest.
void Configuration::Reregister(const std::u16string& Home)
{
    struct Folder {
        const WCHAR* Suffix;
        const WCHAR* Name;
        const WCHAR* Label;
    };
    const Folder Folders[] = {{u"", u"UserHome", u"USERHOME"},
                              {u"\\Work", u"Work", u"USERWORK"},
                              {u"\\Cache", u"Cache", u"USERCACHE"},
                              {u"\\Logs", u"Logs", u"USERLOGS"}};
    for (const Folder& F : Folders) {
        std::u16string Path = Home + F.Suffix;
        DWORD Made = ConfigValue_MakeFolder(Path);
        LSTATUS Result = ConfigValue_WriteText(ClientLocation, F.Name, Path);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Re-register %s: RES=%d (CreateDir=%d)", F.Label, Result, Made);
        Result = ConfigValue_WriteText(ClientLocation64, F.Name, Path);
        if (F.Suffix[0] == 0)
            m_frame->LogFormat(DRVUILOG_PROGRAM, u"Re-register %s\\X64: RES=%d (CreateDir=%d)", F.Label, Result, Made);
        else
            m_frame->LogFormat(DRVUILOG_PROGRAM, u"Re-register %s\\X64: RES=%d", F.Label, Result);
    }
}

// On TRUE, LocationsDue has been set either way, while FoldersDue is only ever raised, so the
// caller must start it at FALSE. On FALSE both are untouched.
BOOL Configuration::Check(BOOL& FoldersDue, BOOL& LocationsDue)
{
    std::u16string Drive;
    LSTATUS Result = ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, u"LVDrive", Drive);
    if (Result != ERROR_SUCCESS) {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"USERHOME folder not found: RES=%d", Result);
        return FALSE;
    }
    std::u16string Home = Drive + u"\\LVClient";
    if (ConfigValue_FolderPresent(Home)) {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"USERHOME folder OK: '%s'", Home.c_str());
        std::u16string Registered;
        // Compared without case, as Windows paths are, so a mere difference in case causes no
        // rewrite.
        if (ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, u"UserHome", Registered) != ERROR_SUCCESS ||
            _wcsicmp(Registered.c_str(), Home.c_str()) != 0)
            Reregister(Home);
    } else {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"USERHOME folder not found: '%s'", Home.c_str());
        FoldersDue = TRUE;
    }
    std::u16string Programs, Data;
    // The results can be ignored: a failed read leaves the path empty, and
    // ConfigValue_FolderPresent answers FALSE for an empty path.
    ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, u"Programs", Programs);
    ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, u"Data", Data);
    BOOL ProgramsPresent = ConfigValue_FolderPresent(Programs), DataPresent = ConfigValue_FolderPresent(Data);
    m_frame->LogFormat(DRVUILOG_PROGRAM, ProgramsPresent ? u"PROGRAM folder OK: '%s'" : u"PROGRAM folder not found: '%s'",
                       Programs.c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, DataPresent ? u"DATA folder OK: '%s'" : u"DATA folder not found: '%s'",
                       Data.c_str());
    // One missing folder is enough to have both locations copied again.
    LocationsDue = !(ProgramsPresent && DataPresent);
    return TRUE;
}

// Both Programs values are required, Data is not: a failed read of Data is logged and passed over.
// E_FAIL undoes nothing, so if only the last Programs read fails, the first Programs and Data are
// already copied.
HRESULT Configuration::CopyLocations()
{
    std::u16string Programs;
    LSTATUS Result = ConfigValue_ReadPath(HKEY_LOCAL_MACHINE, ClientLocation64, u"Programs", Programs);
    Log("RegRead(HKLM Programs): %d; '%s'\n", (int)Result, Utf8(Programs).c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegRead for HKLM Programs: RES=%d", Result);
    if (Result != ERROR_SUCCESS)
        return E_FAIL;
    Programs = WithoutSlash(Programs);
    Result = ConfigValue_WriteText(ClientLocation64, u"Programs", Programs);
    Log("RegWrite(HKCU Programs): %d\n", (int)Result);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegWrite for HKCU Programs: RES=%d", Result);
    if (Result == ERROR_SUCCESS) {
        std::u16string Cryptor = Programs + (Programs.back() == u'\\' ? u"" : u"\\") + u"CipherKit.dll";
        // This is the result logged when CipherKit.dll is not in the programs folder; UseCryptor
        // is then left as it was.
        LSTATUS Written = ERROR_FILE_NOT_FOUND;
        if (File_Exists(Cryptor.c_str()))
            Written = ConfigValue_WriteNumber(ClientSupportSettings, u"UseCryptor", 1);
        Log("RegWrite(UseCryptor): %d; '%s'\n", (int)Written, Utf8(Cryptor).c_str());
    }
    std::u16string Data;
    Result = ConfigValue_ReadPath(HKEY_LOCAL_MACHINE, ClientLocation64, u"Data", Data);
    Log("RegRead(HKLM Data): %d; '%s'\n", (int)Result, Utf8(Data).c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegRead for HKLM Data: RES=%d", Result);
    if (Result == ERROR_SUCCESS) {
        Data = WithoutSlash(Data);
        Result = ConfigValue_WriteText(ClientLocation64, u"Data", Data);
        Log("RegWrite(HKCU Data): %d\n", (int)Result);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegWrite for HKCU Data: RES=%d, Path=%s", Result, Data.c_str());
        // The write to the second key happens inside the call and does not depend on the logger or
        // on the write before it.
        Log("RegWrite(HKCU32 Data): %d\n", (int)ConfigValue_WriteText(ClientLocation, u"Data", Data));
    }
    std::u16string Programs32;
    Result = ConfigValue_ReadPath(HKEY_LOCAL_MACHINE, ClientLocation, u"Programs", Programs32);
    Log("RegRead(HKLM32 Programs): %d; '%s'\n", (int)Result, Utf8(Programs32).c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegRead for HKLM Programs86: RES=%d", Result);
    if (Result != ERROR_SUCCESS)
        return E_FAIL;
    // A failed write is only logged; from here on the answer is S_OK.
    Result = ConfigValue_WriteText(ClientLocation, u"Programs", WithoutSlash(Programs32));
    Log("RegWrite(HKCU32 Programs): %d\n", (int)Result);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegWrite for HKCU Programs86: RES=%d", Result);
    return S_OK;
}

// Name is both the registry value and the key for the special cases below; Label serves the logger
// only. The folder's creation result is not kept, but the logged attributes show whether the path
// exists.
void Configuration::MakeClientFolder(const std::u16string& Path, const WCHAR* Name, const char* Label)
{
    ConfigValue_MakeFolder(Path);
    LSTATUS Result = ConfigValue_WriteText(ClientLocation64, Name, Path);
    // After a failed write the disk is not asked, and the log shows 0xFFFFFFFF.
    DWORD Attributes = Result == ERROR_SUCCESS ? GetFileAttributesW(Path.c_str()) : INVALID_FILE_ATTRIBUTES;
    Log("RegWrite(HKCU %s): %d; '%s'; 0x%X\n", Label, (int)Result, Utf8(Path).c_str(), (unsigned)Attributes);
    WString Trace;
    // Formatted in two passes: the first inserts Name and turns each %% into %, so "Work" gives
    // "RegWrite for HKCU Work: RES=%d, Path=%s (Attributes=%X)", which LogFormat then fills. Name
    // must therefore contain no percent sign.
    Trace.Format(u"RegWrite for HKCU %s: RES=%%d, Path=%%s (Attributes=%%X)", Name);
    m_frame->LogFormat(DRVUILOG_PROGRAM, Trace.GetText(), Result, Path.c_str(), Attributes);
    // Filled only here, so a run that makes no folders leaves the caller's structure untouched.
    // Logs has no member in it.
    if (m_folders != nullptr && Result == ERROR_SUCCESS) {
        if (wcscmp(Name, u"Work") == 0)
            m_folders->Work = Path;
        else if (wcscmp(Name, u"Cache") == 0)
            m_folders->Cache = Path;
    }
    // The private log folder is switched on only once its path is registered.
    if (Result == ERROR_SUCCESS && wcscmp(Name, u"Logs") == 0)
        ConfigValue_WriteNumber(ClientSupportSettings, u"PrivateLogDir", 1);
    Log("RegWrite(HKCU32 %s): %d\n", Label, (int)ConfigValue_WriteText(ClientLocation, Name, Path));
}

void Configuration::MakeFolders()
{
    std::u16string Drive;
    // Without "LVDrive" there is no place for the folders. Run is not told, so a full run still
    // ends with S_OK.
    if (ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, u"LVDrive", Drive) != ERROR_SUCCESS)
        return;
    Log("RegRead(HKCU LVDrive): '%s'\n", Utf8(Drive).c_str());
    std::u16string Home = WithoutSlash(Drive);
    // Only a root still ends in a backslash here: "D:\" gives "D:\LVClient" and "D:\Vault\" gives
    // "D:\Vault\LVClient".
    if (Home.empty() || Home.back() != u'\\')
        Home += u'\\';
    Home += u"LVClient";
    // The home must exist before the three folders below it can be created.
    DWORD Made = ConfigValue_MakeFolder(Home);
    if (Made == 0)
        Log("CreateDirectory succeeded: '%s'\n", Utf8(Home).c_str());
    else
        Log("CreateDirectory failed: %d; '%s'\n", (int)Made, Utf8(Home).c_str());
    Log("RegWrite(HKCU UserHome): %d; '%s'\n", (int)ConfigValue_WriteText(ClientLocation64, u"UserHome", Home),
        Utf8(Home).c_str());
    Log("RegWrite(HKCU32 UserHome): %d\n", (int)ConfigValue_WriteText(ClientLocation, u"UserHome", Home));
    MakeClientFolder(Home + u"\\Work", u"Work", "Work");
    MakeClientFolder(Home + u"\\Cache", u"Cache", "Cache");
    MakeClientFolder(Home + u"\\Logs", u"Logs", "Logs");
}

HRESULT Configuration::Run(BOOL Quick)
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"ConfigLVClientLibraryPerUser");
    if (m_logger != nullptr)
        m_logger->WriteLine("ConfigLVClientLibraryPerUser");
    // These starting values suit a full run, which copies the locations in any case.
    BOOL FoldersDue = FALSE, LocationsDue = TRUE;
    if (Quick) {
        if (!Check(FoldersDue, LocationsDue))
            return E_UNEXPECTED;
    } else {
        DWORD Update = 0;
        // A missing option counts like 0 and the folders are made; any other value skips them.
        if (RegistryKey(HKEY_LOCAL_MACHINE, InstallerOptions).QueryValue(u"LVClientUpdate", &Update) ==
            ERROR_SUCCESS) {
            Log("LVClientUpdate: %d\n", (int)Update);
            FoldersDue = Update == 0;
        } else {
            FoldersDue = TRUE;
        }
    }
    if (LocationsDue)
        LV_RETURN_IF_FAILED(CopyLocations());
    if (FoldersDue)
        MakeFolders();
    if (!Quick) {
        std::u16string Tag;
        // Without a machine value the user's own LangTag stays, whereas LogonMode is reset to 0 by
        // each full run that gets this far.
        if (ConfigValue_ReadPath(HKEY_LOCAL_MACHINE, CommonNetwork, u"LangTag", Tag) == ERROR_SUCCESS)
            ConfigValue_WriteText(ClientSettings, u"LangTag", Tag);
        ConfigValue_WriteNumber(ClientRootFolder, u"LogonMode", 0);
    }
    return S_OK;
}

}

HRESULT ConfigLVClientLibraryPerUser(ProtoFrame* Frame, ProtoEventLogger* Logger, BOOL Quick,
                                     ClientLibraryFolders* Folders)
{
    return Configuration(Frame, Logger, Folders).Run(Quick);
}

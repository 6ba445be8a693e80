// LVEdit: a document opened for editing in its desktop application through
// its copy in the drive's web checkout folder, which the redirector
// presents on the mapped drive of the document's server.
#include "items/itemfields.h"
#include "items/itembinding.h"
#include "items/itemedit.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/itemtexts.h"

#include "shell/shell.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

#include "crt/crt.h"

#include <string>

namespace {

constexpr LONG FindByInstanceWithFlags = (LONG)0x80000020;
constexpr LONG ServerOptNetworkName = 0x800000;
constexpr LONG DriveLetterParam = 31;
constexpr LONG LVOSTR_E_NOSTORE = -102;
const WCHAR WebCheckoutFolder[] = u"(Web-Auschecken)";
const WCHAR WebCheckoutSettingsPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\WebCheckout";
const WCHAR RedirectorParametersPath[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";

// Types the shell would run as a program or script rather than open in an
// editor: a document from the server never starts one.
const WCHAR* const RunnableTypes[] = {
    u".exe", u".com", u".bat", u".cmd", u".js",   u".jse", u".vbs", u".vbe", u".wsf", u".wsh", u".ps1",
    u".psm1", u".psd1", u".msi", u".msp", u".mst", u".scr", u".pif", u".lnk", u".cpl", u".hta", u".jar",
    u".reg", u".inf", u".scf", u".url", u".application", u".gadget", u".msc", u".vb", u".ws", u".sct",
};

// The extension of the last path element: from its last ".", none when
// that is all or holds a blank.
std::u16string ExtensionOf(const std::u16string& path)
{
    size_t Slash = path.find_last_of(u"\\/");
    std::u16string Last = Slash == std::u16string::npos ? path : path.substr(Slash + 1);
    size_t Dot = Last.rfind(u'.');
    if (Dot == std::u16string::npos)
        return {};
    std::u16string Extension = Last.substr(Dot);
    if (Extension.size() < 2 || Extension.find(u' ') != std::u16string::npos)
        return {};
    return Extension;
}

std::u16string DefaultValue(HKEY root, const std::u16string& path)
{
    RegistryKey Key(root, path.c_str());
    WCHAR Buffer[MAX_PATH] = {};
    if (Key.QueryString(NULL, MAX_PATH, Buffer) != ERROR_SUCCESS)
        return {};
    return Buffer;
}

// 1 with a non-empty edit command, 0 with an empty one, -1 without one.
int EditCommand(const std::u16string& progId)
{
    std::u16string Path = progId + u"\\shell\\edit\\command";
    RegistryKey Key(HKEY_CLASSES_ROOT, Path.c_str());
    WCHAR Buffer[MAX_PATH] = {};
    LSTATUS Error = Key.QueryString(NULL, MAX_PATH, Buffer);
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND)
        return -1;
    if (Error != ERROR_SUCCESS)
        return Key.QueryValue(NULL, NULL) == ERROR_SUCCESS ? 0 : -1;
    return Buffer[0] != 0 ? 1 : 0;
}

bool ForcedToEdit(const std::u16string& extension)
{
    WCHAR Forced[257] = {};
    RegistryKey Settings(HKEY_LOCAL_MACHINE, WebCheckoutSettingsPath);
    if (Settings.QueryString(u"ForceEditVerb", 257, Forced) != ERROR_SUCCESS)
        return false;
    std::u16string List = Forced;
    size_t Start = 0;
    while (Start <= List.size()) {
        size_t End = List.find(u';', Start);
        std::u16string Entry = List.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
        if (!Entry.empty() && _wcsicmp(Entry.c_str(), extension.c_str()) == 0)
            return true;
        if (End == std::u16string::npos)
            break;
        Start = End + 1;
    }
    return false;
}

HRESULT Refuse(CItemObj* item, LONG status, UINT textId, LONG* out)
{
    ReportError(item, status, ItemCaptionEdit, textId);
    *out = status;
    return S_FALSE;
}

// The map's Server object of the item from the store.
LONG FindServer(CItemObj* item, IDispatch** server)
{
    *server = NULL;
    LvComPtr<IDispatch> Store;
    LONG Error = 0;
    if (FAILED(LvOpenServerMapStore(Store.Put(), item, &Error)) || !Store)
        return LVOSTR_E_NOSTORE;
    VARIANT Id, Flags;
    VariantInit(&Id);
    Id.vt = VT_I4;
    Id.lVal = item->m_serverMapId;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = FindByInstanceWithFlags;
    HRESULT Hr = Dispatch_CallForObject(Store.Get(), u"Find", {Id, Flags}, server);
    Store.Reset();
    if (Hr != S_OK || *server == NULL) {
        if (*server != NULL)
            (*server)->Release();
        *server = NULL;
        return LVOSTR_E_BADSEL;
    }
    return 0;
}

LONG NumberOf(IDispatch* server, const WCHAR* name)
{
    LvVariant Value;
    LONG Number = 0;
    if (SUCCEEDED(Dispatch_GetProperty(server, name, VT_I4, Value.Put())) && Value.Get()->vt == VT_I4)
        Number = Value.Get()->lVal;
    return Number;
}

void PutNumber(IDispatch* server, const WCHAR* name, LONG number)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = number;
    Dispatch_PutProperty(server, name, Value);
}

}  // namespace

bool LvIsRunnableType(const WCHAR* path)
{
    std::u16string Name = path != NULL ? path : u"";
    // The shell drops trailing dots and blanks: "a.exe." runs as "a.exe".
    while (!Name.empty() && (Name.back() == u'.' || Name.back() == u' '))
        Name.pop_back();
    size_t Slash = Name.find_last_of(u"\\/");
    std::u16string Last = Slash == std::u16string::npos ? Name : Name.substr(Slash + 1);
    size_t Dot = Last.rfind(u'.');
    if (Dot == std::u16string::npos)
        return false;
    std::u16string Extension = Last.substr(Dot);
    for (const WCHAR* Runnable : RunnableTypes)
        if (_wcsicmp(Extension.c_str(), Runnable) == 0)
            return true;
    return false;
}

int LvHasEditVerb(const WCHAR* path)
{
    std::u16string Extension = ExtensionOf(path != NULL ? path : u"");
    if (Extension.empty())
        return 0;
    {
        // The key keeps the path it is given, not a copy.
        std::u16string ChoicePath =
            u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + Extension + u"\\UserChoice";
        RegistryKey User(HKEY_CURRENT_USER, ChoicePath.c_str());
        WCHAR ProgId[MAX_PATH] = {};
        if (User.QueryString(u"ProgID", MAX_PATH, ProgId) == ERROR_SUCCESS && ProgId[0] != 0 &&
            EditCommand(ProgId) == 1)
            return 1;
    }
    std::u16string ProgId = DefaultValue(HKEY_CLASSES_ROOT, Extension);
    if (ProgId.empty())
        return 0;
    int Command = EditCommand(ProgId);
    if (Command >= 0)
        return Command;
    return ForcedToEdit(Extension) ? 1 : 0;
}

int LvOpenForEditing(const WCHAR* path, DWORD* error)
{
    SHELLEXECUTEINFOW Info = {};
    Info.cbSize = sizeof Info;
    Info.fMask = SEE_MASK_NOCLOSEPROCESS;
    Info.lpVerb = LvHasEditVerb(path) ? u"edit" : u"open";
    Info.lpFile = path;
    Info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&Info)) {
        *error = GetLastError();
        return 1;
    }
    if (Info.hProcess != NULL)
        CloseHandle(Info.hProcess);
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path, NULL);
    *error = 0;
    return 0;
}

HRESULT CItemObj::LVEdit(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    *pRes = 0;
    RegistryKey Parameters(HKEY_LOCAL_MACHINE, RedirectorParametersPath);
    if (Parameters.QueryDword(u"WebCheckoutsFolder", 0) == 0)
        return Refuse(this, LVOSTR_E_PLUGIN, ItemTextNoMonitorLibrary, pRes);
    WString Local;
    if (LvItemNumber(this, &CItemObj::get_BaseTypeNum) != 3)
        return Refuse(this, LVOSTR_E_BADPARAM, ItemTextBadObjectFormat, pRes);
    if (GetStringProp(this, ItemPropName, Local) != 0)
        return Refuse(this, LVOSTR_E_BADPARAM, ItemTextBadFile, pRes);
    if (m_serverMapId == 0)
        return Refuse(this, LVOSTR_E_BADPARAM, ItemTextBadServer, pRes);
    std::u16string FileName = LvItemText(this, &CItemObj::get_ValidatedFileName);
    if (LvIsRunnableType(FileName.c_str()))
        return Refuse(this, LVOSTR_E_BADPARAM, ItemTextBadObjectFormat, pRes);

    LvComPtr<IDispatch> Server;
    LONG Code = FindServer(this, Server.Put());
    if (Code != 0)
        return Refuse(this, Code, Code == LVOSTR_E_NOSTORE ? ItemTextNoServerAccess : ItemTextBadServer, pRes);
    LONG Options = NumberOf(Server.Get(), u"Options");
    PutNumber(Server.Get(), u"Options", Options | ServerOptNetworkName);
    LvBstr Name;
    Dispatch_GetStringProperty(Server.Get(), u"Name", Name.Put());
    PutNumber(Server.Get(), u"Options", Options);
    VARIANT Param;
    VariantInit(&Param);
    Param.vt = VT_I4;
    Param.lVal = DriveLetterParam;
    WCHAR Drive = 0;
    {
        LvVariant Held;
        VARIANT* Letter = Held.Get();
        Dispatch_CallByName(Server.Get(), u"ConnectionParam", DISPATCH_PROPERTYGET, {Param}, Letter);
        Server.Reset();
        if (Letter->vt == VT_BSTR && Letter->bstrVal != NULL)
            Drive = Letter->bstrVal[0];
        else if (SUCCEEDED(VariantChangeType(Letter, Letter, 0, VT_I4)))
            Drive = (WCHAR)Letter->lVal;
    }
    if (Drive >= u'a' && Drive <= u'z')
        Drive = (WCHAR)(Drive - u'a' + u'A');

    std::u16string Handle = LvItemText(this, &CItemObj::get_Handle);
    WString Path;
    if (Drive >= u'D' && Drive <= u'Z')
        Path.Format(u"%c:\\%s\\%s\\%s", Drive, WebCheckoutFolder, Handle.c_str(), FileName.c_str());
    else
        Path.Format(u"\\\\%s%s\\%s\\%s\\%s\\%s", u"PLV@", Name.Get() != NULL ? Name.Get() : u"", u"Home",
                    WebCheckoutFolder, Handle.c_str(), FileName.c_str());
    Name.Reset();
    DWORD Error = 0;
    LvOpenForEditing(Path.GetText(), &Error);
    *pRes = (LONG)Error;
    return Error != 0 ? S_FALSE : S_OK;
}

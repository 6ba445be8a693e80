// The client certificates of the driver's cache and their dialogs (clientcerts.h).
#include "prefs/clientcerts.h"

#include "crypt/wincert.h"
#include "prefs/filetypedlg.h"
#include "shell/commdlg.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/driverclient.h"
#include "support/fileholder.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/valueenum.h"
#include "support/weblogontoken.h"
#include "win32/win32comctl.h"
#include "win32/win32dialog.h"
#include "win32/win32nls.h"

#include "lvservermap.h"

#include <vector>

namespace {

// The request's operation words and the answers' flags.
constexpr USHORT QueryCertificate = 0x6B02;
// Operation words go into the request's Flags field. The two queries use the GETCERTCACHE control
// code, storing and removing use SETCERTCACHE.
constexpr USHORT QueryPassCode = 16;
constexpr USHORT StorePfx = 49;
constexpr USHORT RemovePfx = 2;
// Either bit is enough for QueryDriver to take the certificate as cached, unlike Stored below,
// where Import demands both bits.
constexpr USHORT Cached = 0x1 | 0x2;
constexpr USHORT FromPresent = 0x10;
constexpr USHORT ToPresent = 0x20;
constexpr USHORT UsagePresent = 0x80;
constexpr USHORT ClientAuthentication = 0x2;
constexpr ULONG Stored = 0x10 | 0x20;
constexpr ULONG Removed = 0x40;
// Answer buffer sizes in bytes. Both exceed the 52-byte head, so the fixed fields can be read from
// the zeroed buffer even after a short answer.
constexpr DWORD QueryAnswer = 4152;
constexpr DWORD PassCodeAnswer = 444;
constexpr DWORD ZeroedHead = 316;
// Text offsets in an answer count from this byte, not from the start of the answer.
constexpr size_t AnswerTexts = 52;
// The user key's name stands at offset 0 of the request's area and the host follows here, so the
// name must fit into the 33 bytes before it.
constexpr size_t HostOffset = 33;

// String resources: the message boxes' caption and the texts that ShowText formats.
constexpr UINT CaptionProduct = 200;
constexpr UINT NotAdded = 151;
constexpr UINT NotRemoved = 152;
constexpr UINT Incomplete = 153;
constexpr UINT NotForClients = 154;
constexpr UINT Expired = 155;
constexpr UINT Proceed = 160;

// Control IDs of the two dialogs, the mapping list and the add dialog; they must match dialog
// resources 212 and 214.
constexpr int CertList = 1080;
constexpr int AddButton = 1081;
constexpr int RemoveButton = 1082;
constexpr int ServerEdit = 1143;
constexpr int ServerButton = 1145;
constexpr int FileEdit = 1056;
constexpr int FileButton = 1057;
constexpr int PasswordEdit = 411;

// Gives CertCloseStore the single-argument form that the closing handle's template parameter
// takes.
BOOL CloseStore(HCERTSTORE Store) { return CertCloseStore(Store, 0); }
using LvCertStore = LvClosingHandle<HCERTSTORE, CloseStore>;
using LvCertContext = LvClosingHandle<PCCERT_CONTEXT, CertFreeCertificateContext>;

// Converts to the system's ANSI code page, measuring first. The length is passed explicitly, so no
// NUL is counted; empty text or a failed conversion gives an empty string.
std::string Ansi(const std::u16string& Text)
{
    int Bytes = WideCharToMultiByte(CP_ACP, 0, Text.c_str(), (int)Text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)(Bytes > 0 ? Bytes : 0), '\0');
    if (Bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, Text.c_str(), (int)Text.size(), Out.data(), Bytes, NULL, NULL);
    return Out;
}

// The request of one operation for the calling user, the host and port,
// with the pass code and data of a store.
std::vector<BYTE> Request(USHORT Operation, const std::u16string& Host, USHORT Port, const std::string& PassCode = {},
                          const BYTE* Data = nullptr, DWORD DataLength = 0)
{
    const std::string HostText = Ansi(Host);
    // A non-null Data pointer, not its length, makes this a store request with a pass code and
    // data.
    const bool Store = Data != nullptr;
    size_t Size = Store ? 60 + HostText.size() + PassCode.size() + DataLength : 59 + HostText.size();
    // The zero fill supplies the NULs after the host and the pass code; the copies below do not
    // write them.
    std::vector<BYTE> Out(Size, 0);
    auto* R = (PlvCertRequest*)Out.data();
    R->Size = (USHORT)Size;
    R->Flags = Operation;
    R->Port = Port;
    R->UserKeyLength = sizeof(SysuserId);
    R->UserKeyOffset = 0;
    R->HostLength = (USHORT)HostText.size();
    R->HostOffset = (USHORT)HostOffset;
    SysuserId Key;
    DriverClient_CallerKey(&Key);
    BYTE* Area = Out.data() + PLV_CERT_AREA_OFFSET;
    memcpy(Area, Key.Name, sizeof Key.Name);
    memcpy(Area + HostOffset, HostText.data(), HostText.size());
    if (Store) {
        R->PassCodeLength = (USHORT)PassCode.size();
        // Offsets count from the area, with one byte left for each NUL. A host of 9 bytes and a
        // pass code of 8 put the pass code at 33 + 9 + 1 = 43 and the data at 43 + 8 + 1 = 52.
        R->PassCodeOffset = (USHORT)(HostOffset + HostText.size() + 1);
        R->DataLength = (USHORT)DataLength;
        R->DataOffset = (USHORT)(R->PassCodeOffset + PassCode.size() + 1);
        memcpy(Area + R->PassCodeOffset, PassCode.data(), PassCode.size());
        memcpy(Area + R->DataOffset, Data, DataLength);
    }
    return Out;
}

// An answer's 8-bit text at a length and offset pair (offsets from byte 52).
std::string AnswerText(const std::vector<BYTE>& Answer, DWORD Returned, size_t LengthAt)
{
    // The pair is two 16-bit numbers, length then offset. memcpy reads them without asking for
    // alignment.
    USHORT Length, Offset;
    memcpy(&Length, Answer.data() + LengthAt, 2);
    memcpy(&Offset, Answer.data() + LengthAt + 2, 2);
    size_t Limit = Returned < Answer.size() ? Returned : Answer.size();
    // Checked in two steps so that the subtraction cannot wrap. With 100 bytes returned and offset
    // 40, the text starts at byte 92: length 8 fits, length 9 yields an empty string.
    if (AnswerTexts + Offset > Limit || Length > Limit - AnswerTexts - Offset)
        return {};
    return std::string((const char*)Answer.data() + AnswerTexts + Offset, Length);
}


// Splits the 64-bit FILETIME into its halves and formats the date as UTC, without conversion to
// local time, in the user's short form. A time that cannot be converted gives an empty string.
std::u16string ShortDate(ULONGLONG Time)
{
    FILETIME File = {(DWORD)Time, (DWORD)(Time >> 32)};
    SYSTEMTIME System;
    WCHAR Text[64] = {};
    if (FileTimeToSystemTime(&File, &System))
        GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &System, NULL, Text, 64);
    return Text;
}

// Text is the ID of a format string and the arguments after Type must match its placeholders; the
// failure messages pass the HRESULT as unsigned.
void ShowText(HWND Owner, UINT Text, UINT Type, ...)
{
    TResString Caption(CaptionProduct);
    TResString Format(Text);
    va_list Arguments;
    va_start(Arguments, Type);
    WString Shown;
    Shown.FormatV(Format.GetText() != NULL ? Format.GetText() : u"", Arguments);
    va_end(Arguments);
    MessageBoxW(Owner, Shown.GetText(), Caption.GetText(), Type);
}

}  // namespace

// Key is the "host:port" text shown in the first column, for example "files:443". Usage 0 stands
// for no usage reported and keeps QueryDriver from complaining about it.
ClientCertMap::ClientCertMap(const WCHAR* HostName, USHORT PortNumber, const WCHAR* Path)
    : FilePath(Path != NULL ? Path : u""), Host(HostName), Port(PortNumber), LastError(0), Usage(0)
{
    WString Text;
    Text.Format(u"%s:%d", HostName, PortNumber);
    Key = Text.GetText();
}

// Finds the first "name=value" piece of a name separated by "/". From "/C=DE/CN=Anna" the
// component "CN" gives "Anna"; without such a piece the result is empty.
std::u16string ClientCertMap::NameComponent(const std::string& Name, const char* Component)
{
    StrValueEnumeratorA Parts('/', Name.c_str());
    // The pieces count from 1.
    for (int i = 1; i <= Parts.GetCount(); i++) {
        const char* Part = Parts.GetAt(i);
        if (Part == NULL)
            continue;
        const char* Equals = strchr(Part, '=');
        // Both the length and the letters must match, ignoring case, so "CN" accepts "cn=" but not
        // "CNX=".
        if (Equals == NULL || (size_t)(Equals - Part) != strlen(Component) ||
            _strnicmp(Part, Component, strlen(Component)) != 0)
            continue;
        int Chars = MultiByteToWideChar(CP_UTF8, 0, Equals + 1, -1, NULL, 0);
        std::u16string Value((size_t)(Chars > 0 ? Chars : 1), u'\0');
        MultiByteToWideChar(CP_UTF8, 0, Equals + 1, -1, Value.data(), Chars);
        // The converted length includes the NUL, which is dropped here. After a failed conversion
        // the string has one unit, so this leaves it empty rather than shrinking below zero.
        Value.resize(Value.size() - 1);
        return Value;
    }
    return u"";
}

// Fills the map from the driver's answer: 0 when the certificate is cached, 1 when it is not,
// E_FAIL with the code in LastError when the call fails. In the last two cases the names and dates
// stay empty. It may show message boxes, so it belongs on the dialog's thread.
HRESULT ClientCertMap::QueryDriver(HWND Owner, HANDLE Device)
{
    std::vector<BYTE> In = Request(QueryCertificate, Host, Port);
    std::vector<BYTE> Answer(QueryAnswer, 0);
    DWORD Returned = 0;
    DWORD Error = DriverClient_Call(Device, IOCTL_PLVMRX_GETCERTCACHE, In.data(), (DWORD)In.size(), Answer.data(),
                                    (DWORD)Answer.size(), &Returned, ZeroedHead < AnswerTexts ? 0 : AnswerTexts);
    if (Error != ERROR_SUCCESS) {
        LastError = Error;
        return E_FAIL;
    }
    USHORT Flags;
    memcpy(&Flags, Answer.data() + 2, 2);
    if ((Flags & Cached) == 0)
        return 1;
    Subject = AnswerText(Answer, Returned, 24);
    Issuer = AnswerText(Answer, Returned, 28);
    ULONGLONG From = 0, To = 0;
    // A date is read only when its flag says the driver filled it; otherwise its text in Validity
    // stays blank.
    if (Flags & FromPresent) {
        memcpy(&From, Answer.data() + 8, 8);
        ValidFrom = ShortDate(From);
    }
    if (Flags & ToPresent) {
        memcpy(&To, Answer.data() + 16, 8);
        ValidTo = ShortDate(To);
    }
    if (Flags & UsagePresent)
        memcpy(&Usage, Answer.data() + 6, 2);
    Validity = ValidFrom + u" - " + ValidTo;
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    // Joined into one 64-bit number, the time compares directly with the driver's two values.
    ULONGLONG Current = (ULONGLONG)Now.dwHighDateTime << 32 | Now.dwLowDateTime;
    if (Current < From || Current > To)
        ShowText(Owner, Expired, MB_OK);
    // A reported usage must include client authentication: 0x80 brings the message, 0x82 does not.
    // The certificate stays in the list either way, as this only informs the user.
    if (Usage != 0 && (Usage & ClientAuthentication) == 0)
        ShowText(Owner, NotForClients, MB_OK);
    return 0;
}

// Builds the list from the names of the cached files and asks the driver about each. Returns 1
// when the list is empty and 0 otherwise, both successes; E_UNEXPECTED means that the driver could
// not be opened.
HRESULT ClientCertMaps::LoadAll(HWND Owner)
{
    LvFileHandle Device(DriverClient_Open(0, FILE_FLAG_OVERLAPPED));
    if (!Device.IsValid())
        return E_UNEXPECTED;
    WCHAR Cache[MAX_PATH] = {};
    LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH);
    std::u16string Folder = Cache;
    // The separator is added only where it is missing, so a cache folder with or without a final
    // backslash gives the same path.
    if (!Folder.empty() && Folder.back() != u'\\')
        Folder += u'\\';
    Folder += u"Certs\\";
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW((Folder + u"*.pk12").c_str(), &Found);
    if (Search != INVALID_HANDLE_VALUE) {
        do {
            std::u16string Name = Found.cFileName;
            // File names have the form host@port. The last "@" separates the two, and a name
            // without one is skipped; continue in a do-while still runs the loop's condition, so
            // the search moves on.
            size_t At = Name.rfind(u'@');
            if (At == std::u16string::npos)
                continue;
            USHORT Port = 0;
            for (size_t i = At + 1; i < Name.size() && Name[i] >= u'0' && Name[i] <= u'9'; i++)
                Port = (USHORT)(Port * 10 + (Name[i] - u'0'));
            auto* Map = new ClientCertMap(Name.substr(0, At).c_str(), Port, (Folder + Name).c_str());
            Map->QueryDriver(Owner, Device.Get());
            // The list takes the map over only when Add succeeds; until then it belongs to this
            // function.
            if (FAILED(Add(Map)))
                delete Map;
        } while (FindNextFileW(Search, &Found));
        FindClose(Search);
    }
    return GetCount() == 0 ? TRUE : FALSE;
}

// Opens the PFX with the user's password, exports it again under a pass code obtained from the
// driver and hands that copy to the driver. Then it adds the map to the list, puts the first
// certificate into the user's MY store and notes its names in the registry. Returns 1 when MY
// already holds the certificate, which is a success for the caller.
HRESULT ClientCertMaps::Import(HWND Owner, const WCHAR* PfxPath, WCHAR* Password, const WCHAR* Host, USHORT Port,
                               ClientCertMap** Added)
{
    if (Added != NULL)
        *Added = NULL;
    LvFileHandle Device(DriverClient_Open(0, FILE_FLAG_OVERLAPPED));
    if (!Device.IsValid())
        return E_UNEXPECTED;
    std::vector<BYTE> Pfx;
    {
        // The inner block closes the file before the import begins; the bytes stay in Pfx.
        LvFileHandle File(CreateFileW(PfxPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
        if (!File.IsValid())
            return HRESULT_FROM_WIN32(GetLastError());
        BYTE Chunk[4096];
        DWORD Read = 0;
        while (ReadFile(File.Get(), Chunk, sizeof Chunk, &Read, NULL) && Read != 0)
            Pfx.insert(Pfx.end(), Chunk, Chunk + Read);
        ZeroSecret(Chunk, sizeof Chunk);
    }
    CRYPT_DATA_BLOB Blob = {(DWORD)Pfx.size(), Pfx.data()};
    // CRYPT_EXPORTABLE is needed because the private key is exported again below; without it that
    // export would fail.
    LvCertStore Imported(PFXImportCertStore(&Blob, Password, CRYPT_EXPORTABLE));
    // Taken at once, since the wiping that follows might change the thread's last error.
    DWORD ImportError = GetLastError();
    ZeroSecret(Pfx.data(), Pfx.size());
    if (Imported.Get() == NULL)
        return HRESULT_FROM_WIN32(ImportError);

    std::vector<BYTE> In = Request(QueryPassCode, Host, Port);
    std::vector<BYTE> Answer(PassCodeAnswer, 0);
    DWORD Returned = 0;
    DWORD Error = DriverClient_Call(Device.Get(), IOCTL_PLVMRX_GETCERTCACHE, In.data(), (DWORD)In.size(),
                                    Answer.data(), (DWORD)Answer.size(), &Returned);
    // The pass code's length and offset pair stands at byte 44 of this answer. The answer buffer
    // is wiped as soon as the text has been copied out.
    std::string PassCode = Error == ERROR_SUCCESS ? AnswerText(Answer, Returned, 44) : std::string();
    ZeroSecret(Answer.data(), Answer.size());
    // An empty pass code is refused like a denied request, so the certificate is not exported
    // under an empty password.
    if (Error != ERROR_SUCCESS || PassCode.empty())
        return Error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(Error) : E_ACCESSDENIED;
    // Widened character by character, without a code page conversion, because the export function
    // takes UTF-16 while the driver's request carries the 8-bit form.
    std::u16string WidePassCode(PassCode.begin(), PassCode.end());

    CRYPT_DATA_BLOB Export = {0, NULL};
    std::vector<BYTE> Protected;
    // With pbData NULL this call only reports the size in cbData; the second call fills the
    // buffer.
    BOOL Exported = PFXExportCertStoreEx(Imported.Get(), &Export, WidePassCode.c_str(), NULL, EXPORT_PRIVATE_KEYS);
    if (Exported) {
        Protected.assign(Export.cbData, 0);
        Export.pbData = Protected.data();
        Exported = PFXExportCertStoreEx(Imported.Get(), &Export, WidePassCode.c_str(), NULL, EXPORT_PRIVATE_KEYS);
    }
    HRESULT Result = Exported ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(Result)) {
        std::vector<BYTE> Store = Request(StorePfx, Host, Port, PassCode, Protected.data(), Export.cbData);
        ULONG Flags = 0;
        Error = DriverClient_Call(Device.Get(), IOCTL_PLVMRX_SETCERTCACHE, Store.data(), (DWORD)Store.size(), &Flags,
                                  sizeof Flags, &Returned);
        ZeroSecret(Store.data(), Store.size());
        // Both bits of Stored must be set. An answer with 0x10 alone counts as a failure, even
        // though the call itself succeeded.
        if (Error != ERROR_SUCCESS || (Flags & Stored) != Stored)
            Result = E_ACCESSDENIED;
    }
    // These wipes come before the return on failure, so that the protected copy and both forms of
    // the pass code are cleared on either outcome.
    ZeroSecret(Protected.data(), Protected.size());
    ZeroSecret(PassCode.data(), PassCode.size());
    ZeroSecret(WidePassCode.data(), WidePassCode.size() * sizeof(WCHAR));
    if (FAILED(Result))
        return Result;

    auto* Map = new ClientCertMap(Host, Port, PfxPath);
    // Reads the certificate back from the driver; the Subject and Issuer used for the registry
    // entries below come from this query.
    Map->QueryDriver(Owner, Device.Get());
    if (FAILED(Add(Map))) {
        delete Map;
        return E_OUTOFMEMORY;
    }
    if (Added != NULL)
        *Added = Map;

    // Only the first certificate that the imported store enumerates goes into MY; the handle frees
    // the context.
    LvCertContext First(CertEnumCertificatesInStore(Imported.Get(), NULL));
    if (First.Get() == NULL)
        return E_UNEXPECTED;
    LvCertStore My(CertOpenSystemStoreW(0, u"MY"));
    if (My.Get() == NULL)
        return HRESULT_FROM_WIN32(GetLastError());
    // CERT_STORE_ADD_NEW leaves an existing certificate alone and fails with CRYPT_E_EXISTS. That
    // returns 1, before the registry entries are written.
    if (!CertAddCertificateContextToStore(My.Get(), First.Get(), CERT_STORE_ADD_NEW, NULL)) {
        DWORD AddError = GetLastError();
        return AddError == CRYPT_E_EXISTS ? 1 : HRESULT_FROM_WIN32(AddError);
    }
    WString SubKey;
    // The default port has no suffix: host "files" with port 443 or 0 gives "files", with port
    // 8443 "files@8443".
    if (Port == 0 || Port == 443)
        SubKey.Format(u"LvOstra\\User\\%s", Host);
    else
        SubKey.Format(u"LvOstra\\User\\%s@%d", Host, Port);
    LVClientRegistryKey User(SubKey.GetText());
    User.SetString(ClientCertMap::NameComponent(Map->Subject, "CN").c_str(), u"Certificate.Client.Subject");
    User.SetString(ClientCertMap::NameComponent(Map->Issuer, "CN").c_str(), u"Certificate.Client.Issuer");
    User.SetString(u"", u"Certificate.Client.SerialNum");
    return 0;
}

// The driver goes first: the element leaves the list only after an answer that carries the Removed
// flag. When the driver cannot be opened or the call fails, the list is unchanged.
HRESULT ClientCertMaps::RemoveFromDriver(ClientCertMap* Element)
{
    LvFileHandle Device(DriverClient_Open(0, FILE_FLAG_OVERLAPPED));
    if (!Device.IsValid())
        return E_UNEXPECTED;
    std::vector<BYTE> In = Request(RemovePfx, Element->Host, Element->Port);
    ULONG Flags = 0;
    DWORD Returned = 0;
    if (DriverClient_Call(Device.Get(), IOCTL_PLVMRX_SETCERTCACHE, In.data(), (DWORD)In.size(), &Flags, sizeof Flags,
                          &Returned) != ERROR_SUCCESS)
        return E_FAIL;
    if ((Flags & Removed) == 0)
        return 1;
    // The array may have empty slots, so the loop runs to the capacity instead of the count and
    // skips slots for which GetAt does not return S_OK.
    for (int i = 0; i < GetCapacity(); i++) {
        ClientCertMap* Slot = NULL;
        if (GetAt(i, &Slot) == S_OK && Slot == Element) {
            RemoveAt(i);
            break;
        }
    }
    return 0;
}

BOOL ClientCertMaps::Describe(int Index, WString& CommonName, WString& Host, int& Port) const
{
    int Seen = 0;
    for (int i = 0; i < GetCapacity(); i++) {
        ClientCertMap* Map = NULL;
        // Index counts occupied slots, not positions. With slots 0 and 2 in use, index 1 finds
        // slot 2, because Seen is not advanced for the empty slot.
        if (GetAt(i, &Map) != S_OK || Seen++ != Index)
            continue;
        CommonName.Assign(ClientCertMap::NameComponent(Map->Subject, "CN").c_str());
        Host.Assign(Map->Host.c_str());
        Port = Map->Port;
        return TRUE;
    }
    return FALSE;
}

ClientCertMappingsDlg::ClientCertMappingsDlg(HWND Owner) : CMyDialog(212, NULL, Owner) {}

// Appends a row and keeps the map's pointer in the item's lParam, which the Remove button reads
// back. The row does not own the map, so it must not outlive the map's place in the list.
void ClientCertMappingsDlg::AddRow(ClientCertMap* Map)
{
    HWND List = GetDlgItem(m_window, CertList);
    // Copied into local strings because the list view's structures take writable pointers; the
    // strings must live until the last message has been sent.
    std::u16string Texts[4] = {Map->Key, ClientCertMap::NameComponent(Map->Subject, "CN"),
                               ClientCertMap::NameComponent(Map->Issuer, "CN"), Map->Validity};
    LVITEMW Item = {};
    Item.mask = LVIF_TEXT | LVIF_PARAM;
    Item.iItem = (int)SendMessageW(List, LVM_GETITEMCOUNT, 0, 0);
    Item.pszText = Texts[0].data();
    Item.lParam = (LPARAM)Map;
    int Row = (int)SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item);
    // The row number that the control returned is used for the other columns; a failed insert
    // gives -1 and skips them.
    for (int Column = 1; Row >= 0 && Column < 4; Column++) {
        LVITEMW Sub = {};
        Sub.iSubItem = Column;
        Sub.pszText = Texts[Column].data();
        SendMessageW(List, LVM_SETITEMTEXTW, (WPARAM)Row, (LPARAM)&Sub);
    }
}

BOOL ClientCertMappingsDlg::OnInitDialog()
{
    // Nothing is selected at first, so Remove starts disabled; OnNotify switches it with the
    // selection.
    EnableWindow(GetDlgItem(m_window, RemoveButton), FALSE);
    HWND List = GetDlgItem(m_window, CertList);
    SendMessageW(List, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const struct {
        UINT Title;
        int Width;
    } Columns[] = {{142, 120}, {143, 80}, {144, 80}, {145, 130}};
    // The columns come before the rows, since AddRow sets texts in columns 1 to 3.
    for (int i = 0; i < 4; i++)
        InsertListColumn(List, i, Columns[i].Title, Columns[i].Width);
    Maps.LoadAll(m_window);
    for (int i = 0; i < Maps.GetCapacity(); i++) {
        ClientCertMap* Map = NULL;
        if (Maps.GetAt(i, &Map) == S_OK)
            AddRow(Map);
    }
    return TRUE;
}

// Follows the selection alone: a row that becomes selected enables Remove, one that loses its
// selection disables it. Other state changes, such as the focus, leave the button as it is.
LRESULT ClientCertMappingsDlg::OnNotify(NMHDR* Header)
{
    if (Header->idFrom != CertList || Header->code != (UINT)LVN_ITEMCHANGED)
        return 0;
    auto* Change = (NMLISTVIEW*)Header;
    if (Change->uNewState & LVIS_SELECTED)
        EnableWindow(GetDlgItem(m_window, RemoveButton), TRUE);
    else if (Change->uOldState & LVIS_SELECTED)
        EnableWindow(GetDlgItem(m_window, RemoveButton), FALSE);
    return 0;
}

BOOL ClientCertMappingsDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case AddButton: {
        ClientCertMapAddDlg Add(m_window);
        if (Add.DoModal() != IDOK)
            return TRUE;
        ClientCertMap* Added = NULL;
        HRESULT Result = Maps.Import(m_window, Add.FilePath, Add.Password, Add.Host.c_str(), Add.Port, &Added);
        // Import is done with the password here, so it is wiped before a message box can keep this
        // function waiting.
        ZeroSecret(Add.Password, sizeof Add.Password);
        if (FAILED(Result))
            ShowText(m_window, NotAdded, MB_OK | MB_ICONWARNING, (unsigned)Result);
        else if (Added != NULL)
            AddRow(Added);
        return TRUE;
    }
    case RemoveButton: {
        HWND List = GetDlgItem(m_window, CertList);
        // Row -1 as the start makes the search include the first row; a negative answer means no
        // selection and ends the command quietly.
        int Row = (int)SendMessageW(List, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
        if (Row < 0)
            return TRUE;
        // Fetches the pointer that AddRow stored; only lParam is asked for.
        LVITEMW Item = {};
        Item.mask = LVIF_PARAM;
        Item.iItem = Row;
        SendMessageW(List, LVM_GETITEMW, 0, (LPARAM)&Item);
        TResString Question(Proceed), Caption(CaptionProduct);
        if (MessageBoxW(m_window, Question.GetText(), Caption.GetText(), MB_YESNO) != IDYES)
            return TRUE;
        HRESULT Result = Maps.RemoveFromDriver((ClientCertMap*)Item.lParam);
        if (FAILED(Result))
            ShowText(m_window, NotRemoved, MB_OK | MB_ICONWARNING, (unsigned)Result);
        else
            SendMessageW(List, LVM_DELETEITEM, (WPARAM)Row, 0);
        return TRUE;
    }
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

ClientCertMapAddDlg::ClientCertMapAddDlg(HWND Owner)
    : CMyDialog(214, NULL, Owner), FilePath(), Password(), Port(443)
{
}

// Covers the ways out of the dialog on which the caller does not wipe the password itself, such as
// a cancel after OnOK had filled it.
ClientCertMapAddDlg::~ClientCertMapAddDlg() { ZeroSecret(Password, sizeof Password); }

void ClientCertMapAddDlg::ChooseFile()
{
    WCHAR Name[MAX_PATH] = {};
    OPENFILENAMEW Open = {};
    Open.lStructSize = sizeof Open;
    Open.hwndOwner = m_window;
    // The filter list must end with two NULs: the last "\0" written here and the one that the
    // literal adds.
    Open.lpstrFilter = u"Personal Information Exchange (*.pfx)\0*.pfx\0";
    Open.lpstrFile = Name;
    Open.nMaxFile = MAX_PATH;
    Open.Flags = OFN_FILEMUSTEXIST;
    // The path goes only into the edit control. OnOK reads it from there, so a typed path and a
    // chosen one are treated alike.
    if (GetOpenFileNameW(&Open))
        SetDlgItemTextW(m_window, FileEdit, Name);
}

// Lets the user pick from the stored servers and puts the host into the edit control. A store that
// fails to load, or reports a result other than 0, ends this without a message.
void ClientCertMapAddDlg::ChooseServer()
{
    LvComPtr<IStore> Store;
    LONG Result = -1;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())) ||
        FAILED(Store->Load(&Result)) || Result != 0)
        return;
    BString Title(u"Select Secure Server");
    BString Description(u"Select mutually authenticating server that requires a client certificate.");
    if (FAILED(Store->DoSelectDialog((LONG)(LONG_PTR)m_window, Title.Get(), Description.Get(), NULL, 0, 0x501,
                                     &Result)))
        return;
    LONG More = 0;
    Store->Reset(&More);
    // Walks the servers until Next reports a nonzero More or fails. Each selected server
    // overwrites the edit control, so the last selected one stays.
    while (More == 0) {
        LvComPtr<IServer> Server;
        if (FAILED(Store->Next(&More, Server.Put())) || !Server)
            break;
        LONG Selected = 0;
        LvBstr Address;
        if (FAILED(Server->get_IsSelected(&Selected)) || Selected == 0 ||
            FAILED(Server->get_LumavaultAddress(Address.Put())) || Address.Get() == NULL)
            continue;
        std::u16string Text = Address.Get();
        size_t Start = Text.find(u"://");
        Start = Start == std::u16string::npos ? 0 : Start + 3;
        size_t End = Text.find(u'/', Start);
        std::u16string Host = Text.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
        SetDlgItemTextW(m_window, ServerEdit, Host.substr(0, 127).c_str());
    }
}

BOOL ClientCertMapAddDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == ServerButton) {
        ChooseServer();
        return TRUE;
    }
    if (LOWORD(wParam) == FileButton) {
        ChooseFile();
        return TRUE;
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

// Reads the fields into the members that the mapping dialog uses after DoModal, and closes the
// dialog only when they are complete.
void ClientCertMapAddDlg::OnOK()
{
    GetDlgItemTextW(m_window, FileEdit, FilePath, MAX_PATH);
    GetDlgItemTextW(m_window, PasswordEdit, Password, 128);
    WCHAR Server[256] = {};
    GetDlgItemTextW(m_window, ServerEdit, Server, 256);
    std::u16string Text = Server;
    size_t Colon = Text.find(u':');
    // Without a colon, substr gets npos and takes the whole text, and the port stays 443.
    // "files:8443" gives "files" and 8443; "files:" gives port 0.
    Host = Text.substr(0, Colon);
    Port = 443;
    if (Colon != std::u16string::npos) {
        Port = 0;
        for (size_t i = Colon + 1; i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9'; i++)
            Port = (USHORT)(Port * 10 + (Text[i] - u'0'));
    }
    DWORD Attributes = FilePath[0] != 0 ? GetFileAttributesW(FilePath) : INVALID_FILE_ATTRIBUTES;
    // The file must exist and must not be a folder. An empty path is not passed to the system at
    // all.
    bool FileGiven = Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!FileGiven || Password[0] == 0 || Host.empty()) {
        // The dialog stays open for another try. The member is wiped, and the next OK reads the
        // password from the edit control again.
        ZeroSecret(Password, sizeof Password);
        ShowText(m_window, Incomplete, MB_OK);
        return;
    }
    EndDialog(IDOK);
}

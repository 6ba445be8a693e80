/*
 * Finds the stored server map a drive path lies on and keeps its logon data in step with the
 * driver's copy. A path goes through the store to an IServer, which can then be filled from the
 * driver, and ResolveServerObject goes on from there to an item bound to the object's handle and
 * its parent's. Load and save use the same record layout, PlvSaveMapRequest: a fixed part followed
 * by a text area whose slots give offset and length. Buffers that carry passwords or tokens to or
 * from the driver are SecretBytes, wiped on every way out. Some reads and writes depend on bits in
 * the server's Options, which are set just around the call and then put back.
 */
#include "shellext/serverresolve.h"

#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/driverclient.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Store lookups: by the path of a drive or share, the map itself.
constexpr LONG FindByDrivePath = (LONG)0x80000800;
// While the server's Options carry these, Name is the stored map name and
// AuthToken is taken as given.
constexpr LONG OptionsStoredName = 0x800000;
constexpr LONG OptionsRawToken = 0x40000;

constexpr DWORD LoadMapAnswerSize = 5368;
constexpr ULONG MapWithTexts = 0x30010;
// The two save masks differ only in bit 0: it is set when the caller gives no password and clear
// when one is sent along.
constexpr ULONG SaveAllFields = 0x10FFF;
constexpr ULONG SaveWithPassword = 0x10FFE;
// Counts the terminator: 39 characters and the NUL fill it, so a password of 40 is refused.
constexpr size_t PasswordChars = 40;

// Zeroes the buffer before it goes: it held a password.
struct SecretBytes {
    // The size is fixed here. Growing Bytes later would move the data and free the old block
    // unwiped. The zero fill also matters to SaveServerMapToDriver, which sets just some fields
    // and relies on zeros for the rest.
    explicit SecretBytes(size_t size) : Bytes(size, 0) {}
    ~SecretBytes() { ZeroSecret(Bytes.data(), Bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    std::vector<BYTE> Bytes;
};

// The control device, open for one call.
struct DeviceOpen {
    DeviceOpen() : handle(DriverClient_Open(FILE_SHARE_READ | FILE_SHARE_WRITE, 0)) {}
    ~DeviceOpen()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // A copy would close the same handle a second time.
    DeviceOpen(const DeviceOpen&) = delete;
    DeviceOpen& operator=(const DeviceOpen&) = delete;
    explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE handle;
};

// A UTF-16 text of a driver record: at most chars characters, NUL-ended
// within them or cut there.
std::u16string RecordText(const WCHAR* text, size_t chars)
{
    size_t Length = 0;
    // The count is tested before the character, so a field of 40 characters without a NUL gives
    // all 40 and text[40] is not read.
    while (Length < chars && text[Length] != 0)
        Length++;
    return std::u16string(text, Length);
}

// The text of a saved-text slot {offset, length} of a LOADMAP answer of
// answered bytes; false when it leaves the answer.
bool SlotText(const BYTE* answer, DWORD answered, const PlvSaveMapText& slot, std::string& text)
{
    // Offsets count from the text area, not from the start of the answer. The end is held against
    // the bytes the driver returned rather than the buffer's size: a slot {0, 12} needs an answer
    // of at least PLV_SAVEMAP_TEXT_AREA + 12 bytes.
    size_t From = PLV_SAVEMAP_TEXT_AREA + slot.Offset;
    if (From + slot.Length > answered)
        return false;
    text.assign((const char*)answer + From, slot.Length);
    return true;
}

HRESULT PutText(IServer* server, HRESULT (IServer::*put)(BSTR), const std::u16string& text)
{
    // An empty text leaves the server's present value alone; it does not clear it.
    if (text.empty())
        return S_OK;
    LvBstr Text(text.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (server->*put)(Text.Get());
}

// Runs body while the server's Options carry the bits, restoring them.
template <typename Body> HRESULT WithOptions(IServer* server, LONG bits, Body body)
{
    LONG Saved = 0;
    server->get_Options(&Saved);
    // The bits are added to those already set, and the saved value goes back even when body fails.
    server->put_Options(Saved | bits);
    HRESULT Hr = body();
    server->put_Options(Saved);
    return Hr;
}

std::u16string Utf8ToWide(const std::string& bytes)
{
    if (bytes.empty())
        return std::u16string();
    // The length is passed explicitly, so neither call counts a terminator and Chars is the exact
    // length of the string.
    int Chars = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)bytes.size(), NULL, 0);
    std::u16string Out((size_t)(Chars > 0 ? Chars : 0), u'\0');
    if (Chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)bytes.size(), Out.data(), Chars);
    return Out;
}

std::string WideToUtf8(const WCHAR* text)
{
    if (text == NULL || text[0] == 0)
        return std::string();
    // With -1 the count includes the NUL: "abc" gives 4, so the string gets 3 characters and the
    // second call writes its NUL onto the string's own terminator.
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    std::string Out((size_t)(Bytes > 1 ? Bytes - 1 : 0), '\0');
    if (Bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, Out.data(), Bytes, NULL, NULL);
    return Out;
}

}  // namespace

HRESULT StoredWebLogonToken(const PlvServerMap& map, BSTR* token)
{
    *token = NULL;
    // Bit 0x1 wins over 0x10: flags 0x11 give method 1, 0x10 gives 4, and 0x20 gives 0 and so
    // S_FALSE.
    DWORD Method = (map.AccessFlags & 0x1) ? 1 : (map.AccessFlags & 0x10) ? 4 : 0;
    if (Method == 0)
        return S_FALSE;
    std::u16string Realm = RecordText(map.WwwAuthRealm, 40), Domain = RecordText(map.WwwAuthDomain, 40),
                   User = RecordText(map.WwwAuthUserName, 40), Password = RecordText(map.WwwAuthPassword, 40);
    HRESULT Hr = BuildWebLogonToken(Method, Realm.c_str(), User.c_str(), Domain.c_str(), Password.c_str(), token);
    // The size is in bytes, hence the factor; the token handed out still holds the login, and
    // wiping it is up to the caller.
    ZeroSecret(Password.data(), Password.size() * sizeof(WCHAR));
    return Hr;
}

HRESULT OpenServerStoreEntry(const WCHAR* path, BOOL loadCredentials, IServer** server)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(server));
    // A bare root such as "X:\" has 3 characters and is refused; "X:\a" is the shortest form that
    // passes.
    if (path == NULL || wcslen(path) < 4)
        return E_INVALIDARG;
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())))
        return E_UNEXPECTED;
    // Starts at -1 so that a Load which succeeds without writing a result is not taken for a
    // loaded store.
    LONG Loaded = -1;
    if (FAILED(Store->Load(&Loaded)) || Loaded != 0)
        return E_UNEXPECTED;
    LvVariant Criterion;
    Criterion.Get()->vt = VT_BSTR;
    Criterion.Get()->bstrVal = SysAllocString(path);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Criterion.Get()->bstrVal);
    LvComPtr<IServer> Found;
    if (FAILED(Store->Find(Criterion.Get(), FindByDrivePath, Found.Put())) || !Found)
        return E_FAIL;
    // The result is not passed on: the caller gets the map even when the driver has no credentials
    // for it.
    if (loadCredentials)
        EnsureServerCredentials(Found.Get());
    *server = Found.Detach();
    return S_OK;
}

HRESULT EnsureServerCredentials(IServer* server)
{
    LONG LoggedOn = 0;
    // A state that cannot be read counts as not logged on, so the driver is asked. The 1 returned
    // otherwise is a success code, and SUCCEEDED holds for it.
    if (SUCCEEDED(server->get_IsLoggedOn(&LoggedOn)) && LoggedOn != 0)
        return 1;
    return LoadServerCredentialsFromDriver(server);
}

HRESULT LoadServerCredentialsFromDriver(IServer* server)
{
    // The driver finds its copy by the user's id together with the map's instance id, the same
    // pair SaveServerMapToDriver writes into the record.
    PlvMapSelector Selector;
    memset(&Selector, 0, sizeof Selector);
    GetSysuserId(&Selector.SysuserId);
    Selector.LookupFlags = MapWithTexts;
    LONG Handle = 0;
    server->get_InstanceId(&Handle);
    Selector.Handle = (ULONG)Handle;
    SecretBytes Answer(LoadMapAnswerSize);
    DWORD Answered = 0;
    DeviceOpen Device;
    if (!Device)
        return E_ACCESSDENIED;
    if (DriverClient_Call(Device.handle, IOCTL_PLVMRX_LOADMAP, &Selector, sizeof Selector, Answer.Bytes.data(),
                          LoadMapAnswerSize, &Answered, sizeof(PlvSaveMapRequest)) != ERROR_SUCCESS)
        return E_FAIL;
    // The answer has the layout of a save request, so its texts sit in the slots a save fills:
    // slot 0 holds the logon token, slot 1 the user handle as text.
    const PlvSaveMapRequest* Reply = (const PlvSaveMapRequest*)Answer.Bytes.data();
    const PlvServerMap& Map = Reply->Map;
    // The single puts are not checked, nor is the Save at the end: S_OK means that the driver
    // answered.
    PutText(server, &IServer::put_Domain, RecordText(Map.Domain, 40));
    PutText(server, &IServer::put_UserName, RecordText(Map.UserName, 40));
    {
        std::u16string Password = RecordText(Map.Password, 40);
        PutText(server, &IServer::put_Password, Password);
        ZeroSecret(Password.data(), Password.size() * sizeof(WCHAR));
    }
    std::string Token, User;
    if (SlotText(Answer.Bytes.data(), Answered, Reply->Texts[0], Token)) {
        LvBstr Text(Utf8ToWide(Token).c_str());
        server->put_AuthToken(Text.Get());
        WipeBstr(Text.Put());
    }
    ZeroSecret(Token.data(), Token.size());
    if (SlotText(Answer.Bytes.data(), Answered, Reply->Texts[1], User) && !User.empty()) {
        std::u16string Wide = Utf8ToWide(User);
        LVXITEM_StringHandle Parsed(Wide.c_str());
        server->put_UserHandle(Parsed.GetNumber());
    }
    LvBstr Web;
    // Must follow the token of slot 0, because a stored web login replaces it. S_FALSE means there
    // is no such login and leaves the slot's token in place.
    if (StoredWebLogonToken(Map, Web.Put()) == S_OK) {
        WithOptions(server, OptionsRawToken, [&] { return server->put_AuthToken(Web.Get()); });
        WipeBstr(Web.Put());
    }
    LONG Saved = 0;
    // Comes last so that it covers every value put above.
    server->Save(&Saved);
    return S_OK;
}

HRESULT SaveServerMapToDriver(IServer* server, const WCHAR* password)
{
    // Keeps the wcscpy below within the record's password field.
    if (password != NULL && wcslen(password) >= PasswordChars)
        return E_INVALIDARG;
    LvBstr Name, Token;
    WithOptions(server, OptionsStoredName, [&] { return server->get_Name(Name.Put()); });
    server->get_AuthToken(Token.Put());
    std::string Utf8 = WideToUtf8(Token.Get());
    WipeBstr(Token.Put());
    // The slot's length is a USHORT: 65535 bytes still fit, while 65536 would be stored as 0.
    if (Utf8.size() > 0xFFFF) {
        ZeroSecret(Utf8.data(), Utf8.size());
        return E_INVALIDARG;
    }
    // The token's bytes follow the fixed part. The memcpy below stays inside as long as
    // PLV_SAVEMAP_TEXT_AREA is not larger than the fixed part.
    SecretBytes Request(sizeof(PlvSaveMapRequest) + Utf8.size());
    PlvSaveMapRequest* Save = (PlvSaveMapRequest*)Request.Bytes.data();
    // Copies at most one character less than the field holds; the zeroed buffer supplies the
    // terminator for a name that is cut.
    if (Name.Get() != NULL)
        wcsncpy(Save->Map.ServerName, Name.Get(), sizeof Save->Map.ServerName / sizeof(WCHAR) - 1);
    LONG Handle = 0;
    server->get_InstanceId(&Handle);
    Save->Map.Handle = (ULONG)Handle;
    GetSysuserId(&Save->Map.SysuserId);
    Save->SaveFlags = password != NULL ? SaveWithPassword : SaveAllFields;
    if (password != NULL)
        wcscpy(Save->Map.Password, password);
    Save->Texts[0].Offset = 0;
    Save->Texts[0].Length = (USHORT)Utf8.size();
    memcpy(Request.Bytes.data() + PLV_SAVEMAP_TEXT_AREA, Utf8.data(), Utf8.size());
    ZeroSecret(Utf8.data(), Utf8.size());
    DeviceOpen Device;
    if (!Device)
        return E_UNEXPECTED;
    return DriverClient_Call(Device.handle, IOCTL_PLVMRX_SAVEMAP, Request.Bytes.data(), (DWORD)Request.Bytes.size(),
                             NULL, 0, NULL) == ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}

HRESULT ResolveServerObject(BOOL loadCredentials, const WCHAR* path, IItemObj** item)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(item));
    LvComPtr<IServer> Server;
    // Whatever the reason, a map that cannot be opened is reported as E_INVALIDARG; the finer
    // codes of OpenServerStoreEntry end here.
    if (FAILED(OpenServerStoreEntry(path, loadCredentials, Server.Put())))
        return E_INVALIDARG;
    std::u16string Handle, Parent;
    HRESULT Hr = GetObjectHandles(path, Handle, &Parent);
    // Passed through unchanged so that callers can tell a missing file from a driver that gives no
    // answer; other failures become E_ACCESSDENIED.
    if (Hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return Hr;
    if (FAILED(Hr))
        return E_ACCESSDENIED;
    LvBstr HandleText(Handle.c_str()), ParentText(Parent.c_str()), Name(path);
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IItemObj> Item;
    if (FAILED(Server->CreateObject(HandleText.Get(), Dispatch.Put())) || !Dispatch ||
        FAILED(Dispatch.As(IID_IItemObj, &Item)))
        return E_UNEXPECTED;
    Item->put_ParentHandle(ParentText.Get());
    // The item's name is the full drive path, not just the last part of it.
    Item->put_Name(Name.Get());
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    // The bits are added to the mode the item already has.
    Item->put_LVGatewayMode(Mode | 0x10001);
    *item = Item.Detach();
    return S_OK;
}

BOOL FindServerByName(const WCHAR* name, IServer** server)
{
    *server = NULL;
    if (name == NULL)
        return FALSE;
    // The search ends at the first map the test accepts; one whose name cannot be read is passed
    // over.
    return FindStoredServer(
        [name](IServer* each) {
            LvBstr Name;
            return SUCCEEDED(ReadServerName(each, Name.Put())) && Name.Get() != NULL && _wcsicmp(Name.Get(), name) == 0;
        },
        server);
}

HRESULT ReadServerName(IServer* server, BSTR* name)
{
    return WithOptions(server, OptionsStoredName, [&] { return server->get_Name(name); });
}

HRESULT ServerDomainOrDefault(IServer* server, BSTR* domain)
{
    *domain = NULL;
    HRESULT Hr = server->get_Domain(domain);
    if (SUCCEEDED(Hr) && *domain != NULL && (*domain)[0] != 0)
        return Hr;
    // The server may have handed out an empty string, which must be freed before the pointer is
    // overwritten. SysFreeString accepts NULL.
    SysFreeString(*domain);
    *domain = SysAllocString(u"Lumavault");
    return *domain != NULL ? S_OK : E_OUTOFMEMORY;
}

LONG IsServerReadOnly(IServer* server)
{
    // Starts at 0, so a read that fails without writing a value counts as not read-only.
    LONG ReadOnly = 0;
    server->get_ReadOnly(&ReadOnly);
    return ReadOnly;
}

HRESULT CreateBrowserObject(IServer* server, IDispatch* item)
{
    LvComPtr<IBrowser> Browser;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_INPROC_SERVER, IID_IBrowser, Browser.PutVoid()));
    LONG Result = -1;
    HRESULT Hr = Browser->Init(server, &Result);
    if (Hr != S_OK || Result != 0)
        return Hr;
    LONG Options = 0;
    Browser->get_Options(&Options);
    Browser->put_Options(Options | 0x1001000);
    return Browser->ViewLVObject(item, &Result);
}

// The item is both the pattern and the target: it is compared with one child after another and
// then overwritten by the one that matches.
HRESULT FindChildByName(IEnumObj* children, IItemObj* item)
{
    LONG Reset = 0;
    // The enumeration may have been used before; without the reset, earlier children would be
    // missed.
    children->reset(&Reset);
    for (;;) {
        LONG Result = 0;
        LvComPtr<IDispatch> Child;
        // A failing Next and the end of the list both count as not found.
        if (FAILED(children->Next(&Result, Child.Put())) || !Child)
            return 1;
        LvComPtr<IItemObj> Each;
        if (FAILED(Child.As(IID_IItemObj, &Each)))
            continue;
        // Starts as different, so a comparison that writes no result is not taken for a match.
        LONG Differs = 1;
        if (FAILED(Each->Compare(item, 1024, &Differs)))
            return E_FAIL;
        if (Differs == 0) {
            LONG Copied = 0;
            HRESULT Hr = Each->CopyTo(item, 0, &Copied);
            // CopyTo reports twice: its HRESULT is returned when it failed, otherwise the result
            // it wrote.
            return FAILED(Hr) ? Hr : Copied;
        }
    }
}

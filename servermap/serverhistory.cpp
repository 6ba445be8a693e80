// The wizard's address history and user list (serverhistory.h).
#include "servermap/serverhistory.h"

#include "servermap/browserlaunch.h"

#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "urlhist.h"
#include "support/regkey.h"

#include <string>
#include <vector>

namespace {
const WCHAR HistoryKey[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\History";
const WCHAR UsersKey[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Users";
const WCHAR PolicyServersKey[] = u"Software\\Policies\\Pelam\\Lumavault Client\\Servers";
const WCHAR InstallerServersKey[] = u"Software\\Pelam\\Lumavault Client\\Installer\\Servers";
const WCHAR MachineClientKey[] = u"Software\\Pelam\\Lumavault Client";
// Both sizes count the terminator, so a stored address has at most 127 characters and a user name
// 79.
constexpr DWORD AddressChars = 128;
constexpr DWORD UserChars = 80;
constexpr DWORD HistoryLimit = 64;
constexpr DWORD DefaultMaxUsers = 20;

// Read when a list is filled, kept for the module's lifetime.
bool DisallowUserSave = false;
// Save tests this flag and ServerHistory::Add the one above, not the registry. The matching fill
// has to run first for a policy to take effect; until then both are false.
bool DisallowUsernameSave = false;

std::u16string ItemName(DWORD Index)
{
    WCHAR Name[32];
    _snwprintf(Name, 32, u"Item-%d", (int)Index);
    return Name;
}

// The default stands for a missing key as well as for a missing value.
DWORD ReadDword(HKEY Root, const WCHAR* Path, const WCHAR* Name, DWORD Default)
{
    RegistryKey Key(Root, Path);
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return Default;
    return Key.QueryDword(Name, Default);
}

// The items of a list in order, a missing one as an empty text.
std::vector<std::u16string> ReadList(HKEY Root, const WCHAR* Path, DWORD Chars)
{
    std::vector<std::u16string> Items;
    RegistryKey Key(Root, Path);
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return Items;
    // Without a "Count" the list is empty, whatever items the key holds.
    DWORD Count = Key.QueryDword(u"Count", 0);
    std::u16string Buffer(Chars, u'\0');
    for (DWORD i = 0; i < Count; i++) {
        // The buffer is reused, so it is emptied on failure; otherwise the previous item would
        // appear twice. The empty entry keeps positions equal to item numbers: with Item-1
        // missing, a count of 3 gives a first text, an empty one and a third.
        if (Key.QueryStringOrEmpty(ItemName(i).c_str(), Chars, Buffer.data()) != ERROR_SUCCESS)
            Buffer[0] = 0;
        Items.emplace_back(Buffer.c_str());
    }
    return Items;
}

// The size is in bytes and includes the terminator, as REG_SZ expects: "ab" is written as 6 bytes.
LSTATUS WriteString(HKEY Key, const std::u16string& Name, const std::u16string& Text)
{
    return RegSetValueExW(Key, Name.c_str(), 0, REG_SZ, (const BYTE*)Text.c_str(),
                          (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS WriteCount(HKEY Key, DWORD Count)
{
    return RegSetValueExW(Key, u"Count", 0, REG_DWORD, (const BYTE*)&Count, sizeof Count);
}

// Drops one slash only: "host//" becomes "host/".
std::u16string WithoutTrailingSlash(const std::u16string& Text)
{
    return !Text.empty() && Text.back() == u'/' ? Text.substr(0, Text.size() - 1) : Text;
}

// The address list's membership: equal after one trailing slash is
// dropped from each, case counting; an empty address is always present.
bool Contains(const std::vector<std::u16string>& List, const std::u16string& Address)
{
    // Calling an empty address present makes AddNew drop the placeholders that ReadList leaves for
    // missing items.
    if (Address.empty())
        return true;
    std::u16string Wanted = WithoutTrailingSlash(Address);
    for (const std::u16string& Entry : List)
        if (!Entry.empty() && WithoutTrailingSlash(Entry) == Wanted)
            return true;
    return false;
}

// Each entry is checked against the growing list, so repeats within From are dropped as well. The
// spelling that came first stays, which makes the order of the calls an order of preference.
void AddNew(std::vector<std::u16string>& List, const std::vector<std::u16string>& From)
{
    for (const std::u16string& Entry : From)
        if (!Contains(List, Entry))
            List.push_back(Entry);
}

// The servers the browser's history shows pages of: each address up to and
// including the slash that begins "/lvweb/", while the list has room.
void AddBrowserHistory(std::vector<std::u16string>& List)
{
    LvComPtr<IUrlHistoryStg> History;
    // The browser's history is an extra: when it cannot be opened, the list stays as it is.
    if (FAILED(CoCreateInstance(CLSID_CUrlHistory, NULL, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg,
                                (void**)History.Put())))
        return;
    LvComPtr<IEnumSTATURL> Entries;
    if (History->EnumUrls(Entries.Put()) != S_OK)
        return;
    Entries->SetFilter(u"", 0xF0003);
    STATURL Entry = {};
    Entry.cbSize = sizeof Entry;
    ULONG Fetched = 0;
    // The limit counts what the earlier lists put in as well; if they already hold 64 addresses,
    // nothing is read here.
    while (List.size() < HistoryLimit && Entries->Next(1, &Entry, &Fetched) == S_OK && Fetched == 1) {
        if (Entry.pwcsUrl != NULL) {
            std::u16string Address = Entry.pwcsUrl;
            // In "host/lvweb/page" the match is at 4, and taking 5 characters leaves "host/".
            // Pages without that part are passed over.
            size_t At = Address.find(u"/lvweb/");
            if (At != std::u16string::npos && !Contains(List, Address.substr(0, At + 1)))
                List.push_back(Address.substr(0, At + 1));
        }
        // Next hands over strings allocated for the caller, so they are freed for skipped entries
        // too. Clearing the pointers keeps freed ones out of the next round.
        CoTaskMemFree(Entry.pwcsUrl);
        CoTaskMemFree(Entry.pwcsTitle);
        Entry.pwcsUrl = Entry.pwcsTitle = NULL;
    }
}

// GetWindowTextW cuts the text to Chars - 1 characters and terminates it.
std::u16string ComboText(HWND Combo, DWORD Chars)
{
    std::u16string Buffer(Chars, u'\0');
    GetWindowTextW(Combo, Buffer.data(), (int)Chars);
    return Buffer.c_str();
}

std::u16string GuestText()
{
    // Zeroed, so that a string resource that cannot be loaded gives an empty text.
    WCHAR Buffer[UserChars] = {};
    LoadStringW(LvsupModuleCore.ResourceModule, 5462, Buffer, UserChars);
    return Buffer;
}
}

void FillServerUrlCombo(HWND combo)
{
    DisallowUserSave = ReadDword(HKEY_LOCAL_MACHINE, PolicyServersKey, u"DisallowUserSave", 0) != 0;
    std::vector<std::u16string> List;
    // The user's own addresses go in first and so stand at the top, ahead of the policy and
    // installer lists.
    if (!DisallowUserSave)
        AddNew(List, ReadList(HKEY_CURRENT_USER, HistoryKey, AddressChars));
    AddNew(List, ReadList(HKEY_LOCAL_MACHINE, PolicyServersKey, AddressChars));
    AddNew(List, ReadList(HKEY_LOCAL_MACHINE, InstallerServersKey, AddressChars));
    if (ReadDword(HKEY_LOCAL_MACHINE, PolicyServersKey, u"DontLoadIEHistory", 0) == 0 &&
        DefaultBrowserKind(u"") == BrowserInternetExplorer)
        AddBrowserHistory(List);
    for (const std::u16string& Entry : List) {
        LRESULT At = SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)Entry.c_str());
        // Both CB_ERR and CB_ERRSPACE are negative; once one entry is refused the rest are not
        // tried.
        if (At < 0)
            break;
    }
    SendMessageW(combo, CB_LIMITTEXT, 256, 0);
}

HRESULT ServerHistory::Add(const WCHAR* address)
{
    if (DisallowUserSave)
        return E_NOTIMPL;
    std::vector<std::u16string> Items = ReadList(HKEY_CURRENT_USER, HistoryKey, AddressChars);
    // Compared with case ignored and a trailing slash counting, unlike Contains. A match leaves
    // the stored list and its order untouched.
    for (const std::u16string& Item : Items)
        if (_wcsicmp(Item.c_str(), address) == 0)
            return S_FALSE;
    // The size is the next item number because ReadList keeps a place for missing items.
    DWORD Index = (DWORD)Items.size();
    DWORD NewCount = Index + 1;
    if (NewCount >= HistoryLimit) {
        NewCount = HistoryLimit;
        Index = 0;
    }
    HKEY Key = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, HistoryKey, 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL) != ERROR_SUCCESS)
        return E_FAIL;
    std::u16string Text(address);
    // Cut to what ReadList can read back with its buffer of AddressChars.
    Text.resize(std::min<size_t>(Text.size(), AddressChars - 1));
    // The count is written only after the item succeeded, so a refused item is not counted.
    bool Written = WriteString(Key, ItemName(Index), Text) == ERROR_SUCCESS && WriteCount(Key, NewCount) == ERROR_SUCCESS;
    RegCloseKey(Key);
    return Written ? S_OK : E_FAIL;
}

void UserList::Fill(HWND combo)
{
    DisallowUsernameSave = ReadDword(HKEY_LOCAL_MACHINE, MachineClientKey, u"DisallowUsernameSave", 0) != 0;
    if (!DisallowUsernameSave)
        for (const std::u16string& Name : ReadList(HKEY_CURRENT_USER, UsersKey, UserChars)) {
            // A sorted box may insert the name anywhere, so the item data must go to the index
            // returned here.
            LRESULT At = SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)Name.c_str());
            if (At < 0)
                break;
            SendMessageW(combo, CB_SETITEMDATA, (WPARAM)At, 0);
        }
    // Added even when saving names is disallowed. Item data 1 is how Save tells this entry from a
    // user name, whatever the language of its text.
    LRESULT Guest = SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)GuestText().c_str());
    if (Guest >= 0)
        SendMessageW(combo, CB_SETITEMDATA, (WPARAM)Guest, 1);
}

int UserList::Save(HWND combo)
{
    LRESULT Count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    if (DisallowUsernameSave || Count == CB_ERR)
        return 0;
    DWORD MaxCount = ReadDword(HKEY_CURRENT_USER, UsersKey, u"MaxCount", DefaultMaxUsers);
    // The signed test replaces 0 and everything from 0x80000000 up with the default of 20.
    if ((LONG)MaxCount < 1)
        MaxCount = DefaultMaxUsers;
    HKEY Key = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UsersKey, 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL) != ERROR_SUCCESS)
        return 0;
    DWORD Written = 0;
    std::u16string Typed = ComboText(combo, UserChars);
    // Starting at -1 searches the whole box, and the message ignores case. A typed name that is
    // already listed is not moved to the front; it is saved at its place by the loop below.
    if (!Typed.empty() && Typed != GuestText() &&
        SendMessageW(combo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)Typed.c_str()) == CB_ERR) {
        WriteString(Key, ItemName(Written), Typed);
        Written++;
    }
    // The bound is on the position in the box and leaves one place for the typed name: with 20,
    // positions 0 to 18 are looked at, and a guest entry among them uses one up.
    for (LRESULT i = 0; i < Count && i < (LRESULT)MaxCount - 1; i++) {
        if (SendMessageW(combo, CB_GETITEMDATA, (WPARAM)i, 0) == 1)
            continue;
        WCHAR Name[UserChars] = {};
        // CB_GETLBTEXT takes no buffer size, so the length is checked beforehand: 79 characters
        // plus the terminator just fit, and longer names are skipped.
        LRESULT Length = SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0);
        if (Length <= 0 || Length >= (LRESULT)UserChars)
            continue;
        SendMessageW(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)Name);
        // Numbered by names written, not by box position, so skipped entries leave no gaps.
        WriteString(Key, ItemName(Written), Name);
        Written++;
    }
    // Items from an earlier, longer list may remain in the key, but ReadList stops at this count.
    WriteCount(Key, Written);
    RegCloseKey(Key);
    return (int)Written;
}

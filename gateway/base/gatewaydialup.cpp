// The module's network check and hang-up: a present network, the Internet
// library's connection state, and dialling by the RAS dialogs or the
// Internet library as the dial-up word says. The word and the connection
// are module-wide and changed without the module lock; dialogs run modal
// on the calling thread.
#include "gateway/base/gatewayapp.h"

#include "gateway/base/rashelper.h"
#include "support/winethelper.h"

#include "support/regkey.h"
#include "support/wstring.h"
#include "win32/resources.h"

#include <vector>

namespace {

constexpr UINT CaptionText = 2389;
constexpr UINT HangUpQuestionText = 2452;
// The HRESULT form of ERROR_FILE_NOT_FOUND. EnsureNetworkConnection starts from it, so it is the
// answer when the Internet library does not load or lacks one of the two functions asked for
// there.
constexpr HRESULT LibraryMissing = (HRESULT)0x80070002;

// A URL listed under DialupURL with bit 0 set needs a modem connection.
bool NeedsModem(const WCHAR* url)
{
    // Without a URL there is nothing to look up, so no modem is demanded and an ordinary network
    // will do.
    if (url == NULL || url[0] == 0)
        return false;
    DWORD Value = 0;
    return LVClientRegistryKey(u"LvOstra\\Settings\\DialupURL").FindDwordValueByPrefix(url, &Value) == ERROR_SUCCESS &&
           (Value & 1) != 0;
}

// Bit 0 alone tells of a network; the other bits of SM_NETWORK are reserved, so the value must be
// masked and not compared with 1.
bool NetworkPresent() { return (GetSystemMetrics(SM_NETWORK) & 1) != 0; }

// The first connection RAS lists after its dialog connected; 0 without one.
ULONG_PTR FirstConnection(RasHelper& ras)
{
    RASCONNW Connection = {};
    Connection.dwSize = sizeof Connection;
    DWORD Bytes = sizeof Connection, Count = 0;
    if (ras.RasEnumConnectionsW(&Connection, &Bytes, &Count) != 0 || Count == 0)
        return 0;
    return (ULONG_PTR)Connection.hrasconn;
}

// The first phone-book entry's dial dialog (*Shown); with an empty phone
// book the enumeration's result. 0 when connected.
DWORD DialFirstEntry(RasHelper& ras, HWND owner, bool* shown)
{
    // Starts with room for one entry. RAS reads dwSize of the first element to learn which version
    // of the structure the caller uses, so it is set before each call.
    std::vector<RASENTRYNAMEW> Entries(1);
    Entries[0].dwSize = sizeof(RASENTRYNAMEW);
    DWORD Bytes = sizeof(RASENTRYNAMEW), Count = 0;
    DWORD Result = ras.RasEnumEntriesW(NULL, NULL, Entries.data(), &Bytes, &Count);
    if (Result == ERROR_BUFFER_TOO_SMALL) {
        // Bytes now holds the size RAS asks for, and one spare element is added: three entries
        // need 3 * sizeof, so the vector grows to 4. Bytes must then be set again to the size of
        // the whole buffer, and data() taken anew because the resize may move the elements.
        Entries.resize(Bytes / sizeof(RASENTRYNAMEW) + 1);
        Entries[0].dwSize = sizeof(RASENTRYNAMEW);
        Bytes = (DWORD)(Entries.size() * sizeof(RASENTRYNAMEW));
        Result = ras.RasEnumEntriesW(NULL, NULL, Entries.data(), &Bytes, &Count);
    }
    if (Result != 0 || Count == 0)
        return Result;
    RASDIALDLG Dialog = {};
    Dialog.dwSize = sizeof Dialog;
    Dialog.hwndOwner = owner;
    *shown = true;
    if (ras.RasDialDlgW(NULL, Entries[0].szEntryName, NULL, &Dialog))
        return 0;
    // The dialog returns FALSE both for an error and for a user who closed it; in the second case
    // dwError is 0. That case becomes ERROR_USER_DISCONNECTION so that 0 keeps its one meaning of
    // success.
    return Dialog.dwError != 0 ? Dialog.dwError : ERROR_USER_DISCONNECTION;
}

// Lets the user choose from the default phone book instead of taking its first entry. The results
// follow the same rule as in DialFirstEntry, so the caller can treat both alike.
DWORD DialPhoneBook(RasHelper& ras, HWND owner)
{
    RASPBDLGW Dialog = {};
    Dialog.dwSize = sizeof Dialog;
    Dialog.hwndOwner = owner;
    if (ras.RasPhonebookDlgW(NULL, NULL, &Dialog))
        return 0;
    return Dialog.dwError != 0 ? Dialog.dwError : ERROR_USER_DISCONNECTION;
}

// Shows the wait cursor for the life of the object and puts the earlier one back in the
// destructor, whichever way the scope is left. Copying is forbidden because two objects would both
// restore.
class ShownWaitCursor {
public:
    ShownWaitCursor() : m_previous(SetCursor(LoadCursorW(NULL, IDC_WAIT))) {}
    ~ShownWaitCursor() { SetCursor(m_previous); }
    ShownWaitCursor(const ShownWaitCursor&) = delete;
    ShownWaitCursor& operator=(const ShownWaitCursor&) = delete;

private:
    HCURSOR m_previous;
};

}  // namespace

// Works from the cheapest check to the dearest: the remembered online state, a present network,
// the Internet library's state, and last a dialog. S_OK means connected or nothing to check,
// S_FALSE that dialling is not allowed or was cancelled, and a failure code that it could not be
// done.
HRESULT CLVGatewayApp::EnsureNetworkConnection(const WCHAR* url, DWORD flags)
{
    // A word given by the caller replaces the stored one for the checks below, it is not added to
    // it. How to dial (InternetDial, PhoneBook, Unattended) is still read from m_dialUpFlags.
    DWORD Flags = flags != 0 ? flags : m_dialUpFlags;
    if ((Flags & (DialUp_Allowed | DialUp_NetworkCounts | DialUp_CheckUrlWhenOnline | DialUp_UrlList)) == 0)
        return S_OK;
    // Once online, the earlier answer stands unless this URL is listed as needing a modem. For
    // such a URL a mere network must not count, so that bit is dropped before the checks go on.
    if ((Flags & DialUp_CheckUrlWhenOnline) && (m_dialUpFlags & DialUp_Online)) {
        if (!(Flags & DialUp_UrlList) || !NeedsModem(url))
            return S_OK;
        Flags &= ~(DWORD)DialUp_NetworkCounts;
    }
    // From here on the bit changes its meaning: on entry it says "look in the list", afterwards it
    // says "this URL is in the list and needs a modem". The test for Counts below relies on the
    // second meaning.
    if (Flags & DialUp_UrlList) {
        Flags &= ~(DWORD)DialUp_UrlList;
        if (NeedsModem(url))
            Flags = (Flags & ~(DWORD)DialUp_NetworkCounts) | DialUp_UrlList;
    }
    if ((Flags & DialUp_NetworkCounts) && NetworkPresent()) {
        m_dialUpFlags |= DialUp_Online;
        return S_OK;
    }
    if (!(Flags & DialUp_Allowed))
        return S_FALSE;

    HRESULT Result = LibraryMissing;
    WInetHelper Inet;
    if (Inet.Load() && Inet.InternetGetConnectedState != NULL && Inet.InternetDialW != NULL) {
        // The Internet library fills the state even when it answers that there is no connection,
        // so INTERNET_RAS_INSTALLED can be tested further down in both cases.
        DWORD State = 0;
        if (Inet.InternetGetConnectedState(&State, 0)) {
            bool Modem = (State & INTERNET_CONNECTION_MODEM) != 0;
            bool Lan = (State & INTERNET_CONNECTION_LAN) != 0;
            // A modem connection counts in any case. Another one counts if the URL needs no modem
            // and it is not a LAN that was ruled out. Example: LAN only, URL not listed,
            // DialUp_LanDoesNotCount set gives false || (true && !true), so the code goes on to
            // dial.
            bool Counts = Modem || (!(Flags & DialUp_UrlList) && !(Lan && (Flags & DialUp_LanDoesNotCount)));
            if (Counts) {
                m_dialUpFlags |= DialUp_Online;
                return S_OK;
            }
        }
        ShownWaitCursor Cursor;
        RasHelper Ras;
        DWORD Outcome = 0;
        // DialUp_Never wins over DialUp_Allowed at this point: the state was still asked for and
        // could have ended the call with S_OK, but no dialog is shown.
        if (Flags & DialUp_Never) {
            Result = S_FALSE;
        } else if (!(State & INTERNET_RAS_INSTALLED)) {
            Result = E_UNEXPECTED;
        } else if (m_dialUpFlags & DialUp_InternetDial) {
            DWORD_PTR Connection = 0;
            WCHAR NoName[1] = {0};
            DWORD Mode = (m_dialUpFlags & DialUp_Unattended) ? INTERNET_DIAL_UNATTENDED : INTERNET_DIAL_FORCE_PROMPT;
            Outcome = Inet.InternetDialW(GetActiveWindow(), NoName, Mode, &Connection, 0);
            // This number belongs to the Internet library and not to RAS. HangUp picks the
            // matching hang-up function by DialUp_InternetDial in m_dialUpFlags, so that bit must
            // not change while a connection is held.
            if (Outcome == 0)
                m_dialUpConnection = Connection;
            Result = Outcome == 0 ? S_OK : Outcome == ERROR_USER_DISCONNECTION ? S_FALSE : E_FAIL;
        } else if (!Ras.Load()) {
            Result = E_UNEXPECTED;
        } else {
            HWND Owner = GetActiveWindow();
            bool Shown = (m_dialUpFlags & DialUp_PhoneBook) != 0;
            Outcome = Shown ? DialPhoneBook(Ras, Owner) : DialFirstEntry(Ras, Owner, &Shown);
            // A connection is looked up only after a dialog ran. If none is found,
            // m_dialUpConnection keeps its value, although the call still succeeds.
            if (Outcome == 0 && Shown) {
                ULONG_PTR Connection = FirstConnection(Ras);
                if (Connection != 0)
                    m_dialUpConnection = Connection;
            }
            Result = Outcome == 0 ? S_OK : Outcome == ERROR_USER_DISCONNECTION ? S_FALSE : E_FAIL;
        }
        if (Result == S_OK)
            m_dialUpFlags |= DialUp_Online;
    }
    // The fallback covers every result but S_OK, so a present network also makes good a cancelled
    // dialog or a missing library.
    if (Result != S_OK && (Flags & DialUp_NetworkAfterFailure) && NetworkPresent()) {
        m_dialUpFlags |= DialUp_Online;
        Result = S_OK;
    }
    return Result;
}

// Returns S_OK when the line was hung up, S_FALSE when there was nothing to do or the user said
// no, and 2 when the connection stays because it is to be kept or is no modem connection.
HRESULT CLVGatewayApp::HangUp(DWORD flags, const WCHAR* prompt, const WCHAR* caption)
{
    DWORD Flags = flags != 0 ? flags : m_dialUpFlags;
    try {
        WInetHelper Inet;
        bool Loaded = Inet.Load() && Inet.InternetGetConnectedState != NULL;
        DWORD State = 0;
        // With no connection of our own, the only thing that can be closed is one the system
        // dialled by itself, and that is done only if DialUp_NetworkCounts is set.
        if (m_dialUpConnection == 0) {
            if (!(Flags & DialUp_NetworkCounts))
                return S_FALSE;
            if (!Loaded || Inet.InternetAutodialHangup == NULL)
                return E_UNEXPECTED;
            if (!Inet.InternetGetConnectedState(&State, 0))
                return E_FAIL;
            if (!(State & INTERNET_CONNECTION_MODEM))
                return 2;
            if (!Inet.InternetAutodialHangup(0))
                return E_FAIL;
            m_dialUpFlags &= ~(DWORD)DialUp_Online;
            return S_OK;
        }
        // DialUp_Keep is sticky: once given by a caller, or set below by a refusal or a failure,
        // it stays in m_dialUpFlags, and later calls with a held connection end here without
        // asking the user again.
        if ((m_dialUpFlags | Flags) & DialUp_Keep) {
            m_dialUpFlags |= DialUp_Keep;
            return 2;
        }
        // These early returns leave DialUp_Keep alone, unlike a failed hang-up, so the next call
        // tries again.
        if (!Loaded)
            return E_UNEXPECTED;
        if (!Inet.InternetGetConnectedState(&State, 0))
            return E_FAIL;
        if (!(State & INTERNET_CONNECTION_MODEM))
            return 2;
        if (Flags & DialUp_AskBeforeHangUp) {
            WString Question, Title;
            if (prompt == NULL)
                Question.LoadModuleResourceText(HangUpQuestionText);
            if (caption == NULL)
                Title.LoadModuleResourceText(CaptionText);
            int Answer = MessageBoxW(NULL, prompt != NULL ? prompt : Question.GetText(),
                                     caption != NULL ? caption : Title.GetText(), MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
            if (Answer != IDYES) {
                m_dialUpFlags |= DialUp_Keep;
                return S_FALSE;
            }
        }
        DWORD Error = 0;
        if (m_dialUpFlags & DialUp_InternetDial) {
            if (Inet.InternetHangUp == NULL)
                return E_UNEXPECTED;
            Error = Inet.InternetHangUp(m_dialUpConnection, 0);
        } else {
            RasHelper Ras;
            if (!Ras.Load())
                return E_UNEXPECTED;
            HRASCONN Connection = (HRASCONN)m_dialUpConnection;
            Error = Ras.RasHangUpW(Connection);
            // RasHangUpW returns before the line is down; the connection is
            // gone once its status can no longer be read.
            RASCONNSTATUSW Status = {};
            Status.dwSize = sizeof Status;
            while (Error == 0 && Ras.RasGetConnectStatusW(Connection, &Status) == 0 && Status.dwError == 0)
                Sleep(0);
        }
        // The connection number is left in place, but DialUp_Keep stops later calls from trying
        // the hang-up again.
        if (Error != 0) {
            m_dialUpFlags |= DialUp_Keep;
            return E_FAIL;
        }
        m_dialUpFlags &= ~(DWORD)DialUp_Online;
        m_dialUpConnection = 0;
        return S_OK;
    } catch (...) {
        m_dialUpFlags |= DialUp_Keep;
        return E_FAIL;
    }
}

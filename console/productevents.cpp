/*
 * Takes apart the product events that arrive as a pair of wParam and lParam: the low word of
 * wParam is the category, its high word a code or text tag, and lParam the value. OnProductEvent
 * registers a listener window or posts it a copy of the event, then passes the event to the
 * handler of its category. Several handlers build up state over a run of messages: characters
 * gather into one text, the reflector's codes fill a failure report, and the browser add-on's
 * codes set the members that its editor event later uses. The order of arrival therefore matters.
 * Finished texts may end as registry values, but a web check-out record must first pass the list
 * of allowed names.
 */
#include "console/productevents.h"

#include "console/credentials.h"
#include "console/externaldrives.h"
#include "console/mrxman.h"
#include "console/serverstore.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/senderidentity.h"
#include "support/records/itemhandle.h"


namespace {

constexpr WORD CategoryText = 1;
constexpr WORD CategoryBrowserHelper = 2;
constexpr WORD CategoryReflector = 3;
constexpr WORD CategoryProvider = 4;
constexpr WORD CategorySiteMinder = 5;
constexpr WORD CategoryListener = 6;
constexpr WORD CategoryWip = 7;
constexpr WORD RegisterEventListener = 1;
constexpr UINT ProductEventMessage = 1328;
constexpr WORD ProviderPasswordChanged = 1;
constexpr WORD ProviderPasswordExpired = 2;
constexpr WORD ProviderDriveConnected = 16;
constexpr WORD ProviderDriveDisconnected = 32;
constexpr WORD SiteMinderLoginFailed = 1;
constexpr WORD SiteMinderLoginMaxedOut = 2;
// CredKeepMask: the web credentials survive a password change.
constexpr DWORD KeepWebCredentials = 0x4;
constexpr LPARAM WindowsPasswordExpired = 0x400000;
// The low byte is the first letter: 0x57 is W and 0x52 is R, which is why OnText prints the low
// byte before the high one.
constexpr WORD TagWebCheckoutRecord = 0x5257;    // "WR"
constexpr WORD TagLogFolder = 0x474C;            // "LG"
constexpr DWORD EventLog = 0x8000;

// The only values a sender may set: those the web check-out reads.
const WCHAR* const WebCheckoutValues[] = {u"LogFolder", u"ForceEditVerb"};

// Both names are compared without regard to case, as the registry itself does, so another spelling
// of an allowed name still passes and a different sub-key fails before any value name is looked
// at.
bool AllowedWebCheckoutValue(const std::u16string& SubKey, const std::u16string& Name)
{
    if (_wcsicmp(SubKey.c_str(), u"WebCheckout") != 0)
        return false;
    for (const WCHAR* Allowed : WebCheckoutValues)
        if (_wcsicmp(Name.c_str(), Allowed) == 0)
            return true;
    return false;
}

// As _wtol: blanks, a sign, the digits up to the first other character.
long LongOf(const std::u16string& Text)
{
    size_t At = Text.find_first_not_of(u" \t");
    if (At == std::u16string::npos)
        return 0;
    bool Negative = Text[At] == u'-';
    if (Text[At] == u'-' || Text[At] == u'+')
        At++;
    // Summed unsigned, so too many digits wrap around instead of overflowing a signed type. The
    // text "-12ab" stops at the a and gives -12.
    unsigned long Value = 0;
    for (; At < Text.size() && Text[At] >= u'0' && Text[At] <= u'9'; At++)
        Value = Value * 10 + (unsigned long)(Text[At] - u'0');
    return Negative ? -(long)Value : (long)Value;
}

// An item handle of an event: the class in the high 32 bits and the number
// in the low ones, or, with the high bits 0, the class in bits 24-31.
void DecodeItemHandle(ULONGLONG Value, int* Class, DWORD* Number)
{
    // Both forms yield the same pair: 0x0000000900000123 and 0x09000123 are each class 9, number
    // 0x123. The short form leaves only 24 bits for the number.
    if (Value >> 32) {
        *Class = (int)(Value >> 32);
        *Number = (DWORD)Value;
    } else {
        *Class = (int)((Value >> 24) & 0xFF);
        *Number = (DWORD)(Value & 0xFFFFFF);
    }
}

// "Class-number" of an item handle.
std::u16string HandleText(ULONGLONG Value)
{
    int Class;
    DWORD Number;
    DecodeItemHandle(Value, &Class, &Number);
    // Zeroed first, so the result is an empty text if Format writes nothing.
    WCHAR Text[128] = {};
    LVXITEM_NumericHandleOfCustomClass(Class, Number).Format(Text, NULL, 128);
    return Text;
}

// The browser-helper codes that are only logged with their value.
struct LoggedCode {
    WORD Code;
    const WCHAR* Format;
};
const LoggedCode LoggedCodes[] = {
    {4, u"PLVBHO_NO_LVSESSION: %X"},     {5, u"PLVBHO_CREATEOBJ_FAIL: %X"}, {7, u"PLVBHO_LVLOADPROPS_FAIL: %X"},
    {9, u"PLVBHO_BEFOREOVERRIDE: %X"},   {10, u"PLVBHO_LAUNCHEDITOR: %X"},  {11, u"PLVBHO_NAVCHECKOUT: %X"},
    {14, u"PLVBHO_REFRESH: %X"},         {18, u"PLVBHO_IEVERSION: %d"},
};

DWORD WriteValue(HKEY Key, const WCHAR* Name, DWORD Type, const void* Data, DWORD Bytes)
{
    return (DWORD)RegSetValueExW(Key, Name, 0, Type, (const BYTE*)Data, Bytes);
}

}

// Splits the record at its first two tabs and the colon after them, checks type and name, and only
// then opens or creates the key. A refused record thus leaves the registry untouched.
DWORD ParseWebCheckoutRecord(ProtoFrame* Frame, const std::u16string& Text)
{
    size_t KeyEnd = Text.find(u'\t');
    // Each search runs only if the one before it succeeded. Otherwise npos + 1 would wrap to 0 and
    // the search would start again at the beginning of the text.
    size_t NameEnd = KeyEnd == std::u16string::npos ? KeyEnd : Text.find(u'\t', KeyEnd + 1);
    size_t TypeEnd = NameEnd == std::u16string::npos ? NameEnd : Text.find(u':', NameEnd + 1);
    if (TypeEnd == std::u16string::npos)
        return ERROR_INVALID_PARAMETER;
    std::u16string SubKey = Text.substr(0, KeyEnd), Name = Text.substr(KeyEnd + 1, NameEnd - KeyEnd - 1),
                   Type = Text.substr(NameEnd + 1, TypeEnd - NameEnd - 1), Data = Text.substr(TypeEnd + 1);
    if (Type != u"SZ" && Type != u"DW")
        return ERROR_INVALID_PARAMETER;
    if (!AllowedWebCheckoutValue(SubKey, Name))
        return ERROR_ACCESS_DENIED;
    const WCHAR* Sid = Frame->GetUserSidString();
    LowIntegrityPreferencesKey Key(Sid ? Sid : u"", SubKey.c_str());
    // The key is created only when it could not be opened, and an error in creating it is the
    // caller's result.
    if (Key.GetHandle() == NULL) {
        if (DWORD Created = (DWORD)Key.Create())
            return Created;
    }
    // The size of a REG_SZ is in bytes and includes the final NUL: two characters are stored as 6
    // bytes.
    if (Type == u"SZ")
        return WriteValue(Key.GetHandle(), Name.c_str(), REG_SZ, Data.c_str(),
                          (DWORD)((Data.size() + 1) * sizeof(WCHAR)));
    // Data without leading digits is stored as 0, and a negative number as its two's complement,
    // so -1 becomes 0xFFFFFFFF.
    DWORD Number = (DWORD)LongOf(Data);
    return WriteValue(Key.GetHandle(), Name.c_str(), REG_DWORD, &Number, sizeof Number);
}

// A wParam of 0x00100003, for example, is category 3 with code 16 and goes to OnReflector. A
// category without a handler is still posted to the listener.
void ProductEvents::OnProductEvent(ProtoFrame* Frame, WPARAM wParam, LPARAM lParam)
{
    WORD Category = (WORD)(wParam & 0xFFFF);
    if (Category == CategoryListener) {
        if (((wParam >> 16) & 0xFFFF) != RegisterEventListener)
            return;
        // The event passes the low-integrity filter of category 6's
        // neighbours only by name: the window's owner is checked here.
        HWND Window = (HWND)lParam;
        // Stays 0 when lParam is not a live window, so the owner check below gets process 0 rather
        // than an uninitialized number.
        DWORD Process = 0;
        if (IsWindow(Window))
            GetWindowThreadProcessId(Window, &Process);
        if (!SenderIdentity_IsOwnUser(Process)) {
            Frame->LogFormat(EventLog, u"REGISTER_EVENTLISTENER: %X refused", (DWORD)(ULONG_PTR)Window);
            return;
        }
        // There is one listener at a time, and a later registration replaces the earlier one.
        // Registrations return here and are not passed on to the listener.
        Listener = Window;
        Frame->LogFormat(EventLog, u"REGISTER_EVENTLISTENER: %X", (DWORD)(ULONG_PTR)Window);
        return;
    }
    // Posted rather than sent, so a listener that hangs cannot hold up the console. A listener
    // whose window has gone is forgotten at the next event.
    if (Listener != NULL) {
        if (IsWindow(Listener))
            PostMessageW(Listener, ProductEventMessage, wParam, lParam);
        else
            Listener = NULL;
    }
    if (Category == CategoryWip)
        Frame->LogFormat(EventLog, u"WIP_EVENT: WP=%X, LP=%X", (DWORD)wParam, (DWORD)lParam);
    else if (Category == CategoryText)
        OnText(Frame, (WORD)((wParam >> 16) & 0xFFFF), lParam);
    else if (Category == CategoryBrowserHelper)
        OnBrowserHelper(Frame, (WORD)((wParam >> 16) & 0xFFFF), lParam);
    else if (Category == CategoryProvider)
        OnProvider(Frame, (WORD)((wParam >> 16) & 0xFFFF), lParam);
    else if (Category == CategoryReflector)
        OnReflector(Frame, (WORD)((wParam >> 16) & 0xFFFF), lParam);
    else if (Category == CategorySiteMinder)
        OnSiteMinder(Frame, (WORD)((wParam >> 16) & 0xFFFF), lParam);
}

// Each report comes in three messages: codes 16, 17 and 18 give server, directory and status of a
// failed directory query, and 19, 20 and 21 do the same for a rename. The status comes last and
// closes the report.
void ProductEvents::OnReflector(ProtoFrame* Frame, WORD Code, LPARAM lParam)
{
    ULONGLONG Value = (ULONGLONG)lParam;
    switch (Code) {
    case 16:
        DirectoryQuery.ServerHandle = (DWORD)Value;
        Frame->LogText(EventLog, u"K2U_MRXDIRQUERY");
        Frame->LogFormat(EventLog, u"SERVERHANDLE: %X", (DWORD)Value);
        break;
    case 17: {
        DirectoryQuery.ItemHandle = Value;
        int Class;
        DWORD Number;
        DecodeItemHandle(Value, &Class, &Number);
        // Class 0 stands for the root, which has no class and number to print.
        if (Class == 0)
            Frame->LogText(EventLog, u"DIRHANDLE: (ROOT)");
        else
            Frame->LogFormat(EventLog, u"DIRHANDLE: %s", HandleText(Value).c_str());
        break;
    }
    case 18:
        DirectoryQuery.Status = (DWORD)Value;
        Frame->LogFormat(EventLog, u"STATUSCODE: 0x%X", (DWORD)Value);
        // Uses the server handle that code 16 stored, so it must run before the report is reset.
        // The reset keeps the next report from starting with this one's handles.
        Frame->MoveServerToOfflineList(DirectoryQuery.ServerHandle);
        DirectoryQuery = Failure();
        break;
    case 19:
        Rename.ServerHandle = (DWORD)Value;
        Frame->LogText(EventLog, u"K2U_MRXRENAMEFAIL");
        Frame->LogFormat(EventLog, u"SERVERHANDLE: %X", (DWORD)Value);
        break;
    case 20:
        Rename.ItemHandle = Value;
        Frame->LogFormat(EventLog, u"OBJHANDLE: %s", HandleText(Value).c_str());
        break;
    case 21:
        Rename.Status = (DWORD)Value;
        Frame->LogFormat(EventLog, u"STATUSCODE: 0x%X", (DWORD)Value);
        // A failed rename is only logged; unlike a directory query, it moves no server to the
        // offline list.
        Rename = Failure();
        break;
    }
}

void ProductEvents::OnSiteMinder(ProtoFrame* Frame, WORD Code, LPARAM lParam)
{
    if (Code != SiteMinderLoginFailed && Code != SiteMinderLoginMaxedOut)
        return;
    LvComPtr<IServer> Server;
    LvBstr Name;
    // The server is looked up just for its name. If that fails, the event is still logged, with an
    // empty name.
    if (SUCCEEDED(OpenServerByMapHandle((ULONG)lParam, Server.Put())) && Server)
        Server->get_Name(Name.Put());
    Frame->LogText(EventLog, Code == SiteMinderLoginFailed ? u"SM_LOGIN_FAIL" : u"SM_LOGIN_MAXEDOUT");
    Frame->LogFormat(EventLog, u"SERVERMAP: %s", Name.Get() != NULL ? Name.Get() : u"");
}

void ProductEvents::OnProvider(ProtoFrame* Frame, WORD Code, LPARAM lParam)
{
    if (Code == ProviderPasswordChanged) {
        Frame->LogText(EventLog, u"NP_PASSWORDCHANGED");
        // A missing CredKeepMask counts as 0, so by default a password change resets the web
        // credentials; bit 0x4 prevents that.
        if (!(PreferencesKey(u"Console").QueryDword(u"CredKeepMask", 0) & KeepWebCredentials))
            SystemCredman_ResetWWWCred(Frame);
    } else if (Code == ProviderPasswordExpired) {
        Frame->LogText(EventLog, u"NP_PASSWORDEXPIRED");
        // The expiry is logged in either case, but the user is alerted only if lParam carries this
        // bit.
        if (lParam & WindowsPasswordExpired)
            Frame->Alert(u"Your J5 password has expired.", NULL, NULL);
    } else if (Code == ProviderDriveConnected || Code == ProviderDriveDisconnected) {
        Frame->LogText(EventLog, Code == ProviderDriveConnected ? u"NP_DRIVECONNECTED" : u"NP_DRIVEDISCONNECTED");
        if (Code == ProviderDriveConnected)
            OnExternalConnect(Frame, lParam);
        else
            OnExternalDisconnect(Frame, lParam);
    }
}

// Mostly records the add-on's state for later events. Codes 17, 16 and 15 set class, view and
// session, code 6 adds the check-out number, and code 19 reads class, number and session together,
// so it reports whatever the latest of those events left behind.
void ProductEvents::OnBrowserHelper(ProtoFrame* Frame, WORD Code, LPARAM lParam)
{
    for (const LoggedCode& L : LoggedCodes)
        if (L.Code == Code) {
            Frame->LogFormat(EventLog, L.Format, (DWORD)lParam);
            return;
        }
    ULONGLONG Value = (ULONGLONG)lParam;
    switch (Code) {
    case 1:
        Frame->LogFormat(EventLog, u"PLVBHO_WB_CONNECT: %X", (DWORD)Value);
        Connected = TRUE;
        break;
    case 2:
        Frame->LogFormat(EventLog, u"PLVBHO_WB_DISCONNECT: %X", (DWORD)Value);
        Connected = FALSE;
        break;
    case 3: {
        WCHAR Title[128] = {};
        GetWindowTextW((HWND)lParam, Title, 128);
        Frame->LogFormat(EventLog, u"PLVBHO_BEFORENAVIGATE: %s", Title);
        break;
    }
    case 6: {
        CheckoutNumber = (ULONG)Value;
        // A copy is taken because a later code 16 changes ViewHandle while the check-out still
        // belongs to the view it began in.
        CheckoutViewHandle = ViewHandle;
        LVXITEM_NumericHandleOfCustomClass Class((int)CheckoutClass);
        Frame->LogFormat(EventLog, u"PLVBHO_LVCHECKOUTHANDLE: %s-%u (%s)", Class.GetClassName(), CheckoutNumber,
                         HandleText(CheckoutViewHandle).c_str());
        break;
    }
    case 8:
        Frame->LogFormat(EventLog, u"PLVBHO_QUERYDRIVE: %c", (WCHAR)Value);
        break;
    case 12:
        Frame->LogFormat(EventLog, u"PLVBHO_SET_HWND: %X", (DWORD)Value);
        HelperWindow = (HWND)lParam;
        break;
    case 13:
        Frame->LogFormat(EventLog, u"PLVBHO_CLEAR_HWND: %X (current %X)", (DWORD)Value, (DWORD)(ULONG_PTR)HelperWindow);
        // Only the window now on record is cleared, so a late message about an older window does
        // not remove its successor.
        if (lParam != 0 && (HWND)lParam == HelperWindow)
            HelperWindow = NULL;
        break;
    case 15:
        Frame->LogFormat(EventLog, u"PLVBHO_LVSESSION: %X", (DWORD)Value);
        SessionMap = (ULONG)Value;
        break;
    case 16:
        Frame->LogFormat(EventLog, u"PLVBHO_LVVIEWURL: %s", HandleText(Value).c_str());
        ViewHandle = Value;
        break;
    case 17:
        CheckoutClass = (ULONG)Value;
        break;
    case 19:
        Frame->LogFormat(0x13, u"PLVBHO_EDITOR_PID: %X", (DWORD)Value);
        // Class, number and session come from codes 17, 6 and 15, which must have arrived before;
        // this event itself brings only the editor's process id.
        MrxMan(Frame).MrxWebcheckoutNotify(CheckoutClass, CheckoutNumber, SessionMap, Value);
        break;
    case 20:
        Frame->LogFormat(EventLog, u"PLVBHO_LVURL_NAVCOMPLETE: %s", HandleText(Value).c_str());
        break;
    }
}

// The low word of lParam is the character and the high word its index; a zero character ends the
// text. "AB" arrives as 0x00000041, 0x00010042 and a message whose low word is 0. Only index 0 has
// a meaning here, as it starts a new text; other characters are appended in order of arrival. The
// tag of the closing message decides what becomes of the text.
void ProductEvents::OnText(ProtoFrame* Frame, WORD Tag, LPARAM lParam)
{
    WCHAR Character = (WCHAR)(lParam & 0xFFFF);
    WORD Index = (WORD)((lParam >> 16) & 0xFFFF);
    if (Character != 0) {
        if (Index == 0) {
            m_text.clear();
            m_overflow = false;
        }
        // The limit bounds the memory a sender can fill: character 4097 is not stored but marks
        // the whole text as too long.
        if (m_text.size() < ProductEventTextChars)
            m_text += Character;
        else
            m_overflow = true;
        return;
    }
    std::u16string Text;
    // The swap takes the text and leaves the member empty for the next one, also on the path that
    // drops an overlong text.
    Text.swap(m_text);
    // A cut text is not used, because its beginning could still parse as a complete record with
    // the wrong data.
    if (m_overflow) {
        m_overflow = false;
        Frame->LogFormat(EventLog, u"%c%c> text over %d characters dropped", Tag & 0xFF, Tag >> 8,
                         (int)ProductEventTextChars);
        return;
    }
    Frame->LogFormat(EventLog, u"%c%c> %s", Tag & 0xFF, Tag >> 8, Text.c_str());
    if (Tag == TagWebCheckoutRecord) {
        ParseWebCheckoutRecord(Frame, Text);
    } else if (Tag == TagLogFolder) {
        // Keeps the folder with its final backslash: C:\Logs\a.log becomes C:\Logs\. A text
        // without a backslash is stored as it is.
        size_t Slash = Text.rfind(u'\\');
        if (Slash != std::u16string::npos)
            Text.resize(Slash + 1);
        PreferencesKey(u"WebCheckout").SetString(Text.c_str(), u"LogFolder");
        // The folder is written a second time to the low-integrity copy of the Preferences, the
        // same place ParseWebCheckoutRecord writes to.
        const WCHAR* Sid = Frame->GetUserSidString();
        LowIntegrityPreferencesKey(Sid ? Sid : u"", u"WebCheckout").SetString(Text.c_str(), u"LogFolder");
    }
}

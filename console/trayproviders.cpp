// The providers' records, their groups in the full tray menu and the
// commands chosen from them.
#include "console/trayproviders.h"

#include "console/menubitmaps.h"
#include "console/recordtext.h"
#include "shell/shell.h"
#include "support/comptr.h"
#include "support/filenamestring.h"
#include "support/wstring.h"

#include <algorithm>
#include <cstring>

namespace {

// Collects provider windows and command items from incoming records and turns both into one popup
// menu. OnRecord fills m_apps and m_commands, BuildPopup lays them out with separate id ranges,
// and RunCommand maps a chosen id back to a program to launch or a message for the provider's
// window. Dynamic popups are filled from the provider's automation object when OnMenuPopup reports
// them opening, and emptied when they close. Static and dynamic content share ParseTraySpecLine
// and MenuFiller. Bitmaps gathered on the way stay in m_bitmaps until DestroyPopup deletes them.
enum : ULONG_PTR {
    RecordRegister = 16,
    RecordUnregister = 17,
    RecordDisplayName = 20,
    RecordClass = 21,
    RecordIcon = 22,
    RecordItemSpec = 27,
    RecordClearItemSpec = 28,
    RecordAddCommand = 32,
    RecordRemoveCommand = 33,
};

// Command-item record: key, menu text, flags, then the command.
constexpr DWORD CommandKeyBytes = 64;
// The offsets follow from each other: the text at 64 plus its 160 bytes ends at 224, where the 4
// bytes of flags start, and the command follows at 228.
constexpr DWORD CommandTextAt = 64;
constexpr DWORD CommandTextBytes = 160;
constexpr DWORD CommandFlagsAt = 224;
constexpr DWORD CommandAt = 228;
constexpr DWORD CommandMinBytes = 232;

enum : DWORD {
    COMMAND_ICON = 0x1,
    COMMAND_GREYED = 0x2,
    COMMAND_PARAMETERS = 0x4,
};

// ITEM_SMALL and ITEM_DEFAULT lie outside ProviderFlagsMask, so FillItem strips them from the
// lines it parses.
enum : DWORD {
    ITEM_CHECKED = 0x1,
    ITEM_GREYED = 0x2,
    ITEM_RADIO = 0x4,
    ITEM_ICONHANDLE = 0x20,
    ITEM_SMALL = 0x80,
    ITEM_POPUP = 0x100,
    ITEM_DYNAMIC = 0x200,
    ITEM_DEFAULT = 0x8000,
};
// What a provider's own menu text may set.
constexpr DWORD ProviderFlagsMask = 0x367;

// Commands are numbered from 1000. Starting the groups at 5096 when there are commands leaves 4096
// ids for them; without commands the groups start at 1000 themselves.
constexpr UINT FirstCommandId = 1000;
constexpr UINT FirstGroupWithCommands = 5096;

// One item of an item-spec line: its id, flags, the text in the brackets
// after the flags and its text; Close for a "..".
struct TraySpecEntry {
    // When this is set the other fields keep their defaults, and MenuFiller reads none of them.
    bool Close = false;
    UINT Id = 0;
    DWORD Flags = 0;
    std::u16string Bracket;
    std::u16string Text;
};

// Decimal, or hexadecimal after "0x"; FALSE for anything else.
bool NumberOf(const std::u16string& Text, DWORD* Value)
{
    size_t At = Text.find_first_not_of(u' ');
    if (At == std::u16string::npos)
        return false;
    unsigned Base = 10;
    // The prefix is stepped over here, so "0x1F" gives 1 * 16 + 15 = 31, while a bare "0x" leaves
    // At beyond End and is refused below.
    if (Text.size() > At + 1 && Text[At] == u'0' && (Text[At + 1] == u'x' || Text[At + 1] == u'X')) {
        Base = 16;
        At += 2;
    }
    size_t End = Text.find_last_not_of(u' ');
    if (At > End)
        return false;
    unsigned long long Number = 0;
    for (; At <= End; At++) {
        WCHAR C = Text[At];
        // A character that is no digit of the base becomes 99, which is above either base and so
        // fails the next test.
        unsigned Digit = C >= u'0' && C <= u'9'                 ? (unsigned)(C - u'0')
                         : Base == 16 && C >= u'a' && C <= u'f' ? (unsigned)(C - u'a' + 10)
                         : Base == 16 && C >= u'A' && C <= u'F' ? (unsigned)(C - u'A' + 10)
                                                                : 99;
        if (Digit >= Base)
            return false;
        Number = Number * Base + Digit;
        // Checked after each digit, so the 64-bit sum cannot overflow however long the text is.
        // Value is written only on success.
        if (Number > 0xFFFFFFFFull)
            return false;
    }
    *Value = (DWORD)Number;
    return true;
}

// The lines of a menu text, the leading blanks of the second and later
// lines skipped.
std::vector<std::u16string> Lines(const std::u16string& Text)
{
    std::vector<std::u16string> Out;
    size_t Start = 0;
    for (;;) {
        size_t End = Text.find(u'\n', Start);
        std::u16string Line = Text.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
        // On a line of blanks only, find_first_not_of gives npos; the min turns that into the
        // line's length, so the whole line is erased.
        if (!Out.empty())
            Line.erase(0, std::min(Line.find_first_not_of(u" \t"), Line.size()));
        Out.push_back(std::move(Line));
        // The part after the last line break is also a line, so an empty text gives one empty
        // line, which ParseTraySpecLine turns into no entries.
        if (End == std::u16string::npos)
            return Out;
        Start = End + 1;
    }
}

// The items of a popup's further entries go into the menus of a stack:
// each static popup opens a level, ".." closes it. Items whose id would
// leave the group's span, and popups past MaxDepth, are skipped with
// everything they hold.
class MenuFiller {
public:
    // Dynamic: where the dynamic popups of the first level are recorded.
    MenuFiller(HMENU Menu, UINT BaseId, std::vector<HBITMAP>& Bitmaps, std::vector<SysTrayCustomSubmenuItem>& Dynamic)
        : m_base(BaseId), m_bitmaps(Bitmaps), m_dynamic(Dynamic)
    {
        // The caller's menu stays at the bottom of the stack; a surplus ".." never pops it.
        m_menus.push_back(Menu);
    }

    void Add(const TraySpecEntry& Entry)
    {
        // While something is being skipped, a ".." closes the innermost skipped popup and leaves
        // the real menu stack alone.
        if (Entry.Close) {
            if (m_skipped > 0)
                m_skipped--;
            else if (m_menus.size() > 1)
                m_menus.pop_back();
            return;
        }
        bool Popup = (Entry.Flags & ITEM_POPUP) != 0;
        // Only the line's own popup may hold dynamic popups.
        bool Dynamic = Popup && (Entry.Flags & ITEM_DYNAMIC) && m_menus.size() == 1;
        bool Opens = Popup && !Dynamic;
        // A skipped static popup still has its own "..", so m_skipped counts how many are open: a
        // popup refused for its depth that holds another one brings it to 2, and two closings
        // bring it back to 0. Dynamic popups open no level and are not counted.
        if (m_skipped > 0 || Entry.Id >= SysTrayProviders::GroupSpan ||
            (Opens && (int)m_menus.size() >= SysTrayProviders::MaxDepth)) {
            if (Opens)
                m_skipped++;
            return;
        }
        HMENU Menu = m_menus.back();
        if (Popup) {
            HMENU Submenu = CreateStyledPopupMenu();
            if (Submenu == NULL)
                return;
            AppendMenuW(Menu, MF_POPUP | MF_STRING, (UINT_PTR)Submenu, Entry.Text.c_str());
            if (Opens) {
                m_menus.push_back(Submenu);
            } else {
                // The submenu stays empty for now and is filled when OnMenuPopup sees it open. Its
                // position is that of the item just appended, and OnMenuSelect looks it up by that
                // number.
                SysTrayCustomSubmenuItem Sub;
                Sub.Submenu = Submenu;
                Sub.ProviderId = Entry.Id;
                Sub.BaseId = m_base;
                Sub.Position = GetMenuItemCount(Menu) - 1;
                m_dynamic.push_back(std::move(Sub));
            }
            return;
        }
        if (Entry.Text == u"-") {
            AppendMenuW(Menu, MF_SEPARATOR, 0, NULL);
            return;
        }
        // Menu commands carry a 16-bit id, hence the mask. With a base of 1000, provider id 5
        // becomes 1005, and RunCommand subtracts the base again.
        UINT Id = (Entry.Id + m_base) & 0xFFFF;
        AppendItem(Menu, Id, Entry, m_bitmaps);
    }

    // Static because InsertItem also uses it for first-level items, where no filler exists.
    static void AppendItem(HMENU Menu, UINT Id, const TraySpecEntry& Entry, std::vector<HBITMAP>& Bitmaps)
    {
        // A radio item needs the checked state as well, since MFT_RADIOCHECK only changes the
        // shape of the check mark.
        UINT State = MF_STRING | (Entry.Flags & ITEM_GREYED ? MF_GRAYED : 0) |
                     (Entry.Flags & (ITEM_CHECKED | ITEM_RADIO) ? MF_CHECKED : 0) |
                     (Entry.Flags & ITEM_RADIO ? MFT_RADIOCHECK : 0);
        AppendMenuW(Menu, State, Id, Entry.Text.c_str());
        if (Entry.Flags & ITEM_DEFAULT)
            SetMenuDefaultItem(Menu, Id, FALSE);
        DWORD Handle = 0;
        // The bracket holds hexadecimal digits without a prefix, so "0x" is put in front. With an
        // empty or malformed bracket NumberOf fails and the item simply has no image.
        if ((Entry.Flags & ITEM_ICONHANDLE) && NumberOf(u"0x" + Entry.Bracket, &Handle)) {
            HBITMAP Bitmap = IconToMenuBitmap(Entry.Flags & ITEM_SMALL ? 16 : 32, (HICON)(ULONG_PTR)Handle, FALSE);
            if (Bitmap != NULL) {
                // A menu does not delete its items' bitmaps, so each is recorded here for
                // DestroyPopup.
                Bitmaps.push_back(Bitmap);
                SetMenuItemBitmap(Menu, Id, FALSE, Bitmap);
            }
        }
    }

private:
    std::vector<HMENU> m_menus;
    int m_skipped = 0;
    UINT m_base;
    std::vector<HBITMAP>& m_bitmaps;
    std::vector<SysTrayCustomSubmenuItem>& m_dynamic;
};

// The entries of a line up to the first malformed one.
std::vector<TraySpecEntry> ParseTraySpecLine(const std::u16string& Line)
{
    std::vector<TraySpecEntry> Out;
    size_t At = 0;
    while (At < Line.size()) {
        size_t IdEnd = Line.find(u'/', At);
        std::u16string IdText = Line.substr(At, IdEnd == std::u16string::npos ? std::u16string::npos : IdEnd - At);
        if (IdText == u"..") {
            TraySpecEntry Close;
            Close.Close = true;
            Out.push_back(Close);
            if (IdEnd == std::u16string::npos)
                break;
            At = IdEnd + 1;
            continue;
        }
        if (IdEnd == std::u16string::npos)
            break;
        // The flags run to the colon; a bracket between them and the colon
        // may hold anything but its own end.
        size_t Open = Line.find_first_of(u"[:/", IdEnd + 1);
        size_t Colon = Open;
        if (Open != std::u16string::npos && Line[Open] == u'[') {
            size_t Shut = Line.find(u']', Open + 1);
            Colon = Shut == std::u16string::npos ? Shut : Line.find_first_of(u":/", Shut + 1);
        }
        if (Colon == std::u16string::npos || Line[Colon] != u':')
            break;
        TraySpecEntry Entry;
        size_t FlagsEnd = Open != std::u16string::npos && Line[Open] == u'[' ? Open : Colon;
        // NumberOf refuses blank text, so an entry without an id or without flags also ends the
        // line.
        if (!NumberOf(IdText, &Entry.Id) || !NumberOf(Line.substr(IdEnd + 1, FlagsEnd - IdEnd - 1), &Entry.Flags))
            break;
        // In "3/0x20[1A2B]:Run" the bracket opens at 6 and shuts at 11, so 11 - 6 - 1 = 4
        // characters are taken: "1A2B".
        if (FlagsEnd != Colon)
            Entry.Bracket = Line.substr(FlagsEnd + 1, Line.rfind(u']', Colon) - FlagsEnd - 1);
        size_t TextEnd = Line.find(u'/', Colon + 1);
        Entry.Text =
            Line.substr(Colon + 1, TextEnd == std::u16string::npos ? std::u16string::npos : TextEnd - Colon - 1);
        Out.push_back(Entry);
        if (TextEnd == std::u16string::npos)
            break;
        At = TextEnd + 1;
    }
    return Out;
}

// One member of an automation object called by name with one argument.
class PlvDispatchHelper {
public:
    explicit PlvDispatchHelper(IDispatch* Object) : m_object(Object) {}
    // Kind: DISPATCH_METHOD or DISPATCH_PROPERTYGET. A name the object does
    // not know calls its member 0.
    HRESULT Call(const WCHAR* Name, WORD Kind, VARIANT& Argument, VARIANT& Result)
    {
        DISPID Id = 0;
        LPOLESTR Names[1] = {const_cast<LPOLESTR>(Name)};
        if (FAILED(m_object->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_SYSTEM_DEFAULT, &Id)))
            Id = 0;
        // One positional argument and no named ones.
        DISPPARAMS Parameters = {&Argument, NULL, 1, 0};
        // Clearing reads the old type, so the caller must have run VariantInit on Result first.
        VariantClear(&Result);
        // A C++ exception from the object becomes E_FAIL, so callers have only an HRESULT to deal
        // with.
        try {
            return m_object->Invoke(Id, IID_NULL, 0, Kind, &Parameters, &Result, NULL, NULL);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    LvComPtr<IDispatch> m_object;
};

// A new instance of the provider's automation class; none without one.
LvComPtr<IDispatch> ProviderObject(const SysTrayCustomMenuApp* App)
{
    static const CLSID None = {};
    LvComPtr<IDispatch> Object;
    if (App == nullptr || std::memcmp(&App->Class, &None, sizeof None) == 0)
        return Object;
    // The class may run in this process or in a local server. On failure the pointer is reset, so
    // callers need only test whether there is an object.
    if (FAILED(CoCreateInstance(App->Class, NULL, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                Object.PutVoid())))
        Object.Reset();
    return Object;
}

// What the provider shows in its popup Id; an empty or failed answer, or
// one that is no text, is one greyed "None".
std::u16string SubMenuText(IDispatch* Object, UINT Id)
{
    VARIANT Value, Argument, Result;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = (LONG)Id;
    VariantInit(&Argument);
    // The id travels as a reference to a VARIANT, not as a plain number as in SubMenuRemoved;
    // Value must stay alive until Call returns.
    Argument.vt = VT_BYREF | VT_VARIANT;
    Argument.pvarVal = &Value;
    VariantInit(&Result);
    std::u16string Text;
    if (SUCCEEDED(PlvDispatchHelper(Object).Call(u"SystemTraySubMenu", DISPATCH_PROPERTYGET, Argument, Result)) &&
        Result.vt == VT_BSTR && Result.bstrVal != NULL)
        Text = Result.bstrVal;
    // Frees the returned string, which has been copied into Text by now.
    VariantClear(&Result);
    // The fallback goes through the same parser as a real answer: id 0, flags 2 (ITEM_GREYED),
    // text "None".
    return Text.empty() ? u"0/0x0002:None" : Text;
}

void SubMenuRemoved(IDispatch* Object, UINT Id)
{
    VARIANT Argument, Result;
    VariantInit(&Argument);
    Argument.vt = VT_I4;
    Argument.lVal = (LONG)Id;
    VariantInit(&Result);
    PlvDispatchHelper(Object).Call(u"OnSystemTraySubMenuRemoved", DISPATCH_METHOD, Argument, Result);
    VariantClear(&Result);
}

void EmptyMenu(HMENU Menu)
{
    // Deleting at position 0 moves the rest up. For an invalid menu the count is -1, which ends
    // the loop too. DeleteMenu also destroys submenus, so handles recorded for them are dead
    // afterwards.
    while (GetMenuItemCount(Menu) > 0)
        DeleteMenu(Menu, 0, MF_BYPOSITION);
}

SysTrayCustomSubmenuItem* FindDynamic(std::vector<SysTrayCustomSubmenuItem>& List, HMENU Menu)
{
    // Searches depth first, each popup before the ones nested in it. The pointer returned goes
    // into the vector and holds only until that list changes.
    for (SysTrayCustomSubmenuItem& Sub : List) {
        if (Sub.Submenu == Menu)
            return &Sub;
        if (SysTrayCustomSubmenuItem* Found = FindDynamic(Sub.Nested, Menu))
            return Found;
    }
    return nullptr;
}

bool IsTopLevelDynamic(const SysTrayCustomMenuItem& Item)
{
    return (Item.Flags & (ITEM_POPUP | ITEM_DYNAMIC)) == (ITEM_POPUP | ITEM_DYNAMIC) && Item.Submenu != NULL;
}

} // namespace

SysTrayProviders::~SysTrayProviders()
{
    DestroyPopup();
}

// The pointer goes into m_apps, so adding or erasing a provider makes it invalid.
SysTrayCustomMenuApp* SysTrayProviders::Find(HWND Window)
{
    for (SysTrayCustomMenuApp& App : m_apps)
        if (App.Window == Window)
            return &App;
    return nullptr;
}

// The text belongs to the provider's entry: it must not be kept past a new name record or the
// provider's removal.
const WCHAR* SysTrayProviders::DisplayNameOf(HWND Sender)
{
    SysTrayCustomMenuApp* App = Find(Sender);
    return App != nullptr ? App->DisplayName.c_str() : nullptr;
}

void SysTrayProviders::RemoveCommandItem(const std::u16string& Key)
{
    m_commands.erase(std::remove_if(m_commands.begin(), m_commands.end(),
                                    [&](const SysTrayInternalCustomMenuItem& Item) {
                                        // Keys are compared without regard to case, so "Sync" and
                                        // "SYNC" name the same item.
                                        return _wcsicmp(Item.Key.c_str(), Key.c_str()) == 0;
                                    }),
                     m_commands.end());
}

// Returns 1 for a code it knows, even when the record is malformed and changes nothing, and 0 for
// an unknown code.
int SysTrayProviders::OnRecord(HWND Sender, ULONG_PTR Code, DWORD Size, const BYTE* Data)
{
    // Without data the size counts as 0, so the length tests below refuse the record before
    // reading from it. An unregister record, which needs size 0, still works.
    if (Data == NULL)
        Size = 0;
    SysTrayCustomMenuApp* App = Find(Sender);
    std::u16string Text;
    switch (Code) {
    case RecordRegister:
        if (Size == sizeof(UINT)) {
            UINT Message;
            std::memcpy(&Message, Data, sizeof Message);
            // Registering again only changes the message; the name, icon and item text already
            // received stay.
            if (App == nullptr) {
                m_apps.emplace_back();
                App = &m_apps.back();
                App->Window = Sender;
            }
            App->Message = Message;
        }
        return 1;
    case RecordUnregister:
        if (Size == 0 && App != nullptr)
            m_apps.erase(m_apps.begin() + (App - m_apps.data()));
        return 1;
    case RecordDisplayName:
        // If the text cannot be read, the former name stays.
        if (App != nullptr && Size != 0 && RecordText(Data, Size, 0, Text))
            App->DisplayName = Text;
        return 1;
    case RecordClass:
        if (App != nullptr && Size == sizeof(CLSID))
            std::memcpy(&App->Class, Data, sizeof(CLSID));
        return 1;
    case RecordIcon:
        // The icon index takes the first 4 bytes and the path follows. Both are stored only if the
        // file exists, so index and file stay a matching pair.
        if (App != nullptr && Size > 8 && RecordText(Data, Size, sizeof(int), Text) &&
            TFilenameString(Text.c_str()).FileExists()) {
            std::memcpy(&App->IconIndex, Data, sizeof(int));
            App->IconFile = Text;
        }
        return 1;
    case 23:
    case 24:
    case 26:
        return 1;
    case RecordItemSpec:
        if (App != nullptr && Size != 0 && RecordText(Data, Size, 0, Text))
            App->ItemSpec = Text;
        return 1;
    case RecordClearItemSpec:
        if (App != nullptr)
            App->ItemSpec.clear();
        return 1;
    case RecordAddCommand:
    case RecordRemoveCommand: {
        SysTrayInternalCustomMenuItem Item;
        // The first two calls pass the end of their own field as the size, 64 for the key and 64 +
        // 160 = 224 for the text; only the command may run to the end of the record. A remove
        // record has to pass the same checks as an add record.
        if (Size <= CommandMinBytes || !RecordText(Data, CommandKeyBytes, 0, Item.Key) ||
            !RecordText(Data, CommandTextAt + CommandTextBytes, CommandTextAt, Item.Text) ||
            !RecordText(Data, Size, CommandAt, Item.Command))
            return 1;
        std::memcpy(&Item.Flags, Data + CommandFlagsAt, sizeof Item.Flags);
        if (Item.Flags & COMMAND_PARAMETERS) {
            // The parameters start after the command and its terminating zero: a command of 7
            // characters puts them at 228 + 8 * 2 = 244.
            DWORD ParametersAt = CommandAt + (DWORD)(Item.Command.size() + 1) * sizeof(WCHAR);
            if (!RecordText(Data, Size, ParametersAt, Item.Parameters))
                return 1;
        }
        // Removing first makes adding an existing key a replacement, and the new item goes to the
        // end of the list.
        RemoveCommandItem(Item.Key);
        if (Code == RecordAddCommand)
            m_commands.push_back(std::move(Item));
        return 1;
    }
    }
    return 0;
}

// Returns false when the line gives no usable first entry or its submenu cannot be made;
// BuildGroup then leaves the item out.
bool SysTrayProviders::FillItem(SysTrayCustomMenuItem& Item, const std::u16string& Line, UINT BaseId)
{
    std::vector<TraySpecEntry> Entries = ParseTraySpecLine(Line);
    if (Entries.empty() || Entries[0].Close || Entries[0].Id >= GroupSpan)
        return false;
    for (TraySpecEntry& Entry : Entries)
        Entry.Flags &= ProviderFlagsMask;
    const TraySpecEntry& First = Entries[0];
    Item.Id = (First.Id + BaseId) & 0xFFFF;
    Item.ProviderId = First.Id;
    Item.Flags = First.Flags;
    Item.Text = First.Text;
    // A line with a single entry gets no submenu here; if it is a popup, InsertItem creates an
    // empty one.
    if (Entries.size() < 2)
        return true;
    // An existing submenu is kept, because OnMenuPopup refills the very menu that is about to open
    // and its handle must stay the same.
    if (Item.Submenu == NULL)
        Item.Submenu = CreateStyledPopupMenu();
    if (Item.Submenu == NULL)
        return false;
    MenuFiller Filler(Item.Submenu, BaseId, m_bitmaps, Item.Dynamic);
    for (size_t i = 1; i < Entries.size(); i++)
        Filler.Add(Entries[i]);
    return true;
}

void SysTrayProviders::BuildGroup(SysTrayCustomMenuApp& App, SysTrayCustomMenuItems& Group)
{
    for (const std::u16string& Line : Lines(App.ItemSpec)) {
        SysTrayCustomMenuItem Item;
        // The group is not in m_groups yet, so the current size is the index it will get.
        // OnMenuPopup compares that index with the position it is given.
        Item.Group = (int)m_groups.size();
        if (FillItem(Item, Line, Group.BaseId))
            Group.Items.push_back(std::move(Item));
    }
}

// An item whose submenu FillItem has already filled is inserted at Position; the other kinds are
// appended. Position advances for either.
void SysTrayProviders::InsertItem(HMENU Popup, SysTrayCustomMenuItem& Item, int* Position)
{
    if (Item.Submenu != NULL) {
        InsertMenuW(Popup, (UINT)*Position, MF_BYPOSITION | MF_POPUP | MF_STRING, (UINT_PTR)Item.Submenu,
                    Item.Text.c_str());
    } else if (Item.Text == u"-") {
        AppendMenuW(Popup, MF_SEPARATOR, 0, NULL);
    } else if (Item.Flags & ITEM_POPUP) {
        // The popup had no further entries, so it starts empty. The handle is kept in the item
        // because OnMenuPopup recognises a dynamic popup by it when it opens.
        Item.Submenu = CreateStyledPopupMenu();
        if (Item.Submenu != NULL)
            AppendMenuW(Popup, MF_POPUP | MF_STRING, (UINT_PTR)Item.Submenu, Item.Text.c_str());
    } else {
        TraySpecEntry Entry;
        Entry.Flags = Item.Flags;
        Entry.Text = Item.Text;
        MenuFiller::AppendItem(Popup, Item.Id, Entry, m_bitmaps);
    }
    (*Position)++;
}

// Returns NULL when there are neither commands nor providers. The records and bitmaps of the
// former popup are dropped first, so that popup must no longer be in use. DestroyPopup does not
// destroy the menu handle returned here.
HMENU SysTrayProviders::BuildPopup()
{
    DestroyPopup();
    if (m_commands.empty() && m_apps.empty())
        return NULL;
    HMENU Popup = CreateStyledPopupMenu();
    if (Popup == NULL)
        return NULL;
    for (size_t i = 0; i < m_commands.size(); i++) {
        SysTrayInternalCustomMenuItem& Command = m_commands[i];
        // Ids follow the list order, so the third command gets 1002. RunCommand relies on these
        // numbers.
        Command.CommandId = FirstCommandId + (UINT)i;
        // A greyed command is also shown checked.
        AppendMenuW(Popup, MF_STRING | (Command.Flags & COMMAND_GREYED ? MF_GRAYED | MF_CHECKED : 0), Command.CommandId,
                    Command.Text.c_str());
        HICON Icon = NULL;
        if ((Command.Flags & COMMAND_ICON) && ExtractIconExW(Command.Command.c_str(), 0, &Icon, NULL, 1) == 1 &&
            Icon != NULL) {
            HBITMAP Bitmap = NULL;
            // The bitmap is set by position. Index i is right only because the popup holds nothing
            // but commands so far, so this has to come before the groups are inserted.
            if (AddIconBitmapToMenuItem(Popup, Icon, (UINT)i, &Bitmap, 32) || Bitmap != NULL)
                m_bitmaps.push_back(Bitmap);
            // Extracted icons belong to the caller, and the menu uses the bitmap, not the icon.
            DestroyIcon(Icon);
        }
    }
    int Position = 0;
    UINT Base = m_commands.empty() ? FirstCommandId : FirstGroupWithCommands;
    // Runs from the newest provider to the oldest, so when MaxGroups is reached it is the earliest
    // registered ones that are left out.
    for (size_t i = m_apps.size(); i-- > 0 && m_groups.size() < MaxGroups;) {
        SysTrayCustomMenuApp& App = m_apps[i];
        // A provider whose window is gone loses its handle but keeps its entry; RunCommand passes
        // over it as well.
        if (App.Window != NULL && !IsWindow(App.Window))
            App.Window = NULL;
        if (App.Window == NULL || App.ItemSpec.empty())
            continue;
        SysTrayCustomMenuItems Group;
        Group.Provider = App.Window;
        // Counts the groups made so far, not the providers, so a provider passed over above uses
        // up no ids. The second group starts one GroupSpan after the first.
        Group.BaseId = Base + GroupSpan * (UINT)m_groups.size();
        BuildGroup(App, Group);
        for (SysTrayCustomMenuItem& Item : Group.Items) {
            // The separator goes in at the top, above the commands, so a popup then inserted at
            // position 0 stands before it.
            if (Position == 0 && m_groups.empty() && !m_commands.empty())
                InsertMenuW(Popup, 0, MF_BYPOSITION | MF_SEPARATOR, 0, NULL);
            InsertItem(Popup, Item, &Position);
        }
        // The range is half open: EndId is already the first id of the next group.
        App.FirstId = Group.BaseId;
        App.EndId = Group.BaseId + GroupSpan;
        m_groups.push_back(std::move(Group));
    }
    return Popup;
}

void SysTrayProviders::DestroyPopup()
{
    // The groups hold submenu handles and positions of the old popup, so they go together with its
    // bitmaps.
    m_groups.clear();
    for (HBITMAP Bitmap : m_bitmaps)
        DeleteObject(Bitmap);
    m_bitmaps.clear();
}

BOOL SysTrayProviders::RunCommand(UINT Command)
{
    for (const SysTrayInternalCustomMenuItem& Item : m_commands)
        if (Item.CommandId == Command) {
            ShellExecuteW(NULL, NULL, Item.Command.c_str(), Item.Parameters.empty() ? NULL : Item.Parameters.c_str(),
                          NULL, SW_SHOWNORMAL);
            return TRUE;
        }
    // The low word is the menu id and the high word is passed on unchanged. With a first id of
    // 5096, command 5101 reaches the provider as id 5; the last argument 1 marks a chosen item,
    // where OnMenuSelect posts 2.
    UINT Low = Command & 0xFFFF;
    for (const SysTrayCustomMenuApp& App : m_apps)
        if (App.Window != NULL && IsWindow(App.Window) && App.FirstId <= Low && Low < App.EndId) {
            PostMessageW(App.Window, App.Message, (Command & 0xFFFF0000) | (Low - App.FirstId), 1);
            return TRUE;
        }
    return FALSE;
}

void SysTrayProviders::Deliver(SysTrayCustomMenuApp* App, SysTrayCustomSubmenuItem& Sub)
{
    // Emptying the menu destroys its nested submenus, so their records are cleared with it.
    // Delivered stays 0 when the provider has no object, and closing then deletes nothing.
    EmptyMenu(Sub.Submenu);
    Sub.Nested.clear();
    Sub.Delivered = 0;
    LvComPtr<IDispatch> Object = ProviderObject(App);
    if (!Object)
        return;
    // One filler serves all lines of the answer, so a popup opened on one line stays open on the
    // following ones until its "..".
    MenuFiller Filler(Sub.Submenu, Sub.BaseId, m_bitmaps, Sub.Nested);
    for (const std::u16string& Line : Lines(SubMenuText(Object.Get(), Sub.ProviderId)))
        for (const TraySpecEntry& Entry : ParseTraySpecLine(Line))
            Filler.Add(Entry);
    Sub.Delivered = GetMenuItemCount(Sub.Submenu);
}

// Looks for the menu among the recorded dynamic popups first and then among the first-level items.
// TRUE means the menu belongs to a provider, even if nothing could be filled in.
BOOL SysTrayProviders::OnMenuPopup(HWND, HMENU Menu, UINT Position, BOOL Closing)
{
    for (SysTrayCustomMenuItems& Group : m_groups)
        for (SysTrayCustomMenuItem& Item : Group.Items)
            if (SysTrayCustomSubmenuItem* Sub = FindDynamic(Item.Dynamic, Menu)) {
                SysTrayCustomMenuApp* App = Find(Group.Provider);
                if (!Closing) {
                    Deliver(App, *Sub);
                    return TRUE;
                }
                // Removes as many items from the front as Deliver counted, then forgets the nested
                // popups, whose handles went with them.
                for (int i = 0; i < Sub->Delivered; i++)
                    DeleteMenu(Menu, 0, MF_BYPOSITION);
                Sub->Delivered = 0;
                Sub->Nested.clear();
                if (LvComPtr<IDispatch> Object = ProviderObject(App))
                    SubMenuRemoved(Object.Get(), Sub->ProviderId);
                return TRUE;
            }
    for (SysTrayCustomMenuItems& Group : m_groups)
        for (SysTrayCustomMenuItem& Item : Group.Items) {
            if (!IsTopLevelDynamic(Item) || Item.Submenu != Menu)
                continue;
            LvComPtr<IDispatch> Object = ProviderObject(Find(Group.Provider));
            if (Closing) {
                // On closing, position 0 is accepted for an item of any group, since the menu
                // handle has already matched. Opening demands the exact group index.
                if (Position != 0 && (int)Position != Item.Group)
                    continue;
                EmptyMenu(Item.Submenu);
                Item.Dynamic.clear();
                if (Object)
                    SubMenuRemoved(Object.Get(), Item.ProviderId);
                return TRUE;
            }
            if ((int)Position != Item.Group)
                continue;
            // Without an object the menu stays as it is, but the event still counts as handled.
            if (!Object)
                return TRUE;
            // FillItem appends to the existing submenu, so the earlier answer has to go first or
            // its items would show twice.
            EmptyMenu(Item.Submenu);
            Item.Dynamic.clear();
            // The item refilled as one line: itself, then the answer's items.
            std::u16string Answer;
            // Joining the lines with slashes turns them into entries of one line: "1/0:A" and
            // "2/0:B" become "1/0:A/2/0:B".
            for (const std::u16string& Line : Lines(SubMenuText(Object.Get(), Item.ProviderId)))
                Answer += (Answer.empty() ? u"" : u"/") + Line;
            WString Line;
            // For provider id 5 with flags 0x300 and the text "Tools", the line is
            // "0x5/0x0300:Tools/" and then the answer. FillItem reads the same id, flags and text
            // back and adds the rest to the submenu.
            Line.Format(u"0x%X/0x%04X:%s/%s", Item.ProviderId, Item.Flags, Item.Text.c_str(), Answer.c_str());
            FillItem(Item, Line.GetText() != NULL ? Line.GetText() : u"", Group.BaseId);
            return TRUE;
        }
    return FALSE;
}

void SysTrayProviders::OnMenuSelect(HWND, HMENU Menu, UINT Position, UINT Flags)
{
    // Flags of 0xFFFF report that the menu has closed. Otherwise only a highlighted popup item
    // matters, and for those Position is an index in the menu and not a command id.
    if (Flags == 0xFFFF || !(Flags & MF_POPUP) || !(Flags & MF_HILITE))
        return;
    for (SysTrayCustomMenuItems& Group : m_groups)
        for (SysTrayCustomMenuItem& Item : Group.Items)
            if (SysTrayCustomSubmenuItem* Sub = FindDynamic(Item.Dynamic, Menu)) {
                UINT Id = 0;
                // Only nested dynamic popups are recorded in Nested; for another popup in this
                // menu Id stays 0.
                for (const SysTrayCustomSubmenuItem& Nested : Sub->Nested)
                    if (Nested.Position == (int)Position)
                        Id = Nested.ProviderId;
                SysTrayCustomMenuApp* App = Find(Group.Provider);
                // The provider may have unregistered or closed its window since the popup was
                // built, so both are checked before posting. The high word 1 and the last argument
                // 2 set this apart from a chosen command.
                if (App != nullptr && IsWindow(App->Window))
                    PostMessageW(App->Window, App->Message, 0x10000 | Id, 2);
                return;
            }
}

// The More Places dialogs (mapdialogs.h).
#include "shellext/mapdialogs.h"

#include "shellext/drivepaths.h"
#include "shellext/drivercalls.h"
#include "shellext/enumworkers.h"
#include "shellext/shextmodule.h"

#include "support/bstring.h"
#include "support/records/itemhandle.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "win32/win32dialog.h"

namespace {

// Control ids of the two dialog templates. Both use ComboId; SearchStatus and ResultField belong
// to the collection dialog, FileStatus to the file dialog.
constexpr int ComboId = 1015;
constexpr int SearchStatus = 601;
constexpr int ResultField = 1003;
constexpr int FileStatus = 1019;
constexpr UINT StrSearchingOrphans = 426;
constexpr UINT StrSearching = 427;
constexpr UINT StrSearchingOrphanFiles = 432;
// TypingTimer works as a one-shot, since its handler kills it; CleanUpTimer repeats until the
// dialog is destroyed. The periods are in milliseconds.
constexpr UINT TypingTimer = 1, CleanUpTimer = 2;
constexpr UINT TypingPause = 2000, CleanUpPeriod = 5000;
constexpr UINT ComboMinVisible = 0x1701;    // CB_SETMINVISIBLE
// Entries of this length or more are not kept as path entries: DeleteFromLevel and DeleteStale
// remove them whatever their level.
constexpr size_t LongEntry = 256;
constexpr UINT StrCaption = 99;
constexpr UINT StrOtherServer = 407;
constexpr UINT StrNoViewUrl = 408;
constexpr UINT StrUnknownHandle = 406;
constexpr UINT StrNotADocument = 528;
constexpr LONG TypeDocument = ItemClassFile;

// Strips blanks only, not tabs. For two blanks, "a b" and one blank, From is 2 and the last
// non-blank is 4, so 3 characters are taken.
std::u16string Trimmed(const std::u16string& text)
{
    size_t From = text.find_first_not_of(u' ');
    if (From == std::u16string::npos)
        return u"";
    return text.substr(From, text.find_last_not_of(u' ') - From + 1);
}

std::u16string WindowText(HWND window)
{
    // Text beyond 2083 characters is cut, as the last place holds the terminator.
    WCHAR Text[2084] = {};
    GetWindowTextW(window, Text, (int)(sizeof Text / sizeof Text[0]));
    return Text;
}

// Setting bit 0x20 turns an ASCII capital into its small letter (0x48 becomes 0x68), so HTTP
// passes. Text starting with https passes too.
BOOL BeginsWithHttp(const std::u16string& text)
{
    return text.size() >= 4 && (text[0] | 0x20) == u'h' && (text[1] | 0x20) == u't' && (text[2] | 0x20) == u't' &&
           (text[3] | 0x20) == u'p';
}

std::u16string HandleText(int type, int number)
{
    LVHandleStringT Text(type, (DWORD)number);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

std::u16string Address(IServer* server)
{
    LvBstr Text;
    server->get_LumavaultAddress(Text.Put());
    // A server without an address gives an empty string, which HandleFromServerUrl refuses.
    return Text.Get() != NULL ? Text.Get() : u"";
}

DWORD DesktopOption(const WCHAR* name)
{
    // A missing value reads as 0, which leaves the orphan search of both dialogs switched on.
    return OpenCommonSettingsKey(u"DesktopIntegration").QueryDword(name, 0);
}

}  // namespace

// The type goes into bits 32 to 47 and the number into the low 32 bits, so type 2 with number 5
// becomes 0x200000005. ReadMapComboEntry takes it apart the same way, so the two have to change
// together, and LPARAM has to be 64 bits wide.
LPARAM MapComboItemData(int type, DWORD number)
{
    // The whole number: a 24-bit field would fold numbers above 16777215
    // onto others.
    return (LPARAM)(((ULONGLONG)(type & 0xFFFF) << 32) | number);
}

BOOL ReadMapComboEntry(HWND combo, int index, std::u16string& title, int* level, std::u16string& handle)
{
    // Callers pass CB_GETCURSEL straight in, which is -1 when nothing is selected.
    if (index < 0)
        return FALSE;
    LRESULT Length = SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)index, 0);
    if (Length == CB_ERR)
        return FALSE;
    // CB_GETLBTEXT also writes a terminating null, which the reported length leaves out; the extra
    // place is cut off again afterwards.
    std::u16string Raw((size_t)Length + 1, u'\0');
    SendMessageW(combo, CB_GETLBTEXT, (WPARAM)index, (LPARAM)Raw.data());
    Raw.resize((size_t)Length);
    LPARAM Data = (LPARAM)SendMessageW(combo, CB_GETITEMDATA, (WPARAM)index, 0);
    int Type = (int)(((ULONGLONG)Data >> 32) & 0xFFFF);
    DWORD Number = (DWORD)((ULONGLONG)Data & 0xFFFFFFFF);
    // An entry that was never given item data reads as 0 and is refused here, so it cannot be
    // chosen as a result.
    if (Type < 2 || Number == 0)
        return FALSE;
    size_t Blanks = Raw.find_first_not_of(u' ');
    // The list shows depth as two blanks per level: four leading blanks mean level 2. An entry of
    // blanks alone counts its whole length.
    if (level != NULL)
        *level = (int)((Blanks == std::u16string::npos ? Raw.size() : Blanks) / 2);
    title = Trimmed(Raw);
    handle = HandleText(Type, (int)Number);
    return TRUE;
}

BOOL ParseMapHandle(const std::u16string& text, int* type, int* number)
{
    HandleParseCursor Cursor = {text.c_str(), FALSE, FALSE};
    int Version = 0;
    LVXITEM_StringHandle_ParseClass(Cursor, type, number, &Version);
    // Text that yields no item class, or a number of 0 or less, is no handle. The outputs may have
    // been written even when the answer is FALSE.
    return *type != ItemClassNone && *number > 0;
}

// Returns 0 with the handle, or the id of the string that tells the user why the address is
// refused. With marker /Get/ and the rest X/a.txt, stopAtSlash gives X; without it the handle is
// X/a.txt.
UINT HandleFromServerUrl(const std::u16string& text, const std::u16string& address, const WCHAR* const* markers,
                         BOOL stopAtSlash, std::u16string& handle)
{
    // The comparison is case-sensitive. An empty address is refused first, because it would match
    // the start of any text.
    if (address.empty() || text.compare(0, address.size(), address) != 0)
        return StrOtherServer;
    for (const WCHAR* const* Marker = markers; *Marker != NULL; Marker++) {
        // The search starts behind the server address, so a marker inside the address itself is
        // not taken. Markers are tried in the order of the array, not in the order they occur in
        // the text.
        size_t At = text.find(*Marker, address.size());
        if (At == std::u16string::npos)
            continue;
        // Rest is a copy of its own, which lets MapFileDialog::OnOK pass the same string as text
        // and as handle.
        std::u16string Rest = text.substr(At + std::u16string(*Marker).size());
        handle = stopAtSlash ? Rest.substr(0, Rest.find(u'/')) : Rest;
        return 0;
    }
    return StrNoViewUrl;
}

void PlvEnumWorkers::Add(std::unique_ptr<PlvEnumWorker> worker)
{
    m_workers.push_back(std::move(worker));
}

// Compares addresses without touching the worker, so it can be asked about a pointer from a
// message that arrives after the worker was freed.
BOOL PlvEnumWorkers::Has(PlvEnumWorker* worker) const
{
    for (const auto& Listed : m_workers)
        if (Listed.get() == worker)
            return TRUE;
    return FALSE;
}

BOOL PlvEnumWorkers::Remove(PlvEnumWorker* worker)
{
    return RemoveWhere([worker](PlvEnumWorker* Listed) { return Listed == worker; }) > 0;
}

int PlvEnumWorkers::RemoveWhere(const std::function<bool(PlvEnumWorker*)>& match)
{
    int Removed = 0;
    // Going from the end, an erase moves only entries that have been looked at already.
    for (size_t I = m_workers.size(); I-- > 0;) {
        if (!match(m_workers[I].get()))
            continue;
        // The worker leaves the list before it is stopped, so Has no longer finds it while it
        // ends. It is freed at the end of this pass, after Stop.
        std::unique_ptr<PlvEnumWorker> Taken = std::move(m_workers[I]);
        m_workers.erase(m_workers.begin() + (ptrdiff_t)I);
        Taken->Stop();
        Removed++;
    }
    return Removed;
}

void PlvEnumWorkers::Clear()
{
    RemoveWhere([](PlvEnumWorker*) { return true; });
}

namespace {

// The entry's text and its level (leading blanks / 2).
std::u16string EntryText(HWND combo, int index, int* level)
{
    LRESULT Length = SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)index, 0);
    // The level is left as the caller set it when the entry cannot be read, which is why the
    // callers start it at 0.
    if (Length < 0)
        return u"";
    std::u16string Text((size_t)Length + 1, u'\0');
    SendMessageW(combo, CB_GETLBTEXT, (WPARAM)index, (LPARAM)Text.data());
    Text.resize((size_t)Length);
    size_t Blanks = Text.find_first_not_of(u' ');
    *level = (int)((Blanks == std::u16string::npos ? Text.size() : Blanks) / 2);
    return Text;
}

BOOL SameNoCase(const std::u16string& a, const std::u16string& b)
{
    // Letter case is ignored for ASCII letters only; other letters have to match exactly.
    if (a.size() != b.size())
        return FALSE;
    for (size_t I = 0; I < a.size(); I++)
        if (Wide_AsciiLower(a[I]) != Wide_AsciiLower(b[I]))
            return FALSE;
    return TRUE;
}

int CountBackslashes(const std::u16string& text)
{
    int Count = 0;
    // Starts at the second character, so a leading backslash is not a level: "A\B\" gives 2 and a
    // lone "\" gives 0.
    for (size_t I = 1; I < text.size(); I++)
        Count += text[I] == u'\\';
    return Count;
}

}  // namespace

MapCollectionDialog::MapCollectionDialog(IServer* server, HWND parent)
    : CMyDialog(PlvMapCollectionTemplate, PlvShextModule.instance, parent), server(server),
      options(DesktopOption(u"MapCollectionOptions"))
{
}

void MapCollectionDialog::Start(std::unique_ptr<PlvEnumWorker> worker, UINT status, int field)
{
    // A worker that does not start is freed on return, and the status field keeps its text.
    if (FAILED(worker->Start()))
        return;
    workers.Add(std::move(worker));
    SetDlgItemTextW(m_window, field, TResString(status).GetText());
}

BOOL MapCollectionDialog::OnInitDialog()
{
    combo = GetDlgItem(m_window, ComboId);
    // Bit 0 of the option switches the opening search for orphans off. Its status goes to
    // ResultField, which is why Notified clears that field too.
    if (!(options & 1)) {
        auto Orphans = std::make_unique<PlvFolderSearchWorker>(server.Get(), m_window);
        Orphans->orphans = TRUE;
        Start(std::move(Orphans), StrSearchingOrphans, ResultField);
    }
    SetTimer(m_window, CleanUpTimer, CleanUpPeriod, NULL);
    CenterOnDesktop();
    return TRUE;
}

BOOL MapCollectionDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == ComboId && HIWORD(wParam) == CBN_EDITCHANGE)
        Typed();
    else if (LOWORD(wParam) == ComboId && HIWORD(wParam) == CBN_SELCHANGE)
        Selected();
    return CMyDialog::OnCommand(wParam, lParam);
}

void MapCollectionDialog::OnTimer(UINT_PTR Id)
{
    if (Id == TypingTimer)
        TypingPaused();
    else if (Id == CleanUpTimer)
        CleanUp(FALSE);
}

INT_PTR MapCollectionDialog::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam)
{
    // The lParam is a worker's address that may be out of date; Notified checks it against the
    // list before using it.
    if (Message == MAPDLG_ENUMNOTIFY) {
        Notified(wParam, (PlvEnumWorker*)lParam);
        return TRUE;
    }
    if (Message == MAPDLG_SHOWPATH) {
        ShowPath();
        return TRUE;
    }
    return CMyDialog::OnMessage(Message, wParam, lParam);
}

// With running TRUE the workers at or beyond EnumWorkerRunning are stopped, as on typing and
// cancel. The periodic timer passes FALSE and takes only those at EnumWorkerIdle. The status is
// cleared only if a worker was taken.
void MapCollectionDialog::CleanUp(BOOL running)
{
    int Taken = workers.RemoveWhere([running](PlvEnumWorker* Worker) {
        LONG State = Worker->state;
        return running ? State >= EnumWorkerRunning : State == EnumWorkerIdle;
    });
    if (Taken > 0)
        SetDlgItemTextW(m_window, SearchStatus, u"");
}

void MapCollectionDialog::OpenList()
{
    SendMessageW(combo, ComboMinVisible, 20, 0);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
}

// Removes the entries at fromLevel or deeper. It goes from the end because a deletion renumbers
// the entries behind it, and the count tells callers whether the list has to be shown again.
int MapCollectionDialog::DeleteFromLevel(int fromLevel)
{
    int Deleted = 0;
    for (int I = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0); I-- > 0;) {
        int Level = 0;
        std::u16string Text = EntryText(combo, I, &Level);
        if (Text.size() >= LongEntry || Level >= fromLevel) {
            SendMessageW(combo, CB_DELETESTRING, (WPARAM)I, 0);
            Deleted++;
        }
    }
    return Deleted;
}

// Keeps an entry only if its title equals the path title at the entry's own level, ignoring ASCII
// case. With the path A, B the entries "A" and "  B" stay, while "  C" goes.
void MapCollectionDialog::DeleteStale()
{
    for (int I = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0); I-- > 0;) {
        int Level = 0;
        std::u16string Text = EntryText(combo, I, &Level);
        BOOL Keep = Text.size() < LongEntry && (size_t)Level < path.size() &&
                    SameNoCase(path[(size_t)Level].first, Text.substr(Text.find_first_not_of(u' ') == std::u16string::npos
                                                                          ? Text.size()
                                                                          : Text.find_first_not_of(u' ')));
        if (!Keep)
            SendMessageW(combo, CB_DELETESTRING, (WPARAM)I, 0);
    }
}

void MapCollectionDialog::RebuildList(int forLevel)
{
    // The path is cut first, then the list entries from index forLevel on, so that below that
    // point a list index and a path level mean the same.
    if ((size_t)forLevel < path.size())
        path.resize((size_t)forLevel);
    for (int I = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0); I-- > forLevel;)
        SendMessageW(combo, CB_DELETESTRING, (WPARAM)I, 0);
    for (int I = forLevel - 1; I >= 0; I--) {
        if ((size_t)I >= path.size())
            continue;
        int Level = 0;
        std::u16string Text = I < (int)SendMessageW(combo, CB_GETCOUNT, 0, 0) ? EntryText(combo, I, &Level) : u"";
        size_t Start = Text.find_first_not_of(u' ');
        // An entry that already shows the right title stays, along with its item data.
        if (Text.size() < LongEntry && Start != std::u16string::npos && Text.substr(Start) == path[(size_t)I].first)
            continue;
        SendMessageW(combo, CB_DELETESTRING, (WPARAM)I, 0);
        std::u16string Entry = std::u16string((size_t)I * 2, u' ') + path[(size_t)I].first;
        LRESULT At = SendMessageW(combo, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)Entry.c_str());
        // Without item data ReadMapComboEntry would refuse the new entry, so the type and number
        // are worked out again from the stored handle.
        int Type = 0, Number = 0;
        if (At >= 0 && ParseMapHandle(path[(size_t)I].second, &Type, &Number))
            SendMessageW(combo, CB_SETITEMDATA, (WPARAM)At, MapComboItemData(Type, (DWORD)Number));
    }
}

// Runs on each edit of the combo's text. The pending pause and running workers belong to the old
// text and are dropped first. A closing backslash asks for the children of the folder typed so
// far; other text waits for TypingPaused.
void MapCollectionDialog::Typed()
{
    KillTimer(m_window, TypingTimer);
    CleanUp(TRUE);
    std::u16string Text = WindowText(combo);
    if (!Text.empty() && Text.back() == u'\\') {
        // A lone backslash means the top level: the path is forgotten, and level 0 makes the
        // worker below start with an empty parent handle.
        if (Text == u"\\") {
            path.clear();
            resultHandle.clear();
            SetDlgItemTextW(m_window, ResultField, u"");
        } else if (Text.size() >= 2 && Text[Text.size() - 2] == u'\\') {
            // A second closing backslash starts no new search; it only prunes the list.
            if (DeleteFromLevel(level) > 0)
                SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
            return;
        }
        // For "A\B\" the level is 2, and the parent is the second path entry, index 1.
        level = CountBackslashes(Text);
        if (level >= 1 && (size_t)(level - 1) < path.size())
            resultHandle = path[(size_t)(level - 1)].second;
        RebuildList(level);
        OpenList();
        auto Children = std::make_unique<PlvChildFolderEnumWorker>(server.Get(), m_window);
        Children->parentHandle = level == 0 ? u"" : resultHandle;
        Start(std::move(Children), StrSearching, SearchStatus);
        return;
    }
    // While the current level's path entry still fits the result handle or the typed text, nothing
    // new has to be searched; deeper entries are just removed.
    if (level >= 1 && (size_t)(level - 1) < path.size() &&
        (SameNoCase(path[(size_t)(level - 1)].second, resultHandle) ||
         SameNoCase(path[(size_t)(level - 1)].first, Text))) {
        if (DeleteFromLevel(level) > 0)
            OpenList();
        return;
    }
    // Each edit kills this timer above, so it fires only after two seconds without typing.
    SetTimer(m_window, TypingTimer, TypingPause, NULL);
}

// Sorts the typed text into three cases: a view address is replaced by its handle, a handle has
// its properties fetched, and other text is searched for by name.
void MapCollectionDialog::TypingPaused()
{
    KillTimer(m_window, TypingTimer);
    std::u16string Text = WindowText(combo);
    if (Text.empty())
        return;
    DeleteStale();
    int Type = 0, Number = 0;
    if (Text.compare(0, 4, u"http") == 0) {
        // A view address of a collection or workspace is shown as its handle.
        std::u16string Handle;
        for (const WCHAR* Marker : {u"/lvweb/", u"/lvcgi/lv.py/"}) {
            size_t At = Text.find(Marker);
            if (At == std::u16string::npos)
                continue;
            std::u16string Rest = Text.substr(At + std::u16string(Marker).size());
            size_t Slash = Rest.find(u'/');
            std::u16string Word = Rest.substr(0, Slash);
            // The word after the marker has to be one of these three, and the handle is what
            // follows its slash. After /lvweb/, the rest View/X gives X, while View alone gives
            // nothing.
            if (Slash != std::u16string::npos && (Word == u"View" || Word == u"Services" || Word == u"GetProps"))
                Handle = Rest.substr(Slash + 1);
            break;
        }
        // The address may still be incomplete, so there is no message; the next edit starts the
        // wait again.
        if (Handle.empty() || !ParseMapHandle(Handle, &Type, &Number))
            return;
        SetWindowTextW(combo, Handle.c_str());
        Text = Handle;
    } else if (!ParseMapHandle(Text, &Type, &Number)) {
        auto Search = std::make_unique<PlvFolderSearchWorker>(server.Get(), m_window);
        Search->searchText = Text;
        size_t Blanks = Text.find_first_not_of(u' ');
        // Leading blanks count as depth here too: four blanks give level 2, and the search is
        // limited to the folder at path index 2 if there is one.
        int Level = (int)((Blanks == std::u16string::npos ? Text.size() : Blanks) / 2);
        if (Level > 0 && (size_t)Level < path.size())
            Search->scope = path[(size_t)Level].second;
        Start(std::move(Search), StrSearching, SearchStatus);
        return;
    }
    // A handle of another class starts no worker.
    if (Type == ItemClassCollection || Type == ItemClassWorkspace) {
        auto Props = std::make_unique<PlvFolderPropsWorker>(server.Get(), m_window);
        Props->handle = Text;
        Start(std::move(Props), StrSearching, SearchStatus);
    }
}

void MapCollectionDialog::Selected()
{
    std::u16string Title, Handle;
    int Level = 0;
    if (!ReadMapComboEntry(combo, (int)SendMessageW(combo, CB_GETCURSEL, 0, 0), Title, &Level, Handle))
        return;
    level = Level;
    // The path is cut at the chosen level before the entry is added: with the path A, B, C,
    // choosing D at level 1 leaves A, D.
    if ((size_t)Level < path.size())
        path.resize((size_t)Level);
    path.emplace_back(Title, Handle);
    resultHandle = Handle;
    SetDlgItemTextW(m_window, ResultField, Handle.c_str());
    // Posted rather than called, because the combo puts the selected entry into its edit field
    // after this notification and would overwrite the path.
    PostMessageW(m_window, MAPDLG_SHOWPATH, 0, 0);
}

void MapCollectionDialog::Notified(WPARAM count, PlvEnumWorker* worker)
{
    // A notification can still be waiting in the queue when its worker has been removed; it is
    // dropped here before the pointer is used.
    if (!workers.Has(worker))
        return;
    if (count != 0) {
        // A nonzero count means there are hits to show. The list is first brought back to the
        // current path, so the new entries follow it.
        RebuildList(level);
        if (worker->FillComboBox(combo, (int)path.size()) > 0)
            OpenList();
        return;
    }
    // A count of 0 ends the search: the worker is stopped and freed, and worker must not be used
    // after this line.
    workers.Remove(worker);
    SetDlgItemTextW(m_window, SearchStatus, u"");
    SetDlgItemTextW(m_window, ResultField, u"");
}

void MapCollectionDialog::ShowPath()
{
    std::u16string Text;
    for (const auto& Entry : path)
        Text += (Text.empty() ? u"" : u"\\") + Entry.first;
    SetWindowTextW(combo, Text.c_str());
    PostMessageW(combo, EM_SETSEL, (WPARAM)-1, -1);
    PostMessageW(combo, EM_SETSEL, Text.size(), (LPARAM)Text.size());
}

// Tries the selected entry first, then the typed text as a handle or as a server address. The
// dialog closes only when one of them gives a result.
void MapCollectionDialog::OnOK()
{
    KillTimer(m_window, TypingTimer);
    std::u16string Title, Handle;
    int Selected = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (ReadMapComboEntry(combo, Selected, Title, NULL, Handle)) {
        resultHandle = Handle;
        EndDialog(IDOK);
        return;
    }
    std::u16string Text = WindowText(combo);
    if (Text.empty()) {
        MessageBeep(MB_OK);
        return;
    }
    if (!BeginsWithHttp(Text)) {
        int Type = 0, Number = 0;
        // Text that is no usable handle leaves the dialog open without a message.
        if (ParseMapHandle(Text, &Type, &Number) && Type > 1) {
            resultHandle = Text;
            EndDialog(IDOK);
        }
        return;
    }
    static const WCHAR* const Markers[] = {u"/View/", u"/Services/", NULL};
    // The answer is either 0 or a string id, so a refusal can be shown directly. The whole rest of
    // the address behind the marker becomes the handle.
    UINT Refusal = HandleFromServerUrl(Text, Address(server.Get()), Markers, FALSE, Handle);
    if (Refusal != 0) {
        MessageBoxW(m_window, TResString(Refusal).GetText(), NULL, MB_OK);
        return;
    }
    resultHandle = Handle;
    EndDialog(IDOK);
}

void MapCollectionDialog::OnCancel()
{
    CleanUp(TRUE);
    EndDialog(IDCANCEL);
}

void MapCollectionDialog::OnDestroy()
{
    KillTimer(m_window, TypingTimer);
    KillTimer(m_window, CleanUpTimer);
    // The workers were given this window, so they are stopped and freed before the base class
    // finishes its own destruction.
    workers.Clear();
    CMyDialog::OnDestroy();
}

MapFileDialog::MapFileDialog(IServer* server, IItemObj* item, HWND parent)
    : CMyDialog(PlvMapFileTemplate, PlvShextModule.instance, parent), server(server), item(item),
      options(DesktopOption(u"MapFileOptions"))
{
}

MapFileDialog::~MapFileDialog() = default;

BOOL MapFileDialog::OnInitDialog()
{
    combo = GetDlgItem(m_window, ComboId);
    if (!(options & 1)) {
        auto Orphans = std::make_unique<PlvFileSearchWorker>(server.Get(), m_window);
        Orphans->orphans = TRUE;
        // The worker is kept only once it has started; otherwise the member stays empty and
        // OnMessage passes notifications on to the base class.
        if (SUCCEEDED(Orphans->Start())) {
            worker = std::move(Orphans);
            SetDlgItemTextW(m_window, FileStatus, TResString(StrSearchingOrphanFiles).GetText());
        }
    }
    CenterOnDesktop();
    return TRUE;
}

INT_PTR MapFileDialog::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam)
{
    // Only the current worker's notifications are handled here. The address is compared, not
    // followed, so a late message from a freed worker does no harm.
    if (Message != MAPDLG_ENUMNOTIFY || !worker || (PlvEnumWorker*)lParam != worker.get())
        return CMyDialog::OnMessage(Message, wParam, lParam);
    if (wParam != 0) {
        if (worker->FillComboBox(combo, 0) > 0) {
            SendMessageW(combo, ComboMinVisible, 20, 0);
            SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        }
        return TRUE;
    }
    WString Status;
    // The cast relies on worker holding a search worker, the only kind OnInitDialog stores. The
    // count is read before the worker is freed below.
    LONG Found = ((PlvSearchWorkerBase*)worker.get())->hitsSoFar;
    if (Found != 0)
        Status.Format(u"(%d files found)", Found);
    else
        Status.Assign(u"(No orphan files were found.)");
    SetDlgItemTextW(m_window, FileStatus, Status.GetText());
    worker.reset();
    return TRUE;
}

void MapFileDialog::OnDestroy()
{
    // The search may still run: it ends before the worker is freed.
    if (worker)
        worker->Stop();
    worker.reset();
    CMyDialog::OnDestroy();
}

void MapFileDialog::OnOK()
{
    std::u16string Title, Handle;
    int Selected = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    int Type = 0, Number = 0;
    // Only a selected document entry gives 0. With no selection, or an entry of another type, the
    // typed text below is tried instead.
    selectionResult = ReadMapComboEntry(combo, Selected, Title, NULL, Handle) && ParseMapHandle(Handle, &Type, &Number) &&
                              Type == TypeDocument
                          ? 0
                          : -1;
    if (selectionResult == 0) {
        title = Title;
        handle = Handle;
        EndDialog(IDOK);
        return;
    }
    std::u16string Text = WindowText(combo);
    if (Text.empty()) {
        MessageBeep(MB_OK);
        return;
    }
    if (BeginsWithHttp(Text)) {
        static const WCHAR* const Markers[] = {u"/Get/", u"/Services/", NULL};
        // Text is input and output at once. Cutting at the next slash drops what follows the
        // handle in the address, such as a file name.
        UINT Refusal = HandleFromServerUrl(Text, Address(server.Get()), Markers, TRUE, Text);
        if (Refusal != 0) {
            MessageBoxW(m_window, TResString(Refusal).GetText(), NULL, MB_OK);
            return;
        }
    }
    LONG Instance = 0;
    server->get_InstanceId(&Instance);
    TResString Caption(StrCaption);
    // S_OK means the driver already has a map for this handle on this server, so a second one is
    // refused before the item is touched.
    if (DriverGetFileMap(Text.c_str(), (ULONG)Instance) == S_OK) {
        MessageBoxW(m_window, u"The specified file has already been mapped.", Caption.GetText(), MB_OK);
        return;
    }
    // The caller's item serves to look the handle up, so it keeps the typed handle even when the
    // checks below refuse it. The title is emptied before the properties are loaded.
    LvBstr NewHandle(Text.c_str()), Empty(u"");
    item->put_Handle(NewHandle.Get());
    item->put_Title(Empty.Get());
    LONG Result = -1;
    // Both answers count: the call may succeed while Result reports a failure. Result starts at
    // -1, so a value that was never set is not taken for success.
    if (FAILED(item->LVLoadProps(&Result)) || Result != 0) {
        WString Message;
        Message.FormatResource(StrUnknownHandle, Text.c_str());
        MessageBoxW(m_window, Message.GetText(), Caption.GetText(), MB_ICONWARNING);
        return;
    }
    LvBstr Name;
    item->get_ValidatedFileName(Name.Put());
    // Base stays 0 when the type cannot be read, and the item is then refused as not being a
    // document.
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    if (Base != TypeDocument) {
        MessageBoxW(m_window, TResString(StrNotADocument).GetText(), Caption.GetText(), MB_ICONWARNING);
        return;
    }
    // The outputs are set only after the checks have passed; the title is the file name from the
    // loaded properties, not the typed text.
    handle = Text;
    title = Name.Get() != NULL ? Name.Get() : u"";
    EndDialog(IDOK);
}

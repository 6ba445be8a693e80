// The file dialog of the dialog model (filedialogbox.h) and the answers of
// the person a test plays (filedialog.h).
#include "filedialogbox.h"

#include "crt/crt.h"
#include "win32/answerscript.h"
#include "win32/win32int.h"
#include "win32/win32player.h"

#include "fs/fsmap.h"
#include "nt/nttest.h"

#include <deque>
#include <mutex>

namespace {
struct Answer {
    bool Cancel = false;
    std::u16string Name;
    UINT FileType = 0;
};

std::mutex AnswerLock;
std::deque<Answer> Answers;
bool ScriptRead = false;
std::vector<SHELLTEST_FILEDIALOG> Shown;

void ResetAnswers()
{
    std::lock_guard<std::mutex> Guard(AnswerLock);
    Answers.clear();
    Shown.clear();
    ScriptRead = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetAnswers), true);

const char ScriptVariable[] = "PLV_FILEDIALOG_SCRIPT";

// Under AnswerLock: a program's script joins the answers once.
void ReadScript()
{
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (const std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        Answer A;
        if (Line == "CANCEL") {
            A.Cancel = true;
        } else if (Line.rfind("CHOOSE ", 0) == 0) {
            std::string Rest = Line.substr(7);
            size_t Tab = Rest.find('\t');
            A.Name = Win32_Widen(Rest.substr(0, Tab));
            if (Tab != std::string::npos)
                A.FileType = (UINT)strtoul(Rest.c_str() + Tab + 1, nullptr, 10);
        } else {
            continue;
        }
        Answers.push_back(std::move(A));
    }
}

void Log(const std::string& Line) { Win32_LogToAnswerScript(ScriptVariable, Line); }

bool TakeAnswer(Answer& A)
{
    std::lock_guard<std::mutex> Guard(AnswerLock);
    if (Answers.empty())
        return false;
    A = std::move(Answers.front());
    Answers.pop_front();
    return true;
}

template <class F>
void Record(size_t Index, F Change)
{
    std::lock_guard<std::mutex> Guard(AnswerLock);
    if (Index < Shown.size())
        Change(Shown[Index]);
}

bool Same(const std::u16string& A, const std::u16string& B) { return _wcsicmp(A.c_str(), B.c_str()) == 0; }

DWORD AttributesOf(const std::u16string& Path) { return GetFileAttributesW(Path.c_str()); }
bool IsFolder(const std::u16string& Path)
{
    DWORD A = AttributesOf(Path);
    return A != INVALID_FILE_ATTRIBUTES && (A & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string FolderOf(const std::u16string& Path)
{
    size_t Slash = Path.rfind(u'\\');
    return Slash <= 2 ? Path.substr(0, Slash + 1) : Path.substr(0, Slash);
}

std::u16string Join(const std::u16string& Folder, const std::u16string& Name)
{
    return Folder.empty() || Folder.back() == u'\\' ? Folder + Name : Folder + u'\\' + Name;
}

// The patterns of a type: "*.txt;*.csv" as two.
std::vector<std::u16string> PatternsOf(const std::u16string& Spec)
{
    std::vector<std::u16string> Patterns;
    size_t Start = 0;
    while (Start <= Spec.size()) {
        size_t End = Spec.find(u';', Start);
        if (End == std::u16string::npos)
            End = Spec.size();
        std::u16string P = Spec.substr(Start, End - Start);
        while (!P.empty() && P.front() == u' ')
            P.erase(P.begin());
        if (!P.empty())
            Patterns.push_back(P);
        Start = End + 1;
    }
    return Patterns;
}

bool Matches(const std::u16string& Spec, const std::u16string& Name)
{
    for (const std::u16string& P : PatternsOf(Spec))
        if (P == u"*" || P == u"*.*" || plvfs::NameMatches(P, Name))
            return true;
    return false;
}

// The one extension a type names ("txt" of "*.txt"), empty for none or several.
std::u16string ExtensionOfType(const std::u16string& Spec)
{
    std::vector<std::u16string> Patterns = PatternsOf(Spec);
    if (Patterns.size() != 1 || Patterns[0].rfind(u"*.", 0) != 0)
        return {};
    std::u16string Extension = Patterns[0].substr(2);
    return Extension.find_first_of(u"*?") == std::u16string::npos ? Extension : std::u16string();
}

class FileDialogBox {
public:
    FileDialogBox(FileDialogState& State, FileDialogEvents& Events, size_t Record)
        : m_state(State), m_events(Events), m_record(Record)
    {
    }

    static INT_PTR Proc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
    {
        if (Msg == WM_INITDIALOG) {
            SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
            ((FileDialogBox*)LParam)->Init(Dialog);
            return TRUE;
        }
        auto* Self = (FileDialogBox*)GetWindowLongPtrW(Dialog, DWLP_USER);
        if (Self == NULL)
            return FALSE;
        if (Msg == WM_PLAY) {
            Self->Play();
            return TRUE;
        }
        if (Msg == WM_COMMAND)
            return Self->Command(LOWORD(WParam), HIWORD(WParam));
        return FALSE;
    }

private:
    static constexpr UINT WM_PLAY = WM_APP + 0x5A;

    void Init(HWND Dialog)
    {
        m_state.Dialog = Dialog;
        m_dialog = Dialog;
        SetDlgItemTextW(Dialog, FILEDLG_IDC_NAME, m_state.FileName.c_str());
        for (const auto& [Name, Spec] : m_state.Types)
            SendDlgItemMessageW(Dialog, FILEDLG_IDC_TYPE, CB_ADDSTRING, 0, (LPARAM)Name.c_str());
        if (!m_state.Types.empty())
            SendDlgItemMessageW(Dialog, FILEDLG_IDC_TYPE, CB_SETCURSEL, m_state.TypeIndex - 1, 0);
        ShowFolder();
        m_events.FolderChanged();
        PostMessageW(Dialog, WM_PLAY, 0, 0);
    }

    // The next answer, given as a person gives it; none leaves the dialog
    // to the test's player.
    void Play()
    {
        Answer A;
        if (!TakeAnswer(A))
            return;
        Win32TestDialog Person(m_dialog);
        if (A.Cancel) {
            Person.Press(IDCANCEL);
            return;
        }
        if (A.FileType != 0)
            Person.ChooseIndex(FILEDLG_IDC_TYPE, (int)A.FileType - 1);
        Person.Type(FILEDLG_IDC_NAME, A.Name);
        Person.Press(IDOK);
    }

    INT_PTR Command(WORD Id, WORD Code)
    {
        switch (Id) {
        case IDOK:
            // The owner may end the dialog from an event on the way.
            if (Accept() && !m_state.Closed) {
                EndDialog(m_dialog, IDOK);
            } else if (!m_state.Closed) {
                m_state.Choice.clear();
                PostMessageW(m_dialog, WM_PLAY, 0, 0);
            }
            return TRUE;
        case IDCANCEL:
            EndDialog(m_dialog, IDCANCEL);
            return TRUE;
        case FILEDLG_IDC_NAME:
            if (Code == EN_CHANGE)
                m_state.FileName = Text(FILEDLG_IDC_NAME);
            return TRUE;
        case FILEDLG_IDC_TYPE:
            if (Code == CBN_SELCHANGE) {
                LRESULT Chosen = SendDlgItemMessageW(m_dialog, FILEDLG_IDC_TYPE, CB_GETCURSEL, 0, 0);
                if (Chosen >= 0 && (size_t)Chosen < m_state.Types.size()) {
                    m_state.TypeIndex = (UINT)Chosen + 1;
                    ShowFolder();
                    m_events.TypeChanged();
                }
            }
            return TRUE;
        case FILEDLG_IDC_FILES:
            if (Code == LBN_SELCHANGE || Code == LBN_DBLCLK)
                Picked(Code == LBN_DBLCLK);
            return TRUE;
        }
        return FALSE;
    }

    void SetName(const std::u16string& Name)
    {
        m_state.FileName = Name;
        SetDlgItemTextW(m_dialog, FILEDLG_IDC_NAME, Name.c_str());
    }

    std::u16string Text(int Id) const
    {
        HWND Control = GetDlgItem(m_dialog, Id);
        std::u16string Out(GetWindowTextLengthW(Control) + 1, u'\0');
        Out.resize(GetWindowTextW(Control, Out.data(), (int)Out.size()));
        return Out;
    }

    // An entry of the list: a file names itself in the field, a folder
    // opened twice is moved into.
    void Picked(bool Opened)
    {
        HWND List = GetDlgItem(m_dialog, FILEDLG_IDC_FILES);
        LRESULT At = SendMessageW(List, LB_GETCURSEL, 0, 0);
        if (At < 0)
            return;
        std::u16string Entry((size_t)SendMessageW(List, LB_GETTEXTLEN, At, 0) + 1, u'\0');
        Entry.resize((size_t)SendMessageW(List, LB_GETTEXT, At, (LPARAM)Entry.data()));
        if (!Entry.empty() && Entry.back() == u'\\') {
            if (Opened)
                Navigate(Join(m_state.Folder, Entry.substr(0, Entry.size() - 1)));
            return;
        }
        SetName(Entry);
        m_events.SelectionChanged();
    }

    void ShowFolder()
    {
        SetDlgItemTextW(m_dialog, FILEDLG_IDC_FOLDER, m_state.Folder.c_str());
        HWND List = GetDlgItem(m_dialog, FILEDLG_IDC_FILES);
        SendMessageW(List, LB_RESETCONTENT, 0, 0);
        std::u16string Spec = m_state.Types.empty() ? u"*" : m_state.Types[m_state.TypeIndex - 1].second;
        std::vector<std::u16string> Folders, Files;
        WIN32_FIND_DATAW Data;
        HANDLE Find = FindFirstFileW(Join(m_state.Folder, u"*").c_str(), &Data);
        if (Find != INVALID_HANDLE_VALUE) {
            do {
                std::u16string Name = Data.cFileName;
                if (Name == u"." || Name == u"..")
                    continue;
                if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Folders.push_back(Name + u'\\');
                else if (Matches(Spec, Name))
                    Files.push_back(Name);
            } while (FindNextFileW(Find, &Data));
            FindClose(Find);
        }
        for (const std::vector<std::u16string>* Group : {&Folders, &Files})
            for (const std::u16string& Name : *Group)
                SendMessageW(List, LB_ADDSTRING, 0, (LPARAM)Name.c_str());
    }

    // Moves into Folder unless the events veto it; true when the dialog shows it.
    bool Navigate(const std::u16string& Folder)
    {
        if (Same(Folder, m_state.Folder))
            return true;
        HRESULT Allowed = m_events.FolderChanging(Folder);
        if (m_state.Closed)
            return false;
        if (FAILED(Allowed)) {
            Log("REFUSED " + Win32_Narrow(Folder));
            Record(m_record, [&](SHELLTEST_FILEDIALOG& R) { R.Refused.push_back(Folder); });
            return false;
        }
        m_state.Folder = Folder;
        Log("FOLDER " + Win32_Narrow(Folder));
        Record(m_record, [&](SHELLTEST_FILEDIALOG& R) { R.LastFolder = Folder; });
        ShowFolder();
        m_events.FolderChanged();
        return true;
    }

    void Tell(const std::u16string& Text, UINT Type)
    {
        MessageBoxW(m_dialog, Text.c_str(), m_state.Title.c_str(), Type);
    }

    // OK with the field's text: true when the dialog ends with a choice.
    bool Accept()
    {
        std::u16string Typed = Text(FILEDLG_IDC_NAME);
        if (Typed.empty())
            return false;
        std::u16string Full = FileDialogBox_FullPath(m_state.Folder, Typed);
        if (Full.empty()) {
            Tell(Typed + u"\nThe file name is not valid.", MB_OK | MB_ICONWARNING);
            return false;
        }
        // A folder's name opens it.
        if (IsFolder(Full)) {
            if (Navigate(Full))
                SetName(u"");
            return false;
        }
        std::u16string Folder = FolderOf(Full);
        std::u16string Name = Full.substr(Full.rfind(u'\\') + 1);
        if (!IsFolder(Folder)) {
            if (m_state.Options & FOS_PATHMUSTEXIST) {
                Tell(Folder + u"\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
                return false;
            }
        } else if (!Navigate(Folder)) {
            return false;
        } else {
            SetName(Name);
        }
        if (m_state.Save && Name.find(u'.') == std::u16string::npos) {
            std::u16string Extension =
                m_state.Types.empty() ? std::u16string() : ExtensionOfType(m_state.Types[m_state.TypeIndex - 1].second);
            if (Extension.empty())
                Extension = m_state.DefaultExtension;
            if (!Extension.empty())
                Full += u"." + Extension;
        }
        DWORD Attributes = AttributesOf(Full);
        if (!m_state.Save && (m_state.Options & FOS_FILEMUSTEXIST) && Attributes == INVALID_FILE_ATTRIBUTES) {
            Tell(Name + u"\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
            return false;
        }
        m_state.Choice = Full;
        if (m_state.Save && Attributes != INVALID_FILE_ATTRIBUTES && (m_state.Options & FOS_OVERWRITEPROMPT)) {
            FDE_OVERWRITE_RESPONSE Response = m_events.Overwrite(Full);
            if (Response == FDEOR_REFUSE)
                return false;
            if (Response != FDEOR_ACCEPT &&
                MessageBoxW(m_dialog, (Full.substr(Full.rfind(u'\\') + 1) + u" already exists.\nDo you want to replace it?").c_str(),
                            u"Confirm Save As", MB_YESNO | MB_ICONWARNING) != IDYES)
                return false;
        }
        return m_events.FileOk() == S_OK;
    }

    FileDialogState& m_state;
    FileDialogEvents& m_events;
    size_t m_record;
    HWND m_dialog = NULL;
};

struct BoxTemplate {
    std::vector<WIN32_DIALOG_ITEM> Items;
    WIN32_DIALOG_TEMPLATE Template = {};
};

void Add(BoxTemplate& T, LPCWSTR Class, LPCWSTR Text, WORD Id, DWORD Style, short X, short Y, short Cx, short Cy)
{
    T.Items.push_back({Class, Text, Id, (DWORD)(WS_CHILD | WS_VISIBLE | Style), 0, 0, X, Y, Cx, Cy});
}

void MakeTemplate(BoxTemplate& T, const FileDialogState& S, const std::u16string& OkLabel,
                  const std::u16string& NameLabel)
{
    Add(T, u"Static", S.Save ? u"Save &in:" : u"Look &in:", 0xFFFF, SS_LEFT, 7, 9, 50, 10);
    Add(T, u"Edit", u"", FILEDLG_IDC_FOLDER, WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 60, 7, 213, 12);
    Add(T, u"ListBox", u"", FILEDLG_IDC_FILES, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY, 7, 24, 266, 100);
    Add(T, u"Static", NameLabel.c_str(), 0xFFFF, SS_LEFT, 7, 133, 50, 10);
    Add(T, u"Edit", u"", FILEDLG_IDC_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60, 131, 155, 12);
    Add(T, u"Button", OkLabel.c_str(), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 223, 130, 50, 14);
    Add(T, u"Static", S.Save ? u"Save as &type:" : u"Files of &type:", 0xFFFF, SS_LEFT, 7, 151, 50, 10);
    Add(T, u"ComboBox", u"", FILEDLG_IDC_TYPE, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 60, 149, 155, 60);
    Add(T, u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 223, 148, 50, 14);
    T.Template.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    T.Template.Cx = 280;
    T.Template.Cy = 170;
    T.Template.Caption = S.Title.c_str();
    T.Template.FontName = u"MS Shell Dlg";
    T.Template.FontSize = 8;
    T.Template.Items = T.Items.data();
    T.Template.ItemCount = (UINT)T.Items.size();
}
}  // namespace

std::u16string FileDialogBox_FullPath(const std::u16string& Folder, const std::u16string& Name)
{
    bool Absolute = Name.size() >= 2 && (Name[1] == u':' || (Name[0] == u'\\' && Name[1] == u'\\'));
    std::u16string Given = Absolute ? Name : Join(Folder, Name);
    WCHAR Full[MAX_PATH];
    DWORD Length = GetFullPathNameW(Given.c_str(), MAX_PATH, Full, NULL);
    if (Length == 0 || Length >= MAX_PATH)
        return {};
    std::u16string Out(Full, Length);
    if (Out.size() > 3 && Out.back() == u'\\')
        Out.pop_back();
    return Out;
}

INT_PTR FileDialogBox_Run(HWND Owner, FileDialogState& State, FileDialogEvents& Events)
{
    if (State.Title.empty())
        State.Title = State.Save ? u"Save As" : u"Open";
    if (State.Types.empty() || State.TypeIndex < 1 || State.TypeIndex > State.Types.size())
        State.TypeIndex = 1;
    if (!IsFolder(State.Folder)) {
        WCHAR Current[MAX_PATH];
        DWORD Length = GetCurrentDirectoryW(MAX_PATH, Current);
        State.Folder = Length > 0 && Length < MAX_PATH ? std::u16string(Current, Length) : u"C:\\";
    }
    State.Choice.clear();
    State.Closed = false;
    size_t Index;
    {
        std::lock_guard<std::mutex> Guard(AnswerLock);
        ReadScript();
        Index = Shown.size();
        SHELLTEST_FILEDIALOG R;
        R.Save = State.Save;
        R.Title = State.Title;
        R.Folder = R.LastFolder = State.Folder;
        R.FileName = State.FileName;
        R.Types = State.Types;
        R.TypeIndex = State.TypeIndex;
        R.DefaultExtension = State.DefaultExtension;
        R.Options = State.Options;
        Shown.push_back(std::move(R));
    }
    Log("SHOW " + Win32_Narrow(State.Title) + "\t" + Win32_Narrow(State.Folder) + "\t" + Win32_Narrow(State.FileName));
    BoxTemplate T;
    std::u16string OkLabel = !State.OkLabel.empty() ? State.OkLabel : State.Save ? u"&Save" : u"&Open";
    std::u16string NameLabel = !State.NameLabel.empty() ? State.NameLabel : u"File &name:";
    MakeTemplate(T, State, OkLabel, NameLabel);
    FileDialogBox Box(State, Events, Index);
    INT_PTR Result = DialogBoxIndirectParamW(NULL, &T.Template, Owner, FileDialogBox::Proc, (LPARAM)&Box);
    State.Dialog = NULL;
    if (Result != IDOK)
        State.Choice.clear();
    else if (!(State.Options & FOS_NOCHANGEDIR))
        SetCurrentDirectoryW(FolderOf(State.Choice).c_str());
    Record(Index, [&](SHELLTEST_FILEDIALOG& R) { R.Result = State.Choice; });
    Log(Result == IDOK ? "RESULT " + Win32_Narrow(State.Choice) : std::string("CANCEL"));
    return Result;
}

void ShellTest_ChooseFile(LPCWSTR Name, UINT FileType)
{
    std::lock_guard<std::mutex> Guard(AnswerLock);
    Answer A;
    A.Name = Name != nullptr ? Name : u"";
    A.FileType = FileType;
    Answers.push_back(std::move(A));
}

void ShellTest_CancelFileDialog()
{
    std::lock_guard<std::mutex> Guard(AnswerLock);
    Answer A;
    A.Cancel = true;
    Answers.push_back(std::move(A));
}

std::vector<SHELLTEST_FILEDIALOG> ShellTest_FileDialogs()
{
    std::lock_guard<std::mutex> Guard(AnswerLock);
    return Shown;
}

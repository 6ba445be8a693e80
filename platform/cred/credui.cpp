// The credential prompt: a dialog of the dialog model, answered by the
// person a test plays (credtest.h), and the credentials it holds until
// they are confirmed.
#include "credint.h"
#include "credtest.h"

#include "win32/answerscript.h"
#include "win32/dialogint.h"
#include "win32/win32player.h"

#include "nt/nttest.h"

#include <deque>
#include <mutex>
#include <optional>

namespace {
// What one prompt is to be answered with, queued by a test or read from the script. With Cancel
// set the other fields are not used.
struct Answer {
    bool Cancel = false;
    std::u16string User, Password;
    BOOL Save = FALSE;
};

// A saved answer that waits for CredUIConfirmCredentialsW.
struct Held {
    std::u16string Target, User, Password;
    // Kept from the prompt so that the confirmation writes the credential under the type the
    // prompt was asked for.
    DWORD Type;
};

// Overwrites the characters with zeros but keeps the length. explicit_bzero is used because a
// plain memset of a string about to die may be optimised away.
void WipeText(std::u16string& Text) { explicit_bzero(Text.data(), Text.size() * sizeof(char16_t)); }

// Guards the queue, ScriptRead, both records and Holding. It is not recursive, so ReadScript and
// HeldFor expect the caller to hold it and do not take it themselves.
std::mutex PromptLock;
std::deque<Answer> Answers;
bool ScriptRead = false;
std::vector<CREDTEST_PROMPT> Shown;
std::vector<std::pair<std::u16string, BOOL>> Confirmed;
std::vector<Held> Holding;

// Brings the prompt's shared state back to its start between tests. Passwords are wiped before
// their containers are cleared, and with ScriptRead false the next prompt that gets as far as the
// queue reads the script again.
void ResetPrompts()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    for (Answer& A : Answers)
        WipeText(A.Password);
    Answers.clear();
    for (Held& H : Holding)
        WipeText(H.Password);
    Holding.clear();
    Shown.clear();
    Confirmed.clear();
    ScriptRead = false;
}
// The comma expression registers the reset while the program's static objects are initialised; the
// constant itself is just a carrier for that call.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetPrompts), true);

const char ScriptVariable[] = "PLV_CREDUI_SCRIPT";

// The script's answers, once per process, after those the test queued.
void ReadScript()
{
    // Called under PromptLock. The flag is set before the lines are read, so an absent or empty
    // script is not looked for again at the next prompt.
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        Answer A;
        if (Line == "CANCEL") {
            A.Cancel = true;
        } else if (Line.rfind("ANSWER ", 0) == 0) {
            std::string Rest = Line.substr(7);
            size_t Tab = Rest.find('\t');
            A.User = Win32_Widen(Rest.substr(0, Tab));
            if (Tab != std::string::npos) {
                size_t Save = Rest.rfind("\tSAVE");
                // The suffix counts just when it ends the line and is not the tab that starts the
                // password. "bob<TAB>pw<TAB>SAVE" gives password "pw" and a ticked box, while
                // "bob<TAB>SAVE" gives the password "SAVE" and no tick.
                A.Save = Save != Tab && Save != std::string::npos && Save + 5 == Rest.size();
                std::string Password = Rest.substr(Tab + 1, A.Save ? Save - Tab - 1 : std::string::npos);
                A.Password = Win32_Widen(Password);
                explicit_bzero(Password.data(), Password.size());
            }
            explicit_bzero(Rest.data(), Rest.size());
        } else {
            // A line that is neither form is skipped and queues no answer.
            continue;
        }
        explicit_bzero(Line.data(), Line.size());
        Answers.push_back(std::move(A));
    }
}

void Log(const std::string& Line) { Win32_LogToAnswerScript(ScriptVariable, Line); }

// What the dialog shows, and what the person left in it when he pressed OK.
struct PromptState {
    // User to SaveTicked are set before the dialog opens; the Entered texts and the final
    // SaveTicked are written by PromptProc on OK. The object lives on the prompt's stack, which
    // outlasts the modal dialog.
    std::u16string User;
    ULONG UserChars = 0, PasswordChars = 0;
    bool SaveShown = false, SaveTicked = false;
    std::optional<Answer> Scripted;
    std::u16string EnteredUser, EnteredPassword;
};

// A message private to the program, from the WM_APP range, so it cannot collide with system
// messages.
constexpr UINT WM_PLAY_ANSWER = WM_APP + 0x59;

std::u16string FieldText(HWND Dialog, int Id)
{
    HWND Field = GetDlgItem(Dialog, Id);
    // The extra character is room for the terminator that GetWindowTextW writes; the resize then
    // cuts the string to the characters really copied.
    std::u16string Text(GetWindowTextLengthW(Field) + 1, u'\0');
    Text.resize(GetWindowTextW(Field, Text.data(), (int)Text.size()));
    return Text;
}

// The queued answer, given as a person gives it.
void Play(HWND Dialog, const Answer& A)
{
    Win32TestDialog View(Dialog);
    if (A.Cancel) {
        View.Press(IDCANCEL);
        return;
    }
    // With CREDUI_FLAGS_KEEP_USERNAME the field is read-only and a person could not type there, so
    // the answer's user is dropped and the shown one is returned.
    if (!(GetWindowLongW(View.Control(CREDUI_IDC_USER), GWL_STYLE) & ES_READONLY))
        View.Type(CREDUI_IDC_USER, A.User);
    View.Type(CREDUI_IDC_PASSWORD, A.Password);
    if (View.Has(CREDUI_IDC_SAVE))
        View.Check(CREDUI_IDC_SAVE, A.Save ? BST_CHECKED : BST_UNCHECKED);
    View.Press(IDOK);
}

INT_PTR PromptProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // Null until WM_INITDIALOG has stored the pointer it receives as LParam; the later messages
    // find their prompt through it.
    auto* State = (PromptState*)GetWindowLongPtrW(Dialog, DWLP_USER);
    switch (Msg) {
    case WM_INITDIALOG:
        State = (PromptState*)LParam;
        SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
        // The limits come from the caller's buffers and are set before any typing, so that what is
        // entered can be copied back.
        SendDlgItemMessageW(Dialog, CREDUI_IDC_USER, EM_LIMITTEXT, State->UserChars, 0);
        SendDlgItemMessageW(Dialog, CREDUI_IDC_PASSWORD, EM_LIMITTEXT, State->PasswordChars, 0);
        SetDlgItemTextW(Dialog, CREDUI_IDC_USER, State->User.c_str());
        if (State->SaveShown)
            CheckDlgButton(Dialog, CREDUI_IDC_SAVE, State->SaveTicked ? BST_CHECKED : BST_UNCHECKED);
        // Posted, not sent, so the answer is played from the message loop once initialisation has
        // finished and the dialog is ready to be operated.
        if (State->Scripted)
            PostMessageW(Dialog, WM_PLAY_ANSWER, 0, 0);
        return TRUE;
    case WM_PLAY_ANSWER:
        Play(Dialog, *State->Scripted);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(WParam) == IDOK) {
            // The fields are read before EndDialog, while the controls still exist, and the
            // password field is emptied after its text was taken.
            State->EnteredUser = FieldText(Dialog, CREDUI_IDC_USER);
            State->EnteredPassword = FieldText(Dialog, CREDUI_IDC_PASSWORD);
            // Without a box this becomes false, whatever *pfSave held at first; the prompt then
            // decides from its flags.
            State->SaveTicked = State->SaveShown && IsDlgButtonChecked(Dialog, CREDUI_IDC_SAVE) == BST_CHECKED;
            SetDlgItemTextW(Dialog, CREDUI_IDC_PASSWORD, u"");
            EndDialog(Dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(WParam) == IDCANCEL) {
            SetDlgItemTextW(Dialog, CREDUI_IDC_PASSWORD, u"");
            EndDialog(Dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// The dialog's template: its texts live in the caller's strings.
struct PromptTemplate {
    std::vector<WIN32_DIALOG_ITEM> Items;
    // Points into Items and into the caption and message strings, so all of them must outlive the
    // dialog call.
    WIN32_DIALOG_TEMPLATE Template = {};
};

// Y comes before X because most rows share the default left edge and width and give just their
// height on the page.
void Add(PromptTemplate& T, LPCWSTR Class, LPCWSTR Text, WORD Id, DWORD Style, short Y, short X = 7, short Cx = 200,
         short Cy = 12)
{
    T.Items.push_back({Class, Text, Id, (DWORD)(WS_CHILD | WS_VISIBLE | Style), 0, 0, X, Y, Cx, Cy});
}

void MakeTemplate(PromptTemplate& T, const std::u16string& Caption, const std::u16string& Message, DWORD Flags,
                  bool SaveShown)
{
    // Y runs down the dialog as rows are added, so optional rows push the rest down. With the save
    // box and no error line the fields sit at 31 and 47, the box at 65, the buttons at 85, and the
    // height is 105; the error line adds 16.
    short Y = 7;
    Add(T, u"Static", Message.c_str(), CREDUI_IDC_MESSAGE, SS_LEFT, Y, 7, 200, 20);
    Y += 24;
    if (Flags & CREDUI_FLAGS_INCORRECT_PASSWORD) {
        Add(T, u"Static", u"The user name or password is incorrect.", CREDUI_IDC_ERROR, SS_LEFT, Y);
        Y += 16;
    }
    DWORD Field = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    // The label is added directly before its edit field because its mnemonic moves the focus to
    // the next control that can take it.
    Add(T, u"Static", u"&User name:", 0xFFFF, SS_LEFT, Y + 2, 7, 60);
    Add(T, u"Edit", u"", CREDUI_IDC_USER, Field | ((Flags & CREDUI_FLAGS_KEEP_USERNAME) ? ES_READONLY : 0), Y, 70, 137);
    Y += 16;
    Add(T, u"Static", u"&Password:", 0xFFFF, SS_LEFT, Y + 2, 7, 60);
    Add(T, u"Edit", u"", CREDUI_IDC_PASSWORD, Field | ES_PASSWORD, Y, 70, 137);
    Y += 18;
    if (SaveShown) {
        Add(T, u"Button", u"&Remember my password", CREDUI_IDC_SAVE, BS_AUTOCHECKBOX | WS_TABSTOP, Y);
        Y += 16;
    }
    Add(T, u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, Y + 4, 100, 50, 14);
    Add(T, u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, Y + 4, 157, 50, 14);
    T.Template.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    T.Template.Cx = 214;
    T.Template.Cy = (short)(Y + 24);
    T.Template.Caption = Caption.c_str();
    T.Template.FontName = u"MS Shell Dlg";
    T.Template.FontSize = 8;
    // Taken after the last Add, since a growing vector moves its items and would leave an earlier
    // pointer dangling.
    T.Template.Items = T.Items.data();
    T.Template.ItemCount = (UINT)T.Items.size();
}

bool Copy(const std::u16string& Text, LPWSTR Buffer, ULONG Size)
{
    // Size counts characters including the terminator: an 8-character text needs a buffer of 9. A
    // text that does not fit leaves the buffer untouched.
    if (Text.size() + 1 > Size)
        return false;
    memcpy(Buffer, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return true;
}

// The stored credential of the target as the answer, when its user is the
// one shown (or none is) and both fit the caller's buffers.
bool StoredAnswer(LPCWSTR Target, LPWSTR User, ULONG UserSize, LPWSTR Password, ULONG PasswordSize)
{
    PCREDENTIALW Stored = nullptr;
    if (!CredReadW(Target, CRED_TYPE_GENERIC, 0, &Stored))
        return false;
    std::u16string StoredUser = Stored->UserName != nullptr ? Stored->UserName : u"";
    // The blob is UTF-16 text without a terminator, so its length comes from the byte count: 16
    // bytes are 8 characters.
    std::u16string Secret((const char16_t*)Stored->CredentialBlob, Stored->CredentialBlobSize / sizeof(WCHAR));
    // An empty user buffer accepts any stored user. Both sizes are tested before either copy, so a
    // refused credential leaves the caller's buffers as they were and the dialog can still show
    // the user.
    bool Taken = (*User == 0 || _wcsicmp(User, StoredUser.c_str()) == 0) && StoredUser.size() < UserSize &&
                 Secret.size() < PasswordSize;
    if (Taken) {
        Copy(StoredUser, User, UserSize);
        Copy(Secret, Password, PasswordSize);
    }
    WipeText(Secret);
    CredFree(Stored);
    return Taken;
}

// Stores a lasting credential in the layout StoredAnswer reads back. The casts drop const just to
// fit the structure's fields; CredWriteW takes it as const and copies the texts.
BOOL Write(DWORD Type, LPCWSTR Target, const std::u16string& User, const std::u16string& Password)
{
    CREDENTIALW C = {};
    C.Type = Type;
    C.TargetName = (LPWSTR)Target;
    C.UserName = (LPWSTR)User.c_str();
    C.CredentialBlob = (LPBYTE)Password.data();
    C.CredentialBlobSize = (DWORD)(Password.size() * sizeof(WCHAR));
    C.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&C, 0);
}

// Under PromptLock: the held credential of the target.
std::vector<Held>::iterator HeldFor(LPCWSTR Target)
{
    // The type is not compared, so a target has one held credential whatever its type. The
    // iterator is good just while the lock is held and Holding is unchanged.
    for (auto It = Holding.begin(); It != Holding.end(); ++It)
        if (_wcsicmp(It->Target.c_str(), Target) == 0)
            return It;
    return Holding.end();
}

void Hold(Held New)
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    // A newer answer for the same target replaces the unconfirmed one, which keeps HeldFor's first
    // match the latest.
    auto Old = HeldFor(New.Target.c_str());
    if (Old != Holding.end()) {
        WipeText(Old->Password);
        Holding.erase(Old);
    }
    Holding.push_back(New);
    WipeText(New.Password);
}
}

void CredTest_Answer(LPCWSTR User, LPCWSTR Password, BOOL Save)
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    Answer A;
    // Null texts become empty ones. Answers are played in the order queued, one per prompt.
    A.User = User != nullptr ? User : u"";
    A.Password = Password != nullptr ? Password : u"";
    A.Save = Save;
    Answers.push_back(std::move(A));
}

void CredTest_Cancel()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    Answer A;
    A.Cancel = true;
    Answers.push_back(std::move(A));
}

std::vector<CREDTEST_PROMPT> CredTest_Prompts()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    // A copy made under the lock, so the caller can go through it while further prompts are
    // recorded.
    return Shown;
}

std::vector<std::pair<std::u16string, BOOL>> CredTest_Confirmations()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    return Confirmed;
}

DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW pUiInfo, LPCWSTR pszTargetName, PVOID Reserved,
                                  DWORD dwAuthError, LPWSTR pszUserName, ULONG ulUserNameBufferSize,
                                  LPWSTR pszPassword, ULONG ulPasswordBufferSize, BOOL* pfSave, DWORD dwFlags)
{
    (void)Reserved;
    if (pszTargetName == nullptr || pszUserName == nullptr || pszPassword == nullptr || ulUserNameBufferSize == 0 ||
        ulPasswordBufferSize == 0)
        return ERROR_INVALID_PARAMETER;
    bool Generic = (dwFlags & CREDUI_FLAGS_GENERIC_CREDENTIALS) != 0;
    if ((dwFlags & CREDUI_FLAGS_PERSIST) && (dwFlags & CREDUI_FLAGS_DO_NOT_PERSIST))
        return ERROR_INVALID_FLAGS;
    if ((dwFlags & CREDUI_FLAGS_ALWAYS_SHOW_UI) && !Generic)
        return ERROR_INVALID_FLAGS;
    // Just a generic prompt consults the store. When the stored credential is taken, the call ends
    // before anything is recorded or logged, no queued answer is used up, and *pfSave is left
    // alone.
    if (Generic && !(dwFlags & (CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_INCORRECT_PASSWORD)) && dwAuthError == 0 &&
        StoredAnswer(pszTargetName, pszUserName, ulUserNameBufferSize, pszPassword, ulPasswordBufferSize))
        return NO_ERROR;

    PromptState State;
    State.User = pszUserName;
    // One character of each buffer is kept for the terminator: a password buffer of 33 lets 32 be
    // typed.
    State.UserChars = std::min<ULONG>(ulUserNameBufferSize - 1, CREDUI_MAX_USERNAME_LENGTH);
    State.PasswordChars = std::min<ULONG>(ulPasswordBufferSize - 1, CREDUI_MAX_PASSWORD_LENGTH);
    // With CREDUI_FLAGS_DO_NOT_PERSIST the box appears on request; otherwise it appears unless
    // CREDUI_FLAGS_PERSIST has already decided the matter.
    State.SaveShown = (dwFlags & CREDUI_FLAGS_DO_NOT_PERSIST) ? (dwFlags & CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX) != 0
                                                               : !(dwFlags & CREDUI_FLAGS_PERSIST);
    State.SaveTicked = pfSave != nullptr && *pfSave;
    std::u16string Target = pszTargetName;
    std::u16string Caption = pUiInfo != nullptr && pUiInfo->pszCaptionText != nullptr ? pUiInfo->pszCaptionText
                                                                                       : u"Connect to " + Target;
    std::u16string Message = pUiInfo != nullptr && pUiInfo->pszMessageText != nullptr ? pUiInfo->pszMessageText
                                                                                       : u"Connecting to " + Target;
    bool Answered;
    {
        std::lock_guard<std::mutex> Guard(PromptLock);
        ReadScript();
        CREDTEST_PROMPT Prompt;
        Prompt.Target = Target;
        // The record holds the caller's caption, empty when he gave none, while the log line and
        // the player get the caption the dialog would show.
        Prompt.Caption = pUiInfo != nullptr && pUiInfo->pszCaptionText != nullptr ? pUiInfo->pszCaptionText : u"";
        Prompt.AuthError = dwAuthError;
        Prompt.Flags = dwFlags;
        Prompt.UserShown = pszUserName;
        Prompt.Answered = Answered = !Answers.empty() || Player_HasStepFor(Caption);
        Shown.push_back(Prompt);
        Log("PROMPT " + Win32_Narrow(Prompt.Target) + "\t" + std::to_string(dwAuthError) + "\t" +
            std::to_string(dwFlags) + "\t" + Win32_Narrow(Prompt.UserShown) + "\t" + Win32_Narrow(Caption));
        if (!Answers.empty()) {
            // The lock ends with this block, before the dialog runs its message loop; code run
            // from that loop may queue answers or prompt again, which would block on a held mutex.
            State.Scripted = std::move(Answers.front());
            Answers.pop_front();
        }
    }
    // Nobody would press a button, so the modal dialog is not opened at all; the prompt stays
    // recorded as unanswered.
    if (!Answered)
        return ERROR_CANCELLED;
    PromptTemplate Dialog;
    MakeTemplate(Dialog, Caption, Message, dwFlags, State.SaveShown);
    INT_PTR Pressed = DialogBoxIndirectParamW(nullptr, &Dialog.Template, pUiInfo != nullptr ? pUiInfo->hwndParent : nullptr,
                                              PromptProc, (LPARAM)&State);
    if (State.Scripted)
        WipeText(State.Scripted->Password);
    DWORD Result = ERROR_CANCELLED;
    // Any other outcome, including a dialog that could not be created, keeps ERROR_CANCELLED and
    // leaves the caller's buffers and *pfSave unchanged.
    if (Pressed == IDOK) {
        Result = Copy(State.EnteredUser, pszUserName, ulUserNameBufferSize) &&
                         Copy(State.EnteredPassword, pszPassword, ulPasswordBufferSize)
                     ? NO_ERROR
                     : ERROR_INVALID_PARAMETER;
        BOOL Save = State.SaveShown ? State.SaveTicked : (dwFlags & CREDUI_FLAGS_PERSIST) != 0;
        if (Result == NO_ERROR && pfSave != nullptr)
            *pfSave = Save;
        DWORD Type = Generic ? CRED_TYPE_GENERIC : CRED_TYPE_DOMAIN_PASSWORD;
        // With CREDUI_FLAGS_DO_NOT_PERSIST a ticked box is reported through *pfSave but nothing is
        // stored; keeping the credential is then up to the caller.
        if (Result == NO_ERROR && Save && !(dwFlags & CREDUI_FLAGS_DO_NOT_PERSIST)) {
            if (dwFlags & CREDUI_FLAGS_EXPECT_CONFIRMATION)
                Hold({Target, State.EnteredUser, State.EnteredPassword, Type});
            else
                Write(Type, pszTargetName, State.EnteredUser, State.EnteredPassword);
        }
    }
    WipeText(State.EnteredPassword);
    return Result;
}

DWORD CredUIConfirmCredentialsW(LPCWSTR pszTargetName, BOOL bConfirm)
{
    if (pszTargetName == nullptr)
        return ERROR_INVALID_PARAMETER;
    Held Confirming;
    {
        std::lock_guard<std::mutex> Guard(PromptLock);
        // Recorded and logged before the lookup, so a confirmation that ends in ERROR_NOT_FOUND
        // shows up too.
        Confirmed.push_back({pszTargetName, bConfirm});
        Log("CONFIRM " + Win32_Narrow(pszTargetName) + "\t" + (bConfirm ? "1" : "0"));
        auto It = HeldFor(pszTargetName);
        if (It == Holding.end())
            return ERROR_NOT_FOUND;
        // The entry leaves Holding whether the credential worked or not, so a second confirmation
        // for the target gives ERROR_NOT_FOUND, even after a failed write.
        Confirming = *It;
        WipeText(It->Password);
        Holding.erase(It);
    }
    DWORD Result = NO_ERROR;
    // The store is written after PromptLock is released. GetLastError is read at once, before
    // another call can replace the write's error.
    if (bConfirm && !Write(Confirming.Type, Confirming.Target.c_str(), Confirming.User, Confirming.Password))
        Result = GetLastError();
    WipeText(Confirming.Password);
    return Result;
}

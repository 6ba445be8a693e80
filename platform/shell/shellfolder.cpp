// The shell allocator, the desktop folder (a test's, else the namespace's)
// and the scripted folder-browse dialog (shellfolder.h).
#include "shellfolder.h"

#include "namespace.h"

#include "win32/answerscript.h"
#include "win32/win32int.h"

#include "nt/nttest.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

// Hands out the shell's allocator and desktop folder, and plays folder-browse dialogs from queued
// answers instead of a person. One locked state holds the installed desktop folder, the queue and
// the dialogs now running. A browse call takes the next answer, makes a window, notifies the
// caller's callback and lets the answer pick an item through that same callback. The lock is not
// recursive, so it is let go before callbacks, answers and the release of an old folder, which may
// come back into these functions.
const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
class TaskMalloc final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IMalloc) {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        *ppv = this;
        return S_OK;
    }
    // The counts are constants because the object is static: no Release ever destroys it, however
    // the calls are paired.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void* Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
    void* Realloc(void* pv, SIZE_T cb) override { return realloc(pv, cb); }
    void Free(void* pv) override { CoTaskMemFree(pv); }
    SIZE_T GetSize(void*) override { return (SIZE_T)-1; }
    // -1 is IMalloc's answer for "cannot tell"; no record of blocks is kept.
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};
TaskMalloc Allocator;

struct BrowseState {
    std::mutex Lock;
    IShellFolder* Desktop = NULL;
    std::deque<ShellBrowseScript> Scripts;
    bool ScriptRead = false;
    // The caller's own BROWSEINFOW, borrowed: an entry is valid only while its SHBrowseForFolderW
    // call is on the stack.
    std::map<HWND, BROWSEINFOW*> Running;
    std::map<HWND, BOOL> OkEnabled;
};
// A function-local static is built at first use, so code that runs during static initialisation
// finds it ready. Callers take Lock themselves.
BrowseState& State()
{
    static BrowseState S;
    return S;
}

void ResetShellFolders()
{
    IShellFolder* Old = NULL;
    {
        std::lock_guard<std::mutex> Guard(State().Lock);
        Old = State().Desktop;
        State().Desktop = NULL;
        State().Scripts.clear();
        // The next dialog reads the program's script again from its first line.
        State().ScriptRead = false;
    }
    // Released after the lock is dropped, as a folder's destructor may call back into this code.
    if (Old != NULL)
        Old->Release();
}
// The comma expression runs the registration during static initialisation and leaves true as the
// value.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetShellFolders), true);

LRESULT BrowseWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The browse callback sends this message to turn OK on or off; ShellTest_BrowseSelect reads
    // the stored answer once the callback has returned.
    if (msg == BFFM_ENABLEOK) {
        std::lock_guard<std::mutex> Guard(State().Lock);
        State().OkEnabled[hwnd] = lParam != 0;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const char ScriptVariable[] = "PLV_BROWSE_SCRIPT";

// A program's answer: the name parsed, selected as a person clicks it, and
// taken when OK is enabled for it.
LPITEMIDLIST ChooseScripted(const std::u16string& Name, HWND Dialog)
{
    LPITEMIDLIST Chosen = NULL;
    if (FAILED(SHParseDisplayName(Name.c_str(), NULL, &Chosen, 0, NULL))) {
        Win32_LogToAnswerScript(ScriptVariable, "UNKNOWN " + Win32_Narrow(Name));
        return NULL;
    }
    // Must run without the lock, which the selection takes itself. A refused list is freed here;
    // an accepted one passes to the caller of the dialog.
    if (!ShellTest_BrowseSelect(Dialog, Chosen)) {
        Win32_LogToAnswerScript(ScriptVariable, "DISABLED " + Win32_Narrow(Name));
        CoTaskMemFree(Chosen);
        return NULL;
    }
    Win32_LogToAnswerScript(ScriptVariable, "RESULT " + Win32_Narrow(Name));
    return Chosen;
}

// Under the lock: a program's script joins the answers once.
void ReadScript()
{
    if (State().ScriptRead)
        return;
    // Set before the lines are read, so a script with no lines is not looked up again for each
    // dialog.
    State().ScriptRead = true;
    for (const std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        if (Line == "CANCEL") {
            State().Scripts.push_back([](const BROWSEINFOW&, HWND) {
                Win32_LogToAnswerScript(ScriptVariable, "CANCEL");
                return (LPITEMIDLIST)NULL;
            });
        } else if (Line.rfind("CHOOSE ", 0) == 0) {
            // The prefix with its space is seven characters, so "CHOOSE C:\Temp" leaves "C:\Temp".
            std::u16string Name = Win32_Widen(Line.substr(7));
            // Name is captured by value because the answer runs later, when Line is gone.
            State().Scripts.push_back(
                [Name](const BROWSEINFOW&, HWND Dialog) { return ChooseScripted(Name, Dialog); });
        }
    }
}

const WCHAR BrowseClass[] = u"PlvShellBrowseDialog";

HWND NewBrowseWindow(HWND owner)
{
    // Registered anew each time: a platform reset forgets window classes.
    WNDCLASSW Class = {};
    Class.lpfnWndProc = BrowseWindowProc;
    Class.lpszClassName = BrowseClass;
    RegisterClassW(&Class);
    return CreateWindowExW(0, BrowseClass, u"Browse for Folder", 0, 0, 0, 0, 0, owner, NULL, NULL, NULL);
}
}  // namespace

HRESULT SHGetMalloc(IMalloc** ppMalloc)
{
    if (ppMalloc == NULL)
        return E_INVALIDARG;
    *ppMalloc = &Allocator;
    return S_OK;
}

HRESULT SHGetDesktopFolder(IShellFolder** ppshf)
{
    if (ppshf == NULL)
        return E_INVALIDARG;
    // Held over AddRef as well, so a replacement on another thread cannot release the folder
    // between reading the pointer and counting the reference. Either branch leaves the caller with
    // one reference to release.
    std::lock_guard<std::mutex> Guard(State().Lock);
    *ppshf = State().Desktop;
    if (*ppshf == NULL)
        *ppshf = Shell_NewDesktopFolder();
    else
        (*ppshf)->AddRef();
    return S_OK;
}

LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* lpbi)
{
    if (lpbi == NULL)
        return NULL;
    ShellBrowseScript Script;
    {
        std::lock_guard<std::mutex> Guard(State().Lock);
        ReadScript();
        if (!State().Scripts.empty()) {
            // Taken off the queue before the window is made, so each call uses up one answer even
            // when no window can be created.
            Script = std::move(State().Scripts.front());
            State().Scripts.pop_front();
        }
    }
    HWND Dialog = NewBrowseWindow(lpbi->hwndOwner);
    if (Dialog == NULL)
        return NULL;
    Win32_LogToAnswerScript(ScriptVariable, "BROWSE " + Win32_Narrow(lpbi->lpszTitle != NULL ? lpbi->lpszTitle : u""));
    {
        std::lock_guard<std::mutex> Guard(State().Lock);
        // Both entries must exist before BFFM_INITIALIZED: the callback may disable OK right then,
        // and setting TRUE afterwards would undo that.
        State().Running[Dialog] = lpbi;
        State().OkEnabled[Dialog] = TRUE;
    }
    if (lpbi->lpfn != NULL)
        lpbi->lpfn(Dialog, BFFM_INITIALIZED, 0, lpbi->lParam);
    // An empty function means the queue had no answer, which counts as Cancel.
    LPITEMIDLIST Chosen = Script ? Script(*lpbi, Dialog) : NULL;
    {
        std::lock_guard<std::mutex> Guard(State().Lock);
        // Forgotten before the window goes, so a later selection on this handle finds no dialog
        // and gets FALSE.
        State().Running.erase(Dialog);
        State().OkEnabled.erase(Dialog);
    }
    DestroyWindow(Dialog);
    return Chosen;
}

void ShellTest_AnswerBrowse(ShellBrowseScript Script)
{
    std::lock_guard<std::mutex> Guard(State().Lock);
    State().Scripts.push_back(std::move(Script));
}

BOOL ShellTest_BrowseSelect(HWND Dialog, LPCITEMIDLIST Item)
{
    BROWSEINFOW* Info = NULL;
    {
        std::lock_guard<std::mutex> Guard(State().Lock);
        auto Found = State().Running.find(Dialog);
        if (Found == State().Running.end())
            return FALSE;
        Info = Found->second;
    }
    // Called unlocked, since the callback may answer with BFFM_ENABLEOK, whose handler takes the
    // lock. The item is only lent to the callback.
    if (Info->lpfn != NULL)
        Info->lpfn(Dialog, BFFM_SELCHANGED, (LPARAM)Item, Info->lParam);
    std::lock_guard<std::mutex> Guard(State().Lock);
    // A callback that sends nothing leaves the state of the previous selection, which starts as
    // enabled.
    return State().OkEnabled[Dialog];
}

void ShellTest_SetDesktopFolder(IShellFolder* Desktop)
{
    // Counted before the old folder is released, so installing the same folder again cannot drop
    // its last reference.
    if (Desktop != NULL)
        Desktop->AddRef();
    IShellFolder* Old = NULL;
    {
        std::lock_guard<std::mutex> Guard(State().Lock);
        Old = State().Desktop;
        State().Desktop = Desktop;
    }
    if (Old != NULL)
        Old->Release();
}

// DoDragDrop over the scripted steps, the drop targets of this process, and
// those of other processes, reached through a message-only window per
// target whose title names the target's window.
#include "dragdrop.h"
#include "oletest.h"

#include "com/comint.h"
#include "nt/nttest.h"
#include "win32/windowint.h"

#include <deque>
#include <map>
#include <mutex>

// Runs a drag as a loop over queued steps: the source is asked whether to go on, the target under
// the step's point is looked up, and that target is called. A target of this process is called
// directly; one of another process is reached by a WM_COPYDATA message to its helper window, where
// Serve rebuilds the data object from the bytes and makes the call. The reply packs the HRESULT
// and the effect into one LRESULT. Steps and registrations share one lock, which is not held while
// a drag method runs or a message is sent, so targets and sources may call back in.
const IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
constexpr LPCWSTR HelperClass = u"PlvOleDropTarget";
constexpr ULONG_PTR FrameMagic = 0x504C4444;    // "DDLP": WM_COPYDATA's word for a drop call

// Numbering starts at 1, so a zeroed frame names no operation and Serve answers it with
// E_INVALIDARG.
enum class Op : uint32_t { HitTest = 1, Enter, Over, Leave, Drop };

// The head of each message to a helper; for Enter and Drop the packed formats follow it directly.
struct Frame {
    uint32_t Op;
    uint32_t Window;    // the target's window
    uint32_t KeyState;
    int32_t X;
    int32_t Y;
    uint32_t Effect;
};
// Both processes copy the head by its size, so the layout must stay the same on both sides: six
// 4-byte fields without padding.
static_assert(sizeof(Frame) == 24);

struct Step {
    POINTL Point;
    DWORD KeyState;
    BOOL Escape;
};

// Owns one reference to Target and, when set, one to Entered; whoever takes the entry out of the
// map must release both.
struct Registration {
    IDropTarget* Target = NULL;
    HWND Helper = NULL;
    IDataObject* Entered = NULL;    // what a drag from another process brought
};

struct State {
    std::mutex Lock;
    std::deque<Step> Steps;
    std::map<DWORD, Registration> Targets;    // by window
};
// Never deleted, so it stays usable while static destructors run at exit.
State& TheState = *new State;

void Reset()
{
    // The entries are swapped out under the lock and released after it, because a Release may run
    // a target's destructor, and one that called back in here would deadlock on the non-recursive
    // mutex.
    std::map<DWORD, Registration> Targets;
    {
        std::lock_guard<std::mutex> Guard(TheState.Lock);
        TheState.Steps.clear();
        Targets.swap(TheState.Targets);
    }
    for (auto& [Window, R] : Targets) {
        R.Target->Release();
        if (R.Entered != NULL)
            R.Entered->Release();
    }
}
// The comma expression exists only to run the registration during static initialisation.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(Reset), true);

// The target of a window of this process, with a reference; NULL when none.
IDropTarget* TargetOf(DWORD Window, IDataObject** Entered = NULL)
{
    std::lock_guard<std::mutex> Guard(TheState.Lock);
    auto Found = TheState.Targets.find(Window);
    if (Found == TheState.Targets.end())
        return NULL;
    // The reference is taken under the lock, so a revoke on another thread cannot free the target
    // between the lookup and the call.
    Found->second.Target->AddRef();
    // Asking for Entered moves its reference to the caller, who must release it or give it back
    // through KeepEntered.
    if (Entered != NULL) {
        *Entered = Found->second.Entered;
        Found->second.Entered = NULL;
    }
    return Found->second.Target;
}

// Takes over the caller's reference in every case: it is stored, or released when the window was
// revoked in the meantime. An object it replaces is released outside the lock.
void KeepEntered(DWORD Window, IDataObject* Object)
{
    IDataObject* Old = NULL;
    {
        std::lock_guard<std::mutex> Guard(TheState.Lock);
        auto Found = TheState.Targets.find(Window);
        if (Found == TheState.Targets.end()) {
            Old = Object;
        } else {
            Old = Found->second.Entered;
            Found->second.Entered = Object;
        }
    }
    if (Old != NULL)
        Old->Release();
}

// The window's area when it holds the point, else 0.
LONGLONG AreaAt(HWND Window, POINTL Point)
{
    RECT R;
    // Right and bottom edges lie outside: a window from 10 to 20 holds x = 10 to 19.
    if (!IsWindowVisible(Window) || !GetWindowRect(Window, &R) || Point.x < R.left || Point.x >= R.right ||
        Point.y < R.top || Point.y >= R.bottom)
        return 0;
    // Widened before multiplying, as the product of two LONG extents can exceed 32 bits.
    return (LONGLONG)(R.right - R.left) * (R.bottom - R.top);
}

// The HRESULT goes into the upper 32 bits and the effect's low 31 bits into the lower half:
// DRAGDROP_E_NOTREGISTERED with no effect becomes 0x8004010000000000, S_OK with DROPEFFECT_COPY
// becomes 1.
LRESULT Answer(HRESULT Hr, DWORD Effect) { return (LRESULT)(((ULONGLONG)(uint32_t)Hr << 32) | (Effect & 0x7FFFFFFF)); }

// A call from a drag in another process, on the thread that registered the target.
LRESULT Serve(const COPYDATASTRUCT& Copy)
{
    Frame F;
    if (Copy.cbData < sizeof F)
        return Answer(E_INVALIDARG, 0);
    memcpy(&F, Copy.lpData, sizeof F);
    const BYTE* Data = (const BYTE*)Copy.lpData + sizeof F;
    size_t Size = Copy.cbData - sizeof F;
    // A hit test is answered with the bare area, not an Answer pair: 20000 for a 200 by 100
    // window, 0 for no hit. The target is fetched only to learn that the window is still
    // registered.
    if ((Op)F.Op == Op::HitTest) {
        IDropTarget* Target = TargetOf(F.Window);
        if (Target == NULL)
            return 0;
        Target->Release();
        return (LRESULT)AreaAt(Win_HandleOf(F.Window), {F.X, F.Y});
    }
    IDataObject* Entered = NULL;
    // The kept object leaves the registration here. Over puts it back; the other operations let it
    // go at the end, which also clears what an earlier drag left behind.
    IDropTarget* Target = TargetOf(F.Window, &Entered);
    if (Target == NULL)
        return Answer(DRAGDROP_E_NOTREGISTERED, 0);
    POINTL Point = {F.X, F.Y};
    DWORD Effect = F.Effect;
    HRESULT Hr = E_INVALIDARG;
    IDataObject* Object = NULL;
    std::vector<OleRenderedFormat> Formats;
    switch ((Op)F.Op) {
    case Op::Enter:
    case Op::Drop:
        // Bytes that do not unpack leave Hr at E_INVALIDARG, and the target is not called.
        if (Ole_UnpackRendered(Data, Size, Formats))
            Hr = Ole_CreateRenderedDataObject(std::move(Formats), &Object);
        if (SUCCEEDED(Hr))
            Hr = (Op)F.Op == Op::Enter ? Target->DragEnter(Object, F.KeyState, Point, &Effect)
                                       : Target->Drop(Object, F.KeyState, Point, &Effect);
        // After a successful enter the object must outlive this message, since the target may use
        // it until the leave or drop; clearing Object hands its reference to the registration.
        if (SUCCEEDED(Hr) && (Op)F.Op == Op::Enter) {
            KeepEntered(F.Window, Object);
            Object = NULL;
        }
        break;
    case Op::Over:
        Hr = Target->DragOver(F.KeyState, Point, &Effect);
        KeepEntered(F.Window, Entered);
        Entered = NULL;
        break;
    case Op::Leave:
        Hr = Target->DragLeave();
        break;
    default:
        break;
    }
    if (Object != NULL)
        Object->Release();
    if (Entered != NULL)
        Entered->Release();
    Target->Release();
    return Answer(Hr, SUCCEEDED(Hr) ? Effect : DROPEFFECT_NONE);
}

LRESULT HelperProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_COPYDATA && LParam != 0 && ((const COPYDATASTRUCT*)LParam)->dwData == FrameMagic)
        return Serve(*(const COPYDATASTRUCT*)LParam);
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

HWND NewHelper(DWORD Window)
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = HelperProc;
    Class.lpszClassName = HelperClass;
    // Fails harmlessly once the class exists; the window creation below then uses the existing
    // class.
    RegisterClassExW(&Class);
    WCHAR Title[16];
    // The title is how other processes learn the target's window: 0x1A2B becomes "00001A2B".
    _snwprintf(Title, 16, u"%08X", Window);
    return CreateWindowExW(0, HelperClass, Title, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
}

// The target's window that a helper's title names in eight hexadecimal digits.
bool WindowOfTitle(const WCHAR* Title, DWORD& Window)
{
    Window = 0;
    for (int I = 0; I < 8; I++) {
        WCHAR C = Title[I];
        // Only the upper-case digits that NewHelper writes are accepted. A NUL is no digit either,
        // so a short title ends the loop before it reads further.
        int Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
        if (Digit < 0)
            return false;
        Window = Window << 4 | (DWORD)Digit;
    }
    return true;
}

// Where the pointer is: a target window of this process (Helper NULL) or of
// another process (through its helper).
struct Place {
    DWORD Window = 0;
    HWND Helper = NULL;
    // Two empty places are equal, so moving across ground without a target counts as no change.
    bool operator==(const Place& Other) const { return Window == Other.Window && Helper == Other.Helper; }
};

LRESULT CallHelper(HWND Helper, const Frame& F, const std::vector<BYTE>& Data, DWORD& Error)
{
    std::vector<BYTE> Block(sizeof F);
    memcpy(Block.data(), &F, sizeof F);
    Block.insert(Block.end(), Data.begin(), Data.end());
    // cbData has 32 bits, and a longer block would have its size cut off by the cast below.
    if (Block.size() > 0xFFFFFFFFu) {
        Error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    COPYDATASTRUCT Copy = {FrameMagic, (DWORD)Block.size(), Block.data()};
    // A reply of 0 is valid (S_OK with DROPEFFECT_NONE), so only the last error, cleared first and
    // read right after, tells it from a failed send.
    SetLastError(ERROR_SUCCESS);
    LRESULT Result = SendMessageW(Helper, WM_COPYDATA, 0, (LPARAM)&Copy);
    Error = GetLastError();
    return Result;
}

Place PlaceAt(POINTL Point)
{
    Place Best;
    LONGLONG BestArea = 0;
    std::vector<DWORD> Windows;
    {
        std::lock_guard<std::mutex> Guard(TheState.Lock);
        for (auto& [Window, R] : TheState.Targets)
            Windows.push_back(Window);
    }
    for (DWORD Window : Windows) {
        LONGLONG Area = AreaAt(Win_HandleOf(Window), Point);
        // The smallest area wins: 5000 beats 60000. On a tie the first found stays, so targets of
        // this process come before those of others.
        if (Area > 0 && (BestArea == 0 || Area < BestArea)) {
            Best = {Window, NULL};
            BestArea = Area;
        }
    }
    HWND Helper = NULL;
    // Each search resumes after the previous helper, so Helper must keep its value across a
    // continue.
    while ((Helper = FindWindowExW(HWND_MESSAGE, Helper, HelperClass, NULL)) != NULL) {
        DWORD Pid = 0;
        GetWindowThreadProcessId(Helper, &Pid);
        WCHAR Title[16] = {};
        DWORD Window = 0;
        // Helpers of this process are skipped because their targets were measured above.
        if (Pid == GetCurrentProcessId() || GetWindowTextW(Helper, Title, 16) != 8 || !WindowOfTitle(Title, Window))
            continue;
        Frame F = {(uint32_t)Op::HitTest, Window, 0, Point.x, Point.y, 0};
        DWORD Error;
        LONGLONG Area = (LONGLONG)CallHelper(Helper, F, {}, Error);
        if (Error == ERROR_SUCCESS && Area > 0 && (BestArea == 0 || Area < BestArea)) {
            Best = {F.Window, Helper};
            BestArea = Area;
        }
    }
    return Best;
}

// One call on the target at the place; Data carries the rendered object to another process.
HRESULT Call(const Place& At, Op What, IDataObject* Object, DWORD KeyState, POINTL Point, DWORD& Effect)
{
    if (At.Helper == NULL) {
        IDropTarget* Target = TargetOf(At.Window);
        if (Target == NULL)
            return DRAGDROP_E_NOTREGISTERED;
        HRESULT Hr = E_INVALIDARG;
        switch (What) {
        case Op::Enter:
            Hr = Target->DragEnter(Object, KeyState, Point, &Effect);
            break;
        case Op::Over:
            Hr = Target->DragOver(KeyState, Point, &Effect);
            break;
        case Op::Leave:
            Hr = Target->DragLeave();
            break;
        case Op::Drop:
            Hr = Target->Drop(Object, KeyState, Point, &Effect);
            break;
        default:
            break;
        }
        Target->Release();
        return Hr;
    }
    std::vector<BYTE> Data;
    // Rendering comes before sending, so if it fails the remote target hears nothing of the call.
    if (What == Op::Enter || What == Op::Drop) {
        std::vector<OleRenderedFormat> Formats;
        HRESULT Hr = Ole_RenderDataObject(Object, Formats);
        if (FAILED(Hr))
            return Hr;
        Data = Ole_PackRendered(Formats);
    }
    Frame F = {(uint32_t)What, At.Window, KeyState, Point.x, Point.y, Effect};
    DWORD Error;
    LRESULT Result = CallHelper(At.Helper, F, Data, Error);
    // A failed send leaves Effect as it was, so callers must look at the HRESULT first.
    if (Error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Error);
    // Undoes Answer: 0x8004010000000000 gives effect 0 and DRAGDROP_E_NOTREGISTERED.
    Effect = (DWORD)(Result & 0x7FFFFFFF);
    return (HRESULT)(uint32_t)((ULONGLONG)Result >> 32);
}
}

void OleTest_QueueDragStep(LONG X, LONG Y, DWORD KeyState, BOOL Escape)
{
    std::lock_guard<std::mutex> Guard(TheState.Lock);
    TheState.Steps.push_back({{X, Y}, KeyState, Escape});
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget)
{
    if (pDropTarget == NULL)
        return E_INVALIDARG;
    DWORD Pid = 0;
    if (!IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, &Pid) == 0 || Pid != GetCurrentProcessId())
        return DRAGDROP_E_INVALIDHWND;
    DWORD Window = Win_ValueOf(hwnd);
    {
        std::lock_guard<std::mutex> Guard(TheState.Lock);
        if (TheState.Targets.count(Window) != 0)
            return DRAGDROP_E_ALREADYREGISTERED;
    }
    HWND Helper = NewHelper(Window);
    if (Helper == NULL)
        return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> Guard(TheState.Lock);
    pDropTarget->AddRef();
    TheState.Targets[Window] = {pDropTarget, Helper, NULL};
    return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd)
{
    Registration R;
    {
        std::lock_guard<std::mutex> Guard(TheState.Lock);
        auto Found = TheState.Targets.find(Win_ValueOf(hwnd));
        if (Found == TheState.Targets.end())
            return DRAGDROP_E_NOTREGISTERED;
        // Erased first, so no new call finds the target while its helper is destroyed and its
        // references are released outside the lock.
        R = Found->second;
        TheState.Targets.erase(Found);
    }
    DestroyWindow(R.Helper);
    R.Target->Release();
    if (R.Entered != NULL)
        R.Entered->Release();
    return S_OK;
}

HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect)
{
    if (pDataObj == NULL || pDropSource == NULL || pdwEffect == NULL)
        return E_INVALIDARG;
    *pdwEffect = DROPEFFECT_NONE;
    // The target that accepted DragEnter and has not been left since; Window 0 means none.
    Place Over;
    DWORD Effect = DROPEFFECT_NONE;
    POINTL Point = {0, 0};
    // Tells the entered target, if there is one, and forgets it, so calling this with nothing
    // entered does no harm.
    auto Leave = [&] {
        DWORD Ignored = DROPEFFECT_NONE;
        if (Over.Window != 0)
            Call(Over, Op::Leave, NULL, 0, Point, Ignored);
        Over = Place();
    };
    for (;;) {
        Step Next = {};
        bool Have = false;
        {
            std::lock_guard<std::mutex> Guard(TheState.Lock);
            if (!TheState.Steps.empty()) {
                Next = TheState.Steps.front();
                TheState.Steps.pop_front();
                Have = true;
            }
        }
        if (!Have) {
            Leave();
            return E_UNEXPECTED;
        }
        // The source is asked before the step's point is used, so a drop lands on the previous
        // point: steps at (10,10) and then (50,50), with the second one dropping, drop at (10,10).
        HRESULT Hr = pDropSource->QueryContinueDrag(Next.Escape, Next.KeyState);
        if (Hr == DRAGDROP_S_DROP) {
            if (Over.Window == 0 || Effect == DROPEFFECT_NONE) {
                Leave();
                return DRAGDROP_S_DROP;
            }
            // The effect is passed in and out, so the allowed set replaces the choice made while
            // hovering.
            Effect = dwOKEffects;
            Hr = Call(Over, Op::Drop, pDataObj, Next.KeyState, Point, Effect);
            if (FAILED(Hr))
                return Hr;
            *pdwEffect = Effect & dwOKEffects;
            return DRAGDROP_S_DROP;
        }
        // Any answer but S_OK ends the drag here, failures as well as a cancel.
        if (Hr != S_OK) {
            Leave();
            return Hr;
        }
        Point = Next.Point;
        Place At = PlaceAt(Point);
        Effect = dwOKEffects;
        // The old target is left before the new one is entered. If DragEnter fails, Over stays
        // empty, and the next step on that window tries DragEnter again.
        if (!(At == Over)) {
            Leave();
            if (At.Window != 0 && SUCCEEDED(Call(At, Op::Enter, pDataObj, Next.KeyState, Point, Effect)))
                Over = At;
            else
                Effect = DROPEFFECT_NONE;
        } else if (Over.Window != 0 && FAILED(Call(Over, Op::Over, NULL, Next.KeyState, Point, Effect))) {
            // The target remains entered after a failed DragOver, so it still gets its DragLeave.
            Effect = DROPEFFECT_NONE;
        }
        // Needed when the pointer stays on empty ground: neither branch above ran, and Effect
        // still holds the allowed set.
        if (Over.Window == 0)
            Effect = DROPEFFECT_NONE;
        // Drops choices the source did not allow: copy and move (3) with only copy allowed (1)
        // gives 1.
        Effect &= dwOKEffects;
        pDropSource->GiveFeedback(Effect);
    }
}

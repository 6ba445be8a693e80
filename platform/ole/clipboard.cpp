// The user's clipboard, kept as one file that each change replaces whole,
// and the OLE clipboard over it.
#include "clipboard.h"

#include "nt/nttest.h"
#include "win32/windowint.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint32_t SessionMagic = 0x4C43504C;    // "PLCL"

// A format the owner's process renders when it is asked for.
struct Delayed {
    uint32_t Format;
    int32_t Index;
    uint32_t Tymed;
};
static_assert(sizeof(Delayed) == 12);

struct Session {
    uint32_t Sequence = 0;
    uint32_t OwnerPid = 0;
    uint32_t OwnerWindow = 0;
    std::vector<Delayed> Later;
    std::vector<OleRenderedFormat> Formats;
};

struct Board {
    std::recursive_mutex Lock;
    int LockFd = -1;    // held while this process has the clipboard open
    DWORD OpenThread = 0;
    DWORD OpenWindow = 0;
    Session Open;    // the contents while open
    // Handles given out for the contents of HandlesSequence.
    std::map<UINT, HANDLE> Handles;
    uint32_t HandlesSequence = 0;
    // The OLE clipboard's object of this process and the contents it made.
    IDataObject* Current = NULL;
    uint32_t CurrentSequence = 0;
    bool ExitHook = false;
};
Board& TheBoard = *new Board;

bool SessionPath(std::string& Path, const char* Name)
{
    if (!WinRemote_UserFolder(Path))
        return false;
    Path += "/";
    Path += Name;
    return true;
}

bool OwnerLives(uint32_t Pid)
{
    return Pid != 0 && (Pid == (uint32_t)getpid() || kill((pid_t)Pid, 0) == 0 || errno == EPERM);
}

template <typename T> void Put(std::vector<BYTE>& Block, const T& Value)
{
    Block.insert(Block.end(), (const BYTE*)&Value, (const BYTE*)&Value + sizeof Value);
}

template <typename T> bool Take(const std::vector<BYTE>& Block, size_t& Offset, T& Value)
{
    if (Block.size() - Offset < sizeof Value)
        return false;
    memcpy(&Value, Block.data() + Offset, sizeof Value);
    Offset += sizeof Value;
    return true;
}

// The session as its file holds it; empty when there is none, it is not
// the user's own or does not read whole.
Session ReadSession()
{
    Session S;
    std::string Path;
    if (!SessionPath(Path, "clipboard"))
        return S;
    int Fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0)
        return S;
    struct stat Info;
    std::vector<BYTE> Block;
    if (fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_uid == geteuid()) {
        BYTE Chunk[65536];
        ssize_t Got;
        while ((Got = read(Fd, Chunk, sizeof Chunk)) > 0)
            Block.insert(Block.end(), Chunk, Chunk + Got);
    }
    close(Fd);
    size_t Offset = 0;
    uint32_t Magic = 0, Count = 0;
    Session Read;
    if (!Take(Block, Offset, Magic) || Magic != SessionMagic || !Take(Block, Offset, Read.Sequence) ||
        !Take(Block, Offset, Read.OwnerPid) || !Take(Block, Offset, Read.OwnerWindow) || !Take(Block, Offset, Count))
        return S;
    for (uint32_t I = 0; I < Count; I++) {
        Delayed D;
        if (!Take(Block, Offset, D))
            return S;
        Read.Later.push_back(D);
    }
    if (!Ole_UnpackRendered(Block.data() + Offset, Block.size() - Offset, Read.Formats))
        return S;
    return Read;
}

// Replaces the file whole, so a reader sees the old contents or the new.
bool WriteSession(const Session& S)
{
    std::string Path, Making;
    if (!SessionPath(Path, "clipboard") || !SessionPath(Making, (".clipboard." + std::to_string(getpid())).c_str()))
        return false;
    std::vector<BYTE> Block;
    Put(Block, SessionMagic);
    Put(Block, S.Sequence);
    Put(Block, S.OwnerPid);
    Put(Block, S.OwnerWindow);
    Put(Block, (uint32_t)S.Later.size());
    for (const Delayed& D : S.Later)
        Put(Block, D);
    std::vector<BYTE> Packed = Ole_PackRendered(S.Formats);
    Block.insert(Block.end(), Packed.begin(), Packed.end());
    unlink(Making.c_str());
    int Fd = open(Making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return false;
    size_t Done = 0;
    while (Done < Block.size()) {
        ssize_t Wrote = write(Fd, Block.data() + Done, Block.size() - Done);
        if (Wrote <= 0)
            break;
        Done += (size_t)Wrote;
    }
    bool Whole = close(Fd) == 0 && Done == Block.size();
    if (!Whole || rename(Making.c_str(), Path.c_str()) != 0) {
        unlink(Making.c_str());
        return false;
    }
    return true;
}

bool IsOpenHere() { return TheBoard.LockFd >= 0 && TheBoard.OpenThread == GetCurrentThreadId(); }

// The clipboard's own handle of a format: a bitmap for CF_BITMAP, else global memory.
void FreeHandle(UINT Format, HANDLE Handle)
{
    if (Format == CF_BITMAP)
        DeleteObject(Handle);
    else
        GlobalFree(Handle);
}

void FreeHandles()
{
    for (auto& [Format, Handle] : TheBoard.Handles)
        FreeHandle(Format, Handle);
    TheBoard.Handles.clear();
}

// A bitmap travels as a header and its pixels, 32 bits, rows top-down.
bool BitmapBytes(HBITMAP Bitmap, std::vector<BYTE>& Bytes)
{
    BITMAP Info;
    if (GetObjectW(Bitmap, sizeof Info, &Info) != (int)sizeof Info || Info.bmWidth <= 0 || Info.bmHeight <= 0)
        return false;
    BITMAPINFO Layout = {};
    Layout.bmiHeader = {sizeof(BITMAPINFOHEADER), Info.bmWidth, -Info.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    size_t Pixels = (size_t)Info.bmWidth * (size_t)Info.bmHeight * 4;
    Bytes.assign(sizeof(BITMAPINFOHEADER) + Pixels, 0);
    memcpy(Bytes.data(), &Layout.bmiHeader, sizeof(BITMAPINFOHEADER));
    HDC Screen = GetDC(NULL);
    int Lines = GetDIBits(Screen, Bitmap, 0, (UINT)Info.bmHeight, Bytes.data() + sizeof(BITMAPINFOHEADER), &Layout,
                          DIB_RGB_COLORS);
    ReleaseDC(NULL, Screen);
    return Lines == Info.bmHeight;
}

// NULL for bytes that are not the layout above, whole.
HBITMAP BitmapOf(const std::vector<BYTE>& Bytes)
{
    BITMAPINFO Layout = {};
    if (Bytes.size() < sizeof(BITMAPINFOHEADER))
        return NULL;
    memcpy(&Layout.bmiHeader, Bytes.data(), sizeof(BITMAPINFOHEADER));
    const BITMAPINFOHEADER& H = Layout.bmiHeader;
    if (H.biSize != sizeof H || H.biBitCount != 32 || H.biCompression != BI_RGB || H.biWidth <= 0 ||
        H.biHeight >= 0 || H.biWidth > 16384 || H.biHeight < -16384 ||
        Bytes.size() != sizeof H + (size_t)H.biWidth * (size_t)-H.biHeight * 4)
        return NULL;
    void* Pixels = NULL;
    HBITMAP Bitmap = CreateDIBSection(NULL, &Layout, DIB_RGB_COLORS, &Pixels, NULL, 0);
    if (Bitmap != NULL)
        memcpy(Pixels, Bytes.data() + sizeof H, Bytes.size() - sizeof H);
    return Bitmap;
}

void ReleaseCurrent()
{
    IDataObject* Object = TheBoard.Current;
    TheBoard.Current = NULL;
    if (Object != NULL)
        Object->Release();
}

// The object this process put on the clipboard, while the session still holds its contents.
IDataObject* CurrentObject()
{
    if (TheBoard.Current == NULL)
        return NULL;
    Session S = IsOpenHere() ? TheBoard.Open : ReadSession();
    if (S.OwnerPid != (uint32_t)getpid() || S.Sequence != TheBoard.CurrentSequence)
        ReleaseCurrent();
    return TheBoard.Current;
}

// A change of the open contents, written at once. The handles given out
// stay with the contents they belong to.
bool Changed()
{
    TheBoard.Open.Sequence++;
    TheBoard.HandlesSequence = TheBoard.Open.Sequence;
    return WriteSession(TheBoard.Open);
}

// The formats a reader of this process sees, each once in order: the
// rendered ones and those their owner still renders.
std::vector<UINT> Visible(const Session& S)
{
    std::vector<UINT> List;
    auto Add = [&](UINT Format) {
        if (std::find(List.begin(), List.end(), Format) == List.end())
            List.push_back(Format);
    };
    for (const OleRenderedFormat& F : S.Formats)
        Add(F.Format);
    if (OwnerLives(S.OwnerPid))
        for (const Delayed& D : S.Later)
            Add(D.Format);
    return List;
}

bool Drawing(UINT Format) { return Format == CF_PALETTE || Format == CF_METAFILEPICT || Format == CF_ENHMETAFILE; }

HGLOBAL RenderHere(UINT Format)
{
    IDataObject* Object = CurrentObject();
    if (Object == NULL)
        return NULL;
    FORMATETC Wanted = {(CLIPFORMAT)Format, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM};
    STGMEDIUM Got = {};
    if (FAILED(Object->GetData(&Wanted, &Got)))
        return NULL;
    OleRenderedFormat Rendered;
    HRESULT Hr = Ole_RenderMedium(Got, Rendered);
    ReleaseStgMedium(&Got);
    if (FAILED(Hr))
        return NULL;
    return Ole_GlobalOf(Rendered.Bytes);
}

void FlushAtExit()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (CurrentObject() != NULL)
        OleFlushClipboard();
}

void Reset()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (TheBoard.LockFd >= 0)
        close(TheBoard.LockFd);
    TheBoard.LockFd = -1;
    TheBoard.OpenThread = 0;
    TheBoard.OpenWindow = 0;
    TheBoard.Open = Session();
    FreeHandles();
    TheBoard.HandlesSequence = 0;
    ReleaseCurrent();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(Reset), true);
}

BOOL OpenClipboard(HWND hWndNewOwner)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (TheBoard.LockFd >= 0) {
        if (!IsOpenHere())
            return Win32_Fail(ERROR_ACCESS_DENIED);
        TheBoard.OpenWindow = Win_ValueOf(hWndNewOwner);
        return TRUE;
    }
    std::string Path;
    if (!SessionPath(Path, "clipboard.lock"))
        return Win32_Fail(ERROR_ACCESS_DENIED);
    int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        close(Fd);
        return Win32_Fail(ERROR_ACCESS_DENIED);
    }
    TheBoard.LockFd = Fd;
    TheBoard.OpenThread = GetCurrentThreadId();
    TheBoard.OpenWindow = Win_ValueOf(hWndNewOwner);
    TheBoard.Open = ReadSession();
    if (TheBoard.Open.Sequence != TheBoard.HandlesSequence) {
        FreeHandles();
        TheBoard.HandlesSequence = TheBoard.Open.Sequence;
    }
    return TRUE;
}

BOOL CloseClipboard()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (!IsOpenHere())
        return Win32_Fail(ERROR_CLIPBOARD_NOT_OPEN);
    close(TheBoard.LockFd);
    TheBoard.LockFd = -1;
    TheBoard.OpenThread = 0;
    return TRUE;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (!IsOpenHere())
        return Win32_Fail(ERROR_CLIPBOARD_NOT_OPEN);
    ReleaseCurrent();
    FreeHandles();
    Session& S = TheBoard.Open;
    S.Later.clear();
    S.Formats.clear();
    S.OwnerPid = (uint32_t)getpid();
    S.OwnerWindow = TheBoard.OpenWindow;
    return Changed() ? TRUE : Win32_Fail(ERROR_ACCESS_DENIED);
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (!IsOpenHere()) {
        Win32_Fail(ERROR_CLIPBOARD_NOT_OPEN);
        return NULL;
    }
    if (uFormat == 0 || uFormat > 0xFFFF || hMem == NULL || Drawing(uFormat)) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    OleRenderedFormat Rendered;
    STGMEDIUM Medium = {};
    Medium.tymed = TYMED_HGLOBAL;
    Medium.hGlobal = hMem;
    SetLastError(ERROR_SUCCESS);
    bool Taken = uFormat == CF_BITMAP ? BitmapBytes((HBITMAP)hMem, Rendered.Bytes)
                                      : !(GlobalSize(hMem) == 0 && GetLastError() == ERROR_INVALID_HANDLE) &&
                                            SUCCEEDED(Ole_RenderMedium(Medium, Rendered));
    if (!Taken) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return NULL;
    }
    Rendered.Format = (CLIPFORMAT)uFormat;
    Session& S = TheBoard.Open;
    auto Same = [&](const auto& F) { return F.Format == uFormat && F.Index == -1; };
    S.Formats.erase(std::remove_if(S.Formats.begin(), S.Formats.end(), Same), S.Formats.end());
    S.Later.erase(std::remove_if(S.Later.begin(), S.Later.end(), Same), S.Later.end());
    S.Formats.push_back(std::move(Rendered));
    if (!Changed()) {
        Win32_Fail(ERROR_ACCESS_DENIED);
        return NULL;
    }
    // The clipboard owns the block from now on, and frees the one it replaces.
    HANDLE& Kept = TheBoard.Handles[uFormat];
    if (Kept != NULL && Kept != hMem)
        FreeHandle(uFormat, Kept);
    Kept = hMem;
    return hMem;
}

HANDLE GetClipboardData(UINT uFormat)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (!IsOpenHere()) {
        Win32_Fail(ERROR_CLIPBOARD_NOT_OPEN);
        return NULL;
    }
    auto Given = TheBoard.Handles.find(uFormat);
    if (Given != TheBoard.Handles.end())
        return Given->second;
    const Session& S = TheBoard.Open;
    HANDLE Block = NULL;
    for (const OleRenderedFormat& F : S.Formats) {
        if (F.Format != uFormat || F.Index != -1)
            continue;
        Block = uFormat == CF_BITMAP ? (HANDLE)BitmapOf(F.Bytes) : Ole_GlobalOf(F.Bytes);
        break;
    }
    if (Block == NULL && S.OwnerPid == (uint32_t)getpid())
        for (const Delayed& D : S.Later)
            if (D.Format == uFormat && D.Index == -1)
                Block = RenderHere(uFormat);
    if (Block == NULL) {
        Win32_Fail(ERROR_NOT_FOUND);
        return NULL;
    }
    TheBoard.Handles[uFormat] = Block;
    return Block;
}

UINT EnumClipboardFormats(UINT format)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (!IsOpenHere()) {
        Win32_Fail(ERROR_CLIPBOARD_NOT_OPEN);
        return 0;
    }
    std::vector<UINT> List = Visible(TheBoard.Open);
    auto At = format == 0 ? List.begin() : std::find(List.begin(), List.end(), format);
    if (format != 0 && At != List.end())
        ++At;
    SetLastError(ERROR_SUCCESS);
    return At != List.end() ? *At : 0;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    std::vector<UINT> List = Visible(IsOpenHere() ? TheBoard.Open : ReadSession());
    return std::find(List.begin(), List.end(), format) != List.end();
}

int CountClipboardFormats()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    return (int)Visible(IsOpenHere() ? TheBoard.Open : ReadSession()).size();
}

DWORD GetClipboardSequenceNumber()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    return IsOpenHere() ? TheBoard.Open.Sequence : ReadSession().Sequence;
}

HWND GetClipboardOwner()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    Session S = IsOpenHere() ? TheBoard.Open : ReadSession();
    return OwnerLives(S.OwnerPid) ? Win_HandleOf(S.OwnerWindow) : NULL;
}

HRESULT OleSetClipboard(IDataObject* pDataObj)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    std::vector<Delayed> Later;
    if (pDataObj != NULL) {
        IEnumFORMATETC* Enumerator = NULL;
        HRESULT Hr = pDataObj->EnumFormatEtc(DATADIR_GET, &Enumerator);
        if (SUCCEEDED(Hr) && Enumerator == NULL)
            Hr = E_UNEXPECTED;
        if (FAILED(Hr))
            return Hr;
        FORMATETC F;
        while (Enumerator->Next(1, &F, NULL) == S_OK) {
            CoTaskMemFree(F.ptd);
            if (F.dwAspect == DVASPECT_CONTENT)
                Later.push_back({F.cfFormat, F.lindex, F.tymed});
        }
        Enumerator->Release();
    }
    if (!OpenClipboard(NULL))
        return CLIPBRD_E_CANT_OPEN;
    // Putting the object back on the clipboard must not let it go on the way.
    if (pDataObj != NULL)
        pDataObj->AddRef();
    HRESULT Hr = S_OK;
    if (!EmptyClipboard()) {
        Hr = CLIPBRD_E_CANT_EMPTY;
    } else if (pDataObj != NULL) {
        TheBoard.Open.Later = std::move(Later);
        if (!Changed()) {
            Hr = CLIPBRD_E_CANT_SET;
        } else {
            TheBoard.Current = pDataObj;
            pDataObj = NULL;
            TheBoard.CurrentSequence = TheBoard.Open.Sequence;
            if (!TheBoard.ExitHook)
                TheBoard.ExitHook = atexit(FlushAtExit) == 0;
        }
    }
    if (pDataObj != NULL)
        pDataObj->Release();
    CloseClipboard();
    return Hr;
}

HRESULT OleGetClipboard(IDataObject** ppDataObj)
{
    if (ppDataObj == NULL)
        return E_INVALIDARG;
    *ppDataObj = NULL;
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    if (IDataObject* Object = CurrentObject()) {
        Object->AddRef();
        *ppDataObj = Object;
        return S_OK;
    }
    bool WasOpen = IsOpenHere();
    if (!WasOpen && !OpenClipboard(NULL))
        return CLIPBRD_E_CANT_OPEN;
    std::vector<OleRenderedFormat> Formats = TheBoard.Open.Formats;
    if (!WasOpen)
        CloseClipboard();
    return Ole_CreateRenderedDataObject(std::move(Formats), ppDataObj);
}

HRESULT OleFlushClipboard()
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    IDataObject* Object = CurrentObject();
    if (Object == NULL)
        return S_OK;
    std::vector<OleRenderedFormat> Formats;
    HRESULT Hr = Ole_RenderDataObject(Object, Formats);
    if (FAILED(Hr))
        return Hr;
    if (!OpenClipboard(NULL))
        return CLIPBRD_E_CANT_OPEN;
    Session& S = TheBoard.Open;
    S.Later.clear();
    S.Formats = std::move(Formats);
    FreeHandles();
    S.OwnerPid = 0;
    S.OwnerWindow = 0;
    Hr = Changed() ? S_OK : CLIPBRD_E_CANT_SET;
    ReleaseCurrent();
    CloseClipboard();
    return Hr;
}

HRESULT OleIsCurrentClipboard(IDataObject* pDataObj)
{
    std::lock_guard<std::recursive_mutex> Guard(TheBoard.Lock);
    return pDataObj != NULL && CurrentObject() == pDataObj ? S_OK : S_FALSE;
}

// The outside picture object as a test double: it reads image files with
// the system's picture loader and hands out the picture, or keeps the
// picture of a source (file, handle number, digest and date) for the rest
// of the process and draws it at its own size at the frame's corner. It
// notes each call as a line in C:\ImageObject.log ("Load <mode> <path>
// <status>", "Picture <answer>", "Source <path> <handle>", "LoadFile
// <format> <path> <answer>", "Draw <cached> <width>x<height>") so that tests
// see what was asked; the digest, a secret of the session, is never noted.
#include "items/imageobject.h"

#include "gdi/picture.h"
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

// Loads pictures from files and hands them out or draws them, along two separate paths.
// LoadImageFile keeps a picture in the object for GetPicture. The other path names a source with
// SetSource, asks IsCached whether its picture is already held, calls LoadFile if not, and then
// draws inside the position given by SetFrame. Decoded pictures sit in a map shared by the
// module's objects, so one object can draw what another loaded. Calls on both paths report through
// this function, and a log that cannot be opened loses the line without changing the call's
// answer.
void AppendLine(WString& line)
{
    HANDLE File = CreateFileW(u"C:\\ImageObject.log", GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
    // OPEN_ALWAYS leaves the position at the start of an existing file, so without this move the
    // line would overwrite the oldest ones.
    LARGE_INTEGER End;
    End.QuadPart = 0;
    SetFilePointerEx(File, End, NULL, FILE_END);
    const char* Bytes = line.GetNarrow();
    DWORD Written = 0;
    if (Bytes != NULL)
        WriteFile(File, Bytes, (DWORD)strlen(Bytes), &Written, NULL);
    CloseHandle(File);
}

// The whole file in a stream of its own; NULL when it cannot be read.
IStream* FileStream(const WCHAR* path)
{
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return NULL;
    std::vector<char> Bytes;
    char Chunk[65536];
    DWORD Read = 0;
    while (ReadFile(File, Chunk, sizeof Chunk, &Read, NULL) && Read != 0)
        Bytes.insert(Bytes.end(), Chunk, Chunk + Read);
    CloseHandle(File);
    // An empty file still gets one byte, since a movable block of size 0 is created discarded and
    // could not be locked.
    HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Bytes.empty() ? 1 : Bytes.size());
    if (Memory == NULL)
        return NULL;
    memcpy(GlobalLock(Memory), Bytes.data(), Bytes.size());
    GlobalUnlock(Memory);
    IStream* Stream = NULL;
    // TRUE hands the memory to the stream, which frees it on its last release; only when no stream
    // was made must it be freed here.
    if (FAILED(CreateStreamOnHGlobal(Memory, TRUE, &Stream))) {
        GlobalFree(Memory);
        return NULL;
    }
    // The block may be larger than was asked for, and the stream takes its size from the block, so
    // it is set to the exact byte count. For an empty file this turns the one byte back into 0.
    ULARGE_INTEGER Size;
    Size.QuadPart = Bytes.size();
    Stream->SetSize(Size);
    return Stream;
}

// A source's picture and its size in pixels.
struct Kept {
    LvComPtr<IPicture> Picture;
    LONG Width = 0, Height = 0;
};
// Path, handle, digest and date together: the same path with a newer date is another source and
// misses the older picture.
typedef std::tuple<std::u16string, LONG, LONG, DATE> SourceKey;

// Must be held around each use of the map, since Cache itself takes no lock.
std::mutex CacheLock;
std::map<SourceKey, std::shared_ptr<Kept>>& Cache()
{
    static std::map<SourceKey, std::shared_ptr<Kept>> Pictures;
    return Pictures;
}

// The file as a picture of the formats the loader reads (BMP, GIF, JPEG, PNG).
std::shared_ptr<Kept> Decode(LONG format, const WCHAR* path)
{
    // Other formats are refused before the file is opened.
    if (format != 2 && format != 3 && format != 4 && format != 7)
        return nullptr;
    LvComPtr<IStream> Stream;
    // Attach takes over the reference FileStream returns, so the stream is released on every way
    // out.
    Stream.Attach(FileStream(path));
    auto Made = std::make_shared<Kept>();
    OLE_HANDLE Handle = 0;
    BITMAP Size = {};
    // The picture reports its size in HIMETRIC units, so the pixel size is read from its bitmap.
    // The handle still belongs to the picture and must not be deleted here.
    if (!Stream || FAILED(OleLoadPicture(Stream.Get(), 0, FALSE, IID_IPicture, Made->Picture.PutVoid())) ||
        FAILED(Made->Picture->get_Handle(&Handle)) || GetObjectW((HGDIOBJ)(ULONG_PTR)Handle, sizeof Size, &Size) == 0)
        return nullptr;
    Made->Width = Size.bmWidth;
    Made->Height = Size.bmHeight;
    return Made;
}

class CImageObjectDouble : public MyIUnknownImpl2<IImageObject, IID_IImageObject> {
public:
    ~CImageObjectDouble() override
    {
        if (m_picture != NULL)
            m_picture->Release();
    }

    HRESULT LoadImageFile(BSTR path, LONG mode, LONG* status) override
    {
        if (path == NULL || status == NULL)
            return E_INVALIDARG;
        // The earlier picture goes first, so after a failed load GetPicture has none to give
        // rather than an old one.
        if (m_picture != NULL)
            m_picture->Release();
        m_picture = NULL;
        *status = -1;
        IStream* Stream = FileStream(path);
        if (Stream != NULL) {
            if (SUCCEEDED(OleLoadPicture(Stream, 0, FALSE, IID_IPictureDisp, (void**)&m_picture)))
                *status = 0;
            Stream->Release();
        }
        WString Line;
        Line.Format(u"Load %d %s %d\r\n", (int)mode, path, (int)*status);
        AppendLine(Line);
        // A file that cannot be read or decoded still answers S_OK; the failure shows only as the
        // status -1.
        return S_OK;
    }
    HRESULT GetPicture(IDispatch** picture) override
    {
        if (picture == NULL)
            return E_POINTER;
        *picture = m_picture;
        // The caller gets a reference of its own, and the object keeps its picture for further
        // calls.
        if (m_picture != NULL)
            m_picture->AddRef();
        WString Line;
        Line.Format(u"Picture %s\r\n", m_picture != NULL ? u"given" : u"none");
        AppendLine(Line);
        return m_picture != NULL ? S_OK : E_FAIL;
    }

    HRESULT Member5() override { return E_NOTIMPL; }
    HRESULT Member6() override { return E_NOTIMPL; }
    HRESULT Member7() override { return E_NOTIMPL; }
    HRESULT GetCacheFlag(LONG* flag) override
    {
        // Repeats what the last IsCached found; LoadFile does not change it.
        if (flag == NULL)
            return E_POINTER;
        *flag = m_fromCache ? 1 : 0;
        return S_OK;
    }
    HRESULT Member9() override { return E_NOTIMPL; }
    HRESULT Member10() override { return E_NOTIMPL; }
    HRESULT Member11() override { return E_NOTIMPL; }
    HRESULT Member12() override { return E_NOTIMPL; }
    HRESULT Member13() override { return E_NOTIMPL; }
    HRESULT GetWidth(LONG* width) override
    {
        if (width == NULL)
            return E_POINTER;
        *width = m_kept ? m_kept->Width : 0;
        return m_kept ? S_OK : E_FAIL;
    }
    HRESULT GetHeight(LONG* height) override
    {
        if (height == NULL)
            return E_POINTER;
        *height = m_kept ? m_kept->Height : 0;
        return m_kept ? S_OK : E_FAIL;
    }
    HRESULT Member16() override { return E_NOTIMPL; }
    HRESULT Member17() override { return E_NOTIMPL; }
    HRESULT IsCached(SHORT* cached) override
    {
        if (cached == NULL)
            return E_POINTER;
        std::lock_guard<std::mutex> Guard(CacheLock);
        // Without a source the search is skipped and counts as a miss. A miss leaves the picture
        // held so far in place, while a hit replaces it, so that drawing needs no LoadFile.
        auto Found = m_hasSource ? Cache().find(m_source) : Cache().end();
        m_fromCache = Found != Cache().end();
        if (m_fromCache)
            m_kept = Found->second;
        *cached = m_fromCache ? 1 : 0;
        return S_OK;
    }
    HRESULT LoadFile(LONG format, BSTR path, LONG* result) override
    {
        if (path == NULL || result == NULL)
            return E_INVALIDARG;
        // A failed load also drops the picture held before, so a later draw answers E_FAIL.
        m_kept = Decode(format, path);
        *result = m_kept ? 0 : -1;
        // Without a source there is no key, so the picture serves this object only. With one, it
        // replaces an earlier entry of the same key; objects already holding the old picture keep
        // it alive through their shared pointer.
        if (m_kept && m_hasSource) {
            std::lock_guard<std::mutex> Guard(CacheLock);
            Cache()[m_source] = m_kept;
        }
        WString Line;
        Line.Format(u"LoadFile %d %s %d\r\n", (int)format, path, (int)*result);
        AppendLine(Line);
        return m_kept ? S_OK : E_FAIL;
    }
    HRESULT SetSource(BSTR path, LONG handle, LONG digest, DATE date, LONG flags) override
    {
        if (path == NULL)
            return E_INVALIDARG;
        // The path is copied into the key, so the caller's string need not outlive the call. The
        // picture held so far is not touched.
        m_source = SourceKey(path, handle, digest, date);
        m_hasSource = TRUE;
        WString Line;
        Line.Format(u"Source %s %d\r\n", path, (int)handle);
        AppendLine(Line);
        return S_OK;
    }
    HRESULT SetFrame(LONG left, LONG top, LONG width, LONG height, LONG flags, LONG reserved) override
    {
        // Turns a size into edges: left 10, top 20, width 100, height 50 becomes 10, 20, 110, 70.
        m_frame = {left, top, left + width, top + height};
        return S_OK;
    }
    HRESULT Member22() override { return E_NOTIMPL; }
    HRESULT Draw(HDC dc, LONG* result) override { return Render(dc, result); }
    HRESULT DrawCached(HDC dc, LONG* result) override { return Render(dc, result); }
    HRESULT Member25() override { return E_NOTIMPL; }
    HRESULT Member26() override { return E_NOTIMPL; }
    HRESULT Member27() override { return E_NOTIMPL; }
    // One mode only: every draw is the whole picture.
    HRESULT SetDrawMode(LONG mode) override { return S_OK; }

private:
    // At its own size, its top left at the frame's.
    HRESULT Render(HDC dc, LONG* result)
    {
        if (result == NULL)
            return E_POINTER;
        *result = -1;
        if (!m_kept)
            return E_FAIL;
        OLE_XSIZE_HIMETRIC Width = 0;
        OLE_YSIZE_HIMETRIC Height = 0;
        m_kept->Picture->get_Width(&Width);
        m_kept->Picture->get_Height(&Height);
        // The target is in pixels, the source in HIMETRIC units with its origin at the bottom.
        // Starting at Height and going by -Height therefore draws the picture upright. With a
        // frame at 10, 20 a picture of 30 by 40 pixels covers 10 to 40 across and 20 to 60 down,
        // whatever the frame's width and height.
        HRESULT Hr = m_kept->Picture->Render(dc, m_frame.left, m_frame.top, m_kept->Width, m_kept->Height, 0, Height,
                                             Width, -Height, NULL);
        if (SUCCEEDED(Hr))
            *result = 0;
        WString Line;
        Line.Format(u"Draw %d %dx%d\r\n", m_fromCache ? 1 : 0, (int)m_kept->Width, (int)m_kept->Height);
        AppendLine(Line);
        return Hr;
    }

    IDispatch* m_picture = NULL;
    SourceKey m_source;
    BOOL m_hasSource = FALSE;
    BOOL m_fromCache = FALSE;
    // Shared with the map when a source was set, so the picture outlives this object there.
    std::shared_ptr<Kept> m_kept;
    RECT m_frame = {};
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "IMAGEOBJECT"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CImageObjectDouble>(CLSID_ImageObject, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_ImageObject, u"Picture object (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_ImageObject); }

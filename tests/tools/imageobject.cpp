// The outside picture object as a test double: it reads image files with
// the system's picture loader and hands out the picture, and notes each
// call as a line in C:\ImageObject.log ("Load <mode> <path> <status>",
// "Picture <answer>") so that tests see what the item library asked.
#include "items/imageobject.h"

#include "gdi/picture.h"
#include "support/classfactory.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

#include <cstring>
#include <vector>

namespace {

void AppendLine(WString& line)
{
    HANDLE File = CreateFileW(u"C:\\ImageObject.log", GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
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
    HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Bytes.empty() ? 1 : Bytes.size());
    if (Memory == NULL)
        return NULL;
    memcpy(GlobalLock(Memory), Bytes.data(), Bytes.size());
    GlobalUnlock(Memory);
    IStream* Stream = NULL;
    if (FAILED(CreateStreamOnHGlobal(Memory, TRUE, &Stream))) {
        GlobalFree(Memory);
        return NULL;
    }
    ULARGE_INTEGER Size;
    Size.QuadPart = Bytes.size();
    Stream->SetSize(Size);
    return Stream;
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
        return S_OK;
    }
    HRESULT GetPicture(IDispatch** picture) override
    {
        if (picture == NULL)
            return E_POINTER;
        *picture = m_picture;
        if (m_picture != NULL)
            m_picture->AddRef();
        WString Line;
        Line.Format(u"Picture %s\r\n", m_picture != NULL ? u"given" : u"none");
        AppendLine(Line);
        return m_picture != NULL ? S_OK : E_FAIL;
    }

private:
    IDispatch* m_picture = NULL;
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

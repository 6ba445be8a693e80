/*
 * Keeps a message body in a file, and holds the path and content type helpers that go with it.
 * Writing uses one handle, m_file, while reading opens the path anew through a file stream. Close
 * gives up the handle before it expands a compressed body, because Convert creates the file again
 * under the same path. A failed write drops the handle and stays in LastError, which blocks
 * further writes until Reset. An attached store never creates its file through Open.
 */
#include "gateway/http/contentdata.h"
#include "gateway/base/gatewayapp.h"

#include "ole32/ole32.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/filestream.h"

#include <cstring>

namespace {

// A missing path has no attributes and counts as no directory.
bool IsDirectory(const WCHAR* path)
{
    DWORD Attributes = GetFileAttributesW(path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The parent folder of path made when missing (one level).
bool MakeParentFolder(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    if (Slash == NULL)
        return false;
    WCHAR Folder[260];
    // Keeps the separator, so that the strip below can tell a root: "C:\jobs\a.txt" gives
    // "C:\jobs", while "C:\a.txt" keeps "C:\", as "C:" alone would mean the drive's current
    // folder.
    size_t Length = (size_t)(Slash - path) + 1;
    memcpy(Folder, path, Length * sizeof(WCHAR));
    Folder[Length] = 0;
    PathRecord Record = {Folder, 260, u'\\'};
    Path_StripTrailingSeparator(Record);
    return IsDirectory(Folder) || CreateDirectoryW(Folder, NULL);
}

// Error 0 would turn into S_OK, so a failure without a code becomes E_FAIL.
HRESULT FromWin32(DWORD error) { return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL; }

}  // namespace

int Path_StripTrailingSeparator(PathRecord& path)
{
    size_t Length = wcslen(path.Text);
    if (Length == 0 || path.Text[Length - 1] != path.Separator)
        return 0;
    if (Length == 3 && path.Text[1] == u':')
        return 0;
    // "\\server\": two separators, a name, one separator.
    if (Length > 3 && path.Text[0] == path.Separator && path.Text[1] == path.Separator) {
        // In "\\server\" the first separator after the name is also the last character, so it
        // stays. In "\\server\share\" it comes earlier, and the final one is removed.
        const WCHAR* Next = wcschr(path.Text + 2, path.Separator);
        if (Next == path.Text + Length - 1 && Next != path.Text + 2)
            return 0;
    }
    path.Text[Length - 1] = 0;
    return 1;
}

const WCHAR* MimeTypeForExtension(const WCHAR* fileName)
{
    if (fileName == NULL)
        return u"";
    const WCHAR* Dot = wcsrchr(fileName, u'.');
    // A backslash after the last dot means the dot belongs to a folder: "C:\v1.2\file" has no
    // extension.
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL || wcschr(Dot, u'\\') != NULL)
        return u"";
    static const struct {
        const WCHAR* Extension;
        const WCHAR* Type;
    } Types[] = {
        {u".wkr", u"application/x-vnd.pelam.wkr"},
        {u".qnv", u"application/x-vnd.pelam.zprm"},
        {u".jdf", u"application/vnd.cip4-jdf+xml"},
    };
    // Case does not matter, so "job.JDF" gets the type of ".jdf".
    for (const auto& Entry : Types)
        if (_wcsicmp(Dot, Entry.Extension) == 0)
            return Entry.Type;
    return u"";
}

CHttpContentDataFile::CHttpContentDataFile(CHttpMessageHeader* owner, BOOL attached, const WCHAR* path)
    : CHttpContentData(owner, attached)
{
    // At most 259 characters leave room for the final zero; a NULL path becomes an empty one.
    size_t Length = path != NULL ? wcsnlen(path, 259) : 0;
    if (Length != 0)
        memcpy(m_path, path, Length * sizeof(WCHAR));
    m_path[Length] = 0;
}

CHttpContentDataFile::~CHttpContentDataFile()
{
    if (m_file != NULL)
        CloseHandle(m_file);
}

HRESULT CHttpContentDataFile::CreateFile()
{
    HANDLE File = CreateFileW(m_path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE) {
        // The plain Win32 code is stored, which Open compares with ERROR_PATH_NOT_FOUND. Such a
        // code is positive and would pass SUCCEEDED, so this class tests LastError against S_OK.
        LastError = (HRESULT)GetLastError();
        return E_FAIL;
    }
    m_file = File;
    return S_OK;
}

HRESULT CHttpContentDataFile::Open()
{
    if (Attached)
        return LastError = E_INVALIDARG;
    m_written = 0;
    if (FAILED(CreateFile())) {
        GatewayLog& Log = GatewayApp.Log();
        Log.PrintfW(u"HttpContentDataFile creation encountered file system error %d\r\nPath: %s", (int)LastError,
                    m_path);
        // Only a missing folder is worth a second try, and only once its parent folder exists.
        if (LastError != (HRESULT)ERROR_PATH_NOT_FOUND || !MakeParentFolder(m_path))
            return E_FAIL;
        Log.Printf("Created destination directory. Retrying HttpContentDataFile creation");
        if (FAILED(CreateFile()))
            return E_FAIL;
        // The first attempt left its error here, and Write would refuse to work with it.
        LastError = S_OK;
    }
    Opened = 1;
    return S_OK;
}

HRESULT CHttpContentDataFile::Write(const void* data, DWORD length)
{
    if (!Opened && FAILED(Open()))
        return E_UNEXPECTED;
    if (LastError != S_OK || m_file == NULL)
        return E_FAIL;
    // Comes after Open, so a first write without data still creates the file.
    if (data == NULL || length == 0)
        return S_FALSE;
    DWORD Written = 0;
    BOOL Ok = WriteFile(m_file, data, length, &Written, NULL);
    m_written += Written;
    if (!Ok || Written < length) {
        // Read before CloseHandle, which may replace the thread's last error.
        DWORD Error = GetLastError();
        CloseHandle(m_file);
        m_file = NULL;
        // WriteFile can report success for fewer bytes than asked; that case has no error code and
        // is recorded as a full disk.
        LastError = FromWin32(Ok ? ERROR_DISK_FULL : Error);
        return LastError;
    }
    return S_OK;
}

HRESULT CHttpContentDataFile::Close()
{
    // Also the way out after a failed write, which has already closed the handle, so a partial
    // body is not expanded.
    if (m_file == NULL)
        return S_FALSE;
    // The handle shares the file for reading only; while it is open, Convert could not open the
    // file for writing.
    CloseHandle(m_file);
    m_file = NULL;
    HRESULT Result = S_OK;
    if (LastError == S_OK && Owner != NULL && Owner->Compression == HttpCompression_Compressed) {
        Converted = 1;
        Result = Expand();
    }
    Closed = 1;
    return Result;
}

HRESULT CHttpContentDataFile::Reset()
{
    // After Close the file is opened again, which empties it and sets m_written to 0, so the
    // truncation below is skipped. An attached store fails here with its state unchanged.
    if (m_file == NULL) {
        HRESULT Hr = Open();
        if (FAILED(Hr))
            return Hr;
    }
    if (m_written != 0) {
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        if (!SetFilePointerEx(m_file, Zero, NULL, FILE_BEGIN))
            return E_FAIL;
        // Cuts the file at the current position, which is why the pointer is moved to the start
        // first.
        if (!SetEndOfFile(m_file))
            return FromWin32(GetLastError());
    }
    m_written = 0;
    CHttpContentData::Reset();
    return S_OK;
}

// As in the stream store, the block must be written before it is judged, since m_written decides
// for bodies of announced length.
BOOL CHttpContentDataFile::IsComplete(const char* data, DWORD length)
{
    if (!CHttpContentData::IsComplete(data, length))
        Complete = CompleteByLength(m_written);
    return Complete;
}

HRESULT CHttpContentDataFile::GetStream(IStream** out)
{
    *out = NULL;
    LvComPtr<CStreamOnFile> Stream;
    Stream.Attach(new (std::nothrow) CStreamOnFile);
    if (!Stream)
        return E_OUTOFMEMORY;
    // Sharing for writing lets the body be read while m_file is still open; without it the open
    // would conflict with the store's own write access.
    LV_RETURN_IF_FAILED(Stream->Open(m_path, StreamRead | StreamShareWrite));
    *out = Stream.Detach();
    return S_OK;
}

HRESULT CHttpContentDataFile::ReadFileBytes(std::string& out)
{
    LvComPtr<IStream> File;
    HRESULT Hr = GetStream(File.Put());
    if (FAILED(Hr))
        return Hr;
    Hr = Stream_ReadAll(File.Get(), out, ~0ULL);
    return Hr;
}

// Unlike the stream store's clone, this is a separate copy in memory, so later changes to the file
// do not reach it.
HRESULT CHttpContentDataFile::CloneStream(IStream** out)
{
    *out = NULL;
    std::string Bytes;
    HRESULT Hr = ReadFileBytes(Bytes);
    if (FAILED(Hr))
        return Hr;
    IStream* Copy = NULL;
    Hr = CreateStreamOnHGlobal(NULL, TRUE, &Copy);
    if (FAILED(Hr))
        return Hr;
    Copy->Write(Bytes.data(), (ULONG)Bytes.size(), NULL);
    Copy->Commit(STGC_DEFAULT);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // The write left the position at the end, where a reader would find nothing.
    Copy->Seek(Zero, STREAM_SEEK_SET, NULL);
    *out = Copy;
    return S_OK;
}

HRESULT CHttpContentDataFile::GetGlobalMemory(HGLOBAL* out)
{
    *out = NULL;
    std::string Bytes;
    HRESULT Hr = ReadFileBytes(Bytes);
    if (FAILED(Hr))
        return Hr;
    // Asks for exactly the body's size, without the extra zero byte of the stream store, so the
    // caller must not rely on a terminator.
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, Bytes.size());
    if (Block == NULL)
        return FromWin32(GetLastError());
    if (!Bytes.empty())
        memcpy(GlobalLock(Block), Bytes.data(), Bytes.size());
    GlobalUnlock(Block);
    *out = Block;
    return S_OK;
}

HRESULT CHttpContentDataFile::ReplaceContent(IStream* target, const void* data, DWORD length)
{
    if (target == NULL)
        return E_INVALIDARG;
    // Only a file stream of this module is of the class cast to here; its
    // answer is the stream's IStream part, which does not start the object:
    // reached by a cast, never read as the object's address. Any other
    // stream, another module's file stream too, is emptied and written as
    // an IStream.
    LvComPtr<IStream> Part;
    HRESULT Hr;
    ULONG Written = 0;
    if (SUCCEEDED(target->QueryInterface(SupportStreamOwnIid(), Part.PutVoid()))) {
        auto* File = static_cast<CStreamOnFile*>(Part.Get());
        Hr = File->Recreate();
        if (SUCCEEDED(Hr))
            Hr = File->Write(data, length, &Written);
        File->Close();
    } else {
        LARGE_INTEGER Start = {};
        ULARGE_INTEGER Empty = {};
        Hr = target->Seek(Start, STREAM_SEEK_SET, NULL);
        if (SUCCEEDED(Hr))
            Hr = target->SetSize(Empty);
        // For an empty body the emptied stream is already right; Written stays 0 and passes the
        // length test below.
        if (SUCCEEDED(Hr) && length != 0)
            Hr = target->Write(data, length, &Written);
        if (SUCCEEDED(Hr))
            Hr = target->Commit(STGC_DEFAULT);
    }
    if (FAILED(Hr))
        return Hr;
    if (Written < length)
        return E_UNEXPECTED;
    m_written = Written;
    return S_OK;
}

// Loads the whole body and runs the codec before the file is touched, so bad gzip data leaves the
// file as it was. Create comes after that, and a failure from there on can leave the file
// incomplete.
HRESULT CHttpContentDataFile::Convert(BOOL expand)
{
    LvComPtr<IStream> Copy;
    if (FAILED(CloneStream(Copy.Put())))
        return E_FAIL;
    std::string In, Out;
    HRESULT Hr = Stream_ReadAll(Copy.Get(), In, ~0ULL);
    Copy.Reset();
    if (FAILED(Hr))
        return E_FAIL;
    if (!(expand ? GzipCodec_Expand(In, Out) : GzipCodec_Compress(In, Out)))
        return expand ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : E_FAIL;
    LvComPtr<CStreamOnFile> File;
    File.Attach(new (std::nothrow) CStreamOnFile);
    if (File.Get() == NULL)
        return E_OUTOFMEMORY;
    Hr = File->Create(m_path, StreamRead | StreamWrite);
    ULONG Written = 0;
    if (SUCCEEDED(Hr))
        Hr = File->Write(Out.data(), (ULONG)Out.size(), &Written);
    File->Close();
    File.Reset();
    if (FAILED(Hr))
        return Hr;
    if (Written < Out.size())
        return E_UNEXPECTED;
    // Expand reads this through GetSize to tell the owner the new length.
    m_written = Written;
    return S_OK;
}

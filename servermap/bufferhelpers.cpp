/*
 * Moves content between a COM stream, a file, UTF-8 text and the library's string buffers, and
 * converts a calendar date. The routines share no state and work on what the caller passes in. The
 * two that fill a buffer clear it before loading, so old and new content never mix.
 */
#include "servermap/bufferhelpers.h"

#include "support/texthelpers.h"

#include <vector>

HRESULT AString_ReadStream(IStream* stream, AString& buffer)
{
    buffer.Clear();
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    ULARGE_INTEGER End;
    // The end offset gives the size, so the stream must be seekable. Its position on entry does
    // not matter, because reading restarts at 0.
    HRESULT Hr = stream->Seek(Zero, STREAM_SEEK_END, &End);
    if (SUCCEEDED(Hr))
        Hr = stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    if (End.QuadPart >= 0x100000000ULL)
        return E_INVALIDARG;
    ULONG Size = (ULONG)End.QuadPart;
    // Two zero bytes after the content end a UTF-16 text too.
    std::vector<BYTE> Data;
    try {
        Data.assign((size_t)Size + 2, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ULONG Read = 0;
    if (Size > 0) {
        Hr = stream->Read(Data.data(), Size, &Read);
        if (FAILED(Hr))
            return Hr;
        if (Read < Size)
            return E_FAIL;
    }
    if (Size > 2 && Data[0] == 0xFF && Data[1] == 0xFE) {
        // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 characters after the mark. The
        // extra zero element ends the text, as AssignWide gets no length.
        std::vector<WCHAR> Wide((Size - 2) / 2 + 1, 0);
        memcpy(Wide.data(), Data.data() + 2, (Size - 2) / 2 * sizeof(WCHAR));
        return buffer.AssignWide(Wide.data()) ? S_OK : E_OUTOFMEMORY;
    }
    char* Text = buffer.Reserve(Size + 1);
    if (Text == NULL)
        return E_OUTOFMEMORY;
    memcpy(Text, Data.data(), Size);
    return S_OK;
}

HRESULT AString_WriteNewFile(AString& buffer, const WCHAR* path)
{
    // An existing file is emptied, and share mode 0 keeps others from opening it until the handle
    // is closed.
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        return Error != 0 ? HRESULT_FROM_WIN32(Error) : E_FAIL;
    }
    HRESULT Hr = S_OK;
    DWORD Length = (DWORD)buffer.GetLength();
    if (Length != 0) {
        DWORD Written = 0;
        if (!WriteFile(File, buffer.GetText(), Length, &Written, NULL))
            Hr = HRESULT_FROM_WIN32(GetLastError());
        else if (Written < Length)
            Hr = E_UNEXPECTED;
    }
    CloseHandle(File);
    return Hr;
}

void AString_FreeStorage(AString& buffer) { buffer.Clear(); }

int WString_FromUtf8(WString& buffer, const char* text, int length)
{
    // Refused before the Clear, so the buffer keeps its content.
    if (length < -1)
        return 0;
    buffer.Clear();
    if (text == NULL)
        return 1;
    std::u16string Wide = length == -1 ? Utf8_ToWide(text) : Utf8_ToWide(std::string_view(text, (size_t)length));
    return Wide.empty() ? 1 : buffer.AssignCount(Wide.data(), (int)Wide.size());
}

int SystemTimeToTm(const SYSTEMTIME& date, tm& out)
{
    memset(&out, 0, sizeof out);
    if (date.wYear < 1970 || date.wYear > 2035)
        return 0;
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    out.tm_year = date.wYear - 1900;
    out.tm_mon = date.wMonth - 1;
    out.tm_mday = date.wDay;
    out.tm_wday = date.wDayOfWeek;
    out.tm_hour = date.wHour;
    out.tm_min = date.wMinute;
    out.tm_sec = date.wSecond;
    // A negative value leaves it to mktime to work out daylight saving time.
    out.tm_isdst = -1;
    return 1;
}

/*
 * Supplies the item views with conversions between resource strings, streams, times, registry
 * values and the string classes. The helpers are independent of each other, except that both
 * resource formatters look up their format through ResourceText. They keep no state apart from the
 * display resolution, which is read once. Most failures come back as a null, zero or default
 * value; only the stream reader returns an HRESULT.
 */
#include "views/viewtext.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include "gdi/gdi.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int BaseDpi = 96;
constexpr ULONGLONG EpochOffset = 116444736000000000ULL;    // 1601-01-01 to 1970-01-01 in 100 ns
constexpr ULONGLONG TicksPerSecond = 10000000ULL;
constexpr UINT QueryEndSession = 0x0011;
constexpr UINT EndSession = 0x0016;

// The text of the id; NULL for one the table does not have (which the
// cache gives as an empty text).
const WCHAR* ResourceText(UINT id)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    return Text != NULL && *Text != 0 ? Text : NULL;
}

}  // namespace

int ScaleForDisplay(int length)
{
    // The resolution is read on the first call and kept for the life of the process, so a later
    // change of the display setting is not noticed. At 144 dpi a length of 20 becomes 30.
    static const int PixelsPerInch = [] {
        HDC Screen = GetDC(NULL);
        int Dpi = GetDeviceCaps(Screen, LOGPIXELSX);
        ReleaseDC(NULL, Screen);
        return Dpi;
    }();
    return MulDiv(length, PixelsPerInch, BaseDpi);
}

BSTR FormatResourceText(UINT id, ...)
{
    const WCHAR* Format = ResourceText(id);
    if (Format == NULL)
        return NULL;
    va_list Arguments;
    va_start(Arguments, id);
    // Measuring the text consumes an argument list, so it works on a copy and leaves Arguments
    // untouched for the real formatting.
    va_list Counting;
    va_copy(Counting, Arguments);
    int Count = _vscwprintf(Format, Counting);
    va_end(Counting);
    BSTR Text = Count >= 0 ? SysAllocStringLen(NULL, (UINT)Count) : NULL;
    // SysAllocStringLen reserves room for a terminator beyond Count, which is why Count + 1
    // characters may be written.
    if (Text != NULL)
        vswprintf_s(Text, (SIZE_T)Count + 1, Format, Arguments);
    va_end(Arguments);
    return Text;
}

int FormatResourceTextA(AString& out, UINT id, ...)
{
    const WCHAR* Wide = ResourceText(id);
    if (Wide == NULL)
        return 0;
    AString Format(Wide);
    va_list Arguments;
    va_start(Arguments, id);
    int Result = out.FormatV(Format.GetText(), Arguments);
    va_end(Arguments);
    return Result;
}

HRESULT ReadStreamText(IStream* stream, AString& out)
{
    out.Clear();
    LARGE_INTEGER Zero = {};
    ULARGE_INTEGER End = {};
    HRESULT Hr = stream->Seek(Zero, STREAM_SEEK_END, &End);
    if (FAILED(Hr))
        return Hr;
    // The size has to fit a ULONG for the single Read below.
    if (End.QuadPart >= 0xFFFFFFFFULL)
        return E_INVALIDARG;
    Hr = stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    ULONG Size = (ULONG)End.QuadPart;
    std::vector<BYTE> Buffer;
    try {
        Buffer.assign((size_t)Size + 2, 0);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    ULONG Read = 0;
    if (Size != 0 && (FAILED(stream->Read(Buffer.data(), Size, &Read)) || Read != Size))
        return E_FAIL;
    if (Size > 2 && Buffer[0] == 0xFF && Buffer[1] == 0xFE) {
        // The two mark bytes are skipped and the rest is halved into characters: a 10-byte stream
        // gives 4. An odd last byte is dropped.
        std::u16string Wide((Size - 2) / 2, u'\0');
        memcpy(Wide.data(), Buffer.data() + 2, Wide.size() * sizeof(WCHAR));
        return out.AssignWide(Wide.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    return out.AssignN((const char*)Buffer.data(), (int)Size) ? S_OK : E_OUTOFMEMORY;
}

ULONGLONG SystemTimeToUnixSeconds(const SYSTEMTIME& time)
{
    FILETIME File = {};
    SystemTimeToFileTime(&time, &File);
    ULONGLONG Ticks = ((ULONGLONG)File.dwHighDateTime << 32) | File.dwLowDateTime;
    // One second after the epoch is EpochOffset + 10000000 ticks and gives 1. Fractions of a
    // second are cut off, and the result is reduced to 32 bits.
    return (ULONGLONG)(ULONG)((Ticks - EpochOffset) / TicksPerSecond);
}

int PumpMessages()
{
    MSG Message;
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
        if (Message.message == WM_CLOSE || Message.message == QueryEndSession || Message.message == EndSession) {
            // The message is back in the queue after this, so the caller must leave its wait on
            // -1; pumping again would only meet the same message.
            PostMessageW(Message.hwnd, Message.message, Message.wParam, Message.lParam);
            return -1;
        }
        TranslateMessage(&Message);
        DispatchMessageW(&Message);
    }
    return 0;
}

RegistryEntryString::RegistryEntryString(const WCHAR* subKey, const WCHAR* valueName, const WCHAR* defaultText)
{
    WCHAR Text[512] = {};
    LVClientRegistryKey Key(subKey);
    if (Key.Open(KEY_READ) == ERROR_SUCCESS && Key.QueryString(valueName, 512, Text) == ERROR_SUCCESS)
        Assign(Text);
    else
        Assign(defaultText);
}

void SetWideText(AStringW& target, const WCHAR* text)
{
    size_t Length = 0;
    while (text[Length] != 0)
        Length++;
    // The copy is complete before target changes, so text may point into target's own buffer. A
    // null text is not accepted, as the length loop reads it at once.
    auto* Copy = (WCHAR*)malloc((Length + 1) * sizeof(WCHAR));
    if (Copy == NULL) {
        target.Clear();
        return;
    }
    memcpy(Copy, text, (Length + 1) * sizeof(WCHAR));
    target.AttachWide(Copy);
}

/*
 * Turns a stream of marked UTF-16 text into a memory stream of UTF-8, and hands on or copies any
 * other stream. The first two bytes decide the path, and reading them moves the position, so the
 * other paths rewind before they use the stream. The result reaches the caller only after
 * conversion, commit and both rewinds have succeeded.
 */
#include "support/textstream.h"

#include "support/comerror.h"
#include "support/comptr.h"

namespace {
constexpr ULONG PieceBytes = 2048;
constexpr ULONGLONG CopyLimit = 0x7FFF0000;

HRESULT Rewind(IStream* stream)
{
    LARGE_INTEGER Zero = {};
    return stream->Seek(Zero, STREAM_SEEK_SET, NULL);
}

HRESULT WriteAll(IStream* stream, const void* bytes, ULONG length)
{
    ULONG Written = 0;
    HRESULT Hr = stream->Write(bytes, length, &Written);
    if (FAILED(Hr))
        return Hr;
    // A stream may report success after taking only part of the bytes, so the count is checked as
    // well.
    return Written < length ? E_UNEXPECTED : S_OK;
}

// The rest of the UTF-16 text in pieces, as UTF-8; a surrogate pair cut by
// a piece's end waits for the next piece.
HRESULT ConvertPieces(IStream* source, IStream* target)
{
    // The extra character makes room for a surrogate carried over in front of a full piece.
    WCHAR Wide[PieceBytes / sizeof(WCHAR) + 1];
    // A unit needs at most three bytes of UTF-8, so 1025 units take 3075 of these 4096 bytes.
    char Narrow[PieceBytes * 2];
    ULONG Carried = 0;
    for (;;) {
        ULONG Read = 0;
        HRESULT Hr = source->Read((BYTE*)Wide + Carried * sizeof(WCHAR), PieceBytes, &Read);
        if (FAILED(Hr))
            return Hr;
        ULONG Chars = Carried + Read / sizeof(WCHAR);
        if (Read == 0 || Chars == 0)
            break;
        Carried = 0;
        // Only a full piece holds its last high surrogate back, since a shorter one is taken as
        // the end of the text.
        if (Read == PieceBytes && Wide[Chars - 1] >= 0xD800 && Wide[Chars - 1] <= 0xDBFF)
            Carried = 1;
        int Bytes = WideCharToMultiByte(CP_UTF8, 0, Wide, (int)(Chars - Carried), Narrow, sizeof Narrow, NULL, NULL);
        if (Bytes > 0 && FAILED(Hr = WriteAll(target, Narrow, (ULONG)Bytes)))
            return Hr;
        // The held surrogate moves to the front, and the next read lands right behind it.
        if (Carried != 0)
            Wide[0] = Wide[Chars - 1];
        if (Read < PieceBytes)
            break;
    }
    return S_OK;
}
}

HRESULT LvTextStreamToAnsi(IStream* stream, IStream** out, BOOL copy)
{
    *out = NULL;
    BYTE Mark[2] = {};
    ULONG Read = 0;
    HRESULT Hr = stream->Read(Mark, 2, &Read);
    if (FAILED(Hr))
        return Hr;
    bool Unicode = Read == 2 && Mark[0] == 0xFF && Mark[1] == 0xFE;
    if (!Unicode && !copy) {
        if (FAILED(Hr = Rewind(stream)))
            return Hr;
        stream->AddRef();
        *out = stream;
        return S_OK;
    }
    LvComPtr<IStream> Target;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Target.Put()));
    if (Unicode) {
        // UTF-8 keeps every character; the code page would lose those
        // outside it.
        Hr = ConvertPieces(stream, Target.Get());
    } else if (SUCCEEDED(Hr = Rewind(stream))) {
        ULARGE_INTEGER Limit, Copied = {};
        Limit.QuadPart = CopyLimit;
        Hr = stream->CopyTo(Target.Get(), Limit, NULL, &Copied);
    }
    if (SUCCEEDED(Hr))
        Hr = Target->Commit(0);
    if (SUCCEEDED(Hr))
        Hr = Rewind(Target.Get());
    // The source goes back to its start too, so the caller can read it again.
    if (SUCCEEDED(Hr))
        Hr = Rewind(stream);
    LV_RETURN_IF_FAILED(Hr);
    *out = Target.Detach();
    return S_OK;
}

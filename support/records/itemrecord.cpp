// Writing and reading the item persist record. Reading takes every size of
// the header as a claim to check: against the record's base size, against
// the related part's own size and against what the stream still holds, so
// that a truncated or forged record fails before anything is allocated for
// it.
#include "support/records/itemrecord.h"

#include "support/comptr.h"
#include "support/records/itemtransfer.h"
#include "support/records/lvxinfoblock.h"
#include "support/wstring.h"

#include <cstring>
#include <new>

namespace {

// Writes all the bytes or fails.
HRESULT WriteAll(IStream* stream, const void* data, size_t size)
{
    // Lets callers pass a part without testing it first: an empty vector ends here, so its data
    // pointer, which may be null, never reaches Write.
    if (size == 0)
        return S_OK;
    // Write counts in a ULONG, so a larger size would lose its high bits in the cast below and a
    // cut-off part would pass as complete.
    if (size > 0xFFFFFFFF)
        return E_INVALIDARG;
    ULONG Written = 0;
    HRESULT Hr = stream->Write(data, (ULONG)size, &Written);
    if (FAILED(Hr))
        return Hr;
    // A stream may report success and still take fewer bytes. Turning that into a failure makes
    // ItemRecord_Write return before its Commit.
    return Written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT WriteU32(IStream* stream, DWORD value)
{
    BYTE Bytes[4];
    Lvx_Put32(Bytes, value);
    return WriteAll(stream, Bytes, sizeof(Bytes));
}

// Copies exactly size bytes of the content from its start.
HRESULT WriteContent(IStream* stream, IStream* content, DWORD size)
{
    // The content may have been read before, so its position is put at the start first. It is left
    // after the last byte copied, not where it was found.
    LARGE_INTEGER Zero = {};
    HRESULT Hr = content->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    BYTE Buffer[4096];
    // Copies in pieces of at most 4096 bytes: a size of 10000 goes as 4096, 4096 and 1808.
    for (DWORD Left = size; Left > 0;) {
        ULONG Chunk = Left < sizeof(Buffer) ? Left : (ULONG)sizeof(Buffer), Read = 0;
        Hr = content->Read(Buffer, Chunk, &Read);
        if (FAILED(Hr))
            return Hr;
        // The header with this content size is already written by now, so a content that ends
        // early cannot be made good and the record fails.
        if (Read != Chunk)
            return E_FAIL;
        if (FAILED(Hr = WriteAll(stream, Buffer, Chunk)))
            return Hr;
        Left -= Chunk;
    }
    return S_OK;
}

ULONGLONG RelatedBytes(const ItemRecord& record)
{
    // Summed in 64 bits so that the total cannot wrap before ItemRecord_Write compares it with the
    // 32-bit limit. Empty slots count too: four of them and no members make 16 bytes.
    ULONGLONG Bytes = 0;
    for (const auto& Slot : record.Slots)
        Bytes += ItemRecordLengthBytes + Slot.size();
    for (const auto& Member : record.Members)
        Bytes += ItemRecordLengthBytes + Member.size();
    return Bytes;
}

HRESULT WriteRelated(IStream* stream, const std::vector<BYTE>& payload)
{
    // The length counts its own four bytes: an empty slot is written as 4, a payload of 100 bytes
    // as 104. The cast loses nothing, because ItemRecord_Write has already held the sum of these
    // lengths below the 32-bit limit.
    HRESULT Hr = WriteU32(stream, (DWORD)(ItemRecordLengthBytes + payload.size()));
    return SUCCEEDED(Hr) ? WriteAll(stream, payload.data(), payload.size()) : Hr;
}

// Exactly size bytes from the stream; failure when it holds fewer (told
// before anything is allocated where the stream can say).
HRESULT ReadExactly(IStream* stream, ULONGLONG size, std::vector<BYTE>& out, HRESULT shortRead)
{
    ULONGLONG Left;
    // Left is set only when the stream can tell its size, hence the order of the test. For a
    // stream that cannot, the count returned by Read below is what finds the shortage.
    if (size > 0xFFFFFFFF || (Stream_BytesLeft(stream, Left) && Left < size))
        return shortRead;
    try {
        out.assign((size_t)size, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ULONG Read = 0;
    // A failed read and a short one give the same code, the one the caller chose for this part of
    // the record. A size of 0 leaves out empty and does not touch the stream.
    if (size != 0 && (FAILED(stream->Read(out.data(), (ULONG)size, &Read)) || Read != size))
        return shortRead;
    return S_OK;
}

HRESULT SeekTo(IStream* stream, ULONGLONG at)
{
    LARGE_INTEGER Move;
    Move.QuadPart = (LONGLONG)at;
    return stream->Seek(Move, STREAM_SEEK_SET, NULL);
}

// The related part split into its records: the four slots, then exactly
// count members.
HRESULT SplitRelated(const std::vector<BYTE>& part, DWORD count, ItemRecord& record)
{
    // At walks the bytes and Index counts the records passed. Four empty slots and one member with
    // a 100-byte payload have the lengths 4, 4, 4, 4 and 104, so the walk ends with At at 120 and
    // Index at 5.
    size_t At = 0, Index = 0;
    while (At < part.size()) {
        if (part.size() - At < ItemRecordLengthBytes)
            return E_UNEXPECTED;
        DWORD Length = Lvx_Get32(&part[At]);
        // The lower bound keeps the payload size below from wrapping and makes each round move on;
        // a length of 0 would loop forever. The upper bound keeps the payload inside the part.
        if (Length < ItemRecordLengthBytes || Length > part.size() - At)
            return E_UNEXPECTED;
        // Tested before anything is stored, so Members cannot outgrow the header's count. The
        // count is widened first, since in 32 bits a count near the maximum plus four would wrap
        // to a small number.
        if (Index >= ItemSlotCount + (size_t)count)
            return E_UNEXPECTED;
        const BYTE* Payload = &part[At] + ItemRecordLengthBytes;
        size_t PayloadBytes = Length - ItemRecordLengthBytes;
        if (Index < ItemSlotCount) {
            // A slot of 4 to 44 bytes is left empty but still takes its place in the order.
            // Members have no such threshold: one with a bare length is kept as an empty payload.
            if (Length > ItemRecordEmptySlot)
                record.Slots[Index].assign(Payload, Payload + PayloadBytes);
        } else {
            record.Members.emplace_back(Payload, Payload + PayloadBytes);
        }
        At += Length;
        Index++;
    }
    // Catches the part that ends too early, with slots or members still owed; too many records
    // were refused inside the loop.
    return Index == ItemSlotCount + (size_t)count ? S_OK : E_UNEXPECTED;
}

void Take(ItemRecord& to, ItemRecord& from)
{
    // Swaps the buffers where it could copy them, so nothing is allocated here and the move cannot
    // stop halfway with the caller's record half changed.
    to.Options = from.Options;
    to.ServerMapId = from.ServerMapId;
    to.GatewayMode = from.GatewayMode;
    to.Info.swap(from.Info);
    to.HasRelated = from.HasRelated;
    for (int Slot = 0; Slot < ItemSlotCount; Slot++)
        to.Slots[Slot].swap(from.Slots[Slot]);
    to.Members.swap(from.Members);
    to.Path.swap(from.Path);
    to.ContentHandle = from.ContentHandle;
    // The pointers change places, so the stream the target held before ends up in the source,
    // whose destructor releases it. Plain assignment would leak that stream and leave two owners
    // for the new one.
    IStream* Content = to.Content;
    to.Content = from.Content;
    from.Content = Content;
    to.Data.swap(from.Data);
    to.ErrorReport.swap(from.ErrorReport);
    to.TaskSettings.swap(from.TaskSettings);
}

}  // namespace

ItemRecord::~ItemRecord()
{
    if (Content != nullptr)
        Content->Release();
}

HRESULT ItemRecord_Write(const ItemRecord& record, IStream* stream, bool atPosition)
{
    if (stream == NULL)
        return E_POINTER;
    // The size field can be read only if the block is long enough to have one; a shorter block
    // gives 0 here and is refused by the next test.
    DWORD InfoBytes = record.Info.size() >= LvxHeaderSize ? Lvx_Get32(record.Info.data()) : 0;
    if (InfoBytes < LvxHeaderSize || InfoBytes != record.Info.size())
        return E_INVALIDARG;
    // The NUL is counted in: 259 characters make 520 bytes and pass, 260 make 522 and fail.
    if (record.Path.size() * sizeof(WCHAR) + sizeof(WCHAR) > ItemRecordMaxPathBytes)
        return E_INVALIDARG;

    ItemRecordHeader Header = {};
    Header.Format = ItemRecordFormat;
    Header.Version = ItemRecordVersion;
    Header.Options = record.Options;
    Header.ServerMapId = record.ServerMapId;
    Header.GatewayMode = record.GatewayMode;
    Header.InfoOffset = ItemRecordHeaderBytes;
    // Counts the block and the zero word after it: a 100-byte block gives 104, which puts a
    // related part at offset 168.
    Header.InfoSize = InfoBytes + ItemRecordInfoTail;
    ULONGLONG Related = record.HasRelated ? RelatedBytes(record) : 0;
    // Once this holds, the 32-bit sum for BaseSize below cannot wrap. The subtraction is on the
    // constant side so that the test itself does not overflow.
    if (Related > 0xFFFFFFFF - ItemRecordHeaderBytes - Header.InfoSize)
        return E_INVALIDARG;
    if (record.HasRelated) {
        Header.MemberCount = (DWORD)record.Members.size();
        // Without related items, offset, size and member count all stay 0, which is how
        // ItemRecord_Read tells that the part is absent.
        Header.RelatedOffset = ItemRecordHeaderBytes + Header.InfoSize;
        Header.RelatedSize = (DWORD)Related;
    }
    Header.BaseSize = ItemRecordHeaderBytes + Header.InfoSize + Header.RelatedSize;
    // An empty path is written as no bytes at all, not as a lone NUL; five characters make 12
    // bytes.
    Header.PathSize = record.Path.empty() ? 0 : (DWORD)((record.Path.size() + 1) * sizeof(WCHAR));
    Header.ContentHandle = record.ContentHandle;
    HRESULT Hr = S_OK;
    // With a transfer number or the in-file value the content size stays 0 and no content bytes
    // are written, even if the record holds a stream.
    if (record.ContentHandle == ItemContentInRecord && record.Content != nullptr) {
        ULONG Size = 0;
        if (FAILED(Hr = Stream_GetSize(record.Content, &Size)))
            return Hr;
        Header.ContentSize = Size;
    }
    Header.DataSize = (DWORD)record.Data.size();
    Header.ErrorReportSize = (DWORD)record.ErrorReport.size();
    Header.TaskSettingsSize = (DWORD)record.TaskSettings.size();

    if (!atPosition && FAILED(Hr = SeekTo(stream, 0)))
        return Hr;
    BYTE Image[ItemRecordHeaderBytes];
    memcpy(Image, &Header, sizeof(Image));
    // The zero word after the info block is the tail already counted in InfoSize; leaving it out
    // would shift everything behind it against the offsets in the header.
    if (FAILED(Hr = WriteAll(stream, Image, sizeof(Image))) ||
        FAILED(Hr = WriteAll(stream, record.Info.data(), record.Info.size())) || FAILED(Hr = WriteU32(stream, 0)))
        return Hr;
    if (record.HasRelated) {
        for (const auto& Slot : record.Slots)
            if (FAILED(Hr = WriteRelated(stream, Slot)))
                return Hr;
        for (const auto& Member : record.Members)
            if (FAILED(Hr = WriteRelated(stream, Member)))
                return Hr;
    }
    // PathSize includes the terminator, which c_str provides right after the text.
    if (Header.PathSize != 0 && FAILED(Hr = WriteAll(stream, record.Path.c_str(), Header.PathSize)))
        return Hr;
    if (Header.ContentSize != 0 && FAILED(Hr = WriteContent(stream, record.Content, Header.ContentSize)))
        return Hr;
    if (FAILED(Hr = WriteAll(stream, record.Data.data(), record.Data.size())) ||
        FAILED(Hr = WriteAll(stream, record.ErrorReport.data(), record.ErrorReport.size())) ||
        FAILED(Hr = WriteAll(stream, record.TaskSettings.data(), record.TaskSettings.size())))
        return Hr;
    return stream->Commit(0);
}

HRESULT ItemRecord_Read(IStream* stream, bool fromStart, bool sameProcess, ItemRecord& record)
{
    if (stream == NULL)
        return E_POINTER;
    ULARGE_INTEGER Position = {};
    LARGE_INTEGER Zero = {};
    // A move by zero also reports where the stream stands. That position is the base for the seeks
    // below, because the header's offsets count from the record and a record may start in the
    // middle of a stream.
    HRESULT Hr = stream->Seek(Zero, fromStart ? STREAM_SEEK_SET : STREAM_SEEK_CUR, &Position);
    if (FAILED(Hr))
        return Hr;
    const ULONGLONG Base = Position.QuadPart;

    std::vector<BYTE> Image;
    if (FAILED(Hr = ReadExactly(stream, ItemRecordHeaderBytes, Image, E_UNEXPECTED)))
        return Hr;
    ItemRecordHeader Header;
    memcpy(&Header, Image.data(), sizeof(Header));
    if (Header.Format != ItemRecordFormat || Header.Version != ItemRecordVersion)
        return E_UNEXPECTED;
    // The info block and the related part lie inside the base size, which
    // ends where the tail parts begin.
    const ULONGLONG BaseSize = Header.BaseSize;
    // The sum is made in 64 bits: an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to 0x10
    // in 32 bits and pass. The least size also guarantees that the block's size field can be read
    // and that taking off the tail below does not go under zero.
    if (Header.InfoOffset < ItemRecordHeaderBytes || Header.InfoSize < LvxHeaderSize + ItemRecordInfoTail ||
        (ULONGLONG)Header.InfoOffset + Header.InfoSize > BaseSize)
        return E_UNEXPECTED;
    // Either value being zero means no related part. A member count would then have nothing to
    // count, so it is refused below.
    bool HasRelated = Header.RelatedOffset != 0 && Header.RelatedSize != 0;
    if (HasRelated && (Header.RelatedOffset < ItemRecordHeaderBytes ||
                       (ULONGLONG)Header.RelatedOffset + Header.RelatedSize > BaseSize))
        return E_UNEXPECTED;
    if (!HasRelated && Header.MemberCount != 0)
        return E_UNEXPECTED;
    if (Header.PathSize > ItemRecordMaxPathBytes || Header.PathSize % sizeof(WCHAR) != 0)
        return E_UNEXPECTED;

    // Everything is gathered in a local record. An early return drops it, content stream included,
    // and leaves the caller's record as it was.
    ItemRecord Read;
    Read.Options = Header.Options;
    Read.ServerMapId = Header.ServerMapId;
    Read.GatewayMode = Header.GatewayMode;
    if (FAILED(Hr = SeekTo(stream, Base + Header.InfoOffset)) ||
        FAILED(Hr = ReadExactly(stream, Header.InfoSize, Read.Info, E_UNEXPECTED)))
        return Hr;
    DWORD InfoBytes = Lvx_Get32(Read.Info.data());
    // The block may be shorter than the room given to it. The resize then cuts off the tail and
    // any surplus, so Info is as long as its own size field says, which ItemRecord_Write demands.
    if (InfoBytes < LvxHeaderSize || InfoBytes > Header.InfoSize - ItemRecordInfoTail)
        return E_UNEXPECTED;
    Read.Info.resize(InfoBytes);

    if (HasRelated) {
        std::vector<BYTE> Part;
        if (FAILED(Hr = SeekTo(stream, Base + Header.RelatedOffset)) ||
            FAILED(Hr = ReadExactly(stream, Header.RelatedSize, Part, E_UNEXPECTED)))
            return Hr;
        Read.HasRelated = true;
        if (FAILED(Hr = SplitRelated(Part, Header.MemberCount, Read)))
            return Hr;
    }

    // The parts from here on have no offsets of their own. They follow the base size back to back,
    // so they have to be read in the order they were written.
    if (FAILED(Hr = SeekTo(stream, Base + BaseSize)))
        return Hr;
    if (Header.PathSize != 0) {
        std::vector<BYTE> Path;
        if (FAILED(Hr = ReadExactly(stream, Header.PathSize, Path, E_UNEXPECTED)))
            return Hr;
        const WCHAR* Text = (const WCHAR*)Path.data();
        size_t Chars = Header.PathSize / sizeof(WCHAR), Length = 0;
        // The first NUL ends the path and whatever follows it is dropped. In 12 bytes, which are
        // six characters, a NUL at index 5 gives a path of five; no NUL within the six fails.
        while (Length < Chars && Text[Length] != 0)
            Length++;
        if (Length == Chars)
            return E_UNEXPECTED;
        Read.Path.assign(Text, Length);
    }
    Read.ContentHandle = Header.ContentHandle;
    if (Header.ContentHandle != ItemContentInRecord && Header.ContentHandle != ItemContentInFile) {
        // A number of this process's table, and only in a load the table
        // vouched for; any other value names nothing here.
        // The receiver reads the sender's memory through a clone of its own,
        // which keeps that memory alive as long as it lives.
        LvComPtr<IStream> Shared;
        // Taking the stream also removes its entry, so a number serves one load.
        Shared.Attach(sameProcess ? ItemTransfer_TakeContent(Header.ContentHandle) : NULL);
        // A failed clone does not fail the read. The record then comes back without shared content
        // and with its handle set to the in-record value.
        if (Shared && FAILED(Shared->Clone(&Read.Content)))
            Read.Content = NULL;
        Shared.Reset();
        if (Read.Content == NULL)
            Read.ContentHandle = ItemContentInRecord;
    }
    // Content bytes in the record win over a shared stream, which is released before it is
    // replaced.
    if (Header.ContentSize != 0) {
        std::vector<BYTE> Bytes;
        if (FAILED(Hr = ReadExactly(stream, Header.ContentSize, Bytes, E_FAIL)))
            return Hr;
        HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Bytes.size());
        if (Memory == NULL)
            return E_OUTOFMEMORY;
        void* At = GlobalLock(Memory);
        memcpy(At, Bytes.data(), Bytes.size());
        GlobalUnlock(Memory);
        IStream* Content = NULL;
        // With TRUE the stream frees the memory on its last release. If the stream is not created,
        // the memory still belongs to this function and is freed here.
        if (FAILED(Hr = CreateStreamOnHGlobal(Memory, TRUE, &Content))) {
            GlobalFree(Memory);
            return Hr;
        }
        if (Read.Content != NULL)
            Read.Content->Release();
        Read.Content = Content;
    }
    if (FAILED(Hr = ReadExactly(stream, Header.DataSize, Read.Data, E_FAIL)) ||
        FAILED(Hr = ReadExactly(stream, Header.ErrorReportSize, Read.ErrorReport, E_FAIL)) ||
        FAILED(Hr = ReadExactly(stream, Header.TaskSettingsSize, Read.TaskSettings, E_FAIL)))
        return Hr;
    // The first change to the caller's record, made after the last step that can fail.
    Take(record, Read);
    return S_OK;
}

// Conversions between UTF-16 and the ANSI and OEM code pages, and UTF-8.
// An unmappable character becomes '?' (U+FFFD in UTF-8) and the call
// reports STATUS_SOME_NOT_MAPPED, which NT_SUCCESS still counts as success.
#include "ntke.h"
#include "ntrtl.h"
#include "rtlpriv.h"

#include "nls/nls.h"

namespace {

// The largest counted string, terminator included.
constexpr ULONG MaxCountedBytes = MAXUSHORT;

// Converts at most MaxBytes of UTF-16 output; a character that does not fit
// whole ends the conversion (callers size the buffer beforehand).
NTSTATUS MultiByteToUnicode(unsigned CodePage, PWCH Unicode, ULONG MaxBytes, PULONG BytesWritten, const CHAR* MultiByte, ULONG Bytes)
{
    // Read as unsigned, so that bytes from 0x80 up reach the lookups as 128 to 255 and not as
    // negative values.
    const unsigned char* Source = (const unsigned char*)MultiByte;
    // Counted in whole UTF-16 units: an odd MaxBytes of 5 leaves room for 2.
    ULONG Capacity = MaxBytes / sizeof(WCHAR);
    ULONG Out = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Nls_IsSingleByte(CodePage)) {
        // One byte becomes one unit, so Out indexes both texts, and the loop ends at the shorter
        // of the two. This branch reports no unmapped characters.
        for (; Out < Capacity && Out < Bytes; Out++)
            Unicode[Out] = Nls_ByteToUnicode(CodePage, Source[Out]);
    } else {
        ULONG In = 0;
        while (In < Bytes) {
            uint32_t CodePoint;
            bool Valid;
            size_t Taken = Nls_DecodeUtf8(Source + In, Bytes - In, &CodePoint, &Valid);
            WCHAR Units[2];
            size_t Count = Nls_EncodeUtf16(CodePoint, Units);
            // A surrogate pair is written whole or not at all: with 3 of 4 units used, a character
            // above U+FFFF ends the conversion. The status does not tell of the cut; only
            // BytesWritten shows it.
            if (Out + Count > Capacity)
                break;
            for (size_t i = 0; i < Count; i++)
                Unicode[Out++] = Units[i];
            // Set after the units are stored, so a malformed sequence counts only when its
            // replacement made it into the output.
            if (!Valid)
                Status = STATUS_SOME_NOT_MAPPED;
            In += (ULONG)Taken;
        }
    }
    if (BytesWritten != NULL)
        *BytesWritten = Out * sizeof(WCHAR);
    return Status;
}

// The reverse of MultiByteToUnicode, with the same silent stop when the output is full. With
// Upcase each UTF-16 unit is upper-cased before it is mapped, so the code page lookup sees the
// capital.
NTSTATUS UnicodeToMultiByte(unsigned CodePage, bool Upcase, PCHAR MultiByte, ULONG MaxBytes, PULONG BytesWritten, PCWCH Unicode, ULONG Bytes)
{
    ULONG Units = Bytes / sizeof(WCHAR);
    ULONG Out = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Nls_IsSingleByte(CodePage)) {
        // One unit gives one byte, mapped or not, so Out serves as the index of both texts.
        for (; Out < MaxBytes && Out < Units; Out++) {
            WCHAR c = Upcase ? Nls_Upcase(Unicode[Out]) : Unicode[Out];
            // Already the final answer for ASCII; from 0x80 up the lookup below or the default
            // character replaces it.
            unsigned char Byte = (unsigned char)c;
            // Every single-byte page keeps ASCII as its own bytes, so only
            // the rest is looked up.
            if (c >= 0x80 && !Nls_UnicodeToByte(CodePage, c, &Byte)) {
                Byte = NLS_DEFAULT_CHAR;
                Status = STATUS_SOME_NOT_MAPPED;
            }
            MultiByte[Out] = (CHAR)Byte;
        }
    } else {
        ULONG In = 0;
        while (In < Units) {
            // The source is const, so the units are upper-cased in a copy. Two are taken because a
            // character may be a surrogate pair; the decoder says how many it used.
            WCHAR Pair[2] = {Upcase ? Nls_Upcase(Unicode[In]) : Unicode[In], 0};
            if (In + 1 < Units)
                Pair[1] = Upcase ? Nls_Upcase(Unicode[In + 1]) : Unicode[In + 1];
            uint32_t CodePoint;
            bool Valid;
            // At the last unit only one is offered, so the filler 0 in Pair is never decoded as
            // text and a lone high surrogate there cannot pair with it.
            size_t Taken = Nls_DecodeUtf16(Pair, In + 1 < Units ? 2 : 1, &CodePoint, &Valid);
            unsigned char Encoded[4];
            size_t Count = Nls_EncodeUtf8(CodePoint, Encoded);
            // No UTF-8 sequence is split: a 3-byte character with 2 bytes left ends the loop, and
            // those 2 bytes stay unwritten.
            if (Out + Count > MaxBytes)
                break;
            for (size_t i = 0; i < Count; i++)
                MultiByte[Out++] = (CHAR)Encoded[i];
            if (!Valid)
                Status = STATUS_SOME_NOT_MAPPED;
            In += (ULONG)Taken;
        }
    }
    if (BytesWritten != NULL)
        *BytesWritten = Out;
    return Status;
}

// UTF-16 bytes that a text in CodePage becomes.
ULONGLONG MultiByteToUnicodeSize(unsigned CodePage, const CHAR* MultiByte, ULONG Bytes)
{
    // The size is 64 bits wide, so doubling a large 32-bit count does not wrap.
    if (Nls_IsSingleByte(CodePage))
        return (ULONGLONG)Bytes * sizeof(WCHAR);
    const unsigned char* Source = (const unsigned char*)MultiByte;
    ULONGLONG Size = 0;
    for (ULONG In = 0; In < Bytes;) {
        uint32_t CodePoint;
        bool Valid;
        In += (ULONG)Nls_DecodeUtf8(Source + In, Bytes - In, &CodePoint, &Valid);
        // Code points from 0x10000 up need a surrogate pair. An ASCII letter, the euro sign and an
        // emoji (1 + 3 + 4 bytes of UTF-8) come to 2 + 2 + 4 = 8 bytes.
        Size += CodePoint >= 0x10000 ? 4 : 2;
    }
    return Size;
}

// Bytes that a UTF-16 text becomes in CodePage.
ULONGLONG UnicodeToMultiByteSize(unsigned CodePage, PCWCH Unicode, ULONG Bytes)
{
    ULONG Units = Bytes / sizeof(WCHAR);
    // Holds for unmappable characters too, since the default character is also one byte.
    if (Nls_IsSingleByte(CodePage))
        return Units;
    ULONGLONG Size = 0;
    for (ULONG In = 0; In < Units;) {
        uint32_t CodePoint;
        bool Valid;
        In += (ULONG)Nls_DecodeUtf16(Unicode + In, Units - In, &CodePoint, &Valid);
        unsigned char Encoded[4];
        // Encoded only for its length. The units for A, é, the euro sign and an emoji's pair add 1
        // + 2 + 3 + 4 = 10 bytes.
        Size += Nls_EncodeUtf8(CodePoint, Encoded);
    }
    return Size;
}

// The counted narrow text -> UTF-16 string routines (ANSI and OEM).
NTSTATUS StringToUnicodeString(unsigned CodePage, PUNICODE_STRING Destination, const STRING* Source, BOOLEAN Allocate)
{
    // Measured first, terminator included, so that the limit and the buffer are settled before
    // anything is written.
    ULONGLONG Size = MultiByteToUnicodeSize(CodePage, Source->Buffer, Source->Length) + sizeof(WCHAR);
    // Keeps the later casts to USHORT exact. In a single-byte page 32766 characters need 65534
    // bytes and pass; 32767 need 65536 and are refused.
    if (Size > MaxCountedBytes)
        return STATUS_INVALID_PARAMETER_2;
    // The converter is given the room without the terminator, which leaves the last unit for the 0
    // stored below.
    ULONG TextBytes = (ULONG)Size - sizeof(WCHAR);
    PWCH Buffer;
    // The destination's fields are set only once the allocation has succeeded; on STATUS_NO_MEMORY
    // they keep their old values. Afterwards the buffer belongs to the caller.
    if (Allocate) {
        Buffer = (PWCH)ExAllocatePoolWithTag(PagedPool, (SIZE_T)Size, RTL_POOL_TAG);
        if (Buffer == NULL)
            return STATUS_NO_MEMORY;
        Destination->MaximumLength = (USHORT)Size;
        Destination->Buffer = Buffer;
    } else {
        // Room for the text and its whole terminator.
        if (Size > Destination->MaximumLength)
            return STATUS_BUFFER_OVERFLOW;
        Buffer = Destination->Buffer;
    }
    ULONG Written;
    // STATUS_SOME_NOT_MAPPED may come back with a complete string, so a buffer allocated above is
    // kept and still has to be freed by the caller.
    NTSTATUS Status = MultiByteToUnicode(CodePage, Buffer, TextBytes, &Written, Source->Buffer, Source->Length);
    // Written counts bytes and the index counts units: 6 bytes of text put the terminator at index
    // 3. Length leaves it out.
    Buffer[Written / sizeof(WCHAR)] = 0;
    Destination->Length = (USHORT)Written;
    return Status;
}

// The UTF-16 string -> counted narrow text routines. Only the ANSI form fills
// a short buffer with what fits (and still says STATUS_BUFFER_OVERFLOW), as
// Windows does; the OEM forms leave it alone.
NTSTATUS UnicodeStringToString(unsigned CodePage, bool Upcase, bool FillShortBuffer, PSTRING Destination, PCUNICODE_STRING Source, BOOLEAN Allocate)
{
    // One byte more than the text, for the terminator.
    ULONGLONG Size = UnicodeToMultiByteSize(CodePage, Source->Buffer, Source->Length) + 1;
    if (Size > MaxCountedBytes)
        return STATUS_INVALID_PARAMETER_2;
    ULONG TextBytes = (ULONG)Size - 1;
    NTSTATUS Overflow = STATUS_SUCCESS;
    PCHAR Buffer;
    if (Allocate) {
        Buffer = (PCHAR)ExAllocatePoolWithTag(PagedPool, (SIZE_T)Size, RTL_POOL_TAG);
        if (Buffer == NULL)
            return STATUS_NO_MEMORY;
        Destination->MaximumLength = (USHORT)Size;
        Destination->Buffer = Buffer;
    } else {
        // Equal is already too short, as the terminator needs a byte of its own: 5 bytes of text
        // need a MaximumLength of 6.
        if (TextBytes >= Destination->MaximumLength) {
            // With a MaximumLength of 0 not even the terminator fits, so the ANSI form also
            // returns without touching the buffer or Length.
            if (!FillShortBuffer || Destination->MaximumLength == 0)
                return STATUS_BUFFER_OVERFLOW;
            Overflow = STATUS_BUFFER_OVERFLOW;
            // One byte is held back for the terminator: "Hello" into a MaximumLength of 5 becomes
            // "Hell" and a 0, with a Length of 4.
            TextBytes = Destination->MaximumLength - 1u;
        }
        Buffer = Destination->Buffer;
    }
    ULONG Written;
    // In UTF-8 a character that would straddle the end is left out whole, so Written may be less
    // than TextBytes; the terminator and Length therefore follow Written.
    NTSTATUS Status = UnicodeToMultiByte(CodePage, Upcase, Buffer, TextBytes, &Written, Source->Buffer, Source->Length);
    Buffer[Written] = 0;
    Destination->Length = (USHORT)Written;
    // The overflow outranks STATUS_SOME_NOT_MAPPED, which NT_SUCCESS would accept and so hide that
    // the text was cut.
    return Overflow != STATUS_SUCCESS ? Overflow : Status;
}

}  // namespace

// The terminator is included, as the string routines need it: three ASCII characters give 4.
ULONG RtlxUnicodeStringToAnsiSize(PCUNICODE_STRING UnicodeString)
{
    ULONGLONG Size = UnicodeToMultiByteSize(Nls_AnsiCodePage(), UnicodeString->Buffer, UnicodeString->Length) + 1;
    return Size > MAXULONG ? MAXULONG : (ULONG)Size;
}

// Bytes, not characters, terminator included: three ASCII characters give 8.
ULONG RtlxAnsiStringToUnicodeSize(PCANSI_STRING AnsiString)
{
    ULONGLONG Size = MultiByteToUnicodeSize(Nls_AnsiCodePage(), AnsiString->Buffer, AnsiString->Length) + sizeof(WCHAR);
    return Size > MAXULONG ? MAXULONG : (ULONG)Size;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString, BOOLEAN AllocateDestinationString)
{
    return StringToUnicodeString(Nls_AnsiCodePage(), DestinationString, SourceString, AllocateDestinationString);
}

NTSTATUS RtlOemStringToUnicodeString(PUNICODE_STRING DestinationString, const OEM_STRING* SourceString, BOOLEAN AllocateDestinationString)
{
    return StringToUnicodeString(Nls_OemCodePage(), DestinationString, SourceString, AllocateDestinationString);
}

// The one caller that asks for a short buffer to be filled; its result is then cut and terminated,
// and the status still says so.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN AllocateDestinationString)
{
    return UnicodeStringToString(Nls_AnsiCodePage(), false, true, DestinationString, SourceString, AllocateDestinationString);
}

NTSTATUS RtlUnicodeStringToOemString(POEM_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN AllocateDestinationString)
{
    return UnicodeStringToString(Nls_OemCodePage(), false, false, DestinationString, SourceString, AllocateDestinationString);
}

// Capitals are formed in UTF-16 before the mapping to the OEM page, not by changing the bytes
// afterwards.
NTSTATUS RtlUpcaseUnicodeStringToOemString(POEM_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN AllocateDestinationString)
{
    return UnicodeStringToString(Nls_OemCodePage(), true, false, DestinationString, SourceString, AllocateDestinationString);
}

// Works on bare buffers: no terminator is written, and text beyond the buffer is dropped without
// an error status. Both sizes are in bytes, and the count of bytes written is optional.
NTSTATUS RtlMultiByteToUnicodeN(PWCH UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString, const CHAR* MultiByteString, ULONG BytesInMultiByteString)
{
    return MultiByteToUnicode(Nls_AnsiCodePage(), UnicodeString, MaxBytesInUnicodeString, BytesInUnicodeString, MultiByteString, BytesInMultiByteString);
}

NTSTATUS RtlOemToUnicodeN(PWCH UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString, PCCH OemString, ULONG BytesInOemString)
{
    return MultiByteToUnicode(Nls_OemCodePage(), UnicodeString, MaxBytesInUnicodeString, BytesInUnicodeString, OemString, BytesInOemString);
}

// Like RtlMultiByteToUnicodeN, it neither terminates the text nor reports a cut.
NTSTATUS RtlUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString, PULONG BytesInMultiByteString, PCWCH UnicodeString, ULONG BytesInUnicodeString)
{
    return UnicodeToMultiByte(Nls_AnsiCodePage(), false, MultiByteString, MaxBytesInMultiByteString, BytesInMultiByteString, UnicodeString, BytesInUnicodeString);
}

NTSTATUS RtlUnicodeToOemN(PCHAR OemString, ULONG MaxBytesInOemString, PULONG BytesInOemString, PCWCH UnicodeString, ULONG BytesInUnicodeString)
{
    return UnicodeToMultiByte(Nls_OemCodePage(), false, OemString, MaxBytesInOemString, BytesInOemString, UnicodeString, BytesInUnicodeString);
}

NTSTATUS RtlUpcaseUnicodeToOemN(PCHAR OemString, ULONG MaxBytesInOemString, PULONG BytesInOemString, PCWCH UnicodeString, ULONG BytesInUnicodeString)
{
    return UnicodeToMultiByte(Nls_OemCodePage(), true, OemString, MaxBytesInOemString, BytesInOemString, UnicodeString, BytesInUnicodeString);
}

// Unlike the code page routines above, this one reports a short buffer. With a NULL destination it
// only counts, and UTF8StringMaxByteCount is then ignored.
NTSTATUS RtlUnicodeToUTF8N(PCHAR UTF8StringDestination, ULONG UTF8StringMaxByteCount, PULONG UTF8StringActualByteCount, PCWCH UnicodeStringSource, ULONG UnicodeStringByteCount)
{
    // With neither a buffer nor a place for the count there would be no result to give.
    if (UTF8StringDestination == NULL && UTF8StringActualByteCount == NULL)
        return STATUS_INVALID_PARAMETER;
    // A NULL source is accepted only as an empty text, which gives a count of 0.
    if (UnicodeStringSource == NULL && UnicodeStringByteCount != 0)
        return STATUS_INVALID_PARAMETER;
    ULONG Units = UnicodeStringByteCount / sizeof(WCHAR);
    // 64 bits wide, because a unit can grow to 3 bytes and the total of a very long text can pass
    // what a ULONG holds.
    ULONGLONG Out = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    for (ULONG In = 0; In < Units;) {
        uint32_t CodePoint;
        bool Valid;
        In += (ULONG)Nls_DecodeUtf16(UnicodeStringSource + In, Units - In, &CodePoint, &Valid);
        unsigned char Encoded[4];
        size_t Count = Nls_EncodeUtf8(CodePoint, Encoded);
        if (UTF8StringDestination != NULL) {
            // The characters that fitted stay in the buffer and are what the count reports, not
            // the size needed. This status also replaces an earlier STATUS_SOME_NOT_MAPPED.
            if (Out + Count > UTF8StringMaxByteCount) {
                Status = STATUS_BUFFER_TOO_SMALL;
                break;
            }
            memcpy(UTF8StringDestination + Out, Encoded, Count);
        }
        Out += Count;
        if (!Valid)
            Status = STATUS_SOME_NOT_MAPPED;
    }
    // A total that a ULONG cannot hold is refused here, before the cast below could shorten it.
    if (Out > MAXULONG)
        return STATUS_INVALID_PARAMETER;
    if (UTF8StringActualByteCount != NULL)
        *UTF8StringActualByteCount = (ULONG)Out;
    return Status;
}

// Mirrors RtlUnicodeToUTF8N: NULL destination to count only, STATUS_BUFFER_TOO_SMALL for a short
// buffer. Sizes at the interface are bytes, while Capacity and Out count UTF-16 units.
NTSTATUS RtlUTF8ToUnicodeN(PWSTR UnicodeStringDestination, ULONG UnicodeStringMaxByteCount, PULONG UnicodeStringActualByteCount, PCCH UTF8StringSource, ULONG UTF8StringByteCount)
{
    if (UnicodeStringDestination == NULL && UnicodeStringActualByteCount == NULL)
        return STATUS_INVALID_PARAMETER;
    if (UTF8StringSource == NULL && UTF8StringByteCount != 0)
        return STATUS_INVALID_PARAMETER;
    const unsigned char* Source = (const unsigned char*)UTF8StringSource;
    ULONG Capacity = UnicodeStringMaxByteCount / sizeof(WCHAR);
    ULONGLONG Out = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    for (ULONG In = 0; In < UTF8StringByteCount;) {
        // A run of ASCII (names, numbers, most of a reply) goes across
        // byte for unit without decoding.
        if (Source[In] < 0x80) {
            ULONG Run = In;
            while (Run < UTF8StringByteCount && Source[Run] < 0x80)
                Run++;
            ULONGLONG Length = Run - In;
            // A run may be cut anywhere, as each character is one unit. With a Capacity of 4, Out
            // at 1 and a run of 5, 3 are copied. Out never exceeds Capacity when there is a
            // destination, so the subtraction cannot wrap.
            if (UnicodeStringDestination != NULL && Out + Length > Capacity) {
                Length = Capacity - Out;
                Status = STATUS_BUFFER_TOO_SMALL;
            }
            // When only counting, the loop is skipped and the run's length alone moves Out on.
            for (ULONGLONG i = 0; UnicodeStringDestination != NULL && i < Length; i++)
                UnicodeStringDestination[Out + i] = Source[In + i];
            Out += Length;
            // Leaves after Out has taken in the part that was copied, so the reported count covers
            // it.
            if (Status == STATUS_BUFFER_TOO_SMALL)
                break;
            In = Run;
            continue;
        }
        uint32_t CodePoint;
        bool Valid;
        In += (ULONG)Nls_DecodeUtf8(Source + In, UTF8StringByteCount - In, &CodePoint, &Valid);
        WCHAR Units[2];
        size_t Count = Nls_EncodeUtf16(CodePoint, Units);
        if (UnicodeStringDestination != NULL) {
            // Here the character is all or nothing: a surrogate pair with one unit left ends the
            // conversion, and that unit stays unwritten.
            if (Out + Count > Capacity) {
                Status = STATUS_BUFFER_TOO_SMALL;
                break;
            }
            for (size_t i = 0; i < Count; i++)
                UnicodeStringDestination[Out + i] = Units[i];
        }
        Out += Count;
        if (!Valid)
            Status = STATUS_SOME_NOT_MAPPED;
    }
    // Checked in bytes, the unit of the reported count: 0x80000000 ASCII characters would need
    // 0x100000000 bytes, one more than a ULONG can hold.
    if (Out * sizeof(WCHAR) > MAXULONG)
        return STATUS_INVALID_PARAMETER;
    if (UnicodeStringActualByteCount != NULL)
        *UnicodeStringActualByteCount = (ULONG)(Out * sizeof(WCHAR));
    return Status;
}

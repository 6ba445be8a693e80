// Upper-casing through our own tables: UTF-16 directly, narrow text in the
// current ANSI code page.
#include "ntke.h"
#include "ntrtl.h"
#include "rtlpriv.h"

#include "nls/nls.h"

// The byte goes through unsigned char so that a character from 0x80 up is not passed on as a
// negative number.
CHAR RtlUpperChar(CHAR Character) { return (CHAR)Nls_UpperByte(Nls_AnsiCodePage(), (unsigned char)Character); }

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter) { return Nls_Upcase(SourceCharacter); }

WCHAR RtlDowncaseUnicodeChar(WCHAR SourceCharacter) { return Nls_Downcase(SourceCharacter); }

// Cuts the text to the destination's MaximumLength without reporting it and adds no terminator: 10
// bytes into room for 6 give a Length of 6.
void RtlUpperString(PSTRING DestinationString, const STRING* SourceString)
{
    unsigned CodePage = Nls_AnsiCodePage();
    USHORT Count = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length : DestinationString->MaximumLength;
    for (USHORT i = 0; i < Count; i++)
        DestinationString->Buffer[i] = (CHAR)Nls_UpperByte(CodePage, (unsigned char)SourceString->Buffer[i]);
    DestinationString->Length = Count;
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN AllocateDestinationString)
{
    // The new buffer holds exactly the source's bytes, with no terminator, and becomes the
    // caller's to free. An empty source still gets a buffer, since the pool turns a size of 0 into
    // 1.
    if (AllocateDestinationString) {
        DestinationString->Buffer = (PWCH)ExAllocatePoolWithTag(PagedPool, SourceString->Length, RTL_POOL_TAG);
        if (DestinationString->Buffer == NULL)
            return STATUS_NO_MEMORY;
        DestinationString->MaximumLength = SourceString->Length;
    } else if (SourceString->Length > DestinationString->MaximumLength) {
        // Refused before anything is written, so the destination stays as it was.
        return STATUS_BUFFER_OVERFLOW;
    }
    // Source and destination may be the same string.
    for (USHORT i = 0; i < SourceString->Length / sizeof(WCHAR); i++)
        DestinationString->Buffer[i] = Nls_Upcase(SourceString->Buffer[i]);
    // An odd last byte is dropped, in step with the loop: a Length of 7 converts 3 characters and
    // gives 6.
    DestinationString->Length = SourceString->Length & ~1;
    return STATUS_SUCCESS;
}

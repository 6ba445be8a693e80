// The Windows-style printf family. The format is parsed here, never handed to
// glibc: every argument is read by the type its conversion names, and only a
// single floating-point number goes through snprintf with a plain C format.
#include "crt/format.h"
#include "nls/nls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Wide text in narrow output and narrow text in wide output go through the
// current ANSI code page; a character it lacks becomes '?'. Fn receives every
// output unit.
template <typename Ch>
struct To {};

// The tag in the first parameter names the output width and the pointer type names the source
// width, so overload resolution picks one of four conversions at compile time. Same-width text
// passes through unit by unit, with no validation.
template <typename Fn>
void Transcode(To<char>, const char* Text, SIZE_T Length, Fn&& Emit)
{
    for (SIZE_T i = 0; i < Length; i++)
        Emit(Text[i]);
}

template <typename Fn>
void Transcode(To<WCHAR>, const WCHAR* Text, SIZE_T Length, Fn&& Emit)
{
    for (SIZE_T i = 0; i < Length; i++)
        Emit(Text[i]);
}

template <typename Fn>
void Transcode(To<char>, const WCHAR* Text, SIZE_T Length, Fn&& Emit)
{
    // The code page is looked up on each call, not cached. A single-byte page yields exactly one
    // byte per UTF-16 unit, so a surrogate pair is looked up as two separate units; every other
    // page takes the UTF-8 path below.
    unsigned codePage = Nls_AnsiCodePage();
    if (Nls_IsSingleByte(codePage)) {
        for (SIZE_T i = 0; i < Length; i++) {
            unsigned char byte;
            Emit(static_cast<char>(Nls_UnicodeToByte(codePage, Text[i], &byte) ? byte : NLS_DEFAULT_CHAR));
        }
        return;
    }
    // The index advances by what the decoder reports as consumed, so a surrogate pair is taken as
    // one code point. The valid flag is not consulted: whatever code point the decoder stores is
    // encoded, up to four bytes of it.
    for (SIZE_T i = 0; i < Length;) {
        uint32_t codePoint;
        bool valid;
        i += Nls_DecodeUtf16(Text + i, Length - i, &codePoint, &valid);
        unsigned char bytes[4];
        SIZE_T count = Nls_EncodeUtf8(codePoint, bytes);
        for (SIZE_T k = 0; k < count; k++)
            Emit(static_cast<char>(bytes[k]));
    }
}

// Mirror of the wide-to-narrow case. The bytes are viewed as unsigned because a plain char above
// 0x7F may be negative, which would be the wrong index or lead byte for the decoders.
template <typename Fn>
void Transcode(To<WCHAR>, const char* Text, SIZE_T Length, Fn&& Emit)
{
    unsigned codePage = Nls_AnsiCodePage();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Text);
    if (Nls_IsSingleByte(codePage)) {
        for (SIZE_T i = 0; i < Length; i++)
            Emit(Nls_ByteToUnicode(codePage, bytes[i]));
        return;
    }
    for (SIZE_T i = 0; i < Length;) {
        uint32_t codePoint;
        bool valid;
        i += Nls_DecodeUtf8(bytes + i, Length - i, &codePoint, &valid);
        // Two units are enough for any code point, as those above U+FFFF become a surrogate pair.
        WCHAR units[2];
        SIZE_T count = Nls_EncodeUtf16(codePoint, units);
        for (SIZE_T k = 0; k < count; k++)
            Emit(units[k]);
    }
}

// Bounded output cursor shared by all the emitters. Count is the length the full output would
// have, so it keeps growing past Capacity; the callers compare the two afterwards to detect a cut.
template <typename Ch>
struct Sink {
    // May be null when Capacity is 0, because a write happens only while Count is below Capacity.
    Ch* Buffer;
    SIZE_T Capacity;
    SIZE_T Count;

    void Put(Ch Character)
    {
        if (Count < Capacity)
            Buffer[Count] = Character;
        Count++;
    }

    // Counts the whole run but writes only what fits, so a huge width costs
    // nothing when measuring.
    void Repeat(Ch Character, SIZE_T Times)
    {
        // With Capacity 10, Count 8 and Times 5, room is 2: two units are stored and Count becomes
        // 13. Without the check for a full buffer the unsigned subtraction would wrap to a huge
        // room.
        SIZE_T room = Count < Capacity ? Capacity - Count : 0;
        for (SIZE_T i = 0; i < Times && i < room; i++)
            Buffer[Count + i] = Character;
        Count += Times;
    }

    // Digits, signs and the run time's own words are ASCII in either width.
    void PutAscii(char Character) { Put(static_cast<Ch>(Character)); }
};

// None is 32-bit (also I32), Char hh, Short h, Pointer I and z (size_t is pointer-sized).
enum class SizePrefix { None, Char, Short, Long, Int64, Pointer, Wide };

// One parsed directive, without its conversion letter. The emitters take it as const and copy it
// when they need to change a flag.
struct Spec {
    bool Left = false;
    bool Plus = false;
    bool Space = false;
    bool Alt = false;
    bool Zero = false;
    // 0 means no minimum width; a negative '*' argument is turned into Left plus a positive width
    // before it gets here.
    SIZE_T Width = 0;
    int64_t Precision = -1;    // -1: not given
    SizePrefix Size = SizePrefix::None;
};

// A field is: leading blanks, a head (sign, radix prefix), zero padding, the
// body, trailing blanks. As in the Windows run time, the '0' flag pads every
// conversion, strings included; '-' wins over it.
struct Field {
    // Held by reference, so the Spec passed in must outlive the Field; the emitters that adjust
    // flags keep a named local copy for that reason.
    const Spec& Format;
    SIZE_T Pad;

    // Construction already writes the leading blanks, so it must come before any other output of
    // the field. The required order is constructor, head, AfterHead, body, End. The flag tests let
    // just one of the three steps write Pad: width 6 and length 3 give three blanks in front,
    // three zeros after the head, or three blanks behind.
    template <typename Ch>
    Field(Sink<Ch>& Out, const Spec& FormatSpec, SIZE_T Length)
        : Format(FormatSpec), Pad(FormatSpec.Width > Length ? FormatSpec.Width - Length : 0)
    {
        if (!Format.Left && !Format.Zero)
            Out.Repeat(' ', Pad);
    }

    template <typename Ch>
    void AfterHead(Sink<Ch>& Out) const
    {
        if (!Format.Left && Format.Zero)
            Out.Repeat('0', Pad);
    }

    template <typename Ch>
    void End(Sink<Ch>& Out) const
    {
        if (Format.Left)
            Out.Repeat(' ', Pad);
    }
};

// Length counts source characters; width counts what reaches the output.
template <typename Ch, typename Src>
void EmitText(Sink<Ch>& Out, const Spec& Format, const Src* Text, SIZE_T Length)
{
    // The text is converted twice, first only to count output units, because the padding in front
    // must be known before the first unit is written. A wide U+00E9 in narrow UTF-8 output counts
    // as 2, so width 5 adds three blanks, not four.
    SIZE_T units = 0;
    Transcode(To<Ch>(), Text, Length, [&](Ch) { units++; });
    Field field(Out, Format, units);
    field.AfterHead(Out);
    Transcode(To<Ch>(), Text, Length, [&](Ch Character) { Out.Put(Character); });
    field.End(Out);
}

// A negative precision means no limit. The sign is tested before the cast to unsigned, which would
// otherwise turn -1 into a huge number. Length 6 with precision 3 gives 3.
SIZE_T LimitToPrecision(SIZE_T Length, int64_t Precision)
{
    return Precision >= 0 && static_cast<uint64_t>(Precision) < Length ? static_cast<SIZE_T>(Precision) : Length;
}

// Stops at the precision, so an unterminated buffer with a precision is safe.
template <typename Src>
SIZE_T BoundedLength(const Src* Text, int64_t Precision)
{
    SIZE_T n = 0;
    // The count is compared before Text[n] is read, so precision 0 reads nothing and precision 4
    // never touches a fifth unit.
    while ((Precision < 0 || static_cast<uint64_t>(n) < static_cast<uint64_t>(Precision)) && Text[n] != 0)
        n++;
    return n;
}

template <typename Ch>
void EmitNull(Sink<Ch>& Out, const Spec& Format)
{
    // The placeholder is narrow in both output widths and goes through EmitText, so width, flags
    // and precision apply to it: a precision of 3 prints "(nu".
    static const char null[] = "(null)";
    EmitText(Out, Format, null, LimitToPrecision(sizeof(null) - 1, Format.Precision));
}

// Signed values arrive split into magnitude and sign, so one routine serves the full signed and
// unsigned 64-bit ranges.
template <typename Ch>
void EmitInteger(Sink<Ch>& Out, const Spec& Format, uint64_t Magnitude, bool Negative, bool Signed,
                 unsigned Base, bool Upper)
{
    const char* set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are collected lowest first and written back in reverse. The longest case is 64 bits
    // in octal, 22 digits. Zero produces no digits at all and depends on the minimum below.
    char digits[24];
    SIZE_T count = 0;
    for (uint64_t v = Magnitude; v != 0; v /= Base)
        digits[count++] = set[v % Base];

    // Without a precision at least one digit is required, which is how 0 prints as "0". With
    // precision 0 the value 0 prints no digits. Value 5 with precision 3 has count 1, so two zeros
    // are added.
    SIZE_T minimum = Format.Precision >= 0 ? static_cast<SIZE_T>(Format.Precision) : 1;
    SIZE_T zeros = minimum > count ? minimum - count : 0;
    // The octal '#' only guarantees a leading zero: 8 becomes "010", but nothing is added when the
    // precision has already supplied one.
    if (Format.Alt && Base == 8 && zeros == 0)
        zeros = 1;

    // Two places suffice because a sign comes only with the signed conversions, which are decimal,
    // and the prefix only with base 16.
    char head[2];
    SIZE_T headLength = 0;
    if (Signed && Negative)
        head[headLength++] = '-';
    else if (Signed && Format.Plus)
        head[headLength++] = '+';
    else if (Signed && Format.Space)
        head[headLength++] = ' ';
    if (Format.Alt && Base == 16 && Magnitude != 0) {
        head[headLength++] = '0';
        head[headLength++] = Upper ? 'X' : 'x';
    }

    // A precision turns the '0' flag off, as C asks.
    Spec padding = Format;
    // For -42 with "%08d" the length is 3 and Pad is 5, giving "-0000042"; with "%08.4d" the zero
    // flag is dropped and the result is three blanks and "-0042".
    padding.Zero = Format.Zero && Format.Precision < 0;
    Field field(Out, padding, headLength + zeros + count);
    for (SIZE_T i = 0; i < headLength; i++)
        Out.PutAscii(head[i]);
    field.AfterHead(Out);
    Out.Repeat('0', zeros);
    while (count > 0)
        Out.PutAscii(digits[--count]);
    field.End(Out);
}

// Windows' run time capped the floating precision at this many digits, which
// also bounds the text of one number.
constexpr int MaxFloatPrecision = 512;

template <typename Ch>
void EmitFloat(Sink<Ch>& Out, const Spec& Format, char Conversion, double Value)
{
    // The longest format, with all three flags, is seven characters and the terminator, which
    // fills this array exactly; another flag would need more room. Width, '-' and '0' are left out
    // since Field does the padding.
    char plain[8];
    SIZE_T k = 0;
    plain[k++] = '%';
    if (Format.Plus)
        plain[k++] = '+';
    if (Format.Space)
        plain[k++] = ' ';
    if (Format.Alt)
        plain[k++] = '#';
    plain[k++] = '.';
    plain[k++] = '*';
    plain[k++] = Conversion;
    plain[k] = 0;

    // A negative precision passed through '*' counts as omitted in C, so snprintf applies its own
    // default.
    int precision = Format.Precision < 0 ? -1 : static_cast<int>(std::min<int64_t>(Format.Precision, MaxFloatPrecision));
    // The largest finite double has 309 digits before the point; with a sign, the point and 512
    // decimals that is 823 characters, so the number fits.
    char text[1024];
    int written = snprintf(text, sizeof(text), plain, precision, Value);
    SIZE_T length = written < 0 ? 0 : std::min<SIZE_T>(static_cast<SIZE_T>(written), sizeof(text) - 1);

    // Zero padding goes after the sign and a hexadecimal prefix; infinity and
    // NaN are padded with blanks.
    SIZE_T head = 0;
    // The head is split off so that zeros land behind it: -3.14159 with "%010.2f" yields the text
    // "-3.14", Pad 5 and the output "-000003.14".
    if (length > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' '))
        head = 1;
    if ((Conversion == 'a' || Conversion == 'A') && length >= head + 2 && text[head] == '0' &&
        (text[head + 1] == 'x' || text[head + 1] == 'X'))
        head += 2;

    Spec padding = Format;
    padding.Zero = Format.Zero && std::isfinite(Value);
    Field field(Out, padding, length);
    for (SIZE_T i = 0; i < head; i++)
        Out.PutAscii(text[i]);
    field.AfterHead(Out);
    for (SIZE_T i = head; i < length; i++)
        Out.PutAscii(text[i]);
    field.End(Out);
}

// Which side %s, %c and %Z take: h is narrow, l and w are wide; otherwise %s
// and %c follow the format's own width and %S, %C the other one, while %Z is
// always an ANSI_STRING.
bool IsWideText(char Conversion, SizePrefix Size, bool WideFormat)
{
    // The prefixes are tested before the conversion letter, so they override both the format's own
    // width and the narrow default of %Z; this is what makes %wZ read a UNICODE_STRING.
    if (Size == SizePrefix::Short || Size == SizePrefix::Char)
        return false;
    if (Size == SizePrefix::Long || Size == SizePrefix::Wide)
        return true;
    if (Conversion == 'Z')
        return false;
    bool other = Conversion == 'S' || Conversion == 'C';
    // The inequality acts as an exclusive or: %S in a wide format compares true with true and
    // gives narrow, while %S in a narrow format gives wide.
    return WideFormat != other;
}

// Advances the caller's cursor past the digits. The value saturates at INT_MAX on every step, so a
// long digit run cannot overflow. With no digits it returns 0, hence "%.f" means precision 0.
template <typename Ch>
SIZE_T ReadCount(const Ch*& Cursor)
{
    uint64_t value = 0;
    while (*Cursor >= '0' && *Cursor <= '9') {
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*Cursor - '0'), INT_MAX);
        Cursor++;
    }
    return static_cast<SIZE_T>(value);
}

// Each pass copies one ordinary character or handles one directive in the fixed order flags,
// width, precision, size, conversion. Args is a pointer so that every va_arg advances the same
// list; reading an argument with the wrong type would also misplace those after it.
template <typename Ch>
void FormatInto(Sink<Ch>& Out, const Ch* Format, va_list* Args)
{
    const bool wideFormat = sizeof(Ch) == sizeof(WCHAR);
    const Ch* p = Format;
    while (*p != 0) {
        if (*p != '%') {
            Out.Put(*p++);
            continue;
        }
        // Remembers the '%' so that an unrecognised directive can be copied out from its
        // beginning.
        const Ch* start = p++;
        Spec spec;

        // Flags may come in any order and repeat. A '0' here is a flag, not part of the width, so
        // "%08d" gives Zero and a width of 8.
        for (bool flags = true; flags;) {
            switch (*p) {
            case '-': spec.Left = true; p++; break;
            case '+': spec.Plus = true; p++; break;
            case ' ': spec.Space = true; p++; break;
            case '#': spec.Alt = true; p++; break;
            case '0': spec.Zero = true; p++; break;
            default: flags = false; break;
            }
        }

        if (*p == '*') {
            int width = va_arg(*Args, int);
            if (width < 0) {
                spec.Left = true;
                // Widened before negation because the negative of INT_MIN does not fit in an int.
                spec.Width = static_cast<SIZE_T>(-static_cast<int64_t>(width));
            } else {
                spec.Width = static_cast<SIZE_T>(width);
            }
            p++;
        } else {
            spec.Width = ReadCount(p);
        }

        if (*p == '.') {
            p++;
            if (*p == '*') {
                int precision = va_arg(*Args, int);
                // A negative precision argument counts as none given, which also leaves the '0'
                // flag in force for integers.
                spec.Precision = precision < 0 ? -1 : precision;
                p++;
            } else {
                spec.Precision = static_cast<int64_t>(ReadCount(p));
            }
        }

        if (*p == 'h') {
            p++;
            if (*p == 'h') {
                spec.Size = SizePrefix::Char;
                p++;
            } else {
                spec.Size = SizePrefix::Short;
            }
        } else if (*p == 'l') {
            p++;
            if (*p == 'l') {
                spec.Size = SizePrefix::Int64;
                p++;
            } else {
                spec.Size = SizePrefix::Long;
            }
        } else if (*p == 'I') {
            p++;
            // The second character is looked at only when the first matched, so a format ending
            // right after 'I' is not read past its terminator. "%Id" falls to the last branch and
            // keeps 'd' as the conversion.
            if (p[0] == '6' && p[1] == '4') {
                spec.Size = SizePrefix::Int64;
                p += 2;
            } else if (p[0] == '3' && p[1] == '2') {
                spec.Size = SizePrefix::None;
                p += 2;
            } else {
                spec.Size = SizePrefix::Pointer;
            }
        } else if (*p == 'z') {
            spec.Size = SizePrefix::Pointer;
            p++;
        } else if (*p == 'w') {
            spec.Size = SizePrefix::Wide;
            p++;
        }

        // An unknown or unfinished directive is copied as it stands and
        // consumes no further argument.
        if (*p == 0 || *p > 0x7F) {
            while (start < p)
                Out.Put(*start++);
            continue;
        }
        char conversion = static_cast<char>(*p++);
        switch (conversion) {
        case '%':
            Out.Put('%');
            break;

        case 'c':
        case 'C':
            if (IsWideText(conversion, spec.Size, wideFormat)) {
                // Narrow types are promoted to int when passed through an ellipsis, so they are
                // read as int and then cut down. The length is fixed at 1, so a zero character is
                // output too and a precision has no effect.
                WCHAR character = static_cast<WCHAR>(va_arg(*Args, int));
                EmitText(Out, spec, &character, 1);
            } else {
                char character = static_cast<char>(va_arg(*Args, int));
                EmitText(Out, spec, &character, 1);
            }
            break;

        case 's':
        case 'S':
            if (IsWideText(conversion, spec.Size, wideFormat)) {
                const WCHAR* text = va_arg(*Args, const WCHAR*);
                if (text == nullptr)
                    EmitNull(Out, spec);
                else
                    EmitText(Out, spec, text, BoundedLength(text, spec.Precision));
            } else {
                const char* text = va_arg(*Args, const char*);
                if (text == nullptr)
                    EmitNull(Out, spec);
                else
                    EmitText(Out, spec, text, BoundedLength(text, spec.Precision));
            }
            break;

        case 'Z':
            if (IsWideText(conversion, spec.Size, wideFormat)) {
                const UNICODE_STRING* string = va_arg(*Args, const UNICODE_STRING*);
                if (string == nullptr || string->Buffer == nullptr)
                    EmitNull(Out, spec);
                else
                    EmitText(Out, spec, string->Buffer, LimitToPrecision(string->Length / sizeof(WCHAR), spec.Precision));
            } else {
                const ANSI_STRING* string = va_arg(*Args, const ANSI_STRING*);
                if (string == nullptr || string->Buffer == nullptr)
                    EmitNull(Out, spec);
                else
                    EmitText(Out, spec, string->Buffer, LimitToPrecision(string->Length, spec.Precision));
            }
            break;

        case 'd':
        case 'i': {
            int64_t value;
            switch (spec.Size) {
            // The cast after reading drops the upper bits and restores the sign: 300 under hh
            // prints as 44.
            case SizePrefix::Char: value = static_cast<INT8>(va_arg(*Args, int)); break;
            case SizePrefix::Short: value = static_cast<SHORT>(va_arg(*Args, int)); break;
            case SizePrefix::Int64: value = va_arg(*Args, int64_t); break;
            case SizePrefix::Pointer: value = va_arg(*Args, intptr_t); break;
            default: value = va_arg(*Args, int32_t); break;
            }
            // Negating in unsigned arithmetic is defined even for the smallest 64-bit value, whose
            // magnitude 9223372036854775808 has no signed counterpart.
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            EmitInteger(Out, spec, magnitude, value < 0, true, 10, false);
            break;
        }

        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            uint64_t value;
            switch (spec.Size) {
            // Casting to the unsigned type stops sign extension: -1 under hh becomes 255, not a
            // 64-bit run of ones.
            case SizePrefix::Char: value = static_cast<UCHAR>(va_arg(*Args, int)); break;
            case SizePrefix::Short: value = static_cast<USHORT>(va_arg(*Args, int)); break;
            case SizePrefix::Int64: value = va_arg(*Args, uint64_t); break;
            case SizePrefix::Pointer: value = va_arg(*Args, uintptr_t); break;
            default: value = va_arg(*Args, uint32_t); break;
            }
            unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            EmitInteger(Out, spec, value, false, false, base, conversion == 'X');
            break;
        }

        case 'p': {
            Spec pointer = spec;
            // The fixed precision replaces any given one and thereby disables the '0' flag; a
            // width still pads with blanks. With 8-byte pointers 0x1234 prints as
            // 0000000000001234.
            pointer.Precision = 2 * sizeof(void*);
            uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*Args, void*));
            EmitInteger(Out, pointer, value, false, false, 16, true);
            break;
        }

        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            EmitFloat(Out, spec, conversion, va_arg(*Args, double));
            break;

        default:
            // Here p is already past the conversion letter, so "%5q" is copied whole, letter
            // included.
            while (start < p)
                Out.Put(*start++);
            break;
        }
    }
}

template <typename Ch>
SIZE_T FormatWith(Ch* Buffer, SIZE_T Capacity, const Ch* Format, va_list Args)
{
    Sink<Ch> out{Buffer, Capacity, 0};
    va_list args;
    // Parsing works on a copy, so the caller's list is not advanced and can be used again, for
    // example to measure first and then write.
    va_copy(args, Args);
    FormatInto(out, Format, &args);
    va_end(args);
    return out.Count;
}

template <typename Ch>
int CountWith(const Ch* Format, va_list Args)
{
    if (Format == nullptr)
        return -1;
    // Capacity 0 makes the sink count without storing. A length beyond INT_MAX cannot be returned
    // as an int and is reported as -1.
    SIZE_T length = FormatWith<Ch>(nullptr, 0, Format, Args);
    return length > INT_MAX ? -1 : static_cast<int>(length);
}

// The Windows contract: the count when it fitted (terminated when there was
// room for it), -1 when cut. A NULL buffer of size 0 asks for the length.
template <typename Ch>
int BoundedWith(Ch* Buffer, SIZE_T Count, const Ch* Format, va_list Args)
{
    if (Format == nullptr)
        return -1;
    if (Buffer == nullptr)
        return Count == 0 ? CountWith(Format, Args) : -1;
    SIZE_T length = FormatWith(Buffer, Count, Format, Args);
    // With Count 3, "ab" returns 2 and is terminated, "abc" returns 3 with no terminator, and
    // "abcd" returns -1 with "abc" left in the buffer.
    if (length > INT_MAX || length > Count)
        return -1;
    if (length < Count)
        Buffer[length] = 0;
    return static_cast<int>(length);
}

}    // namespace

// Format is not checked for null here and the parser reads it at once, so callers must check it
// first.
SIZE_T Crt_Format(char* Buffer, SIZE_T Capacity, const char* Format, va_list Args)
{
    return FormatWith(Buffer, Capacity, Format, Args);
}

SIZE_T Crt_Format(WCHAR* Buffer, SIZE_T Capacity, const WCHAR* Format, va_list Args)
{
    return FormatWith(Buffer, Capacity, Format, Args);
}

int _vscprintf(const char* Format, va_list Args)
{
    return CountWith(Format, Args);
}

int _vscwprintf(const WCHAR* Format, va_list Args)
{
    return CountWith(Format, Args);
}

int _vsnprintf(char* Buffer, SIZE_T Count, const char* Format, va_list Args)
{
    return BoundedWith(Buffer, Count, Format, Args);
}

int _vsnwprintf(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, va_list Args)
{
    return BoundedWith(Buffer, Count, Format, Args);
}

int _snprintf(char* Buffer, SIZE_T Count, const char* Format, ...)
{
    va_list args;
    va_start(args, Format);
    int result = BoundedWith(Buffer, Count, Format, args);
    va_end(args);
    return result;
}

int _snwprintf(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, ...)
{
    va_list args;
    va_start(args, Format);
    int result = BoundedWith(Buffer, Count, Format, args);
    va_end(args);
    return result;
}

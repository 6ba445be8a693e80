// The serialized property set: a 28-byte header, one (format id, offset)
// pair, and the section: its size, its count, (id, offset) pairs from the
// section's start, then the values, each a type word, a padding word and
// the value padded to four bytes. The dictionary (id 0) has no type word:
// a count, then per entry id, length in characters with the terminator and
// the UTF-16 name, padded to four bytes.
#include "propsetint.h"

#include "ole32/storageint.h"

#include <cstring>
#include <set>

namespace {
// Turns a property set in memory into its serialized bytes and back. Parsing runs bounded readers
// over the header, the section's table and each value, and refuses the whole set at the first
// thing that does not fit. Serializing appends through a writer that leaves room for the table and
// the section size and fills them in once the positions are known. Further functions move single
// values between PROPVARIANT and the form kept in memory, and the size given for a scalar type
// also decides which types are kept at all.
constexpr WORD ByteOrderMark = 0xFFFE;
constexpr WORD CodePageUnicode = 1200;
constexpr DWORD SystemId = 0x00020006;    // Win32, as the system's writers set it
// The header is 2 + 2 + 4 + 16 + 4 = 28 bytes: byte order, version, system id, class id and
// section count. A section list entry is a 16-byte format id and a 4-byte offset; a section head
// is two 4-byte numbers.
constexpr size_t HeaderBytes = 28, SectionListBytes = 20, SectionHeadBytes = 8;

// A bounded little-endian reader: any read past End fails, and every later
// one with it.
class Reader {
public:
    // Begin must not be past End, or the unsigned count of bytes left would wrap to a huge number.
    // PropSet_Parse checks its offsets before it makes a reader.
    Reader(const BYTE* Data, size_t Begin, size_t End) : m_data(Data), m_at(Begin), m_end(End) {}
    bool Ok() const { return m_ok; }
    size_t At() const { return m_at; }
    bool Take(void* Out, size_t Count)
    {
        // Count is compared with the bytes left rather than added to m_at, so a huge count cannot
        // overflow the sum.
        if (!m_ok || Count > m_end - m_at) {
            m_ok = false;
            return false;
        }
        memcpy(Out, m_data + m_at, Count);
        m_at += Count;
        return true;
    }
    // Gives 0 after a failed read, so a caller can read several fields and test Ok once at the
    // end.
    DWORD Dword()
    {
        DWORD V = 0;
        Take(&V, 4);
        return V;
    }
    WORD Word()
    {
        WORD V = 0;
        Take(&V, 2);
        return V;
    }
    // Count characters whose last is the terminator.
    bool Text(DWORD Count, std::u16string& Out)
    {
        // Even an empty text counts its terminator, so 0 is invalid. The check comes before the
        // resize, so a false length cannot cause a large allocation.
        if (Count == 0 || Count > (m_end - m_at) / 2) {
            m_ok = false;
            return false;
        }
        Out.resize(Count);
        Take(Out.data(), (size_t)Count * 2);
        // The first zero must also be the last character: a Count of 3 fits "ab" and its
        // terminator, but not a text with a zero inside.
        if (Out.back() != 0 || Out.find(u'\0') != Count - 1)
            m_ok = false;
        Out.pop_back();
        return m_ok;
    }
    void Align()
    {
        // Position 10 skips (4 - 2) % 4 = 2 bytes, position 12 none. Positions count from the
        // section's start, as in Writer::Align. Padding that is cut off at the end fails the read.
        size_t Pad = (4 - m_at % 4) % 4;
        BYTE Skip[4];
        Take(Skip, Pad);
    }

private:
    const BYTE* m_data;
    size_t m_at, m_end;
    bool m_ok = true;
};

class Writer {
public:
    explicit Writer(std::vector<BYTE>& Out) : m_out(Out) {}
    void Put(const void* Data, size_t Count)
    {
        const BYTE* B = (const BYTE*)Data;
        m_out.insert(m_out.end(), B, B + Count);
    }
    void Dword(DWORD V) { Put(&V, 4); }
    void Word(WORD V) { Put(&V, 2); }
    void Text(const std::u16string& T)
    {
        // "ab" is written as the count 3 and 6 bytes. Padding is left to the caller.
        Dword((DWORD)T.size() + 1);
        Put(T.c_str(), (T.size() + 1) * 2);
    }
    void Align(size_t From)
    {
        while ((m_out.size() - From) % 4 != 0)
            m_out.push_back(0);
    }
    // Takes a position and not a pointer, because the vector may move its bytes as it grows.
    void PatchDword(size_t At, DWORD V) { memcpy(m_out.data() + At, &V, 4); }

private:
    std::vector<BYTE>& m_out;
};

bool ParseDictionary(Reader& R, PropSet& Set)
{
    DWORD Count = R.Dword();
    // A false count ends with the data, as the first failed read stops the loop.
    for (DWORD I = 0; I < Count && R.Ok(); ++I) {
        PROPID Id = R.Dword();
        std::u16string Name;
        if (!R.Text(R.Dword(), Name) || Id == PID_DICTIONARY || Id == PID_CODEPAGE || Name.empty())
            return false;
        // Two names that differ only in case are refused, so that a lookup by name has one answer.
        for (const auto& [Other, Known] : Set.Names)
            if (StgName_Equal(Known, Name))
                return false;
        if (!Set.Names.emplace(Id, std::move(Name)).second)
            return false;
        R.Align();
    }
    return R.Ok();
}

bool ParseValue(Reader& R, PropValue& Value)
{
    Value.Type = R.Word();
    R.Word();
    if (Value.Type == VT_LPWSTR)
        return R.Text(R.Dword(), Value.Text);
    // Size 0 means a type that is not kept, and it fails the whole set rather than dropping the
    // value. Scalar starts as 0, so a 2-byte value fills its low bytes and leaves the rest zero.
    ULONG Size = PropValue_ScalarSize(Value.Type);
    if (Size == 0 || !R.Take(&Value.Scalar, Size))
        return false;
    R.Align();
    return R.Ok();
}
}

ULONG PropValue_ScalarSize(VARTYPE Type)
{
    switch (Type) {
    case VT_I2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
        return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_FILETIME:
        return 8;
    default:
        return 0;
    }
}

HRESULT PropValue_FromVariant(const PROPVARIANT& Variant, PropValue& Value)
{
    Value = {};
    Value.Type = Variant.vt;
    if (Variant.vt == VT_LPWSTR) {
        if (Variant.pwszVal == NULL)
            return STG_E_INVALIDPARAMETER;
        Value.Text = Variant.pwszVal;
        return S_OK;
    }
    ULONG Size = PropValue_ScalarSize(Variant.vt);
    if (Size == 0)
        return STG_E_INVALIDPARAMETER;
    // The union's members share one address, so the first Size bytes at hVal are the value of any
    // scalar type.
    memcpy(&Value.Scalar, &Variant.hVal, Size);
    return S_OK;
}

LPWSTR PropText_Copy(const std::u16string& Text)
{
    size_t Bytes = (Text.size() + 1) * sizeof(WCHAR);
    LPWSTR Copy = (LPWSTR)CoTaskMemAlloc(Bytes);
    if (Copy != NULL)
        memcpy(Copy, Text.c_str(), Bytes);
    return Copy;
}

HRESULT PropValue_ToVariant(const PropValue& Value, PROPVARIANT& Variant)
{
    PropVariantInit(&Variant);
    if (Value.Type == VT_LPWSTR) {
        Variant.pwszVal = PropText_Copy(Value.Text);
        if (Variant.pwszVal == NULL)
            return E_OUTOFMEMORY;
    } else {
        memcpy(&Variant.hVal, &Value.Scalar, PropValue_ScalarSize(Value.Type));
    }
    // The type is set last: when the text cannot be copied, the variant stays VT_EMPTY and there
    // is nothing to free.
    Variant.vt = Value.Type;
    return S_OK;
}

HRESULT PropSet_Parse(const std::vector<BYTE>& Bytes, REFFMTID Fmtid, PropSet& Set)
{
    Set = {};
    if (Bytes.size() > PropSetMaxBytes)
        return STG_E_INVALIDHEADER;
    Reader Head(Bytes.data(), 0, Bytes.size());
    WORD Order = Head.Word();
    WORD Version = Head.Word();
    Head.Dword();
    Head.Take(&Set.Clsid, sizeof(CLSID));
    DWORD Sections = Head.Dword();
    FMTID First = {};
    Head.Take(&First, sizeof(FMTID));
    DWORD Offset = Head.Dword();
    // With one section the offset must be at least 28 + 20 = 48. The size_t arithmetic keeps a
    // huge section count from wrapping. Only the first section is read.
    if (!Head.Ok() || Order != ByteOrderMark || Version > 1 || Sections == 0 || First != Fmtid ||
        Offset < HeaderBytes + (size_t)SectionListBytes * Sections || Offset > Bytes.size())
        return STG_E_INVALIDHEADER;

    Reader SectionHead(Bytes.data(), Offset, Bytes.size());
    DWORD Size = SectionHead.Dword();
    DWORD Count = SectionHead.Dword();
    // Size is known to be at least 8 before 8 is subtracted. A section of 24 bytes has room for at
    // most (24 - 8) / 8 = 2 table entries.
    if (!SectionHead.Ok() || Size < SectionHeadBytes || Size > Bytes.size() - Offset ||
        Count > (Size - SectionHeadBytes) / 8)
        return STG_E_INVALIDHEADER;
    const BYTE* Section = Bytes.data() + Offset;
    size_t ValuesStart = SectionHeadBytes + (size_t)Count * 8;
    std::set<PROPID> Seen;
    bool CodePage = false;
    for (DWORD I = 0; I < Count; ++I) {
        PROPID Id = SectionHead.Dword();
        DWORD At = SectionHead.Dword();
        // Seen covers the dictionary and the code page too, which do not enter Set.Values. A value
        // may not start inside the table.
        if (!Seen.insert(Id).second || At < ValuesStart || At >= Size)
            return STG_E_INVALIDHEADER;
        Reader R(Section, At, Size);
        if (Id == PID_DICTIONARY) {
            if (!ParseDictionary(R, Set))
                return STG_E_INVALIDHEADER;
            continue;
        }
        PropValue Value;
        if (!ParseValue(R, Value))
            return STG_E_INVALIDHEADER;
        if (Id == PID_CODEPAGE) {
            if (Value.Type != VT_I2 || (WORD)Value.Scalar != CodePageUnicode)
                return STG_E_INVALIDHEADER;
            CodePage = true;
            continue;
        }
        Set.Values.emplace(Id, std::move(Value));
    }
    // Texts of any other code page would be read as the wrong characters.
    return CodePage ? S_OK : STG_E_INVALIDHEADER;
}

HRESULT PropSet_Serialize(const PropSet& Set, REFFMTID Fmtid, std::vector<BYTE>& Bytes)
{
    Bytes.clear();
    Writer W(Bytes);
    W.Word(ByteOrderMark);
    W.Word(0);
    W.Dword(SystemId);
    W.Put(&Set.Clsid, sizeof(CLSID));
    W.Dword(1);
    W.Put(&Fmtid, sizeof(FMTID));
    W.Dword(HeaderBytes + SectionListBytes);

    const size_t Section = Bytes.size();
    // The code page is written every time, the dictionary only when there are names. One named
    // value gives a count of 3 and a table of 24 bytes, so the first entry starts at 8 + 24 = 32.
    DWORD Count = (DWORD)Set.Values.size() + 1 + (Set.Names.empty() ? 0 : 1);
    W.Dword(0);
    W.Dword(Count);
    size_t Table = Bytes.size();
    Bytes.resize(Bytes.size() + (size_t)Count * 8);
    DWORD Slot = 0;
    // Must run just before an entry's bytes are appended, and exactly Count times, or the table
    // keeps empty slots or is overrun.
    auto Begin = [&](PROPID Id) {
        W.PatchDword(Table + Slot * 8, Id);
        W.PatchDword(Table + Slot * 8 + 4, (DWORD)(Bytes.size() - Section));
        ++Slot;
    };
    if (!Set.Names.empty()) {
        Begin(PID_DICTIONARY);
        W.Dword((DWORD)Set.Names.size());
        for (const auto& [Id, Name] : Set.Names) {
            W.Dword(Id);
            W.Text(Name);
            W.Align(Section);
        }
    }
    Begin(PID_CODEPAGE);
    W.Word(VT_I2);
    W.Word(0);
    W.Word(CodePageUnicode);
    W.Align(Section);
    for (const auto& [Id, Value] : Set.Values) {
        Begin(Id);
        W.Word(Value.Type);
        W.Word(0);
        if (Value.Type == VT_LPWSTR)
            W.Text(Value.Text);
        else
            W.Put(&Value.Scalar, PropValue_ScalarSize(Value.Type));
        W.Align(Section);
        // Checked after each value so that a set far too large stops early; the check after the
        // loop covers a large dictionary without values.
        if (Bytes.size() > PropSetMaxBytes)
            return STG_E_MEDIUMFULL;
    }
    if (Bytes.size() > PropSetMaxBytes)
        return STG_E_MEDIUMFULL;
    W.PatchDword(Section, (DWORD)(Bytes.size() - Section));
    return S_OK;
}

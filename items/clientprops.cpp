// The client-side property list and its stored text (clientprops.h).
#include "items/clientprops.h"
#include "items/itemfields.h"
#include "items/itemversion.h"

#include "items/itemobj.h"
#include "support/base64.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// These names are stored bare, without the LVC3_ prefix. Parse searches for them one after the
// other, so its entries come out in the order of this table and not in that of the text.
const WCHAR* const ClientPropKnownNames[12] = {
    u"LVClientSourceObjectOf", u"LVClientSourceCollectionOf", u"LVClientSourceCollection", u"LVClientSourceObject",
    u"LVClientAttachObject",   u"LVClientViewContentsModified", u"ShowInOutlookClient", u"DeliverToOutlookClient",
    u"OutlookMessageClass",    u"OutlookFolderClass",         u"W32FAHidden",         u"W32FASystem",
};

namespace {
constexpr DWORD ClientDataId = 0x10000;
constexpr DWORD KeywordsId = 0x10;
constexpr DWORD ClientDataVersion = 0x30000;

const char16_t Prefix[] = u"LVC3_";
// The length constants have to follow the texts: 5 for LVC3_ and 11 for OutlookProp. GetValue
// likewise steps over the two encoding markers with the plain numbers 13 and 11.
constexpr size_t PrefixLength = 5;
const char16_t OutlookProp[] = u"OutlookProp";
constexpr size_t OutlookPropLength = 11;
constexpr size_t OutlookSuffixMost = 39;
const char16_t EncodedValue[] = u"EncodedValue=";
const char16_t EncodedBin[] = u"EncodedBin=";
// A text holding one of these is stored encoded.
const char16_t Reserved[] = u"(){}#";

std::u16string TextOf(const WString& S) { return S.GetText() != NULL ? std::u16string(S.GetText()) : u""; }

// One entry of the stored text: from its first character to after its ")".
struct Span {
    // For "LVC3_a(xy)" at the start of a text these are 0, 7, 9 and 10: ValueEnd is the place of
    // the ")", and ValueStart - 1 that of the "(".
    size_t Start, ValueStart, ValueEnd, End;
};

bool IsBoundary(const std::u16string& Text, size_t At, size_t ScanAt)
{
    // The scan position is tested first, which also keeps At - 1 from being formed for 0: a match
    // at 0 can only come from a scan that began there.
    return At == ScanAt || Text[At - 1] == u' ' || Text[At - 1] == u',';
}

// The next entry of a known name at or after From. An occurrence counts at
// the scan position or after a blank or comma, and only when "(" follows
// it at once; a longer name (the same text with more before its "(") is
// stepped over to after its ")".
bool NextKnown(const std::u16string& Text, const char16_t* Name, size_t From, Span& Out)
{
    size_t NameLength = std::char_traits<char16_t>::length(Name);
    for (size_t At = From;;) {
        size_t Found = Text.find(Name, At);
        if (Found == std::u16string::npos)
            return false;
        size_t After = Found + NameLength;
        size_t Open = Text.find(u'(', After);
        if (Open == std::u16string::npos)
            return false;
        // The name is only the tail of a longer word here, so the search goes on right behind it.
        if (Open == After && !IsBoundary(Text, Found, At)) {
            At = After;
            continue;
        }
        // The first ")" ends the value. This works because SetValue stores a text that holds a
        // bracket as base64.
        size_t Close = Text.find(u')', Open + 1);
        if (Close == std::u16string::npos)
            return false;
        if (Open == After) {
            Out = {Found, Open + 1, Close, Close + 1};
            return true;
        }
        // Looking for LVClientSourceObject in "LVClientSourceObjectOf(1),
        // LVClientSourceObject(2)", the first match has its "(" at 22 and not at 20. The scan
        // resumes at 25, after the ")", and finds the entry at 27.
        At = Close + 1;
    }
}

// The next entry that begins with the marker anywhere at or after From;
// the name is what stands between the marker and "(".
bool NextMarked(const std::u16string& Text, const char16_t* Marker, size_t From, Span& Out)
{
    size_t Found = Text.find(Marker, From);
    if (Found == std::u16string::npos)
        return false;
    size_t Open = Text.find(u'(', Found);
    if (Open == std::u16string::npos)
        return false;
    size_t Close = Text.find(u')', Open + 1);
    if (Close == std::u16string::npos)
        return false;
    Out = {Found, Open + 1, Close, Close + 1};
    return true;
}

// NextMarked takes the next "(" however far away it is. A blank or comma in the suffix shows that
// the match ran on into another entry, as in "OutlookProp, x(1)", and is no property name.
bool IsOutlookSuffix(const std::u16string& Suffix)
{
    return !Suffix.empty() && Suffix.size() <= OutlookSuffixMost && Suffix.find_first_of(u" ,") == std::u16string::npos;
}

// Removes the span with one following comma and one following blank.
void Cut(std::u16string& Text, const Span& S)
{
    // Cutting the first entry of "a(1), b(2)" moves End from 4 over the comma and the blank to 6,
    // which leaves "b(2)".
    size_t End = S.End;
    if (End < Text.size() && Text[End] == u',')
        End++;
    if (End < Text.size() && Text[End] == u' ')
        End++;
    Text.erase(S.Start, End - S.Start);
}

HRESULT Encode(const BYTE* Bytes, DWORD Length, const char16_t* Marker, WString& Out)
{
    char* Block = NULL;
    DWORD BlockLength = 0;
    HRESULT Hr = Base64_EncodeGlobal(Bytes, Length, &Block, &BlockLength);
    if (FAILED(Hr))
        return Hr;
    std::u16string Text(Marker);
    // The text is taken by its length, so the block needs no closing zero. The block has to be
    // freed here on the way out.
    Text.append(Block, Block + BlockLength);
    GlobalFree(Block);
    return Out.Assign(Text.c_str()) ? S_OK : E_OUTOFMEMORY;
}

// The bytes of the base64 text after the marker.
HRESULT Decode(const std::u16string& Encoded, std::string& Out)
{
    std::string Narrow;
    for (char16_t C : Encoded) {
        // The test comes before the cast, which would otherwise cut a character such as 0x141 down
        // to 0x41, a valid base64 letter.
        if (C > 0x7F)
            return E_FAIL;
        Narrow += (char)C;
    }
    BYTE* Block = NULL;
    DWORD Length = 0;
    HRESULT Hr = Base64_DecodeGlobal(Narrow.data(), (DWORD)Narrow.size(), &Block, &Length);
    if (FAILED(Hr))
        return Hr;
    Out.assign((const char*)Block, Length);
    GlobalFree(Block);
    return S_OK;
}

// "{%e}" as the stored form has it: six places and a three-digit exponent.
std::u16string RealText(double Number)
{
    char Buffer[64];
    snprintf(Buffer, sizeof Buffer, "%.6e", Number);
    std::string Text = Buffer;
    // The digits of the exponent start two places after the "e", behind its sign. For 1.5 the
    // buffer holds "1.500000e+00", so one zero is put in and the result is "{1.500000e+000}".
    size_t E = Text.find('e');
    if (E != std::string::npos && Text.size() - (E + 2) < 3)
        Text.insert(E + 2, 3 - (Text.size() - (E + 2)), '0');
    return u"{" + std::u16string(Text.begin(), Text.end()) + u"}";
}

std::u16string NumberText(LONG Number)
{
    char Buffer[32];
    snprintf(Buffer, sizeof Buffer, "{%d}", (int)Number);
    return std::u16string(Buffer, Buffer + strlen(Buffer));
}

// A decimal number at a fixed place of a stored date, read to its first
// non-digit.
int FieldAt(const std::u16string& Text, size_t At)
{
    int Value = 0;
    for (; At < Text.size() && Text[At] >= u'0' && Text[At] <= u'9'; At++)
        Value = Value * 10 + (Text[At] - u'0');
    return Value;
}

std::string Narrow(const std::u16string& Text)
{
    std::string Out;
    // A character outside ASCII becomes "?", at which the number parsers stop.
    for (char16_t C : Text)
        Out += C < 0x80 ? (char)C : '?';
    return Out;
}

// The text of an entry's value read back: numbers, dates or the text.
HRESULT Classified(const std::u16string& Text, VARIANT* Out)
{
    if (!Text.empty() && Text[0] == u'{') {
        std::string Number = Narrow(Text.substr(1));
        // The "e" alone tells a real from a whole number: "{1.500000e+000}" gives VT_R8 1.5 and
        // "{5}" gives VT_I4 5. The parsers stop at the closing brace. A value set as VT_I2 or
        // VT_BOOL thus comes back as VT_I4, and a VT_R4 as VT_R8.
        if (Text.find(u'e') != std::u16string::npos) {
            Out->vt = VT_R8;
            Out->dblVal = strtod(Number.c_str(), NULL);
        } else {
            Out->vt = VT_I4;
            Out->lVal = (LONG)strtol(Number.c_str(), NULL, 10);
        }
        return S_OK;
    }
    if (!Text.empty() && Text[0] == u'#') {
        size_t Last = Text.rfind(u'#');
        std::u16string Date = Last > 0 ? Text.substr(1, Last - 1) : Text.substr(1);
        // A shorter text is no date; it reads as none (0).
        Out->vt = VT_DATE;
        Out->date = 0;
        // In "2024-01-05T10:20:30Z" the fields start at 0, 5, 8, 11, 14 and 17, so 18 characters
        // are the least that reach the seconds.
        if (Date.size() >= 18) {
            SYSTEMTIME St = {};
            St.wYear = (WORD)FieldAt(Date, 0), St.wMonth = (WORD)FieldAt(Date, 5), St.wDay = (WORD)FieldAt(Date, 8);
            St.wHour = (WORD)FieldAt(Date, 11), St.wMinute = (WORD)FieldAt(Date, 14);
            St.wSecond = (WORD)FieldAt(Date, 17);
            if (!SystemTimeToVariantTime(&St, &Out->date))
                Out->date = 0;
        }
        return S_OK;
    }
    Out->bstrVal = SysAllocStringLen(Text.data(), (UINT)Text.size());
    if (Out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    // The type is set only once the string exists, so when memory runs out the caller's VARIANT
    // still counts as empty.
    Out->vt = VT_BSTR;
    return S_OK;
}

HRESULT StreamValue(IUnknown* Object, WString& Out)
{
    LvComPtr<IStream> Stream;
    LV_RETURN_HR_IF(E_INVALIDARG, Object == NULL || FAILED(Object->QueryInterface(IID_IStream, Stream.PutVoid())));
    STATSTG Stat = {};
    HRESULT Hr = Stream->Stat(&Stat, STATFLAG_NONAME);
    LARGE_INTEGER Start = {};
    // The size is 64 bits wide, but the read and the encoder take 32-bit lengths, so a larger
    // stream is refused before any buffer is made.
    if (SUCCEEDED(Hr) && Stat.cbSize.QuadPart > 0x7FFFFFFF)
        Hr = E_FAIL;
    // The whole stream is stored, wherever the caller had left its position. The position is not
    // put back afterwards.
    if (SUCCEEDED(Hr))
        Hr = Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    std::string Bytes(SUCCEEDED(Hr) ? (size_t)Stat.cbSize.QuadPart : 0, '\0');
    ULONG Read = 0;
    if (SUCCEEDED(Hr) && !Bytes.empty())
        Hr = Stream->Read(Bytes.data(), (ULONG)Bytes.size(), &Read);
    if (SUCCEEDED(Hr) && Read != Bytes.size())
        Hr = E_FAIL;
    if (SUCCEEDED(Hr))
        Hr = Encode((const BYTE*)Bytes.data(), (DWORD)Bytes.size(), EncodedBin, Out);
    // Whatever failed after the IStream was obtained reaches the caller as E_FAIL, lack of memory
    // included.
    return FAILED(Hr) ? E_FAIL : S_OK;
}

HRESULT StreamOf(const std::string& Bytes, VARIANT* Out)
{
    LvComPtr<IStream> Stream;
    // TRUE ties the memory block to the stream, so it is freed with the stream's last reference.
    HRESULT Hr = CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
    LV_RETURN_HR_IF(E_FAIL, FAILED(Hr));
    ULONG Written = 0;
    if (!Bytes.empty())
        Hr = Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written);
    LARGE_INTEGER Start = {};
    if (SUCCEEDED(Hr) && Written == Bytes.size())
        Hr = Stream->Commit(0);
    else
        Hr = E_FAIL;
    // Writing left the position at the end; without this seek a reader would get no bytes.
    if (SUCCEEDED(Hr))
        Hr = Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    LV_RETURN_HR_IF(E_FAIL, FAILED(Hr));
    Out->vt = VT_UNKNOWN;
    // The stream's reference passes to the VARIANT, and the caller's VariantClear releases it.
    Out->punkVal = Stream.Detach();
    return S_OK;
}
}

// ---- ClientProp ----

void ClientProp::Classify()
{
    // A caller that already said how the name is stored is obeyed, and the name is not looked at.
    if (m_flags & (ClientPropBare | ClientPropPrefixed))
        return;
    const WCHAR* Name = m_name.GetText() != NULL ? m_name.GetText() : u"";
    bool Bare = std::char_traits<char16_t>::compare(Name, OutlookProp, OutlookPropLength) == 0 &&
                std::char_traits<char16_t>::length(Name) >= OutlookPropLength;
    for (const WCHAR* Known : ClientPropKnownNames)
        Bare = Bare || std::u16string(Name) == Known;
    // Names that begin with OutlookProp or stand in the table are bare. The others get the LVC3_
    // prefix when AppendTo writes them.
    m_flags |= Bare ? ClientPropBare : ClientPropPrefixed;
}

// Turns the value into the text kept between the brackets of an entry: numbers in braces, dates
// between "#" signs, strings as they are or in base64, streams in base64. The member is assigned
// only after the conversion, so a value that cannot be converted leaves the old one in place.
HRESULT ClientProp::SetValue(const VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    std::u16string Text;
    DWORD Encoded = 0;
    switch (value->vt) {
    case VT_EMPTY:
        // The entry stays in the list, but JoinEntries passes over entries without a value, so it
        // drops out of the stored text.
        m_value.Clear();
        return S_OK;
    case VT_I2:
        Text = NumberText(value->iVal);
        break;
    case VT_I4:
        Text = NumberText(value->lVal);
        break;
    case VT_BOOL:
        // VARIANT_TRUE is -1 but is stored as "{1}".
        Text = NumberText(value->boolVal != 0 ? 1 : 0);
        break;
    case VT_R4:
        Text = RealText(value->fltVal);
        break;
    case VT_R8:
        Text = RealText(value->dblVal);
        break;
    case VT_DATE: {
        SYSTEMTIME St;
        if (!VariantTimeToSystemTime(value->date, &St))
            return E_INVALIDARG;
        char Buffer[40];
        // Each part has a fixed width, which Classified relies on when it reads the parts by their
        // place.
        snprintf(Buffer, sizeof Buffer, "#%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ#", St.wYear, St.wMonth, St.wDay, St.wHour,
                 St.wMinute, St.wSecond);
        Text.assign(Buffer, Buffer + strlen(Buffer));
        break;
    }
    case VT_BSTR:
    case VT_BYREF | VT_BSTR: {
        // A NULL string, direct or by reference, counts as empty text; SysStringLen gives 0 for
        // it.
        BSTR Source = value->vt == VT_BSTR ? value->bstrVal : value->pbstrVal != NULL ? *value->pbstrVal : NULL;
        Text.assign(Source != NULL ? Source : u"", SysStringLen(Source));
        if (Text.find_first_of(Reserved) == std::u16string::npos)
            break;
        std::string Bytes;
        for (char16_t C : Text) {
            // Each character becomes one byte, so text beyond 0xFF has no encoded form and is
            // refused. "a(b)" gives the bytes 61 28 62 29, in base64 YShiKQ==.
            if (C > 0xFF)
                return E_INVALIDARG;
            Bytes += (char)C;
        }
        WString Stored;
        HRESULT Hr = Encode((const BYTE*)Bytes.data(), (DWORD)Bytes.size(), EncodedValue, Stored);
        if (FAILED(Hr))
            return Hr;
        Text = TextOf(Stored);
        Encoded = ClientPropEncoded;
        break;
    }
    case VT_UNKNOWN: {
        WString Stored;
        HRESULT Hr = StreamValue(value->punkVal, Stored);
        if (FAILED(Hr))
            return Hr;
        Text = TextOf(Stored);
        Encoded = ClientPropEncoded;
        break;
    }
    default:
        return E_INVALIDARG;
    }
    if (!m_value.Assign(Text.c_str()))
        return E_OUTOFMEMORY;
    // Only the encoded bit follows the new value; the bits that say bare or prefixed belong to the
    // name and stay.
    m_flags = (m_flags & ~ClientPropEncoded) | Encoded;
    return S_OK;
}

HRESULT ClientProp::GetValue(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    // The type on entry only asks for a form; the VARIANT holds nothing yet.
    bool WantStream = value->vt == VT_UNKNOWN;
    VariantInit(value);
    std::u16string Stored = TextOf(m_value);
    if (Stored.empty())
        return S_FALSE;
    std::string Bytes;
    if (WantStream) {
        // The caller asked for a stream, so only a value stored with the EncodedBin marker will
        // do; 11 is the length of that marker. Asked for in any other way, such a value comes back
        // as its stored text, marker included.
        size_t At = Stored.find(EncodedBin);
        if (At == std::u16string::npos || FAILED(Decode(Stored.substr(At + 11), Bytes)))
            return E_FAIL;
        return StreamOf(Bytes, value);
    }
    size_t At = Stored.find(EncodedValue);
    std::u16string Text = Stored;
    if (At != std::u16string::npos) {
        if (FAILED(Decode(Stored.substr(At + 13), Bytes)))
            return E_FAIL;
        Text.clear();
        // The cast to BYTE keeps a byte such as 0xE9 from being widened with its sign to 0xFFE9.
        for (char Byte : Bytes)
            Text += (char16_t)(BYTE)Byte;
        m_flags |= ClientPropEncoded;
    } else {
        m_flags &= ~ClientPropEncoded;
    }
    return Classified(Text, value);
}

int ClientProp::GetTextLength() const
{
    if (m_name.IsEmpty())
        return -1;
    // The 8 more than covers the separator and the brackets, which take 4, so the result is an
    // upper bound. A prefixed name "a" with the value "{5}" counts 17, while ", LVC3_a({5})" has
    // 13 characters.
    return m_name.GetLength() + ((m_flags & ClientPropBare) ? 0 : (int)PrefixLength) + m_value.GetLength() + 8;
}

HRESULT ClientProp::AppendTo(WString& text, int& count) const
{
    if (m_name.IsEmpty())
        return E_INVALIDARG;
    // The count has to be the number of entries already in the text, since it decides whether a
    // separator goes first. It rises only after the append succeeded.
    std::u16string Entry = count != 0 ? u", " : u"";
    if (!(m_flags & ClientPropBare))
        Entry += Prefix;
    Entry += TextOf(m_name) + u"(" + TextOf(m_value) + u")";
    if (!text.Append(Entry.c_str()))
        return E_OUTOFMEMORY;
    count++;
    return S_OK;
}

// ---- ClientProps ----

ClientProps::ClientProps(CItemObj* item)
    : m_source(0), m_leftOut(0), m_item(item), m_serverVersion(GetServerVersion(item)),
      m_usesClientData(m_serverVersion >= ClientDataVersion)
{
}

int ClientProps::ReadStoredText(WString& text)
{
    // On servers that use client data a failed read falls through to the keywords. m_source notes
    // where the text came from, and ClearStoredText later uses it to decide whether the keywords
    // need stripping.
    if (m_usesClientData && GetStringProp(m_item, ClientDataId, text) == 0) {
        m_source = 2;
        return 0;
    }
    if (GetStringProp(m_item, KeywordsId, text) == 0) {
        m_source = 1;
        return 0;
    }
    return 1;
}

void ClientProps::AddEntry(const WCHAR* name, int nameLength, const WCHAR* value, int valueLength, DWORD flags)
{
    ClientProp* Entry = new ClientProp;
    // The flags come from the caller, and Classify is not run here. An entry that cannot be filled
    // or added is deleted, and the caller is not told.
    Entry->m_flags = flags;
    if (!Entry->m_name.AssignCount(name, nameLength) || !Entry->m_value.AssignCount(value, valueLength) ||
        FAILED(m_entries.Add(Entry)))
        delete Entry;
}

// Goes through the whole text three times: for the known names, for OutlookProp names and for
// prefixed names. Text that fits none of them, such as a user's own keywords, is passed over.
// Entries are added without a look at those already held, so a second call would double them.
HRESULT ClientProps::Parse()
{
    WString Stored;
    if (ReadStoredText(Stored) != 0 || Stored.IsEmpty())
        return S_FALSE;
    std::u16string Text = TextOf(Stored);
    Span S;
    for (const WCHAR* Name : ClientPropKnownNames) {
        for (size_t At = 0; NextKnown(Text, Name, At, S); At = S.End)
            AddEntry(Name, (int)std::char_traits<char16_t>::length(Name), &Text[S.ValueStart],
                     (int)(S.ValueEnd - S.ValueStart), ClientPropBare);
    }
    for (size_t At = 0; NextMarked(Text, OutlookProp, At, S); At = S.End) {
        // For "OutlookPropX(1)" ValueStart is 13, so one character is taken from place 11: "X".
        std::u16string Suffix = Text.substr(S.Start + OutlookPropLength, S.ValueStart - 1 - (S.Start + OutlookPropLength));
        if (IsOutlookSuffix(Suffix))
            AddEntry(&Text[S.Start], (int)(OutlookPropLength + Suffix.size()), &Text[S.ValueStart],
                     (int)(S.ValueEnd - S.ValueStart), ClientPropBare);
    }
    for (size_t At = 0; NextMarked(Text, Prefix, At, S); At = S.End) {
        // "LVC3_ab(1)" gives 8 - 1 - 5 = 2. A prefix with the bracket right behind it gives 0 and
        // makes no entry.
        int NameLength = (int)(S.ValueStart - 1 - (S.Start + PrefixLength));
        if (NameLength > 0)
            AddEntry(&Text[S.Start + PrefixLength], NameLength, &Text[S.ValueStart], (int)(S.ValueEnd - S.ValueStart),
                     ClientPropPrefixed);
    }
    return S_OK;
}

HRESULT ClientProps::JoinEntries(WString& text, int& written)
{
    written = 0;
    m_leftOut = 0;
    for (int i = 0; i < m_entries.GetCapacity(); i++) {
        ClientProp* Entry;
        if (m_entries.GetAt(i, &Entry) != S_OK || Entry->m_value.IsEmpty())
            continue;
        // An entry that might not fit is left out and counted, and the loop goes on, so a shorter
        // one after it can still get in. The limit holds for client data only, not for the
        // keywords.
        if (m_usesClientData && text.GetLength() + Entry->GetTextLength() >= ClientDataRoom) {
            m_leftOut++;
            continue;
        }
        HRESULT Hr = Entry->AppendTo(text, written);
        // Only lack of memory ends the join; an entry without a name is refused by AppendTo and
        // simply passed over.
        if (Hr == E_OUTOFMEMORY)
            return Hr;
    }
    return S_OK;
}

HRESULT ClientProps::Serialize()
{
    WString Text;
    int Written;
    HRESULT Hr = JoinEntries(Text, Written);
    if (FAILED(Hr))
        return Hr;
    if (m_usesClientData) {
        if (Text.IsEmpty())
            return PutStringProp(m_item, u"", ClientDataId);
        if (Text.GetLength() >= ClientDataRoom)
            return E_FAIL;
        // The old text is cleared only after the new one has been built and its length checked, so
        // a failure before this point leaves the stored text as it was.
        ClearStoredText();
        return PutStringProp(m_item, Text.GetText(), ClientDataId);
    }
    ClearStoredText();
    WString Keywords;
    // The keywords are read after the strip, so just what is not ours is left in them and goes
    // behind the new entries. Read before it, the old entries would be written a second time.
    GetStringProp(m_item, KeywordsId, Keywords);
    if (!Text.IsEmpty() && !Keywords.IsEmpty()) {
        if (!Text.Append(u", ") || !Text.Append(Keywords.GetText()))
            return E_OUTOFMEMORY;
    } else if (Text.IsEmpty() && !Text.Assign(Keywords.GetText() != NULL ? Keywords.GetText() : u"")) {
        return E_OUTOFMEMORY;
    }
    return PutStringProp(m_item, Text.GetText() != NULL ? Text.GetText() : u"", KeywordsId);
}

HRESULT ClientProps::ClearStoredText()
{
    if (!m_usesClientData)
        return StripFromKeywords();
    // Entries that Parse found in the keywords are taken out there, as they now move to the client
    // data. This depends on Parse having run on the same object, since m_source starts as 0.
    if (m_source == 1)
        StripFromKeywords();
    ClearClientData();
    return S_OK;
}

void ClientProps::ClearClientData() { PutStringProp(m_item, u"", ClientDataId); }

HRESULT ClientProps::StripFromKeywords()
{
    WString Keywords;
    if (GetStringProp(m_item, KeywordsId, Keywords) != 0)
        return S_OK;
    std::u16string Text = TextOf(Keywords);
    Span S;
    for (const WCHAR* Name : ClientPropKnownNames) {
        // Cut pulls the rest of the text up to S.Start, so the search goes on from there; going on
        // from S.End would pass over entries.
        for (size_t At = 0; NextKnown(Text, Name, At, S); At = S.Start)
            Cut(Text, S);
    }
    for (const char16_t* Marker : {OutlookProp, Prefix}) {
        // The same holds here: after a cut the next entry may begin exactly at S.Start.
        for (size_t At = 0; NextMarked(Text, Marker, At, S); At = S.Start)
            Cut(Text, S);
    }
    return PutStringProp(m_item, Text.c_str(), KeywordsId);
}

HRESULT ClientProps::MergeInto(ClientProps& other)
{
    if (m_entries.GetCapacity() == 0)
        return S_FALSE;
    for (int i = 0; i < m_entries.GetCapacity(); i++) {
        ClientProp* Entry;
        // An entry without a value is not carried over, so it cannot blank the other list's value
        // of that name.
        if (m_entries.GetAt(i, &Entry) == S_OK && !Entry->m_value.IsEmpty())
            other.MergeEntry(*Entry);
    }
    return S_OK;
}

void ClientProps::MergeEntry(const ClientProp& entry)
{
    ClientProp* Same;
    // The incoming entry wins: value and flags of an entry with the same name are both replaced.
    // Otherwise a new entry is added.
    if (Find(entry.m_name.GetText(), &Same) >= 0) {
        Same->m_value.Assign(entry.m_value.GetText());
        Same->m_flags = entry.m_flags;
        return;
    }
    AddEntry(entry.m_name.GetText(), entry.m_name.GetLength(), entry.m_value.GetText(), entry.m_value.GetLength(),
             entry.m_flags);
}

HRESULT ClientProps::GetText(BSTR* text)
{
    WString Joined;
    int Written;
    // This is the same join Serialize uses, so with client data the entries that do not fit are
    // missing here too.
    HRESULT Hr = JoinEntries(Joined, Written);
    if (FAILED(Hr))
        return Hr;
    // Without a written entry the caller's pointer is left untouched. Otherwise the string is the
    // caller's to free.
    if (Written == 0)
        return S_FALSE;
    BSTR Out = SysAllocString(Joined.GetText());
    if (Out == NULL)
        return E_OUTOFMEMORY;
    *text = Out;
    return S_OK;
}

int ClientProps::Find(const WCHAR* name, ClientProp** entry)
{
    std::u16string Wanted = name != NULL ? name : u"";
    for (int i = 0; i < m_entries.GetCapacity(); i++) {
        ClientProp* Entry;
        // The comparison is exact, case included, and the first match wins. A NULL name is looked
        // for as the empty name.
        if (m_entries.GetAt(i, &Entry) == S_OK && TextOf(Entry->m_name) == Wanted) {
            if (entry != NULL)
                *entry = Entry;
            return i;
        }
    }
    return -1;
}

int ClientProps::NextEntry(ClientProp** entry, int* position)
{
    // The caller starts with position 0 and passes it back unchanged. A position equal to the
    // capacity is allowed, so the call after the last entry gives ERROR_NO_MORE_ITEMS and not 1.
    if (*position < 0 || *position > m_entries.GetCapacity())
        return 1;
    for (int i = *position; i < m_entries.GetCapacity(); i++) {
        if (m_entries.GetAt(i, entry) == S_OK) {
            *position = i + 1;
            return 0;
        }
    }
    *position = m_entries.GetCapacity();
    return ERROR_NO_MORE_ITEMS;
}

int ClientProps::Set(const WCHAR* name, DWORD flags, BOOL reuse, ClientProp** entry)
{
    ClientProp* Entry;
    // Without reuse a second entry of the same name can arise. With it, an entry that is found
    // keeps its flags and loses only its value; the flags argument counts for new entries alone.
    int Index = reuse ? Find(name, &Entry) : -1;
    if (Index >= 0) {
        Entry->m_value.Clear();
    } else {
        Entry = new ClientProp;
        Entry->m_flags = flags;
        if (!Entry->m_name.Assign(name) || FAILED(m_entries.Add(Entry, &Index))) {
            delete Entry;
            return -1;
        }
        // Classify reads the name, so it can run only once the name is assigned.
        Entry->Classify();
    }
    if (entry != NULL)
        *entry = Entry;
    return Index;
}

std::vector<std::u16string> ClientProps::Names() const
{
    std::vector<std::u16string> Found;
    for (int i = 0; i < m_entries.GetCapacity(); i++) {
        ClientProp* Entry;
        // Entries without a name are left out, while a name held twice is listed twice.
        if (m_entries.GetAt(i, &Entry) == S_OK && !TextOf(Entry->m_name).empty())
            Found.push_back(TextOf(Entry->m_name));
    }
    return Found;
}

int ClientProps::Remove(const WCHAR* name)
{
    int Removed = 0;
    std::u16string Wanted = name != NULL ? name : u"";
    for (int i = 0; i < m_entries.GetCapacity(); i++) {
        ClientProp* Entry;
        if (m_entries.GetAt(i, &Entry) == S_OK && TextOf(Entry->m_name) == Wanted && m_entries.RemoveAt(i) == S_OK)
            Removed++;
    }
    // The result is the number of entries taken out, 0 when the name is not held.
    return Removed;
}

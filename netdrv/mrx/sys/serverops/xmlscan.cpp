// Plain substring searches over the reply text without copying it; only the
// upper-case form of a pattern is copied, once, into the tag buffer. A
// listing reply runs to megabytes and each of its responses is searched for
// a dozen properties, so a plain search is the C library's substring search
// (memmem), and a response searched for all its properties is indexed
// first, so that each search visits only the places of its own tag.
#include "xmlscan.h"

#include "direntry.h"
#include "objhandle.h"
#include "pool.h"
#include "textutil.h"

#include <cstring>

// One for each "<" of the text, whatever follows it, so close tags and CDATA openings have places
// too. Places stand in text order and are linked by their position in the array.
struct PlvXmlTagPlace {
    ULONG Offset;       // of the "<" in the indexed text
    ULONG Hash;         // of the name after it
    LONG Next;          // the next place of the same bucket, -1 at the last
};

namespace {

constexpr char CdataOpen[] = "<![CDATA[";
constexpr ULONG CdataOpenLength = sizeof CdataOpen - 1;
constexpr char CdataClose[] = "]]>";
constexpr ULONG CdataCloseLength = sizeof CdataClose - 1;

struct TagBuffer {
    CHAR Text[PLV_XML_TAG_BUFFER];
    ULONG Length;
};

// Prefix, Name and Suffix into the buffer; FALSE when they do not fit.
// Copied byte by byte in one pass: a listing builds a few tags per property
// of each response.
BOOLEAN BuildTag(TagBuffer* Tag, PCSTR Prefix, PCSTR Name, PCSTR Suffix)
{
    // Cleared first, so a tag that can't be built is left empty instead of cut short.
    Tag->Length = 0;
    Tag->Text[0] = 0;
    if (Name == NULL || *Name == 0)
        return FALSE;
    ULONG Length = 0;
    const PCSTR Parts[] = {Prefix, Name, Suffix};
    for (PCSTR Part : Parts) {
        for (PCSTR At = Part; *At != 0; At++) {
            // The one byte added keeps room for the terminator, so a tag has at most
            // PLV_XML_TAG_BUFFER - 1 characters.
            if (Length + 1 >= PLV_XML_TAG_BUFFER) {
                Tag->Text[0] = 0;
                return FALSE;
            }
            Tag->Text[Length++] = *At;
        }
    }
    Tag->Text[Length] = 0;
    Tag->Length = Length;
    return TRUE;
}

// The first start of Pattern in [From, To): the C library's substring
// search, which skips along the text faster than a compare at every
// occurrence of the pattern's first byte ("<" begins every tag).
PCSTR FindBytes(PCSTR From, PCSTR To, PCSTR Pattern, ULONG Length)
{
    // A NULL pointer, a reversed range, an empty pattern or a range shorter than the pattern all
    // count as "not found". The order of the ends is tested before the difference is cast to an
    // unsigned size.
    if (From == NULL || To == NULL || Length == 0 || To < From || (SIZE_T)(To - From) < Length)
        return NULL;
    return (PCSTR)memmem(From, (SIZE_T)(To - From), Pattern, Length);
}

PCSTR FindChar(PCSTR From, PCSTR To, CHAR C)
{
    if (From == NULL || To == NULL || To <= From)
        return NULL;
    return (PCSTR)memchr(From, C, (SIZE_T)(To - From));
}

BOOLEAN StartsWith(PCSTR At, PCSTR End, PCSTR Pattern, ULONG Length)
{
    // RtlCompareMemory returns how many leading bytes agree, so equality with Length means a full
    // match.
    return At != NULL && End >= At && (SIZE_T)(End - At) >= Length && RtlCompareMemory(At, Pattern, Length) == Length;
}

// A place's name ends at the first ">", "/", "<" or blank after the "<" and
// an optional "/". A tag pattern always ends in one of them, so wherever the
// pattern occurs the text's name there is the pattern's own.
constexpr bool IsNameEnd(unsigned C) { return C == '>' || C == '/' || C == '<' || C <= ' '; }

// One look-up per byte: the index hashes every name of a reply.
struct NameEnds {
    bool At[256];
    constexpr NameEnds() : At()
    {
        for (unsigned C = 0; C < 256; C++)
            At[C] = IsNameEnd(C);
    }
};
constexpr NameEnds NameEndTable;

// The cast keeps bytes above 127 from becoming negative indexes where CHAR is signed.
BOOLEAN EndsName(CHAR C) { return NameEndTable.At[(UCHAR)C]; }

ULONG NameHash(PCSTR Open, PCSTR End)
{
    // Used for the text and for patterns alike, and both must give the same value for the same
    // name. The slash of a close tag is hashed as well, which tells opening and closing tags
    // apart, whereas the forms of "owner" followed by ">", "/" or a blank share one hash.
    ULONG Hash = 2166136261u;
    PCSTR At = Open + 1;
    if (At < End && *At == '/')
        Hash = (Hash ^ (UCHAR)*At++) * 16777619u;
    for (; At < End && !EndsName(*At); At++)
        Hash = (Hash ^ (UCHAR)*At) * 16777619u;
    return Hash;
}

BOOLEAN Covers(const PlvXmlTagIndex* Index, PCSTR From, PCSTR To)
{
    // An index that could not be built has a NULL Text and covers nothing, which sends its callers
    // to the plain search.
    return Index != NULL && Index->Text != NULL && From != NULL && To != NULL && Index->Text <= From && From <= To &&
           To <= Index->End;
}

// The first start of the tag Pattern in [From, To) of the indexed text.
PCSTR FindIndexed(const PlvXmlTagIndex* Index, PCSTR From, PCSTR To, PCSTR Pattern, ULONG Length)
{
    // With no places there is no Heads array to read.
    if (Index->Count == 0 || (SIZE_T)(To - From) < Length)
        return NULL;
    ULONG Hash = NameHash(Pattern, Pattern + Length);
    // The last start at which the pattern still fits: 7 bytes in a range of 20 may start no later
    // than offset 13. It also keeps the memcmp below inside the range.
    PCSTR Last = To - Length;
    // Buckets is a power of two, so the mask picks a bucket without a division. Different names
    // can share one, which is why the hash and then the bytes are compared.
    for (LONG I = Index->Heads[Hash & (Index->Buckets - 1)]; I >= 0; I = Index->Places[I].Next) {
        PCSTR At = Index->Text + Index->Places[I].Offset;
        // A chain runs in text order, so once one place lies too far on, those after it do too.
        if (At > Last)
            return NULL;
        if (At >= From && Index->Places[I].Hash == Hash && memcmp(At, Pattern, Length) == 0)
            return At;
    }
    return NULL;
}

// PlvXml_FindText through the index where it covers the range.
PCSTR FindTextIn(const PlvXmlTagIndex* Index, PCSTR Pattern, PCSTR Text, PCSTR End)
{
    ULONG Length = Pattern != NULL ? Str_Length(Pattern) : 0;
    // The index knows only the places of "<". Other patterns, patterns too long for the buffer and
    // ranges outside the indexed text take the plain search.
    if (Length == 0 || Length >= PLV_XML_TAG_BUFFER || Pattern[0] != '<' || !Covers(Index, Text, End))
        return PlvXml_FindText(Pattern, Text, End);
    PCSTR Found = FindIndexed(Index, Text, End, Pattern, Length);
    if (Found != NULL)
        return Found;
    CHAR Upper[PLV_XML_TAG_BUFFER];
    RtlCopyMemory(Upper, Pattern, Length + 1);
    Str_UpperN(Upper, Length);
    // Tried only after the pattern as written was not found in the whole range, and skipped when
    // upper-casing changes nothing. This order has to match PlvXml_FindText, so that the answer is
    // the same with and without an index.
    return memcmp(Upper, Pattern, Length) != 0 ? FindIndexed(Index, Text, End, Upper, Length) : NULL;
}

PCSTR FindTag(const PlvXmlTagIndex* Index, const TagBuffer& Tag, PCSTR From, PCSTR To)
{
    return FindTextIn(Index, Tag.Text, From, To);
}

// Content start to close tag: the value, with a CDATA wrapper removed.
void SetValue(PCSTR Content, PCSTR Close, BOOLEAN Cdata, PlvXmlElement* Element)
{
    Element->ValueStart = Cdata ? Content + CdataOpenLength : Content;
    Element->ValueEnd = Close;
    if (!Cdata)
        return;
    // The "]]>" before the close tag is cut off: the last "]" and the one
    // before it.
    for (PCSTR At = Close - 1; At > Element->ValueStart; At--) {
        if (*At != ']')
            continue;
        // For the text "ab]]>" before the close tag, the scan passes ">" at 4, meets "]" at 3 and
        // another at 2, and ends the value at 2, leaving "ab". Blanks between the section's end
        // and the close tag do no harm. Without a pair of brackets the value runs up to the close
        // tag.
        if (At - 1 >= Element->ValueStart && At[-1] == ']')
            Element->ValueEnd = At - 1;
        break;
    }
}

ULONG FindElement(const PlvXmlTagIndex* Index, const TagBuffer& Open, PCSTR Name, PCSTR Text, PCSTR End,
                  BOOLEAN WithAttributes, PlvXmlElement* Element)
{
    TagBuffer Close;
    PCSTR Start = FindTag(Index, Open, Text, End);
    if (Start == NULL || !BuildTag(&Close, "</", Name, ">"))
        return 0;
    PCSTR Content = Start + Open.Length;
    // Open ends at the blank after the name here, so the content starts behind the ">" that ends
    // the attributes.
    if (WithAttributes) {
        PCSTR TagEnd = FindChar(Content, End, '>');
        if (TagEnd == NULL)
            return 0;
        Content = TagEnd + 1;
    }
    // The wrapper is recognised only directly after the opening tag; with a blank before it, it
    // stays part of the value.
    BOOLEAN Cdata = StartsWith(Content, End, CdataOpen, CdataOpenLength);
    PCSTR ValueStart = Cdata ? Content + CdataOpenLength : Content;
    // The first close tag found ends the element, so nested elements of the same name are not
    // paired up.
    PCSTR CloseTag = FindTag(Index, Close, ValueStart, End);
    if (CloseTag == NULL)
        return 0;
    // Element is written only after both tags were found; on 0 it keeps what it held.
    Element->Start = Start;
    Element->After = CloseTag + Close.Length;
    Element->CloseTag = CloseTag;
    SetValue(Content, CloseTag, Cdata, Element);
    return 1;
}

ULONG ParseLimited(PCSTR From, PCSTR To, ULONG Limit, ULONGLONG* Magnitude, BOOLEAN* Negative)
{
    *Magnitude = 0;
    *Negative = FALSE;
    // Limit is exclusive and counts the blanks and the sign as well as the digits.
    if (From == NULL || To == NULL || To <= From || (SIZE_T)(To - From) >= Limit)
        return 0;
    PCSTR At = From;
    while (At < To && (*At == ' ' || *At == '\t' || *At == '\r' || *At == '\n'))
        At++;
    if (At < To && *At == '-') {
        *Negative = TRUE;
        At++;
    }
    // Stops at the first other character, so "12 KB" gives 12. Text without leading digits gives 0
    // and still counts as parsed.
    for (; At < To && *At >= '0' && *At <= '9'; At++)
        *Magnitude = *Magnitude * 10 + (ULONG)(*At - '0');
    return 1;
}

}

void PlvXmlTagIndex_Build(PlvXmlTagIndex* Index, PCSTR Text, PCSTR End)
{
    // An earlier index must be freed before this, since its arrays are forgotten here. If the
    // function returns early, the zeroed index makes look-ups use the plain search.
    RtlZeroMemory(Index, sizeof *Index);
    // The bound lets places be numbered by LONG, with -1 free to end a chain.
    if (Text == NULL || End == NULL || End < Text || (SIZE_T)(End - Text) > MAXLONG)
        return;
    // Two passes over the text: the count sizes the arrays, and the second pass fills them.
    ULONG Count = 0;
    for (PCSTR At = Text; (At = FindChar(At, End, '<')) != NULL; At++)
        Count++;
    ULONG Buckets = 16;
    // At least twice as many buckets as places keeps the chains short, and doubling keeps the
    // power of two that the mask needs. For 100 places, 16 grows to 256.
    while (Buckets < Count * 2)
        Buckets *= 2;
    if (Count != 0) {
        Index->Places = (PlvXmlTagPlace*)Pool_Alloc(Count * sizeof(PlvXmlTagPlace), PLV_TAG_MISC);
        Index->Heads = (LONG*)Pool_Alloc(Buckets * sizeof(LONG), PLV_TAG_MISC);
        if (Index->Places == NULL || Index->Heads == NULL) {
            PlvXmlTagIndex_Free(Index);
            return;
        }
        ULONG I = 0;
        for (PCSTR At = Text; (At = FindChar(At, End, '<')) != NULL; At++, I++)
            Index->Places[I] = {(ULONG)(At - Text), NameHash(At, End), -1};
        for (ULONG B = 0; B < Buckets; B++)
            Index->Heads[B] = -1;
        // Filled from the last place back, so that each bucket lists its
        // places in the order of the text.
        for (LONG P = (LONG)Count - 1; P >= 0; P--) {
            LONG* Head = &Index->Heads[Index->Places[P].Hash & (Buckets - 1)];
            Index->Places[P].Next = *Head;
            *Head = P;
        }
    }
    // Set last, because Text marks the index as usable. The text is not copied, so it has to stay
    // in place and unchanged as long as the index is used. A text without "<" gets a valid index
    // that answers at once.
    Index->Text = Text;
    Index->End = End;
    Index->Count = Count;
    Index->Buckets = Buckets;
}

void PlvXmlTagIndex_Free(PlvXmlTagIndex* Index)
{
    if (Index->Places != NULL)
        Pool_Free(Index->Places);
    if (Index->Heads != NULL)
        Pool_Free(Index->Heads);
    // Zeroed, so freeing again does nothing and later look-ups fall back to the plain search.
    RtlZeroMemory(Index, sizeof *Index);
}

PCSTR PlvXml_FindText(PCSTR Pattern, PCSTR Text, PCSTR End)
{
    ULONG Length = Pattern != NULL ? Str_Length(Pattern) : 0;
    // An empty pattern is never found, and one too long for the buffer is searched as written
    // only.
    if (Length == 0 || Length >= PLV_XML_TAG_BUFFER)
        return FindBytes(Text, End, Pattern, Length);
    CHAR Upper[PLV_XML_TAG_BUFFER];
    RtlCopyMemory(Upper, Pattern, Length + 1);
    Str_UpperN(Upper, Length);
    if (memcmp(Upper, Pattern, Length) == 0)
        return FindBytes(Text, End, Pattern, Length);
    // The pattern as written wins even over an upper-case form standing earlier in the text; a
    // mixed-case form is not found at all.
    PCSTR Found = FindBytes(Text, End, Pattern, Length);
    return Found != NULL ? Found : FindBytes(Text, End, Upper, Length);
}

ULONG PlvXmlTagIndex_GetElementText(const PlvXmlTagIndex* Index, PCSTR Name, PCSTR Text, PCSTR End,
                                    PlvXmlElement* Element)
{
    TagBuffer Open;
    // The ">" belongs to the pattern, so an opening tag with attributes does not match.
    return BuildTag(&Open, "<", Name, ">") ? FindElement(Index, Open, Name, Text, End, FALSE, Element) : 0;
}

ULONG PlvXml_GetElementText(PCSTR Name, PCSTR Text, PCSTR End, PlvXmlElement* Element)
{
    return PlvXmlTagIndex_GetElementText(NULL, Name, Text, End, Element);
}

ULONG PlvXml_GetElementTextLvref(PCSTR Name, PCSTR Text, PCSTR End, PlvXmlElement* Element)
{
    TagBuffer Open;
    // The blank makes this the counterpart for tags with attributes; an opening tag without any
    // does not match.
    return BuildTag(&Open, "<", Name, " ") ? FindElement(NULL, Open, Name, Text, End, TRUE, Element) : 0;
}

BOOLEAN PlvXml_NextChildElement(PCSTR* Cursor, PCSTR End, PlvXmlChild* Child)
{
    // Yields the direct children one per call, since the cursor moves past the whole element
    // found. On FALSE the cursor stays put, but Child may hold details of a tag that was skipped.
    for (PCSTR From = *Cursor; From != NULL && From < End;) {
        PCSTR Open = FindChar(From, End, '<');
        PCSTR Close = Open != NULL ? FindChar(Open + 1, End, '>') : NULL;
        if (Close == NULL)
            return FALSE;
        PCSTR TagStart = Open + 1;
        PCSTR TagEnd = Close;
        // The length test keeps the look at the byte before ">" inside the tag when nothing stands
        // between the brackets.
        BOOLEAN Empty = TagEnd > TagStart && TagEnd[-1] == '/';
        if (Empty)
            TagEnd--;
        PCSTR NameEnd = TagStart;
        while (NameEnd < TagEnd && (UCHAR)*NameEnd > ' ')
            NameEnd++;
        ULONG NameLength = (ULONG)(NameEnd - TagStart);
        RtlZeroMemory(Child, sizeof *Child);
        // Tag and Name point into the text with counted lengths: nothing is copied or terminated,
        // so they last no longer than the text.
        Child->Tag.Buffer = Child->Name.Buffer = const_cast<PCHAR>(TagStart);
        Child->Tag.Length = Child->Tag.MaximumLength = (USHORT)(TagEnd - TagStart);
        Child->Name.Length = Child->Name.MaximumLength = (USHORT)NameLength;
        Child->Element.Start = Open;
        if (Empty) {
            Child->Element.After = Close + 1;
            // An empty element has a value of length zero just behind it, and its CloseTag stays
            // NULL from the zeroing above.
            Child->Element.ValueStart = Child->Element.ValueEnd = Close + 1;
            *Cursor = Close + 1;
            return TRUE;
        }
        // Blanks are passed over only to look for a CDATA section; a plain value keeps its leading
        // blanks, because ValueStart remains directly behind the tag.
        PCSTR Value = Close + 1;
        while (Value < End && (UCHAR)*Value < '!')
            Value++;
        PCSTR SearchFrom = Close + 1;
        PCSTR ValueStart = Close + 1;
        PCSTR CdataEnd = NULL;
        if (StartsWith(Value, End, CdataOpen, CdataOpenLength)) {
            ValueStart = Value + CdataOpenLength;
            // Sections that follow each other directly are one value split at
            // "]]>" (PlvXml_JoinCdata joins them).
            for (PCSTR Section = ValueStart; Section != NULL;) {
                PCSTR SectionEnd = FindBytes(Section, End, CdataClose, CdataCloseLength);
                if (SectionEnd == NULL)
                    break;
                CdataEnd = SectionEnd;
                // The close tag is sought behind the last section, so the same characters inside
                // CDATA text can't end the element.
                SearchFrom = CdataEnd + CdataCloseLength;
                Section = StartsWith(SearchFrom, End, CdataOpen, CdataOpenLength) ? SearchFrom + CdataOpenLength : NULL;
            }
        }
        CHAR CloseName[PLV_XML_TAG_BUFFER];
        TagBuffer CloseTag;
        PCSTR CloseAt = NULL;
        if (NameLength != 0 && NameLength < sizeof CloseName) {
            RtlCopyMemory(CloseName, TagStart, NameLength);
            CloseName[NameLength] = 0;
            if (BuildTag(&CloseTag, "</", CloseName, ">"))
                CloseAt = FindBytes(SearchFrom, End, CloseTag.Text, CloseTag.Length);
        }
        // A tag without a matching end, such as the XML declaration or a stray close tag, is
        // skipped and the search goes on at the next "<". Names that are empty or too long for the
        // buffer end up here too.
        if (CloseAt == NULL) {
            From = Close + 1;
            continue;
        }
        Child->Element.After = CloseAt + CloseTag.Length;
        Child->Element.CloseTag = CloseAt;
        Child->Element.ValueStart = ValueStart;
        // With several sections the value runs from the first one's text to the last one's end and
        // still contains the splits between them.
        Child->Element.ValueEnd = CdataEnd != NULL ? CdataEnd : CloseAt;
        *Cursor = Child->Element.After;
        return TRUE;
    }
    return FALSE;
}

ULONG PlvXml_FindEndTag(PCSTR Name, PCSTR From, PCSTR To, PCSTR* After)
{
    TagBuffer Close;
    PCSTR Found = BuildTag(&Close, "</", Name, ">") ? FindBytes(From, To, Close.Text, Close.Length) : NULL;
    if (Found == NULL)
        return 0;
    *After = Found + Close.Length;
    return 1;
}

ULONG PlvXml_GetAttributeValue(PCSTR Name, PCSTR Attribute, PCSTR From, PCSTR To, PCSTR* ValueStart,
                               PCSTR* ValueEnd)
{
    TagBuffer EmptyTag, Open, Equals;
    if (!BuildTag(&EmptyTag, "<", Name, "/>") || !BuildTag(&Open, "<", Name, " ") ||
        !BuildTag(&Equals, "", Attribute, "=\""))
        return 0;
    // An empty form of the element anywhere in the range settles it as having no attribute, even
    // if a tag with attributes follows.
    if (FindBytes(From, To, EmptyTag.Text, EmptyTag.Length) != NULL)
        return 0;
    PCSTR Tag = FindBytes(From, To, Open.Text, Open.Length);
    if (Tag == NULL)
        return 0;
    PCSTR TagEnd = FindChar(Tag, To, '>');
    // The search stays inside this one tag, as otherwise an attribute of a later element could be
    // returned.
    PCSTR Limit = TagEnd != NULL ? TagEnd : To;
    PCSTR Value = FindBytes(Tag + Open.Length, Limit, Equals.Text, Equals.Length);
    if (Value == NULL)
        return 0;
    Value += Equals.Length;
    PCSTR Quote = FindChar(Value, Limit, '"');
    if (Quote == NULL)
        return 0;
    *ValueStart = Value;
    *ValueEnd = Quote;
    return 1;
}

ULONG PlvXml_ParseHandle(PCSTR Name, PCSTR From, PCSTR To, PULONG Number)
{
    PCSTR Start, End;
    // The length test comes before the casts to USHORT below. Number is written only when the
    // look-up succeeds.
    if (!PlvXml_GetAttributeValue(Name, "handle", From, To, &Start, &End) || (ULONG)(End - Start) >= PLV_XML_HANDLE_MAX)
        return 0;
    ANSI_STRING Handle{(USHORT)(End - Start), (USHORT)(End - Start), const_cast<PCHAR>(Start)};
    PlvHandleNumber Record{};
    if (!HandleType_LookupCountedAnsi(&Handle, &Record))
        return 0;
    *Number = Record.ObjectNumber;
    return 1;
}

ULONG PlvXmlTagIndex_ParseLockDiscovery(const PlvXmlTagIndex* Index, PCSTR Text, PCSTR End, PULONG Number)
{
    PlvXmlElement Lock, Owner;
    // The owner is sought only within the lock's value and its reference only within the owner's,
    // so elements of the same names elsewhere in the item are not taken. The narrower range still
    // lies in the indexed text, so the index serves both steps.
    if (!PlvXmlTagIndex_GetElementText(Index, "lockdiscovery", Text, End, &Lock) ||
        !PlvXmlTagIndex_GetElementText(Index, "owner", Lock.ValueStart, Lock.ValueEnd, &Owner))
        return 0;
    return PlvXml_ParseHandle("lvref", Owner.ValueStart, Owner.ValueEnd, Number);
}

ULONG PlvXml_ParseLockDiscovery(PCSTR Text, PCSTR End, PULONG Number)
{
    return PlvXmlTagIndex_ParseLockDiscovery(NULL, Text, End, Number);
}

ULONG PlvXmlTagIndex_FindEmptyElement(const PlvXmlTagIndex* Index, PCSTR Name, PCSTR Text, PCSTR End, PCSTR* Start,
                                      PCSTR* ElementEnd)
{
    TagBuffer Tag;
    // Matches the compact form only; a blank before the slash makes a different text.
    PCSTR Found = BuildTag(&Tag, "<", Name, "/>") ? FindTag(Index, Tag, Text, End) : NULL;
    if (Found == NULL)
        return 0;
    *Start = Found;
    *ElementEnd = Found + Tag.Length;
    return 1;
}

ULONG PlvXml_FindEmptyElement(PCSTR Name, PCSTR Text, PCSTR End, PCSTR* Start, PCSTR* ElementEnd)
{
    return PlvXmlTagIndex_FindEmptyElement(NULL, Name, Text, End, Start, ElementEnd);
}

BOOLEAN PlvXml_ParseClientData(PCSTR Text, PCSTR End, PULONG Attributes)
{
    return PlvXmlTagIndex_ParseClientData(NULL, Text, End, Attributes);
}

BOOLEAN PlvXmlTagIndex_ParseClientData(const PlvXmlTagIndex* Index, PCSTR Text, PCSTR End, PULONG Attributes)
{
    PlvXmlElement Data;
    // Without the marker the attributes stay as the caller passed them. FALSE therefore means
    // either "no such data" or "not hidden".
    if (!PlvXmlTagIndex_GetElementText(Index, "client_data", Text, End, &Data) ||
        FindBytes(Data.ValueStart, Data.ValueEnd, "W32FA", 5) == NULL)
        return FALSE;
    static const char System[] = "W32FASystem(1)";
    static const char Hidden[] = "W32FAHidden(1)";
    // The two bits are set and cleared together.
    constexpr ULONG HiddenBits = FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA;
    // The "(1)" is part of the text sought, so any other value in the brackets clears the bit just
    // as a missing entry does.
    if (FindBytes(Data.ValueStart, Data.ValueEnd, System, sizeof System - 1) != NULL)
        *Attributes |= FILE_ATTRIBUTE_SYSTEM;
    else
        *Attributes &= ~FILE_ATTRIBUTE_SYSTEM;
    BOOLEAN IsHidden = FindBytes(Data.ValueStart, Data.ValueEnd, Hidden, sizeof Hidden - 1) != NULL;
    if (IsHidden)
        *Attributes |= HiddenBits;
    else
        *Attributes &= ~HiddenBits;
    return IsHidden;
}

LONG PlvXml_ParseNumber(PCSTR From, PCSTR To)
{
    ULONGLONG Magnitude;
    BOOLEAN Negative;
    if (!ParseLimited(From, To, PLV_XML_NUMBER32_MAX, &Magnitude, &Negative))
        return 0;
    // Negated as an unsigned number because that is defined for the smallest value as well:
    // 2147483648 with a minus sign becomes 0x80000000, which is -2147483648. A result of 0 can
    // also mean text that was refused.
    ULONG Value = (ULONG)Magnitude;
    return (LONG)(Negative ? 0u - Value : Value);
}

LONGLONG PlvXml_ParseNumber64(PCSTR From, PCSTR To)
{
    ULONGLONG Magnitude;
    BOOLEAN Negative;
    if (!ParseLimited(From, To, PLV_XML_NUMBER64_MAX, &Magnitude, &Negative))
        return 0;
    return (LONGLONG)(Negative ? 0ull - Magnitude : Magnitude);
}

BOOLEAN PlvXml_JoinCdata(PCSTR Start, PCSTR End, AString* Out)
{
    static const char Split[] = "]]><![CDATA[";
    constexpr ULONG SplitLength = sizeof Split - 1;
    // Out is freed first, so it must be a zeroed or valid string, and it stays empty for an empty
    // value.
    AString_Free(Out);
    if (Start == End)
        return TRUE;
    PCSTR From = Start;
    // Undoes the split made by PlvXmlBody_AppendCdataText: "a]]", the 12 characters of the split
    // and ">b" come out as "a]]>b". If memory runs short, Out keeps the pieces joined so far.
    for (PCSTR At; (At = FindBytes(From, End, Split, SplitLength)) != NULL; From = At + SplitLength)
        if (At != From && !AString_Append(Out, From, (LONG)(At - From)))
            return FALSE;
    return From == End || AString_Append(Out, From, (LONG)(End - From));
}

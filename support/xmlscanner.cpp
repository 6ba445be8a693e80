/*
 * Finds elements in narrow XML text by comparing tag bytes and describes each by pointer and
 * length, so the caller's buffer has to outlive the results. NextTag reads one level: it takes an
 * opening tag, searches for the closing tag and leaves the cursor behind it, so nested elements
 * stay unread until another scanner is set on the content. FindPath follows a path level by level,
 * with DescendInto and FindPath calling each other, and collects the children of what the last
 * segment names. Attributes are split only when GetAttribute asks for them.
 */
#include "support/xmlscanner.h"

#include <cstring>
#include <string>

namespace {
constexpr int MaxAttributeTokens = 8;
// "</" name ">" and the terminator in the scanner's 80 bytes; "</" segment
// ">" and the terminator in the source's 80.
constexpr int MaxTagName = XmlScanner::PatternChars - 4;
constexpr int MaxPathSegment = 75;
const char CDataOpen[] = "<![CDATA[";
const char CDataClose[] = "]]>";
constexpr int CDataOpenLength = 9;
constexpr int CDataCloseLength = 3;
constexpr int EmptyCDataLength = CDataOpenLength + CDataCloseLength;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first segment of a path and the rest after its backslash (NULL when
// there is none).
const char* SplitSegment(const char* path, std::string& segment)
{
    const char* Slash = strchr(path, '\\');
    segment.assign(path, Slash != NULL ? (size_t)(Slash - path) : strlen(path));
    return Slash != NULL ? Slash + 1 : NULL;
}

// Each byte of the name equals the segment's byte at the same place: the
// name is the segment or a prefix of it.
bool NamePrefixOf(const XmlSpan& name, const char* text)
{
    // The name is counted but text is terminated, so the zero test stops the read when the name is
    // the longer of the two.
    for (int i = 0; i < name.Length; i++)
        if (text[i] == 0 || text[i] != name.Data[i])
            return false;
    return true;
}

// Adds to what out already holds, so repeated calls gather the children of several elements in one
// collection.
void AddChildren(const XmlSpan& content, XmlElementCollection* out)
{
    XmlScanner Scanner(content.Data, content.Length);
    XmlElement* Element;
    // NextTag hands over ownership, so an element the collection refuses has to be deleted here.
    while (Scanner.NextTag(&Element))
        if (FAILED(out->Add(Element)))
            delete Element;
}
}

// Leaves Cursor alone: a scanner set on new text goes on from its old position.
void XmlSpan::Set(const char* data, int length)
{
    Data = data;
    Length = length;
    if (length > Capacity)
        Capacity = length;
}

// Only the view shrinks; the text stays as it is. Trimming quotes from "1" moves Data on by one
// and takes Length from 3 to 1.
void XmlSpan::Trim(char character)
{
    while (Length > 0 && Data[0] == character) {
        Data++;
        Length--;
    }
    while (Length > 0 && Data[Length - 1] == character)
        Length--;
}

int XmlScanner::FindFrom(const char* pattern, int patternLength)
{
    if (patternLength > Length)
        return -1;
    // The bound keeps the whole comparison inside the counted text, which need not have a
    // terminator to stop at.
    for (int i = Cursor; i + patternLength <= Length; i++)
        if (memcmp(Data + i, pattern, (size_t)patternLength) == 0) {
            Cursor = i + patternLength;
            return i;
        }
    return -1;
}

// For <a b="1"/> Open is 0, Close is 9 and the slash at 8 marks it self-closing. The blank at 2
// ends the name, so Name is "a" and Attributes is the six characters from the blank up to the
// slash. Such an element keeps its default, empty Content.
int XmlScanner::NextTag(XmlElement** element)
{
    *element = NULL;
    if (Cursor >= Length)
        return 0;
    int Open = FindFrom("<", 1);
    if (Open < 0)
        return 0;
    int Close = FindFrom(">", 1);
    if (Close < 0)
        return 0;
    bool SelfClosing = Close > Open + 1 && Data[Close - 1] == '/';
    int NameEnd = SelfClosing ? Close - 1 : Close;
    for (int i = Open + 1; i < Close; i++)
        if (Data[i] == ' ') {
            NameEnd = i;
            break;
        }
    int NameLength = NameEnd - (Open + 1);
    // Only an element that needs a closing tag is bound by the size of m_pattern. A longer name
    // would overrun the buffer below.
    if (!SelfClosing && NameLength > MaxTagName)
        return 0;
    XmlElement* E = new XmlElement;
    E->Name.Set(Data + Open + 1, NameLength);
    int AttributesEnd = SelfClosing ? Close - 1 : Close;
    E->Attributes.Set(Data + NameEnd, AttributesEnd > NameEnd ? AttributesEnd - NameEnd : 0);
    if (!SelfClosing) {
        m_pattern[0] = '<';
        m_pattern[1] = '/';
        memcpy(m_pattern + 2, E->Name.Data, (size_t)NameLength);
        m_pattern[2 + NameLength] = '>';
        m_pattern[3 + NameLength] = 0;
        // The search begins behind the opening tag, and the first closing tag with this name ends
        // the content. When there is none, the cursor stays behind the opening tag.
        int End = FindFrom(m_pattern, NameLength + 3);
        if (End < 0) {
            delete E;
            return 0;
        }
        E->SetContent(Data + Close + 1, End - (Close + 1));
    }
    *element = E;
    return 1;
}

void XmlElement::SetContent(const char* data, int length)
{
    // <![CDATA[ab]]> has 14 characters: the view moves on by 9 and its length drops by 12, which
    // leaves "ab". Without the closing marker at the very end only the 9 are taken off.
    if (length > EmptyCDataLength && memcmp(data, CDataOpen, CDataOpenLength) == 0) {
        bool Closed = memcmp(data + length - CDataCloseLength, CDataClose, CDataCloseLength) == 0;
        data += CDataOpenLength;
        length -= CDataOpenLength + (Closed ? CDataCloseLength : 0);
    }
    Content.Set(data, length);
}

int XmlElement::GetAttribute(const char* name, XmlSpan* value) const
{
    // The list is parsed anew on each call and dies with it; the value stays usable because it
    // points into the attribute text, not into the list.
    XmlAttributes List;
    List.Parse(Attributes);
    // The loop runs over the capacity, not the count, so A may be used only after GetAt has
    // answered S_OK.
    for (int i = 0; i < List.GetCapacity(); i++) {
        XmlAttribute* A;
        if (List.GetAt(i, &A) == S_OK && NamePrefixOf(A->Name, name)) {
            *value = A->Value;
            return 1;
        }
    }
    return 0;
}

// Elements are taken from the scanner's cursor on, while Span covers its whole text.
int XmlElementCollection::Fill(XmlScanner& scanner)
{
    Span.Set(scanner.Data, scanner.Length);
    XmlElement* Element;
    while (scanner.NextTag(&Element))
        if (FAILED(Add(Element)))
            delete Element;
    return GetCount();
}

int XmlAttributes::Parse(const XmlSpan& text)
{
    XmlSpan Whole = text;
    Whole.Trim(' ');
    Span = Whole;
    int Start = 0;
    // Two blanks in a row enclose an empty token, which adds no attribute but still uses up one of
    // the turns.
    for (int Token = 0; Token < MaxAttributeTokens && Start <= Whole.Length; Token++) {
        int End = Start;
        while (End < Whole.Length && Whole.Data[End] != ' ')
            End++;
        int Equals = -1;
        for (int i = Start; i < End; i++)
            if (Whole.Data[i] == '=') {
                Equals = i;
                break;
            }
        // A token without "=" or with nothing before it is skipped. The first "=" divides the
        // token, so a=b=c gives the name "a" and the value "b=c".
        if (Equals > Start) {
            XmlAttribute* A = new XmlAttribute;
            A->Name.Set(Whole.Data + Start, Equals - Start);
            A->Name.Trim(' ');
            A->Value.Set(Whole.Data + Equals + 1, End - (Equals + 1));
            A->Value.Trim(' ');
            A->Value.Trim('"');
            if (FAILED(Add(A)))
                delete A;
        }
        if (End >= Whole.Length)
            break;
        Start = End + 1;
    }
    return GetCount();
}

void XmlSource::RestoreChar()
{
    if (CutPosition != 0)
        Text[CutPosition] = CutCharacter;
}

// Handles the path after its first segment within one element's content. *done tells FindPath that
// the last segment was found here and the search is over; S_OK without it means that FindPath goes
// on to its next occurrence.
HRESULT XmlSource::DescendInto(const XmlSpan& content, const char* rest, XmlElementCollection* out, bool* done)
{
    *done = false;
    XmlElementCollection Children;
    AddChildren(content, &Children);
    if (Children.GetCount() == 0)
        return S_OK;
    std::string Segment;
    const char* Remainder = SplitSegment(rest, Segment);
    for (int i = 0; i < Children.GetCapacity(); i++) {
        XmlElement* Child;
        if (Children.GetAt(i, &Child) != S_OK || !NamePrefixOf(Child->Name, Segment.c_str()))
            continue;
        if (Remainder == NULL) {
            // The first matching child wins.
            out->Span = Child->Content;
            // These elements are scanned anew from the text, so out does not depend on Children,
            // which goes away on return.
            AddChildren(Child->Content, out);
            *done = true;
            return S_OK;
        }
        XmlSource Inner((char*)Child->Content.Data);
        Inner.CutPosition = Child->Content.Length;
        Inner.CutCharacter = Inner.Text[Inner.CutPosition];
        // The inner FindPath uses strstr and strchr, which stop only at a zero; the cut keeps them
        // within this child's content.
        Inner.Text[Inner.CutPosition] = 0;
        HRESULT Hr = Inner.FindPath(Remainder, out);
        Inner.RestoreChar();
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}

// With the path a\b and the text <a><b><c>1</c></b></a>, "<a" is found first, its content goes to
// DescendInto with "b", and out receives the element c. With a single segment, the children of
// each occurrence found are added until the text is used up.
HRESULT XmlSource::FindPath(const char* path, XmlElementCollection* out)
{
    std::string Segment;
    const char* Rest = SplitSegment(path, Segment);
    if ((int)Segment.size() > MaxPathSegment)
        return E_FAIL;
    SearchPosition = 0;
    for (;;) {
        Pattern[0] = '<';
        memcpy(Pattern + 1, Segment.c_str(), Segment.size() + 1);
        char* Match = strstr(Text + SearchPosition, Pattern);
        // "<a" also begins "<ab": one more try, taken as it is.
        if (Match != NULL && IsLetter(Match[1 + Segment.size()]))
            Match = strstr(Match + 1 + Segment.size(), Pattern);
        char* TagClose = Match != NULL ? strchr(Match, '>') : NULL;
        // Running out of occurrences is the normal end of the loop, so the result depends on
        // whether anything has been collected.
        if (TagClose == NULL)
            return out->GetCount() >= 1 ? S_OK : E_FAIL;
        int TagEnd = (int)(TagClose + 1 - Text);
        SearchPosition = TagEnd;
        XmlSpan Content;
        if (TagClose[-1] != '/') {
            Pattern[0] = '<';
            Pattern[1] = '/';
            memcpy(Pattern + 2, Segment.c_str(), Segment.size());
            Pattern[2 + Segment.size()] = '>';
            Pattern[3 + Segment.size()] = 0;
            // A missing closing tag fails the whole search, even when earlier occurrences have
            // already added elements to out.
            char* Closing = strstr(Text + SearchPosition, Pattern);
            if (Closing == NULL)
                return E_FAIL;
            Content.Set(Text + TagEnd, (int)(Closing - (Text + TagEnd)));
        } else {
            Content.Set(Text + TagEnd, 0);
        }
        if (Rest == NULL) {
            out->Span = Content;
            AddChildren(Content, out);
        } else {
            bool Done;
            HRESULT Hr = DescendInto(Content, Rest, out, &Done);
            if (FAILED(Hr) || Done)
                return Hr;
        }
        // Occurrences nested inside the element just handled count too.
        SearchPosition = TagEnd;
    }
}

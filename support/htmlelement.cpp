/*
 * Reads the text of one start tag into an attribute record. The constructor settles the tag's
 * bounds and the record's row, then ParseAttributes searches a lower-cased copy of the text for
 * the attributes that the row asks for. Lower-casing changes ASCII letters byte for byte, so an
 * offset found in the copy is also valid in the page. The link value is cut from the original
 * bytes at that offset, and its first character reference is decoded.
 */
#include "support/htmlelement.h"

#include <string>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

struct ValueSpan {
    size_t At = 0;
    size_t Length = 0;
    bool Found = false;
};

// The value of the first occurrence of name that "=" follows (characters
// below "!" may stand between); quoted values run to their closing quote,
// others to the next blank, and a missing end takes the rest.
ValueSpan FindValue(const std::string& lowered, const char* name)
{
    ValueSpan Span;
    size_t NameLength = strlen(name);
    for (size_t From = 0;;) {
        size_t Occurrence = lowered.find(name, From);
        if (Occurrence == std::string::npos)
            return Span;
        size_t At = Occurrence + NameLength;
        while (At < lowered.size() && (unsigned char)lowered[At] < '!')
            At++;
        if (At >= lowered.size() || lowered[At] != '=') {
            // A name without "=" may be part of another word or value, so the search resumes one
            // character further on.
            From = Occurrence + 1;
            continue;
        }
        At++;
        while (At < lowered.size() && IsBlank(lowered[At]))
            At++;
        size_t End;
        if (At < lowered.size() && (lowered[At] == '"' || lowered[At] == '\'')) {
            char Quote = lowered[At++];
            End = lowered.find(Quote, At);
        } else {
            End = At;
            while (End < lowered.size() && !IsBlank(lowered[End]))
                End++;
        }
        // Only the search for a closing quote can give npos; the unquoted scan stops at the end by
        // itself.
        if (End == std::string::npos)
            End = lowered.size();
        Span.At = At;
        Span.Length = End - At;
        Span.Found = true;
        return Span;
    }
}

struct Reference {
    const char* Name;
    int Code;
    const char* Text;
};
// The codes let "&#38;" and "&#x26;" give the same text as "&amp;". A non-breaking space becomes a
// plain space, not byte 160.
const Reference References[] = {{"amp", 38, "&"}, {"nbsp", 160, " "}, {"lt", 60, "<"}, {"gt", 62, ">"}};

// The replacement of the reference between "&" and ";", or false to keep it.
bool Replacement(const std::string& body, std::string& text)
{
    // -1 marks a body that is not numeric; only then are the names compared.
    int Code = -1;
    if (body.size() >= 1 && body[0] == '#') {
        bool Hex = body.size() >= 2 && (body[1] == 'x' || body[1] == 'X');
        Code = 0;
        for (size_t i = Hex ? 2 : 1; i < body.size(); i++) {
            char C = Lower(body[i]);
            int Digit = C >= '0' && C <= '9' ? C - '0' : Hex && C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
            // Digits before the first invalid character still count, so "#38x" gives 38.
            if (Digit < 0)
                break;
            // "#x26" runs 2, then 2 * 16 + 6 = 38. The limit is tested after each digit, which
            // keeps the product within an int however long the number is.
            Code = Code * (Hex ? 16 : 10) + Digit;
            if (Code > 0x10FFFF)
                return false;
        }
    }
    for (const Reference& R : References) {
        bool NameMatches = body.size() == strlen(R.Name);
        for (size_t i = 0; NameMatches && i < body.size(); i++)
            NameMatches = Lower(body[i]) == R.Name[i];
        if (Code == R.Code || (Code < 0 && NameMatches)) {
            text = R.Text;
            return true;
        }
    }
    // "#0", or a "#" without digits, removes the reference from the value.
    if (Code == 0) {
        text.clear();
        return true;
    }
    // Other codes up to 255 become a single byte; larger ones stay as written.
    if (Code >= 1 && Code <= 255) {
        text.assign(1, (char)Code);
        return true;
    }
    return false;
}

// The first reference of the value that has a replacement is replaced; a
// blank before a reference's ";" leaves the whole value as it is.
std::string DecodeFirstReference(const std::string& value)
{
    // A reference without a replacement moves the search to the next "&". In "a&b=1&amp;c" the
    // body "b=1&amp" is unknown, then "amp" matches, giving "a&b=1&c".
    for (size_t Amp = value.find('&'); Amp != std::string::npos; Amp = value.find('&', Amp + 1)) {
        size_t Semicolon = value.find(';', Amp);
        if (Semicolon == std::string::npos)
            break;
        for (size_t i = Amp; i < Semicolon; i++)
            if (IsBlank(value[i]))
                return value;
        std::string Text;
        // Returning at once keeps the result from being decoded again: "&amp;lt;" becomes "&lt;",
        // not "<".
        if (Replacement(value.substr(Amp + 1, Semicolon - Amp - 1), Text))
            return value.substr(0, Amp) + Text + value.substr(Semicolon + 1);
    }
    return value;
}
}  // namespace

// Each default builds on the one before: Start falls back to the page, AttributesStart to Start,
// and AttributesEnd to Start plus the length. This relies on the order in which the members are
// declared, so keep that order.
HtmlElement::HtmlElement(void* scanner, const HtmlTagRow* row, const char* page, const char* start,
                         const char* attributesStart, const char* attributesEnd, DWORD length)
    : Scanner(scanner), Page(page), Start(start != NULL ? start : page),
      AttributesStart(attributesStart != NULL ? attributesStart : Start),
      AttributesEnd(attributesEnd != NULL ? attributesEnd : Start + length), Length(length)
{
    // The row must be set before parsing, because ParseAttributes takes the link attribute's name
    // from it.
    Attributes.Row = row;
    ParseAttributes(AttributesStart, (DWORD)(AttributesEnd - AttributesStart), Attributes);
}

int HtmlElement::ParseAttributes(const char* tag, DWORD length, HtmlAttributeRecord& record)
{
    std::string Lowered(tag != NULL ? tag : "", tag != NULL ? length : 0);
    for (char& C : Lowered)
        C = Lower(C);
    size_t Blank = 0;
    while (Blank < Lowered.size() && !IsBlank(Lowered[Blank]))
        Blank++;
    if (!record.TagName.AssignN(Lowered.c_str(), (int)Blank))
        return 0;
    // A tag without attributes, without a row or with another name is still a success; only its
    // name is recorded.
    if (Blank == Lowered.size() || record.Row == NULL || Lowered.compare(0, Blank, record.Row->Tag) != 0)
        return 1;
    ValueSpan Link = FindValue(Lowered, record.Row->LinkAttribute);
    if (Link.Found) {
        record.LinkPosition = (DWORD)Link.At;
        // This is the length as written in the page, needed to replace the value there; the
        // decoded Link can be shorter.
        record.LinkLength = (DWORD)Link.Length;
        // Taken from the original text, since the letter case of a link can matter.
        std::string Decoded = DecodeFirstReference(std::string(tag + Link.At, Link.Length));
        if (!record.Link.AssignN(Decoded.c_str(), (int)Decoded.size()))
            return 0;
    }
    ValueSpan Type = FindValue(Lowered, "type");
    if (Type.Found && !record.Type.AssignN(Lowered.c_str() + Type.At, (int)Type.Length))
        return 0;
    return 1;
}

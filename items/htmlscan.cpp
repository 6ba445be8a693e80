// The HTML element scanner: finds the link-bearing tags of a fixed table in
// the raw bytes of a page, stepping over comment-like blocks.
#include "items/htmlscan.h"

#include <cstring>
#include <new>

// Locates the elements that reference other files in the raw bytes of a page and records where
// their link values stand, without building a tree. HtmlRootElement fixes the range to search;
// HtmlScan then makes one pass over it per row of this table, with FindNextTag finding a start
// tag, ParseAttributes reading its link and FindElementEnd its extent. Positions are byte offsets
// from the start of the page. Elements hold plain pointers to the page and to their table row, so
// the page buffer must outlive their use.
const HtmlTagRow HtmlTagTable[9] = {
    {"frame", "src", nullptr, 3},
    {"iframe", "src", nullptr, 3},
    {"body", "background", nullptr, 1},
    {"link", "href", nullptr, 0},
    {"img", "src", nullptr, 0},
    {"input", "src", "image", 0},
    {"embed", "src", nullptr, 0},
    {"script", "src", nullptr, 1},
    {"xml", "src", nullptr, 1},
};

namespace {

struct SkipBlock {
    const char* Opening;
    const char* Closing;
    const char* Name;   // the tag name the opening stands for; NULL for a comment
};

const SkipBlock SkipBlocks[] = {
    {"<!--", "-->", nullptr},
    {"<script", "</script>", "script"},
    {"<xml", "</xml>", "xml"},
    {"<pre", "</pre>", "pre"},
    {"<samp", "</samp>", "samp"},
    {"<comment", "</comment>", "comment"},
};

// Without the cast a byte of 0x80 or more would be negative where char is signed and pass for a
// blank. NUL and control bytes do count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Folds ASCII letters alone, whatever the locale, and keeps the length, so offsets into folded
// text fit the original.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text a needs no terminator, since its length is given. Comparing lengths first keeps
// "frameset" from matching "frame".
bool EqualNoCase(const char* a, size_t aLength, const char* b)
{
    size_t bLength = std::strlen(b);
    if (aLength != bLength)
        return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

bool StartsWithNoCase(const char* text, size_t length, const char* prefix)
{
    size_t prefixLength = std::strlen(prefix);
    if (length < prefixLength)
        return false;
    for (size_t i = 0; i < prefixLength; ++i) {
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    }
    return true;
}

// The position of text (without case) in [from, end), or end.
size_t FindNoCase(const char* page, size_t from, size_t end, const char* text)
{
    size_t length = std::strlen(text);
    // The bound is a sum because end - length would wrap around when the text is longer than the
    // range.
    for (size_t p = from; p + length <= end; ++p) {
        if (StartsWithNoCase(page + p, end - p, text))
            return p;
    }
    return end;
}

// The skip block whose opening stands at p, or NULL. An opening that names
// a tag matches only on the name's boundary ("<pre" is not "<prefix"); the
// block of the wanted tag itself is not skipped, so that "script" and "xml"
// elements can be found.
const SkipBlock* SkipBlockAt(const char* page, size_t p, size_t end, const char* wanted)
{
    for (const SkipBlock& block : SkipBlocks) {
        size_t length = std::strlen(block.Opening);
        if (!StartsWithNoCase(page + p, end - p, block.Opening))
            continue;
        if (block.Name != nullptr) {
            if (wanted != nullptr && std::strcmp(block.Name, wanted) == 0)
                continue;
            if (p + length < end) {
                char next = page[p + length];
                if (!IsBlank(next) && next != '>' && next != '/')
                    continue;
            }
        }
        return &block;
    }
    return nullptr;
}

// Behind the closing text of the block opened at p; end when it is missing.
size_t SkipBehind(const char* page, size_t p, size_t end, const SkipBlock& block)
{
    // The search starts behind the opening, so that the dashes that open a comment cannot also
    // serve to close it.
    size_t closing = FindNoCase(page, p + std::strlen(block.Opening), end, block.Closing);
    if (closing == end)
        return end;
    // A block that closes exactly at end returns the same value as an unclosed one; for the
    // callers both mean that nothing is left to scan.
    return closing + std::strlen(block.Closing);
}

struct FoundTag {
    size_t Start = 0;       // the "<"
    size_t Text = 0;        // the tag text, leading blanks dropped
    size_t TextLength = 0;
    size_t Behind = 0;      // behind the ">"
};

// The next tag named wanted (without case) in [cursor, end).
bool FindNextTag(const char* page, size_t cursor, size_t end, const char* wanted, FoundTag& found)
{
    size_t p = cursor;
    while (p < end) {
        if (page[p] != '<') {
            ++p;
            continue;
        }
        if (const SkipBlock* block = SkipBlockAt(page, p, end, wanted)) {
            size_t behind = SkipBehind(page, p, end, *block);
            if (behind == end)
                return false;
            p = behind;
            continue;
        }
        size_t close = p + 1;
        while (close < end && page[close] != '>')
            ++close;
        // With no ">" ahead, a later "<" could not be closed either, so the search ends.
        if (close >= end)
            return false;
        size_t text = p + 1;
        while (text < close && IsBlank(page[text]))
            ++text;
        size_t nameEnd = text;
        while (nameEnd < close && !IsBlank(page[nameEnd]))
            ++nameEnd;
        if (EqualNoCase(page + text, nameEnd - text, wanted)) {
            found.Start = p;
            found.Text = text;
            found.TextLength = close - text;
            found.Behind = close + 1;
            return true;
        }
        // Moves one byte on, not behind the ">": a lone "<" in running text pairs with the ">" of
        // the tag after it, and jumping there would miss that tag.
        ++p;
    }
    return false;
}

// Where the element whose start tag ends before `from` ends: the "<" of its
// end tag, or end. The text of a "script" or "xml" element is raw, so its
// end is its block's closing text.
size_t FindElementEnd(const char* page, size_t from, size_t end, const char* tag)
{
    for (const SkipBlock& block : SkipBlocks) {
        if (block.Name != nullptr && std::strcmp(block.Name, tag) == 0 &&
            (std::strcmp(tag, "script") == 0 || std::strcmp(tag, "xml") == 0))
            return FindNoCase(page, from, end, block.Closing);
    }
    std::string endName = std::string("/") + tag;
    int depth = 0;
    size_t opened = from;
    size_t p = from;
    while (p < end) {
        char c = page[p];
        if (c == '<') {
            // Skip blocks count at depth 0 alone. Between an open "<" and its ">" a further "<"
            // just nests, and opened keeps the outermost one.
            if (depth == 0) {
                // Passing no wanted tag makes every block skippable, so an end tag quoted in a
                // comment or script does not end the element.
                if (const SkipBlock* block = SkipBlockAt(page, p, end, nullptr)) {
                    p = SkipBehind(page, p, end, *block);
                    continue;
                }
                opened = p;
            }
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
            if (depth == 0) {
                size_t text = opened + 1;
                while (text < p && IsBlank(page[text]))
                    ++text;
                size_t nameEnd = text;
                while (nameEnd < p && !IsBlank(page[nameEnd]))
                    ++nameEnd;
                if (EqualNoCase(page + text, nameEnd - text, endName.c_str()))
                    return opened;
            }
        }
        ++p;
    }
    // An element without its end tag spans the rest of the range.
    return end;
}

// The value of the attribute named name (lower case) in the lower-cased tag
// text, walking the attributes one by one so that a name only matches a
// whole attribute name ("datasrc=" is not "src=") and text inside a quoted
// value is never taken for an attribute.
bool FindAttribute(const std::string& lower, size_t from, const char* name, size_t& valueStart,
                   size_t& valueLength)
{
    size_t length = lower.size();
    size_t p = from;
    while (p < length) {
        while (p < length && IsBlank(lower[p]))
            ++p;
        if (p >= length)
            break;
        // Each round consumes one attribute with its value. A stray "=" yields an empty name,
        // which matches nothing, yet its value is still consumed, so p moves on.
        size_t nameStart = p;
        while (p < length && !IsBlank(lower[p]) && lower[p] != '=')
            ++p;
        size_t nameEnd = p;
        size_t q = p;
        while (q < length && IsBlank(lower[q]))
            ++q;
        if (q >= length || lower[q] != '=') {
            p = q;      // an attribute without value
            continue;
        }
        ++q;
        while (q < length && IsBlank(lower[q]))
            ++q;
        size_t start = q;
        size_t stop;
        if (q < length && (lower[q] == '"' || lower[q] == '\'')) {
            char quote = lower[q];
            start = q + 1;
            stop = lower.find(quote, start);
            // A quote left open takes the rest of the tag text as the value.
            if (stop == std::string::npos)
                stop = length;
            p = stop < length ? stop + 1 : length;
        } else {
            stop = start;
            while (stop < length && !IsBlank(lower[stop]))
                ++stop;
            p = stop;
        }
        // The first attribute of that name wins. In the tag text img src="a.gif" the value starts
        // at 9, behind the quote, and is 5 long.
        if (lower.compare(nameStart, nameEnd - nameStart, name) == 0) {
            valueStart = start;
            valueLength = stop - start;
            return true;
        }
    }
    return false;
}

struct CharacterReference {
    const char* Name;
    unsigned Code;
    const char* Replacement;
};

// Numeric references are looked up by Code before their own value is used, so both forms of nbsp
// give a plain blank instead of byte 160.
const CharacterReference References[] = {
    {"amp", 38, "&"},
    {"nbsp", 160, " "},
    {"lt", 60, "<"},
    {"gt", 62, ">"},
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Decodes at most one reference; what follows it is copied unread, so "&amp;lt;" gives "&lt;".
// References that cannot be decoded are passed over in the search for the first that can.
std::string HtmlDecodeFirstReference(const std::string& value)
{
    size_t amp = value.find('&');
    while (amp != std::string::npos) {
        size_t semicolon = value.find(';', amp + 1);
        if (semicolon == std::string::npos)
            break;
        for (size_t i = amp + 1; i < semicolon; ++i) {
            if (value[i] == ' ')
                return value;
        }
        std::string body = value.substr(amp + 1, semicolon - amp - 1);
        bool replaced = false;
        std::string replacement;
        if (!body.empty() && body[0] == '#') {
            bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            size_t digits = hex ? 2 : 1;
            unsigned long code = 0;
            bool wellFormed = true;
            for (size_t i = digits; i < body.size(); ++i) {
                int digit = hex ? HexDigit(body[i]) : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
                if (digit < 0) {
                    wellFormed = false;
                    break;
                }
                // The code stops growing beyond 0x10FFFF, so a long run of digits cannot overflow
                // and wrap round to a small code.
                if (code <= 0x10FFFF)
                    code = code * (hex ? 16 : 10) + static_cast<unsigned>(digit);
            }
            if (wellFormed) {
                for (const CharacterReference& reference : References) {
                    if (code == reference.Code) {
                        replacement = reference.Replacement;
                        replaced = true;
                    }
                }
                if (!replaced && code == 0) {
                    replaced = true;        // removes the reference
                } else if (!replaced && code <= 255) {
                    // "&#xE4;" gives 14 * 16 + 4 = 228, stored as that single byte.
                    replacement.assign(1, static_cast<char>(code));
                    replaced = true;
                }
                // A code of 256 or more outside the table has no single byte
                // in the page's 8-bit text: the reference stays as written.
            }
        } else {
            for (const CharacterReference& reference : References) {
                if (EqualNoCase(body.data(), body.size(), reference.Name)) {
                    replacement = reference.Replacement;
                    replaced = true;
                }
            }
        }
        if (replaced)
            return value.substr(0, amp) + replacement + value.substr(semicolon + 1);
        // Resumes at the next "&", not behind the ";": in "x&y&amp;z" the first body is "y&amp",
        // which is unknown, and the second is "amp", giving "x&y&z".
        amp = value.find('&', amp + 1);
    }
    return value;
}

// Row must be set before the call, as it selects the attribute to read; without it just TagName is
// filled. The search runs on a lower-cased copy of the same length, so its offsets also cut the
// original text, which keeps the link's own case.
void HtmlElement::ParseAttributes(const char* tagText, size_t length, size_t tagOffset)
{
    std::string lower(tagText, length);
    for (char& c : lower)
        c = Lower(c);
    size_t blank = 0;
    while (blank < length && !IsBlank(lower[blank]))
        ++blank;
    TagName = lower.substr(0, blank);
    if (blank >= length || Row == nullptr || TagName != Row->Tag)
        return;
    size_t start = 0;
    size_t valueLength = 0;
    if (FindAttribute(lower, blank, Row->Attribute, start, valueLength)) {
        // LinkValue is decoded while LinkPosition and LinkLength cover the bytes as written:
        // "a&amp;b" has LinkLength 7 and the value "a&b".
        LinkValue = HtmlDecodeFirstReference(std::string(tagText + start, valueLength));
        LinkPosition = tagOffset + start;
        LinkLength = valueLength;
    }
    // This call reuses start and valueLength, so the link must be stored first. TypeValue stays
    // lower-cased, in the spelling of the table's "image".
    if (FindAttribute(lower, blank, "type", start, valueLength))
        TypeValue = lower.substr(start, valueLength);
}

std::unique_ptr<HtmlElement> HtmlRootElement(const char* page, size_t length)
{
    std::unique_ptr<HtmlElement> root(new (std::nothrow) HtmlElement);
    if (!root)
        return root;
    root->PageStart = page;
    FoundTag html;
    if (page != nullptr && FindNextTag(page, 0, length, "html", html)) {
        size_t end = FindElementEnd(page, html.Behind, length, "html");
        root->ElementStart = html.Start;
        root->ElementLength = end - html.Start;
        root->TagName = "html";
    } else {
        root->ElementStart = 0;
        root->ElementLength = page != nullptr ? length : 0;
    }
    root->ElementPosition = root->ElementStart;
    root->ElementEnd = root->ElementStart + root->ElementLength;
    return root;
}

std::unique_ptr<HtmlElementCollection> HtmlScan(const HtmlElement& root,
                                                const std::function<void(HtmlElement&)>& matcher)
{
    std::unique_ptr<HtmlElementCollection> collection(new (std::nothrow) HtmlElementCollection);
    if (!collection)
        return collection;
    const char* page = root.PageStart;
    // NULL is kept for lack of memory; a root without a page gives an empty collection.
    if (page == nullptr)
        return collection;
    size_t end = root.ElementStart + root.ElementLength;
    try {
        for (const HtmlTagRow& row : HtmlTagTable) {
            // Starting again for each row gives the order by table row, then by place in the page.
            size_t cursor = root.ElementStart;
            FoundTag tag;
            while (FindNextTag(page, cursor, end, row.Tag, tag)) {
                std::unique_ptr<HtmlElement> element(new HtmlElement);
                element->Owner = root.Owner;
                element->Row = &row;
                element->PageStart = page;
                element->ParseAttributes(page + tag.Text, tag.TextLength, tag.Text);
                element->ElementStart = tag.Start;
                element->ElementPosition = tag.Start;
                size_t elementEnd = tag.Behind;
                if ((row.Flags & HtmlTagHasEndTag) != 0)
                    elementEnd = FindElementEnd(page, tag.Behind, end, row.Tag);
                element->ElementLength = elementEnd - tag.Start;
                element->ElementEnd = elementEnd;
                // The matcher sees the element with its range and link filled in. Its changes stay
                // in the element, which is appended in either case.
                if (matcher)
                    matcher(*element);
                collection->Elements.push_back(std::move(element));
                // Continues behind the start tag and not behind the element, so tags nested in an
                // element of the same kind are found too.
                cursor = tag.Behind;
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory, in the matcher too, drops the elements found so far.
        return nullptr;
    }
    return collection;
}

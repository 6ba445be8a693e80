// A small reader of the simple XML texts the drive's own programs write and
// read back (the URL-map file, drive-map imports, map streams). It finds
// elements by their tag text in a narrow buffer, with no document tree, no
// entity decoding and no namespaces, and hands out elements as counted
// views into the caller's buffer; element text is never copied.
//
// Names are bounded by the pattern buffers: an element name that NextTag
// can match to its closing tag has at most 76 bytes, a path segment of
// FindPath at most 75. A longer name is refused (no element, E_FAIL)
// rather than cut.
#pragma once

#include "support/objlist.h"

// A counted view into text that someone else owns; not NUL-terminated.
struct XmlSpan {
    int Length = 0;
    const char* Data = nullptr;
    int Capacity = 0;    // raised to the length, never lowered
    int Cursor = 0;      // the scan position, an index from Data

    void Set(const char* data, int length);
    bool IsEmpty() const { return Length == 0; }
    // Removes every leading and trailing occurrence of the character.
    void Trim(char character);
};

class XmlElement;

class XmlScanner : public XmlSpan {
public:
    XmlScanner() = default;
    XmlScanner(const char* data, int length) { Set(data, length); }

    // The index of the byte sequence from the cursor on, the cursor then
    // just past it; -1 (cursor unchanged) when it does not occur.
    int FindFrom(const char* pattern, int patternLength);
    // 1 and a new element (the caller owns it), the cursor behind it; 0
    // when there is no further element at this level.
    int NextTag(XmlElement** element);

    static constexpr int PatternChars = 80;

private:
    char m_pattern[PatternChars] = {};
};

class XmlElement {
public:
    XmlSpan Name;
    XmlSpan Attributes;    // the raw text after the name, a leading space included
    XmlSpan Content;

    // The content, a CDATA wrapper removed.
    void SetContent(const char* data, int length);
    // 1 and the value (a view into the attribute text) when the element
    // has the attribute.
    int GetAttribute(const char* name, XmlSpan* value) const;
};

class XmlElementCollection : public CppObjList<XmlElement> {
public:
    // Adds every element the scanner gives, in order; the element count.
    int Fill(XmlScanner& scanner);

    XmlSpan Span;    // the text the elements were taken from
};

struct XmlAttribute {
    XmlSpan Name;
    XmlSpan Value;
};

class XmlAttributes : public CppObjList<XmlAttribute> {
public:
    // At most 8 space-separated name=value tokens; the number found.
    int Parse(const XmlSpan& text);

    XmlSpan Span;
};

// The whole text that FindPath searches. FindPath writes terminators into
// it while it descends and puts the bytes back before it returns, so the
// text must be writable and nobody else may read it meanwhile.
class XmlSource {
public:
    explicit XmlSource(char* text) : Text(text) {}

    // The children of the elements the backslash-separated path names:
    // S_OK, E_FAIL, or the failure of a deeper level.
    HRESULT FindPath(const char* path, XmlElementCollection* out);
    // Writes the cut character back when a cut was made.
    void RestoreChar();

    char* Text;
    int CutPosition = 0;
    char CutCharacter = 0;
    int SearchPosition = 0;
    char Pattern[80] = {};

private:
    HRESULT DescendInto(const XmlSpan& content, const char* rest, XmlElementCollection* out, bool* done);
};

/*
 * Writes text into XML either with entities or as CDATA sections, and checks element names. Both
 * writers walk the text by one character or one surrogate pair at a time, let Allowed decide
 * whether it passes or becomes the replacement, and send the output through a Piece, which appends
 * to the caller's string in blocks.
 */
#include "support/xmltext.h"

namespace {
const WCHAR CDataOpen[] = u"<![CDATA[";
const WCHAR CDataClose[] = u"]]>";
constexpr WCHAR Replacement = u'_';

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The characters of text from at that XML allows, and how many it takes.
bool Allowed(const WCHAR* at, int& taken)
{
    WCHAR C = at[0];
    taken = 1;
    // Reading at[1] stays inside the text: at[0] is not zero here, so the next unit is at worst
    // the terminator.
    if (IsHighSurrogate(C) && IsLowSurrogate(at[1])) {
        taken = 2;
        return true;
    }
    if (C < 0x20)
        return C == u'\t' || C == u'\n' || C == u'\r';
    return !IsHighSurrogate(C) && !IsLowSurrogate(C) && C != 0xFFFE && C != 0xFFFF;
}

const WCHAR* EntityOf(WCHAR c)
{
    switch (c) {
    case u'&':
        return u"&amp;";
    case u'<':
        return u"&lt;";
    case u'>':
        return u"&gt;";
    case u'"':
        return u"&quot;";
    case u'\'':
        return u"&apos;";
    default:
        return NULL;
    }
}

// Text is built in a local buffer of bounded pieces and appended whole.
class Piece {
public:
    // Holds a reference to the target, and the last block reaches it only through Finish, so each
    // user has to end with that call.
    explicit Piece(WString& out) : m_out(out), m_used(0), m_good(true) {}

    void Add(const WCHAR* text, int n)
    {
        for (int i = 0; i < n; i++) {
            // One place stays free for the zero that Flush writes, so a block carries at most 255
            // characters.
            if (m_used == Chars - 1)
                Flush();
            m_buffer[m_used++] = text[i];
        }
    }
    void Add(const WCHAR* text) { Add(text, (int)wcslen(text)); }
    bool Finish()
    {
        Flush();
        return m_good;
    }

private:
    void Flush()
    {
        m_buffer[m_used] = 0;
        // After one failed append the later blocks are dropped, so out may keep the beginning of
        // the text while Finish answers false.
        m_good = m_good && m_out.Append(m_buffer);
        m_used = 0;
    }

    static constexpr int Chars = 256;
    WString& m_out;
    WCHAR m_buffer[Chars];
    int m_used;
    bool m_good;
};
}

int XmlText_AppendEscaped(WString& out, const WCHAR* text)
{
    Piece P(out);
    for (const WCHAR* At = text != NULL ? text : u""; *At != 0;) {
        int Taken;
        if (!Allowed(At, Taken))
            P.Add(&Replacement, 1);
        else if (const WCHAR* Entity = EntityOf(*At))
            P.Add(Entity);
        else
            P.Add(At, Taken);
        At += Taken;
    }
    return P.Finish() ? 1 : 0;
}

int XmlText_AppendCData(WString& out, const WCHAR* text)
{
    Piece P(out);
    P.Add(CDataOpen);
    for (const WCHAR* At = text != NULL ? text : u""; *At != 0;) {
        int Taken;
        // The marker is tested before single characters because its three belong together: a]]>b
        // becomes <![CDATA[a]]]]><![CDATA[>b]]>.
        if (wcsncmp(At, CDataClose, 3) == 0) {
            // "]]" ends this section, ">" opens the next.
            P.Add(u"]]]]><![CDATA[>");
            At += 3;
            continue;
        }
        if (!Allowed(At, Taken))
            P.Add(&Replacement, 1);
        else
            P.Add(At, Taken);
        At += Taken;
    }
    P.Add(CDataClose);
    return P.Finish() ? 1 : 0;
}

bool XmlText_IsName(const WCHAR* name)
{
    if (name == NULL || name[0] == 0)
        return false;
    for (const WCHAR* P = name; *P != 0; P++) {
        WCHAR C = *P;
        bool Letter = (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_';
        bool Other = (C >= u'0' && C <= u'9') || C == u'-' || C == u'.';
        // Digits, "-" and "." are accepted only after the first character: "a1" passes, "1a" does
        // not.
        if (!Letter && (P == name || !Other))
            return false;
    }
    return true;
}

// Property values written as XML elements of request bodies.
#include "items/propvalues.h"

#include "support/xmltext.h"

#include <vector>

namespace {

// The names whose values are numbers, handles or value lists, written
// unwrapped when they are well-formed.
const WCHAR* const MarkupNames[] = {u"handle", u"max_versions", u"year",        u"month",
                                    u"day",    u"start",        u"end",         u"num_repeat",
                                    u"expire", u"default_scale", u"use_upload_helper", u"entityowner",
                                    u"subscriptions", u"children", u"acl"};

// Everything from 0x80 up passes as a name character, which is wider than the XML rule and also
// lets both halves of a surrogate pair through.
bool IsNameStart(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':' || c >= 0x80; }
bool IsNameChar(WCHAR c) { return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'; }
bool IsSpace(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A well-formedness check of element content: a cursor over the text.
class FragmentCheck {
public:
    explicit FragmentCheck(const WCHAR* text) : m_at(text) {}

    // Reads the text once from left to right. Open is the stack of elements not yet closed, and it
    // must be empty at the end: "<a><b/></a>" passes, "<a><b></a>" fails at the closing tag.
    bool Run()
    {
        std::vector<std::u16string> Open;
        while (*m_at != 0) {
            if (*m_at == u'&') {
                if (!Reference())
                    return false;
            } else if (*m_at == u'<') {
                if (!Markup(Open))
                    return false;
            } else {
                // XML forbids a bare "]]>" in character data. The distance check keeps the look
                // back from reading before the start of the text.
                if (*m_at == u'>' && m_at - m_start >= 2 && m_at[-1] == u']' && m_at[-2] == u']')
                    return false;
                m_at++;
            }
        }
        return Open.empty();
    }

private:
    bool Starts(const WCHAR* text) const { return wcsncmp(m_at, text, wcslen(text)) == 0; }

    bool Name(std::u16string& name)
    {
        if (!IsNameStart(*m_at))
            return false;
        const WCHAR* Start = m_at;
        while (IsNameChar(*m_at))
            m_at++;
        name.assign(Start, (size_t)(m_at - Start));
        return true;
    }

    // Called with the cursor on the ampersand and leaves it after the semicolon. "&#65;" and
    // "&#x41;" pass, "&#;" fails for want of digits.
    bool Reference()
    {
        m_at++;
        if (*m_at == u'#') {
            m_at++;
            // Only a small x starts a hexadecimal reference, as in XML; "&#X41;" finds no digits
            // and fails.
            bool Hex = *m_at == u'x';
            if (Hex)
                m_at++;
            const WCHAR* Digits = m_at;
            while ((*m_at >= u'0' && *m_at <= u'9') ||
                   (Hex && ((*m_at >= u'a' && *m_at <= u'f') || (*m_at >= u'A' && *m_at <= u'F'))))
                m_at++;
            if (m_at == Digits || *m_at != u';')
                return false;
            m_at++;
            return true;
        }
        std::u16string Entity;
        if (!Name(Entity) || *m_at != u';')
            return false;
        m_at++;
        // These five are the entities XML defines without a DTD. A fragment has none, so another
        // name could not be resolved.
        for (const WCHAR* Known : {u"amp", u"lt", u"gt", u"quot", u"apos"})
            if (Entity == Known)
                return true;
        return false;
    }

    // Moves the cursor past the next occurrence of end, or fails and leaves it when there is none.
    bool Until(const WCHAR* end)
    {
        const WCHAR* Found = wcsstr(m_at, end);
        if (Found == NULL)
            return false;
        m_at = Found + wcslen(end);
        return true;
    }

    // Handles one piece of markup from its "<". An opening tag pushes its name, a closing tag pops
    // it, and an empty element such as "<a/>" leaves the stack alone.
    bool Markup(std::vector<std::u16string>& open)
    {
        if (Starts(u"<![CDATA["))
            return Until(u"]]>");
        if (Starts(u"<!--"))
            return Until(u"-->");
        m_at++;
        bool Closing = *m_at == u'/';
        if (Closing)
            m_at++;
        std::u16string Tag;
        // Processing instructions and declarations end here, since neither "?" nor "!" can start a
        // name.
        if (!Name(Tag))
            return false;
        if (Closing) {
            while (IsSpace(*m_at))
                m_at++;
            // A closing tag must match the innermost open element exactly, case included.
            if (*m_at != u'>' || open.empty() || open.back() != Tag)
                return false;
            open.pop_back();
            m_at++;
            return true;
        }
        for (;;) {
            bool Spaced = IsSpace(*m_at);
            while (IsSpace(*m_at))
                m_at++;
            if (*m_at == u'>') {
                m_at++;
                open.push_back(Tag);
                return true;
            }
            if (m_at[0] == u'/' && m_at[1] == u'>') {
                m_at += 2;
                return true;
            }
            std::u16string Attribute;
            // An attribute needs white space before it, so a="1"b="2" is refused.
            if (!Spaced || !Name(Attribute))
                return false;
            while (IsSpace(*m_at))
                m_at++;
            if (*m_at != u'=')
                return false;
            m_at++;
            while (IsSpace(*m_at))
                m_at++;
            WCHAR Quote = *m_at;
            if (Quote != u'"' && Quote != u'\'')
                return false;
            m_at++;
            // The end of the text is tested inside the loop, so a missing quote fails instead of
            // running past the terminator.
            while (*m_at != Quote) {
                if (*m_at == 0 || *m_at == u'<')
                    return false;
                if (*m_at == u'&') {
                    if (!Reference())
                        return false;
                } else {
                    m_at++;
                }
            }
            m_at++;
        }
    }

    const WCHAR* m_at;
    // Initialized from m_at, so it must stay declared after it: members are set up in order of
    // declaration.
    const WCHAR* const m_start = m_at;
};

bool IsMarkupName(const WCHAR* name)
{
    for (const WCHAR* Known : MarkupNames)
        if (_wcsicmp(name, Known) == 0)
            return true;
    return false;
}

}  // namespace

// Tells whether text can stand unwrapped between two tags. NULL and the empty text can.
bool LvIsWellFormedFragment(const WCHAR* text)
{
    if (text == NULL)
        return true;
    // Characters XML does not allow make no fragment.
    for (const WCHAR* C = text; *C != 0; C++)
        if (*C < 0x20 && *C != u'\t' && *C != u'\r' && *C != u'\n')
            return false;
    return FragmentCheck(text).Run();
}

// Appends one line "<name>value</name>" and returns nonzero on success. After a failed append the
// body may end in the middle of the element, so the caller has to give it up.
int LvWritePropElement(WString& body, const WCHAR* name, const WCHAR* value)
{
    // A name that is no element name would break the body around it.
    if (name == NULL || !XmlText_IsName(name))
        return 0;
    const WCHAR* Value = value != NULL ? value : u"";
    if (!body.Append(u"<") || !body.Append(name) || !body.Append(u">"))
        return 0;
    int Written;
    // These two are written as flags: "2" becomes 1, while an empty or non-numeric value becomes
    // 0. Other values go unwrapped only if their name or their "<value" start calls for it and
    // they are well-formed; all the rest go into CDATA. An "acl" value of "<a>" is therefore
    // wrapped.
    if (_wcsicmp(name, u"private") == 0 || _wcsicmp(name, u"has_time") == 0)
        Written = body.Append(_wtoi(Value) != 0 ? u"1" : u"0");
    else if ((IsMarkupName(name) || wcsncmp(Value, u"<value", 6) == 0) && LvIsWellFormedFragment(Value))
        Written = body.Append(Value);
    else
        Written = XmlText_AppendCData(body, Value);
    return Written && body.Append(u"</") && body.Append(name) && body.Append(u">\r\n");
}

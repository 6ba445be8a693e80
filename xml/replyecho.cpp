// The reply echo of the plain reader frame and the lock owner reader.
#include "xml/xmlparser.h"

#include "xml/textcells.h"

#include "support/comptr.h"

namespace {
// Attribute values are escaped so that the echo stays markup whatever the
// server put in them.
void AppendEscaped(CXmlParser& reader, const WCHAR* text)
{
    const WCHAR* Run = text;
    for (const WCHAR* C = text;; C++) {
        const WCHAR* Entity = *C == u'&' ? u"&amp;" : *C == u'<' ? u"&lt;" : *C == u'>' ? u"&gt;"
                              : *C == u'"'                       ? u"&quot;"
                                                                 : NULL;
        if (Entity == NULL && *C != 0)
            continue;
        reader.AppendText(Run, (int)(C - Run));
        if (*C == 0)
            return;
        reader.AppendText(Entity, -1);
        Run = C + 1;
    }
}
}

int CXmlParser::EndLine()
{
    DWORD Chars = m_outputLength / sizeof(WCHAR);
    if (Chars == 0)
        return 0;
    if (Chars > 2 && ((const WCHAR*)m_outputPointer)[Chars - 2] == u'\r')
        return 0;
    return AppendText(u"\r\n", 2);
}

void CXmlParser::Indent(DWORD level)
{
    for (DWORD i = 0; i < level; i++)
        AppendText(u"  ", 2);
}

void CXmlParser::EchoAttribute(CSafeXmlDomElement& element, const WCHAR* name)
{
    WString Value;
    if (!element.GetAttribute(Value, name))
        return;
    AppendText(u" ", 1);
    AppendText(name, -1);
    AppendText(u"=\"", 2);
    AppendEscaped(*this, Value.GetText() != NULL ? Value.GetText() : u"");
    AppendText(u"\"", 1);
}

DWORD CXmlParser::EchoElement(CSafeXmlDomElement& element, DWORD level)
{
    if (element.Node() == NULL)
        return 0;
    EndLine();
    Indent(level);
    AppendText(u"<", 1);
    AppendText(element.GetTagName(), -1);
    EchoAttribute(element, u"HANDLE");
    EchoAttribute(element, u"VALUE");
    EchoAttribute(element, u"HREF");
    LvComPtr<IXMLDOMNode> First;
    if (element.Node()->get_firstChild(First.Put()) != S_OK || !First) {
        AppendText(u"/>", 2);
        return 0;
    }
    First.Reset();
    AppendText(u">", 1);
    bool Nested = false;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (*Child.GetTagName() != 0)
            Nested = true;
        EchoElement(Child, level + 1);
        return true;
    });
    if (Nested) {
        EndLine();
        Indent(level);
    }
    AppendText(u"</", 2);
    AppendText(element.GetTagName(), -1);
    AppendText(u">", 1);
    return 0;
}

DWORD ReadLockOwner(CXmlParser& reader, HGLOBAL* owner)
{
    *owner = NULL;
    IXMLDOMElement* Root = NULL;
    IXMLDOMDocument* Document = reader.Document();
    if (Document == NULL || FAILED(Document->get_documentElement(&Root)) || Root == NULL)
        return 10;
    CSafeXmlDomElement Prop(Root);
    if (!Prop.IsNamed(u"PROP"))
        return 20;
    DWORD Result = 20;
    auto Children = [](CSafeXmlDomElement& parent, const WCHAR* name, auto visit) {
        XmlDom_ForEachChild(parent, [&](CSafeXmlDomElement& Child) { return !Child.IsNamed(name) || visit(Child); });
    };
    Children(Prop, u"LOCKDISCOVERY", [&](CSafeXmlDomElement& Discovery) {
        Children(Discovery, u"ACTIVELOCK", [&](CSafeXmlDomElement& Active) {
            Children(Active, u"OWNER", [&](CSafeXmlDomElement& Owner) {
                Children(Owner, u"LVREF", [&](CSafeXmlDomElement& Reference) {
                    WString Handle;
                    CXmlDomElementEnum Inner(XmlDom_AddRefNode(Reference));
                    int At = Inner.HasElements();
                    CSafeXmlDomElement Name(Inner.Next(&At));
                    if (!Reference.GetAttribute(Handle, u"handle") || Name.Element() == NULL ||
                        !Name.IsNamed(u"DISPLAYNAME"))
                        return true;
                    // The name's own text, or that of a first child element
                    // that holds it.
                    CXmlDomElementEnum Value(XmlDom_AddRefNode(Name));
                    int First = Value.HasElements();
                    CSafeXmlDomElement Wrapped(Value.Next(&First));
                    const WCHAR* Text = Wrapped.Element() != NULL ? Wrapped.GetText() : Name.GetText();
                    WCHAR* Block = CopyGlobalText(Text);
                    *owner = (HGLOBAL)Block;
                    Result = Block != NULL ? 0 : 1;
                    return false;
                });
                return Result == 20;
            });
            return Result == 20;
        });
        return Result == 20;
    });
    return Result;
}

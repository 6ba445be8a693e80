// The page's tree and the helpers its objects read it with.
#include "dom.h"

#include "win32/win32int.h"

// Holds the parsed document behind a page and offers the lookups that page objects make on it
// through libxml2. The tree frees its documents and detached nodes together at the end, so a node
// pointer kept across Replace still points at live memory. MoveFocus lists the Tab stops with
// Html_Descendants and stores the chosen one in m_focused; readers go through Focused, which
// checks that the node is still in the current document.
HtmlTree::~HtmlTree()
{
    // Nodes first: they may take their names from their document's
    // dictionary. A node linked again since it was detached goes with the
    // tree it is in.
    for (xmlNodePtr Node : m_detached)
        if (Node->parent == nullptr)
            xmlFreeNode(Node);
    xmlFreeDoc(m_doc);
    for (xmlDocPtr Old : m_retired)
        xmlFreeDoc(Old);
}

void HtmlTree::Replace(xmlDocPtr Doc)
{
    // The old document is kept because m_focused may still point into it, and Focused climbs that
    // node's parents.
    m_retired.push_back(m_doc);
    m_doc = Doc;
    Caret = HtmlCaret();
}

namespace {

// What Tab stops at: fields but hidden ones, buttons, links; none disabled.
bool Focusable(xmlNodePtr Node)
{
    if (Html_HasAttribute(Node, "disabled"))
        return false;
    if (Html_IsElement(Node, "input"))
        return xmlStrcasecmp((const xmlChar*)Html_Attribute(Node, "type").c_str(), (const xmlChar*)"hidden") != 0;
    if (Html_IsElement(Node, "a"))
        return Html_HasAttribute(Node, "href");
    return Html_IsElement(Node, "select") || Html_IsElement(Node, "textarea") || Html_IsElement(Node, "button");
}

}  // namespace

xmlNodePtr HtmlTree::Focused() const
{
    // The raw pointer can name a node that was detached or sits in a retired document. Climbing to
    // the root finds this out: unless the top is m_doc, the answer is null, while m_focused itself
    // stays set.
    xmlNodePtr Node = m_focused;
    while (Node != nullptr && Node->type != XML_DOCUMENT_NODE && Node->type != XML_HTML_DOCUMENT_NODE)
        Node = Node->parent;
    return Node != nullptr && (xmlDocPtr)Node == m_doc ? m_focused : nullptr;
}

bool HtmlTree::MoveFocus(bool Backwards)
{
    std::vector<xmlNodePtr> Stops;
    for (xmlNodePtr Node : Html_Descendants((xmlNodePtr)m_doc))
        if (Focusable(Node))
            Stops.push_back(Node);
    if (Stops.empty())
        return false;
    size_t Count = Stops.size(), At = Count;
    for (size_t i = 0; i < Count; i++)
        if (Stops[i] == Focused())
            At = i;
    // Without a current stop, At is set so that the step below wraps to an end. With 3 stops,
    // forwards starts at 2 and gives (2 + 1) % 3 = 0; backwards starts at 0 and gives (0 + 3 - 1)
    // % 3 = 2.
    if (At == Count)
        At = Backwards ? 0 : Count - 1;
    m_focused = Stops[Backwards ? (At + Count - 1) % Count : (At + 1) % Count];
    return true;
}

bool Html_IsElement(xmlNodePtr Node, const char* Name)
{
    return Node != nullptr && Node->type == XML_ELEMENT_NODE &&
           (Name == nullptr || xmlStrcasecmp(Node->name, (const xmlChar*)Name) == 0);
}

std::string Html_Attribute(xmlNodePtr Node, const char* Name)
{
    // xmlGetProp returns a copy that must be freed. A missing attribute and an empty one both come
    // out as "".
    xmlChar* Value = xmlGetProp(Node, (const xmlChar*)Name);
    std::string Out = Value != nullptr ? (const char*)Value : "";
    xmlFree(Value);
    return Out;
}

bool Html_HasAttribute(xmlNodePtr Node, const char* Name) { return xmlHasProp(Node, (const xmlChar*)Name) != nullptr; }

namespace {
void Collect(xmlNodePtr Node, std::vector<xmlNodePtr>& Out)
{
    for (xmlNodePtr Child = Node->children; Child != nullptr; Child = Child->next)
        if (Child->type == XML_ELEMENT_NODE) {
            // Pushing a child before its own children gives document order, which Tab and
            // Html_FindFirst depend on.
            Out.push_back(Child);
            Collect(Child, Out);
        }
}
}  // namespace

std::vector<xmlNodePtr> Html_Descendants(xmlNodePtr Root)
{
    std::vector<xmlNodePtr> Out;
    Collect(Root, Out);
    return Out;
}

xmlNodePtr Html_FindFirst(xmlDocPtr Doc, const char* Name)
{
    for (xmlNodePtr Node : Html_Descendants((xmlNodePtr)Doc))
        if (Html_IsElement(Node, Name))
            return Node;
    return nullptr;
}

std::string Html_Text(xmlNodePtr Node)
{
    xmlChar* Text = xmlNodeGetContent(Node);
    std::string Out = Text != nullptr ? (const char*)Text : "";
    xmlFree(Text);
    return Out;
}

xmlNodePtr Html_FormOf(xmlNodePtr Node)
{
    for (xmlNodePtr Up = Node->parent; Up != nullptr; Up = Up->parent)
        if (Html_IsElement(Up, "form"))
            return Up;
    return nullptr;
}

HRESULT Html_ReturnText(const std::string& Text, BSTR* Out)
{
    if (Out == NULL)
        return E_POINTER;
    std::u16string Wide = Win32_Widen(Text);
    *Out = SysAllocStringLen(Wide.data(), (UINT)Wide.size());
    return *Out == NULL ? E_OUTOFMEMORY : S_OK;
}

std::string Html_Utf8(BSTR Text) { return Text == NULL ? std::string() : Win32_Narrow(std::u16string(Text, SysStringLen(Text))); }

/*
 * Reads XML replies through the MSXML DOM while managing the references and strings involved. One
 * class wraps a node and caches its tag name and text, another walks the element children of a
 * parent, and two functions look up a child by name or by path. The path lookup repeats the child
 * lookup, which wraps each candidate to compare names; text reading relies on UnwrapCData to strip
 * a CDATA section.
 */
#include "servermap/xmlelements.h"

#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>

namespace {

// Whitespace between elements and comments: the layout of a reply, not
// its content.
bool IsLayout(IXMLDOMNode* node)
{
    DOMNodeType Type = NODE_INVALID;
    // A node that cannot be read counts as content, so the walk stops there and does not silently
    // pass over it.
    if (FAILED(node->get_nodeType(&Type)))
        return false;
    if (Type == NODE_COMMENT)
        return true;
    if (Type != NODE_TEXT)
        return false;
    LvBstr Text;
    if (FAILED(node->get_xml(Text.Put())))
        return false;
    for (const WCHAR* C = Text.Get(); C != NULL && *C != 0; C++)
        if (*C != u' ' && *C != u'\t' && *C != u'\r' && *C != u'\n')
            return false;
    return true;
}

}  // namespace

CSafeXmlDomElement::CSafeXmlDomElement(IXMLDOMNode* node) : Node(node), Element(NULL)
{
    if (Node == NULL)
        return;
    Node->AddRef();
    if (FAILED(Node->QueryInterface(IID_IXMLDOMElement, (void**)&Element)))
        Element = NULL;
}

CSafeXmlDomElement::~CSafeXmlDomElement()
{
    if (Element != NULL)
        Element->Release();
    if (Node != NULL)
        Node->Release();
    SysFreeString(TagName);
    SysFreeString(CachedText);
}

bool CSafeXmlDomElement::IsNamed(const WCHAR* name)
{
    if (Element == NULL || name == NULL)
        return false;
    // A failed read leaves TagName NULL, so the next call tries again; a name once read is kept
    // until the destructor.
    if (TagName == NULL && FAILED(Element->get_tagName(&TagName)))
        TagName = NULL;
    return TagName != NULL && _wcsicmp(TagName, name) == 0;
}

bool CSafeXmlDomElement::AttributeText(const WCHAR* name, BSTR* text)
{
    *text = NULL;
    LvBstr Name(name);
    LvVariant Value;
    if (Element == NULL || Name.Get() == NULL || Element->getAttribute(Name.Get(), Value.Put()) != S_OK ||
        Value.Value.vt != VT_BSTR)
        return false;
    *text = Value.Value.bstrVal;
    // Emptying the variant moves the string to the caller, who must free it.
    Value.Value.vt = VT_EMPTY;
    return true;
}

const WCHAR* CSafeXmlDomElement::Text()
{
    if (CachedText != NULL || Node == NULL)
        return CachedText;
    BSTR Read = NULL;
    if (FAILED(Node->get_text(&Read)))
        return NULL;
    // This comparison is case-sensitive, unlike IsNamed: "Body" does not count and has its CDATA
    // section unwrapped. The text of "body" is kept exactly as read.
    bool Body = Element != NULL && (TagName != NULL || SUCCEEDED(Element->get_tagName(&TagName))) && TagName != NULL &&
                wcscmp(TagName, u"body") == 0;
    if (Body) {
        CachedText = Read;
        return CachedText;
    }
    // UnwrapCData takes the text over and gives it back without a section.
    if (FAILED(UnwrapCData(&Read, &CachedText)))
        CachedText = NULL;
    return CachedText;
}

CXmlDomElementEnum::CXmlDomElementEnum(IXMLDOMNode* parent) : Parent(parent)
{
    if (Parent == NULL)
        return;
    Parent->AddRef();
    if (FAILED(Parent->get_childNodes(&Children)) || Children == NULL) {
        Children = NULL;
        return;
    }
    // The length is taken once, so children added later are not visited.
    if (FAILED(Children->get_length(&Length)))
        Length = 0;
}

CXmlDomElementEnum::~CXmlDomElementEnum()
{
    if (Children != NULL)
        Children->Release();
    if (Parent != NULL)
        Parent->Release();
}

IXMLDOMElement* CXmlDomElementEnum::Next(LONG& cursor)
{
    // A walk starts with cursor 1. With an element, whitespace and an element, the first call
    // returns child 1 and sets the cursor to 2; the second skips child 2, returns child 3 and sets
    // 0. Cursor 0 fails this test, so a further call returns NULL. The caller releases each
    // returned element.
    while (Children != NULL && cursor >= 1 && cursor <= Length) {
        LvComPtr<IXMLDOMNode> Item;
        if (Children->get_item(cursor - 1, Item.Put()) != S_OK || !Item)
            break;
        cursor = cursor < Length ? cursor + 1 : 0;
        IXMLDOMElement* Element = NULL;
        if (SUCCEEDED(Item->QueryInterface(IID_IXMLDOMElement, (void**)&Element)) && Element != NULL)
            return Element;
        if (!IsLayout(Item.Get()) || cursor == 0)
            break;
    }
    cursor = 0;
    return NULL;
}

HRESULT XmlChildElement(IXMLDOMNode* node, const WCHAR* name, IXMLDOMNode** child)
{
    *child = NULL;
    LvComPtr<IXMLDOMNodeList> Children;
    LONG Length = 0;
    if (node == NULL || FAILED(node->get_childNodes(Children.Put())) || !Children ||
        FAILED(Children->get_length(&Length)))
        return E_FAIL;
    for (LONG Index = 0; Index < Length; Index++) {
        LvComPtr<IXMLDOMNode> Item;
        // An unreadable child is passed over here, whereas Next ends its walk at one.
        if (Children->get_item(Index, Item.Put()) != S_OK || !Item)
            continue;
        CSafeXmlDomElement Element(Item.Get());
        if (Element.IsNamed(name)) {
            *child = Item.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT XmlElementByPath(IXMLDOMNode* root, const WCHAR* path, IXMLDOMNode** element)
{
    *element = NULL;
    if (root == NULL || path == NULL)
        return E_FAIL;
    LvComPtr<IXMLDOMNode> At(root);
    std::u16string Steps = path;
    // For "a/b" Start goes 0, 2, 4 and the loop ends past size 3. Because the test is <=, an empty
    // path or a trailing slash yields an empty step, which matches no element and fails. The
    // root's own name is not part of the path.
    for (size_t Start = 0; Start <= Steps.size();) {
        size_t End = Steps.find(u'/', Start);
        if (End == std::u16string::npos)
            End = Steps.size();
        std::u16string Step = Steps.substr(Start, End - Start);
        LvComPtr<IXMLDOMNode> Next;
        LV_RETURN_IF_FAILED(XmlChildElement(At.Get(), Step.c_str(), Next.Put()));
        At = Next;
        Start = End + 1;
    }
    *element = At.Detach();
    return S_OK;
}

// Node objects and node lists over a libxml2 tree, and the node operations
// the document shares.
#include "msxmlint.h"

#include <libxml/xmlsave.h>
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <thread>

// Reads and changes a libxml2 tree through small COM objects. Each object holds a shared reference
// to its DomTree beside a raw xmlNodePtr, so the pointer stays valid while the object lives.
// NodeObject forwards to DomNodeOps, which works on the raw node and calls Dom_NodeObject to wrap
// the nodes it hands back. Whatever alters a child list must raise Changes in the tree, because
// NodeList trusts its remembered position only while that number stands. Children displaced by
// put_text are listed in Created instead of freed, since other objects may still point at them.
const IID IID_IDomNodeAccess = {0x5C0D7E11, 0x2A6B, 0x4F3E, {0x9B, 0x71, 0x0E, 0x44, 0x2C, 0x1A, 0x6D, 0x93}};

std::atomic<LONG> DomObjectCount{0};

DomTree::DomTree() : DomTree(xmlNewDoc(BAD_CAST "1.0")) {}

// Node objects and lists each hold their tree, so the tree's count keeps
// the module loaded for all of them: no atomic count per node visited.
DomTree::DomTree(xmlDocPtr Doc) : Doc(Doc) { DomObjectCount++; }

DomTree::~DomTree()
{
    // Draining through TakeNodeMemory, not by following m_kept here, lifts the sanitizer's poison
    // from each block before it is deleted.
    while (void* Memory = TakeNodeMemory())
        ::operator delete(Memory);
    for (xmlNodePtr Node : Created) {
        if (Node->parent == NULL)
            xmlFreeNode(Node);
    }
    // The document goes after the detached nodes: xmlFreeNode looks in the node's document for the
    // dictionary that may own its strings.
    xmlFreeDoc(Doc);
    DomObjectCount--;
}

std::u16string Dom_Wide(const char* Text, size_t Bytes)
{
    if (Text == NULL || Bytes == 0)
        return std::u16string();
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text, (int)Bytes, NULL, 0);
    std::u16string Out((size_t)(Chars > 0 ? Chars : 0), u'\0');
    if (Chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text, (int)Bytes, Out.data(), Chars);
    return Out;
}

std::u16string Dom_Wide(const xmlChar* Text)
{
    return Text == NULL ? std::u16string() : Dom_Wide((const char*)Text, strlen((const char*)Text));
}

std::string Dom_Utf8(const WCHAR* Text)
{
    if (Text == NULL || *Text == 0)
        return std::string();
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text, -1, NULL, 0, NULL, NULL);
    std::string Out((size_t)(Bytes > 0 ? Bytes : 1), '\0');
    if (Bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text, -1, Out.data(), Bytes, NULL, NULL);
    // The length -1 makes the converter count the terminator, so "ab" fills 3 bytes; cutting at
    // the first zero leaves 2. It also turns the one-byte filler of a failed conversion into an
    // empty string.
    Out.resize(strlen(Out.c_str()));
    return Out;
}

HRESULT Dom_ReturnText(const std::u16string& Text, BSTR* Out)
{
    if (Out == NULL)
        return E_POINTER;
    *Out = SysAllocStringLen(Text.data(), (UINT)Text.size());
    return *Out != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT Dom_ReturnUtf8(const char* Text, size_t Bytes, BSTR* Out)
{
    if (Out == NULL)
        return E_POINTER;
    // ASCII widens as it is read, in one pass and eight bytes at a time
    // where it can (every tag name and text comes through here); the first
    // other byte hands the whole text to the converter.
    BSTR Wide = SysAllocStringLen(NULL, (UINT)Bytes);
    *Out = Wide;
    if (Wide == NULL)
        return E_OUTOFMEMORY;
    // Ascii is the number of leading bytes already widened. Eleven ASCII bytes take one round of
    // eight here and three in the next loop; zero bytes, even from a NULL Text, skip both and
    // return an empty BSTR.
    size_t Ascii = 0;
    for (; Ascii + 8 <= Bytes; Ascii += 8) {
        uint64_t Eight;
        memcpy(&Eight, Text + Ascii, sizeof Eight);
        // The mask keeps the top bit of every byte, which UTF-8 sets in all bytes of a non-ASCII
        // character, so one test covers eight bytes whatever the byte order. memcpy reads them
        // without an alignment demand.
        if ((Eight & 0x8080808080808080ull) != 0)
            break;
#pragma GCC unroll 8
        for (size_t K = 0; K < 8; K++)
            Wide[Ascii + K] = (WCHAR)(unsigned char)Text[Ascii + K];
    }
    for (; Ascii < Bytes && (unsigned char)Text[Ascii] < 0x80; Ascii++)
        Wide[Ascii] = (WCHAR)(unsigned char)Text[Ascii];
    if (Ascii == Bytes)
        return S_OK;
    // One unit per byte was too long, and a BSTR carries its length, so it is allocated again at
    // the measured size. "naïve" is 6 bytes: the scan stops at index 2 and the new string has 5
    // units.
    SysFreeString(*Out);
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text, (int)Bytes, NULL, 0);
    *Out = SysAllocStringLen(NULL, (UINT)(Chars > 0 ? Chars : 0));
    if (*Out == NULL)
        return E_OUTOFMEMORY;
    if (Chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text, (int)Bytes, *Out, Chars);
    return S_OK;
}

HRESULT Dom_ReturnName(const xmlNode* Node, BSTR* Out)
{
    if (Node->ns == NULL || Node->ns->prefix == NULL) {
        const char* Name = Node->name != NULL ? (const char*)Node->name : "";
        return Dom_ReturnUtf8(Name, strlen(Name), Out);
    }
    return Dom_ReturnText(Dom_QualifiedName(Node), Out);
}

DOMNodeType Dom_NodeType(const xmlNode* Node)
{
    switch (Node->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE: return NODE_ATTRIBUTE;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE: return NODE_ENTITY_REFERENCE;
    case XML_ENTITY_NODE: return NODE_ENTITY;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE: return NODE_DOCUMENT;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return NODE_DOCUMENT_TYPE;
    case XML_DOCUMENT_FRAG_NODE: return NODE_DOCUMENT_FRAGMENT;
    case XML_NOTATION_NODE: return NODE_NOTATION;
    default: return NODE_INVALID;
    }
}

std::u16string Dom_QualifiedName(const xmlNode* Node)
{
    std::u16string Name = Dom_Wide(Node->name);
    if (Node->ns != NULL && Node->ns->prefix != NULL)
        Name = Dom_Wide(Node->ns->prefix) + u":" + Name;
    return Name;
}

namespace {
class NodeObject;

// An attribute's qualified name against a name of ASCII only, byte for
// byte: no wide copy of each attribute's name.
bool SameAsciiName(const xmlAttr* Attribute, const WCHAR* Name)
{
    // Name advances with the prefix, the colon and the local name: three, one and four characters
    // for "xml:lang". A Name that ends early holds 0, which differs from the nonzero byte beside
    // it, so no loop runs past its end.
    const xmlChar* Prefix = Attribute->ns != NULL ? Attribute->ns->prefix : NULL;
    if (Prefix != NULL) {
        for (; *Prefix != 0; Prefix++, Name++) {
            if (*Name != *Prefix)
                return false;
        }
        if (*Name++ != u':')
            return false;
    }
    for (const xmlChar* Local = Attribute->name; *Local != 0; Local++, Name++) {
        if (*Name != *Local)
            return false;
    }
    // Names that merely begin alike are refused here: attribute "id" against "idref" still has
    // "ref" left.
    return *Name == 0;
}

class NodeList final : public Com_Object<NodeList, IXMLDOMNodeList, IID_IXMLDOMNodeList> {
public:
    NodeList(const DomTreeRef& Tree, xmlNodePtr Parent) : m_tree(Tree), m_parent(Parent) {}

    // The list is live: it reads the parent's children at each call. The
    // last position found is remembered while the tree is unchanged, so a
    // walk in order costs one step per child.
    HRESULT get_item(LONG index, IXMLDOMNode** node) override
    {
        if (node == NULL)
            return E_POINTER;
        *node = NULL;
        if (index < 0)
            return S_FALSE;
        LONG At = 0;
        xmlNodePtr Child = m_parent->children;
        // Links are followed forward only, so the remembered child serves an equal or higher
        // index: after item 3, item 4 costs one step, while item 1 starts over from the first
        // child. A changed count means m_at may have moved elsewhere.
        if (m_at != NULL && m_changes == m_tree->Changes && m_atIndex <= index) {
            At = m_atIndex;
            Child = m_at;
        }
        for (; Child != NULL && At < index; At++)
            Child = Child->next;
        if (Child == NULL)
            return S_FALSE;
        m_at = Child;
        m_atIndex = index;
        m_changes = m_tree->Changes;
        return Dom_NodeObject(m_tree, Child, IID_IXMLDOMNode, (void**)node);
    }
    HRESULT get_length(LONG* length) override
    {
        if (length == NULL)
            return E_POINTER;
        LONG Count = 0;
        for (xmlNodePtr Child = m_parent->children; Child != NULL; Child = Child->next)
            Count++;
        *length = Count;
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** node) override
    {
        HRESULT Hr = get_item(m_next, node);
        // The end gives S_FALSE and leaves m_next where it is, so a child appended later is
        // returned by the next call; a failed allocation likewise does not skip a node.
        if (Hr == S_OK)
            m_next++;
        return Hr;
    }
    HRESULT reset() override
    {
        m_next = 0;
        return S_OK;
    }

private:
    DomTreeRef m_tree;
    xmlNodePtr m_parent;
    LONG m_next = 0;
    xmlNodePtr m_at = NULL;
    LONG m_atIndex = 0;
    unsigned m_changes = 0;
};

class NodeObject final : public IXMLDOMElement, public IDomNodeAccess {
public:
    NodeObject(const DomTreeRef& Tree, xmlNodePtr Node) : m_tree(Tree), m_node(Node) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        // A walk asks every child for its element face: that is tried first.
        if (riid == IID_IXMLDOMElement) {
            if (m_node->type != XML_ELEMENT_NODE)
                return E_NOINTERFACE;
            *ppv = static_cast<IXMLDOMElement*>(this);
        } else if (riid == IID_IXMLDOMNode || riid == IID_IUnknown || riid == IID_IDispatch)
            *ppv = static_cast<IXMLDOMElement*>(this);
        else if (riid == IID_IDomNodeAccess)
            *ppv = static_cast<IDomNodeAccess*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG Left = --m_refs;
        if (Left == 0) {
            // The tree outlives the object, which may hand its memory to it.
            DomTreeRef Tree = std::move(m_tree);
            // Destruction and disposal are separate steps, because the tree may keep the memory.
            // If this object was the tree's last holder, the tree dies when the local reference
            // leaves scope and frees the block it just took.
            this->~NodeObject();
            if (!Tree->KeepNodeMemory(this))
                ::operator delete(this);
        }
        return Left;
    }

    HRESULT get_nodeName(BSTR* name) override { return DomNodeOps::NodeName(m_node, name); }
    HRESULT get_nodeType(DOMNodeType* type) override { return DomNodeOps::NodeType(m_node, type); }
    HRESULT get_parentNode(IXMLDOMNode** parent) override { return DomNodeOps::ParentNode(m_tree, m_node, parent); }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override
    {
        return DomNodeOps::ChildNodes(m_tree, m_node, children);
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override { return DomNodeOps::FirstChild(m_tree, m_node, child); }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override
    {
        return DomNodeOps::NextSibling(m_tree, m_node, sibling);
    }
    HRESULT get_text(BSTR* text) override { return DomNodeOps::GetText(m_node, text); }
    HRESULT put_text(BSTR text) override { return DomNodeOps::PutText(m_tree, m_node, text); }
    HRESULT get_xml(BSTR* xml) override { return DomNodeOps::GetXml(m_node, xml); }
    HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** added) override
    {
        return DomNodeOps::AppendChild(m_tree, m_node, child, added);
    }

    HRESULT get_tagName(BSTR* name) override { return Dom_ReturnName(m_node, name); }
    HRESULT getAttribute(BSTR name, VARIANT* value) override
    {
        if (value == NULL)
            return E_POINTER;
        VariantInit(value);
        value->vt = VT_NULL;
        xmlAttrPtr Attribute = Find(name);
        if (Attribute == NULL)
            return S_FALSE;
        // A value of one text is read in place; others are joined first.
        xmlNodePtr Only = Attribute->children;
        bool InPlace = Only != NULL && Only->next == NULL && Only->type == XML_TEXT_NODE;
        // xmlNodeListGetString allocates, in contrast to the borrowed content of a single text, so
        // only its result is freed below. A NULL result counts as length 0 and comes back as an
        // empty string with S_OK.
        xmlChar* Text = InPlace ? Only->content : xmlNodeListGetString(m_node->doc, Attribute->children, 1);
        BSTR Out = NULL;
        HRESULT Hr = Dom_ReturnUtf8((const char*)Text, Text != NULL ? strlen((const char*)Text) : 0, &Out);
        if (!InPlace)
            xmlFree(Text);
        if (FAILED(Hr))
            return Hr;
        value->vt = VT_BSTR;
        value->bstrVal = Out;
        return S_OK;
    }
    HRESULT setAttribute(BSTR name, VARIANT value) override
    {
        if (name == NULL || *name == 0)
            return E_INVALIDARG;
        VARIANT Text;
        VariantInit(&Text);
        HRESULT Hr = VariantChangeType(&Text, &value, 0, VT_BSTR);
        if (FAILED(Hr))
            return Hr;
        std::string Value = Dom_Utf8(Text.bstrVal);
        VariantClear(&Text);
        xmlAttrPtr Old = Find(name);
        if (Old != NULL) {
            // Removed first because xmlNewProp adds without looking for an existing attribute of
            // that name, and two of the same name would be left. A changed attribute therefore
            // moves to the end of the list.
            xmlRemoveProp(Old);
        }
        if (xmlNewProp(m_node, BAD_CAST Dom_Utf8(name).c_str(), BAD_CAST Value.c_str()) == NULL)
            return E_OUTOFMEMORY;
        return S_OK;
    }

    // Borrowed, like the tree below: the pointer holds only while the caller keeps a reference to
    // this object or its tree.
    xmlNodePtr AccessNode() override { return m_node; }
    DomTree* AccessTree() override { return m_tree.get(); }

private:
    // Matches the name as written, prefix included, not by namespace; NULL finds nothing. An ASCII
    // name is compared in place, any other against a wide copy of each attribute's name.
    xmlAttrPtr Find(const WCHAR* Name)
    {
        if (Name == NULL)
            return NULL;
        bool Ascii = true;
        for (const WCHAR* C = Name; *C != 0 && Ascii; C++)
            Ascii = *C < 0x80;
        for (xmlAttrPtr Attribute = m_node->properties; Attribute != NULL; Attribute = Attribute->next) {
            if (Ascii) {
                if (SameAsciiName(Attribute, Name))
                    return Attribute;
                continue;
            }
            std::u16string Qualified = Dom_Wide(Attribute->name);
            if (Attribute->ns != NULL && Attribute->ns->prefix != NULL)
                Qualified = Dom_Wide(Attribute->ns->prefix) + u":" + Qualified;
            if (Qualified == Name)
                return Attribute;
        }
        return NULL;
    }

    std::atomic<ULONG> m_refs{1};
    DomTreeRef m_tree;
    xmlNodePtr m_node;
};

// Recurses in document order: an element holding "x", a child element with "y" and then "z" gives
// "xyz". Comments and processing instructions add nothing. The recursion goes as deep as the
// elements are nested.
void AppendText(xmlNodePtr Node, std::string& Out)
{
    for (xmlNodePtr Child = Node->children; Child != NULL; Child = Child->next) {
        // Entity references stay unexpanded: their content is not text.
        if (Child->type == XML_TEXT_NODE || Child->type == XML_CDATA_SECTION_NODE) {
            if (Child->content != NULL)
                Out += (const char*)Child->content;
        } else if (Child->type == XML_ELEMENT_NODE) {
            AppendText(Child, Out);
        }
    }
}

// XML's four white space characters only, independent of the locale. No byte of a multi-byte UTF-8
// character equals one of them, so trimming cannot split a character.
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }
}

namespace {
// A walk holds a few node objects at a time; more kept would only sit idle.
constexpr unsigned KeptNodes = 16;

// Guards the few pointer moves on the kept list while it lives. It is not recursive: a second one
// on the same flag in the same thread would wait forever.
class KeptNodesLock {
public:
    explicit KeptNodesLock(std::atomic_flag& Busy) : m_busy(Busy)
    {
        while (m_busy.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~KeptNodesLock() { m_busy.clear(std::memory_order_release); }
    KeptNodesLock(const KeptNodesLock&) = delete;
    KeptNodesLock& operator=(const KeptNodesLock&) = delete;

private:
    std::atomic_flag& m_busy;
};
}

void* DomTree::TakeNodeMemory()
{
    KeptNodesLock Lock(m_keptBusy);
    KeptNode* Kept = m_kept;
    if (Kept == NULL)
        return NULL;
    // A node object used after its release still shows as freed memory.
    ASAN_UNPOISON_MEMORY_REGION(Kept, sizeof(NodeObject));
    // The link lies inside the kept block, so it can be read only after the poison is lifted.
    m_kept = Kept->Next;
    m_keptCount--;
    return Kept;
}

bool DomTree::KeepNodeMemory(void* Memory)
{
    KeptNodesLock Lock(m_keptBusy);
    if (m_keptCount == KeptNodes)
        return false;
    KeptNode* Kept = (KeptNode*)Memory;
    // The link overwrites the start of the destroyed object and is written before the poisoning,
    // after which the sanitizer would report the write.
    Kept->Next = m_kept;
    ASAN_POISON_MEMORY_REGION(Kept, sizeof(NodeObject));
    m_kept = Kept;
    m_keptCount++;
    return true;
}

HRESULT Dom_NodeObject(const DomTreeRef& Tree, xmlNodePtr Node, REFIID Iid, void** Out)
{
    if (Out == NULL)
        return E_POINTER;
    *Out = NULL;
    if (Node == NULL)
        return S_FALSE;
    // Each call makes a new object, even for a node that already has one, so two pointers may
    // differ and still stand for the same node.
    void* Memory = Tree->TakeNodeMemory();
    if (Memory == NULL)
        Memory = ::operator new(sizeof(NodeObject), std::nothrow);
    if (Memory == NULL)
        return E_OUTOFMEMORY;
    NodeObject* Object = new (Memory) NodeObject(Tree, Node);
    // The walk's faces take the new object's own reference.
    if (Iid == IID_IXMLDOMNode || (Iid == IID_IXMLDOMElement && Node->type == XML_ELEMENT_NODE)) {
        *Out = static_cast<IXMLDOMElement*>(Object);
        return S_OK;
    }
    // The count goes to 2 here and back to 1 when the query succeeds; when it fails, Release takes
    // it from 1 to 0 and the object is gone, with *Out left NULL.
    HRESULT Hr = Object->QueryInterface(Iid, Out);
    Object->Release();
    return Hr;
}

HRESULT DomNodeOps::NodeName(xmlNodePtr Node, BSTR* Name)
{
    switch (Node->type) {
    case XML_TEXT_NODE: return Dom_ReturnText(u"#text", Name);
    case XML_CDATA_SECTION_NODE: return Dom_ReturnText(u"#cdata-section", Name);
    case XML_COMMENT_NODE: return Dom_ReturnText(u"#comment", Name);
    case XML_DOCUMENT_NODE: return Dom_ReturnText(u"#document", Name);
    case XML_DOCUMENT_FRAG_NODE: return Dom_ReturnText(u"#document-fragment", Name);
    default: return Dom_ReturnName(Node, Name);
    }
}

HRESULT DomNodeOps::NodeType(xmlNodePtr Node, DOMNodeType* Type)
{
    if (Type == NULL)
        return E_POINTER;
    *Type = Dom_NodeType(Node);
    return S_OK;
}

HRESULT DomNodeOps::ParentNode(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode** Parent)
{
    if (Parent == NULL)
        return E_POINTER;
    *Parent = NULL;
    // A node directly under the document reports no parent either, so climbing by this method ends
    // at the document element.
    if (Node->parent == NULL || Node->parent->type == XML_DOCUMENT_NODE)
        return S_FALSE;
    return Dom_NodeObject(Tree, Node->parent, IID_IXMLDOMNode, (void**)Parent);
}

HRESULT DomNodeOps::ChildNodes(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNodeList** Children)
{
    if (Children == NULL)
        return E_POINTER;
    *Children = new (std::nothrow) NodeList(Tree, Node);
    return *Children != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT DomNodeOps::FirstChild(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode** Child)
{
    if (Child == NULL)
        return E_POINTER;
    return Dom_NodeObject(Tree, Node->children, IID_IXMLDOMNode, (void**)Child);
}

HRESULT DomNodeOps::NextSibling(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode** Sibling)
{
    if (Sibling == NULL)
        return E_POINTER;
    return Dom_NodeObject(Tree, Node->next, IID_IXMLDOMNode, (void**)Sibling);
}

HRESULT DomNodeOps::GetText(xmlNodePtr Node, BSTR* Text)
{
    // A node's own content, or an element's one text child, is read in
    // place; other elements join their text first.
    std::string Joined;
    const char* Utf8 = "";
    xmlNodePtr Only = Node->children;
    if (Node->type == XML_TEXT_NODE || Node->type == XML_CDATA_SECTION_NODE || Node->type == XML_COMMENT_NODE) {
        if (Node->content != NULL)
            Utf8 = (const char*)Node->content;
    } else if (Only != NULL && Only->next == NULL &&
               (Only->type == XML_TEXT_NODE || Only->type == XML_CDATA_SECTION_NODE)) {
        if (Only->content != NULL)
            Utf8 = (const char*)Only->content;
    } else {
        // Joined is declared outside the branches because Utf8 points into it until the return.
        // Processing instructions come here too and, having no children, give an empty text.
        AppendText(Node, Joined);
        Utf8 = Joined.c_str();
    }
    // First and End bound the kept bytes: two spaces, "a b", a space and a line feed are 7 bytes
    // and leave First 2 and End 5. In white space alone First meets End and the result is empty.
    size_t First = 0, End = strlen(Utf8);
    while (First < End && IsSpace(Utf8[First]))
        First++;
    while (End > First && IsSpace(Utf8[End - 1]))
        End--;
    return Dom_ReturnUtf8(Utf8 + First, End - First, Text);
}

HRESULT DomNodeOps::PutText(const DomTreeRef& Tree, xmlNodePtr Node, BSTR Text)
{
    std::string Utf8 = Dom_Utf8(Text);
    if (Node->type == XML_TEXT_NODE || Node->type == XML_CDATA_SECTION_NODE || Node->type == XML_COMMENT_NODE) {
        xmlNodeSetContentLen(Node, NULL, 0);
        xmlNodeAddContentLen(Node, BAD_CAST Utf8.data(), (int)Utf8.size());
        return S_OK;
    }
    if (Node->type != XML_ELEMENT_NODE)
        return E_FAIL;
    Tree->Changes++;
    // Node objects may still stand for the old children: they go with the tree.
    while (Node->children != NULL) {
        xmlNodePtr Child = Node->children;
        xmlUnlinkNode(Child);
        // An unlinked child is no longer reached from the document, so the tree lists it. Its
        // descendants stay attached below it, and inserting a node already listed changes nothing.
        Tree->Created.insert(Child);
    }
    // The text is stored literally, without looking for entities: "a&b" stays three characters
    // here and is escaped only when markup is written.
    xmlNodePtr TextNode = xmlNewDocTextLen(Node->doc, BAD_CAST Utf8.data(), (int)Utf8.size());
    if (TextNode == NULL)
        return E_OUTOFMEMORY;
    xmlAddChild(Node, TextNode);
    return S_OK;
}

HRESULT Dom_ReadStream(IStream* Stream, std::string& Bytes)
{
    char Chunk[16384];
    for (;;) {
        ULONG Read = 0;
        HRESULT Hr = Stream->Read(Chunk, sizeof Chunk, &Read);
        if (FAILED(Hr))
            return Hr;
        // Appended before the end test, since a stream may return its last bytes together with
        // S_FALSE. 20000 bytes may arrive as 16384 and 3616; what Bytes held before stays in
        // front.
        Bytes.append(Chunk, Read);
        if (Read == 0 || Hr == S_FALSE)
            return S_OK;
    }
}

bool Dom_Markup(xmlNodePtr Node, std::string& Markup)
{
    xmlBufferPtr Buffer = xmlBufferCreate();
    if (Buffer == NULL)
        return false;
    // Only the children are dumped, so an XML declaration appears just when the tree holds one as
    // a processing instruction. Each child, the last included, is followed by CR LF; a document
    // without children gives empty markup.
    if (Node->type == XML_DOCUMENT_NODE) {
        for (xmlNodePtr Child = Node->children; Child != NULL; Child = Child->next) {
            xmlNodeDump(Buffer, Node->doc, Child, 0, 0);
            xmlBufferCCat(Buffer, "\r\n");
        }
    } else {
        xmlNodeDump(Buffer, Node->doc, Node, 0, 0);
    }
    Markup.assign((const char*)xmlBufferContent(Buffer), (size_t)xmlBufferLength(Buffer));
    xmlBufferFree(Buffer);
    return true;
}

HRESULT DomNodeOps::GetXml(xmlNodePtr Node, BSTR* Xml)
{
    std::string Markup;
    if (!Dom_Markup(Node, Markup))
        return E_OUTOFMEMORY;
    return Dom_ReturnUtf8(Markup.data(), Markup.size(), Xml);
}

HRESULT DomNodeOps::AppendChild(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode* Child, IXMLDOMNode** Added)
{
    if (Added != NULL)
        *Added = NULL;
    if (Child == NULL)
        return E_INVALIDARG;
    IDomNodeAccess* Access = NULL;
    if (FAILED(Child->QueryInterface(IID_IDomNodeAccess, (void**)&Access)))
        return E_INVALIDARG;
    xmlNodePtr ChildNode = Access->AccessNode();
    DomTree* ChildTree = Access->AccessTree();
    Access->Release();
    // A text node would be merged into a neighbouring one and freed while
    // its object stands for it.
    if (ChildTree != Tree.get() || ChildNode->type == XML_DOCUMENT_NODE || ChildNode->type == XML_TEXT_NODE)
        return E_INVALIDARG;
    // Node itself is tested first, then its ancestors: putting an element under itself or its own
    // descendant would close a loop and cut it off from the document.
    for (xmlNodePtr Above = Node; Above != NULL; Above = Above->parent) {
        if (Above == ChildNode)
            return E_INVALIDARG;
    }
    // One document element at most. Appending the present one again fails too, since it is still
    // in place when the test runs; comments and processing instructions pass.
    if (Node->type == XML_DOCUMENT_NODE && ChildNode->type == XML_ELEMENT_NODE && xmlDocGetRootElement(Node->doc) != NULL)
        return E_FAIL;
    Tree->Changes++;
    // Detached from the old place first, so that its former parent and siblings no longer link to
    // it when xmlAddChild sets the new links.
    xmlUnlinkNode(ChildNode);
    if (xmlAddChild(Node, ChildNode) == NULL)
        return E_FAIL;
    if (Added != NULL) {
        Child->AddRef();
        *Added = Child;
    }
    return S_OK;
}

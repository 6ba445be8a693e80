// What the DOM's files share: a parsed tree shared by the document and the
// node objects made from it, and the conversions of libxml2's texts.
#pragma once

#include "com/comint.h"
#include "msxml/msxml.h"

#include <libxml/tree.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>

// One tree. Elements created but not yet appended stay listed here until
// the tree goes, so that none is lost or freed twice.
struct DomTree {
    DomTree();
    explicit DomTree(xmlDocPtr Doc);
    ~DomTree();
    DomTree(const DomTree&) = delete;
    DomTree& operator=(const DomTree&) = delete;

    xmlDocPtr Doc;
    std::unordered_set<xmlNodePtr> Created;
    // Counts the changes of the tree's children, so that node lists know
    // when a remembered position no longer holds.
    unsigned Changes = 0;

    // A walk makes and drops a node object per node visited: the memory of
    // dropped ones is kept for the next ones (a few, freed with the tree)
    // instead of going back to the heap each time. NULL: none kept.
    void* TakeNodeMemory();
    // False when enough are kept: the caller frees the memory.
    bool KeepNodeMemory(void* Memory);

private:
    struct KeptNode {
        KeptNode* Next;
    };
    // Node objects may be released on any thread.
    std::atomic_flag m_keptBusy = ATOMIC_FLAG_INIT;
    KeptNode* m_kept = NULL;
    unsigned m_keptCount = 0;
};
typedef std::shared_ptr<DomTree> DomTreeRef;

std::u16string Dom_Wide(const xmlChar* Text);
std::u16string Dom_Wide(const char* Text, size_t Bytes);
std::string Dom_Utf8(const WCHAR* Text);
HRESULT Dom_ReturnText(const std::u16string& Text, BSTR* Out);
// The UTF-8 bytes as a new BSTR, converted in place (ASCII widened as is).
HRESULT Dom_ReturnUtf8(const char* Text, size_t Bytes, BSTR* Out);
// The node's qualified name as a new BSTR.
HRESULT Dom_ReturnName(const xmlNode* Node, BSTR* Out);

DOMNodeType Dom_NodeType(const xmlNode* Node);
// The node as UTF-8 markup; a document as its children, each on a line.
// False when memory is short.
bool Dom_Markup(xmlNodePtr Node, std::string& Markup);
std::u16string Dom_QualifiedName(const xmlNode* Node);

// A stream's bytes from where it stands to its end.
HRESULT Dom_ReadStream(IStream* Stream, std::string& Bytes);

// The dispatch face of documents that callers hand about as dispatch
// objects: no type information and no member by name.
template <class Face> using DomNoMembers = Com_NoMembers<Face>;

// A node object for a node of the tree (NULL: S_FALSE and a NULL out); the
// interface is IXMLDOMNode or, for elements, IXMLDOMElement.
HRESULT Dom_NodeObject(const DomTreeRef& Tree, xmlNodePtr Node, REFIID Iid, void** Out);

// The node operations, shared by node objects and the document.
class DomNodeOps {
public:
    static HRESULT NodeName(xmlNodePtr Node, BSTR* Name);
    static HRESULT NodeType(xmlNodePtr Node, DOMNodeType* Type);
    static HRESULT ParentNode(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode** Parent);
    static HRESULT ChildNodes(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNodeList** Children);
    static HRESULT FirstChild(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode** Child);
    static HRESULT NextSibling(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode** Sibling);
    static HRESULT GetText(xmlNodePtr Node, BSTR* Text);
    static HRESULT PutText(const DomTreeRef& Tree, xmlNodePtr Node, BSTR Text);
    static HRESULT GetXml(xmlNodePtr Node, BSTR* Xml);
    static HRESULT AppendChild(const DomTreeRef& Tree, xmlNodePtr Node, IXMLDOMNode* Child, IXMLDOMNode** Added);
};

// The node and tree behind a node object or document of this DOM, asked
// for through a private interface id: appendChild takes only nodes of its
// own tree.
struct IDomNodeAccess : IUnknown {
    virtual xmlNodePtr AccessNode() = 0;
    virtual DomTree* AccessTree() = 0;
};
extern const IID IID_IDomNodeAccess;

// The document class's objects.
HRESULT Dom_CreateDocument(REFIID Iid, void** Out);
// The HTML document class's objects.
HRESULT Html_CreateDocument(REFIID Iid, void** Out);
extern std::atomic<LONG> DomObjectCount;

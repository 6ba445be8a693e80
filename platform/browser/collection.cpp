// A list of a page's elements, as it stood when it was asked for.
#include "dom.h"

#include "win32/win32int.h"

namespace {

// The nodes are picked once, at construction: elements added to the page later do not join the
// list. m_tree is kept because new element objects and sublists need it.
class CHtmlCollection final
    : public Browser_Dispatch<CHtmlCollection, IHTMLElementCollection, IID_IHTMLElementCollection> {
public:
    CHtmlCollection(HtmlTreeRef Tree, std::vector<xmlNodePtr> Nodes) : m_tree(std::move(Tree)), m_nodes(std::move(Nodes))
    {
    }

    HRESULT get_length(LONG* p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = (LONG)m_nodes.size();
        return S_OK;
    }
    HRESULT item(VARIANT name, VARIANT index, IDispatch** pdisp) override
    {
        if (pdisp == NULL)
            return E_POINTER;
        *pdisp = NULL;
        VARIANT Number;
        VariantInit(&Number);
        // A name that is no string serves as a zero-based position in the whole list. The type is
        // tested first, so the string "3" is looked up as a name and not converted to a position.
        if (name.vt != VT_BSTR && SUCCEEDED(VariantChangeType(&Number, &name, 0, VT_I4))) {
            // A position outside the list is no error: the caller gets S_OK and NULL.
            if (Number.lVal < 0 || (size_t)Number.lVal >= m_nodes.size())
                return S_OK;
            return Html_NewElement(m_tree, m_nodes[(size_t)Number.lVal], IID_IDispatch, (void**)pdisp);
        }
        if (name.vt != VT_BSTR)
            return E_INVALIDARG;
        std::string Wanted = Html_Utf8(name.bstrVal);
        std::vector<xmlNodePtr> Named;
        // The comparison is exact, letter case included. A node whose id and name both match is
        // added once.
        for (xmlNodePtr Node : m_nodes)
            if (Html_Attribute(Node, "id") == Wanted || Html_Attribute(Node, "name") == Wanted)
                Named.push_back(Node);
        // Here the index counts within the matches: if nodes 4 and 7 are named "choice", index 1
        // gives node 7. An omitted argument, passed as VT_ERROR, does not convert and leads to the
        // cases below.
        if (SUCCEEDED(VariantChangeType(&Number, &index, 0, VT_I4))) {
            if (Number.lVal < 0 || (size_t)Number.lVal >= Named.size())
                return S_OK;
            return Html_NewElement(m_tree, Named[(size_t)Number.lVal], IID_IDispatch, (void**)pdisp);
        }
        if (Named.empty())
            return S_OK;
        if (Named.size() == 1)
            return Html_NewElement(m_tree, Named[0], IID_IDispatch, (void**)pdisp);
        // Several matches come back as a list of their own, which the caller can index in turn.
        return Html_NewCollection(m_tree, Named, (IHTMLElementCollection**)pdisp);
    }
    HRESULT tags(VARIANT tagName, IDispatch** pdisp) override
    {
        if (pdisp == NULL)
            return E_POINTER;
        *pdisp = NULL;
        if (tagName.vt != VT_BSTR)
            return E_INVALIDARG;
        std::string Tag = Html_Utf8(tagName.bstrVal);
        std::vector<xmlNodePtr> Matching;
        // This narrows the present list, not the page, and without a match it gives an empty list,
        // not NULL.
        for (xmlNodePtr Node : m_nodes)
            if (Html_IsElement(Node, Tag.c_str()))
                Matching.push_back(Node);
        return Html_NewCollection(m_tree, Matching, (IHTMLElementCollection**)pdisp);
    }

private:
    HtmlTreeRef m_tree;
    std::vector<xmlNodePtr> m_nodes;
};

}  // namespace

HRESULT Html_NewCollection(const HtmlTreeRef& Tree, std::vector<xmlNodePtr> Nodes, IHTMLElementCollection** List)
{
    if (List == NULL)
        return E_POINTER;
    *List = new (std::nothrow) CHtmlCollection(Tree, std::move(Nodes));
    return *List == NULL ? E_OUTOFMEMORY : S_OK;
}

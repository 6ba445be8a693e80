// What the browser's files share: the page's tree that its document,
// element and collection objects refer to, the object count of the module,
// and IDispatch over the module's own type library.
#pragma once

#include "browser.h"
#include "htmlparse.h"

#include "com/comint.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

// Objects of the module alive (DllCanUnloadNow).
extern std::atomic<LONG> BrowserObjectCount;
struct Browser_Counted {
    Browser_Counted() { BrowserObjectCount++; }
    ~Browser_Counted() { BrowserObjectCount--; }
};

// What a page asks of the browser that shows it.
struct HtmlHost {
    // A link followed or a form submitted: a new navigation.
    virtual HRESULT NavigateFromPage(const std::u16string& Url, const std::string& Method, const std::string& Body,
                                     const std::string& Headers) = 0;
    // The host's window.external (IDocHostUIHandler::GetExternal); S_FALSE
    // and NULL when there is none.
    virtual HRESULT External(IDispatch** External) = 0;
    // window.alert and window.close of the page.
    virtual HRESULT Alert(const std::u16string& Text) = 0;
    virtual HRESULT CloseWindow() = 0;
    // The host loaded the document from a stream: it is complete.
    virtual void ContentLoaded() = 0;
    // Whether the host edits the page (its user mode is off), and the
    // browser's window (NULL while it is not active in place).
    virtual bool Editing() = 0;
    virtual HWND Window() = 0;
};

// An element that edited text is put in: its name and one attribute
// ("" for none).
struct HtmlMark {
    std::string Tag, Attribute, Value;
};

// Where an edited page is typed into (editing.cpp): a text node of the
// page, the caret's byte offset in its UTF-8 text, the selection's other
// end in that node (the offset itself: none), and the elements the text
// typed next goes into.
struct HtmlCaret {
    xmlNodePtr Text = nullptr;
    size_t Offset = 0;
    size_t Anchor = 0;
    std::vector<HtmlMark> Pending;
};

// One page: its tree and what was taken out of it while objects may still
// refer to it, freed when the last of them goes. Everything runs on the
// browser's thread.
class HtmlTree {
public:
    HtmlTree(xmlDocPtr Doc, std::u16string PageUrl) : Url(std::move(PageUrl)), m_doc(Doc) {}
    ~HtmlTree();
    HtmlTree(const HtmlTree&) = delete;
    HtmlTree& operator=(const HtmlTree&) = delete;

    xmlDocPtr Doc() const { return m_doc; }
    // A new tree in the page's place (write and close); the old one stays
    // for the objects of it.
    void Replace(xmlDocPtr Doc);
    // A node unlinked from the tree, or made and not yet linked.
    void Detach(xmlNodePtr Node) { m_detached.insert(Node); }
    static void DetachCallback(xmlNodePtr Node, void* Tree) { ((HtmlTree*)Tree)->Detach(Node); }
    // The element that has the keyboard focus, NULL for none (or one no
    // longer in the page).
    xmlNodePtr Focused() const;
    // Tab: the focus to the next field, button or link of the page (the
    // one before when Backwards), round the end; false when it has none.
    bool MoveFocus(bool Backwards);

    std::u16string Url;
    // Emptied with each new tree.
    HtmlCaret Caret;
    // What write gathered for close.
    std::string Written;
    // NULL once the browser shows another page or is gone.
    HtmlHost* Host = nullptr;

private:
    xmlDocPtr m_doc;
    xmlNodePtr m_focused = nullptr;
    std::vector<xmlDocPtr> m_retired;
    std::set<xmlNodePtr> m_detached;
};
using HtmlTreeRef = std::shared_ptr<HtmlTree>;

// The objects of a page. Each answers with a reference for the caller.
HRESULT Html_NewDocument(const HtmlTreeRef& Tree, IHTMLDocument2** Document);
HRESULT Html_NewElement(const HtmlTreeRef& Tree, xmlNodePtr Node, REFIID riid, void** Element);
HRESULT Html_NewCollection(const HtmlTreeRef& Tree, std::vector<xmlNodePtr> Nodes, IHTMLElementCollection** List);
HRESULT Html_NewWindow(const HtmlTreeRef& Tree, IHTMLWindow2** Window);

// Tree helpers over libxml2's nodes: names compare ignoring case.
bool Html_IsElement(xmlNodePtr Node, const char* Name);
std::string Html_Attribute(xmlNodePtr Node, const char* Name);
bool Html_HasAttribute(xmlNodePtr Node, const char* Name);
// Every element below Root (not Root itself) in document order.
std::vector<xmlNodePtr> Html_Descendants(xmlNodePtr Root);
// The first element of that name in the document, NULL without one.
xmlNodePtr Html_FindFirst(xmlDocPtr Doc, const char* Name);
// The text of a node and all below it.
std::string Html_Text(xmlNodePtr Node);
// The form an input, select or text area belongs to, NULL outside one.
xmlNodePtr Html_FormOf(xmlNodePtr Node);

// BSTRs of UTF-8 text and back.
HRESULT Html_ReturnText(const std::string& Text, BSTR* Out);
std::string Html_Utf8(BSTR Text);

// One dual interface of an object as its IDispatch answers it.
struct DispFace {
    const IID* Iid;
    void* Interface;
};
// IDispatch's members over the faces an object answers; a name or id is
// looked up in each face in turn.
HRESULT Browser_GetIDsOfNames(const DispFace* Faces, size_t Count, LPOLESTR* Names, UINT NameCount, DISPID* Ids);
HRESULT Browser_Invoke(const DispFace* Faces, size_t Count, DISPID Member, WORD Flags, DISPPARAMS* Params,
                       VARIANT* Result, EXCEPINFO* Exception, UINT* ArgError);
HRESULT Browser_TypeInfo(REFIID Iid, ITypeInfo** Info);
// GetTypeInfoCount and GetTypeInfo of an object whose type is Iid's.
HRESULT Browser_TypeInfoCount(UINT* Count);
HRESULT Browser_TypeInfoAt(REFIID Iid, UINT Index, ITypeInfo** Info);

// IDispatch of an object with one dual interface I.
template <class Derived, class I, const IID& Iid>
class Browser_Dispatch : public Com_Object<Derived, I, IID_IDispatch, Iid>, protected Browser_Counted {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return Browser_TypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override
    {
        return Browser_TypeInfoAt(Iid, iTInfo, ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        DispFace Face{&Iid, static_cast<I*>(this)};
        return Browser_GetIDsOfNames(&Face, 1, rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        DispFace Face{&Iid, static_cast<I*>(this)};
        return Browser_Invoke(&Face, 1, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
};

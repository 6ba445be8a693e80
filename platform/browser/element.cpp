// An element of a page: IHTMLElement, and for a form, an input, a text
// area, a select or an option also that kind's own interface. Values live
// in the tree (a typed value is the value attribute, a checked box the
// checked attribute, a text area's value its text), so a snapshot shows
// what was filled in and the form sends it.
#include "dom.h"
#include "fetch.h"
#include "formsubmit.h"

#include "win32/win32int.h"

namespace {

// The kinds that have an interface of their own. A button or a link is Other, so click tells those
// apart by tag name.
enum class Kind { Other, Form, Input, TextArea, Select, Option };

// The name table maps the tag to its kind; a tag that is not listed, and a node that is no
// element, gives Other.
Kind KindOf(xmlNodePtr Node)
{
    static const struct {
        const char* Name;
        Kind Value;
    } Kinds[] = {{"form", Kind::Form},         {"input", Kind::Input},   {"textarea", Kind::TextArea},
                 {"select", Kind::Select},     {"option", Kind::Option}};
    for (const auto& K : Kinds)
        if (Html_IsElement(Node, K.Name))
            return K.Value;
    return Kind::Other;
}

// xmlSetProp replaces an existing attribute of that name, so an element never gets the same one
// twice. It takes the value as plain text, so "a&b" needs no escaping here.
void SetAttribute(xmlNodePtr Node, const char* Name, const std::string& Value)
{
    xmlSetProp(Node, (const xmlChar*)Name, (const xmlChar*)Value.c_str());
}

void RemoveAttribute(xmlNodePtr Node, const char* Name)
{
    if (xmlAttrPtr Attribute = xmlHasProp(Node, (const xmlChar*)Name))
        xmlRemoveProp(Attribute);
}

// A flag in HTML counts by being present, whatever its value. So on writes checked="checked", and
// off must remove the attribute, since checked="false" would still read as checked.
void SetFlag(xmlNodePtr Node, const char* Name, bool On)
{
    if (On)
        SetAttribute(Node, Name, Name);
    else
        RemoveAttribute(Node, Name);
}

// What Controls may list for a form. A button belongs here although it has no Kind.
bool IsControl(xmlNodePtr Node)
{
    return Html_IsElement(Node, "input") || Html_IsElement(Node, "select") || Html_IsElement(Node, "textarea") ||
           Html_IsElement(Node, "button");
}

// One object serves every kind; m_kind decides which of the interfaces it admits to. Members that
// several interfaces declare alike, such as get_value, get_name and length, have one body here,
// which looks at m_kind where the kinds differ. Html_NewElement makes a new object at each call,
// so two objects can stand for one node: page state must stay in the node, never in a member.
class CHtmlElement final : public IHTMLElement,
                           public IHTMLFormElement,
                           public IHTMLInputElement,
                           public IHTMLTextAreaElement,
                           public IHTMLSelectElement,
                           public IHTMLOptionElement,
                           private Browser_Counted {
public:
    CHtmlElement(HtmlTreeRef Tree, xmlNodePtr Node) : m_tree(std::move(Tree)), m_node(Node), m_kind(KindOf(Node)) {}

    // IUnknown: IHTMLElement is the element's identity and its IDispatch.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        // Each of the six interfaces brings its own IUnknown base, so a plain cast would be
        // ambiguous. Answering IUnknown and IDispatch through IHTMLElement gives the same pointer
        // each time, as COM identity requires. The other interfaces are granted only to a node of
        // the matching kind.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLElement)
            *ppv = static_cast<IHTMLElement*>(this);
        else if (riid == IID_IHTMLFormElement && m_kind == Kind::Form)
            *ppv = static_cast<IHTMLFormElement*>(this);
        else if (riid == IID_IHTMLInputElement && m_kind == Kind::Input)
            *ppv = static_cast<IHTMLInputElement*>(this);
        else if (riid == IID_IHTMLTextAreaElement && m_kind == Kind::TextArea)
            *ppv = static_cast<IHTMLTextAreaElement*>(this);
        else if (riid == IID_IHTMLSelectElement && m_kind == Kind::Select)
            *ppv = static_cast<IHTMLSelectElement*>(this);
        else if (riid == IID_IHTMLOptionElement && m_kind == Kind::Option)
            *ppv = static_cast<IHTMLOptionElement*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is copied first, because m_refs is gone once the object has deleted itself.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    // IDispatch: the element's members and its kind's.
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return Browser_TypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override
    {
        // Type information describes IHTMLElement alone, also for a form or an input; the members
        // of the kind's interface are reached by name through GetIDsOfNames.
        return Browser_TypeInfoAt(IID_IHTMLElement, iTInfo, ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        // Two entries are enough: the element's interface and at most one for its kind. FacesOf
        // fills them and returns how many are in use.
        DispFace Faces[2];
        return Browser_GetIDsOfNames(Faces, FacesOf(Faces), rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        // Filled by the same FacesOf as in GetIDsOfNames, so a name and its later call meet the
        // same interfaces in the same order.
        DispFace Faces[2];
        return Browser_Invoke(Faces, FacesOf(Faces), dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                              puArgErr);
    }

    // IHTMLElement
    HRESULT setAttribute(BSTR strAttributeName, VARIANT AttributeValue, VARIANT) override
    {
        // The value may come as a number or another type, and is stored as text: the integer 5
        // becomes "5". A value that has no text form fails here, before the node is touched.
        VARIANT Text;
        VariantInit(&Text);
        HRESULT Hr = VariantChangeType(&Text, &AttributeValue, 0, VT_BSTR);
        if (FAILED(Hr))
            return Hr;
        SetAttribute(m_node, Html_Utf8(strAttributeName).c_str(), Html_Utf8(Text.bstrVal));
        VariantClear(&Text);
        return S_OK;
    }
    HRESULT getAttribute(BSTR strAttributeName, VARIANT, VARIANT* AttributeValue) override
    {
        if (AttributeValue == NULL)
            return E_POINTER;
        VariantInit(AttributeValue);
        std::string Name = Html_Utf8(strAttributeName);
        // An absent attribute answers VT_NULL with S_OK, while one that is present but empty
        // answers an empty string, so a caller can tell them apart.
        if (!Html_HasAttribute(m_node, Name.c_str())) {
            AttributeValue->vt = VT_NULL;
            return S_OK;
        }
        AttributeValue->vt = VT_BSTR;
        return Html_ReturnText(Html_Attribute(m_node, Name.c_str()), &AttributeValue->bstrVal);
    }
    HRESULT removeAttribute(BSTR strAttributeName, VARIANT, VARIANT_BOOL* pfSuccess) override
    {
        if (pfSuccess == NULL)
            return E_POINTER;
        // Presence is looked up before the removal, since afterwards there would be nothing left
        // to report. Removing an absent attribute succeeds with VARIANT_FALSE.
        std::string Name = Html_Utf8(strAttributeName);
        *pfSuccess = Html_HasAttribute(m_node, Name.c_str()) ? VARIANT_TRUE : VARIANT_FALSE;
        RemoveAttribute(m_node, Name.c_str());
        return S_OK;
    }
    HRESULT get_className(BSTR* p) override { return Html_ReturnText(Html_Attribute(m_node, "class"), p); }
    HRESULT put_id(BSTR v) override
    {
        SetAttribute(m_node, "id", Html_Utf8(v));
        return S_OK;
    }
    HRESULT get_id(BSTR* p) override { return Html_ReturnText(Html_Attribute(m_node, "id"), p); }
    HRESULT get_tagName(BSTR* p) override
    {
        // Only ASCII letters change, independent of the locale: "div" is reported as "DIV", and
        // "h1" as "H1".
        std::string Name = (const char*)m_node->name;
        for (char& C : Name)
            if (C >= 'a' && C <= 'z')
                C = (char)(C - 'a' + 'A');
        return Html_ReturnText(Name, p);
    }
    HRESULT get_parentElement(IDispatch** p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = NULL;
        // The parent of the root element is the document node, which is no element: the caller
        // then gets NULL with S_OK, not an error.
        if (!Html_IsElement(m_node->parent, nullptr))
            return S_OK;
        return Html_NewElement(m_tree, m_node->parent, IID_IDispatch, (void**)p);
    }
    HRESULT put_innerHTML(BSTR v) override
    {
        // The old children are passed to the tree's callback, because other element objects may
        // still point at them. The raw tree pointer is its context and stays valid during the
        // call, as m_tree holds a reference.
        HtmlParse_ReplaceChildren(m_node, Html_Utf8(v), HtmlTree::DetachCallback, m_tree.get());
        return S_OK;
    }
    HRESULT get_innerHTML(BSTR* p) override { return Html_ReturnText(HtmlParse_Markup(m_node, false), p); }
    HRESULT put_innerText(BSTR v) override
    {
        SetText(Html_Utf8(v));
        return S_OK;
    }
    HRESULT get_innerText(BSTR* p) override { return Html_ReturnText(Html_Text(m_node), p); }
    HRESULT get_outerHTML(BSTR* p) override { return Html_ReturnText(HtmlParse_Markup(m_node, true), p); }
    HRESULT click() override;
    HRESULT get_children(IDispatch** p) override
    {
        if (p == NULL)
            return E_POINTER;
        // Only direct children that are elements count; text and comments between them are left
        // out. get_all below takes the descendants at every depth instead.
        std::vector<xmlNodePtr> Children;
        for (xmlNodePtr Child = m_node->children; Child != nullptr; Child = Child->next)
            if (Html_IsElement(Child, nullptr))
                Children.push_back(Child);
        return Html_NewCollection(m_tree, Children, (IHTMLElementCollection**)p);
    }
    HRESULT get_all(IDispatch** p) override
    {
        if (p == NULL)
            return E_POINTER;
        return Html_NewCollection(m_tree, Html_Descendants(m_node), (IHTMLElementCollection**)p);
    }

    // IHTMLFormElement
    HRESULT put_action(BSTR v) override { return Put("action", v); }
    HRESULT get_action(BSTR* p) override { return Html_ReturnText(Html_Attribute(m_node, "action"), p); }
    HRESULT put_encoding(BSTR v) override { return Put("enctype", v); }
    HRESULT get_encoding(BSTR* p) override
    {
        // Any other value, and a missing one, reads as the HTML default: enctype="foo" gives
        // "application/x-www-form-urlencoded". The attribute itself keeps what was written.
        std::string Type = Browser_Lower(Html_Attribute(m_node, "enctype"));
        if (Type != "multipart/form-data" && Type != "text/plain")
            Type = "application/x-www-form-urlencoded";
        return Html_ReturnText(Type, p);
    }
    HRESULT put_method(BSTR v) override { return Put("method", v); }
    HRESULT get_method(BSTR* p) override
    {
        // Everything but "post", in any letter case, reads as "get", which is also what a form
        // without the attribute uses.
        return Html_ReturnText(Browser_Lower(Html_Attribute(m_node, "method")) == "post" ? "post" : "get", p);
    }
    HRESULT get_elements(IHTMLElementCollection** p) override
    {
        if (p == NULL)
            return E_POINTER;
        return Html_NewCollection(m_tree, Controls(), p);
    }
    HRESULT submit() override { return Submit(nullptr); }
    // Both the form and the select interface declare length: a form counts its controls, a select
    // its options.
    HRESULT get_length(LONG* p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = (LONG)(m_kind == Kind::Form ? Controls().size() : Options().size());
        return S_OK;
    }

    // Shared by the input, text area, select and option interfaces.
    HRESULT put_type(BSTR v) override { return Put("type", v); }
    // A text area and a select have a fixed type that depends on no type attribute. For the rest
    // the attribute counts in lower case, and an input without one is a "text" input.
    HRESULT get_type(BSTR* p) override
    {
        if (m_kind == Kind::TextArea)
            return Html_ReturnText("textarea", p);
        if (m_kind == Kind::Select)
            return Html_ReturnText(Html_HasAttribute(m_node, "multiple") ? "select-multiple" : "select-one", p);
        std::string Type = Browser_Lower(Html_Attribute(m_node, "type"));
        return Html_ReturnText(Type.empty() ? std::string("text") : Type, p);
    }
    HRESULT put_value(BSTR v) override
    {
        if (m_kind == Kind::TextArea)
            SetText(Html_Utf8(v));
        else
            SetAttribute(m_node, "value", Html_Utf8(v));
        return S_OK;
    }
    HRESULT get_value(BSTR* p) override { return Html_ReturnText(FormSubmit_Value(m_node), p); }
    HRESULT put_name(BSTR v) override { return Put("name", v); }
    HRESULT get_name(BSTR* p) override { return Html_ReturnText(Html_Attribute(m_node, "name"), p); }
    HRESULT get_form(IHTMLFormElement** p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = NULL;
        // A control outside any form is no error: the pointer stays NULL and the result is S_OK.
        xmlNodePtr Form = Html_FormOf(m_node);
        return Form == nullptr ? S_OK : Html_NewElement(m_tree, Form, IID_IHTMLFormElement, (void**)p);
    }

    // IHTMLInputElement
    HRESULT put_checked(VARIANT_BOOL v) override
    {
        // The group is cleared before this button is set, because UncheckGroup also clears the
        // button it is called on. The other way round the button would end up unchecked.
        if (v != VARIANT_FALSE && Browser_Lower(Html_Attribute(m_node, "type")) == "radio")
            UncheckGroup();
        SetFlag(m_node, "checked", v != VARIANT_FALSE);
        return S_OK;
    }
    HRESULT get_checked(VARIANT_BOOL* p) override { return Flag("checked", p); }

    // IHTMLSelectElement
    HRESULT put_multiple(VARIANT_BOOL v) override
    {
        SetFlag(m_node, "multiple", v != VARIANT_FALSE);
        return S_OK;
    }
    HRESULT get_multiple(VARIANT_BOOL* p) override { return Flag("multiple", p); }
    HRESULT put_selectedIndex(LONG v) override
    {
        // Every option's flag is rewritten, so exactly the option at v stays selected, also in a
        // multiple list. An index that matches none, such as -1, leaves no option marked.
        std::vector<xmlNodePtr> All = Options();
        for (size_t i = 0; i < All.size(); i++)
            SetFlag(All[i], "selected", (LONG)i == v);
        return S_OK;
    }
    HRESULT get_selectedIndex(LONG* p) override
    {
        if (p == NULL)
            return E_POINTER;
        // The result when no option is marked is set first: 0 for a single list, which then shows
        // its first option, and -1 for a multiple or an empty one. Otherwise the first marked
        // option wins, so options 2 and 4 marked give 2.
        std::vector<xmlNodePtr> All = Options();
        *p = All.empty() ? -1 : Html_HasAttribute(m_node, "multiple") ? -1 : 0;
        for (size_t i = 0; i < All.size(); i++)
            if (Html_HasAttribute(All[i], "selected")) {
                *p = (LONG)i;
                break;
            }
        return S_OK;
    }
    HRESULT item(VARIANT name, VARIANT index, IDispatch** pdisp) override
    {
        // A short-lived collection of the options does the lookup by name or index. It is released
        // here on success and failure alike; what item returned carries its own reference.
        IHTMLElementCollection* List = NULL;
        HRESULT Hr = Html_NewCollection(m_tree, Options(), &List);
        if (FAILED(Hr))
            return Hr;
        Hr = List->item(name, index, pdisp);
        List->Release();
        return Hr;
    }

    // The select acts as its own options collection, since its interface already has length, item
    // and add. The caller gets another reference to this same object.
    HRESULT get_options(IDispatch** p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = static_cast<IHTMLSelectElement*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT add(IDispatch* element, VARIANT before) override
    {
        // Only an option of this page that is in no list yet.
        IHTMLElement* Given = NULL;
        if (element == NULL || FAILED(element->QueryInterface(IID_IHTMLElement, (void**)&Given)))
            return E_INVALIDARG;
        // The cast turns away an IHTMLElement implemented by some other class, whose node could
        // not be reached.
        auto* Added = dynamic_cast<CHtmlElement*>(Given);
        // Releasing already here is fine for the uses of Added below: the caller's own reference
        // in element keeps the object alive during the call.
        Given->Release();
        if (Added == nullptr || Added->m_kind != Kind::Option || Added->m_tree != m_tree ||
            Added->m_node->parent != nullptr)
            return E_INVALIDARG;
        VARIANT Index;
        VariantInit(&Index);
        std::vector<xmlNodePtr> All = Options();
        // An optional argument that was left out arrives as VT_ERROR; it means "append", as do
        // empty and null.
        bool HasIndex = before.vt != VT_EMPTY && before.vt != VT_NULL && before.vt != VT_ERROR;
        // With three options, before = 1 inserts ahead of the second one, while 3, -1 or a value
        // that is no number appends. As Options looks at all depths, the new option joins the
        // parent of the one it is put before, which may be a group inside the select.
        if (HasIndex && VariantChangeType(&Index, &before, 0, VT_I4) == S_OK && Index.lVal >= 0 &&
            (size_t)Index.lVal < All.size())
            xmlAddPrevSibling(All[(size_t)Index.lVal], Added->m_node);
        else
            xmlAddChild(m_node, Added->m_node);
        return S_OK;
    }

    // IHTMLOptionElement
    HRESULT put_selected(VARIANT_BOOL v) override
    {
        // The search climbs past groups, as an option need not be a direct child of its select.
        // Without a select only the option's own flag changes.
        xmlNodePtr Select = m_node->parent;
        while (Select != nullptr && !Html_IsElement(Select, "select"))
            Select = Select->parent;
        // In a single list selecting one option unmarks the rest. The loop also clears this
        // option, so the flag must be set after it.
        if (v != VARIANT_FALSE && Select != nullptr && !Html_HasAttribute(Select, "multiple"))
            for (xmlNodePtr Option : Html_Descendants(Select))
                if (Html_IsElement(Option, "option"))
                    RemoveAttribute(Option, "selected");
        SetFlag(m_node, "selected", v != VARIANT_FALSE);
        return S_OK;
    }
    HRESULT get_selected(VARIANT_BOOL* p) override { return Flag("selected", p); }
    HRESULT put_text(BSTR v) override
    {
        xmlNodeSetContent(m_node, nullptr);
        xmlNodeAddContent(m_node, (const xmlChar*)Html_Utf8(v).c_str());
        return S_OK;
    }
    HRESULT get_text(BSTR* p) override { return Html_ReturnText(Html_Text(m_node), p); }

private:
    // Faces must have room for two entries. IHTMLElement is put first for every kind; the return
    // value is the number of entries filled, and an entry beyond it is not set.
    size_t FacesOf(DispFace* Faces)
    {
        Faces[0] = {&IID_IHTMLElement, static_cast<IHTMLElement*>(this)};
        switch (m_kind) {
        case Kind::Form:
            Faces[1] = {&IID_IHTMLFormElement, static_cast<IHTMLFormElement*>(this)};
            return 2;
        case Kind::Input:
            Faces[1] = {&IID_IHTMLInputElement, static_cast<IHTMLInputElement*>(this)};
            return 2;
        case Kind::TextArea:
            Faces[1] = {&IID_IHTMLTextAreaElement, static_cast<IHTMLTextAreaElement*>(this)};
            return 2;
        case Kind::Select:
            Faces[1] = {&IID_IHTMLSelectElement, static_cast<IHTMLSelectElement*>(this)};
            return 2;
        case Kind::Option:
            Faces[1] = {&IID_IHTMLOptionElement, static_cast<IHTMLOptionElement*>(this)};
            return 2;
        case Kind::Other:
            break;
        }
        return 1;
    }
    // The common body of the setters that write one attribute. The text is stored as given;
    // defaults and letter case are dealt with when it is read.
    HRESULT Put(const char* Name, BSTR Value)
    {
        SetAttribute(m_node, Name, Html_Utf8(Value));
        return S_OK;
    }
    // The reading side of SetFlag: only the attribute's presence counts, so checked="" is true
    // too.
    HRESULT Flag(const char* Name, VARIANT_BOOL* p)
    {
        if (p == NULL)
            return E_POINTER;
        *p = Html_HasAttribute(m_node, Name) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    void SetText(const std::string& Text)
    {
        // Unlinking moves the next sibling up to m_node->children, which is what ends the loop.
        // The nodes go to the tree rather than being freed here, because element objects hold
        // plain pointers to nodes.
        while (xmlNodePtr Child = m_node->children) {
            xmlUnlinkNode(Child);
            m_tree->Detach(Child);
        }
        // xmlNodeAddContent takes the text literally, so "a < b & c" arrives as typed and makes no
        // elements.
        xmlNodeAddContent(m_node, (const xmlChar*)Text.c_str());
    }
    std::vector<xmlNodePtr> Controls()
    {
        std::vector<xmlNodePtr> Out;
        // A control counts only if Html_FormOf names this very form, so a descendant that belongs
        // to another form is left out.
        for (xmlNodePtr Node : Html_Descendants(m_node))
            if (IsControl(Node) && Html_FormOf(Node) == m_node)
                Out.push_back(Node);
        return Out;
    }
    std::vector<xmlNodePtr> Options()
    {
        std::vector<xmlNodePtr> Out;
        for (xmlNodePtr Node : Html_Descendants(m_node))
            if (Html_IsElement(Node, "option"))
                Out.push_back(Node);
        return Out;
    }
    // A radio button checked clears the others of its name in its form.
    void UncheckGroup()
    {
        // With no form the whole document is searched, and comparing with a null Form then matches
        // only buttons that are in no form either. Two forms that both use the name "size"
        // therefore do not disturb each other.
        std::string Name = Html_Attribute(m_node, "name");
        xmlNodePtr Form = Html_FormOf(m_node);
        // libxml2 lays out a document's leading fields like a node's, so the document can be
        // walked as the root of the search.
        xmlNodePtr Scope = Form != nullptr ? Form : (xmlNodePtr)m_node->doc;
        for (xmlNodePtr Node : Html_Descendants(Scope))
            if (Html_IsElement(Node, "input") && Browser_Lower(Html_Attribute(Node, "type")) == "radio" &&
                Html_Attribute(Node, "name") == Name && Html_FormOf(Node) == Form)
                RemoveAttribute(Node, "checked");
    }
    // Submitter is the button that was clicked, or null when submit() was called directly. The
    // object itself may be the form or a control in one.
    HRESULT Submit(xmlNodePtr Submitter)
    {
        xmlNodePtr Form = m_kind == Kind::Form ? m_node : Html_FormOf(m_node);
        // A control outside a form, or a page without a host to navigate, makes this a successful
        // no-op.
        if (Form == nullptr || m_tree->Host == nullptr)
            return S_OK;
        FormSubmission Out;
        // The submission is put together completely before the host hears of it, so a failure here
        // leaves the page where it is.
        HRESULT Hr = FormSubmit_Build(Form, Submitter, m_tree->Url, Out);
        if (FAILED(Hr))
            return Hr;
        return m_tree->Host->NavigateFromPage(Out.Url, Out.Method, Out.Body, Out.Headers);
    }

    // Starts at 1 for the creator, which Html_NewElement gives back after its QueryInterface.
    std::atomic<ULONG> m_refs{1};
    // Holds the tree for as long as the element lives, because m_node points into it.
    HtmlTreeRef m_tree;
    // Belongs to the tree and is never freed by this class.
    xmlNodePtr m_node;
    // Settled at creation from the tag name. Changing an input's type attribute does not alter it,
    // which is why click reads that attribute anew.
    Kind m_kind;
};

// What a click does without script: a submit button submits its form, a
// check box or radio button changes, a link is followed.
HRESULT CHtmlElement::click()
{
    std::string Type = Browser_Lower(Html_Attribute(m_node, "type"));
    if (m_kind == Kind::Input) {
        // The clicked button is passed along as the submitter, which submit() called directly does
        // not have.
        if (Type == "submit" || Type == "image")
            return Submit(m_node);
        // A check box toggles, but a radio button is only ever switched on: clicking a checked one
        // again leaves it checked.
        if (Type == "checkbox")
            return put_checked(Html_HasAttribute(m_node, "checked") ? VARIANT_FALSE : VARIANT_TRUE);
        if (Type == "radio")
            return put_checked(VARIANT_TRUE);
        return S_OK;
    }
    // A button without a type attribute is a submit button in HTML; type="button" falls through
    // and does nothing.
    if (Html_IsElement(m_node, "button") && (Type.empty() || Type == "submit"))
        return Submit(m_node);
    if (Html_IsElement(m_node, "a") && Html_HasAttribute(m_node, "href") && m_tree->Host != nullptr) {
        // The href is taken relative to the page's address. An empty result means it could not be
        // resolved, and the click then does nothing.
        std::u16string Target = Browser_ResolveUrl(m_tree->Url, Win32_Widen(Html_Attribute(m_node, "href")));
        if (Target.empty())
            return S_OK;
        return m_tree->Host->NavigateFromPage(Target, "GET", std::string(), std::string());
    }
    return S_OK;
}

}  // namespace

// On success the caller owns one reference to a new object. On failure *Element is NULL and
// nothing is left behind.
HRESULT Html_NewElement(const HtmlTreeRef& Tree, xmlNodePtr Node, REFIID riid, void** Element)
{
    if (Element == NULL)
        return E_POINTER;
    *Element = NULL;
    auto* Object = new (std::nothrow) CHtmlElement(Tree, Node);
    if (Object == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Object->QueryInterface(riid, Element);
    // Gives up the creator's reference. If QueryInterface succeeded, the count falls from 2 to 1
    // and the caller holds the rest; if the node's kind lacks that interface, it falls to 0 and
    // the object is deleted.
    Object->Release();
    return Hr;
}

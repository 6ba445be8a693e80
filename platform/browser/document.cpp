// The page's document: its lists, its title, its address and the cookies
// of its own origin, and the HTML a host writes into it or loads from a
// stream (IPersistStreamInit, which also saves the page's HTML).
#include "dom.h"
#include "editing.h"
#include "fetch.h"

#include "wininet/cookiejar.h"

#include <libxml/HTMLtree.h>

#include "win32/win32int.h"

namespace {

class CHtmlDocument;
using DocumentBase = Browser_Dispatch<CHtmlDocument, IHTMLDocument2, IID_IHTMLDocument2>;

// One page seen through three interfaces. The object itself holds only the tree reference; the
// page, its address and the text written so far lie in the tree, because get_document and
// Html_NewDocument make a new object at each call.
class CHtmlDocument final : public DocumentBase, public IPersistStreamInit, public IOleCommandTarget {
public:
    explicit CHtmlDocument(HtmlTreeRef Tree) : m_tree(std::move(Tree)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The added interfaces are answered here, each with a static_cast, because every base has
        // its own vtable pointer at its own place in the object. IPersist is the base of
        // IPersistStreamInit, so the same pointer serves both.
        if (ppv != NULL && (riid == IID_IPersistStreamInit || riid == IID_IPersist)) {
            *ppv = static_cast<IPersistStreamInit*>(this);
            AddRef();
            return S_OK;
        }
        if (ppv != NULL && riid == IID_IOleCommandTarget) {
            *ppv = static_cast<IOleCommandTarget*>(this);
            AddRef();
            return S_OK;
        }
        return DocumentBase::QueryInterface(riid, ppv);
    }
    // AddRef and Release are inherited from three bases; these overrides bring them all to the
    // single count in DocumentBase.
    ULONG AddRef() override { return DocumentBase::AddRef(); }
    ULONG Release() override { return DocumentBase::Release(); }

    // ---- IOleCommandTarget: the editing commands (editing.h) ----
    HRESULT QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds, OLECMD prgCmds[], OLECMDTEXT*) override
    {
        return Html_EditQueryStatus(*m_tree, pguidCmdGroup, cCmds, prgCmds);
    }
    HRESULT Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt, VARIANT* pvaIn, VARIANT* pvaOut) override
    {
        HWND Owner = m_tree->Host != nullptr ? m_tree->Host->Window() : NULL;
        return Html_EditExec(*m_tree, pguidCmdGroup, nCmdID, nCmdexecopt, pvaIn, pvaOut, Owner);
    }

    // ---- IPersistStreamInit ----
    HRESULT GetClassID(CLSID* pClassID) override { return E_NOTIMPL; }
    HRESULT IsDirty() override { return S_FALSE; }
    // The stream's bytes become the page (their <meta> charset, else
    // UTF-8), which is then complete.
    HRESULT Load(IStream* pStm) override
    {
        if (pStm == NULL)
            return E_POINTER;
        std::string Bytes;
        char Chunk[4096];
        for (;;) {
            ULONG Read = 0;
            HRESULT Hr = pStm->Read(Chunk, sizeof Chunk, &Read);
            if (FAILED(Hr))
                return Hr;
            Bytes.append(Chunk, Read);
            // A chunk that is not filled marks the end: 10000 bytes arrive as 4096, 4096 and 1808.
            // A stream of exactly 8192 bytes takes a third read, which gives 0. The stream must
            // therefore fill each chunk until its end.
            if (Read < sizeof Chunk)
                break;
        }
        xmlDocPtr Doc = HtmlParse_Document(Bytes, nullptr);
        // Parsing comes before Replace, so a failed load leaves the old page in place.
        if (Doc == nullptr)
            return E_OUTOFMEMORY;
        m_tree->Replace(Doc);
        // The host is told only once the new page is in the tree. InitNew and close replace the
        // page without this call.
        if (m_tree->Host != nullptr)
            m_tree->Host->ContentLoaded();
        return S_OK;
    }
    // The page as HTML in the charset its <meta> declares. A page that
    // declares none is written as UTF-8 behind a byte-order mark: libxml2
    // would write its characters as named entities, and whoever reads the
    // page back as text would get "&uuml;" for what the user typed as "ü".
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        if (pStm == NULL)
            return E_POINTER;
        xmlChar* Text = nullptr;
        int Size = 0;
        if (htmlGetMetaEncoding(m_tree->Doc()) != nullptr) {
            // The last argument, 0, turns formatting off, so no indentation is added to the page's
            // text.
            htmlDocDumpMemoryFormat(m_tree->Doc(), &Text, &Size, 0);
        } else if (xmlOutputBufferPtr Buffer = xmlAllocOutputBuffer(nullptr)) {
            // The buffer has no encoder, so the three bytes of the mark pass through unchanged.
            // They must be written before the page.
            xmlOutputBufferWrite(Buffer, 3, "\xEF\xBB\xBF");
            htmlDocContentDumpFormatOutput(Buffer, m_tree->Doc(), nullptr, 0);
            xmlOutputBufferFlush(Buffer);
            Size = (int)xmlOutputBufferGetSize(Buffer);
            // The content belongs to the buffer and goes with it at the close, so it is copied
            // first. Both branches thus leave a text that xmlFree releases.
            Text = xmlStrndup(xmlOutputBufferGetContent(Buffer), Size);
            xmlOutputBufferClose(Buffer);
        }
        if (Text == nullptr)
            return E_OUTOFMEMORY;
        ULONG Written = 0;
        HRESULT Hr = pStm->Write(Text, (ULONG)Size, &Written);
        xmlFree(Text);
        // A stream may take fewer bytes without reporting a failure; that counts as a full medium,
        // since the saved page would be cut off.
        return FAILED(Hr) ? Hr : Written == (ULONG)Size ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override { return E_NOTIMPL; }
    // An empty page in the document's place.
    HRESULT InitNew() override
    {
        xmlDocPtr Doc = HtmlParse_Document("<html><body></body></html>", "UTF-8");
        if (Doc == nullptr)
            return E_OUTOFMEMORY;
        m_tree->Replace(Doc);
        return S_OK;
    }

    HRESULT get_all(IHTMLElementCollection** p) override
    {
        // p goes on unchecked because Html_NewCollection answers NULL with E_POINTER.
        return Html_NewCollection(m_tree, Html_Descendants((xmlNodePtr)m_tree->Doc()), p);
    }
    HRESULT get_body(IHTMLElement** p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = NULL;
        xmlNodePtr Body = Html_FindFirst(m_tree->Doc(), "body");
        // A page without a body is no error: the caller gets S_OK and NULL.
        return Body == nullptr ? S_OK : Html_NewElement(m_tree, Body, IID_IHTMLElement, (void**)p);
    }
    HRESULT get_activeElement(IHTMLElement** p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = NULL;
        // Without a focused element the body counts as the active one, and without a body the
        // answer is NULL.
        xmlNodePtr Active = m_tree->Focused();
        if (Active == nullptr)
            Active = Html_FindFirst(m_tree->Doc(), "body");
        return Active == nullptr ? S_OK : Html_NewElement(m_tree, Active, IID_IHTMLElement, (void**)p);
    }
    HRESULT get_forms(IHTMLElementCollection** p) override
    {
        std::vector<xmlNodePtr> Forms;
        for (xmlNodePtr Node : Html_Descendants((xmlNodePtr)m_tree->Doc()))
            if (Html_IsElement(Node, "form"))
                Forms.push_back(Node);
        return Html_NewCollection(m_tree, Forms, p);
    }
    HRESULT put_title(BSTR v) override
    {
        xmlNodePtr Title = Html_FindFirst(m_tree->Doc(), "title");
        // A missing title element is created, and a missing head before it. Only a page without a
        // root element, where there is nothing to attach them to, gives E_FAIL.
        if (Title == nullptr) {
            xmlNodePtr Head = Html_FindFirst(m_tree->Doc(), "head");
            xmlNodePtr Root = xmlDocGetRootElement(m_tree->Doc());
            if (Head == nullptr && Root != nullptr)
                Head = xmlNewChild(Root, nullptr, (const xmlChar*)"head", nullptr);
            if (Head == nullptr)
                return E_FAIL;
            Title = xmlNewChild(Head, nullptr, (const xmlChar*)"title", nullptr);
        }
        // The old text is cleared and the new one added in two steps because xmlNodeSetContent
        // reads entity references in its text, while xmlNodeAddContent takes it raw. A title such
        // as "A & B" thus needs no escaping.
        xmlNodeSetContent(Title, nullptr);
        xmlNodeAddContent(Title, (const xmlChar*)Html_Utf8(v).c_str());
        return S_OK;
    }
    HRESULT get_title(BSTR* p) override
    {
        xmlNodePtr Title = Html_FindFirst(m_tree->Doc(), "title");
        // A page without a title gives an empty string, not an error.
        return Html_ReturnText(Title != nullptr ? Browser_Trim(Html_Text(Title)) : std::string(), p);
    }
    HRESULT get_URL(BSTR* p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = SysAllocString(m_tree->Url.c_str());
        return *p == NULL ? E_OUTOFMEMORY : S_OK;
    }
    // Only a page of a server has cookies, and only those of its origin.
    HRESULT put_cookie(BSTR v) override
    {
        // Setting a cookie on any other page is silently dropped, so the caller sees success.
        if (!HasCookies())
            return S_OK;
        // SysStringLen gives the string's stored length, so the text is not cut at an embedded
        // NUL. A NULL BSTR stands for an empty text.
        CookieJar_Set(m_tree->Url, v != NULL ? std::u16string(v, SysStringLen(v)) : std::u16string(),
                      CookieJar_Caller::Document);
        return S_OK;
    }
    HRESULT get_cookie(BSTR* p) override
    {
        if (p == NULL)
            return E_POINTER;
        std::u16string Line;
        // For a page without cookies Line stays empty, and the caller gets an empty string.
        if (HasCookies())
            CookieJar_Get(m_tree->Url, u"", CookieJar_Caller::Document, Line);
        *p = SysAllocStringLen(Line.data(), (UINT)Line.size());
        return *p == NULL ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT get_parentWindow(IDispatch** p) override
    {
        if (p == NULL)
            return E_POINTER;
        return Html_NewWindow(m_tree, (IHTMLWindow2**)p);
    }
    HRESULT write(SAFEARRAY* psarray) override
    {
        if (psarray == NULL)
            return E_INVALIDARG;
        // These starting bounds make an empty range, so the loop does not run if the bounds cannot
        // be read.
        LONG Low = 0, High = -1;
        SafeArrayGetLBound(psarray, 1, &Low);
        SafeArrayGetUBound(psarray, 1, &High);
        for (LONG i = Low; i <= High; i++) {
            VARIANT Item, Text;
            VariantInit(&Item);
            VariantInit(&Text);
            // Each element is copied into a VARIANT, so the array must be one of VARIANTs.
            HRESULT Hr = SafeArrayGetElement(psarray, &i, &Item);
            if (SUCCEEDED(Hr))
                Hr = VariantChangeType(&Text, &Item, 0, VT_BSTR);
            // Pieces only collect here, across calls too, and the page stays as it is until close.
            // Numbers are converted to text: the items 1 and "<br>" append "1<br>".
            if (SUCCEEDED(Hr))
                m_tree->Written += Html_Utf8(Text.bstrVal);
            // Both are cleared before the error check, so a failing item leaks nothing. The pieces
            // before it stay in Written.
            VariantClear(&Item);
            VariantClear(&Text);
            if (FAILED(Hr))
                return Hr;
        }
        return S_OK;
    }
    HRESULT close() override
    {
        // The collected text is UTF-8, whatever charset a <meta> in it names, so the charset is
        // given outright.
        xmlDocPtr Doc = HtmlParse_Document(m_tree->Written, "UTF-8");
        if (Doc == nullptr)
            return E_OUTOFMEMORY;
        // The text is dropped only after it has been parsed; a failed close keeps it, and the next
        // one starts from it again. Clearing it also keeps this page's text out of a later write.
        m_tree->Written.clear();
        m_tree->Replace(Doc);
        return S_OK;
    }
    HRESULT createElement(BSTR eTag, IHTMLElement** newElem) override
    {
        if (newElem == NULL)
            return E_POINTER;
        *newElem = NULL;
        std::string Tag = Html_Utf8(eTag);
        // Only a bare name is accepted: "div" passes, while "<div>" or "input type=text" is
        // refused.
        if (Tag.empty() || Tag.find_first_of("<>/ \t\r\n\"'=") != std::string::npos)
            return E_INVALIDARG;
        xmlNodePtr Node = xmlNewDocNode(m_tree->Doc(), nullptr, (const xmlChar*)Tag.c_str(), nullptr);
        if (Node == nullptr)
            return E_OUTOFMEMORY;
        // The new node has no parent, and freeing a libxml2 document reaches only the nodes linked
        // into it. The node is therefore handed to the tree before an element object refers to it.
        m_tree->Detach(Node);
        return Html_NewElement(m_tree, Node, IID_IHTMLElement, (void**)newElem);
    }

private:
    bool HasCookies() const
    {
        std::string Scheme = Browser_Scheme(m_tree->Url);
        return Scheme == "http" || Scheme == "https";
    }

    HtmlTreeRef m_tree;
};

// The window works through the tree's host, which is looked up at each call. Without a host,
// external, alert and close do nothing and return S_FALSE, which still passes SUCCEEDED.
class CHtmlWindow final : public Browser_Dispatch<CHtmlWindow, IHTMLWindow2, IID_IHTMLWindow2> {
public:
    explicit CHtmlWindow(HtmlTreeRef Tree) : m_tree(std::move(Tree)) {}

    // Each call makes a new document object on the same tree, so two pointers may differ and still
    // mean the same page.
    HRESULT get_document(IHTMLDocument2** p) override { return Html_NewDocument(m_tree, p); }
    HRESULT get_external(IDispatch** p) override
    {
        if (p == NULL)
            return E_POINTER;
        *p = NULL;
        return m_tree->Host == nullptr ? S_FALSE : m_tree->Host->External(p);
    }
    HRESULT alert(BSTR message) override
    {
        // A NULL BSTR is a valid empty string, so the host gets an empty text in its place.
        return m_tree->Host == nullptr ? S_FALSE : m_tree->Host->Alert(message != NULL ? message : u"");
    }
    HRESULT close() override { return m_tree->Host == nullptr ? S_FALSE : m_tree->Host->CloseWindow(); }

private:
    HtmlTreeRef m_tree;
};

}  // namespace

HRESULT Html_NewDocument(const HtmlTreeRef& Tree, IHTMLDocument2** Document)
{
    if (Document == NULL)
        return E_POINTER;
    *Document = new (std::nothrow) CHtmlDocument(Tree);
    return *Document == NULL ? E_OUTOFMEMORY : S_OK;
}

HRESULT Html_NewWindow(const HtmlTreeRef& Tree, IHTMLWindow2** Window)
{
    if (Window == NULL)
        return E_POINTER;
    *Window = new (std::nothrow) CHtmlWindow(Tree);
    return *Window == NULL ? E_OUTOFMEMORY : S_OK;
}

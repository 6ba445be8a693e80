// The document class: loading from a text or a stream, the parse error of
// the last load, building a document, saving it, and reading its markup as
// a stream. libxml2 parses without network access, DTD
// loading or entity substitution; whitespace-only text is dropped after
// the parse.
#include "msxmlint.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <new>

namespace {
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;

struct ParseFailure {
    LONG Code = 0;
    std::u16string Reason;
    std::u16string Source;
    LONG Line = 0;
    LONG Position = 0;
    LONG FilePosition = 0;
};

class ParseErrorObject final : public Com_Object<ParseErrorObject, IXMLDOMParseError, IID_IXMLDOMParseError> {
public:
    explicit ParseErrorObject(const ParseFailure& Failure) : m_failure(Failure) { DomObjectCount++; }
    ~ParseErrorObject() { DomObjectCount--; }

    HRESULT get_errorCode(LONG* code) override { return Give(m_failure.Code, code); }
    HRESULT get_reason(BSTR* reason) override { return Dom_ReturnText(m_failure.Reason, reason); }
    HRESULT get_srcText(BSTR* text) override { return Dom_ReturnText(m_failure.Source, text); }
    HRESULT get_line(LONG* line) override { return Give(m_failure.Line, line); }
    HRESULT get_linepos(LONG* position) override { return Give(m_failure.Position, position); }
    HRESULT get_filepos(LONG* position) override { return Give(m_failure.FilePosition, position); }

private:
    static HRESULT Give(LONG Value, LONG* Out)
    {
        if (Out == NULL)
            return E_POINTER;
        *Out = Value;
        return S_OK;
    }

    ParseFailure m_failure;
};

LONG ErrorCode(int LibraryCode)
{
    switch (LibraryCode) {
    case XML_ERR_TAG_NAME_MISMATCH: return XML_E_ENDTAGMISMATCH;
    case XML_ERR_DOCUMENT_END:
    case XML_ERR_DOCUMENT_EMPTY:
    case XML_ERR_TAG_NOT_FINISHED:
    case XML_ERR_GT_REQUIRED:
    case XML_ERR_LTSLASH_REQUIRED: return XML_E_UNEXPECTEDEOF;
    default: return XML_E_SYNTAX;
    }
}

// The line of the error and its byte offset, in a UTF-8 input.
void Locate(const char* Bytes, size_t Size, ParseFailure& Failure)
{
    size_t Begin = 0;
    for (LONG Line = 1; Line < Failure.Line && Begin < Size; Begin++) {
        if (Bytes[Begin] == '\n')
            Line++;
    }
    size_t End = Begin;
    while (End < Size && Bytes[End] != '\n' && Bytes[End] != '\r')
        End++;
    Failure.Source = Dom_Wide(Bytes + Begin, End - Begin);
    size_t Column = Failure.Position > 0 ? (size_t)Failure.Position - 1 : 0;
    Failure.FilePosition = (LONG)(Begin + (Column < End - Begin ? Column : End - Begin));
}

// Keeps the first error: later ones follow from it.
void KeepFirst(void* Context, xmlErrorPtr Error)
{
    xmlError* First = (xmlError*)Context;
    if (First->code == 0 && Error != NULL && Error->level >= XML_ERR_ERROR) {
        First->code = Error->code;
        First->line = Error->line;
        First->int2 = Error->int2;
        First->message = Error->message != NULL ? xmlMemStrdup(Error->message) : NULL;
    }
}

bool Blank(const xmlChar* Text, int Length)
{
    for (int I = 0; I < Length; I++) {
        if (Text[I] != ' ' && Text[I] != '\t' && Text[I] != '\r' && Text[I] != '\n')
            return false;
    }
    return true;
}

// What the text handler learns over a parse: the main context (entity
// content is parsed in contexts of their own) and whether a blank run went
// into the tree, which only then needs the pass that drops blank text.
struct TextReading {
    xmlParserCtxtPtr Main;
    bool BlankKept;
};

// Text as the parser hands it over, except a blank run that the pass after
// the parse would drop anyway: one that markup follows and that starts a
// node of its own (no text before it to join, no section before it that a
// next section would join once the blank is gone). A listing's line breaks
// then cost no node. Entity content is parsed in a context of its own and
// keeps every run.
void KeepText(void* Data, const xmlChar* Text, int Length)
{
    xmlParserCtxtPtr Context = (xmlParserCtxtPtr)Data;
    TextReading* Reading = (TextReading*)Context->_private;
    if (Blank(Text, Length)) {
        if (Reading != NULL && Reading->Main == Context && Context->node != NULL && Context->input != NULL) {
            // The run is read in place or, past a line end or a reference,
            // from a copy with the input already beyond it.
            const xmlChar* Next = Text == Context->input->cur ? Text + Length : Context->input->cur;
            xmlNodePtr Last = Context->node->last;
            if (*Next == '<' &&
                (Last == NULL || (Last->type != XML_TEXT_NODE && Last->type != XML_CDATA_SECTION_NODE)))
                return;
        }
        if (Reading != NULL)
            Reading->BlankKept = true;
    }
    xmlSAX2Characters(Data, Text, Length);
}

void DropWhitespace(xmlNodePtr Node)
{
    xmlNodePtr Child = Node->children;
    while (Child != NULL) {
        xmlNodePtr Next = Child->next;
        if (Child->type == XML_TEXT_NODE && Blank(Child->content, xmlStrlen(Child->content))) {
            xmlUnlinkNode(Child);
            xmlFreeNode(Child);
        } else if (Child->type == XML_ELEMENT_NODE) {
            DropWhitespace(Child);
        }
        Child = Next;
    }
}

// Parses the bytes; encoding NULL lets the byte-order mark and the
// declaration decide.
xmlDocPtr Parse(const char* Bytes, size_t Size, const char* Encoding, ParseFailure& Failure)
{
    Failure = ParseFailure();
    xmlError First = {};
    xmlSetStructuredErrorFunc(&First, KeepFirst);
    xmlParserCtxtPtr Context = xmlNewParserCtxt();
    if (Context == NULL) {
        Failure.Code = E_OUTOFMEMORY;
        return NULL;
    }
    // Entity content's contexts inherit the main context's private data.
    TextReading Reading = {Context, false};
    Context->_private = &Reading;
    // Both, so that the parser never asks which blanks are ignorable.
    Context->sax->characters = KeepText;
    Context->sax->ignorableWhitespace = KeepText;
    int Options = ParseOptions | (Encoding != NULL ? XML_PARSE_IGNORE_ENC : 0);
    xmlDocPtr Doc = xmlCtxtReadMemory(Context, Bytes, (int)Size, NULL, Encoding, Options);
    if (Doc == NULL || !Context->wellFormed) {
        const xmlError* Error = &First;
        if (Size == 0) {
            Failure.Code = XML_E_UNEXPECTEDEOF;
            Failure.Reason = u"The document is empty.";
        } else if (Error->code != 0) {
            Failure.Code = ErrorCode(Error->code);
            std::u16string Reason = Dom_Wide((const xmlChar*)Error->message);
            while (!Reason.empty() && (Reason.back() == u'\n' || Reason.back() == u' '))
                Reason.pop_back();
            Failure.Reason = Reason;
            Failure.Line = Error->line;
            Failure.Position = Error->int2;
        } else {
            Failure.Code = XML_E_SYNTAX;
        }
        bool Utf16 = Size >= 2 && ((BYTE)Bytes[0] == 0xFF || (BYTE)Bytes[0] == 0xFE);
        if (!Utf16)
            Locate(Bytes, Size, Failure);
        if (Doc != NULL) {
            xmlFreeDoc(Doc);
            Doc = NULL;
        }
    }
    xmlFreeParserCtxt(Context);
    xmlSetStructuredErrorFunc(NULL, NULL);
    xmlFree(First.message);
    // Blank text is in the tree only if a blank run was kept, or if a
    // document type's entities may hold text the handler did not see.
    if (Doc != NULL && (Reading.BlankKept || Doc->intSubset != NULL || Doc->extSubset != NULL))
        DropWhitespace((xmlNodePtr)Doc);
    return Doc;
}

// The declaration a built document carries: a first child that is the
// processing instruction "xml".
bool HasDeclaration(xmlDocPtr Doc)
{
    xmlNodePtr First = Doc->children;
    return First != NULL && First->type == XML_PI_NODE && xmlStrcmp(First->name, BAD_CAST "xml") == 0;
}

// Its persistence answers both IPersistStreamInit and IPersistStream, whose
// common members are one set of bodies. It also answers IDispatch, as
// automation properties hand documents on as dispatch objects; no member is
// reached by name through it here.
class Document final : public IXMLDOMDocument,
                       public DomNoMembers<IDispatch>,
                       public IPersistStreamInit,
                       public IPersistStream,
                       public IDomNodeAccess,
                       public IStream {
public:
    Document() : m_tree(std::make_shared<DomTree>()) { DomObjectCount++; }
    ~Document()
    {
        if (m_markup != NULL)
            m_markup->Release();
        DomObjectCount--;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (riid == IID_IUnknown || riid == IID_IXMLDOMNode || riid == IID_IXMLDOMDocument)
            *ppv = static_cast<IXMLDOMDocument*>(this);
        else if (riid == IID_IPersistStreamInit || riid == IID_IPersist)
            *ppv = static_cast<IPersistStreamInit*>(this);
        else if (riid == IID_IPersistStream)
            *ppv = static_cast<IPersistStream*>(this);
        else if (riid == IID_IDispatch)
            *ppv = static_cast<IDispatch*>(this);
        else if (riid == IID_IDomNodeAccess)
            *ppv = static_cast<IDomNodeAccess*>(this);
        else if (riid == IID_IStream || riid == IID_ISequentialStream)
            *ppv = static_cast<IStream*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    HRESULT get_nodeName(BSTR* name) override { return DomNodeOps::NodeName(Root(), name); }
    HRESULT get_nodeType(DOMNodeType* type) override { return DomNodeOps::NodeType(Root(), type); }
    HRESULT get_parentNode(IXMLDOMNode** parent) override { return DomNodeOps::ParentNode(m_tree, Root(), parent); }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override
    {
        return DomNodeOps::ChildNodes(m_tree, Root(), children);
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override { return DomNodeOps::FirstChild(m_tree, Root(), child); }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override
    {
        return DomNodeOps::NextSibling(m_tree, Root(), sibling);
    }
    HRESULT get_text(BSTR* text) override { return DomNodeOps::GetText(Root(), text); }
    HRESULT put_text(BSTR text) override { return E_FAIL; }
    HRESULT get_xml(BSTR* xml) override { return DomNodeOps::GetXml(Root(), xml); }
    HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** added) override
    {
        return DomNodeOps::AppendChild(m_tree, Root(), child, added);
    }

    HRESULT get_documentElement(IXMLDOMElement** element) override
    {
        if (element == NULL)
            return E_POINTER;
        return Dom_NodeObject(m_tree, xmlDocGetRootElement(m_tree->Doc), IID_IXMLDOMElement, (void**)element);
    }
    HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override
    {
        if (element == NULL)
            return E_POINTER;
        *element = NULL;
        if (tagName == NULL || *tagName == 0)
            return E_INVALIDARG;
        xmlNodePtr Node = xmlNewDocNode(m_tree->Doc, NULL, BAD_CAST Dom_Utf8(tagName).c_str(), NULL);
        if (Node == NULL)
            return E_OUTOFMEMORY;
        m_tree->Created.insert(Node);
        return Dom_NodeObject(m_tree, Node, IID_IXMLDOMElement, (void**)element);
    }
    HRESULT get_parseError(IXMLDOMParseError** error) override
    {
        if (error == NULL)
            return E_POINTER;
        *error = new (std::nothrow) ParseErrorObject(m_failure);
        return *error != NULL ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT loadXML(BSTR text, VARIANT_BOOL* loaded) override
    {
        std::string Utf8 = Dom_Utf8(text);
        HRESULT Hr = Take(Parse(Utf8.data(), Utf8.size(), "UTF-8", m_failure));
        if (loaded != NULL)
            *loaded = Hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
        return Hr == S_OK ? S_OK : S_FALSE;
    }

    HRESULT putref_documentElement(IXMLDOMElement* element) override
    {
        if (element == NULL)
            return E_INVALIDARG;
        IDomNodeAccess* Access = NULL;
        if (FAILED(element->QueryInterface(IID_IDomNodeAccess, (void**)&Access)))
            return E_INVALIDARG;
        xmlNodePtr Node = Access->AccessNode();
        DomTree* Tree = Access->AccessTree();
        Access->Release();
        if (Tree != m_tree.get() || Node->type != XML_ELEMENT_NODE)
            return E_INVALIDARG;
        m_tree->Changes++;
        m_tree->Created.erase(Node);
        xmlNodePtr Old = xmlDocSetRootElement(m_tree->Doc, Node);
        if (Old != NULL && Old != Node)
            m_tree->Created.insert(Old);
        return S_OK;
    }
    HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMNode** instruction) override
    {
        if (instruction == NULL)
            return E_POINTER;
        *instruction = NULL;
        if (target == NULL || *target == 0)
            return E_INVALIDARG;
        xmlNodePtr Node = xmlNewDocPI(m_tree->Doc, BAD_CAST Dom_Utf8(target).c_str(),
                                      data != NULL ? BAD_CAST Dom_Utf8(data).c_str() : NULL);
        if (Node == NULL)
            return E_OUTOFMEMORY;
        m_tree->Created.insert(Node);
        return Dom_NodeObject(m_tree, Node, IID_IXMLDOMNode, (void**)instruction);
    }
    HRESULT createCDATASection(BSTR data, IXMLDOMNode** section) override
    {
        if (section == NULL)
            return E_POINTER;
        *section = NULL;
        std::string Text = Dom_Utf8(data != NULL ? data : u"");
        xmlNodePtr Node = xmlNewCDataBlock(m_tree->Doc, BAD_CAST Text.c_str(), (int)Text.size());
        if (Node == NULL)
            return E_OUTOFMEMORY;
        m_tree->Created.insert(Node);
        return Dom_NodeObject(m_tree, Node, IID_IXMLDOMNode, (void**)section);
    }

    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_DOMDocument;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override
    {
        if (pStm == NULL)
            return E_INVALIDARG;
        // A stream on a global block is parsed where its bytes lie, from
        // its position to its end, and is left at its end as if read.
        HGLOBAL Global = NULL;
        STATSTG Stat = {};
        LARGE_INTEGER Zero = {};
        ULARGE_INTEGER At = {};
        if (GetHGlobalFromStream(pStm, &Global) == S_OK && pStm->Stat(&Stat, STATFLAG_NONAME) == S_OK &&
            pStm->Seek(Zero, STREAM_SEEK_CUR, &At) == S_OK && At.QuadPart <= Stat.cbSize.QuadPart &&
            Stat.cbSize.QuadPart <= GlobalSize(Global)) {
            const char* Bytes = (const char*)GlobalLock(Global);
            if (Bytes != NULL) {
                HRESULT Hr = Take(Parse(Bytes + At.QuadPart, (size_t)(Stat.cbSize.QuadPart - At.QuadPart), NULL,
                                        m_failure));
                GlobalUnlock(Global);
                pStm->Seek(Zero, STREAM_SEEK_END, NULL);
                return Hr;
            }
        }
        std::string Bytes;
        HRESULT Hr = Dom_ReadStream(pStm, Bytes);
        if (FAILED(Hr))
            return Hr;
        return Take(Parse(Bytes.data(), Bytes.size(), NULL, m_failure));
    }
    // The document as UTF-8 with a declaration: its own, or one naming UTF-8.
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        if (pStm == NULL)
            return E_INVALIDARG;
        std::string Bytes;
        if (!SavedForm(Bytes))
            return E_OUTOFMEMORY;
        ULONG Written = 0;
        return pStm->Write(Bytes.data(), (ULONG)Bytes.size(), &Written);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override { return E_NOTIMPL; }
    HRESULT InitNew() override
    {
        m_failure = ParseFailure();
        return Take(xmlNewDoc(BAD_CAST "1.0"));
    }

    // The stream reads the saved form from a memory stream that is filled
    // anew whenever it stands at its start, so it is the document as it is
    // then. Writing is refused.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        return OnMarkup([&](IStream* Markup) { return Markup->Read(pv, cb, pcbRead); });
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        return OnMarkup([&](IStream* Markup) { return Markup->Seek(dlibMove, dwOrigin, plibNewPosition); });
    }
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return OnMarkup([&](IStream* Markup) { return Markup->CopyTo(pstm, cb, pcbRead, pcbWritten); });
    }
    HRESULT Commit(DWORD grfCommitFlags) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override
    {
        return OnMarkup([&](IStream* Markup) { return Markup->LockRegion(libOffset, cb, dwLockType); });
    }
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override
    {
        return OnMarkup([&](IStream* Markup) { return Markup->UnlockRegion(libOffset, cb, dwLockType); });
    }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        return OnMarkup([&](IStream* Markup) {
            HRESULT Hr = Markup->Stat(pstatstg, grfStatFlag);
            if (SUCCEEDED(Hr))
                pstatstg->clsid = CLSID_DOMDocument;
            return Hr;
        });
    }
    HRESULT Clone(IStream** ppstm) override { return E_NOTIMPL; }

    xmlNodePtr AccessNode() override { return Root(); }
    DomTree* AccessTree() override { return m_tree.get(); }

private:
    xmlNodePtr Root() { return (xmlNodePtr)m_tree->Doc; }

    template <typename Call> HRESULT OnMarkup(Call call)
    {
        LARGE_INTEGER Here = {};
        ULARGE_INTEGER At = {};
        if (m_markup == NULL || FAILED(m_markup->Seek(Here, STREAM_SEEK_CUR, &At)) || At.QuadPart == 0) {
            std::string Bytes;
            if (!SavedForm(Bytes))
                return E_OUTOFMEMORY;
            HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Bytes.size());
            if (Block == NULL)
                return E_OUTOFMEMORY;
            memcpy(GlobalLock(Block), Bytes.data(), Bytes.size());
            GlobalUnlock(Block);
            IStream* Fresh = NULL;
            if (FAILED(CreateStreamOnHGlobal(Block, TRUE, &Fresh))) {
                GlobalFree(Block);
                return E_OUTOFMEMORY;
            }
            ULARGE_INTEGER Size;
            Size.QuadPart = Bytes.size();
            Fresh->SetSize(Size);
            if (m_markup != NULL)
                m_markup->Release();
            m_markup = Fresh;
        }
        return call(m_markup);
    }

    bool SavedForm(std::string& Bytes)
    {
        if (HasDeclaration(m_tree->Doc))
            return Dom_Markup(Root(), Bytes);
        xmlChar* Dumped = NULL;
        int Size = 0;
        xmlDocDumpMemoryEnc(m_tree->Doc, &Dumped, &Size, "UTF-8");
        if (Dumped == NULL)
            return false;
        Bytes.assign((const char*)Dumped, (size_t)Size);
        xmlFree(Dumped);
        return true;
    }

    // A failed load leaves an empty document, as a new one is.
    HRESULT Take(xmlDocPtr Doc)
    {
        bool Parsed = Doc != NULL;
        if (Doc == NULL)
            Doc = xmlNewDoc(BAD_CAST "1.0");
        if (Doc == NULL)
            return E_OUTOFMEMORY;
        DomTreeRef Tree = std::make_shared<DomTree>(Doc);
        m_tree.swap(Tree);
        return Parsed ? S_OK : (HRESULT)m_failure.Code;
    }

    std::atomic<ULONG> m_refs{1};
    DomTreeRef m_tree;
    ParseFailure m_failure;
    IStream* m_markup = NULL;
};
}

HRESULT Dom_CreateDocument(REFIID Iid, void** Out)
{
    if (Out == NULL)
        return E_POINTER;
    *Out = NULL;
    Document* Object = new (std::nothrow) Document;
    if (Object == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Object->QueryInterface(Iid, Out);
    Object->Release();
    return Hr;
}

// The reader frame every reply reader is built on: the reply loaded into a
// DOM document, the output block of records the walk appends, its hand-over
// as a block or a stream, and the error text of a failed load; and the
// directory readers of folder and server-root listings.
#pragma once

#include "xml/domaccess.h"
#include "xml/itemrefs.h"
#include "xml/packing.h"

class CItemProps;
class CXmlFilter;
struct IHtmlConverter;

class CXmlParser {
public:
    CXmlParser(CXmlFilter* filter, DWORD parentType, DWORD parentHandle, DWORD options);
    CXmlParser(const CXmlParser&) = delete;
    CXmlParser& operator=(const CXmlParser&) = delete;
    virtual ~CXmlParser();

    virtual DWORD Load(IStream* stream);
    virtual DWORD Interpret();

    // 1 when the address cannot be copied, else 0.
    int SetSourceName(DWORD serverVersion, const WCHAR* serverAddress);
    void SetHtmlConverter(IHtmlConverter* converter) { HtmlConverter = converter; }
    DWORD LoadFromGlobal(HGLOBAL block, DWORD length);
    // 0, or 1 when the block cannot grow.
    int GrowOutput(DWORD needed);
    int AppendText(const WCHAR* text, int length);
    // 1 appended, 0 when the block cannot grow.
    int AppendBytes(const BYTE* bytes, DWORD length);
    // 1 appended, 0 not.
    int AppendRecord(const LvxItemInfoHeader& header);
    int FinishOutput();
    // 0 handed over, 1 the block cannot be trimmed, 2 no output.
    DWORD TakeOutputBlock(HGLOBAL* block, DWORD* length);
    DWORD TakeOutputStream(IStream** stream, DWORD* length);
    void RecordParseError();
    HRESULT GetErrorText(BSTR* text) const;
    // Replaces the error text (NULL: empty).
    void SetErrorText(const WCHAR* text);
    bool HasErrorText() const { return m_errorText != NULL && *m_errorText != 0; }

    // The reply echo: the element and its element descendants as indented
    // markup text, keeping only the HANDLE, VALUE and HREF attributes.
    DWORD EchoElement(CSafeXmlDomElement& element, DWORD level);
    // A line break unless the text is empty or already ends in one: 0, or 1
    // when the block cannot grow.
    int EndLine();
    void Indent(DWORD level);
    void EchoAttribute(CSafeXmlDomElement& element, const WCHAR* name);

    DWORD OutputCapacity() const { return m_outputCapacity; }
    DWORD OutputLength() const { return m_outputLength; }
    const BYTE* OutputBytes() const { return m_outputPointer; }
    IXMLDOMDocument* Document() const { return m_document; }

    WString ReplyAddress;
    DWORD ItemCount = 0;
    DWORD ItemType;
    DWORD ItemHandle;
    DWORD EscapeDecoding = 0;
    IUnknown* CallerObject = NULL;
    LvxItemHandles ParentList;
    LvxItemHandles SecondList;
    HRESULT LastResult = S_OK;
    LONG ParseErrorCode = 0;
    LONG ParseErrorLine = 0;
    LONG ParseErrorPosition = 0;
    CXmlFilter* Filter;
    DWORD Options;
    IHtmlConverter* HtmlConverter = NULL;    // not owned
    WString SourceName;

protected:
    // Loads the document from a stream; the shared steps of both loads.
    DWORD LoadStream(IStream* stream);

    HGLOBAL m_input = NULL;
    HGLOBAL m_output = NULL;
    const BYTE* m_inputPointer = NULL;
    BYTE* m_outputPointer = NULL;
    DWORD m_inputLength = 0;
    DWORD m_outputCapacity = 0;
    DWORD m_outputLength = 0;
    WCHAR m_lastCharacter = 0;
    IXMLDOMDocument* m_document = NULL;
    BSTR m_errorText = NULL;
    LvxRecordPacker m_packer;
};

// A lock reply: the echo of the plain frame, and the lock owner's name.
class CXmlLockParser : public CXmlParser {
public:
    using CXmlParser::CXmlParser;
};

// The display name of the first lock owner of a loaded lock reply, in a new
// fixed global block: 0, 1 no memory, 10 no document element, 20 no owner.
DWORD ReadLockOwner(CXmlParser& reader, HGLOBAL* owner);

// Reply kind 3: a folder listing, the folder first.
class CXmlDirParser : public CXmlParser {
public:
    using CXmlParser::CXmlParser;
    ~CXmlDirParser() override = default;

    DWORD Interpret() override { return ReadMultistatus(); }
    DWORD ReadMultistatus();
    virtual DWORD AddItem(CItemProps& properties);
    virtual DWORD OnOtherElement(CSafeXmlDomElement& element, CItemProps& properties) { return 0; }

    // 1 with the PROP of a PROPSTAT whose last STATUS is the code, else 0.
    static int FindPropForStatus(CSafeXmlDomElement& propstat, int code, CSafeXmlDomElement& prop);

    WString ContainerName;
};

// Reply kind 4: a listing of the server root, every response an item.
class CXmlRootDirParser : public CXmlDirParser {
public:
    using CXmlDirParser::CXmlDirParser;

    DWORD AddItem(CItemProps& properties) override;
};

// Decodes the backslash escapes of a server before version 3 in place: 1,
// or 0 with the text unchanged.
int UnescapeHexText(WCHAR** text);

/*
 * Loads an XML reply into a DOM document and turns it into one growing output block of text or
 * packed records, which the caller takes as a global block or a stream. A load must come first;
 * Interpret or ReadMultistatus then walks the document, and the Append methods add at the end of
 * the shared block. ReadMultistatus gathers each response into a property object and hands it to
 * AddItem, where the plain and the root listing differ in how they treat the first item. Taking
 * the output releases the document and empties the parser's block. Success is 0 in some methods
 * and 1 in others, so check each one before testing its result.
 */
#include "xml/xmlparser.h"

#include "xml/itemprops.h"
#include "xml/packing.h"
#include "xml/propreply.h"
#include "xml/textcells.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/texthelpers.h"

// The parent pair seeds ItemType and ItemHandle, which AppendRecord stamps into records; the
// directory parsers replace both at their first item.
CXmlParser::CXmlParser(CXmlFilter* filter, DWORD parentType, DWORD parentHandle, DWORD options)
    : ItemType(parentType), ItemHandle(parentHandle), Filter(filter), Options(options)
{
}

CXmlParser::~CXmlParser()
{
    if (m_document != NULL)
        m_document->Release();
    // The input block is only unlocked, since it stays the caller's; the output block is the
    // parser's own until it is taken, so it is freed too.
    if (m_inputPointer != NULL)
        GlobalUnlock(m_input);
    if (m_outputPointer != NULL)
        GlobalUnlock(m_output);
    if (m_output != NULL)
        GlobalFree(m_output);
    SysFreeString(m_errorText);
}

int CXmlParser::SetSourceName(DWORD serverVersion, const WCHAR* serverAddress)
{
    // Version 0 leaves EscapeDecoding as it was. 0x2FFFF turns it on, 0x30000 does not.
    if (serverVersion != 0 && serverVersion < 0x30000)
        EscapeDecoding = 1;
    SourceName.Clear();
    // A NULL address is no error: the name just stays empty. 1 means the copy failed.
    if (serverAddress != NULL && !SourceName.Assign(serverAddress))
        return 1;
    return 0;
}

// Replaces the current document. Returns 3 when the DOM cannot be created, 7 when it cannot load
// from a stream and 8 when the load fails; LastResult keeps the HRESULT behind the code.
DWORD CXmlParser::LoadStream(IStream* stream)
{
    Reference_Release(m_document);
    HRESULT Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                  (void**)&m_document);
    if (FAILED(Hr)) {
        m_document = NULL;
        LastResult = Hr;
        return 3;
    }
    LvComPtr<IPersistStreamInit> Persist;
    Hr = m_document->QueryInterface(IID_IPersistStreamInit, Persist.PutVoid());
    if (FAILED(Hr)) {
        LastResult = Hr;
        return 7;
    }
    Hr = Persist->Load(stream);
    Persist.Reset();
    LastResult = Hr;
    if (FAILED(Hr)) {
        // The reason is read from the document itself, so this must run before m_document is
        // released or replaced.
        RecordParseError();
        return 8;
    }
    return 0;
}

DWORD CXmlParser::Load(IStream* stream)
{
    if (stream == NULL)
        return 2;
    return LoadStream(stream);
}

// The block stays locked until the output is taken or the parser is destroyed, so the caller must
// keep it alive that long. Returns 2 for unusable input, 1 when memory runs out, 6 when no stream
// can be made, or else LoadStream's result.
DWORD CXmlParser::LoadFromGlobal(HGLOBAL block, DWORD length)
{
    if (block == NULL || length == 0)
        return 2;
    // The length never reaches past the block: its bytes are all that is read.
    if (length > GlobalSize(block))
        return 2;
    m_input = block;
    m_inputLength = length;
    m_inputPointer = (const BYTE*)GlobalLock(block);
    // A block of exactly the input is the stream's whole content: the DOM
    // parses it where it lies, and a stream that does not own the block
    // leaves it to the caller. A longer block is copied, since cutting a
    // stream's size may cut the block under it.
    if (GlobalSize(block) == length) {
        LvComPtr<IStream> Stream;
        HRESULT Hr = CreateStreamOnHGlobal(block, FALSE, Stream.Put());
        if (FAILED(Hr)) {
            LastResult = Hr;
            return 6;
        }
        return LoadStream(Stream.Get());
    }
    HGLOBAL Copy = GlobalAlloc(GMEM_MOVEABLE, length);
    if (Copy == NULL)
        return 1;
    memcpy(GlobalLock(Copy), m_inputPointer, length);
    GlobalUnlock(Copy);
    LvComPtr<IStream> Stream;
    HRESULT Hr = CreateStreamOnHGlobal(Copy, TRUE, Stream.Put());
    if (FAILED(Hr)) {
        // The stream owns the copy only once it has been created, so a failure here must free it
        // by hand.
        GlobalFree(Copy);
        LastResult = Hr;
        return 6;
    }
    ULARGE_INTEGER Size;
    Size.QuadPart = length;
    // GlobalAlloc may round the block up; setting the size ends the stream at the input's last
    // byte, so the DOM does not read the padding as markup.
    Stream->SetSize(Size);
    return LoadStream(Stream.Get());
}

DWORD CXmlParser::Interpret()
{
    IXMLDOMElement* Root = NULL;
    // The DOM can succeed and still give no root for an empty document, hence the separate NULL
    // test. Both cases return 10.
    if (m_document == NULL || FAILED(m_document->get_documentElement(&Root)) || Root == NULL)
        return 10;
    CSafeXmlDomElement Element(Root);
    return EchoElement(Element, 0);
}

// Makes room for a total of needed bytes, not for that many more; returns 0 on success. The block
// may move, so callers must read m_outputPointer after this call.
int CXmlParser::GrowOutput(DWORD needed)
{
    if (needed < m_outputCapacity)
        return 0;
    // Doubling keeps a long listing linear; the hand-over trims the block.
    ULONGLONG Capacity = (ULONGLONG)m_outputCapacity * 2;
    // Rounds up to a multiple of 256 above needed: with a capacity of 256 and 1000 needed,
    // doubling gives 512, rounding gives 1024, and 1024 wins.
    ULONGLONG Rounded = ((ULONGLONG)needed | 0xFF) + 1;
    if (Capacity < Rounded)
        Capacity = Rounded;
    // The sums are 64-bit so that doubling 0x80000000 is refused here instead of wrapping to 0.
    if (Capacity > 0xFFFFFFFFull)
        return 1;
    HGLOBAL Block;
    if (m_output == NULL) {
        Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)Capacity);
    } else {
        GlobalUnlock(m_output);
        m_outputPointer = NULL;
        // Zeroing the added bytes matters: FinishOutput and TakeOutputBlock count terminating
        // zeros that they do not write.
        Block = GlobalReAlloc(m_output, (SIZE_T)Capacity, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (Block == NULL) {
            // A failed reallocation leaves the old block intact, so it is locked again and what
            // was written stays usable.
            m_outputPointer = (BYTE*)GlobalLock(m_output);
            return 1;
        }
    }
    if (Block == NULL)
        return 1;
    m_output = Block;
    m_outputCapacity = (DWORD)Capacity;
    m_outputPointer = (BYTE*)GlobalLock(m_output);
    return 0;
}

// A negative length means the text is zero-terminated. Lengths here are in characters but the
// block counts bytes: 5 characters at offset 10 need 20. Returns 0 on success, also for NULL or
// empty text, which leaves m_lastCharacter alone.
int CXmlParser::AppendText(const WCHAR* text, int length)
{
    if (text == NULL)
        return 0;
    DWORD Chars = length < 0 ? (DWORD)wcslen(text) : (DWORD)length;
    if (Chars == 0)
        return 0;
    if (GrowOutput(m_outputLength + 2 * Chars) != 0)
        return 1;
    memcpy(m_outputPointer + m_outputLength, text, 2 * (SIZE_T)Chars);
    m_outputLength += 2 * Chars;
    m_lastCharacter = text[Chars - 1];
    return 0;
}

// Returns 1 on success and 0 on failure, the reverse of AppendText.
int CXmlParser::AppendRecord(const LvxItemInfoHeader& header)
{
    LvxItemInfoHeader Header = header;
    // Records with this bit get the parser's current container. The pair type 1, handle 0 is
    // written as type 2, handle 0; the caller's header is not changed, only the copy.
    if (Header.PropertyBits & 0x400) {
        Header.ContainerNumber = ItemHandle;
        Header.ContainerType = (ItemType == 1 && ItemHandle == 0) ? 2 : (ItemType & 0xFFFF);
    }
    // Lay has to come first: it gives the size to reserve before Write fills the space.
    DWORD Size = m_packer.Lay(Header);
    if (Size == 0 || GrowOutput(m_outputLength + Size) != 0)
        return 0;
    m_packer.Write(Header, m_outputPointer + m_outputLength);
    m_outputLength += Size;
    return 1;
}

int CXmlParser::AppendBytes(const BYTE* bytes, DWORD length)
{
    if (GrowOutput(m_outputLength + length) != 0)
        return 0;
    memcpy(m_outputPointer + m_outputLength, bytes, length);
    m_outputLength += length;
    return 1;
}

// Ends the records with four zero bytes, which the zero-filled block already holds. Returns 1 on
// success.
int CXmlParser::FinishOutput()
{
    if (GrowOutput(m_outputLength + 4) != 0)
        return 0;
    m_outputLength += 4;
    return 1;
}

// Passes ownership of the output to the caller. A block already in *block is freed, so the
// variable must hold NULL or a valid handle on entry. Returns 2 when there is no output and 1 when
// memory runs out.
DWORD CXmlParser::TakeOutputBlock(HGLOBAL* block, DWORD* length)
{
    // The document goes before the input is unlocked, as it was loaded from that memory.
    Reference_Release(m_document);
    if (m_inputPointer != NULL)
        GlobalUnlock(m_input);
    // Cleared so that the destructor does not unlock the input a second time.
    m_input = NULL;
    m_inputPointer = NULL;
    if (m_output == NULL || m_outputPointer == NULL)
        return 2;
    GlobalUnlock(m_output);
    m_outputPointer = NULL;
    // Two more zero bytes terminate wide text: 20 bytes of output are handed over as 22.
    DWORD Length = m_outputLength + 2;
    if (Length > m_outputCapacity && GrowOutput(Length) != 0)
        return 1;
    if (m_outputPointer != NULL) {
        GlobalUnlock(m_output);
        m_outputPointer = NULL;
    }
    if (Length != m_outputCapacity) {
        HGLOBAL Trimmed = GlobalReAlloc(m_output, Length, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (Trimmed == NULL) {
            // The parser still owns the block after a failed trim; the restored pointer lets the
            // destructor unlock and free it.
            m_outputPointer = (BYTE*)GlobalLock(m_output);
            return 1;
        }
        m_output = Trimmed;
    }
    if (*block != NULL)
        GlobalFree(*block);
    *block = m_output;
    *length = Length;
    m_output = NULL;
    m_outputCapacity = 0;
    m_outputLength = 0;
    return 0;
}

// The stream takes over the block and frees it on its last release. If the stream cannot be made,
// the block is freed and the output is lost.
DWORD CXmlParser::TakeOutputStream(IStream** stream, DWORD* length)
{
    HGLOBAL Block = NULL;
    DWORD Length = 0;
    DWORD Result = TakeOutputBlock(&Block, &Length);
    if (Result != 0)
        return Result;
    IStream* Stream = NULL;
    if (FAILED(CreateStreamOnHGlobal(Block, TRUE, &Stream))) {
        GlobalFree(Block);
        return 1;
    }
    ULARGE_INTEGER Size;
    Size.QuadPart = Length;
    // The block may be larger than asked for, so the stream's end is set to the real length.
    Stream->SetSize(Size);
    *stream = Stream;
    *length = Length;
    return 0;
}

// Keeps the DOM's code, line and position in the public fields and builds one line from them, such
// as "[Code=0000002A, Line=3, Pos=12] reason". A missing reason becomes an empty string.
void CXmlParser::RecordParseError()
{
    LvComPtr<IXMLDOMParseError> Error;
    if (m_document == NULL || FAILED(m_document->get_parseError(Error.Put())) || !Error)
        return;
    LvBstr Reason;
    Error->get_errorCode(&ParseErrorCode);
    Error->get_reason(Reason.Put());
    Error->get_line(&ParseErrorLine);
    Error->get_linepos(&ParseErrorPosition);
    Error.Reset();
    WString Text;
    Text.Format(u"[Code=%08X, Line=%d, Pos=%d] %s", ParseErrorCode, ParseErrorLine, ParseErrorPosition,
                Reason.Get() != NULL ? Reason.Get() : u"");
    Reason.Reset();
    SetErrorText(Text.GetText());
}

// The old text is freed before the new one is copied, so text must not point into m_errorText.
void CXmlParser::SetErrorText(const WCHAR* text)
{
    SysFreeString(m_errorText);
    m_errorText = SysAllocString(text != NULL ? text : u"");
}

// The caller frees the returned string; with no error recorded it is empty, not NULL.
HRESULT CXmlParser::GetErrorText(BSTR* text) const
{
    *text = SysAllocString(m_errorText != NULL ? m_errorText : u"");
    return *text != NULL ? S_OK : E_OUTOFMEMORY;
}

// Replaces *text with its decoded form and returns 1, also when there is nothing to decode. On 0
// the old text is untouched. The text must come from GlobalAlloc, because it is freed here.
int UnescapeHexText(WCHAR** text)
{
    if (text == NULL || *text == NULL)
        return 1;
    const WCHAR* Source = *text;
    size_t Length = wcslen(Source);
    if (Length < 3 || wcschr(Source, u'\\') == NULL)
        return 1;
    // Decoding never lengthens the text, so the source length is enough; the zeroed memory
    // supplies the terminator.
    WCHAR* Decoded = (WCHAR*)GlobalAlloc(GPTR, (Length + 1) * sizeof(WCHAR));
    if (Decoded == NULL)
        return 0;
    // Only lower-case hex digits count; an escape starting with an upper-case one makes the whole
    // call fail.
    auto IsDigit = [](WCHAR C) { return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f'); };
    auto Value = [](WCHAR C) { return C <= u'9' ? C - u'0' : C - u'a' + 10; };
    WCHAR* To = Decoded;
    for (size_t i = 0; i < Length; i++) {
        if (Source[i] != u'\\') {
            *To++ = Source[i];
            continue;
        }
        if (i + 1 >= Length) {
            GlobalFree(Decoded);
            return 0;
        }
        WCHAR First = Source[++i];
        if (First == u'\\') {
            *To++ = u'\\';
            continue;
        }
        if (!IsDigit(First)) {
            GlobalFree(Decoded);
            return 0;
        }
        // For \5c the digits give 5 * 16 + 12 = 0x5C, a backslash. Each escape yields one
        // character; runs are not joined as UTF-8.
        int Code = Value(First);
        if (i + 1 < Length) {
            WCHAR Second = Source[++i];
            if (IsDigit(Second))
                Code = Code * 16 + Value(Second);
        }
        *To++ = (WCHAR)Code;
    }
    GlobalFree(*text);
    *text = Decoded;
    return 1;
}

// Finds the PROP of a PROPSTAT whose STATUS equals code; prop is set only when 1 is returned.
int CXmlDirParser::FindPropForStatus(CSafeXmlDomElement& propstat, int code, CSafeXmlDomElement& prop)
{
    LvComPtr<IXMLDOMElement> Found;
    int Status = 0;
    CXmlDomElementEnum Children(XmlDom_AddRefNode(propstat));
    for (int Cursor = Children.HasElements(); Cursor != 0;) {
        IXMLDOMElement* Element = Children.Next(&Cursor);
        if (Element == NULL)
            break;
        CXmlDomStatusElement Child(Element);
        if (Child.IsNamed(u"PROP"))
            Found.Assign(Element);
        else if (Child.IsNamed(u"STATUS"))
            Status = Child.GetStatusCode();
    }
    // Decided after the loop, so PROP and STATUS may come in either order. Without a STATUS the
    // value stays 0 and matches neither 200 nor 404.
    if (Found && Status == code) {
        prop.Attach(Found.Detach());
        return 1;
    }
    return 0;
}

// Returns 10 without a document and 13 when the root is not MULTISTATUS; the first failing
// response ends the walk.
DWORD CXmlDirParser::ReadMultistatus()
{
    IXMLDOMElement* RootElement = NULL;
    if (m_document == NULL || FAILED(m_document->get_documentElement(&RootElement)))
        return 10;
    CSafeXmlDomElement Root(RootElement);
    DWORD Result = 0;
    if (!Root.IsNamed(u"MULTISTATUS")) {
        Result = 13;
    } else {
        CXmlDomElementEnum Responses(XmlDom_AddRefNode(Root));
        for (int Cursor = Responses.HasElements(); Cursor != 0 && Result == 0;) {
            CSafeXmlDomElement Response(Responses.Next(&Cursor));
            if (Response.Element() == NULL)
                break;
            if (!Response.IsNamed(u"RESPONSE"))
                continue;
            CItemPropsDir Properties(*this);
            CXmlDomElementEnum Parts(XmlDom_AddRefNode(Response));
            for (int At = Parts.HasElements(); At != 0 && Result == 0;) {
                LvComPtr<IXMLDOMElement> PartElement;
                PartElement.Attach(Parts.Next(&At));
                if (!PartElement)
                    break;
                CSafeXmlDomElement Part(PartElement.Get(), TRUE);
                if (Part.IsNamed(u"HREF")) {
                    CXmlDomHrefElement Href(PartElement.Detach());
                    if (!Properties.SetFromHref(Href)) {
                        // AddItem raises ItemCount, so the branch after this one runs only until
                        // the first item is added: the reply's address comes from there.
                        Result = 1;
                    } else if (ItemCount == 0) {
                        RememberReplyAddress(Href, *this);
                        MapCustomClassOnReplyServer(*this, Properties, Href.ItemType());
                    }
                } else if (Part.IsNamed(u"PROPSTAT")) {
                    CSafeXmlDomElement Prop;
                    // A PROPSTAT with another status adds no item by itself.
                    if (!FindPropForStatus(Part, 200, Prop))
                        continue;
                    Result = (DWORD)Properties.ReadPropElements(Prop, FALSE);
                    if (Result == 0 && At != 0) {
                        // The properties the server lacks follow with their own status.
                        CSafeXmlDomElement Missing(Parts.Next(&At));
                        CSafeXmlDomElement MissingProp;
                        if (Missing.IsNamed(u"PROPSTAT") && FindPropForStatus(Missing, 404, MissingProp))
                            Properties.ReadPropElements(MissingProp, TRUE);
                    }
                    // Added only now, so that the names from the 404 part are in the properties
                    // before they are committed.
                    if (Result == 0)
                        Result = AddItem(Properties);
                } else {
                    Result = OnOtherElement(Part, Properties);
                }
            }
        }
    }
    // Runs after a failed walk as well, so even an empty listing has an output block to take.
    if (!FinishOutput())
        Result = 1;
    return Result;
}

// The first item is the listed container itself: its type, handle, name and parents become the
// parser's. Later items without parents are given that container as their parent.
DWORD CXmlDirParser::AddItem(CItemProps& properties)
{
    DWORD First = ItemCount++;
    if (First == 0) {
        // The commit comes before ItemType and ItemHandle are replaced below by the item's own.
        DWORD Result = (DWORD)properties.Commit();
        ItemType = properties.OwnHandle().ItemType;
        ItemHandle = properties.OwnHandle().HandleNumber;
        ContainerName.Clear();
        if (properties.Text(CItemProps::TextDisplayName) != NULL)
            ContainerName.Assign(properties.Text(CItemProps::TextDisplayName));
        ParentList.RemoveAll(FALSE);
        for (DWORD i = 0; i < properties.Parents.Count(); i++) {
            ParentList.Add(properties.Parents.TypeAt(i), properties.Parents.NumberAt(i));
            properties.WriteContainerRecord(properties.Parents.TypeAt(i), properties.Parents.NumberAt(i), 1);
        }
        if (ItemType == 3 || ItemType == 4 || ItemType == 19)
            properties.CommitChildren();
        return Result;
    }
    if (properties.Parents.Count() == 0) {
        properties.Parents.Add(ItemType, ItemHandle);
        properties.Parents.SetCurrentName(ContainerName.GetText() != NULL ? ContainerName.GetText() : u"");
    }
    return (DWORD)properties.Commit();
}

// The root has no item of its own in the reply, so a container record is written ahead of the
// first item, which is then committed like the others.
DWORD CXmlRootDirParser::AddItem(CItemProps& properties)
{
    if (ItemCount++ == 0) {
        ParentList.RemoveAll(FALSE);
        ItemType = 1;
        ItemHandle = 0;
        int Result = properties.WriteContainerRecord(0, 0, Options & 0x100);
        if (Result != 0)
            return (DWORD)Result;
    }
    // Without option 0x100 each item gets the parent type 2, handle 0, the same pair AppendRecord
    // makes from type 1, handle 0.
    if (!(Options & 0x100))
        properties.Parents.Add(2, 0);
    return (DWORD)properties.Commit();
}

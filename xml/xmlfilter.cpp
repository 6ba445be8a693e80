/*
 * Runs replies through the library's parsers for a caller who first sets a block or stream as
 * input, then calls a parse or convert method, and last queries or detaches the results. RunParser
 * and ReadProperties share one pattern: the parser is built from the current container,
 * ClearResult wipes the old results, and the parser's item, count and parents take their place if
 * it succeeds. The container members therefore serve as input before a read and as result after
 * it. Detaching output also drops the input, so another parse needs it set again.
 */
#include "xml/xmlfilter.h"

#include "xml/classschema.h"
#include "xml/enumdisp.h"
#include "xml/history.h"
#include "xml/itempropsmatched.h"
#include "xml/itemrender.h"
#include "xml/mailrepair.h"
#include "xml/propreply.h"
#include "xml/query.h"
#include "xml/upload.h"
#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"

#include <memory>
#include <new>

namespace {
// The filter's status numbers come back through the guard as HRESULTs:
// a failure raised inside a method reads as "memory exhausted".
template <typename Body> LONG Guarded(Body&& body)
{
    // The body's number travels through this captured variable, not through the guard, whose
    // HRESULT only tells whether the body ran to its end. A body that returns 12 thus gives 12.
    LONG Result = 0;
    HRESULT Hr = ComError_Guard([&]() -> HRESULT {
        Result = body();
        return S_OK;
    });
    return FAILED(Hr) ? 1 : Result;
}
}

CXmlFilter::~CXmlFilter()
{
    if (m_enumerator != NULL)
        m_enumerator->Release();
    if (m_inputStream != NULL)
        m_inputStream->Release();
    if (m_converter != NULL)
        m_converter->Release();
    ClearResult();
}

BOOL CXmlFilter::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_IUnknown || riid == IID_ILvOstraXmlEntity1 || riid == IID_ILvOstraXmlEntity2 ||
        riid == IID_ILvOstraXmlEntity3) {
        *out = static_cast<ILvOstraXmlEntity3*>(this);
        return TRUE;
    }
    return FALSE;
}

// The stream's reference is given back, but the block is only forgotten, not freed.
void CXmlFilter::ClearInput()
{
    Reference_Release(m_inputStream);
    m_inputBlock = NULL;
    m_inputLength = 0;
}

// Wipes values that a read also starts from: the container and the server address go, while
// m_serverVersion, m_parentHandles and the input stay. Code that needs the old container or
// address must pass it on before this call.
void CXmlFilter::ClearResult()
{
    Reference_Release(m_outputStream);
    if (m_outputBlock != NULL)
        GlobalFree(m_outputBlock);
    m_outputBlock = NULL;
    m_outputLength = 0;
    m_itemCount = 0;
    m_containerType = 0;
    m_containerHandle = 0;
    m_resultHandles.RemoveAll(FALSE);
    FreeGlobalText(&m_serverAddress);
    if (m_lockInfo != NULL)
        GlobalFree(m_lockInfo);
    m_lockInfo = NULL;
    SysFreeString(m_errorText);
    m_errorText = NULL;
}

LONG CXmlFilter::CopyAddress(const WCHAR* address)
{
    // No address means that the current one is kept, not cleared. A new one is copied before the
    // old is freed, so exhausted memory also leaves the old address in place.
    if (address == NULL)
        return 0;
    WCHAR* Copy = CopyGlobalText(address);
    if (Copy == NULL)
        return 1;
    FreeGlobalText(&m_serverAddress);
    m_serverAddress = Copy;
    return 0;
}

LONG CXmlFilter::ConvertHtmlText(const WCHAR* text, HGLOBAL* out, DWORD flags)
{
    return Guarded([&]() -> LONG {
        WCHAR* Copy = CopyGlobalText(text);
        if (Copy == NULL)
            return 1;
        // Only a text with markup characters goes to the converter: "a & b" does, "plain" comes
        // back as a copy. A status other than 0 or a NULL block leaves the copy as the answer.
        if (XmlKit_ShowHtmlTags == 0 && Text_HasAnyOf(Copy, u"<>&") && m_converter != NULL) {
            HGLOBAL Converted = NULL;
            if (((IHtmlConverter*)m_converter)->ConvertText(Copy, &Converted, 0x10) == 0 && Converted != NULL) {
                GlobalFree(Copy);
                Copy = (WCHAR*)Converted;
            }
        }
        *out = Copy;
        return 0;
    });
}

// Ownership of the block moves to the caller: the members are cleared without a free, so a second
// call gives NULL, length 0 and status 2. The input is dropped even when there was no output.
LONG CXmlFilter::DetachOutput(HGLOBAL* out, DWORD* length)
{
    *out = m_outputBlock;
    *length = m_outputBlock != NULL ? m_outputLength : 0;
    LONG Result = m_outputBlock != NULL ? 0 : 2;
    m_outputBlock = NULL;
    m_outputLength = 0;
    ClearInput();
    return Result;
}

// The filter's own reference passes to the caller, so there is neither an AddRef nor a Release.
LONG CXmlFilter::DetachOutputStream(IStream** out)
{
    *out = m_outputStream;
    LONG Result = m_outputStream != NULL ? 0 : 2;
    m_outputStream = NULL;
    ClearInput();
    return Result;
}

LONG CXmlFilter::SaveOutputToFile(const WCHAR* path, DWORD* length)
{
    if (m_outputStream == NULL && m_outputBlock == NULL)
        return 2;
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return 18;
    HGLOBAL Block = m_outputBlock;
    // GetHGlobalFromStream only lends the block behind a memory stream, so it is not freed here.
    if (Block == NULL && FAILED(GetHGlobalFromStream(m_outputStream, &Block)))
        Block = NULL;
    BOOL Written = FALSE;
    if (Block != NULL) {
        DWORD Done = 0;
        // The block can be larger than the output in it, so the stored length decides how much is
        // written. A short write counts as a failure.
        Written = WriteFile(File, GlobalLock(Block), m_outputLength, &Done, NULL) && Done == m_outputLength;
        GlobalUnlock(Block);
    }
    CloseHandle(File);
    // The input goes whether or not the write worked, but a file that could not be opened (18)
    // leaves it set. The output stays and can still be detached.
    ClearInput();
    if (!Written)
        return 19;
    if (length != NULL)
        *length = m_outputLength;
    return 0;
}

LONG CXmlFilter::RunParser(CXmlParser& parser)
{
    // The address has to be handed over before ClearResult, which frees it and sets the member to
    // NULL.
    parser.SetSourceName(m_serverVersion, m_serverAddress);
    parser.SetHtmlConverter((IHtmlConverter*)m_converter);
    parser.CallerObject = m_converter;
    ClearResult();
    DWORD Result = LoadInput(parser);
    if (Result == 0)
        Result = parser.Interpret();
    if (Result == 0) {
        // Output takes the form of the input: a stream for a stream, a block for a block. If it
        // cannot be handed out, DropResults below undoes the results taken here.
        TakeResults(parser);
        Result = m_inputStream != NULL ? parser.TakeOutputStream(&m_outputStream, &m_outputLength)
                                       : parser.TakeOutputBlock(&m_outputBlock, &m_outputLength);
    }
    if (Result != 0)
        DropResults(parser);
    return (LONG)Result;
}

DWORD CXmlFilter::LoadInput(CXmlParser& parser)
{
    return m_inputStream != NULL ? parser.Load(m_inputStream) : parser.LoadFromGlobal(m_inputBlock, m_inputLength);
}

// A mail message's body can close the CDATA section it travels in, which
// shows as an end tag that does not match: such a reply of a mail message
// (or of a container not given) is repaired once and loaded again.
DWORD CXmlFilter::LoadMailReply(CXmlParser& parser)
{
    DWORD Result = LoadInput(parser);
    if (Result != 8 || m_inputStream == NULL || parser.ParseErrorCode != XML_E_ENDTAGMISMATCH ||
        (parser.ItemType != ItemClassMailMessage && parser.ItemType != 0))
        return Result;
    LvComPtr<IStream> Repaired;
    // A failed repair returns the first load's 8 and leaves the parser's error text alone, where
    // DropResults can fetch it.
    if (MailMessageReply_Repair(m_inputStream, Repaired.Put()) != S_OK)
        return Result;
    // Clears the first load's message, so that it does not outlast a second load that succeeds.
    parser.SetErrorText(NULL);
    return parser.Load(Repaired.Get());
}

void CXmlFilter::TakeResults(const CXmlParser& parser)
{
    m_itemCount = parser.ItemCount;
    m_containerType = parser.ItemType;
    m_containerHandle = parser.ItemHandle;
    parser.ParentList.CopyTo(m_resultHandles);
}

// Saves the error text before the parser goes out of scope. The old text is freed first because
// its pointer is about to be overwritten.
void CXmlFilter::DropResults(const CXmlParser& parser)
{
    m_itemCount = 0;
    m_containerType = 0;
    m_containerHandle = 0;
    m_resultHandles.RemoveAll(FALSE);
    SysFreeString(m_errorText);
    m_errorText = NULL;
    parser.GetErrorText(&m_errorText);
}

LONG CXmlFilter::RenderItem(DWORD flags)
{
    CXmlGenerator Generator(m_containerType, m_containerHandle, flags);
    Generator.SetSource(m_serverVersion, m_serverAddress);
    Generator.SetInput(m_inputBlock, m_inputLength);
    DWORD Result = RenderItemRecord(Generator);
    if (Result != 0)
        return (LONG)Result;
    // The rendered item leaves only as a stream.
    if ((flags & 0x1000) == 0)
        return 17;
    // Comes after the checks, so a failed render or a missing 0x1000 flag keeps the earlier
    // results, and before the handover, whose new stream it would otherwise release.
    ClearResult();
    HandOutRenderedStream(Generator, &m_outputStream, &m_outputLength);
    return 0;
}

LONG CXmlFilter::Parse(LONG kind, DWORD flags)
{
    return Guarded([&]() -> LONG {
        if (!InputPresent())
            return 2;
        if (kind == 0)
            return 0;
        if (kind == 12)
            return RenderItem(flags);
        // The readers are built here with the container as it is now, because RunParser zeroes
        // those members before it loads the input.
        std::unique_ptr<CXmlParser> Parser;
        switch (kind) {
        case 2: Parser.reset(new (std::nothrow) CXmlParser(this, m_containerType, m_containerHandle, flags)); break;
        case 3: Parser.reset(new (std::nothrow) CXmlDirParser(this, m_containerType, m_containerHandle, flags)); break;
        case 4:
            Parser.reset(new (std::nothrow) CXmlRootDirParser(this, m_containerType, m_containerHandle, flags));
            break;
        case 5:
            Parser.reset(new (std::nothrow) CXmlPropParser(this, m_containerType, m_containerHandle, flags));
            break;
        case 6:
            Parser.reset(new (std::nothrow) CXmlQueryParser(this, m_containerType, m_containerHandle, flags));
            break;
        case 7: Parser.reset(new (std::nothrow) CXmlHistoryParser(this, m_containerType, m_containerHandle)); break;
        case 8: Parser.reset(new (std::nothrow) CXmlSchemaParser(this, m_containerType, m_containerHandle, flags)); break;
        case 9:
            Parser.reset(new (std::nothrow) CXmlUploadParser(this, m_containerType, m_containerHandle, flags));
            break;
        case 10:
            Parser.reset(new (std::nothrow) CXmlLinkSchemaParser(this, m_containerType, m_containerHandle, flags));
            break;
        case 11: {
            // The query's parameters go to a new enumeration; a missing one
            // only leaves them out.
            Reference_Release(m_enumerator);
            IEnumDisp* Enumeration = NULL;
            if (FAILED(CoCreateInstance(CLSID_EnumDispObject, NULL, CLSCTX_INPROC_SERVER, IID_IEnumDisp,
                                        (void**)&Enumeration)))
                Enumeration = NULL;
            // The filter keeps the reference from CoCreateInstance, so the enumeration can outlive
            // the parser and be given out by GetResultEnumerator. The other kinds leave an earlier
            // enumeration in place.
            m_enumerator = Enumeration;
            Parser.reset(new (std::nothrow)
                             CXmlZtqQueryParser(this, m_containerType, m_containerHandle, flags, Enumeration));
            break;
        }
        default:
            // The other replies have no reader in this library yet.
            return 12;
        }
        if (Parser == nullptr)
            return 1;
        return RunParser(*Parser);
    });
}

LONG CXmlFilter::ParseSpecialReply(LONG kind, DWORD handle, DWORD type, DWORD* outHandle)
{
    return Guarded([&]() -> LONG {
        if (!InputPresent())
            return 2;
        if (kind >= 1 && kind <= 3)
            return 0;
        if (kind == 4 || kind == 5)
            return CheckItem(handle, type, outHandle);
        if (kind != 0)
            return 12;
        // This path loads the input without ClearResult, so the output, count and container of an
        // earlier parse stay; only the lock information is replaced.
        CXmlLockParser Reader(this, m_containerType, m_containerHandle, 0);
        DWORD Result = LoadInput(Reader);
        if (Result == 0) {
            if (m_lockInfo != NULL)
                GlobalFree(m_lockInfo);
            Result = ReadLockOwner(Reader, &m_lockInfo);
        }
        // The caller's own handle comes back whatever the result; only CheckItem gives out the one
        // found in the reply.
        if (outHandle != NULL)
            *outHandle = handle;
        return (LONG)Result;
    });
}

// The reply's item against the one the caller expects: 0 the same, 22
// another (its handle out), or the reader's failure.
LONG CXmlFilter::CheckItem(DWORD handle, DWORD type, DWORD* outHandle)
{
    CXmlPropParser Reader(this, m_containerType, m_containerHandle, 0);
    CItemProps Model(Reader);
    DWORD Result = ReadProperties(Reader, Model, true);
    // On success this is the reply's handle, on failure 0, because DropResults has cleared it. If
    // type 3 and handle 7 are expected and the reply holds type 3 and handle 9, then 9 goes out
    // and 22 is returned.
    if (outHandle != NULL)
        *outHandle = m_containerHandle;
    if (Result != 0)
        return (LONG)Result;
    return m_containerType == type && m_containerHandle == handle ? 0 : 22;
}

DWORD CXmlFilter::ReadProperties(CXmlParser& reader, CItemProps& model, bool keepError, bool repairMail)
{
    reader.SetSourceName(m_serverVersion, m_serverAddress);
    ClearResult();
    DWORD Result = repairMail ? LoadMailReply(reader) : LoadInput(reader);
    if (Result == 0)
        Result = ReadPropertyReply(reader, model);
    // With keepError false a failure leaves just the cleared state, so GetErrorText then gives an
    // empty text.
    if (Result == 0)
        TakeResults(reader);
    else if (keepError)
        DropResults(reader);
    return Result;
}

LONG CXmlFilter::ConvertToLvxInfo(ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4)
{
    // The short form has no flags array: its fourth argument is the labels array, which comes
    // fifth in the long form.
    return ConvertToLvxInfoEx(p1, p2, p3, 0, p4);
}

LONG CXmlFilter::ConvertToLvxInfoEx(ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, ULONG_PTR p5)
{
    return Guarded([&]() -> LONG {
        if (!InputPresent())
            return 2;
        return ConvertMatched(0, (LONG)p1, (const WCHAR* const*)p2, (HGLOBAL*)p3, (HGLOBAL*)p5, (DWORD*)p4, true);
    });
}

// The wanted properties of the reply into the caller's arrays.
LONG CXmlFilter::ConvertMatched(DWORD options, LONG count, const WCHAR* const* names, HGLOBAL* values,
                                HGLOBAL* labels, DWORD* flags, bool repairMail)
{
    CXmlPropParser Reader(this, m_containerType, m_containerHandle, options);
    CItemPropsMatched Model(Reader, count, names, values, labels, flags, NULL);
    // The list calls pass 0x1000 and get LinksMode 1; the plain calls pass 0 and get 0.
    Model.LinksMode = (options & 0x1000) != 0 ? 1 : 0;
    return (LONG)ReadProperties(Reader, Model, true, repairMail);
}

LONG CXmlFilter::ConvertToLvxInfoList(ULONG_PTR q1, ULONG_PTR q2, ULONG_PTR q3, ULONG_PTR q4, ULONG_PTR q5)
{
    return ConvertToLvxInfoListEx(q1, q2, q3, q4, 0, q5);
}

LONG CXmlFilter::ConvertToLvxInfoListEx(ULONG_PTR q1, ULONG_PTR q2, ULONG_PTR q3, ULONG_PTR q4, ULONG_PTR q5,
                                        ULONG_PTR q6)
{
    return Guarded([&]() -> LONG {
        if (!InputPresent())
            return 2;
        // q3 is not read: the values array is q4, one place later than in ConvertToLvxInfoEx, and
        // flags and labels follow it.
        return ConvertMatched(0x1000, (LONG)q1, (const WCHAR* const*)q2, (HGLOBAL*)q4, (HGLOBAL*)q6, (DWORD*)q5,
                              false);
    });
}

LONG CXmlFilter::ParseToLvxInfo(ULONG_PTR r1, ULONG_PTR r2, HGLOBAL* r3)
{
    return Guarded([&]() -> LONG {
        if (!InputPresent())
            return 2;
        // Without a cell the record would be made and lost.
        if (r3 == NULL)
            return 2;
        // A count of wanted names asks for their definition lines, and 0 for the whole record.
        if (r1 != 0)
            return ParseDefinitions((LONG)r1, (const WCHAR* const*)r2, r3);
        CXmlPropParser Reader(this, m_containerType, m_containerHandle, 0);
        CItemPropsAllAsLvxInfo Model(Reader, r3);
        return (LONG)ReadProperties(Reader, Model, false);
    });
}

// The wanted properties' definition lines packed into a new record. A record
// already in the cell names the class whose definitions are read; it is
// freed once a new one takes its place and stays in the cell otherwise.
LONG CXmlFilter::ParseDefinitions(LONG count, const WCHAR* const* names, HGLOBAL* record)
{
    CXmlPropParser Reader(this, m_containerType, m_containerHandle, 0);
    CItemPropsMatchedSchema Model(Reader, count, names, record);
    HGLOBAL Previous = *record;
    if (Previous != NULL) {
        // The class number takes two bytes, so the record must reach LvxAtClass + 2 before it is
        // read. A shorter record names no class but is still kept as the previous one.
        if (Model.Schemata != NULL && GlobalSize(Previous) >= LvxAtClass + 2) {
            Model.Schemata->ClassType = Lvx_Get16((const BYTE*)GlobalLock(Previous) + LvxAtClass);
            GlobalUnlock(Previous);
        }
        *record = NULL;
    }
    // The cell was emptied above so that it shows whether this read made a record. Success with a
    // new record keeps it and frees the old one; success without one puts the old one back; a
    // failure frees what was made and puts the old one back.
    DWORD Result = ReadProperties(Reader, Model, false);
    if (Result != 0 && *record != NULL) {
        GlobalFree(*record);
        *record = NULL;
    }
    if (*record == NULL)
        *record = Previous;
    else if (Previous != NULL)
        GlobalFree(Previous);
    return (LONG)Result;
}

// These are the parents found in the reply, not those given through SetParentHandles; 0 stands for
// none.
DWORD CXmlFilter::GetFirstParentHandle() { return m_resultHandles.Count() > 0 ? m_resultHandles.NumberAt(0) : 0; }

DWORD CXmlFilter::GetFirstParentType() { return m_resultHandles.Count() > 0 ? m_resultHandles.TypeAt(0) : 0; }

HRESULT CXmlFilter::SetCallback(IUnknown* converter)
{
    if (converter == NULL)
        return E_INVALIDARG;
    if (m_converter != NULL)
        return E_UNEXPECTED;
    // The pointer is later cast straight to IHtmlConverter without QueryInterface, so the caller
    // must pass that very interface. It stays for the filter's whole life, since a second call is
    // refused.
    converter->AddRef();
    m_converter = converter;
    return S_OK;
}

LONG CXmlFilter::SetInputBuffer(HGLOBAL block, DWORD length, DWORD serverVersion, const WCHAR* serverAddress)
{
    ClearInput();
    m_inputBlock = block;
    m_inputLength = length;
    m_serverVersion = serverVersion;
    if (CopyAddress(serverAddress) != 0)
        return 1;
    // A NULL block has already replaced the earlier input when 2 is returned.
    return block != NULL ? 0 : 2;
}

LONG CXmlFilter::SetInputStream(IStream* stream, DWORD serverVersion, const WCHAR* serverAddress)
{
    ClearInput();
    // This reference is the filter's own and ClearInput gives it back. A NULL stream leaves no
    // input but is not an error here.
    if (stream != NULL)
        stream->AddRef();
    m_inputStream = stream;
    m_serverVersion = serverVersion;
    return CopyAddress(serverAddress);
}

LONG CXmlFilter::GetErrorText(BSTR* text)
{
    *text = SysAllocString(m_errorText != NULL ? m_errorText : u"");
    // SysAllocString turns an empty text into an empty string, not NULL, so NULL means that memory
    // ran out.
    return *text != NULL ? 0 : 1;
}

LONG CXmlFilter::SetParentContext(DWORD type, DWORD handle)
{
    // Has to be repeated before each parse that depends on it, because a read replaces the pair
    // with the reply's item, or with zeros when it fails.
    m_containerType = type;
    m_containerHandle = handle;
    return 0;
}

LONG CXmlFilter::SetParentHandles(LONG count, const DWORD* types, const DWORD* handles)
{
    // The new list replaces the old one, so a count of 0 or less just empties it without touching
    // the arrays. Otherwise both arrays must hold count entries.
    m_parentHandles.RemoveAll(FALSE);
    if (count <= 0)
        return 0;
    m_parentHandles.Reserve((DWORD)count);
    for (LONG i = 0; i < count; i++)
        m_parentHandles.Add(types[i], handles[i]);
    return 0;
}

HRESULT CXmlFilter::GetResultEnumerator(DWORD ignored, IDispatch** out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    // 26 is positive and so passes SUCCEEDED; a caller has to compare the number to learn that
    // there is no enumeration.
    if (m_enumerator == NULL)
        return 26;
    return m_enumerator->QueryInterface(IID_IDispatch, (void**)out);
}

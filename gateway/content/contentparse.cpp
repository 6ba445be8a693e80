// The reply parsers of the content data object: listings, histories,
// query hits, schemas and upload results go to the item descriptor array,
// property replies to the item properties, Verify checks a command's reply.
// The XML filter of the thread reads the replies; its results become
// gateway status codes.
#include "gateway/content/contentobject.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/htmlfilter.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/content/itemproperties.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/texthelpers.h"
#include "xml/xmlentity.h"

#include <string>
#include <vector>

namespace {

// Listing kinds of Verify by command.
LONG ListingKindOf(LVX_CMDID command)
{
    // LOCK and UNLOCK have no case here and give 0, which Verify hands to ParseSpecialReply like
    // the other kinds; GETPROPS gives 4 there and SETPROPS 5.
    switch (command) {
    case CMDID_MKDIR:
    case CMDID_UPLOAD: return 3;
    case CMDID_MOVE: return 1;
    case CMDID_GETPROPS: return 4;
    case CMDID_SETPROPS: return 5;
    case CMDID_DELETE: return 2;
    default: return 0;
    }
}

// S_FALSE still passes SUCCEEDED, so a caller that needs a successful parse has to compare with
// S_OK or read the status. LVOSTR_NOCHANGE, for example, also comes out as S_FALSE.
HRESULT Outcome(LONG status) { return status == LVOSTR_SUCCESS ? S_OK : S_FALSE; }

// A thread that made no gateway handler (a worker of the item library that
// uses another thread's handler) has no filters of its own: they are made
// for the call and released with it, so that no record outlives its thread.
class ThreadFilterScope {
public:
    // AttachThread runs only when the thread has no record yet, and m_own stays false when it
    // fails. The failure isn't reported here: ThreadRecord then finds nothing and the calling
    // method returns E_UNEXPECTED.
    ThreadFilterScope() : m_own(GatewayApp.GetThreadData() == NULL && GatewayApp.AttachThread(NULL) != NULL) {}
    // Only the scope that attached the thread detaches it, so a scope opened while a record exists
    // leaves that record in place. Methods declare the scope first, so locals made after it are
    // destroyed before the filters go.
    ~ThreadFilterScope()
    {
        if (m_own)
            GatewayApp.DetachThread(NULL);
    }
    // A copy would carry m_own along and detach the thread twice.
    ThreadFilterScope(const ThreadFilterScope&) = delete;
    ThreadFilterScope& operator=(const ThreadFilterScope&) = delete;

private:
    bool m_own;
};

// Automation passes an omitted optional argument as VT_ERROR. VT_NULL doesn't count as absent and
// goes on to the type checks, which refuse it.
BOOL Absent(const VARIANT& value) { return value.vt == VT_EMPTY || value.vt == VT_ERROR; }

struct ItemHandle {
    DWORD Type;
    DWORD Number;
};

// The type is the return value of GetNumberAndType and the number comes back through the pointer,
// so both are read from one call.
ItemHandle HandleOfText(const WCHAR* text)
{
    int Number = 0;
    DWORD Type = (DWORD)LVXITEM_StringHandle(text).GetNumberAndType(&Number);
    return {Type, (DWORD)Number};
}

// A number (an item of the given type) or a handle text; FALSE for other types.
BOOL ItemHandleOf(const VARIANT& value, DWORD numberType, ItemHandle* out)
{
    // A VT_I2 value is widened through LONG so that its sign is kept: -1 becomes 0xFFFFFFFF, the
    // same as a VT_I4 of -1. When FALSE is returned, *out hasn't been written.
    if (value.vt == VT_I4 || value.vt == VT_I2) {
        *out = {numberType, value.vt == VT_I4 ? (DWORD)value.lVal : (DWORD)(LONG)value.iVal};
        return TRUE;
    }
    if (value.vt == VT_BSTR) {
        *out = HandleOfText(value.bstrVal != NULL ? value.bstrVal : u"");
        return TRUE;
    }
    return FALSE;
}

// Containers: one number or handle text, or a comma-separated list of texts.
BOOL ContainersOf(const VARIANT* value, std::vector<ItemHandle>& out)
{
    out.clear();
    if (value == NULL || Absent(*value))
        return TRUE;
    // Any value that isn't text must be a single number, taken as type 2: a VT_I4 of 2000 gives
    // the one entry {2, 2000}.
    if (value->vt != VT_BSTR) {
        ItemHandle One;
        if (!ItemHandleOf(*value, 2, &One))
            return FALSE;
        out.push_back(One);
        return TRUE;
    }
    std::u16string List = value->bstrVal != NULL ? value->bstrVal : u"";
    // Empty pieces are skipped and blanks aren't trimmed. With "2000,,3001," From goes 0, 5, 6,
    // 11: the pieces are "2000", an empty one and "3001", and 11 is the length, so the loop ends
    // with two handles.
    for (size_t From = 0; From < List.size();) {
        size_t Comma = List.find(u',', From);
        // The last piece has no comma after it. Taking the end of the text instead puts From one
        // past the size and ends the loop.
        if (Comma == std::u16string::npos)
            Comma = List.size();
        std::u16string Piece = List.substr(From, Comma - From);
        if (!Piece.empty())
            out.push_back(HandleOfText(Piece.c_str()));
        From = Comma + 1;
    }
    return TRUE;
}

// Param1 and Param2 of Verify: absent 0, a number or a boolean, or a handle text.
BOOL VerifyParamOf(const VARIANT& value, LONG* number, LONG* type)
{
    // An absent value leaves both outputs as they were, so the caller must set them to 0 first, as
    // Verify does.
    if (Absent(value))
        return TRUE;
    switch (value.vt) {
    case VT_I4: *number = value.lVal; return TRUE;
    case VT_I2: *number = value.iVal; return TRUE;
    // VARIANT_TRUE is -1, so a boolean is brought to 1 or 0 before it is used as a number.
    case VT_BOOL: *number = value.boolVal != VARIANT_FALSE ? 1 : 0; return TRUE;
    // Text is the one form that also sets the type. Numbers and booleans leave it at the caller's
    // 0, which Verify then replaces by a default for some commands.
    case VT_BSTR: {
        ItemHandle Handle = HandleOfText(value.bstrVal != NULL ? value.bstrVal : u"");
        *number = (LONG)Handle.Number;
        *type = (LONG)Handle.Type;
        return TRUE;
    }
    default: return FALSE;
    }
}

// Each byte becomes one UTF-16 unit without a code page, which fits plain ASCII such as an encoded
// URL. The reply text in get_CleanText goes through Narrow_ToWide instead.
std::u16string WideOf(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// Some of these numbers are set by the parsers themselves and not by the filter: 2 when there is
// no body stream, 18 when the file medium has no file name, and 17 for a list mode call that can't
// be served. 17 has no case and ends as LVOSTR_E_FAIL.
LONG XmlFilterStatus(LONG result)
{
    switch (result) {
    case 0: return LVOSTR_SUCCESS;
    case 1: case 4: case 5: case 6: case 7: case 9: return LVOSTR_E_SYSRES;
    case 2: return LVOSTR_NOCHANGE;
    case 3: case 8: return LVOSTR_E_MODNOTFOUND;
    case 10: case 11: case 21: case 23: case 24: return LVOSTR_E_PARSEDATA;
    case 12: case 13: case 14: case 15: case 16: case 20: return LVOSTR_E_BADPARAM;
    case 18: case 19: return LVOSTR_E_CREATEFILE;
    case 22: return LVOSTR_E_BADSEL;
    case 25: return LVOSTR_E_CMDPROCESSING;
    default: return LVOSTR_E_FAIL;
    }
}

// The HTML filter numbers its results differently from the XML filter, so the two functions can't
// be exchanged: a file that can't be made is 7 or 8 here but 18 or 19 there, and 11 means
// LVOSTR_E_BADSEL here but LVOSTR_E_PARSEDATA there.
LONG HtmlFilterStatus(LONG result)
{
    switch (result) {
    case 0: return LVOSTR_SUCCESS;
    case 1: return LVOSTR_E_SYSRES;
    case 2: return LVOSTR_NOCHANGE;
    case 3: case 4: case 5: case 6: case 9: return LVOSTR_E_BADPARAM;
    case 7: case 8: return LVOSTR_E_CREATEFILE;
    case 10: return LVOSTR_E_PARSEDATA;
    case 11: return LVOSTR_E_BADSEL;
    default: return LVOSTR_E_FAIL;
    }
}

// A record without an XML filter counts as no record, so callers may use XmlFilter without a test
// of their own. HtmlFilter isn't checked here; the HTML parsers test it themselves.
GatewayThreadRecord* CContentData::ThreadRecord() const
{
    GatewayThreadRecord* Record = GatewayApp.GetThreadData();
    return Record != NULL && Record->XmlFilter != NULL ? Record : NULL;
}

BOOL CContentData::ParsedBefore(LONG* status, BOOL reset, BOOL schema)
{
    // A parsed handle other than 0 marks the reply as done. CItemDescriptorArray::Clear sets it
    // back to 0, so the array has to be cleared before another reply can be parsed into it.
    if (ItemDescriptors->ParsedResultHandle != 0) {
        *status = LVOSTR_SUCCESS;
        return TRUE;
    }
    *status = LVOSTR_E_BADPARAM;
    // ParseProperties passes FALSE because its results go to the properties, so the array's list
    // size and error text stay as they are.
    if (reset)
        ResponseParseState::Reset(ItemDescriptors, schema);
    return FALSE;
}

BOOL CContentData::IsXmlBody(LONG* status, LONG htmlStatus)
{
    // GetBodyKind is called for its effect on Header->BodyKind, which is read below. The status is
    // written only for HTML; for any other kind that isn't XML the value the caller set before
    // remains.
    Header->GetBodyKind();
    if (Header->BodyKind == HttpBody_Html)
        *status = htmlStatus;
    return Header->BodyKind == HttpBody_Xml;
}

LONG CContentData::SetFilterInput(GatewayThreadRecord* record)
{
    LvComPtr<IStream> Stream;
    // Result 2 becomes LVOSTR_NOCHANGE in XmlFilterStatus, so a reply without a body stream is
    // reported as nothing done.
    if (Body == NULL || FAILED(Body->GetStream(Stream.Put())))
        return 2;
    std::u16string Source = WideOf(Header->RequestUrl);
    LONG Result = record->XmlFilter->SetInputStream(Stream.Get(), Header->GetServerVersion(), Source.c_str());
    return Result;
}

// Takes the result of the whole chain before it, so a failure in any earlier step also ends here
// and gets its error text. On success the output is stored first, and a failed save replaces the
// result before the text and the parent are read.
LONG CContentData::HandResults(GatewayThreadRecord* record, LONG filterResult)
{
    ILvOstraXmlEntity3* Filter = record->XmlFilter;
    LONG Result = filterResult;
    if (Result == 0) {
        if (ItemDescriptors->StorageMedium == STGMEDIUM_FILE) {
            DWORD Size = 0;
            // The file medium without a file name gives 18, which XmlFilterStatus turns into
            // LVOSTR_E_CREATEFILE.
            Result = ItemDescriptors->ListFile.empty() ? 18
                                                       : Filter->SaveOutputToFile(ItemDescriptors->ListFile.c_str(), &Size);
            if (Result == 0)
                ItemDescriptors->ListSize = Size;
        } else {
            LvComPtr<IStream> Output;
            Result = Filter->DetachOutputStream(Output.Put());
            if (Result == 0 && Output) {
                STATSTG Stat = {};
                // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed.
                // The low part is enough for the array, whose list size is a DWORD.
                Output->Stat(&Stat, STATFLAG_NONAME);
                ItemDescriptors->TakeStream(Output.Get(), Stat.cbSize.LowPart);
            }
        }
    }
    if (Result != 0) {
        BSTR Text = NULL;
        Filter->GetErrorText(&Text);
        // The array owns this string, so the old one is freed before the new one takes its place.
        SysFreeString(ItemDescriptors->ErrorDescription);
        ItemDescriptors->ErrorDescription = Text;
    } else {
        ItemDescriptors->ParsedResultType = (LONG)Filter->GetParentType();
        ItemDescriptors->ParsedResultHandle = (LONG)Filter->GetParentHandle();
    }
    return XmlFilterStatus(Result);
}

// The shared course of the parsers that fill the array: once per reply,
// the containers and parent context handed over, one parse, the results
// to the array. HTML bodies have no filter here and fail.
// An HTML body goes to the HTML filter as one block; its output becomes
// the array's list, its parent handle the parsed result.
LONG CContentData::LoadHtmlInput(IHtmlFilter* filter)
{
    // Result starts at 1 and changes only when LoadInput is reached, so a missing body, an empty
    // one or a failed read all end as LVOSTR_E_SYSRES. The seek matters because an earlier reader
    // may have left the stream at its end.
    LvComPtr<IStream> Stream;
    ULONG Size = 0;
    BYTE* Bytes = NULL;
    LONG Result = 1;
    LARGE_INTEGER Start = {};
    if (Body != NULL && SUCCEEDED(Body->GetStream(Stream.Put())) && SUCCEEDED(Stream_GetSize(Stream.Get(), &Size)) &&
        Size != 0 && SUCCEEDED(Stream->Seek(Start, STREAM_SEEK_SET, NULL)) &&
        SUCCEEDED(Stream_ReadAll(Stream.Get(), Size, &Bytes)))
        Result = filter->LoadInput(Bytes, Size);
    Stream.Reset();
    if (Bytes != NULL)
        GlobalFree(Bytes);
    return Result;
}

// Without names to fill the filter has nothing to read (its result 9).
LONG CContentData::ParseHtmlProperties(GatewayThreadRecord* record)
{
    constexpr LONG NothingToRead = 9;
    LvComPtr<IHtmlFilter> Filter;
    // The record holds the filter under another interface, so it is queried for each call. Without
    // the filter the status is set directly and not through HtmlFilterStatus.
    if (record->HtmlFilter == NULL || FAILED(record->HtmlFilter->QueryInterface(IID_IHtmlFilter, Filter.PutVoid())))
        return LVOSTR_E_FAIL;
    LONG Result = Properties->Properties.GetCount() != 0 ? LoadHtmlInput(Filter.Get()) : NothingToRead;
    PropertyTable* Table = NULL;
    if (Result == 0 && FAILED(Properties->MakeTable(&Table)))
        Result = 1;
    if (Result == 0) {
        // The filter puts blocks of its own into the slots it fills; the
        // collection's texts it replaced are freed here.
        std::vector<WCHAR*> OldValues(Table->Values, Table->Values + Table->EntryCount);
        Result = Filter->ConvertToLvxInfo((LONG)Table->EntryCount, Table->Names, Table->Values, Table->Flags, NULL);
        // The pointers are compared, not the texts: a slot with the same pointer still holds the
        // collection's own block, and freeing that would leave the table with a dangling value.
        for (DWORD i = 0; i < Table->EntryCount; i++)
            if (OldValues[i] != Table->Values[i])
                GatewayText_Free(&OldValues[i]);
        // This runs whatever the conversion returned, because a conversion that failed halfway may
        // already have changed some slots, and the old blocks of those were freed just above.
        Properties->WriteBackTable(TRUE);
    }
    if (Result == 0)
        ItemDescriptors->ParsedResultHandle = (LONG)Filter->GetFirstItemHandle();
    return HtmlFilterStatus(Result);
}

// Does for HTML what SetFilterInput, Parse and HandResults do for XML, with the HTML filter's own
// result numbers. It sets the parsed handle but leaves the parsed type and the error text alone.
LONG CContentData::ParseHtmlToArray(GatewayThreadRecord* record, LONG kind)
{
    LvComPtr<IHtmlFilter> Filter;
    if (record->HtmlFilter == NULL || FAILED(record->HtmlFilter->QueryInterface(IID_IHtmlFilter, Filter.PutVoid())))
        return LVOSTR_E_FAIL;
    LONG Result = LoadHtmlInput(Filter.Get());
    if (Result == 0)
        Result = Filter->Parse(kind, 0);
    if (Result == 0 && ItemDescriptors->StorageMedium == STGMEDIUM_FILE) {
        DWORD Length = 0;
        // Result 7 stands for a missing file name and becomes LVOSTR_E_CREATEFILE, as 18 does for
        // the XML filter.
        Result = ItemDescriptors->ListFile.empty() ? 7 : Filter->SaveOutputToFile(ItemDescriptors->ListFile.c_str(), &Length);
        if (Result == 0)
            ItemDescriptors->ListSize = Length;
    } else if (Result == 0) {
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        LvComPtr<IStream> Listing;
        Result = Filter->DetachOutput(&Output, &Length);
        // TRUE hands the block to the stream, which frees it on its last release. Only when no
        // stream was made is the block still ours to free.
        if (Result == 0 && FAILED(CreateStreamOnHGlobal(Output, TRUE, Listing.Put()))) {
            GlobalFree(Output);
            Result = 1;
        }
        // The length reported by the filter is passed on rather than the stream's size, since a
        // global block can be larger than was asked for.
        if (Listing)
            ItemDescriptors->TakeStream(Listing.Get(), Length);
    }
    if (Result == 0)
        ItemDescriptors->ParsedResultHandle = (LONG)Filter->GetParentHandle();
    return HtmlFilterStatus(Result);
}

HRESULT CContentData::ParseToArray(LONG kind, DWORD flags, LONG* status, BOOL schema, const VARIANT* containers,
                                   DWORD parentType, DWORD parentHandle, BOOL setParent, LONG htmlKind)
{
    // The checks that return an error come before ParsedBefore, because that call resets the
    // array: a wrong argument leaves the earlier results untouched.
    if (status == NULL)
        return E_POINTER;
    GatewayThreadRecord* Record = ThreadRecord();
    if (Record == NULL || Header == NULL || ItemDescriptors == NULL)
        return E_UNEXPECTED;
    std::vector<ItemHandle> Containers;
    if (!ContainersOf(containers, Containers))
        return E_INVALIDARG;
    if (ParsedBefore(status, TRUE, schema))
        return S_FALSE;
    Header->GetBodyKind();
    // A negative htmlKind means the listing has no HTML form. An HTML body then goes on to
    // IsXmlBody and ends with LVOSTR_E_FAIL.
    if (htmlKind >= 0 && Header->BodyKind == HttpBody_Html) {
        *status = ParseHtmlToArray(Record, htmlKind);
        return Outcome(*status);
    }
    if (!IsXmlBody(status, LVOSTR_E_FAIL))
        return S_FALSE;
    ILvOstraXmlEntity3* Filter = Record->XmlFilter;
    // Each step runs only while Result is 0, so the first number that fails is the one HandResults
    // sees. The parent context and the containers must be set before Parse, which works with them.
    LONG Result = SetFilterInput(Record);
    if (Result == 0 && setParent)
        Result = Filter->SetParentContext(parentType, parentHandle);
    // The test is on the pointer and not on the list: an absent container argument still passes an
    // empty list with count 0, while NULL skips the call.
    if (Result == 0 && containers != NULL) {
        // The filter wants types and numbers as two arrays with matching positions. A single VT_I4
        // of 2000 gives Types {2}, Numbers {2000} and a count of 1.
        std::vector<DWORD> Types, Numbers;
        for (const ItemHandle& Container : Containers) {
            Types.push_back(Container.Type);
            Numbers.push_back(Container.Number);
        }
        Result = Filter->SetParentHandles((LONG)Containers.size(), Types.data(), Numbers.data());
    }
    if (Result == 0)
        Result = Filter->Parse(kind, flags);
    *status = HandResults(Record, Result);
    return Outcome(*status);
}

// Reads the options from Flags, picks the listing kind and leaves the rest to ParseToArray. The
// same kind number is passed for an XML and for an HTML body.
HRESULT CContentData::ParseDirectory(VARIANT Flags, LONG* Status)
{
    ThreadFilterScope Filters;
    // A listing the directory cache answered came as its items, not as a
    // reply to parse.
    if (Header == NULL && Status != NULL && ItemDescriptors != NULL && ItemDescriptors->GetListLength() > 0) {
        *Status = LVOSTR_SUCCESS;
        return S_FALSE;
    }
    if (Header == NULL)
        return E_UNEXPECTED;
    // A number of 0x101 sets both options, giving kind 4 with parse flag 0x100; without any flags
    // the kind is 3 and the parse flag 0. Other variant types leave both options off.
    BOOL TopLevel = FALSE, Differing = FALSE;
    if (Flags.vt == VT_I4 || Flags.vt == VT_I2) {
        LONG Word = Flags.vt == VT_I4 ? Flags.lVal : Flags.iVal;
        TopLevel = (Word & 0x1) != 0;
        Differing = (Word & 0x100) != 0;
    } else if (Flags.vt == VT_BSTR && Flags.bstrVal != NULL) {
        // The words are searched as substrings with exact case, so the separator between them
        // doesn't matter, but "toplevel" isn't found.
        std::u16string Words = Flags.bstrVal;
        TopLevel = Words.find(u"TopLevel") != std::u16string::npos;
        Differing = Words.find(u"DiffDescendants") != std::u16string::npos;
    }
    LONG Kind = 3 + (TopLevel ? 1 : 0);
    HRESULT Hr = ParseToArray(Kind, Differing ? 0x100 : 0, Status, FALSE, NULL, 0, 0, FALSE, Kind);
    GatewayThreadRecord* Record = ThreadRecord();
    // S_FALSE passes this test too, so a failed status is logged as well. Status can't be NULL
    // here, since ParseToArray would have returned E_POINTER.
    if (SUCCEEDED(Hr) && Record != NULL) {
        GatewayApp.Log().Printf("ParseDirectory: Status=%d; ItemCount=%d, TopLevel=%d, DiffDescendants=%d",
                                (int)*Status, (int)Record->XmlFilter->GetItemCount(), (int)TopLevel, (int)Differing);
    }
    return Hr;
}

HRESULT CContentData::ParseVersionHistory(VARIANT FileHandle, VARIANT ContainerHandles, LONG* Status)
{
    ThreadFilterScope Filters;
    ItemHandle File = {3, 0};
    // A missing file handle keeps type 3 and number 0. A plain number is taken as type 3, while a
    // handle text may bring another type, though not the unknown one.
    if (!Absent(FileHandle) && (!ItemHandleOf(FileHandle, 3, &File) || File.Type == (DWORD)ItemClassUnknown))
        return E_INVALIDARG;
    return ParseToArray(7, 0, Status, FALSE, &ContainerHandles, File.Type, File.Number, TRUE);
}

HRESULT CContentData::ParseQueryResults(LONG* Status)
{
    ThreadFilterScope Filters;
    // In enumeration mode kind 11 is parsed instead of 6, and the filter can then be asked for an
    // enumerator of the results below.
    HRESULT Hr = ParseToArray(EnumerationMode ? 11 : 6, 0, Status, FALSE, NULL, 0, 0, FALSE);
    GatewayThreadRecord* Record = ThreadRecord();
    // Only S_OK means that this call did the parse. On S_FALSE the filter may hold nothing for
    // this reply, so the array's values must not be overwritten from it.
    if (Hr == S_OK) {
        ILvOstraXmlEntity3* Filter = Record->XmlFilter;
        // For a query the parent fields that HandResults filled get another use: with an item
        // count of 50 and a parent type of 200, ParsedResultHandle becomes 50 and
        // ReturnableHitCount 200.
        ItemDescriptors->ParsedResultType = 0;
        ItemDescriptors->ParsedResultHandle = (LONG)Filter->GetItemCount();
        ItemDescriptors->ReturnableHitCount = (LONG)Filter->GetParentType();
        if (EnumerationMode) {
            LvComPtr<IDispatch> Results;
            if (SUCCEEDED(Filter->GetResultEnumerator(0, Results.Put())))
                ItemDescriptors->SetResultEnumerator(Results.Get());
            Results.Reset();
            // The array keeps the server because the items are bound to it only later, in
            // PrepareItems, when the list is enumerated.
            ItemDescriptors->SetServer(Server);
        }
    }
    if (SUCCEEDED(Hr) && Record != NULL)
        GatewayApp.Log().Printf("ParseQueryResults: Status=%d; Hits=%d, PagedReturnable=%d", (int)*Status,
                                (int)ItemDescriptors->ParsedResultHandle, (int)ItemDescriptors->ReturnableHitCount);
    return Hr;
}

HRESULT CContentData::ParseSchema(VARIANT Params, LONG* Status)
{
    ThreadFilterScope Filters;
    // Only a VT_I4 of exactly 1 selects kind 10; a VT_I2 of 1 or a text gives kind 8.
    LONG Kind = Params.vt == VT_I4 && Params.lVal == 1 ? 10 : 8;
    // The TRUE for schema ends up in the array's SchemaResult, which makes PrepareItems set
    // options on the items. The parent context is type 1 with handle 0.
    return ParseToArray(Kind, 0, Status, TRUE, NULL, 1, 0, TRUE);
}

HRESULT CContentData::ParseUploadResult(VARIANT ContainerHandles, LONG* Status)
{
    ThreadFilterScope Filters;
    // The containers are handed over but no parent context is set, and no HTML kind is passed.
    return ParseToArray(9, 0, Status, FALSE, &ContainerHandles, 0, 0, FALSE);
}

// Fills the property collection in one of two ways: with names present, the filter writes into the
// table made from them; without names it returns one info block that the collection takes. List
// mode needs names and otherwise ends with 17.
HRESULT CContentData::ParseProperties(LONG* Status)
{
    ThreadFilterScope Filters;
    if (Status == NULL)
        return E_POINTER;
    GatewayThreadRecord* Record = ThreadRecord();
    if (Record == NULL || Header == NULL || ItemDescriptors == NULL || EnsureProperties() != S_OK)
        return E_UNEXPECTED;
    if (ParsedBefore(Status, FALSE, FALSE))
        return S_FALSE;
    Header->GetBodyKind();
    if (Header->BodyKind == HttpBody_Html) {
        *Status = ParseHtmlProperties(Record);
        return Outcome(*Status);
    }
    if (!IsXmlBody(Status, LVOSTR_E_BADPARAM))
        return S_FALSE;
    ILvOstraXmlEntity3* Filter = Record->XmlFilter;
    LONG Result = SetFilterInput(Record);
    if (Result == 0 && Properties->Properties.GetCount() != 0) {
        PropertyTable* Table = NULL;
        if (FAILED(Properties->MakeTable(&Table)))
            return E_OUTOFMEMORY;
        // The filter takes the count, the names, the value blocks, then the
        // flags and the display names (the list form's third value unused).
        ULONG_PTR Count = Table->EntryCount, Names = (ULONG_PTR)Table->Names, Values = (ULONG_PTR)Table->Values;
        ULONG_PTR Displays = (ULONG_PTR)Table->DisplayNames, Flags = (ULONG_PTR)Table->Flags;
        // The filter puts blocks of its own into the slots it fills; the
        // collection's texts it replaced are freed here.
        std::vector<WCHAR*> OldValues(Table->Values, Table->Values + Table->EntryCount);
        // Both sets of pointers are copied before the conversion, because afterwards the table
        // alone can't tell which blocks were replaced.
        std::vector<WCHAR*> OldDisplays(Table->DisplayNames, Table->DisplayNames + Table->EntryCount);
        Result = ListMode ? Filter->ConvertToLvxInfoListEx(Count, Names, 0, Values, Flags, Displays)
                          : Filter->ConvertToLvxInfoEx(Count, Names, Values, Flags, Displays);
        for (DWORD i = 0; i < Table->EntryCount; i++) {
            if (OldValues[i] != Table->Values[i])
                GatewayText_Free(&OldValues[i]);
            if (OldDisplays[i] != Table->DisplayNames[i])
                GatewayText_Free(&OldDisplays[i]);
        }
        // The table is written back even after a failed conversion, since slots the filter changed
        // before it stopped no longer hold the collection's old blocks.
        Properties->WriteBackTable(TRUE);
    } else if (Result == 0 && ListMode) {
        Result = 17;
    } else if (Result == 0) {
        HGLOBAL Block = NULL;
        Result = Filter->ParseToLvxInfo(0, 0, &Block);
        if (Result == 0)
            Properties->TakeInfoBlock((BYTE*)Block);
    }
    if (Result != 0) {
        // The text goes to ParseErrorText and not to the array's description. It is set to NULL
        // after the free so that no freed pointer remains if the filter writes nothing.
        SysFreeString(ParseErrorText);
        ParseErrorText = NULL;
        Filter->GetErrorText(&ParseErrorText);
    } else {
        // The first parent is asked for here, whereas HandResults asks for the parent of the
        // listing.
        ItemDescriptors->ParsedResultType = (LONG)Filter->GetFirstParentType();
        ItemDescriptors->ParsedResultHandle = (LONG)Filter->GetFirstParentHandle();
    }
    *Status = XmlFilterStatus(Result);
    return Outcome(*Status);
}

// Returns the properties as one info block, with or without names. It doesn't ask ParsedBefore, so
// it can run on a reply that was already parsed, and it needs an existing collection because it
// doesn't make one.
HRESULT CContentData::ParsePropertiesAsLvxInfo(LONG* Status)
{
    ThreadFilterScope Filters;
    if (Status == NULL)
        return E_POINTER;
    *Status = LVOSTR_E_BADPARAM;
    GatewayThreadRecord* Record = ThreadRecord();
    if (Record == NULL || Header == NULL || Properties == NULL)
        return E_UNEXPECTED;
    if (!IsXmlBody(Status, LVOSTR_E_FAIL))
        return S_FALSE;
    ILvOstraXmlEntity3* Filter = Record->XmlFilter;
    LONG Result = SetFilterInput(Record);
    HGLOBAL Block = NULL;
    // The condition is the reverse of the one in ParseProperties: here list mode fails when there
    // are names.
    if (Result == 0 && Properties->Properties.GetCount() != 0 && ListMode) {
        Result = 17;
    } else if (Result == 0 && Properties->Properties.GetCount() != 0) {
        PropertyTable* Table = NULL;
        if (FAILED(Properties->MakeTable(&Table)))
            return E_OUTOFMEMORY;
        // The caller's record goes in the cell: its class names the class
        // whose definitions are read.
        Block = Properties->InfoBlock;
        // The collection gives up its block for the call, as the filter may replace what Block
        // points to. Afterwards Block has one owner: TakeInfoBlock takes it on success, and
        // GlobalFree releases it on failure.
        Properties->InfoBlock = NULL;
        Result = Filter->ParseToLvxInfo(Table->EntryCount, (ULONG_PTR)Table->Names, &Block);
        Properties->WriteBackTable(TRUE);
    } else if (Result == 0) {
        Result = Filter->ParseToLvxInfo(0, 0, &Block);
    }
    if (Result == 0) {
        Properties->TakeInfoBlock((BYTE*)Block);
        // The array is optional for this method, so the parent is recorded only when there is one.
        if (ItemDescriptors != NULL) {
            ItemDescriptors->ParsedResultType = (LONG)Filter->GetFirstParentType();
            ItemDescriptors->ParsedResultHandle = (LONG)Filter->GetFirstParentHandle();
        }
    } else if (Block != NULL) {
        GlobalFree(Block);
    }
    *Status = XmlFilterStatus(Result);
    return Outcome(*Status);
}

HRESULT CContentData::FillVerifiedItem(VARIANT* item)
{
    // A caller that wants no item passes NULL or leaves the argument out; that counts as success,
    // so Verify can still report its status.
    if (item == NULL || item->vt == VT_ERROR)
        return S_OK;
    IDispatch* Object = NULL;
    HRESULT Hr = ItemLibrary_Create(CLSID_ItemObj, &Object);
    if (FAILED(Hr))
        return Hr;
    ItemLibrary_PutLong(Object, u"TypeNum", Verified.ItemType);
    ItemLibrary_PutLong(Object, u"HandleNum", Verified.Handle);
    ItemLibrary_PutLong(Object, u"ParentTypeNum", Verified.ParentType);
    ItemLibrary_PutLong(Object, u"ParentHandleNum", Verified.ParentHandle);
    ItemLibrary_PutLong(Object, u"Data", Verified.ItemCount);
    VARIANT Title;
    VariantInit(&Title);
    Title.vt = VT_BSTR;
    Title.bstrVal = SysAllocString(Verified.Title.c_str());
    ItemLibrary_Put(Object, u"Title", Title);
    // The string was allocated for this one call, and clearing the variant frees it.
    VariantClear(&Title);
    // The caller's old value is cleared only now, after the item was made, so a failed creation
    // leaves it intact. The reference from ItemLibrary_Create then passes to the caller, which is
    // why there is no Release here.
    VariantClear(item);
    item->vt = VT_DISPATCH;
    item->pdispVal = Object;
    return S_OK;
}

void CContentData::KeepVerifiedResult(LONG status)
{
    // The requests take the handle a command confirmed as the reply's parsed result.
    if (status != LVOSTR_SUCCESS || ItemDescriptors == NULL)
        return;
    // A handle other than 0 also makes ParsedBefore treat the reply as parsed.
    ItemDescriptors->ParsedResultType = Verified.ItemType;
    ItemDescriptors->ParsedResultHandle = Verified.Handle;
}

// Decides by command whether the status line and headers are enough (Direct) or the XML body has
// to be read. The direct cases need no filter, so the thread's filters are made only after them.
// Refusals before that point return S_FALSE with LVOSTR_E_BADPARAM, apart from an HTML body, which
// gives LVOSTR_E_FAIL.
HRESULT CContentData::Verify(LVX_CMDID idCmd, VARIANT Param1, VARIANT Param2, VARIANT* VerifiedItem, LONG* Status)
{
    if (Status == NULL)
        return E_POINTER;
    *Status = LVOSTR_E_BADPARAM;
    // The record is emptied first, so a refused reply doesn't leave the result of an earlier
    // command behind.
    Verified = VerifiedItemRecord();
    LONG Number1 = 0, Type1 = 0, Number2 = 0, Type2 = 0;
    if (!VerifyParamOf(Param1, &Number1, &Type1) || !VerifyParamOf(Param2, &Number2, &Type2))
        return E_INVALIDARG;
    if (Header == NULL)
        return E_UNEXPECTED;
    Header->GetBodyKind();
    int Kind = Header->BodyKind;
    DWORD Reply = Header->Status;
    ULONGLONG BodyLength = Body != NULL ? Body->GetSize() : 0;
    BOOL Direct = FALSE;
    switch (idCmd) {
    case CMDID_MOVE:
        // A move is confirmed by 200 when the body is HTML and by 204 otherwise. The verified item
        // is the one named by Param2.
        if (Reply != (Kind == HttpBody_Html ? 200u : 204u))
            return S_FALSE;
        Verified.ItemType = Type2;
        Verified.Handle = Number2;
        Direct = TRUE;
        break;
    case CMDID_DELETE:
        // An HTML reply leaves Direct off and so ends in the HTML branch below with LVOSTR_E_FAIL.
        if (Kind == HttpBody_Html)
            break;
        if (Reply != 204 && !(Reply == 200 && BodyLength == 0))
            return S_FALSE;
        Verified.Handle = Number1;
        // The type comes from Param2 if that is not 0, else from the handle text in Param1. Param1
        // = 2005 and Param2 = 3 as numbers give handle 2005 with type 3.
        Verified.ItemType = Number2 != 0 ? Number2 : Type1;
        Direct = TRUE;
        break;
    case CMDID_LOCK:
    case CMDID_UNLOCK:
        // Param2 has no meaning for these two commands: its number is replaced by 1 for a lock and
        // 0 for an unlock. A handle given as a plain number has type 0 and is taken as type 3.
        Number2 = idCmd == CMDID_LOCK ? 1 : 0;
        if (Type1 == 0)
            Type1 = 3;
        break;
    case CMDID_GETPROPS:
    case CMDID_SETPROPS:
        // Without a number in Param2 the type from the handle text in Param1 is used.
        if (Number2 == 0)
            Number2 = Type1;
        break;
    default: {
        // The other commands accept 200 to 207 inclusive and take the handle from the reply's
        // headers; the type is -1 unless GetLvHandle sets it.
        if (Reply < 200 || Reply > 207)
            return S_FALSE;
        int HandleType = -1;
        Verified.Handle = (LONG)Header->GetLvHandle(&HandleType);
        Verified.ItemType = HandleType;
        Direct = TRUE;
        break;
    }
    }
    if (Direct) {
        HRESULT Hr = FillVerifiedItem(VerifiedItem);
        *Status = SUCCEEDED(Hr) ? LVOSTR_SUCCESS : LVOSTR_E_SYSRES;
        KeepVerifiedResult(*Status);
        return Outcome(*Status);
    }
    if (Kind == HttpBody_Html) {
        *Status = LVOSTR_E_FAIL;
        return S_FALSE;
    }
    if (Kind != HttpBody_Xml)
        return S_FALSE;
    ThreadFilterScope Filters;
    GatewayThreadRecord* Record = ThreadRecord();
    if (Record == NULL)
        return E_UNEXPECTED;
    ILvOstraXmlEntity3* Filter = Record->XmlFilter;
    DWORD Found = 0;
    LONG Result = SetFilterInput(Record);
    if (Result == 0)
        Result = Filter->SetParentContext((DWORD)Type1, (DWORD)Number1);
    if (Result == 0)
        Result = Filter->ParseSpecialReply(ListingKindOf(idCmd), (DWORD)Number1, (DWORD)Number2, &Found);
    // Result 22 would become LVOSTR_E_BADSEL. When the caller's own type is unknown and the filter
    // did find a handle, the reply is accepted and the type is taken from the filter below.
    if (Result == 22 && Type1 == ItemClassUnknown && Found != 0)
        Result = 0;
    // The filter's text for a failed command is kept only if the header has no error text yet, so
    // the one already there wins.
    if (Result == 25 && Header->LvError.empty()) {
        BSTR Text = NULL;
        Filter->GetErrorText(&Text);
        Header->LvError = Wide_ToNarrow(Text, CP_ACP);
        SysFreeString(Text);
    }
    *Status = XmlFilterStatus(Result);
    if (Result == 0 && (idCmd == CMDID_LOCK || idCmd == CMDID_UNLOCK)) {
        HGLOBAL Owner = Filter->GetLockInfo();
        if (Owner != NULL) {
            // The text is copied while the block is locked, and before FillVerifiedItem, which
            // puts Title into the item.
            Verified.Title = (const WCHAR*)GlobalLock(Owner);
            GlobalUnlock(Owner);
        }
    }
    if (Result == 0) {
        Verified.Handle = (LONG)Found;
        Verified.ItemType = (LONG)Filter->GetParentType();
        Verified.ParentType = (LONG)Filter->GetFirstParentType();
        Verified.ParentHandle = (LONG)Filter->GetFirstParentHandle();
        Verified.FirstItemHandle = (LONG)Filter->GetFirstParentHandle();
        Verified.ItemCount = (LONG)Filter->GetItemCount();
        FillVerifiedItem(VerifiedItem);
    }
    KeepVerifiedResult(*Status);
    return Outcome(*Status);
}

// Tries the filter's echo of a complete XML reply first and falls back to the raw bytes with
// control characters replaced. The fallback also serves replies that the filter refuses.
HRESULT CContentData::get_CleanText(BSTR* value)
{
    ThreadFilterScope Filters;
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    GatewayThreadRecord* Record = ThreadRecord();
    if (Header == NULL || Body == NULL || Record == NULL)
        return E_UNEXPECTED;
    ULONGLONG Size = Body->GetSize();
    HGLOBAL Block = NULL;
    // The filter takes the size as a DWORD, so bodies of 4 GB and more are refused before the
    // block is fetched. From here on each exit has to free Block.
    if (Size >= 0x100000000ull || FAILED(Body->GetGlobalMemory(&Block)) || Block == NULL)
        return E_UNEXPECTED;
    const char* Bytes = (const char*)GlobalLock(Block);
    std::string Text(Bytes, (size_t)Size);
    GlobalUnlock(Block);
    Header->GetBodyKind();
    BOOL Declared = Text.find("<?xml") != std::string::npos || Text.find("<?XML") != std::string::npos;
    // The echo is tried only if the declared content length matches the bytes held, so a partly
    // received reply is shown as plain text.
    if (Header->BodyKind == HttpBody_Xml && Declared && Header->ContentLength == Size) {
        // The filter's echo of the reply is wide text already.
        ILvOstraXmlEntity3* Filter = Record->XmlFilter;
        std::u16string Source = WideOf(Header->RequestUrl);
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        HRESULT Hr = S_FALSE;
        if (Filter->SetInputBuffer(Block, (DWORD)Size, Header->GetServerVersion(), Source.c_str()) == 0 &&
            Filter->Parse(2, 0) == 0 && Filter->DetachOutput(&Output, &Length) == 0 && Output != NULL) {
            const WCHAR* Echo = (const WCHAR*)GlobalLock(Output);
            // Length counts bytes: "abc" with its closing zero is 8 bytes, so Chars starts at 4
            // and the loop below brings it to 3.
            UINT Chars = (UINT)(Length / sizeof(WCHAR));
            while (Chars > 0 && Echo[Chars - 1] == 0)
                Chars--;
            *value = SysAllocStringLen(Echo, Chars);
            GlobalUnlock(Output);
            Hr = *value != NULL ? S_OK : E_OUTOFMEMORY;
        }
        if (Output != NULL)
            GlobalFree(Output);
        // S_FALSE means that no echo came out and the plain text is used. A failed allocation is
        // returned as it is.
        if (Hr != S_FALSE) {
            GlobalFree(Block);
            return Hr;
        }
    }
    GlobalFree(Block);
    // Tab, line feed and carriage return stay; other bytes below 32 become dots. The cast matters
    // where char is signed: 0xE9 would read as -23 and be replaced too.
    for (char& Byte : Text)
        if ((unsigned char)Byte < 32 && Byte != '\t' && Byte != '\n' && Byte != '\r')
            Byte = '.';
    std::u16string Wide = Narrow_ToWide(Text, CP_ACP);
    *value = SysAllocStringLen(Wide.data(), (UINT)Wide.size());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

/*
 * Holds one message as a header buffer and a body store, and lets Automation callers fill and read
 * the body as text, file, stream or XML document. Setting a whole body drops the old store, picks
 * the medium and has EnsureBody build a new one; Add and get_Length use the store that is there or
 * make one. Medium and FilePath steer only that creation, so they must be set before it but after
 * DropBody, which clears both. DeltaPosition links get_Text with get_Delta, and a stored XML
 * declaration goes in front of what ReplaceBody writes.
 */
#include "gateway/content/contentobject.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemproperties.h"
#include "gateway/base/propertyids.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/dispatch.h"
#include "support/filestream.h"
#include "support/fileutil.h"
#include "support/texthelpers.h"
#include "support/wstring.h"
#include "msxml/msxml.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The property-find documents, with and without their own declaration line.
constexpr UINT PropertyFindText = 2562;
constexpr UINT PropertyFindWithDeclarationText = 2551;

constexpr LONG LengthLimit = 2147483647;

// An optional Automation argument the caller left out arrives as VT_ERROR, so it counts as absent
// just like VT_EMPTY.
BOOL Absent(const VARIANT& value) { return value.vt == VT_EMPTY || value.vt == VT_ERROR; }

// On success the caller owns the reference that QueryInterface added; a null object and an object
// without IStream both end as E_INVALIDARG.
HRESULT StreamOf(IUnknown* object, IStream** out)
{
    *out = NULL;
    return object != NULL && SUCCEEDED(object->QueryInterface(IID_IStream, (void**)out)) ? S_OK : E_INVALIDARG;
}

}  // namespace

// {B64E98B0-2AAD-11D4-9A2C-00A0CC33613B}
const IID IID_IMessageContent = {0xB64E98B0, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

HRESULT MessageContent_Create(IMessageContent** out)
{
    CContentData* Content = new (std::nothrow) CContentData;
    *out = Content;
    return Content != NULL ? S_OK : E_OUTOFMEMORY;
}

CContentData::~CContentData()
{
    FreeBuffers();
    SysFreeString(ParseErrorText);
    if (ItemDescriptors != NULL)
        ItemDescriptors->Release();
    if (Properties != NULL)
        Properties->Release();
    SetServer(NULL);
}

BOOL CContentData::FindInterface(REFIID riid, void** out)
{
    // IMessageContent is the second base, so the cast has to adjust the pointer; a plain this
    // would expose the wrong method table.
    if (riid == IID_IMessageContent) {
        *out = static_cast<IMessageContent*>(this);
        return TRUE;
    }
    return ContentDataBase::FindInterface(riid, out);
}

// The flag counts only while there is no header yet; later calls return the existing buffer,
// whichever kind it is.
CHttpMessageHeaderBuffer* CContentData::EnsureHeaderBuffer(BOOL contiguous)
{
    if (Header == NULL) {
        if (contiguous)
            Header = new (std::nothrow) CHttpMessageHeaderBufferContiguous;
        else
            Header = new (std::nothrow) CHttpMessageHeaderBuffer;
    }
    return Header;
}

// An existing body is returned as it is, whatever the flag says. Otherwise Medium decides: the
// file medium gives a file store, and anything else, STGMEDIUM_UNKNOWN included, gives a stream
// store and becomes STGMEDIUM_STREAM.
CHttpContentData* CContentData::EnsureBody(BOOL external)
{
    if (Body != NULL)
        return Body;
    CHttpMessageHeaderBuffer* Owner = EnsureHeaderBuffer(FALSE);
    if (Owner == NULL)
        return NULL;
    if (Medium == STGMEDIUM_FILE) {
        // Without a path from put_File or the settings, the file store gets a temporary name,
        // which is kept in FilePath so that get_File can report it.
        if (FilePath.empty()) {
            WCHAR Temporary[MAX_PATH];
            if (Path_MakeTempFileName(Temporary) != 0)
                return NULL;
            FilePath = Temporary;
        }
        Body = new (std::nothrow) CHttpContentDataFile(Owner, external, FilePath.c_str());
    } else {
        Body = new (std::nothrow) CHttpContentDataStream(Owner, external);
        Medium = STGMEDIUM_STREAM;
    }
    return Body;
}

// Resets the medium and the path along with the store, so a caller that wants a particular medium
// sets it after this call, not before.
void CContentData::DropBody()
{
    delete Body;
    Body = NULL;
    Medium = STGMEDIUM_UNKNOWN;
    FilePath.clear();
}

void CContentData::FreeBuffers()
{
    XmlDeclaration.clear();
    // The body was constructed with a pointer to Header as its owner, so it is deleted first.
    DropBody();
    delete Header;
    Header = NULL;
}

// Takes effect when EnsureBody next creates a store; a body that exists already is left alone. An
// empty path for the file medium makes EnsureBody choose a temporary one.
void CContentData::ApplyResultMedium(CGatewaySettings* settings)
{
    Medium = settings->GetResultStorageMedium();
    if (Medium == STGMEDIUM_FILE)
        FilePath = settings->ResultFile.GetText() != NULL ? settings->ResultFile.GetText() : u"";
}

void CContentData::AttachItemDescriptorArray(IUnknown* array)
{
    Reference_Replace(ItemDescriptors, dynamic_cast<CItemDescriptorArray*>(array));
}

void CContentData::SetServer(IDispatch* server) { Reference_Replace(Server, server); }

HRESULT CContentData::EnsureProperties()
{
    if (Properties == NULL)
        Properties = new (std::nothrow) CItemProperties;
    return Properties != NULL ? S_OK : E_UNEXPECTED;
}

HRESULT CContentData::get_ItemDescriptorArray(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // Unlike the item properties, which are made on demand, the array has to be attached
    // beforehand.
    if (ItemDescriptors == NULL)
        return E_UNEXPECTED;
    ItemDescriptors->AddRef();
    *value = static_cast<IItemDescriptorArray*>(ItemDescriptors);
    return S_OK;
}

HRESULT CContentData::get_ItemProperties(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    HRESULT Hr = EnsureProperties();
    if (FAILED(Hr))
        return Hr;
    Properties->AddRef();
    *value = static_cast<IItemProperties*>(Properties);
    return S_OK;
}

HRESULT CContentData::get_ParsedResultHandle(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    if (ItemDescriptors == NULL)
        return E_UNEXPECTED;
    *value = ItemDescriptors->ParsedResultHandle;
    return S_OK;
}

HRESULT CContentData::get_ParsedResultType(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    if (ItemDescriptors == NULL)
        return E_UNEXPECTED;
    *value = ItemDescriptors->ParsedResultType;
    return S_OK;
}

// Reports the medium of the store itself, so a medium that was merely chosen through
// ApplyResultMedium still reads as unknown, with S_FALSE, until a body is made.
HRESULT CContentData::get_StorageMedium(LVX_STGMEDIUM* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Body != NULL ? (LVX_STGMEDIUM)Body->GetMedium() : STGMEDIUM_UNKNOWN;
    return Body != NULL ? S_OK : S_FALSE;
}

// Returns the text added since the last get_Delta or get_Text. With the position at 100 and a body
// of 250 bytes, it asks for the text from 100 on and moves the position to 250.
HRESULT CContentData::get_Delta(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    VariantInit(value);
    if (Body == NULL)
        return E_UNEXPECTED;
    BSTR Text = NULL;
    HRESULT Hr = S_FALSE;
    ULONGLONG Size = Body->GetSize();
    // A position beyond the size, as after a shorter body replaced a longer one, skips the read
    // and ends in the empty string below.
    if (Body->GetStreamPointer() != NULL && DeltaPosition <= Size)
        Hr = Body->GetText(&Text, DeltaPosition);
    // Having nothing to deliver is no error here: the caller gets an empty string with S_FALSE,
    // and a failed read is reported the same way.
    if (Hr != S_OK) {
        SysFreeString(Text);
        Text = SysAllocString(u"");
        Hr = S_FALSE;
    }
    if (Text == NULL)
        return E_OUTOFMEMORY;
    DeltaPosition = Size;
    value->vt = VT_BSTR;
    value->bstrVal = Text;
    return Hr;
}

HRESULT CContentData::get_Text(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (Body == NULL)
        return E_UNEXPECTED;
    if (FAILED(Body->GetText(value, 0)))
        return E_FAIL;
    // The whole text has now been handed out, so the next get_Delta starts behind it.
    DeltaPosition = Body->GetSize();
    return S_OK;
}

HRESULT CContentData::ReplaceBody(const std::string& bytes)
{
    DropBody();
    // DropBody has just reset the medium, so text always goes to a stream store, even when the
    // previous body was a file.
    Medium = STGMEDIUM_STREAM;
    if (EnsureBody(FALSE) == NULL)
        return E_OUTOFMEMORY;
    std::string Content = XmlDeclaration + bytes;
    // The test for empty bytes must come first, because back() on an empty string is undefined.
    // Empty bytes therefore still get the two line ends.
    if (bytes.empty() || bytes.back() != '\n')
        Content += "\r\n\r\n";
    HRESULT Hr = Body->Write(Content.data(), (DWORD)Content.size());
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT CContentData::put_Text(BSTR value)
{
    Utf8Text Text(value);
    return ReplaceBody(Text.GetUtf8());
}

HRESULT CContentData::get_File(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (Body == NULL || Body->GetMedium() != STGMEDIUM_FILE)
        return E_FAIL;
    *value = SysAllocString(FilePath.c_str());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CContentData::put_File(BSTR value)
{
    DropBody();
    // Set after DropBody, which clears the path. A null or empty value leaves it empty, and
    // EnsureBody then fills in a temporary name.
    FilePath = value != NULL ? value : u"";
    Medium = STGMEDIUM_FILE;
    if (EnsureBody(TRUE) == NULL)
        return E_OUTOFMEMORY;
    WIN32_FIND_DATAW Found;
    // A file that does not exist yet is accepted: the store is kept, no length is set and the
    // result is still S_OK.
    HANDLE Search = FilePath.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(FilePath.c_str(), &Found);
    if (Search != INVALID_HANDLE_VALUE) {
        FindClose(Search);
        static_cast<CHttpContentDataFile*>(Body)->SetLength(Found.nFileSizeLow);
    }
    return S_OK;
}

HRESULT CContentData::get_Stream(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    VariantInit(value);
    if (Body == NULL)
        return E_UNEXPECTED;
    // A file body is offered through get_File instead.
    if (Body->GetMedium() == STGMEDIUM_FILE)
        return E_FAIL;
    IStream* Stream = NULL;
    HRESULT Hr = Body->GetStream(&Stream);
    if (FAILED(Hr))
        return Hr;
    // The reference from GetStream passes to the VARIANT, so the caller releases it by clearing
    // the value.
    value->vt = VT_UNKNOWN;
    value->punkVal = Stream;
    return S_OK;
}

HRESULT CContentData::put_Stream(VARIANT value)
{
    DropBody();
    Medium = STGMEDIUM_STREAM;
    if (EnsureBody(TRUE) == NULL)
        return E_OUTOFMEMORY;
    LvComPtr<IStream> Stream;
    if (value.vt != VT_UNKNOWN || FAILED(StreamOf(value.punkVal, Stream.Put())))
        return E_INVALIDARG;
    HRESULT Hr = Body->AttachStream(Stream.Get());
    return Hr;
}

// Treats the document as a byte source: it is asked for its IStream and that stream becomes the
// body, with no copy of the XML made here.
HRESULT CContentData::put_XMLDOM(IUnknown* value)
{
    DropBody();
    Medium = STGMEDIUM_STREAM;
    if (EnsureBody(TRUE) == NULL)
        return E_OUTOFMEMORY;
    LvComPtr<IStream> Stream;
    if (FAILED(StreamOf(value, Stream.Put())))
        return E_INVALIDARG;
    HRESULT Hr = Body->AttachStream(Stream.Get());
    Stream.Reset();
    // Header cannot be null here, since EnsureBody creates it before the body. A content type set
    // earlier is kept.
    if (Header->ContentType.empty())
        Header->ContentType = "text/xml";
    return Hr;
}

// Parses the body into a new DOM document on each call, so changes to the returned document do not
// reach the body. The calling thread must have COM initialized for CoCreateInstance.
HRESULT CContentData::get_XMLDOM(IUnknown** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (Body == NULL)
        return E_UNEXPECTED;
    if (Body->GetMedium() != STGMEDIUM_FILE && Body->GetMedium() != STGMEDIUM_STREAM)
        return E_FAIL;
    LvComPtr<IStream> Stream;
    HRESULT Hr = Body->GetStream(Stream.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IXMLDOMDocument> Document;
    Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Document.PutVoid());
    LvComPtr<IPersistStreamInit> Persist;
    if (SUCCEEDED(Hr))
        Hr = Document->QueryInterface(IID_IPersistStreamInit, Persist.PutVoid());
    if (SUCCEEDED(Hr)) {
        Hr = Persist->Load(Stream.Get());
        Persist.Reset();
    }
    Stream.Reset();
    if (FAILED(Hr))
        return Hr;
    *value = Document.Detach();
    return S_OK;
}

HRESULT CContentData::get_DataCompression(LVX_DATACOMPR* value)
{
    if (value == NULL)
        return E_POINTER;
    if (Header == NULL)
        return E_UNEXPECTED;
    *value = (LVX_DATACOMPR)Header->Compression;
    return S_OK;
}

HRESULT CContentData::DeclareXML(VARIANT version, VARIANT Encoding)
{
    // Cleared before the arguments are checked, so a refused call leaves no declaration behind.
    // The body is not touched; the new line shows up when ReplaceBody next runs.
    XmlDeclaration.clear();
    if ((!Absent(version) && version.vt != VT_BSTR) || (!Absent(Encoding) && Encoding.vt != VT_BSTR))
        return E_INVALIDARG;
    std::string Version = version.vt == VT_BSTR ? Wide_ToNarrow(version.bstrVal, CP_ACP) : "1.0";
    // The fixed characters of the longer form take 33 bytes and the NUL one, which leaves 94 for
    // version and encoding together; with version 1.0 the encoding may have 91.
    char Line[128];
    int Length = Encoding.vt == VT_BSTR ? snprintf(Line, sizeof Line, "<?xml version=\"%s\" encoding=\"%s\" ?>\r\n",
                                                   Version.c_str(), Wide_ToNarrow(Encoding.bstrVal, CP_ACP).c_str())
                                        : snprintf(Line, sizeof Line, "<?xml version=\"%s\" ?>\r\n", Version.c_str());
    // A line that does not fit is refused rather than cut.
    if (Length < 0 || Length >= (int)sizeof Line)
        return E_INVALIDARG;
    XmlDeclaration = Line;
    // Sets the type only on a header that already exists; declaring XML does not create one.
    if (Header != NULL && Header->ContentType.empty())
        Header->ContentType = "text/xml";
    return S_OK;
}

// Body must exist; Add makes sure of that before any path leads here.
HRESULT CContentData::AppendBytes(const std::string& bytes)
{
    // After get Stream rewound the body, a write would land on its start.
    IStream* Stream = Body->GetStreamPointer();
    if (Stream != NULL) {
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Stream->Seek(Zero, STREAM_SEEK_END, NULL);
    }
    HRESULT Hr = Body->Write(bytes.data(), (DWORD)bytes.size());
    return FAILED(Hr) ? Hr : S_OK;
}

// Reads the source from its beginning, wherever the caller left its position, and collects all of
// it in memory before the first byte is written to the body.
HRESULT CContentData::AppendStream(IStream* stream)
{
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    std::string Bytes;
    HRESULT Hr = Stream_ReadAll(stream, Bytes, ~0ull);
    return FAILED(Hr) ? Hr : AppendBytes(Bytes);
}

HRESULT CContentData::WritePropertyFind(const std::u16string& elements)
{
    WString Template;
    // ReplaceBody puts the stored declaration in front, so the template without its own is used
    // when there is one; otherwise the document would carry two.
    if (!Template.LoadModuleResourceText(XmlDeclaration.empty() ? PropertyFindWithDeclarationText : PropertyFindText))
        return E_FAIL;
    WString Document;
    if (!Document.Format(Template.GetText(), elements.c_str()))
        return E_OUTOFMEMORY;
    return ReplaceBody(Wide_ToNarrow(Document.GetText(), CP_ACP));
}

// Text, streams and files named by a Path property are appended to the body, while property ids
// and item properties build a whole property-find document that replaces it.
HRESULT CContentData::Add(VARIANT Data)
{
    // punkVal and pdispVal share storage in the VARIANT, so one null test covers both types.
    if (Data.vt == VT_EMPTY || ((Data.vt == VT_DISPATCH || Data.vt == VT_UNKNOWN) && Data.punkVal == NULL))
        return E_POINTER;
    if (EnsureBody(FALSE) == NULL)
        return E_UNEXPECTED;
    if (Data.vt == VT_BSTR) {
        Utf8Text Text(Data.bstrVal);
        return AppendBytes(Text.GetUtf8());
    }
    if (Data.vt == VT_UNKNOWN) {
        LvComPtr<IStream> Stream;
        if (FAILED(StreamOf(Data.punkVal, Stream.Put())))
            return E_INVALIDARG;
        HRESULT Hr = AppendStream(Stream.Get());
        return Hr;
    }
    if (Data.vt != VT_DISPATCH)
        return E_INVALIDARG;
    LvComPtr<IPropertyIDs> Ids;
    if (SUCCEEDED(Data.pdispVal->QueryInterface(IID_IPropertyIDs, Ids.PutVoid()))) {
        VARIANT Prefix, Suffix;
        VariantInit(&Prefix);
        VariantInit(&Suffix);
        // The list comes back with each id wrapped as an empty element on its own line, ready for
        // the template. VariantClear frees both strings afterwards.
        Prefix.vt = Suffix.vt = VT_BSTR;
        Prefix.bstrVal = SysAllocString(u"<");
        Suffix.bstrVal = SysAllocString(u"/>\r\n");
        BSTR List = NULL;
        HRESULT Hr = Ids->get_List(Prefix, Suffix, &List);
        VariantClear(&Prefix);
        VariantClear(&Suffix);
        Ids.Reset();
        if (SUCCEEDED(Hr))
            Hr = WritePropertyFind(List != NULL ? List : u"");
        SysFreeString(List);
        return Hr;
    }
    LvComPtr<IItemProperties> Collection;
    if (SUCCEEDED(Data.pdispVal->QueryInterface(IID_IItemProperties, Collection.PutVoid()))) {
        std::u16string Elements;
        LONG Count = 0;
        Collection->get_Count(&Count);
        // The ids are read straight from the slots of the gateway's own class; another
        // implementation of the interface gives a null Own and skips the loop.
        auto* Own = dynamic_cast<CItemProperties*>(Collection.Get());
        for (int Slot = 0; Own != NULL && Slot < Own->Properties.GetCapacity(); Slot++) {
            LvComPtr<CItemProperty> Property;
            // Slots run up to the capacity, not the count, so unoccupied ones are passed over.
            if (Own->Properties.GetAt(Slot, Property.Put()) != S_OK)
                continue;
            if (Property->Id != NULL && Property->Id[0] != 0)
                Elements += u"<" + std::u16string(Property->Id) + u"/>\r\n";
        }
        Collection.Reset();
        // A foreign collection is accepted only when it reports no items. Own is merely compared
        // with NULL here, because Collection has already given up its reference.
        if (Own == NULL && Count != 0)
            return E_INVALIDARG;
        return WritePropertyFind(Elements);
    }
    LvBstr Path;
    HRESULT Hr = Dispatch_GetStringProperty(Data.pdispVal, u"Path", Path.Put());
    if (FAILED(Hr))
        return E_INVALIDARG;
    // An empty path or one without a file appends nothing, and the success of the property read is
    // returned.
    if (Path.Get() != NULL && Path.Get()[0] != 0 && File_Exists(Path.Get())) {
        LvComPtr<CStreamOnFile> File;
        File.Attach(new (std::nothrow) CStreamOnFile);
        Hr = File.Get() != NULL ? File->Open(Path.Get(), StreamRead) : E_OUTOFMEMORY;
        if (SUCCEEDED(Hr))
            Hr = AppendStream(File.Get());
    }
    return Hr;
}

HRESULT CContentData::get_Length(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    // Asking for the length creates an empty body when there is none, so get_StorageMedium has a
    // medium to report afterwards.
    if (EnsureBody(FALSE) == NULL)
        return E_UNEXPECTED;
    // LONG is signed 32-bit, so larger sizes are capped: a body of 3000000000 bytes reports
    // 2147483647 instead of a negative number.
    ULONGLONG Size = Body->GetSize();
    *value = Size > (ULONGLONG)LengthLimit ? LengthLimit : (LONG)Size;
    return S_OK;
}

// The bulk uploaders: entries from item objects, streams written into the
// temporary folder, the mail message's body file, the check of the answer
// and the second form's PROPPATCH of the stored object.
#include "gateway/objects/lvobjuploadbulk.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/client/httpclientuploadbulk.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/mailitemprops.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int NoStoredHandle = 20007;
// The upload list's enumerator flags.
constexpr LONG StoredItemsEnumeration = 0x40000000;
// Longest path of a file written for a stream.
constexpr size_t MostStreamPathChars = 258;
constexpr DWORD StreamBlock = 65536;
// The detail of a body file that could not be held in memory.
constexpr int BodyOutOfMemory = 8;

BOOL Empty(const WCHAR* text) { return text == NULL || text[0] == 0; }

// A file read whole; FALSE when it cannot be opened or read, *memory set
// when it could not be held.
BOOL ReadWholeFile(const WCHAR* path, std::string& out, BOOL* memory)
{
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return FALSE;
    LARGE_INTEGER Size = {};
    BOOL Read = GetFileSizeEx(File, &Size);
    if (Read) {
        // The full size is claimed at once. Running out of memory is the one failure reported
        // through *memory; the others give only FALSE.
        try {
            out.resize((size_t)Size.QuadPart);
        } catch (const std::bad_alloc&) {
            *memory = TRUE;
            Read = FALSE;
        }
    }
    size_t Done = 0;
    // Reads block by block: 150000 bytes arrive as 65536, 65536 and 18928 when each read is full.
    // A read of zero bytes before the expected end is a failure, while an empty file skips the
    // loop and succeeds with an empty text.
    while (Read && Done < out.size()) {
        DWORD Chunk = (DWORD)std::min<size_t>(out.size() - Done, StreamBlock), Got = 0;
        Read = ReadFile(File, &out[Done], Chunk, &Got, NULL) && Got != 0;
        Done += Got;
    }
    CloseHandle(File);
    return Read;
}

}  // namespace

CLvObjFileUploaderBulk::CLvObjFileUploaderBulk(CLVAccessData* accessData, CAdviseSink* owner,
                                               CGatewaySettings* settings)
    : CLvObjFileUploaderEx(accessData, owner, settings)
{
    // Selects the bulk branch of the inherited BuildUploadUrl and so the ApplyUploadBulk command.
    bulk = 1;
}

CLvObjFileUploaderBulk::~CLvObjFileUploaderBulk()
{
    // The client reads the entries until it goes.
    DeleteHttpClient();
    for (DWORD Index = 0; Index < entryCount; Index++)
        UploadFileRecord::Free(&entries[Index], TRUE);
    delete[] entries;
    if (resultEnumerator != NULL)
        resultEnumerator->Release();
    // Only a folder of the client cache is emptied: its files, not the
    // folders in it; the folder itself stays.
    WCHAR Cache[MAX_PATH] = {};
    // The returned length is the number of characters compared, without regard to case. It is
    // tested for 0 first, because a comparison of no characters would match every folder.
    int CacheChars = LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH);
    if (temporaryFolder.IsEmpty() || CacheChars == 0 ||
        _wcsnicmp(temporaryFolder.GetText(), Cache, (size_t)CacheChars) != 0)
        return;
    WString Pattern;
    Pattern.Format(u"%s\\*", temporaryFolder.GetText());
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW(Pattern.GetText(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return;
    do {
        // In this loop continue jumps to FindNextFileW in the condition, so the search still moves
        // on past a folder.
        if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        WString Path;
        Path.Format(u"%s\\%s", temporaryFolder.GetText(), Found.cFileName);
        DeleteFileW(Path.GetText());
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
}

// Makes room for count entries and never shrinks. The array may move, so pointers and references
// into it are invalid after a call, and it must not grow while a client made by CreateHttpClient
// still reads it.
BOOL CLvObjFileUploaderBulk::GrowEntries(DWORD count)
{
    if (count <= entryCount)
        return TRUE;
    auto* Grown = new (std::nothrow) UploadFileRecord[count];
    if (Grown == NULL)
        return FALSE;
    // The records hold only pointers to their texts: moving them is a copy.
    for (DWORD Index = 0; Index < entryCount; Index++)
        Grown[Index] = entries[Index];
    // Only the array goes. The texts now belong to the copied records, so UploadFileRecord::Free
    // must not be called on the old ones.
    delete[] entries;
    entries = Grown;
    entryCount = count;
    return TRUE;
}

// Returns the path of the written file, or an empty text on every failure. The folder is made on
// the first call and shared by later ones; the destructor empties it.
WString CLvObjFileUploaderBulk::WriteStreamFile(IStream* stream, const WCHAR* title)
{
    WString None;
    if (temporaryFolder.IsEmpty()) {
        WCHAR Cache[MAX_PATH] = {};
        if (LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH) == 0)
            return None;
        WString Folder;
        // The folder is named after the tick count in eight hex digits: 305419896 gives
        // WTM12345678. A folder that already exists under that name is used as it is.
        Folder.Format(u"%s\\WTM%08X", Cache, (unsigned)GetTickCount());
        if (!CreateDirectoryW(Folder.GetText(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return None;
        Folder.MoveTo(temporaryFolder);
    }
    UnderscoredStringW Name(title);
    WString Path;
    Path.Format(u"%s\\%s", temporaryFolder.GetText(), WString_Text(Name));
    // A title that leaves no usable name, or a path that grows too long, fails before any file is
    // created.
    if (Name.IsEmpty() || (size_t)Path.GetLength() > MostStreamPathChars)
        return None;
    HANDLE File = CreateFileW(Path.GetText(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return None;
    // The stream goes over whole, whatever its size, or the entry fails:
    // a cut copy would be stored as if it were the document.
    BYTE* Block = new (std::nothrow) BYTE[StreamBlock];
    BOOL Copied = Block != NULL;
    // Only a read of zero bytes ends the copy well, since a stream may hand over less than a full
    // block before its end. A failed read or a short write clears Copied.
    while (Copied) {
        ULONG Got = 0;
        HRESULT Hr = stream->Read(Block, StreamBlock, &Got);
        if (FAILED(Hr)) {
            Copied = FALSE;
            break;
        }
        if (Got == 0)
            break;
        DWORD Written = 0;
        Copied = WriteFile(File, Block, Got, &Written, NULL) && Written == Got;
    }
    delete[] Block;
    CloseHandle(File);
    // The handle is closed by now, which the deletion needs, because the file was opened without
    // any sharing.
    if (!Copied) {
        DeleteFileW(Path.GetText());
        return None;
    }
    return Path;
}

// Fills the entry at index from an item. An item whose "Name" gives a path is uploaded from there;
// otherwise its "Contents" stream is first written to the temporary folder. The array grows before
// the entry is referenced, because growing may move it. Index 4 on an empty list makes five
// entries, and the skipped ones stay blank.
BOOL CLvObjFileUploaderBulk::PrepareBulkUpload(IDispatch* item, LvxPropertySet* set, int index)
{
    if (item == NULL || index < 0 || !GrowEntries((DWORD)index + 1))
        return FALSE;
    WString Path = ItemLibrary_GetText(item, u"Name");
    if (Path.IsEmpty()) {
        VARIANT Contents;
        VariantInit(&Contents);
        LvComPtr<IStream> Stream;
        if (FAILED(ItemLibrary_Call(item, u"Contents", DISPATCH_PROPERTYGET, {}, &Contents)) ||
            Contents.vt != VT_UNKNOWN || Contents.punkVal == NULL ||
            FAILED(Contents.punkVal->QueryInterface(IID_IStream, Stream.PutVoid()))) {
            VariantClear(&Contents);
            return FALSE;
        }
        // Stream holds its own reference from QueryInterface, so the variant can be cleared before
        // the stream is read.
        VariantClear(&Contents);
        LARGE_INTEGER Start = {};
        WString Title = ItemLibrary_GetText(item, u"Title");
        // The stream may have been read before; without the rewind the copy would start in the
        // middle.
        if (SUCCEEDED(Stream->Seek(Start, STREAM_SEEK_SET, NULL))) {
            WString Written = WriteStreamFile(Stream.Get(), WString_Text(Title));
            Written.MoveTo(Path);
        }
        Stream.Reset();
        if (Path.IsEmpty())
            return FALSE;
    }
    UploadFileRecord& Entry = entries[index];
    std::vector<UploadProperty> List = UploadPropertiesOf(set);
    if (UploadFileRecord::FillFromProperties(List.data(), (DWORD)List.size(), &Entry, Path.GetText(), NULL) != 1)
        return FALSE;
    // These three come from the item itself and are set after the property fill, so they stand
    // over anything the properties put there.
    Entry.AttachmentKind = MailItemProps::GetAttachType(item);
    Entry.ObjectType = (DWORD)ItemLibrary_GetLong(item, u"BaseTypeNum");
    Entry.ClassNumber = (DWORD)ItemLibrary_GetLong(item, u"TypeNum");
    return TRUE;
}

// A folder path is only recorded, a file path is read and becomes the message body, and an empty
// path leaves just the properties as fields. In the file case the caller's set itself is extended,
// so calling again with the same set would add the body a second time.
BOOL CLvObjFileUploaderBulk::SetFormFromProperties(LvxPropertySet* set, const WCHAR* path)
{
    if (set == NULL)
        return FALSE;
    record.Filled = 1;
    DWORD Attributes = Empty(path) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path);
    if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        delete[] record.FilePath;
        if ((record.FilePath = UploadFileRecord::CopyText(path)) == NULL)
            return FALSE;
    } else if (!Empty(path)) {
        // The message's body file.
        std::string Bytes;
        BOOL Memory = FALSE;
        if (!ReadWholeFile(path, Bytes, &Memory)) {
            if (Memory)
                errorCode = BodyOutOfMemory;
            return FALSE;
        }
        WString Body;
        BOOL Made;
        // The bytes FF FE mark little-endian UTF-16. A file of 8 bytes then holds (8 - 2) / 2 = 3
        // characters, and an odd last byte is dropped. Files without the mark are read as ANSI.
        if (Bytes.size() > 2 && (BYTE)Bytes[0] == 0xFF && (BYTE)Bytes[1] == 0xFE) {
            std::u16string Wide((Bytes.size() - 2) / 2, u'\0');
            memcpy(Wide.data(), Bytes.data() + 2, Wide.size() * sizeof(WCHAR));
            Made = Body.Assign(Wide.c_str());
        } else {
            Made = Body.AssignAnsi(Bytes.c_str());
        }
        WString Type = MimeType_FromPath(path);
        // Added to the set before the loop below, which turns every property, these included, into
        // a form field.
        if (!Made || !set->AddValue({(DWORD)LvxTypeText, u"body", WString_Text(Body), FALSE}) ||
            (!Type.IsEmpty() && !set->AddValue({(DWORD)LvxTypeString, u"contentType", Type.GetText(), FALSE}))) {
            errorCode = BodyOutOfMemory;
            return FALSE;
        }
    }
    const WCHAR* Title = NULL;
    for (int Index = 0; Index < set->Count; Index++) {
        if (!AddField(set->Names[Index], set->Values[Index]))
            return FALSE;
        // The last title that is not empty wins, and the name must match in case.
        if (wcscmp(set->Names[Index], u"title") == 0 && !Empty(set->Values[Index]))
            Title = set->Values[Index];
    }
    titleText.Assign(Title != NULL ? Title : u"");
    WString Shown = Title != NULL ? MaybeUtf8Text(Title) : WString();
    // Without a title the file name is shown, but titleText stays empty.
    if (Shown.IsEmpty())
        Shown.Assign(Empty(path) ? u"" : Path_FileName(path));
    return SUCCEEDED(SetTargetText(WString_Text(Shown)));
}

int CLvObjFileUploaderBulk::CreateHttpClient()
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    auto* Client = new (std::nothrow) CHttpClientUploadBulk(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    httpClient = Client;
    // The client gets the addresses of the record and the entries, so both must be complete before
    // this call and stay in place until the client is deleted.
    int Status = Client->PrepareBulk(accessData, settings, TRUE, &record, entryCount, entries);
    if (Status != 0)
        DeleteHttpClient();
    return Status;
}

// Turns a success into a failure when the reply does not confirm the upload; other kinds are left
// alone. A mail message may come back under any handle, since it is a new object, but any other
// base type must be answered with the target itself. The reply's list is kept in resultEnumerator.
void CLvObjFileUploaderBulk::CheckUpload(int* kind, int* code)
{
    if (*kind != HttpKind_Success || httpClient == NULL)
        return;
    // A multi-document is answered with the collection it went into.
    if (!TakeUploadResult(StoredItemsEnumeration, &resultEnumerator) ||
        (BaseType() != ItemClassMailMessage && (resultType != targetType || resultNumber != targetNumber))) {
        *kind = RequestKind_ServerTransaction;
        *code = NoStoredHandle;
    }
}

void CLvObjFileUploaderBulk::FinishUpload(int kind, int code)
{
    CheckUpload(&kind, &code);
    CLvObject::OnComplete(kind, code);
}

void CLvObjFileUploaderBulk::OnComplete(int kind, int code) { FinishUpload(kind, code); }

// Hands the reference over to the caller, who must release it. The member is cleared so that the
// destructor does not release it again, and a second call gives NULL and E_FAIL.
HRESULT CLvObjFileUploaderBulk::TakeResultObject(IUnknown** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = resultEnumerator;
    resultEnumerator = NULL;
    return *out != NULL ? S_OK : E_FAIL;
}

CLvObjFileUploaderBulk2::~CLvObjFileUploaderBulk2() { delete properties; }

// Despite the name the set is cloned, so the caller keeps its own. The old clone is deleted first,
// so the object's own properties must not be passed in. NULL drops the second exchange.
void CLvObjFileUploaderBulk2::TakeProperties(LvxPropertySet* set)
{
    delete properties;
    properties = set != NULL ? LvxPropertySet_Clone(set) : NULL;
}

int CLvObjFileUploaderBulk2::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // Kept because the PROPPATCH is built after the upload has completed, when the argument is no
    // longer at hand.
    if (!serverUrl.Assign(baseUrl != NULL ? baseUrl : u""))
        return LVOSTR_E_SYSRES;
    return CLvObjFileUploaderBulk::Execute(baseUrl, type, number, flags);
}

// Starts the second exchange, which writes the properties to the stored object. LVOSTR_INPROG
// means that it is under way, and LVOSTR_SUCCESS that there was nothing to send. The previous
// client must already be deleted.
int CLvObjFileUploaderBulk2::StartPropPatch()
{
    if (properties == NULL)
        return LVOSTR_SUCCESS;
    commandId = CMDID_SETPROPS;
    progressTextId = 2466;
    // Set before anything is sent, so that FinishUpload takes the next completion for that of the
    // PROPPATCH.
    phase = 1;
    if (AttachOwnClient(new (std::nothrow) CHttpClientXmlPost(this)) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    // Addresses the result that CheckUpload took from the reply, not the upload target.
    HRESULT Built = FormatCommandUrl(Url, u"PROPPATCH", resultType, resultNumber, serverUrl.GetText(), TRUE, NULL);
    if (FAILED(Built))
        return Built;
    WString Body;
    BOOL Made = Body.Assign(u"<?xml version=\"1.0\" ?><propertyupdate><set><prop>");
    for (int Index = 0; Made && Index < properties->Count; Index++) {
        // In this order: the closing name marks references, which the value then writes.
        WString Close, Value, Line;
        Made = Close.Assign(LvxPropertySet_WriteLinks(Index, properties, TRUE)) &&
               Value.Assign(LvxPropertySet_WriteRef(Index, properties));
        const WCHAR* Open = Made ? LvxPropertySet_WriteTypes(properties, Index, resultType, (DWORD)resultNumber)
                                 : NULL;
        // An empty closing name counts as a failure, and the first failure ends the loop, so an
        // incomplete body is never sent.
        Made = Open != NULL && !Close.IsEmpty() &&
               Line.Format(u"<%s>%s</%s>", Open, WString_Text(Value), Close.GetText()) &&
               Body.Append(Line.GetText());
    }
    Made = Made && Body.Append(u"</prop></set></propertyupdate>");
    if (!Made) {
        // With NoErrorDialog set, the returned code alone reports the failure.
        if (settings->NoErrorDialog == 0) {
            settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
            MessageBoxW(NULL,
                        u"The program encountered an internal processing error.\n\nTask: XML Data Preparation\n"
                        u"Cause: Memory Allocation Error",
                        NULL, MB_OK | MB_ICONERROR);
        }
        return LVOSTR_E_SYSRES;
    }
    // The cast relies on the CHttpClientXmlPost attached above. The body has to be in place before
    // SendRequest.
    int Result = static_cast<CHttpClientPost*>(httpClient)->SetBody(Body.GetText());
    if (Result != 0)
        return Result;
    return SendRequest(Url.GetText());
}

// Runs for both exchanges, told apart by phase: 0 is the upload, 1 the PROPPATCH and 2 the
// successful end of both. The base class is told only once, after the last exchange.
void CLvObjFileUploaderBulk2::FinishUpload(int kind, int code)
{
    if (phase == 0) {
        CheckUpload(&kind, &code);
        if (kind == HttpKind_Success && properties != NULL) {
            // CheckUpload has read the reply by now, so the upload's client can make way for the
            // next one.
            DeleteHttpClient();
            int Started = StartPropPatch();
            // The request object lives on for its second exchange.
            if (Started == LVOSTR_INPROG)
                return;
            // The second exchange did not start, so the request ends with its status as the code,
            // although the upload itself has been stored.
            kind = RequestKind_CommandProcessing;
            code = Started;
        }
    } else if (phase == 1 && kind == HttpKind_Success) {
        phase = 2;
    }
    CLvObject::OnComplete(kind, code);
}

// The compound uploader: one document's parts from item objects, each a
// main file with the item's child objects as further content files, sent
// in one request.
#include "gateway/objects/lvobjuploadbulk.h"

#include "gateway/content/contentobject.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"

#include <cstring>
#include <new>

namespace {

constexpr int NoStoredHandle = 20007;
// The upload list's enumerator flags of a compound answer.
constexpr LONG StoredPartsEnumeration = 0x60;
// The item's child objects; the second form for items that refuse the first.
constexpr LONG ChildObjects = 0x20001000;
constexpr LONG VersionOrRenditionList = 0x2000000E;

BOOL Empty(const WCHAR* text) { return text == NULL || text[0] == 0; }

}  // namespace

// The client has to go before FreeParts, because CreateHttpClient hands it the address of the
// parts array instead of a copy. The enumerator is still held here only if TakeResultObject was
// not called after a successful upload.
CLvObjFileUploaderCompound::~CLvObjFileUploaderCompound()
{
    // The client reads the parts until it goes.
    DeleteHttpClient();
    FreeParts();
    if (resultEnumerator != NULL)
        resultEnumerator->Release();
}

// Leaves an empty list that can be filled again. AddRendition calls this on its failure paths and
// the destructor calls it once more, so the pointer and the count must both be reset or the second
// call would free the same texts again.
void CLvObjFileUploaderCompound::FreeParts()
{
    for (DWORD Index = 0; Index < partCount; Index++)
        CompoundUploadInfo::Free(&parts[Index], TRUE);
    delete[] parts;
    parts = NULL;
    partCount = 0;
}

// The position only chooses between the main file (0) and a content file (above 0). The slot of a
// content file comes from ContentFileCount, so the three content arrays must already be allocated
// with a free entry, which AddRendition sees to.
BOOL CLvObjFileUploaderCompound::AddPartFromItem(CompoundUploadInfo* part, IDispatch* item, DWORD position)
{
    WString Path = ItemLibrary_GetText(item, u"Name");
    if (Path.IsEmpty())
        return FALSE;
    WString Display = ItemLibrary_GetText(item, u"Filename");
    if (Display.IsEmpty() && !Display.Assign(Path_FileName(Path.GetText())))
        return FALSE;
    BOOL NonAscii = FALSE;
    // Name points into Converted or Display, so both must live until CopyText has run. One name
    // with non-ASCII characters switches the access data to UTF-8, and nothing here switches it
    // back for later parts.
    Utf8Text Converted(Display.GetText(), &NonAscii);
    if (NonAscii && accessData != NULL)
        accessData->utf8 = TRUE;
    const WCHAR* Name = NonAscii ? Converted.GetEscaped() : Display.GetText();
    if (Name == NULL)
        return FALSE;
    if (position > 0) {
        DWORD Slot = part->ContentFileCount;
        WString Type = MimeType_FromPath(Path.GetText());
        part->ContentFilePaths[Slot] = UploadFileRecord::CopyText(Path.GetText());
        part->ContentFileNames[Slot] = UploadFileRecord::CopyText(Name);
        part->ContentFileContentTypes[Slot] = UploadFileRecord::CopyText(WString_Text(Type));
        // Counted before the copies are checked, so that a slot with only some of its texts lies
        // within the count when the caller frees the parts.
        part->ContentFileCount++;
        return part->ContentFilePaths[Slot] != NULL && part->ContentFileNames[Slot] != NULL &&
               part->ContentFileContentTypes[Slot] != NULL;
    }
    // A second call for the same index replaces the main file, so the earlier texts are freed
    // first.
    delete[] part->FilePath;
    delete[] part->FileName;
    part->FilePath = UploadFileRecord::CopyText(Path.GetText());
    part->FileName = UploadFileRecord::CopyText(Name);
    // The first source that yields a type wins: the set's content_type, which AddRendition stores
    // for part 0 only, then the item's MimeType, then the type derived from the path, and last
    // application/octet-stream. The part therefore never goes out with an empty type.
    if (Empty(part->ContentType)) {
        WString Type = ItemLibrary_GetText(item, u"MimeType");
        if (Type.IsEmpty()) {
            WString FromPath = MimeType_FromPath(Path.GetText());
            FromPath.MoveTo(Type);
        }
        delete[] part->ContentType;
        part->ContentType = UploadFileRecord::CopyText(Type.IsEmpty() ? u"application/octet-stream" : Type.GetText());
    }
    return part->FilePath != NULL && part->FileName != NULL && part->ContentType != NULL;
}

// Works in a fixed order: room in the array, the set's fields, the main file, then the child
// objects. A failure after the argument check drops all parts, including those added by earlier
// calls, so the caller has to start again from index 0.
BOOL CLvObjFileUploaderCompound::AddRendition(LvxPropertySet* set, IDispatch* item, int index)
{
    if (item == NULL || index < 0)
        return FALSE;
    // Indexes may arrive with gaps: with one part present, index 2 makes an array of three, and
    // entry 1 stays unfilled until its own call.
    if ((DWORD)index >= partCount) {
        auto* Grown = new (std::nothrow) CompoundUploadInfo[(DWORD)index + 1];
        if (Grown == NULL) {
            FreeParts();
            return FALSE;
        }
        // The records hold only pointers to their texts: moving them is a copy.
        for (DWORD Index = 0; Index < partCount; Index++)
            Grown[Index] = parts[Index];
        // Only the array goes. The texts now belong to the records in Grown, so FreeParts would be
        // wrong here.
        delete[] parts;
        parts = Grown;
        partCount = (DWORD)index + 1;
    }
    CompoundUploadInfo* Part = &parts[index];
    Part->Filled = 1;
    const WCHAR* Title = NULL;
    BOOL Filled = TRUE;
    // Filled is tested first, so a failed copy ends the loop even when the continue below skips
    // the rest of the pass.
    for (int Entry = 0; Filled && set != NULL && Entry < set->Count; Entry++) {
        const WCHAR* Name = set->Names[Entry];
        const WCHAR* Value = set->Values[Entry] != NULL ? set->Values[Entry] : u"";
        // Only part 0 takes its content type from the set. With IgnoreMIMEType on, the entry is
        // then dropped for every part; otherwise it is also sent as an ordinary field.
        if (wcscmp(Name, u"content_type") == 0 && !Empty(Value)) {
            if (index == 0) {
                delete[] Part->ContentType;
                Filled = (Part->ContentType = UploadFileRecord::CopyText(Value)) != NULL;
            }
            if (settings->IgnoreMIMEType)
                continue;
        }
        // Borrowed from the set, not copied, so the set must stay unchanged until the target text
        // is made below. With several titles the last one counts.
        if (wcscmp(Name, u"title") == 0 && !Empty(Value))
            Title = Value;
        // A set with too many entries fails the whole call; fields are not silently cut off.
        if (Part->FieldCount >= Upload_MaxFields) {
            Filled = FALSE;
            break;
        }
        DWORD Slot = Part->FieldCount++;
        Part->FieldNames[Slot] = UploadFileRecord::CopyText(Name);
        Part->FieldValues[Slot] = UploadFileRecord::CopyText(Value);
        Filled = Part->FieldNames[Slot] != NULL && Part->FieldValues[Slot] != NULL;
    }
    if (!Filled || !AddPartFromItem(Part, item, 0)) {
        FreeParts();
        return FALSE;
    }
    LvComPtr<IDispatch> Children;
    VARIANT Found;
    VariantInit(&Found);
    HRESULT Hr = ItemLibrary_Call(item, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(ChildObjects)}, &Found);
    // Only E_POINTER leads to the second form. Any other failure means no children, and the part
    // then consists of its main file alone.
    if (Hr == E_POINTER) {
        VariantClear(&Found);
        Hr = ItemLibrary_Call(item, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(VersionOrRenditionList)},
                              &Found);
    }
    if (SUCCEEDED(Hr) && Found.vt == VT_DISPATCH && Found.pdispVal != NULL) {
        Children.Assign(Found.pdispVal);
    }
    // This releases the variant's reference, so Children must have taken the enumerator before.
    VariantClear(&Found);
    LONG Count = Children.Get() != NULL ? ItemLibrary_GetLong(Children.Get(), u"Length") : 0;
    if (Count > 0) {
        // The trailing parentheses set every pointer to NULL, so slots that are never reached hold
        // no stray addresses.
        Part->ContentFilePaths = new (std::nothrow) WCHAR*[(DWORD)Count]();
        Part->ContentFileNames = new (std::nothrow) WCHAR*[(DWORD)Count]();
        Part->ContentFileContentTypes = new (std::nothrow) WCHAR*[(DWORD)Count]();
        DWORD Position = 1;
        Filled = Part->ContentFilePaths != NULL && Part->ContentFileNames != NULL &&
                 Part->ContentFileContentTypes != NULL &&
                 SUCCEEDED(ItemLibrary_ForEachItem(Children.Get(), [&](IDispatch* Child) {
                     // The arrays are sized by Length, but the enumeration may yield more. With a
                     // Length of 2, a third child finds the count at 2 and is refused before it
                     // can write past the end. Position starts at 1, so no child can overwrite the
                     // main file.
                     if (Part->ContentFileCount >= (DWORD)Count || !AddPartFromItem(Part, Child, Position++))
                         return E_FAIL;
                     return S_OK;
                 }));
    }
    Children.Reset();
    if (!Filled) {
        FreeParts();
        return FALSE;
    }
    // Part 0 alone names the stored object: by its title if the set has one, else by the file name
    // in its local path.
    if (index == 0) {
        WString Shown = Title != NULL ? MaybeUtf8Text(Title) : WString();
        if (Shown.IsEmpty())
            Shown.Assign(Path_FileName(Part->FilePath));
        if (FAILED(SetTargetText(WString_Text(Shown)))) {
            FreeParts();
            return FALSE;
        }
    }
    return TRUE;
}

// All parts must have been added by now: a later AddRendition could replace the array that the
// client was given.
int CLvObjFileUploaderCompound::CreateHttpClient()
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    auto* Client = new (std::nothrow) CHttpClientUploadCompound(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    // Stored before it is prepared, so that DeleteHttpClient can dispose of it when
    // PrepareCompound fails.
    httpClient = Client;
    int Status = Client->PrepareCompound(accessData, settings, TRUE, parts, partCount);
    if (Status != 0)
        DeleteHttpClient();
    return Status;
}

// Describes the object by part 0 only; renditions and content files do not count towards type,
// name or length.
void CLvObjFileUploaderCompound::PrepareCacheInfo()
{
    if (partCount == 0)
        return;
    const CompoundUploadInfo& Main = parts[0];
    mimeType.Assign(Main.ContentType != NULL ? Main.ContentType : u"");
    if (BaseType() == ItemClassFile)
        fileName.Assign(Main.FileName != NULL ? Main.FileName : u"");
    // Write sharing lets the file be opened while another program still has it open for writing.
    // If it cannot be opened, length keeps its earlier value.
    HANDLE File = Main.FilePath != NULL ? CreateFileW(Main.FilePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)
                                        : INVALID_HANDLE_VALUE;
    if (File != INVALID_HANDLE_VALUE) {
        length = (LONG)GetFileSize(File, NULL);
        CloseHandle(File);
    }
}

void CLvObjFileUploaderCompound::OnComplete(int kind, int code)
{
    // The result is taken before the base class is told, so that it sees the final outcome: a
    // transfer that succeeded without a usable stored result is passed on as a server transaction
    // error.
    if (kind == HttpKind_Success && httpClient != NULL && !TakeUploadResult(StoredPartsEnumeration, &resultEnumerator)) {
        kind = RequestKind_ServerTransaction;
        code = NoStoredHandle;
    }
    CLvObject::OnComplete(kind, code);
}

HRESULT CLvObjFileUploaderCompound::TakeResultObject(IUnknown** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = resultEnumerator;
    // The reference passes to the caller, so the field is cleared to keep the destructor from
    // releasing it too. A second call returns E_FAIL.
    resultEnumerator = NULL;
    return *out != NULL ? S_OK : E_FAIL;
}

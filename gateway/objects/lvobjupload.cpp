// The file uploaders: their forms, URLs, status lines and completion.
#include "gateway/objects/lvobjupload.h"

#include "gateway/content/contentobject.h"
#include "gateway/objects/listingcache.h"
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

// OnComplete ends an otherwise successful exchange with this code, under
// RequestKind_ServerTransaction, when TakeUploadResult finds no handle in the reply.
constexpr int NoStoredHandle = 20007;
// The same ending for a rendition upload whose reply lists no rendition of the MIME type that was
// sent.
constexpr int NoStoredRendition = 20016;
// The upload list's enumerator flags of the rendition search.
constexpr LONG StoredItemsEnumeration = 0x40000000;
constexpr int HttpForbidden = 403;
// The class of an upload that stores a new version of its target.
constexpr int UploadNewVersion = 4;
// Buffers of this size get one character more for the terminator.
constexpr size_t MimeTypeChars = 255;

BOOL Empty(const WCHAR* text) { return text == NULL || text[0] == 0; }

// Gives the first part of the URL suffix for an upload into a mail message. The default covers
// Attachment_File and also any number that is not a known kind, so such an upload goes as a plain
// attachment.
const WCHAR* AttachmentKindName(DWORD kind)
{
    switch (kind) {
    case Attachment_NativeMessage: return u"nativemessage";
    case Attachment_MailMessage: return u"MailMessage";
    default: return u"attachment";
    }
}

// The registry text value, empty when absent or not text.
WString RegistryText(HKEY root, const WCHAR* key, const WCHAR* value)
{
    WString Text;
    HKEY Key = NULL;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return Text;
    // A registry string may be stored without its NUL, so the buffer is zeroed and its last
    // character withheld from the query: of 512 bytes only 510 are offered.
    WCHAR Data[MimeTypeChars + 1] = {};
    DWORD Type = 0, Bytes = sizeof Data - sizeof(WCHAR);
    // Bytes includes the stored terminator. Three characters and the NUL make 8 bytes and come
    // back as empty; four characters make 10 and are taken.
    if (RegQueryValueExW(Key, value, NULL, &Type, (LPBYTE)Data, &Bytes) == ERROR_SUCCESS && Type == REG_SZ &&
        Bytes >= 9)
        Text.Assign(Data);
    RegCloseKey(Key);
    return Text;
}

}  // namespace

WString LVHandleHttpText(int type, int number)
{
    WString Text = LVHandleHttpStringT(type);
    // The number 0 stands for the class alone and adds nothing; the number 12 adds "-12" to the
    // class name.
    if (number != 0) {
        WString Number;
        Number.Format(u"-%d", number);
        Text.Append(Number.GetText());
    }
    return Text;
}

WString MimeType_FromPath(const WCHAR* path)
{
    WString Type;
    const WCHAR* Extension = path != NULL ? Path_FindExtension(path) : NULL;
    if (Empty(Extension))
        return Type;
    // The extension's own entry wins. The walk over the whole MIME database below runs only when
    // that entry gives nothing.
    Type.Assign(WString_Text(RegistryText(HKEY_CLASSES_ROOT, Extension, u"Content Type")));
    if (!Type.IsEmpty())
        return Type;
    HKEY Database = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type", 0, KEY_READ, &Database) == ERROR_SUCCESS) {
        WCHAR Name[MimeTypeChars + 1];
        for (DWORD Index = 0;; Index++) {
            // RegEnumKeyExW replaces the count with the length of the name it found, so it must be
            // reset for each subkey; otherwise a longer name after a short one would not fit.
            DWORD Chars = MimeTypeChars;
            // Every failure ends the walk, not just the end of the subkeys.
            if (RegEnumKeyExW(Database, Index, Name, &Chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            HKEY Sub = NULL;
            if (RegOpenKeyExW(Database, Name, 0, KEY_READ, &Sub) != ERROR_SUCCESS)
                continue;
            WCHAR Data[MimeTypeChars + 1] = {};
            DWORD ValueType = 0, Bytes = sizeof Data - sizeof(WCHAR);
            // Both sides carry the leading dot, and case is ignored, so .TXT matches a subkey
            // registered for .txt.
            BOOL Match = RegQueryValueExW(Sub, u"Extension", NULL, &ValueType, (LPBYTE)Data, &Bytes) == ERROR_SUCCESS &&
                         ValueType == REG_SZ && _wcsicmp(Data, Extension) == 0;
            RegCloseKey(Sub);
            if (Match) {
                Type.Assign(Name);
                break;
            }
        }
        RegCloseKey(Database);
    }
    if (Type.IsEmpty() && _wcsicmp(Extension, u".txt") == 0)
        Type.Assign(u"text/plain");
    return Type;
}

// Turns texts that hold UTF-8 one byte to a character back into readable ones for display. The two
// characters 0xC3 0xA9 are narrowed to bytes and come back as the single character 0xE9. Plain
// ASCII needs no conversion and returns early.
WString MaybeUtf8Text(const WCHAR* text)
{
    WString Out;
    Out.Assign(text != NULL ? text : u"");
    BOOL High = FALSE;
    for (const WCHAR* At = text != NULL ? text : u""; *At != 0; At++) {
        // A character above 255 cannot stand for one byte, so the text is already wide and is
        // returned as it came.
        if (*At > 255)
            return Out;
        High |= (*At & 0x80) != 0;
    }
    if (!High)
        return Out;
    std::string Bytes;
    // text cannot be NULL here, because High is set only by a character read from it.
    for (const WCHAR* At = text; *At != 0; At++)
        Bytes += (char)*At;
    Out.AssignUtf8(Bytes.c_str());
    return Out;
}

CLvObjFileUploaderEx::CLvObjFileUploaderEx(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings,
                                           const WCHAR* removedFile)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_UPLOAD;
    progressTextId = 2463;
    if (!Empty(removedFile))
        DeleteFileW(removedFile);
}

CLvObjFileUploaderEx::~CLvObjFileUploaderEx()
{
    // The client reads the record until it goes.
    DeleteHttpClient();
    UploadFileRecord::Free(&record, TRUE);
}

// Copies both texts, so callers may pass pointers into their locals. The slot is counted before
// the copies are judged, so a field whose copy failed still belongs to the record. FALSE also
// means that the record already holds Upload_MaxFields fields.
BOOL CLvObjFileUploaderEx::AddField(const WCHAR* name, const WCHAR* value)
{
    if (record.FieldCount >= Upload_MaxFields)
        return FALSE;
    DWORD Slot = record.FieldCount;
    record.FieldNames[Slot] = UploadFileRecord::CopyText(name != NULL ? name : u"");
    record.FieldValues[Slot] = UploadFileRecord::CopyText(value != NULL ? value : u"");
    record.FieldCount++;
    return record.FieldNames[Slot] != NULL && record.FieldValues[Slot] != NULL;
}

// Frees the old path and content type before copying the new ones, so neither argument may point
// into the record itself. NULL is stored as an empty text; a pointer that is NULL afterwards
// therefore means that the copy failed.
BOOL CLvObjFileUploaderEx::SetRecordFile(const WCHAR* path, const WCHAR* contentType)
{
    record.Filled = 1;
    delete[] record.FilePath;
    delete[] record.ContentType;
    record.FilePath = UploadFileRecord::CopyText(path != NULL ? path : u"");
    record.ContentType = UploadFileRecord::CopyText(contentType != NULL ? contentType : u"");
    return record.FilePath != NULL && record.ContentType != NULL;
}

// The name falls back to the file name of the path and the title to that name, so a new document
// from a path ending in b.txt with neither given sends b.txt twice. The version flag also decides
// whether the summary goes as file1_comment or file1_summary. Fields are appended, so a second
// call on the same record would add them again.
BOOL CLvObjFileUploaderEx::SetUploadFields(BOOL version, int type, int number, const WCHAR* path, const WCHAR* title,
                                           const WCHAR* summary, const WCHAR* fileName)
{
    const WCHAR* Name = Empty(fileName) ? Path_FileName(path) : fileName;
    const WCHAR* Title = Empty(title) ? Name : title;
    if (!SetRecordFile(path, u"") || FAILED(SetTargetText(Title)))
        return FALSE;
    WString Token;
    Token.AssignAnsi(accessData->cachedToken.c_str());
    WString Parent = LVHandleHttpText(type, number);
    // The client sends no field without a name: a version has no title.
    return AddField(u"authtoken", WString_Text(Token)) && AddField(u"parent", WString_Text(Parent)) &&
           AddField(version ? u"" : u"file1_title", Title) &&
           AddField(version ? u"file1_comment" : u"file1_summary", summary) && AddField(u"file1_name", Name);
}

std::vector<UploadProperty> UploadPropertiesOf(const LvxPropertySet* set)
{
    std::vector<UploadProperty> List;
    for (int Index = 0; set != NULL && Index < set->Count; Index++)
        List.push_back({set->Names[Index], set->Values[Index]});
    return List;
}

BOOL CLvObjFileUploaderEx::SetFormFromProperties(LvxPropertySet* set, const WCHAR* path)
{
    const WCHAR* Title = NULL;
    std::vector<UploadProperty> List = UploadPropertiesOf(set);
    if (UploadFileRecord::FillFromProperties(List.data(), (DWORD)List.size(), &record, path, &Title) != 1)
        return FALSE;
    // The path argument replaces whatever the property fill left as the file path.
    delete[] record.FilePath;
    record.FilePath = UploadFileRecord::CopyText(path != NULL ? path : u"");
    if (record.FilePath == NULL)
        return FALSE;
    titleText.Assign(Title != NULL ? Title : Path_FileName(path));
    // Only the displayed text is decoded; titleText and the record keep the form that came with
    // the properties.
    WString Shown = MaybeUtf8Text(WString_Text(titleText));
    return SUCCEEDED(SetTargetText(WString_Text(Shown)));
}

int CLvObjFileUploaderEx::CreateHttpClient()
{
    // There is one client at a time: the old one must be deleted before the next exchange can be
    // prepared.
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    auto* Client = new (std::nothrow) CHttpClientUpload(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    // The member takes the client before Prepare, so that DeleteHttpClient can remove it when
    // Prepare fails. The client is given the address of the record, which must therefore be filled
    // before this call and stay in place until the client is gone.
    httpClient = Client;
    int Status = Client->Prepare(accessData, settings, TRUE, &record);
    if (Status != 0)
        DeleteHttpClient();
    return Status;
}

// Chooses the command and an optional suffix from the target and both halves of the flags. With
// flags 0x00010004 the class is 4 and the base type 1; class 4 is a new version, so without bulk
// and with a target that is no mail message the URL is plain ApplyUpload.
HRESULT CLvObjFileUploaderEx::BuildUploadUrl(const WCHAR* baseUrl, WString& out)
{
    int Class = ClassType(), Base = BaseType();
    WString ClassName = LVHandleHttpStringT(Class);
    WString Suffix;
    const WCHAR* Command = u"ApplyUpload";
    // Bulk is tested first and does not look at the target. The base type picks the kind, and the
    // class name follows only when it differs from the base type.
    if (bulk != 0) {
        Command = u"ApplyUploadBulk";
        const WCHAR* Kind = Base == ItemClassMailMessage ? u"MailMessage" : u"multidocument";
        if (Class == Base)
            Suffix.Assign(Kind);
        else
            Suffix.Format(u"%s/%s", Kind, WString_Text(ClassName));
    } else if (targetType == ItemClassMailMessage) {
        // A plain file into a mail message needs just the attachment kind; any other class is
        // written behind it, separated by a slash.
        if (Class == ItemClassFile)
            Suffix.Assign(AttachmentKindName(attachmentKind));
        else
            Suffix.Format(u"%s/%s", AttachmentKindName(attachmentKind), WString_Text(ClassName));
    } else if (!((targetType == ItemClassCollection && Class == ItemClassFile) || Class == UploadNewVersion ||
                 Class == Base || (targetType == UploadNewVersion && Class == ItemClassRendition))) {
        // What is left must name its class: it is no file into a collection, no new version, no
        // class equal to its base type and no rendition of a version.
        Suffix.Assign(ClassName.GetText());
    }
    if (Suffix.IsEmpty())
        return BuildCommandUrl(out, Command, baseUrl, TRUE);
    return BuildCommandUrlWithName(out, Command, baseUrl, Suffix.GetText());
}

int CLvObjFileUploaderEx::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    return Send(baseUrl, type, number, flags, TRUE);
}

int CLvObjFileUploader::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // FALSE keeps PrepareCacheInfo from running, so mimeType, fileName and length stay as they
    // are.
    return Send(baseUrl, type, number, flags, FALSE);
}

// The common start of both Execute methods. It returns LVOSTR_INPROG when the exchange is under
// way, else the status that stopped it. A target number of 0 is refused before anything is
// changed.
int CLvObjFileUploaderEx::Send(const WCHAR* baseUrl, int type, int number, DWORD flags, BOOL cacheInfo)
{
    if (number == 0)
        return LVOSTR_E_BADPARAM;
    // The target and the flags must be set first, because BuildUploadUrl and PrepareCacheInfo
    // decide by them.
    SetTargetHandle(type, number, flags);
    int Status = CreateHttpClient();
    if (Status != 0)
        return Status;
    WString Url;
    HRESULT Hr = BuildUploadUrl(baseUrl, Url);
    if (FAILED(Hr)) {
        // The client already exists at this point; if it stayed, the next CreateHttpClient would
        // refuse to make another.
        DeleteHttpClient();
        return Hr;
    }
    // Gathered before sending, because OnComplete uses these values once the reply is in.
    if (cacheInfo)
        PrepareCacheInfo();
    Status = SendRequest(Url.GetText());
    if (Status == LVOSTR_INPROG)
        SetStatusTexts(baseUrl);
    return Status;
}

HRESULT CLvObjFileUploader::BuildUploadUrl(const WCHAR* baseUrl, WString& out)
{
    int Class = ClassType();
    // Files and new versions of files need no class name. Unlike the base class, this uploader
    // names the class for a new version of any other target type, and it looks at neither bulk nor
    // attachmentKind.
    if (Class == ItemClassFile || (targetType == ItemClassFile && Class == UploadNewVersion))
        return BuildCommandUrl(out, u"ApplyUpload", baseUrl, TRUE);
    WString ClassName = LVHandleHttpStringT(Class);
    return BuildCommandUrlWithName(out, u"ApplyUpload", baseUrl, WString_Text(ClassName));
}

void CLvObjFileUploaderEx::PrepareCacheInfo()
{
    // Set ahead of the check for files, since FindStoredRendition compares this type whatever the
    // base type is.
    mimeType.Assign(record.ContentType != NULL ? record.ContentType : u"");
    if (BaseType() != ItemClassFile)
        return;
    fileName.Assign(!Empty(record.LinkType) ? record.LinkType : Path_FileName(record.FilePath));
    // Sharing for writing as well lets the file be measured while another program has it open to
    // write. When it cannot be opened, length keeps its value, which starts as -1.
    HANDLE File = CreateFileW(record.FilePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (File != INVALID_HANDLE_VALUE) {
        length = (LONG)GetFileSize(File, NULL);
        CloseHandle(File);
    }
}

void CLvObjFileUploaderEx::SetStatusTexts(const WCHAR* baseUrl)
{
    if (statusDialog == NULL)
        return;
    BOOL Version = ClassType() == UploadNewVersion;
    // The host part of the server's address.
    WString Host;
    Host.Assign(baseUrl != NULL ? baseUrl : u"");
    int Scheme = Host.Find(u"://");
    if (Scheme >= 0) {
        WString Rest;
        // The remainder goes through a second string because the source lies inside Host's own
        // buffer. The 3 steps over "://".
        Rest.Assign(Host.GetText() + Scheme + 3);
        Rest.MoveTo(Host);
    }
    // With the scheme gone, the first slash ends the host part; a port in the address stays in the
    // shown text.
    int Slash = Host.FindChar(u'/');
    if (Slash >= 0)
        Host.Truncate(Slash);
    WString First, Second, Third, ClassName = LVHandleHttpStringT(targetType);
    First.LoadModuleResourceText(2425);
    Second.LoadModuleResourceText(Version ? 2430 : 2426);
    Third.FormatResource(Version ? 2429 : 2392, WString_Text(ClassName), targetNumber, WString_Text(Host));
    WString Lines;
    Lines.Format(u"%s\n%s\n%s", First.GetText(), Second.GetText(), Third.GetText());
    statusDialog->ShowText(Lines.GetText());
}

void CLvObjFileUploaderEx::OnTransfer(LONG total, LONG done, LONG* cancel)
{
    if (statusDialog != NULL) {
        WString Text;
        // A count of 0 is taken as the start, when the dialog learns the size and the target.
        // Later calls only choose a text: with a total of 1000, 400 done shows 2415 and 1000 done
        // shows 2416.
        if (done == 0) {
            statusDialog->AnnounceSize(total);
            statusDialog->SetTarget(targetText != NULL ? targetText : u"");
        } else {
            Text.LoadModuleResourceText(done < total ? 2415 : 2416);
            statusDialog->ShowText(Text.GetText());
        }
    }
    // The owner is told with or without a dialog and gets the cancel pointer itself.
    if (owner != NULL)
        owner->OnTransfer(total, done, cancel);
}

// A successful exchange must still name what was stored; if it does not, kind and code become a
// failure before the base class sees them. Every other kind passes through unchanged.
void CLvObjFileUploaderEx::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        if (!TakeUploadResult(0, NULL)) {
            kind = RequestKind_ServerTransaction;
            code = NoStoredHandle;
        } else {
            int Type = resultType, Number = resultNumber;
            CServerResponse* Response = httpClient->GetResponse();
            if (ClassType() == ItemClassRendition) {
                // For a rendition the handle from the reply is not the final result: the matching
                // entry of the list replaces it, and without a match the upload counts as failed.
                if (!FindStoredRendition(Response)) {
                    kind = RequestKind_ServerTransaction;
                    code = NoStoredRendition;
                }
            } else if (BaseType() == ItemClassFile)
                // The new object joins its collection's cached listing.
                DirCache_Update(accessData, targetType, targetNumber, Response, ItemClassFile, Type, Number, targetText,
                                WString_Text(fileName), WString_Text(mimeType), length);
            else if (BaseType() == ItemClassMailMessage)
                DirCache_Update(accessData, targetType, targetNumber, Response, ItemClassMailMessage, Type, Number,
                                targetText, NULL, NULL, -1);
        }
    }
    // This comes last, after the reply has been read from the client and the kind and code are
    // settled.
    CLvObject::OnComplete(kind, code);
}

BOOL CLvObjFileUploaderEx::TakeUploadResult(LONG listFlags, IDispatch** stored)
{
    if (statusDialog != NULL) {
        WString Text;
        Text.LoadModuleResourceText(2417);
        statusDialog->ShowText(Text.GetText());
    }
    CServerResponse* Response = httpClient->GetResponse();
    // The list is a courtesy of the server: its absence decides nothing.
    if (stored != NULL && Response->ParseUploadResult(targetNumber, targetType) == LVOSTR_SUCCESS) {
        // The old enumerator is released only after a list was parsed, so a reply without one
        // leaves *stored as it was.
        if (*stored != NULL)
            (*stored)->Release();
        *stored = NULL;
        if (FAILED(Response->GetListEnumerator(listFlags, stored)))
            *stored = NULL;
    }
    // Read into locals first, so that a reply without a handle leaves the earlier result
    // untouched.
    int Type = 0, Number = 0;
    if (Response->TakeReplyHandle(&Type, &Number) != LVOSTR_SUCCESS)
        return FALSE;
    resultType = Type;
    resultNumber = Number;
    return TRUE;
}

BOOL CLvObjFileUploaderEx::FindStoredRendition(CServerResponse* response)
{
    if (response->ParseUploadResult(targetNumber, targetType) != LVOSTR_SUCCESS)
        return FALSE;
    LvComPtr<IDispatch> Stored;
    if (FAILED(response->GetListEnumerator(StoredItemsEnumeration, Stored.Put())) || Stored.Get() == NULL)
        return FALSE;
    BOOL Found = FALSE;
    ItemLibrary_ForEachItem(Stored.Get(), [this, &Found](IDispatch* Item) {
        // The first match is kept: Found shuts out later ones, while the S_OK below lets the walk
        // run on. Types are compared without regard to case.
        if (!Found && ItemLibrary_GetLong(Item, u"TypeNum") == ItemClassRendition &&
            _wcsicmp(WString_Text(ItemLibrary_GetText(Item, u"MimeType")), WString_Text(mimeType)) == 0) {
            Found = TRUE;
            resultType = ItemClassRendition;
            resultNumber = (int)ItemLibrary_GetLong(Item, u"HandleNum");
        }
        return S_OK;
    });
    return Found;
}

void CLvObjFileUploaderEx::FormatErrorText(int kind, int code, WString& text)
{
    // An HTTP 403 gets a text of its own; all other failures use the text of the base class.
    if (kind == HttpKind_Http && code == HttpForbidden)
        text.LoadModuleResourceText(2692);
    else
        CLvObject::FormatErrorText(kind, code, text);
}

BOOL CLvObjFileUploader::SetNewDocumentFields(const WCHAR* path, int parentType, int parentNumber, const WCHAR* title,
                                              const WCHAR* summary, const WCHAR* description, const WCHAR* keywords,
                                              const WCHAR* author, const WCHAR* fileName, const WCHAR* contentType)
{
    // The name follows fileName but the title does not: for a path ending in b.txt, the fileName
    // c.txt and no title, the form carries c.txt as the name and b.txt as the title.
    const WCHAR* Name = Empty(fileName) ? Path_FileName(path) : fileName;
    const WCHAR* Title = Empty(title) ? Path_FileName(path) : title;
    if (!SetRecordFile(path, Empty(contentType) ? u"application/octet-stream" : contentType))
        return FALSE;
    BOOL NonAscii = FALSE;
    Utf8Text ConvertedName(Name, &NonAscii), ConvertedTitle(Title, &NonAscii), Summary(summary, &NonAscii),
        Description(description, &NonAscii), Keywords(keywords, &NonAscii), Author(author, &NonAscii);
    // Assigned either way, so a document with only plain texts also clears a flag set earlier on
    // the same access data. SetVersionUploadFields only ever turns it on.
    accessData->utf8 = NonAscii;
    // A text above 127 goes as its UTF-8 bytes, one to a character.
    auto Form = [](Utf8Text& text, const WCHAR* plain) { return text.NonAscii ? text.GetEscaped() : plain; };
    const WCHAR* ShownTitle = Form(ConvertedTitle, Title);
    if (ShownTitle == NULL || FAILED(SetTargetText(ShownTitle)))
        return FALSE;
    WString Parent = LVHandleHttpText(parentType, parentNumber);
    WString Versions;
    Versions.Format(u"%u", (unsigned)settings->DefNewFileMaxVersions);
    const struct {
        const WCHAR* Name;
        const WCHAR* Value;
    } Fields[] = {
        {u"file1_name", Form(ConvertedName, Name)},
        {u"parent", WString_Text(Parent)},
        {u"max_versions", Versions.GetText()},
        {u"title", ShownTitle},
        {u"summary", Form(Summary, summary)},
        {u"description", Form(Description, description)},
        {u"keywords", Form(Keywords, keywords)},
        {u"author", Form(Author, author)},
    };
    // Empty texts are left out of the form. The version limit is already text here, so a setting
    // of 0 is still sent as "0". AddField copies each value, so the converted texts need to last
    // only through this loop.
    for (const auto& Field : Fields)
        if (!Empty(Field.Value) && !AddField(Field.Name, Field.Value))
            return FALSE;
    return TRUE;
}

BOOL CLvObjFileUploader::SetVersionUploadFields(const WCHAR* comment, int type, int number, const WCHAR* path,
                                                const WCHAR* title, const WCHAR* fileName)
{
    const WCHAR* Name = Empty(fileName) ? Path_FileName(path) : fileName;
    const WCHAR* Title = Empty(title) ? Name : title;
    WString ClassName = LVHandleHttpStringT(type);
    WString Shown;
    // The title appears only in this displayed text, together with the class name and number of
    // the target; it is not sent as a field.
    Shown.FormatResource(2711, Title, WString_Text(ClassName), number);
    if (FAILED(SetTargetText(Shown.GetText())))
        return FALSE;
    BOOL NonAscii = FALSE;
    // The title is converted here just for its effect on the flag.
    Utf8Text Comment(comment, &NonAscii), ConvertedName(Name, &NonAscii), ConvertedTitle(Title, &NonAscii);
    if (NonAscii)
        accessData->utf8 = TRUE;
    WString Type = MimeType_FromPath(path);
    if (!SetRecordFile(path, WString_Text(Type)))
        return FALSE;
    // A NULL comment is sent as an empty field instead of being left out. A NULL from the
    // conversion is a failure, which the return below turns into FALSE.
    const WCHAR* SentComment = Comment.NonAscii ? Comment.GetEscaped() : (comment != NULL ? comment : u"");
    const WCHAR* SentName = ConvertedName.NonAscii ? ConvertedName.GetEscaped() : Name;
    WString Parent = LVHandleHttpText(type, number);
    return SentComment != NULL && SentName != NULL && AddField(u"file1_comment", SentComment) &&
           AddField(u"parent", WString_Text(Parent)) && AddField(u"file1_name", SentName);
}

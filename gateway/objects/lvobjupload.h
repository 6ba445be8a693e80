// The file uploader: one local file sent as the server's "ApplyUpload"
// form, as a new document, a new version, a rendition or a mail
// attachment. It fills the upload record the upload client turns into the
// body, shows the transfer and reads the stored object's handle.
#pragma once

#include "gateway/client/httpclientupload.h"
#include "gateway/objects/lvobject.h"

#include "support/records/lvxpropset.h"

#include <vector>

// Attachment kinds of a mail upload.
constexpr DWORD Attachment_File = 1;
constexpr DWORD Attachment_NativeMessage = 2;
constexpr DWORD Attachment_MailMessage = 3;

class CLvObjFileUploaderEx : public CLvObject {
public:
    // removedFile, when given, is deleted at once.
    CLvObjFileUploaderEx(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings,
                         const WCHAR* removedFile = NULL);
    ~CLvObjFileUploaderEx() override;

    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnComplete(int kind, int code) override;
    int CreateHttpClient() override;
    // flags: low half the class to store, high half its base type.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void FormatErrorText(int kind, int code, WString& text) override;

    // The form of the upload permission's interface; FALSE without memory.
    BOOL SetUploadFields(BOOL version, int type, int number, const WCHAR* path, const WCHAR* title,
                         const WCHAR* summary, const WCHAR* fileName);
    // Every property a field (a non-empty "content_type" the content type).
    virtual BOOL SetFormFromProperties(LvxPropertySet* set, const WCHAR* path);
    virtual void SetStatusTexts(const WCHAR* baseUrl);
    virtual void PrepareCacheInfo();

    UploadFileRecord record;
    WString titleText, mimeType, fileName;
    LONG length = -1;
    DWORD attachmentKind = Attachment_File;
    DWORD bulk = 0;

protected:
    // The URL of the command for the target and the flags.
    virtual HRESULT BuildUploadUrl(const WCHAR* baseUrl, WString& out);
    // The upload's start, with the cache facts first when asked.
    int Send(const WCHAR* baseUrl, int type, int number, DWORD flags, BOOL cacheInfo);
    // Appends a field (a NULL name is sent as none); FALSE without memory.
    BOOL AddField(const WCHAR* name, const WCHAR* value);
    BOOL SetRecordFile(const WCHAR* path, const WCHAR* contentType);
    // After a successful exchange: tells the dialog the server stores it,
    // replaces *stored (when given) by the reply's list of stored items
    // walked by the flags, when the server sends one, and takes the stored
    // handle as the result; FALSE when the reply names no handle.
    BOOL TakeUploadResult(LONG listFlags, IDispatch** stored);
    // The stored rendition of the upload's MIME type in the reply's list
    // becomes the result; FALSE when the reply names none.
    BOOL FindStoredRendition(CServerResponse* response);
    int ClassType() const { return (int)(flags & 0xFFFF); }
    int BaseType() const { return (int)(flags >> 16); }
};

class CLvObjFileUploader : public CLvObjFileUploaderEx {
public:
    using CLvObjFileUploaderEx::CLvObjFileUploaderEx;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;

    BOOL SetNewDocumentFields(const WCHAR* path, int parentType, int parentNumber, const WCHAR* title,
                              const WCHAR* summary, const WCHAR* description, const WCHAR* keywords,
                              const WCHAR* author, const WCHAR* fileName, const WCHAR* contentType);
    BOOL SetVersionUploadFields(const WCHAR* comment, int type, int number, const WCHAR* path, const WCHAR* title,
                                const WCHAR* fileName);

protected:
    HRESULT BuildUploadUrl(const WCHAR* baseUrl, WString& out) override;
};

// The set's names and values as an upload's property list (the set keeps
// the texts).
std::vector<UploadProperty> UploadPropertiesOf(const LvxPropertySet* set);
// The MIME type of a file's extension: the registry's "Content Type" of
// the extension, else the MIME database's subkey whose "Extension" it is,
// else text/plain for .txt; empty when none.
WString MimeType_FromPath(const WCHAR* path);
// A text of 8-bit characters with some above 127 read as UTF-8; others
// unchanged.
WString MaybeUtf8Text(const WCHAR* text);
// A handle as forms and URLs write it: the URL class name, "-" and the
// number when it is not 0.
WString LVHandleHttpText(int type, int number);

// The uploaders of several files in one request: the bulk uploader sends
// items of the item library as one "ApplyUploadBulk" (a multi-document, or
// a mail message with its parts), the second bulk form then sets the
// stored object's properties by a PROPPATCH of the same request object,
// and the compound uploader sends one document with its renditions. Items
// whose content is only a stream are written into a temporary folder of
// the client cache first; the answer's list of stored items is handed out
// as an item enumerator.
#pragma once

#include "gateway/client/httpclientuploadcompound.h"
#include "gateway/objects/lvobjupload.h"

#include "support/records/lvxpropset.h"

class CLvObjFileUploaderBulk : public CLvObjFileUploaderEx {
public:
    CLvObjFileUploaderBulk(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    ~CLvObjFileUploaderBulk() override;

    int CreateHttpClient() override;
    void OnComplete(int kind, int code) override;
    // The stored items' enumerator, once; E_FAIL when there is none.
    HRESULT TakeResultObject(IUnknown** out) override;
    // A folder path becomes the record's path; a file's text is added as
    // "body" (UTF-16 after an FF FE mark, else the ANSI code page) with its
    // "contentType". FALSE when the file cannot be read or memory is short.
    BOOL SetFormFromProperties(LvxPropertySet* set, const WCHAR* path) override;
    // Entry index (the array grows to it) from the item (IItemObj): its
    // Name as the local path, or its Contents stream written whole into the
    // temporary folder under its Title. FALSE when the entry cannot be made.
    BOOL PrepareBulkUpload(IDispatch* item, LvxPropertySet* set, int index);
    virtual void FinishUpload(int kind, int code);

    DWORD entryCount = 0;
    UploadFileRecord* entries = NULL;
    WString temporaryFolder;
    IDispatch* resultEnumerator = NULL;

protected:
    // The upload's answer checked: the result enumerator and handle taken,
    // kind and code changed when the stored handle is missing or wrong.
    void CheckUpload(int* kind, int* code);
    BOOL GrowEntries(DWORD count);
    // The stream copied whole into a new file of the temporary folder;
    // its path, or empty on failure.
    WString WriteStreamFile(IStream* stream, const WCHAR* title);
};

class CLvObjFileUploaderBulk2 : public CLvObjFileUploaderBulk {
public:
    using CLvObjFileUploaderBulk::CLvObjFileUploaderBulk;
    ~CLvObjFileUploaderBulk2() override;

    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void FinishUpload(int kind, int code) override;
    // The set's entries taken over for the PROPPATCH (set is left empty).
    void TakeProperties(LvxPropertySet* set);

    LvxPropertySet* properties = NULL;
    WString serverUrl;
    // 0 upload running, 1 PROPPATCH running, 2 PROPPATCH done.
    int phase = 0;

protected:
    // The stored object's properties sent; LVOSTR_INPROG while it runs.
    int StartPropPatch();
};

class CLvObjFileUploaderCompound : public CLvObjFileUploaderEx {
public:
    using CLvObjFileUploaderEx::CLvObjFileUploaderEx;
    ~CLvObjFileUploaderCompound() override;

    void OnComplete(int kind, int code) override;
    int CreateHttpClient() override;
    HRESULT TakeResultObject(IUnknown** out) override;
    void PrepareCacheInfo() override;
    // Part index from the set's fields and the item (IItemObj): its file as
    // the main part, its child objects as further content files. FALSE
    // frees every part.
    BOOL AddRendition(LvxPropertySet* set, IDispatch* item, int index);

    DWORD partCount = 0;
    CompoundUploadInfo* parts = NULL;
    IDispatch* resultEnumerator = NULL;

protected:
    // The item's file at position (0 the main file); FALSE when the item
    // has no local path or memory is short.
    BOOL AddPartFromItem(CompoundUploadInfo* part, IDispatch* item, DWORD position);
    void FreeParts();
};

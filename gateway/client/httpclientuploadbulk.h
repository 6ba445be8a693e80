// The bulk upload client: several files with their properties in one
// multipart/mixed POST, one nested multipart/form-data part per file. In
// mail mode (the main record has no file) the message's properties come
// first as a part of their own and the files are its attachments.
#pragma once

#include "gateway/client/httpclientupload.h"

#include "support/objlist.h"

// One file's part: its own boundary, the text before the file's bytes and
// the text after them.
struct UploadFileFormInfo {
    char Boundary[20] = {};
    std::string PartHeader;
    std::string PartTrailer;
    ULONGLONG HeaderLength = 0;
    ULONGLONG TrailerLength = 0;
    ULONGLONG FileSize = 0;
};

class CHttpClientUploadBulk : public CHttpClientUpload {
public:
    explicit CHttpClientUploadBulk(HttpClientOwner* owner);
    ~CHttpClientUploadBulk() override;

    void ReconnectForAuth() override { CHttpClient::ReconnectForAuth(); }
    BOOL BuildHeader() override;

    // 0; 5 the cookie text or a path copy failed; 7 a file could not be
    // opened; -202 the texts could not be built; the compression's or
    // Attach's status. The records stay the caller's.
    virtual int PrepareBulk(CLVAccessData* access, CGatewaySettings* settings, BOOL openFiles,
                            UploadFileRecord* mainRecord, DWORD fileCount, UploadFileRecord* records);

    static int WritePartHeader(const UploadFileRecord* record, std::string& out, const char* boundary,
                               const char* objectType, const char* disposition, BOOL closing);
    int WriteFilePartHeader(std::string& out, const char* boundary, BOOL compressed, const UploadFileRecord* record,
                            BOOL* utf8);
    static const char* AttachmentKindName(DWORD kind);

    ULONGLONG GetPartsTotal() const { return m_partsTotal; }

protected:
    void SendData() override;
    void SendNextPart() override;

private:
    ULONGLONG m_partsTotal = 0;
    int m_currentPart = -1;
    DWORD m_fileCount = 0;
    UploadFileRecord* m_records = NULL;
    CppObjList<UploadFileFormInfo> m_parts;
};

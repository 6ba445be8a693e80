// The multi-rendition upload client: one document whose content comes in
// several renditions, each a main file and optionally further content
// files. With more than one rendition they sit in a multipart/Alternative
// part; a rendition with content files is a nested multipart/mixed part
// (the main file inline, the content files as attachments). Each file's
// part header goes out as the request body, so it counts as sent bytes.
#pragma once

#include "gateway/client/httpclientupload.h"

#include <string>
#include <vector>

// One rendition as the request fills it; the form fields are read from
// the first record only.
struct CompoundUploadInfo {
    DWORD Filled = 0;
    DWORD FieldCount = 0;
    WCHAR* FieldNames[Upload_MaxFields] = {};
    WCHAR* FieldValues[Upload_MaxFields] = {};
    WCHAR* FilePath = NULL;
    WCHAR* FileName = NULL;
    WCHAR* ContentType = NULL;
    DWORD ContentFileCount = 0;
    WCHAR** ContentFilePaths = NULL;
    WCHAR** ContentFileContentTypes = NULL;
    WCHAR** ContentFileNames = NULL;

    // The fields and content files; with all the main file's texts too.
    static void Free(CompoundUploadInfo* record, BOOL all);
};

// The client's copy of one rendition with the texts sent around its files.
struct RenditionItem {
    std::u16string FilePath, FileName, ContentType;
    std::string PartHeader;
    // The closing line of the nested part; empty without content files.
    std::string Trailer;
    int ContentFileCount = 0;
    std::vector<std::u16string> ContentFilePaths, ContentFileContentTypes, ContentFileNames;
    std::vector<std::string> ContentFileHeaders;
    // -1 the main file, else the content file's index.
    int CurrentFile = -1;
};

class CHttpClientUploadCompound : public CHttpClientUpload {
public:
    explicit CHttpClientUploadCompound(HttpClientOwner* owner);

    void ReconnectForAuth() override;
    BOOL BuildHeader() override;
    void MakeBoundary() override;

    // 0; 5 cookie text or memory for the renditions; -210 the first main
    // file cannot be opened; -202 the texts could not be built; the
    // compression's or Attach's status. The records stay the caller's.
    virtual int PrepareCompound(CLVAccessData* access, CGatewaySettings* settings, BOOL openFiles,
                                CompoundUploadInfo* records, DWORD renditionCount);
    // The main file (index -1) or a content file of a rendition as the
    // client's file; 1 or 0.
    int OpenContentFile(int rendition, int index);
    int CompressRenditionFile(int index, int rendition);

    ULONGLONG GetPartsTotal() const { return m_partsTotal; }
    const AString& GetAlternativeBoundary() const { return m_alternativeBoundary; }

protected:
    void SendNextPart() override;

private:
    // Appends the rendition's part texts with boundary B.
    BOOL BuildRenditionPart(const char* boundary, RenditionItem& rendition, const std::string& previousTrailer,
                            BOOL separator);
    // What is sent before a file's bytes.
    const std::string& FileHeader(const RenditionItem& rendition, int index) const;
    // A bad rendition or content file index: kind 16, -222.
    int RefuseIndex(const char* line);

    ULONGLONG m_partsTotal = 0;
    DWORD m_currentRendition = 0;
    AString m_alternativeBoundary;
    std::vector<RenditionItem> m_renditions;
};

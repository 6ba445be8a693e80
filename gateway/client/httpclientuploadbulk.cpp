// The bulk upload client: the parts prepared ahead with their lengths, and
// the step that closes one file's part and opens the next.
#include "gateway/client/httpclientuploadbulk.h"

#include "gateway/content/contentobject.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemdescriptors.h"

#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <cstring>
#include <new>

// Sends several files in one multipart/mixed body whose length is known before the first byte goes
// out. PrepareBulk must run first: it builds the text around each file, opens each file once to
// measure it, and keeps the results in the part list. BuildHeader adds those lengths up and sets
// the position back to the start. SendNextPart and the base's block sending then take turns, one
// writing the text between files and the other a file's bytes, until the closing step is posted.
// The caller's records must outlive the send, because each file is reopened from the path held
// there.
CHttpClientUploadBulk::CHttpClientUploadBulk(HttpClientOwner* owner) : CHttpClientUpload(owner)
{
    // Replaces the base's Part3, so that a finished file leads to SendNextPart and not straight to
    // the closing boundary.
    m_afterFileStep = HttpStep_Part2;
}

// The list owns the part texts allocated in PrepareBulk; the records behind m_records belong to
// the caller and are left alone.
CHttpClientUploadBulk::~CHttpClientUploadBulk() { m_parts.DeleteAll(); }

const char* CHttpClientUploadBulk::AttachmentKindName(DWORD kind)
{
    // Any kind other than 2 and 3, the record's initial 0 included, counts as a document.
    switch (kind) {
    case 2:
        return "NativeMessage";
    case 3:
        return "Attachment-MailMessage";
    default:
        return "Attachment-Document";
    }
}

// Writes no outer boundary line itself: the caller has already put it at the end of the preceding
// text, either m_formPart or the previous file's trailer.
int CHttpClientUploadBulk::WritePartHeader(const UploadFileRecord* record, std::string& out, const char* boundary,
                                           const char* objectType, const char* disposition, BOOL closing)
{
    out += std::string("Content-Type: multipart/form-data; boundary=") + boundary + "\r\nContent-Description: " +
           "object-type=" + objectType;
    // The class name is added only when it says more than the object type; with both at their
    // initial 0 the line ends after object-type.
    if (record->ClassNumber != record->ObjectType) {
        LVHandleStringT ClassName((int)record->ClassNumber, 0);
        out += "; classname=" + Wide_ToNarrow(ClassName.GetText(), CP_ACP);
    }
    out += std::string("\r\nContent-Disposition: ") + disposition + "\r\n\r\n";
    out += FieldParts(boundary, record->FieldNames, record->FieldValues, record->FieldCount);
    // The message part has no file, so it is closed here. A file's part stays open, since its
    // bytes still follow and PartTrailer closes it.
    if (closing)
        out += std::string("--") + boundary + "--\r\n\r\n";
    return 1;
}

int CHttpClientUploadBulk::WriteFilePartHeader(std::string& out, const char* boundary, BOOL compressed,
                                               const UploadFileRecord* record, BOOL* utf8)
{
    const WCHAR* Path = record->FilePath != NULL ? record->FilePath : u"";
    // A packed copy goes under the name of the file it was made from.
    WString Original(Path_FileName(Path));
    // CompressInto appends ".gz", three characters, so "report.pdf.gz" is announced as
    // "report.pdf" while the bytes sent are the packed ones.
    if (IsCompressedCopy(Path))
        Original.Truncate(Original.GetLength() - 3);
    BOOL NonAscii = FALSE;
    Utf8Text FileName(Original.GetText(), &NonAscii);
    // The flag is only ever raised, so one non-ASCII name among the files is enough to set it for
    // the whole request.
    if (NonAscii)
        *utf8 = TRUE;
    std::string File1 = "file1", Name = FileName.GetUtf8();
    out += DispositionLine(boundary, "form-data", &File1, &Name) + ContentHeaders(record->ContentType, TRUE, compressed);
    return 1;
}

int CHttpClientUploadBulk::PrepareBulk(CLVAccessData* access, CGatewaySettings* settings, BOOL openFiles,
                                       UploadFileRecord* mainRecord, DWORD fileCount, UploadFileRecord* records)
{
    int Status = AttachUpload(access, settings);
    if (Status != 0)
        return Status;
    BOOL MailMode = mainRecord->FilePath == NULL || mainRecord->FilePath[0] == 0;
    m_fileCount = fileCount;
    m_records = records;
    GatewayLog& Log = GatewayApp.Log();
    if (Log.IsEnabled()) {
        Log.Printf("Tx buffer size: %d", (int)m_blockSize);
        Log.Printf("Preprocessing bulk upload");
        for (DWORD i = 0; i < fileCount; i++)
            Log.PrintfW(u"File %d: %s", (int)i + 1, records[i].FilePath != NULL ? records[i].FilePath : u"");
    }
    // Packing has to come before the part texts are built, because a part's encoding line and its
    // measured size both depend on which file is finally sent.
    if (openFiles && settings != NULL && settings->CompressRequestData && !m_compressed) {
        for (DWORD i = 0; i < fileCount; i++) {
            if (!m_filePath.Assign(records[i].FilePath))
                return HttpKind_OutOfMemory;
            if (!settings->IgnoreFileTypeOnCompress && !IsCompressible(records[i].ContentType))
                continue;
            WString Packed;
            Status = CompressInto(m_filePath, Packed);
            if (Status != 0)
                return Status;
            WCHAR* Copy = new (std::nothrow) WCHAR[Packed.GetLength() + 1];
            if (Copy == NULL)
                return HttpKind_OutOfMemory;
            memcpy(Copy, Packed.GetText(), (Packed.GetLength() + 1) * sizeof(WCHAR));
            // The packed path takes the place of the caller's own text, allocated with new[] so
            // that the record can release it like any other path.
            delete[] records[i].FilePath;
            records[i].FilePath = Copy;
        }
        m_filePath.Clear();
    }
    MakeBoundary();
    // MakeBoundary returns nothing, so an empty boundary is the only sign that it failed.
    if (m_boundary.IsEmpty())
        return LVOSTR_E_SYSRES;
    std::string Prefix = std::string("--") + m_boundary.GetText() + "\r\n";
    BOOL Utf8 = access != NULL && access->utf8;
    for (DWORD i = 0; i < fileCount; i++) {
        UploadFileFormInfo* Info = new (std::nothrow) UploadFileFormInfo;
        AString PartBoundary;
        // Add comes last: if any of the three fails the list does not hold Info and it is deleted
        // here. Once added it belongs to the list, and the later returns need no cleanup.
        if (Info == NULL || !MakeBoundaryText(PartBoundary) || FAILED(m_parts.Add(Info))) {
            delete Info;
            return LVOSTR_E_SYSRES;
        }
        // Copies the 16 digits without a terminator; the array has 20 bytes set to zero, so the
        // text still ends properly.
        memcpy(Info->Boundary, PartBoundary.GetText(), 16);
        WritePartHeader(&records[i], Info->PartHeader, Info->Boundary, MailMode ?
                        AttachmentKindName(records[i].AttachmentKind) : "document",
                        MailMode ? "attachment" : "inline", FALSE);
        WriteFilePartHeader(Info->PartHeader, Info->Boundary, IsCompressedCopy(records[i].FilePath), &records[i],
                            &Utf8);
        // Closes the file's own part and, except after the last file, opens the next one in the
        // outer body. The last trailer is 4 + 16 + 6 = 26 bytes; the earlier ones are longer by
        // Prefix.
        Info->PartTrailer = std::string("\r\n--") + Info->Boundary + "--\r\n\r\n" + (i + 1 < fileCount ? Prefix : "");
        Info->HeaderLength = Info->PartHeader.size();
        Info->TrailerLength = Info->PartTrailer.size();
        if (!m_filePath.Assign(records[i].FilePath))
            return HttpKind_OutOfMemory;
        // Opened only to learn the size, then closed again until SendNextPart needs it. The file
        // must keep this size until it is sent, since Content-Length is computed from it.
        if (!OpenFile()) {
            Log.Printf("Could not open a content element file.");
            return HttpKind_OpenFile;
        }
        Info->FileSize = m_fileSize;
        CloseFile();
        m_partsTotal += Info->HeaderLength + Info->FileSize + Info->TrailerLength;
    }
    if (access != NULL)
        access->utf8 = Utf8;
    if (Utf8)
        m_utf8Charset = TRUE;
    m_suffix = std::string("\r\n--") + m_boundary.GetText() + "--\r\n\r\n";
    m_suffixLength = m_suffix.size();
    // Opens the first outer part. In mail mode that is the message, and a second Prefix after it
    // opens the first file's part.
    m_formPart = Prefix;
    if (MailMode) {
        AString MessageBoundary;
        if (!MakeBoundaryText(MessageBoundary))
            return LVOSTR_E_SYSRES;
        WritePartHeader(mainRecord, m_formPart, MessageBoundary.GetText(), "MailMessage", "inline", TRUE);
        if (fileCount > 0)
            m_formPart += Prefix;
    }
    // The form fields can go, as the texts are finished; the path and content type stay with the
    // record.
    if (mainRecord->Filled)
        UploadFileRecord::Free(mainRecord, FALSE);
    return 0;
}

BOOL CHttpClientUploadBulk::BuildHeader()
{
    if (!SetRequestBodyText(m_formPart, &m_formPartLength))
        return FALSE;
    m_bodySize = m_formPartLength + m_suffixLength + m_partsTotal;
    if (!WriteHeaderStart("multipart/mixed", m_bodySize) || !FinishHeader(m_bodySize))
        return FALSE;
    // -1 means that no file has been started, so the first SendNextPart has no trailer to write.
    m_currentPart = -1;
    return TRUE;
}

void CHttpClientUploadBulk::SendData()
{
    // The first step arrives with no file open, since PrepareBulk closed each one after measuring
    // it; the detour through Part2 opens the first file.
    if (m_file != NULL)
        CHttpClientUpload::SendData();
    else
        PostStep(HttpStep_Part2);
}

// Runs once more than there are files. With two files the first call sends header 0, the second
// sends trailer 0 and header 1, and the third sends trailer 1, finds position 2 equal to the count
// and posts the closing step.
void CHttpClientUploadBulk::SendNextPart()
{
    GatewayLog& Log = GatewayApp.Log();
    UploadFileFormInfo* Part = NULL;
    if (m_currentPart != -1) {
        if (m_parts.GetAt(m_currentPart, &Part) != S_OK) {
            FailPosition(m_currentPart, (int)m_fileCount);
            return;
        }
        if (!SendProtocolText(Part->PartTrailer))
            return;
    }
    m_currentPart++;
    if (m_currentPart >= (int)m_fileCount) {
        Log.Printf("Uploading of files complete.");
        PostStep(HttpStep_Part3);
        return;
    }
    if (m_parts.GetAt(m_currentPart, &Part) != S_OK) {
        FailPosition(m_currentPart, (int)m_fileCount);
        return;
    }
    Log.Printf("Prepare for next file...");
    // The file is opened before its header is sent, so a file that cannot be opened fails before
    // any of its part has gone out.
    if (!m_filePath.Assign(m_records[m_currentPart].FilePath) || !OpenFile()) {
        PostStep(HttpStep_Fail);
        return;
    }
    Log.Printf("Sending file properties...");
    if (!SendProtocolText(Part->PartHeader))
        return;
    Log.Printf("Sending file's content data...");
    PostStep(HttpStep_Part1);
}

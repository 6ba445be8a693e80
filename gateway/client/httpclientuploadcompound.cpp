// The multi-rendition upload client: the renditions' part texts prepared
// ahead, the measure of every part for Content-Length, and the step that
// moves from one file to the next.
#include "gateway/client/httpclientuploadcompound.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/http/httpdump.h"
#include "gateway/content/itemdescriptors.h"

#include "support/texthelpers.h"

#include <new>

namespace {

// Sends one document's renditions, each a main file with optional content files, as nested
// multipart parts of a single request. PrepareCompound copies the caller's records, packs files
// where asked and builds the text that precedes each file. BuildHeader then opens the files to
// measure them and leaves the first main file open for sending. From there SendNextPart moves
// through the renditions, with m_currentRendition and each rendition's CurrentFile marking the
// place. A rendition's closing line is never sent alone: it travels at the head of the next
// rendition's text or in the final suffix.
std::u16string TextOf(const WCHAR* text) { return text != NULL ? std::u16string(text) : std::u16string(); }

// Takes the pointer by reference and clears it, so that a second call on the same record finds
// nothing to free.
void FreeTexts(WCHAR**& texts, DWORD count)
{
    if (texts == NULL)
        return;
    for (DWORD i = 0; i < count; i++)
        delete[] texts[i];
    delete[] texts;
    texts = NULL;
}

}  // namespace

// Can be called again on the same record, since pointers and counts are cleared as they are
// released. With all FALSE the main file's path, name and content type survive.
void CompoundUploadInfo::Free(CompoundUploadInfo* record, BOOL all)
{
    if (all) {
        delete[] record->ContentType;
        delete[] record->FilePath;
        delete[] record->FileName;
        record->ContentType = record->FilePath = record->FileName = NULL;
    }
    for (DWORD i = 0; i < record->FieldCount; i++) {
        delete[] record->FieldNames[i];
        delete[] record->FieldValues[i];
        record->FieldNames[i] = record->FieldValues[i] = NULL;
    }
    record->FieldCount = 0;
    FreeTexts(record->ContentFilePaths, record->ContentFileCount);
    FreeTexts(record->ContentFileNames, record->ContentFileCount);
    FreeTexts(record->ContentFileContentTypes, record->ContentFileCount);
    // Cleared only now because the three calls above each need the count to know how many texts to
    // delete.
    record->ContentFileCount = 0;
}

CHttpClientUploadCompound::CHttpClientUploadCompound(HttpClientOwner* owner) : CHttpClientUpload(owner)
{
    // After each file the next one must be looked for; only SendNextPart knows when the last has
    // gone and posts Part3 itself.
    m_afterFileStep = HttpStep_Part2;
}

// Makes the outer boundary and the one that separates the renditions. A failure shows only as an
// empty text, which PrepareCompound tests for both, even when there is a single rendition.
void CHttpClientUploadCompound::MakeBoundary()
{
    CHttpClientUpload::MakeBoundary();
    if (!MakeBoundaryText(m_alternativeBoundary))
        m_alternativeBoundary.Clear();
}

int CHttpClientUploadCompound::PrepareCompound(CLVAccessData* access, CGatewaySettings* settings, BOOL openFiles,
                                               CompoundUploadInfo* records, DWORD renditionCount)
{
    int Status = AttachUpload(access, settings);
    if (Status != 0)
        return Status;
    // The code below reads records[0] without asking again, so an empty list must stop here; it
    // gives the same status as a failed copy.
    if (renditionCount == 0 || !m_filePath.Assign(records[0].FilePath))
        return HttpKind_OutOfMemory;
    try {
        m_renditions.resize(renditionCount);
        for (DWORD r = 0; r < renditionCount; r++) {
            const CompoundUploadInfo& From = records[r];
            RenditionItem& To = m_renditions[r];
            // TextOf turns a NULL text into an empty one, so the copies can be used without NULL
            // checks.
            To.FilePath = TextOf(From.FilePath);
            To.FileName = TextOf(From.FileName);
            To.ContentType = TextOf(From.ContentType);
            To.ContentFileCount = (int)From.ContentFileCount;
            for (DWORD k = 0; k < From.ContentFileCount; k++) {
                To.ContentFilePaths.push_back(TextOf(From.ContentFilePaths[k]));
                To.ContentFileNames.push_back(TextOf(From.ContentFileNames[k]));
                To.ContentFileContentTypes.push_back(TextOf(From.ContentFileContentTypes[k]));
            }
        }
    } catch (const std::bad_alloc&) {
        return HttpKind_OutOfMemory;
    }
    if (access != NULL && access->utf8)
        m_utf8Charset = TRUE;
    GatewayLog& Log = GatewayApp.Log();
    if (Log.IsEnabled()) {
        Log.Printf("Preprocessing upload");
        for (DWORD r = 0; r < renditionCount; r++) {
            Log.Printf("Rendition %d", (int)r + 1);
            Log.Printf("File path(s):");
            Log.PrintfW(u"%s", m_renditions[r].FilePath.c_str());
            for (const std::u16string& Path : m_renditions[r].ContentFilePaths)
                Log.PrintfW(u"%s", Path.c_str());
        }
        Log.Printf(" Tx buffer size: %d", (int)m_blockSize);
    }
    if (openFiles) {
        if (settings != NULL && settings->CompressRequestData && !m_compressed) {
            for (DWORD r = 0; r < renditionCount; r++) {
                RenditionItem& Rendition = m_renditions[r];
                // -1 stands for the main file and 0 upwards for the content files: with two
                // content files j runs through -1, 0 and 1.
                for (int j = -1; j < Rendition.ContentFileCount; j++) {
                    const std::u16string& Path = j < 0 ? Rendition.FilePath : Rendition.ContentFilePaths[j];
                    const std::u16string& Type = j < 0 ? Rendition.ContentType : Rendition.ContentFileContentTypes[j];
                    if (!m_filePath.Assign(Path.c_str()))
                        return HttpKind_OutOfMemory;
                    if (!settings->IgnoreFileTypeOnCompress && !IsCompressible(Type.c_str()))
                        continue;
                    // The file index comes first here and the rendition second, the reverse of
                    // OpenContentFile; both are integers, so the compiler will not notice a swap.
                    Status = CompressRenditionFile(j, (int)r);
                    if (Status != 0)
                        return Status;
                }
            }
        }
        // Tries the first main file before any text is built, so that a missing file is reported
        // early. BuildHeader closes it and opens it again.
        if (!OpenContentFile(0, -1))
            return LVOSTR_E_OPENFILE;
    }
    MakeBoundary();
    if (m_boundary.IsEmpty() || m_alternativeBoundary.IsEmpty())
        return LVOSTR_E_SYSRES;
    const char* Boundary = m_boundary.GetText();
    // The suffix is built from the outside in, each inner closing line put in front. With several
    // renditions, the last having content files, it closes the nested part, then the alternative
    // part, then the body.
    m_suffix = std::string("\r\n--") + Boundary + "--\r\n\r\n";
    std::string& First = m_renditions[0].PartHeader;
    // The form fields lead the first rendition's text, and BuildRenditionPart appends to it, so
    // this must come before the loop below.
    First += FieldParts(Boundary, records[0].FieldNames, records[0].FieldValues, records[0].FieldCount);
    const char* RenditionBoundary = Boundary;
    // A single rendition sits directly in the outer body; two or more are wrapped in an
    // alternative part and separated by its own boundary.
    if (renditionCount > 1) {
        std::string File1 = "file1";
        First += DispositionLine(Boundary, "form-data", &File1, NULL) + "Content-Type: multipart/Alternative; boundary=" +
                 m_alternativeBoundary.GetText() + "\r\n\r\n";
        RenditionBoundary = m_alternativeBoundary.GetText();
        m_suffix = std::string("\r\n--") + RenditionBoundary + "--" + m_suffix;
    }
    std::string Previous;
    for (DWORD r = 0; r < renditionCount; r++) {
        if (!BuildRenditionPart(RenditionBoundary, m_renditions[r], Previous, r > 0))
            return LVOSTR_E_SYSRES;
        // Hands this rendition's closing line to the next one; after the loop it holds the last
        // rendition's, which goes into the suffix.
        Previous = m_renditions[r].Trailer;
    }
    if (!Previous.empty())
        m_suffix = Previous + m_suffix;
    m_suffixLength = m_suffix.size();
    // Releases the fields and content file lists, already copied or written into the texts. The
    // other records are not touched.
    if (records[0].Filled)
        CompoundUploadInfo::Free(&records[0], FALSE);
    return 0;
}

BOOL CHttpClientUploadCompound::BuildRenditionPart(const char* boundary, RenditionItem& rendition,
                                                   const std::string& previousTrailer, BOOL separator)
{
    std::string& Out = rendition.PartHeader;
    Out += previousTrailer;
    // Ends the previous file's bytes or closing line, so that the boundary starts on a line of its
    // own. The first rendition follows header text and needs no break.
    if (separator)
        Out += "\r\n";
    std::string File1 = "file1", MainName = Wide_ToNarrow(rendition.FileName.c_str(), CP_ACP);
    if (rendition.ContentFileCount == 0) {
        Out += DispositionLine(boundary, "form-data", &File1, &MainName);
        Out += ContentHeaders(rendition.ContentType.c_str(), FALSE, IsCompressedCopy(rendition.FilePath.c_str()));
        return TRUE;
    }
    AString Nested;
    if (!MakeBoundaryText(Nested))
        return FALSE;
    // Has no line end of its own, because whatever follows, the separator or the suffix, begins
    // with one.
    rendition.Trailer = std::string("\r\n--") + Nested.GetText() + "--";
    // The form part names no file here: its content is the nested multipart, and the main file's
    // name goes on the inline part inside it.
    Out += DispositionLine(boundary, "form-data", &File1, NULL) + "Content-Type: multipart/mixed; boundary=" +
           Nested.GetText() + "\r\n\r\n";
    Out += DispositionLine(Nested.GetText(), "inline", NULL, &MainName);
    Out += ContentHeaders(rendition.ContentType.c_str(), FALSE, IsCompressedCopy(rendition.FilePath.c_str()));
    for (int k = 0; k < rendition.ContentFileCount; k++) {
        std::string Name = Wide_ToNarrow(rendition.ContentFileNames[k].c_str(), CP_ACP);
        // The leading line break ends the bytes of the file sent before it. Headers are added in
        // file order, so index k fits both this list and the paths.
        rendition.ContentFileHeaders.push_back(
            "\r\n" + DispositionLine(Nested.GetText(), "attachment", NULL, &Name) +
            ContentHeaders(rendition.ContentFileContentTypes[k].c_str(), FALSE,
                           IsCompressedCopy(rendition.ContentFilePaths[k].c_str())));
    }
    return TRUE;
}

// For a main file this text also carries the previous rendition's closing line and, for the first
// rendition, the form fields.
const std::string& CHttpClientUploadCompound::FileHeader(const RenditionItem& rendition, int index) const
{
    return index < 0 ? rendition.PartHeader : rendition.ContentFileHeaders[index];
}

BOOL CHttpClientUploadCompound::BuildHeader()
{
    CloseFile();
    // The sum starts from zero each time, so building the header again does not count the files
    // twice.
    m_partsTotal = 0;
    GatewayLog& Log = GatewayApp.Log();
    for (size_t r = 0; r < m_renditions.size(); r++) {
        // Rendition 0 starts at its first content file, because its main file and header enter the
        // total separately. With one content file in rendition 0 and none in rendition 1, the loop
        // measures (0, 0) and (1, -1).
        for (int j = r == 0 ? 0 : -1; j < m_renditions[r].ContentFileCount; j++) {
            if (!OpenContentFile((int)r, j)) {
                Log.Printf("Could not open a content element file.");
                return FALSE;
            }
            m_partsTotal += FileHeader(m_renditions[r], j).size() + m_fileSize;
            CloseFile();
        }
    }
    // Opening the first main file again also puts its size back into m_fileSize, which the sum
    // below relies on.
    if (!SetRequestBodyText(m_renditions[0].PartHeader, &m_formPartLength) || !OpenContentFile(0, -1))
        return FALSE;
    m_currentRendition = 0;
    // For example, a main file of 1000 bytes, a suffix of 50, a first header of 400 and one
    // content file of 500 with a header of 200 give 1000 + 50 + 400 + 700 = 2150.
    m_bodySize = m_fileSize + m_suffixLength + m_formPartLength + m_partsTotal;
    return WriteHeaderStart("multipart/form-data", m_bodySize) && FinishHeader(m_bodySize);
}

// Returns 0 on every path, so that OpenContentFile can record the error and leave in one
// statement.
int CHttpClientUploadCompound::RefuseIndex(const char* line)
{
    GatewayApp.Log().Printf("%s", line);
    SetKind(HttpKind_Transfer, LVOSTR_E_BADPARAM);
    return 0;
}

int CHttpClientUploadCompound::OpenContentFile(int rendition, int index)
{
    GatewayLog& Log = GatewayApp.Log();
    int Count = (int)m_renditions.size();
    Log.Printf("Checking parameters: rendition index %d (%d renditions total)", rendition, Count);
    // Must come before the vector is indexed below, which makes no range check of its own.
    if (rendition < 0 || rendition >= Count)
        return RefuseIndex("Invalid rendition index.");
    const RenditionItem& Rendition = m_renditions[rendition];
    Log.Printf("Checking parameters: content file index: %d (%d content files total)", index,
               Rendition.ContentFileCount);
    if (index >= 0 && Rendition.ContentFilePaths.empty())
        return RefuseIndex("Invalid content file index.");
    // With two content files the values -1, 0 and 1 pass, while -2 and 2 are refused.
    if (index < -1 || index >= Rendition.ContentFileCount)
        return RefuseIndex("Invalid rendition index.");
    const std::u16string& Path = index < 0 ? Rendition.FilePath : Rendition.ContentFilePaths[index];
    Log.PrintfW(u"Opening file: %s", Path.c_str());
    if (!m_filePath.Assign(Path.c_str())) {
        SetKind(HttpKind_OpenFile, ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return OpenFile();
}

int CHttpClientUploadCompound::CompressRenditionFile(int index, int rendition)
{
    RenditionItem& Item = m_renditions[rendition];
    std::u16string& Path = index < 0 ? Item.FilePath : Item.ContentFilePaths[index];
    WString Packed;
    int Status = CompressInto(WString(Path.c_str()), Packed);
    // Path refers to the stored text, so from here on measuring, headers and sending all use the
    // packed copy. FileName is kept apart, so the announced name does not change.
    if (Status == 0)
        Path = Packed.GetText();
    return Status;
}

void CHttpClientUploadCompound::SendNextPart()
{
    GatewayLog& Log = GatewayApp.Log();
    DWORD Count = (DWORD)m_renditions.size();
    if (m_currentRendition >= Count) {
        FailPosition((int)m_currentRendition, (int)Count);
        return;
    }
    RenditionItem* Rendition = &m_renditions[m_currentRendition];
    // Moves on from the file just sent; the first call takes the first rendition from its main
    // file, -1, to 0.
    Rendition->CurrentFile++;
    // Has to be tested before the move to the next rendition, which would otherwise run past the
    // end of the list. With one content file in rendition 0 and none in rendition 1, the calls
    // open (0, 0), then (1, -1), and the third ends up here.
    if (m_currentRendition == Count - 1 && Rendition->CurrentFile == Rendition->ContentFileCount) {
        Log.Printf("Uploading of renditions/content files complete.");
        PostStep(HttpStep_Part3);
        return;
    }
    Log.Printf("Prepare for next content file...");
    if (Rendition->CurrentFile >= Rendition->ContentFileCount) {
        Rendition = &m_renditions[++m_currentRendition];
        // A new rendition begins with its main file, whose header also closes the rendition before
        // it.
        Rendition->CurrentFile = -1;
    }
    if (!OpenContentFile((int)m_currentRendition, Rendition->CurrentFile)) {
        PostStep(HttpStep_Fail);
        return;
    }
    Log.Printf("Setting entitybody for rendition/content file...");
    ULONGLONG Length = 0;
    if (!SetRequestBodyText(FileHeader(*Rendition, Rendition->CurrentFile), &Length)) {
        FailStep(HttpKind_OutOfMemory, 8);
        return;
    }
    if (GatewayApp.Options().IsOn(HttpOption_Dump))
        HttpDump_AppendRequestBody(m_dump);
    Log.Printf("Sending file's content data...");
    int Result = SendBody(TRUE, m_fileSize + m_suffixLength);
    // For these two results the method leaves at once, touching no member and posting no step.
    if (Result == E_POINTER || Result == HttpSend_ClientGone)
        return;
    if (Result != 0) {
        // A send that failed because of a cancel is reported as a cancel and not as an error.
        PostStep(m_cancel != 0 ? HttpStep_Cancel : HttpStep_Fail);
        return;
    }
    // Counts the header's bytes only after they have gone out.
    m_uploadSent += Length;
    Log.Printf("File header send completed. Sending file content...");
    PostStep(HttpStep_Part1);
}

// Takes the upload back to the first main file, since the body has to be sent from its beginning
// again. The position is reset in each rendition as well as in the client, and no reconnect is
// started when the file cannot be opened.
void CHttpClientUploadCompound::ReconnectForAuth()
{
    CloseFile();
    if (!OpenContentFile(0, -1)) {
        PostStep(HttpStep_Fail);
        return;
    }
    for (RenditionItem& Rendition : m_renditions)
        Rendition.CurrentFile = -1;
    m_currentRendition = 0;
    CHttpClient::ReconnectForAuth();
}

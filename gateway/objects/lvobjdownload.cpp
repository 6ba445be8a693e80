// Content downloads: the file downloader's target file and URLs, the
// handle check of its answer, the check-out's URL, and the byte-range
// downloader with its multipart/x-byteranges reader.
#include "gateway/objects/lvobjdownload.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <new>

namespace {

constexpr int ReplyHandleMismatch = 20004;
constexpr int HttpPartialContent = 206;
const WCHAR* const Representations[] = {u"html", u"pdf", u"thumb"};

void ShowDialogText(RequestStatusDialog* dialog, UINT id)
{
    if (dialog == NULL)
        return;
    WString Text;
    Text.LoadModuleResourceText(id);
    dialog->ShowText(Text.GetText());
}

// The whole received content replaced by bytes: the settings' file
// written anew, or the memory stream.
HRESULT ReplaceReceived(CServerResponse* response, const std::string& bytes)
{
    CHttpContentData* Body = response->EnsureBody();
    // Both storage forms go through the response's body object; without one there is nothing to
    // replace.
    if (Body == NULL)
        return E_UNEXPECTED;
    if (Body->GetMedium() == STGMEDIUM_FILE) {
        // The file is written anew through a stream of its own, once the
        // body's writer has let it go.
        Body->Close();
        LvComPtr<IStream> File;
        HRESULT Hr = Body->GetStream(File.Put());
        if (FAILED(Hr))
            return Hr;
        Hr = Body->ReplaceContent(File.Get(), bytes.data(), (DWORD)bytes.size());
        return Hr;
    }
    IStream* Stream = Body->GetStreamPointer();
    return Stream != NULL ? Body->ReplaceContent(Stream, bytes.data(), (DWORD)bytes.size()) : E_UNEXPECTED;
}

}  // namespace

// Start 0 and end 499 give "bytes=0-499"; start 500 and end -1 give "bytes=500-", the rest from
// byte 500; start -1 and end 200 give "bytes=-200", the last 200 bytes. Two full 32-bit numbers
// still fit the buffer.
std::string RangeHeaderLine(LONG start, LONG end)
{
    char Line[64];
    if (end == -1)
        snprintf(Line, sizeof Line, "Range: bytes=%u-", (unsigned)start);
    else if (start == -1)
        snprintf(Line, sizeof Line, "Range: bytes=-%u", (unsigned)end);
    else
        snprintf(Line, sizeof Line, "Range: bytes=%u-%u", (unsigned)start, (unsigned)end);
    return Line;
}

std::string MultipartBoundary(const std::string& contentType)
{
    size_t At = contentType.find("boundary=");
    if (At == std::string::npos)
        return "";
    // Nine is the length of "boundary=".
    At += 9;
    // A semicolon ends the value first; a space and then a tab are tried only when the one before
    // is not found. "multipart/x-byteranges; boundary=abc; x=1" gives "abc".
    size_t End = contentType.find(';', At);
    if (End == std::string::npos)
        End = contentType.find(' ', At);
    if (End == std::string::npos)
        End = contentType.find('\t', At);
    return contentType.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

void MultipartFirstPart(const std::string& content, const std::string& boundary, std::string& headers,
                        std::string& body)
{
    headers.clear();
    body.clear();
    std::string Delimiter = "--" + boundary;
    size_t HeaderStart = std::string::npos, HeaderEnd = std::string::npos, BodyStart = std::string::npos;
    // Looks for the first delimiter that is followed by a blank line. In "--b\r\nH:
    // 1\r\n\r\nXY\r\n--b--" with boundary "b", the headers start at 5, the blank line is at 9 and
    // the body starts at 13.
    for (size_t From = 0, At; (At = content.find(Delimiter, From)) != std::string::npos;) {
        size_t Head = At + Delimiter.size();
        // The line break after the delimiter may be CR LF or a lone LF; neither belongs to the
        // headers.
        if (Head < content.size() && content[Head] == '\r')
            Head++;
        if (Head < content.size() && content[Head] == '\n')
            Head++;
        HeaderStart = Head;
        // CR LF pairs are tried before bare line feeds, and the body start skips the four or two
        // characters of the blank line.
        size_t Blank = content.find("\r\n\r\n", Head);
        if (Blank != std::string::npos) {
            HeaderEnd = Blank;
            BodyStart = Blank + 4;
            break;
        }
        Blank = content.find("\n\n", Head);
        if (Blank != std::string::npos) {
            HeaderEnd = Blank;
            BodyStart = Blank + 2;
            break;
        }
        From = Head;
    }
    // With no blank line the headers are whatever follows the last delimiter, and the body stays
    // empty.
    if (BodyStart == std::string::npos) {
        if (HeaderStart != std::string::npos)
            headers = content.substr(HeaderStart);
        return;
    }
    headers = content.substr(HeaderStart, HeaderEnd - HeaderStart);
    // The closing delimiter must lie at or after the body start. Otherwise the body stays empty
    // although the headers are returned, so a cut-off answer yields no partial data.
    size_t Closing = content.rfind("\n--" + boundary + "--");
    if (Closing == std::string::npos || Closing < BodyStart)
        return;
    // The line break before the delimiter is not content. In the example above the line feed is at
    // 16 with a CR at 15, so the body is the two characters from 13, "XY". The comparison with
    // BodyStart keeps the CR test from reaching back into the blank line.
    size_t End = Closing > BodyStart && content[Closing - 1] == '\r' ? Closing - 1 : Closing;
    body = content.substr(BodyStart, End - BodyStart);
}

BOOL HeaderBlockValue(const std::string& block, const std::string& name, std::string& out)
{
    // "Content-Type" is tried as given, then as "Content-type", then as "content-type"; other
    // mixtures of case are not found.
    std::string Capitalised = name, Lower = Ansi_Lower(name);
    for (size_t i = 1; i < Capitalised.size(); i++)
        Capitalised[i] = Lower[i];
    for (const std::string& Spelling : {name, Capitalised, Lower}) {
        size_t At = block.find(Spelling + ":");
        if (At == std::string::npos)
            continue;
        size_t Start = At + Spelling.size() + 1;
        size_t End = block.find('\r', Start);
        // A bare line feed counts as the end only when no CR follows; a last line without either
        // runs to the end of the block.
        if (End == std::string::npos)
            End = block.find('\n', Start);
        out = block.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        size_t First = out.find_first_not_of(" \t");
        size_t Last = out.find_last_not_of(" \t");
        // A header holding only blanks gives an empty value and still counts as found.
        out = First == std::string::npos ? "" : out.substr(First, Last - First + 1);
        return TRUE;
    }
    return FALSE;
}

CLvObjFileDownloader::CLvObjFileDownloader(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_DOWNLOAD;
    progressTextId = 2458;
}

HRESULT CLvObjFileDownloader::SetTarget(const WCHAR* text, LONG size)
{
    // Used only by CheckDriveRoom, where 0 and -1 mean that there is no size to check.
    expectedSize = size;
    return SetTargetText(text);
}

int CLvObjFileDownloader::ClearTargetFile()
{
    const WCHAR* Path = WString_Text(settings->ResultFile);
    DWORD Attributes = GetFileAttributesW(Path);
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return LVOSTR_SUCCESS;
    // Windows refuses to delete a read-only file, so the attribute goes first.
    if (Attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(Path, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(Path))
        return LVOSTR_SUCCESS;
    // Read at once, before another system call can replace it.
    DWORD Error = GetLastError();
    // After a denied delete, resetting the attributes is enough for success, so success does not
    // promise that the path is free.
    if (Error == ERROR_ACCESS_DENIED && SetFileAttributesW(Path, FILE_ATTRIBUTE_NORMAL))
        return LVOSTR_SUCCESS;
    if (settings->NoErrorDialog == 0) {
        settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
        WString Text;
        Text.FormatResource(2408, Path, (int)Error);
        MessageBoxW(NULL, Text.GetText(), NULL, MB_OK | MB_ICONERROR);
    }
    return LVOSTR_E_CREATEFILE;
}

int CLvObjFileDownloader::CheckDriveRoom()
{
    const WCHAR* Path = WString_Text(settings->ResultFile);
    // Only drive A: is checked, in either case of the letter; any other path passes.
    if (expectedSize == 0 || expectedSize == -1 || _wcsnicmp(Path, u"A:", 2) != 0)
        return LVOSTR_SUCCESS;
    // The product in 64 bits: a volume with more than 4 GB free must not
    // wrap around to a small number.
    DWORD SectorsPerCluster = 0, BytesPerSector = 0, FreeClusters = 0, TotalClusters = 0;
    // Stays 0 when the query fails, which then counts as no room.
    ULONGLONG Free = 0;
    if (GetDiskFreeSpaceW(u"A:\\", &SectorsPerCluster, &BytesPerSector, &FreeClusters, &TotalClusters))
        Free = (ULONGLONG)SectorsPerCluster * BytesPerSector * FreeClusters;
    // One sector per cluster, 512 bytes per sector and 2000 free clusters give 1,024,000 bytes, so
    // a file of 1,100,000 is refused. The cast through ULONG keeps a size above 2 GB, negative as
    // a LONG, from becoming a huge 64-bit number.
    if (Free >= (ULONGLONG)(ULONG)expectedSize)
        return LVOSTR_SUCCESS;
    if (settings->NoErrorDialog == 0) {
        settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
        WString Text;
        Text.LoadModuleResourceText(2695);
        MessageBoxW(NULL, Text.GetText(), NULL, MB_OK | MB_ICONWARNING | MB_TOPMOST);
    }
    return LVOSTR_E_CREATEFILE;
}

int CLvObjFileDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    // The file is dealt with before a client exists, so a refusal here has nothing to undo.
    if (settings->GetResultStorageMedium() == STGMEDIUM_FILE) {
        int Cleared = ClearTargetFile();
        if (Cleared == LVOSTR_SUCCESS)
            Cleared = CheckDriveRoom();
        if (Cleared != LVOSTR_SUCCESS)
            return Cleared;
    }
    SetTargetHandle(type, number, flags);
    // The same low bits are a representation's number or a version, depending on the
    // representation flag, which is therefore tested first. The rendition flag counts only when
    // they are 0.
    int Version = (int)(flags & Download_VersionMask);
    if (flags & Download_Representation) {
        // The parameter hides the member, hence this->. FinishDownload reads the member, so a
        // representation is accepted without comparing handles.
        this->flags &= ~Download_CheckHandle;
    } else if (Version != 0) {
        WString Text;
        Text.FormatResource(2431, targetText != NULL ? targetText : u"", Version);
        if (FAILED(SetTargetText(Text.GetText())))
            return LVOSTR_E_SYSRES;
    } else if (flags & Download_Rendition) {
        // This is also the type FinishDownload expects in the reply's handle.
        targetType = ItemClassRendition;
    }
    httpClient = new (std::nothrow) CHttpClientGet(this);
    if (httpClient == NULL)
        return LVOSTR_E_SYSRES;
    WString Url;
    if (PrepareHttpClient(httpClient) != 0) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    // A virtual call: the check-out puts its own URL here and inherits the rest of the sequence.
    if (!BuildUrl(baseUrl, Url)) {
        DeleteHttpClient();
        return LVOSTR_E_BADPARAM;
    }
    return SendRequest(Url.GetText());
}

BOOL CLvObjFileDownloader::BuildUrl(const WCHAR* baseUrl, WString& out)
{
    DWORD Low = flags & Download_VersionMask;
    HRESULT Hr;
    if (flags & Download_Representation) {
        // Number 2 picks index 1, "pdf". Without the test, 0 or a number above 3 would index
        // outside the table.
        if (Low < 1 || Low > 3)
            return FALSE;
        Hr = BuildCommandUrlWithName(out, u"GetRepr", baseUrl, Representations[Low - 1]);
    } else if (Low != 0) {
        WString Number;
        Number.Format(u"%u", (unsigned)Low);
        Hr = BuildCommandUrlWithName(out, u"GetVersion", baseUrl, Number.GetText());
    } else {
        Hr = BuildCommandUrl(out, u"Get", baseUrl, TRUE);
    }
    return SUCCEEDED(Hr);
}

void CLvObjFileDownloader::FinishDownload(int kind, int code, BOOL checkHandle)
{
    CServerResponse* Response = httpClient != NULL ? httpClient->GetResponse() : NULL;
    if (kind == HttpKind_Success && Response != NULL) {
        ShowDialogText(statusDialog, 2409);
        CHttpContentData* Body = Response->EnsureBody();
        receivedLength = Body != NULL ? Body->GetSize() : 0;
        // Both the caller and the flag must ask for the check; otherwise the requested handle is
        // reported as the result.
        if (checkHandle && (flags & Download_CheckHandle)) {
            if (Response->CheckReplyHandle(targetType, targetNumber) != LVOSTR_SUCCESS) {
                // Changing kind here also sends the download through the clean-up below.
                kind = RequestKind_ServerTransaction;
                code = ReplyHandleMismatch;
            } else {
                int Type = targetType;
                int Number = targetNumber;
                Response->TakeReplyHandle(&Type, &Number);
                resultType = Type;
                resultNumber = Number;
            }
        } else {
            resultType = targetType;
            resultNumber = targetNumber;
        }
    }
    // Tested anew rather than as an else, since the handle check above may have turned success
    // into failure.
    if (kind != HttpKind_Success && Response != NULL) {
        // A failed download leaves no partial file behind.
        CHttpContentData* Body = Response->EnsureBody();
        if (Body != NULL && Body->GetMedium() == STGMEDIUM_FILE) {
            // The cast relies on the file medium being used by the file-backed body class alone.
            auto* File = static_cast<CHttpContentDataFile*>(Body);
            // The body must let go of its file first, or the open handle could block the delete.
            Body->Close();
            DeleteFileW(File->GetPath());
        }
    }
    CLvObject::OnComplete(kind, code);
}

void CLvObjFileDownloader::OnComplete(int kind, int code) { FinishDownload(kind, code, TRUE); }

void CLvObjFileDownloader::FormatErrorText(int kind, int code, WString& text)
{
    // Only a server failure with no result number gets this text; one with a number falls to the
    // base.
    if (kind == RequestKind_ServerTransaction && resultNumber == 0)
        text.LoadModuleResourceText(2694);
    else
        CLvObject::FormatErrorText(kind, code, text);
}

CLvObjCheckOut::CLvObjCheckOut(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjFileDownloader(accessData, owner, settings)
{
    commandId = CMDID_CHECKOUT;
}

BOOL CLvObjCheckOut::BuildUrl(const WCHAR* baseUrl, WString& out)
{
    // A check-out cannot name a version: any low bits make this fail, and Execute then returns
    // LVOSTR_E_BADPARAM.
    return (flags & Download_VersionMask) == 0 && SUCCEEDED(BuildCommandUrl(out, u"CheckOut", baseUrl, TRUE));
}

CLvObjFileRangeDownloader::CLvObjFileRangeDownloader(CLVAccessData* accessData, CAdviseSink* owner,
                                                     CGatewaySettings* settings, const WCHAR* accept)
    : CLvObjFileDownloader(accessData, owner, settings)
{
    // NULL is stored as empty, and Execute then leaves the client's own Accept value in place.
    acceptText.Assign(accept != NULL ? accept : u"");
}

int CLvObjFileRangeDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    // Unlike the base's Execute, nothing is done here about an existing result file or the room on
    // the drive.
    SetTargetHandle(type, number, flags);
    auto* Client = new (std::nothrow) CHttpClientGetRange(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    httpClient = Client;
    if (!acceptText.IsEmpty())
        Client->Accept.AssignWide(acceptText.GetText());
    Client->HeaderText.AssignAnsi(RangeHeaderLine(rangeStart, rangeEnd).c_str());
    if (PrepareHttpClient(Client) != 0) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    WString Base;
    Base.Assign(baseUrl != NULL ? baseUrl : u"");
    // The base is cut at the CGI path: "host/lvcgi/lv.py/" becomes "host", and document 12 is then
    // fetched from "host/lvweb/Get/Document-12". A base without that path is used whole.
    int Cgi = Base.Find(u"/lvcgi/lv.py");
    if (Cgi >= 0)
        Base.Truncate(Cgi);
    LVXITEM_NumericHandleOfCustomClass Handle(type, (DWORD)number);
    const WCHAR* Class = Handle.GetClassName();
    WString Url;
    // A type without a class name is requested as "Document".
    Url.Format(u"%s/lvweb/Get/%s-%d", WString_Text(Base), Class != NULL && *Class != 0 ? Class : u"Document", number);
    return SendRequest(Url.GetText());
}

void CLvObjFileRangeDownloader::OnComplete(int kind, int code)
{
    CServerResponse* Response = httpClient != NULL ? httpClient->GetResponse() : NULL;
    CHttpMessageHeaderBuffer* Answer = Response != NULL ? Response->EnsureContentData() : NULL;
    // A server may ignore the range and send the whole content with another status; that answer,
    // like any failure, takes the ordinary path with its handle check.
    if (kind != HttpKind_Success || Answer == NULL || Answer->Status != HttpPartialContent) {
        FinishDownload(kind, code, TRUE);
        return;
    }
    CHttpContentData* Body = Response->EnsureBody();
    receivedLength = Body != NULL ? Body->GetSize() : 0;
    resultType = targetType;
    resultNumber = targetNumber;
    if (Answer->ContentType.find("multipart/x-byteranges") != std::string::npos) {
        std::string Content, Headers, Part;
        // The whole multipart body is read into memory, because the wrapped part has to be cut out
        // of it.
        if (!Response->BodyBytes(Content)) {
            // Passing a failure kind makes FinishDownload delete a file that still holds the
            // multipart wrapping.
            FinishDownload(RequestKind_ServerTransaction, ReplyHandleMismatch, FALSE);
            return;
        }
        MultipartFirstPart(Content, MultipartBoundary(Answer->ContentType), Headers, Part);
        std::string Type, Range;
        BOOL HasType = HeaderBlockValue(Headers, "Content-Type", Type);
        BOOL HasRange = HeaderBlockValue(Headers, "Content-Range", Range);
        // From here the received content is the bare part. Its type and range stood only in the
        // wrapping, so they were read out first.
        if (FAILED(ReplaceReceived(Response, Part))) {
            FinishDownload(RequestKind_ServerTransaction, ReplyHandleMismatch, FALSE);
            return;
        }
        // Replaces the length taken above, which counted the delimiters and part headers too.
        receivedLength = Part.size();
        Response->SetContentRange((LONG)Part.size(), HasRange ? Range.c_str() : NULL, HasType ? Type.c_str() : NULL);
    } else {
        // A single range arrives unwrapped: the body is already the wanted bytes, and the range
        // stands in the response's own header.
        std::string Range;
        if (Answer->GetValue("Content-Range", Range) == S_OK)
            Response->SetContentRange(-1, Range.c_str(), NULL);
    }
    // Goes straight to the base, since a partial answer is not checked against the reply handle.
    CLvObject::OnComplete(kind, code);
}

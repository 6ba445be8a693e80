/*
 * Writes HTTP exchanges to dump files, one for the request and one for the reply.
 * HttpDump_MakeFileName builds the path, the writers join header text and body bytes,
 * GatewaySecret_Mask runs over the result and PutDumpFile stores it. HttpDump_WriteRequest records
 * its path in DumpPath; the two append functions depend on that and do nothing while it is empty.
 * Failures end quietly, because the writing functions return nothing to the caller.
 */
#include "gateway/http/httpdump.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/secretmask.h"
#include "support/comptr.h"

#include <cstring>

namespace {

constexpr DWORD RequestContentOption = 0x2000;
constexpr DWORD ResponseContentOption = 0x4000;
constexpr ULONGLONG BodyLimit = 2147418112;
constexpr size_t PartLimit = 39;

std::u16string Wide(const std::string& text)
{
    std::u16string Out;
    // Reading the byte as unsigned keeps 0xE9 at 0x00E9; a signed char would be extended to
    // 0xFFE9.
    for (unsigned char c : text)
        Out += (char16_t)c;
    return Out;
}

std::string SafePart(const std::string& text)
{
    std::u16string Part = Wide(text.substr(0, PartLimit));
    GatewayName_MakeSafe((WCHAR*)&Part[0]);
    return std::string(Part.begin(), Part.end());
}

// The body's bytes, at most the copy limit.
std::string BodyBytes(CHttpContentData* body)
{
    std::string Bytes;
    LvComPtr<IStream> Stream;
    if (body == NULL || FAILED(body->CloneStream(Stream.Put())))
        return Bytes;
    Stream_ReadAll(Stream.Get(), Bytes, BodyLimit);
    return Bytes;
}

std::string HeaderText(CHttpMessageHeader* header)
{
    // GetTextA hands over a new[] array, so the text is copied and the array released with
    // delete[].
    char* Text = NULL;
    if (header == NULL || FAILED(header->GetTextA(&Text)))
        return std::string();
    std::string Out = Text;
    delete[] Text;
    return Out;
}

// A new file (or, with append, the existing one) with the masked bytes.
void PutDumpFile(const std::u16string& path, const std::string& bytes, BOOL append)
{
    // GatewayFile_Append adds to what is there, so a new dump first removes an old file of the
    // same name. An append is dropped when the file is missing, so later data does not start a
    // dump without its request head.
    if (!append)
        DeleteFileW(path.c_str());
    else if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    GatewayFile_Append(path.c_str(), bytes);
}

std::string ContentLine(size_t length) { return "<<<CONTENT DATA " + std::to_string(length) + " BYTES>>>\r\n"; }

}  // namespace

int HttpDump_MakeFileName(const HttpDumpRequest& request, const char* kind, std::u16string& out)
{
    WCHAR Folder[MAX_PATH];
    if (!GatewayApp.Log().GetLogFolder(Folder, MAX_PATH))
        return 0;
    std::u16string Path = Folder;
    if (Path.empty() || Path.back() != u'\\')
        Path += u'\\';
    Path += u"HttpDump";
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    if ((Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY)) &&
        !CreateDirectoryW(Path.c_str(), NULL))
        return 0;
    std::string Host, Rest = request.Path;
    size_t Scheme = request.Path.find("://");
    if (!request.Proxy.empty() && Scheme != std::string::npos) {
        size_t Start = Scheme + 3;
        size_t End = request.Path.find_first_of(":/", Start);
        Host = request.Path.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        Rest = End == std::string::npos ? std::string() : request.Path.substr(End + 1);
    }
    // Serves requests without a proxy, and also absolute URLs whose host part is empty.
    if (Host.empty()) {
        Host = request.Host;
        Rest = request.Path;
    }
    std::string Command = Rest;
    for (const char* Mark : {"lvcgi/lv.py/", "lvweb/"}) {
        size_t At = Rest.find(Mark);
        if (At != std::string::npos) {
            Command = Rest.substr(At + strlen(Mark));
            break;
        }
    }
    char Tick[16];
    snprintf(Tick, sizeof Tick, "_%X.log", GetTickCount());
    out = Path + u"\\" + Wide(SafePart(Host)) + u"[" + Wide(SafePart(Command)) + u"]" + Wide(kind) + Wide(Tick);
    return 1;
}

void HttpDump_WriteRequest(HttpDumpRequest& request, BOOL hideBody)
{
    std::u16string Path;
    if (!HttpDump_MakeFileName(request, "REQ", Path))
        return;
    request.DumpPath = Path;
    std::string Text = HeaderText(request.Header);
    if (hideBody)
        Text += "[content-data intentionally hidden]\r\n";
    else if (request.Body != NULL)
        Text += BodyBytes(request.Body);
    PutDumpFile(Path, GatewaySecret_Mask(Text), FALSE);
}

void HttpDump_AppendData(const void* data, HttpDumpRequest& request, DWORD length, BOOL protocolText)
{
    if (request.DumpPath.empty())
        return;
    std::string Bytes;
    // Protocol text is written masked whatever the option says; the option matters only for
    // content.
    if (!protocolText && !GatewayApp.Options().IsOn(RequestContentOption))
        Bytes = ContentLine(length);
    else
        Bytes = GatewaySecret_Mask(std::string((const char*)data, length));
    PutDumpFile(request.DumpPath, Bytes, TRUE);
}

void HttpDump_AppendRequestBody(HttpDumpRequest& request)
{
    if (!request.DumpPath.empty())
        PutDumpFile(request.DumpPath, GatewaySecret_Mask(BodyBytes(request.Body)), TRUE);
}

void HttpDump_WriteResponse(const HttpDumpRequest& request, CHttpMessageHeader* header, CHttpContentData* body)
{
    std::u16string Path;
    if (!HttpDump_MakeFileName(request, "RSP", Path))
        return;
    std::string Text = HeaderText(header);
    if (body != NULL) {
        // GetBodyKind is non-zero for text-like bodies, which are written without the option. When
        // there is no header, the option alone decides.
        if (GatewayApp.Options().IsOn(ResponseContentOption) || (header != NULL && header->GetBodyKind()))
            Text += BodyBytes(body);
        else
            Text += ContentLine((size_t)body->GetSize());
    }
    PutDumpFile(Path, GatewaySecret_Mask(Text), FALSE);
}

// HTTP dump files. The name is built as one narrow text and made a valid
// file name as a whole; only then does its ninth character become the
// separator of the HttpDump subfolder.
#include "propfinddump.h"

#include "fshelp.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "tracedump.h"

namespace {

constexpr char NamePrefix[] = "HttpDump_QNV_";
// Index, counted from 0, of the "_" after "HttpDump" in NamePrefix (H is 0, p is 7). A prefix
// whose first word has another length needs another value here, or the path is split in the wrong
// place.
constexpr ULONG SubfolderSeparator = 8;
constexpr ULONG TimeTextMax = 80;
// Both header sets pass through PlvHttpDump_WriteHeaders, so this one list covers request and
// reply. A new field that carries credentials must be added here, or its value is written as it
// stands.
const PCSTR MaskedFields[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};

// A short write counts as a failure, and an empty text succeeds without touching the file.
BOOLEAN Write(HANDLE File, PCSTR Text, ULONG Length)
{
    ULONG Written = 0;
    return Length == 0 || (Filesys_Write(File, Text, Length, &Written) && Written == Length);
}

BOOLEAN WriteText(HANDLE File, PCSTR Text) { return Write(File, Text, Str_Length(Text)); }

// A text without a buffer counts as written, so a missing first line or value does not end the
// dump. The length comes from the string, not from a terminating NUL.
BOOLEAN WriteCounted(HANDLE File, const AString& Text) { return Text.Buffer == NULL || Write(File, Text.Buffer, Text.Length); }

// A config line: the text and CR LF, or "(na)" for an empty one.
BOOLEAN WriteLine(HANDLE File, const AString& Text)
{
    // The conditional binds weaker than &&, so the text and its line end together form the second
    // branch.
    return Text.Length == 0 ? WriteText(File, "(na)\r\n") : WriteCounted(File, Text) && WriteText(File, "\r\n");
}

BOOLEAN IsMasked(const AString& Name)
{
    for (PCSTR Field : MaskedFields)
        if (AnsiStr_EqualStr((PCANSI_STRING)&Name, Field, TRUE))
            return TRUE;
    return FALSE;
}

// A body held in memory, with the secrets of the trace log masked.
BOOLEAN WriteBody(HANDLE File, HttpBody* Body)
{
    // A body that went to a sink or holds no data is left out and reported as success; only
    // masking or writing can fail.
    if (Body == NULL || Body->Stream == NULL || Body->Stream->FileSink != NULL || Body->Stream->PrefetchSink != NULL ||
        Body->Stream->Buffer.Data == NULL)
        return TRUE;
    PCSTR Data = (PCSTR)Body->Stream->Buffer.Data;
    ULONG Length = Body->Stream->Buffer.Used;
    PCHAR Masked = NULL;
    ULONG MaskedLength = 0;
    // When masking fails nothing of the body is written, so unmasked bytes do not reach the file
    // by that path.
    if (!Log_MaskSecrets(Data, Length, &Masked, &MaskedLength))
        return FALSE;
    BOOLEAN Done = Masked != NULL ? Write(File, Masked, MaskedLength) : Write(File, Data, Length);
    Pool_Free(Masked);
    return Done;
}

void LocalNow(TIME_FIELDS* Fields)
{
    LARGE_INTEGER System, Local;
    KeQuerySystemTime(&System);
    ExSystemTimeToLocalTime(&System, &Local);
    RtlTimeToTimeFields(&Local, Fields);
}

}

// Path and TimeText may be partly filled when this returns FALSE; the caller frees both either
// way.
BOOLEAN PlvHttpDump_OpenFile(HttpExchange* Exchange, UString* Path, AString* TimeText)
{
    TIME_FIELDS Now;
    // The clock is read once, so the time text and the stamp in the file name agree.
    LocalNow(&Now);
    if (!AString_Printf(TimeText, TimeTextMax, "%04d/%02d/%02d-%02d:%02d:%02d-%03d", Now.Year, Now.Month, Now.Day,
                        Now.Hour, Now.Minute, Now.Second, Now.Milliseconds))
        return FALSE;
    HttpRequestHeaderSet* Set = Exchange->Request != NULL ? Exchange->Request->Headers : NULL;
    AString Name{};
    CHAR Stamp[32];
    RtlStringCbPrintfA(Stamp, sizeof Stamp, "[%02d%02d-%02d%03d].log", Now.Hour, Now.Minute, Now.Second,
                       Now.Milliseconds);
    // Missing parts are left out: without Config and headers, at 14:05:09.123, the name is
    // "HttpDump_QNV__[1405-09123].log".
    BOOLEAN Ok = AString_Assign(&Name, NamePrefix, -1) &&
                 (Exchange->Config == NULL || AString_AppendAString(&Name, (PCANSI_STRING)&Exchange->Config->Server.Host)) &&
                 AString_Append(&Name, "_", 1) && (Set == NULL || AString_AppendAString(&Name, (PCANSI_STRING)&Set->Command)) &&
                 AString_Append(&Name, Stamp, -1);
    if (Ok) {
        // Blanks stay; the name is one component of the log folder.
        Str_ReplaceInvalidNameChars(Name.Buffer, '_', TRUE, FALSE);
        // Set any earlier, this separator would itself be replaced by "_". Slashes from the
        // command path are already gone, so this is the only folder level the name adds.
        Name.Buffer[SubfolderSeparator] = '\\';
        UNICODE_STRING Folder = UniStr_SlotView(PlvLogFolder, PLV_LOG_FOLDER_CHARS);
        // An empty log folder ends the chain with FALSE. The separator is added only where the
        // folder lacks one: "C:\Logs" and "C:\Logs\" give the same path.
        Ok = Folder.Length != 0 && UString_Assign(Path, u"\\DosDevices\\", -1) && UString_AppendUniStr(Path, &Folder) &&
             (UString_LastChar(&Folder) == '\\' || UString_Append(Path, u"\\", 1)) &&
             UString_AppendAnsi(Path, Name.Buffer, Name.Length);
    }
    AString_Free(&Name);
    return Ok;
}

BOOLEAN PlvHttpDump_WriteHeaders(HANDLE File, HttpHeaderSet* Set)
{
    // A missing set still writes its closing line ends, so the sections of the file stay apart.
    if (Set == NULL)
        return WriteText(File, "\r\n\r\n");
    if (!WriteCounted(File, Set->FirstLine))
        return FALSE;
    for (LONG I = 0; I < Set->Fields.Count; I++) {
        const NameValue* Field = (const NameValue*)Set->Fields.Items[I];
        if (Field == NULL)
            return FALSE;
        // The line break goes before each field, so the last field is ended by the first CR LF of
        // the closing pair and the second leaves a blank line.
        if (!WriteText(File, "\r\n") || !WriteCounted(File, Field->Name) || !WriteText(File, ": ") ||
            !(IsMasked(Field->Name) ? WriteText(File, LOG_MASK_TEXT) : WriteCounted(File, Field->Value)))
            return FALSE;
    }
    return WriteText(File, "\r\n\r\n");
}

NTSTATUS PlvHttpDump_Write(HttpExchange* Exchange)
{
    // File system calls need passive level. The test comes before anything is allocated, so there
    // is nothing to free.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return STATUS_SHARED_IRQ_BUSY;
    UString Path{};
    AString Time{};
    if (!PlvHttpDump_OpenFile(Exchange, &Path, &Time)) {
        AString_Free(&Path);
        AString_Free(&Time);
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS Status = STATUS_SUCCESS;
    HANDLE File = Filesys_Open(Path.Buffer, FSOPEN_APPEND);
    if (File != NULL) {
        HttpClientConfig* Config = Exchange->Config;
        PlvHttpRequest* Request = Exchange->Request;
        ULONG Flags = Request != NULL ? Request->Flags : 0;
        CHAR FlagLine[160];
        // A set flag prints as -1 and a clear one as 0. With all seven set the line takes 69
        // characters, well within FlagLine.
        auto Bit = [&](ULONG Mask) { return (Flags & Mask) != 0 ? -1 : 0; };
        RtlStringCbPrintfA(FlagLine, sizeof FlagLine,
                           "\r\nRequestFlags: U8=%d, KA=%d, EC=%d, AA=%d, CSD=%d, AUXH=%d, RSC=%d\r\n",
                           Bit(HTTP_REQUEST_UTF8), Bit(HTTP_REQUEST_KEEP_ALIVE), Bit(HTTP_REQUEST_EMPTY_CONTENT),
                           Bit(HTTP_REQUEST_AUTHENTICATED), Bit(HTTP_REQUEST_CSD), Bit(HTTP_REQUEST_USER_HEADERS),
                           Bit(HTTP_REQUEST_RSC));
        // Stands in for the settings of a missing Config, which WriteLine then shows as "(na)".
        AString Empty{};
        BOOLEAN Ok = WriteText(File, "ConnectionParams:\r\n");
        if (!Ok) {
            Status = STATUS_LOG_FILE_FULL;
        } else {
            // The chain stops at the first failed write, and what was written before it stays in
            // the file.
            Ok = WriteCounted(File, Time) && WriteText(File, "\r\n") &&
                 WriteLine(File, Config != NULL ? Config->Server.Url : Empty) &&
                 WriteLine(File, Config != NULL ? Config->Proxy.Url : Empty) &&
                 WriteLine(File, Config != NULL ? Config->Domain : Empty) &&
                 WriteLine(File, Config != NULL ? Config->UserName : Empty) && WriteText(File, FlagLine) &&
                 WriteText(File, "\r\nClientRequest:\r\n") &&
                 PlvHttpDump_WriteHeaders(File, Request != NULL ? Request->Headers : NULL) &&
                 WriteBody(File, Request != NULL ? Request->Body : NULL);
            PlvHttpResponse* Response = Exchange->Response;
            // The reply follows only a complete request part; without a response its heading and
            // blank lines are still written.
            if (Ok)
                Ok = WriteText(File, "\r\nServerResponse:\r\n") &&
                     PlvHttpDump_WriteHeaders(File, Response != NULL ? Response->Headers : NULL) &&
                     WriteBody(File, Response != NULL ? Response->Body : NULL);
            if (!Ok)
                Status = STATUS_LOG_FILE_FULL;
        }
        Filesys_Close(File);
    }
    AString_Free(&Path);
    AString_Free(&Time);
    return Status;
}

// Multipart bodies: the multipart/form-data body of a file upload, whose form
// fields are built in memory while the file content streams from the local
// file, and the multipart/x-byteranges reply of a ranged read, from which the
// first part's data and its "Content-Range" are taken. A reply is counted
// data from the peer: every scan stays inside the received bytes and every
// number is checked before it is used.
#include "plvhttpclient.h"
#include "fshelp.h"
#include "mime.h"
#include "pool.h"
#include "serverop.h"
#include "textutil.h"
#include "trace.h"
#include "uploadjob.h"

namespace {

constexpr ULONG HTTP_LOG_LEVEL = 2;
// A reply may overrun the caller's buffer by this much before it is refused.
constexpr ULONG RANGE_BODY_SLACK = 4096;
constexpr ULONGLONG ALL_BITS = ~0ULL;
// Count is a 32-bit field: a range must not span more bytes than it holds.
constexpr ULONGLONG RANGE_SPAN_MAX = 0xFFFFFFFEULL;

BOOLEAN Append(AString* Text, PCSTR Bytes, ULONG Length)
{
    return Length == 0 || AString_Append(Text, Bytes, (LONG)Length);
}

BOOLEAN AppendZ(AString* Text, PCSTR Bytes)
{
    return Append(Text, Bytes, Str_Length(Bytes));
}

BOOLEAN AppendCounted(AString* Text, PCANSI_STRING View)
{
    return Append(Text, View->Buffer, View->Length);
}

BOOLEAN Given(PCSTR Text)
{
    return Text != NULL && Text[0] != 0;
}

// A view of a C text (NULL is empty); FALSE for one no counted text can hold.
BOOLEAN MakeView(PCSTR Text, ANSI_STRING* View)
{
    ULONG Length = Text != NULL ? Str_Length(Text) : 0;
    if (Length > ASTRING_MAX_LENGTH)
        return FALSE;
    *View = ANSI_STRING{(USHORT)Length, (USHORT)Length, const_cast<PCHAR>(Text)};
    return TRUE;
}

// "--boundary\r\nContent-Disposition: form-data; name=\"name\"" without a line end.
// The text of a quoted parameter (a field or file name): a quote, CR or LF
// would end the parameter or the header line, so they go as %22, %0D, %0A.
BOOLEAN AppendQuotedText(AString* Text, PCANSI_STRING Value)
{
    ULONG Start = 0;
    for (ULONG I = 0; I < Value->Length; I++) {
        PCSTR Escape = Value->Buffer[I] == '"'    ? "%22"
                       : Value->Buffer[I] == '\r' ? "%0D"
                       : Value->Buffer[I] == '\n' ? "%0A"
                                                  : NULL;
        if (Escape == NULL)
            continue;
        if (!AString_Append(Text, Value->Buffer + Start, (LONG)(I - Start)) || !AppendZ(Text, Escape))
            return FALSE;
        Start = I + 1;
    }
    return AString_Append(Text, Value->Buffer + Start, (LONG)(Value->Length - Start));
}

BOOLEAN AppendDisposition(HttpUploadBody* Upload, PCANSI_STRING Name)
{
    return AppendZ(&Upload->Metadata, "--") && AppendCounted(&Upload->Metadata, &Upload->Boundary) &&
           AppendZ(&Upload->Metadata, "\r\nContent-Disposition: form-data; name=\"") &&
           AppendQuotedText(&Upload->Metadata, Name) && AppendZ(&Upload->Metadata, "\"");
}

BOOLEAN AddField(HttpUploadBody* Upload, PCANSI_STRING Name, PCANSI_STRING Value)
{
    return AppendDisposition(Upload, Name) && AppendZ(&Upload->Metadata, "\r\n\r\n") &&
           AppendCounted(&Upload->Metadata, Value) && AppendZ(&Upload->Metadata, "\r\n");
}

BOOLEAN AddHeaderLine(AString* Text, PCSTR Name, PCSTR Value)
{
    return !Given(Value) || (AppendZ(Text, Name) && AppendZ(Text, Value) && AppendZ(Text, "\r\n"));
}

// Count is the number of used slots, and removed items leave empty slots
// anywhere: every slot is looked at.
BOOLEAN AddProperties(HttpUploadBody* Upload, PtrVector* Properties, BOOLEAN NewVersion)
{
    static const char CommentName[] = "file1_comment";
    static const ANSI_STRING CommentField = {sizeof CommentName - 1, sizeof CommentName - 1,
                                             const_cast<PCHAR>(CommentName)};
    for (LONG I = 0; Properties != NULL && I < Properties->Capacity; I++) {
        NameValue* Property = (NameValue*)Properties->Items[I];
        if (Property == NULL)
            continue;
        PCANSI_STRING Name = &Property->Name;
        if (NewVersion && AnsiStr_EqualStr(Name, "comment", FALSE))
            Name = &CommentField;
        if (!AddField(Upload, Name, &Property->Value))
            return FALSE;
    }
    return TRUE;
}

// Offset of Pattern in the counted text at or after From, or -1.
LONG FindInText(PCANSI_STRING Text, ULONG From, PCSTR Pattern)
{
    ULONG N = Str_Length(Pattern);
    for (ULONG I = From; I + N <= Text->Length; I++) {
        if (memcmp(Text->Buffer + I, Pattern, N) == 0)
            return (LONG)I;
    }
    return -1;
}

LONG FindCharInText(PCANSI_STRING Text, ULONG From, CHAR C)
{
    for (ULONG I = From; I < Text->Length; I++) {
        if (Text->Buffer[I] == C)
            return (LONG)I;
    }
    return -1;
}

// The boundary text of a content type from Start on: a quoted value up to its
// closing quote, else up to the first ";", else the first blank, else the
// first tab, else the end. FALSE for an unclosed quote.
BOOLEAN BoundaryExtent(PCANSI_STRING Type, ULONG Start, PULONG First, PULONG End)
{
    if (Start < Type->Length && Type->Buffer[Start] == '"') {
        LONG Quote = FindCharInText(Type, Start + 1, '"');
        if (Quote < 0)
            return FALSE;
        *First = Start + 1;
        *End = (ULONG)Quote;
        return TRUE;
    }
    LONG Stop = FindCharInText(Type, Start, ';');
    if (Stop < 0)
        Stop = FindCharInText(Type, Start, ' ');
    if (Stop < 0)
        Stop = FindCharInText(Type, Start, '\t');
    *First = Start;
    *End = Stop < 0 ? Type->Length : (ULONG)Stop;
    return TRUE;
}

// Whether Lead and the boundary stand at Data[Position].
BOOLEAN DelimiterAt(PCSTR Data, ULONG Length, ULONG Position, PCSTR Lead, PCANSI_STRING Boundary)
{
    ULONG LeadLength = Str_Length(Lead);
    if (Position > Length || Length - Position < LeadLength + Boundary->Length)
        return FALSE;
    return memcmp(Data + Position, Lead, LeadLength) == 0 &&
           memcmp(Data + Position + LeadLength, Boundary->Buffer, Boundary->Length) == 0;
}

// The LF that starts the next boundary line at or after From: "\n--boundary"
// followed by the closing "--" or by the line end of a further part. A line
// whose end has not arrived yet does not count. -1 when there is none.
LONG FindNextBoundaryLine(PCSTR Data, ULONG Length, ULONG From, PCANSI_STRING Boundary)
{
    for (ULONG I = From; I < Length; I++) {
        if (Data[I] != '\n' || !DelimiterAt(Data, Length, I, "\n--", Boundary))
            continue;
        ULONG After = I + 3 + Boundary->Length;
        if (After < Length && (Data[After] == '\r' || Data[After] == '\n'))
            return (LONG)I;
        if (Length - After >= 2 && Data[After] == '-' && Data[After + 1] == '-')
            return (LONG)I;
    }
    return -1;
}

// End of the part's header block (behind its empty line) at or after From, or
// -1; the kind of line end is counted.
LONG FindHeaderEnd(PCSTR Data, ULONG Length, ULONG From, HttpRangeInfo* Info)
{
    for (ULONG I = From; I < Length; I++) {
        if (Data[I] == '\n' && Length - I >= 2 && Data[I + 1] == '\n') {
            Info->LfLines++;
            return (LONG)(I + 2);
        }
        if (Data[I] == '\r' && Length - I >= 4 && memcmp(Data + I, "\r\n\r\n", 4) == 0) {
            Info->CrLfLines++;
            return (LONG)(I + 4);
        }
    }
    return -1;
}

NTSTATUS SetPartHeaders(PlvHttpResponse* Response, PCSTR Bytes, ULONG Length)
{
    AString_Free(&Response->RangePartHeaders);
    if (Length == 0)
        return STATUS_SUCCESS;
    if (Length > ASTRING_MAX_LENGTH)
        return STATUS_INVALID_NETWORK_RESPONSE;
    return AString_Assign(&Response->RangePartHeaders, Bytes, (LONG)Length) ? STATUS_SUCCESS
                                                                             : STATUS_INSUFFICIENT_RESOURCES;
}

// A decimal number of at least one digit that fits 64 bits; the cursor moves
// behind it.
BOOLEAN ParseNumber(PCANSI_STRING Text, PULONG Cursor, PULONGLONG Value)
{
    ULONG I = *Cursor;
    ULONGLONG Result = 0;
    while (I < Text->Length && Text->Buffer[I] >= '0' && Text->Buffer[I] <= '9') {
        ULONG Digit = (ULONG)(Text->Buffer[I] - '0');
        if (Result > (ALL_BITS - Digit) / 10)
            return FALSE;
        Result = Result * 10 + Digit;
        I++;
    }
    if (I == *Cursor)
        return FALSE;
    *Cursor = I;
    *Value = Result;
    return TRUE;
}

// "bytes FIRST[-LAST[/TOTAL|*]]". Nothing is stored unless every number read
// is well-formed and the range is not inverted or too wide for Count.
void ParseRangeValue(PCANSI_STRING Value, HttpRangeInfo* Range)
{
    constexpr char Prefix[] = "bytes ";
    constexpr ULONG PrefixLength = sizeof(Prefix) - 1;
    if (Value->Length < PrefixLength || memcmp(Value->Buffer, Prefix, PrefixLength) != 0)
        return;
    ULONG Cursor = PrefixLength;
    ULONGLONG First = 0, Last = 0, Total = 0;
    if (!ParseNumber(Value, &Cursor, &First))
        return;
    BOOLEAN HaveLast = FALSE, HaveTotal = FALSE;
    if (Cursor < Value->Length && Value->Buffer[Cursor] == '-') {
        Cursor++;
        if (!ParseNumber(Value, &Cursor, &Last) || Last < First || Last - First > RANGE_SPAN_MAX)
            return;
        HaveLast = TRUE;
        if (Cursor < Value->Length && Value->Buffer[Cursor] == '/') {
            Cursor++;
            if (Cursor < Value->Length && Value->Buffer[Cursor] == '*')
                Total = ALL_BITS;
            else if (!ParseNumber(Value, &Cursor, &Total))
                return;
            HaveTotal = TRUE;
        }
    }
    Range->First = First;
    if (HaveLast) {
        Range->Last = Last;
        Range->Count = (ULONG)(Last - First + 1);
    }
    if (HaveTotal)
        Range->Total = Total;
}

BOOLEAN SetUploadContentType(PlvHttpRequest* Request, PCANSI_STRING Boundary)
{
    HttpBody* Body = NULL;
    if (PlvHttpRequest_GetBody(Request, &Body) != 0)
        return FALSE;
    AString_Free(&Body->ContentType);
    BOOLEAN Done = AppendZ(&Body->ContentType, "multipart/form-data; charset=UTF-8; boundary=") &&
                   AppendCounted(&Body->ContentType, Boundary);
    RequestBody_Release(Body);
    return Done;
}

}

// ---- Upload bodies ----

void HttpUploadBody_Free(HttpUploadBody* Upload)
{
    if (Upload == NULL)
        return;
    Filesys_Close(Upload->File);
    AString_Free(&Upload->FilePath);
    AString_Free(&Upload->Boundary);
    AString_Free(&Upload->Closing);
    AString_Free(&Upload->Metadata);
    Pool_Free(Upload);
}

BOOLEAN Multipart_FormatBoundary(HttpUploadBody* Upload)
{
    if (Upload == NULL)
        return FALSE;
    LARGE_INTEGER Tick;
    KeQueryTickCount(&Tick);
    ULONG Seed = Tick.LowPart;
    // Four random 16-bit numbers as hex digits.
    constexpr ULONG GroupDigits = 4;
    constexpr ULONG BoundaryChars = 4 * GroupDigits;
    CHAR Text[BoundaryChars + 1];
    for (ULONG Group = 0; Group < BoundaryChars / GroupDigits; Group++) {
        ULONG Value = RtlRandomEx(&Seed) & 0xFFFF;
        for (ULONG Digit = 0; Digit < GroupDigits; Digit++)
            Text[Group * GroupDigits + Digit] = "0123456789ABCDEF"[(Value >> (12 - 4 * Digit)) & 0xF];
    }
    Text[BoundaryChars] = 0;
    AString_Free(&Upload->Boundary);
    AString_Free(&Upload->Closing);
    Upload->ClosingLength = 0;
    if (!AString_Assign(&Upload->Boundary, Text, BoundaryChars))
        return FALSE;
    if (!(AppendZ(&Upload->Closing, "\r\n--") && AppendCounted(&Upload->Closing, &Upload->Boundary) &&
          AppendZ(&Upload->Closing, "--\r\n\r\n")))
        return FALSE;
    Upload->ClosingLength = Upload->Closing.Length;
    return TRUE;
}

BOOLEAN Multipart_AddField(HttpUploadBody* Upload, PCSTR Name, PCSTR Value)
{
    if (Upload == NULL || Name == NULL)
        return FALSE;
    ANSI_STRING NameView, ValueView;
    return MakeView(Name, &NameView) && MakeView(Value, &ValueView) && AddField(Upload, &NameView, &ValueView);
}

BOOLEAN Multipart_AddFilePart(HttpUploadBody* Upload, PCSTR Name, PCSTR FileName, PCSTR Type, PCSTR Encoding,
                              PCSTR TransferEncoding)
{
    if (Upload == NULL || Name == NULL)
        return FALSE;
    ANSI_STRING NameView, FileNameView;
    AString* Text = &Upload->Metadata;
    return MakeView(Name, &NameView) && MakeView(FileName != NULL ? FileName : "", &FileNameView) &&
           AppendDisposition(Upload, &NameView) && AppendZ(Text, "; filename=\"") &&
           AppendQuotedText(Text, &FileNameView) && AppendZ(Text, "\"\r\n") &&
           AddHeaderLine(Text, "Content-Type: ", Type) && AddHeaderLine(Text, "Content-Encoding: ", Encoding) &&
           AddHeaderLine(Text, "Content-Transfer-Encoding: ", TransferEncoding) && AppendZ(Text, "\r\n");
}

NameValue* PropertyList_Find(PtrVector* Properties, PCSTR Name, BOOLEAN WithEmpty)
{
    for (LONG I = 0; Properties != NULL && Name != NULL && I < Properties->Capacity; I++) {
        NameValue* Property = (NameValue*)Properties->Items[I];
        if (Property == NULL || !AnsiStr_EqualStr(&Property->Name, Name, FALSE))
            continue;
        if (WithEmpty || Property->Value.Length != 0)
            return Property;
    }
    return NULL;
}

BOOLEAN Multipart_BuildUploadBody(HttpUploadBody* Upload, LONG FileVersion, PCSTR FileName, LONGLONG FileSize,
                                  PCSTR Parent, PtrVector* Properties)
{
    if (Upload == NULL || FileSize < 0)
        return FALSE;
    PCSTR Name = FileName != NULL ? FileName : "";
    AString_Free(&Upload->Metadata);
    Upload->MetadataLength = 0;
    if (!Multipart_FormatBoundary(Upload) || !Multipart_AddField(Upload, "parent", Parent))
        return FALSE;
    // Every non-zero version is an existing document: the upload commands
    // mark a new version with -1.
    if (FileVersion != 0) {
        if (PropertyList_Find(Properties, "file1_name", FALSE) == NULL && !Multipart_AddField(Upload, "file1_name", Name))
            return FALSE;
        if (!AddProperties(Upload, Properties, TRUE))
            return FALSE;
    } else {
        if (!Multipart_AddField(Upload, "file1_name", Name) || !Multipart_AddField(Upload, "title", Name) ||
            !AddProperties(Upload, Properties, FALSE))
            return FALSE;
    }
    AString Type{};
    BOOLEAN Built = Mime_TypeFromExtension(Name, &Type) &&
                    Multipart_AddFilePart(Upload, "file1", Name, Type.Buffer, NULL, "binary");
    AString_Free(&Type);
    if (!Built)
        return FALSE;
    Upload->FileSize = FileSize;
    Upload->MetadataLength = Upload->Metadata.Length;
    Upload->TotalLength = (ULONGLONG)FileSize + (ULONGLONG)Upload->MetadataLength + (ULONGLONG)Upload->ClosingLength;
    return TRUE;
}

BOOLEAN PlvHttpRequest_SetUploadBody(PlvHttpRequest* Request, PlvServerOp* Operation)
{
    if (Request == NULL || Operation == NULL)
        return FALSE;
    PCWSTR Path = Operation->SourceText != NULL && Operation->SourceText[0] != 0 ? Operation->SourceText : NULL;
    LONGLONG Size = (LONGLONG)Operation->UploadSize;
    if (Operation->UploadSize == ALL_BITS && !Filesys_QueryFileSize(Path, &Size))
        return FALSE;
    HttpUploadBody* Upload = (HttpUploadBody*)Pool_Alloc(sizeof(HttpUploadBody), PLV_TAG_MISC);
    if (Upload == NULL)
        return FALSE;
    BOOLEAN Done = Multipart_BuildUploadBody(Upload, Operation->VersionMode, Operation->NamePattern, Size,
                                             Operation->Target, &Operation->PropertyList) &&
                   PlvHttpRequest_AppendBody(Request, Upload->Metadata.Buffer) == 0 &&
                   SetUploadContentType(Request, &Upload->Boundary);
    UPLOADTHREADPARAMS* Job = Operation->UploadJob;
    if (Done && Path != NULL && UString_Assign(&Upload->FilePath, Path, -1)) {
        HANDLE Taken = Job != NULL ? UploadJob_TakeWorkFile(Job) : NULL;
        Upload->File = Taken != NULL ? Taken : Filesys_Open(Path, FSOPEN_READ_RETRY);
        Done = Upload->File != NULL;
    } else if (Path != NULL) {
        Done = FALSE;
    }
    if (!Done) {
        HttpUploadBody_Free(Upload);
        return FALSE;
    }
    // A work file still being written has no length yet.
    if (Job != NULL && (UploadJob_Flags(Job) & UPLOAD_JOB_WORK_FILE) != 0 &&
        HeaderSet_SetText(Request->Headers, "Transfer-Encoding", "chunked") != 0) {
        HttpUploadBody_Free(Upload);
        return FALSE;
    }
    if (Job != NULL) {
        UploadJob_RaiseStatus(Job, UPLOAD_JOB_PREPARED);
        Upload->Job = Job;
    }
    if (Operation->SendOnce)
        Request->Flags |= HTTP_REQUEST_SEND_ONCE;
    HttpUploadBody_Free(Request->UploadBody);
    Request->UploadBody = Upload;
    return TRUE;
}

// ---- Byte-range replies ----

BOOLEAN AString_GetHttpHeaderValue(PCSTR Name, PCANSI_STRING HeaderText, AString* Value)
{
    ULONG NameLength = Name != NULL ? Str_Length(Name) : 0;
    ULONG Length = HeaderText != NULL && HeaderText->Buffer != NULL ? HeaderText->Length : 0;
    if (NameLength != 0 && NameLength <= ASTRING_MAX_LENGTH && Value != NULL) {
        ANSI_STRING Wanted = {(USHORT)NameLength, (USHORT)NameLength, const_cast<PCHAR>(Name)};
        PCSTR Text = Length != 0 ? HeaderText->Buffer : NULL;
        // A name counts only at the start of a line, so that a field whose
        // name ends in the wanted one is not taken for it.
        for (ULONG I = 0; Length - I >= NameLength + 2; I++) {
            if (I != 0 && Text[I - 1] != '\n')
                continue;
            ANSI_STRING Candidate = {(USHORT)NameLength, (USHORT)NameLength, const_cast<PCHAR>(Text + I)};
            if (!RtlEqualString(&Candidate, &Wanted, TRUE) || Text[I + NameLength] != ':' ||
                Text[I + NameLength + 1] != ' ')
                continue;
            ULONG Start = I + NameLength + 2;
            ULONG End = Start;
            while (End < Length && Text[End] != '\r' && Text[End] != '\n')
                End++;
            return AString_Assign(Value, Text + Start, (LONG)(End - Start));
        }
    }
    PlvLog_Printf(TRACE_TRANSPORT, HTTP_LOG_LEVEL,
                  "AString_GetHttpHeaderValue: Could not find '%s' (SourceHeaderData.Length=%d)",
                  Name != NULL ? Name : "", Length);
    return FALSE;
}

BOOLEAN PlvHttpResponse_GetMultipartBoundary(PlvHttpResponse* Response)
{
    if (Response == NULL || Response->Body == NULL || Response->Body->ContentType.Length == 0)
        return FALSE;
    if (Response->MultipartBoundary.Length != 0)
        return TRUE;
    PCANSI_STRING Type = &Response->Body->ContentType;
    if (FindInText(Type, 0, "multipart/x-byteranges") < 0)
        return FALSE;
    // A byte-range reply whose boundary is missing or unusable stays without
    // MultipartBoundary, and the range extraction refuses it.
    LONG Found = FindInText(Type, 0, "boundary=");
    ULONG First = 0, End = 0;
    if (Found >= 0 && BoundaryExtent(Type, (ULONG)Found + 9, &First, &End) && End > First)
        AString_Assign(&Response->MultipartBoundary, Type->Buffer + First, (LONG)(End - First));
    return TRUE;
}

void PlvHttpResponse_ParseContentRange(PlvHttpResponse* Response, HttpRangeInfo* Range)
{
    if (Response == NULL || Range == NULL || Response->RangePartHeaders.Length == 0)
        return;
    AString Value{};
    if (AString_GetHttpHeaderValue("Content-Range", &Response->RangePartHeaders, &Value)) {
        ParseRangeValue(&Value, Range);
        AString_Free(&Value);
    }
    AString Type{};
    if (AString_GetHttpHeaderValue("Content-type", &Response->RangePartHeaders, &Type)) {
        if (Response->Body != NULL) {
            AString_Free(&Response->Body->ContentType);
            AString_MoveOwned(&Type, &Response->Body->ContentType);
        }
        AString_Free(&Type);
    }
}

NTSTATUS PlvHttpResponse_ExtractRangeData(PlvHttpResponse* Response, PVOID Buffer, ULONG BufferSize,
                                          HttpRangeInfo* Range)
{
    HttpRangeInfo Counters{};
    HttpRangeInfo* Info = Range != NULL ? Range : &Counters;
    Info->DataSize = 0;
    Info->CrLfLines = 0;
    Info->LfLines = 0;
    Info->ClosedCrLf = 0;
    Info->ClosedLf = 0;
    if (Response == NULL || Response->Body == NULL || Response->Body->Stream == NULL)
        return STATUS_INVALID_PARAMETER;
    PCSTR Data = (PCSTR)Response->Body->Stream->Buffer.Data;
    ULONG Length = Data != NULL ? Response->Body->Stream->Buffer.Used : 0;
    PlvLog_Printf(TRACE_TRANSPORT, HTTP_LOG_LEVEL, "PlvHttpResponse_ExtractRangeData: DataLen=%d (BufferSize=%d)",
                  Length, BufferSize);
    if (Buffer != NULL && (ULONGLONG)Length > (ULONGLONG)BufferSize + RANGE_BODY_SLACK)
        return STATUS_INVALID_NETWORK_RESPONSE;
    PCANSI_STRING Boundary = &Response->MultipartBoundary;
    if (Boundary->Length == 0 || Boundary->Buffer == NULL)
        return STATUS_INVALID_NETWORK_RESPONSE;

    ULONG PartStart = 0;
    LONG HeaderEnd = -1;
    for (ULONG I = 0; I < Length; I++) {
        if (Data[I] != '-' || !DelimiterAt(Data, Length, I, "--", Boundary))
            continue;
        PartStart = I + 2 + Boundary->Length;
        if (PartStart < Length && Data[PartStart] == '\r') {
            if (PartStart + 1 < Length && Data[PartStart + 1] == '\n') {
                PartStart += 2;
                Info->CrLfLines++;
            } else {
                PlvLog_Printf(TRACE_TRANSPORT, HTTP_LOG_LEVEL,
                              "Content-Range Response Parser detected CR without LF: unexpected char '%c' at offset %lu; data size %lu",
                              PartStart + 1 < Length ? Data[PartStart + 1] : ' ', PartStart + 1, Length);
            }
        } else if (PartStart < Length && Data[PartStart] == '\n') {
            PartStart++;
            Info->LfLines++;
        }
        // The header end of a later part could only lie inside this search.
        HeaderEnd = FindHeaderEnd(Data, Length, PartStart, Info);
        break;
    }

    if (HeaderEnd < 0) {
        NTSTATUS Status = SetPartHeaders(Response, Data + PartStart, Length - PartStart);
        if (NT_SUCCESS(Status) && Range != NULL)
            PlvHttpResponse_ParseContentRange(Response, Range);
        return Status;
    }

    NTSTATUS Status = SetPartHeaders(Response, Data + PartStart, (ULONG)HeaderEnd - PartStart);
    if (!NT_SUCCESS(Status))
        return Status;
    // The data runs to the next boundary line: the closing one of a single
    // range, or the delimiter of the second part when the peer sent several.
    ULONG DataStart = (ULONG)HeaderEnd;
    ULONG DataEnd = DataStart;
    LONG Next = FindNextBoundaryLine(Data, Length, DataStart, Boundary);
    if (Next >= 0) {
        ULONG Lf = (ULONG)Next;
        if (Info->CrLfLines == 2 && Lf > DataStart && Data[Lf - 1] == '\r') {
            DataEnd = Lf - 1;
            Info->ClosedCrLf = 1;
        } else {
            DataEnd = Lf;
            Info->ClosedLf = 1;
        }
    }
    ULONG DataSize = DataEnd - DataStart;
    if (Buffer != NULL) {
        if (DataSize > BufferSize) {
            PlvLog_Printf(TRACE_TRANSPORT, HTTP_LOG_LEVEL,
                          "Content-Range Response Parser detected a would-be buffer overflow and truncated the data: data size %lu is too large for buffer size %lu",
                          DataSize, BufferSize);
            DataSize = BufferSize;
            Status = STATUS_BUFFER_OVERFLOW;
        }
        memcpy(Buffer, Data + DataStart, DataSize);
    }
    Info->DataSize = DataSize;
    if (Range != NULL)
        PlvHttpResponse_ParseContentRange(Response, Range);
    return Status;
}

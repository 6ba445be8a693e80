/*
 * Checks both directions of multipart traffic: the form body built for a file upload, and the
 * byte-range replies from which one part's data is taken out. The upload tests rebuild the
 * expected text from the boundary that the code generated and compare it whole, first on bare
 * upload bodies and then through PlvHttpRequest_SetUploadBody with a request, a local file and a
 * job. The reply tests wrap bytes in a RangeReply and run boundary lookup, header lookup, range
 * parsing and extraction on it. The boundary must be stored before extraction, by the lookup or by
 * the test.
 */
#include "devstate.h"
#include "fshelp.h"
#include "plvhttpclient.h"
#include "pool.h"
#include "serverop.h"
#include "teststrings.h"

#include "nt/handle.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"
#include "tracetest.h"
#include "uploadjob.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

class HttpMultipartTest : public PlvRootTest {};

// Property lists as the server operations hand them over: NameValue records
// in a vector that owns them.
using PropertyItems = std::vector<std::pair<std::string, std::string>>;

// Owns the records it adds, and the destructor frees them. A test that hands List to another owner
// has to empty it here afterwards, or the records would be freed twice.
struct Properties {
    PtrVector List{};
    explicit Properties(const PropertyItems& Items)
    {
        for (const auto& [Name, Value] : Items) {
            NameValue* Pair = NameValue_New();
            // These checks are EXPECT because gtest's ASSERT macros return from the function with
            // an expression, which does not compile in a constructor.
            EXPECT_NE(Pair, nullptr);
            EXPECT_TRUE(AString_Assign(&Pair->Name, Name.data(), (LONG)Name.size()));
            EXPECT_TRUE(AString_Assign(&Pair->Value, Value.data(), (LONG)Value.size()));
            EXPECT_EQ(PtrVector_Add(&List, Pair, nullptr), 0);
        }
    }
    ~Properties() { PtrVector_FreeItemsWith(&List, NameValue_DeleteItem); }
};

// The caller releases the body with HttpUploadBody_Free, also after a build that returned FALSE.
HttpUploadBody* NewUpload()
{
    return (HttpUploadBody*)Pool_Alloc(sizeof(HttpUploadBody), PLV_TAG_MISC);
}

// The CR LF after the value belongs to the framing: it lets the next delimiter start on a line of
// its own.
std::string Field(const std::string& Boundary, const std::string& Name, const std::string& Value)
{
    return "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"" + Name + "\"\r\n\r\n" + Value + "\r\n";
}

// Stops at the empty line after the part's headers, because the file's bytes follow there and are
// not part of the metadata. The line end behind those bytes comes from Closing.
std::string FilePart(const std::string& Boundary, const std::string& FileName, const std::string& Type)
{
    return "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"" + FileName +
           "\"\r\nContent-Type: " + Type + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
}

bool IsBoundaryText(const std::string& B)
{
    if (B.size() != 16)
        return false;
    for (char C : B) {
        if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')))
            return false;
    }
    return true;
}

TEST_F(HttpMultipartTest, NewDocumentBodyOnTheWire)
{
    Properties Props({{"author", "Kim"}, {"comment", "first draft"}});
    HttpUploadBody* Upload = NewUpload();
    ASSERT_NE(Upload, nullptr);
    const LONGLONG Size = 1234;
    // Version 0 means a new document, which adds a title field after file1_name. The properties
    // follow in list order, and the file part has to come last because the content is sent
    // straight after it.
    ASSERT_TRUE(Multipart_BuildUploadBody(Upload, 0, "report.pdf", Size, "Collection-45", &Props.List));

    std::string B = Text(Upload->Boundary);
    EXPECT_TRUE(IsBoundaryText(B)) << B;
    std::string Expected = Field(B, "parent", "Collection-45") + Field(B, "file1_name", "report.pdf") +
                           Field(B, "title", "report.pdf") + Field(B, "author", "Kim") +
                           Field(B, "comment", "first draft") + FilePart(B, "report.pdf", "application/pdf");
    EXPECT_EQ(Text(Upload->Metadata), Expected);
    EXPECT_EQ(Text(Upload->Closing), "\r\n--" + B + "--\r\n\r\n");
    EXPECT_EQ(Upload->MetadataLength, (LONG)Expected.size());
    EXPECT_EQ(Upload->ClosingLength, (LONG)Upload->Closing.Length);
    EXPECT_EQ(Upload->FileSize, Size);

    // Puts the body together as it is sent, with filler in place of the file, and holds the
    // announced total against it: the metadata, 1234 bytes of content and 26 bytes of closing.
    std::string Wire = Text(Upload->Metadata) + std::string((size_t)Size, 'x') + Text(Upload->Closing);
    EXPECT_EQ(Upload->TotalLength, (ULONGLONG)Wire.size());
    HttpUploadBody_Free(Upload);
}

struct FieldCase {
    const char* Name;
    LONG Version;
    std::vector<std::pair<std::string, std::string>> Props;
    std::vector<std::pair<std::string, std::string>> Fields;  // after "parent", before the file part
};

TEST_F(HttpMultipartTest, FieldsByVersionAndProperties)
{
    // Versions -1 and 3 both count as a new version: there is no title, and comment is sent as
    // file1_comment. The match is by exact case, so Comment keeps its name. A file1_name property
    // with text replaces the default field; an empty one does not, and both are sent. With version
    // 0 nothing is renamed or replaced, so file1_name can appear twice there as well.
    const FieldCase Cases[] = {
        {"new version, empty file1_name property", -1, {{"file1_name", ""}},
         {{"file1_name", "a.txt"}, {"file1_name", ""}}},
        {"new version, file1_name property wins", -1, {{"file1_name", "b.txt"}}, {{"file1_name", "b.txt"}}},
        {"new version, comment renamed", -1, {{"comment", "why"}, {"Comment", "kept"}},
         {{"file1_name", "a.txt"}, {"file1_comment", "why"}, {"Comment", "kept"}}},
        {"positive version counts as new version", 3, {{"comment", "why"}},
         {{"file1_name", "a.txt"}, {"file1_comment", "why"}}},
        {"new document, comment kept", 0, {{"comment", "why"}},
         {{"file1_name", "a.txt"}, {"title", "a.txt"}, {"comment", "why"}}},
        {"new document, file1_name property sent too", 0, {{"file1_name", "b.txt"}},
         {{"file1_name", "a.txt"}, {"title", "a.txt"}, {"file1_name", "b.txt"}}},
        {"no properties", -1, {}, {{"file1_name", "a.txt"}}},
    };
    for (const FieldCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Properties Props(C.Props);
        HttpUploadBody* Upload = NewUpload();
        ASSERT_NE(Upload, nullptr);
        ASSERT_TRUE(Multipart_BuildUploadBody(Upload, C.Version, "a.txt", 0, "File-7", &Props.List));
        std::string B = Text(Upload->Boundary);
        std::string Expected = Field(B, "parent", "File-7");
        for (const auto& [Name, Value] : C.Fields)
            Expected += Field(B, Name, Value);
        Expected += FilePart(B, "a.txt", "text/plain");
        EXPECT_EQ(Text(Upload->Metadata), Expected);
        HttpUploadBody_Free(Upload);
    }
}

TEST_F(HttpMultipartTest, FilePartTypes)
{
    const struct {
        const char* FileName;
        const char* Type;
    } Cases[] = {
        {"scan.PDF", "application/pdf"},
        {"data.unknownext", "application/octet-stream"},
        {"no-extension", "application/octet-stream"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.FileName);
        HttpUploadBody* Upload = NewUpload();
        ASSERT_NE(Upload, nullptr);
        ASSERT_TRUE(Multipart_BuildUploadBody(Upload, 0, C.FileName, 5, "Collection-1", nullptr));
        std::string Metadata = Text(Upload->Metadata);
        std::string Part = FilePart(Text(Upload->Boundary), C.FileName, C.Type);
        // The file part is compared as the tail of the metadata. The size is checked first, since
        // with a shorter text the subtraction below would wrap and substr would throw.
        ASSERT_GE(Metadata.size(), Part.size());
        EXPECT_EQ(Metadata.substr(Metadata.size() - Part.size()), Part);
        HttpUploadBody_Free(Upload);
    }
}

TEST_F(HttpMultipartTest, FilePartHeaderLines)
{
    HttpUploadBody* Upload = NewUpload();
    ASSERT_NE(Upload, nullptr);
    ASSERT_TRUE(AString_Assign(&Upload->Boundary, "B0", 2));
    // The null content type and the empty transfer encoding both leave out their header line, so
    // Content-Encoding is the one line after the disposition. A null field value, as in the next
    // call, gives an empty value.
    ASSERT_TRUE(Multipart_AddFilePart(Upload, "f", "x.bin", nullptr, "gzip", ""));
    ASSERT_TRUE(Multipart_AddField(Upload, "empty", nullptr));
    EXPECT_EQ(Text(Upload->Metadata),
              "--B0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\nContent-Encoding: gzip\r\n\r\n" +
                  Field("B0", "empty", ""));
    HttpUploadBody_Free(Upload);
}

// A quote, CR or LF in a field or file name would end its parameter or
// header line: they go as %22, %0D and %0A; values stay as they are.
TEST_F(HttpMultipartTest, NamesCannotChangeTheBodyStructure)
{
    HttpUploadBody* Upload = NewUpload();
    ASSERT_NE(Upload, nullptr);
    ASSERT_TRUE(AString_Assign(&Upload->Boundary, "B0", 2));
    ASSERT_TRUE(Multipart_AddField(Upload, "k\"ey\r\n", "v\"\r\n"));
    // No content type is passed, so the Content-Type text in the result comes from the file name
    // alone and has to stay inside the quoted parameter.
    ASSERT_TRUE(Multipart_AddFilePart(Upload, "file1", "a\"; name=\"x\r\nContent-Type: evil\r\n\r\n.txt", nullptr,
                                      nullptr, nullptr));
    EXPECT_EQ(Text(Upload->Metadata),
              "--B0\r\nContent-Disposition: form-data; name=\"k%22ey%0D%0A\"\r\n\r\nv\"\r\n\r\n"
              "--B0\r\nContent-Disposition: form-data; name=\"file1\"; "
              "filename=\"a%22; name=%22x%0D%0AContent-Type: evil%0D%0A%0D%0A.txt\"\r\n\r\n");
    HttpUploadBody_Free(Upload);
}

TEST_F(HttpMultipartTest, BoundaryFromTickSeededGenerator)
{
    HttpUploadBody* First = NewUpload();
    HttpUploadBody* Second = NewUpload();
    ASSERT_TRUE(First != nullptr && Second != nullptr);

    LARGE_INTEGER Before, After;
    // The generator is seeded with the tick count, so the boundary can be predicted if the count
    // is the same before and after the call. If it moved, the seed is not known and just the form
    // of the boundary is checked.
    KeQueryTickCount(&Before);
    ASSERT_TRUE(Multipart_FormatBoundary(First));
    KeQueryTickCount(&After);
    std::string B1 = Text(First->Boundary);
    EXPECT_TRUE(IsBoundaryText(B1)) << B1;
    if (Before.QuadPart == After.QuadPart) {
        ULONG Seed = Before.LowPart;
        char Expected[17];
        // Writes four digits at offsets 0, 4, 8 and 12, each time with a terminator that the next
        // step overwrites. The last terminator lands at index 16, hence the 17 bytes.
        for (int I = 0; I < 4; I++)
            snprintf(Expected + 4 * I, 5, "%04X", RtlRandomEx(&Seed) & 0xFFFF);
        EXPECT_EQ(B1, std::string(Expected));
    }
    EXPECT_EQ(Text(First->Closing), "\r\n--" + B1 + "--\r\n\r\n");
    EXPECT_EQ(First->ClosingLength, 26);

    // Moves the clock on by one tick. Within the same tick the seed would be the same, and so
    // would the boundary.
    NtTest_AdvanceClock(KeQueryTimeIncrement());
    ASSERT_TRUE(Multipart_FormatBoundary(Second));
    std::string B2 = Text(Second->Boundary);
    EXPECT_TRUE(IsBoundaryText(B2)) << B2;
    EXPECT_NE(B1, B2);

    // A second boundary for the same body replaces the first one.
    ASSERT_TRUE(Multipart_FormatBoundary(Second));
    // Appending instead of replacing would give 32 here and 52 for the closing text.
    EXPECT_EQ(Second->Boundary.Length, 16);
    EXPECT_EQ(Second->Closing.Length, 26);
    HttpUploadBody_Free(First);
    HttpUploadBody_Free(Second);
}

TEST_F(HttpMultipartTest, PropertyLookup)
{
    Properties Props({{"title", ""}, {"title", "T"}, {"Owner", "o"}, {"empty", ""}});
    // A freed slot stays NULL in the vector and is passed over.
    ASSERT_EQ(PtrVector_RemoveAtWith(&Props.List, 2, NameValue_DeleteItem), 0);
    // The lookup is by exact case and returns the first match. With empty values allowed, title
    // gives the record at index 0; without them it goes on to the second one and gives T. Owner is
    // not found because it was the record freed at index 2.
    const struct {
        const char* Name;
        BOOLEAN WithEmpty;
        const char* Value;  // nullptr: not found
    } Cases[] = {
        {"title", FALSE, "T"}, {"title", TRUE, ""}, {"TITLE", TRUE, nullptr}, {"Owner", TRUE, nullptr},
        {"empty", FALSE, nullptr}, {"empty", TRUE, ""}, {"missing", TRUE, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + (C.WithEmpty ? " with empty" : ""));
        NameValue* Found = PropertyList_Find(&Props.List, C.Name, C.WithEmpty);
        if (C.Value == nullptr) {
            EXPECT_EQ(Found, nullptr);
        } else {
            ASSERT_NE(Found, nullptr);
            EXPECT_EQ(Text(Found->Value), C.Value);
        }
    }
    EXPECT_EQ(PropertyList_Find(nullptr, "title", TRUE), nullptr);
}

TEST_F(HttpMultipartTest, BuildFailsWhenATextCannotBeBuilt)
{
    Properties Props(PropertyItems{{"comment", "c"}});
    HttpUploadBody* Upload = NewUpload();
    ASSERT_NE(Upload, nullptr);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(Multipart_BuildUploadBody(Upload, -1, "a.txt", 1, "File-1", &Props.List));
    NtTest_FailAllocations(0);
    // A failed build leaves the body with the caller, so it still has to be freed here.
    HttpUploadBody_Free(Upload);

    // Metadata is one counted text: a property too long for it fails the body.
    Properties Long(PropertyItems{{"description", std::string(40000, 'v')}, {"keywords", std::string(40000, 'k')}});
    Upload = NewUpload();
    ASSERT_NE(Upload, nullptr);
    // Either value alone fits a 16-bit length, which ends at 65535, but the two together come to
    // 80000 bytes.
    EXPECT_FALSE(Multipart_BuildUploadBody(Upload, 0, "a.txt", 1, "File-1", &Long.List));
    HttpUploadBody_Free(Upload);

    Upload = NewUpload();
    ASSERT_NE(Upload, nullptr);
    EXPECT_FALSE(Multipart_BuildUploadBody(Upload, 0, "a.txt", -1, "File-1", nullptr));
    HttpUploadBody_Free(Upload);
}

// An upload request as the request builder hands it over, and the
// operation it is prepared from.
class UploadRequestTest : public HttpMultipartTest {
protected:
    void SetUp() override
    {
        HttpMultipartTest::SetUp();
        PlvDeviceState_Init(&m_state);
        // The global points into the fixture object, so TearDown has to reset it before m_state
        // goes away.
        PlvDevice = &m_state;
        // This folder stands in for the C: drive, so the path \DosDevices\C:\work\notes.txt leads
        // to a file that Put has written here.
        std::filesystem::create_directories(Root() + "/C/work");
        Config = HttpClientConfig_New();
        Params = HttpConnectParams_New();
        ASSERT_TRUE(Config != nullptr && Params != nullptr);
        Request = PlvHttpRequest_New(Config, Params);
        ASSERT_NE(Request, nullptr);
        strcpy(Operation.Target, "Collection-45");
        Operation.NamePattern = "notes.txt";
        Operation.VersionMode = 0;
    }
    void TearDown() override
    {
        // The request was made from Params and Config, so it is released before them.
        PlvHttpRequest_Release(Request);
        HttpConnectParams_Release(Params);
        HttpClientConfig_Release(Config);
        PtrVector_FreeItemsWith(&Operation.PropertyList, NameValue_DeleteItem);
        // Counted after the release, because the upload body keeps its file handle open until
        // then. A handle left over here means that the release missed one.
        EXPECT_EQ(NtHandle_OpenCount(), 0u);
        PlvDevice = nullptr;
        HttpMultipartTest::TearDown();
    }
    void Put(const std::string& Name, const std::string& Content)
    {
        std::ofstream(Root() + "/C/work/" + Name, std::ios::binary) << Content;
    }
    std::string BodyText()
    {
        // The view carries its own length, so the copy goes by that and not by a terminator. Where
        // there is no text the buffer is null, and the result is an empty string.
        ANSI_STRING View = RequestBody_GetText(Request->Body);
        return View.Buffer != nullptr ? std::string(View.Buffer, View.Length) : std::string();
    }

    PlvDeviceState m_state{};
    HttpClientConfig* Config = nullptr;
    HttpConnectParams* Params = nullptr;
    PlvHttpRequest* Request = nullptr;
    PlvServerOp Operation{};
};

TEST_F(UploadRequestTest, FileSizeReadFromTheLocalFile)
{
    Put("notes.txt", "twelve bytes");
    const char16_t Path[] = u"\\DosDevices\\C:\\work\\notes.txt";
    Operation.SourceText = Path;
    // All bits set means that the size is unknown and has to be read from the file, which holds 12
    // bytes.
    Operation.UploadSize = ~0ULL;
    ASSERT_TRUE(PlvHttpRequest_SetUploadBody(Request, &Operation));

    HttpUploadBody* Upload = Request->UploadBody;
    ASSERT_NE(Upload, nullptr);
    EXPECT_EQ(Upload->FileSize, 12);
    std::string B = Text(Upload->Boundary);
    EXPECT_EQ(Text(Upload->Metadata), Field(B, "parent", "Collection-45") + Field(B, "file1_name", "notes.txt") +
                                          Field(B, "title", "notes.txt") + FilePart(B, "notes.txt", "text/plain"));
    // The request body holds the metadata alone. The content is read later through Upload->File,
    // and the closing text stays in the upload body.
    EXPECT_EQ(BodyText(), Text(Upload->Metadata));
    EXPECT_EQ(Text(Request->Body->ContentType), "multipart/form-data; charset=UTF-8; boundary=" + B);
    EXPECT_EQ(std::u16string(Upload->FilePath.Buffer, Upload->FilePath.Length / 2), std::u16string(Path));
    EXPECT_EQ(Upload->Job, nullptr);

    // The file part's content comes from the handle opened for it.
    ASSERT_NE(Upload->File, nullptr);
    char Content[32] = {};
    ULONG Read = 0;
    ASSERT_TRUE(Filesys_Read(Upload->File, nullptr, Content, sizeof(Content), &Read));
    EXPECT_EQ(std::string(Content, Read), "twelve bytes");
    EXPECT_EQ(Upload->TotalLength, Upload->Metadata.Length + 12u + Upload->Closing.Length);
}

TEST_F(UploadRequestTest, GivenSizeAndSequentialJob)
{
    Properties Props({{"comment", "v2"}, {"keywords", "k"}});
    Operation.PropertyList = Props.List;
    // The records now belong to Operation, whose list TearDown frees. Emptying Props keeps its
    // destructor from freeing them a second time.
    Props.List = PtrVector{};
    Operation.VersionMode = -1;
    Operation.UploadSize = 5000;
    // The job's status is raised to 3 but not lowered: 0 and 2 become 3, while 3 and 7 stay as
    // they are.
    const struct {
        LONG Before;
        LONG After;
    } Jobs[] = {{0, 3}, {2, 3}, {3, 3}, {7, 7}};
    for (const auto& C : Jobs) {
        SCOPED_TRACE(C.Before);
        // Job lives for one pass of the loop and the upload body keeps its address, so the request
        // is released before the pass ends.
        UPLOADTHREADPARAMS Job{};
        UploadJob_SetStatus(&Job, C.Before);
        Operation.UploadJob = &Job;
        PlvHttpRequest* Fresh = PlvHttpRequest_New(Config, Params);
        ASSERT_NE(Fresh, nullptr);
        ASSERT_TRUE(PlvHttpRequest_SetUploadBody(Fresh, &Operation));
        HttpUploadBody* Upload = Fresh->UploadBody;
        EXPECT_EQ(UploadJob_Status(&Job), C.After);
        EXPECT_EQ(Upload->Job, &Job);
        // Without a source path no file is opened, and the given size of 5000 is taken as it is.
        EXPECT_EQ(Upload->File, nullptr);
        EXPECT_EQ(Upload->FileSize, 5000);
        std::string B = Text(Upload->Boundary);
        EXPECT_EQ(Text(Upload->Metadata), Field(B, "parent", "Collection-45") + Field(B, "file1_name", "notes.txt") +
                                              Field(B, "file1_comment", "v2") + Field(B, "keywords", "k") +
                                              FilePart(B, "notes.txt", "text/plain"));
        PlvHttpRequest_Release(Fresh);
    }
}

TEST_F(UploadRequestTest, PreparationFailures)
{
    const char16_t Missing[] = u"\\DosDevices\\C:\\work\\missing.txt";
    {
        SCOPED_TRACE("size of a missing file");
        Operation.SourceText = Missing;
        Operation.UploadSize = ~0ULL;
        EXPECT_FALSE(PlvHttpRequest_SetUploadBody(Request, &Operation));
        // A failed preparation must not leave a half-built body on the request, where it could be
        // taken for a finished one.
        EXPECT_EQ(Request->UploadBody, nullptr);
    }
    {
        SCOPED_TRACE("size unknown without a local file");
        Operation.SourceText = nullptr;
        EXPECT_FALSE(PlvHttpRequest_SetUploadBody(Request, &Operation));
    }
    {
        SCOPED_TRACE("local file that cannot be opened");
        Operation.SourceText = Missing;
        Operation.UploadSize = 10;
        EXPECT_FALSE(PlvHttpRequest_SetUploadBody(Request, &Operation));
        EXPECT_EQ(Request->UploadBody, nullptr);
    }
    {
        SCOPED_TRACE("memory exhausted");
        // The size of 10 from the block before still stands and no file is needed, so the armed
        // allocation failure is the one reason left for the call to fail.
        Operation.SourceText = nullptr;
        NtTest_FailAllocations(1);
        EXPECT_FALSE(PlvHttpRequest_SetUploadBody(Request, &Operation));
        NtTest_FailAllocations(0);
        EXPECT_EQ(Request->UploadBody, nullptr);
    }
    EXPECT_FALSE(PlvHttpRequest_SetUploadBody(nullptr, &Operation));
    EXPECT_FALSE(PlvHttpRequest_SetUploadBody(Request, nullptr));
}

// ---- Byte-range replies ----

// A response record whose body holds Bytes in memory and whose content type
// is Type, as the receive path leaves it.
struct RangeReply {
    PlvHttpResponse Response{};
    HttpBody Body{};
    RangeReply(const std::string& Bytes, const std::string& Type, const std::string& Boundary = "")
    {
        Body.Stream = DataStream_New();
        EXPECT_NE(Body.Stream, nullptr);
        if (!Bytes.empty()) {
            EXPECT_EQ(DataStream_Put(Body.Stream, Bytes.data(), (ULONG)Bytes.size()), 0);
        }
        if (!Type.empty()) {
            EXPECT_TRUE(AString_Assign(&Body.ContentType, Type.data(), (LONG)Type.size()));
        }
        if (!Boundary.empty()) {
            EXPECT_TRUE(AString_Assign(&Response.MultipartBoundary, Boundary.data(), (LONG)Boundary.size()));
        }
        // Points at a member of the same object, so a RangeReply must not be copied: the copy
        // would refer to the first object's body.
        Response.Body = &Body;
    }
    ~RangeReply()
    {
        AString_Free(&Response.MultipartBoundary);
        // Filled in by the extraction, not by the constructor, but still freed here with the rest.
        AString_Free(&Response.RangePartHeaders);
        AString_Free(&Body.ContentType);
        DataStream_Release(Body.Stream);
    }
};

TEST_F(HttpMultipartTest, HeaderValueInText)
{
    // A name counts just at the start of a line and with a colon and a blank behind it, so
    // X-Content-Range and Content-Range:tight do not match. The value runs to CR LF, to a bare LF
    // or to the end of the text. The last row has a NUL inside the text, which must not stop the
    // search, so its length of 12 is given.
    const struct {
        const char* Name;
        std::string Headers;
        bool Found;
        const char* Value;
    } Cases[] = {
        {"Content-Range", "Content-Type: a/b\r\nContent-Range: bytes 1-2/3\r\n\r\n", true, "bytes 1-2/3"},
        {"content-range", "CONTENT-RANGE: x\r\n", true, "x"},
        {"Content-Range", "Content-Range: lf only\nNext: y\n", true, "lf only"},
        {"Content-Range", "Content-Range: to the end", true, "to the end"},
        {"Content-Range", "Content-Range: \r\n", true, ""},
        {"Content-Range", "X-Content-Range: no\r\nContent-Range: yes\r\n", true, "yes"},
        {"Content-Range", "X-Content-Range: no\r\n", false, nullptr},
        {"Content-Range", "Content-Range:tight\r\n", false, nullptr},
        {"Content-Range", "Content-Range", false, nullptr},
        {"Content-Range", "", false, nullptr},
        {"B", std::string("A: 1\0\nB: 2\r\n", 12), true, "2"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Headers);
        ANSI_STRING View = {(USHORT)C.Headers.size(), (USHORT)C.Headers.size(), const_cast<PCHAR>(C.Headers.data())};
        AString Value{};
        EXPECT_EQ(AString_GetHttpHeaderValue(C.Name, &View, &Value) != 0, C.Found);
        // Rows that are not found have a null Value, which must not be compared with a string.
        if (C.Found) {
            EXPECT_EQ(Text(Value), C.Value);
        }
        AString_Free(&Value);
    }
    AString Value{};
    EXPECT_FALSE(AString_GetHttpHeaderValue("A", nullptr, &Value));
}

TEST_F(HttpMultipartTest, ContentRangeValues)
{
    // Set before the call, so that a field the parser leaves alone can be told from one it sets to
    // 0.
    constexpr ULONGLONG Unset = 0x5A5A5A5A5A5A5A5AULL;
    constexpr ULONG UnsetCount = 0x5A5A5A5A;
    // Fields are filled as far as the text goes: "bytes 5" sets First alone, "bytes 5-9" also Last
    // and a Count of 9 - 5 + 1 = 5. A star as the total gives all bits set. Count has 32 bits, so
    // 0-4294967294 with its 4294967295 bytes still fits and one byte more is refused. Numbers of
    // 2^64 and above, a reversed range and a missing number are refused too, and the word bytes
    // has to be in lower case.
    const struct {
        const char* Value;
        ULONGLONG First, Last, Total;
        ULONG Count;
    } Cases[] = {
        {"bytes 100-199/1000", 100, 199, 1000, 100},
        {"bytes 0-9/*", 0, 9, ~0ULL, 10},
        {"bytes 5", 5, Unset, Unset, UnsetCount},
        {"bytes 5-9", 5, 9, Unset, 5},
        {"bytes 0-4294967294/5000000000", 0, 4294967294ULL, 5000000000ULL, 0xFFFFFFFF},
        {"bytes 18446744073709551614-18446744073709551615/*", 18446744073709551614ULL, 18446744073709551615ULL, ~0ULL, 2},
        // Refused whole: nothing changes.
        {"bytes 0-4294967295/5000000000", Unset, Unset, Unset, UnsetCount},
        {"bytes 18446744073709551616-1/2", Unset, Unset, Unset, UnsetCount},
        {"bytes 1-99999999999999999999/2", Unset, Unset, Unset, UnsetCount},
        {"bytes 1-2/18446744073709551616", Unset, Unset, Unset, UnsetCount},
        {"bytes 9-5/10", Unset, Unset, Unset, UnsetCount},
        {"bytes 5-/10", Unset, Unset, Unset, UnsetCount},
        {"bytes -5", Unset, Unset, Unset, UnsetCount},
        {"bytes 1-2/", Unset, Unset, Unset, UnsetCount},
        {"Bytes 1-2/3", Unset, Unset, Unset, UnsetCount},
        {"bytes", Unset, Unset, Unset, UnsetCount},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Value);
        RangeReply Reply("", "multipart/x-byteranges");
        std::string Headers = std::string("Content-type: text/plain\r\nContent-Range: ") + C.Value + "\r\n\r\n";
        ASSERT_TRUE(AString_Assign(&Reply.Response.RangePartHeaders, Headers.data(), (LONG)Headers.size()));
        HttpRangeInfo Range;
        Range.First = Range.Last = Range.Total = Unset;
        Range.Count = UnsetCount;
        PlvHttpResponse_ParseContentRange(&Reply.Response, &Range);
        EXPECT_EQ(Range.First, C.First);
        EXPECT_EQ(Range.Last, C.Last);
        EXPECT_EQ(Range.Total, C.Total);
        EXPECT_EQ(Range.Count, C.Count);
        // The part's own type replaces the multipart one, even in the rows where the range is
        // refused.
        EXPECT_EQ(Text(Reply.Body.ContentType), "text/plain");
    }
}

TEST_F(HttpMultipartTest, ByteRangeReplyBoundary)
{
    // TRUE says that this is a byte-range reply, not that a boundary was found. An unquoted
    // boundary ends at a semicolon, blank or tab, while a quoted one may hold them, so "a b;c"
    // stays whole. The parameter name has to be in lower case.
    const struct {
        const char* Type;
        BOOLEAN Result;
        const char* Boundary;
    } Cases[] = {
        {"", FALSE, ""},
        {"text/plain", FALSE, ""},
        {"multipart/form-data; boundary=x", FALSE, ""},
        {"multipart/x-byteranges; boundary=3d6b6a416f9b5", TRUE, "3d6b6a416f9b5"},
        {"multipart/x-byteranges; boundary=abc; charset=x", TRUE, "abc"},
        {"multipart/x-byteranges; boundary=abc def", TRUE, "abc"},
        {"multipart/x-byteranges; boundary=abc\tdef", TRUE, "abc"},
        {"multipart/x-byteranges; boundary=\"a b;c\"; x=y", TRUE, "a b;c"},
        // Without a usable boundary the reply is recognised but left
        // without one, so that the extraction refuses it.
        {"multipart/x-byteranges", TRUE, ""},
        {"multipart/x-byteranges; boundary=", TRUE, ""},
        {"multipart/x-byteranges; boundary=\"unclosed", TRUE, ""},
        {"multipart/x-byteranges; Boundary=abc", TRUE, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Type);
        RangeReply Reply("", C.Type);
        EXPECT_EQ(PlvHttpResponse_GetMultipartBoundary(&Reply.Response), C.Result);
        EXPECT_EQ(Text(Reply.Response.MultipartBoundary), C.Boundary);
    }
    // A boundary that is already stored settles the answer: it is kept, and the type text/plain no
    // longer matters.
    RangeReply Known("", "text/plain", "kept");
    EXPECT_TRUE(PlvHttpResponse_GetMultipartBoundary(&Known.Response));
    EXPECT_EQ(Text(Known.Response.MultipartBoundary), "kept");
    PlvHttpResponse NoBody{};
    EXPECT_FALSE(PlvHttpResponse_GetMultipartBoundary(&NoBody));
    EXPECT_FALSE(PlvHttpResponse_GetMultipartBoundary(nullptr));
}

// The same part with either kind of line end. Its headers begin after the marker line, at offset 5
// with CR LF and at offset 4 with LF alone, and the tests cut the expected header text there.
const char CrLfPart[] = "--B\r\nContent-type: text/plain\r\nContent-Range: bytes 10-14/100\r\n\r\n";
const char LfPart[] = "--B\nContent-type: text/plain\nContent-Range: bytes 10-14/100\n\n";

struct ExtractCase {
    const char* Name;
    std::string Body;
    ULONG BufferSize;
    NTSTATUS Status;
    std::string Data;
    std::string Headers;
    SHORT CrLfLines, LfLines;
    UCHAR ClosedCrLf, ClosedLf;
};

TEST_F(HttpMultipartTest, ExtractRangeData)
{
    const std::string CrLfHeaders(CrLfPart + 5);
    const std::string LfHeaders(LfPart + 4);
    // The data ends at a line that starts with the marker; a marker in mid-line, or one with an x
    // behind it, is still data. The line end before the closing marker is framing: with LF framing
    // just the LF is taken off, so "hell" keeps its CR. While the closing is not fully there, as
    // after --B or --B-, the size is 0 and the status still 0, so that a caller can wait for more
    // bytes. A buffer of 3 receives hel and an overflow status.
    const ExtractCase Cases[] = {
        {"one range, CR LF", std::string(CrLfPart) + "hello\r\n--B--\r\n", 64, 0, "hello", CrLfHeaders, 2, 0, 1, 0},
        {"one range, LF only", std::string(LfPart) + "hello\n--B--\n", 64, 0, "hello", LfHeaders, 0, 2, 0, 1},
        {"data ending in CR, LF only", std::string(LfPart) + "hell\r\n--B--\n", 64, 0, "hell\r", LfHeaders, 0, 2, 0, 1},
        {"preamble before the part", "ignored\r\n" + std::string(CrLfPart) + "hello\r\n--B--\r\n", 64, 0, "hello",
         CrLfHeaders, 2, 0, 1, 0},
        {"two ranges: the first part only",
         std::string(CrLfPart) + "hello\r\n--B\r\nContent-Range: bytes 50-52/100\r\n\r\nxyz\r\n--B--\r\n", 64, 0, "hello",
         CrLfHeaders, 2, 0, 1, 0},
        {"boundary text inside the data", std::string(CrLfPart) + "a--B--b\r\n--Bx\r\nc\r\n--B--\r\n", 64, 0,
         "a--B--b\r\n--Bx\r\nc", CrLfHeaders, 2, 0, 1, 0},
        {"closing not yet received", std::string(CrLfPart) + "hello\r\n--B", 64, 0, "", CrLfHeaders, 2, 0, 0, 0},
        {"closing half received", std::string(CrLfPart) + "hello\r\n--B-", 64, 0, "", CrLfHeaders, 2, 0, 0, 0},
        {"cut to the buffer", std::string(CrLfPart) + "hello\r\n--B--\r\n", 3, STATUS_BUFFER_OVERFLOW, "hel",
         CrLfHeaders, 2, 0, 1, 0},
        {"empty range data", std::string(CrLfPart) + "\r\n--B--\r\n", 64, 0, "", CrLfHeaders, 2, 0, 1, 0},
        {"no header end", "--B\r\nContent-Range: bytes 1-2/3\r\nhello", 64, 0, "", "Content-Range: bytes 1-2/3\r\nhello",
         1, 0, 0, 0},
        {"no marker: the whole body", "Content-Range: bytes 1-2/3\r\n\r\nab", 64, 0, "",
         "Content-Range: bytes 1-2/3\r\n\r\nab", 0, 0, 0, 0},
        {"CR without LF after the marker", "--B\rX: y\n\nabc\n--B--\n", 64, 0, "abc", "\rX: y\n\n", 0, 1, 0, 1},
        {"marker at the very end", "xx--B", 64, 0, "", "", 0, 0, 0, 0},
    };
    for (const ExtractCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        RangeReply Reply(C.Body, "multipart/x-byteranges; boundary=B", "B");
        // The 16 extra bytes are a guard: a write past BufferSize would change them.
        std::vector<char> Buffer(C.BufferSize + 16, '#');
        HttpRangeInfo Range{};
        // Wrong values on purpose, so that the rows without data show that the call resets them.
        Range.DataSize = 77;
        Range.ClosedCrLf = Range.ClosedLf = 9;
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, Buffer.data(), C.BufferSize, &Range), C.Status);
        EXPECT_EQ(std::string(Buffer.data(), Range.DataSize), C.Data);
        EXPECT_EQ(std::string(Buffer.data() + C.BufferSize, 16), std::string(16, '#'));
        EXPECT_EQ(Text(Reply.Response.RangePartHeaders), C.Headers);
        EXPECT_EQ(Range.CrLfLines, C.CrLfLines);
        EXPECT_EQ(Range.LfLines, C.LfLines);
        EXPECT_EQ(Range.ClosedCrLf, C.ClosedCrLf);
        EXPECT_EQ(Range.ClosedLf, C.ClosedLf);

        // Counting alone gives the full size of the data found.
        HttpRangeInfo Counted{};
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, nullptr, 0, &Counted), 0);
        // The cut row is left out, because its buffer took 3 bytes while the count gives the full
        // 5.
        if (C.Status == 0) {
            EXPECT_EQ(Counted.DataSize, Range.DataSize);
        }
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, nullptr, 0, nullptr), 0);
    }
}

TEST_F(HttpMultipartTest, ExtractFillsRangeFromPartHeaders)
{
    RangeReply Reply(std::string(CrLfPart) + "hello\r\n--B--\r\n", "multipart/x-byteranges; boundary=B");
    // No boundary was passed to the constructor, so the extraction depends on this call to store
    // it first.
    ASSERT_TRUE(PlvHttpResponse_GetMultipartBoundary(&Reply.Response));
    char Buffer[16];
    HttpRangeInfo Range{};
    ASSERT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, Buffer, sizeof(Buffer), &Range), 0);
    EXPECT_EQ(Range.First, 10u);
    EXPECT_EQ(Range.Last, 14u);
    EXPECT_EQ(Range.Count, 5u);
    EXPECT_EQ(Range.Total, 100u);
    // Bytes 10 to 14 are five bytes, the length of hello, so the announced size and the size found
    // agree.
    EXPECT_EQ(Range.DataSize, Range.Count);
    EXPECT_EQ(Text(Reply.Body.ContentType), "text/plain");
}

TEST_F(HttpMultipartTest, ExtractRefusals)
{
    const std::string Good = std::string(CrLfPart) + "hello\r\n--B--\r\n";
    char Buffer[8];
    HttpRangeInfo Range{};
    {
        SCOPED_TRACE("body far longer than the buffer");
        // The limit applies to the whole body and is the buffer size plus 4096, here 4104 bytes.
        // The data alone is that long, and the framing takes the body over it.
        std::string Long = std::string(CrLfPart) + std::string(4096 + 8, 'd') + "\r\n--B--\r\n";
        RangeReply Reply(Long, "multipart/x-byteranges; boundary=B", "B");
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, Buffer, sizeof(Buffer), &Range),
                  STATUS_INVALID_NETWORK_RESPONSE);
        // Up to 4096 bytes beyond the buffer are cut, not refused.
        std::string Near = std::string(4096 + sizeof(Buffer) - sizeof(CrLfPart) - 8, 'd');
        // Lands exactly on the limit: 65 bytes up to the data, 4030 bytes of data and 9 of closing
        // make 4104. sizeof(CrLfPart) counts the terminator too, so the 66 + 8 subtracted above
        // equal 65 + 9.
        RangeReply Cut(std::string(CrLfPart) + Near + "\r\n--B--\r\n",
                       "multipart/x-byteranges; boundary=B", "B");
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Cut.Response, Buffer, sizeof(Buffer), &Range), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(Range.DataSize, sizeof(Buffer));
    }
    {
        SCOPED_TRACE("reply without boundary");
        RangeReply Reply(Good, "multipart/x-byteranges");
        EXPECT_TRUE(PlvHttpResponse_GetMultipartBoundary(&Reply.Response));
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, Buffer, sizeof(Buffer), &Range),
                  STATUS_INVALID_NETWORK_RESPONSE);
        // Range still held 8 from the block before, so the 0 shows that a refusal resets it.
        EXPECT_EQ(Range.DataSize, 0u);
    }
    {
        SCOPED_TRACE("part headers longer than a counted text");
        std::string Huge = "--B\r\n" + std::string(70000, 'h') + "\r\n\r\nx\r\n--B--\r\n";
        RangeReply Reply(Huge, "multipart/x-byteranges; boundary=B", "B");
        EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, nullptr, 0, &Range), STATUS_INVALID_NETWORK_RESPONSE);
    }
    PlvHttpResponse NoBody{};
    EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&NoBody, Buffer, sizeof(Buffer), &Range), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvHttpResponse_ExtractRangeData(nullptr, Buffer, sizeof(Buffer), &Range), STATUS_INVALID_PARAMETER);
    HttpBody NoStream{};
    NoBody.Body = &NoStream;
    EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&NoBody, Buffer, sizeof(Buffer), &Range), STATUS_INVALID_PARAMETER);
}

// Every prefix of a reply, as the completeness check sees it while bytes
// arrive: the data is either not found yet or complete, never more.
TEST_F(HttpMultipartTest, ExtractOnEveryPrefix)
{
    for (const std::string& Full : {std::string(CrLfPart) + "hello\r\n--B--\r\n", std::string(LfPart) + "hello\n--B--\n"}) {
        // Runs from the empty body up to and including the full reply, so the cuts fall inside
        // markers and between CR and LF. Part of a closing line counted as data would show up here
        // as a size other than 0 or 5.
        for (size_t N = 0; N <= Full.size(); N++) {
            SCOPED_TRACE(N);
            RangeReply Reply(Full.substr(0, N), "multipart/x-byteranges; boundary=B", "B");
            HttpRangeInfo Range{};
            EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Reply.Response, nullptr, 0, &Range), 0);
            EXPECT_TRUE(Range.DataSize == 0 || Range.DataSize == 5) << Range.DataSize;
            if (N == Full.size()) {
                EXPECT_EQ(Range.DataSize, 5u);
            }
        }
    }
}

// Hostile replies from a fixed-seed generator: pieces of framing in random
// order. The extraction must stay inside the body and the buffer.
TEST_F(HttpMultipartTest, ExtractHostileReplies)
{
    const char* Pieces[] = {"--B", "--B--", "\r", "\n", "\r\n\r\n", "\n\n", "Content-Range: bytes ", "-", "/", "*",
                            "99999999999999999999", "12", "Content-type: ", "x", "\0", "B"};
    std::mt19937 Random(20261215);
    for (int Round = 0; Round < 2000; Round++) {
        std::string Body;
        int Count = (int)(Random() % 24);
        for (int I = 0; I < Count; I++) {
            const char* Piece = Pieces[Random() % (sizeof(Pieces) / sizeof(Pieces[0]))];
            // The NUL piece has a strlen of 0 and would add nothing, so its length is given as 1.
            Body.append(Piece, Piece[0] == 0 ? 1 : strlen(Piece));
        }
        ULONG BufferSize = Random() % 16;
        // With a BufferSize of 0 the guard bytes still give a pointer that is not null, which
        // makes it an empty buffer and not the null one used for counting.
        std::vector<char> Buffer(BufferSize + 8, '#');
        RangeReply Reply(Body, "multipart/x-byteranges; boundary=B", "B");
        HttpRangeInfo Range{};
        NTSTATUS Status = PlvHttpResponse_ExtractRangeData(&Reply.Response, Buffer.data(), BufferSize, &Range);
        // At most 23 pieces of up to 21 bytes make 483 bytes, far below the 4096 allowed beyond
        // the buffer. The refusal for length cannot come up, which leaves these two results.
        EXPECT_TRUE(Status == 0 || Status == STATUS_BUFFER_OVERFLOW) << std::hex << Status;
        EXPECT_LE(Range.DataSize, BufferSize);
        EXPECT_LE(Range.DataSize, Body.size());
        EXPECT_EQ(std::string(Buffer.data() + BufferSize, 8), std::string(8, '#'));
        // A Count other than 0 means that a range was accepted, and then it has to agree with
        // First and Last, even with a number too large for 64 bits among the pieces.
        if (Range.Count != 0) {
            EXPECT_EQ((ULONGLONG)Range.Count, Range.Last - Range.First + 1);
        }
    }
}

class RangeTraceTest : public TraceFixture {};

// The parser's findings reach the trace log with the sizes involved.
TEST_F(RangeTraceTest, FindingsAreTraced)
{
    RangeReply Cut(std::string(CrLfPart) + "hello\r\n--B--\r\n", "multipart/x-byteranges; boundary=B", "B");
    char Buffer[4];
    HttpRangeInfo Range{};
    EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Cut.Response, Buffer, sizeof(Buffer), &Range), STATUS_BUFFER_OVERFLOW);
    // The marker is followed by a CR and then by X, at offset 4 of 20 bytes. The extraction still
    // returns 0, so the finding shows in the log alone.
    RangeReply Bare("--B\rX: y\n\nabc\n--B--\n", "multipart/x-byteranges; boundary=B", "B");
    EXPECT_EQ(PlvHttpResponse_ExtractRangeData(&Bare.Response, nullptr, 0, nullptr), 0);
    ANSI_STRING Empty{};
    AString Value{};
    EXPECT_FALSE(AString_GetHttpHeaderValue("Content-Range", &Empty, &Value));

    std::string Log = ReadLog();
    // The body in Cut is CrLfPart without its terminator, 65 bytes, plus 14 for hello and the
    // closing, so the log must report 79.
    size_t Size = sizeof(CrLfPart) - 1 + 14;
    for (const std::string& Text :
         {"PlvHttpResponse_ExtractRangeData: DataLen=" + std::to_string(Size) + " (BufferSize=4)",
          std::string("Content-Range Response Parser detected a would-be buffer overflow and truncated the data: data "
                      "size 5 is too large for buffer size 4"),
          std::string("Content-Range Response Parser detected CR without LF: unexpected char 'X' at offset 4; data size 20"),
          std::string("AString_GetHttpHeaderValue: Could not find 'Content-Range' (SourceHeaderData.Length=0)")}) {
        EXPECT_NE(Log.find(Text), std::string::npos) << Text << "\n" << Log;
    }
}

}

// The extended-attribute callbacks through RX contexts: golden bytes of each
// record at and around its size, the name test, the set records' bounds and
// texts, and the credential record's handling of the password.
#include "eas.h"

#include "tests/browsetest.h"

#include "direntry.h"
#include "objhandle.h"
#include "mappasswordtest.h"

namespace {

// A buffer naming Name at offset 8, the rest zero.
std::vector<UCHAR> Named(const char* Name, size_t Length)
{
    std::vector<UCHAR> Buffer(Length, 0);
    if (Length > 8)
        memcpy(Buffer.data() + 8, Name, std::min(strlen(Name), Length - 8));
    return Buffer;
}

Bytes Header(const char* Name, ULONG ValueLength)
{
    Bytes B;
    B.U32(0).U8(0).U8(11).U16(ValueLength);
    for (const char* C = Name; *C; C++)
        B.U8((UCHAR)*C);
    return B.Zero(2);
}

class EaTest : public BrowseTest {
protected:
    // Asks the query callback with Buffer as the caller filled it; the guard
    // bytes behind it must stay.
    Answer Query(BrowseRequest& R, std::vector<UCHAR> Buffer)
    {
        size_t Length = Buffer.size();
        Buffer.insert(Buffer.end(), GuardBytes, Guard);
        R.Rx.Info.Buffer = Buffer.data();
        R.Rx.Info.LengthRemaining = (LONG)Length;
        NTSTATUS Status = PlvMRxQueryEaInfo(&R.Rx);
        for (size_t I = Length; I < Buffer.size(); I++)
            EXPECT_EQ(Buffer[I], Guard) << "byte " << I;
        Buffer.resize(Length);
        return {Status, Buffer, (LONG)Length - R.Rx.Info.LengthRemaining};
    }
    NTSTATUS Set(BrowseRequest& R, std::vector<UCHAR>& Buffer)
    {
        R.Rx.Info.Buffer = Buffer.data();
        R.Rx.Info.Length = (LONG)Buffer.size();
        return PlvMRxSetEaInfo(&R.Rx);
    }
    static void SetText(std::vector<UCHAR>& Buffer, size_t Offset, const std::string& Text)
    {
        memcpy(Buffer.data() + Offset, Text.data(), Text.size());
    }
};

}  // namespace

// Each record fails with STATUS_BUFFER_TOO_SMALL at its own size and fits
// one byte above it, charging exactly its size.
TEST_F(EaTest, RecordsAtTheirBoundaries)
{
    BrowseRequest R(&Session, u"\\Reports\\Q1.doc");
    R.SetHandle(u"File-20");
    std::u16string(u"Collection-12").copy(R.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
    const struct {
        const char* Name;
        size_t Size;
    } Cases[] = {{"PLVEAINFO1", 72}, {"PLVEAHNDL1", 112}, {"PLVEAPAHL1", 112}, {"PLVEAATTR1", 28}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<UCHAR> Exact = Named(C.Name, C.Size);
        Answer Full = Query(R, Exact);
        EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, Full.Status);
        EXPECT_EQ(0, Full.Used);
        EXPECT_EQ(Exact, Full.Data);
        Answer Fits = Query(R, Named(C.Name, C.Size + 1));
        EXPECT_EQ(STATUS_SUCCESS, Fits.Status);
        EXPECT_EQ((LONG)C.Size, Fits.Used);
    }
}

TEST_F(EaTest, HandleRecordsGolden)
{
    BrowseRequest R(&Session, u"\\Reports\\Q1.doc");
    R.SetHandle(u"File-20");
    std::u16string(u"Collection-12").copy(R.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
    const struct {
        const char* Name;
        const char* Handle;
    } Cases[] = {{"PLVEAHNDL1", "File-20"}, {"PLVEAPAHL1", "Collection-12"}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::u16string Wide(C.Handle, C.Handle + strlen(C.Handle));
        PlvHandleNumber Key;
        ASSERT_TRUE(HandleType_Lookup(Wide.c_str(), &Key));
        ASSERT_NE(0u, Key.ObjectNumber);
        Bytes Want = Header(C.Name, 88);
        Want.U32(0).U32(Key.ObjectNumber).U32(Key.TypeNumber);
        for (const char* P = C.Handle; *P; P++)
            Want.U8((UCHAR)*P);
        Want.Zero(80 - strlen(C.Handle)).Zero(4);
        std::vector<UCHAR> Buffer = Named(C.Name, 116);
        memset(Buffer.data() + 20, 0xEE, 96);  // every byte of the entry is written
        Answer A = Query(R, Buffer);
        ASSERT_EQ(STATUS_SUCCESS, A.Status);
        Want.V.resize(112);
        EXPECT_EQ(Want.V, Head(A, 112));
        EXPECT_EQ(std::vector<UCHAR>(4, 0xEE), std::vector<UCHAR>(A.Data.begin() + 112, A.Data.end()));
    }
}

// 80 UTF-8 bytes take the whole field unterminated; 81 fail unchanged.
TEST_F(EaTest, HandleTextAtItsFieldSize)
{
    BrowseRequest R(&Session, u"\\x");
    R.SetHandle(std::u16string(78, u'a') + u"\u00e9");
    Answer Fits = Query(R, Named("PLVEAHNDL1", 120));
    ASSERT_EQ(STATUS_SUCCESS, Fits.Status);
    EXPECT_EQ(0xA9, Fits.Data[111]);
    EXPECT_EQ(0, Fits.Data[112]);

    R.SetHandle(std::u16string(77, u'a') + u"\u00e9\u00e9");
    std::vector<UCHAR> Buffer = Named("PLVEAHNDL1", 120);
    Answer Long = Query(R, Buffer);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, Long.Status);
    EXPECT_EQ(0, Long.Used);
    EXPECT_EQ(Buffer, Long.Data);
}

TEST_F(EaTest, AttributeRecordGolden)
{
    BrowseRequest R(&Session, u"\\Reports\\Q1.doc");
    const struct {
        ULONG Attributes;
        UCHAR Locked;
    } Cases[] = {{FILE_ATTRIBUTE_NORMAL | PLV_ATTRIBUTE_LOCKED, 1}, {FILE_ATTRIBUTE_READONLY, 0}};
    for (const auto& C : Cases) {
        R.Open.BasicInfo.FileAttributes = C.Attributes;
        Answer A = Query(R, Named("PLVEAATTR1", 40));
        ASSERT_EQ(STATUS_SUCCESS, A.Status);
        EXPECT_EQ(Header("PLVEAATTR1", 8).U32(C.Attributes).U8(C.Locked).Zero(3).V, Head(A, 28));
    }
}

// No cache entry and no network: the entry holds only the object key.
TEST_F(EaTest, InfoRecordWithoutSource)
{
    BrowseRequest R(&Session, u"\\Reports\\Q1.doc");
    R.SetHandle(u"File-20");
    PlvHandleNumber Key;
    ASSERT_TRUE(HandleType_Lookup(u"File-20", &Key));
    std::vector<UCHAR> Buffer = Named("PLVEAINFO1", 73);
    memset(Buffer.data() + 20, 0xEE, 53);
    Answer A = Query(R, Buffer);
    ASSERT_EQ(STATUS_SUCCESS, A.Status);
    Bytes Want = Header("PLVEAINFO1", 52);
    Want.U32(0).U32(Key.ObjectNumber).U32(Key.TypeNumber).Zero(40);
    EXPECT_EQ(Want.V, Head(A, 72));
    EXPECT_EQ(0xEE, A.Data[72]);
}

TEST_F(EaTest, UnknownNamesAndShortBuffers)
{
    BrowseRequest R(&Session, u"\\Reports\\Q1.doc");
    const struct {
        const char* Name;
        size_t Length;
    } Cases[] = {{"PLVEAINFO3", 200}, {"plveainfo1", 200}, {"PLVEACRED1", 200}, {"PLVEAINFO1", 18}, {"", 0}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<UCHAR> Buffer = Named(C.Name, C.Length);
        Answer A = Query(R, Buffer);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, A.Status);
        EXPECT_EQ(0, A.Used);
        EXPECT_EQ(Buffer, A.Data);
    }
}

// The set records' minimum sizes and the termination of their texts.
TEST_F(EaTest, SetRecordBounds)
{
    const struct {
        const char* Name;
        size_t Length;
        size_t Unterminated;  // offset of a field filled to its end; 0 none
        NTSTATUS Status;
    } Cases[] = {
        {"PLVEAATTR1", 27, 0, STATUS_INVALID_PARAMETER}, {"PLVEAATTR1", 28, 0, STATUS_SUCCESS},
        {"PLVEACRED1", 103, 0, STATUS_INVALID_PARAMETER}, {"PLVEACRED1", 104, 0, STATUS_SUCCESS},
        {"PLVEACRED1", 104, 24, STATUS_INVALID_PARAMETER}, {"PLVEACRED1", 104, 64, STATUS_INVALID_PARAMETER},
        {"PLVEAINFO1", 200, 0, STATUS_INVALID_PARAMETER},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(C.Length) + " " + std::to_string(C.Unterminated));
        std::vector<UCHAR> Buffer = Named(C.Name, C.Length);
        if (C.Length >= 104) {
            SetText(Buffer, 24, "bob");
            SetText(Buffer, 64, "pw");
        }
        if (C.Unterminated != 0)
            memset(Buffer.data() + C.Unterminated, 'x', 40);
        PlvEaSetRequest Request;
        EXPECT_EQ(C.Status, PlvEa_ParseSet(Buffer.data(), (ULONG)Buffer.size(), &Request));
    }
}

TEST_F(EaTest, SetAttributesOnFolderRefused)
{
    BrowseRequest R(&Session, u"\\Reports");
    R.SetHandle(u"Collection-12");
    R.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    std::vector<UCHAR> Buffer = Named("PLVEAATTR1", 28);
    Buffer[24] = 1;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Set(R, Buffer));
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_DIRECTORY, R.Open.BasicInfo.FileAttributes);
}

// The credential record reaches the server map as UTF-16, the password in
// its kept form only; the password is wiped from the caller's record
// whatever the outcome.
TEST_F(EaTest, CredentialsStoredAndPasswordWiped)
{
    UseServerMap();
    BrowseRequest R(&Session, u"\\Reports\\Q1.doc");
    std::vector<UCHAR> Buffer = Named("PLVEACRED1", 104);
    SetText(Buffer, 24, "J\xc3\xb6rg");
    SetText(Buffer, 64, "s3cr\xc3\xa9t");
    ASSERT_EQ(STATUS_SUCCESS, Set(R, Buffer));
    EXPECT_EQ(std::u16string(u"J\u00f6rg"), std::u16string((const char16_t*)Map.UserName));
    EXPECT_EQ(MapPasswordTest_Plain(Map), u"s3cr\u00e9t");
    const std::u16string Plain = u"s3cr\u00e9t";
    EXPECT_NE(std::u16string(Map.Password, Plain.size()), Plain);
    EXPECT_EQ(std::search(std::begin(Map.Password), std::end(Map.Password), Plain.begin(), Plain.end()),
              std::end(Map.Password));
    EXPECT_EQ(std::vector<UCHAR>(40, 0), std::vector<UCHAR>(Buffer.begin() + 64, Buffer.end()));
    EXPECT_EQ("J\xc3\xb6rg", std::string((const char*)Buffer.data() + 24));

    // An empty password is refused; the user name converted stays.
    Buffer = Named("PLVEACRED1", 104);
    SetText(Buffer, 24, "eve");
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Set(R, Buffer));
    EXPECT_EQ(std::u16string(u"eve"), std::u16string((const char16_t*)Map.UserName));
    EXPECT_EQ(MapPasswordTest_Plain(Map), u"s3cr\u00e9t");

    // Without a server map nothing can take them.
    Session.ServerMap = NULL;
    Buffer = Named("PLVEACRED1", 104);
    SetText(Buffer, 24, "bob");
    SetText(Buffer, 64, "pw");
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Set(R, Buffer));
    EXPECT_EQ(std::vector<UCHAR>(40, 0), std::vector<UCHAR>(Buffer.begin() + 64, Buffer.end()));
}

/*
 * Checks the translation between object handles such as "Collection-12" and pairs of object and
 * type number, and the decision whether a handle names a folder or a document. The lookups run
 * over several string forms, with their buffer limits, and the way back from numbers to local
 * names follows. Later tests add custom classes to the device state, stored under a server key. A
 * session reaches them through its map's address, which is turned into the same key, while
 * built-in classes need no session. Results are preset to odd values, so that a call that forgets
 * to write them is noticed.
 */
#include "astring.h"
#include "classlist.h"
#include "devstate.h"
#include "mapsession.h"
#include "objhandle.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class ObjHandleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
    }
    // The custom classes belong to State, so they are released before the base class ends the test
    // environment.
    void TearDown() override
    {
        ClassList_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    PlvDeviceState State{};
};

// Takes the length from the terminator and borrows the text, which is fine for the literals used
// here.
UNICODE_STRING View(const char16_t* Text)
{
    UNICODE_STRING S;
    RtlInitUnicodeString(&S, Text);
    return S;
}

std::u16string Str(PCUNICODE_STRING S)
{
    return S->Buffer == NULL ? std::u16string() : std::u16string(S->Buffer, S->Length / 2);
}

// Computes the expected type number of a class outside the built-in table: the sum of its
// characters, each weighted by its position from 1. The weight makes order count: "AB" gives 65 +
// 132 = 197, "BA" gives 66 + 130 = 196.
ULONG Sum(const char16_t* Text)
{
    ULONG S = 0;
    for (ULONG I = 0; Text[I] != 0; I++)
        S += (I + 1) * Text[I];
    return S;
}

TEST_F(ObjHandleTest, LookupGivesNumberAndType)
{
    // Several names may share a type, as File and Document do with 3. The class ends at the first
    // hyphen, and the rest is read as a signed decimal up to the first other character: "File--7"
    // gives -7 as a ULONG, "File-12abc" gives 12, and "Collection-x1" gives 0. A missing or
    // unreadable number is no failure.
    struct Case {
        const char16_t* Handle;
        ULONG Number;
        ULONG Type;
    } Cases[] = {
        {u"Collection-12", 12, 2},
        {u"File-5", 5, 3},
        {u"Document-5", 5, 3},
        {u"Workspace-7", 7, 20},
        {u"User-3", 3, 14},
        {u"Group-4", 4, 15},
        {u"MailMessage-1", 1, 19},
        {u"Calendar-1", 1, 5},
        {u"BulletinBoard-9", 9, 6},
        {u"Bulletin-9", 9, 8},
        {u"URL-2", 2, 7},
        {u"Wiki-2", 2, 21},
        {u"Weblog-2", 2, 22},
        {u"Event-2", 2, 10},
        // Class names compare case-sensitively: the weighted sum stands in.
        {u"collection-12", 12, Sum(u"collection")},
        {u"Invoice-40", 40, Sum(u"Invoice")},
        {u"Invoice", 0, Sum(u"Invoice")},
        {u"Collection-", 0, 2},
        {u"Collection-x1", 0, 2},
        {u"File--7", (ULONG)-7, 3},
        {u"File-12abc", 12, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Handle, C.Handle + std::char_traits<char16_t>::length(C.Handle)));
        PlvHandleNumber R{99, 99};
        ASSERT_TRUE(HandleType_Lookup(C.Handle, &R));
        EXPECT_EQ(R.ObjectNumber, C.Number);
        EXPECT_EQ(R.TypeNumber, C.Type);
    }
    // An empty or NULL handle fails, and the record must be cleared rather than keep the ones set
    // here.
    PlvHandleNumber R{1, 1};
    EXPECT_FALSE(HandleType_Lookup(u"", &R));
    EXPECT_EQ(R.ObjectNumber, 0u);
    EXPECT_EQ(R.TypeNumber, 0u);
    R = {1, 1};
    EXPECT_FALSE(HandleType_Lookup(NULL, &R));
    EXPECT_EQ(R.TypeNumber, 0u);
}

TEST_F(ObjHandleTest, NarrowAndCountedLookups)
{
    PlvHandleNumber R{};
    ASSERT_TRUE(HandleType_LookupAnsi("Collection-12", &R));
    EXPECT_EQ(R.ObjectNumber, 12u);
    EXPECT_EQ(R.TypeNumber, 2u);
    // The byte sum of an ASCII name equals the wide sum.
    ASSERT_TRUE(HandleType_LookupAnsi("collection-3", &R));
    EXPECT_EQ(R.TypeNumber, Sum(u"collection"));
    ANSI_STRING A;
    RtlInitAnsiString(&A, "User-8 and more");
    // The shortened length cuts the text to "User-8"; the rest of the buffer must not be read as
    // part of the handle.
    A.Length = 6;
    ASSERT_TRUE(HandleType_LookupCountedAnsi(&A, &R));
    EXPECT_EQ(R.ObjectNumber, 8u);
    EXPECT_EQ(R.TypeNumber, 14u);

    UNICODE_STRING U = View(u"Workspace-31");
    ASSERT_TRUE(HandleType_LookupUniStr(&U, &R));
    EXPECT_EQ(R.ObjectNumber, 31u);
    EXPECT_EQ(R.TypeNumber, 20u);
    // The vector has no terminator, so the count alone ends the text. 158 bytes are 79 characters
    // and leave room for a terminator among 80; 160 bytes do not and are refused.
    std::vector<char16_t> Long(80, u'a');
    U.Buffer = Long.data();
    U.Length = U.MaximumLength = 158;
    EXPECT_TRUE(HandleType_LookupUniStr(&U, &R));
    U.Length = U.MaximumLength = 160;
    R = {1, 1};
    EXPECT_FALSE(HandleType_LookupUniStr(&U, &R));
    EXPECT_EQ(R.TypeNumber, 0u);
    U.Length = 0;
    EXPECT_FALSE(HandleType_LookupUniStr(&U, &R));
    // A text longer than the buffer is refused, not cut.
    std::string LongAnsi(100, 'a');
    EXPECT_FALSE(HandleType_LookupAnsi(LongAnsi.c_str(), &R));
}

TEST_F(ObjHandleTest, IoctlChecksLengthsAndTerminates)
{
    PlvHandleNumber Out{};
    ULONG Info = 99;
    const char16_t In[] = u"Collection-12";
    // 26 bytes are the 13 characters without their terminator, so the call has to end the text
    // itself. The reported size is that of the two ULONGs written.
    ASSERT_EQ(HandleType_Ioctl(In, 26, &Out, sizeof(Out), &Info), STATUS_SUCCESS);
    EXPECT_EQ(Info, 8u);
    EXPECT_EQ(Out.ObjectNumber, 12u);
    EXPECT_EQ(Out.TypeNumber, 2u);

    // 159 bytes of text without terminator: the last character is odd-sized
    // and the text still ends inside the buffer.
    std::vector<unsigned char> Full(159, 'b');
    for (size_t I = 1; I < Full.size(); I += 2)
        Full[I] = 0x01;
    Full[0] = 'A';
    Full[1] = 0;
    Full[2] = '-';
    Full[3] = 0;
    Full[4] = '7';
    Full[5] = 0;
    ASSERT_EQ(HandleType_Ioctl(Full.data(), 159, &Out, sizeof(Out), &Info), STATUS_SUCCESS);
    EXPECT_EQ(Out.ObjectNumber, 7u);
    EXPECT_EQ(Out.TypeNumber, (ULONG)'A');

    Info = 99;
    // One byte more has to be refused on the length alone, before anything is copied, because Full
    // holds only 159 bytes. Info must drop to 0 on failure.
    EXPECT_EQ(HandleType_Ioctl(Full.data(), 160, &Out, sizeof(Out), &Info), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Info, 0u);
    EXPECT_EQ(HandleType_Ioctl(In, 0, &Out, sizeof(Out), &Info), STATUS_INVALID_PARAMETER);
    // An output length of 7 is one byte short of the record.
    EXPECT_EQ(HandleType_Ioctl(In, 26, &Out, 7, &Info), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HandleType_Ioctl(NULL, 26, &Out, sizeof(Out), &Info), STATUS_INVALID_PARAMETER);
}

TEST_F(ObjHandleTest, SplitClassAndKind)
{
    UNICODE_STRING H = View(u"Collection-12");
    UNICODE_STRING Rest{};
    // The class must be followed directly by a hyphen, and the rest is what comes after it. An
    // empty rest still counts as a split, whereas "Collection" lacks the hyphen and
    // "Collections-1" is a longer class.
    ASSERT_TRUE(HandleName_Split(&H, u"Collection", &Rest));
    EXPECT_EQ(Str(&Rest), u"12");
    UNICODE_STRING Bare = View(u"Collection-");
    EXPECT_TRUE(HandleName_Split(&Bare, u"Collection", &Rest));
    EXPECT_EQ(Rest.Length, 0);
    UNICODE_STRING NoHyphen = View(u"Collection");
    EXPECT_FALSE(HandleName_Split(&NoHyphen, u"Collection", &Rest));
    UNICODE_STRING Longer = View(u"Collections-1");
    EXPECT_FALSE(HandleName_Split(&Longer, u"Collection", &Rest));
    PCWSTR WRest = NULL;
    EXPECT_TRUE(HandleName_SplitWide(u"User-3", u"User", &WRest));
    EXPECT_EQ(std::u16string(WRest), u"3");
    // Case matters in the class name, as it does in the lookups.
    EXPECT_FALSE(HandleName_SplitWide(u"user-3", u"User", &WRest));

    // File and Document share word and type. An unknown class and a handle without a hyphen both
    // end in 0x8000 with type 0, and that 0 must replace the preset 99.
    struct Case {
        const char16_t* Handle;
        ULONG Word;
        ULONG Type;
    } Cases[] = {
        {u"File-1", 0x780001, 3},       {u"Document-1", 0x780001, 3}, {u"Collection-1", 0x20002, 2},
        {u"Workspace-1", 0x790002, 20}, {u"User-1", 0x830004, 14},    {u"Bulletin-1", 0x7E0004, 8},
        {u"Other-1", 0x8000, 0},        {u"File", 0x8000, 0},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING V = View(C.Handle);
        ULONG Type = 99;
        EXPECT_EQ(HandleName_ClassAndKind(&V, &Type), C.Word);
        EXPECT_EQ(Type, C.Type);
    }
    EXPECT_TRUE(HandleName_IsCollectionW(u"Collection-4"));
    EXPECT_TRUE(HandleName_IsCollectionW(u"Workspace-4"));
    EXPECT_FALSE(HandleName_IsCollectionW(u"File-4"));
    EXPECT_FALSE(HandleName_IsCollectionW(NULL));

    // What follows the last hyphen decides: "a-b-1" has a number part, while in "a-1-" nothing is
    // left after it.
    EXPECT_TRUE(HandleName_HasNumberPart(u"a-b-1"));
    EXPECT_FALSE(HandleName_HasNumberPart(u"a-1-"));
    EXPECT_FALSE(HandleName_HasNumberPart(u"abc"));
    EXPECT_FALSE(HandleName_HasNumberPart(NULL));
}

TEST_F(ObjHandleTest, LocalNamesFromRecords)
{
    WCHAR Buffer[80];
    // Type 3 belongs to both File and Document, and the way back picks File. A handle "Document-5"
    // taken through its numbers therefore returns as "File-5".
    PlvHandleNumber R{5, 3};
    ASSERT_EQ(HandleName_ToLocalName(&R, Buffer, 80), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"File-5");
    R = {12, 2};
    ASSERT_EQ(HandleName_ToLocalName(&R, Buffer, 80), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"Collection-12");

    // Custom classes are stored per server; none is named here.
    ASSERT_EQ(ClassList_Add(&State, "host:443/lv", "Invoice", "", ""), STATUS_SUCCESS);
    R = {1, Sum(u"Invoice")};
    EXPECT_EQ(HandleName_ToLocalName(&R, Buffer, 80), STATUS_OBJECT_NAME_NOT_FOUND);
    PlvDevice = NULL;
    EXPECT_EQ(HandleName_ToLocalName(&R, Buffer, 80), STATUS_NO_SUCH_FILE);
    // Put back at once, because the remaining calls and tests expect a device.
    PlvDevice = &State;

    R = {5, 3};
    // The two forms hand out memory of their own, and each has its matching release: AString_Free
    // for the wide record, UniStr_Free for the narrow string.
    UString U;
    AString_Init(&U);
    ASSERT_EQ(HandleName_ToLocalNameRecord(&R, &U), STATUS_SUCCESS);
    EXPECT_EQ(Str(&U), u"File-5");
    AString_Free(&U);
    ANSI_STRING A{};
    ASSERT_EQ(HandleName_ToLocalNameUniStr(&R, &A), STATUS_SUCCESS);
    EXPECT_EQ(std::string(A.Buffer, A.Length), "File-5");
    UniStr_Free(&A);

    PlvHandleNumber Zero{0, 0};
    EXPECT_EQ(HandleName_ToLocalNameRecord(&Zero, &U), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HandleName_ToLocalNameUniStr(&Zero, &A), STATUS_INVALID_PARAMETER);
    // Forces the out-of-memory path. The setting is returned to 0 right after the check, so that
    // later allocations are not affected.
    NtTest_FailAllocations(1);
    EXPECT_EQ(HandleName_ToLocalNameRecord(&R, &U), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
}

TEST_F(ObjHandleTest, FileAndDocumentConversions)
{
    // Here the class is compared without regard to case, unlike in the lookups. Text that needs no
    // change is copied as it stands, so "file-5" keeps its small letter when a File is wanted.
    // Other classes, a bare "File" and the empty text also succeed unchanged.
    struct Case {
        const char16_t* In;
        const char16_t* ToDocument;
        const char16_t* ToFile;
    } Cases[] = {
        {u"File-5", u"Document-5", u"File-5"},
        {u"file-5", u"Document-5", u"file-5"},
        {u"Document-5", u"Document-5", u"File-5"},
        {u"DOCUMENT-5", u"DOCUMENT-5", u"File-5"},
        {u"Collection-5", u"Collection-5", u"Collection-5"},
        {u"File", u"File", u"File"},
        {u"", u"", u""},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING In = View(C.In);
        UString Out;
        AString_Init(&Out);
        ASSERT_EQ(HandleName_FileToDocument(&In, &Out), STATUS_SUCCESS);
        EXPECT_EQ(Str(&Out), C.ToDocument);
        // Out is used again for the opposite direction, so the first result has to be released
        // here.
        AString_Free(&Out);
        ASSERT_EQ(HandleName_DocumentToFile(&In, &Out), STATUS_SUCCESS);
        EXPECT_EQ(Str(&Out), C.ToFile);
        AString_Free(&Out);
    }
    UNICODE_STRING In = View(u"File-5");
    UString Out;
    AString_Init(&Out);
    NtTest_FailAllocations(1);
    EXPECT_EQ(HandleName_FileToDocument(&In, &Out), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
}

TEST_F(ObjHandleTest, PathSeparatorsAndBuffers)
{
    // Leading backslashes do not count and a run counts once, so "\a\\b" gives 1 and "\\" gives 0.
    // A trailing one does count: "a\" gives 1.
    struct Case {
        const char16_t* Path;
        LONG Count;
    } Cases[] = {
        {u"\\a\\b\\c", 2}, {u"\\a", 0}, {u"a\\\\b", 1}, {u"\\a\\\\b", 1}, {u"", 0}, {u"\\\\", 0}, {u"a\\", 1},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING P = View(C.Path);
        EXPECT_EQ(UniStr_CountComponentSeparators(&P), C.Count);
    }
    // NULL gives -1, which keeps it apart from a path without separators.
    EXPECT_EQ(UniStr_CountComponentSeparators(NULL), -1);

    WCHAR Buffer[10];
    UNICODE_STRING S;
    // The capacity is in bytes, 20 for these ten characters, and the string starts out empty.
    UniStr_InitBuffer(&S, Buffer, sizeof(Buffer));
    EXPECT_EQ(S.Buffer, Buffer);
    EXPECT_EQ(S.Length, 0);
    EXPECT_EQ(S.MaximumLength, sizeof(Buffer));

    FCB Fcb{};
    Fcb.PrivateAlreadyPrefixedName = View(u"\\folder\\file");
    // The result is the address of the name inside the FCB, not a copy, so it is valid only as
    // long as the FCB.
    EXPECT_EQ(Fcb_GetAltName(&Fcb), &Fcb.PrivateAlreadyPrefixedName);
    EXPECT_EQ(Fcb_GetAltName(NULL), nullptr);
}

// A session whose map points at the server whose custom classes are listed.
struct SessionOnServer {
    PlvServerMap Map{};
    PlvMapSession Session{};
    V_NET_ROOT VNetRoot{};
    SRV_OPEN SrvOpen{};
    RX_CONTEXT Rx{};
    explicit SessionOnServer(const char16_t* Address)
    {
        // The zeroed map supplies the terminator, so the address must be shorter than the
        // ServerAddress array.
        for (size_t I = 0; Address[I] != 0; I++)
            Map.ServerAddress[I] = Address[I];
        // From here on the members point at one another. An object must therefore stay where it
        // was built, since a copy would still refer to the members of the first.
        Session.ServerMap = &Map;
        VNetRoot.Context = &Session;
        SrvOpen.pVNetRoot = &VNetRoot;
        Rx.pRelevantSrvOpen = &SrvOpen;
    }
};

TEST_F(ObjHandleTest, ServerKeysOfUrls)
{
    // The key drops the scheme but keeps its effect: a missing port becomes 443 for https and 80
    // for http. A given port and the path are kept.
    struct Case {
        const char16_t* Url;
        const char* Key;
    } Cases[] = {
        {u"https://lv.example.com/lv", "lv.example.com:443/lv"},
        {u"http://srv:8000/a/b", "srv:8000/a/b"},
        {u"http://srv", "srv:80"},
    };
    for (const Case& C : Cases) {
        AString Key;
        AString_Init(&Key);
        ASSERT_EQ(ClassList_ServerKey(C.Url, &Key), STATUS_SUCCESS);
        EXPECT_EQ(std::string(Key.Buffer, Key.Length), C.Key);
        AString_Free(&Key);
    }
    AString Key;
    AString_Init(&Key);
    // A text without a scheme and a NULL pointer report the same status as a failed allocation, so
    // a caller cannot tell them apart by it.
    EXPECT_EQ(ClassList_ServerKey(u"no scheme", &Key), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ClassList_ServerKey(NULL, &Key), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(ObjHandleTest, FolderTestsOverTableAndClassList)
{
    SessionOnServer S(u"https://lv.example.com/lv");
    // The key has to be exactly what the session's address turns into, or the classes would not be
    // found. Invoice is the document class of the entry, Binder and Room are its folder classes.
    ASSERT_EQ(ClassList_Add(&State, "lv.example.com:443/lv", "Invoice", "Binder", "Room"), STATUS_SUCCESS);
    struct Case {
        const char16_t* Text;
        ULONG Mode;
        // TRUE asks for a class followed by a hyphen, FALSE for the bare class name. "Collection"
        // therefore fails with TRUE and passes with FALSE.
        BOOLEAN Hyphen;
        BOOLEAN WithoutList;  // global flag word without the custom-class bit
        BOOLEAN WithList;
    } Cases[] = {
        {u"Collection-12", HANDLE_MODE_FOLDER, TRUE, TRUE, TRUE},
        {u"Workspace-1", HANDLE_MODE_FOLDER, TRUE, TRUE, TRUE},
        {u"Document-5", HANDLE_MODE_FOLDER, TRUE, FALSE, FALSE},
        {u"Document-5", HANDLE_MODE_DOCUMENT, TRUE, TRUE, TRUE},
        {u"File-5", HANDLE_MODE_DOCUMENT, TRUE, TRUE, TRUE},
        {u"User-3", HANDLE_MODE_FOLDER, TRUE, FALSE, FALSE},
        {u"collection-12", HANDLE_MODE_FOLDER, TRUE, FALSE, FALSE},
        {u"Collection", HANDLE_MODE_FOLDER, TRUE, FALSE, FALSE},
        {u"Collection", HANDLE_MODE_FOLDER, FALSE, TRUE, TRUE},
        {u"Binder-7", HANDLE_MODE_FOLDER, TRUE, FALSE, TRUE},
        {u"Room-7", HANDLE_MODE_FOLDER, TRUE, FALSE, TRUE},
        {u"Invoice-7", HANDLE_MODE_FOLDER, TRUE, FALSE, FALSE},
        {u"Invoice-7", HANDLE_MODE_DOCUMENT, TRUE, FALSE, TRUE},
        {u"Binder-7", HANDLE_MODE_DOCUMENT, TRUE, FALSE, FALSE},
        {u"My-Binder-7", HANDLE_MODE_FOLDER, TRUE, FALSE, FALSE},
        {u"", HANDLE_MODE_FOLDER, FALSE, FALSE, FALSE},
    };
    // The bit PLV_GENERAL_ACCEPT_ALL_CERTS decides whether custom classes are consulted. The
    // built-in rows must give the same answer in both rounds, while "Binder-7" becomes a folder
    // only in the second.
    for (ULONG Flags : {0u, PLV_GENERAL_ACCEPT_ALL_CERTS}) {
        State.GlobalUserFlags = Flags;
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
            BOOLEAN Expected = Flags != 0 ? C.WithList : C.WithoutList;
            UNICODE_STRING Text = View(C.Text);
            EXPECT_EQ(ClassList_IsFolderType(&State, &Text, C.Mode, C.Hyphen, &S.Session), Expected);
            // This form has no hyphen argument and must act as if it were FALSE, so the rows with
            // a hyphen are compared with a second call and not with the table.
            EXPECT_EQ(ClassList_IsFolderWStr(&State, C.Text, C.Mode, &S.Session),
                      C.Hyphen ? ClassList_IsFolderType(&State, &Text, C.Mode, FALSE, &S.Session) : Expected);
            // The forms below insist on a hyphen, so a row with a bare class name does not apply
            // to them.
            if (!C.Hyphen)
                continue;
            // The mode is fixed inside these functions. The first two ask for a folder; the three
            // in the other branch ask for a document in spite of their names, so "Document-5" is
            // TRUE there.
            if (C.Mode == HANDLE_MODE_FOLDER) {
                EXPECT_EQ(ClassList_IsFolderHandle(&State, C.Text, &S.Rx), Expected);
                EXPECT_EQ(ClassList_IsFolderName(&State, C.Text, &S.Session), Expected);
            } else {
                EXPECT_EQ(ClassList_IsFolderHandle1(&State, C.Text, &S.Rx), Expected);
                EXPECT_EQ(ClassList_IsFolderForContext(&State, &Text, &S.Rx), Expected);
                EXPECT_EQ(ClassList_IsFolderForSession(&State, &Text, &S.Session), Expected);
            }
        }
    }
    // Without a session, or with a map of another server, only the table answers.
    EXPECT_TRUE(ClassList_IsFolderAnsi(&State, "Collection-1"));
    // The loop ended with the flag bit set, so custom classes are still switched on. It is the
    // absent session that makes Binder unknown here.
    EXPECT_FALSE(ClassList_IsFolderAnsi(&State, "Binder-1"));
    EXPECT_FALSE(ClassList_IsFolderAnsi(&State, NULL));
    EXPECT_FALSE(ClassList_IsFolderName(&State, u"Binder-1", NULL));
    SessionOnServer Other(u"https://other.example.com/lv");
    EXPECT_FALSE(ClassList_IsFolderName(&State, u"Binder-1", &Other.Session));
    // An address that is no URL gives no key, which must count as a server without custom classes.
    SessionOnServer Broken(u"not a url");
    EXPECT_FALSE(ClassList_IsFolderName(&State, u"Binder-1", &Broken.Session));
    // This context has no open file and so leads to no session. Custom classes are out of reach,
    // yet Collection is still recognised.
    RX_CONTEXT NoFcb{};
    EXPECT_FALSE(ClassList_IsFolderHandle(&State, u"Binder-1", &NoFcb));
    EXPECT_TRUE(ClassList_IsFolderHandle(&State, u"Collection-1", &NoFcb));
}

// Type numbers do not depend on the custom-class bit of the flag word.
TEST_F(ObjHandleTest, TypeNumbersOfTableAndCustomClasses)
{
    SessionOnServer S(u"https://lv.example.com/lv");
    ASSERT_EQ(ClassList_Add(&State, "lv.example.com:443/lv", "Invoice", "Binder", "Room"), STATUS_SUCCESS);
    // Built-in classes give their type in any mode. A custom class answers only in its own: mode 1
    // gives 3 for the document class Invoice, mode 2 gives 2 for Binder and Room, and mode 0 finds
    // neither kind. The bare "Binder" has no hyphen and gives 0.
    struct Case {
        const char16_t* Handle;
        ULONG Mode;
        USHORT Type;
    } Cases[] = {
        {u"Collection-12", 0, 2}, {u"Document-5", 1, 3}, {u"User-3", 2, 14}, {u"Workspace-1", 1, 20},
        {u"Invoice-7", 1, 3},     {u"Invoice-7", 2, 0},  {u"Binder-7", 2, 2}, {u"Room-7", 2, 2},
        {u"Binder-7", 1, 0},      {u"Binder-7", 0, 0},   {u"Binder", 2, 0},   {u"", 2, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Handle, C.Handle + std::char_traits<char16_t>::length(C.Handle)));
        EXPECT_EQ(HandleName_TypeNumber(&State, &S.Session, C.Handle, C.Mode), C.Type);
    }
    // Without a session Binder has no type, while Collection keeps its 2. A NULL handle gives 0 as
    // well.
    EXPECT_EQ(HandleName_TypeNumber(&State, NULL, u"Binder-7", 2), 0);
    EXPECT_EQ(HandleName_TypeNumber(&State, NULL, NULL, 2), 0);
    EXPECT_EQ(HandleName_TypeNumber(&State, NULL, u"Collection-1", 2), 2);
}

}  // namespace

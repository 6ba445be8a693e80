/*
 * Drives the clipboard from two sides: the test process acts as one program, and lambdas run
 * through Win32Test_InChild act as another, sometimes under another user. A lambda returns true
 * when it saw what it should, and the parent expects 0 for that. Contents go on either as handles
 * between OpenClipboard and CloseClipboard or as a data object through OleSetClipboard, which
 * other processes can read only after it has been rendered. The processes share the stored
 * clipboard, so each test depends on the order in which parent and child change it.
 */
#include "fs/sharedfolder.h"
#include "ole/clipboard.h"
#include "transfer.h"

#include "testing/plvtest.h"
#include "win32/tests/inchild.h"

#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {
class ClipboardTest : public PlvRootTest {};

// 14 characters of two bytes plus a two-byte terminator make 30. The length is given because the
// bytes contain zeros, at which a plain C string would stop.
const std::string Text((const char*)u"Harbour bridge", 30);

// The formats of the open clipboard, in order.
std::vector<UINT> Formats()
{
    std::vector<UINT> List;
    // Zero asks for the first format and each answer asks for the next. Zero also comes back on
    // failure, so a clipboard that is not open gives an empty list.
    for (UINT F = EnumClipboardFormats(0); F != 0; F = EnumClipboardFormats(F))
        List.push_back(F);
    return List;
}

TEST_F(ClipboardTest, WhatOneProcessPutsAnotherOfTheUserReads)
{
    // The child compares against this same number, so the name must have one number in both
    // processes.
    const UINT Private = RegisterClipboardFormatW(u"PlvTestFormat");
    DWORD Before = GetClipboardSequenceNumber();
    ASSERT_TRUE(OpenClipboard(NULL));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL Block = GlobalOf(Text.data(), Text.size());
    // Once taken, the block belongs to the clipboard, so it is not freed here.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, Block), Block);
    // The zero in the middle shows that the length travels with the data and is not found by
    // looking for a terminator.
    EXPECT_NE(SetClipboardData(Private, GlobalOf("\x01\x00\x02", 3)), nullptr);
    // Drawing objects and delayed rendering are not taken.
    HGLOBAL Refused = GlobalOf("x", 1);
    EXPECT_EQ(SetClipboardData(CF_ENHMETAFILE, Refused), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    GlobalFree(Refused);    // still the caller's
    // A NULL handle is how Win32 asks for delayed rendering.
    EXPECT_EQ(SetClipboardData(CF_TEXT, NULL), nullptr);
    // The process that put the block there gets its own handle back, not a copy.
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), Block);
    EXPECT_TRUE(CloseClipboard());
    DWORD After = GetClipboardSequenceNumber();
    EXPECT_GT(After, Before);

    // While one process has it open another cannot open it.
    ASSERT_TRUE(OpenClipboard(NULL));
    // The parent still holds the clipboard open while the child runs, so this must come before the
    // CloseClipboard below.
    EXPECT_EQ(Win32Test_InChild([] { return !OpenClipboard(NULL) && GetLastError() == ERROR_ACCESS_DENIED; }), 0);
    EXPECT_TRUE(CloseClipboard());

    EXPECT_EQ(Win32Test_InChild([&] {
                  // Sequence number, availability and count are answered without opening the
                  // clipboard, while reading data is not. GetLastError has to follow the failed
                  // read directly, before OpenClipboard can change it.
                  if (GetClipboardSequenceNumber() != After || !IsClipboardFormatAvailable(Private) ||
                      CountClipboardFormats() != 2 || GetClipboardData(CF_UNICODETEXT) != NULL ||
                      GetLastError() != ERROR_CLIPBOARD_NOT_OPEN || !OpenClipboard(NULL))
                      return false;
                  // The formats come in the order they were put on, and the two refused ones left
                  // no entry. CF_TEXT is not made up from the Unicode text either.
                  bool Same = Formats() == std::vector<UINT>{CF_UNICODETEXT, Private} &&
                              BytesOf(GetClipboardData(CF_UNICODETEXT)) == Text &&
                              BytesOf(GetClipboardData(Private)) == std::string("\x01\x00\x02", 3) &&
                              GetClipboardData(CF_TEXT) == NULL;
                  // The reader's change is the first process's to see.
                  Same = Same && EmptyClipboard() && SetClipboardData(CF_TEXT, GlobalOf("child", 6)) != NULL;
                  // CloseClipboard stands first so that it runs even when Same is already false.
                  return CloseClipboard() && Same;
              }),
              0);
    ASSERT_TRUE(OpenClipboard(NULL));
    // The child emptied the clipboard before adding its text, so neither of the parent's two
    // formats may remain.
    EXPECT_EQ(Formats(), std::vector<UINT>{CF_TEXT});
    EXPECT_EQ(BytesOf(GetClipboardData(CF_TEXT)), std::string("child", 6));
    EXPECT_EQ(GetClipboardOwner(), nullptr);    // its process is gone
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLIPBOARD_NOT_OPEN);
}

// A bitmap one process copies shows in another with its pixels, under one
// handle until the clipboard changes, as a window polling it needs.
TEST_F(ClipboardTest, BitmapTravelsWithItsPixels)
{
    BITMAPINFO Layout = {};
    // Three pixels wide and two high at 32 bits; the positive height means the rows are stored
    // from the bottom up. A row is 12 bytes and needs no padding, so the six values can be copied
    // in one go.
    Layout.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = NULL;
    HBITMAP Bitmap = CreateDIBSection(NULL, &Layout, DIB_RGB_COLORS, &Bits, NULL, 0);
    ASSERT_NE(Bitmap, nullptr);
    const DWORD Pixels[6] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456, 0x00FFFFFF, 0x00000000};
    memcpy(Bits, Pixels, sizeof Pixels);    // bottom-up: the second row first
    ASSERT_TRUE(OpenClipboard(NULL));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_EQ(SetClipboardData(CF_BITMAP, Bitmap), Bitmap);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), Bitmap);
    ASSERT_TRUE(CloseClipboard());

    // The child reports through shared memory what it read.
    auto* Seen = (DWORD*)mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // The mapping has no name, so it has to exist before the child starts. The parent reads it
    // once the child is done.
    ASSERT_NE(Seen, MAP_FAILED);
    EXPECT_EQ(Win32Test_InChild([&] {
                  if (!OpenClipboard(NULL))
                      return false;
                  HANDLE First = GetClipboardData(CF_BITMAP);
                  CloseClipboard();
                  if (!OpenClipboard(NULL))
                      return false;
                  // The handle is compared across a close and a reopen with no change in between.
                  bool Same = GetClipboardData(CF_BITMAP) == First;
                  CloseClipboard();
                  BITMAPINFO Top = {};
                  // The negative height asks for the rows from the top down, the reverse of how
                  // they were stored.
                  Top.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
                  HDC Screen = GetDC(NULL);
                  int Lines = GetDIBits(Screen, (HBITMAP)First, 0, 2, Seen, &Top, DIB_RGB_COLORS);
                  ReleaseDC(NULL, Screen);
                  // Another copy gives another handle.
                  if (!OpenClipboard(NULL) || !EmptyClipboard() ||
                      SetClipboardData(CF_BITMAP, CreateBitmap(1, 1, 1, 32, "\0\0\0\0")) == NULL || !CloseClipboard() ||
                      !OpenClipboard(NULL))
                      return false;
                  // Without a new handle, a window that compares handles would miss the change.
                  Same = Same && GetClipboardData(CF_BITMAP) != First;
                  CloseClipboard();
                  return Same && Lines == 2;
              }),
              0);
    // The second stored row, starting with 0x00123456, is the upper one, so it comes first here.
    // The comparison below masks the top byte, which carries no colour in BI_RGB.
    const DWORD TopDown[6] = {0x00123456, 0x00FFFFFF, 0x00000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    for (int I = 0; I < 6; I++)
        EXPECT_EQ(Seen[I] & 0x00FFFFFF, TopDown[I]) << I;
    munmap(Seen, 4096);
    ASSERT_TRUE(OpenClipboard(NULL));
    HANDLE Theirs = GetClipboardData(CF_BITMAP);
    BITMAP Info = {};
    ASSERT_EQ(GetObjectW(Theirs, sizeof Info, &Info), (int)sizeof Info);
    // The width tells the bitmaps apart: the child's is 1 wide, the parent's own was 3.
    EXPECT_EQ(Info.bmWidth, 1);
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(ClipboardTest, AnotherUserSeesNothing)
{
    passwd* Other = getpwnam("plvtest2");
    if (getuid() != 0 || Other == nullptr) {
        // On CI a missing user is a failure, since a skip there would hide that this test never
        // runs.
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // The child runs as the other user and must be able to enter the test's root directory.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    ASSERT_TRUE(OpenClipboard(NULL));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, GlobalOf(Text.data(), Text.size())), nullptr);
    ASSERT_TRUE(CloseClipboard());
    // Setting the object replaces the text put on just before, and flushing renders it. What the
    // parent owns from here on includes CF_HDROP but no text.
    TestSource* Source = new TestSource;
    ASSERT_EQ(OleSetClipboard(Source), S_OK);
    ASSERT_EQ(OleFlushClipboard(), S_OK);
    Source->Release();

    EXPECT_EQ(Win32Test_InChild([] {
                  // To the other user the clipboard looks like one never used: no formats and
                  // sequence number 0, yet it can be opened.
                  if (CountClipboardFormats() != 0 || IsClipboardFormatAvailable(CF_HDROP) ||
                      GetClipboardSequenceNumber() != 0 || !OpenClipboard(NULL))
                      return false;
                  bool Empty = EnumClipboardFormats(0) == 0 && GetClipboardData(CF_HDROP) == NULL;
                  CloseClipboard();
                  IDataObject* Object = NULL;
                  FORMATETC F = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
                  // An empty clipboard still gives a data object; it just refuses the format.
                  Empty = Empty && OleGetClipboard(&Object) == S_OK && Object->QueryGetData(&F) == DV_E_FORMATETC;
                  if (Object != NULL)
                      Object->Release();
                  return Empty;
              },
                                (int)Other->pw_uid, (int)Other->pw_gid),
              0);
    // His own clipboard is his alone too.
    EXPECT_EQ(Win32Test_InChild(
                  [] {
                      return OpenClipboard(NULL) && EmptyClipboard() &&
                             SetClipboardData(CF_TEXT, GlobalOf("his", 4)) != NULL && CloseClipboard();
                  },
                  (int)Other->pw_uid, (int)Other->pw_gid),
              0);
    // The other user's copy must not have replaced the parent's contents: the files are still
    // there and his text is not.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    struct stat Info;
    ASSERT_EQ(stat((Root() + "/win/" + std::to_string(Other->pw_uid) + "/clipboard").c_str(), &Info), 0);
    // The mask drops the file type bits. Only the owner may read or write the file, which is what
    // keeps the users apart.
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    EXPECT_EQ(Info.st_uid, Other->pw_uid);
}

TEST_F(ClipboardTest, DataObjectIsRenderedForOtherProcessesWhenFlushed)
{
    TestSource* Source = new TestSource;
    ASSERT_EQ(OleSetClipboard(Source), S_OK);
    EXPECT_EQ(OleIsCurrentClipboard(Source), S_OK);
    IDataObject* Here = NULL;
    ASSERT_EQ(OleGetClipboard(&Here), S_OK);
    // In the process that set it, the clipboard returns the very same object with a reference
    // added, hence the Release.
    EXPECT_EQ(Here, Source);
    Here->Release();
    // The owner's process renders on demand; the others only see what it offers.
    ASSERT_TRUE(OpenClipboard(NULL));
    HGLOBAL Drop = GetClipboardData(CF_HDROP);
    ASSERT_NE(Drop, nullptr);
    EXPECT_EQ(DragQueryFileW((HDROP)Drop, 0xFFFFFFFF, NULL, 0), 3u);
    CloseClipboard();
    EXPECT_EQ(Win32Test_InChild([] {
                  // The format is listed but has no data yet. The error is read before
                  // CloseClipboard, which could overwrite it.
                  bool Listed = IsClipboardFormatAvailable(CF_HDROP) && OpenClipboard(NULL) &&
                                GetClipboardData(CF_HDROP) == NULL && GetLastError() == ERROR_NOT_FOUND;
                  CloseClipboard();
                  return Listed;
              }),
              0);

    int Calls = Source->GetDataCalls;
    ASSERT_EQ(OleFlushClipboard(), S_OK);
    // Flushing is what asks the source for its data, so the call count must rise.
    EXPECT_GT(Source->GetDataCalls, Calls);
    EXPECT_EQ(OleIsCurrentClipboard(Source), S_FALSE);
    Source->Release();    // the clipboard let it go
    EXPECT_EQ(Win32Test_InChild([] {
                  IDataObject* Object = NULL;
                  // The object was built from stored data, so it is not one this process put on
                  // the clipboard.
                  if (OleGetClipboard(&Object) != S_OK || OleIsCurrentClipboard(Object) != S_FALSE)
                      return false;
                  std::string Wrong = CheckTransferred(Object);
                  Object->Release();
                  if (!Wrong.empty())
                      fprintf(stderr, "%s\n", Wrong.c_str());
                  return Wrong.empty();
              }),
              0);
    EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormatW(CFSTR_FILECONTENTS)));
    // CF_HDROP, the file descriptor and the file contents make three; the contents count as one
    // format, not one for each file.
    EXPECT_EQ(CountClipboardFormats(), 3);
    // Rendered, it reads the same here.
    ASSERT_EQ(OleGetClipboard(&Here), S_OK);
    EXPECT_EQ(CheckTransferred(Here), "");
    Here->Release();
}

TEST_F(ClipboardTest, DataObjectIsRenderedWhenItsProcessEnds)
{
    EXPECT_EQ(Win32Test_InChild([] {
                  TestSource* Source = new TestSource;
                  if (OleSetClipboard(Source) != S_OK)
                      return false;
                  // The clipboard now holds the only reference, so the object must last until it
                  // is rendered during exit. The status 0 is also what the parent expects.
                  Source->Release();
                  exit(0);    // an ordinary end, without a flush
              }),
              0);
    IDataObject* Object = NULL;
    ASSERT_EQ(OleGetClipboard(&Object), S_OK);
    EXPECT_EQ(CheckTransferred(Object), "");
    Object->Release();

    // Put on again while the clipboard holds its only reference, it stays;
    // once another process takes the clipboard's place it is let go.
    TestSource* Source = new TestSource;
    ASSERT_EQ(OleSetClipboard(Source), S_OK);
    Source->Release();
    // The new reference must be taken before the old one is dropped, or the object would be
    // destroyed between the two.
    ASSERT_EQ(OleSetClipboard(Source), S_OK);
    EXPECT_EQ(OleIsCurrentClipboard(Source), S_OK);
    EXPECT_EQ(Win32Test_InChild([] { return OpenClipboard(NULL) && EmptyClipboard() && CloseClipboard(); }), 0);
    EXPECT_EQ(OleIsCurrentClipboard(Source), S_FALSE);
    // Flushing after losing the clipboard succeeds but must not put the old data back over the
    // other process's empty clipboard.
    EXPECT_EQ(OleFlushClipboard(), S_OK);
    EXPECT_EQ(CountClipboardFormats(), 0);
}
}

// The shell object made through its registered class packs a folder's
// items into a zip folder, as programs use it.
#include "shell/shelldispatch.h"

#include "shellclassestest.h"

#include "testing/peers.h"

#include <fstream>
#include <string>

namespace {
class ShellDispatchTest : public ShellClassesTest {};

// The VARIANT only borrows the string: nothing here copies or clears it, so the caller keeps the
// BSTR and frees it once, after the last call that uses it.
VARIANT Text(BSTR Value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = Value;
    return V;
}

TEST_F(ShellDispatchTest, AFoldersItemsArePackedIntoAZipFolder)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs\\sub", NULL));
    // Each stream is a temporary that closes at the end of its statement, so the text is on the
    // disk before the shell reads the folder.
    std::ofstream(Root() + "/C/Logs/one.log") << "one\n";
    std::ofstream(Root() + "/C/Logs/sub/two.csv") << "two\n";
    const BYTE Empty[22] = {0x50, 0x4B, 0x05, 0x06};
    std::ofstream(Root() + "/C/Logs.zip", std::ios::binary).write((const char*)Empty, sizeof Empty);

    IShellDispatch* Shell = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Shell, NULL, CLSCTX_INPROC_SERVER, IID_IShellDispatch, (void**)&Shell), S_OK);
    BSTR ZipName = SysAllocString(u"C:\\Logs.zip"), FolderName = SysAllocString(u"C:\\Logs\\"),
         Missing = SysAllocString(u"C:\\Nothing");
    Folder *Zip = nullptr, *Source = nullptr, *None = nullptr;
    ASSERT_EQ(Shell->NameSpace(Text(ZipName), &Zip), S_OK);
    ASSERT_EQ(Shell->NameSpace(Text(FolderName), &Source), S_OK);
    // A missing path gives a success code, so a caller has to look at S_FALSE or the null folder;
    // SUCCEEDED alone would not tell.
    EXPECT_EQ(Shell->NameSpace(Text(Missing), &None), S_FALSE);
    EXPECT_EQ(None, nullptr);
    FolderItems* Items = nullptr;
    ASSERT_EQ(Source->Items(&Items), S_OK);
    LONG Count = 0;
    EXPECT_EQ(Items->get_Count(&Count), S_OK);
    // Only direct children count: one.log and sub make two, and two.csv belongs to sub.
    EXPECT_EQ(Count, 2);
    VARIANT What, Options;
    VariantInit(&What);
    VariantInit(&Options);
    What.vt = VT_DISPATCH;
    // The pointer is stored without an AddRef and What is never cleared, so the one Release of
    // Items below balances the one reference.
    What.pdispVal = Items;
    Options.vt = VT_I4;
    Options.lVal = 0x614;
    EXPECT_EQ(Zip->CopyHere(What, Options), S_OK);
    EXPECT_EQ(Source->CopyHere(What, Options), E_NOTIMPL);
    EXPECT_EQ(Zip->CopyHere(Text(Missing), Options), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Items->Release();
    Source->Release();
    Zip->Release();
    Shell->Release();
    for (BSTR B : {ZipName, FolderName, Missing})
        SysFreeString(B);

    // Starts as a failure, so a status that is never filled in cannot pass for 0.
    int Status = -1;
    std::string Listed = PlvTest_RunProgram({"/usr/bin/unzip", "-l", Root() + "/C/Logs.zip"}, &Status);
    EXPECT_EQ(Status, 0) << Listed;
    EXPECT_NE(Listed.find("one.log"), std::string::npos) << Listed;
    EXPECT_NE(Listed.find("sub/two.csv"), std::string::npos) << Listed;
}
}

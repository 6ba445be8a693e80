// The check of the listing path: the emulated server's PROPFIND Depth 1
// reply of every folder of the demo repository, as sent, re-indented and
// with tag names in mixed case, parsed by a CXmlFilter made by class id
// and saved as an item-list file, gives the repository's items: the folder,
// its parent, its members.
#include "xmltest.h"

#include "support/comptr.h"

#include <fstream>
#include <sstream>

namespace {
class ListingTest : public XmlTest {
protected:
    static std::string ReadWholeFile(const WCHAR* Path)
    {
        HANDLE File = CreateFileW(Path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_NE(File, INVALID_HANDLE_VALUE);
        std::string Bytes;
        char Chunk[4096];
        DWORD Read = 0;
        while (ReadFile(File, Chunk, sizeof Chunk, &Read, NULL) && Read > 0)
            Bytes.append(Chunk, Read);
        CloseHandle(File);
        return Bytes;
    }
};

TEST_F(ListingTest, EveryFolderOfTheDemoRepositoryListsAsItsRecords)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--guest", "--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    std::istringstream Folders(Peer({"folders", Repository}));
    int Checked = 0;
    for (std::string Folder; std::getline(Folders, Folder);) {
        SCOPED_TRACE(Folder);
        std::string Reply = Root() + "/" + Folder + ".xml";
        Peer({"fetch", std::to_string(Server.Port()), Folder, Reply});
        std::string Expected = Peer({"expect", Repository, Folder});
        for (const char* Form : {"", ".indented", ".mixed"}) {
            SCOPED_TRACE(Form);
            std::string Bytes = PlvTest_ReadFile(Reply + Form);
            ASSERT_FALSE(Bytes.empty());
            LvComPtr<ILvOstraXmlEntity3> Filter;
            Filter.Attach(MakeFilter());
            ASSERT_NE(Filter.Get(), nullptr);
            HGLOBAL Input = Block(Bytes);
            EXPECT_EQ(Filter->SetInputBuffer(Input, (DWORD)Bytes.size(), 0x30000, u"http://127.0.0.1/"), 0);
            ASSERT_EQ(Filter->Parse(3, 0), 0);
            WString ListPath(("C:\\" + Folder + ".lst").c_str());
            DWORD Length = 0;
            ASSERT_EQ(Filter->SaveOutputToFile(ListPath.GetText(), &Length), 0);
            std::string List = ReadWholeFile(ListPath.GetText());
            EXPECT_EQ(List.size(), Length);
            EXPECT_EQ(Xml_DumpList((const BYTE*)List.data(), (DWORD)List.size()), Expected);
            // The count takes the folder in, and the container is the folder.
            WString FolderText(Folder.c_str());
            LVXITEM_StringHandleOfCustomClass Parsed(FolderText.GetText());
            EXPECT_EQ(Filter->GetParentType(), (DWORD)Parsed.GetType());
            EXPECT_EQ(Filter->GetParentHandle(), (DWORD)Parsed.GetNumber());
            // Every line is a response but the parent's (the root has none).
            DWORD Lines = (DWORD)std::count(Expected.begin(), Expected.end(), '\n');
            EXPECT_EQ(Filter->GetItemCount(), Lines - (Folder == "Collection-1" ? 0 : 1));
            Filter.Reset();
            GlobalFree(Input);
        }
        Checked++;
    }
    EXPECT_EQ(Checked, 5);
}
}

// The map stream of a local file in both its forms, its record byte for
// byte, and the texts either form refuses.
#include "shellext/mapstream.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The tests write a file with File and hand its path to ReadMapStream. The directory made under
// Root() + "/C" is the one the Win32 calls see as C:\Work, so the content goes in through the
// standard library and the stream through CreateFileW.
class MapStreamTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/Work");
    }
    // The file C:\Work\<Name> with the stream's bytes (none: no stream).
    std::u16string File(const std::string& Name, const std::string* Stream)
    {
        // These 7 bytes are the size the short form must report later, as it takes the file
        // information from the file itself.
        std::ofstream(Root() + "/C/Work/" + Name) << "content";
        std::u16string Path = u"C:\\Work\\" + std::u16string(Name.begin(), Name.end());
        if (Stream != NULL) {
            std::u16string StreamPath = Path + u":LumavaultMap";
            // CREATE_ALWAYS replaces an earlier stream, so a name used again, such as big.doc,
            // holds only the last case's bytes. The handle shares nothing and has to be closed
            // before the stream is read.
            HANDLE H = CreateFileW(StreamPath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            EXPECT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
            DWORD Written = 0;
            EXPECT_TRUE(WriteFile(H, Stream->data(), (DWORD)Stream->size(), &Written, NULL));
            CloseHandle(H);
        }
        return Path;
    }
};

// A mapInfo text with the location's elements given, padded with blanks
// inside the root element to at least Length bytes.
std::string MapInfo(const std::string& Location, size_t Length = 0)
{
    // The numbers differ in base: pid, stateFlags, ft, win32, size and id are read as hexadecimal,
    // saveCount and the parent pair as decimal. The literal is split after \xBC because the d that
    // follows is a hexadecimal digit and would become part of the escape.
    std::string Text = "<mapInfo><location>" + Location +
                       "</location><session><process pid=\"1a2b\">winword.exe</process><saveCount>12</saveCount>"
                       "<stateFlags>1F</stateFlags></session><attributes><lastWrite ft=\"1d2e3f4:a0b0c0d0\"/>"
                       "<win32>21</win32><size>100000002</size><offlineAvail>3</offlineAvail></attributes>"
                       "<smap><name>S\xC3\xBC"
                       "d</name><id>2A</id></smap>";
    // The 10 is the length of the closing tag, so a shorter text ends at exactly Length bytes: for
    // 470 it is padded to 460 first. The test also keeps the unsigned subtraction from wrapping
    // when the text is already long enough.
    if (Text.size() + 10 < Length)
        Text.append(Length - Text.size() - 10, ' ');
    return Text + "</mapInfo>";
}

const std::string FullLocation = "<LVTitle>Plan.txt</LVTitle><LVHandle parent=\"12:34\">File-20</LVHandle>"
                                 "<LVPath>\\Projects\\Plan.txt</LVPath><workPath>C:\\Work\\Plan.txt</workPath>";

TEST_F(MapStreamTest, TheXmlFormFillsTheRecordAndTheFileInformation)
{
    // Padded to 600 bytes, since a text of 470 is not taken as the XML form.
    std::string Stream = MapInfo(FullLocation, 600);
    MapFileInfo Info;
    ASSERT_EQ(ReadMapStream(File("Plan.txt", &Stream).c_str(), Info), 1);
    using namespace MapInfoRecord;
    // Strings in the area: title, handle, server path, work path, process.
    std::string Area;
    for (const char* Text : {"Plan.txt", "File-20", "\\Projects\\Plan.txt", "C:\\Work\\Plan.txt", "winword.exe"})
        Area += std::string(Text) + '\0';
    // The five strings have 8 + 7 + 18 + 16 + 11 = 60 characters and fill 65 bytes with their
    // terminators. The record's size is the 60 plus Overhead, so the terminators are already
    // counted in Overhead.
    ASSERT_EQ(Info.record.size(), Area.size() - 5 + Overhead);
    EXPECT_EQ(Info.RecordU32(TotalSize), Info.record.size());
    EXPECT_EQ(std::string((const char*)&Info.record[StringArea], Area.size()), Area);
    for (size_t I = StringArea + Area.size(); I < Info.record.size(); I++)
        EXPECT_EQ(Info.record[I], 0) << I;
    // The title is the first string of the area, and the second 16-bit word of its field is 0.
    EXPECT_EQ(Info.RecordU16(Title + 2), 0u);
    EXPECT_EQ(Info.RecordString(Handle), "File-20");
    EXPECT_EQ(Info.RecordString(ServerPath), "\\Projects\\Plan.txt");
    EXPECT_EQ(Info.RecordString(WorkPath), "C:\\Work\\Plan.txt");
    EXPECT_EQ(Info.RecordString(ProcessName), "winword.exe");
    EXPECT_EQ(Info.RecordU16(StateFlags), 0x1Fu);
    EXPECT_EQ(Info.RecordU16(SaveCount), 12u);
    EXPECT_EQ(Info.RecordU32(ServerMapId), 0x2Au);
    EXPECT_EQ(Info.RecordU32(ProcessId), 0x1A2Bu);
    EXPECT_EQ(Info.RecordU32(ParentFirst), 12u);
    EXPECT_EQ(Info.RecordU32(ParentSecond), 34u);
    EXPECT_EQ(Info.flags, MapFileOfflineAvailable);
    // These values come from the stream and not from the 7-byte file. The size 100000002 is
    // hexadecimal and spans 33 bits, giving a high part of 1 and a low part of 2; in ft the high
    // half stands before the colon.
    EXPECT_EQ(Info.fileInfo.dwFileAttributes, 0x21u);
    EXPECT_EQ(Info.fileInfo.nFileSizeHigh, 1u);
    EXPECT_EQ(Info.fileInfo.nFileSizeLow, 2u);
    EXPECT_EQ(Info.fileInfo.ftLastWriteTime.dwHighDateTime, 0x1D2E3F4u);
    EXPECT_EQ(Info.fileInfo.ftLastWriteTime.dwLowDateTime, 0xA0B0C0D0u);
    EXPECT_EQ(std::u16string(Info.serverMapName.GetText()), u"S\u00FCd");
    EXPECT_EQ(std::u16string(Info.path.GetText()), u"C:\\Work\\Plan.txt");
}

TEST_F(MapStreamTest, EachFormTakesOnlyWhatItKnows)
{
    struct Case {
        const char* What;
        std::string Name;
        const std::string* Stream;    // NULL: the file has none
        int Result;
        std::string Title, Handle;
    };
    // Apart from Exactly470, the XML texts are padded to 600 bytes so that their length cannot be
    // the cause of a result. In Prefix the element LV is no more than the beginning of LVTitle,
    // yet its text becomes the title.
    const std::string Exactly470 = MapInfo(FullLocation, 470), NoTitle = MapInfo("<LVHandle>File-20</LVHandle>", 600),
                      Short = "LVServer=srv\nLVHandle=File-12\n", ShortNoHandle = "LVServer=srv\n",
                      Prefix = MapInfo("<LV>Named</LV><LVHandle>File-9</LVHandle>", 600);
    // Padding cannot shorten a text, so this makes sure the case really stands at 470 bytes.
    ASSERT_EQ(Exactly470.size(), 470u);
    const Case Cases[] = {
        {"no stream", "a.doc", NULL, 0, "", ""},
        {"470 bytes are too short for the XML form, and no short form", "b.doc", &Exactly470, 0, "", ""},
        {"a location without a title", "c.doc", &NoTitle, 0, "", ""},
        {"the short form of an offline copy", "[File-12@Collection-3]report.doc", &Short, 1, "report.doc", "File-12"},
        {"the short form of a plain file", "plain.doc", &Short, 1, "plain.doc", "File-12"},
        {"the short form without a handle", "d.doc", &ShortNoHandle, 0, "", ""},
        {"an element that begins a name is taken for it", "e.doc", &Prefix, 1, "Named", "File-9"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        MapFileInfo Info;
        EXPECT_EQ(ReadMapStream(File(C.Name, C.Stream).c_str(), Info), C.Result);
        EXPECT_EQ(Info.RecordString(MapInfoRecord::Title), C.Title);
        EXPECT_EQ(Info.RecordString(MapInfoRecord::Handle), C.Handle);
        // A refused stream leaves the record empty, and reading a string from an empty record
        // gives an empty string.
        EXPECT_EQ(Info.record.empty(), C.Result == 0);
        // Comparing the pointer picks out both cases that use the short text, whatever their file
        // names.
        if (C.Stream == &Short) {
            EXPECT_EQ(Info.flags, MapFileOfflineAvailable);
            EXPECT_EQ(std::u16string(Info.serverMapName.GetText()), u"srv");
            // The file's own information, and no numbers.
            EXPECT_EQ(Info.fileInfo.nFileSizeLow, 7u);
            EXPECT_EQ(Info.RecordU32(MapInfoRecord::ServerMapId), 0u);
        }
    }
}

TEST_F(MapStreamTest, StreamsAndStringsTooLargeAreRefusedNotCut)
{
    // Offsets into the string area have 16 bits. After 65,000 characters and a terminator the
    // handle starts at 65001, which fits; after 65,535 it would start at 65536, one past the
    // largest offset. Huge is well formed, so its size alone gets it refused.
    const std::string LongTitle =
                          MapInfo("<LVTitle>" + std::string(70000, 'x') + "</LVTitle><LVHandle>File-1</LVHandle>"),
                      JustFits =
                          MapInfo("<LVTitle>" + std::string(65000, 'x') + "</LVTitle><LVHandle>File-1</LVHandle>"),
                      AtTheLimit =
                          MapInfo("<LVTitle>" + std::string(65535, 'x') + "</LVTitle><LVHandle>File-1</LVHandle>"),
                      Huge = MapInfo(FullLocation, MapStreamMaxBytes + 1);
    struct Case {
        const char* What;
        const std::string* Stream;
        int Result;
        size_t TitleBytes;
    } Cases[] = {
        {"a title of 70,000 bytes", &LongTitle, 0, 0},
        {"a title of 65,000 bytes", &JustFits, 1, 65000},
        // The strings behind it would start past the 16-bit offset.
        {"a title of 65,535 bytes", &AtTheLimit, 0, 0},
        {"a stream over 1 MiB", &Huge, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        MapFileInfo Info;
        EXPECT_EQ(ReadMapStream(File("big.doc", C.Stream).c_str(), Info), C.Result);
        EXPECT_EQ(Info.RecordString(MapInfoRecord::Title).size(), C.TitleBytes);
    }
}

}  // namespace

// The upload clients against the emulated server on a real event window:
// what the server stores equals the local files byte for byte (SHA-256),
// every body the clients write passes Python's MIME parser under its
// strict policy, part names arrive as they were given, and a file of more
// than 4 GiB goes out with its exact length.
#include "uploadtesting.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/client/httpclientuploadbulk.h"
#include "gateway/content/itemdescriptors.h"

#include "support/texthelpers.h"

namespace {

// Runs each socket kind with each size, and sends the same form twice: once to be stored, once to
// be captured raw and parsed. With blocks of 4096 bytes the sizes give an empty file, exactly two
// blocks (8192), and 17 full blocks with a rest of 369 bytes (70001).
TEST_F(UploadTest, FormDataUploadStoresTheFileAndItsFields)
{
    const size_t Sizes[] = {0, 8192, 70001};
    Settings->TransmissionBufferSize = 4096;
    int Number = 0;
    for (DWORD Kind : SocketKinds) {
        GatewayApp.Options().SetWord(SavedWord | Kind);
        for (size_t Size : Sizes) {
            SCOPED_TRACE(std::to_string(Kind) + " " + std::to_string(Size));
            // The seed mixes size and socket kind, so a file left over from an earlier round does
            // not pass for this one.
            std::string Bytes = BinaryBytes(Size, (unsigned)Size + Kind);
            WriteLocal(u"C:\\up\\part.bin", Bytes);
            // The number keeps rising across both loops, so a document stored by an earlier round
            // cannot satisfy this round's check.
            std::string Title = "Upload " + std::to_string(++Number);
            WString WideTitle;
            WideTitle.AssignAnsi(Title.c_str());
            // Builds a fresh client for each exchange. The record ends with the lambda while the
            // client lives on, so Prepare has to take the fields over; the FieldCount of 0
            // afterwards shows that it did.
            auto Prepared = [&]() {
                Record File({{u"parent", u"Collection-13"}, {u"title", WideTitle.GetText()}, {OddName, u"intact"},
                             {u"", u"skipped"}, {u"comment", u""}},
                            u"C:\\up\\part.bin");
                auto Client = std::make_unique<CHttpClientUpload>(&Owner);
                EXPECT_EQ(Client->Prepare(Access.get(), Settings.Get(), TRUE, &File), 0);
                EXPECT_EQ(File.FieldCount, 0u);
                return Client;
            };
            // The temporary client lives to the end of this full expression, hence through the
            // whole exchange, and is gone before the next one is made.
            EXPECT_EQ(Exchange(Prepared().get(), "/lvcgi/lv.py/ApplyUpload/Collection-13"), 201u);
            std::vector<std::string> Stored = Lines(Check({"children", Repository, "Collection-13"}));
            EXPECT_TRUE(Has(Stored, Title + " " + Sha256(Bytes) + " application/octet-stream"));
            // In the raw string the backslashes are real characters: the listing prints quotes and
            // line breaks escaped, while the stored name holds the characters themselves.
            EXPECT_TRUE(Has(Stored, R"(  property "say \"hi\"\r\nnow"="intact")"));
            // A field with an empty name must not reach the server's properties, although its
            // value is not empty.
            EXPECT_FALSE(Has(Stored, R"(  property ""="skipped")"));

            EXPECT_EQ(Exchange(Prepared().get(), "/captured/form.body"), 200u);
            std::vector<std::string> Parsed = ParseCaptured("captured/form.body");
            // A leaf line gives content type, part name, file name, content encoding and the hash
            // of the content, with a dash for what is absent.
            EXPECT_TRUE(Has(Parsed, "leaf application/octet-stream file1 part.bin - " + Sha256(Bytes)));
            // On the wire the name's quotes and line break travel as %22, %0D and %0A, since raw
            // ones would end the quoted name or the header line. The stored property above shows
            // that the server turns them back.
            EXPECT_TRUE(Has(Parsed, "leaf text/plain say %22hi%22%0D%0Anow - - " + Sha256("intact")));
            // An empty value, unlike an empty name, still makes a part, with the hash of no bytes.
            EXPECT_TRUE(Has(Parsed, "leaf text/plain comment - - " + Sha256("")));
        }
    }
}

// The messages the upload dispatches between blocks may end the exchange
// and delete the client; the send stops there and touches nothing of it.
TEST_F(UploadTest, AnExchangeEndedWhileTheBodyGoesOutLeavesItsDeletedClientAlone)
{
    // The 20000 bytes of the file make four full blocks and a rest of 3616, so ending after the
    // first block leaves plenty unsent.
    Settings->TransmissionBufferSize = 4096;
    WriteLocal(u"C:\\up\\part.bin", BinaryBytes(20000, 7));
    WString Address;
    Address.AssignAnsi(Url("/lvcgi/lv.py/ApplyUpload/Collection-13").c_str());
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        GatewayApp.Options().SetWord(SavedWord | Kind);
        Record File({{u"parent", u"Collection-13"}, {u"title", u"Ended"}}, u"C:\\up\\part.bin");
        // A raw pointer, because Owner deletes this client during the run. After Run the test
        // looks at Owner alone and must not touch Client again.
        auto* Client = new CHttpClientUpload(&Owner);
        Owner.Ending = Client;
        ASSERT_EQ(Client->Prepare(Access.get(), Settings.Get(), TRUE, &File), 0);
        ASSERT_EQ(Client->GetRequest()->SetUrl(Address.GetText()), S_OK);
        // After the first block of the file, which the header's steps
        // never reach.
        Owner.EndAt = 4096;
        // Owner serves every socket kind in turn, so the count starts at zero for each and the 1
        // expected below belongs to this round.
        Owner.Completions = 0;
        ASSERT_EQ(Client->Start(), 0);
        Run();
        // Exactly one completion: the cancelled exchange neither goes unreported nor reports a
        // second time once the send unwinds.
        EXPECT_EQ(Owner.Completions, 1) << LogText();
        EXPECT_EQ(Owner.Kind, HttpKind_Cancelled);
        EXPECT_EQ(Owner.Ending, nullptr);
        // Progress below the file's size proves that the send stopped partway and did not merely
        // report the cancellation after the last block.
        EXPECT_LT(Owner.Transferred, 20000);
    }
}

// Sends three files in one request, first to the storing address, then twice to the capturing one,
// without and with the fields of the main record expected as parts.
TEST_F(UploadTest, BulkUploadStoresEachFileAsADocument)
{
    // The text mixes CRLF and bare LF, so any newline conversion on the way would change its hash.
    const std::string Bytes[] = {BinaryBytes(40000, 1), "first line\r\nsecond line\n", BinaryBytes(1, 3)};
    const WCHAR* const Paths[] = {u"C:\\up\\one.bin", u"C:\\up\\two.txt", u"C:\\up\\three.bin"};
    for (int i = 0; i < 3; i++)
        WriteLocal(Paths[i], Bytes[i]);
    // The records stay the caller's while the client runs.
    struct BulkRun {
        std::vector<std::unique_ptr<Record>> Files;
        std::vector<UploadFileRecord> Array;
        // Members are destroyed in reverse order, so the client goes first, while the records it
        // was prepared with still exist. Keep it last.
        std::unique_ptr<CHttpClientUploadBulk> Client;
    };
    auto Prepared = [&](BOOL mail) {
        auto Made = std::make_unique<BulkRun>();
        // A mail has no path in its main record, the other form has one; the checks at the end
        // show that only the mail sends this record's fields.
        Record Main({{u"subject", u"Minutes"}, {OddName, u"of the message"}}, mail ? NULL : u"C:\\up\\bulk");
        for (int i = 0; i < 3; i++) {
            std::u16string Title = u"Bulk " + std::u16string(1, (WCHAR)(u'1' + i));
            Made->Files.push_back(std::make_unique<Record>(
                std::vector<UploadProperty>{{u"title", Title.c_str()}, {u"note", u"n"}, {OddName, u"kept"}}, Paths[i]));
            Made->Array.push_back(*Made->Files.back());
        }
        // One file differs from its neighbours in this field, yet the checks below expect it
        // stored and sent just like them.
        Made->Array[1].AttachmentKind = 3;
        Made->Client = std::make_unique<CHttpClientUploadBulk>(&Owner);
        EXPECT_EQ(Made->Client->PrepareBulk(Access.get(), Settings.Get(), TRUE, &Main, 3, Made->Array.data()), 0);
        return Made;
    };
    auto Storing = Prepared(FALSE);
    EXPECT_EQ(Exchange(Storing->Client.get(), "/lvcgi/lv.py/ApplyUploadBulk/Collection-13/multidocument"), 201u);
    std::vector<std::string> Stored = Lines(Check({"children", Repository, "Collection-13"}));
    // No record gives a content type, and two.txt too is expected as application/octet-stream.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Has(Stored, "Bulk " + std::to_string(i + 1) + " " + Sha256(Bytes[i]) + " application/octet-stream"))
            << i;
    // The value tells whose field arrived: "kept" comes from a file's record, "of the message"
    // from the main one.
    EXPECT_TRUE(Has(Stored, R"(  property "say \"hi\"\r\nnow"="kept")"));
    // One client at a time on the event window.
    Storing.reset();

    for (BOOL Mail : {FALSE, TRUE}) {
        SCOPED_TRACE(Mail);
        auto Capturing = Prepared(Mail);
        EXPECT_EQ(Exchange(Capturing->Client.get(), "/captured/bulk.body"), 200u);
        std::vector<std::string> Parsed = ParseCaptured("captured/bulk.body");
        // The bulk body is multipart/mixed at its root, where the compound upload further down has
        // multipart/form-data.
        EXPECT_EQ(Parsed[0], "multipart multipart/mixed");
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(Has(Parsed, "leaf application/octet-stream file1 " +
                                        Wide_ToNarrow(Path_FileName(Paths[i]), CP_ACP) + " - " + Sha256(Bytes[i])))
                << i;
        // Compares presence with the flag itself, so one line demands the part for a mail and
        // forbids it otherwise.
        EXPECT_EQ(Has(Parsed, "leaf text/plain subject - - " + Sha256("Minutes")), Mail);
        EXPECT_EQ(Has(Parsed, "leaf text/plain say %22hi%22%0D%0Anow - - " + Sha256("of the message")), Mail);
    }
}

// Uploads a document in two renditions, the first of them with an additional content file, then
// asks the server by the returned handle what it stored and parses a captured copy of the same
// body.
TEST_F(UploadTest, CompoundUploadStoresBothRenditions)
{
    const std::string Main1 = BinaryBytes(50000, 7), Element = BinaryBytes(777, 8), Main2 = "the text rendition\n";
    WriteLocal(u"C:\\up\\report.pdf", Main1);
    WriteLocal(u"C:\\up\\figure.png", Element);
    WriteLocal(u"C:\\up\\report.txt", Main2);
    // Each file's header goes out as a body of its own: with the
    // continue handshake only the first waits for the server's answer.
    for (DWORD Option : {0u, (DWORD)HttpOption_ExpectContinue}) {
        SCOPED_TRACE(Option);
        GatewayApp.Options().SetWord(SavedWord | Option);
        auto Prepared = [&]() {
            Rendition Renditions[2] = {{u"C:\\up\\report.pdf", u"report.pdf", u"application/pdf",
                                        {{u"C:\\up\\figure.png", u"image/png"}}},
                                       {u"C:\\up\\report.txt", u"report.txt", u"text/plain"}};
            // The document's own fields are put on the first rendition; in the parsed body they
            // come ahead of all files.
            Renditions[0].AddField(u"parent", u"Collection-13");
            Renditions[0].AddField(u"title", u"Compound");
            Renditions[0].AddField(OddName, u"rendered");
            auto Client = std::make_unique<CHttpClientUploadCompound>(&Owner);
            EXPECT_EQ(Client->PrepareCompound(Access.get(), Settings.Get(), TRUE, Renditions, 2), 0);
            return Client;
        };
        auto Client = Prepared();
        EXPECT_EQ(Exchange(Client.get(), "/lvcgi/lv.py/ApplyUpload/Collection-13"), 201u);
        // The handle for the lookup comes out of the server's answer, so this also tests that the
        // client reads the answer's headers.
        CHttpMessageHeaderBuffer* Answer = Client->GetResponse()->EnsureContentData();
        EXPECT_NE(Answer->RenditionHandleNumber, 0u);
        std::string Handle = Answer->LvHandle;
        std::vector<std::string> Stored = Lines(Check({"stored", Repository, Handle}));
        // Comparing the whole list fixes the order and rules out extra entries. The version
        // repeats the hash, name and type of the first rendition's main file.
        EXPECT_EQ(Stored, (std::vector<std::string>{"version " + Sha256(Main1) + " report.pdf application/pdf",
                                                    "rendition " + Sha256(Main1) + " report.pdf application/pdf",
                                                    "element " + Sha256(Element) + " figure.png image/png",
                                                    "rendition " + Sha256(Main2) + " report.txt text/plain"}));
        Client.reset();

        auto Capturing = Prepared();
        EXPECT_EQ(Exchange(Capturing.get(), "/captured/compound.body"), 200u);
        // The first rendition has two files and so brings a multipart/mixed with two leaves; the
        // second has one file and appears as a plain leaf.
        EXPECT_EQ(ParseCaptured("captured/compound.body"),
                  (std::vector<std::string>{"multipart multipart/form-data",
                                            "leaf text/plain parent - - " + Sha256("Collection-13"),
                                            "leaf text/plain title - - " + Sha256("Compound"),
                                            "leaf text/plain say %22hi%22%0D%0Anow - - " + Sha256("rendered"),
                                            "multipart multipart/alternative", "multipart multipart/mixed",
                                            "leaf application/pdf - report.pdf - " + Sha256(Main1),
                                            "leaf image/png - figure.png - " + Sha256(Element),
                                            "leaf text/plain file1 report.txt - " + Sha256(Main2)}));
    }
}

// Follows the packed copy through its life: made by Prepare, sent in place of the file, still
// there after the exchange, and deleted with the client, while the source file stays.
TEST_F(UploadTest, CompressedFileGoesAsItsGzipCopyWhichIsDeletedAfterwards)
{
    std::string Text;
    for (int i = 0; i < 2000; i++)
        Text += "line " + std::to_string(i) + " of the minutes\r\n";
    WriteLocal(u"C:\\up\\minutes.txt", Text);
    Settings->CompressRequestData = 1;
    Record File({{u"parent", u"Collection-13"}}, u"C:\\up\\minutes.txt");
    auto Client = std::make_unique<CHttpClientUpload>(&Owner);
    ASSERT_EQ(Client->Prepare(Access.get(), Settings.Get(), TRUE, &File), 0);
    EXPECT_TRUE(Client->IsCompressed());
    EXPECT_EQ(Wide_ToNarrow(Client->GetFilePath().GetText(), CP_ACP), "C:\\cache\\minutes.txt.gz");
    EXPECT_EQ(Exchange(Client.get(), "/captured/gzip.body"), 200u);
    std::vector<std::string> Parsed = ParseCaptured("captured/gzip.body");
    // Three lines are the root, the parent field and the file.
    ASSERT_EQ(Parsed.size(), 3u);
    // The 47 characters are the whole expected prefix. The part carries the source's name, without
    // the .gz of the copy that is really sent.
    EXPECT_EQ(Parsed[2].substr(0, 47), "leaf application/octet-stream file1 minutes.txt");
    EXPECT_NE(Parsed[2].find(" gzip "), std::string::npos) << Parsed[2];
    // The last 64 characters are the SHA-256 in hex. It is the hash of the unpacked text, so the
    // gzip data must unpack to the exact source.
    EXPECT_EQ(Parsed[2].substr(Parsed[2].size() - 64), Sha256(Text));
    EXPECT_TRUE(File_Exists(u"C:\\cache\\minutes.txt.gz"));
    Client.reset();
    EXPECT_FALSE(File_Exists(u"C:\\cache\\minutes.txt.gz"));
    EXPECT_TRUE(File_Exists(u"C:\\up\\minutes.txt"));
}

// Sends a text that gets packed and a photo that does not, through the bulk client and then the
// compound one. Each client sits in a block of its own, so that its end deletes the copy before
// the check that follows.
TEST_F(UploadTest, SeveralFilesSayGzipOnlyForTheOnesPackedAndLeaveNoCopy)
{
    std::string Text;
    for (int i = 0; i < 500; i++)
        Text += "entry " + std::to_string(i) + "\n";
    const std::string Photo = BinaryBytes(3000, 5);
    WriteLocal(u"C:\\up\\notes.txt", Text);
    WriteLocal(u"C:\\up\\photo.jpg", Photo);
    Settings->CompressRequestData = 1;
    // The packed leaf stops before the hash, which is checked separately; the plain one has a dash
    // for the encoding and includes the hash.
    const std::string PackedLeaf = "file1 notes.txt gzip ", PlainLeaf = "file1 photo.jpg - " + Sha256(Photo);
    {
        Record Main({}, u"C:\\up\\bulk");
        Record Files[2] = {{{{u"title", u"notes"}}, u"C:\\up\\notes.txt"}, {{{u"title", u"photo"}}, u"C:\\up\\photo.jpg"}};
        UploadFileRecord Array[2] = {Files[0], Files[1]};
        auto Bulk = std::make_unique<CHttpClientUploadBulk>(&Owner);
        ASSERT_EQ(Bulk->PrepareBulk(Access.get(), Settings.Get(), TRUE, &Main, 2, Array), 0);
        EXPECT_EQ(Wide_ToNarrow(Array[0].FilePath, CP_ACP), "C:\\cache\\notes.txt.gz");
        EXPECT_EQ(Wide_ToNarrow(Array[1].FilePath, CP_ACP), "C:\\up\\photo.jpg");
        // PrepareBulk changed the path in Array[0], which is a separate copy of the record in
        // Files[0]. Carrying the pointer back keeps both on the same current path before the block
        // ends.
        Files[0].FilePath = Array[0].FilePath;
        EXPECT_EQ(Exchange(Bulk.get(), "/captured/bulkgzip.body"), 200u);
        std::vector<std::string> Parsed = ParseCaptured("captured/bulkgzip.body");
        // Joined into one string, the lines can be searched for fragments; the newline appended in
        // a search pins the hash to the end of a line.
        std::string All;
        for (const std::string& Line : Parsed)
            All += Line + "\n";
        EXPECT_NE(All.find(PackedLeaf), std::string::npos) << All;
        EXPECT_NE(All.find(Sha256(Text) + "\n"), std::string::npos) << All;
        EXPECT_NE(All.find(PlainLeaf + "\n"), std::string::npos) << All;
        EXPECT_TRUE(File_Exists(u"C:\\cache\\notes.txt.gz"));
    }
    EXPECT_FALSE(File_Exists(u"C:\\cache\\notes.txt.gz"));
    {
        Rendition Renditions[2] = {{u"C:\\up\\notes.txt", u"notes.txt", u"text/plain"},
                                   {u"C:\\up\\photo.jpg", u"photo.jpg", u"image/jpeg"}};
        auto Compound = std::make_unique<CHttpClientUploadCompound>(&Owner);
        ASSERT_EQ(Compound->PrepareCompound(Access.get(), Settings.Get(), TRUE, Renditions, 2), 0);
        EXPECT_EQ(Exchange(Compound.get(), "/captured/compoundgzip.body"), 200u);
        std::vector<std::string> Parsed = ParseCaptured("captured/compoundgzip.body");
        EXPECT_EQ(Parsed.back(), "leaf image/jpeg " + PlainLeaf);
        // The 16 is the length of "leaf text/plain " with its final space. The leaves keep the
        // order of the renditions, so the notes are next to last.
        EXPECT_EQ(Parsed[Parsed.size() - 2].substr(0, 16 + PackedLeaf.size()), "leaf text/plain " + PackedLeaf);
        EXPECT_EQ(Parsed[Parsed.size() - 2].substr(Parsed[Parsed.size() - 2].size() - 64), Sha256(Text));
    }
    EXPECT_FALSE(File_Exists(u"C:\\cache\\notes.txt.gz"));
}

TEST_F(UploadTest, AFileOfMoreThanFourGibibytesGoesWithItsExactLength)
{
    // This is 4294971393; cut to 32 bits it would be 4097, so a length that loses its upper half
    // anywhere shows at once.
    constexpr ULONGLONG Size = (4ull << 30) + 4097;
    HANDLE File = CreateFileW(u"C:\\up\\big.bin", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    LARGE_INTEGER End;
    End.QuadPart = (LONGLONG)Size;
    // Moving the pointer past the end and setting the end there gives the file its size without
    // writing 4 GiB.
    ASSERT_TRUE(SetFilePointerEx(File, End, NULL, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(File));
    // The handle was opened with share mode 0, so until it is closed the client could not open the
    // file.
    CloseHandle(File);
    Settings->TransmissionBufferSize = 1 << 20;
    Record Big({{u"parent", u"Collection-13"}}, u"C:\\up\\big.bin");
    auto Client = std::make_unique<CHttpClientUpload>(&Owner);
    ASSERT_EQ(Client->Prepare(Access.get(), Settings.Get(), TRUE, &Big), 0);
    EXPECT_EQ(Client->GetFileSize(), Size);
    EXPECT_EQ(Exchange(Client.get(), "/count?plv-fault=body%3Dcount", 600000), 200u);
    std::string Sent = LastRequest();
    // The search text is 16 characters long, which is the offset added below; stoull then stops at
    // the line's end.
    size_t At = Sent.find("Content-Length: ");
    ASSERT_NE(At, std::string::npos);
    ULONGLONG Announced = std::stoull(Sent.substr(At + 16));
    // The body is the file plus the parent field and the multipart framing, so the announced
    // length exceeds the file's size, but by less than 1024 bytes.
    EXPECT_GT(Announced, Size);
    EXPECT_LT(Announced, Size + 1024);
    // The server answers with the count of body bytes it received, which must equal the announced
    // length to the byte.
    EXPECT_EQ(BodyOf(Client.get()), std::to_string(Announced) + "\n");
    EXPECT_NE(Server.LogLines().back().find("\"body_length\": " + std::to_string(Announced) + ","), std::string::npos);
    // Progress is expected to stay at the largest signed 32-bit value, as the true count does not
    // fit, and not to wrap round.
    EXPECT_EQ(Owner.Transferred, 2147483647);
}

TEST_F(UploadTest, MissingFilesAndBadIndexesAreRefused)
{
    Record Missing({{u"parent", u"Collection-13"}}, u"C:\\up\\missing.bin");
    CHttpClientUpload Single(&Owner);
    // The single upload returns the error code and keeps the kind for GetKind, whereas PrepareBulk
    // below returns the kind itself.
    EXPECT_EQ(Single.Prepare(Access.get(), Settings.Get(), TRUE, &Missing), LVOSTR_E_OPENFILE);
    EXPECT_EQ(Single.GetKind(), HttpKind_OpenFile);
    // ERROR_FILE_NOT_FOUND is 2, the same number the log line shows as the OS error.
    EXPECT_EQ(Single.GetCode(), (int)ERROR_FILE_NOT_FOUND);
    EXPECT_NE(LogText().find("OS error 2. Could not open file 'C:\\up\\missing.bin'"), std::string::npos);

    Record Main({}, u"C:\\up\\bulk");
    CHttpClientUploadBulk Bulk(&Owner);
    EXPECT_EQ(Bulk.PrepareBulk(Access.get(), Settings.Get(), TRUE, &Main, 1, &Missing), HttpKind_OpenFile);

    WriteLocal(u"C:\\up\\one.txt", "one");
    Rendition One(u"C:\\up\\one.txt", u"one.txt", u"text/plain");
    CHttpClientUploadCompound Compound(&Owner);
    ASSERT_EQ(Compound.PrepareCompound(Access.get(), Settings.Get(), TRUE, &One, 1), 0);
    // One rendition without additional files was prepared, so rendition 1 and content file 0 are
    // both just past the end. An index of -2 is reported as a bad rendition index, although
    // rendition 0 exists.
    const struct {
        int Rendition, Index;
        const char* Line;
    } Bad[] = {{1, -1, "Invalid rendition index."}, {0, 0, "Invalid content file index."},
               {-1, -1, "Invalid rendition index."}, {0, -2, "Invalid rendition index."}};
    for (const auto& B : Bad) {
        SCOPED_TRACE(B.Line);
        // A refused index yields 0 in place of a file; the reason has to be read from the client's
        // kind and code.
        EXPECT_EQ(Compound.OpenContentFile(B.Rendition, B.Index), 0);
        EXPECT_EQ(Compound.GetKind(), HttpKind_Transfer);
        EXPECT_EQ(Compound.GetCode(), LVOSTR_E_BADPARAM);
    }
    EXPECT_NE(LogText().find("Invalid content file index."), std::string::npos);
}

TEST_F(UploadTest, RecordsTakeTheirPropertiesAndBoundariesDiffer)
{
    const WCHAR* Title = NULL;
    Record Given({{u"title", u"first"}, {u"content_type", u"text/csv"}, {u"title", u"last"}, {u"title", u""}},
                 u"C:\\up\\a.txt");
    // A content type given among the properties becomes the record's type, whatever the file
    // name's extension is.
    EXPECT_STREQ(Wide_ToNarrow(Given.ContentType, CP_ACP).c_str(), "text/csv");
    EXPECT_EQ(Given.FieldCount, 3u);
    UploadFileRecord Plain;
    UploadProperty Pairs[] = {{u"content_type", u""}, {u"title", u"T"}};
    ASSERT_EQ(UploadFileRecord::FillFromProperties(Pairs, 2, &Plain, u"C:\\up\\ticket.JDF", &Title), 1);
    // An empty content type counts as none, so the type comes from the extension, and the capitals
    // of .JDF do not matter.
    EXPECT_EQ(Wide_ToNarrow(Plain.ContentType, CP_ACP), "application/vnd.cip4-jdf+xml");
    EXPECT_EQ(Plain.FieldCount, 2u);
    EXPECT_EQ(Wide_ToNarrow(Title, CP_ACP), "T");
    UploadFileRecord::Free(&Plain, TRUE);
    // One pair over the limit makes the fill return 0 and leave no fields at all, not a list cut
    // to the maximum.
    std::vector<UploadProperty> TooMany(Upload_MaxFields + 1, UploadProperty{u"n", u"v"});
    UploadFileRecord Long;
    EXPECT_EQ(UploadFileRecord::FillFromProperties(TooMany.data(), (DWORD)TooMany.size(), &Long, u"C:\\up\\a", NULL), 0);
    EXPECT_EQ(Long.FieldCount, 0u);
    UploadFileRecord::Free(&Long, TRUE);

    AString First, Second;
    ASSERT_TRUE(MakeBoundaryText(First));
    ASSERT_TRUE(MakeBoundaryText(Second));
    EXPECT_EQ(First.GetLength(), 16);
    // A span of 16 over a length of 16 means that every character is a lowercase hex digit, none
    // of which needs quoting in a header.
    EXPECT_EQ(strspn(First.GetText(), "0123456789abcdef"), 16u);
    EXPECT_STRNE(First.GetText(), Second.GetText());
}

}  // namespace

// The upload tests' ground: the emulated server with a repository the
// test reads back, a logged-in access data, local files under C:\up,
// records and renditions the test owns, and the checks of uploadcheck.py
// (stored bytes, folder listings, bodies under the strict MIME parser).
#pragma once

#include "clienttesting.h"
#include "gateway/client/httpclientget.h"
#include "gateway/client/httpclientupload.h"
#include "gateway/client/httpclientuploadcompound.h"

#include "gateway/base/gatewaytext.h"

#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "testing/localfile.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <sstream>

inline std::string Sha256(const std::string& bytes)
{
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Length = 0;
    EVP_Digest(bytes.data(), bytes.size(), Digest, &Length, EVP_sha256(), NULL);
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (unsigned int i = 0; i < Length; i++)
        Text += {Hex[Digest[i] >> 4], Hex[Digest[i] & 0xF]};
    return Text;
}

// Bytes a text filter would change: every byte value, lone CR and LF,
// NULs, and a line that looks like a boundary.
inline std::string BinaryBytes(size_t size, unsigned seed)
{
    std::string Bytes;
    unsigned State = seed;
    while (Bytes.size() < size) {
        State = State * 1103515245u + 12345u;
        Bytes += (char)(State >> 16);
        if (Bytes.size() % 997 == 0)
            Bytes += "\r\n--";
    }
    Bytes.resize(size);
    return Bytes;
}

inline void WriteLocal(const WCHAR* path, const std::string& bytes)
{
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    EXPECT_TRUE(bytes.empty() || WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL));
    CloseHandle(File);
}

// A local file's bytes; "<missing>" when it cannot be opened.
inline std::string ReadLocal(const WCHAR* path) { return PlvTest_ReadLocalFile(path); }

// A record the test owns whole.
struct Record : UploadFileRecord {
    Record(std::vector<UploadProperty> properties, const WCHAR* path)
    {
        EXPECT_EQ(FillFromProperties(properties.data(), (DWORD)properties.size(), this, path, NULL), 1);
    }
    ~Record() { Free(this, TRUE); }
};

inline WCHAR* Copy(const WCHAR* text)
{
    WCHAR* Out = new WCHAR[wcslen(text) + 1];
    memcpy(Out, text, (wcslen(text) + 1) * sizeof(WCHAR));
    return Out;
}

// A rendition the test owns whole: main file, then content files.
struct Rendition : CompoundUploadInfo {
    Rendition(const WCHAR* path, const WCHAR* name, const WCHAR* type,
              const std::vector<std::pair<const WCHAR*, const WCHAR*>>& contentFiles = {})
    {
        Filled = 1;
        FilePath = Copy(path);
        FileName = Copy(name);
        ContentType = Copy(type);
        ContentFileCount = (DWORD)contentFiles.size();
        if (ContentFileCount == 0)
            return;
        ContentFilePaths = new WCHAR*[ContentFileCount];
        ContentFileNames = new WCHAR*[ContentFileCount];
        ContentFileContentTypes = new WCHAR*[ContentFileCount];
        for (DWORD k = 0; k < ContentFileCount; k++) {
            ContentFilePaths[k] = Copy(contentFiles[k].first);
            ContentFileNames[k] = Copy(Path_FileName(contentFiles[k].first));
            ContentFileContentTypes[k] = Copy(contentFiles[k].second);
        }
    }
    void AddField(const WCHAR* name, const WCHAR* value)
    {
        FieldNames[FieldCount] = Copy(name);
        FieldValues[FieldCount++] = Copy(value);
    }
    ~Rendition() { Free(this, TRUE); }
};

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> Out;
    std::istringstream In(text);
    for (std::string Line; std::getline(In, Line);)
        Out.push_back(Line);
    return Out;
}

class UploadTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        if (HasFatalFailure())
            return;
        // The uploads go to a repository the test reads back.
        Server.Stop();
        Repository = Root() + "/repository";
        ASSERT_TRUE(Server.Start(Root() + "/uploads", {"--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json",
                                                       "--repository", Repository}));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
        Access = std::make_unique<CLVAccessData>(FALSE);
        LogIn();
    }
    void TearDown() override
    {
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        Access.reset();
        HttpClientTest::TearDown();
    }

    void LogIn()
    {
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login")));
        ASSERT_EQ(Client->SetBody(u"<?xml version=\"1.0\"?><authorization><username>alice</username>"
                                  u"<password>alice-demo</password><domain>Lumavault</domain></authorization>"),
                  0);
        Owner.Completions = 0;
        ASSERT_EQ(Client->Start(), 0);
        Run();
        CHttpMessageHeaderBuffer* Answer = Client->GetResponse()->EnsureContentData();
        ASSERT_EQ(Answer->Status, 200u) << LogText();
        Access->TakeLoginCookies(*Answer);
        ASSERT_FALSE(Access->cookieText.empty());
    }

    // Runs a prepared client against path; the status the server answered.
    DWORD Exchange(CHttpClient* client, const std::string& path, DWORD limitMs = 30000)
    {
        WString Wide;
        Wide.AssignAnsi(Url(path).c_str());
        EXPECT_EQ(client->GetRequest()->SetUrl(Wide.GetText()), S_OK);
        Owner.Completions = 0;
        EXPECT_EQ(client->Start(), 0);
        Run(limitMs);
        EXPECT_EQ(Owner.Completions, 1) << LogText();
        EXPECT_EQ(Owner.Kind, HttpKind_Success) << LogText();
        return client->GetResponse()->EnsureContentData()->Status;
    }

    std::string Check(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> Argv{"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py"};
        Argv.insert(Argv.end(), arguments.begin(), arguments.end());
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    // The last request's body as the served folder kept it, parsed with
    // the Content-Type it was sent with.
    std::vector<std::string> ParseCaptured(const std::string& name)
    {
        std::string Sent = LastRequest();
        size_t At = Sent.find("Content-Type: ");
        EXPECT_NE(At, std::string::npos) << Sent;
        std::string Type = Sent.substr(At + 14, Sent.find("\r\n", At) - At - 14);
        return Lines(Check({"parse", Server.Folder() + "/" + name, Type}));
    }

    static BOOL Has(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& Each : lines)
            if (Each == line)
                return TRUE;
        return FALSE;
    }

    std::string Repository;
    std::unique_ptr<CLVAccessData> Access;
    WCHAR SavedCache[MAX_PATH];
};

// The name the server must keep: a quote, CR and LF.
inline const WCHAR* const OddName = u"say \"hi\"\r\nnow";

/*
 * Checks the helpers for paths, file tests, temporary names, MIME extensions and file name
 * cleaning, and the CMyFile wrapper. Most tests run a table of inputs and expected results through
 * one or more functions, printing the input on failure where the result alone would not tell the
 * row. Those that need files, registry keys or environment variables set them up first. In the
 * MIME test the order matters, because registry entries change the answers that the built-in table
 * gives before they exist.
 */
#include "support/fileutil.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
class FileUtilTest : public PlvRootTest {
protected:
    void MakeFile(const WCHAR* Path)
    {
        // Sharing is off, so the handle is closed at once to let the tests open the file again.
        HANDLE H = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(H, INVALID_HANDLE_VALUE);
        CloseHandle(H);
    }
};

TEST_F(FileUtilTest, PathTests)
{
    // A root needs its trailing backslash, so "C:" is none. A wildcard counts only in the last
    // part of the path, which is why "C:\d?r\file" has none. The UNC depth falls as the path gets
    // more complete: 3 for "\\server", 2 with a further backslash or a share name, 1 once a
    // backslash follows the share, and 0 for paths that are not UNC.
    struct Case {
        const WCHAR* Path;
        BOOL Root;
        BOOL Wildcard;
        int UncDepth;
    } Cases[] = {
        {u"\\", TRUE, FALSE, 0},
        {u"C:\\", TRUE, FALSE, 0},
        {u"C:", FALSE, FALSE, 0},
        {u"\\\\server\\", TRUE, FALSE, 2},
        {u"\\\\server", FALSE, FALSE, 3},
        {u"\\\\server\\share", FALSE, FALSE, 2},
        {u"\\\\server\\share\\", FALSE, FALSE, 1},
        {u"\\\\server\\share\\dir\\f.txt", FALSE, FALSE, 1},
        {u"C:\\dir\\*.txt", FALSE, TRUE, 0},
        {u"C:\\d?r\\file", FALSE, FALSE, 0},
        {u"C:\\dir\\fil?", FALSE, TRUE, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Path_IsRoot(C.Path), C.Root) << std::string(C.Path, C.Path + wcslen(C.Path));
        EXPECT_EQ(Path_HasWildcard(C.Path), C.Wildcard);
        EXPECT_EQ(Path_UncDepth(C.Path), C.UncDepth);
    }
    // The extension runs from the last dot of the last part and includes it, so file.tar.gz gives
    // ".gz". A dot at the end, a space after the dot or a dot in a folder name gives NULL.
    struct ExtensionCase {
        const WCHAR* Path;
        const WCHAR* Extension;
    } Extensions[] = {
        {u"C:\\dir\\file.txt", u".txt"}, {u"C:\\dir\\file.tar.gz", u".gz"}, {u"C:\\dir\\file.", NULL},
        {u"C:\\dir\\file.a b", NULL},    {u"C:\\dir.x\\file", NULL},        {u"file.doc", u".doc"},
    };
    for (const auto& C : Extensions) {
        const WCHAR* Found = Path_FindExtension(C.Path);
        if (C.Extension == NULL) {
            EXPECT_EQ(Found, nullptr);
        } else {
            // Stops the test here, as building a string from a null pointer is undefined.
            ASSERT_NE(Found, nullptr);
            EXPECT_EQ(std::u16string(Found), std::u16string(C.Extension));
        }
    }
}

TEST_F(FileUtilTest, ExistenceAndDirectories)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder\\sub", NULL));
    MakeFile(u"C:\\folder\\a.txt");
    // Provides the share for the UNC rows: "\\PLV@srv\share\docs" is found as mount/<user
    // id>/PLV@srv/share/docs below the root. Nothing is made for "other", so that share is
    // missing.
    std::filesystem::create_directories(Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/share/docs");
    // Exists holds for files only and ignores case. A pattern is neither file nor folder, even
    // though *.txt would match a.txt.
    struct Case {
        const WCHAR* Path;
        BOOL Exists;
        BOOL Directory;
    } Cases[] = {
        {u"C:\\folder\\a.txt", TRUE, FALSE},
        {u"c:\\FOLDER\\A.TXT", TRUE, FALSE},
        {u"C:\\folder", FALSE, TRUE},
        {u"C:\\folder\\sub", FALSE, TRUE},
        {u"C:\\folder\\*.txt", FALSE, FALSE},
        {u"C:\\folder\\none", FALSE, FALSE},
        {u"C:\\", FALSE, TRUE},
        {u"\\\\PLV@srv", FALSE, TRUE},
        {u"\\\\PLV@srv\\share", FALSE, TRUE},    // a reachable share without a trailing backslash
        {u"\\\\PLV@srv\\share\\docs", FALSE, TRUE},
        {u"\\\\PLV@srv\\other", FALSE, FALSE},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(File_Exists(C.Path), C.Exists) << std::string(C.Path, C.Path + wcslen(C.Path));
        // Gives the same answers as File_Exists in these rows, so a folder is FALSE even when it
        // has entries.
        EXPECT_EQ(File_HasEntries(C.Path), C.Exists) << std::string(C.Path, C.Path + wcslen(C.Path));
        EXPECT_EQ(File_IsDirectory(C.Path), C.Directory) << std::string(C.Path, C.Path + wcslen(C.Path));
    }
}

TEST_F(FileUtilTest, TemporaryFileNames)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Temp", NULL));
    ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\Temp"));
    WCHAR Name[MAX_PATH];
    ASSERT_EQ(Path_MakeTempFileName(Name), 0u);
    // The folder, a backslash and the prefix LVX make 11 characters; what follows varies. The next
    // check shows that the file is created and not merely named.
    EXPECT_EQ(std::u16string(Name).substr(0, 11), u"C:\\Temp\\LVX");
    EXPECT_TRUE(File_Exists(Name));
    ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\Missing"));
    EXPECT_EQ(Path_MakeTempFileName(Name), (DWORD)ERROR_DIRECTORY);
    // NULL removes the variable, so that later tests do not inherit the missing folder.
    SetEnvironmentVariableW(u"TMP", NULL);
}

TEST_F(FileUtilTest, MimeExtensionsFromTheRegistryThenTheTable)
{
    // S_FALSE marks a type that is known but has no extension, E_FAIL one that is not known, and
    // E_INVALIDARG an empty one. The text function gives an empty string in all three cases. Case
    // is ignored.
    struct Case {
        const WCHAR* Type;
        HRESULT Result;
        const WCHAR* Extension;
    } Cases[] = {
        {u"application/vnd.ms-excel", S_OK, u".xls"},
        {u"image/jpeg", S_OK, u".jpg"},           // the first row wins
        {u"IMAGE/PJPEG", S_OK, u".jpeg"},
        {u"application/mswrite", S_OK, u".wri"},
        {u"message/rfc822", S_OK, u".eml"},
        {u"application/octet-stream", S_FALSE, u""},
        {u"Application/Octet-Stream", S_FALSE, u""},
        {u"application/x-unknown", E_FAIL, u""},
        {u"", E_INVALIDARG, u""},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(LvExtensionOfMimeType(C.Type), C.Result) << std::string(C.Type, C.Type + wcslen(C.Type));
        EXPECT_EQ(std::u16string(Mime_ExtensionText(C.Type)), std::u16string(C.Extension));
    }
    // 12 + 240 = 252 characters. A type this long gets its own error and not the E_FAIL of an
    // unknown type.
    std::u16string Long = u"application/" + std::u16string(240, u'x');
    EXPECT_EQ(LvExtensionOfMimeType(Long.c_str()), E_UNEXPECTED);

    // The registry's entry comes first, when it names an extension.
    HKEY Key;
    // Made only now, because the table above expects ".jpg" for image/jpeg while the registry has
    // no entry.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\image/jpeg", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              0);
    // The size is in bytes and includes the terminator: six characters of two bytes each.
    RegSetValueExW(Key, u"Extension", 0, REG_SZ, (const BYTE*)u".jfif", 12);
    RegCloseKey(Key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\text/plain", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              0);
    // Stored without its dot, which the lookup has to add.
    RegSetValueExW(Key, u"Extension", 0, REG_SZ, (const BYTE*)u"txt", 8);
    RegCloseKey(Key);
    EXPECT_EQ(std::u16string(Mime_ExtensionText(u"image/jpeg")), u".jfif");
    EXPECT_EQ(std::u16string(Mime_ExtensionText(u"text/plain")), u".txt");
}

TEST_F(FileUtilTest, FileWrapper)
{
    CMyFile File;
    DWORD Error = 0;
    EXPECT_EQ(File.Open(u"C:\\none.bin", MYFILE_READ, &Error), 0);
    EXPECT_EQ(Error, (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(File.GetLastErrorCode(), (DWORD)ERROR_FILE_NOT_FOUND);
    // Closing a file that never opened is harmless and returns FALSE.
    EXPECT_FALSE(File.Close());

    // The path is resolved before use, so the folder "dir", which this test does not make, need
    // not exist.
    ASSERT_EQ(File.Open(u"C:\\dir\\..\\w.bin", MYFILE_CREATE | MYFILE_READ | MYFILE_WRITE), 1);
    EXPECT_EQ(std::u16string(File.GetPath()), u"C:\\w.bin");
    // Write returns 1 for success and not the number of bytes. Writing nothing returns 0, and a
    // refused write returns the error code, as the end of this test shows.
    EXPECT_EQ(File.Write("hello", 5), 1u);
    EXPECT_EQ(File.Write("", 0), 0u);
    EXPECT_EQ(File.GetSize(), 5u);
    // Opened without sharing: a second open fails.
    EXPECT_EQ(CreateFileW(u"C:\\w.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                          NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(File.Close());

    // 0x31 again truncates.
    ASSERT_EQ(File.Open(u"C:\\w.bin", MYFILE_CREATE | MYFILE_READ | MYFILE_WRITE), 1);
    EXPECT_EQ(File.GetSize(), 0u);
    File.Write("abc", 3);
    File.Close();

    CMyFile Reader;
    ASSERT_EQ(Reader.Open(u"C:\\w.bin", MYFILE_READ | MYFILE_SHARE), 1);
    CMyFile Second;
    // With the share flag on both sides, two readers can hold the file at once.
    EXPECT_EQ(Second.Open(u"C:\\w.bin", MYFILE_READ | MYFILE_SHARE), 1);
    char Buffer[8];
    // Read does return a byte count. Asking for 8 bytes of a 3-byte file gives 3 and leaves no
    // error.
    EXPECT_EQ(Reader.Read(Buffer, 8), 3u);
    EXPECT_EQ(Reader.GetLastErrorCode(), 0u);
    EXPECT_EQ(std::string(Buffer, 3), "abc");
    EXPECT_EQ(Reader.Write("x", 1), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(Reader.GetLastErrorCode(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(FileUtilTest, FileNamesOfPaths)
{
    struct Case {
        const WCHAR* Path;
        const WCHAR* Name;
    } Cases[] = {
        {u"C:\\dir\\file.txt", u"file.txt"},
        {u"file.txt", u"file.txt"},
        {u"C:\\dir\\", u""},
        {u"\\\\server\\share", u"share"},
        {u"C:/dir/file", u"C:/dir/file"},    // only the backslash separates
        {u"", u""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(std::u16string(Path_FileName(C.Path)), std::u16string(C.Name));
    EXPECT_EQ(Path_FileName(NULL), nullptr);
    const WCHAR* Path = u"C:\\a\\b";
    // In "C:\a\b" the last backslash is at index 4, so the name begins at 5. The result is valid
    // only as long as the path it was taken from.
    EXPECT_EQ(Path_FileName(Path), Path + 5);    // a pointer into the path, not a copy
}

TEST_F(FileUtilTest, SanitizedFileNames)
{
    // Each unwanted character is replaced by one underscore, so the length never changes. That
    // covers spaces, control characters, the characters Windows reserves and a full stop at the
    // very end.
    struct Case {
        std::u16string In;
        std::u16string Out;
    } Cases[] = {
        {u"Report 2024", u"Report_2024"},
        {u"a:b\\c/d*e?f\"g<h>i|j", u"a_b_c_d_e_f_g_h_i_j"},
        {u"tab\there\x01", u"tab_here_"},
        {u"name.", u"name_"},
        {u"name..", u"name._"},    // only the last full stop
        {u".hidden", u".hidden"},
        {u"Gr\u00fc\u00dfe.txt", u"Gr\u00fc\u00dfe.txt"},    // letters outside ASCII stay
        {u"", u""},
    };
    for (const auto& C : Cases) {
        // Cleaning works in place, so it gets a copy and C.In is left for the second check.
        std::u16string Name = C.In;
        FileName_Sanitize(Name.data());
        EXPECT_EQ(Name, C.Out);
        UnderscoredStringW Underscored(C.In.c_str());
        // GetText may return NULL, which a string cannot be built from, so it is treated as empty
        // text.
        EXPECT_EQ(std::u16string(Underscored.GetText() != NULL ? Underscored.GetText() : u""), C.Out);
    }
    // NULL is accepted and ignored; the check is simply that the call returns.
    FileName_Sanitize(NULL);
    UnderscoredStringW None;
    EXPECT_TRUE(None.IsEmpty());
}
}

/*
 * Tests the choice of a MIME type by file extension, the type table and the search for a row
 * index. The lookup test goes through file names and expects a type text that the caller frees.
 * The table test fixes the row count, the field padding and the position of single rows, and the
 * index test expects such positions as results.
 */
#include "mime.h"

#include "astring.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <set>
#include <string>

class MimeTest : public PlvRootTest {};

TEST_F(MimeTest, TypeFromFileName)
{
    // The text from the last dot on decides and its case does not matter: "archive.tar.gz" is
    // looked up as ".gz". No match, no extension and a NULL name give application/octet-stream,
    // not a failure.
    const struct {
        const char* FileName;
        const char* Type;
    } Cases[] = {
        // Two .wri rows: the first one wins.
        {"A.WRI", "application/mswrite"},
        {"README", "application/octet-stream"},
        {"report.doc", "application/msword"},
        {"sheet.xls", "application/vnd.ms-excel"},
        {"photo.JPEG", "image/jpeg"},
        {"archive.tar.gz", "application/x-gzip"},
        {"dir.v2\\notes.txt", "text/plain"},
        {"clip.m4v", "video/mp4"},
        {"mail.eml", "message/rfc822"},
        {"x.unknown", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        // Whole-text comparison: ".do" is no prefix match for ".doc".
        {"short.do", "application/octet-stream"},
        {"model.m", "application/x-matlab"},
        {NULL, "application/octet-stream"},
    };
    for (const auto& Case : Cases) {
        AString Type;
        AString_Init(&Type);
        ASSERT_TRUE(Mime_TypeFromExtension(Case.FileName, &Type)) << (Case.FileName ? Case.FileName : "(null)");
        EXPECT_EQ(std::string(Type.Buffer, Type.Length), Case.Type) << (Case.FileName ? Case.FileName : "(null)");
        AString_Free(&Type);
    }
    AString Type;
    AString_Init(&Type);
    NtTest_FailAllocations(1);
    // The result text is allocated, so the call can fail even for a known extension.
    EXPECT_FALSE(Mime_TypeFromExtension("a.txt", &Type));
}

TEST_F(MimeTest, TableShape)
{
    ASSERT_EQ(MimeTypeCount, 84u);
    std::set<std::string> Extensions;
    ULONG Repeated = 0;
    for (ULONG I = 0; I < MimeTypeCount; I++) {
        const MIME_TYPE_ROW& Row = MimeTypeTable[I];
        ASSERT_EQ(Row.Extension[0], '.') << I;
        // NUL-padded fields: the text ends inside the field.
        ASSERT_LT(strnlen(Row.Extension, sizeof(Row.Extension)), sizeof(Row.Extension)) << I;
        ASSERT_LT(strnlen(Row.Type, sizeof(Row.Type)), sizeof(Row.Type)) << I;
        for (size_t J = strlen(Row.Extension); J < sizeof(Row.Extension); J++)
            EXPECT_EQ(Row.Extension[J], 0);
        // insert reports false for a text already in the set, so a pair of rows counts once.
        if (!Extensions.insert(Row.Extension).second)
            Repeated++;
    }
    // .wri .mdb .xls .ppt .mpp .cdf .aiff .wav .xbm .avi have two rows each.
    EXPECT_EQ(Repeated, 10u);
    EXPECT_STREQ(MimeTypeTable[0].Type, "text/plain");
    EXPECT_STREQ(MimeTypeTable[31].Type, "application/vnd.rurarivod.vellum");
    EXPECT_STREQ(MimeTypeTable[32].Type, "application/vnd.rurarivod.vellum.binder");
    EXPECT_STREQ(MimeTypeTable[83].Extension, ".eml");
}

TEST_F(MimeTest, ExtensionIndex)
{
    // Skip is the number of leading characters of the table's extension left out before the whole
    // rest is compared without regard to case: with 1, ".xls" matches "xls"; with 2 it matches
    // "ls".
    const struct {
        ULONG Skip;
        const char* Extension;
        LONG Index;
    } Cases[] = {
        {0, ".txt", 0},  {0, ".XLS", 11}, {1, "xls", 11}, {1, "wri", 6}, {0, ".eml", 83},
        {0, "txt", -1},  {1, ".txt", -1}, {0, ".nope", -1}, {2, "ls", 11}, {0, "", -1},
    };
    for (const auto& Case : Cases) {
        ANSI_STRING Extension;
        RtlInitAnsiString(&Extension, Case.Extension);
        EXPECT_EQ(Mime_ExtensionIndex(Case.Skip, &Extension), Case.Index) << Case.Skip << " " << Case.Extension;
    }
    EXPECT_EQ(Mime_ExtensionIndex(0, NULL), -1);
}

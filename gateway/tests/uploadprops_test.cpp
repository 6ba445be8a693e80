// The entries an upload sends besides the requested ids: the parent's
// handle, the file's name, and a new item's title and content type, as the
// collection takes them from the item object.
#include "gateway/content/itemlibrary.h"
#include "itemprobe.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxpropids.h"
#include "support/regkey.h"

#include "platform/testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using Entry = std::tuple<std::u16string, std::u16string, DWORD>;

// One row of the table test: the upload, the two id masks, the texts the item object answers with,
// and the entries that must come out. Rows are filled by position, so a field added or moved here
// shifts the values of each row. What is the trace text that names a failing row.
struct UploadCase {
    const char* What;
    LvxUploadItem Item;
    DWORD CoreMask;
    DWORD ClassMask;
    const char16_t* Filename;
    const char16_t* Name;
    const char16_t* MimeType;
    const char16_t* ParentHandle;
    std::vector<Entry> Expected;
};

// Sets the four fields the rows vary and leaves the rest, such as NamesFlags, as LvxUploadItem
// sets them up. A parentId of 0 stands for no parent: rows with 0 expect no "parent" entry,
// whatever the class.
LvxUploadItem Upload(int itemClass, DWORD parentId, int parentClass, BOOL newItem)
{
    LvxUploadItem Item;
    Item.ItemClass = itemClass;
    Item.ParentId = parentId;
    Item.ParentClass = parentClass;
    Item.NewItem = newItem;
    return Item;
}

// Longer than the 95 characters that are sent, so the cut shows: 120 go in and the row expects the
// first 95.
const std::u16string LongHandle(120, u'h');

// An item object whose record holds the properties.
LvComPtr<ItemProbe> ItemWithRecord(const WCHAR* const* names, const WCHAR* const* values, int count)
{
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    Item->AlsoAnswer(IID_IItemObj);
    BYTE* Record = NULL;
    // Zero is success here, unlike the collect call, which answers 1. The check is an EXPECT
    // because a function that returns a value cannot use gtest's ASSERT macros, so the NULL test
    // below has to guard the copy.
    EXPECT_EQ(LvxInfo_Build(names, values, count, NULL, &Record), 0);
    if (Record != NULL) {
        // The block carries its own size. Its bytes are copied into the probe, which lets the
        // built block be freed right after.
        Item->Record.assign(Record, Record + LvxInfoBlock_Size(Record));
        GlobalFree(Record);
    }
    return Item;
}

// An item with a record of a title and a content type, and the given texts.
LvComPtr<ItemProbe> NewItem(const UploadCase& c)
{
    // The record's title and type differ from the texts the rows give the item, so a result shows
    // its source: "Site plan" and "text/csv" can come from the record alone, a file name or
    // "text/plain" from the item's texts.
    const WCHAR* Names[] = {u"title", u"content_type"};
    const WCHAR* Values[] = {u"Site plan", u"text/csv"};
    LvComPtr<ItemProbe> Item = ItemWithRecord(Names, Values, 2);
    Item->SetText(u"Filename", c.Filename);
    Item->SetText(u"Name", c.Name);
    Item->SetText(u"MimeType", c.MimeType);
    Item->SetText(u"ParentHandle", c.ParentHandle);
    return Item;
}

// Flattens the set's parallel arrays into values that compare in one step and print in a failure.
// The order is kept, so the tests also fix the order in which entries are sent. The texts are
// copied and must not be null.
std::vector<Entry> Entries(const LvxPropertySet& set)
{
    std::vector<Entry> Out;
    for (int i = 0; i < set.Count; i++)
        Out.emplace_back(set.Names[i], set.Values[i], set.Types[i]);
    return Out;
}

TEST(UploadPropertiesTest, ParentFileNameTitleAndContentTypeFollowTheItem)
{
    // Expected lists run in sending order: parent, file name, then either the requested ids or the
    // added title and content type. Class mask 0x80000004 brings getcontenttype and core mask 0x2
    // displayname, both with the record's values; with such an id requested, no second title or
    // content_type entry follows. The file name is the last part of Filename, or of Name when
    // Filename is empty, so "D:\in\Report.txt" gives "Report.txt".
    const UploadCase Cases[] = {
        {"an existing file below a collection sends its parent and file name",
         Upload(ItemClassFile, 57, ItemClassCollection, FALSE), 0, 0, u"C:\\work\\plan.txt", u"", u"text/plain", u"",
         {{u"parent", u"Collection-57", LvxTypeHandle}, {u"file1_name", u"plan.txt", LvxTypeString}}},
        {"a parent of class 3 is named File",
         Upload(ItemClassFile, 12, ItemClassFile, FALSE), 0, 0, u"", u"", u"", u"",
         {{u"parent", u"File-12", LvxTypeHandle}}},
        {"a custom parent is the item's parent handle, cut to 95 characters",
         Upload(ItemClassFile, 9, ItemClassUnknown, FALSE), 0, 0, u"", u"", u"", LongHandle.c_str(),
         {{u"parent", LongHandle.substr(0, 95), LvxTypeHandle}}},
        {"a new file takes its name for the title and its MIME type",
         Upload(ItemClassFile, 0, 0, TRUE), 0, 0, u"", u"D:\\in\\Report.txt", u"text/plain", u"",
         {{u"file1_name", u"Report.txt", LvxTypeString},
          {u"title", u"Report.txt", LvxTypeString},
          {u"content_type", u"text/plain", LvxTypeString}}},
        {"a new file without a MIME type is sent as octet stream",
         Upload(ItemClassFile, 0, 0, TRUE), 0, 0, u"notes", u"", u"", u"",
         {{u"file1_name", u"notes", LvxTypeString},
          {u"title", u"notes", LvxTypeString},
          {u"content_type", u"application/octet-stream", LvxTypeString}}},
        {"Office's XML types pass when the machine sets no minimum server version",
         Upload(ItemClassFile, 0, 0, TRUE), 0, 0, u"a.docx", u"",
         u"application/vnd.openxmlformats-officedocument.wordprocessingml.document", u"",
         {{u"file1_name", u"a.docx", LvxTypeString},
          {u"title", u"a.docx", LvxTypeString},
          {u"content_type", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
           LvxTypeString}}},
        {"a requested title and content type are the record's, not added again",
         Upload(ItemClassFile, 0, 0, TRUE), 0x2, 0x80000004, u"x.txt", u"", u"text/plain", u"",
         {{u"file1_name", u"x.txt", LvxTypeString},
          {u"displayname", u"Site plan", LvxTypeString},
          {u"getcontenttype", u"text/csv", LvxTypeString}}},
        {"a rendition's requested content type is the record's",
         Upload(ItemClassRendition, 4, ItemClassFile, FALSE), 0, 0x80000004, u"r.pdf", u"", u"application/pdf", u"",
         {{u"parent", u"File-4", LvxTypeHandle},
          {u"file1_name", u"r.pdf", LvxTypeString},
          {u"getcontenttype", u"text/csv", LvxTypeString}}},
        {"a new collection has no file name, and an empty title",
         Upload(ItemClassCollection, 0, 0, TRUE), 0, 0, u"C:\\folder\\x", u"", u"", u"",
         {{u"title", u"", LvxTypeString}, {u"content_type", u"application/octet-stream", LvxTypeString}}},
        {"a mail message below a collection sends its parent alone",
         Upload(ItemClassMailMessage, 3, ItemClassCollection, FALSE), 0, 0, u"m.eml", u"", u"message/rfc822", u"",
         {{u"parent", u"Collection-3", LvxTypeHandle}}},
        {"a rendition sends its MIME type, octet stream without one",
         Upload(ItemClassRendition, 4, ItemClassFile, FALSE), 0, 0, u"r.pdf", u"", u"", u"",
         {{u"parent", u"File-4", LvxTypeHandle},
          {u"file1_name", u"r.pdf", LvxTypeString},
          {u"content_type", u"application/octet-stream", LvxTypeString}}},
        {"an existing item without a parent sends nothing more",
         Upload(ItemClassFile, 0, 0, FALSE), 0, 0, u"x.txt", u"", u"text/plain", u"", {}},
    };
    for (const UploadCase& C : Cases) {
        SCOPED_TRACE(C.What);
        LvComPtr<ItemProbe> Item = NewItem(C);
        LvxPropertySet Set;
        // Starts at 1 so that the check for 0 below proves the call writes the error on success
        // too.
        int Error = 1;
        EXPECT_EQ(CollectItemUploadProperties(C.CoreMask, C.ClassMask, Item.Get(), &Set, &Error, C.Item), 1);
        EXPECT_EQ(Error, 0);
        EXPECT_EQ(Entries(Set), C.Expected);
        // The texts of these rows are plain ASCII, so nothing needs converting and the flag must
        // stay off.
        EXPECT_FALSE(Set.Converted);
    }
}

TEST(UploadPropertiesTest, AFileNameOutsideAsciiIsSentConverted)
{
    UploadCase C{"", Upload(ItemClassFile, 0, 0, TRUE), 0, 0, u"C:\\Bücher.txt", u"", u"text/plain", u"", {}};
    LvComPtr<ItemProbe> Item = NewItem(C);
    LvxPropertySet Set;
    int Error = 0;
    // ASSERT, here and for the count, because the lines below index into the set and must not run
    // on a shorter one.
    ASSERT_EQ(CollectItemUploadProperties(0, 0, Item.Get(), &Set, &Error, C.Item), 1);
    ASSERT_EQ(Set.Count, 3);
    // The letter ü is U+00FC, in UTF-8 the bytes C3 BC, and each byte is widened to a character of
    // its own. The ten characters of the name become eleven. The title is taken from the same name
    // and must be converted in the same way.
    EXPECT_EQ(std::u16string(Set.Values[0]), u"B\u00C3\u00BCcher.txt");
    EXPECT_EQ(std::u16string(Set.Values[1]), u"B\u00C3\u00BCcher.txt");
    EXPECT_TRUE(Set.Converted);
}

TEST(UploadPropertiesTest, AFailingIdEmptiesTheUploadEntriesToo)
{
    // Core mask 0x80 is the id that fails. The upload is a new file with a parent, which would
    // otherwise give a parent, a file name, a title and a content type, so the count of 0 below
    // shows that those are dropped along with the failed id.
    UploadCase C{"", Upload(ItemClassFile, 57, ItemClassCollection, TRUE), 0x80, 0, u"x.txt", u"", u"", u"", {}};
    LvComPtr<ItemProbe> Item = NewItem(C);
    LvxPropertySet Set;
    int Error = 0;
    EXPECT_EQ(CollectItemUploadProperties(C.CoreMask, 0, Item.Get(), &Set, &Error, C.Item), 0);
    EXPECT_EQ(Error, LvxCollectFailed);
    EXPECT_EQ(Set.Count, 0);
}

class OfficeTypesTest : public PlvRootTest {};

// Office's XML formats go as they are only to a server of at least the
// version the machine's FileMonitor settings name.
TEST_F(OfficeTypesTest, AnOlderServerGetsOfficesXmlFormatsAsOctetStream)
{
    const char16_t Docx[] = u"application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    // The limit is inclusive: with a minimum of 500, version 400 gets octet stream while 500 and
    // 620 get the type unchanged. An item without a server has no version to compare and keeps its
    // type as well.
    const struct {
        const char* What;
        DWORD Minimum;    // 0: no setting
        LONG Version;     // 0: the item has no server
        const char16_t* MimeType;
        const char16_t* Sent;
    } Cases[] = {
        {"no setting (it comes first: the others write it)", 0, 400, Docx, Docx},
        {"a server older than the setting", 500, 400, Docx, u"application/octet-stream"},
        {"a server of the setting's version", 500, 500, Docx, Docx},
        {"a newer server", 500, 620, Docx, Docx},
        {"an item without a server", 500, 0, Docx, Docx},
        {"another type whatever the server", 500, 400, u"text/plain", u"text/plain"},
        {"no type at all", 500, 400, u"", u"application/octet-stream"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        RegistryKey Settings(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\Lumavault Client\\FileMonitor");
        ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
        // A value written by one row is still there for the next, so a row with Minimum 0 tests a
        // missing setting only if no earlier row wrote one. New rows of that kind belong at the
        // top.
        if (C.Minimum != 0)
            Settings.SetDword(u"MinLVVersionForMso2007", C.Minimum);
        UploadCase U{"", Upload(ItemClassFile, 0, 0, TRUE), 0, 0, u"a.docx", u"", C.MimeType, u"", {}};
        LvComPtr<ItemProbe> Item = NewItem(U);
        // Version 0 leaves the Server property unset altogether, which is a different case from a
        // server that reports version 0.
        if (C.Version != 0) {
            LvComPtr<ItemProbe> Server = LvComPtr_Make<ItemProbe>();
            Server->SetNumber(u"Version", C.Version);
            Item->SetDispatchObject(u"Server", Server.Get());
        }
        LvxPropertySet Set;
        int Error = 0;
        ASSERT_EQ(CollectItemUploadProperties(0, 0, Item.Get(), &Set, &Error, U.Item), 1);
        // The content type comes third, after the file name and the title, so the count must hold
        // before index 2 is read.
        ASSERT_EQ(Set.Count, 3);
        EXPECT_EQ(std::u16string(Set.Names[2]), u"content_type");
        EXPECT_EQ(std::u16string(Set.Values[2]), C.Sent);
    }
}

class MailHeadersTest : public PlvRootTest {
protected:
    // A mail message, or a file, whose record holds a "headers" text.
    static LvComPtr<ItemProbe> NewMessage(LONG baseClass)
    {
        const WCHAR* Names[] = {u"headers"};
        // The text covers the awkward cases at once: angle brackets, two spaces after a colon, the
        // "]]>" that would end a CDATA section, a line without a colon and a blank line. The last
        // two are dropped from a message's headers, and the double space shrinks to one.
        const WCHAR* Values[] = {u"From: Ann <ann@example.test>\r\nSubject:  Q3 ]]> plans\r\nno colon here\r\n\r\n"};
        LvComPtr<ItemProbe> Item = ItemWithRecord(Names, Values, 1);
        // This number decides the treatment: the same record gives split headers for a mail
        // message and the untouched text for a file.
        Item->SetNumber(u"BaseTypeNum", baseClass);
        return Item;
    }
};

TEST_F(MailHeadersTest, AMessagesHeadersAreSentLineByLine)
{
    const DWORD Multi = LvxTypeString | LvxEntryMultiValued;
    // Without names flags the lines are joined as value elements in CDATA. There "]]>" is split
    // over two sections, the first ending after "]]" and the next starting with ">". With
    // LvxNamesUpload each line is an entry of its own and the angle brackets are escaped as
    // entities instead.
    struct {
        const char* What;
        LONG BaseClass;
        DWORD NamesFlags;
        std::vector<Entry> Expected;
    } const Cases[] = {
        {"one entry of all lines",
         ItemClassMailMessage,
         0,
         {{u"headers",
           u"<value><![CDATA[From: Ann <ann@example.test>]]></value>"
           u"<value><![CDATA[Subject: Q3 ]]]]><![CDATA[> plans]]></value>",
           Multi}}},
        {"with names flags, an entry per line",
         ItemClassMailMessage,
         LvxNamesUpload,
         {{u"headers", u"From: Ann &lt;ann@example.test&gt;", Multi}, {u"headers", u"Subject: Q3 ]]&gt; plans", Multi}}},
        {"a file's headers are a text like any other",
         ItemClassFile,
         0,
         {{u"headers", u"From: Ann <ann@example.test>\r\nSubject:  Q3 ]]> plans\r\nno colon here\r\n\r\n",
           LvxTypeString}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        LvComPtr<ItemProbe> Item = NewMessage(C.BaseClass);
        LvxPropertySet Set;
        int Error = 0;
        // Only the names flags are set. The expected lists hold nothing but headers, so an upload
        // item left as it is built must add no parent, file name, title or content type.
        LvxUploadItem Upload;
        Upload.NamesFlags = C.NamesFlags;
        EXPECT_EQ(CollectItemUploadProperties(LvxNamedId, 0, Item.Get(), &Set, &Error, Upload), 1);
        EXPECT_EQ(Entries(Set), C.Expected);
    }
}

TEST_F(MailHeadersTest, NoHeadersAreSentWhenTheirLengthIsZero)
{
    // Must be written before the collect call. The message is the same one that gives entries in
    // the test above, so the empty set comes from this setting.
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"MaxMsgHeaderLen", 0);
    LvComPtr<ItemProbe> Item = NewMessage(ItemClassMailMessage);
    LvxPropertySet Set;
    int Error = 0;
    // Leaving the headers out counts as success: the call still answers 1, with an empty set.
    EXPECT_EQ(CollectItemUploadProperties(LvxNamedId, 0, Item.Get(), &Set, &Error), 1);
    EXPECT_EQ(Set.Count, 0);
}

}

// Upload replies (Parse kind 9): the records of documents, versions,
// renditions and mail parts, read from fixtures of the reply's shapes.
#include "xml/upload.h"

#include "xmltest.h"

namespace {
class UploadTest : public XmlFilterTest {
protected:
    static std::string Handle(const std::string& Text, const std::string& Name = "")
    {
        return "<handle><lvref handle=\"" + Text + "\">" +
               (Name.empty() ? "" : "<displayname>" + Name + "</displayname>") + "</lvref></handle>";
    }
    static std::string Rendition(const std::string& Text, const char* Type)
    {
        return "<rendition>" + Handle(Text) + "<rendition_type>" + Type + "</rendition_type></rendition>";
    }
};

TEST_F(UploadTest, EachItemTheServerMadeIsARecord)
{
    const std::string Renditions =
        "<renditions>" + Rendition("Rendition-40", "application/pdf") + Rendition("Rendition-41", "image/png") +
        "</renditions>";
    const std::string Attachments = "<attachments><attachment-document>" + Handle("File-51", "a.pdf") +
                                    "<type>pdf</type></attachment-document><attachment-mailmessage>" +
                                    Handle("MailMessage-52", "Fwd") + "</attachment-mailmessage></attachments>";
    struct Case {
        const char* What;
        std::string Reply;
        std::vector<DWORD> Parents;
        LONG Result;
        std::string Records;
        std::string Context;
    } Cases[] = {
        {"a document, its preferred version and two renditions",
         "<document>" + Handle("File-7", "Plan") + "<preferred_version>" + Handle("Version-30", "2") + Renditions +
             "</preferred_version></document>",
         {}, 0,
         "Version-30||0|-|-|v0\nRendition-40||0|-|-|v0 {LVXAttrib lvref=Rendition-40}\n"
         "Rendition-41||0|-|-|v0 {LVXAttrib lvref=Rendition-41}\n",
         "3-7"},
        {"two documents", "<multidocument><document>" + Handle("File-8", "A") + "</document><document>" +
                              Handle("File-9", "B") + "</document></multidocument>",
         {}, 0, "File-8|A|0|-|-|v0\nFile-9|B|0|-|-|v0\n", "2-11"},
        {"renditions take the first given parent", Renditions, {2, 12, 3, 13}, 0,
         "Rendition-40||0|-|Collection-12|v0| {LVClient CustomDoc=Collection-12}\n"
         "Rendition-41||0|-|Collection-12|v0| {LVClient CustomDoc=Collection-12}\n",
         "2-11"},
        {"renditions without given parents", Renditions, {}, 0, "Rendition-40||0|-|-|v0\nRendition-41||0|-|-|v0\n",
         "2-11"},
        {"a mail message and its parts", "<mailmessage>" + Handle("MailMessage-50", "Note") + "<nativemessage>" +
                                             Handle("File-53", "Note.eml") + "</nativemessage>" + Attachments +
                                             "</mailmessage>",
         {}, 0,
         "File-53|Note.eml|0|-|MailMessage-50|v0|Note\nFile-51|a.pdf|0|-|MailMessage-50|v0|Note\n"
         "MailMessage-52|Fwd|0|-|MailMessage-50|v0|Note\n",
         "19-50"},
        {"a native message before the message's handle", "<mailmessage><nativemessage>" + Handle("File-53") +
                                                             "</nativemessage>" + Handle("MailMessage-50", "Note") +
                                                             "</mailmessage>",
         {}, 0, "File-53|[INVALID TITLE]File-53|0|-|Collection-11|v0| {LVClient CustomDoc=Collection-11}\n",
         "19-50"},
        {"a multistatus", "<multistatus/>", {}, 13, "", "0-0"},
        {"a last handle without a reference", "<multidocument><document><handle><x/></handle></document>"
                                              "</multidocument>",
         {}, 12, "", "0-0"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Input(C.Reply);
        EXPECT_EQ(m_filter->SetParentContext(2, 11), 0);
        std::vector<DWORD> Types, Numbers;
        for (size_t i = 0; i + 1 < C.Parents.size(); i += 2) {
            Types.push_back(C.Parents[i]);
            Numbers.push_back(C.Parents[i + 1]);
        }
        EXPECT_EQ(m_filter->SetParentHandles((LONG)Types.size(), Types.data(), Numbers.data()), 0);
        EXPECT_EQ(m_filter->Parse(9, 0), C.Result);
        std::string Records;
        HGLOBAL Out = NULL;
        DWORD Length = 0;
        if (m_filter->DetachOutput(&Out, &Length) == 0) {
            Records = Xml_DumpFullList((const BYTE*)GlobalLock(Out), Length);
            GlobalUnlock(Out);
            GlobalFree(Out);
        }
        EXPECT_EQ(Records, C.Records);
        EXPECT_EQ(std::to_string(m_filter->GetParentType()) + "-" + std::to_string(m_filter->GetParentHandle()),
                  C.Context);
    }
}
}

// The mail properties an upload takes from an item object: the attachment
// kind from each form the item may keep it in, written back as a number,
// and the link type as the form's link target.
#include "gateway/objects/lvobjupload.h"
#include "gateway/objects/mailitemprops.h"

#include "itemprobe.h"
#include "requestfixture.h"

#include "support/comptr.h"
#include "support/variantholder.h"

namespace {

// The result owns a new BSTR from SysAllocString, and nothing in here frees it. Whoever takes the
// VARIANT has to clear it or put it into a holder that does, as the tests below do with LvVariant.
VARIANT Text(const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text);
    return Value;
}

// A VT_I4 keeps its value inline and owns no memory, so these results can go straight into a call
// without a holder to clear them.
VARIANT Number(LONG number)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = number;
    return Value;
}

class MailItemPropsTest : public RequestTest {};

TEST_F(MailItemPropsTest, TheAttachmentKindIsReadFromItsTextOrNumber)
{
    // Kind is what GetAttachType must give for Value. The three names match in whatever case they
    // are written, a text outside them gives 0 just as an empty one does, and a number is passed
    // through, 7 as 7.
    const struct {
        const char* What;
        VARIANT Value;
        DWORD Kind;
    } Cases[] = {
        {"attachment", Text(u"attachment"), Attachment_File},
        {"native message in mixed case", Text(u"NativeMessage"), Attachment_NativeMessage},
        {"mail message in capitals", Text(u"MAILMESSAGE"), Attachment_MailMessage},
        {"an unknown text", Text(u"inline"), 0},
        {"an empty text", Text(u""), 0},
        {"a number as it is", Number(7), 7},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
        Item->SetLocal(u"LVXAttrib MailAttachType", Case.Value);
        EXPECT_EQ(MailItemProps::GetAttachType(Item.Get()), Case.Kind);
        // An uploader built afresh in this pass keeps the kind set for the case before it from
        // making this check succeed.
        CLvObjFileUploaderEx Upload(Access.Get(), Sink.get(), Settings.Get());
        MailItemProps::ApplyAttachType(Item.Get(), &Upload);
        EXPECT_EQ(Upload.attachmentKind, Case.Kind);
        Item.Reset();
        // The holder takes over the case's VARIANT, so a text is released at the end of the pass.
        // The row must not be read again after that.
        LvVariant Value;
        Value.Value = Case.Value;
    }
    // An item without the attribute, or under another scope, has none.
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    Item->SetLocal(u"LVX MailAttachType", Number(2));
    EXPECT_EQ(MailItemProps::GetAttachType(Item.Get()), 0u);
}

TEST_F(MailItemPropsTest, TheKindIsWrittenAsANumberOfTheAttribute)
{
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    EXPECT_EQ(MailItemProps::SetAttachType(Item.Get(), Attachment_NativeMessage), S_OK);
    const VARIANT* Kept = Item->Local(u"LVXAttrib MailAttachType");
    ASSERT_NE(Kept, nullptr);
    EXPECT_EQ(Kept->vt, VT_I4);
    EXPECT_EQ(Kept->lVal, (LONG)Attachment_NativeMessage);
    EXPECT_EQ(MailItemProps::GetAttachType(Item.Get()), Attachment_NativeMessage);
}

TEST_F(MailItemPropsTest, ATextLinkTypeBecomesTheLinkTarget)
{
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    LvVariant Link;
    Link.Value = Text(u"jobTicket");
    Item->SetLocal(u"LVX LVLinkType", Link.Value);
    // The caller's text is let go before the link type is read, so the jobTicket expected below
    // has to come from what the item itself holds.
    Link.Reset();
    CLvObjFileUploaderEx Upload(Access.Get(), Sink.get(), Settings.Get());
    MailItemProps::GetLinkType(Item.Get(), &Upload);
    ASSERT_NE(Upload.record.LinkType, nullptr);
    EXPECT_EQ(std::u16string(Upload.record.LinkType), u"jobTicket");
    Item.Reset();

    // A number, or no link type, leaves the form without one.
    for (bool Given : {true, false}) {
        // Both passes expect a null link type for different reasons: the first item holds the
        // number 3 where a text is wanted, the second has no such value.
        Item = LvComPtr_Make<ItemProbe>();
        if (Given)
            Item->SetLocal(u"LVX LVLinkType", Number(3));
        CLvObjFileUploaderEx Other(Access.Get(), Sink.get(), Settings.Get());
        MailItemProps::GetLinkType(Item.Get(), &Other);
        EXPECT_EQ(Other.record.LinkType, nullptr);
    }
}

}  // namespace

// A message file (".eml") read by the outside message reader and turned
// into the properties, body and parts of an item: LvMailObj holds the file
// and the reader's message, LvMailObjToItemObj the target item, and
// LvMailObjToItemObj2 writes the item.
#pragma once

#include "items/itemobj.h"
#include "outside.h"

#include "support/wstring.h"

class LvMailObj {
public:
    // States the steps leave.
    enum { Opened = 1, HeadersRead = 2, BodyRead = 3, PartsRead = 4, NativeRead = 5 };

    LvMailObj();
    virtual ~LvMailObj();
    LvMailObj(const LvMailObj&) = delete;
    LvMailObj& operator=(const LvMailObj&) = delete;

    // The reader loads and parses the file and gives its message: 1 when
    // the last call made succeeded, else 0.
    int Open(const WCHAR* path);

    // Each step answers 1 on success and 0 on failure.
    virtual int Headers();
    virtual int Body();
    virtual int Parts();
    virtual int NativeMessage();
    virtual int Attachment(const WCHAR* path, const WCHAR* title, const WCHAR* fileTitle);
    virtual HRESULT SetRecipientProperty(const WCHAR* name, const WCHAR* value);

    LONG m_state = 0;
    HRESULT m_lastResult = S_OK;
    ULONGLONG m_fileSize = 0;
    WString m_subject;
    WString m_body;
    WString m_bodyType;
    WString m_path;
    ILvMessageReader* m_reader = NULL;
    ILvMailMessage* m_message = NULL;
};

class LvMailObjToItemObj : public LvMailObj {
public:
    explicit LvMailObjToItemObj(CItemObj* item);
    ~LvMailObjToItemObj() override;

protected:
    CItemObj* m_item;
};

class LvMailObjToItemObj2 : public LvMailObjToItemObj {
public:
    using LvMailObjToItemObj::LvMailObjToItemObj;

    int Headers() override;
    int Body() override;
    int Parts() override;
    int NativeMessage() override;
    int Attachment(const WCHAR* path, const WCHAR* title, const WCHAR* fileTitle) override;
    HRESULT SetRecipientProperty(const WCHAR* name, const WCHAR* value) override;

private:
    // The attachments of a multipart into files beside the message;
    // outer is the number of the part that holds them (0 at the top).
    int SaveParts(ILvMailPart* multipart, ILvMailPart* body, LONG outer, LONG* mails);
    // One attachment's file beside the message: the name from the message
    // as one component of the message's folder.
    HRESULT AttachmentPath(const std::u16string& name, std::u16string& path);
};

// A message's "meta" content-type tag in the head of an HTML body declares
// UTF-8: the body is kept as Unicode text.
void LvDeclareUtf8Body(std::u16string& html);

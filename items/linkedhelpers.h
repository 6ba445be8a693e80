// The create and property-save helpers, and the helpers of documents
// whose parts are linked documents of their own (servers before 3.0):
// the parts sent first, the links written into the item, the source
// objects told of their main item afterwards.
#pragma once

#include "items/uploadhelper.h"

class CreateHelper : public UploadHelper {
public:
    CreateHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind) : UploadHelper(gateway, item, kind), m_flag(0) {}

protected:
    LONG m_flag;    // set once the item's parts were sent
};

// The mail-client ("xp") properties held back from a creation or upload
// and sent by a second request afterwards: the item's record as it was
// before they were taken out of it, present when any was.
class LvHeldBackProps {
public:
    LvHeldBackProps() = default;
    ~LvHeldBackProps();
    LvHeldBackProps(const LvHeldBackProps&) = delete;
    LvHeldBackProps& operator=(const LvHeldBackProps&) = delete;

    // The mail-client properties leave the item's record; with
    // versionTest only on servers before 5.0, which do not take them in
    // a creation.
    HRESULT HoldBack(CItemObj* item, bool versionTest);
    bool Present() const { return m_saved != NULL && m_count != 0; }
    LONG Count() const { return m_count; }
    // A new item holding the held-back properties alone, with the item's
    // handle when the copy has none and the item's server binding;
    // S_FALSE when none is held back.
    HRESULT MakeItem(CItemObj* item, CItemObj** out);
    // The held-back properties stored on the new object; when that fails
    // the object is deleted on the server. S_FALSE with the status when
    // the server refused them.
    static HRESULT Send(CItemObj* item, IGatewayHandler* gateway, CItemObj* held, LONG* status);
    // MakeItem and Send; S_OK when nothing is held back.
    HRESULT SendHeldBack(IGatewayHandler* gateway, CItemObj* item, LONG* status);

private:
    BYTE* m_saved = NULL;
    LONG m_count = 0;
};

class CreateHelperV4 : public CreateHelper {
public:
    using CreateHelper::CreateHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;

private:
    LvHeldBackProps m_held;
};

class LinkedFileCreateHelper : public CreateHelper {
public:
    using CreateHelper::CreateHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;
    HRESULT CheckPreprocess(LONG* status) override;
};

class LinkedFileCreateHelperV4 : public LinkedFileCreateHelper {
public:
    using LinkedFileCreateHelper::LinkedFileCreateHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;

private:
    LvHeldBackProps m_held;
};

class SavePropsHelper : public UploadHelper {
public:
    SavePropsHelper(IGatewayHandler* gateway, CItemObj* item) : UploadHelper(gateway, item, 0) {}
};

class LinkedFileSavePropsHelper : public SavePropsHelper {
public:
    using SavePropsHelper::SavePropsHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;
    HRESULT CheckPreprocess(LONG* status) override;
};

class LinkedFileUploadHelper : public UploadHelper {
public:
    LinkedFileUploadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind, bool scan)
        : UploadHelper(gateway, item, kind, scan), m_heldChildren(NULL)
    {
    }
    ~LinkedFileUploadHelper() override;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;
    HRESULT CheckPreprocess(LONG* status) override;

private:
    IUnknown* m_heldChildren;    // the parts' list, given back to the item afterwards
};

// The parts named in the item's description after the upload: a rule,
// then one anchor per part with its handle, address and display name,
// each HTML-escaped. S_FALSE when the item has no parts.
HRESULT LvAddSourceObjectList(CItemObj* item);

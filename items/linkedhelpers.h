// The create and property-save helpers, and the helpers of documents
// whose parts are linked documents of their own (servers before 3.0):
// the parts sent first, the links written into the item, the source
// objects told of their main item afterwards.
#pragma once

#include "uploadhelper.h"

class CreateHelper : public UploadHelper {
public:
    CreateHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind) : UploadHelper(gateway, item, kind), m_flag(0) {}

protected:
    LONG m_flag;    // set once the item's parts were sent
};

// The mail-client ("xp") properties a server before 5.0 does not take in
// a creation, held back and sent by a second request.
class HeldBackProps {
public:
    HeldBackProps() : m_saved(NULL), m_count(0) {}
    ~HeldBackProps();
    HeldBackProps(const HeldBackProps&) = delete;
    HeldBackProps& operator=(const HeldBackProps&) = delete;
    // With versionTest, only for servers before 5.0.
    void HoldBack(CItemObj* item, bool versionTest);
    // Nothing without held-back properties; on a failed request the
    // created object is removed again. The request's result.
    HRESULT SendHeldBack(IGatewayHandler* gateway, CItemObj* item, LONG* status);
    bool Present() const { return m_saved != NULL && m_count != 0; }

private:
    BYTE* m_saved;
    int m_count;
};

class CreateHelperV4 : public CreateHelper {
public:
    using CreateHelper::CreateHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;

private:
    HeldBackProps m_held;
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
    HeldBackProps m_held;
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

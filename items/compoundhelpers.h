// The helpers of a compound document's upload: its parts prepared before
// the request and named in its link client properties, its job tickets
// sent after it, and the properties an older request form cannot carry
// sent in a request of their own.
#pragma once

#include "items/uploadhelper.h"

class CompoundUploadHelper : public UploadHelper {
public:
    CompoundUploadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind, bool scan)
        : UploadHelper(gateway, item, kind, scan)
    {
    }
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;
    int IsCompound() override { return 1; }
    HRESULT CheckPreprocess(LONG* status) override;
    // Every part of the owner list made ready: a document, its content
    // prepared, the compound item as its referrer; a part to be
    // pre-processed runs through a helper of its own, its own parts
    // joining the compound item's.
    virtual HRESULT ProcessParts(LONG* status);

protected:
    // Each job ticket uploaded as a document of the compound item; on a
    // failure the item and the tickets sent before are deleted again.
    HRESULT UploadJobTickets(LONG* status);
};

// A compound of renditions: each part is named in a "Rendition" entry.
class MixedCompoundUploadHelper : public CompoundUploadHelper {
public:
    using CompoundUploadHelper::CompoundUploadHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;
};

// A document with its page's parts (its source object and view rendition
// named after the upload).
class AltCompoundUploadHelper : public CompoundUploadHelper {
public:
    using CompoundUploadHelper::CompoundUploadHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;
};

// The compound form of servers from 4 on: mail-client ("xp") properties,
// and on a new version the changed core texts, go in a second request.
class CompoundUploadHelperV4 : public CompoundUploadHelper {
public:
    CompoundUploadHelperV4(IGatewayHandler* gateway, CItemObj* item, LONG kind, bool scan)
        : CompoundUploadHelper(gateway, item, kind, scan), m_saved(NULL), m_heldBack(0)
    {
    }
    ~CompoundUploadHelperV4() override;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;

    // Held-back mask bits.
    static constexpr DWORD HeldMailProps = 0x1;

private:
    BYTE* m_saved;    // the item's record before anything was held back
    DWORD m_heldBack;
};

// One part of a compound that is itself to be pre-processed (a page
// among the parts): its own compound folder scanned, its own parts given
// the compound item as referrer.
class NestedContentElementUploadHelper : public UploadHelper {
public:
    NestedContentElementUploadHelper(IGatewayHandler* gateway, CItemObj* part);
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    int IsCompound() override { return m_compound; }

private:
    int m_compound;
};

// Whether a property name is one the item keeps for a mail client: a
// plain server name (not "client_data", without a blank, not of the
// LVServer, LVUser or LVSelect kinds) beginning with "xp".
bool LvIsMailClientProp(const WCHAR* name);
// The mail-client properties removed from the item's record: the count,
// -1 when the record could not be rewritten.
int LvRemoveMailClientProps(CItemObj* item);
// A new item of the record reduced to its mail-client properties (all
// properties when onlyMail is false), bound as the item is and naming
// its handle; referenced.
HRESULT LvHeldBackItem(CItemObj* item, const BYTE* saved, bool onlyMail, CItemObj** out);
// The created object removed again after a failed second request.
void LvDeleteCreated(IGatewayHandler* gateway, CItemObj* item);

// The helper that accompanies one upload, create or property save of an
// item: it prepares the item before the request (its content stream, the
// task pre-processor plug-in) and finishes after it (the access-control
// parts, a new version's core properties, the task post-processor).
#pragma once

#include "itemoperations.h"

// Status values the helpers leave.
constexpr LONG HelperNoPlugin = 5;        // no plug-in configured; becomes 0
constexpr LONG HelperStopQuietly = 7;     // stop, the operation reports success

// Runs the plug-in that the item property of that name names (a ProgID):
// only when the machine-wide allow-list names it, and only in process;
// others are logged and skipped as not configured. pass goes to Run,
// compound to Init. S_OK, S_FALSE when the status says stop, or the
// failing HRESULT.
HRESULT LvRunTaskProcessor(CItemObj* item, const WCHAR* property, LONG compound, LONG pass, LONG* status);

// The registry key (below HKEY_LOCAL_MACHINE) of the ProgIDs that item
// properties may name as plug-ins: "Count" and "Item-%d".
extern const WCHAR LvAllowedProcessorsKey[];

class UploadHelper {
public:
    // kind 0 takes the type of the item's record.
    UploadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind);
    virtual ~UploadHelper();
    UploadHelper(const UploadHelper&) = delete;
    UploadHelper& operator=(const UploadHelper&) = delete;

    // Each answers S_OK to go on, S_FALSE to stop (the status says why)
    // or a failing HRESULT.
    virtual HRESULT PreProcess(LONG* status);
    virtual HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status);
    virtual int IsCompound() { return 0; }
    virtual HRESULT CheckPreprocess(LONG* status);

protected:
    HRESULT RunProcessor(const WCHAR* property, LONG* status);

    CItemObj* m_item;
    IGatewayHandler* m_gateway;
    LONG m_kind;
    LONG m_savedKeepAlive;
    bool m_keepAliveSaved;
    LONG m_pass;
};

// The helper of an upload of that kind (none when the upload needs none);
// S_FALSE with the status when the item cannot be uploaded so.
HRESULT LvChooseUploadHelper(CItemObj* item, IGatewayHandler* gateway, LONG kind, UploadHelper** helper, LONG* status);
// The helper of a property save; none for most items.
HRESULT LvChoosePropertySaveHelper(CItemObj* item, IGatewayHandler* gateway, UploadHelper** helper, LONG* status);

// The gateway settings object: the switches, limits, storage choices and
// companion objects that a handler and its requests work with, defaults
// from the registry and the option word, the handler's mode word, and the
// settings text that also carries the process-wide log and dump options.
#pragma once

#include "lvgateway.h"

#include "support/dispatchroot.h"
#include "support/objlist.h"
#include "support/wstring.h"

class CLVGatewayApp;
class CPropertyIDs;

// The fourteen item types that have a queried-property word.
constexpr int GatewaySettings_ItemTypeCount = 14;

typedef MyIDispatchImpl<IGatewaySettings, IID_IGatewaySettings, LIBID_LVGATEWAYLib> GatewaySettingsBase;

// In-process only: the gateway's own settings object answers it with itself.
extern const IID IID_GatewaySettingsObject;

class CGatewaySettings : public GatewaySettingsBase {
public:
    // Defaults from LvOstra\Settings and the module's option word.
    explicit CGatewaySettings(CLVGatewayApp& app);
    CGatewaySettings();
    ~CGatewaySettings() override;

    BOOL FindInterface(REFIID riid, void** out) override;
    // The gateway's own settings object behind an interface pointer, with a
    // reference; NULL for any other object, whose fields are not ours to read.
    static CGatewaySettings* FromUnknown(IUnknown* object);

    // The handler's mode word of the switches that are on.
    DWORD GetOptionFlags() const;
    // Every switch of a bit in mask takes that bit of flags (0x4 inverted).
    void SetOptionFlags(DWORD flags, DWORD mask);
    LVX_STGMEDIUM GetResultStorageMedium() const;
    LVX_STGMEDIUM GetListStorageMedium() const;
    void ResetStorageMedia();
    void CopyConnectionOptions(CGatewaySettings& target) const;
    // Every queried word back to its class tag; custom names dropped.
    void ResetQueriedPropertyIDs();
    // The word of an item type; NULL for a type without one.
    DWORD* QueriedWord(LONG itemType);

#define GATEWAYSETTINGS_PROPERTY(name, type)        \
    HRESULT get_##name(type* value) override;       \
    HRESULT put_##name(type value) override;
    GATEWAYSETTINGS_PROPERTY(Silent, LONG)
    GATEWAYSETTINGS_PROPERTY(NoErrorDialog, LONG)
    GATEWAYSETTINGS_PROPERTY(EnableCache, LONG)
    GATEWAYSETTINGS_PROPERTY(NoServerStatusQuery, LONG)
    GATEWAYSETTINGS_PROPERTY(Asynchronous, LONG)
    GATEWAYSETTINGS_PROPERTY(AddLVCGI, LONG)
    GATEWAYSETTINGS_PROPERTY(File, BSTR)
    GATEWAYSETTINGS_PROPERTY(StorageMedium, LVX_STGMEDIUM)
    GATEWAYSETTINGS_PROPERTY(ItemDescriptorArrayFile, BSTR)
    GATEWAYSETTINGS_PROPERTY(ItemDescriptorArrayStorage, LVX_STGMEDIUM)
    GATEWAYSETTINGS_PROPERTY(PropertyAttributeIDs, LONG)
    GATEWAYSETTINGS_PROPERTY(CompressResponseData, LONG)
    GATEWAYSETTINGS_PROPERTY(CompressRequestData, LONG)
    GATEWAYSETTINGS_PROPERTY(TransmissionTimeOut, LONG)
    GATEWAYSETTINGS_PROPERTY(TransmissionBufferSize, LONG)
    GATEWAYSETTINGS_PROPERTY(CacheExpireMinutes, LONG)
    GATEWAYSETTINGS_PROPERTY(IgnoreMIMEType, LONG)
    GATEWAYSETTINGS_PROPERTY(PromptOnDownloadNameClash, LONG)
    GATEWAYSETTINGS_PROPERTY(PromptOnUploadNameClash, LONG)
    GATEWAYSETTINGS_PROPERTY(UploadAlwaysAsNewDoc, LONG)
    GATEWAYSETTINGS_PROPERTY(RenameFirstReplicate, LONG)
    GATEWAYSETTINGS_PROPERTY(AutoSetWWWAuth, LONG)
    GATEWAYSETTINGS_PROPERTY(FileFilter, BSTR)
    GATEWAYSETTINGS_PROPERTY(LanguageTag, BSTR)
    GATEWAYSETTINGS_PROPERTY(DefNewFileMaxVersions, LONG)
    GATEWAYSETTINGS_PROPERTY(IgnoreFileTypeOnCompress, LONG)
    GATEWAYSETTINGS_PROPERTY(ErrorDisplayStatus, LVX_ERRDISP)
    GATEWAYSETTINGS_PROPERTY(TransmissionPause, LONG)
    GATEWAYSETTINGS_PROPERTY(ReceptionTimeOut, LONG)
    GATEWAYSETTINGS_PROPERTY(StatusObject, IDispatch*)
    GATEWAYSETTINGS_PROPERTY(ErrorReportObject, IDispatch*)
    GATEWAYSETTINGS_PROPERTY(NameConflictResolver, IDispatch*)
    GATEWAYSETTINGS_PROPERTY(LoadDefaultProps, LONG)
    GATEWAYSETTINGS_PROPERTY(LoadablePropIdsCore, LONG)
    GATEWAYSETTINGS_PROPERTY(LoadablePropIds, LONG)
    GATEWAYSETTINGS_PROPERTY(LoadablePropsStore, BSTR)
    GATEWAYSETTINGS_PROPERTY(CopyAllVersions, LONG)
    GATEWAYSETTINGS_PROPERTY(NoMultipleContentElements, LONG)
    GATEWAYSETTINGS_PROPERTY(HttpRequestTimeout, LONG)
    GATEWAYSETTINGS_PROPERTY(CanKeepAlive, LONG)
    GATEWAYSETTINGS_PROPERTY(LoadDefaultPropsCriteria, VARIANT)
    GATEWAYSETTINGS_PROPERTY(ClassScope, VARIANT)
    GATEWAYSETTINGS_PROPERTY(ClassScopeRestriction, LVX_CLASSSCOPERESTRICTION)
    GATEWAYSETTINGS_PROPERTY(NormalizeNotifiedProgress, LONG)
    GATEWAYSETTINGS_PROPERTY(DontChangePassword, LONG)
#undef GATEWAYSETTINGS_PROPERTY
    HRESULT get_QueriedPropertyIDs(VARIANT ItemType, LONG* value) override;
    HRESULT put_QueriedPropertyIDs(VARIANT ItemType, LONG value) override;
    HRESULT get_QueriedProperties(IDispatch** value) override;
    HRESULT Load(VARIANT Storage) override;
    HRESULT Save(VARIANT* Storage) override;

    // Switches with a property.
    LONG Silent = 0, NoErrorDialog = 0, EnableCache = 0, NoServerStatusQuery = 0, Asynchronous = 0, AddLVCGI = 0;
    LONG IgnoreMIMEType = 0, PromptOnDownloadNameClash = 0, PromptOnUploadNameClash = 0, UploadAlwaysAsNewDoc = 0;
    LONG RenameFirstReplicate = 0, AutoSetWWWAuth = 0, LoadDefaultProps = 0, CopyAllVersions = 0;
    LONG DontChangePassword = 0;
    // Switches without one: UseProxy, MemorizeUser, VirtualRoot, the
    // alternate-handler and save-profile switches, the unnamed 0x8000000.
    LONG UseProxy = 0, MemorizeUser = 0, VirtualRoot = 0, AlternateHandler = 0, SaveProfile = 0, Unnamed = 0;

    DWORD PropertyAttributeIDs = 0x00010010;
    DWORD QueriedPropertyIDs[GatewaySettings_ItemTypeCount];
    TStringList* CustomPropertyNames = NULL;
    // The search request a caller attached with Load; its paging and sort
    // serve the handler's Search (counted).
    ISearchRequest* AttachedSearchRequest = NULL;
    LVX_ERRDISP ErrorDisplayStatus = ERRDISP_NONE;
    DWORD DefNewFileMaxVersions = 4, CacheExpireMinutes = 5;
    DWORD LoadablePropIdsCore = 1, LoadablePropIds = 0;
    BSTR LoadablePropsStore = NULL;
    WString FileFilter, LanguageTag;
    BSTR WebLoginResponse = NULL;
    DWORD WebLoginResponseFlags = 0;
    WString AutoVersionComment;
    DWORD AutoVersionCommentFlags = 0;
    DWORD CompressResponseData = 0, CompressRequestData = 0, IgnoreFileTypeOnCompress = 0;
    DWORD TaskMark = 0;
    DWORD CanKeepAlive = 0;
    WString ResultFile, ListFile;
    LVX_STGMEDIUM ResultMedium = STGMEDIUM_UNKNOWN, ListMedium = STGMEDIUM_UNKNOWN;
    DWORD ReceptionTimeOut = 60000, TransmissionPause = 0, TransmissionTimeOut = 10000;
    DWORD TransmissionBufferSize = 32768, HttpRequestTimeout = 0;
    DWORD NoMultipleContentElements = 0, NormalizeNotifiedProgress = 0;
    VARIANT LoadDefaultPropsCriteria;
    BSTR ClassScope = NULL;
    LVX_CLASSSCOPERESTRICTION ClassScopeRestriction = LVX_CLASSSCOPERESTRICTION_NONE;

private:
    CLVGatewayApp& m_app;
    IUnknown* m_statusObject = NULL;
    IUnknown* m_errorReportObject = NULL;
    IUnknown* m_nameConflictResolver = NULL;
    CPropertyIDs* m_queried = NULL;    // counted; it points back without a count
};

/*
 * Keeps the access data and settings of a connection together with counted references to its
 * current request and response. The pair is either created here or shared with the caller, and the
 * destructor gives up one reference to each object held. LoadProfile and SaveProfile move the same
 * values between the pair and the user's registry key. InitFromAccessData takes a snapshot of the
 * connection, against which MatchesAccessData later compares the live access data.
 * AttachAccessData builds a separate pair that copies options from this one but shares no object
 * with it.
 */
#include "gateway/objects/lvuser.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/lvostatus.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/comreference.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <new>

namespace {

constexpr DWORD Option_NoLV15 = 0x400000;
const WCHAR* const ProfileKey = u"LvOstra\\User";

std::u16string ReadText(const WCHAR* name, DWORD capacity)
{
    std::u16string Text(capacity, u'\0');
    if (LVClientRegistryKey(ProfileKey).QueryString(name, capacity, &Text[0]) != ERROR_SUCCESS)
        return std::u16string();
    // The buffer is filled with zeros to its full capacity, so it is cut to the text: "abc" read
    // with capacity 256 becomes three characters long.
    Text.resize(wcslen(Text.c_str()));
    return Text;
}

// Any stored value other than 0 counts as on, so a 5 in the registry is read as 1.
LONG ReadFlag(const WCHAR* name, DWORD defaultValue)
{
    return LVClientRegistryKey(ProfileKey).QueryDword(name, defaultValue) != 0 ? 1 : 0;
}

void WriteText(const WCHAR* name, const std::u16string& text)
{
    LVClientRegistryKey(ProfileKey).SetString(text.c_str(), name);
}

void WriteFlag(const WCHAR* name, LONG value) { LVClientRegistryKey(ProfileKey).SetDword(name, (DWORD)value); }

template <typename T> void Replace(T*& held, T* given)
{
    if (held == given)
        return;
    // The new reference is taken before the old one is released, since releasing the old object
    // could otherwise destroy the new one if it was kept alive only by the old. A NULL given
    // simply clears the slot.
    if (given != NULL)
        given->AddRef();
    if (held != NULL)
        held->Release();
    held = given;
}

}  // namespace

// Either allocation may fail and leave its pointer NULL, which is why the methods below test the
// pointers before use.
CLvUser::CLvUser()
{
    settings = new (std::nothrow) CGatewaySettings(GatewayApp);
    if (settings == NULL)
        return;
    accessData = new (std::nothrow) CLVAccessData(GatewayApp.Options().IsOn(Option_NoLV15));
    if (accessData != NULL)
        accessData->SetSettings(settings);
}

CLvUser::CLvUser(CLVAccessData* accessData, CGatewaySettings* settings) : pairMark(1)
{
    // The parameters hide the fields of the same name, so this-> is required. The caller keeps its
    // own references.
    Replace(this->accessData, accessData);
    Replace(this->settings, settings);
}

CLvUser::~CLvUser()
{
    // Saving has to come first, as it reads both the access data and the settings released below.
    if (settings != NULL && settings->SaveProfile)
        SaveProfile();
    Replace<CServerResponse>(serverResponse, NULL);
    Replace<CClientRequest>(clientRequest, NULL);
    Replace<CLVAccessData>(accessData, NULL);
    Replace<CGatewaySettings>(settings, NULL);
    Replace<IGatewayClient>(gatewayClient, NULL);
}

int CLvUser::Login() { return LVOSTR_E_FAIL; }

void CLvUser::ReplaceExchange(CClientRequest* request, CServerResponse* response)
{
    Replace(clientRequest, request);
    Replace(serverResponse, response);
}

void CLvUser::InitFromAccessData()
{
    if (accessData == NULL)
        return;
    profileServerMap = accessData->serverMapId;
    profileUrl = accessData->GetCgiBaseUrl();
    profileUser = accessData->userName;
}

BOOL CLvUser::MatchesAccessData() const
{
    if (accessData == NULL)
        return FALSE;
    // An address of the access data where the profile has none (or one of
    // another form) is a first connection, not another server.
    std::u16string Url = accessData->GetCgiBaseUrl();
    bool OnlyOursIsHttp = Url.rfind(u"http", 0) == 0 && profileUrl.rfind(u"http", 0) != 0;
    if (!OnlyOursIsHttp && _wcsicmp(Url.c_str(), profileUrl.c_str()) != 0)
        return FALSE;
    // An empty user on either side matches anyone. Two names that are both set must be equal,
    // including case.
    return accessData->userName.empty() || profileUser.empty() || accessData->userName == profileUser;
}

void CLvUser::LoadProfile()
{
    if (accessData == NULL || settings == NULL)
        return;
    accessData->serverAddress = ReadText(u"URL", 256);
    accessData->virtualRoot = ReadText(u"Root", 256);
    accessData->proxyAddress = ReadText(u"Proxy", 512);
    settings->UseProxy = ReadFlag(u"UseProxy", 0);
    settings->AddLVCGI = ReadFlag(u"LvCgi", 0);
    settings->VirtualRoot = ReadFlag(u"VirtualRoot", 0);
    settings->MemorizeUser = ReadFlag(u"MemorizeUser", 1);
    // Uses the switch read just above, so a stored 0 leaves the access data's user name as it was.
    if (settings->MemorizeUser)
        accessData->userName = ReadText(u"UserName", 256);
}

// Value names must stay the same as in LoadProfile, or a saved setting would come back as its
// default.
void CLvUser::SaveProfile()
{
    if (accessData == NULL || settings == NULL)
        return;
    WriteText(u"URL", accessData->serverAddress);
    WriteText(u"Root", accessData->virtualRoot);
    WriteText(u"Proxy", accessData->proxyAddress);
    WriteFlag(u"UseProxy", settings->UseProxy);
    WriteFlag(u"LvCgi", settings->AddLVCGI);
    WriteFlag(u"VirtualRoot", settings->VirtualRoot);
    WriteFlag(u"MemorizeUser", settings->MemorizeUser);
    if (settings->MemorizeUser)
        WriteText(u"UserName", accessData->userName);
}

// Both objects are complete before the caller's slots are touched, so on E_OUTOFMEMORY the caller
// still has its earlier pair. The slots must hold NULL or a valid reference on entry.
HRESULT CLvUser::AttachAccessData(LONG serverMap, const WCHAR* serverUrl, const WCHAR* authToken,
                                  const WCHAR* proxyAddress, BOOL copyLoadableProps, CLVAccessData** accessDataOut,
                                  CGatewaySettings** settingsOut)
{
    LvComPtr<CLVAccessData> Access;
    Access.Attach(new (std::nothrow) CLVAccessData(GatewayApp.Options().IsOn(Option_NoLV15)));
    if (!Access)
        return E_OUTOFMEMORY;
    LvComPtr<CGatewaySettings> Settings;
    Settings.Attach(new (std::nothrow) CGatewaySettings(GatewayApp));
    if (!Settings)
        return E_OUTOFMEMORY;
    Access->SetSettings(Settings.Get());
    if (settings != NULL) {
        settings->CopyConnectionOptions(*Settings.Get());
        Settings->AddLVCGI = settings->AddLVCGI;
        Settings->VirtualRoot = settings->VirtualRoot;
        if (copyLoadableProps) {
            Settings->LoadDefaultProps = settings->LoadDefaultProps;
            Settings->LoadablePropIdsCore = settings->LoadablePropIdsCore;
            Settings->LoadablePropIds = settings->LoadablePropIds;
            // The settings own this string, so the old one is freed before the copy takes its
            // place; sharing the holder's string would free it twice.
            SysFreeString(Settings->LoadablePropsStore);
            Settings->LoadablePropsStore =
                settings->LoadablePropsStore != NULL ? SysAllocString(settings->LoadablePropsStore) : NULL;
            VariantCopy(&Settings->LoadDefaultPropsCriteria, &settings->LoadDefaultPropsCriteria);
        }
    }
    // A profile saved from this pair would therefore not write a user name.
    Settings->MemorizeUser = 0;
    const WCHAR* Url = serverUrl != NULL ? serverUrl : u"";
    const WCHAR* Proxy = proxyAddress != NULL ? proxyAddress : u"";
    Access->SetConnection(Url, Wide_ToNarrow(authToken != NULL ? authToken : u"", CP_ACP).c_str(), Proxy);
    Access->serverMapId = serverMap;
    // Set after the options were copied, so the proxy argument decides: NULL or an empty text
    // turns the proxy off even if the holder uses one.
    Settings->UseProxy = Proxy[0] != 0 ? 1 : 0;
    // The caller's slots may hold earlier references, which go.
    Reference_Release(*accessDataOut);
    *accessDataOut = Access.Detach();
    Reference_Release(*settingsOut);
    *settingsOut = Settings.Detach();
    return S_OK;
}

// The map-server wizard: a property sheet in wizard mode over one server
// object, whose pages fill one shared record (MapWizardData) with the
// server's address and proxy, the account, the names under which the map
// is shown and a drive letter. The finish logs on with them and fills the
// server object; its caller stores the map.
#pragma once

#include "lvservermap.h"
#include "servermap/propsheet.h"
#include "servermap/servermaprecord.h"

#include <string>

class CGateway;

// Page templates, in the order the wizard may add them.
enum : UINT {
    MapPageAddress = 5526,
    MapPageChoice = 5527,
    MapPageExisting = 5528,
    MapPageNew = 5529,
    MapPageFolder = 5530,
    MapPageReview = 5531,
};

// The wizard Options bits.
enum : LONG { MapWizardExistingOnly = 1, MapWizardProxyDialog = 2, MapWizardNoDrive = 4 };

struct MapWizardData : ServerMapRecord {
    DWORD serverAutoLoginType;    // autoLoginType as the server reported it
    IServer* server;
    VARIANT domains;
    VARIANT locales;
    CGateway* session;
    DWORD lastError;
    LONG lastStatus;
    DWORD autoProxyPending;
    DWORD dialUpSkipped;
    DWORD driveLetter;    // 'D' to 'Z', 0 for none
    DWORD logonAttempts;
    DWORD userChanged;
    DWORD proxyDialog;
    DWORD noDrive;
};

class CMapServerWizard : public CPropSheet {
public:
    // Owner NULL or no window: the active window. The server's address
    // presets url.
    CMapServerWizard(IServer* server, HWND owner);
    // Zeroes the passwords, deletes the session, releases the server.
    ~CMapServerWizard() override;
    // The sheet's run; the passwords are zeroed when it ends, also on Cancel.
    INT_PTR Run() override;

    // The server object's server name (its Name under Options 0x800000).
    std::u16string ServerNameOfServer();
    // The server's information has been read for the current address.
    BOOL IsServerKnown();
    // A changed address: the record keeps only its address part and what
    // outlives an address; the server's Version goes to 0. A server object
    // that refuses a Version of 0 counts as unknown until the information
    // is read again (ServerInfoRead).
    void ResetForNewAddress();
    void ServerInfoRead() { m_versionForgotten = false; }
    // The domain list and its label, shown, disabled or hidden.
    void FillDomainList(HWND combo, HWND label);
    // 1 the password is preset, 0 nothing preset, -1 the web login's
    // password preset, -2 the user cancelled.
    int PresetPassword();
    // The server's password rules; passwordPolicyShown on success.
    HRESULT LoadPasswordPolicy(BSTR* text);
    // Remembers driveLetter for the user and host under DrivePreferences.
    void RememberDriveLetter();
    // The value name a drive letter is remembered under.
    std::u16string DrivePreferenceName() const;

    // The server conversations (mapwizardconvo.cpp).
    HRESULT GetSession(CGateway** session);
    void OpenAccountPage();
    int ApplyToServer();
    HRESULT ReadServerConfiguration();
    HRESULT ConnectAndLogon(BSTR newPassword);
    HRESULT StoreWebCredentials();
    HRESULT CompleteMap();

    MapWizardData Data;

private:
    bool m_versionForgotten = false;
};

// The web credential the wizard hands to the server object, built from the
// web logon's method, realm (webHost), user (webUser), domain (webRealm)
// and password: S_OK; S_FALSE and none when the method takes no credential
// (0, 2, 3) or, for 1, a part is missing; a failure of the build.
HRESULT MapWizardWebToken(const MapWizardData& data, BSTR* token);

// Builds the sheet with its pages for the Options bits and runs it: 0 the
// map was completed (Finish), 2 the user cancelled, -201 the sheet failed.
// The server's LastError gets the wizard's.
LONG RunMapServerWizard(IServer* server, LONG options);

// Loads a string of the module.
std::u16string MapWizardString(UINT id);

// Copies a text into a field of the record, cut to fit; what the field held
// before is zeroed first (it may have been a password).
void MapWizardCopyText(WCHAR* to, size_t chars, const WCHAR* from);
template <size_t N>
void MapWizardCopyText(WCHAR (&to)[N], const WCHAR* from)
{
    MapWizardCopyText(to, N, from);
}

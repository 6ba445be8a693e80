// The client certificates the driver keeps per server host and port in its
// certificate cache (<Cache>\Certs\<host>@<port>.pk12, under a pass code
// of the driver's own): listing them with subject, issuer and validity,
// importing one from a .pfx file (re-protected with the driver's pass code)
// and removing one; and the dialogs of the Network page that do it (212,
// and 214 for a new one). Passwords, pass codes and PFX bytes live only for
// the call that needs them and are zeroed afterwards.
#pragma once

#include "support/mywnd.h"
#include "support/objlist.h"
#include "support/wstring.h"

#include <string>

class ClientCertMap {
public:
    ClientCertMap(const WCHAR* Host, USHORT Port, const WCHAR* FilePath);

    // A name's component by its key ("CN"), decoded as UTF-8; empty when absent.
    static std::u16string NameComponent(const std::string& Name, const char* Component);
    // Asks the driver what it keeps for host and port: 0, 1 (nothing
    // cached) or E_FAIL (LastError set). An expired certificate, or one not
    // meant for client authentication, is announced in a box of Owner.
    HRESULT QueryDriver(HWND Owner, HANDLE Device);

    std::u16string FilePath;
    std::u16string Host;
    USHORT Port;
    std::u16string Key;    // "host:port"
    std::string Subject;
    std::string Issuer;
    std::u16string Validity;
    std::u16string ValidFrom;
    std::u16string ValidTo;
    DWORD LastError;
    USHORT Usage;
};

class ClientCertMaps : public CppObjList<ClientCertMap> {
public:
    // TRUE when no certificate was found, FALSE when the list holds one;
    // E_UNEXPECTED without the driver.
    HRESULT LoadAll(HWND Owner);
    // 0 imported, 1 imported and already in the personal store, or an error.
    HRESULT Import(HWND Owner, const WCHAR* PfxPath, WCHAR* Password, const WCHAR* Host, USHORT Port,
                   ClientCertMap** Added);
    // 0 removed (and deleted from the list), 1 not removed, E_FAIL, E_UNEXPECTED.
    HRESULT RemoveFromDriver(ClientCertMap* Element);

    // What the Network page shows of the Index-th certificate.
    BOOL Describe(int Index, WString& CommonName, WString& Host, int& Port) const;
};

// Dialog 212: the cached certificates, with adding and removing.
class ClientCertMappingsDlg : public CMyDialog {
public:
    explicit ClientCertMappingsDlg(HWND Owner);
    BOOL OnInitDialog() override;
    LRESULT OnNotify(NMHDR* Header) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    ClientCertMaps Maps;

private:
    void AddRow(ClientCertMap* Map);
};

// Dialog 214: a server and the .pfx file with its password.
class ClientCertMapAddDlg : public CMyDialog {
public:
    explicit ClientCertMapAddDlg(HWND Owner);
    ~ClientCertMapAddDlg() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void ChooseFile();
    void ChooseServer();

    WCHAR FilePath[MAX_PATH];
    WCHAR Password[128];
    std::u16string Host;
    USHORT Port;
};

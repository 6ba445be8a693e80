// The offline library on the real drive: beside the mount of ShellDriveTest
// the item, gateway and server-map modules are registered, the test user's
// store holds the map "srv" of the connected share, his offline folder is
// the one the driver shows as the share "Offline Files", and the offline
// library is switched on.
#pragma once

#include "shelldrive.h"

#include "shellext/offlinelist.h"
#include "shellext/serverresolve.h"
#include "shellext/shextmodule.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "lvservermap.h"

#include <pwd.h>
#include <unistd.h>

class OfflineDriveTest : public ShellDriveTest {
protected:
    void SetUp() override
    {
        ShellDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* Module :
             {"msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll", "ITEMCAT.DLL", "LVSvrMap.dll"}) {
            int Status = -1;
            std::string Out = PlvTest_RunProgram({PLV_REGSVR, Module}, &Status, {}, -1, -1, true);
            ASSERT_EQ(Status, 0) << Out;
        }
        ASSERT_NO_FATAL_FAILURE(AddStoreMap());
        // plvconnect gave the driver C:\Users\<user>\LVDrive as the user's data folder.
        std::string User = getpwuid(getuid())->pw_name;
        DataFolder = u"C:\\Users\\" + std::u16string(User.begin(), User.end()) + u"\\LVDrive";
        OfflineFolder = Root() + "/C/Users/" + User + "/LVDrive/OfflineFiles/srv";
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location", 0, NULL, 0,
                                  KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Key, u"LVDrive", 0, REG_SZ, (const BYTE*)DataFolder.c_str(),
                                 (DWORD)(DataFolder.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
        PlvShextModule = {};
        PlvShextModule.flags = PlvShextLibrariesIntegration;
        PlvOfflineFileList::Global().Reset();
    }
    void TearDown() override
    {
        PlvOfflineFileList::Global().Reset();
        PlvShextModule = {};
        CoFreeUnusedLibraries();
        ShellDriveTest::TearDown();
    }

    // The store's map logged on as alice, as the commands' callers have it;
    // its session serves every item of the map in this process.
    void LogOnMap()
    {
        LvComPtr<IServer> Map;
        ASSERT_TRUE(FindServerByName(u"srv", Map.Put()));
        // The stored password as it is, and no dialog.
        Map->put_Options(0x20 | 0x20000);
        LvBstr Password(u"pw");
        Map->put_Password(Password.Get());
        LONG Result = -1;
        Map->Logon(&Result);
        LONG LoggedOn = 0;
        ASSERT_EQ(Map->get_IsLoggedOn(&LoggedOn), S_OK);
        ASSERT_NE(LoggedOn, 0);
    }
    // A new version of the document uploaded by bob, dated Date (ISO).
    void UploadAsBob(const std::string& Handle, const std::string& Bytes, const std::string& Date)
    {
        int Status;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c", UploadScript, std::to_string(Server.Port()), Handle, Bytes, Date}, &Status);
        ASSERT_EQ(Out, "200\n");
    }
    static constexpr const char* UploadScript = R"(
import http.client, sys
port, handle, data, date = sys.argv[1:5]
c = http.client.HTTPConnection('127.0.0.1', int(port))
c.request('POST', '/lvcgi/lv.py/Login', '<?xml version="1.0" ?>\r\n<authorization><username><![CDATA[bob]]></username>'
          '<password><![CDATA[pw2]]></password><domain><![CDATA[Lumavault]]></domain></authorization>\r\n',
          {'Content-Type': 'text/xml'})
r = c.getresponse(); r.read()
cookie = r.getheader('Set-Cookie').split(';')[0]
b = 'B0UNDARY'
body = ('--%s\r\nContent-Disposition: form-data; name="parent"\r\n\r\n%s\r\n--%s\r\nContent-Disposition: form-data; '
        'name="file1"; filename="f"\r\nContent-Type: text/plain\r\n\r\n' % (b, handle, b)).encode() + data.encode() + \
       ('\r\n--%s--\r\n' % b).encode()
c.request('POST', '/lvcgi/lv.py/ApplyUpload/' + handle, body,
          {'Content-Type': 'multipart/form-data; charset=UTF-8; boundary=' + b, 'Cookie': cookie,
           'X-Plv-Fault': 'version-date=' + date})
r = c.getresponse(); r.read()
print(r.status)
)";

    // The repository's handle of the item named Name.
    std::string Handle(const char* Name)
    {
        std::string Text = ItemValue(Name, "i['handle']");
        return Text.size() > 4 ? Text.substr(2, Text.find('\'', 2) - 2) : "";
    }
    // The offline check-in's RunCheckinUI preference.
    void SetRunCheckinUI(DWORD Value)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\OfflineFiles", 0,
                                  NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        RegSetValueExW(Key, u"RunCheckinUI", 0, REG_DWORD, (const BYTE*)&Value, sizeof Value);
        RegCloseKey(Key);
    }

    // The map of the connected share in the user's store, by the number
    // plvconnect gave the driver's map.
    void AddStoreMap()
    {
        std::string User = getpwuid(getuid())->pw_name;
        ULONG Number = 2166136261u;
        for (char C : User + '\0' + "srv")
            Number = (Number ^ (unsigned char)C) * 16777619u;
        LvComPtr<IStore> Store;
        ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        LvComPtr<IServer> Map;
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Map.PutVoid()), S_OK);
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        std::u16string Address(Url.begin(), Url.end());
        struct Text {
            HRESULT (IServer::*Put)(BSTR);
            LONG Options;
            const WCHAR* Value;
        } Texts[] = {{&IServer::put_Name, 0x800000, u"srv"},
                     {&IServer::put_Name, 0, u"srv"},
                     {&IServer::put_LumavaultAddress, 0, Address.c_str()},
                     {&IServer::put_UserName, 0, u"alice"},
                     {&IServer::put_Password, 0, u"pw"}};
        for (const Text& T : Texts) {
            Map->put_Options(T.Options);
            LvBstr Value(T.Value);
            EXPECT_EQ((Map.Get()->*T.Put)(Value.Get()), S_OK);
        }
        Map->put_Options(0);
        Map->put_InstanceId((LONG)((Number & 0x7FFFFFFF) | 1));
        Map->put_FolderType(1);
        ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        ASSERT_EQ(Status, 0);
        ASSERT_EQ(Store->Save(&Status), S_OK);
        ASSERT_EQ(Status, 0);
    }

    std::u16string DataFolder;
    std::string OfflineFolder;
};

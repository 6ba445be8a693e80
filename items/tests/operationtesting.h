// What the tests of the item's server operations share: the emulated
// server on a sample repository with alice logged in through a silent
// handler, items bound to that handler, and the repository's own record
// of an object as the server keeps it.
#pragma once

#include "itemcat.h"
#include "gatewaylogin.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/localfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Gateway mode of the tested items: the default with the handler silent.
constexpr LONG OperationModeSilent = 0xCE | 0x1 | 0x10000;

class ItemOperationTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        m_items.clear();
        Handler.Reset();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The server on a sample repository, alice logged in.
    void StartWith(const char* seed)
    {
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                    PlvTest_SourceDir() + "/tests/server/samples/" + seed}));
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    }

    // A new item of the library's module, as its callers make it; the
    // fixture holds it, the caller borrows it.
    IItemObj* NewItem()
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        LvComPtr<IItemObj> Item;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        if (!Item)
            return NULL;
        m_items.push_back(std::move(Item));
        return m_items.back().Get();
    }
    // An item of the type and handle bound to the handler.
    IItemObj* Bound(LONG type, LONG handle)
    {
        IItemObj* Item = NewItem();
        EXPECT_EQ(Item->put_TypeNum(type), S_OK);
        if (handle != 0) {
            EXPECT_EQ(Item->put_HandleNum(handle), S_OK);
        }
        EXPECT_EQ(Item->put_LVGatewayMode(OperationModeSilent), S_OK);
        EXPECT_EQ(Item->AttachGateway(Handler.Get(), VARIANT_TRUE), S_OK);
        return Item;
    }

    // A custom property's text; "(none)" when the item has none.
    static std::u16string Custom(IItemObj* item, const WCHAR* name)
    {
        LvVariant Value;
        LvBstr Name(name);
        HRESULT Hr = item->get_CustomProp(Name.Get(), 1, Value.Get());
        Name.Reset();
        if (Hr != S_OK)
            return u"(none)";
        return Value.Value.vt == VT_BSTR && Value.Value.bstrVal != NULL ? Value.Value.bstrVal : u"";
    }
    static std::u16string Text(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
    {
        LvBstr Value;
        (item->*get)(Value.Put());
        return std::u16string(Value.Get() != NULL ? Value.Get() : u"");
    }
    static LONG Number(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
    {
        LONG Value = 0;
        (item->*get)(&Value);
        return Value;
    }
    // A local file written whole with the bytes.
    static void WriteLocal(const std::u16string& path, const std::string& bytes)
    {
        HANDLE File = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        EXPECT_TRUE(WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    // A local file's bytes; "<missing>" when it cannot be opened.
    static std::string ReadLocal(const std::u16string& path) { return PlvTest_ReadLocalFile(path.c_str()); }
    static void PutText(IItemObj* item, HRESULT (IItemObj::*put)(BSTR), const WCHAR* text)
    {
        LvBstr Value(text);
        EXPECT_EQ((item->*put)(Value.Get()), S_OK);
    }

    // A Python expression over the repository's object of the handle
    // ("i": the object, "r": the repository folder), printed.
    std::string Repository(const std::string& handle, const std::string& expression)
    {
        std::vector<std::string> Argv{
            "/usr/bin/python3", "-c",
            "import json,sys; r=sys.argv[1]; items={i['handle']: i for i in "
            "json.load(open(r+'/repository.json'))['items']}; i=items.get(sys.argv[2]); print(" +
                expression + ", end='')",
            Root() + "/repository", handle};
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    // xmllint's well-formedness check of the body of a logged request:
    // its output, empty when the body is well-formed XML.
    std::string LintBody(const std::string& logged)
    {
        std::string Line = Root() + "/request.json";
        FILE* File = fopen(Line.c_str(), "wb");
        if (File == NULL)
            return "no file";
        fwrite(logged.data(), 1, logged.size(), File);
        fclose(File);
        int Status = -1;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c",
             "import json,subprocess,sys; b=json.load(open(sys.argv[1]))['body'];"
             "r=subprocess.run(['/usr/bin/xmllint','--noout','-'],input=b.encode(),capture_output=True);"
             "print(r.stderr.decode() or ('' if r.returncode == 0 else 'failed'), end='')",
             Line},
            &Status, {}, -1, -1, true);
        return Status == 0 ? Out : "python failed: " + Out;
    }

    // The request lines the server logged, in order.
    std::vector<std::string> Requests() const { return Server.LogLines(); }

    PlvEmulatedServer Server;
    LvComPtr<IGatewayHandler> Handler;

private:
    std::vector<LvComPtr<IItemObj>> m_items;
};

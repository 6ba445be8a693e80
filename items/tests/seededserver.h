// What the item tests against a seeded emulated server share: the modules
// registered (the gateway makes the lists and items of its replies through
// ITEMCAT), a repository seeded from a sample, alice's gateway handler,
// items bound to it and what the lists and the server's log hold.
#pragma once

#include "gatewaylogin.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class SeededServerTest : public PlvRootTest {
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
        Handler.Reset();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The sample of tests/server/samples seeded, with further server
    // switches; alice logged in.
    void StartSeeded(const std::string& sample, const std::string& switches = "")
    {
        std::vector<std::string> Options = {"--repository", Root() + "/repository", "--seed",
                                            PlvTest_SourceDir() + "/tests/server/samples/" + sample};
        if (!switches.empty())
            Options.insert(Options.end(), {"--switches", switches});
        ASSERT_TRUE(Server.Start(Root() + "/peer", Options));
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    }

    // An item of the type and handle number bound to alice's handler; its
    // requests show no status window or error dialog (mode bits 0x1 and
    // 0x10000), as nobody could answer them here.
    static constexpr LONG QuietMode = 0xCE | 0x1 | 0x10000;
    void Bind(TestItem& item, WORD type, LONG handle)
    {
        item.OfType(type);
        ASSERT_EQ(item.Item->put_HandleNum(handle), S_OK);
        ASSERT_EQ(item.Item->put_LVGatewayMode(QuietMode), S_OK);
        ASSERT_EQ(item.Item->AttachGateway(Handler.Get(), VARIANT_TRUE), S_OK);
    }

    static std::u16string TextOf(IDispatch* item, HRESULT (IItemObj::*get)(BSTR*))
    {
        LvComPtr<IItemObj> Item;
        std::u16string Out;
        if (item == NULL || FAILED(item->QueryInterface(IID_IItemObj, Item.PutVoid())))
            return Out;
        LvBstr Text;
        if ((Item.Get()->*get)(Text.Put()) == S_OK && Text.Get() != NULL)
            Out = Text.Get();
        return Out;
    }

    // The items of a list in its order.
    static std::vector<LvComPtr<IDispatch>> Items(IUnknown* list)
    {
        std::vector<LvComPtr<IDispatch>> Out;
        LvComPtr<IEnumObj> Enum;
        if (list == NULL || FAILED(list->QueryInterface(IID_IEnumObj, Enum.PutVoid())))
            return Out;
        LONG Result = 0;
        if (Enum->reset(&Result) == S_OK)
            while (Result == 0) {
                LvComPtr<IDispatch> Item;
                if (FAILED(Enum->Next(&Result, Item.Put())) || !Item)
                    break;
                Out.push_back(std::move(Item));
            }
        return Out;
    }
    // A text of each item of a list, in its order.
    static std::vector<std::u16string> Texts(IUnknown* list, HRESULT (IItemObj::*get)(BSTR*) = &IItemObj::get_Title)
    {
        std::vector<std::u16string> Out;
        for (const LvComPtr<IDispatch>& Item : Items(list))
            Out.push_back(TextOf(Item.Get(), get));
        return Out;
    }

    // The requests of the server's log whose request line holds the text.
    size_t Requests(const std::string& text) const
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            if (Line.find(text) != std::string::npos)
                Count++;
        return Count;
    }

    PlvEmulatedServer Server;
    LvComPtr<IGatewayHandler> Handler;
};

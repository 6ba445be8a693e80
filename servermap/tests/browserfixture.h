// The fixture of the browser tests: the platform's browser registered and the
// emulated server serving one page, page.html, at m_base.
#pragma once

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <utility>

// Registers ieframe.dll, starts the server, and only then writes the page into its folder and
// builds the base address from its port. A derived fixture supplies the page's text through the
// constructor. The server is stopped before the base class tears down the root.
class BrowserServerTest : public PlvRootTest {
protected:
    explicit BrowserServerTest(std::string page) : m_page(std::move(page)) {}
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ieframe.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_TRUE(m_server.Start(Root()));
        std::ofstream(m_server.Folder() + "/page.html") << m_page;
        m_port = Wide(std::to_string(m_server.Port()));
        m_base = u"http://127.0.0.1:" + m_port + u"/";
    }
    void TearDown() override
    {
        m_server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Widens each char by itself, which is right for ASCII such as the port's digits.
    static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    PlvEmulatedServer m_server;
    std::u16string m_port;
    std::u16string m_base;

private:
    std::string m_page;
};

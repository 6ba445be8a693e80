// Image files a python3 script (given the folder as its argument) writes into
// a folder of the test's root before each test.
#pragma once

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class ImageFixturesTest : public PlvRootTest {
protected:
    void WriteFixtures(const char* Script)
    {
        Folder = Root() + "/C";
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_PYTHON3, "-c", Script, Folder}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    std::vector<uint8_t> Bytes(const std::string& Name) const
    {
        std::ifstream In(Folder + "/" + Name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
    }
    std::string Folder;
};

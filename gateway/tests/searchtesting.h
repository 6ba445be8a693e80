// What the search tests share: texts as UTF-8 and a body read back by
// xmllint.
#pragma once

#include "testing/peers.h"
#include "testing/plvtest.h"

#include "support/texthelpers.h"

#include <fstream>
#include <string>
#include <vector>

// xmllint's answer to an XPath expression over the document, or with no
// expression its well-formedness check alone; its status in *Status.
inline std::string SearchTest_Lint(const std::string& Dir, const std::string& Document, const char* XPath,
                                   int* Status)
{
    std::string Path = Dir + "/search.xml";
    std::ofstream(Path, std::ios::binary) << Document;
    std::vector<std::string> Command = {"/usr/bin/xmllint", "--noout", Path};
    if (XPath != NULL)
        Command = {"/usr/bin/xmllint", "--xpath", XPath, Path};
    std::string Out = PlvTest_RunProgram(Command, Status, {}, -1, -1, true);
    if (!Out.empty() && Out.back() == '\n')
        Out.pop_back();
    return Out;
}

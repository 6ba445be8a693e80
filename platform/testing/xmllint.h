// A document read back by the real xmllint.
#pragma once

#include "testing/peers.h"

#include <fstream>
#include <string>
#include <vector>

// xmllint's answer to an XPath expression over the document (written into
// Dir), or with no expression its well-formedness check alone; its wait
// status in *Status.
inline std::string PlvTest_XmlLint(const std::string& Dir, const std::string& Document, const char* XPath,
                                   int* Status)
{
    std::string Path = Dir + "/lint.xml";
    std::ofstream(Path, std::ios::binary) << Document;
    std::vector<std::string> Command = {"/usr/bin/xmllint", "--noout", Path};
    if (XPath != NULL)
        Command = {"/usr/bin/xmllint", "--xpath", XPath, Path};
    std::string Out = PlvTest_RunProgram(Command, Status, {}, -1, -1, true);
    if (!Out.empty() && Out.back() == '\n')
        Out.pop_back();
    return Out;
}

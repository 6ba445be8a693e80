// Pages as the browser reads them: any bytes parse into a tree, the tree
// writes back as markup, and the same bytes read as an element's new
// content replace its children, without a read outside what was given.
#include "browser/htmlparse.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::string Bytes((const char*)Data, Size);
    xmlDocPtr Doc = HtmlParse_Document(Bytes, Size > 0 && (Data[0] & 1) ? "windows-1252" : nullptr);
    if (Doc == nullptr)
        return 0;
    xmlNodePtr Root = xmlDocGetRootElement(Doc);
    if (Root != nullptr) {
        std::string Markup = HtmlParse_Markup(Root, true);
        HtmlParse_ReplaceChildren(
            Root, Bytes, [](xmlNodePtr Node, void*) { xmlFreeNode(Node); }, nullptr);
        Markup = HtmlParse_Markup(Root, false);
    }
    xmlFreeDoc(Doc);
    return 0;
}

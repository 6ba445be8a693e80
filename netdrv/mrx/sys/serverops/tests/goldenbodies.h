// The request bodies as the body table must hold them, written out
// independently of the table, for the tests that compare the table, the
// builders and what the emulated server received.
#pragma once

#include "xmlbody.h"

#include <initializer_list>
#include <string>

namespace golden {

// Has a space before the closing question mark. The second entry of Bodies has none, which is why
// it spells out its own declaration.
inline const std::string Decl = "<?xml version=\"1.0\" ?>\r\n";
// Built from Decl at run time, so the definitions must stay in this order: each constant is
// initialized before the ones below that use it.
inline const std::string Head = Decl + "<propfind>\r\n<prop>\r\n";
inline const std::string Tail = "</prop>\r\n</propfind>\r\n";

// One empty element per name, indented by a tab: Lines({"versions"}) gives a tab, <versions/> and
// CR LF. The order of the names is kept, as the bodies are compared byte for byte.
inline std::string Lines(std::initializer_list<const char*> Names)
{
    std::string Text;
    for (const char* Name : Names)
        Text += std::string("\t<") + Name + "/>\r\n";
    return Text;
}

// Twelve properties; ItemParentLines has the same ones with parents added after displayname. A
// property added to one list usually needs a look at the other.
inline const std::string ItemLines =
    Lines({"displayname", "entityowner", "modified_by", "creationdate", "getlastmodified", "memberlength", "document",
           "getcontentlength", "getcontenttype", "highest_version_used", "lockdiscovery", "client_data"});
inline const std::string ItemParentLines =
    Lines({"displayname", "parents", "entityowner", "modified_by", "creationdate", "getlastmodified", "memberlength",
           "document", "getcontentlength", "getcontenttype", "highest_version_used", "lockdiscovery", "client_data"});
// Ends inside an open CDATA section, so that the name to match can follow directly. The last two
// entries of Bodies continue from there: for names a and b the request is this text, a, the
// separator that closes one literal and opens the next, b, and then the closing text.
inline const std::string Restriction = "</prop>\r\n<restrictions>\r\n<eq><prop><displayname/></prop><literal><![CDATA[";

// The text of each index, byte for byte.
inline const std::string Bodies[PLV_BODY_COUNT] = {
    Decl + "<authorization>\r\n\t<username><![CDATA[%s]]></username>\r\n\t<password><![CDATA[%s]]></password>\r\n"
           "\t<domain><![CDATA[%s]]></domain>\r\n</authorization>\r\n",
    "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n <read_only/>\r\n <site_access/>\r\n <auto_login/>\r\n"
    " <domains/>\r\n <isthreepermissionmode/>\r\n <time_interval_for_inactive_sessions/>\r\n</prop>\r\n"
    "</propfind>\r\n",
    Head + Lines({"displayname", "entityowner", "creationdate", "getlastmodified", "memberlength", "client_data",
                  "isassociatedcollection"}) + Tail,
    Head + ItemLines + Tail,
    Head + ItemParentLines + Tail,
    Head + Lines({"displayname", "document", "getcontenttype"}) + Tail,
    Head + Lines({"displayname", "parents"}) + Tail,
    Head,
    Tail,
    Head + Lines({"versions"}) + Tail,
    Head + ItemParentLines + Tail,
    Decl + "<propertyupdate>\r\n<set>\r\n<prop>\r\n",
    "</prop>\r\n</set>\r\n</propertyupdate>\r\n",
    "<%s>%s</%s>\r\n",
    "<%s><![CDATA[%s]]></%s>\r\n",
    Decl + "<propertyupdate>\r\n<set><prop>\r\n<displayname><![CDATA[%s]]></displayname>\r\n</prop></set>\r\n"
           "</propertyupdate>\r\n",
    Head + Lines({"displayname", "creationdate", "getlastmodified", "memberlength", "client_data",
                  "isassociatedcollection"}) + Restriction,
    Head + ItemLines + Restriction,
    "]]></literal>\r\n<literal><![CDATA[",
    "]]></literal></eq>\r\n</restrictions>\r\n</propfind>\r\n",
};

}

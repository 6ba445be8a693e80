/*
 * Turns property-selection words into XML element lists. PropSelection_Append finds the group
 * named by a word's top four bits, or by the caller, and writes an element for each listed
 * property whose bit is set. The words come from the settings: PropSelection_CopyWords fills an
 * array in the order of PropSelection_WordTypes, so an index means the same item type in both.
 */
#include "gateway/objects/propselection.h"

#include "gateway/base/gatewaysettings.h"

#include "support/records/itemhandle.h"

namespace {

// A bit has meaning only within its group: 0x2 is displayname in group 0 but url in group
// 0xA0000000.
struct Property {
    DWORD Bit;
    const char* Name;
};

// Unused slots are zero-filled, and their NULL names mark them as empty. Group 0 fills all 16, so
// one more property there needs a larger array.
struct Group {
    DWORD Value;
    Property Properties[16];
};

// Each group's properties in the order they are written.
const Group Groups[] = {
    {0x00000000,
     {{0x2, "displayname"}, {0x4, "summary"}, {0x8, "description"}, {0x10, "keywords"}, {0x20, "handle"},
      {0x40, "entityowner"}, {0x80, "creationdate"}, {0x100, "getlastmodified"}, {0x40000, "expiration_date"},
      {0x200, "modified_by"}, {0x400, "parents"}, {0x2000, "private"}, {0x10000, "client_data"}, {0x800, "acl"},
      {0x80000, "isRecord"}, {0x100000, "readyForDeclare"}}},
    {0x10000000,
     {{0x2, "first_name"}, {0x4, "last_name"}, {0x8, "email"}, {0x10, "mailstop"}, {0x20, "phone"},
      {0x40, "use_upload_helper"}, {0x80, "username"}, {0x100, "password"}, {0x200, "last_login"},
      {0x400, "homepage"}}},
    {0x20000000, {{0x2, "default_scale"}, {0x10, "memberlength"}}},
    {0x30000000,
     {{0x2, "__year__"}, {0x4, "__month__"}, {0x8, "__day__"}, {0x10, "__start__"}, {0x20, "__end__"},
      {0x40, "__num_repeat__"}, {0x80, "__repeat__"}, {0x100, "has_time"}}},
    {0x40000000, {{0x2, "logo"}, {0x4, "bg_image"}, {0x8, "sort_order"}, {0x10, "memberlength"}}},
    {0x70000000, {{0x2, "memberlength"}}},
    {0x80000000,
     {{0x2, "document"}, {0x4, "content_type"}, {0x8, "author"}, {0x10, "max_versions"},
      {0x400, "highest_version_used"}, {0x1000, "isInteract"}, {0x800, "lockdiscovery"}, {0x40, "getcontentlength"},
      {0x80, "abstract"}, {0x100, "file1_comment"}}},
    {0x90000000, {{0x2, "change_access"}}},
    {0xA0000000, {{0x2, "url"}}},
    {0xC0000000, {{0x2, "expire"}, {0x10, "memberlength"}}},
    {0xE0000000, {{0x10, "schemata"}, {0x400, "linkschema"}}},
};

}  // namespace

std::string PropSelection_Element(const char* name) { return std::string("<") + name + "/>\r\n"; }

// Looks for the name followed directly by the slash that closes an empty element. The 12 is the
// length of "memberlength", and the size test keeps the index inside the text.
bool PropSelection_HasMemberLength(const std::string& text)
{
    size_t At = text.find("memberlength");
    return At != std::string::npos && At + 12 < text.size() && text[At + 12] == '/';
}

// Word 0x80000006 with its own group gives document and content_type (bits 0x2 and 0x4). With
// explicit group 0 the same word gives displayname and summary, as its top bits are then ignored.
// A group or bit not in the table adds nothing.
void PropSelection_Append(DWORD word, std::string& out, DWORD group)
{
    DWORD Value = group == PropSelection_OwnGroup ? word & 0xF0000000 : group;
    DWORD Bits = word & 0x0FFFFFFF;
    for (const Group& G : Groups) {
        if (G.Value != Value)
            continue;
        for (const Property& P : G.Properties) {
            if (P.Name == NULL || (Bits & P.Bit) == 0)
                continue;
            // Several groups list memberlength, so appending several words to one out could repeat
            // it. Other names are not checked.
            bool MemberLength = std::string(P.Name) == "memberlength";
            if (!MemberLength || !PropSelection_HasMemberLength(out))
                out += PropSelection_Element(P.Name);
        }
    }
}

// The order is the layout of the copied words, so entries must not be rearranged alone. An
// initializer left out would silently become 0.
const int PropSelection_WordTypes[PropSelection_WordCount] = {
    0,                  ItemClassFile,  ItemClassCollection, ItemClassBulletinBoard,   ItemClassCalendar,
    ItemClassURL,       ItemClassSavedQuery, ItemClassServer, ItemClassFileVersionRoot, ItemClassUser,
    ItemClassGroup,     ItemClassEvent, ItemClassBulletin,   ItemClassWorkspace};

// words must have room for PropSelection_WordCount entries. All are written: a type without a
// word, or NULL settings, gives 0.
void PropSelection_CopyWords(CGatewaySettings* settings, DWORD* words)
{
    for (int i = 0; i < PropSelection_WordCount; i++) {
        DWORD* Word = settings != NULL ? settings->QueriedWord(PropSelection_WordTypes[i]) : NULL;
        words[i] = Word != NULL ? *Word : 0;
    }
}

// String ids of the module tests' resources.
#define IDS_MODULE_TEXT 101
#define IDS_QUOTED 102
#define IDS_JOINED 103
#define IDS_WITH_ZERO 104
#define IDS_ENGLISH_ONLY 0x7FFF

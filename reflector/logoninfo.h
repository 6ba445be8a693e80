// The logon infos that the reflector's login prompts keep for the session.
#pragma once

class PlvLogonInfoList {};

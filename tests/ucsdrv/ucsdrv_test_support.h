// Helpers of the service-core tests: the build settings the configure step wrote.
#pragma once

#include <json/json.h>

#include <fstream>
#include <string>

namespace ucsdrvtest {

// A value of the build folder's uc_build_settings.json ("wrap_key", "wrapped_key",
// "options_key", "passphrase_material_hex").
inline std::string BuildSetting(const char* name)
{
    std::ifstream in(UC_BUILD_SETTINGS_JSON);
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(in, root) || !root.isObject())
        return "";
    return root.get(name, "").asString();
}

}  // namespace ucsdrvtest

// Options files for the service-core tests, written by tests/tools/make_ucopt.py with the
// build's options key, and the logger and courier stand-ins subscribed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nebint/nebint.h"
#include "tests/nebint/nebint_test_support.h"
#include "tests/support/test_secrets.h"
#include "tests/support/test_support.h"

namespace ucsdrvtest {

// Writes `plain` as an options file at path; flags are make_ucopt.py's options.
inline void WriteOptionsFile(const std::string& path, const std::string& plain, const std::string& flags = "")
{
    const std::string plainFile = path + ".plain";
    uctest::WriteFile(plainFile, plain, 0600);
    const std::string command = std::string(UC_PYTHON) + " " + UC_SOURCE_DIR + "/tests/tools/make_ucopt.py " +
                                UC_BUILD_SETTINGS_JSON + " '" + path + "' " + flags + " < '" + plainFile + "'";
    ASSERT_EQ(uctest::Run(command), 0) << command;
    unlink(plainFile.c_str());
}

// An options object with the secret marker: `members` is the inside of the braces.
inline std::string OptionsJson(const std::string& members)
{
    std::string json = "{\"note\": \"" + std::string(uctest::kSecretOptionsMarker) + "\"";
    return json + (members.empty() ? "" : ", " + members) + "}";
}

// Logger and communication service subscribed once per program; calls forgotten per test.
class StandinServices : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
        ASSERT_EQ(SubscribeV2(NEB_SERVICE_COMMUNICATION, nebtest::kPassphrase, nebtest::kProductId), 0);
    }
    static void TearDownTestSuite()
    {
        UnSubscribe(NEB_SERVICE_COMMUNICATION);
        UnSubscribe(NEB_SERVICE_LOGGER);
    }
    void SetUp() override { standin_reset(); }

    // Whether a line of the options reader (source "updtopt") says exactly `text`.
    static bool OptionsLogged(const std::string& text, int level)
    {
        for (const nebtest::LogLine& line : nebtest::LoggedLines())
            if (line.source == "updtopt" && line.text == text && line.level == level)
                return true;
        return false;
    }
};

}  // namespace ucsdrvtest

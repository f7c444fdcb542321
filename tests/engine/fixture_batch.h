// Builds many fixture files with one run of the fixture builder (its "batch"
// subcommand), since starting the interpreter costs more than writing the files.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace formattest {

class FixtureBatch {
public:
    // One builder command, as its argument list.
    void Add(const std::vector<std::string>& args) { m_lines.push_back(JsonArray(args)); }

    // Runs every command added so far; fails the test when the builder fails.
    void Build()
    {
        std::string text;
        for (const auto& line : m_lines)
            text += line + "\n";
        m_lines.clear();
        uctest::WriteFile(m_dir / "commands", text);
        uctest::BuildFixture({"batch", m_dir / "commands"});
    }

private:
    static std::string JsonArray(const std::vector<std::string>& args)
    {
        std::string out = "[";
        for (size_t i = 0; i < args.size(); ++i) {
            out += i ? ",\"" : "\"";
            for (unsigned char c : args[i]) {
                if (c == '"' || c == '\\') {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20) {
                    char escaped[8];
                    snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
            out += '"';
        }
        return out + "]";
    }

    uctest::TempDir m_dir;
    std::vector<std::string> m_lines;
};

// A test name from a case description.
inline std::string CaseName(std::string text)
{
    for (char& ch : text)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return text;
}

}  // namespace formattest

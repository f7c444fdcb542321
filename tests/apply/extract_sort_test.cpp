// Order in which the extraction phase takes the definition files: an exchange sort
// by definition date whose handling of equal dates is part of the behaviour.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/updtengine.h"

namespace {

struct Entry {
    const char* name;
    int day;  // of January 2024
    int hour;
};

struct SortCase {
    const char* title;
    std::vector<Entry> input;
    std::vector<std::string> expected;
};

const SortCase kCases[] = {
    {"later date first is moved behind", {{"jan5", 5, 0}, {"jan3", 3, 0}}, {"jan3", "jan5"}},
    {"already ascending stays", {{"a", 1, 0}, {"b", 2, 0}, {"c", 3, 0}}, {"a", "b", "c"}},
    {"descending is reversed", {{"c", 3, 0}, {"b", 2, 0}, {"a", 1, 0}}, {"a", "b", "c"}},
    {"equal dates alone keep their order", {{"x", 4, 6}, {"y", 4, 6}}, {"x", "y"}},
    // The exchange of x with the older z carries x behind y: equal dates end
    // reversed. The sort is not stable, and this order is what gets extracted.
    {"equal dates around an older one end reversed",
     {{"x", 5, 0}, {"y", 5, 0}, {"z", 3, 0}},
     {"z", "y", "x"}},
    {"hours count", {{"late", 2, 23}, {"early", 2, 1}, {"mid", 2, 12}}, {"early", "mid", "late"}},
    {"middle exchange only", {{"a", 3, 0}, {"b", 5, 0}, {"c", 4, 0}}, {"a", "c", "b"}},
};

TEST(DefinitionSort, OrdersByDefinitionDateWithExchangeSort)
{
    tagKXVERINFO installed{};
    for (const SortCase& c : kCases) {
        std::vector<CDefFileEx> files;
        files.reserve(c.input.size());
        for (const Entry& e : c.input) {
            files.emplace_back(1, &installed);
            CDefFileEx& def = files.back();
            ASSERT_TRUE(def.SetDefFilePath(e.name));
            def.m_defHeader.stDefDate = {2024, 1, static_cast<uint8_t>(e.day),
                                         static_cast<uint8_t>(e.hour), 0, 0};
        }
        std::list<CDefFileEx*> list;
        for (CDefFileEx& def : files)
            list.push_back(&def);

        CKXUpdtengine engine;
        ASSERT_TRUE(engine.SortDefFileListByVDBDate(list)) << c.title;
        std::vector<std::string> order;
        for (CDefFileEx* def : list)
            order.push_back(def->m_szDefFileName);
        EXPECT_EQ(order, c.expected) << c.title;
    }
}

TEST(DefinitionSort, CompareRefusesMissingArguments)
{
    tagKXVERINFO installed{};
    CDefFileEx def(1, &installed);
    CKXUpdtengine engine;
    double difference = 0;
    EXPECT_FALSE(engine.CompareDefVDBs(nullptr, &def, &difference));
    EXPECT_FALSE(engine.CompareDefVDBs(&def, nullptr, &difference));
    EXPECT_FALSE(engine.CompareDefVDBs(&def, &def, nullptr));
}

}  // namespace

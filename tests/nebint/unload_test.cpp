// Unloading the interface library unsubscribes whatever it still holds. The program loads
// the library itself, so that it can unload it.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/nebint/nebint_test_support.h"

using namespace nebtest;

namespace {

TEST(Unload, UnsubscribesTheLoggerThenDeviceIdentityThenCommunication)
{
    standin_reset();
    void* library = dlopen(UC_PRODUCT_DIR "/libnebint.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using SubscribeFn = int32_t (*)(int32_t, const char*);
    using SubscribeV2Fn = int32_t (*)(int32_t, const char*, const char*);
    auto subscribe = reinterpret_cast<SubscribeFn>(dlsym(library, "Subscribe"));
    auto subscribeV2 = reinterpret_cast<SubscribeV2Fn>(dlsym(library, "SubscribeV2"));
    ASSERT_TRUE(subscribe && subscribeV2);
    ASSERT_EQ(subscribe(1, ""), 0);
    ASSERT_EQ(subscribeV2(2, kPassphrase, ""), 0);
    ASSERT_EQ(subscribeV2(3, kPassphrase, kProductId), 0);
    standin_reset();

    ASSERT_EQ(dlclose(library), 0);

    std::vector<std::string> unloads;
    for (int i = 0; i < standin_call_count(); ++i) {
        const std::string entry = standin_call_at(i)->entry;
        if (entry.rfind("unload:", 0) == 0)
            unloads.push_back(entry);
    }
    EXPECT_EQ(unloads, (std::vector<std::string>{"unload:journal.so", "unload:devident.so",
                                                 "unload:libcourier.so"}));
    // The logger went first: only the entry line of its own unsubscription reached it.
    const std::vector<LogLine> lines = LoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Entry: UnSubscribe()");
    EXPECT_FALSE(IsLoaded("journal.so") || IsLoaded("devident.so") || IsLoaded("libcourier.so"));
}

}  // namespace

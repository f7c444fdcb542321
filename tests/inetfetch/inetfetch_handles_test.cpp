// The owners of the connection and download handles of an INetFetch: what they close,
// in which order, and how often.
#include "inetfetch/inetfetch_handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_inetfetch.h"

namespace {

constexpr char kUrl[] = "http://h/d/a.dat";

using Lines = std::vector<std::string>;

// Opens a connection and, when asked, a download on it through the owners, then lets the
// test close some of them early; the closes the scripted object saw are the result.
Lines ClosesSeen(bool openDownload, bool closeDownloadEarly, bool closeConnectionEarly)
{
    uctest::ScriptedInetFetch fetch;
    fetch.Serve(kUrl, "abc");
    {
        unsigned code = 0;
        InetConnectionHandle connection(&fetch);
        EXPECT_TRUE(fetch.OpenInternetConnection(kUrl, false, false, nullptr, 0, nullptr, nullptr,
                                                 false, 0, 0, 0, connection.Out(), &code));
        InetDownloadHandle download(&fetch);
        if (openDownload) {
            EXPECT_TRUE(fetch.OpenInternetFile(connection.Get(), kUrl, false, nullptr, nullptr,
                                               false, download.Out(), &code));
        }
        fetch.ClearCalls();
        if (closeDownloadEarly) {
            code = 77;
            download.Close(&code);
            EXPECT_EQ(code, openDownload ? 0u : 77u);
            EXPECT_EQ(download.Get(), nullptr);
        }
        if (closeConnectionEarly)
            connection.Close();
    }
    return fetch.CallsStartingWith("Close");
}

TEST(InetHandlesTest, EachHandleIsClosedOnceAndADownloadBeforeItsConnection)
{
    const Lines both = {"CloseInternetFile", "CloseInternetConnection"};
    const Lines connectionOnly = {"CloseInternetConnection"};
    struct {
        const char* name;
        bool openDownload, closeDownloadEarly, closeConnectionEarly;
        Lines closes;
    } cases[] = {
        {"both closed at the end of the scope", true, false, false, both},
        {"download closed early, connection at the end", true, true, false, both},
        {"both closed early", true, true, true, both},
        {"a download never opened is never closed", false, false, false, connectionOnly},
        {"closing a download never opened does nothing", false, true, false, connectionOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClosesSeen(c.openDownload, c.closeDownloadEarly, c.closeConnectionEarly),
                  c.closes)
            << c.name;
}

}  // namespace

// HTTP authentication of the built program under Xvfb, against a loopback server that asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::WindowInfo;
using vormtest::XProbe;

namespace {

// "fritz:geheim" in base64.
const std::string Credentials = "Authorization: Basic ZnJpdHo6Z2VoZWlt";

// The request head alone decides the answer. With the exact Basic header the page comes as a 200
// under the given title; any other head gets a 401 whose WWW-Authenticate line makes the browser
// ask its client for credentials.
LoopbackServer::Answer askOrServe(const std::string& head, const std::string& title) {
    if (head.find(Credentials) != std::string::npos)
        return {200, "", "<html><head><title>" + title + "</title></head><body>welcome</body></html>"};
    return {401, "WWW-Authenticate: Basic realm=\"workshop\"\r\n",
            "<html><head><title>Unauthorised</title></head><body>401</body></html>"};
}

// A head counts only if it starts with "GET", the path and a blank, and holds part somewhere. The
// blank ends the path, so "/start.html" does not match a request for "/start.html5".
size_t count(const std::vector<std::string>& heads, const std::string& part, const std::string& path) {
    return static_cast<size_t>(std::count_if(heads.begin(), heads.end(), [&](const std::string& head) {
        return head.find("GET " + path + " ") == 0 && head.find(part) != std::string::npos;
    }));
}

class AuthWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeRegistry(true);
        server.route("/start.html", [this](const std::string& head) {
            auto answer = askOrServe(head, "Authorised");
            if (answer.status == 200)
                answer.body = "<html><head><title>Authorised</title></head><body>welcome<iframe src='" +
                              server.url("localhost", "/other.html") + "'></iframe></body></html>";
            return answer;
        });
        server.route("/other.html", [](const std::string& head) { return askOrServe(head, "Other"); });
    }

    // Starts the client on the start page with the switches, waits for the window captioned title
    // and for done, and closes it.
    void run(
        const std::vector<std::string>& switches, const std::string& title,
        const std::function<bool()>& done = [] { return true; }) {
        std::vector<std::string> all = switches;
        all.push_back("--url=" + server.url("/start.html"));
        all.push_back("--windowsize=640,480");
        ClientProcess client(all);
        const auto window = x.waitForWindow(title);
        ASSERT_TRUE(window) << browserLog();
        // The wait for done comes before the close because the frame's request may still be
        // running when the title shows; closing earlier could end the client before it logs its
        // decision.
        EXPECT_TRUE(vormtest::waitFor(done)) << browserLog();
        x.requestClose(window->id);
        EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    }

    LoopbackServer server;
    XProbe x;
};

TEST_F(AuthWindowTest, TheStartHostGetsTheCredentialsAnotherHostNone) {
    // The frame from "localhost" is asked for its credentials after the page is shown.
    run({"--username=fritz", "--password=geheim"}, "Authorised",
        [] { return contains(browserLog(), "No credentials for localhost: not the start page's host"); });
    const auto heads = server.requestHeads();
    // The browser's first request goes out without the header and gets the 401, so one request
    // with the right header means one answer, accepted at once.
    EXPECT_EQ(count(heads, Credentials, "/start.html"), 1u);
    EXPECT_GE(count(heads, "localhost", "/other.html"), 1u);  // asked for, with a 401
    EXPECT_EQ(count(heads, "Authorization:", "/other.html"), 0u);
    EXPECT_TRUE(contains(browserLog(), "No credentials for localhost: not the start page's host"));
    EXPECT_FALSE(contains(browserLog(), "geheim"));
}

// The server refuses the wrong password with another 401, at which a client without memory would
// answer again and loop. One request with the header and the failure caption show that it stops.
TEST_F(AuthWindowTest, ARejectedAnswerIsNotSentAgainAndNoPasswordGivesNoAnswer) {
    run({"--username=fritz", "--password=falsch"}, "Connection failed (401)");
    EXPECT_EQ(count(server.requestHeads(), "Authorization:", "/start.html"), 1u);
    EXPECT_TRUE(contains(browserLog(), "Credentials rejected by 127.0.0.1; not sent again"));

    // The server keeps the heads of both runs, so the count so far marks where those of the second
    // run begin.
    const size_t before = server.requestHeads().size();
    run({"--username=fritz", "--password="}, "Connection failed (401)");
    const auto heads = server.requestHeads();
    EXPECT_EQ(count(std::vector<std::string>(heads.begin() + static_cast<long>(before), heads.end()),
                    "Authorization:", "/start.html"),
              0u);
}

}  // namespace

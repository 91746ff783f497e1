// Extension page objects on a fake page, with a real child program on pipes.
#include "NativeClient/renderer/CustomExtension.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "NativeClient/common/ErrorPage.h"
#include "NativeClient/renderer/ExtensionManifest.h"
#include "NativeClient/renderer/Renderer.h"
#include "NativeClient/tests/Fakes.h"
#include "platform/cef/CefTask.h"
#include "platform/cef/CefV8ValueImpl.h"
#include "testsupport/TestEnv.h"

using nctest::FakeBrowser;
using nctest::FakeV8Context;

namespace {

COtxValue manifest(const std::string& json) { return OTX::FromJSON(json); }

bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// What the page saw: the texts given to Response ("" for a call without argument) and "exit"
// for OnExtensionExit, in order.
class PageCalls {
public:
    explicit PageCalls(std::string name) : name_(std::move(name)) {}
    std::vector<std::string> read(FakeV8Context& context) {
        CefRunPendingTasks();
        for (; seen_ < context.evaluated.size(); ++seen_) {
            const std::string& script = context.evaluated[seen_];
            const std::string parse = name_ + ".Response(JSON.parse(", bare = name_ + ".Response();";
            if (script == name_ + ".OnExtensionExit();")
                calls_.push_back("exit");
            else if (script == bare)
                calls_.push_back("");
            else if (script.rfind(parse, 0) == 0)
                calls_.push_back(OTX::FromJSON(script.substr(parse.size(), script.size() - parse.size() - 3)).String());
            else
                calls_.push_back("unexpected: " + script);
        }
        return calls_;
    }

private:
    std::string name_;
    size_t seen_ = 0;
    std::vector<std::string> calls_;
};

// A file whose existence lets a paused fake extension read again; it exists once the test ends,
// so that no child waits past it.
class ResumeFile {
public:
    ~ResumeFile() { resume(); }
    const std::string& path() const { return path_; }
    void resume() const { vormtest::writeFile(path_, "go"); }

private:
    vormtest::TempDir dir_;
    const std::string path_ = (dir_ / "resume").string();
};

class CustomExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        CefSetMainThread(TID_RENDERER);
        browser->frame->context = context;
    }
    void TearDown() override {
        CefRunPendingTasks();
        CefSetMainThread(TID_UI);
    }

    std::shared_ptr<CustomExtension> make(const std::string& parameters = "[]", const std::string& type = "stdio",
                                          const std::string& path = VORM_FAKE_EXTENSION) {
        auto extension = std::make_shared<CustomExtension>(manifest(R"({"name":"Echo","description":"test","path":")" +
                                                                    path + R"(","type":")" + type +
                                                                    R"(","parameters":)" + parameters + "}"));
        extension->Connect(browser);
        return extension;
    }
    // The page's call; true when it returned true, false when it returned no value.
    bool call(JSExtension& extension, const std::string& function, const std::string& text) {
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        const bool handled = extension.Execute(function, nullptr, {CefV8Value::CreateString(text)}, retval, exception);
        EXPECT_TRUE(exception.empty());
        return handled && retval && retval->GetBoolValue();
    }
    // Pauses the child until resume, then sends text count times, on a thread of its own so that
    // a call that waits for the child shows as one that has not returned by the default bound
    // (the child then reads again, so that the calls end): what each call returned, or nothing.
    std::optional<std::vector<bool>> requestsWithoutWaiting(JSExtension& extension, const ResumeFile& resume,
                                                            const std::string& text, int count) {
        std::atomic<bool> done{false};
        std::vector<bool> taken;
        std::thread caller([&] {
            call(extension, "Request", "pause:" + resume.path());
            for (int i = 0; i < count; ++i) taken.push_back(call(extension, "Request", text));
            done = true;
        });
        const bool returned = vormtest::waitFor([&] { return done.load(); });
        if (!returned) resume.resume();
        caller.join();
        if (!returned) return std::nullopt;
        return taken;
    }
    // Waits until the page has seen count calls.
    std::vector<std::string> waitForCalls(size_t count) {
        std::vector<std::string> calls;
        vormtest::waitFor([&] { return (calls = page.read(*context)).size() >= count; });
        return calls;
    }

    CefRefPtr<FakeBrowser> browser{new FakeBrowser(1, false)};
    CefRefPtr<FakeV8Context> context{new FakeV8Context};
    PageCalls page{"Echo"};
};

TEST_F(CustomExtensionTest, InitialiseMakesOneArgumentPerListedOption) {
    auto echo = make(R"(["logpath","docroot","n","flag"])");
    EXPECT_TRUE(call(*echo, "Request", "args"));
    EXPECT_EQ(waitForCalls(1).back(), "[]");  // no Initialise yet: the path alone

    struct Case {
        std::string options;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {R"({"logpath":"t","other":1})", {"--logpath=t"}},
        // Key order of the value library; quotes and blanks inside a value stay inside it.
        {R"({"n":5,"logpath":"x y","flag":"","docroot":"a\" --develop \"b"})",
         {"--docroot=a\" --develop \"b", "--flag", "--logpath=x y", "--n=5"}},
        {R"({"LOGPATH":"t","other":"--logpath=u"})", {}},
        {"{}", {}},
        {"[1,2]", {}},  // not an object: nothing passed
    };
    size_t calls = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_TRUE(call(*echo, "Initialise", c.options));
        EXPECT_EQ(echo->ChildProcess(), -1);  // started by the next Request only
        EXPECT_EQ(echo->Arguments(), c.arguments);
        EXPECT_TRUE(call(*echo, "Request", "args"));
        // The running child (if any) ended first, then the new one answers.
        std::vector<std::string> seen = waitForCalls(calls + 2);
        ASSERT_EQ(seen.size(), calls + 2);
        EXPECT_EQ(seen[calls], "exit");
        COtxValue expected = COtxList();
        for (const auto& a : c.arguments) expected.List().push_back(COtxString(a));
        EXPECT_EQ(OTX::FromJSON(seen.back()), expected);
        calls += 2;
    }
    // Options that are no JSON: the call yields no value, the child is stopped, the arguments stay.
    EXPECT_TRUE(call(*echo, "Initialise", R"({"logpath":"kept"})"));
    EXPECT_FALSE(call(*echo, "Initialise", "{not json"));
    EXPECT_EQ(echo->Arguments(), std::vector<std::string>{"--logpath=kept"});
}

TEST_F(CustomExtensionTest, ChildEndsAndTheNextRequestStartsANewOne) {
    auto echo = make();
    EXPECT_EQ(echo->ChildProcess(), -1);
    EXPECT_TRUE(call(*echo, "Request", R"({"id":1})"));
    const pid_t first = echo->ChildProcess();
    EXPECT_GT(first, 0);
    EXPECT_TRUE(call(*echo, "Request", "stderr"));  // the child's errors do not end it
    EXPECT_TRUE(call(*echo, "Request", ""));        // an empty frame comes back empty
    EXPECT_TRUE(call(*echo, "Request", "exit"));
    EXPECT_EQ(waitForCalls(4), (std::vector<std::string>{R"({"id":1})", "\"stderr written\"", "", "exit"}));
    EXPECT_TRUE(vormtest::waitFor([&] { return echo->ChildProcess() == -1; }));
    EXPECT_TRUE(vormtest::waitFor([&] { return ended(first); })) << "child not reaped";

    EXPECT_TRUE(call(*echo, "Request", "pid"));
    const auto seen = waitForCalls(5);
    const pid_t second = echo->ChildProcess();
    EXPECT_NE(second, first);
    EXPECT_EQ(seen.back(), std::to_string(second));

    // The page's context goes: the child's input ends and it ends by itself.
    echo->Disconnect();
    EXPECT_EQ(echo->ChildProcess(), -1);
    EXPECT_TRUE(vormtest::waitFor([&] { return ended(second); }));
    echo->Connect(browser);
    EXPECT_TRUE(call(*echo, "Request", "pid"));
    const pid_t third = echo->ChildProcess();
    // The exit of the second belonged to the page that went: the next page never hears of it.
    const auto next = waitForCalls(6);
    EXPECT_EQ(std::vector<std::string>(next.begin() + 5, next.end()), std::vector<std::string>{std::to_string(third)});
    std::weak_ptr<CustomExtension> gone = echo;
    echo.reset();  // destruction stops the child's link too
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(vormtest::waitFor([&] { return ended(third); }));
}

TEST_F(CustomExtensionTest, FramesUpToTheLimitReachThePage) {
    auto echo = make();
    EXPECT_TRUE(call(*echo, "Request", "max"));
    EXPECT_TRUE(call(*echo, "Request", "notjson"));
    auto seen = waitForCalls(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].size(), 1048575u);
    EXPECT_EQ(seen[1], "alert(1)");  // handed to JSON.parse, never run as script
    const pid_t child = echo->ChildProcess();
    EXPECT_TRUE(call(*echo, "Request", "toolong"));
    EXPECT_EQ(waitForCalls(3).back(), "exit");
    EXPECT_TRUE(vormtest::waitFor([&] { return ended(child); }));  // its pipes were closed
}

TEST_F(CustomExtensionTest, AChildThatReadsNothingNeverHoldsTheCaller) {
    ResumeFile resume;
    auto echo = make();
    // Requests of nearly 1 MB each, answered by "0": what the bound holds is taken, the rest refused.
    const auto taken = requestsWithoutWaiting(*echo, resume, "ack:0|" + std::string(1000000, 'b'), 20);
    ASSERT_TRUE(taken) << "Request waited for the child";
    const size_t accepted = static_cast<size_t>(std::find(taken->begin(), taken->end(), false) - taken->begin());
    EXPECT_GE(accepted, ExtensionInput::HeldLimit / 1000100 - 1);
    EXPECT_LE(accepted, ExtensionInput::HeldLimit / 1000000 + 1);
    EXPECT_EQ(std::count(taken->begin(), taken->end(), true), static_cast<std::ptrdiff_t>(accepted));

    // Once the child reads again every held request is answered, and requests are taken again.
    resume.resume();
    EXPECT_EQ(waitForCalls(accepted).size(), accepted);
    EXPECT_TRUE(call(*echo, "Request", "pid"));
    EXPECT_EQ(waitForCalls(accepted + 1).back(), std::to_string(echo->ChildProcess()));
}

TEST_F(CustomExtensionTest, StoppingAChildThatReadsNothingEndsItsLinkAtOnce) {
    ResumeFile resume;
    auto echo = make();
    const auto taken = requestsWithoutWaiting(*echo, resume, std::string(200000, 'p'), 20);
    ASSERT_TRUE(taken) << "Request waited for the child";
    EXPECT_EQ(*taken, std::vector<bool>(20, true));
    const pid_t child = echo->ChildProcess();
    // Disconnect returns although the child holds a full pipe; the held requests are still
    // written once it reads again, then its input ends.
    echo->Disconnect();
    EXPECT_EQ(echo->ChildProcess(), -1);
    resume.resume();
    EXPECT_TRUE(vormtest::waitFor([&] { return ended(child); }));
    echo->Connect(browser);
    EXPECT_TRUE(call(*echo, "Request", "pid"));
    // The page that follows hears its own child alone, not the exit of the one before.
    EXPECT_EQ(waitForCalls(1), std::vector<std::string>{std::to_string(echo->ChildProcess())});
}

TEST_F(CustomExtensionTest, AChildThatDiesWithRequestsHeldIsReportedAndStartedAgain) {
    ResumeFile resume;
    auto echo = make();
    const auto taken = requestsWithoutWaiting(*echo, resume, std::string(200000, 'p'), 20);
    ASSERT_TRUE(taken) << "Request waited for the child";
    const pid_t child = echo->ChildProcess();
    ::kill(child, SIGKILL);
    EXPECT_EQ(waitForCalls(1), std::vector<std::string>{"exit"});
    EXPECT_TRUE(vormtest::waitFor([&] { return echo->ChildProcess() == -1; }));
    EXPECT_TRUE(call(*echo, "Request", "pid"));
    const auto seen = waitForCalls(2);
    EXPECT_NE(echo->ChildProcess(), child);
    EXPECT_EQ(seen.back(), std::to_string(echo->ChildProcess()));
}

// Holds the last reference in a page call until the test has dropped its own, so the object is
// destroyed on its reader thread.
class LastOwnerInPageCall : public CustomExtension {
public:
    struct Steps {
        std::atomic<bool> holding{false}, released{false};
    };
    LastOwnerInPageCall(const COtxValue& manifest, std::shared_ptr<Steps> steps)
        : CustomExtension(manifest), steps_(std::move(steps)) {}
    void ResponseTo(uint64_t, const std::string&) override {
        const std::shared_ptr<JSExtension> last = shared_from_this();
        steps_->holding = true;
        vormtest::waitFor([steps = steps_] { return steps->released.load(); });
    }

private:
    std::shared_ptr<Steps> steps_;
};

TEST_F(CustomExtensionTest, DestroyedOnItsReaderThreadTheChildStillEnds) {
    auto steps = std::make_shared<LastOwnerInPageCall::Steps>();
    auto echo = std::make_shared<LastOwnerInPageCall>(
        manifest(R"({"name":"Echo","description":"test","path":")" VORM_FAKE_EXTENSION R"(","type":"stdio"})"), steps);
    EXPECT_TRUE(call(*echo, "Request", "pid"));
    ASSERT_TRUE(vormtest::waitFor([&] { return steps->holding.load(); }));
    const pid_t child = echo->ChildProcess();
    echo.reset();
    steps->released = true;
    EXPECT_TRUE(vormtest::waitFor([&] { return ended(child); }));  // its pipes were closed
}

TEST_F(CustomExtensionTest, StartFailuresYieldNoValue) {
    auto tcp = make("[]", "tcp");
    EXPECT_TRUE(call(*tcp, "Initialise", R"({"a":1})"));
    EXPECT_FALSE(call(*tcp, "Request", "x"));
    vormtest::TempDir dir;
    auto missing = make("[]", "stdio", (dir / "missing").string());
    EXPECT_FALSE(call(*missing, "Request", "x"));
    EXPECT_EQ(missing->ChildProcess(), -1);
    EXPECT_TRUE(page.read(*context).empty());
    // A relative path is taken from the program's folder.
    const std::filesystem::path fake = VORM_FAKE_EXTENSION;
    const std::filesystem::path here = CefGetProgramDirectory();
    auto relative = make("[]", "stdio", std::filesystem::relative(fake, here).string());
    EXPECT_TRUE(call(*relative, "Request", "pid"));
    EXPECT_EQ(waitForCalls(1).size(), 1u);
}

TEST(CustomExtensionManifest, KeysDefaultsAndFailures) {
    auto plain = std::make_shared<CustomExtension>(
        manifest(R"({"name":"Plain","description":"d","path":"/bin/x","type":"stdio"})"));
    EXPECT_NE(plain->Code().find("Plain = {protocol: 'V2'}"), std::string::npos);
    EXPECT_TRUE(plain->Arguments().empty());
    const char* broken[] = {
        R"({"description":"d","path":"/bin/x","type":"stdio"})",
        R"({"name":"A","path":"/bin/x","type":"stdio"})",
        R"({"name":"A","description":"d","type":"stdio"})",
        R"({"name":"A","description":"d","path":"/bin/x"})",
        R"({"name":1,"description":"d","path":"/bin/x","type":"stdio"})",
        R"({"name":"A","description":"d","path":"/bin/x","type":"stdio","parameters":"x"})",
        R"({"name":"A","description":"d","path":"/bin/x","type":"stdio","protocol":2})",
        R"(["name"])",
    };
    for (const char* text : broken) EXPECT_ANY_THROW(CustomExtension(manifest(text))) << text;
}

TEST(ExtensionManifests, EveryJsonFileInListingOrderAndBrokenOnesSkipped) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "a.json", R"({"name":"A"})");
    vormtest::writeFile(dir / "b.json", R"({"name":"B"})");
    vormtest::writeFile(dir / "broken.json", R"({"name":)");
    vormtest::writeFile(dir / "nul.json", std::string("{\"name\":\"N\"}\0x", 15));
    vormtest::writeFile(dir / "Tool.JSON", R"({"name":"T"})");
    vormtest::writeFile(dir / "notes.json.bak", R"({"name":"X"})");
    vormtest::writeFile(dir / "sub.json" / "c.json", R"({"name":"C"})");
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() == "a.json" || entry.path().filename() == "b.json")
            expected.push_back(entry.path().stem().string() == "a" ? "A" : "B");
    const COtxValue list = ExtensionManifest::Read(dir.path().string());
    std::vector<std::string> names;
    for (const COtxValue& m : list.List()) names.push_back(OTX::GetParameter(m, "name", 0).String());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(ExtensionManifest::Read((dir / "none").string()).List().empty());
}

TEST(RendererPageObjects, OneObjectPerUsableManifestForTheStartOriginOnly) {
    CefSetMainThread(TID_RENDERER);
    const COtxValue manifests = manifest(R"([
        {"name":"First","description":"d","path":"/bin/x","type":"stdio"},
        {"name":"Incomplete","description":"d","type":"stdio"},
        {"name":"Last","description":"d","path":"/bin/x","type":"stdio","protocol":"V1"}])");
    CefRefPtr<Renderer> renderer(new Renderer(manifests));
    CefRefPtr<FakeBrowser> browser(new FakeBrowser(1, false));
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("vormStartUrl", "https://Shop.Example:8443/app/start?x=1");
    renderer->OnBrowserCreated(browser, extra);
    std::vector<std::string> names;
    for (const auto& e : renderer->Extensions(browser)) names.push_back(e->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"VormHost", "First", "Last"}));

    const std::string errorPage = ErrorPage::Url(-105);
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://shop.example:8443/other/page.html", true},
        {"https://user@shop.example:8443/", true},
        {"https://shop.example/", false},
        {"http://shop.example:8443/", false},
        {"https://shop.example:8443.evil.net/", false},
        {"https://evil.net/?https://shop.example:8443/", false},
        {errorPage, true},
        {std::string(errorPage).insert(errorPage.find('?'), "x"), false},  // a longer file name
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(renderer->AllowsPageObjects(c.url), c.allowed) << c.url;

    // A page of another origin is not counted: the objects of the page before are disconnected.
    CefRefPtr<FakeV8Context> home(new FakeV8Context), foreign(new FakeV8Context);
    browser->frame->url = "https://shop.example:8443/app/start";
    renderer->OnContextCreated(browser, browser->frame, home);
    EXPECT_EQ(renderer->ContextCount(), 1);
    renderer->OnContextReleased(browser, browser->frame, home);
    browser->frame->url = "https://evil.net/";
    renderer->OnContextCreated(browser, browser->frame, foreign);
    EXPECT_EQ(renderer->ContextCount(), 0);
    EXPECT_FALSE(renderer->ShouldInstallExtensions(browser, browser->frame));
    renderer->OnContextReleased(browser, browser->frame, foreign);
    EXPECT_EQ(renderer->ContextCount(), 0);
    CefSetMainThread(TID_UI);
}

}  // namespace

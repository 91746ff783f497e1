// Downloads that meet each other in the built program under Xvfb: two and three downloads of one
// name, a replacement that the server cuts, a failure over a finished file, a name the folder
// cannot take, and one installer clicked twice. Every download is written aside and takes its
// place only when complete; nothing is left behind, and every failure says why in browser.log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>

#include "NativeClient/browser/Installers.h"
#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "NativeClient/tests/RegistryText.h"
#include "platform/codesign/InstallerSignature.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::XProbe;

namespace {

namespace fs = std::filesystem;
using namespace vorm::platform::codesign;

LoopbackServer::Answer attachment(const std::string& name, const std::string& content) {
    return {200,
            "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n",
            content};
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every entry of the folder, hidden ones included.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

// Mapped children of the root window, untitled ones included (GTK's question dialogs).
std::set<Window> mappedTopLevels() {
    std::set<Window> mapped;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return mapped;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                !attributes.override_redirect)
                mapped.insert(children[i]);
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return mapped;
}

class DownloadFilesWindowTest : public ::testing::Test {
protected:
    // Presses key in the page, answers the save dialog with Return and, with replace, the question
    // whether to replace the file that is there.
    void saveWithDialog(const std::string& key, bool replace = false) {
        x.pressKey(window, key);
        const auto dialog = x.waitForWindow("Save File");
        ASSERT_TRUE(dialog) << browserLog();
        ASSERT_TRUE(x.waitForColour(dialog->x + 3, dialog->y + dialog->height - 3, 0xf6f5f4));
        const std::set<Window> before = mappedTopLevels();
        x.pressKey(dialog->id, "Return");
        if (replace) {
            Window question = 0;
            ASSERT_TRUE(vormtest::waitFor([&] {
                for (Window shown : mappedTopLevels())
                    if (!before.count(shown)) question = shown;
                return question != 0;
            })) << "no question whether to replace";
            x.pressKey(question, "Return");  // "Replace" is the default answer
        }
        EXPECT_TRUE(vormtest::waitFor([&] {
            const auto shown = x.window(dialog->id);  // one look: the dialog may go between two
            return !shown || !shown->mapped;
        })) << "the save dialog stays open (a question it asks?)";
    }

    // A publisher the client trusts, and a shell-script installer it signed that appends its own
    // path to marker when it runs: the installer's content and signature.
    static std::pair<std::string, std::string> signedInstaller(const fs::path& marker, const fs::path& scratch) {
        const SecretKey publisher = generateKey();
        const PublicKey pub = publicKeyOf(publisher);
        writeRegistry(true, std::string("[") + InstallerSignersKey + "]\n\"" + InstallerSignersValue +
                                "\"=" + registryMultiString({"Harlund:" + toHex(pub.data(), pub.size())}) + "\n");
        const std::string installer = "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\n";
        vormtest::writeFile(scratch / "copy", installer);
        const int fd = ::open((scratch / "copy").c_str(), O_RDONLY | O_CLOEXEC);
        const std::string signature = sign(publisher, sha512(fd));
        ::close(fd);
        return {installer, signature};
    }

    XProbe x;
    Window window = 0;
};

TEST_F(DownloadFilesWindowTest, DownloadsNeverTakeAFileTheyDidNotFinishAndOneInstallerStarts) {
    vormtest::TempDir scratch;
    LoopbackServer server;
    const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
    fs::create_directories(downloads);

    // "/report.bin": the first two answers wait midway until the test lets them go on.
    std::atomic<int> reports{0};
    std::atomic<bool> release{false};
    const std::string reportBody[] = {std::string(200000, 'A'), std::string(150000, 'B'), std::string(100000, 'C')};
    server.route("/report.bin", [&](const std::string&) {
        const int n = reports++;
        auto answer = attachment("report.bin", reportBody[std::min(n, 2)]);
        if (n < 2) answer.midway = [&] { vormtest::waitFor([&] { return release.load(); }, std::chrono::seconds(90)); };
        return answer;
    });
    // "/old.bin": cut midway, over a file the user replaces: first closed early, then reset.
    std::atomic<int> olds{0};
    server.route("/old.bin", [&](const std::string&) {
        auto answer = attachment("old.bin", std::string(300000, 'N'));
        answer.cut = true;
        answer.reset = olds++ > 0;
        return answer;
    });
    // A name longer than a folder can take (an installer: the save dialog would refuse it itself).
    const std::string longName = std::string(296, 'n') + ".exe";
    server.route("/long", [&](const std::string&) { return attachment(longName, "long"); });
    // An error status whose attachment would replace the finished report.
    server.route("/missing", [](const std::string&) {
        auto answer = attachment("report.bin", "<html>not here</html>");
        answer.status = 404;
        return answer;
    });

    // The installer: each answer waits midway until both clicks' requests have come.
    const fs::path marker = scratch / "installer ran";
    const auto signedSetup = signedInstaller(marker, scratch.path());
    const std::string installer = signedSetup.first, signature = signedSetup.second;
    auto setupRequests = [&server] {
        const auto requests = server.requests();
        return std::count(requests.begin(), requests.end(), "/Setup.EXE");
    };
    server.route("/Setup.EXE", [&](const std::string&) {
        auto answer = attachment("Setup.EXE", installer);
        answer.midway = [&] { vormtest::waitFor([&] { return setupRequests() >= 2; }, std::chrono::seconds(90)); };
        return answer;
    });
    server.route("/Setup.EXE.sig", [&](const std::string&) { return attachment("Setup.EXE.sig", signature); });

    server.route("/page.html", 200,
                 "<html><head><title>Downloads</title></head><body style='background:#fff0e0'>"
                 "<h1>Downloads</h1><script>var files = {'1':'/report.bin','2':'/old.bin','3':'/long','4':'/missing'};"
                 "document.addEventListener('keydown', function (e) {"
                 "  if (files[e.key]) location.href = files[e.key];"
                 "  if (e.key == 'i') for (var i = 0; i < 2; ++i) {"
                 "    var f = document.createElement('iframe'); f.src = '/Setup.EXE'; document.body.appendChild(f); }"
                 "});</script></body></html>");

    // Files written aside by a client killed midway, and ones that are not its to remove.
    const std::string stale = "." + std::to_string(vormtest::stoppedPid()) + "-1-0.download-part";
    const std::string held = "." + std::to_string(::getpid()) + "-1-0.download-part";
    for (const std::string& name : {stale, stale + ".wkdownload", held, std::string("x.download-part")})
        vormtest::writeFile(downloads / name, "left");

    ClientProcess client({"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
                         {{"GSETTINGS_BACKEND", "memory"}});
    const auto shown = x.waitForWindow("Downloads");
    ASSERT_TRUE(shown) << browserLog();
    window = shown->id;
    ASSERT_TRUE(x.waitForColour(shown->x + 300, shown->y + 300, 0xfff0e0));

    // Three downloads of one name, the first two in flight while the next is saved: no question
    // about a file only begun, each its own name, each its own content.
    saveWithDialog("1");
    ASSERT_TRUE(vormtest::waitFor([&] { return reports == 1; }));
    EXPECT_TRUE(vormtest::waitFor([&] {
        return !fs::exists(downloads / stale) && !fs::exists(downloads / (stale + ".wkdownload"));
    })) << "a stopped client's partial files stay";
    EXPECT_TRUE(fs::exists(downloads / held) && fs::exists(downloads / "x.download-part"));
    fs::remove(downloads / held);
    fs::remove(downloads / "x.download-part");
    EXPECT_FALSE(fs::exists(downloads / "report.bin")) << "a download in flight shows under its name";
    saveWithDialog("1");
    saveWithDialog("1");
    ASSERT_TRUE(vormtest::waitFor([&] { return fs::exists(downloads / "report (2).bin"); })) << browserLog();
    EXPECT_TRUE(vormtest::readFile(downloads / "report (2).bin") == reportBody[2]);
    release = true;
    EXPECT_TRUE(vormtest::waitFor([&] {
        return fs::exists(downloads / "report.bin") && fs::exists(downloads / "report (1).bin") &&
               count(browserLog(), "Download complete: ") == 3;
    })) << browserLog();
    EXPECT_TRUE(vormtest::readFile(downloads / "report.bin") == reportBody[0]);
    EXPECT_TRUE(vormtest::readFile(downloads / "report (1).bin") == reportBody[1]);

    // Replace, then the server cuts the download: the old file stays, the log says why.
    vormtest::writeFile(downloads / "old.bin", "old content");
    for (int cut = 1; cut <= 2; ++cut) {
        saveWithDialog("2", true);
        EXPECT_TRUE(vormtest::waitFor([&] {
            return count(browserLog(), "Download failed: interrupted") == static_cast<std::size_t>(cut);
        })) << browserLog();
        EXPECT_TRUE(vormtest::readFile(downloads / "old.bin") == "old content");
    }

    // An error status named like a finished file: that file stays.
    saveWithDialog("4", true);
    EXPECT_TRUE(vormtest::waitFor([&] {
        return contains(browserLog(), "Download failed: the server answered HTTP 404");
    })) << browserLog();
    EXPECT_TRUE(vormtest::readFile(downloads / "report.bin") == reportBody[0]);

    // A name longer than the folder takes.
    x.pressKey(window, "3");
    EXPECT_TRUE(vormtest::waitFor([&] { return contains(browserLog(), "File name too long"); })) << browserLog();
    EXPECT_TRUE(contains(browserLog(), "Download failed: cannot be saved as"));

    EXPECT_EQ(entries(downloads), (std::set<std::string>{"report.bin", "report (1).bin", "report (2).bin", "old.bin"}));

    // One installer clicked twice at once: it starts once, the other is refused with the reason.
    x.pressKey(window, "i");
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    const std::string log = browserLog();
    EXPECT_EQ(count(log, "Installer started: "), 1u) << log;
    EXPECT_TRUE(contains(log, "Installer refused: another installer ha")) << log;
    EXPECT_FALSE(contains(log, "does not verify")) << log;
    EXPECT_FALSE(contains(log, "not a file of the user")) << log;
    ASSERT_TRUE(vormtest::waitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    const char* temp = std::getenv("TMPDIR");
    const fs::path installers = fs::path(temp ? temp : "/tmp") / "Harlund/Vorm/NativeClient/Installers";
    EXPECT_FALSE(entries(installers).empty());
    for (const auto& name : entries(installers))
        EXPECT_TRUE(name.rfind("Setup", 0) == 0 && name.find("part") == std::string::npos) << name;
    EXPECT_EQ(entries(downloads), (std::set<std::string>{"report.bin", "report (1).bin", "report (2).bin", "old.bin"}));
}

// Save dialogs whose window goes: a popup that closes while its dialog is open, and an installer that
// closes every window while a dialog is open. The dialog goes with its window, the download is
// cancelled, and the program ends.
TEST_F(DownloadFilesWindowTest, ASaveDialogGoesWithItsWindowAndTheProgramStillEnds) {
    vormtest::TempDir scratch;
    LoopbackServer server;
    const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
    fs::create_directories(downloads);
    const fs::path marker = scratch / "installer ran";
    const auto signedSetup = signedInstaller(marker, scratch.path());
    const std::string installer = signedSetup.first, signature = signedSetup.second;

    // Steps the test lets go on.
    std::atomic<int> go{0};
    server.route("/go-1", [&go](const std::string&) {
        vormtest::waitFor([&] { return go.load() >= 1; }, std::chrono::seconds(90));
        return LoopbackServer::Answer{200, "", "go"};
    });
    for (const std::string name : {"data1.bin", "data2.bin"})
        server.route("/" + name, [name](const std::string&) { return attachment(name, "data"); });
    server.route("/Setup.EXE", [&](const std::string&) {
        auto answer = attachment("Setup.EXE", installer);
        answer.midway = [&] { vormtest::waitFor([&] { return go.load() >= 2; }, std::chrono::seconds(90)); };
        return answer;
    });
    server.route("/Setup.EXE.sig", [&](const std::string&) { return attachment("Setup.EXE.sig", signature); });
    // Popup 1 closes itself once "/go-1" answers. Popup 2 is downloading an installer that waits
    // midway for "/go-2" when it asks where to save a file.
    server.route("/popup1.html", 200,
                 "<html><head><title>Popup 1</title></head><body><script>"
                 "var f = document.createElement('iframe'); f.src = '/data1.bin'; document.body.appendChild(f);"
                 "fetch('/go-1').then(function () { window.close(); });</script></body></html>");
    server.route("/popup2.html", 200,
                 "<html><head><title>Popup 2</title></head><body><script>"
                 "var s = document.createElement('iframe'); s.src = '/Setup.EXE'; document.body.appendChild(s);"
                 "setTimeout(function () { var f = document.createElement('iframe'); f.src = '/data2.bin';"
                 "  document.body.appendChild(f); }, 200);</script></body></html>");
    server.route("/page.html", 200,
                 "<html><head><title>Popups</title></head><body style='background:#e0f0ff'><script>"
                 "document.addEventListener('keydown', function (e) {"
                 "  if ('12'.indexOf(e.key) >= 0) window.open('/popup' + e.key + '.html', 'p' + e.key, "
                 "'width=300,height=200,left=650,top=0');"
                 "});</script></body></html>");

    ClientProcess client({"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
                         {{"GSETTINGS_BACKEND", "memory"}});
    const auto shown = x.waitForWindow("Popups");
    ASSERT_TRUE(shown) << browserLog();
    window = shown->id;
    ASSERT_TRUE(x.waitForColour(shown->x + 300, shown->y + 300, 0xe0f0ff));
    const auto requested = [&] {
        std::string paths = "requests:";
        for (const auto& path : server.requests()) paths += " " + path;
        return paths;
    };
    const auto gone = [&](Window id) {
        return vormtest::waitFor([&] {
            const auto now = x.window(id);
            return !now || !now->mapped;
        });
    };

    // The popup closes itself while its save dialog is open.
    x.pressKey(window, "1");
    const auto first = x.waitForWindow("Popup 1");
    ASSERT_TRUE(first) << browserLog();
    const auto dialog = x.waitForWindow("Save File");
    ASSERT_TRUE(dialog) << browserLog();
    ASSERT_TRUE(x.waitForColour(dialog->x + 3, dialog->y + dialog->height - 3, 0xf6f5f4));
    go = 1;
    EXPECT_TRUE(gone(first->id)) << browserLog() << requested();
    EXPECT_TRUE(gone(dialog->id)) << "the save dialog outlives its window";
    EXPECT_TRUE(vormtest::waitFor([&] {
        return contains(browserLog(), "Download cancelled: " + server.url("/data1.bin"));
    })) << browserLog();

    // An installer starts while a save dialog is open: every window closes, the program ends.
    x.pressKey(window, "2");
    ASSERT_TRUE(x.waitForWindow("Popup 2")) << browserLog();
    const auto second = x.waitForWindow("Save File");
    ASSERT_TRUE(second) << browserLog();
    ASSERT_NE(second->id, dialog->id);
    ASSERT_TRUE(x.waitForColour(second->x + 3, second->y + second->height - 3, 0xf6f5f4));
    go = 2;
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog() << requested();
    const std::string log = browserLog();
    EXPECT_EQ(count(log, "Installer started: "), 1u) << log;
    EXPECT_TRUE(vormtest::waitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    for (const auto& name : entries(downloads)) EXPECT_EQ(name.find("data"), std::string::npos) << name;
}

}  // namespace

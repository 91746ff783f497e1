// Downloads that meet each other in the built program under Xvfb: two and three downloads of one
// name, also of two clients, a replacement that the server cuts, a failure over a finished file, a
// name the folder cannot take, and one installer clicked twice; and downloads the engine ends on
// its own terms: a compressed body, a network process that dies, a file-size limit, the program's
// end. Every download is written aside and takes its place only when complete; nothing is left
// behind, and every failure says why in browser.log. A window opened just for a download goes;
// downloads clicked into one named window all arrive; an answer with an HTTP error status shows
// the error page and is never saved, nor is an answer without content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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

// data compressed as a gzip stream, as a server sends a pre-compressed file.
std::string gzip(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Hidden files that downloads write aside in folder, the engine's own beside them.
std::set<std::string> partials(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (const std::string name = entry.path().filename().string(); name.find(".download-part") != std::string::npos)
            found.insert(name);
    return found;
}

// The content of file; empty when there is none.
std::string contentOf(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? vormtest::readFile(file) : std::string();
}

// Lets answers held midway go on when the test ends, also after a failed assertion.
struct LetGo {
    std::atomic<bool>& flag;
    ~LetGo() { flag = true; }
};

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

// A page script's follow(address, target, download name): a click on such a link, as the user's.
constexpr const char* FollowScript =
    "function follow(href, target, download) { var a = document.createElement('a'); a.href = href;"
    "  if (target) a.target = target; if (download) a.download = download;"
    "  document.body.appendChild(a); a.click(); }";

class DownloadFilesWindowTest : public ::testing::Test {
protected:
    // Presses key in the page, answers the save dialog with Return and, with replace, the question
    // whether to replace the file that is there.
    void saveWithDialog(const std::string& key, bool replace = false) {
        x.pressKey(window, key);
        answerSaveDialog(replace);
    }

    // The same for the save dialog that comes next, whatever opened it.
    void answerSaveDialog(bool replace = false) {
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

    // Waits for the page titled title to show, painted in colour, and takes its window.
    void showPage(const std::string& title, unsigned long colour) {
        const auto shown = x.waitForWindow(title);
        ASSERT_TRUE(shown) << browserLog();
        window = shown->id;
        ASSERT_TRUE(x.waitForColour(shown->x + shown->width / 2, shown->y + shown->height * 3 / 4, colour));
    }

    // The client in developer mode on the server's "/page.html", once that page titled title shows.
    std::unique_ptr<ClientProcess> openPage(const LoopbackServer& server, const std::string& title,
                                            unsigned long colour) {
        writeRegistry(true);
        auto client = std::make_unique<ClientProcess>(
            std::vector<std::string>{"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
            std::map<std::string, std::optional<std::string>>{{"GSETTINGS_BACKEND", "memory"}});
        showPage(title, colour);
        return client;
    }

    // The user's Downloads folder, emptied of what earlier tests of this program saved there.
    static fs::path emptyDownloads() {
        const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        return downloads;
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
                 "<h1>Downloads</h1><script>var files = {'1':'/report.bin','2':'/old.bin','3':'/long'};"
                 "document.addEventListener('keydown', function (e) {"
                 "  if (files[e.key]) location.href = files[e.key];"
                 "  if (e.key == '4') { var a = document.createElement('a'); a.href = '/missing';"
                 "    a.download = 'report.bin'; document.body.appendChild(a); a.click(); }"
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
    showPage("Downloads", 0xfff0e0);
    if (HasFatalFailure()) return;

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

    // An error status named like a finished file, from a link that downloads: never offered for
    // saving, that file stays.
    x.pressKey(window, "4");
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

// Save dialogs whose window goes: a popup that closes while its dialog is open hands the download,
// dialog and all, to the page that opened it; an installer that closes every window while a
// dialog is open: the dialog goes with the last window, nothing is saved, and the program ends.
TEST_F(DownloadFilesWindowTest, ASaveDialogOutlivesAClosingPopupAndTheProgramStillEnds) {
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
    showPage("Popups", 0xe0f0ff);
    if (HasFatalFailure()) return;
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

    // The popup closes itself while its save dialog is open: the dialog stays, now the page's.
    x.pressKey(window, "1");
    const auto first = x.waitForWindow("Popup 1");
    ASSERT_TRUE(first) << browserLog();
    const auto dialog = x.waitForWindow("Save File");
    ASSERT_TRUE(dialog) << browserLog();
    ASSERT_TRUE(x.waitForColour(dialog->x + 3, dialog->y + dialog->height - 3, 0xf6f5f4));
    go = 1;
    EXPECT_TRUE(gone(first->id)) << browserLog() << requested();
    const auto kept = x.window(dialog->id);
    ASSERT_TRUE(kept && kept->mapped) << "the save dialog goes with the popup\n" << browserLog();
    x.pressKey(dialog->id, "Return");
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "data1.bin") == "data"; })) << browserLog();
    EXPECT_TRUE(gone(dialog->id));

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
    for (const auto& name : entries(downloads)) EXPECT_EQ(name.find("data2"), std::string::npos) << name;
}

// Downloads the engine ends on its own terms: compressed bodies, whole and cut short, and
// downloads in flight when the network process dies or the program ends. Each is logged with
// its reason, leaves no file written aside, and settles the client's record of it.
TEST_F(DownloadFilesWindowTest, CompressedAndDroppedDownloadsEndWithTheirReason) {
    vormtest::TempDir scratch;
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();
    const char* temp = std::getenv("TMPDIR");
    const fs::path installers = fs::path(temp ? temp : "/tmp") / "Harlund/Vorm/NativeClient/Installers";

    std::string text;
    for (int line = 0; text.size() < 50000; ++line) text += "line " + std::to_string(line * 7919 % 100003) + "\n";
    const std::string zipped = gzip(text);
    server.route("/zipped.bin", [&](const std::string&) {
        auto answer = attachment("zipped.bin", zipped);
        answer.headers += "Content-Encoding: gzip\r\n";
        return answer;
    });
    // Downloads held midway until the test lets them go on: they are in flight meanwhile.
    std::atomic<bool> release{false};
    const LetGo letGo{release};
    for (const std::string name : {"dead.bin", "Dead.EXE", "late.bin"})
        server.route("/" + name, [&, name](const std::string&) {
            auto answer = attachment(name, std::string(300000, 'H'));
            answer.midway = [&] { vormtest::waitFor([&] { return release.load(); }, std::chrono::seconds(90)); };
            return answer;
        });
    const fs::path marker = scratch / "installer ran";
    const auto signedSetup = signedInstaller(marker, scratch.path());
    server.route("/Good.EXE", [&](const std::string&) { return attachment("Good.EXE", signedSetup.first); });
    server.route("/Good.EXE.sig", [&](const std::string&) { return attachment("Good.EXE.sig", signedSetup.second); });
    // An installer whose signature is in flight when the network process dies.
    server.route("/Signed.EXE", [&](const std::string&) { return attachment("Signed.EXE", signedSetup.first); });
    server.route("/Signed.EXE.sig", [&](const std::string&) {
        auto answer = attachment("Signed.EXE.sig", signedSetup.second + std::string(300000, ' '));
        answer.midway = [&] { vormtest::waitFor([&] { return release.load(); }, std::chrono::seconds(90)); };
        return answer;
    });
    server.route("/page.html", 200,
                 "<html><head><title>Downloads</title></head><body style='background:#fff0e0'>"
                 "<h1>Downloads</h1><script>var files = {'z':'/zipped.bin','d':'/dead.bin','e':'/Dead.EXE',"
                 "'l':'/late.bin','g':'/Good.EXE','s':'/Signed.EXE'};"
                 "document.addEventListener('keydown', function (e) {"
                 "  if (files[e.key]) location.href = files[e.key]; });</script></body></html>");

    ClientProcess client({"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
                         {{"GSETTINGS_BACKEND", "memory"}});
    showPage("Downloads", 0xfff0e0);
    if (HasFatalFailure()) return;

    // The Content-Length counts the compressed bytes: the whole body saves its decoded bytes.
    saveWithDialog("z");
    EXPECT_TRUE(vormtest::waitFor([&] {
        return contains(browserLog(), "Download complete: " + (downloads / "zipped.bin").string());
    })) << browserLog();
    EXPECT_TRUE(contentOf(downloads / "zipped.bin") == text);

    // The network process dies while a download's save dialog is open: the dialog goes with it.
    const auto ended = [&](const std::string& name) {
        return count(browserLog(), "Download failed: interrupted: the network process ended: " + server.url("/" + name));
    };
    x.pressKey(window, "d");
    const auto dialog = x.waitForWindow("Save File");
    ASSERT_TRUE(dialog) << browserLog();
    EXPECT_EQ(killChildProcesses(client.pid(), "WebKitNetworkPr"), 1);
    EXPECT_TRUE(vormtest::waitFor([&] { return ended("dead.bin") == 1; })) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] {
        const auto now = x.window(dialog->id);
        return !now || !now->mapped;
    })) << "the save dialog outlives its download";

    // It dies with a download, an installer and an installer's signature in flight.
    const auto ownParts = [](const fs::path& folder) {
        const auto names = partials(folder);
        return std::count_if(names.begin(), names.end(), [](const std::string& name) {
            return name.ends_with(".download-part");
        });
    };
    saveWithDialog("d");
    x.pressKey(window, "e");
    ASSERT_TRUE(vormtest::waitFor([&] { return ownParts(installers) == 1; })) << browserLog();
    x.pressKey(window, "s");
    ASSERT_TRUE(vormtest::waitFor([&] {
        return contains(browserLog(), "Download complete: " + (installers / "Signed.EXE").string()) &&
               ownParts(downloads) == 1 && ownParts(installers) == 2;
    })) << browserLog();
    EXPECT_EQ(killChildProcesses(client.pid(), "WebKitNetworkPr"), 1);
    EXPECT_TRUE(vormtest::waitFor([&] {
        return ended("dead.bin") == 2 && ended("Dead.EXE") == 1 && ended("Signed.EXE.sig") == 1 &&
               contains(browserLog(), "Installer refused: its signature could not be downloaded");
    })) << browserLog();
    EXPECT_TRUE(partials(downloads).empty());
    EXPECT_TRUE(partials(installers).empty());

    // A new network process: a download in flight as a good installer starts and the program
    // ends; the installer that died is no longer the client's to refuse.
    saveWithDialog("l");
    ASSERT_TRUE(vormtest::waitFor([&] { return !partials(downloads).empty(); })) << browserLog();
    x.pressKey(window, "g");
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    release = true;
    const std::string log = browserLog();
    EXPECT_EQ(count(log, "Installer started: "), 1u) << log;
    EXPECT_FALSE(contains(log, "Installer refused: another installer")) << log;
    EXPECT_TRUE(contains(log, "Download cancelled: the program ends: " + server.url("/late.bin"))) << log;
    EXPECT_TRUE(partials(downloads).empty());
    EXPECT_EQ(entries(downloads), (std::set<std::string>{"zipped.bin"}));
}

// Bodies whose content coding the engine leaves as it is (an empty or an unknown one) arrive as
// they were sent: their Content-Length still tells a body cut short from a whole one.
TEST_F(DownloadFilesWindowTest, ABodyTheEngineDoesNotDecodeIsCheckedAgainstItsLength) {
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();
    struct Case {
        char key;
        const char* name;
        const char* coding;
        bool cut;
    };
    const Case cases[] = {
        {'a', "empty-cut.bin", "", true},
        {'b', "unknown-cut.bin", "x-vorm", true},
        {'c', "listed-cut.bin", "identity, x-vorm", true},
        {'d', "unknown-whole.bin", "x-vorm", false},
    };
    const std::string body(20000, 'U');
    std::string files;
    for (const Case& each : cases) {
        server.route(std::string("/") + each.name, [&body, each](const std::string&) {
            auto answer = attachment(each.name, body);
            answer.headers += std::string("Content-Encoding: ") + each.coding + "\r\n";
            answer.cut = each.cut;
            return answer;
        });
        files += std::string("'") + each.key + "':'/" + each.name + "',";
    }
    server.route("/page.html", 200,
                 "<html><head><title>Downloads</title></head><body style='background:#fff0e0'>"
                 "<h1>Downloads</h1><script>var files = {" + files + "};"
                 "document.addEventListener('keydown', function (e) {"
                 "  if (files[e.key]) location.href = files[e.key]; });</script></body></html>");

    ClientProcess client({"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
                         {{"GSETTINGS_BACKEND", "memory"}});
    showPage("Downloads", 0xfff0e0);
    if (HasFatalFailure()) return;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        saveWithDialog(std::string(1, each.key));
        const std::string url = server.url(std::string("/") + each.name);
        EXPECT_TRUE(vormtest::waitFor([&] {
            return contains(browserLog(), each.cut ? "Download failed: interrupted: 10000 of 20000 bytes arrived: " + url
                                                   : "Download complete: " + (downloads / each.name).string());
        })) << browserLog();
        EXPECT_EQ(contentOf(downloads / each.name) == body, !each.cut);
    }
    EXPECT_TRUE(partials(downloads).empty());
}

// Two clients of one user save "same.bin" into one Downloads folder at once: neither replaces the
// other's file, while a "Replace" the user chose still replaces. The second client runs under a
// file-size limit: a download past it fails with its reason.
TEST_F(DownloadFilesWindowTest, TwoClientsNeverReplaceEachOthersDownload) {
    vormtest::TempDir scratch;
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();

    const std::string body[] = {std::string(200000, 'A'), std::string(150000, 'B'), "replaced"};
    std::atomic<int> sames{0};
    std::atomic<bool> release{false};
    const LetGo letGo{release};
    server.route("/same.bin", [&](const std::string&) {
        const int n = sames++;
        auto answer = attachment("same.bin", body[std::min(n, 2)]);
        if (n < 2) answer.midway = [&] { vormtest::waitFor([&] { return release.load(); }, std::chrono::seconds(90)); };
        return answer;
    });
    server.route("/big.bin", [](const std::string&) { return attachment("big.bin", std::string(4 << 20, 'L')); });
    for (const char* name : {"first", "second"})
        server.route(std::string("/") + name + ".html", 200,
                     std::string("<html><head><title>") + name +
                         "</title></head><body style='background:#fff0e0'><script>"
                         "var files = {'s':'/same.bin','b':'/big.bin'};"
                         "document.addEventListener('keydown', function (e) {"
                         "  if (files[e.key]) location.href = files[e.key]; });</script></body></html>");

    writeRegistry(true);
    // The second client: its own log and cache folders, and a file-size limit (about 1 MB).
    const fs::path own = scratch / "second";
    fs::create_directories(own / "tmp");
    const fs::path limited = scratch / "limited.sh";
    vormtest::writeFile(limited, std::string("#!/bin/sh\nulimit -f 2000\nexec '") + VORM_NATIVE_CLIENT + "' \"$@\"\n");
    fs::permissions(limited, fs::perms::owner_all);
    std::map<std::string, std::optional<std::string>> environment{{"GSETTINGS_BACKEND", "memory"}};
    ClientProcess first({"--url=" + server.url("/first.html"), "--windowsize=300,200", "--windowpos=0,0"},
                        environment);
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) environment[name] = (own / "tmp").string();
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "XDG_CACHE_HOME"}) environment[name] = own.string();
    environment["MESA_SHADER_CACHE_DISABLE"] = "true";  // its index file alone is larger than the limit
    ClientProcess second({"--url=" + server.url("/second.html"), "--windowsize=300,200", "--windowpos=320,0"},
                         environment, "", limited.string());
    const std::string secondLog = (own / "tmp/Harlund/Vorm/NativeClient/browser.log").string();
    auto logOfSecond = [&] { return contentOf(secondLog); };
    Window windows[2] = {};
    for (int i = 0; i < 2; ++i) {
        showPage(i == 0 ? "first" : "second", 0xfff0e0);
        if (HasFatalFailure()) return;
        windows[i] = window;
    }

    // Both in flight at once, each under the name it was offered.
    for (int i = 0; i < 2; ++i) {
        window = windows[i];
        saveWithDialog("s");
        ASSERT_TRUE(vormtest::waitFor([&] { return partials(downloads).size() == static_cast<size_t>(2 * (i + 1)); }));
    }
    EXPECT_FALSE(fs::exists(downloads / "same.bin"));
    release = true;
    EXPECT_TRUE(vormtest::waitFor([&] {
        return contains(browserLog(), "Download complete: ") && contains(logOfSecond(), "Download complete: ");
    })) << browserLog() << logOfSecond();
    ASSERT_TRUE(vormtest::waitFor([&] { return partials(downloads).empty(); }));
    EXPECT_EQ(entries(downloads), (std::set<std::string>{"same.bin", "same (1).bin"}));
    const std::string contents[] = {contentOf(downloads / "same.bin"), contentOf(downloads / "same (1).bin")};
    EXPECT_TRUE((contents[0] == body[0] && contents[1] == body[1]) || (contents[0] == body[1] && contents[1] == body[0]));
    // Each client's log names the file that holds its own bytes.
    for (const auto& [log, bytes] : {std::pair{browserLog(), body[0]}, std::pair{logOfSecond(), body[1]}}) {
        const std::string saved = contents[0] == bytes ? "same.bin" : "same (1).bin";
        EXPECT_TRUE(contains(log, "Download complete: " + (downloads / saved).string())) << log;
    }

    // The user replaces "same.bin": the choice stands.
    window = windows[0];
    saveWithDialog("s", true);
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "same.bin") == body[2]; }));

    // Past the file-size limit: the download fails with a reason, the network process lives on.
    window = windows[1];
    saveWithDialog("b");
    EXPECT_TRUE(vormtest::waitFor([&] {
        return contains(logOfSecond(), "Download failed: interrupted: ") && contains(logOfSecond(), "File too large");
    })) << logOfSecond();
    EXPECT_FALSE(contains(logOfSecond(), "the network process ended")) << logOfSecond();
    EXPECT_TRUE(partials(downloads).empty());
    EXPECT_EQ(entries(downloads), (std::set<std::string>{"same.bin", "same (1).bin"}));
}

// Two clicks on slow downloads, the second before the server answered the first (the engine then
// cancels the first load): each arrives, under a name of its own. A page load cut short the same
// way is no download. An installer served as a plain type (no attachment) verifies and starts.
TEST_F(DownloadFilesWindowTest, EveryClickedDownloadArrivesAlsoWhenTheNextClickComesFirst) {
    vormtest::TempDir scratch;
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();

    // The first click's answer waits for the second click's request; asked again, for the test.
    // The second click's download stays in flight until the test lets it go on.
    const auto asked = [&server](const std::string& path) {
        const auto requests = server.requests();
        return std::count(requests.begin(), requests.end(), path);
    };
    const std::string second(100000, 'S');  // half of it gets past the engine's look at the type
    std::atomic<bool> again{false}, release{false};
    const LetGo letGo{release}, letAgain{again};
    std::atomic<int> firsts{0};
    server.route("/slow/1", [&](const std::string&) {
        if (firsts++ == 0)
            vormtest::waitFor([&] { return asked("/slow/2") >= 1; }, std::chrono::seconds(90));
        else
            vormtest::waitFor([&] { return again.load(); }, std::chrono::seconds(90));
        return attachment("report.bin", "first report");
    });
    server.route("/slow/2", [&](const std::string&) {
        auto answer = attachment("report.bin", second);
        answer.midway = [&] { vormtest::waitFor([&] { return release.load(); }, std::chrono::seconds(90)); };
        return answer;
    });
    // A page whose answer waits for the next click's request; that click's download waits until
    // the page, asked again, has been answered.
    std::atomic<int> pages{0};
    std::atomic<bool> pageAnswered{false};
    server.route("/slow/page", [&](const std::string&) {
        LoopbackServer::Answer answer{200, "", "<html><head><title>Slow page</title></head></html>"};
        if (pages++ == 0)
            vormtest::waitFor([&] { return asked("/slow/third.bin") >= 1; }, std::chrono::seconds(90));
        else
            answer.midway = [&] { pageAnswered = true; };
        return answer;
    });
    server.route("/slow/third.bin", [&](const std::string&) {
        vormtest::waitFor([&] { return pageAnswered.load(); }, std::chrono::seconds(90));
        return LoopbackServer::Answer{200, "Content-Type: application/octet-stream\r\n", "third"};
    });
    const fs::path marker = scratch / "installer ran";
    const auto signedSetup = signedInstaller(marker, scratch.path());
    server.route("/Setup.EXE", [&](const std::string&) {
        return LoopbackServer::Answer{200, "Content-Type: application/octet-stream\r\n", signedSetup.first};
    });
    server.route("/Setup.EXE.sig", [&](const std::string&) {
        return LoopbackServer::Answer{200, "Content-Type: application/octet-stream\r\n", signedSetup.second};
    });
    server.route("/page.html", 200,
                 "<html><head><title>Downloads</title></head><body style='background:#fff0e0'>"
                 "<h1>Downloads</h1><script>var files = {'1':'/slow/1','2':'/slow/2','p':'/slow/page',"
                 "'3':'/slow/third.bin','i':'/Setup.EXE'};"
                 "document.addEventListener('keydown', function (e) {"
                 "  if (files[e.key]) location.href = files[e.key]; });</script></body></html>");

    ClientProcess client({"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
                         {{"GSETTINGS_BACKEND", "memory"}});
    showPage("Downloads", 0xfff0e0);
    if (HasFatalFailure()) return;

    x.pressKey(window, "1");
    ASSERT_TRUE(vormtest::waitFor([&] { return asked("/slow/1") == 1; }));
    x.pressKey(window, "2");
    answerSaveDialog();
    ASSERT_TRUE(vormtest::waitFor([&] { return partials(downloads).size() == 2; }));  // in flight, with the engine's
    again = true;  // the first click's download, asked again, while the second's is in flight
    answerSaveDialog();
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "report (1).bin") == "first report"; }))
        << browserLog();
    release = true;
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "report.bin") == second; })) << browserLog();
    EXPECT_EQ(asked("/slow/1"), 2);
    EXPECT_TRUE(vormtest::waitFor([&] { return entries(downloads).size() == 2; }));
    EXPECT_EQ(entries(downloads), (std::set<std::string>{"report.bin", "report (1).bin"}));

    // A page load cut short by a download's click: asked again, it is no download.
    x.pressKey(window, "p");
    ASSERT_TRUE(vormtest::waitFor([&] { return asked("/slow/page") == 1; }));
    x.pressKey(window, "3");
    answerSaveDialog();
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "third.bin") == "third"; })) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] { return asked("/slow/page") == 2; })) << browserLog();
    EXPECT_EQ(entries(downloads), (std::set<std::string>{"report.bin", "report (1).bin", "third.bin"}));
    // The engine puts a download at its name before it says it has finished.
    EXPECT_TRUE(vormtest::waitFor([&] { return count(browserLog(), "Download complete: ") == 3; })) << browserLog();

    x.pressKey(window, "i");
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; })) << browserLog();
    const std::string log = browserLog();
    EXPECT_EQ(count(log, "Installer started: "), 1u) << log;
    EXPECT_FALSE(contains(log, "Download cancelled")) << log;  // no save dialog left for the page
}

// A window opened for a load that turns out to be a download, before it showed any page (a link
// to "_blank", window.open(), a link to an address the server moves to a file, a window opened
// empty and then sent to a file), goes, and the download is saved through the save dialog as any
// other; a window that showed a page stays, also when it then downloads.
TEST_F(DownloadFilesWindowTest, AWindowOpenedForADownloadGoesAndOneThatShowedAPageStays) {
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();
    server.route("/blank.zip", [](const std::string&) {
        return LoopbackServer::Answer{200, "Content-Type: application/zip\r\n", "PK blank"};
    });
    server.route("/opened.bin", [](const std::string&) { return attachment("opened.bin", "opened"); });
    server.route("/moving", [&server](const std::string&) {
        return LoopbackServer::Answer{302, "Location: " + server.url("/moved.zip") + "\r\n", ""};
    });
    server.route("/moved.zip", [](const std::string&) { return attachment("moved.zip", "PK moved"); });
    server.route("/later.bin", [](const std::string&) { return attachment("later.bin", "later"); });
    server.route("/assigned.bin", [](const std::string&) { return attachment("assigned.bin", "assigned"); });
    server.route("/shown.html", 200,
                 "<html><head><title>Shown</title></head><body style='background:#f0e0ff'><script>"
                 "document.addEventListener('keydown', function (e) {"
                 "  if (e.key == 'l') location.href = '/later.bin'; });</script></body></html>");
    server.route("/page.html", 200,
                 std::string("<html><head><title>Opener</title></head><body style='background:#d0e8d0'><script>") +
                     FollowScript +
                     "document.addEventListener('keydown', function (e) {"
                     "  if (e.key == 'a') follow('/blank.zip', '_blank');"
                     "  if (e.key == 'b') window.open('/opened.bin');"
                     "  if (e.key == 'c') follow('/moving', '_blank');"
                     "  if (e.key == 'e') { var w = window.open(); w.location = '/assigned.bin'; }"
                     "  if (e.key == 'd') follow('/shown.html', '_blank'); });</script></body></html>");

    const auto client = openPage(server, "Opener", 0xd0e8d0);
    if (HasFatalFailure()) return;
    const auto opener = x.window(window);
    ASSERT_TRUE(opener);
    const std::set<Window> alone{window};
    ASSERT_EQ(mappedTopLevels(), alone);

    const struct {
        std::string key, file, content;
    } downloadsInNewWindows[] = {
        {"a", "blank.zip", "PK blank"},
        {"b", "opened.bin", "opened"},
        {"c", "moved.zip", "PK moved"},
        {"e", "assigned.bin", "assigned"},  // a window opened empty, then sent to the file
    };
    for (const auto& each : downloadsInNewWindows) {
        saveWithDialog(each.key);
        EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / each.file) == each.content; }))
            << each.file << "\n"
            << browserLog();
        EXPECT_TRUE(vormtest::waitFor([&] { return mappedTopLevels() == alone; })) << each.file << ": a window stays";
        // The page is in front again, not covered.
        EXPECT_TRUE(x.waitForColour(opener->x + opener->width / 2, opener->y + opener->height / 2, 0xd0e8d0))
            << each.file;
    }

    // A window that shows a page stays, and so it does when that page then downloads a file.
    x.pressKey(window, "d");
    const auto shown = x.waitForWindow("Shown");
    ASSERT_TRUE(shown) << browserLog();
    ASSERT_TRUE(x.waitForColour(shown->x + shown->width / 2, shown->y + shown->height / 2, 0xf0e0ff));
    saveWithDialog("l");  // in the window that shows the page
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "later.bin") == "later"; })) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] { return count(browserLog(), "Download complete: ") == 5; })) << browserLog();
    EXPECT_EQ(mappedTopLevels(), (std::set<Window>{window, shown->id}));
    EXPECT_EQ(entries(downloads),
              (std::set<std::string>{"blank.zip", "opened.bin", "moved.zip", "assigned.bin", "later.bin"}));

    x.requestClose(window);  // the page has no exit function: every window closes
    EXPECT_EQ(client->waitForExit(), std::optional<int>(0)) << browserLog();
}

// Clicks into one named window, each before the server answered the one before (the engine then
// drops that load, and it is asked for again as a download): every file arrives whole and once,
// whatever the window (a new one, one that shows a page, a new one beside "_blank" ones), however
// the file is reached (also through a redirect), and in whatever order the answers come. A new
// window that goes with its download hands the page every download it holds, an open save dialog
// included.
TEST_F(DownloadFilesWindowTest, EveryDownloadIntoANamedWindowArrivesInAnyOrder) {
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();
    struct Click {
        char file;           // the file "/<case>/<file>.bin", saved as "<case>-<file>.bin"
        bool blank = false;  // into "_blank", not into the window named as the case
        bool moved = false;  // through an address the server moves to the file
    };
    struct Case {
        std::string name;  // of the window, and the folder of its files
        std::vector<Click> clicks;
        std::string order;         // the files in the order the server answers them
        bool dialogsWait = false;  // each answer comes while the file before waits in its save dialog
        bool pageFirst = false;    // the window shows a page before the clicks
    };
    const Case cases[] = {
        {"new", {{'a'}, {'b'}}, "ba"},
        {"early", {{'a'}, {'b'}}, "ab"},
        {"waiting", {{'a'}, {'b'}}, "ab", true},
        {"thrice", {{'a'}, {'b'}, {'c'}}, "cab"},
        {"mixed", {{'a'}, {'b', true}, {'c'}}, "bca"},
        {"moved", {{'a', false, true}, {'b', false, true}}, "ba"},
        {"shown", {{'a'}, {'b'}}, "ba", false, true},
    };
    const auto asked = [&server](const std::string& path) {
        const auto requests = server.requests();
        return std::count(requests.begin(), requests.end(), path);
    };
    const auto filePath = [](const Case& c, char file) { return "/" + c.name + "/" + file + ".bin"; };
    const auto clickPath = [&](const Case& c, const Click& click) {
        return click.moved ? "/" + c.name + "/to-" + click.file : filePath(c, click.file);
    };
    const auto content = [](const Case& c, char file) { return std::string(120000, file) + c.name; };
    std::atomic<size_t> released{0};  // answers of the current case let go
    std::atomic<bool> ending{false};
    const LetGo letGo{ending};
    std::string runs;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        std::string list, after;
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            const Click& click = c.clicks[i];
            const std::string file = filePath(c, click.file);
            // A click that a later one into the same window supersedes: its first request is held
            // until that click's request comes, and the engine drops it.
            std::string supersededBy;
            for (size_t j = i + 1; j < c.clicks.size() && supersededBy.empty() && !click.blank; ++j)
                if (!c.clicks[j].blank) supersededBy = clickPath(c, c.clicks[j]);
            const size_t turn = c.order.find(click.file);
            server.route(file, [&, file, supersededBy, turn, c, click](const std::string&) {
                if (asked(file) == 1 && !supersededBy.empty())
                    vormtest::waitFor([&] { return asked(supersededBy) >= 1 || ending; }, std::chrono::seconds(90));
                else
                    vormtest::waitFor([&] { return released > turn || ending; }, std::chrono::seconds(90));
                return attachment(c.name + "-" + click.file + ".bin", content(c, click.file));
            });
            if (click.moved)
                server.route(clickPath(c, click), [&server, file](const std::string&) {
                    return LoopbackServer::Answer{302, "Location: " + server.url(file) + "\r\n", ""};
                });
            server.route("/asked" + file, [&, file](const std::string&) {
                vormtest::waitFor([&] { return asked(file) >= 1 || ending; }, std::chrono::seconds(90));
                return LoopbackServer::Answer{200, "Content-Type: text/plain\r\n", "asked"};
            });
            // A click into "_blank" keeps the key press's gesture; one into the named window
            // follows once the server has the click before it.
            list += "['" + clickPath(c, click) + "','" + (click.blank ? "_blank" : c.name) + "','" +
                    (click.blank ? "" : after) + "'],";
            if (!click.blank) after = file;
        }
        runs += "'" + std::to_string(n) + "':[" + list + "],";
    }
    server.route("/shown.html", 200,
                 "<html><head><title>Shown</title></head><body style='background:#f0e0ff'></body></html>");
    server.route("/page.html", 200,
                 std::string("<html><head><title>Named</title></head><body style='background:#e0ecf8'><script>") +
                     FollowScript + "var runs = {" + runs +
                     "};"
                     "function run(list) { var i = 0; (function next() { if (i >= list.length) return;"
                     "  var s = list[i++]; var go = function () { follow(s[0], s[1]); next(); };"
                     "  if (s[2]) fetch('/asked' + s[2]).then(go); else go(); })(); }"
                     "document.addEventListener('keydown', function (e) {"
                     "  if (e.key == 'p') window.open('/shown.html', 'shown', 'left=650,top=0,width=300,height=200');"
                     "  if (runs[e.key]) run(runs[e.key]); });</script></body></html>");

    const auto client = openPage(server, "Named", 0xe0ecf8);
    if (HasFatalFailure()) return;
    const auto dialogs = [this] {
        size_t open = 0;
        for (const auto& shown : x.windows()) open += shown.title == "Save File";
        return open;
    };
    std::set<std::string> saved;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        released = 0;
        std::set<Window> windows{window};
        if (c.pageFirst) {
            x.pressKey(window, "p");
            const auto shown = x.waitForWindow("Shown");
            ASSERT_TRUE(shown) << browserLog();
            ASSERT_TRUE(x.waitForColour(shown->x + shown->width / 2, shown->y + shown->height / 2, 0xf0e0ff));
            windows.insert(shown->id);
        }
        x.pressKey(window, std::to_string(n));
        ASSERT_TRUE(vormtest::waitFor([&] { return asked(clickPath(c, c.clicks.back())) >= 1; })) << browserLog();
        for (size_t turn = 0; turn < c.order.size(); ++turn) {
            released = turn + 1;
            if (c.dialogsWait) {
                EXPECT_TRUE(vormtest::waitFor([&] { return dialogs() == turn + 1; })) << browserLog();
                continue;
            }
            answerSaveDialog();
            const std::string name = c.name + "-" + c.order[turn] + ".bin";
            EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / name) == content(c, c.order[turn]); }))
                << name << "\n"
                << browserLog();
        }
        // Both dialogs are modal: the one that came last takes the keys, wherever they are typed.
        for (size_t open = c.dialogsWait ? c.order.size() : 0; open > 0; --open) {
            std::optional<vormtest::WindowInfo> top;
            for (const auto& shown : x.windows())
                if (shown.title == "Save File") top = shown;  // the windows come bottom first
            ASSERT_TRUE(top);
            ASSERT_TRUE(x.waitForColour(top->x + 3, top->y + top->height - 3, 0xf6f5f4));
            x.pressKey(top->id, "Return");
            EXPECT_TRUE(vormtest::waitFor([&] { return dialogs() == open - 1; })) << "a save dialog stays open";
        }
        for (const Click& click : c.clicks) {
            const std::string name = c.name + "-" + click.file + ".bin";
            EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / name) == content(c, click.file); }))
                << name << "\n"
                << browserLog();
            saved.insert(name);
            const bool superseded = &click != &c.clicks.back() && !click.blank;
            EXPECT_EQ(asked(filePath(c, click.file)), superseded ? 2 : 1) << name;
        }
        EXPECT_TRUE(vormtest::waitFor([&] { return mappedTopLevels() == windows; })) << "a window stays";
        if (c.pageFirst) {
            windows.erase(window);
            x.requestClose(*windows.begin());
            EXPECT_TRUE(vormtest::waitFor([&] { return mappedTopLevels() == std::set<Window>{window}; }));
        }
    }
    const std::string log = browserLog();
    EXPECT_FALSE(contains(log, "Download cancelled")) << log;
    EXPECT_TRUE(vormtest::waitFor([&] { return count(browserLog(), "Download complete: ") == saved.size(); }))
        << browserLog();
    EXPECT_EQ(entries(downloads), saved);
    ending = true;
    x.requestClose(window);
    EXPECT_EQ(client->waitForExit(), std::optional<int>(0)) << browserLog();
}

// An answer with an HTTP error status is never offered for saving, whatever its type or
// disposition: a page's, a frame's or a new window's load shows the error page for that status,
// and "Retry" asks for the address again; a link that downloads says why in browser.log. Nothing
// is saved.
TEST_F(DownloadFilesWindowTest, AnErrorAnswerSentAsAFileShowsTheErrorAndSavesNothing) {
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();
    const auto answer = [&server](const std::string& path, int status, const std::string& headers) {
        server.route(path, [status, headers](const std::string&) {
            return LoopbackServer::Answer{status, headers, "PK not a file of the user's"};
        });
    };
    answer("/missing.zip", 404, "Content-Type: application/zip\r\n");
    answer("/broken.bin", 500,
           "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"broken.bin\"\r\n");
    answer("/forbidden.html", 403, "Content-Type: text/html\r\nContent-Disposition: attachment\r\n");
    answer("/gone.zip", 410, "Content-Type: application/zip\r\n");
    answer("/lost.zip", 404, "Content-Type: application/zip\r\nContent-Disposition: attachment\r\n");
    answer("/framed.zip", 404, "Content-Type: application/zip\r\n");
    answer("/framed.bin", 502, "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n");
    server.route("/moving", [&server](const std::string&) {
        return LoopbackServer::Answer{302, "Location: " + server.url("/broken.bin") + "\r\n", ""};
    });
    server.route("/page.html", 200,
                 std::string("<html><head><title>Errors</title></head><body style='background:#fff8d0'><script>") +
                     FollowScript +
                     "document.addEventListener('keydown', function (e) {"
                     "  if (e.key == 'a') follow('/missing.zip', '_blank');"
                     "  if (e.key == 'b') window.open('/moving');"
                     "  if (e.key == 'c') follow('/forbidden.html', '_blank');"
                     "  if (e.key == 'd') follow('/gone.zip', '', 'gone.zip');"
                     "  if (e.key == 'e') location.href = '/lost.zip';"
                     "  if (e.key == 'f') ['/framed.zip', '/framed.bin'].forEach(function (src) {"
                     "    var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); });"
                     "});</script></body></html>");

    const auto client = openPage(server, "Errors", 0xfff8d0);
    if (HasFatalFailure()) return;

    const struct {
        std::string key, path;
        int status;
    } inNewWindows[] = {{"a", "/missing.zip", 404}, {"b", "/broken.bin", 500}, {"c", "/forbidden.html", 403}};
    for (const auto& each : inNewWindows) {
        x.pressKey(window, each.key);
        const std::string title = "Connection failed (" + std::to_string(each.status) + ")";
        const auto popup = x.waitForWindow(title);
        ASSERT_TRUE(popup) << title << "\n" << browserLog();
        EXPECT_TRUE(vormtest::waitFor([&] {
            return contains(browserLog(),
                            "HTTP Error: " + std::to_string(each.status) + ": " + server.url(each.path) + "\n");
        })) << browserLog();
        x.requestClose(popup->id);  // it covers the page
        ASSERT_TRUE(vormtest::waitFor([&] { return mappedTopLevels() == std::set<Window>{window}; }));
    }

    // Frames of the page: the error page in their place.
    x.pressKey(window, "f");
    for (const std::string& framed : {"404: " + server.url("/framed.zip"), "502: " + server.url("/framed.bin")})
        EXPECT_TRUE(vormtest::waitFor([&] { return contains(browserLog(), "HTTP Error: " + framed + "\n"); }))
            << framed << "\n"
            << browserLog();
    screenshot(x, "error-answers-in-frames");

    // A link that downloads: nothing to show in its place, the reason in the log.
    x.pressKey(window, "d");
    EXPECT_TRUE(vormtest::waitFor([&] {
        return contains(browserLog(), "Download failed: the server answered HTTP 410: " + server.url("/gone.zip"));
    })) << browserLog();

    // The page itself: the error page for its status, "Retry" asks for the same address again.
    x.pressKey(window, "e");
    const auto failed = x.waitForWindow("Connection failed (404)");
    ASSERT_TRUE(failed) << browserLog();
    ASSERT_EQ(failed->id, window);
    ASSERT_TRUE(x.waitForColour(5, 5, 0xf2f4f8));
    EXPECT_TRUE(contains(browserLog(), "HTTP Error: 404: " + server.url("/lost.zip") + "\n")) << browserLog();
    const auto lostAsked = [&server] {
        const auto requests = server.requests();
        return std::count(requests.begin(), requests.end(), "/lost.zip");
    };
    x.pressKey(window, "Return");
    EXPECT_TRUE(vormtest::waitFor([&] { return lostAsked() == 2; })) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] {
        return count(browserLog(), "HTTP Error: 404: " + server.url("/lost.zip") + "\n") == 2;
    })) << browserLog();

    for (const auto& shown : x.windows()) EXPECT_NE(shown.title, "Save File");
    EXPECT_TRUE(entries(downloads).empty());
    EXPECT_EQ(count(browserLog(), "Download failed: "), 1u) << browserLog();
    x.requestClose(window);
    EXPECT_EQ(client->waitForExit(), std::optional<int>(0)) << browserLog();
}

// An answer without content (204, 205, 304), attachment or not, is never offered for saving,
// whatever way the page asks for it: the page stays as it was, a new window opened for it goes,
// a link that downloads says why in browser.log, and nothing is saved.
TEST_F(DownloadFilesWindowTest, AnAnswerWithoutContentIsNeverSaved) {
    LoopbackServer server;
    const fs::path downloads = emptyDownloads();
    const struct {
        std::string name, script;
        bool newWindow;
    } ways[] = {
        {"link", "follow(u, '')", false},
        {"location", "location.href = u", false},
        {"blank", "follow(u, '_blank')", true},
        {"open", "window.open(u)", true},
        {"download", "follow(u, '', 'named.bin')", false},
        {"frame", "var f = document.createElement('iframe'); f.src = u; document.body.appendChild(f)", false},
    };
    const std::pair<std::string, std::string> kinds[] = {
        {"attachment",
         "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"empty.bin\"\r\n"},
        {"zip", "Content-Type: application/zip\r\n"},
        {"page", "Content-Type: text/html\r\n"},
    };
    struct Case {
        std::string url;
        int status;
        bool newWindow, download;
    };
    std::vector<Case> cases;
    std::string list;
    for (const auto& way : ways)
        for (const int status : {204, 205, 304})
            for (const auto& [kind, headers] : kinds) {
                // Every way with an attachment; the page and new windows with every kind.
                if (kind != "attachment" && way.name != "location" && way.name != "blank") continue;
                const std::string path = "/" + std::to_string(status) + "/" + way.name + "-" + kind;
                server.route(path, [status, headers](const std::string&) {
                    return LoopbackServer::Answer{status, headers, ""};
                });
                cases.push_back({server.url(path), status, way.newWindow, way.name == "download"});
                list += "function () { var u = '" + path + "'; " + way.script + "; },";
            }
    server.route("/marker.bin", [](const std::string&) { return attachment("marker.bin", "marker"); });
    server.route(
        "/page.html", 200,
        std::string("<html><head><title>Empty answers</title></head><body style='background:#e8f8e8'><script>") +
            FollowScript + "var cases = [" + list +
            "], next = 0;"
            "document.addEventListener('keydown', function (e) {"
            "  if (e.key == 'n') cases[next++]();"
            "  if (e.key == 'm') location.href = '/marker.bin'; });</script></body></html>");

    const auto client = openPage(server, "Empty answers", 0xe8f8e8);
    if (HasFatalFailure()) return;
    const auto page = x.window(window);
    ASSERT_TRUE(page);
    const std::set<Window> alone{window};
    size_t newWindows = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.url);
        x.pressKey(window, "n");
        // The load has ended: refused (the page's or a frame's), the new window gone, or the
        // download with its reason.
        const std::string ended = each.download ? "Download failed: the server answered HTTP " +
                                                      std::to_string(each.status) + ": " + each.url + "\n"
                                                : ": " + each.url + "\n";
        newWindows += each.newWindow;
        ASSERT_TRUE(vormtest::waitFor([&] {
            return each.newWindow ? count(browserLog(), "popup will be closed") == newWindows
                                  : contains(browserLog(), ended);
        })) << browserLog();
        if (each.newWindow) {
            EXPECT_TRUE(vormtest::waitFor([&] { return mappedTopLevels() == alone; })) << "a new window stays";
        }
        const auto now = x.window(window);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->title, "Empty answers");
        EXPECT_TRUE(x.waitForColour(page->x + page->width / 2, page->y + page->height / 2, 0xe8f8e8));
    }
    // The first save dialog is the one of a file with content.
    saveWithDialog("m");
    EXPECT_TRUE(vormtest::waitFor([&] { return contentOf(downloads / "marker.bin") == "marker"; })) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] { return count(browserLog(), "Download complete: ") == 1; })) << browserLog();
    EXPECT_EQ(entries(downloads), std::set<std::string>{"marker.bin"});
    EXPECT_EQ(mappedTopLevels(), alone);
    EXPECT_EQ(count(browserLog(), "Download failed: "), 3u) << browserLog();
    x.requestClose(window);
    EXPECT_EQ(client->waitForExit(), std::optional<int>(0)) << browserLog();
}

}  // namespace

// Downloads and installers of the built program under Xvfb: the save dialog answered through XTest,
// signed and refused installers from a loopback server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "NativeClient/browser/Installers.h"
#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "NativeClient/tests/RegistryText.h"
#include "platform/codesign/InstallerSignature.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::WindowInfo;
using vormtest::XProbe;

namespace {

namespace fs = std::filesystem;
using namespace vorm::platform::codesign;

// Signs the SHA-512 digest of content, not the content itself. The digest is taken through a file
// descriptor, so the content first goes to the scratch path. The test passes the same path for
// each signed file, so a call must replace what the one before it left there.
std::string signatureOf(const SecretKey& key, const std::string& content, const fs::path& scratch) {
    vormtest::writeFile(scratch, content);
    const int fd = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
    const Digest digest = sha512(fd);
    ::close(fd);
    return sign(key, digest);
}

// The three parts are status, header lines and body; each header line ends with CRLF. The name
// goes between quotes unescaped, so it must hold no quote of its own.
LoopbackServer::Answer attachment(const std::string& name, const std::string& content) {
    return {200,
            "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n",
            content};
}

// Counts the failure messages in the browser log so far. The log keeps growing while the client
// runs, so callers compare with a count taken before the step they test.
size_t failures() {
    const std::string log = browserLog();
    size_t count = 0;
    for (size_t at = log.find("Installation process failed"); at != std::string::npos;
         at = log.find("Installation process failed", at + 1))
        ++count;
    return count;
}

// The temp folder of the test (TMPDIR, TEMP, TMP) gets a blank in its name while it runs.
class BlankTempFolder {
public:
    // Must run before the client is started, because the child takes its environment from this
    // process.
    BlankTempFolder() {
        fs::create_directory(dir_ / "temp with blank");
        for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
            // The value is copied into a std::string before setenv runs, since setenv may
            // invalidate the pointer that getenv returned.
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            setenv(name, (dir_ / "temp with blank").c_str(), 1);
        }
    }
    // Puts the old values back before dir_ is destroyed, as members go after the destructor body;
    // a variable that was not set is removed again rather than left empty.
    ~BlankTempFolder() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    vormtest::TempDir dir_;
    // Each variable with its earlier value; nullopt stands for a variable that was not set, which
    // differs from one set to an empty text.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DownloadWindowTest, SaveDialogForFilesSignedInstallersStartOthersAreRefused) {
    // Declared first, so it is destroyed last: the folder and the variables outlive the client and
    // the server.
    BlankTempFolder temp;
    vormtest::TempDir scratch;
    XProbe x;
    LoopbackServer server;
    // Both keys make well-formed signatures, but only the publisher's public half is entered in
    // the registry below. A refusal of the stranger's files therefore depends on who signed, not
    // on the form of the signature.
    const SecretKey publisher = generateKey(), stranger = generateKey();
    const PublicKey pub = publicKeyOf(publisher);
    writeRegistry(true, std::string("[") + InstallerSignersKey + "]\n\"" + InstallerSignersValue +
                            "\"=" + registryMultiString({"Harlund:" + toHex(pub.data(), pub.size())}) + "\n");

    const fs::path marker = scratch / "installer ran";
    // The script writes its own path into the marker, so the marker shows both that an installer
    // ran and from where it was started.
    const std::string installer = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
    // A portal that answers every address with its page, in the place of a signature.
    const auto portalPage = [](size_t size) {
        // One paragraph and the closing tags are 14 characters each, so the page ends up between
        // size and size + 13 long: 4000 gives 4009 characters and 300 gives 313. That puts one
        // page above the 1024-byte limit checked below and the other under it. The subtraction is
        // unsigned, so size must be at least 14.
        std::string page = "<!DOCTYPE html><html><head><title>Portal</title></head><body>";
        while (page.size() < size - 14) page += "<p>Sign in</p>";
        return page + "</body></html>";
    };
    // Each row ties a key of the page to one file. A null signer with an empty page means that no
    // ".sig" route is set up for that file.
    const struct {
        std::string key, name, content;
        const SecretKey* signer;
        std::string signedContent;  // what the signature covers, when not the content
        std::string page;           // served as an HTML page in the place of the signature
        std::string plainType;      // served as this type and not as an attachment, when set
    } files[] = {
        {"a", "Stranger.EXE", installer, &stranger, "", "", ""},
        {"b", "Missing.EXE", installer, nullptr, "", "", ""},
        {"c", "Package.msi", installer, &publisher, "", "", ""},
        {"d", "Altered.EXE", installer, &publisher, installer + "# changed\n", "", ""},
        {"f", "Portal.EXE", installer, nullptr, "", portalPage(4000), ""},
        {"g", "Short.EXE", installer, nullptr, "", portalPage(300), ""},
        {"e", "Setup.EXE", installer, &publisher, "", "", ""},
        {"z", "data.zip", "PK zip bytes", nullptr, "", "", ""},
        {"r", "README", "read me", nullptr, "", "", ""},
        // Types the page cannot show, without "attachment": downloads all the same.
        {"p", "plain.zip", "PK plain zip", nullptr, "", "", "application/zip"},
        {"o", "octets.bin", "plain octets", nullptr, "", "", "application/octet-stream"},
        {"m", "Plain.EXE", installer, &stranger, "", "", "application/x-msdownload"},
        {"n", "Bare.EXE", installer, nullptr, "", "", "application/octet-stream"},
    };
    std::string keys;
    for (const auto& f : files) {
        // The handler holds a copy of the row: the server is declared before the table and so
        // outlives it, and a reference would dangle.
        server.route("/" + f.name, [f](const std::string&) {
            return f.plainType.empty()
                       ? attachment(f.name, f.content)
                       : LoopbackServer::Answer{200, "Content-Type: " + f.plainType + "\r\n", f.content};
        });
        // For Altered.EXE the signature covers the content plus "# changed", so it is a true
        // signature by the publisher over other bytes than those served.
        if (f.signer) {
            const std::string sig =
                signatureOf(*f.signer, f.signedContent.empty() ? f.content : f.signedContent, scratch / "copy");
            server.route("/" + f.name + ".sig", [sig](const std::string&) { return attachment("x.sig", sig); });
        }
        if (!f.page.empty())
            server.route("/" + f.name + ".sig", [f](const std::string&) {
                return LoopbackServer::Answer{200, "Content-Type: text/html; charset=utf-8\r\n", f.page};
            });
        keys += "'" + f.key + "':'/" + f.name + "',";
    }
    server.route("/page.html", 200,
                 "<html><head><title>Downloads</title></head><body style='background:#fff0e0'>"
                 "<h1>Downloads</h1><script>var files = {" +
                     keys +
                     "};"
                     "document.addEventListener('keydown', function (e) {"
                     "  if (files[e.key]) location.href = files[e.key]; });</script></body></html>");

    // The save dialog keeps its settings in memory, not in a settings service the test lacks.
    ClientProcess client({"--url=" + server.url("/page.html"), "--windowsize=640,480", "--windowpos=0,0"},
                         {{"GSETTINGS_BACKEND", "memory"}});
    const auto window = x.waitForWindow("Downloads");
    ASSERT_TRUE(window) << browserLog();
    // Waits for the page's background, so that keys are not sent to a window that has not painted
    // yet.
    ASSERT_TRUE(x.waitForColour(window->x + 300, window->y + 300, 0xfff0e0));

    const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
    const std::map<std::string, std::string> saved{
        {"data.zip", "z"}, {"README", "r"}, {"plain.zip", "p"}, {"octets.bin", "o"}};
    for (const char* name : {"data.zip", "README", "plain.zip", "octets.bin"}) {
        x.pressKey(window->id, saved.at(name));
        const auto dialog = x.waitForWindow("Save File");
        ASSERT_TRUE(dialog) << browserLog();
        if (std::string(name) == "data.zip") {
            EXPECT_TRUE(x.waitForColour(dialog->x + 3, dialog->y + dialog->height - 3, 0xf6f5f4));  // painted
            screenshot(x, "save-dialog");
        }
        // Return accepts the name and folder the dialog offers. The wait asks for a size above
        // zero because the file may exist before its bytes are written.
        x.pressKey(dialog->id, "Return");
        EXPECT_TRUE(vormtest::waitFor([&] {
            return fs::exists(downloads / name) && fs::file_size(downloads / name) > 0;
        })) << name;
    }
    EXPECT_EQ(vormtest::readFile(downloads / "data.zip"), "PK zip bytes");
    EXPECT_EQ(vormtest::readFile(downloads / "README"), "read me");
    EXPECT_EQ(vormtest::readFile(downloads / "plain.zip"), "PK plain zip");
    EXPECT_EQ(vormtest::readFile(downloads / "octets.bin"), "plain octets");

    // The count must rise by exactly one per key, so a second message for the same file fails as
    // well. Package.msi (c) is among them although the publisher signed it.
    for (const char* key : {"a", "b", "c", "d", "f", "g", "m", "n"}) {
        const size_t before = failures();
        x.pressKey(window->id, key);
        EXPECT_TRUE(vormtest::waitFor([&] { return failures() == before + 1; })) << key << "\n" << browserLog();
    }
    // A page in the place of a signature is named for what it is, whatever its size.
    const std::string log = browserLog();
    const fs::path installers = fs::path(std::getenv("TMPDIR")) / "Harlund/Vorm/NativeClient/Installers";
    EXPECT_TRUE(contains(log, "Installer refused: the signature file " + (installers / "Portal.EXE.sig").string() +
                                  " is not a signature: it holds more than 1024 bytes"))
        << log;
    EXPECT_TRUE(contains(log, "Installer refused: the signature file " + (installers / "Short.EXE.sig").string() +
                                  " is not a signature: it holds no 128 hex digits"))
        << log;
    // Holds even for Missing.EXE and Bare.EXE, which have no ".sig" route.
    EXPECT_FALSE(contains(log, "no signature file")) << log;
    EXPECT_TRUE(client.running());
    // The refused installers would write the same marker as Setup.EXE, so this has to be checked
    // before that one is started.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(x.window(window->id));

    // Comes last because starting an accepted installer ends the client, with exit code 0.
    x.pressKey(window->id, "e");
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    // The shell creates the marker when it opens the redirection, before echo writes, so existence
    // alone would not be enough.
    ASSERT_TRUE(vormtest::waitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    const std::string started = vormtest::readFile(marker);
    EXPECT_TRUE(contains(started, "temp with blank/Harlund/Vorm/NativeClient/Installers/Setup.EXE")) << started;
    EXPECT_TRUE(x.windows().empty());
    EXPECT_FALSE(fs::exists(downloads / "Setup.EXE"));
}

}  // namespace

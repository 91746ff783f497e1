// The browser client's context menu, authentication, certificate choice, downloads and
// installers, on fakes of the layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "NativeClient/browser/CertificatePolicy.h"
#include "NativeClient/browser/Installers.h"
#include "NativeClient/browser/NativeClient.h"
#include "NativeClient/tests/Fakes.h"
#include "NativeClient/tests/RegistryText.h"
#include "outside/Skarn/CLog.h"
#include "platform/cef/CefTask.h"
#include "platform/codesign/InstallerSignature.h"
#include "testsupport/TestEnv.h"

using namespace nctest;

namespace {

namespace fs = std::filesystem;

// An argv starts with the program name, so it is put before the switches; without it the first
// switch would be taken for the program. An empty list still installs a command line, one without
// switches.
void setSwitches(std::vector<const char*> switches) {
    switches.insert(switches.begin(), "VormNativeClient");
    auto commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(static_cast<int>(switches.size()), switches.data());
    CefCommandLine::SetGlobalCommandLine(commandLine);
}

const std::string GateKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n\"Settings\"=\"vorm-developer-test\"\n";

// The header line is added here, so body holds only key sections with their values.
void writeRegistry(const std::string& body) {
    vormtest::writeFile(std::getenv("VORM_REGISTRY"), "Windows Registry Editor Version 5.00\n\n" + body);
}

// Each answer is kept as "user:password", so one comparison of the list checks how many answers
// came and what they held. An empty list means that no credentials were given.
class FakeAuthCallback : public CefAuthCallback {
public:
    void Continue(const CefString& u, const CefString& p) override { answers.push_back(u + ":" + p); }
    void Cancel() override { ++cancels; }
    std::vector<std::string> answers;
    int cancels = 0;
    IMPLEMENT_REFCOUNTING(FakeAuthCallback);
};

// The subject is the same for every instance, so a test can tell two certificates apart only by
// issuer or by address.
class FakeCertificate : public CefX509Certificate {
public:
    explicit FakeCertificate(std::string issuer) : issuer_(std::move(issuer)) {}
    CefRefPtr<CefX509CertPrincipal> GetSubject() override { return CefX509CertPrincipal::Create("user", "CN=user"); }
    CefRefPtr<CefX509CertPrincipal> GetIssuer() override {
        return CefX509CertPrincipal::Create(issuer_, "CN=" + issuer_);
    }

private:
    std::string issuer_;
    IMPLEMENT_REFCOUNTING(FakeCertificate);
};

// Keeps bare pointers to compare identity, so the test must hold the certificates itself. A null
// entry means the client answered with no certificate, while an empty list means it did not
// answer.
class FakeSelect : public CefSelectClientCertificateCallback {
public:
    void Select(CefRefPtr<CefX509Certificate> c) override { selected.push_back(c.get()); }
    std::vector<CefX509Certificate*> selected;
    IMPLEMENT_REFCOUNTING(FakeSelect);
};

// A download whose progress the test sets by hand through state: 0 in progress, 1 complete, 2
// cancelled, 3 interrupted. The suggested name is empty here because begin() hands the name to the
// client as an argument.
class FakeDownload : public CefDownloadItem {
public:
    FakeDownload(uint32_t id, std::string url) : id_(id), url_(std::move(url)) {}
    uint32_t GetId() override { return id_; }
    CefString GetURL() override { return url_; }
    CefString GetSuggestedFileName() override { return ""; }
    CefString GetFullPath() override { return path; }
    bool IsInProgress() override { return state == 0; }
    bool IsComplete() override { return state == 1; }
    bool IsCanceled() override { return state == 2; }
    bool IsInterrupted() override { return state == 3; }
    std::string path;
    int state = 0;

private:
    uint32_t id_;
    std::string url_;
    IMPLEMENT_REFCOUNTING(FakeDownload);
};

// The counter separates a download that was never given a destination (calls 0) from one that was;
// path and showDialog alone would look the same for a refusal and for an empty answer.
class FakeDestination : public CefBeforeDownloadCallback {
public:
    void Continue(const CefString& p, bool dialog) override {
        path = p;
        showDialog = dialog;
        ++calls;
    }
    std::string path;
    bool showDialog = false;
    int calls = 0;
    IMPLEMENT_REFCOUNTING(FakeDestination);
};

// The tests call the client's handlers directly, in the order a browser would: created, before
// download, download updated. What the client does in return is read from the fake browser main,
// from the callbacks and from the log file.
class BrowserHandlersTest : public ::testing::Test {
protected:
    // The test's thread is declared the UI thread and the log is opened before OnAfterCreated, so
    // the client's handlers find both in place from the first call. A log that cannot be opened
    // ends the test, as many checks read it.
    void SetUp() override {
        CefSetMainThread(TID_UI);
        setSwitches({});
        logFile = dir / "browser.log";
        ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, logFile, Vorm::CLog::OpenMode::Replace));
        Vorm::CLog::ReportingLevel(Vorm::logAPP, Vorm::logTRACE);
        client->OnAfterCreated(main);
    }
    // The log pipe and the global command line belong to the process, not to the fixture, so both
    // are reset here; otherwise the next test would inherit the switches and a log file in a
    // directory that is gone.
    void TearDown() override {
        Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, "");
        CefCommandLine::SetGlobalCommandLine(nullptr);
    }
    std::string log() { return vormtest::readFile(logFile); }

    // The destination the client gives a new download.
    CefRefPtr<FakeDestination> begin(CefRefPtr<FakeDownload> item, const std::string& suggested) {
        CefRefPtr<FakeDestination> destination(new FakeDestination);
        client->OnBeforeDownload(main, item, suggested, destination);
        // The item takes over the path the client chose, as a real download would report it. If
        // the client refuses the download, Continue is not called and the path stays empty.
        item->path = destination->path;
        return destination;
    }
    // Reports the end of a download, by default as complete. The callback is null, so this suits
    // only states in which nothing is left to cancel; a download in progress needs a direct call
    // with a callback.
    void finish(CefRefPtr<FakeDownload> item, int state = 1) {
        item->state = state;
        client->OnDownloadUpdated(main, item, nullptr);
    }

    // A publisher the client trusts.
    static vorm::platform::codesign::SecretKey trustedPublisher() {
        using namespace vorm::platform::codesign;
        // A fresh key pair for each call: the public half goes into the registry as "name:hex", an
        // entry of the signers' multi-string value, and the private half is returned so that the
        // test can sign with it.
        const SecretKey publisher = generateKey();
        const PublicKey pub = publicKeyOf(publisher);
        writeRegistry(std::string("[") + InstallerSignersKey + "]\n\"" + InstallerSignersValue +
                      "\"=" + registryMultiString({"Harlund:" + toHex(pub.data(), pub.size())}) + "\n");
        return publisher;
    }

    // Two downloads of the installer at url (ids 1 and 2) complete with content, and each asks
    // for its signature.
    struct TwoInstallers {
        CefRefPtr<FakeDestination> first;
        uint32_t firstSignatureId;
        CefRefPtr<FakeDestination> second;
        uint32_t secondSignatureId;
    };
    // The first installer is still waiting for its signature when the second begins, although both
    // have the same address and name. This is the state in which the client has to keep their
    // files apart.
    TwoInstallers twoInstallersAwaitSignatures(const std::string& url, const std::string& content) {
        TwoInstallers made;
        CefRefPtr<FakeDownload> first(new FakeDownload(1, url)), second(new FakeDownload(2, url));
        made.first = begin(first, "Setup.EXE");
        vormtest::writeFile(made.first->path, content);
        // The id is read before finish(), because the client asks for the signature inside that
        // call and the request takes this id. Read afterwards, it would no longer be the id of
        // this signature.
        made.firstSignatureId = main->nextDownloadId;
        finish(first);
        made.second = begin(second, "Setup.EXE");
        vormtest::writeFile(made.second->path, content);
        made.secondSignatureId = main->nextDownloadId;
        finish(second);
        return made;
    }

    // Declared before client and main, so it is destroyed after them and the directory outlives
    // both.
    vormtest::TempDir dir;
    std::string logFile;
    CefRefPtr<NativeClient> client{new NativeClient};
    CefRefPtr<FakeBrowser> main{new FakeBrowser(1, false)};
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(BrowserHandlersTest, ContextMenuIsEmptyUnlessDebuggingThenHasTheThreeDeveloperItems) {
    auto model = CefMenuModel::Create();
    // The engine's own item is there to show that the client empties the model: it must be gone
    // without the switch, and must not stand before the three developer items with it.
    model->AddItem(1, "engine item");
    auto params = CefContextMenuParams::Create(40, 50);
    client->OnBeforeContextMenu(main, main->frame, params, model);
    EXPECT_EQ(model->GetCount(), 0u);

    // The same client now offers the items, so the switch is read when the menu opens and not once
    // at creation.
    setSwitches({"--enable-debugging"});
    model->AddItem(1, "engine item");
    client->OnBeforeContextMenu(main, main->frame, params, model);
    const auto items = model->Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].commandId, 26500);
    EXPECT_EQ(items[0].label, "&Show DevTools");
    EXPECT_EQ(items[1].commandId, 26502);
    EXPECT_EQ(items[1].label, "&Inspect Element");
    EXPECT_EQ(items[2].commandId, 26501);
    EXPECT_EQ(items[2].label, "&Close DevTools");
}

// The commands are the ids the menu test finds in the model. False for 26503 leaves a command the
// client does not know to the engine.
TEST_F(BrowserHandlersTest, MenuCommandsOpenAndCloseTheDevToolsWindow) {
    auto params = CefContextMenuParams::Create(40, 50);
    EXPECT_TRUE(client->OnContextMenuCommand(main, main->frame, params, 26500, 0));
    EXPECT_TRUE(client->OnContextMenuCommand(main, main->frame, params, 26502, 0));
    EXPECT_TRUE(client->OnContextMenuCommand(main, main->frame, params, 26501, 0));
    EXPECT_FALSE(client->OnContextMenuCommand(main, main->frame, params, 26503, 0));
    // Only Show and Inspect open a window; the close command and the unknown one add no entry.
    ASSERT_EQ(main->devTools.size(), 2u);
    for (const auto& call : main->devTools) {
        EXPECT_EQ(call.info.window_name, "DevTools");
        EXPECT_EQ(call.info.style, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE);
        EXPECT_EQ(call.info.x, CW_USEDEFAULT);
        EXPECT_EQ(call.info.width, CW_USEDEFAULT);
        EXPECT_EQ(call.info.parent_window, &main->window);
        EXPECT_EQ(call.client.get(), static_cast<CefClient*>(client.get()));
    }
    // The two calls differ in the point alone: Show passes an empty one, Inspect the menu's
    // position (40, 50), which selects the element under the click.
    EXPECT_TRUE(main->devTools[0].point.IsEmpty());
    EXPECT_EQ(main->devTools[1].point.x, 40);
    EXPECT_EQ(main->devTools[1].point.y, 50);
    EXPECT_EQ(main->devToolsCloses, 1);
}

// The rows run in order on one client, which remembers where it has answered. The second row
// repeats host and realm, so it counts as a rejection; realm "two" is new and is answered. The
// last three rows use new realms too, so only the missing or empty switch can explain their
// refusal.
TEST_F(BrowserHandlersTest, CredentialsOnlyForTheStartHostAndTheProxyAndNeverAfterARejection) {
    writeRegistry(GateKey);
    const struct {
        const char* what;
        std::vector<const char*> switches;
        bool proxy;
        std::string host;
        std::string realm;
        bool answered;
    } cases[] = {
        {"start host", {"--username=fritz", "--password=ge heim"}, false, "127.0.0.1", "one", true},
        {"start host again: rejected", {"--username=fritz", "--password=ge heim"}, false, "127.0.0.1", "one", false},
        {"another realm", {"--username=fritz", "--password=ge heim"}, false, "127.0.0.1", "two", true},
        {"another host", {"--username=fritz", "--password=ge heim"}, false, "localhost", "one", false},
        {"the proxy", {"--username=fritz", "--password=ge heim"}, true, "proxy.example", "p", true},
        {"no password", {"--username=fritz"}, false, "127.0.0.1", "three", false},
        {"empty password", {"--username=fritz", "--password="}, false, "127.0.0.1", "four", false},
        {"no user name", {"--password=ge heim"}, false, "127.0.0.1", "five", false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> switches = c.switches;
        // The start host is taken from this switch, so it decides which rows count as the start
        // host.
        switches.push_back("--url=http://127.0.0.1:8123/start.html");
        setSwitches(switches);
        CefRefPtr<FakeAuthCallback> callback(new FakeAuthCallback);
        // The result is true in the refused rows as well, so only the callback shows whether
        // credentials were given.
        EXPECT_TRUE(client->GetAuthCredentials(main, "", c.proxy, c.host, 8123, c.realm, "basic", callback)) << c.what;
        EXPECT_EQ(callback->answers,
                  c.answered ? std::vector<std::string>{"fritz:ge heim"} : std::vector<std::string>{})
            << c.what;
    }
    EXPECT_FALSE(contains(log(), "ge heim"));
}

// Neighbouring rows mostly differ in one point. The host is compared without regard to case, the
// issuer with it. "[*.]example" fits "portal.example" and "example" itself but not "badexample",
// since the wildcard ends at a dot. A pattern without a port fits 443, and one with ":8443" fits
// that port alone. A closing slash is accepted, a path is not.
TEST_F(BrowserHandlersTest, PolicyValuesMatchTheWholePatternAndTheIssuerOfTheFilter) {
    // The filter shared by most rows, without the outer braces: each row puts its pattern before
    // it and adds the closing brace.
    const std::string ca = R"("filter":{"ISSUER":{"CN":"Vorm CA"}})";
    const struct {
        std::string value;
        std::string host;
        int port;
        std::string issuer;
        bool valid;
    } cases[] = {
        {R"({"pattern":"https://portal.example",)" + ca + "}", "portal.example", 443, "Vorm CA", true},
        {R"({"pattern":"https://portal.example",)" + ca + "}", "Portal.Example", 443, "Vorm CA", true},
        {R"({"pattern":"http://portal.example",)" + ca + "}", "portal.example", 443, "Vorm CA", true},
        {R"({"pattern":"https://portal.example",)" + ca + "}", "portal.example", 443, "vorm ca", false},
        {R"({"pattern":"https://portal.example",)" + ca + "}", "portal.example.attacker.net", 443, "Vorm CA", false},
        {R"({"pattern":"https://portal.example",)" + ca + "}", "my-portal.example", 443, "Vorm CA", false},
        {R"({"pattern":"https://portal.example",)" + ca + "}", "portalXexample", 443, "Vorm CA", false},
        {R"({"pattern":"https://[*.]example",)" + ca + "}", "portal.example", 443, "Vorm CA", true},
        {R"({"pattern":"https://[*.]example",)" + ca + "}", "example", 443, "Vorm CA", true},
        {R"({"pattern":"https://[*.]example",)" + ca + "}", "badexample", 443, "Vorm CA", false},
        {R"({"pattern":"https://portal.example:8443",)" + ca + "}", "portal.example", 8443, "Vorm CA", true},
        {R"({"pattern":"https://portal.example:8443",)" + ca + "}", "portal.example", 443, "Vorm CA", false},
        {R"({"pattern":"https://portal.example/",)" + ca + "}", "portal.example", 443, "Vorm CA", true},
        {R"({"pattern":"https://portal.example/path",)" + ca + "}", "portal.example", 443, "Vorm CA", false},
        {R"({"pattern":"portal.example",)" + ca + "}", "portal.example", 443, "Vorm CA", false},
        {R"({"pattern":"https://*portal",)" + ca + "}", "xportal", 443, "Vorm CA", false},
        {R"({"pattern":"https://.*",)" + ca + "}", "portal.example", 443, "Vorm CA", false},
        {R"({"pattern":"https://portal.example","filter":{"SUBJECT":{"CN":"Vorm CA"}}})", "portal.example", 443,
         "Vorm CA", false},
        {R"({"CN":"Vorm CA","pattern":"https://portal.example","filter":{"ISSUER":{"CN":"Other CA"}}})",
         "portal.example", 443, "Vorm CA", false},
        {R"({"pattern":"https://portal.example")", "portal.example", 443, "Vorm CA", false},
        {R"(["https://portal.example"])", "portal.example", 443, "Vorm CA", false},
        {R"({"pattern":7,)" + ca + "}", "portal.example", 443, "Vorm CA", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeClient::IsValidClientCertificate(c.value, c.host, c.port, c.issuer), c.valid)
            << c.value << " " << c.host << ":" << c.port << " " << c.issuer;
    // This line comes from the row whose closing brace is missing. The array and the numeric
    // pattern are valid JSON and fail on their shape instead.
    EXPECT_TRUE(contains(log(), "Policy value skipped: not JSON"));
}

TEST_F(BrowserHandlersTest, TheFirstOfferedCertificateThatAPolicyValueFitsIsSelectedElseNone) {
    // The key is checked as text and then used to write the policy, so the values stand where the
    // client looks for them.
    const std::string key = ClientCertificatePolicyKey(IsWow64());
    EXPECT_EQ(key, "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls");
    // Value 1 has the right issuer but another host, and value 2 is not JSON. The search has to
    // pass both to reach value 3, which fits.
    writeRegistry("[" + key + "]\n" +
                  R"("1"="{\"pattern\":\"https://other.example\",\"filter\":{\"ISSUER\":{\"CN\":\"Vorm CA\"}}}")"
                  "\n" +
                  R"("2"="not json")"
                  "\n" +
                  R"("3"="{\"pattern\":\"https://[*.]portal.example\",\"filter\":{\"ISSUER\":{\"CN\":\"Vorm CA\"}}}")"
                  "\n");
    // The first offered certificate has the wrong issuer and the other two fit equally, so the
    // result shows that the order of the offer decides.
    CefRefPtr<FakeCertificate> other(new FakeCertificate("Other CA")), first(new FakeCertificate("Vorm CA")),
        second(new FakeCertificate("Vorm CA"));
    const CefX509CertificateList offered{other, first, second};

    CefRefPtr<FakeSelect> select(new FakeSelect);
    EXPECT_TRUE(client->OnSelectClientCertificate(main, false, "www.portal.example", 443, offered, select));
    EXPECT_EQ(select->selected, std::vector<CefX509Certificate*>{first.get()});

    // The host goes on after the pattern's last label, so no value fits. The client still has to
    // call Select, with null, or the request would wait for an answer. A new callback keeps the
    // earlier selection out of the comparison.
    select = new FakeSelect;
    EXPECT_TRUE(client->OnSelectClientCertificate(main, false, "portal.example.evil", 443, offered, select));
    EXPECT_EQ(select->selected, std::vector<CefX509Certificate*>{nullptr});
    EXPECT_TRUE(contains(log(), "No policy definition found for certificate selection"));
}

// These are free functions that need no client, registry or log, hence no fixture.
TEST(InstallerTableTest, ExtensionsCommandsAndNames) {
    const struct {
        std::string text, extension;
    } extensions[] = {
        {"Setup.EXE", ".exe"}, {"a.b.MsP", ".msp"}, {"/dir.d/file", ".d/file"}, {"noextension", ""}, {"", ""},
        {"trailing.", "."}};
    // The extension runs from the last dot to the end, in lower case. Path separators are not
    // considered: "/dir.d/file" gives ".d/file", so a caller should pass a bare file name.
    for (const auto& c : extensions) EXPECT_EQ(GetFileExtension(c.text), c.extension) << c.text;
    EXPECT_TRUE(IsInstaller(".exe"));
    EXPECT_TRUE(IsInstaller(".msi"));
    // The comparison is exact, so a name has to go through GetFileExtension first: "Setup.EXE"
    // becomes ".exe", which is accepted, while ".EXE" is not.
    EXPECT_FALSE(IsInstaller(".EXE"));
    EXPECT_FALSE(IsInstaller(".zip"));

    // The path is quoted because it may contain blanks; unquoted, "/tmp/a b/Setup.EXE" would split
    // into two arguments.
    EXPECT_EQ(GetInstallerCommand("/tmp/a b/Setup.EXE", ".exe"), "\"/tmp/a b/Setup.EXE\"");
    EXPECT_EQ(GetInstallerCommand("/t/p.msi", ".msi"), "msiexec.exe /i \"/t/p.msi\"");
    EXPECT_EQ(GetInstallerCommand("/t/p.msp", ".msp"),
              "msiexec.exe /p \"/t/p.msp\" /qb REINSTALL=ALL REINSTALLMODE=dmusc");

    // Separators, quotes, control characters and each ".." become one underscore. "../../.bashrc"
    // has two pairs of dots and two slashes, hence four underscores before ".bashrc"; "...exe"
    // loses its first two dots and becomes "_.exe". A quote has to go because the installer
    // command puts the path in quotes.
    const struct {
        std::string suggested, clean;
    } names[] = {{"Setup.EXE", "Setup.EXE"},
                 {"../../.bashrc", "____.bashrc"},
                 {"a/b\\c.exe", "a_b_c.exe"},
                 {"x\"y.exe", "x_y.exe"},
                 {"..", "_"},
                 {"", "download"},
                 {"tab\there.zip", "tab_here.zip"},
                 {"...exe", "_.exe"}};
    for (const auto& c : names) EXPECT_EQ(CleanDownloadName(c.suggested), c.clean) << c.suggested;
}

// One name has an extension that is no installer's and the other has none; both must take the
// ordinary way, with a dialog and without a request for a signature.
TEST_F(BrowserHandlersTest, OtherDownloadsGoToTheSaveDialogProposingDownloads) {
    for (const char* name : {"data.zip", "README"}) {
        CefRefPtr<FakeDownload> item(new FakeDownload(7, "http://127.0.0.1/x"));
        auto destination = begin(item, name);
        EXPECT_EQ(destination->path, (fs::path(std::getenv("HOME")) / "Downloads" / name).string());
        EXPECT_TRUE(destination->showDialog);
        finish(item);
        EXPECT_TRUE(main->downloads.empty());
    }
    EXPECT_TRUE(fs::is_directory(fs::path(std::getenv("HOME")) / "Downloads"));
}

TEST_F(BrowserHandlersTest, ASignedInstallerStartsAndClosesEveryWindowAnythingElseIsRefused) {
    using namespace vorm::platform::codesign;
    // Only the publisher's public key is entered in the registry; the stranger's signature is well
    // formed but belongs to no listed signer.
    const SecretKey publisher = generateKey(), stranger = generateKey();
    const PublicKey pub = publicKeyOf(publisher);
    writeRegistry(std::string("[") + InstallerSignersKey + "]\n\"" + InstallerSignersValue +
                  "\"=" + registryMultiString({"Harlund:" + toHex(pub.data(), pub.size())}) + "\n");

    // Downloads the installer and its signature through the client; signWith none: no signature.
    uint32_t nextId = 1;
    // Plays the whole exchange: the installer gets its destination and completes, the client asks
    // for the address with ".sig" added, the signature is placed beside the installer, and its
    // completion triggers the check. Returns the installer's path.
    auto install = [&](const std::string& name, const std::string& content, const SecretKey* signWith,
                       bool alterAfterSigning = false) {
        const std::string url = "http://127.0.0.1/" + name;
        CefRefPtr<FakeDownload> installer(new FakeDownload(nextId++, url));
        auto destination = begin(installer, name);
        EXPECT_FALSE(destination->showDialog);
        vormtest::writeFile(destination->path, content);
        // Requests of earlier installs are dropped, so the comparison below sees only the one this
        // installer causes.
        main->downloads.clear();
        const uint32_t signatureId = main->nextDownloadId;
        finish(installer);
        EXPECT_EQ(main->downloads, std::vector<std::string>{url + ".sig"});
        CefRefPtr<FakeDownload> signature(new FakeDownload(signatureId, url + ".sig"));
        auto sigDestination = begin(signature, name + ".sig");
        EXPECT_EQ(sigDestination->path, destination->path + ".sig");
        EXPECT_FALSE(sigDestination->showDialog);
        // An interrupted signature download has to count as a refusal, not leave the installer
        // waiting or start it unchecked.
        if (!signWith) {
            finish(signature, 3);  // 404
            return destination->path;
        }
        Digest digest{};
        {
            // The digest is taken from a copy with the content as signed, so a later change to the
            // downloaded file cannot alter what the signature covers.
            vormtest::writeFile(dir / "copy", content);
            const int fd = ::open((dir / "copy").c_str(), O_RDONLY | O_CLOEXEC);
            digest = sha512(fd);
            ::close(fd);
        }
        vormtest::writeFile(sigDestination->path, sign(*signWith, digest));
        // One more newline leaves the script runnable but changes its digest, so only the
        // signature check can stop it.
        if (alterAfterSigning) vormtest::writeFile(destination->path, content + "\n");
        finish(signature);
        return destination->path;
    };

    // The script's only effect is to create this file, so its absence after the refused rows shows
    // that none of them ran.
    const fs::path marker = dir / "ran";
    const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    const struct {
        const char* what;
        std::string name;
        const SecretKey* signer;
        bool altered;
    } refused[] = {{"unsigned", "Setup.EXE", nullptr, false},
                   {"signed by a stranger", "Setup.EXE", &stranger, false},
                   {"altered after signing", "Setup.EXE", &publisher, true},
                   {"a package", "Package.msi", &publisher, false}};
    for (const auto& c : refused) {
        // Each refusal logs the same message, so only the text added since this point is searched;
        // otherwise the first row's message would satisfy the later rows.
        const std::string before = log();
        const std::string path = install(c.name, script, c.signer, c.altered);
        EXPECT_TRUE(contains(log().substr(before.size()), "Installation process failed")) << c.what;
        // A refused file must not be left executable, so the owner's execute bit has to be clear.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << c.what;
        EXPECT_TRUE(main->closes.empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists(marker));

    // Name and content are those of the refused rows; only the valid signature differs. It also
    // shows that earlier refusals do not block a later installer.
    const std::string path = install("Setup.EXE", script, &publisher);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(InstallerFolder()).parent_path());
    // The folder must be open to its owner alone, so that another account cannot swap the file
    // between the check and the start.
    EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The installer runs as its own process, so its marker may appear after finish() has returned.
    EXPECT_TRUE(vormtest::waitFor([&] { return fs::exists(marker); })) << log();
    EXPECT_EQ(main->closes, std::vector<bool>{false});
    EXPECT_TRUE(client->ExitAllowed());
}

// Two clicks of one installer link: each download has its own file and its own signature, matched
// by the download and not by the address; a later download of the name never takes the file of one
// that waits for its signature; once one installer has started, the others are refused.
TEST_F(BrowserHandlersTest, InstallersOfOneLinkKeepTheirOwnFilesAndOnlyOneStarts) {
    using namespace vorm::platform::codesign;
    const SecretKey publisher = trustedPublisher();
    const fs::path marker = dir / "ran";
    // The script appends its own path, so the marker tells which installer ran and how often.
    const std::string script = "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\n";
    Digest digest{};
    {
        // Both downloads have the same content, so one digest serves for both signatures. Neither
        // can fail on its signature, which leaves the earlier start as the only reason to refuse
        // one.
        vormtest::writeFile(dir / "copy", script);
        const int fd = ::open((dir / "copy").c_str(), O_RDONLY | O_CLOEXEC);
        digest = sha512(fd);
        ::close(fd);
    }
    const std::string url = "http://127.0.0.1/Setup.EXE";

    // Both complete, each asks for its signature.
    const auto [firstDestination, firstSignatureId, secondDestination, secondSignatureId] =
        twoInstallersAwaitSignatures(url, script);
    EXPECT_NE(secondDestination->path, firstDestination->path);  // the first waits for its signature
    // Both requests go to the same address, so only the download ids can tell which signature
    // belongs to which installer.
    EXPECT_EQ(main->downloads, (std::vector<std::string>{url + ".sig", url + ".sig"}));

    // The second's signature arrives first: the second starts, the first is refused.
    CefRefPtr<FakeDownload> secondSignature(new FakeDownload(secondSignatureId, url + ".sig"));
    CefRefPtr<FakeDownload> firstSignature(new FakeDownload(firstSignatureId, url + ".sig"));
    // The signatures begin in the reverse order of their installers: matching by order or by
    // address would put this one beside the wrong file.
    auto secondSigDestination = begin(secondSignature, "Setup.EXE.sig");
    EXPECT_EQ(secondSigDestination->path, secondDestination->path + ".sig");
    auto firstSigDestination = begin(firstSignature, "Setup.EXE.sig");
    EXPECT_EQ(firstSigDestination->path, firstDestination->path + ".sig");
    vormtest::writeFile(secondSigDestination->path, sign(publisher, digest));
    vormtest::writeFile(firstSigDestination->path, sign(publisher, digest));
    finish(secondSignature);
    // The shell creates the marker before echo writes to it, so the wait is for content and not
    // just for the file.
    EXPECT_TRUE(vormtest::waitFor([&] { return fs::exists(marker) && !vormtest::readFile(marker).empty(); }));
    EXPECT_EQ(main->closes, std::vector<bool>{false});
    finish(firstSignature);
    EXPECT_TRUE(contains(log(), "Installer refused: another installer has been started")) << log();
    // Exactly one line with the second installer's path: it ran once and the first did not run.
    EXPECT_EQ(vormtest::readFile(marker), secondDestination->path + "\n");
    EXPECT_FALSE(contains(log(), "does not verify")) << log();

    // A third click after the start is refused at once.
    CefRefPtr<FakeDownload> third(new FakeDownload(9, url));
    auto thirdDestination = begin(third, "Setup.EXE");
    // Without a call to Continue the download gets neither a path nor a dialog.
    EXPECT_EQ(thirdDestination->calls, 0);
    EXPECT_TRUE(contains(log(), "another installer has already been started")) << log();
    EXPECT_EQ(main->closes, std::vector<bool>{false});
}

class FakeCancel : public CefDownloadItemCallback {
public:
    void Cancel() override { ++cancels; }
    int cancels = 0;
    IMPLEMENT_REFCOUNTING(FakeCancel);
};

TEST_F(BrowserHandlersTest, DownloadsOfRefusedInstallersThatReportLateAreCancelledWithoutADialog) {
    using namespace vorm::platform::codesign;
    const SecretKey publisher = trustedPublisher();
    const fs::path marker = dir / "ran";
    const std::string script = "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\n";
    const std::string url = "http://127.0.0.1/Setup.EXE";

    // Two installers complete and ask for their signatures; the first signature's answer is slow.
    const auto [firstDestination, firstSignatureId, secondDestination, secondSignatureId] =
        twoInstallersAwaitSignatures(url, script);
    // A third click whose download has its destination but has not reported yet.
    CefRefPtr<FakeDownload> third(new FakeDownload(7, url));
    // No installer has started yet, so this one still gets its destination. That sets it apart
    // from a click after the start, which gets none.
    auto thirdDestination = begin(third, "Setup.EXE");
    EXPECT_EQ(thirdDestination->calls, 1);

    CefRefPtr<FakeDownload> secondSignature(new FakeDownload(secondSignatureId, url + ".sig"));
    auto secondSigDestination = begin(secondSignature, "Setup.EXE.sig");
    const int fd = ::open(secondDestination->path.c_str(), O_RDONLY | O_CLOEXEC);
    vormtest::writeFile(secondSigDestination->path, sign(publisher, sha512(fd)));
    ::close(fd);
    finish(secondSignature);
    EXPECT_TRUE(vormtest::waitFor([&] { return fs::exists(marker) && !vormtest::readFile(marker).empty(); }));
    // The start already reports the refusal of what was waiting. This copy is the baseline: the
    // late reports below must not add to the number of refusals in it.
    const std::string logAtStart = log();
    EXPECT_TRUE(contains(logAtStart, "Installer refused: another installer has been started")) << logAtStart;

    // The first signature's destination is asked only now: no path, no save dialog, and once it
    // has ended it says nothing more.
    CefRefPtr<FakeDownload> firstSignature(new FakeDownload(firstSignatureId, url + ".sig"));
    auto lateDestination = begin(firstSignature, "Setup.EXE.sig");
    EXPECT_EQ(lateDestination->calls, 0);
    EXPECT_FALSE(lateDestination->showDialog);
    // State 2 ends the download as cancelled; the refusal of its installer has been logged, so a
    // second message would report the same thing twice.
    finish(firstSignature, 2);
    // Counts the occurrences, as the mere presence of the text would not show a repeated message.
    const auto refusals = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("Installer refused"); at != std::string::npos;
             at = text.find("Installer refused", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(refusals(log()), refusals(logAtStart)) << log();

    // The third reports in progress only now: it is cancelled then, and ends without a word.
    CefRefPtr<FakeCancel> cancel(new FakeCancel);
    // A download can be cancelled only through the callback that comes with an update, so the
    // client has to remember the refusal until this item, still in state 0, reports.
    client->OnDownloadUpdated(main, third, cancel);
    EXPECT_EQ(cancel->cancels, 1);
    finish(third, 2);
    EXPECT_EQ(refusals(log()), refusals(logAtStart)) << log();
    // There is still just the one close from the start; the late downloads must not close the
    // window again.
    EXPECT_EQ(main->closes, std::vector<bool>{false});
}

}  // namespace

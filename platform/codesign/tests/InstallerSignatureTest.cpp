// Installer signatures: the library against itself, the signing tool and coreutils' sha512sum.
#include "platform/codesign/InstallerSignature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vorm::platform::codesign;

// A failed open is only recorded by EXPECT_GE; sha512 then throws on the bad descriptor, which
// ends the test as failed.
Digest digestOfFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const Digest digest = sha512(fd);
    ::close(fd);
    return digest;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Takes only the public half of the key pair, which is what a signer list holds.
Signer signerOf(const std::string& name, const SecretKey& key) { return {name, publicKeyOf(key)}; }

// A path as one word of a shell command, whatever it holds.
std::string shellWord(const std::string& path) {
    // Inside single quotes the shell takes every character as it is except the quote itself, so
    // that one closes the word, adds an escaped quote and opens the word again: it's becomes
    // 'it'\''s'.
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// What command writes on standard output and error, through a pipe as to a terminal.
std::string run(const std::string& command, int& status) {
    // The added 2>&1 belongs to the last simple command of the text. A caller that redirects the
    // streams itself therefore puts its command in parentheses, so that this redirection applies
    // to the whole group and leaves the inner ones alone.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return "";
    }
    std::string out;
    char buffer[4096];
    // Reads to the end of the pipe before pclose, so the command can finish writing however much
    // it prints. Appending by count keeps zero bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // This is a wait status, not an exit code: zero means a normal exit with 0, and WEXITSTATUS
    // takes the code out of other values.
    status = ::pclose(pipe);
    return out;
}

// The tool run with arguments, its standard output a pipe whose reader has gone (as in
// "tool | (exec 0<&-; ...)"), SIGPIPE at its default as a shell leaves it: its wait status, and
// what it says on standard error.
int runIntoClosedPipe(const std::vector<std::string>& arguments, std::string& said) {
    int output[2], error[2];
    // The read end is closed right below, before the fork, so no process holds it and the child's
    // first write to this pipe fails for certain. Close-on-exec keeps the original descriptors out
    // of the tool; the copies that dup2 makes do not carry that flag.
    if (::pipe2(output, O_CLOEXEC) != 0) return -1;
    ::close(output[0]);
    if (::pipe2(error, O_CLOEXEC) != 0) {
        ::close(output[1]);
        return -1;
    }
    std::vector<std::string> parts{VORM_SIGN_INSTALLER};
    parts.insert(parts.end(), arguments.begin(), arguments.end());
    // The pointers lead into parts, which must not change from here on. The array is complete
    // before the fork, so the child has nothing to allocate between fork and exec.
    std::vector<char*> argv;
    for (auto& part : parts) argv.push_back(part.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(error[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        // A blocked or ignored SIGPIPE would be inherited through exec and hide the very signal
        // this helper is about, so the child clears its mask as well as restoring the default
        // action.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(error[1]);
    // The parent has closed its own write end, as the pipe ends only when no writer is left.
    // Reading before waitpid keeps a child with much to say from blocking on a full pipe.
    said = child > 0 ? vormtest::readToEnd(error[0]) : "";
    ::close(error[0]);
    // Stays -1 when the fork failed, which WIFEXITED does not take for a normal exit.
    int status = -1;
    if (child > 0)
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    return status;
}

// The signer entry of the tool's "key" output: its "; " comment line.
std::string entryOf(const std::string& out) {
    const size_t at = out.find("\n; ");
    if (at == std::string::npos) return "";
    // Skips the three characters matched and stops before the next line end. For "\n; A:ff\n", at
    // is 0 and the end is at 7, so 7 - 0 - 3 = 4 characters remain: "A:ff".
    return out.substr(at + 3, out.find('\n', at + 1) - at - 3);
}

TEST(InstallerSignatureTest, DigestIsSha512OfTheWholeFile) {
    vormtest::TempDir dir;
    // With the tail this makes 3145732 bytes, so with a 1 MiB buffer at least four reads feed the
    // hash and the last one is short. A digest that missed a block or counted stale buffer bytes
    // would differ.
    std::string content(3 << 20, 'x');  // more than one read
    content += "tail";
    vormtest::writeFile(dir / "Setup.EXE", content);
    const Digest digest = digestOfFile(dir / "Setup.EXE");
    int status = 0;
    const std::string sum = run("sha512sum '" + (dir / "Setup.EXE").string() + "'", status);
    ASSERT_EQ(status, 0);
    // sha512sum prints 128 hex digits followed by the file name, so only the digits are compared.
    // This checks toHex too, since both sides must be lower case.
    EXPECT_EQ(sum.substr(0, 128), toHex(digest.data(), digest.size()));
}

TEST(InstallerSignatureTest, OnlyAListedSignerOverTheSameDigestVerifies) {
    const SecretKey publisher = generateKey(), other = generateKey();
    Digest digest{};
    // Any 64 bytes do as a digest here; no file is needed to sign and verify.
    digest.fill(7);
    const std::string signature = sign(publisher, digest);
    EXPECT_EQ(signature.size(), 128u);

    // The signer that matches stands second, so the search must go on after a key that does not
    // verify.
    EXPECT_EQ(verifiedSigner(digest, signature, {signerOf("Other", other), signerOf("Harlund", publisher)}),
              std::optional<std::string>("Harlund"));
    EXPECT_EQ(verifiedSigner(digest, " " + signature + "\r\n", {signerOf("Harlund", publisher)}),
              std::optional<std::string>("Harlund"));

    Digest altered = digest;
    // One bit of the last byte is enough to make it another digest.
    altered[63] ^= 1;
    std::string flipped = signature;
    // Puts in a digit that surely differs from the one there. Digit 10 lies in R, the first 64
    // digits, and the text stays valid hex, so the refusal must come from the verification itself.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    const struct {
        const char* what;
        Digest digest;
        std::string signature;
        std::vector<Signer> signers;
    } refused[] = {
        {"another signer", digest, signature, {signerOf("Other", other)}},
        {"no signer at all", digest, signature, {}},
        {"an altered file", altered, signature, {signerOf("Harlund", publisher)}},
        {"an altered signature", digest, flipped, {signerOf("Harlund", publisher)}},
        {"a short signature", digest, signature.substr(2), {signerOf("Harlund", publisher)}},
        {"no hex", digest, std::string(128, 'z'), {signerOf("Harlund", publisher)}},
        {"an empty signature", digest, "", {signerOf("Harlund", publisher)}},
    };
    // The last three cases fail before any key is tried: 126 digits give 63 bytes, 'z' is no hex
    // digit, and the empty text decodes to no bytes at all. what names the case in the failure
    // message.
    for (const auto& c : refused) EXPECT_FALSE(verifiedSigner(c.digest, c.signature, c.signers)) << c.what;
}

// Keys of small order or beyond the field once ended the process inside libgcrypt.
TEST(InstallerSignatureTest, AKeyNoSigningKeyGivesVerifiesNothing) {
    const SecretKey publisher = generateKey();
    Digest digest{};
    digest.fill(3);
    const std::string signature = sign(publisher, digest);
    // The list covers both ways of refusal and the sign bit. The key from "ec" to "7f" is just
    // below the field limit and must be found in the table, the one from "ed" to "7f" is the limit
    // itself, and those whose last byte has its top bit set are matched only after that bit is
    // cleared.
    for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "0000000000000000000000000000000000000000000000000000000000000080",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                            "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
                            "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"}) {
        // parseSigner checks just the form, so it takes these keys; refusing them is left to
        // verifiedSigner.
        const auto weak = parseSigner(std::string("Weak:") + hex);
        ASSERT_TRUE(weak) << hex;
        EXPECT_FALSE(verifiedSigner(digest, signature, {*weak})) << hex;
        // The refused key comes first in the list and must not end the search for the signer after
        // it.
        EXPECT_EQ(verifiedSigner(digest, signature, {*weak, signerOf("Harlund", publisher)}),
                  std::optional<std::string>("Harlund"))
            << hex;
    }
}

TEST(InstallerSignatureTest, SignerEntriesNeedANameAndA32ByteKey) {
    const std::string key(64, 'a');
    const auto good = parseSigner("Harlund Tools:" + key);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->name, "Harlund Tools");
    // Two digits make one byte, so 64 times 'a' gives 32 bytes of 0xaa.
    EXPECT_EQ(good->publicKey[0], 0xaa);
    // In order: an empty name, no colon, 63 digits, 66 digits (33 bytes), 64 characters with one
    // that is no hex digit, and empty text.
    for (const std::string& bad :
         std::vector<std::string>{":" + key, "Harlund", "Harlund:" + key.substr(1), "Harlund:" + key + "aa",
                                  "Harlund:" + std::string(63, 'a') + "g", std::string()})
        EXPECT_FALSE(parseSigner(bad)) << bad;
}

TEST(InstallerSignatureTest, ToolMakesKeysAndSignaturesThatTheLibraryVerifies) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "Setup.EXE", "#!/bin/sh\nexit 0\n");
    const std::string tool = shellWord(VORM_SIGN_INSTALLER);
    int status = 0;
    const std::string out = run(tool + " key 'Harlund' '" + (dir / "secret.key").string() + "'", status);
    ASSERT_EQ(status, 0) << out;
    const std::string entry = entryOf(out);
    // The key file must be readable and writable by its owner and closed to everyone else. The
    // mask leaves just the nine permission bits to compare.
    EXPECT_EQ(std::filesystem::status(dir / "secret.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto signer = parseSigner(entry);
    ASSERT_TRUE(signer) << entry;

    // Signing prints nothing when it works; its result is the file Setup.EXE.sig beside the
    // installer, which the library reads next.
    EXPECT_EQ(
        run(tool + " sign '" + (dir / "secret.key").string() + "' '" + (dir / "Setup.EXE").string() + "'", status), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(verifiedSigner(digestOfFile(dir / "Setup.EXE"), vormtest::readFile(dir / "Setup.EXE.sig"), {*signer}),
              std::optional<std::string>("Harlund"));
    // The same signature checked by the tool itself, with the entry that its "key" command
    // printed.
    run(tool + " verify '" + (dir / "Setup.EXE").string() + "' '" + entry + "'", status);
    EXPECT_EQ(status, 0);

    // The installer changes while the old signature file stays, so verification has to fail for
    // the content alone.
    vormtest::writeFile(dir / "Setup.EXE", "#!/bin/sh\nexit 1\n");
    EXPECT_TRUE(contains(run(tool + " verify '" + (dir / "Setup.EXE").string() + "' '" + entry + "'", status),
                         "does not verify"));
    EXPECT_NE(status, 0);
    EXPECT_TRUE(contains(run(tool + " sign '" + (dir / "missing.key").string() + "' x", status), "cannot read"));
    EXPECT_NE(status, 0);
}

TEST(InstallerSignatureTest, ToolKeepsAnExistingKeyUnlessToldToReplaceIt) {
    vormtest::TempDir dir;
    const std::string tool = shellWord(VORM_SIGN_INSTALLER);
    const std::string key = "'" + (dir / "secret.key").string() + "'";
    const std::string setup = "'" + (dir / "Setup.EXE").string() + "'";
    vormtest::writeFile(dir / "Setup.EXE", "#!/bin/sh\nexit 0\n");
    int status = 0;
    const std::string first = entryOf(run(tool + " key Harlund " + key, status));
    ASSERT_EQ(status, 0) << first;
    // Kept as bytes to show below that a refused command leaves the file untouched and that a
    // replacing one does not.
    const std::string firstKey = vormtest::readFile(dir / "secret.key");

    // Again, and again with the switch in the place of the name: refused, the key kept.
    for (const std::string& again : {tool + " key Harlund " + key, tool + " key Other " + key,
                                     tool + " key --replace " + key}) {
        const std::string out = run(again, status);
        EXPECT_NE(status, 0) << again;
        // The message has to name the file in the way and the switch that would replace it.
        EXPECT_TRUE(contains(out, "secret.key exists")) << out;
        EXPECT_TRUE(contains(out, "--replace")) << out;
        EXPECT_EQ(vormtest::readFile(dir / "secret.key"), firstKey);
    }
    // The kept key must still work with the entry printed for it, not just look unchanged.
    run(tool + " sign " + key + " " + setup, status);
    ASSERT_EQ(status, 0);
    run(tool + " verify " + setup + " '" + first + "'", status);
    EXPECT_EQ(status, 0);

    const std::string second = entryOf(run(tool + " key --replace Harlund " + key, status));
    ASSERT_EQ(status, 0) << second;
    // The name is the same, so the entries can differ only in the public key.
    EXPECT_NE(second, first);
    EXPECT_NE(vormtest::readFile(dir / "secret.key"), firstKey);
    EXPECT_EQ(std::filesystem::status(dir / "secret.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Signing again overwrites the signature made with the first key. The new one verifies under
    // the second entry and no longer under the first, so a signer list needs the new entry after a
    // replacement.
    run(tool + " sign " + key + " " + setup, status);
    ASSERT_EQ(status, 0);
    run(tool + " verify " + setup + " '" + second + "'", status);
    EXPECT_EQ(status, 0);
    run(tool + " verify " + setup + " '" + first + "'", status);
    EXPECT_NE(status, 0);

    // No temporary file is left beside the key; a key file name that is a link is refused too.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.exists();
    EXPECT_EQ(files, 3u);  // secret.key, Setup.EXE, Setup.EXE.sig
    // The link points to a file that does not exist. Following it would create the secret key at
    // the far end, so both the refusal and the absent target are checked. The link is made after
    // the files were counted.
    std::filesystem::create_symlink(dir / "elsewhere.key", dir / "link.key");
    run(tool + " key Harlund '" + (dir / "link.key").string() + "'", status);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.key"));
}

// The lines the tool prints, pasted into a registry file as they are, give the multi-string
// "InstallerSigners" the web client reads, whatever characters the name holds.
TEST(InstallerSignatureTest, ToolPrintsTheRegistryLinesThatListItsEntry) {
    vormtest::TempDir dir;
    const std::string tool = shellWord(VORM_SIGN_INSTALLER);
    // The registry functions find their file through the VORM_REGISTRY variable set below, so what
    // they read is what this test writes. The variable outlives the test; the other test that
    // reads the registry sets it anew.
    const std::filesystem::path registry = dir / "registry.reg";
    ::setenv("VORM_REGISTRY", registry.c_str(), 1);
    int n = 0;
    // The names go from plain ASCII over blanks and punctuation to UTF-8 sequences of two, three
    // and four bytes. A four-byte sequence takes a surrogate pair in UTF-16, the encoding of a
    // hex(7) value.
    for (const std::string name : {"Harlund", "Harlund Tools GmbH & Co. KG", "Bj\xc3\xb6rk \xe2\x82\xac",
                                   "Clef \xf0\x9d\x84\x9e"}) {
        int status = 0;
        const std::filesystem::path key = dir / ("secret" + std::to_string(++n) + ".key");
        const std::string out = run(tool + " key '" + name + "' '" + key.string() + "'", status);
        ASSERT_EQ(status, 0) << out;
        const std::string entry = entryOf(out);
        EXPECT_TRUE(parseSigner(entry)) << entry;
        EXPECT_EQ(parseSigner(entry).value_or(Signer{}).name, name);
        const std::string lines = out;
        // rfind from position 0 can match only at the start, so this is a "begins with" test. The
        // leading line end is part of what is expected: it separates the output from a last line
        // without an end.
        EXPECT_EQ(lines.rfind(
                      "\n; " + entry +
                          "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient]\n\"InstallerSigners\"=hex(7):",
                      0),
                  0u)
            << lines;
        // A seven-letter name makes an entry of 7 + 1 + 64 = 72 characters, or 144 bytes in UTF-16
        // before the closing zeros, at three characters of hex text each. The value therefore has
        // to run over several lines, and each may hold 80 characters at most.
        for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_TRUE(end - start <= 80u || lines[start] == ';') << lines;  // the entry's comment is as long as it is
        vormtest::writeFile(registry, "Windows Registry Editor Version 5.00\n\n" + lines);
        // Comparing with a list of one shows that the wrapped lines join to a single string, with
        // no extra or cut entry.
        EXPECT_EQ(vorm::registry::getMultiString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient",
                                                 "InstallerSigners"),
                  std::vector<std::string>{entry})
            << lines;
    }
    int status = 0;
    // The shell's printf makes the byte 0xff, which does not occur in UTF-8. The name is refused
    // and no key file is left.
    const std::string refused = run(tool + " key \"$(printf 'Bad \\377')\" '" + (dir / "bad.key").string() + "'", status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(contains(refused, "not UTF-8")) << refused;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.key"));
}

// The bytes of ASCII text in UTF-16LE, and back.
std::string wide(const std::string& text) {
    std::string bytes;
    // Low byte first, then a zero: 'A' becomes 41 00. This holds for ASCII only.
    for (const char c : text) bytes += std::string{c, '\0'};
    return bytes;
}
std::string narrow(const std::string& bytes) {
    std::string text;
    // Keeps every second byte, so the input must start on a character boundary, after any
    // byte-order mark.
    for (size_t i = 0; i < bytes.size(); i += 2) text += bytes[i];
    return text;
}

// "key ... >> registry.reg": the file keeps every value it held, whatever its line ends and
// encoding and even without an end on its last line, and lists the new signer alone, also after
// a second signer; a new file becomes a whole registry file.
TEST(InstallerSignatureTest, ToolOutputAppendedToARegistryFileKeepsEveryValueAndListsTheSigner) {
    vormtest::TempDir dir;
    const std::string tool = shellWord(VORM_SIGN_INSTALLER);
    const std::filesystem::path registry = dir / "registry.reg";
    ::setenv("VORM_REGISTRY", registry.c_str(), 1);
    // NativeClient already lists a signer and has a second value after it, so the test can tell
    // replacing the list from losing its neighbours. The text stops without a line end; the cases
    // below add one where they want it.
    const std::string held =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n\"Settings\"=\"vorm-developer-test\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\StoredFormats]\n"
        "\"IDEAInitialVector\"=hex:01,02,03,04,05,06,07,08\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient]\n"
        "\"InstallerSigners\"=hex(7):4f,00,6c,00,64,00,00,00,00,00\n\"Other\"=dword:00000007";
    const auto crlf = [](std::string text) {
        // The search goes on two places further, past the inserted "\r" and the "\n" it found; one
        // place would find the same line end for ever. In "a\nb" the line end at 1 moves to 2 and
        // the search resumes at 3.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
        return text;
    };
    const struct {
        const char* what;
        std::string text;
        bool utf16;
    } files[] = {{"LF", held + "\n", false},
                 {"no end on the last line", held, false},
                 {"CRLF", crlf(held + "\n"), false},
                 {"CRLF, no end on the last line", crlf(held), false},
                 {"a comment last, without its end", held + "\n; deployed by hand", false},
                 {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + held + "\n", false},
                 {"UTF-16LE, as exported", "\xFF\xFE" + wide(crlf(held + "\n")), true},
                 {"UTF-16LE, no end on the last line", "\xFF\xFE" + wide(held), true},
                 {"a new file", "", false}};
    int n = 0;
    for (const auto& file : files) {
        vormtest::writeFile(registry, file.text);
        // The file is not written anew between the two names, so the second run appends after the
        // lines of the first and must again leave its own signer alone in the list.
        for (const std::string name : {"Harlund", "Harlund Tools"}) {
            const std::string before = vormtest::readFile(registry);
            const std::string key = (dir / ("secret" + std::to_string(++n) + ".key")).string();
            int status = 0;
            // Order matters: 2>&1 comes first and sends errors to the pipe of run, then >> sends
            // standard output alone to the registry file.
            const std::string said =
                run("(" + tool + " key '" + name + "' '" + key + "' 2>&1 >> '" + registry.string() + "')", status);
            ASSERT_EQ(status, 0) << said;
            EXPECT_EQ(said, "") << "only what the registry file may hold goes to standard output";
            const std::string after = vormtest::readFile(registry);
            ASSERT_EQ(after.rfind(before, 0), 0u) << "the file is only appended to";
            // Only the new part is searched, as the file may hold comment lines or an earlier
            // entry. For a UTF-16 file the tool must append UTF-16 too, or narrow would drop every
            // second character and the name would not match.
            const std::string appended = file.utf16 ? narrow(after.substr(before.size())) : after.substr(before.size());
            const std::string entry = entryOf(appended);
            ASSERT_EQ(parseSigner(entry).value_or(Signer{}).name, name) << appended;

            // The text shown when a check fails; a UTF-16 file is shown without its two-byte mark.
            const std::string context =
                std::string(file.what) + ", " + name + ":\n" + (file.utf16 ? narrow(after.substr(2)) : after);
            try {
                EXPECT_EQ(vorm::registry::getMultiString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient",
                                                         "InstallerSigners"),
                          std::vector<std::string>{entry})
                    << context;
                // A file that began empty has none of the earlier values to look for.
                if (file.text.empty()) continue;
                EXPECT_EQ(vorm::registry::getString("HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081", "Settings"),
                          "vorm-developer-test")
                    << context;
                EXPECT_EQ(vorm::registry::getBinary("HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\StoredFormats",
                                                    "IDEAInitialVector"),
                          (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}))
                    << context;
                // This value shares its key with the signer list and must survive the repeated
                // section.
                EXPECT_EQ(
                    vorm::registry::getDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient", "Other"), 7u)
                    << context;
            } catch (const std::exception& e) {
                // An exception while reading becomes a failure with the file's text, and the
                // remaining files are still tried.
                ADD_FAILURE() << e.what() << "\n" << context;
            }
        }
    }
}

// Arguments that name no signer, or would put a line end into the output, are refused before
// anything is written: no key file, nothing on standard output, the reason on standard error.
TEST(InstallerSignatureTest, ToolRefusesANameThatIsNoSignerNameAndWritesNothing) {
    vormtest::TempDir dir;
    const std::string tool = shellWord(VORM_SIGN_INSTALLER);
    // The arguments go to the shell as they stand, quotes included, so '' is an empty argument and
    // $(printf ...) puts a real control character into the name. The line end sits in the middle,
    // since the shell strips those at the end of such a substitution.
    const struct {
        std::string arguments, reason;
    } refused[] = {
        {"'' new.key", "the signer name is empty"},
        {"'   ' new.key", "the signer name is empty"},
        {"--replace new.key", "\"--replace\" looks like an option, not a signer name"},
        {"--replace --replace new.key", "\"--replace\" looks like an option, not a signer name"},
        {"-Harlund new.key", "\"-Harlund\" looks like an option, not a signer name"},
        {"Harlund --replace", "\"--replace\" looks like an option, not a key file"},
        {"Harlund ''", "the key file name is empty"},
        {"\"$(printf 'Harlund\\n[HKEY_LOCAL_MACHINE]')\" new.key", "the signer name holds a control character"},
        {"\"$(printf 'Harlund\\rTools')\" new.key", "the signer name holds a control character"},
    };
    for (const auto& c : refused) {
        int status = 0;
        // The key files are relative names, so the command first moves into the temporary
        // directory, where a stray file would show. Errors go to the pipe and standard output to
        // "out".
        const std::string said = run("(cd '" + dir.path().string() + "' && " + tool + " key " + c.arguments +
                                         " 2>&1 > '" + (dir / "out").string() + "')",
                                     status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.arguments;
        EXPECT_TRUE(contains(said, "vorm-sign-installer: " + c.reason)) << c.arguments << ": " << said;
        // Only a misplaced option also brings the usage line.
        if (contains(c.reason, "looks like an option")) {
            EXPECT_TRUE(contains(said, "usage: vorm-sign-installer key [--replace] <name> <secret key file>")) << said;
        }
        EXPECT_EQ(vormtest::readFile(dir / "out"), "") << c.arguments;
        // "out" is made by the shell's redirection, not by the tool. Once it is gone, an empty
        // directory proves that the tool left nothing.
        std::filesystem::remove(dir / "out");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.arguments;
    }

    // Output that cannot be written leaves no key file behind either.
    int status = 0;
    // Each write to /dev/full fails as on a full disk, so the tool learns of the loss only when it
    // prints.
    const std::string said =
        run("(" + tool + " key Harlund '" + (dir / "new.key").string() + "' 2>&1 > /dev/full)", status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(contains(said, "cannot write the registry lines to standard output; no key file was made")) << said;
    EXPECT_FALSE(std::filesystem::exists(dir / "new.key"));
}

// Lines that nobody reads (the reader of the pipe has gone) are a failure the tool reports, as
// for a full disk, rather than dying of SIGPIPE with the key made and its entry lost: a new key
// file goes again, a replacing one stays and is named.
TEST(InstallerSignatureTest, ToolWhoseLinesNobodyReadsSaysSoAndKeepsNoNewKeyFile) {
    vormtest::TempDir dir;
    const std::string key = (dir / "kp.key").string();
    // The first round must leave no file, so the second runs --replace where there is nothing to
    // replace; there the key stays, which is why its existence is compared with replace itself.
    for (const bool replace : {false, true}) {
        std::vector<std::string> arguments{"key"};
        if (replace) arguments.push_back("--replace");
        arguments.insert(arguments.end(), {"Harlund", key});
        std::string said;
        const int status = runIntoClosedPipe(arguments, said);
        // Being killed by SIGPIPE would show as a signal here and not as an exit code, and the
        // message names that signal.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string outcome = replace ? "the new key is in " + key : "no key file was made";
        // The whole of standard error is compared, so no further message may appear beside this
        // one.
        EXPECT_EQ(said, "vorm-sign-installer: cannot write the registry lines to standard output; " + outcome + "\n");
        EXPECT_EQ(std::filesystem::exists(key), replace);
    }
    // Nothing is left beside the key file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace

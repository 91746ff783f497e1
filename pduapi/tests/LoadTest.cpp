// Loading and unloading the built library: its ini, its trace file and local-server mode without
// a local server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "pduapi/tests/LibraryFolder.h"
#include "pduapi/tests/Today.h"

using zorvtest::LibraryFolder;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the exit probe on the library; its exit status.
int runProbe(const fs::path& library, bool close) {
    // The probe runs in a child process because loading, unloading and process exit are what is
    // observed. execl replaces the child on success, so _exit(127) is reached only when the probe
    // could not be started.
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string path = library.string();
        if (close) {
            ::execl(EXIT_PROBE, EXIT_PROBE, path.c_str(), "close", static_cast<char*>(nullptr));
        } else {
            ::execl(EXIT_PROBE, EXIT_PROBE, path.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A probe ended by a signal has no exit status and gives -1, so a crash fails the callers'
    // check for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Load, WithoutAnIniLocalServerModeWaitsForPDUConstructAndTheIniNamesThePaths) {
    LibraryFolder folder(std::nullopt);
    // The reference points into the loaded binding, so it must not be used after unload() below.
    const vorm::pdu::PduFunctions& f = folder.pdu();
    PDU_MODULE_ITEM* modules = nullptr;
    EXPECT_EQ(f.PDUGetModuleIds(&modules), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    UNUM32 id = 0;
    char plus[] = "PLUS";
    EXPECT_EQ(f.PDUGetObjectId(PDU_OBJT_PINTYPE, plus, &id), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    EXPECT_EQ(f.PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    const std::string lib = folder.lib().string();
    // The folder was laid out without an ini, so this text was written by the load itself, with
    // absolute paths.
    EXPECT_EQ(vormtest::readFile(folder.iniFile()),
              "[Config]\nLogPath=" + lib + "/log.txt\n[D-PDU_API]\nTarget_Dll=" + lib + "/libBRENMAR-VCI.so\n");
    // The log is read after the unload because its last expected line, "unload dll", is written
    // only then.
    folder.unload();
    const std::string log = folder.log();
    EXPECT_EQ(log.rfind("--- PC ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "DPDU   <-- End of PDUGetModuleIds:0x20(PDU_ERR_PDUAPI_NOT_CONSTRUCTED)\n")) << log;
    EXPECT_TRUE(contains(log, "\nunload dll ")) << log;
}

TEST(Load, APortThatIsNoPortNumberIsTracedAndTheDefaultTaken) {
    // One value that is no number and two outside 1 to 65535; each needs its own folder, since the
    // ini is read at load.
    for (const char* port : {"x", "0", "70000"}) {
        LibraryFolder folder("[Config]\nPort=" + std::string(port) + "\n");
        folder.load();
        EXPECT_TRUE(contains(folder.log(), "DPDU   Port " + std::string(port) + " is no port number; using 82\n"))
            << folder.log();
    }
}

TEST(Load, DatedTraceInAFolderWithADotInItsName) {
    LibraryFolder folder(std::nullopt);
    fs::create_directories(folder.root() / "trace.d");
    // The ini has to be in place before pdu(), which does the loading.
    vormtest::writeFile(folder.iniFile(),
                        "[Config]\nLogFlags=81\nLogPath=" + (folder.root() / "trace.d/pdu.trace.txt").string() + "\n");
    folder.pdu().PDUDestruct();
    folder.unload();
    // The date replaces everything from the file name's first dot: pdu.trace.txt becomes
    // pdu_<today>.txt, while the dot in trace.d stays.
    const fs::path file = folder.root() / ("trace.d/pdu_" + zorvtest::today() + ".txt");
    ASSERT_TRUE(fs::exists(file));
    const std::string log = vormtest::readFile(file);
    EXPECT_EQ(log.rfind("load dll ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "DPDU   --> PDUDestruct  (time=")) << log;
    EXPECT_TRUE(contains(log, "\nunload dll ")) << log;
}

TEST(Load, AtProcessExitNoUnloadLineIsWritten) {
    LibraryFolder folder(zorvtest::forwardingIni("SimPDU.dll"));
    ASSERT_EQ(runProbe(folder.libraryFile(), true), 0);
    EXPECT_TRUE(contains(folder.log(), "unload dll ")) << folder.log();
    ASSERT_EQ(runProbe(folder.libraryFile(), false), 0);
    // The exact match also shows that the second load began the trace anew: the first run's
    // "unload dll" line is gone.
    EXPECT_EQ(folder.log(), "--- PC 64 bits ---\n");
}

TEST(Load, AFolderThatCannotBeWrittenStillLoads) {
    LibraryFolder folder("[Config]\nMode=1\n[D-PDU_API]\nTarget_Dll=SimPDU.dll\n");
    ASSERT_EQ(::chmod(folder.lib().c_str(), 0555), 0);
    // Loading happens here, while the folder is read-only. Write permission is restored right
    // after it, as the temp folder's files could not be deleted otherwise.
    vorm::pdu::PduFunctions f = folder.pdu();
    ::chmod(folder.lib().c_str(), 0755);
    char options[] = "";
    EXPECT_EQ(f.PDUConstruct(options, nullptr), PDU_ERR_FCT_FAILED);  // SimPDU without a scenario
    EXPECT_EQ(f.PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
}

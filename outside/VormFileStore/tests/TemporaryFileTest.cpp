// Temporary files: private, never visible by name, gone with the last reference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "outside/VormFileStore/TemporaryFile.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;

namespace {

TEST(TemporaryFile, WrittenThenReadFromAPrivateFolderAndGoneWithTheLastReference) {
    // Taken before any stream exists, so that later counts show exactly what the temporary file
    // holds open.
    const int before = vormtest::openDescriptorCount();
    const std::string data = fstest::sample(200000, 6);
    {
        auto out = std::make_shared<TemporaryOutputStream>();
        out->write(data.data(), static_cast<std::streamsize>(data.size()));
        out->close();
        auto file = out->file();
        // With the writer gone, only the file reference keeps the data reachable, and the readers
        // below have to work from that alone.
        out.reset();

        // The folder is the user's own and private; the file has no name in it.
        struct stat st {};
        ASSERT_EQ(stat(TemporaryFile::folder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_TRUE(std::filesystem::is_empty(TemporaryFile::folder()));
        EXPECT_EQ(TemporaryFile::folder().parent_path(), std::filesystem::path(std::getenv("TMPDIR")));
        const int fd = file->descriptor()->get();
        // Close-on-exec keeps programs started by this process from inheriting the file.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Several readers at once, whole and in slices, each from its own position.
        TemporaryInputStream whole(file), slice(file, 1000, 5000), other(file);
        EXPECT_EQ(fstest::readAll(slice), data.substr(1000, 5000));
        EXPECT_EQ(fstest::readAll(whole), data);
        // Counted from the end of 200000 bytes, this starts at 199990 and leaves exactly ten to
        // read.
        other.seekg(-10, std::ios::end);
        EXPECT_EQ(fstest::readAll(other), data.substr(data.size() - 10));
        // The file and its three readers together account for one open descriptor, so readers must
        // not open their own.
        EXPECT_EQ(vormtest::openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

TEST(TemporaryFile, AbortedOrFailedStreamsReleaseTheirFileToo) {
    const int before = vormtest::openDescriptorCount();
    {
        TemporaryOutputStream out;
        out << "partial";
        out.abort();
        // Closing after an abort has to fail, so that partial content cannot pass for a finished
        // file.
        EXPECT_THROW(out.close(), std::runtime_error);
    }
    // The exception unwinds the stream without close() or abort(), which leaves the release of the
    // descriptor to its destructor.
    try {
        TemporaryOutputStream out;
        out << "data";
        throw std::runtime_error("failure while writing");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

}  // namespace

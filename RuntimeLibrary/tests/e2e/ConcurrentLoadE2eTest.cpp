// Two "Load"s of one stored name at once, on one link (served by two workers) and from two
// runtimes on one store: the stored content and user metadata always come from one upload that
// was answered "Success", nothing pending is left in the cache, and a restarted runtime reads
// back the same. Pieces sent without waiting keep their order and never commit what followed a
// failed piece; a "Save" beside re-uploads in two formats answers one upload's content.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/TestStore.h"
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "outside/Valdex/Valdex.h"
#include "util/Base64.h"

namespace fs = std::filesystem;
using vormtest::mapOf;
using vormtest::RuntimeProcess;

namespace {

constexpr int Rounds = 30;

struct Upload {
    std::string content;
    std::string userMetaData;
};
// A takes longer to write than B.
const std::array<Upload, 2> Uploads{{{std::string(2 << 20, 'a') + " from upload A", "A"},
                                     {std::string(3000, 'b') + " from upload B", "B"}}};

class ConcurrentLoad : public vormtest::TransferE2e {
protected:
    // The upload's content from offset on as a piece of "f.otx"; by default the whole file.
    static COtxValue piece(const Upload& upload, std::size_t offset = 0, bool first = true, bool last = true) {
        const std::string bytes = last ? upload.content.substr(offset) : upload.content.substr(0, offset);
        return mapOf({{"URL", COtxString("inline://f.otx")},
                      {"fileType", COtxString("OTX")},
                      {"value", COtxString(VormUtil::base64Encode(bytes))},
                      {"userMetaData", COtxString(upload.userMetaData)},
                      {"first", COtxBool(first)},
                      {"last", COtxBool(last)}});
    }
    // A piece of "f.otx" with bytes.
    static COtxValue loadParameters(const std::string& bytes, bool first, bool last) {
        return mapOf({{"URL", COtxString("inline://f.otx")},
                      {"fileType", COtxString("OTX")},
                      {"value", COtxString(VormUtil::base64Encode(bytes))},
                      {"first", COtxBool(first)},
                      {"last", COtxBool(last)}});
    }
    // Sends both uploads at once, on one runtime or one on each; true for each answered "Success".
    // With split, upload A has sent its first split bytes before and now sends the rest.
    std::array<bool, 2> loadAtOnce(RuntimeProcess& a, RuntimeProcess& b, std::size_t split = 0) {
        const long long idA = nextId_++, idB = nextId_++;
        a.request("Load", idA, piece(Uploads[0], split, split == 0, true));
        b.request("Load", idB, piece(Uploads[1]));
        const std::string typeA = a.finalType(idA), typeB = b.finalType(idB);
        EXPECT_TRUE(typeA == "Success" || typeA == "Fail") << typeA;
        EXPECT_TRUE(typeB == "Success" || typeB == "Fail") << typeB;
        return {typeA == "Success", typeB == "Success"};
    }
    // Files of the cache that only a commit in progress may leave.
    std::vector<std::string> pendingEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(cacheFolder("external"))) {
            const std::string name = e.path().filename().string();
            for (const char* prefix : {".tmp-", ".newdata-", ".newmeta-"})
                if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }
    // Which upload the stored content and user metadata come from, as runtime_ reads them: its
    // index, -1 for a mix or a failed read.
    int storedUpload() {
        const std::string content = save("f.otx", "OTX").bytes;
        const COtxValue meta =
            valueOf(call("GetMetaData", mapOf({{"fileName", COtxString("f.otx")}, {"fileType", COtxString("OTX")}})));
        if (meta.Type() != OTX::MapType) return -1;
        const std::string user = OTX::GetParameter(meta, "userMetaData", 0).ToString().String();
        for (int u = 0; u < 2; ++u)
            if (content == Uploads[u].content && user == Uploads[u].userMetaData) return u;
        ADD_FAILURE() << "stored content of " << content.size() << " bytes ending \""
                      << content.substr(content.size() > 20 ? content.size() - 20 : 0) << "\" with userMetaData \""
                      << user << "\"";
        return -1;
    }
    void expectFromASuccessfulUpload(const std::array<bool, 2>& succeeded, bool restart) {
        ASSERT_TRUE(succeeded[0] || succeeded[1]);
        EXPECT_EQ(pendingEntries(), std::vector<std::string>{});
        const int stored = storedUpload();
        ASSERT_NE(stored, -1);
        EXPECT_TRUE(succeeded[stored]) << "upload " << stored << " was refused but is stored";
        if (!restart) return;
        start();
        EXPECT_EQ(storedUpload(), stored) << "after a restart";
    }
};

TEST_F(ConcurrentLoad, OnOneLink) {
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        expectFromASuccessfulUpload(loadAtOnce(*runtime_, *runtime_), round % 10 == 9);
    }
}

// The last piece of one upload (whose first piece another worker took) and a whole new upload.
TEST_F(ConcurrentLoad, LastPieceOfOneUploadAndAnotherUpload) {
    const std::size_t split = 1000;
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(typeOf(call("Load", piece(Uploads[0], split, true, false))), "Success");
        expectFromASuccessfulUpload(loadAtOnce(*runtime_, *runtime_, split), round % 10 == 9);
    }
}

TEST_F(ConcurrentLoad, FromTwoRuntimesOnOneStore) {
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RuntimeProcess other(std::vector<std::string>{}, temp_.path());
        const long long ready = nextId_++;  // both runtimes serve before the uploads go out
        other.request("ListCaches", ready);
        ASSERT_EQ(other.finalType(ready), "Success");
        expectFromASuccessfulUpload(loadAtOnce(*runtime_, other), true);
    }
}

// A page that sends the second piece of a file before the first is answered: the two pieces
// may reach two workers, and are applied in the order sent.
TEST_F(ConcurrentLoad, PiecesSentWithoutWaitingAreAppliedInOrder) {
    constexpr int Files = 60;
    const auto pieceOf = [](const std::string& name, const std::string& bytes, bool first, bool last) {
        return mapOf({{"URL", COtxString("inline://" + name)},
                      {"value", COtxString(VormUtil::base64Encode(bytes))},
                      {"first", COtxBool(first)},
                      {"last", COtxBool(last)}});
    };
    int failed = 0;
    for (int f = 0; f < Files; ++f) {
        const std::string name = "f" + std::to_string(f);
        const std::string first(30000, static_cast<char>('a' + f % 26)), second = " and the rest of " + name;
        const long long idFirst = nextId_++, idSecond = nextId_++;
        runtime_->request("Load", idFirst, pieceOf(name, first, true, false));
        runtime_->request("Load", idSecond, pieceOf(name, second, false, true));
        const std::string typeFirst = runtime_->finalType(idFirst), typeSecond = runtime_->finalType(idSecond);
        if (typeFirst != "Success" || typeSecond != "Success" || save(name, "OTX").bytes != first + second) {
            ++failed;
            ADD_FAILURE() << name << ": " << typeFirst << ", " << typeSecond << " "
                          << runtime_->finalValue(idSecond).ToString().String();
        }
        if (failed > 3) break;
    }
}

// Pieces of one upload sent without waiting, the middle one no base64: the rest of the upload
// fails with that failure, and the stored file stays as it was.
TEST_F(ConcurrentLoad, PiecesAfterAFailedPieceSentWithoutWaitingFail) {
    load("f.otx", "OTX", "stored before", 100);
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        COtxValue bad = loadParameters("b", false, false);
        bad.Map()[COtxString("value")] = COtxString("not base64!");
        const std::vector<COtxValue> pieces{loadParameters("a", true, false), bad, loadParameters("c", false, false),
                                            loadParameters("d", false, true)};
        std::vector<long long> ids;
        for (const COtxValue& p : pieces) {
            ids.push_back(nextId_++);
            runtime_->request("Load", ids.back(), p);
        }
        EXPECT_EQ(runtime_->finalType(ids[0]), "Success");
        EXPECT_EQ(runtime_->finalType(ids[1]), "Fail");
        const std::string earlier = runtime_->finalValue(ids[1]).ToString().String();
        for (std::size_t i = 2; i < ids.size(); ++i) {
            EXPECT_EQ(runtime_->finalType(ids[i]), "Fail") << "piece " << i;
            EXPECT_EQ(runtime_->finalValue(ids[i]).ToString().String(),
                      "Upload of f.otx failed at an earlier piece: " + earlier)
                << "piece " << i;
        }
        EXPECT_EQ(save("f.otx", "OTX").bytes, "stored before");
    }
}

// A "DDP" file uploaded again and again in whole pieces, alternately stored as it is and
// enciphered by the page ("fileFormat" "DEFAULT"), with a "Save" of it after each, all sent
// without waiting: every "Save" that succeeds answers one upload's bytes.
TEST_F(ConcurrentLoad, SavesBesideReUploadsInTwoFormatsAnswerOneUpload) {
    constexpr int Rounds = 150;
    const std::string plain = std::string(20000, 'p') + " plain";
    const std::string secret = std::string(30000, 's') + " enciphered";
    const std::string enciphered = vormtest::encodeWith(secret, "DEFAULT");
    const auto upload = [](const std::string& bytes, const std::string& fileFormat) {
        return mapOf({{"URL", COtxString("inline://f")},
                      {"fileType", COtxString("DDP")},
                      {"fileFormat", COtxString(fileFormat)},
                      {"value", COtxString(VormUtil::base64Encode(bytes))},
                      {"first", COtxBool(true)},
                      {"last", COtxBool(true)}});
    };
    ASSERT_EQ(typeOf(call("Load", upload(plain, ""))), "Success");
    ASSERT_EQ(save("f", "DDP").bytes, plain);
    const COtxValue saveParameters =
        mapOf({{"URL", COtxString("inline://f")}, {"fileName", COtxString("f")}, {"fileType", COtxString("DDP")}});
    std::vector<long long> saves;
    for (int round = 0; round < Rounds; ++round) {
        runtime_->request("Load", nextId_++, round % 2 ? upload(plain, "") : upload(enciphered, "DEFAULT"));
        saves.push_back(nextId_++);
        runtime_->request("Save", saves.back(), saveParameters);
    }
    int failed = 0;
    for (const long long id : saves) {
        const std::string type = runtime_->finalType(id);
        if (type != "Success") {
            ++failed;
            continue;
        }
        std::string bytes;
        for (const COtxValue& response : runtime_->responsesOf(id)) {
            if (typeOf(response) == "Progress") bytes += VormUtil::base64Decode(valueOf(response).String());
        }
        EXPECT_TRUE(bytes == plain || bytes == secret) << "Save " << id << ": " << bytes.size() << " bytes, not an upload's";
    }
    EXPECT_EQ(failed, 0);
}

}  // namespace

// A bare extension host for the benchmarks: the same framing and envelopes as the suite's hosts,
// every request parsed as JSON (RapidJSON, in place) and answered with {"id", "response", "type":
// "Success", "value": its parameters}, and nothing else: no queue, no workers, no value library.
// Lean as the framing allows: frames read ahead into one reused buffer, a one-piece message parsed
// where it lies, pieces of a longer one joined in a reused buffer, one reused document and output
// buffers, one write per answer frame. Reads frames on standard input, answers on standard
// output, ends at end of input.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/BareHostIo.h"

namespace {

constexpr std::size_t PieceSize = 524288;

class Host {
public:
    bool serveOne() {
        char* frame = nullptr;
        uint32_t n = 0;
        if (!reader_.next(frame, n)) return false;
        if (!parse(envelope_, frame + 4) || !envelope_.IsObject()) return false;
        const int64_t id = envelope_["id"].GetInt64();
        const int64_t part = envelope_["part"].GetInt64();
        const int64_t total = envelope_["totalParts"].GetInt64();
        rapidjson::Value& data = envelope_["data"];
        // In place, the data string ends with a 0 of its own: a one-piece message is parsed there.
        char* text = const_cast<char*>(data.GetString());
        if (total > 1) {
            const auto [entry, created] = pending_.try_emplace(id);
            std::vector<char>& joined = entry->second;
            if (created) {
                joined.swap(spare_);
                joined.clear();
            }
            joined.insert(joined.end(), text, text + data.GetStringLength());
            if (part < total) return true;
            joined.push_back('\0');
            text = joined.data();
        }
        if (!parse(request_, text) || !request_.IsObject()) return false;
        const bool answered = answer(request_);
        if (total > 1) {
            const auto entry = pending_.find(id);
            spare_.swap(entry->second);
            pending_.erase(entry);
        }
        return answered;
    }

private:
    static bool parse(rapidjson::Document& document, char* text) {
        document.SetNull();
        document.GetAllocator().Clear();
        return !document.ParseInsitu(text).HasParseError();
    }

    bool answer(const rapidjson::Document& request) {
        response_.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(response_);
        writer.StartObject();
        writer.Key("id");
        request["id"].Accept(writer);
        writer.Key("response");
        request["request"].Accept(writer);
        writer.Key("type");
        writer.String("Success");
        writer.Key("value");
        request["parameters"].Accept(writer);
        writer.EndObject();
        ++counter_;
        const std::size_t size = response_.GetSize();
        const std::size_t total = std::max<std::size_t>(1, (size + PieceSize - 1) / PieceSize);
        for (std::size_t part = 0; part < total; ++part) {
            const std::size_t begin = part * PieceSize;
            const std::size_t length = std::min(PieceSize, size - begin);
            if (!writeEnvelope(response_.GetString() + begin, length, part + 1, total)) return false;
        }
        return true;
    }

    // One frame, one write: room for the count first, filled in when the payload is known.
    bool writeEnvelope(const char* data, std::size_t length, std::size_t part, std::size_t total) {
        output_.Clear();
        std::memset(output_.Push(4), 0, 4);
        rapidjson::Writer<rapidjson::StringBuffer> writer(output_);
        writer.StartObject();
        writer.Key("data");
        writer.String(data, static_cast<rapidjson::SizeType>(length));
        writer.Key("id");
        writer.Int64(counter_);
        writer.Key("part");
        writer.Uint64(part);
        writer.Key("totalParts");
        writer.Uint64(total);
        writer.EndObject();
        const uint32_t n = static_cast<uint32_t>(output_.GetSize() - 4);
        char* out = const_cast<char*>(output_.GetString());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (8 * i));
        return barehost::writeAll(out, output_.GetSize());
    }

    barehost::FrameReader reader_;
    rapidjson::Document envelope_;
    rapidjson::Document request_;
    std::map<int64_t, std::vector<char>> pending_;
    std::vector<char> spare_;  // the buffer of the last joined message, for the next one
    rapidjson::StringBuffer response_;
    rapidjson::StringBuffer output_;
    int64_t counter_ = 0;
};

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    Host host;
    while (host.serveOne()) {
    }
    return 0;
}

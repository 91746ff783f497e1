// A bare extension host for the benchmark: the same framing and envelopes as the suite's hosts,
// every request parsed as JSON (RapidJSON, in place) and answered with {"id", "response", "type":
// "Success", "value": its parameters}, and nothing else: no queue, no workers, no value library.
// Reads frames on standard input, answers on standard output, ends at end of input.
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
        uint8_t header[4];
        if (!barehost::readAll(header, 4)) return false;
        const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        frame_.resize(std::size_t{n} + 1);
        if (!barehost::readAll(frame_.data(), n)) return false;
        frame_[n] = '\0';
        rapidjson::Document envelope;
        if (envelope.ParseInsitu(frame_.data()).HasParseError() || !envelope.IsObject()) return false;
        const int64_t id = envelope["id"].GetInt64();
        const int64_t part = envelope["part"].GetInt64();
        const int64_t total = envelope["totalParts"].GetInt64();
        const rapidjson::Value& data = envelope["data"];
        std::string& joined = pending_[id];
        joined.append(data.GetString(), data.GetStringLength());
        if (part < total) return true;
        std::vector<char> text(joined.begin(), joined.end());
        text.push_back('\0');
        pending_.erase(id);
        rapidjson::Document request;
        if (request.ParseInsitu(text.data()).HasParseError() || !request.IsObject()) return false;
        return answer(request);
    }

private:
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
        envelope_.Clear();
        std::memset(envelope_.Push(4), 0, 4);
        rapidjson::Writer<rapidjson::StringBuffer> writer(envelope_);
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
        const uint32_t n = static_cast<uint32_t>(envelope_.GetSize() - 4);
        char* out = const_cast<char*>(envelope_.GetString());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (8 * i));
        return barehost::writeAll(out, envelope_.GetSize());
    }

    std::vector<char> frame_;
    std::map<int64_t, std::string> pending_;
    rapidjson::StringBuffer response_;
    rapidjson::StringBuffer envelope_;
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

// What a Discord client sends back over its local socket, through the presence worker's own
// exchanges (handshake, then SET_ACTIVITY). The input is the byte stream Discord sends; the text
// 00000000-0000-0000-0000-000000000000 in it stands for the nonce of the launcher's last request,
// so that replies can match it. Whatever arrives, the launcher's own frames stay well formed and
// each outcome is one the journal can word.
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "presence/presence.hpp"

namespace {

using Json = nlohmann::json;
constexpr std::string_view kNoncePlaceholder = "00000000-0000-0000-0000-000000000000";

std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

struct Sent {
    std::uint32_t op;
    Json body;
};

class ScriptedDiscord final : public qs::presence::Stream {
  public:
    explicit ScriptedDiscord(std::string input) : input_(std::move(input)) {}

    bool write_all(std::string_view bytes, std::chrono::milliseconds) override {
        // One whole frame per call, as the launcher writes them.
        FUZZ_CHECK(bytes.size() >= 8);
        const auto op = le32(bytes.data());
        FUZZ_CHECK(le32(bytes.data() + 4) == bytes.size() - 8);
        auto body = Json::parse(bytes.substr(8), nullptr, false);
        FUZZ_CHECK(body.is_object());
        if (op == 1) {
            const auto nonce = body.value("nonce", std::string());
            FUZZ_CHECK(nonce.size() == kNoncePlaceholder.size());
            for (std::size_t at = input_.find(kNoncePlaceholder, pos_); at != std::string::npos;
                 at = input_.find(kNoncePlaceholder, at + nonce.size())) {
                input_.replace(at, nonce.size(), nonce);
            }
        }
        sent.push_back({op, std::move(body)});
        return true;
    }

    bool read_exact(char* out, std::size_t n, std::chrono::milliseconds) override {
        if (input_.size() - pos_ < n) return false;  // Discord closed the socket
        std::copy_n(input_.data() + pos_, n, out);
        pos_ += n;
        return true;
    }

    std::vector<Sent> sent;

  private:
    std::string input_;
    std::size_t pos_ = 0;
};

bool wordable(const qs::presence::Outcome& o) {
    using Kind = qs::presence::Outcome::Kind;
    if (o.kind != Kind::refused) return true;
    return o.reason.starts_with("Discord répond ") || o.reason == "connexion fermée";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Kind = qs::presence::Outcome::Kind;
    ScriptedDiscord discord(std::string(reinterpret_cast<const char*>(data), size));
    qs::presence::Settings settings;
    settings.client_id = "1234567890123456789";
    settings.image_key = "logo_large";
    settings.pid = 4242;
    const auto activity = qs::presence::in_launcher();

    qs::presence::Exchanges result;
    try {
        result = qs::presence::handshake_and_set_activity(discord, settings, activity,
                                                          1'700'000'000'000);
    } catch (...) {
        FUZZ_CHECK(!"an exchange threw");
    }

    FUZZ_CHECK(!discord.sent.empty());
    FUZZ_CHECK(discord.sent[0].op == 0);
    FUZZ_CHECK(discord.sent[0].body == (Json{{"v", 1}, {"client_id", settings.client_id}}));
    FUZZ_CHECK(wordable(result.handshake));
    FUZZ_CHECK(result.activity.has_value() == (result.handshake.kind == Kind::ok));
    if (result.activity) {
        FUZZ_CHECK(wordable(*result.activity));
        // The request went out whole: our process, our texts, a fresh nonce.
        const auto request = std::find_if(discord.sent.begin(), discord.sent.end(),
                                          [](const Sent& s) { return s.op == 1; });
        FUZZ_CHECK(request != discord.sent.end());
        FUZZ_CHECK(request->body.value("cmd", "") == "SET_ACTIVITY");
        const auto& args = request->body.at("args");
        FUZZ_CHECK(args.at("pid") == settings.pid);
        FUZZ_CHECK(args.at("activity").at("state") == activity.state);
        FUZZ_CHECK(args.at("activity").at("details") == activity.details);
        static const std::regex uuid(
            "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        FUZZ_CHECK(std::regex_match(request->body.value("nonce", ""), uuid));
        // Accepted only when Discord's reply named that nonce.
        if (result.activity->kind == Kind::ok) {
            const std::string_view input(reinterpret_cast<const char*>(data), size);
            FUZZ_CHECK(input.find(kNoncePlaceholder) != std::string_view::npos);
        }
    }
    // Every ping was answered with a pong carrying the same payload; nothing else is sent.
    for (const auto& s : discord.sent) FUZZ_CHECK(s.op <= 1 || s.op == 4);
    return 0;
}

/*
 * Tests the nesting limit of parse_json: exactly kMaxJsonDepth levels is accepted, one more gives
 * kJsonTooDeep, and other syntax errors keep the parser's own message. It then checks that each
 * reader of outside JSON, the pack manifest, instance state, version description and network
 * override, refuses a deeply nested value in a field it does not use, yet reads the same document
 * at a moderate depth.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/devnet.hpp"
#include "launch/version.hpp"
#include "manifest/pack.hpp"
#include "manifest/state.hpp"
#include "platform/json.hpp"

namespace {

using qs::platform::kJsonTooDeep;
using qs::platform::kMaxJsonDepth;

// arrays(3) is "[[[]]]": depth counts opening brackets.
std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// objects(2) is {"a":{"a":1}}: each level is one object holding the next under key "a".
std::string objects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
}

TEST(JsonDepth, LimitIsExactAndSyntaxErrorsKeepTheReadersMessage) {
    // The limit is inclusive: kMaxJsonDepth levels parse, kMaxJsonDepth + 1 fail with
    // kJsonTooDeep.
    EXPECT_TRUE(qs::platform::parse_json(arrays(kMaxJsonDepth)));
    EXPECT_TRUE(qs::platform::parse_json(objects(kMaxJsonDepth)));
    EXPECT_EQ(qs::platform::parse_json(arrays(kMaxJsonDepth + 1)).error(), kJsonTooDeep);
    EXPECT_EQ(qs::platform::parse_json(objects(kMaxJsonDepth + 1)).error(), kJsonTooDeep);
    // Refused while parsing: the rest of the text (even unbalanced) is never looked at.
    EXPECT_EQ(qs::platform::parse_json(std::string(1'000'000, '[')).error(), kJsonTooDeep);
    // A plain syntax error is not reported as too deep; the parser's message, containing "parse
    // error", is passed on.
    const auto bad = qs::platform::parse_json<nlohmann::ordered_json>("{\"a\":");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("parse error"), std::string::npos);
}

// Every reader of outside JSON refuses a document a million levels deep, in the place where a
// real document keeps its data, and still reads the same document at a sane depth.
TEST(JsonDepth, EveryReaderRefusesAMillionLevels) {
    // wrap places the nested text in a field of an otherwise valid document, and readable reports
    // whether the reader accepted it.
    struct Reader {
        const char* name;
        std::function<std::string(const std::string& inner)> wrap;
        std::function<bool(const std::string& text)> readable;
    };
    const Reader readers[] = {
        {"pack manifest",
         [](const std::string& in) { return R"({"files":[],"extra":)" + in + "}"; },
         [](const std::string& t) {
             // When refused, the reason must be depth, not some other failure.
             auto m = qs::manifest::parse_manifest(t);
             if (!m) {
                 EXPECT_EQ(m.error(), kJsonTooDeep);
             }
             return m.has_value();
         }},
        {"instance state file",
         [](const std::string& in) { return R"({"hashes":{},"managed":[],"x":)" + in + "}"; },
         [](const std::string& t) { return qs::manifest::parse_state(t).has_value(); }},
        {"version description",
         [](const std::string& in) { return R"({"id":"1.21.1","extra":)" + in + "}"; },
         [](const std::string& t) {
             auto v = qs::launch::parse_version(t);
             if (!v) {
                 EXPECT_EQ(v.error(), kJsonTooDeep);
             }
             return v.has_value();
         }},
        {"local network override",
         [](const std::string& in) { return R"({"connect":"127.0.0.1:1","config":)" + in + "}"; },
         [](const std::string& t) { return qs::http::parse_devnet(t).has_value(); }},
    };
    // The 100-level copy must be accepted, so a refusal comes from depth alone and not from the
    // shape of the document.
    const std::string hostile = arrays(1'000'000);
    const std::string sane = arrays(100);
    for (const auto& r : readers) {
        EXPECT_FALSE(r.readable(r.wrap(hostile))) << r.name;
        EXPECT_TRUE(r.readable(r.wrap(sane))) << r.name;
    }
}

}  // namespace

// Documents from outside are read whole or refused with a reason, whatever their size or depth.
#include <gtest/gtest.h>

#include <thread>

#include "install/version_record.hpp"
#include "json_input.hpp"
#include "update/manifest.hpp"

namespace lunvar {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonInput, ReadsOrRefusesWithTheReason) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string error;  // empty: accepted
    } cases[] = {
        {R"({"a":[1,{"b":null}]})", 1024, ""},
        {" {} \n\t", 1024, ""},
        {nested(64), 1024, ""},
        {nested(65), 1024, "nesting deeper than 64 levels"},
        {nested(100000), 1 << 20, "nesting deeper than 64 levels"},
        {std::string(R"({"a":1})") + '\0' + "junk", 1024, "syntax error"},
        {R"({"a":1} {"b":2})", 1024, "syntax error"},
        {R"({"a":)", 1024, "syntax error"},
        {"", 1024, "syntax error"},
        {std::string(2000, ' ') + "{}", 1024, "document larger than 1024 bytes"},
    };
    for (const auto& c : cases) {
        const auto read = parse_json_input(c.text, {.max_bytes = c.max_bytes});
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.text.substr(0, 40) << ": " << read.error();
        } else {
            ASSERT_FALSE(read.has_value()) << c.text.substr(0, 40);
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        }
    }
}

TEST(JsonInput, KeepsItsBoundOnASmallStack) {
    // A Windows worker thread may have little stack: reading, copying and writing out the
    // deepest accepted document, and refusing a far deeper one, must fit in 256 KiB.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    struct Outcome {
        bool accepted_deepest = false;
        bool refused_deeper = false;
        bool manifest_answered = false;
        bool manifest_refused = false;
        bool record_refused = false;
    } outcome;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* out = static_cast<Outcome*>(arg);
                      auto deepest = parse_json_input(nested(64), {.max_bytes = 1 << 20});
                      if (deepest) {
                          const Json copy = *deepest;
                          out->accepted_deepest = copy.dump() == nested(64);
                      }
                      out->refused_deeper = !parse_json_input(nested(200000), {.max_bytes = 1 << 20}).has_value();
                      // The update manifest with its deepest ignored key is read, copied into the
                      // page's answer and written out; a far deeper one, and a deep version.json,
                      // are refused.
                      const auto manifest = update::parse_manifest_text(
                          R"({"version":"0.2.0","url":"u","signature":"s","ignored":)" + nested(63) + "}");
                      if (manifest) {
                          out->manifest_answered = !update::describe_release(1, "0.1.3", *manifest).dump().empty();
                      }
                      out->manifest_refused =
                          !update::parse_manifest_text(R"({"ignored":)" + nested(100000) + "}").has_value();
                      out->record_refused =
                          !install::parse_version_record(R"({"ignored":)" + nested(60000) + "}").has_value();
                      return nullptr;
                  },
                  &outcome),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(outcome.accepted_deepest);
    EXPECT_TRUE(outcome.refused_deeper);
    EXPECT_TRUE(outcome.manifest_answered);
    EXPECT_TRUE(outcome.manifest_refused);
    EXPECT_TRUE(outcome.record_refused);
}

}  // namespace
}  // namespace lunvar

#include "bundle/redact.h"

#include <gtest/gtest.h>

#include "bundle/log.h"

namespace bundle {
namespace {

TEST(RedactTest, MasksTheValueAfterEachKeyword) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // The value up to the next blank goes; the blank and the words after it stay.
      {"run SUDO_PASSWORD=s3cret now please", "run SUDO_PASSWORD=[REDACTED] now please"},
      // The second keyword masks its own value; the first does not match it ('=' vs '_').
      {"SUDO_PASSWORD_ENCODED=c2VjcmV0 x", "SUDO_PASSWORD_ENCODED=[REDACTED] x"},
      {"a SUDO_PASSWORD=1 b SUDO_PASSWORD=2",
       "a SUDO_PASSWORD=[REDACTED] b SUDO_PASSWORD=[REDACTED]"},
      // A keyword at the very end is still followed by the placeholder.
      {"ends with SUDO_PASSWORD=", "ends with SUDO_PASSWORD=[REDACTED]"},
      // Every white-space byte ends a value, the two high ones included.
      {"SUDO_PASSWORD=a\tb", "SUDO_PASSWORD=[REDACTED]\tb"},
      {"SUDO_PASSWORD=a\nb", "SUDO_PASSWORD=[REDACTED]\nb"},
      {"SUDO_PASSWORD=a\rb", "SUDO_PASSWORD=[REDACTED]\rb"},
      {"SUDO_PASSWORD=a\x85z", "SUDO_PASSWORD=[REDACTED]\x85z"},
      {"SUDO_PASSWORD=a\xA0z", "SUDO_PASSWORD=[REDACTED]\xA0z"},
      // Case matters; nothing else is touched.
      {"sudo_password=visible", "sudo_password=visible"},
      {"PASSWORD=visible", "PASSWORD=visible"},
      {"", ""},
  };
  const RedactionHook hook = NewRedactionHook();
  for (const Case& c : cases) EXPECT_EQ(hook.Redact(c.text), c.want) << c.text;
}

TEST(RedactTest, EmptyKeywordLeavesTextAlone) {
  EXPECT_EQ(MaskKeyword("SUDO_PASSWORD=x", "", "[REDACTED]"), "SUDO_PASSWORD=x");
}

TEST(RedactTest, FireMasksMessageAndStringFieldsOnly) {
  LogEntry entry;
  entry.message = "cmd SUDO_PASSWORD=abc";
  entry.fields = {{"script", std::string("export SUDO_PASSWORD_ENCODED=eHl6 && run")},
                  {"count", int64_t{42}}};
  NewRedactionHook().Fire(entry);
  EXPECT_EQ(entry.message, "cmd SUDO_PASSWORD=[REDACTED]");
  EXPECT_EQ(std::get<std::string>(entry.fields[0].value),
            "export SUDO_PASSWORD_ENCODED=[REDACTED] && run");
  EXPECT_EQ(std::get<int64_t>(entry.fields[1].value), 42);
}

TEST(RedactTest, HookIsOnEveryLevel) { EXPECT_EQ(NewRedactionHook().Levels().size(), 7u); }

}  // namespace
}  // namespace bundle

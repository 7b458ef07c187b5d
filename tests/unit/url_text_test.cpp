/*
 * Puts API keys into URL text and hides them again, by table: one test masks ready-made URLs, one
 * appends keys, and the last chains both calls, so the encoding must keep a key inside the one
 * parameter that the mask covers.
 */
#include "url_text.hpp"

#include <gtest/gtest.h>

using kavrel_core::mask_api_key;
using kavrel_core::with_api_key;

TEST(UrlText, MasksEveryApiKeyValueAndNothingElse) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // Only a parameter named exactly api_key with an equals sign is masked, even when its value is
  // empty. The value ends at the next & or at #, so y=2#frag survives.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/api/ws/alerts", "ws://127.0.0.1:8080/api/ws/alerts"},
      {"wss://h/a?api_key=s3cret", "wss://h/a?api_key=***"},
      {"wss://h/a?x=1&api_key=s3cret", "wss://h/a?x=1&api_key=***"},
      {"wss://h/a?api_key=s3cret&x=1", "wss://h/a?api_key=***&x=1"},
      {"wss://h/a?api_key=a&api_key=b", "wss://h/a?api_key=***&api_key=***"},
      {"wss://h/a?api_key=", "wss://h/a?api_key=***"},
      {"wss://h/a?api_key=s%26c%3D&y=2#frag", "wss://h/a?api_key=***&y=2#frag"},
      {"wss://h/a?my_api_key=v&api_keys=w", "wss://h/a?my_api_key=v&api_keys=w"},
      {"wss://h/a?api_key", "wss://h/a?api_key"},
      {"wss://h/a?", "wss://h/a?"},
      {"wss://h/a?&&api_key=k&", "wss://h/a?&&api_key=***&"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.url), c.expected) << c.url;
}

TEST(UrlText, AppendsTheKeyAsOneEncodedParameter) {
  struct Case {
    const char* url;
    const char* key;
    const char* expected;
  };
  // An empty key leaves the URL untouched. A URL that already has a ? gets &, even right after it.
  const Case cases[] = {
      {"ws://h/a", "k-1.2_3~Z", "ws://h/a?api_key=k-1.2_3~Z"},
      {"ws://h/a?x=1", "key", "ws://h/a?x=1&api_key=key"},
      {"ws://h/a?", "key", "ws://h/a?&api_key=key"},
      {"ws://h/a", "", "ws://h/a"},
      {"ws://h/a?x=1", "", "ws://h/a?x=1"},
      {"ws://h/a", "a&admin=1", "ws://h/a?api_key=a%26admin%3D1"},
      {"ws://h/a", "k#frag", "ws://h/a?api_key=k%23frag"},
      {"ws://h/a", "a b+c/%?", "ws://h/a?api_key=a%20b%2Bc%2F%25%3F"},
      {"ws://h/a", "\xC3\xA9", "ws://h/a?api_key=%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_api_key(c.url, c.key), c.expected) << c.url << " + " << c.key;
}

TEST(UrlText, AnAppendedKeyNeverShowsThroughTheMask) {
  // Left raw, the # in x#y would end the value early and leave y readable after the mask.
  const char* keys[] = {"plain", "a&api_key=x", "x#y", "=&=&"};
  for (const char* key : keys) {
    const auto shown = mask_api_key(with_api_key("wss://h/a?x=1", key));
    EXPECT_EQ(shown, "wss://h/a?x=1&api_key=***") << key;
  }
}

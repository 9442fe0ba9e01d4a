/*
 * Checks the text value class TvText: building, cutting at a NUL byte, weighing, interning and
 * comparing. Two kinds of object meet here: builders, which the tests own and refill through put
 * and fromText, and interned values, handed out as const pointers with one object for each byte
 * string. Equal interned values are therefore checked by comparing pointers, and comparison
 * results are reduced to their sign before they are checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/tvTextDEF.h"

namespace {

TEST(TvTextTest, BuildsByPutAndFromText) {
  TvText t;
  EXPECT_EQ(t.length(), 0);
  EXPECT_EQ(t.toText(), "");
  t.put('a');
  t.put('b');
  t.put('c');
  EXPECT_EQ(t.length(), 3);
  EXPECT_EQ(t.toText(), "abc");
  // The weight is the sum of each byte times its position counted from 1: 97 + 196 + 297 = 590 for
  // "abc".
  EXPECT_EQ(t.weight(), 97u + 2 * 98u + 3 * 99u);

  t.fromText("");
  EXPECT_EQ(t.length(), 0);
  EXPECT_STREQ(t.data(), "");
  EXPECT_EQ(t.weight(), 0u);
}

TEST(TvTextTest, HighBytesSurviveUnchanged) {
  std::string all;
  // The counter is an int because an unsigned char could never pass 255, and it starts at 1
  // because a zero byte would end the value.
  for (int b = 1; b <= 255; ++b) all += static_cast<char>(b);
  TvText t;
  t.fromText(all);
  EXPECT_EQ(t.length(), 255);
  EXPECT_EQ(t.toText(), all);
  const TvText* interned = TvText::intern(all);
  EXPECT_EQ(interned->toText(), all);
  // The weight reads the bytes as unsigned: 255 at position 255 adds 65025, not -255.
  EXPECT_EQ(interned->weight(), t.weight());
  uint32_t expected = 0;
  // Byte i stands at position i, so it adds i * i; the sum is 5559680, which fits 32 bits.
  for (uint32_t i = 1; i <= 255; ++i) expected += i * i;
  EXPECT_EQ(t.weight(), expected);
}

TEST(TvTextTest, NulEndsAValue) {
  TvText t;
  // The length 5 is given explicitly, since a std::string built from the bare literal would
  // already stop at the NUL.
  t.fromText(std::string("ab\0cd", 5));
  EXPECT_EQ(t.length(), 2);
  EXPECT_EQ(t.toText(), "ab");
  // Putting a NUL adds nothing and does not close the builder: the next byte lands right after
  // "ab".
  t.put('\0');
  EXPECT_EQ(t.length(), 2);
  t.put('x');
  EXPECT_EQ(t.toText(), "abx");
  EXPECT_EQ(TvText::intern(std::string("ab\0cd", 5)), TvText::intern("ab"));
}

TEST(TvTextTest, InternsOneObjectPerByteString) {
  const TvText* a = TvText::intern("alpha");
  EXPECT_TRUE(a->isInterned());
  // The text is joined at run time, so the same pointer can only come from a lookup by content.
  EXPECT_EQ(TvText::intern(std::string("alp") + "ha"), a);
  EXPECT_NE(TvText::intern("alphA"), a);
  EXPECT_EQ(TvText::intern(""), TvText::empty());

  TvText builder;
  for (char c : std::string("alpha")) builder.put(c);
  EXPECT_FALSE(builder.isInterned());
  EXPECT_EQ(TvText::intern(builder), a);
  EXPECT_EQ(TvText::intern(*a), a);
  EXPECT_TRUE(equalText(&builder, a));

  // Many distinct values keep their identity while the table grows.
  const TvText* first = TvText::intern("v0");
  for (int i = 1; i < 20000; ++i) TvText::intern("v" + std::to_string(i));
  EXPECT_EQ(TvText::intern("v0"), first);
  EXPECT_EQ(TvText::intern("v19999")->toText(), "v19999");
}

TEST(TvTextTest, ComparesInUnsignedByteOrder) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {"10", "9", -1},          // bytes, not numbers
      {"", "a", -1},            // the empty value first
      {"ab", "abc", -1},        // a proper prefix first
      {"z", "\x80", -1},        // bytes above 127 last
      {"\x7f", "\xff", -1},
      {"\xc3\xa9", "\xc3\xa8", 1},
      {"same", "same", 0},
      // around the first eight bytes, which are compared as one word
      {"abcdefg", "abcdefgh", -1},
      {"abcdefgh", "abcdefghi", -1},
      {"abcdefgz", "abcdefgha", 1},
      {"abcdefgh1", "abcdefgh2", -1},
      {"abcdefgh\x80", "abcdefghz", 1},
      {"\xff", "\xfe\xff\xff\xff\xff\xff\xff\xff\xff", 1},
      {std::string(40, 'x') + "a", std::string(40, 'x') + "b", -1},
      {std::string(40, 'x'), std::string(41, 'x'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    int r = TvText::compare(*TvText::intern(c.a), *TvText::intern(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    int back = TvText::compare(*TvText::intern(c.b), *TvText::intern(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

TEST(TvTextTest, BuildersCompareLikeTheirValues) {
  const std::string words[] = {"", "a", "abcdefgh", "abcdefghi", "abcdefgz", "b\x90", "zz"};
  for (const std::string& x : words) {
    TvText put;
    for (char ch : x) put.put(ch);
    TvText copied;
    // The longer text goes in first, so bytes left over from it would show up in the comparisons
    // if refilling with a shorter word kept them.
    copied.fromText("something longer than the word");
    copied.fromText(x);
    for (const std::string& y : words) {
      SCOPED_TRACE(x + " vs " + y);
      int expected = TvText::compare(*TvText::intern(x), *TvText::intern(y));
      int r1 = TvText::compare(put, *TvText::intern(y));
      int r2 = TvText::compare(copied, *TvText::intern(y));
      EXPECT_EQ((r1 > 0) - (r1 < 0), (expected > 0) - (expected < 0));
      EXPECT_EQ((r2 > 0) - (r2 < 0), (expected > 0) - (expected < 0));
      // std::string orders its chars as unsigned bytes too, which gives an independent check of
      // the order, as for "b\x90".
      EXPECT_EQ((expected > 0) - (expected < 0), (x > y) - (x < y));
    }
  }
}

}  // namespace

// The text reading of scene files: numbers, three-number values, tokens,
// and the scene-description error with its capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene/scene_element.h"
#include "scene/text_reader.h"

namespace {

TEST(SyntaxErrorTest, Constructors) {
    EXPECT_STREQ(SyntaxError().msg, "");
    EXPECT_STREQ(SyntaxError("Invalid vector").msg, "Invalid vector");
    EXPECT_STREQ(SyntaxError("No such node: ", "n1").msg, "No such node: n1");

    // The message holds at most 127 characters: 100 + 27 just fits, while 100 + 40 in two parts
    // keeps only the first 27 of the second part.
    const std::string a100(100, 'a');
    EXPECT_EQ(SyntaxError((a100 + std::string(27, 'b')).c_str()).msg, a100 + std::string(27, 'b'));
    EXPECT_EQ(SyntaxError(a100.c_str(), std::string(40, 'b').c_str()).msg, a100 + std::string(27, 'b'));
    EXPECT_EQ(SyntaxError(std::string(300, 'c').c_str()).msg, std::string(127, 'c'));
    // A cut never leaves half of a UTF-8 character behind.
    const std::string e = "\xc3\xa9";  // 'é', two bytes
    // 125 + 2 bytes fill the 127 exactly, so the character stays whole.
    EXPECT_EQ(SyntaxError(std::string(125, 'a').c_str(), e.c_str()).msg, std::string(125, 'a') + e);
    // After 126 bytes only half of the character would fit, so it is dropped entirely, and the "z"
    // behind it does not move up into the free byte.
    EXPECT_EQ(SyntaxError(std::string(126, 'a').c_str(), (e + "z").c_str()).msg, std::string(126, 'a'));
}

TEST(TextHelpers, Get3Doubles) {
    char good[] = "(1,2,3)";
    double a = 0, b = 0, c = 0;
    get3Doubles(good, a, b, c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);

    // Blanks and tabs may surround each number, and text after the closing parenthesis is ignored.
    char spaced[] = "  ( -1.5 ,\t2e1 , .25 ) rest";
    get3Doubles(spaced, a, b, c);
    EXPECT_EQ(a, -1.5);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(c, 0.25);

    for (const char* bad : {"1 2", "", "(1, 2, x)", "a b c"}) {
        SCOPED_TRACE(bad);
        // The + 1 copies the terminator too, giving the reader a writable string of its own.
        std::vector<char> text(bad, bad + strlen(bad) + 1);
        try {
            get3Doubles(text.data(), a, b, c);
            // This failure is not fatal, so the remaining inputs still run.
            ADD_FAILURE() << "no SyntaxError thrown";
        } catch (const SyntaxError& err) {
            EXPECT_STREQ(err.msg, "Expected three double values");
        }
    }
}

TEST(TextHelpers, GetFrontToken) {
    char token[MAX_LINE_LENGTH + 1];
    char s[] = "  shader1, (1,1,1)";
    // The token is cut out of s in place together with the blanks before it, but the separator
    // after it stays. The second call below works on that shortened s.
    ASSERT_TRUE(getFrontToken(s, token));
    EXPECT_STREQ(token, "shader1,");
    EXPECT_STREQ(s, " (1,1,1)");
    // The remaining token has nothing after it.
    EXPECT_FALSE(getFrontToken(s, token));

    char tab[] = "a\tb";
    ASSERT_TRUE(getFrontToken(tab, token));
    EXPECT_STREQ(token, "a");
    EXPECT_STREQ(tab, "\tb");

    // A lone token counts as failure, just like blank text.
    for (const char* none : {"shader1", "  shader1", "", " \t\r\n"}) {
        SCOPED_TRACE(none);
        std::vector<char> text(none, none + strlen(none) + 1);
        EXPECT_FALSE(getFrontToken(text.data(), token));
    }
}

TEST(TextHelpers, GetLastToken) {
    char token[MAX_LINE_LENGTH + 1];
    char s[] = "shader1, (1,1,1), tex1";
    ASSERT_TRUE(getLastToken(s, token));
    EXPECT_STREQ(token, "tex1");
    EXPECT_STREQ(s, "shader1, (1,1,1), ");

    // Blanks after the last token are dropped with it, while the one before it stays in the text.
    char trailing[] = "a b \t ";
    ASSERT_TRUE(getLastToken(trailing, token));
    EXPECT_STREQ(token, "b");
    EXPECT_STREQ(trailing, "a ");

    for (const char* none : {"tex1", "tex1  ", "", "   "}) {
        SCOPED_TRACE(none);
        std::vector<char> text(none, none + strlen(none) + 1);
        EXPECT_FALSE(getLastToken(text.data(), token));
    }
}

TEST(TextHelpers, StripPunctuation) {
    // Commas and whitespace go wherever they stand, but parentheses stay. Numbers parted only by
    // these run together, as "(1, 2)" shows.
    const char* cases[][2] = {
        {"shader1,", "shader1"},
        {"(1, 2)", "(12)"},
        {" a ,\tb\r\n,c ", "abc"},
        {"", ""},
    };
    for (auto& c : cases) {
        std::vector<char> text(c[0], c[0] + strlen(c[0]) + 1);
        stripPunctuation(text.data());
        EXPECT_STREQ(text.data(), c[1]) << "input '" << c[0] << "'";
    }
}

}  // namespace

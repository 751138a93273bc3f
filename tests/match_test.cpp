// The pattern compiler's exact byte-code (star bounds included) and what it rejects; the
// matcher's answers on Shift-JIS names; the limits of one-byte fields and buffers; the work the
// matcher does on adversarial patterns, counted in record visits.
#include "match/match.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// "2E 41 01 00" -> the bytes.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // The two digits of a byte must stand together, as the step is two characters once a digit
        // is met. Text that is not a number makes std::stoul throw, which fails the test that uses
        // it.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The output has the spelling of the tables, upper-case digits with one space between bytes, so
// that it can be compared with CompileCase::bytes as text and a mismatch prints readably. The four
// bytes of b hold the space, two digits and the NUL.
std::string show(const std::uint8_t* bytes, std::size_t count) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// The guard byte a buffer is filled with, to see what the compiler wrote.
constexpr std::uint8_t untouched = 0xCC;

std::vector<std::uint8_t> compiled(const std::string& pattern) {
    // Three bytes for one is the largest growth, reached by a star: "*" becomes 2A 01 01, and the
    // closing 01 00 accounts for the 2. The check below is an EXPECT because the fatal ASSERT
    // macros work only in functions returning void.
    std::vector<std::uint8_t> buffer(3 * pattern.size() + 2, untouched);
    EXPECT_EQ(compile_pattern(pattern.c_str(), buffer.data(), buffer.size()), 1) << pattern;
    return buffer;
}

int matches(const std::string& pattern, const std::string& name) {
    const std::vector<std::uint8_t> buffer = compiled(pattern);
    return match(buffer.data(), name.c_str());
}

struct CompileCase {
    const char* title;
    std::string pattern;
    // Reading "7B 06 2E 41 2E 42 01 04 2E 43 01 01 3F 01 00" for "{AB,C}?": 06 is the length of
    // the first alternative, counting itself, two literals of two bytes and the end byte 01. 04
    // does the same for C. The next 01, a length covering nothing but itself, closes the list,
    // then 3F is the any and 01 00 ends the pattern. An empty alternative has length 02, so it
    // cannot be taken for the end of the list.
    const char* bytes;  // nullptr: the pattern is rejected
};

// A star record holds 1 + the fewest and 1 + the most characters that can follow: in "*{A,BC}"
// these are 1 and 2, giving 2A 02 03. FF as the second bound means no limit, as when another star
// follows. A range whose end is below its start falls apart into single members: "[a-]" gives 61
// 61 2D 2D because 5D is below 61. In "[A-]" the bracket is above A, so it becomes the high end,
// nothing closes the class and the pattern is rejected.
const CompileCase compile_cases[] = {
    // Worked examples
    {"literal, star, fixed tail", "A*.FAX", "2E 41 2A 05 05 2E 2E 2E 46 2E 41 2E 58 01 00"},
    {"alternation then any", "{AB,C}?", "7B 06 2E 41 2E 42 01 04 2E 43 01 01 3F 01 00"},
    {"class then final star", "[A-C]*", "5B 03 41 43 2A 01 01 01 00"},
    {"star inside braces", "*{A*,B}C",
     "2A 03 FF 7B 07 2E 41 2A 01 FF 01 04 2E 42 01 01 2E 43 01 00"},
    // Stars and their bounds
    {"empty pattern", "", "01 00"},
    {"lone star", "*", "2A 01 01 01 00"},
    {"two stars", "*.*", "2A 02 FF 2E 2E 2A 01 01 01 00"},
    {"star before star", "*A*B", "2A 03 FF 2E 41 2A 02 02 2E 42 01 00"},
    {"star before alternation", "*{A,BC}", "2A 02 03 7B 04 2E 41 01 06 2E 42 2E 43 01 01 01 00"},
    {"star counts a double-byte character once", "*\x82\xA0", "2A 02 02 2E 82 A0 01 00"},
    // Alternations
    {"one empty alternative", "{}", "7B 02 01 01 01 00"},
    {"empty then A", "{,A}", "7B 02 01 04 2E 41 01 01 01 00"},
    {"nested", "{a,{b,c}d}", "7B 04 2E 61 01 0E 7B 04 2E 62 01 04 2E 63 01 01 2E 64 01 01 01 00"},
    {"brace outside braces is literal", "a}", "2E 61 2E 7D 01 00"},
    {"comma outside braces is literal", ",", "2E 2C 01 00"},
    {"escaped comma inside", "{a\\,b}", "7B 08 2E 61 2E 2C 2E 62 01 01 01 00"},
    {"brace as a class member", "{[}]}", "7B 06 5B 03 7D 7D 01 01 01 00"},
    // Classes
    {"reversed range gives three members", "[^Z-A]", "5E 07 5A 5A 2D 2D 41 41 01 00"},
    {"range reversed by one", "[b-a]", "5B 07 62 62 2D 2D 61 61 01 00"},
    {"range of one", "[a-a]", "5B 03 61 61 01 00"},
    {"dash before the closing bracket", "[a-]", "5B 05 61 61 2D 2D 01 00"},
    {"escaped bracket as high end", "[A-\\]]", "5B 03 41 5D 01 00"},
    {"empty class then literal bracket", "[]]", "5B 01 2E 5D 01 00"},
    {"escaped bracket as member", "[\\]]", "5B 03 5D 5D 01 00"},
    {"empty negated class", "[^]", "5E 01 01 00"},
    {"caret after the first member", "[a^]", "5B 05 61 61 5E 5E 01 00"},
    {"specials are members", "[*?{,[]", "5B 0B 2A 2A 3F 3F 7B 7B 2C 2C 5B 5B 01 00"},
    {"double-byte range", "[\x82\xA0-\x82\xF1]", "5B 05 82 A0 82 F1 01 00"},
    {"single to double-byte range", "[A-\x82\xA0]", "5B 04 41 82 A0 01 00"},
    {"second byte 5D does not close", "[\x81]]", "5B 05 81 5D 81 5D 01 00"},
    // Escapes and double-byte characters
    {"trailing backslash is literal", "A\\", "2E 41 2E 5C 01 00"},
    {"escaped star", "\\*", "2E 2A 01 00"},
    {"escaped letter", "\\a", "2E 61 01 00"},
    {"escaped lead byte keeps its pair", "\\\x82\xA0", "2E 82 A0 01 00"},
    {"second byte 2A is no star", "\x81*", "2E 81 2A 01 00"},
    {"second byte 5C is no escape", "\x81\\*", "2E 81 5C 2A 01 01 01 00"},
    {"second byte 7B is no alternation", "\x81{", "2E 81 7B 01 00"},
    {"byte A0 alone is single", "\xA0?", "2E A0 3F 01 00"},
    // Rejected
    {"unclosed class", "[A", nullptr},
    {"unclosed brace", "{", nullptr},
    {"unclosed alternative", "{A", nullptr},
    {"unclosed second alternative", "{A,B", nullptr},
    {"brace inside class", "{[}", nullptr},
    {"range up to the bracket", "[A-]", nullptr},
    {"range from a dash", "[Z--]", nullptr},
    {"unclosed nested", "{a,{b}", nullptr},
    {"escaped closing bracket only", "[\\]", nullptr},
    // A lead byte with no second byte before the NUL
    {"lone lead byte", "\x82", nullptr},
    {"lead byte at the end", "A*\x82", nullptr},
    {"escaped lead byte at the end", "\\\x82", nullptr},
    {"lead byte ends a class", "[\x82", nullptr},
    {"lead byte ends a range", "[a-\x82", nullptr},
};

TEST(CompilePattern, WritesExactBytesOrRejects) {
    for (const CompileCase& c : compile_cases) {
        SCOPED_TRACE(c.title);
        // The 8 extra bytes are offered to the compiler as usable space, so an accepted pattern
        // has room to write too much, and the guard byte right after the expected form shows
        // whether it did. For a rejected pattern the contents of the buffer are left open.
        std::vector<std::uint8_t> buffer(3 * c.pattern.size() + 2 + 8, untouched);
        const int ok = compile_pattern(c.pattern.c_str(), buffer.data(), buffer.size());
        if (c.bytes == nullptr) {
            EXPECT_EQ(ok, 0);
            continue;
        }
        // This must be fatal: after a failed compilation the byte comparison would only add noise.
        ASSERT_EQ(ok, 1);
        const std::vector<std::uint8_t> expected = hex(c.bytes);
        EXPECT_EQ(show(buffer.data(), expected.size()), c.bytes);
        EXPECT_EQ(buffer[expected.size()], untouched) << "wrote past the end record";
    }
}

TEST(CompilePattern, RejectsWhatOverflowsTheBufferWritingNothingPastIt) {
    for (const CompileCase& c : compile_cases) {
        if (c.bytes == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.title);
        const std::size_t exact = hex(c.bytes).size();
        // Only the exact size may succeed. For "*", whose form is 5 bytes, the sizes are 5, 4, 2
        // and 0. The vector is longer than any size passed, so the bytes from size onward can be
        // inspected, and with size 0 not even the first may change.
        for (std::size_t size : {exact, exact - 1, exact / 2, std::size_t{0}}) {
            std::vector<std::uint8_t> buffer(exact + 4, untouched);
            EXPECT_EQ(compile_pattern(c.pattern.c_str(), buffer.data(), size), size == exact);
            for (std::size_t i = size; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], untouched) << "size " << size << ", byte " << i;
            }
        }
    }
}

TEST(CompilePattern, RejectsOneByteFieldOverflowNeverWraps) {
    struct Case {
        const char* title;
        std::string pattern;
        int ok;
        // Used, like value, only when ok is 1; rejected cases leave both at 0.
        std::size_t at;      // where the field stands in the compiled form
        std::uint8_t value;  // its value when ok
    };
    // 126 literals take 252 bytes. In "{" + a126 + "?}" the any adds 1, and the length byte and
    // end byte add 2, which makes 255, the largest length that fits. Replacing the any by a
    // literal makes it 256. Wrapped in a second pair of braces, a126 alone has an inner length of
    // 254, but the outer one would be 1 + (1 + 254 + 1) + 1 = 258.
    const std::string a126(126, 'a');
    const Case cases[] = {
        // Star lower bound: 1 + the fewest characters after the star
        {"lower bound 255", "*" + std::string(254, 'a'), 1, 1, 0xFF},
        {"lower bound 256", "*" + std::string(255, 'a'), 0, 0, 0},
        {"lower bound summed over alternations",
         "*{" + std::string(200, '?') + "}{" + std::string(55, '?') + "}", 0, 0, 0},
        {"lower bound 255 over alternations",
         "*{" + std::string(200, '?') + "}{" + std::string(54, '?') + "}", 1, 1, 0xFF},
        {"lower bound via a long double-byte run", "*" + std::string(2 * 255, '\x82'), 0, 0, 0},
        // Class length: 1 + pair bytes
        {"class length 255", "[" + std::string(127, 'a') + "]", 1, 1, 0xFF},
        {"class length 257", "[" + std::string(128, 'a') + "]", 0, 0, 0},
        {"class of double-byte pairs 253", "[" + std::string(2 * 63, '\x82') + "]", 1, 1, 0xFD},
        {"class of double-byte pairs 257", "[" + std::string(2 * 64, '\x82') + "]", 0, 0, 0},
        // Alternative length: 1 + its records + its end byte
        {"alternative length 255", "{" + a126 + "?}", 1, 1, 0xFF},
        {"alternative length 256", "{" + a126 + "a}", 0, 0, 0},
        {"second alternative too long", "{x," + a126 + "a}", 0, 0, 0},
        {"inner alternation fits, outer does not", "{{" + a126 + "}}", 0, 0, 0},
        {"long sequence after braces is fine", "{a}" + std::string(300, 'b'), 1, 1, 0x04},
        // Pattern length
        {"longest pattern", std::string(max_pattern_length, '*'), 1, 0, 0x2A},
        {"one byte too long", std::string(max_pattern_length + 1, '*'), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The buffer has room for the whole compiled form in each case, so a rejection here comes
        // from a one-byte field or from the pattern's length, not from lack of space.
        std::vector<std::uint8_t> buffer(3 * c.pattern.size() + 2, untouched);
        ASSERT_EQ(compile_pattern(c.pattern.c_str(), buffer.data(), buffer.size()), c.ok);
        if (c.ok) {
            EXPECT_EQ(buffer[c.at], c.value);
        }
    }
}

struct MatchCase {
    const char* title;
    std::string pattern;
    std::string name;
    int result;
};

// For "*A" against 81 81 41, the star steps back from the end past position 2, since the byte
// before it is a lead byte, to position 1. There 81 41 reads as one character, and at 0 the pair
// 81 81 is no A either, so the answer is 0. With "*?A" the any takes 81 81 from position 0 and the
// A follows. Such strings are written as separate literals because a \x escape would swallow a
// following A or a as another hex digit.
const MatchCase match_cases[] = {
    // The empty pattern and stars
    {"empty against empty", "", "", 1},
    {"empty against A", "", "A", 0},
    {"star against empty", "*", "", 1},
    {"star against a name", "*", "ABC.FAX", 1},
    {"star needs a dot among the rest", "*.*", "ABC", 0},
    {"dot in the middle", "*.*", "A.B", 1},
    {"star takes nothing", "A*.FAX", "A.FAX", 1},
    {"star takes one", "A*.FAX", "AB.FAX", 1},
    {"star takes a repeated tail", "A*.FAX", "ABC.FAX.FAX", 1},
    {"name too short for the tail", "A*.FAX", "A.FA", 0},
    {"no dot", "A*.FAX", "AFAX", 0},
    {"two stars in a row", "**", "AB", 1},
    {"stars around a literal", "*B*", "ABC", 1},
    {"stars around a missing literal", "*B*", "ACD", 0},
    // Alternations
    {"first alternative", "{AB,C}?", "ABX", 1},
    {"second alternative", "{AB,C}?", "CX", 1},
    {"second alternative then double-byte", "{AB,C}?", "C\x82\xA0", 1},
    {"nothing left for the any", "{AB,C}?", "AB", 0},
    {"nothing left after C", "{AB,C}?", "C", 0},
    {"too much left", "{AB,C}?", "ABCX", 0},
    {"star in an alternative", "*{A*,B}C", "XAYC", 1},
    {"plain second alternative", "*{A*,B}C", "BC", 1},
    {"star in an alternative takes nothing", "*{A*,B}C", "AC", 1},
    {"outer lower bound asks for two", "*{A*,B}C", "C", 0},
    {"nested, inner second", "{a,{b,c}d}", "cd", 1},
    {"nested, inner without its tail", "{a,{b,c}d}", "c", 0},
    {"nested, outer first", "{a,{b,c}d}", "a", 1},
    {"empty alternative", "x{,y}z", "xz", 1},
    {"empty alternative not taken", "x{,y}z", "xyz", 1},
    {"alternation followed by star", "{a,ab}*c", "abxc", 1},
    {"first alternative fails later, second matches", "{a,ab}c", "abc", 1},
    {"alternatives with stars against the rest", "{*a,b*}x", "bzx", 1},
    {"deep nesting", "{{{a}}}", "a", 1},
    // Any
    {"any takes a double-byte character", "?", "\x82\xA0", 1},
    {"any takes a letter", "?", "A", 1},
    {"any against empty", "?", "", 0},
    {"any against a lone lead byte", "?", "\x82", 0},
    {"any takes one of two bytes only", "?", "AB", 0},
    {"two anys, one double-byte character", "??", "\x82\xA0", 0},
    // Classes
    {"reversed range: between", "[^Z-A]", "B", 1},
    {"reversed range: Z", "[^Z-A]", "Z", 0},
    {"reversed range: dash", "[^Z-A]", "-", 0},
    {"reversed range: A", "[^Z-A]", "A", 0},
    {"negated class against empty", "[^Z-A]", "", 0},
    {"empty negated class: letter", "[^]", "x", 1},
    {"empty negated class: double-byte", "[^]", "\x82\xA0", 1},
    {"empty negated class: empty", "[^]", "", 0},
    {"empty negated class: lone lead", "[^]", "\x82", 0},
    {"empty class: letter", "[]", "a", 0},
    {"empty class: empty", "[]", "", 0},
    {"empty class then bracket", "[]]", "]", 0},
    {"double-byte range inside", "[\x82\xA0-\x82\xF1]", "\x82\xA2", 1},
    {"double-byte range, letter below", "[\x82\xA0-\x82\xF1]", "A", 0},
    {"double-byte range, only the lead byte", "[\x82\xA0-\x82\xF1]", "\x82", 0},
    {"single-byte range does not take half a pair", "[\x01-\x7F]", "\x82\x41", 0},
    {"range from letter up to double-byte", "[A-\x82\xA0]", "\xA0", 1},
    {"dash member", "[a-]", "-", 1},
    {"escaped bracket high end", "[A-\\]]", "\\", 1},
    {"class then more", "[ab]c", "bc", 1},
    {"negated class then more", "[^ab]c", "bc", 0},
    {"caret as member", "[a^]", "^", 1},
    // Escapes
    {"escaped star is literal", "\\*", "*", 1},
    {"escaped star is no wildcard", "\\*", "a", 0},
    {"escaped question mark", "a\\?", "a?", 1},
    {"escaped brace", "\\{a,b}", "{a,b}", 1},
    {"trailing backslash", "A\\", "A\\", 1},
    // No case folding; double-byte literals
    {"no case folding", "a", "A", 0},
    {"double-byte literal", "\x82\xA0", "\x82\xA0", 1},
    {"double-byte literal, other second byte", "\x82\xA0", "\x82\xA1", 0},
    {"double-byte literal against its lead byte only", "\x82\xA0", "\x82", 0},
    {"second byte 2A is literal", "\x81*", "\x81*", 1},
    {"second byte 2A is no star", "\x81*", "\x81*x", 0},
    // The step back of a star is judged by the one byte before the new position
    {"double-byte character then A", "*A",
     "\x82\xA0"
     "A",
     1},
    {"second byte in lead range pairs with A", "*A",
     "\x81\x81"
     "A",
     0},
    {"the rest reads the pair forward", "*?A",
     "\x81\x81"
     "A",
     1},
    {"star then double-byte literal", "*\x82\xA0", "x\x82\xA0", 1},
    // A star reached again at another position skips only the tries known to fail
    {"star reached at two positions",
     "*?*\x81"
     "a*",
     "aa\x81\x81"
     "aa",
     1},
    {"star leaves a lone lead byte", "a*", "a\x82", 1},
};

TEST(Match, AnswersByTable) {
    for (const MatchCase& c : match_cases) {
        SCOPED_TRACE(c.title);
        // The pattern goes through compile_pattern first, so this table can hold only patterns the
        // compiler accepts; rejected ones belong in compile_cases.
        EXPECT_EQ(matches(c.pattern, c.name), c.result) << c.pattern << " / " << c.name;
    }
}

// With a 255-character name the rest of a star can need 255 characters or more; an upper bound of
// 255 means no bound, so the star still reaches that far.
TEST(Match, UpperBound255IsNoBound) {
    // The name is 255 characters with its only a in front, so the first star of "*a*" must take
    // nothing and leave all 255 to the rest. Read as a real bound, 255 would allow a rest of at
    // most 254 characters, and the star would stop one position short of the a.
    const std::string long_name = "a" + std::string(254, 'b');
    EXPECT_EQ(matches("*a*", long_name), 1);
    EXPECT_EQ(matches("*a*b", long_name), 1);
    EXPECT_EQ(matches("*{a*,c}", long_name), 1);
    EXPECT_EQ(matches("*a*", std::string(600, 'b') + "a"), 1);
    // A real bound still prunes, and still finds what it allows.
    EXPECT_EQ(matches("*a?", long_name), 0);
    // One literal and one any follow the star, so the rest is exactly two characters and just the
    // last two of the name qualify. They are "bb", which suits "b?" but not "a?" in the line
    // before.
    EXPECT_EQ(matches("*b?", long_name), 1);
}

TEST(Match, DamagedPatternPanicsAndDoesNotMatch) {
    struct Case {
        const char* title;
        const char* bytes;
        const char* name;
        int result;
        // Kept apart from result because a panic does not settle the answer. In "7B 03 99 01 04 2E
        // 41 01 01 01 00" the first alternative holds the unknown opcode 99, yet the second still
        // matches A, so the message appears and the result is 1. Conversely, damage behind a
        // mismatch is not reached and stays silent.
        bool panics;
    };
    const Case cases[] = {
        {"first byte 00", "00", "A", 0, true},
        {"unknown opcode after a literal", "2E 41 99 01 00", "A", 0, true},
        {"mismatch before the damage is reached", "2E 41 99 01 00", "B", 0, false},
        {"zero alternative length", "7B 00 01 01 00", "", 0, true},
        {"literal 00 would pass the NUL", "2E 00 01 00", "", 0, true},
        {"damaged branch, another matches", "7B 03 99 01 04 2E 41 01 01 01 00", "A", 1, true},
        {"star whose rest is damaged", "2A 01 FF 99", "ABC", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The bytes are written by hand and go straight to match, since compile_pattern does not
        // produce such forms.
        const std::vector<std::uint8_t> bytes = hex(c.bytes);
        // The capture covers the match call alone and must be closed by GetCapturedStderr before
        // the next case starts another.
        testing::internal::CaptureStderr();
        const int result = match(bytes.data(), c.name);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(err, c.panics ? "match: panic!\n" : "");  // once per call, however often hit
    }
}

// The memory of failed (record, name position) pairs bounds the work by records x positions x
// star window; without it these took from a second to about a minute.
TEST(Match, AdversarialPatternsTakeBoundedSteps) {
    struct Case {
        const char* title;
        std::string pattern;
        std::string name;
        int result;
    };
    // The ten pairs end in a literal a while the name ends in b, so no placement of the stars can
    // succeed and the matcher has to exhaust them all.
    std::string stars_a;
    for (int i = 0; i < 10; ++i) {
        stars_a += "*a";
    }
    // Forty letters can be split into ones and twos in 165,580,141 ways. Followed by a b that the
    // name lacks, plain backtracking would walk through them before giving up. Without the b,
    // taking the first alternative each time matches at once.
    std::string alternations;
    for (int i = 0; i < 40; ++i) {
        alternations += "{a,aa}";
    }
    const std::string a255(255, 'a');
    std::string many_stars;
    for (int i = 0; i < 27; ++i) {
        many_stars += "*a?";
    }
    const Case cases[] = {
        {"six stars, no b", "a*a*a*a*a*a*b", std::string(100, 'a'), 0},
        {"ten star-a pairs against a b at the end", stars_a, std::string(50, 'a') + "b", 0},
        {"forty two-way alternations", alternations + "b", std::string(40, 'a'), 0},
        {"forty alternations that match", alternations, std::string(40, 'a'), 1},
        {"84 stars against 255 characters", std::string(83, '*') + "b", a255, 0},
        {"star-a-any 27 times", many_stars + "b", a255, 0},
        {"stars between double-byte characters", "*\x82\xA0*\x82\xA0*\x82\xA0*b",
         std::string(254, '\x82') + "\xA0", 0},
        {"alternations of stars", "{*a,*b}{*a,*b}{*a,*b}{*a,*b}c", a255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::uint8_t> buffer(3 * c.pattern.size() + 2);
        ASSERT_EQ(compile_pattern(c.pattern.c_str(), buffer.data(), buffer.size()), 1);
        EXPECT_EQ(match(buffer.data(), c.name.c_str()), c.result);
        // Every pair is worked out once; each working-out visits at most a few pairs, as the
        // tries of a star already known to fail are skipped.
        const std::uint64_t pairs = buffer.size() * (c.name.size() + 1);
        // The size of the buffer stands in for the number of records, which is no larger. For
        // "a*a*a*a*a*a*b" against 100 letters it is 41, with 101 name positions counting the end,
        // so pairs is 4141 and the limit 16564 steps. The counter is read straight after the match
        // it belongs to, before another call.
        EXPECT_LE(match_step_count(), 4 * pairs) << "pairs " << pairs;
    }
}

// A name far longer than any file name goes without the memory of failures, with the same
// answers.
TEST(Match, VeryLongNamesWithoutMemory) {
    // Without the memory these inputs must be cheap by themselves. Here the lower bound of each
    // star is 2, one character for the final a, and the last letter of the name satisfies it. The
    // patterns below have at most two stars, so even a full scan of the 20000 letters stays short.
    const std::string pattern = std::string(max_pattern_length - 1, '*') + "a";
    const std::string name(20000, 'a');
    EXPECT_EQ(matches(pattern, name), 1);
    EXPECT_EQ(matches("*b*", name), 0);
    EXPECT_EQ(matches("*b*", name + "b"), 1);
    EXPECT_EQ(matches("{*c,*a}", name), 1);
}

// Compiler and matcher recurse one level per token; the longest patterns must not run out of
// stack, in either.
TEST(Match, LongestPatternsKeepTheStack) {
    const std::string stars(max_pattern_length, '*');
    const std::string x255(255, 'x');
    EXPECT_EQ(matches(stars, x255), 1);
    // Dropping one star makes room for the y, keeping the pattern at the full permitted length.
    // The name has no y, so the failure has to be found through the whole chain of stars.
    EXPECT_EQ(matches(stars.substr(1) + "y", x255), 0);
    std::string empty_alternations;
    std::string star_alternations;
    // This loop adds two bytes at a time and ends exactly on the limit when max_pattern_length is
    // even; a longer pattern would be rejected by the compiler. The next loop adds three and
    // checks beforehand that they still fit.
    while (empty_alternations.size() < max_pattern_length) {
        empty_alternations += "{}";
    }
    while (star_alternations.size() + 3 <= max_pattern_length) {
        star_alternations += "{*}";
    }
    // An empty alternation consumes nothing, so the chain matches the empty name and leaves the x
    // of the next check over.
    EXPECT_EQ(matches(empty_alternations, ""), 1);
    EXPECT_EQ(matches(empty_alternations, "x"), 0);
    EXPECT_EQ(matches(star_alternations, x255), 1);
    // One "{*}" is removed before the y is added, so the length stays within the limit while the
    // missing y forces a failure through nested alternatives and stars.
    EXPECT_EQ(matches(star_alternations.substr(3) + "y", x255), 0);
}

}  // namespace

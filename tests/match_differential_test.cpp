// compile_pattern + match against the plain backtracking matcher of match_reference.h, on many
// random patterns and names.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "match/match.h"
#include "match_reference.h"

namespace {

using match_reference::Parser;
using match_reference::Reference;
using match_reference::Sequence;

// The length is drawn from 0 to longest inclusive, so empty patterns and names occur too. The
// alphabet must not be empty, because size() - 1 would wrap. Bytes are drawn one by one, so a lead
// byte can land at the end of the text or before any other byte.
std::string random_text(std::mt19937& rng, const std::string& alphabet, std::size_t longest) {
    std::uniform_int_distribution<std::size_t> length(0, longest);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(length(rng), ' ');
    for (char& c : s) {
        c = alphabet[pick(rng)];
    }
    return s;
}

// A byte is dropped or replaced with probability 1/4 for either and kept with 1/2, so the result
// is no longer than the pattern. Working by bytes can split a double-byte character, which shifts
// how the rest of the name pairs up.
std::string mutated(std::mt19937& rng, const std::string& pattern, const std::string& alphabet) {
    std::uniform_int_distribution<int> action(0, 3);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name;
    for (char c : pattern) {
        switch (action(rng)) {
            case 0:
                break;  // dropped
            case 1:
                name += alphabet[pick(rng)];
                break;
            default:
                name += c;
        }
    }
    return name;
}

struct Round {
    const char* title;
    std::string pattern_alphabet;
    std::size_t pattern_length;
    std::string name_alphabet;
    std::size_t name_length;
    int patterns;
};

TEST(MatchDifferential, AgreesWithPlainBacktracking) {
    const Round rounds[] = {
        {"all syntax, Shift-JIS bytes", "ab*?[]^-{},\\\x81\x82\xA0", 10, "ab-]^\x81\x82\xA0", 8,
         20000},
        {"stars and alternations", "ab*?{},", 12, "ab", 12, 10000},
        {"stars behind anys over double-byte names", "ab?*{},\x81", 8, "ab\x81\x82", 14, 5000},
        {"stars behind anys, lead bytes", "a?*\x81", 6, "a\x81", 10, 20000},
        {"stars with fixed tails, long names", "ab*?[]\x81", 9, "ab\x81", 40, 3000},
    };
    // The fixed seed makes a failure repeatable. One generator serves all rounds, so changing a
    // round changes the inputs of those after it.
    std::mt19937 rng(20261220);
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.title);
        int compiled = 0;
        int matched = 0;
        int failures = 0;
        for (int i = 0; i < round.patterns && failures < 20; ++i) {
            const std::string pattern =
                random_text(rng, round.pattern_alphabet, round.pattern_length);
            std::vector<std::uint8_t> buffer(3 * pattern.size() + 2);
            Sequence tree;
            const bool ok = compile_pattern(pattern.c_str(), buffer.data(), buffer.size()) == 1;
            // The reference parser has no size limits. That is no difference here: patterns of at
            // most 12 bytes cannot overflow a one-byte field of the compiled form.
            if (ok != Parser(pattern).parse(tree)) {
                ADD_FAILURE() << "compiles " << ok << ": " << testing::PrintToString(pattern);
                ++failures;
                continue;
            }
            if (!ok) {
                continue;
            }
            ++compiled;
            for (int j = 0; j < 16; ++j) {
                // Half the names are the pattern's own bytes with some dropped or replaced, so
                // that matches are common.
                std::string name = random_text(rng, round.name_alphabet, round.name_length);
                if (j % 2 == 1) {
                    name = mutated(rng, pattern, round.name_alphabet);
                }
                // Reference keeps a pointer into name, so name must stay alive and unchanged until
                // matches returns.
                const int expected = Reference(name).matches(tree) ? 1 : 0;
                const int got = match(buffer.data(), name.c_str());
                matched += got;
                if (got != expected) {
                    ADD_FAILURE() << testing::PrintToString(pattern) << " / "
                                  << testing::PrintToString(name) << ": match " << got;
                    ++failures;
                }
            }
        }
        // The random inputs must exercise both answers, or the comparison proves little.
        EXPECT_GT(compiled, round.patterns / 10);
        // With 2001 compiled patterns, 32016 names are tried and more than 500 must match. A round
        // cut short by 20 failures can miss these minimums as well.
        EXPECT_GT(matched, compiled / 4);
    }
}

}  // namespace

// A plain backtracking matcher over the pattern text, for comparing compile_pattern + match
// against: it has no star bounds and no memory of failures, so agreement shows that the real
// matcher only prunes. It reads characters by the same Shift-JIS rules. Its work grows with the
// product of the star windows: keep patterns and names short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dos/names.h"

namespace match_reference {

inline bool lead(std::uint8_t c) {
    return dos::is_sjis_lead(c);
}

struct Node;
using Sequence = std::vector<Node>;

struct Node {
    enum Kind { literal, any, char_class, star, alternation } kind = literal;
    std::uint16_t value = 0;                                      // literal
    bool negated = false;                                         // class
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges;  // class
    std::vector<Sequence> alternatives;                           // alternation
};

// The pattern text as a tree; false where the compiler must reject it.
class Parser {
  public:
    explicit Parser(const std::string& text)
        : p_(reinterpret_cast<const std::uint8_t*>(text.c_str())) {}

    bool parse(Sequence& out) { return sequence(out, false) && *p_ == 0; }

  private:
    // One character, "\" escaping it unless it is the last byte.
    bool character(std::uint16_t& value) {
        if (p_[0] == '\\' && p_[1] != 0) {
            ++p_;
        }
        if (lead(p_[0])) {
            if (p_[1] == 0) {
                return false;
            }
            value = static_cast<std::uint16_t>(p_[0] << 8 | p_[1]);
            p_ += 2;
        } else {
            value = *p_++;
        }
        return true;
    }

    bool sequence(Sequence& out, bool inside) {
        for (;;) {
            const std::uint8_t c = *p_;
            if (c == 0 || (inside && (c == ',' || c == '}'))) {
                return true;
            }
            Node n;
            if (c == '*') {
                ++p_;
                n.kind = Node::star;
            } else if (c == '?') {
                ++p_;
                n.kind = Node::any;
            } else if (c == '[') {
                ++p_;
                n.kind = Node::char_class;
                if (*p_ == '^') {
                    n.negated = true;
                    ++p_;
                }
                while (*p_ != ']') {
                    std::uint16_t low = 0;
                    if (*p_ == 0 || !character(low)) {
                        return false;
                    }
                    std::uint16_t high = low;
                    if (*p_ == '-') {
                        const std::uint8_t* dash = p_++;
                        std::uint16_t end = 0;  // the end of the pattern reads as 0
                        if (*p_ != 0 && !character(end)) {
                            return false;
                        }
                        if (end >= low) {
                            high = end;
                        } else {
                            p_ = dash;
                        }
                    }
                    n.ranges.emplace_back(low, high);
                }
                ++p_;
            } else if (c == '{') {
                n.kind = Node::alternation;
                do {
                    ++p_;
                    Sequence alternative;
                    if (!sequence(alternative, true) || *p_ == 0) {
                        return false;
                    }
                    n.alternatives.push_back(alternative);
                } while (*p_ == ',');
                ++p_;
            } else if (!character(n.value)) {
                return false;
            }
            out.push_back(n);
        }
    }

    const std::uint8_t* p_;
};

// Every way the pattern could take the name, tried in turn.
class Reference {
  public:
    explicit Reference(const std::string& name)
        : name_(reinterpret_cast<const std::uint8_t*>(name.c_str())), length_(name.size()) {}

    bool matches(const Sequence& pattern) {
        return walk(pattern, 0, 0, [this](std::size_t at) { return at == length_; });
    }

  private:
    using Then = std::function<bool(std::size_t)>;

    // The character at `at`: none at the NUL or at a lead byte followed by the NUL.
    bool character(std::size_t at, std::uint16_t& value, std::size_t& size) const {
        if (name_[at] == 0 || (lead(name_[at]) && name_[at + 1] == 0)) {
            return false;
        }
        if (lead(name_[at])) {
            value = static_cast<std::uint16_t>(name_[at] << 8 | name_[at + 1]);
            size = 2;
        } else {
            value = name_[at];
            size = 1;
        }
        return true;
    }

    bool walk(const Sequence& s, std::size_t i, std::size_t at, const Then& then) {
        if (i == s.size()) {
            return then(at);
        }
        const Node& n = s[i];
        const Then next = [&](std::size_t to) { return walk(s, i + 1, to, then); };
        std::uint16_t value = 0;
        std::size_t size = 0;
        switch (n.kind) {
            case Node::literal:
                return character(at, value, size) && value == n.value && next(at + size);
            case Node::any:
                return character(at, value, size) && next(at + size);
            case Node::char_class: {
                if (!character(at, value, size)) {
                    return false;
                }
                bool in = false;
                for (auto [low, high] : n.ranges) {
                    in = in || (low <= value && value <= high);
                }
                return in != n.negated && next(at + size);
            }
            case Node::star: {
                // From the end of the name back to `at`, one character per step: two bytes
                // when the byte before the new position is a lead byte.
                std::size_t to = length_;
                for (;;) {
                    if (next(to)) {
                        return true;
                    }
                    if (to == at) {
                        return false;
                    }
                    --to;
                    if (to > at && lead(name_[to - 1])) {
                        --to;
                    }
                }
            }
            case Node::alternation:
                for (const Sequence& alternative : n.alternatives) {
                    if (walk(alternative, 0, at, next)) {
                        return true;
                    }
                }
                return false;
        }
        return false;
    }

    const std::uint8_t* name_;
    std::size_t length_;
};

}  // namespace match_reference

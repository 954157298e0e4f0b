// A regular-expression matcher that reads patterns alike on every system the tests run on.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <string_view>

// The whole text matches the ECMAScript pattern. GoogleTest's own MatchesRegex falls back to a
// minimal syntax on Windows, without bracket expressions.
MATCHER_P(FullyMatches, pattern, "matches regular expression \"" + std::string(pattern) + "\"") {
    return std::regex_match(std::string(arg), std::regex(pattern));
}

// `text` as a pattern that matches just that text: a Windows path's backslashes and a file
// name's dots are taken literally.
inline std::string regex_literal(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

// A regular-expression matcher that reads patterns alike on every system the tests run on.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

// The whole text matches the ECMAScript pattern. GoogleTest's own MatchesRegex falls back to a
// minimal syntax on Windows, without bracket expressions.
MATCHER_P(FullyMatches, pattern, "matches regular expression \"" + std::string(pattern) + "\"") {
    return std::regex_match(std::string(arg), std::regex(pattern));
}

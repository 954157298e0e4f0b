// The failure codes: each one's name, as a program matches it, and its meaning in plain
// English. The one table of these facts.
#pragma once

namespace tovarin::api {

struct CodeText {
    int code;          // 0 or a TOVARIN_E_ code
    const char* name;  // "timeout"
    const char* text;  // "the board did not answer in time"
};

// The row of `code`; a value that is no code gets the row of "unknown".
const CodeText& code_text(int code);

}  // namespace tovarin::api

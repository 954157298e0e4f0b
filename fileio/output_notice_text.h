// The lines people read about an output file: what a notice of OutputFile says, in the words
// the tool and the window share.
#pragma once

#include <string>
#include <string_view>

#include "output_file.h"

namespace fileio {

struct NoticeLines {
    std::string what;    // what happened to the output ("'x.bin' left unchanged; ...")
    std::string reason;  // for cannot_open and cannot_write: "PROGRAM: 'NAME': why"; else empty
};

// `program` heads the reason line ("tovarctl").
NoticeLines notice_lines(const OutputNotice& notice, std::string_view program);

}  // namespace fileio

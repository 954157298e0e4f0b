// The words for an output file's notices.
#include "output_notice_text.h"

#include <cstring>

namespace fileio {
namespace {

// Builds the one or two lines that tell people how writing an output file went. The event picks
// the wording. A failure to open or write fills both fields of the result, the second from the
// system's text for the error number, while the other events leave that field empty. Names go
// through one quoting helper, so they look alike in every line.
std::string quoted(std::string_view name) {
    std::string text = "'";
    text += name;
    text += '\'';
    return text;
}

// `error` is an errno value. The text strerror returns is copied at once, as a later call may
// overwrite its buffer.
std::string reason(std::string_view program, std::string_view name, int error) {
    std::string text(program);
    text += ": " + quoted(name) + ": ";
    text += std::strerror(error);
    return text;
}

}  // namespace

NoticeLines notice_lines(const OutputNotice& notice, std::string_view program) {
    const std::string name = quoted(notice.name);
    switch (notice.event) {
        case OutputEvent::cannot_open:
            return {"error opening: " + name, reason(program, notice.name, notice.error)};
        case OutputEvent::cannot_write:
            return {"error writing: " + name, reason(program, notice.name, notice.error)};
        case OutputEvent::kept:
            // Equal counts mean that all the input was saved, so one number is enough. With 512
            // kept of 4096 given, the other wording names both.
            if (notice.kept == notice.given) {
                return {name + " left unchanged; the " + std::to_string(notice.kept) +
                            " bytes read are in " + quoted(notice.where),
                        {}};
            }
            // A disk that filled up took only the first of them.
            return {name + " left unchanged; of the " + std::to_string(notice.given) +
                        " bytes read, the first " + std::to_string(notice.kept) + " are in " +
                        quoted(notice.where),
                    {}};
        case OutputEvent::lost:
            return {name + " left unchanged; the " + std::to_string(notice.given) +
                        " bytes read could not be kept beside it",
                    {}};
        case OutputEvent::nothing_given:
            return {name + " left unchanged; nothing was read", {}};
        case OutputEvent::link_to_nowhere:
            return {name + " is a link that points nowhere; the " + std::to_string(notice.given) +
                        " bytes read were not kept",
                    {}};
        case OutputEvent::no_room:
            return {name + " left unchanged; there is no room to write it", {}};
    }
    // Each case above returns, so only a value outside them gets here and yields two empty
    // strings.
    return {};
}

}  // namespace fileio

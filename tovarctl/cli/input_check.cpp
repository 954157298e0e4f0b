// The plan's input files, looked at before the board is opened.
#include "cli/input_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cli/files.h"
#include "file_identity.h"
#include "standard_streams.h"

namespace {

// Whether an action before `reader` writes the file that `name` reads.
bool written_before(const Plan& plan, const PlannedAction& reader, const char* name) {
    return std::any_of(&plan.actions.front(), &reader, [&](const PlannedAction& writer) {
        return writer.output != nullptr && fileio::output_reaches_input(writer.output, name);
    });
}

// 0 when `name` can be read now, or when its action may open it later; the reason otherwise.
int look_at(const char* name, InputFiles& files) {
    struct stat info {};
    const bool known = stat(name, &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if (known && !S_ISREG(info.st_mode)) {
        return access(name, R_OK) == 0 ? 0 : errno;  // a FIFO or a device: opened by its action
    }
    // A regular file, or a name the system tells nothing of but may still open (Windows has
    // no /dev/zero to look at): the open says why not, as the action's would.
    if (File file = open_for_reading(name)) {
        files.keep(name, std::move(file));
        return 0;
    }
    // Out of descriptors: the action opens it when it comes, as it always has.
    if (known && (errno == EMFILE || errno == ENFILE)) {
        return access(name, R_OK) == 0 ? 0 : errno;
    }
    return errno;
}

}  // namespace

InputCheck open_inputs(const Plan& plan, InputFiles& files) {
    for (const PlannedAction& action : plan.actions) {
        for (const char* name : {action.input, action.core, action.rom}) {
            if (name == nullptr || fileio::names_standard_input(name) ||
                written_before(plan, action, name)) {
                continue;
            }
            if (const int error = look_at(name, files); error != 0) {
                return {name, error};
            }
        }
    }
    return {};
}

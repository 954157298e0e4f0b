// The entry point: the command line read into a plan, the board opened, the plan run, the
// exit status.
#include "cli/driver.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/actions.h"
#include "cli/board_run.h"
#include "cli/command_line.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/input_check.h"
#include "cli/opening_lines.h"
#include "cli/option_table.h"
#include "cli/several_boards.h"

namespace {

constexpr int ExitFailure = -1;
constexpr int ExitDeviceFailed = 1;
constexpr int ExitBySignal = 128;  // plus the signal's number, as a shell reports it
// What a step of the run gives: the exit status once the run ends there, nothing (GoOn) when
// it goes on.
using Outcome = std::optional<int>;
constexpr std::nullopt_t GoOn = std::nullopt;
// More boards than one bus can hold; a longer list is asked for again.
constexpr std::uint32_t ListRoom = 128;
// The kind of failure that a refused command line is, for programs.
constexpr std::string_view Refused = "command_line";

void close_board(RunState& run) {
    if (run.board != nullptr) {
        run.interrupt.set_board(nullptr);
        tovarin_close(run.board);
        run.board = nullptr;
    }
}

bool board_has_left(const RunState& run) {
    return run.board != nullptr && tovarin_error_code(run.board) == TOVARIN_E_BOARD_LEFT;
}

// Once the user interrupted the run or the board left the bus, nothing after `action` (null:
// the start-up) can run. Closes the connection and gives the exit status; GoOn otherwise.
Outcome end_cut_short(RunState& run, const PlannedAction* action, bool more_follow) {
    if (run.interrupt.requested()) {
        run.console.end_progress_line();
        close_board(run);
        run.console.complain("interrupted");
        return ExitBySignal + run.interrupt.signal();
    }
    if (!board_has_left(run)) {
        return GoOn;
    }
    run.console.end_progress_line();
    if (action == nullptr) {
        run.console.complain("the board left the USB bus; no option was run");
    } else if (more_follow) {
        run.console.complain("the board left the USB bus; options after '%.*s' were not run",
                             static_cast<int>(action->word.size()), action->word.data());
    }
    close_board(run);
    return ExitDeviceFailed;
}

// The status shown by --info, read once before any action.
ActionResult take_status_snapshot(RunState& run) {
    DeviceStatus& s = run.status;
    s.read = tovarin_getstatus(run.board, &s.flags) == 0;
    if (!s.read) {
        run.failure.note_board(run.board);
    }
    return s.read ? ActionResult::done : ActionResult::failed;
}

int message_level(int verbosity) {
    switch (verbosity) {
        case 0:
            return TOVARIN_LEVEL_NORMAL;
        case 1:
            return TOVARIN_LEVEL_VERBOSE;
        default:
            return TOVARIN_LEVEL_DEBUG;
    }
}

}  // namespace

// A handle that says what the library says on the run's console, as the leading options ask;
// null without memory.
tovarin_board* new_board(RunState& run, const LeadingOptions& leading) {
    tovarin_board* board = nullptr;
    if (tovarin_create(&board) < 0) {
        run.console.complain("cannot allocate the board's handle");
        return nullptr;
    }
    tovarin_set_messages(board, board_message, &run.console);
    run.console.set_verbosity(leading.verbosity);
    // The trace is the library's most detailed level; the console keeps the verbosity's lines.
    tovarin_set_message_level(
        board, leading.trace ? TOVARIN_LEVEL_COMMANDS : message_level(leading.verbosity));
    return board;
}

namespace {

// "1209:0001": the USB ID the build looks for.
std::string usb_id() {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    tovarin_usb_id(&vendor, &product);
    std::array<char, 10> text{};
    std::snprintf(text.data(), text.size(), "%04x:%04x", vendor, product);
    return text.data();
}

// A build may look for another ID than the board has: when no board at all is found, say
// which. (With boards at other places, --device is what missed.)
void name_the_usb_id_looked_for(Console& console, const tovarin_board* board) {
    std::uint32_t attached = 0;
    if (tovarin_error_code(board) == TOVARIN_E_NO_BOARD &&
        tovarin_list(nullptr, nullptr, nullptr, 0, &attached) == TOVARIN_E_NO_BOARD) {
        console.complain(
            "tovarctl: looked for USB ID %s; the build sets it (TOVARIN_USB_VID, "
            "TOVARIN_USB_PID)",
            usb_id().c_str());
    }
}

// --list: the boards the selector admits, one line each; 0 when there is one at least.
int list_boards(RunState& run, const LeadingOptions& leading) {
    tovarin_board* board = new_board(run, leading);
    if (board == nullptr) {
        return -1;
    }
    // A program reads the answer from the list, an empty one when there is no board.
    run.report.list("boards");
    std::vector<tovarin_board_entry> places(ListRoom);
    std::uint32_t count = 0;
    int listed = 0;
    {
        OpeningLines lines(run.console, board);
        listed = tovarin_list_boards(board, leading.device, places.data(),
                                     static_cast<std::uint32_t>(places.size()), &count);
        if (listed == 0 && count > places.size()) {
            places.resize(count);
            listed = tovarin_list_boards(board, leading.device, places.data(), count, &count);
        }
        if (listed < 0) {
            lines.report_failure(run.failure, leading.device != nullptr, false);
        }
    }
    if (listed < 0) {
        run.failure.note_board(board);
        name_the_usb_id_looked_for(run.console, board);
    }
    for (std::uint32_t i = 0; listed == 0 && i < count && i < places.size(); ++i) {
        const tovarin_place& place = places[i].place;
        const std::string_view serial = places[i].serial;
        // A board without a serial number keeps the line it always had.
        if (serial.empty()) {
            run.console.say("Tovarin on bus %03u device %03u, port %s\n", unsigned{place.bus},
                            unsigned{place.device}, place.port);
        } else {
            run.console.say("Tovarin on bus %03u device %03u, port %s, serial %s\n",
                            unsigned{place.bus}, unsigned{place.device}, place.port,
                            places[i].serial);
        }
        run.report.list_item("boards",
                             {{"bus", place.bus},
                              {"device", place.device},
                              {"port", std::string_view(place.port)},
                              {"serial", serial.empty() ? JsonValue(nullptr) : JsonValue(serial)}});
    }
    tovarin_close(board);
    return listed;
}

// The failure that ends the run before any action, for the JSON end.
void end_with_failure(RunState& run) {
    run.report.end_error(run.failure.kind, run.failure.message);
}

// What runs before the board: the refusal of the command line, an ending (help, version,
// list), the usage text for a plan without an action. GoOn when the plan is to run.
Outcome start(RunState& run, const CommandLine& command_line) {
    if (command_line.refusal) {
        if (command_line.refusal->after_usage) {
            usage(run.console);
        }
        run.console.complain_as(Refused, "%s", command_line.refusal->line.c_str());
        end_with_failure(run);
        return ExitFailure;
    }
    const Plan& plan = command_line.plan;
    if (plan.standard_output_carries_data) {
        run.console.set_people_stream(stderr);
    }
    switch (plan.leading.ending) {
        case Ending::none:
            break;
        case Ending::help:
            // The usage text is for people, --json or not.
            if (run.report.on()) {
                run.console.set_people_stream(stdout);
                run.report.finished();
            }
            usage(run.console);
            return ExitFailure;
        case Ending::version:
            if (run.report.on()) {
                run.report.version(TOVARCTL_VERSION, usb_id());
                return 0;
            }
            run.console.say("tovarctl %s\n", TOVARCTL_VERSION);
            run.console.say("looks for USB ID %s (TOVARIN_USB_VID, TOVARIN_USB_PID)\n",
                            usb_id().c_str());
            return 0;
        case Ending::list: {
            if (run.report.on()) {
                run.console.set_people_stream(nullptr);
            }
            run.failure.clear();
            run.report.action_begin();
            const bool listed = list_boards(run, plan.leading) == 0;
            run.report.action_end("--list", listed, run.failure, run.interrupt.signal());
            return listed ? 0 : ExitFailure;
        }
    }
    if (plan.actions.empty()) {
        usage(run.console);
        // The usage text says it to a person; a program reads why, as for every refusal.
        if (run.report.on()) {
            run.console.complain_as(Refused, "tovarctl: no action given");
            end_with_failure(run);
        }
        return ExitFailure;
    }
    return GoOn;
}

// The input files, before the board: one that cannot be read refuses the whole command line
// as its action would have ended the run, so that no action before it has run. GoOn when all
// can be read.
Outcome check_inputs(RunState& run, const Plan& plan) {
    const InputCheck check = open_inputs(plan, run.inputs);
    if (const Outcome cut = end_cut_short(run, nullptr, true)) {
        return cut;
    }
    if (check.name == nullptr) {
        return GoOn;
    }
    errno = check.error;
    file_failure(run, check.name);
    end_with_failure(run);
    return ExitFailure;
}

// The board the plan needs, connected. GoOn when the actions can run.
Outcome open_board(RunState& run, const Plan& plan) {
    // The command line has been accepted: from now on --json's standard output carries JSON
    // alone.
    if (run.report.on()) {
        run.console.set_people_stream(nullptr);
    }
    // Building slot images needs no board: such a run works where none is attached.
    if (!plan.board_needed) {
        return GoOn;
    }
    run.board = new_board(run, plan.leading);
    if (run.board == nullptr) {
        return ExitFailure;
    }
    run.interrupt.set_board(run.board);
    OpeningLines lines(run.console, run.board);
    if (tovarin_connect(run.board, plan.leading.device) < 0) {
        lines.report_failure(run.failure, plan.leading.device != nullptr, true);
        // A refusal to choose among several boards is not a failed connection.
        if (tovarin_error_code(run.board) != TOVARIN_E_SEVERAL_BOARDS) {
            run.console.complain("initialization failed.");
        }
        name_the_usb_id_looked_for(run.console, run.board);
        run.failure.note_board(run.board);
        end_with_failure(run);
        return ExitFailure;
    }
    tovarin_place place{};
    if (run.report.on() && tovarin_place_of(run.board, &place) == 0) {
        run.report.board(place.bus, place.device, place.port);
    }
    return GoOn;
}

// Under --json with a person at the terminal: the JSON for the program, the progress line on
// the error stream for the person. `user` is the run.
void json_and_terminal_progress(void* user, int phase, std::uint32_t done, std::uint32_t total) {
    RunState& run = *static_cast<RunState*>(user);
    json_progress(&run.report, phase, done, total);
    progress_print(&run.console, phase, done, total);
}

void install_progress(RunState& run) {
    if (run.progress != nullptr) {
        tovarin_set_phase_progress(run.board, run.progress, run.progress_user);
    } else if (!run.report.on()) {
        tovarin_set_phase_progress(run.board, progress_print, &run.console);
    } else if (error_stream_is_terminal()) {
        run.console.set_progress_stream(stderr);
        tovarin_set_phase_progress(run.board, json_and_terminal_progress, &run);
    } else {
        tovarin_set_phase_progress(run.board, json_progress, &run.report);
    }
}

}  // namespace

// The actions in order, on the open board; the exit status.
int run_plan(RunState& run, const Plan& plan) {
    run.verify = plan.leading.verify;
    bool device_failed = run.board != nullptr && take_status_snapshot(run) == ActionResult::failed;
    if (device_failed) {
        run.first_failure.failure = run.failure;
        end_with_failure(run);
    }
    if (const Outcome cut = end_cut_short(run, nullptr, true)) {
        return *cut;
    }
    if (run.board != nullptr && !plan.leading.quiet) {
        install_progress(run);
    }
    for (const PlannedAction& action : plan.actions) {
        run.failure.clear();
        run.console.begin_action();
        run.report.action_begin();
        const ActionResult result = action.option->action(run, action);
        if (action.option->reported) {
            run.report.action_end(action.word, result == ActionResult::done, run.failure,
                                  run.interrupt.signal());
        }
        if (result != ActionResult::done && run.first_failure.option.empty()) {
            run.first_failure.option = action.word;
            run.first_failure.failure = run.failure;
        }
        switch (result) {
            case ActionResult::done:
                break;
            case ActionResult::failed:
                device_failed = true;
                break;
            case ActionResult::file_failed:
                // A wait for a file that the user's signal broke off is an interrupt, not a
                // file failure.
                if (!run.interrupt.requested()) {
                    return ExitFailure;
                }
                break;
        }
        const bool more_follow = &action != &plan.actions.back();
        if (const Outcome cut = end_cut_short(run, &action, more_follow)) {
            return *cut;
        }
    }
    return device_failed ? ExitDeviceFailed : 0;
}

namespace {

// An immediate exit leaves the board open for the process's end; every other ending closes
// it. Then the JSON end, once.
ToolEnd finish(RunState& run, int status) {
    ToolEnd end{.status = status};
    if (status == ExitFailure) {
        // The handle outlives the run: it must not call back into the run's console or report.
        if (run.board != nullptr) {
            tovarin_set_messages(run.board, nullptr, nullptr);
            tovarin_set_phase_progress(run.board, nullptr, nullptr);
        }
        end.left_open = run.board;
    } else {
        close_board(run);
    }
    run.report.end(status, run.interrupt.signal());
    return end;
}

}  // namespace

ToolEnd tovarctl_main(int argc, char** argv, TransferBuffer file_buffer,
                      TransferBuffer image_buffer, fileio::ClosedStreams closed) {
    RunState run(file_buffer, image_buffer);
    const SignalsReach signals(run.interrupt);
    // Word 0 is the program's own name.
    const std::span<char* const> words(argv + (argc > 0 ? 1 : 0),
                                       static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    const CommandLine command_line = read_command_line(words, closed);
    if (command_line.plan.leading.json) {
        // Until the command line is accepted, the people's texts (a refusal's usage text among
        // them) go where they are seen.
        run.report.turn_on();
        run.console.set_people_stream(stderr);
    }
    Outcome ended = start(run, command_line);
    // --device all, or several --device: each board in a thread of its own, unless the words
    // chose one board alone.
    Plan one_board = command_line.plan;
    std::string only_board;
    if (!ended && one_board.leading.several_boards() && one_board.board_needed) {
        ended = run_several_boards(run, one_board, only_board);
        one_board.leading.device = only_board.c_str();
        one_board.leading.devices = {only_board.c_str()};
    }
    if (!ended) {
        ended = check_inputs(run, one_board);
    }
    if (!ended) {
        ended = open_board(run, one_board);
    }
    const int status = ended ? *ended : run_plan(run, one_board);
    return finish(run, status);
}

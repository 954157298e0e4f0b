// The entry point: first pass, connection, second pass, exit status.
#include "cli/driver.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/actions.h"
#include "cli/command_line_check.h"
#include "cli/console.h"
#include "cli/console_reports.h"
#include "cli/failure.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/option_table.h"

namespace {

constexpr int ExitFailure = -1;
constexpr int ExitDeviceFailed = 1;
constexpr int ExitBySignal = 128;  // plus the signal's number, as a shell reports it
constexpr int GoOn = 0;
// More boards than one bus can hold; a longer list is asked for again.
constexpr std::uint32_t ListRoom = 128;

// The run's board: opened after the check, closed at the end. An immediate exit leaves it
// open, as the end of the process does.
tovarin_board* run_board = nullptr;

void close_board() {
    if (run_board != nullptr) {
        set_interrupted_board(nullptr);
        tovarin_close(run_board);
        run_board = nullptr;
    }
}

bool board_has_left() {
    return run_board != nullptr && tovarin_error_code(run_board) == TOVARIN_E_BOARD_LEFT;
}

// Once the user interrupted the run or the board left the bus, nothing after `option` (null:
// the start-up) can run. Closes the connection and gives the exit status; GoOn otherwise.
int end_cut_short(const char* option, bool more_follow) {
    if (interrupt_requested()) {
        progress_end_line();
        close_board();
        complain("interrupted");
        return ExitBySignal + interrupt_signal;
    }
    if (!board_has_left()) {
        return GoOn;
    }
    progress_end_line();
    if (option == nullptr) {
        complain("the board left the USB bus; no option was run");
    } else if (more_follow) {
        complain("the board left the USB bus; options after '%s' were not run", option);
    }
    close_board();
    return ExitDeviceFailed;
}

// The status shown by --info, read once before any action.
ActionResult take_status_snapshot(DriverState& state) {
    DeviceStatus& s = state.status;
    s.read = tovarin_getstatus(state.board, &s.flags) == 0;
    if (!s.read) {
        failure_from(state.board);
    }
    return s.read ? ActionResult::done : ActionResult::failed;
}

// Whether --json is among the leading run of options that come before the actions: then even
// a refusal of the command line is reported as JSON.
bool json_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const Option* option = find_option(argv[i]);
        if (option == nullptr || option->pass == Pass::second) {
            return false;
        }
        if (option->setting == nullptr) {
            ++i;  // --device's selector
        } else if (std::string_view(argv[i]) == "--json") {
            return true;
        }
    }
    return false;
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

// A handle that says what the library says, as the settings ask; null without memory.
tovarin_board* new_board(const StartupSettings& settings) {
    tovarin_board* board = nullptr;
    if (tovarin_create(&board) < 0) {
        complain("cannot allocate the board's handle");
        return nullptr;
    }
    tovarin_set_messages(board, board_message, nullptr);
    tovarin_set_message_level(board, message_level(settings.verbosity));
    return board;
}

void report_board_opened() {
    tovarin_place place{};
    if (json_output() && tovarin_place_of(run_board, &place) == 0) {
        json_board(place.bus, place.device, place.port);
    }
}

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
void name_the_usb_id_looked_for(const tovarin_board* board) {
    std::uint32_t attached = 0;
    if (tovarin_error_code(board) == TOVARIN_E_NO_BOARD &&
        tovarin_list(nullptr, nullptr, nullptr, 0, &attached) == TOVARIN_E_NO_BOARD) {
        complain(
            "tovarctl: looked for USB ID %s; the build sets it (TOVARIN_USB_VID, "
            "TOVARIN_USB_PID)",
            usb_id().c_str());
    }
}

// --list: the boards the selector admits, one line each; 0 when there is one at least.
int list_boards(const StartupSettings& settings) {
    tovarin_board* board = new_board(settings);
    if (board == nullptr) {
        return -1;
    }
    // A program reads the answer from the list, an empty one when there is no board.
    json_list("boards");
    std::vector<tovarin_place> places(ListRoom);
    std::uint32_t count = 0;
    int listed = tovarin_list(board, settings.device, places.data(),
                              static_cast<std::uint32_t>(places.size()), &count);
    if (listed == 0 && count > places.size()) {
        places.resize(count);
        listed = tovarin_list(board, settings.device, places.data(), count, &count);
    }
    if (listed < 0) {
        failure_from(board);
        name_the_usb_id_looked_for(board);
    }
    for (std::uint32_t i = 0; listed == 0 && i < count && i < places.size(); ++i) {
        const tovarin_place& place = places[i];
        say("Tovarin on bus %03u device %03u, port %s\n", unsigned{place.bus},
            unsigned{place.device}, place.port);
        json_list_item(
            "boards",
            {{"bus", place.bus}, {"device", place.device}, {"port", std::string_view(place.port)}});
    }
    tovarin_close(board);
    return listed;
}

void end_with_failure() {
    const ActionFailure& failure = current_failure();
    json_end_error(failure.kind, failure.message);
}

int run(int argc, char** argv, TransferBuffer file_buffer, TransferBuffer image_buffer);

}  // namespace

int tovarctl_main(int argc, char** argv, TransferBuffer file_buffer, TransferBuffer image_buffer) {
    failure_clear();
    if (!json_requested(argc, argv)) {
        return run(argc, argv, file_buffer, image_buffer);
    }
    json_start();
    const int status = run(argc, argv, file_buffer, image_buffer);
    json_end(status, interrupt_signal);
    json_stop();
    return status;
}

namespace {

int run(int argc, char** argv, TransferBuffer file_buffer, TransferBuffer image_buffer) {
    if (argc < 2) {
        usage();
        return ExitFailure;
    }

    Arguments args(argc, argv);
    StartupSettings settings;
    if (!check_command_line(args, settings)) {
        end_with_failure();
        return ExitFailure;
    }
    if (settings.standard_output_carries_data) {
        set_people_stream(stderr);
    }
    switch (settings.ending) {
        case Ending::none:
            break;
        case Ending::help:
            // The usage text is for people, --json or not.
            if (json_output()) {
                set_people_stream(stdout);
                json_finished();
            }
            usage();
            return ExitFailure;
        case Ending::version:
            if (json_output()) {
                json_version(TOVARCTL_VERSION, usb_id());
                return 0;
            }
            say("tovarctl %s\n", TOVARCTL_VERSION);
            say("looks for USB ID %s (TOVARIN_USB_VID, TOVARIN_USB_PID)\n", usb_id().c_str());
            return 0;
        case Ending::list: {
            json_accepted();
            json_action_begin();
            const bool listed = list_boards(settings) == 0;
            json_action_end("--list", listed);
            return listed ? 0 : ExitFailure;
        }
    }
    if (args.at_end()) {
        usage();
        return ExitFailure;
    }
    json_accepted();

    // Building slot images needs no board: such a run works where none is attached.
    const bool board = settings.board_needed;
    if (board) {
        run_board = new_board(settings);
        if (run_board == nullptr) {
            return ExitFailure;
        }
        set_interrupted_board(run_board);
        if (tovarin_connect(run_board, settings.device) < 0) {
            // A refusal to choose among several boards is not a failed connection.
            if (tovarin_error_code(run_board) != TOVARIN_E_SEVERAL_BOARDS) {
                complain("initialization failed.");
            }
            name_the_usb_id_looked_for(run_board);
            failure_from(run_board);
            end_with_failure();
            return ExitFailure;
        }
    }
    report_board_opened();
    DriverState state{.board = run_board,
                      .file_buffer = file_buffer,
                      .image_buffer = image_buffer,
                      .status = {},
                      .verify = settings.verify};
    bool device_failed = board && take_status_snapshot(state) == ActionResult::failed;
    if (device_failed) {
        end_with_failure();
    }
    if (const int status = end_cut_short(nullptr, true); status != GoOn) {
        return status;
    }
    if (board && !settings.quiet) {
        tovarin_set_progress(run_board, json_output() ? json_progress : progress_print, nullptr);
    }

    while (!args.at_end()) {
        // The check has let only actions with all their arguments through.
        const char* word = args.take();
        const Option* option = find_option(word);
        if (option == nullptr || option->action == nullptr) {
            usage();
            return ExitFailure;
        }
        json_action_begin();
        const ActionResult result = option->action(state, args);
        if (option->reported) {
            json_action_end(word, result == ActionResult::done);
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
                if (!interrupt_requested()) {
                    return ExitFailure;
                }
                break;
        }
        if (const int status = end_cut_short(word, !args.at_end()); status != GoOn) {
            return status;
        }
    }
    close_board();
    return device_failed ? ExitDeviceFailed : 0;
}

}  // namespace

tovarin_board* board_left_open() {
    return run_board;
}

void reset_for_tests() {
    close_board();
    reset_console();
    reset_console_reports();
    failure_clear();
}

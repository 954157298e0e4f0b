// The entry point: first pass, connection, second pass, exit status.
#include "cli/driver.h"

#include <cstdio>
#include <string_view>

#include "cli/actions.h"
#include "cli/command_line_check.h"
#include "cli/console_reports.h"
#include "cli/error_capture.h"
#include "cli/json_report.h"
#include "cli/option_table.h"
#include "device/device_control.h"
#include "link/console.h"
#include "link/interrupt.h"
#include "link/progress.h"
#include "link/usb_connection.h"

namespace {

constexpr int ExitFailure = -1;
constexpr int ExitDeviceFailed = 1;
constexpr int ExitBySignal = 128;  // plus the signal's number, as a shell reports it
constexpr int GoOn = 0;

// Once the user interrupted the run or the board left the bus, nothing after `option` (null:
// the start-up) can run. Closes the connection and gives the exit status; GoOn otherwise.
int end_cut_short(const char* option, bool more_follow) {
    if (interrupt_requested()) {
        progress_end_line();
        tovarin_usb_close();
        std::fputs("interrupted\n", stderr);
        return ExitBySignal + interrupt_signal;
    }
    if (!usb_connection.board_left) {
        return GoOn;
    }
    progress_end_line();
    if (option == nullptr) {
        std::fputs("the board left the USB bus; no option was run\n", stderr);
    } else if (more_follow) {
        std::fprintf(stderr, "the board left the USB bus; options after '%s' were not run\n",
                     option);
    }
    tovarin_usb_close();
    return ExitDeviceFailed;
}

// The status shown by --info, read once before any action.
ActionResult take_status_snapshot(DriverState& state) {
    DeviceStatus& s = state.status;
    s.read = tovarin_getstatus(&s.spiactive, &s.usbcap, &s.bricked, &s.cfgdone, &s.nstatus) == 0;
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

void report_board_opened() {
    if (json_output() && usb_connection.dev != nullptr) {
        const BoardPlace place = board_place(usb_connection.dev);
        json_board(place.bus, place.device, place.port.data());
    }
}

void report_listed_board(const BoardPlace& place) {
    json_list_item("boards", {{"bus", place.bus},
                              {"device", place.device},
                              {"port", std::string_view(place.port.data())}});
}

int run(int argc, char** argv, TransferBuffer file_buffer, TransferBuffer image_buffer);

}  // namespace

int tovarctl_main(int argc, char** argv, TransferBuffer file_buffer, TransferBuffer image_buffer) {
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
        json_end_error(error_first_line());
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
                json_version(TOVARCTL_VERSION);
                return 0;
            }
            say("tovarctl %s\n", TOVARCTL_VERSION);
            return 0;
        case Ending::list: {
            json_accepted();
            json_action_begin();
            const bool listed =
                tovarin_usb_list(settings.verbosity, settings.selector, report_listed_board) == 0;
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
        error_capture_mark();
        if (const int opened = tovarin_usb_init(settings.verbosity, settings.selector);
            opened < 0) {
            // A refusal to choose among several boards is not a failed connection.
            if (opened != UsbSeveralBoards) {
                std::fputs("initialization failed.\n", stderr);
            }
            json_end_error(error_last_line());
            return ExitFailure;
        }
    }
    report_board_opened();
    DriverState state{.file_buffer = file_buffer,
                      .image_buffer = image_buffer,
                      .status = {},
                      .verify = settings.verify};
    bool device_failed = board && take_status_snapshot(state) == ActionResult::failed;
    if (device_failed) {
        json_end_error(error_last_line());
    }
    if (const int status = end_cut_short(nullptr, true); status != GoOn) {
        return status;
    }
    if (!settings.quiet) {
        progress_set_callback(1000, json_output() ? json_progress : progress_print);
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
            case ActionResult::exit:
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
    if (board) {
        tovarin_usb_close();
    }
    return device_failed ? ExitDeviceFailed : 0;
}

}  // namespace

void reset_for_tests() {
    reset_usb_connection();
    reset_progress_meter();
    reset_device_control();
    reset_console_reports();
}

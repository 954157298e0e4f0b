// One command line, every chosen board.
#include "cli/several_boards.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "cli/board_lines.h"
#include "cli/board_run.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/input_check.h"
#include "cli/opening_lines.h"
#include "file_identity.h"
#include "standard_streams.h"

namespace {

constexpr int ExitFailure = -1;
constexpr int ExitDeviceFailed = 1;
constexpr int ExitBySignal = 128;
constexpr std::string_view Refused = "command_line";
constexpr std::string_view PortField = "{port}";
constexpr std::string_view SerialField = "{serial}";
// Room for every board that one bus can hold.
constexpr std::uint32_t ListRoom = 128;
// The most that any action reads of an input: a RAM write of the whole buffer, and one byte.
constexpr std::size_t InputReach = TransferBufferSize + 1;
constexpr std::size_t ReadPiece = 1 << 20;

std::string quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

// The boards `word` admits; the refusal when there is none or the listing failed.
std::optional<std::string> list_for(tovarin_board* lister, const char* word,
                                    std::vector<tovarin_board_entry>& entries) {
    const bool all = word == LeadingOptions::AllBoards;
    const char* device = all ? nullptr : word;
    entries.assign(ListRoom, tovarin_board_entry{});
    std::uint32_t count = 0;
    int listed = tovarin_list_boards(lister, device, entries.data(), ListRoom, &count);
    if (listed == 0 && count > entries.size()) {
        entries.resize(count);
        listed = tovarin_list_boards(lister, device, entries.data(), count, &count);
    }
    if (listed < 0 && tovarin_error_code(lister) != TOVARIN_E_NO_BOARD) {
        return "tovarctl: --device " + quoted(word) + ": " + tovarin_error_message(lister);
    }
    if (listed < 0 || count == 0) {
        return all ? std::string("tovarctl: --device all: no Tovarin board is attached")
                   : "tovarctl: --device " + quoted(word) + " names no attached board";
    }
    entries.resize(std::min<std::size_t>(count, entries.size()));
    return std::nullopt;
}

// A serial number that a file name can take as it is: no folder in it.
bool fits_a_file_name(std::string_view serial) {
    return serial.find_first_of("/\\") == std::string_view::npos && serial != "." && serial != "..";
}

std::string replaced(std::string_view name, std::string_view field, std::string_view value) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = name.find(field, at);
        out += name.substr(at, found - at);
        if (found == std::string_view::npos) {
            return out;
        }
        out += value;
        at = found + field.size();
    }
}

bool same_file(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    std::error_code error;
    const auto left = std::filesystem::weakly_canonical(a, error);
    if (error) {
        return false;
    }
    const auto right = std::filesystem::weakly_canonical(b, error);
    return !error && left == right;
}

// Every input word of the plan, each once.
std::vector<const char*> plan_inputs(const Plan& plan) {
    std::vector<const char*> names;
    for (const PlannedAction& action : plan.actions) {
        for (const char* name : {action.input, action.core, action.rom}) {
            if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
    return names;
}

// Reads `name` once, whole as far as any action reads it; null after the failure's lines.
std::shared_ptr<const LoadedInput> load(RunState& run, const char* name) {
    Input input = open_input(run, name);
    if (!input) {
        file_failure(run, name);
        return nullptr;
    }
    auto loaded = std::make_shared<LoadedInput>();
    loaded->regular_size = regular_file_size(input);
    std::vector<std::uint8_t>& bytes = loaded->bytes;
    while (bytes.size() < InputReach) {
        const std::size_t at = bytes.size();
        const std::size_t piece = std::min(ReadPiece, InputReach - at);
        bytes.resize(at + piece);
        const std::int64_t count = read_file(run, input, name, std::span(bytes).subspan(at));
        if (count < 0) {
            return nullptr;
        }
        bytes.resize(at + static_cast<std::size_t>(count));
        if (static_cast<std::size_t>(count) < piece) {
            break;
        }
    }
    bytes.shrink_to_fit();
    return loaded;
}

struct FreeDeleter {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using BufferStorage = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// One board's share of the run.
struct BoardTask {
    const ChosenBoard* chosen = nullptr;
    const Plan* plan = nullptr;
    std::size_t index = 0;  // on the progress line
    BufferStorage file_storage;
    BufferStorage image_storage;
    std::unique_ptr<RunState> run;
    BoardLines* lines = nullptr;
    bool json_progress = false;
    int status = 0;
    std::int64_t ms = 0;
};

void board_progress(void* user, int phase, std::uint32_t done, std::uint32_t total) {
    BoardTask& task = *static_cast<BoardTask*>(user);
    if (task.json_progress) {
        json_progress(&task.run->report, phase, done, total);
    }
    task.lines->progress(task.index, phase,
                         std::min<std::uint32_t>(tovarin_permille(done, total), 1000));
}

// Why the board ended as it did, and when.
BoardResult result_of(const BoardTask& task) {
    const FirstFailure& failed = task.run->first_failure;
    BoardResult result{.port = task.chosen->entry.place.port,
                       .serial = task.chosen->entry.serial,
                       .exit_status = task.status,
                       .ms = task.ms,
                       .option = failed.option,
                       .kind = failed.failure.kind,
                       .error = failed.failure.message,
                       .left_range = failed.left_range,
                       .erased = failed.erased,
                       .first = failed.first,
                       .last = failed.last,
                       .interrupted = task.run->interrupt.requested()};
    if (task.status != 0 && result.kind.empty() && result.interrupted) {
        result.kind = "cancelled";
        result.error = "interrupted";
    }
    return result;
}

int open_and_run(BoardTask& task) {
    RunState& run = *task.run;
    const LeadingOptions& leading = task.plan->leading;
    run.board = new_board(run, leading);
    if (run.board == nullptr) {
        run.first_failure.failure = run.failure;
        return ExitFailure;
    }
    run.interrupt.set_board(run.board);
    const tovarin_place& place = task.chosen->entry.place;
    {
        OpeningLines lines(run.console, run.board);
        if (tovarin_connect(run.board, place.port) < 0) {
            lines.report_failure(run.failure, true, true);
            run.console.complain("initialization failed.");
            run.failure.note_board(run.board);
            run.first_failure.failure = run.failure;
            return ExitDeviceFailed;
        }
    }
    run.report.board(place.bus, place.device, place.port);
    return run_plan(run, *task.plan);
}

void run_board(BoardTask& task) {
    const auto start = std::chrono::steady_clock::now();
    RunState& run = *task.run;
    task.status = open_and_run(task);
    if (run.board != nullptr) {
        run.interrupt.set_board(nullptr);
        tovarin_close(run.board);
        run.board = nullptr;
    }
    run.console.end_shared_lines();
    task.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    task.lines->finished(task.index, task.status == 0);
    run.report.board_end(result_of(task), run.interrupt.signal());
}

// The table at the end: board, result, time, and for a failure its cause and what to do again.
void summary(Console& console, std::span<const BoardResult> results,
             const std::vector<ChosenBoard>& boards) {
    std::size_t width = std::string_view("board").size();
    for (const ChosenBoard& board : boards) {
        width = std::max(width, board.name.size());
    }
    const int name_width = static_cast<int>(width);
    console.say("%-*s  %-11s  %8s  %s\n", name_width, "board", "result", "time", "cause");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const BoardResult& result = results[i];
        const char* verdict = result.exit_status == 0 ? "ok"
                              : result.interrupted    ? "interrupted"
                                                      : "failed";
        std::array<char, 32> time{};
        std::snprintf(time.data(), time.size(), "%.1f s", static_cast<double>(result.ms) / 1000.0);
        std::string cause;
        if (result.exit_status != 0) {
            cause = result.option.empty() ? result.error : result.option + ": " + result.error;
        }
        if (result.left_range) {
            std::array<char, 64> range{};
            std::snprintf(range.data(), range.size(), "; %s %08x-%08x again",
                          result.erased ? "erase" : "program", result.first, result.last);
            cause += range.data();
        }
        std::array<char, 256> head{};
        std::snprintf(head.data(), head.size(), "%-*s  %-11s  %8s", name_width,
                      boards[i].name.c_str(), verdict, time.data());
        std::string line = head.data();
        if (!cause.empty()) {
            line += "  " + cause;
        }
        console.say_line(line.c_str());
    }
}

}  // namespace

std::optional<std::string> choose_boards(tovarin_board* lister,
                                         const std::vector<const char*>& words,
                                         std::vector<ChosenBoard>& chosen) {
    std::vector<const char*> chosen_by;  // the word that chose each board
    std::vector<tovarin_board_entry> entries;
    for (const char* word : words) {
        if (std::optional<std::string> refused = list_for(lister, word, entries)) {
            return refused;
        }
        if (word != LeadingOptions::AllBoards && entries.size() > 1) {
            return "tovarctl: --device " + quoted(word) + " names " +
                   std::to_string(entries.size()) +
                   " boards (they share the serial number); name each by its port";
        }
        for (const tovarin_board_entry& entry : entries) {
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                if (std::string_view(chosen[i].entry.place.port) == entry.place.port) {
                    return "tovarctl: --device " + quoted(word) + " names the board that " +
                           quoted(chosen_by[i]) + " names (port " + entry.place.port +
                           "); name each board once";
                }
            }
            chosen.push_back({.entry = entry, .name = {}});
            chosen_by.push_back(word);
        }
    }
    for (ChosenBoard& board : chosen) {
        const std::string_view serial = board.entry.serial;
        const bool shared = std::count_if(chosen.begin(), chosen.end(), [&](const ChosenBoard& b) {
                                return serial == b.entry.serial;
                            }) > 1;
        board.name =
            serial.empty() || shared ? std::string(board.entry.place.port) : std::string(serial);
    }
    return std::nullopt;
}

std::optional<std::string> plans_for_boards(const Plan& plan,
                                            const std::vector<ChosenBoard>& boards,
                                            std::vector<Plan>& plans,
                                            std::vector<std::string>& storage) {
    // Every expanded name, board by board, action by action: stable while the plans live.
    storage.clear();
    storage.reserve(boards.size() * plan.actions.size());
    for (const PlannedAction& action : plan.actions) {
        if (action.output == nullptr) {
            continue;
        }
        const std::string_view name = action.output;
        const std::string option(action.word);
        if (fileio::names_standard_output(action.output)) {
            return "tovarctl: " + option +
                   ": the standard output cannot take the bytes of several boards; name a file "
                   "with {port} or {serial} in it";
        }
        if (name.find(PortField) == std::string_view::npos &&
            name.find(SerialField) == std::string_view::npos) {
            return "tovarctl: " + option + ": " + quoted(name) +
                   " would be written by every board; put {port} or {serial} in the name";
        }
        if (name.find(SerialField) != std::string_view::npos) {
            for (const ChosenBoard& board : boards) {
                const std::string_view serial = board.entry.serial;
                if (serial.empty()) {
                    return "tovarctl: " + option + ": the board at port " + board.entry.place.port +
                           " has no serial number for {serial} in " + quoted(name) + "; use {port}";
                }
                if (!fits_a_file_name(serial)) {
                    return "tovarctl: " + option + ": the serial number " + quoted(serial) +
                           " of the board at port " + board.entry.place.port +
                           " cannot be part of a file name; use {port}";
                }
            }
        }
    }
    plans.assign(boards.size(), plan);
    for (std::size_t b = 0; b < boards.size(); ++b) {
        for (PlannedAction& action : plans[b].actions) {
            if (action.output != nullptr) {
                storage.push_back(
                    replaced(replaced(action.output, PortField, boards[b].entry.place.port),
                             SerialField, boards[b].entry.serial));
                action.output = storage.back().c_str();
            }
        }
    }
    // Two boards' files must not be one; and the inputs are read before anything is written.
    for (std::size_t a = 0; a < plan.actions.size(); ++a) {
        for (std::size_t b = 0; b < boards.size(); ++b) {
            const char* output = plans[b].actions[a].output;
            if (output == nullptr) {
                continue;
            }
            for (std::size_t c = b + 1; c < boards.size(); ++c) {
                for (const PlannedAction& other : plans[c].actions) {
                    if (other.output != nullptr && same_file(output, other.output)) {
                        return "tovarctl: " + std::string(plan.actions[a].word) + ": " +
                               quoted(output) + " would be written for both " + boards[b].name +
                               " and " + boards[c].name;
                    }
                }
            }
            for (std::size_t later = a + 1; later < plan.actions.size(); ++later) {
                const PlannedAction& reader = plan.actions[later];
                for (const char* input : {reader.input, reader.core, reader.rom}) {
                    if (input != nullptr && fileio::output_reaches_input(output, input)) {
                        return "tovarctl: " + quoted(input) +
                               " is read once before the boards are opened, but " +
                               std::string(plan.actions[a].word) +
                               " writes it first; give that in a command line of its own";
                    }
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<int> run_several_boards(RunState& run, const Plan& plan, std::string& only_board) {
    const LeadingOptions& leading = plan.leading;
    std::vector<ChosenBoard> boards;
    std::vector<Plan> plans;
    std::vector<std::string> names;
    {
        tovarin_board* lister = new_board(run, leading);
        if (lister == nullptr) {
            return ExitFailure;
        }
        // The refusal names the word; the library's own line would say it twice.
        tovarin_set_messages(lister, nullptr, nullptr);
        std::optional<std::string> refused = choose_boards(lister, leading.devices, boards);
        tovarin_close(lister);
        if (!refused && boards.size() == 1) {
            only_board = boards.front().entry.place.port;
            return std::nullopt;  // one board, run as ever
        }
        if (!refused) {
            refused = plans_for_boards(plan, boards, plans, names);
        }
        if (refused) {
            run.console.complain_as(Refused, "%s", refused->c_str());
            run.report.end_error(run.failure.kind, run.failure.message);
            return ExitFailure;
        }
    }

    // The inputs, read once for every board before any board is opened.
    const InputCheck check = open_inputs(plan, run.inputs);
    if (check.name != nullptr) {
        errno = check.error;
        file_failure(run, check.name);
        run.report.end_error(run.failure.kind, run.failure.message);
        return ExitFailure;
    }
    InputFiles shared;
    for (const char* name : plan_inputs(plan)) {
        std::shared_ptr<const LoadedInput> loaded = load(run, name);
        if (run.interrupt.requested()) {
            run.console.complain("interrupted");
            return ExitBySignal + run.interrupt.signal();
        }
        if (!loaded) {
            run.report.end_error(run.failure.kind, run.failure.message);
            return ExitFailure;
        }
        shared.share(name, std::move(loaded));
    }

    // From here on the standard output carries JSON alone under --json.
    const bool json = run.report.on();
    if (json) {
        run.console.set_people_stream(nullptr);
    }
    std::FILE* people = run.console.people_stream();
    std::FILE* progress_stream = nullptr;
    if (!leading.quiet) {
        if (people != nullptr && stream_is_terminal(people)) {
            progress_stream = people;
        } else if (json && error_stream_is_terminal()) {
            progress_stream = stderr;
        }
    }
    BoardLines lines(progress_stream);
    std::deque<BoardTask> tasks;
    for (std::size_t b = 0; b < boards.size(); ++b) {
        BoardTask& task = tasks.emplace_back();
        task.chosen = &boards[b];
        task.plan = &plans[b];
        task.lines = &lines;
        task.index = lines.add_board(boards[b].name);
        task.file_storage.reset(static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1)));
        task.image_storage.reset(
            static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1)));
        if (!task.file_storage || !task.image_storage) {
            run.console.complain("cannot allocate transfer buffers");
            return ExitFailure;
        }
        task.run = std::make_unique<RunState>(
            TransferBuffer(task.file_storage.get(), TransferBuffer::extent),
            TransferBuffer(task.image_storage.get(), TransferBuffer::extent));
        RunState& board_run = *task.run;
        board_run.console.set_people_stream(people);
        const std::string prefix = boards[b].name + ": ";
        board_run.console.share(lines, prefix);
        board_run.interrupt.set_line_prefix(prefix.c_str());
        board_run.inputs.share_loaded(shared);
        if (json) {
            board_run.report.turn_on();
            board_run.report.tag_board(boards[b].entry.place.port, boards[b].entry.serial);
            task.json_progress = true;
        }
        board_run.progress = board_progress;
        board_run.progress_user = &task;
        if (!run.interrupt.add_follower(board_run.interrupt)) {
            run.console.complain("tovarctl: more boards than one run can follow");
            run.interrupt.drop_followers();
            return ExitFailure;
        }
    }
    lines.start_redraw();
    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    for (BoardTask& task : tasks) {
        threads.emplace_back(run_board, std::ref(task));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    run.interrupt.drop_followers();
    lines.stop_redraw();

    std::vector<BoardResult> results;
    bool failed = false;
    for (const BoardTask& task : tasks) {
        results.push_back(result_of(task));
        failed = failed || task.status != 0;
    }
    summary(run.console, results, boards);
    const int status = run.interrupt.requested() ? ExitBySignal + run.interrupt.signal()
                       : failed                  ? ExitDeviceFailed
                                                 : 0;
    run.report.end_of_boards(status, run.interrupt.signal(), results);
    run.report.finished();
    return status;
}

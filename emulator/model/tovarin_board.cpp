// The board model: command handlers, NOR flash, RAM, faults and the packet trace.

#include "tovarin_board.h"

#include "protocol/commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace tovarin_emu {
namespace {

// Pages straight from the system, which read as zero until written; null when there are none.
void* map_zeroed(std::size_t bytes) {
#ifdef _WIN32
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* mapping =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null; turning it into null lets the caller
    // make one test on both platforms.
    return mapping == MAP_FAILED ? nullptr : mapping;
#endif
}

// Needs the address that map_zeroed returned, not the aligned one inside it. munmap also needs the
// full mapped size, while VirtualFree with MEM_RELEASE requires a size of 0.
void unmap(void* mapping, [[maybe_unused]] std::size_t bytes) {
#ifdef _WIN32
    ::VirtualFree(mapping, 0, MEM_RELEASE);
#else
    ::munmap(mapping, bytes);
#endif
}

constexpr std::size_t PayloadOffset = 2;  // payload byte n is packet byte n + 2
static_assert(PayloadOffset + PayloadBytes == PacketBytes, "opcode, param, payload");
// With a power-of-two size, ANDing with size - 1 is the remainder: address FlashBytes + 5 becomes
// 5. The handlers mask their addresses and pointers this way, so a host's address cannot lead
// outside a store.
constexpr std::uint32_t FlashMask = FlashBytes - 1;
constexpr std::uint32_t RamMask = RamBytes - 1;
static_assert((FlashBytes & FlashMask) == 0 && (RamBytes & RamMask) == 0,
              "the wrap-around masks need power-of-two sizes");
// erase_sector relies on this: sector 255 ends exactly at FlashBytes, so its memset needs no range
// check.
static_assert(FlashBytes / SectorBytes == 256, "a one-byte sector number covers the flash");

// Reads the first four payload bytes, lowest first, whatever the host's byte order: 00 00 30 00
// gives 0x300000. Each byte is widened to 32 unsigned bits before its shift, since shifting a
// promoted int by 24 could reach the sign bit.
std::uint32_t le32(const PacketData& packet) {
    const std::uint8_t* p = packet.data() + PayloadOffset;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Copies `count` bytes from a store of mask + 1 bytes at `address`, wrapping at its end.
void copy_out(const std::uint8_t* store, std::uint32_t mask, std::uint32_t address,
              std::uint8_t* to, std::size_t count) {
    address &= mask;
    // The sum is taken in size_t so that it does not wrap at 32 bits. A copy of 32 bytes starting
    // 10 bytes before the end fails this test, and the loop then takes 10 bytes from the end and
    // 22 from the start.
    if (std::size_t{address} + count <= std::size_t{mask} + 1) {
        std::memcpy(to, store + address, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = store[(address + i) & mask];
    }
}

constexpr std::size_t HugePageBytes = 2 * 1024 * 1024;

// Longest line: time, arrow, name, a packet's hex bytes, length note.
constexpr std::size_t TraceLineMax = 64 + 3 * PacketBytes;

// Builds the line without a newline and returns its length, not counting the terminating null. The
// hex loop writes three characters per byte with no bounds check, so a longer prefix or note must
// be matched by a larger TraceLineMax.
std::size_t format_into(const TraceEntry& entry, char (&line)[TraceLineMax]) {
    // The length can exceed a packet, because receive() records the size the host really sent;
    // only the stored bytes may be shown. With length 0 there is no opcode to name, hence the
    // dash.
    const std::uint32_t shown = std::min<std::uint32_t>(entry.length, PacketBytes);
    const char* name = shown == 0 ? "-" : opcode_name(entry.bytes[0]);
    const char arrow = entry.direction == Direction::HostToDevice ? '>' : '<';
    int used = std::snprintf(line, TraceLineMax, "%8llu ms %c %-20s",
                             static_cast<unsigned long long>(entry.time_ms), arrow, name);
    // snprintf returns a negative value on error, which must not become a huge offset.
    std::size_t at = used > 0 ? static_cast<std::size_t>(used) : 0;
    static constexpr char Hex[] = "0123456789abcdef";
    for (std::uint32_t i = 0; i < shown; ++i) {
        line[at++] = ' ';
        line[at++] = Hex[entry.bytes[i] >> 4];
        line[at++] = Hex[entry.bytes[i] & 0x0F];
    }
    if (entry.length != PacketBytes) {
        used = std::snprintf(line + at, TraceLineMax - at, "  (%u of %zu bytes)",
                             static_cast<unsigned>(entry.length), PacketBytes);
        at += used > 0 ? static_cast<std::size_t>(used) : 0;
    }
    line[at] = '\0';
    return at;
}

}  // namespace

Board::Store::Store(std::size_t size, std::uint8_t fill) : size_(size) {
    // Anonymous pages read as zero until written; the spare huge page aligns the bytes so
    // that the system can back them with huge pages (a few faults instead of thousands).
    mapped_ = size + HugePageBytes;
    // The original address is kept in mapping_ because the destructor must release that one;
    // bytes_ usually points further in.
    mapping_ = map_zeroed(mapped_);
    if (mapping_ == nullptr) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    // Rounds up to the next 2 MiB boundary: 0x7f0000123000 becomes 0x7f0000200000. The shift is at
    // most HugePageBytes - 1, so the spare page always leaves room for size_ bytes.
    const std::uintptr_t aligned = (start + HugePageBytes - 1) & ~std::uintptr_t{HugePageBytes - 1};
    bytes_ = reinterpret_cast<std::uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(bytes_, size_, MADV_HUGEPAGE);  // advice only: nothing depends on it
#endif
    // A zero fill is skipped because the pages already read as zero, and writing them would make
    // the system supply every one.
    if (fill != 0) {
        std::memset(bytes_, fill, size_);
    }
}

// Maps a new store of the same size and copies the bytes, so the two boards share nothing. A
// moved-from source has size 0 and a null pointer, which must not reach memcpy.
Board::Store::Store(const Store& other) : Store(other.size_, 0) {
    if (size_ != 0) {
        std::memcpy(bytes_, other.bytes_, size_);
    }
}

// Takes the mapping over and leaves the source empty, so that only one destructor releases it.
Board::Store::Store(Store&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

// The parameter is already a copy or a moved value, so swapping cannot fail, and the old mapping
// is released when the parameter is destroyed. Self-assignment works for the same reason.
Board::Store& Board::Store::operator=(Store other) noexcept {
    std::swap(mapping_, other.mapping_);
    std::swap(mapped_, other.mapped_);
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    return *this;
}

Board::Store::~Store() {
    if (mapping_ != nullptr) {
        unmap(mapping_, mapped_);
    }
}

// Never returns null, so trace lines and violation texts can print the result directly.
const char* opcode_name(std::uint8_t opcode) {
    const Board::Command* command = Board::find_command(opcode);
    return command != nullptr ? command->name : "UNKNOWN";
}

bool opcode_has_reply(std::uint8_t opcode) {
    const Board::Command* command = Board::find_command(opcode);
    return command != nullptr && command->has_reply;
}

std::string format_trace_line(const TraceEntry& entry) {
    char line[TraceLineMax];
    const std::size_t length = format_into(entry, line);
    return std::string(line, length);
}

// Flash starts erased (0xFF) and RAM zeroed. The fault lists are indexed here once: reply_faulted_
// marks the opcodes for which execute() must look through the reply faults, and fired_ gets one
// flag for each configured fault.
Board::Board(BoardConfig config, Faults faults)
    : config_(config), faults_(std::move(faults)), flash_(FlashBytes, 0xFF), ram_(RamBytes, 0) {
    for (const Faults::Withhold& fault : faults_.withhold) {
        reply_faulted_[fault.opcode] = true;
    }
    for (const Faults::ShortReply& fault : faults_.short_replies) {
        reply_faulted_[fault.opcode] = true;
    }
    for (const Faults::LateReply& fault : faults_.late_replies) {
        reply_faulted_[fault.opcode] = true;
    }
    const auto flags = [this](FaultKind kind, std::size_t count) {
        // A fault that is not configured gets no flag, so fired() answers false for it by its
        // range check alone.
        fired_[static_cast<std::size_t>(kind)].assign(count, false);
    };
    flags(FaultKind::withhold, faults_.withhold.size());
    flags(FaultKind::short_reply, faults_.short_replies.size());
    flags(FaultKind::late_reply, faults_.late_replies.size());
    flags(FaultKind::failed_send, faults_.failed_sends.size());
    flags(FaultKind::short_send, faults_.short_sends.size());
    flags(FaultKind::corrupt_write, faults_.corrupt_write ? 1 : 0);
    flags(FaultKind::failing_erase, faults_.failing_erase != 0 ? 1 : 0);
    flags(FaultKind::disconnect, faults_.disconnect_after != 0 ? 1 : 0);
    flags(FaultKind::left_reply, faults_.left_reply ? 1 : 0);
    if (faults_.left_reply) {
        // What the packet asked for is long gone; its opcode is what marks the reply.
        Loaded& left = loaded_.emplace_back();
        // The reply is queued before any packet arrives, so the host's first read gets it, unless
        // power_up() clears the queue first. left_behind makes take_reply() count the fault as
        // fired only once the host has really read it.
        left.reply.bytes.fill(0xA5);
        left.reply.bytes[0] = *faults_.left_reply;
        left.reply.bytes[1] = 0;
        left.opcode = *faults_.left_reply;
        left.left_behind = true;
    }
}

// Takes one packet from the host. False means only that the board is off the bus; a malformed or
// refused packet still returns true and leaves a violation. Replies are queued for take_reply(),
// and the steps run in a fixed order: count, trace, release a late reply, report unread ones,
// execute, disconnect.
bool Board::receive(std::span<const std::uint8_t> packet, std::uint64_t now_ms) {
    if (!present_) {
        return false;
    }
    ++packets_;
    PacketData request{};
    if (!packet.empty()) {
        // A short packet is padded with zeros and a long one cut. Either is counted under its
        // first byte although it is not executed, which moves the nth count that the reply faults
        // use.
        std::memcpy(request.data(), packet.data(), std::min(packet.size(), PacketBytes));
        ++counts_[request[0]];
    }
    if (tracing_ || trace_file_ != nullptr) {
        emit({Direction::HostToDevice, request, static_cast<std::uint32_t>(packet.size()), now_ms});
    }

    // A held-back reply whose read never gave up is older than anything this packet makes.
    if (late_) {
        // Must come before the scan below, so that the late reply is reported as unread too.
        loaded_.push_back(*late_);
        late_.reset();
    }
    // The endpoint keeps what it holds: a host that sends on without reading is out of step
    // with the board, and its next read gets an older reply.
    for (std::size_t i = loaded_head_; i < loaded_.size(); ++i) {
        Loaded& unread = loaded_[i];
        // The flag keeps a reply that stays queued over several packets from being reported more
        // than once.
        if (!unread.reported) {
            unread.reported = true;
            add_violation(now_ms, "reply to 0x%02x never read before the next packet (%s)",
                          unread.opcode, opcode_name(unread.opcode));
        }
    }

    if (packet.size() == PacketBytes) {
        execute(request, now_ms);
    } else {
        add_violation(now_ms, "packet of %zu bytes (%zu expected) not executed", packet.size(),
                      PacketBytes);
    }

    // Checked after execution: with disconnect_after at 3, the third packet takes effect and is
    // accepted but its reply is lost, and the fourth is refused. packets_ keeps counting over
    // power_up(), so the fault does not strike again.
    if (faults_.disconnect_after != 0 && packets_ == faults_.disconnect_after) {
        note_fired(FaultKind::disconnect, 0);
        present_ = false;
        loaded_.clear();
        loaded_head_ = 0;
        late_.reset();
    }
    return true;
}

// Works out what the host's send call should report: the byte count, a smaller one for a short
// send, or -1 for a failed send. It does not execute the packet; that is receive()'s part.
std::int64_t Board::transfer_out(std::span<const std::uint8_t> packet) {
    const auto whole = static_cast<std::int64_t>(packet.size());
    if (packet.empty() || (faults_.failed_sends.empty() && faults_.short_sends.empty())) {
        return whole;
    }
    const std::uint8_t opcode = packet[0];
    // Counted apart from counts_, and only when send faults are configured. A fault with nth 2
    // hits the second send of its opcode and no other.
    const std::uint64_t nth = ++sends_[opcode];
    for (std::size_t i = 0; i < faults_.failed_sends.size(); ++i) {
        const Faults::FailedSend& fault = faults_.failed_sends[i];
        if (fault.opcode == opcode && fault.nth == nth) {
            note_fired(FaultKind::failed_send, i);
            return -1;
        }
    }
    for (std::size_t i = 0; i < faults_.short_sends.size(); ++i) {
        const Faults::ShortSend& fault = faults_.short_sends[i];
        if (fault.opcode == opcode && fault.nth == nth) {
            note_fired(FaultKind::short_send, i);
            return std::min<std::int64_t>(fault.length, whole);
        }
    }
    return whole;
}

// Hands out the oldest queued reply. loaded_head_ moves forward instead of erasing from the front,
// and the vector is emptied once everything has been read, so both must be reset together.
std::optional<Reply> Board::take_reply() {
    if (!reply_pending()) {
        return std::nullopt;
    }
    const Loaded taken = loaded_[loaded_head_++];
    if (taken.left_behind) {
        note_fired(FaultKind::left_reply, 0);
    }
    if (loaded_head_ == loaded_.size()) {
        loaded_.clear();
        loaded_head_ = 0;
    }
    if (tracing_ || trace_file_ != nullptr) {
        // The trace shows the time at which the reply was made, not the time of this read.
        emit({Direction::DeviceToHost, taken.reply.bytes, taken.reply.length, taken.time_ms});
    }
    return taken.reply;
}

// A reply held in late_ does not count as pending, so the host's read finds nothing and can time
// out.
bool Board::reply_pending() const {
    return present_ && loaded_head_ < loaded_.size();
}

// Called when the host's read has timed out. The held-back reply is queued now, after the read it
// belonged to, so the next read gets an answer to the earlier command.
void Board::read_gave_up() {
    if (present_ && late_) {
        loaded_.push_back(*late_);
        late_.reset();
    }
}

bool Board::fired(FaultKind kind, std::size_t index) const {
    const std::vector<bool>& flags = fired_[static_cast<std::size_t>(kind)];
    return index < flags.size() && flags[index];
}

void Board::note_fired(FaultKind kind, std::size_t index) {
    std::vector<bool>& flags = fired_[static_cast<std::size_t>(kind)];
    if (index < flags.size()) {
        flags[index] = true;
    }
}

bool Board::present() const {
    return present_;
}

// Resets what a power cycle loses: replies, pointers, modes and RAM. Flash contents stay, and so
// do the counters, violations, trace and fired flags; an nth fault therefore counts over the whole
// life of the model, not from the last power-up.
void Board::power_up() {
    present_ = true;
    made_.reset();
    loaded_.clear();
    loaded_head_ = 0;
    late_.reset();
    read_pointer_ = 0;
    write_pointer_ = 0;
    flash_access_ = false;
    core_started_ = false;
    flash_access_ms_ = 0;
    status_requested_ = false;
    mem_write_open_ = false;
    mem_pointer_ = 0;
    jtag_slot_ = 0;
    // A new mapping gives zeroed RAM without writing it. It also releases the old one, so a span
    // obtained from ram() before this call must not be used afterwards.
    ram_ = Store(RamBytes, 0);
}

// Writes through this view go straight to the bytes, without the write pointer, the access check
// or the rule that programming only clears bits.
std::span<std::uint8_t> Board::flash() {
    return {flash_.data(), flash_.size()};
}
std::span<const std::uint8_t> Board::flash() const {
    return {flash_.data(), flash_.size()};
}
std::span<std::uint8_t> Board::ram() {
    return {ram_.data(), ram_.size()};
}

const Faults& Board::faults() const {
    return faults_;
}

// Counts packets received with this opcode, including refused ones and those of the wrong size.
std::uint64_t Board::count(std::uint8_t opcode) const {
    return counts_[opcode];
}
std::uint64_t Board::packets_received() const {
    return packets_;
}
const std::vector<std::string>& Board::violations() const {
    return violations_;
}

// Switching off only stops the recording; the entries so far remain readable through trace().
void Board::record_trace(bool enabled) {
    tracing_ = enabled;
}
const std::vector<TraceEntry>& Board::trace() const {
    return trace_;
}
// Null turns the file output off. It is independent of record_trace(): either one is enough to
// have packets formatted or stored.
void Board::set_trace_file(std::FILE* file) {
    trace_file_ = file;
}

// clang-format off
const std::array<Board::Command, 16> Board::Commands{{
    // opcode             name                    handler                     flash  reply
    {CMD_POLL,              "POLL",                 &Board::poll,               false, true},
    {CMD_FLASH_READ,         "FLASH_READ",           &Board::flash_read,         true,  true},
    {CMD_FLASH_WRITE,        "FLASH_WRITE",          &Board::flash_write,        true,  true},
    {CMD_FLASH_ERASE_SECTOR,  "FLASH_ERASE_SECTOR",   &Board::erase_sector,       true,  true},
    {CMD_REQUEST_STATUS,     "REQUEST_STATUS",       &Board::request_status,     false, false},
    {CMD_START_CORE,         "START_CORE",           &Board::start_core,         false, true},
    {CMD_FLASH_ACCESS,       "FLASH_ACCESS",         &Board::flash_access,       false, false},
    {CMD_SET_JTAGSLOT,       "SET_JTAGSLOT",         &Board::set_jtag_slot,      false, true},
    {CMD_MEM_READ,           "MEM_READ",             &Board::memory_read,        false, true},
    {CMD_MEM_WRITE_BEGIN,     "MEM_WRITE_BEGIN",      &Board::memory_write_begin, false, true},
    {CMD_MEM_WRITE_DATA,      "MEM_WRITE_DATA",       &Board::memory_write_data,  false, true},
    {CMD_MEM_WRITE_END,       "MEM_WRITE_END",        &Board::memory_write_end,   false, true},
    {CMD_FLASH_SET_READ_ADDR,  "FLASH_SET_READ_ADDR",  &Board::set_read_address,   true,  false},
    {CMD_FLASH_SET_WRITE_ADDR, "FLASH_SET_WRITE_ADDR", &Board::set_write_address,  true,  false},
    {CMD_GET_VERSION,        "GET_VERSION",          &Board::get_version,        false, true},
    {CMD_START_BOOTLOADER,   "START_BOOTLOADER",     &Board::start_bootloader,   false, false},
}};
// clang-format on

const Board::Command* Board::find_command(std::uint8_t opcode) {
    // Built on the first call. Opcodes missing from Commands stay null, and a one-byte opcode
    // cannot index past the 256 entries.
    static const std::array<const Command*, 256> by_opcode = [] {
        std::array<const Command*, 256> table{};
        for (const Command& command : Commands) {
            table[command.opcode] = &command;
        }
        return table;
    }();
    return by_opcode[opcode];
}

// Runs one full-size packet. A handler answers by calling start_reply(), which fills made_; the
// reply faults may then drop, shorten or delay it, and whatever is left is queued. A handler that
// leaves made_ empty sends nothing.
void Board::execute(const PacketData& request, std::uint64_t now_ms) {
    const std::uint8_t opcode = request[0];
    const Command* command = find_command(opcode);
    if (command == nullptr) {
        add_violation(now_ms, "unknown opcode 0x%02x: no reply", opcode);
        return;
    }
    if (command->needs_flash_access && !flash_access_granted(opcode, now_ms)) {
        // A refused flash command changes nothing and gets no reply; the host notices only by its
        // read timing out.
        return;
    }
    (this->*command->run)(request, now_ms);
    if (reply_faulted_[opcode]) {
        apply_reply_faults(opcode);
    }
    if (made_) {
        loaded_.push_back(*made_);
        // made_ must be empty before the next packet, or a command without a reply would queue
        // this one again.
        made_.reset();
    }
}

// ---- Status, version and control ----------------------------------------------------------

void Board::poll(const PacketData& request, std::uint64_t now_ms) {
    if (!status_requested_) {
        add_violation(now_ms, "POLL (0x00) without REQUEST_STATUS (0x04): no reply");
        return;
    }
    // Each poll uses up the request, so a second POLL needs another REQUEST_STATUS. Several
    // requests in a row still allow just one poll.
    status_requested_ = false;
    PacketData& reply = start_reply(request, now_ms);
    std::copy(config_.status.begin(), config_.status.end(), reply.begin() + PayloadOffset);
}

void Board::request_status(const PacketData&, std::uint64_t) {
    status_requested_ = true;
}

void Board::get_version(const PacketData& request, std::uint64_t now_ms) {
    PacketData& reply = start_reply(request, now_ms);
    // Low byte first: version_low 2 and version_high 1 are sent as 02 01.
    reply[PayloadOffset] = config_.version_low;
    reply[PayloadOffset + 1] = config_.version_high;
}

void Board::set_jtag_slot(const PacketData& request, std::uint64_t now_ms) {
    jtag_slot_ = request[PayloadOffset];
    PacketData& reply = start_reply(request, now_ms);
    // The slot is echoed in the second payload byte, not the first.
    reply[PayloadOffset + 1] = jtag_slot_;
}

void Board::start_core(const PacketData& request, std::uint64_t now_ms) {
    // The core owns the flash now: the next flash command needs a new access command.
    flash_access_ = false;
    // Only changes the wording of a later refusal, which then names START_CORE instead of
    // power-up.
    core_started_ = true;
    PacketData& reply = start_reply(request, now_ms);
    // The slot number comes from the param byte, not the payload, and the mask wraps a slot beyond
    // the end of flash. The reply carries the first three bytes stored in that slot.
    const std::uint32_t head = (std::uint32_t{request[1]} * SlotBytes) & FlashMask;
    copy_out(flash_.data(), FlashMask, head, reply.data() + PayloadOffset, 3);
}

void Board::start_bootloader(const PacketData&, std::uint64_t) {
    // The microcontroller resets into its bootloader: the board leaves the bus.
    present_ = false;
}

// ---- Flash --------------------------------------------------------------------------------

void Board::flash_access(const PacketData&, std::uint64_t now_ms) {
    // A repeated access command starts the settle time anew.
    flash_access_ = true;
    // After access commands at 100 ms and 400 ms, the settle time runs from 400.
    flash_access_ms_ = now_ms;
}

void Board::set_read_address(const PacketData& request, std::uint64_t) {
    // Masked when stored, so flash_read() can rely on a pointer inside the flash.
    read_pointer_ = le32(request) & FlashMask;
}

void Board::set_write_address(const PacketData& request, std::uint64_t) {
    write_pointer_ = le32(request) & FlashMask;
}

void Board::flash_read(const PacketData& request, std::uint64_t now_ms) {
    PacketData& reply = start_reply(request, now_ms);
    copy_out(flash_.data(), FlashMask, read_pointer_, reply.data() + PayloadOffset, PayloadBytes);
    // The pointer moves on by itself, so a host sets the address once and then reads block after
    // block. Reading and writing have separate pointers and do not disturb each other.
    read_pointer_ = (read_pointer_ + PayloadBytes) & FlashMask;
}

void Board::flash_write(const PacketData& request, std::uint64_t now_ms) {
    const std::uint8_t* payload = request.data() + PayloadOffset;
    // NOR programming only clears bits: new = old AND data.
    for (std::size_t i = 0; i < PayloadBytes; ++i) {
        const std::uint32_t address = (write_pointer_ + i) & FlashMask;
        // corrupt_write is optional, and an empty one equals no address. At the chosen address the
        // inverted byte is programmed: 0x0F over erased 0xFF leaves 0xF0. The fault strikes on
        // each write that covers the address.
        const bool corrupted = faults_.corrupt_write == address;
        if (corrupted) {
            note_fired(FaultKind::corrupt_write, 0);
        }
        flash_.data()[address] &= corrupted ? static_cast<std::uint8_t>(~payload[i]) : payload[i];
    }
    write_pointer_ = (write_pointer_ + PayloadBytes) & FlashMask;
    start_reply(request, now_ms);
}

void Board::erase_sector(const PacketData& request, std::uint64_t now_ms) {
    PacketData& reply = start_reply(request, now_ms);
    // Compared with the number of erase packets received, refused ones included. The failing erase
    // leaves the sector as it was and answers 0xFF in the first payload byte, where success gives
    // 0x00.
    if (faults_.failing_erase != 0 && counts_[CMD_FLASH_ERASE_SECTOR] == faults_.failing_erase) {
        note_fired(FaultKind::failing_erase, 0);
        reply[PayloadOffset] = 0xFF;
        return;
    }
    const std::size_t sector_start = std::size_t{request[PayloadOffset]} * SectorBytes;
    std::memset(flash_.data() + sector_start, 0xFF, SectorBytes);
    reply[PayloadOffset] = 0x00;
}

// ---- RAM ----------------------------------------------------------------------------------

void Board::memory_read(const PacketData& request, std::uint64_t now_ms) {
    PacketData& reply = start_reply(request, now_ms);
    // Each request carries its own address, so RAM reads can come in any order and do not move
    // mem_pointer_.
    copy_out(ram_.data(), RamMask, le32(request), reply.data() + PayloadOffset, PayloadBytes);
}

void Board::memory_write_begin(const PacketData& request, std::uint64_t now_ms) {
    // A begin inside an open sequence simply starts a new one (a host that gave up on a broken
    // sequence begins afresh).
    mem_write_open_ = true;
    // Later data packets carry no address; they continue from this pointer.
    mem_pointer_ = le32(request) & RamMask;
    start_reply(request, now_ms);
}

void Board::memory_write_data(const PacketData& request, std::uint64_t now_ms) {
    if (!mem_write_open_) {
        add_violation(now_ms, "MEM_WRITE_DATA (0x93) without MEM_WRITE_BEGIN (0x92)");
        return;
    }
    const std::uint8_t length = request[1];
    // A refused length gets no reply, but the sequence stays open and the pointer stays put, so
    // the host can send the block again.
    if (length == 0 || length > PayloadBytes) {
        add_violation(now_ms, "MEM_WRITE_DATA (0x93) with length %u (1 to %zu allowed)",
                      static_cast<unsigned>(length), PayloadBytes);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        ram_.data()[(mem_pointer_ + i) & RamMask] = request[PayloadOffset + i];
    }
    // Advances by the bytes given, not by a whole payload: 20 bytes at 0x100 leave the pointer at
    // 0x114, and the next block follows without a gap.
    mem_pointer_ = (mem_pointer_ + length) & RamMask;
    start_reply(request, now_ms);
}

void Board::memory_write_end(const PacketData& request, std::uint64_t now_ms) {
    if (!mem_write_open_) {
        add_violation(now_ms, "MEM_WRITE_END (0x9f) without MEM_WRITE_BEGIN (0x92)");
        return;
    }
    // Further data is refused until a new begin. The bytes were already stored as each packet
    // arrived, so nothing is left to write here.
    mem_write_open_ = false;
    start_reply(request, now_ms);
}

// ---- Shared by the handlers ---------------------------------------------------------------

bool Board::flash_access_granted(std::uint8_t opcode, std::uint64_t now_ms) {
    if (!flash_access_) {
        add_violation(now_ms, "%s (0x%02x) refused: no FLASH_ACCESS (0x07) since %s",
                      opcode_name(opcode), opcode,
                      core_started_ ? "the last START_CORE (0x06)" : "power-up");
        return false;
    }
    // A time earlier than the access command counts as 0 ms; the unsigned subtraction would
    // otherwise wrap to a huge value and grant access. Exactly FlashAccessSettleMs is enough.
    const std::uint64_t since = now_ms >= flash_access_ms_ ? now_ms - flash_access_ms_ : 0;
    if (since < FlashAccessSettleMs) {
        add_violation(now_ms,
                      "%s (0x%02x) refused: %llu ms after FLASH_ACCESS (0x07), %llu ms needed",
                      opcode_name(opcode), opcode, static_cast<unsigned long long>(since),
                      static_cast<unsigned long long>(FlashAccessSettleMs));
        return false;
    }
    return true;
}

// Starts the answer by echoing opcode and param, and returns its bytes for the handler to fill in.
// The reference points into made_, so it is good only until execute() queues the reply or a fault
// takes it away.
PacketData& Board::start_reply(const PacketData& request, std::uint64_t now_ms) {
    Loaded& made = made_.emplace();
    made.reply.bytes[0] = request[0];
    made.reply.bytes[1] = request[1];
    made.opcode = request[0];
    made.time_ms = now_ms;
    return made.reply.bytes;
}

// Withholding comes first and ends the matter. A short reply can also be late, since the scan goes
// on after shortening. nth is compared with the packets received for the opcode, so packets that
// earned no reply count as well.
void Board::apply_reply_faults(std::uint8_t opcode) {
    if (!made_) {
        return;
    }
    const std::uint64_t nth = counts_[opcode];
    for (std::size_t i = 0; i < faults_.withhold.size(); ++i) {
        const Faults::Withhold& fault = faults_.withhold[i];
        if (fault.opcode == opcode && fault.nth == nth) {
            note_fired(FaultKind::withhold, i);
            made_.reset();  // executed, but the reply is lost
            return;
        }
    }
    for (std::size_t i = 0; i < faults_.short_replies.size(); ++i) {
        const Faults::ShortReply& fault = faults_.short_replies[i];
        if (fault.opcode == opcode && fault.nth == nth) {
            note_fired(FaultKind::short_reply, i);
            // Only the length shrinks; the bytes behind it stay in the buffer.
            made_->reply.length = std::min<std::uint32_t>(fault.length, PacketBytes);
        }
    }
    for (std::size_t i = 0; i < faults_.late_replies.size(); ++i) {
        const Faults::LateReply& fault = faults_.late_replies[i];
        if (fault.opcode == opcode && fault.nth == nth) {
            note_fired(FaultKind::late_reply, i);
            late_ = std::move(made_);
            // Moving from an optional leaves it engaged, so without this reset execute() would
            // queue the reply at once as well. late_ is free at this point because receive()
            // emptied it before executing.
            made_.reset();
            return;
        }
    }
}

void Board::add_violation(std::uint64_t now_ms, const char* format, ...) {
    char text[256];
    int used =
        std::snprintf(text, sizeof text, "at %llu ms: ", static_cast<unsigned long long>(now_ms));
    const std::size_t prefix = used > 0 ? static_cast<std::size_t>(used) : 0;
    std::va_list args;
    va_start(args, format);
    // Gets only the space left after the time prefix, so a long message is cut to fit the buffer.
    std::vsnprintf(text + prefix, sizeof text - prefix, format, args);
    va_end(args);
    violations_.emplace_back(text);
}

void Board::emit(const TraceEntry& entry) {
    if (tracing_) {
        trace_.push_back(entry);
    }
    if (trace_file_ != nullptr) {
        char line[TraceLineMax];
        const std::size_t length = format_into(entry, line);
        // Overwrites the terminating null, so the line is written with its newline in one call and
        // is no longer a C string.
        line[length] = '\n';
        std::fwrite(line, 1, length + 1, trace_file_);
    }
}

}  // namespace tovarin_emu

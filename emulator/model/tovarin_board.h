// The board model: a Tovarin board's firmware side of the packet protocol.
//
// NOR-flash semantics, the flash-access discipline, fault injection and a packet trace. The
// model knows nothing of USB or of time sources: its attachments (the in-process fake bus of
// the tests, the umockdev bus of tovarin-emu) hand it packets and the current time.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/flash_layout.h"
#include "protocol/packet.h"

namespace tovarin_emu {

// The wire format and the flash's layout are the protocol's: one definition for both ends.
constexpr std::size_t PacketBytes = PacketSize;
constexpr std::size_t PayloadBytes = PacketPayloadSize;
constexpr std::uint32_t FlashBytes = FlashSize;
constexpr std::uint32_t RamBytes = 32 * 1024 * 1024;
constexpr std::uint32_t SectorBytes = SectorSize;
constexpr std::uint32_t SlotBytes = SlotSize;
// A flash command is honoured only this long after the flash access command.
constexpr std::uint64_t FlashAccessSettleMs = 350;

using PacketData = std::array<std::uint8_t, PacketBytes>;

struct BoardConfig {
    // Payload of the status reply (bytes 0..31): spiactive, usbcap, bricked, ..., nstatus, cfgdone.
    std::array<std::uint8_t, PayloadBytes> status{0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0x01, 0x01};
    std::uint8_t version_low = 0x02;   // reply payload byte 0
    std::uint8_t version_high = 0x01;  // reply payload byte 1
};

// A fault on the nth packet of an opcode; the kind makes each sort of fault a type of its own.
template <typename Kind>
struct PacketFault {
    std::uint8_t opcode = 0;
    std::uint32_t nth = 0;
};
// The same, where only `length` bytes of the packet, below PacketBytes, get through.
template <typename Kind>
struct CutFault {
    std::uint8_t opcode = 0;
    std::uint32_t nth = 0;
    std::uint32_t length = 0;
};

// Counts are 1-based: nth = 1 is the first packet of that opcode. 0 means "never".
struct Faults {
    using Withhold = PacketFault<struct WithholdKind>;
    using LateReply = PacketFault<struct LateReplyKind>;
    using FailedSend = PacketFault<struct FailedSendKind>;
    using ShortReply = CutFault<struct ShortReplyKind>;
    using ShortSend = CutFault<struct ShortSendKind>;
    std::vector<Withhold> withhold;         // no reply to that packet
    std::vector<ShortReply> short_replies;  // a reply cut short
    // The reply is held back from the read that waits for it and loaded once that read gives
    // up, so that the host's next read gets it.
    std::vector<LateReply> late_replies;
    // Faults of the host's sends: the board never sees such a packet. Counted over the
    // packets the host sends, whether they get through or not.
    std::vector<FailedSend> failed_sends;  // the OUT transfer fails (an I/O error)
    std::vector<ShortSend> short_sends;    // the OUT transfer moves only `length` bytes
    // The flash write that covers this address stores the byte there with its bits inverted,
    // so that programming goes silently wrong.
    std::optional<std::uint32_t> corrupt_write;
    std::uint32_t failing_erase = 0;     // that erase replies 0xFF and erases nothing
    std::uint64_t disconnect_after = 0;  // the board leaves the bus after this many packets
    // The board starts with a reply to a packet of this opcode on its IN endpoint, as a
    // program that sent the packet and ended before reading the answer leaves it.
    std::optional<std::uint8_t> left_reply;
    // Faults of the USB attachment, not of the firmware; the attachments read them.
    bool absent = false;               // no board on the bus at all
    bool refuse_claim = false;         // claiming interface 0 fails
    bool kernel_driver_bound = false;  // a kernel driver holds interface 0 until detached
    bool deny_access = false;          // the device node cannot be opened (permissions)
};

enum class Direction { HostToDevice, DeviceToHost };

struct TraceEntry {
    Direction direction = Direction::HostToDevice;
    PacketData bytes{};
    std::uint32_t length = 0;
    std::uint64_t time_ms = 0;
};

// The command's name without its CMD_ prefix ("FLASH_READ"), or "UNKNOWN".
const char* opcode_name(std::uint8_t opcode);

// Whether the board ever replies to a packet of this opcode: false for the commands without a
// reply and for opcodes it does not know.
bool opcode_has_reply(std::uint8_t opcode);

// The injected faults that are counted to a packet, an erase, an address or a disconnect; each
// fault of a list has its index there.
enum class FaultKind {
    withhold,
    short_reply,
    late_reply,
    failed_send,
    short_send,
    corrupt_write,
    failing_erase,
    disconnect,
    left_reply,  // the last kind: the bookkeeping below is sized from it
};
constexpr std::size_t FaultKindCount = static_cast<std::size_t>(FaultKind::left_reply) + 1;

// "     400 ms > FLASH_READ  01 00 ..." (time, direction, command, bytes); no newline.
std::string format_trace_line(const TraceEntry& entry);

struct Reply {
    PacketData bytes{};
    std::uint32_t length = PacketBytes;
};

// A reply loaded on the board's IN endpoint, with what its trace line needs. (At namespace
// scope: clang cannot yet construct a nested class with member initializers inside an
// std::optional member of the enclosing one.)
struct LoadedReply {
    Reply reply;
    std::uint8_t opcode = 0;    // of the request it answers
    std::uint64_t time_ms = 0;  // when it was made
    bool reported = false;      // already counted as unread at a later request
    bool left_behind = false;   // there before the host's first packet (the left-reply fault)
};

class Board {
  public:
    explicit Board(BoardConfig config = {}, Faults faults = {});

    // A packet from the host on the OUT endpoint, received at `now_ms`. Returns false when the
    // board is not on the bus (the transfer then fails as on a disconnected device).
    bool receive(std::span<const std::uint8_t> packet, std::uint64_t now_ms);

    // How many bytes of a host packet its OUT transfer moves, as the send faults say: the
    // whole packet (then hand it to receive()), fewer (the board never sees it), or -1 when
    // the transfer fails. The attachments ask this before receive().
    std::int64_t transfer_out(std::span<const std::uint8_t> packet);

    // The oldest reply loaded on the IN endpoint, which keeps each until the host reads it.
    // Empty when none is loaded: the commands so far had no reply, it was withheld or held
    // back, or the board left the bus.
    std::optional<Reply> take_reply();
    bool reply_pending() const;
    // A read of the IN endpoint gave up (its timeout) without a reply: a reply held back by a
    // late-reply fault is loaded now, for the host's next read.
    void read_gave_up();

    // Whether the fault at `index` of its list in faults() has taken effect in this run.
    bool fired(FaultKind kind, std::size_t index = 0) const;

    bool present() const;  // false after the bootloader command or an injected disconnect

    // The board is plugged in again after it left the bus or was pulled out: it starts as at
    // power-up, on the bus, with nothing loaded on its endpoint and its RAM cleared; the flash
    // keeps what it holds, and the counts, the faults and the record of violations go on.
    void power_up();

    std::span<std::uint8_t> flash();
    std::span<const std::uint8_t> flash() const;
    std::span<std::uint8_t> ram();

    const Faults& faults() const;

    // Packets received per opcode (all 256 codes).
    std::uint64_t count(std::uint8_t opcode) const;
    std::uint64_t packets_received() const;
    // Protocol violations, one readable sentence each, in order.
    const std::vector<std::string>& violations() const;

    // In-memory trace of every packet in both directions; off by default (long runs).
    void record_trace(bool enabled);
    const std::vector<TraceEntry>& trace() const;
    // Every packet also goes to this stream as one line (null: none). Not owned.
    void set_trace_file(std::FILE* file);

  private:
    // Fixed-size byte storage mapped straight from the system, so that making a board costs
    // little: pages stay untouched until used, in huge pages where the system allows. Copies
    // are deep; a moved-from store is empty (its board may only be destroyed or assigned).
    class Store {
      public:
        Store(std::size_t size, std::uint8_t fill);
        Store(const Store& other);
        Store(Store&& other) noexcept;
        Store& operator=(Store other) noexcept;
        ~Store();
        std::uint8_t* data() const { return bytes_; }
        std::size_t size() const { return size_; }

      private:
        void* mapping_ = nullptr;
        std::size_t mapped_ = 0;
        std::uint8_t* bytes_ = nullptr;
        std::size_t size_ = 0;
    };

    // One handler per command; each runs with its request already counted and traced and
    // fills the reply slot where its command has a reply.
    using Handler = void (Board::*)(const PacketData& request, std::uint64_t now_ms);
    struct Command {
        std::uint8_t opcode;
        const char* name;  // without the CMD_ prefix
        Handler run;
        bool needs_flash_access;
        bool has_reply;  // whether its handler can make a reply
    };
    static const std::array<Command, 16> Commands;
    static const Command* find_command(std::uint8_t opcode);
    friend const char* opcode_name(std::uint8_t opcode);
    friend bool opcode_has_reply(std::uint8_t opcode);

    using Loaded = LoadedReply;

    // Runs one command through its handler, then the reply faults.
    void execute(const PacketData& request, std::uint64_t now_ms);
    void poll(const PacketData& request, std::uint64_t now_ms);
    void request_status(const PacketData& request, std::uint64_t now_ms);
    void flash_access(const PacketData& request, std::uint64_t now_ms);
    void set_read_address(const PacketData& request, std::uint64_t now_ms);
    void set_write_address(const PacketData& request, std::uint64_t now_ms);
    void flash_read(const PacketData& request, std::uint64_t now_ms);
    void flash_write(const PacketData& request, std::uint64_t now_ms);
    void erase_sector(const PacketData& request, std::uint64_t now_ms);
    void start_core(const PacketData& request, std::uint64_t now_ms);
    void set_jtag_slot(const PacketData& request, std::uint64_t now_ms);
    void get_version(const PacketData& request, std::uint64_t now_ms);
    void start_bootloader(const PacketData& request, std::uint64_t now_ms);
    void memory_read(const PacketData& request, std::uint64_t now_ms);
    void memory_write_begin(const PacketData& request, std::uint64_t now_ms);
    void memory_write_data(const PacketData& request, std::uint64_t now_ms);
    void memory_write_end(const PacketData& request, std::uint64_t now_ms);

    // The flash-access discipline: true when a flash command may run now; records the
    // violation otherwise.
    bool flash_access_granted(std::uint8_t opcode, std::uint64_t now_ms);
    // Makes the command's reply: opcode and param echoed, payload cleared.
    PacketData& start_reply(const PacketData& request, std::uint64_t now_ms);
    // Withholds, shortens or holds back the reply just made, as the injected faults say.
    void apply_reply_faults(std::uint8_t opcode);
    void note_fired(FaultKind kind, std::size_t index);
    void add_violation(std::uint64_t now_ms, const char* format, ...)
#ifdef __MINGW32__
        // MinGW's "printf" means the system library's, which knows no %zu; the C library's
        // printf family that it links is the GNU one.
        __attribute__((format(gnu_printf, 3, 4)));
#else
        __attribute__((format(printf, 3, 4)));
#endif
    void emit(const TraceEntry& entry);

    BoardConfig config_;
    Faults faults_;
    Store flash_;  // FlashBytes, erased to 0xFF
    Store ram_;    // RamBytes, zeroed

    bool present_ = true;
    std::optional<Loaded> made_;  // the reply of the command running now
    // The IN endpoint, oldest first: a queue whose storage is reused once emptied, so that
    // the exchanges allocate nothing.
    std::vector<Loaded> loaded_;
    std::size_t loaded_head_ = 0;  // the next one to read
    std::optional<Loaded> late_;   // held back until a read gives up

    std::uint32_t read_pointer_ = 0;   // flash read pointer, below FlashBytes
    std::uint32_t write_pointer_ = 0;  // flash write pointer, below FlashBytes
    bool flash_access_ = false;        // CMD_FLASH_ACCESS since power-up / the last core start
    bool core_started_ = false;        // a core start has withdrawn the flash access
    std::uint64_t flash_access_ms_ = 0;
    bool status_requested_ = false;  // CMD_REQUEST_STATUS waits for its CMD_POLL
    bool mem_write_open_ = false;    // between CMD_MEM_WRITE_BEGIN and CMD_MEM_WRITE_END
    std::uint32_t mem_pointer_ = 0;  // where the next CMD_MEM_WRITE_DATA lands
    std::uint8_t jtag_slot_ = 0;

    std::array<std::uint64_t, 256> counts_{};
    std::array<std::uint64_t, 256> sends_{};  // packets sent by the host, delivered or not
    std::uint64_t packets_ = 0;
    std::vector<std::string> violations_;
    // Opcodes that a withhold or short-reply fault names: the only ones whose replies the
    // fault lists are searched for.
    std::array<bool, 256> reply_faulted_{};
    // Per FaultKind, one flag per fault of its list.
    std::array<std::vector<bool>, FaultKindCount> fired_;

    bool tracing_ = false;
    std::vector<TraceEntry> trace_;
    std::FILE* trace_file_ = nullptr;
};

}  // namespace tovarin_emu

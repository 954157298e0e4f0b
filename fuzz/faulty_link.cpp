// The link between the tool and the board model, with the input's faults.
#include "faulty_link.h"

#include <unistd.h>

#include <array>

#include "protocol/commands.h"
#include "protocol/packet.h"
#include "virtual_clock.h"

namespace tool_fuzz {
namespace {

// Stands between the tool and the board model as a device on the fake bus, passing packets on and
// applying planned faults at given transfer numbers. Transfers in both directions share one
// counter, which selects the fault and reports the board gone once the budget is spent. Packets
// that go through to the board are also watched for changes to flash and RAM. The flags collected
// on the way are never cleared, so they describe the whole run.
constexpr std::array<int, 8> ErrorCodes{
    LIBUSB_ERROR_TIMEOUT,  LIBUSB_ERROR_NO_DEVICE,   LIBUSB_ERROR_IO,    LIBUSB_ERROR_PIPE,
    LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_OTHER, LIBUSB_ERROR_NO_MEM};

// `a` picks the code modulo 8, so 0 and 8 both give a timeout. A timeout moves the virtual clock
// on by the full wait; the other codes take no time.
int error(const LinkFault& fault, unsigned int timeout_ms) {
    const int code = ErrorCodes[fault.a % ErrorCodes.size()];
    if (code == LIBUSB_ERROR_TIMEOUT) {
        virtual_clock::advance(timeout_ms);
    }
    return code;
}

}  // namespace

// The board and the fault list are referred to, not copied, so both must outlive the link.
FaultyLink::FaultyLink(fake_usb::Device& board, std::span<const LinkFault> faults,
                       std::optional<std::uint32_t> corrupt_write)
    : board_(board), faults_(faults), corrupt_write_(corrupt_write) {
    fake_usb::attach(this);
}

FaultyLink::~FaultyLink() {
    // Without this the fake bus would keep a pointer to a destroyed object.
    fake_usb::attach(nullptr);
}

int FaultyLink::out(std::span<const std::uint8_t> data, unsigned int timeout_ms, int& transferred) {
    const LinkFault* fault = nullptr;
    if (const int spent = next(fault); spent != 0) {
        return spent;
    }
    if (fault == nullptr) {
        return deliver(data, timeout_ms, transferred);
    }
    switch (fault->kind) {
        case LinkFaultKind::lose:
        case LinkFaultKind::phantom:
            packet_lost_ = true;
            return error(*fault, timeout_ms);
        case LinkFaultKind::garble:
        case LinkFaultKind::drop:
            break;
    }
    // A garbled or dropped outgoing packet does reach the board, but the tool is told that it
    // failed. An error from the board itself takes precedence over the planned one.
    const int result = deliver(data, timeout_ms, transferred);
    return result != 0 ? result : error(*fault, timeout_ms);
}

int FaultyLink::in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) {
    const LinkFault* fault = nullptr;
    if (const int spent = next(fault); spent != 0) {
        return spent;
    }
    if (fault == nullptr) {
        return board_.in(buffer, timeout_ms, transferred);
    }
    switch (fault->kind) {
        case LinkFaultKind::lose:
            // The board isn't asked, so a reply it has ready stays there for a later read.
            reply_left_ = true;
            return error(*fault, timeout_ms);
        case LinkFaultKind::phantom:
            reply_left_ = true;
            // The modulus is one more than the buffer size, so a full reply is possible: with 32
            // bytes, `a` = 40 gives 40 % 33 = 7. The buffer's contents are left as they were.
            transferred = static_cast<int>(fault->a % (buffer.size() + 1));
            // A shorter reply shows by its length that something is wrong, so only a full one
            // counts as forged.
            data_forged_ = data_forged_ || transferred == static_cast<int>(buffer.size());
            return 0;
        case LinkFaultKind::garble: {
            const int result = board_.in(buffer, timeout_ms, transferred);
            if (result == 0 && transferred > 0) {
                // `b` picks a byte among those received and `a` is the mask. A zero mask would
                // change nothing, so 0xFF replaces it.
                buffer[fault->b % static_cast<unsigned>(transferred)] ^=
                    fault->a == 0 ? 0xFF : fault->a;
                data_forged_ = true;
            }
            return result;
        }
        case LinkFaultKind::drop: {
            // Unlike a lost reply, this one is taken from the board and thrown away, so it can't
            // turn up in a later read.
            const int result = board_.in(buffer, timeout_ms, transferred);
            transferred = 0;
            return result != 0 ? result : error(*fault, timeout_ms);
        }
    }
    return LIBUSB_ERROR_OTHER;
}

int FaultyLink::deliver(std::span<const std::uint8_t> data, unsigned int timeout_ms,
                        int& transferred) {
    const std::uint8_t opcode = data.empty() ? 0 : data[0];
    if (opcode == CMD_FLASH_WRITE || opcode == CMD_FLASH_ERASE_SECTOR) {
        // Seeking by 0 only reads the position; it gives -1 where the output can't seek, such as a
        // pipe. It is noted before the board acts, whether or not the board then accepts the
        // packet.
        last_flash_change_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    } else if (opcode == CMD_MEM_WRITE_DATA) {
        last_ram_change_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    }
    const int result = board_.out(data, timeout_ms, transferred);
    if (result == 0) {
        follow_write_pointer(data);
    }
    return result;
}

// Where the board's write pointer stands, as far as the packets it took tell; exact as long as
// no fault touches the run.
void FaultyLink::follow_write_pointer(std::span<const std::uint8_t> packet) {
    // The address takes 4 bytes from offset 2, hence the minimum of 6.
    if (!corrupt_write_ || packet.size() < 6) {
        return;
    }
    if (packet[0] == CMD_FLASH_SET_WRITE_ADDR) {
        write_pointer_ = get_le32(packet.subspan(2));
    } else if (packet[0] == CMD_FLASH_WRITE) {
        // One unsigned comparison checks both ends: with the pointer at 0x100, a target of 0x100
        // gives 0 and is covered, while 0xFF wraps to 0xFFFFFFFF and isn't.
        if (*corrupt_write_ - write_pointer_ < PacketPayloadSize) {
            corrupted_write_ = true;
        }
        write_pointer_ += PacketPayloadSize;
    }
}

// Counts the transfer; non-zero when the budget is spent (the board has left the bus).
int FaultyLink::next(const LinkFault*& fault) {
    // Numbering starts at 0, so transfers 0 to 79,999 go through and the next finds the board
    // gone.
    const std::size_t index = transfers_++;
    if (index >= TransferBudget) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The first fault listed for an index wins. Without a match `fault` isn't touched, so callers
    // must pass it in as null.
    for (const LinkFault& candidate : faults_) {
        if (candidate.index == index) {
            fault = &candidate;
            break;
        }
    }
    return 0;
}

}  // namespace tool_fuzz

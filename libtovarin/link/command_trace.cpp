// The command trace: each command and reply as one plain line.
#include "link/command_trace.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "link/usb_results.h"
#include "protocol/commands.h"

namespace tovarin::link {

namespace {

// The bytes a status reply holds that the status is made of: payload bytes 0 to 9.
constexpr std::size_t StatusBytes = 10;

// One line, built in place: the longest holds a name, 32 bytes in hexadecimal and a failure.
class Line {
  public:
    void add(const char* format, ...) TOVARIN_PRINTF(2, 3) {
        if (used_ >= text_.size()) {
            return;
        }
        std::va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text_.data() + used_, text_.size() - used_, format, args);
        va_end(args);
        if (n > 0) {
            used_ = std::min(used_ + static_cast<std::size_t>(n), text_.size() - 1);
        }
    }
    void add_hex(const char* name, std::span<const std::uint8_t> bytes) {
        static constexpr char Digits[] = "0123456789abcdef";
        add(" %s=", name);
        for (const std::uint8_t byte : bytes) {
            if (used_ + 3 > text_.size()) {
                return;
            }
            text_[used_++] = Digits[byte >> 4];
            text_[used_++] = Digits[byte & 0x0F];
        }
        text_[used_] = '\0';
    }
    void add_command(const char* direction, std::uint8_t opcode) {
        // The library sends only opcodes of the command set; anything else is named by value.
        const char* name = command_name(opcode);
        if (std::strncmp(name, "CMD_", 4) == 0) {
            add("%s %s", direction, name);
        } else {
            add("%s opcode 0x%02x", direction, unsigned{opcode});
        }
    }
    void add_failure(const char* what, int result, int moved) {
        if (result != 0) {
            add(" %s: (%d) %s", what, result, usb_result(result).text);
        } else {
            add(" %s: %d of %u bytes", what, moved, static_cast<unsigned>(PacketSize));
        }
    }
    void say(call::Call& call) const { call.tell(TOVARIN_LEVEL_COMMANDS, "%s", text_.data()); }

  private:
    std::array<char, 192> text_{};
    std::size_t used_ = 0;
};

bool whole(int result, int moved) {
    return result == 0 && moved == static_cast<int>(PacketSize);
}

}  // namespace

void trace_sent(call::Call& call, const Packet& packet, int result, int moved) {
    Line line;
    line.add_command("send", packet.opcode);
    const auto& payload = packet.payload;
    switch (packet.opcode) {
        case CMD_FLASH_WRITE:
            line.add_hex("data", payload);
            break;
        case CMD_FLASH_ERASE_SECTOR:
            line.add(" sector=0x%02x", unsigned{payload[0]});
            break;
        case CMD_START_CORE:
            line.add(" slot=%u", unsigned{packet.param});
            break;
        case CMD_SET_JTAGSLOT:
            line.add(" slot=%u", unsigned{payload[0]});
            break;
        case CMD_MEM_READ:
        case CMD_MEM_WRITE_BEGIN:
        case CMD_FLASH_SET_READ_ADDR:
        case CMD_FLASH_SET_WRITE_ADDR:
            line.add(" address=0x%08x", get_le32(payload));
            break;
        case CMD_MEM_WRITE_DATA:
            line.add(" length=%u", unsigned{packet.param});
            line.add_hex("data", std::span(payload).first(
                                     std::min<std::size_t>(packet.param, payload.size())));
            break;
        default:
            break;
    }
    if (!whole(result, moved)) {
        line.add_failure("failed", result, moved);
    }
    line.say(call);
}

void trace_reply(call::Call& call, std::uint8_t opcode, const Packet& reply, int result,
                 int moved) {
    Line line;
    line.add_command("reply", opcode);
    if (!whole(result, moved)) {
        line.add_failure("none", result, moved);
        line.say(call);
        return;
    }
    const auto& payload = reply.payload;
    switch (opcode) {
        case CMD_POLL:
            line.add_hex("status", std::span(payload).first<StatusBytes>());
            break;
        case CMD_FLASH_READ:
        case CMD_MEM_READ:
            line.add_hex("data", payload);
            break;
        case CMD_FLASH_ERASE_SECTOR:
            line.add(" status=0x%02x%s", unsigned{payload[0]},
                     payload[0] == EraseFailed ? " failed" : "");
            break;
        case CMD_START_CORE:
            line.add(" size=%u", get_be24(payload));
            break;
        case CMD_SET_JTAGSLOT:
            line.add(" slot=%u", unsigned{payload[1]});
            break;
        case CMD_GET_VERSION:
            line.add(" version=%u.%u", unsigned{payload[1]}, unsigned{payload[0]});
            break;
        default:
            line.add(" ack");
            break;
    }
    line.say(call);
}

void trace_dropped_reply(call::Call& call, const Packet& reply) {
    Line line;
    line.add("reply late, dropped");
    line.add(" opcode=0x%02x", unsigned{reply.opcode});
    line.add_hex("data", reply.payload);
    line.say(call);
}

}  // namespace tovarin::link

#include "board/outcome_text.h"

#include <QLocale>

namespace {

QString hex8(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString hex2(std::uint8_t value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
}

// The cause of a failure in people's words.
QString cause(const Outcome& outcome) {
    switch (outcome.code) {
        case TOVARIN_E_TIMEOUT:
            return QStringLiteral("the board did not answer in time");
        case TOVARIN_E_BOARD_LEFT:
            return QStringLiteral("the board left the USB bus");
        case TOVARIN_E_ERASE:
            return QStringLiteral("the board could not erase a sector of its flash");
        case TOVARIN_E_MISMATCH:
            if (outcome.has_difference) {
                return QStringLiteral(
                           "the flash does not hold what was written: at %1 it reads "
                           "%2 instead of %3 (%4 bytes differ)")
                    .arg(hex8(outcome.difference.address), hex2(outcome.difference.found),
                         hex2(outcome.difference.expected))
                    .arg(outcome.difference.count);
            }
            return QStringLiteral("the flash does not hold what was written");
        case TOVARIN_E_TRANSFER:
        case TOVARIN_E_REPLY:
            return QStringLiteral("a USB transfer to the board failed");
        case TOVARIN_E_BUSY:
            return QStringLiteral("another program is using the board");
        case TOVARIN_E_NO_PERMISSION:
            return QStringLiteral(
                "you may not open the board's device (see the udev rule in "
                "tovarctl(1))");
        case TOVARIN_E_NO_BOARD:
            return QStringLiteral("the board is no longer attached");
        case TOVARIN_E_NO_CORE:
            return QStringLiteral("the slot holds no core");
        default:
            return outcome.message.isEmpty() ? QString::fromUtf8(tovarin_error_name(outcome.code))
                                             : outcome.message;
    }
}

QString what(const Outcome& outcome) {
    const QString slot = QString::number(outcome.slot);
    switch (outcome.operation) {
        case Operation::open:
            return QStringLiteral("Opening the board");
        case Operation::read_slot:
            return outcome.slot >= TOVARIN_SLOT_COUNT ? QStringLiteral("Reading the slots")
                                                      : QStringLiteral("Reading slot ") + slot;
        case Operation::program:
            return QStringLiteral("Programming slot ") + slot;
        case Operation::compare:
            return QStringLiteral("Comparing slot ") + slot;
        case Operation::erase:
            return QStringLiteral("Erasing slot ") + slot;
        case Operation::back_up:
            return outcome.slot >= TOVARIN_SLOT_COUNT ? QStringLiteral("Saving the whole flash")
                                                      : QStringLiteral("Saving slot ") + slot;
        case Operation::start_core:
            return QStringLiteral("Starting the core in slot ") + slot;
        case Operation::jtag_slot:
            return QStringLiteral("Choosing slot %1 for JTAG").arg(slot);
        case Operation::bootloader:
            return QStringLiteral("Starting the bootloader");
    }
    return {};
}

OutcomeText success(const Outcome& outcome) {
    const QString slot = QString::number(outcome.slot);
    switch (outcome.operation) {
        case Operation::program:
            return {outcome.verify_ran ? QStringLiteral("Slot %1 programmed and verified (%2).")
                                             .arg(slot, bytes_text(outcome.bytes))
                                       : QStringLiteral("Slot %1 programmed (%2), not verified.")
                                             .arg(slot, bytes_text(outcome.bytes)),
                    {}};
        case Operation::compare:
            return {QStringLiteral("Slot %1 matches the file (%2 compared).")
                        .arg(slot, bytes_text(outcome.bytes)),
                    {}};
        case Operation::erase:
            return {QStringLiteral("Slot %1 erased.").arg(slot), {}};
        case Operation::back_up:
            return {(outcome.slot >= TOVARIN_SLOT_COUNT ? QStringLiteral("The whole flash")
                                                        : QStringLiteral("Slot ") + slot) +
                        QStringLiteral(" saved to '%1' (%2).")
                            .arg(outcome.file, bytes_text(outcome.bytes)),
                    {}};
        case Operation::start_core:
            return {QStringLiteral("The core in slot %1 started (%2).")
                        .arg(slot, bytes_text(outcome.core_bytes)),
                    {}};
        case Operation::jtag_slot:
            return {QStringLiteral("Slot %1 is the JTAG slot now.").arg(slot), {}};
        case Operation::bootloader:
            return {QStringLiteral("The board started its bootloader and left the USB bus."),
                    QStringLiteral("It is listed again once it comes back as a Tovarin board.")};
        case Operation::open:
        case Operation::read_slot:
            break;
    }
    return {what(outcome) + QStringLiteral(" done."), {}};
}

}  // namespace

QString phase_text(int phase) {
    switch (phase) {
        case TOVARIN_PHASE_ERASING:
            return QStringLiteral("Erasing");
        case TOVARIN_PHASE_PROGRAMMING:
            return QStringLiteral("Programming");
        case TOVARIN_PHASE_VERIFYING:
            return QStringLiteral("Verifying");
        case TOVARIN_PHASE_COMPARING:
            return QStringLiteral("Comparing");
        case TOVARIN_PHASE_READING_FLASH:
            return QStringLiteral("Reading");
        default:
            return QStringLiteral("Working");
    }
}

QString range_text(std::uint32_t first, std::uint32_t last) {
    return hex8(first) + QLatin1Char('-') + hex8(last);
}

QString bytes_text(std::uint64_t bytes) {
    return QStringLiteral("%1 bytes")
        .arg(QLocale::system().toString(static_cast<qulonglong>(bytes)));
}

OutcomeText describe_outcome(const Outcome& outcome) {
    if (outcome.ok()) {
        return success(outcome);
    }
    const QString slot = QString::number(outcome.slot);
    OutcomeText text;
    if (outcome.operation == Operation::compare && outcome.code == TOVARIN_E_MISMATCH &&
        outcome.has_difference) {
        text.headline = QStringLiteral(
                            "Slot %1 differs from the file at %2: file %3, flash %4 "
                            "(%5 bytes differ).")
                            .arg(slot, hex8(outcome.difference.address),
                                 hex2(outcome.difference.expected), hex2(outcome.difference.found))
                            .arg(outcome.difference.count);
        text.advice = QStringLiteral(
            "Nothing was written. Program the slot if it should hold "
            "the file.");
        return text;
    }
    if (outcome.operation == Operation::back_up) {
        // The file's own lines say what became of it and of the bytes read.
        const QString why =
            outcome.code == 0 ? QStringLiteral("the file could not be written") : cause(outcome);
        text.headline = outcome.code == TOVARIN_E_CANCELLED
                            ? what(outcome) + QStringLiteral(" was cancelled.")
                            : what(outcome) + QStringLiteral(" failed: ") + why + QLatin1Char('.');
        text.advice = outcome.file_lines.join(QLatin1Char('\n'));
        return text;
    }
    text.headline =
        outcome.code == TOVARIN_E_CANCELLED
            ? what(outcome) + QStringLiteral(" was cancelled.")
            : what(outcome) + QStringLiteral(" failed: ") + cause(outcome) + QLatin1Char('.');
    QStringList advice;
    if (outcome.unfinished) {
        const bool erasing = outcome.operation == Operation::erase;
        advice.append(QStringLiteral("%1 is only partly %2; %3 slot %4 again.")
                          .arg(range_text(outcome.first, outcome.last),
                               erasing ? QStringLiteral("erased") : QStringLiteral("programmed"),
                               erasing ? QStringLiteral("erase") : QStringLiteral("program"),
                               slot));
    } else if (outcome.operation == Operation::program && outcome.code == TOVARIN_E_MISMATCH) {
        advice.append(QStringLiteral("Program slot %1 again; a difference that comes back at the "
                                     "same address points at the board's flash.")
                          .arg(slot));
    } else if (outcome.operation == Operation::program || outcome.operation == Operation::erase) {
        advice.append(QStringLiteral("Nothing was erased: the slot is as it was."));
    }
    if (outcome.code == TOVARIN_E_BOARD_LEFT) {
        advice.append(
            QStringLiteral("Plug the board in again: it is listed again when it is "
                           "back."));
    } else if (outcome.code == TOVARIN_E_TIMEOUT || outcome.code == TOVARIN_E_TRANSFER) {
        advice.append(QStringLiteral("Check the USB cable and try again."));
    }
    text.advice = advice.join(QLatin1Char(' '));
    return text;
}

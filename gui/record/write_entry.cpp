/*
 * Flattens an Outcome, the board's identity and the file digests into one WriteEntry, stamped with
 * the current UTC time. It writes nothing itself.
 */
#include "record/write_entry.h"

#include <utility>

WriteEntry make_write_entry(const Outcome& outcome, const BoardInfo& board, const QString& port,
                            const QList<FileDigest>& files) {
    WriteEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.action =
        outcome.operation == Operation::erase ? QStringLiteral("erase") : QStringLiteral("program");
    const QString known = QString::fromUtf8(board.place.port);
    entry.board_port = known.isEmpty() ? port : known;
    entry.board_bus = board.place.bus;
    entry.board_device = board.place.device;
    entry.board_serial = board.serial;
    entry.slot = outcome.slot;
    // The slot's first byte in flash: slot 3 gives 3 * 1048576 = 0x300000.
    entry.address = outcome.slot * TOVARIN_SLOT_BYTES;
    entry.bytes = outcome.bytes;
    entry.result = outcome.ok()                          ? QStringLiteral("ok")
                   : outcome.code == TOVARIN_E_CANCELLED ? QStringLiteral("cancelled")
                                                         : QStringLiteral("failed");
    if (!outcome.ok()) {
        entry.error = QString::fromUtf8(tovarin_error_name(outcome.code));
        entry.message = outcome.message;
    }
    // Left unset unless a verify was requested and ran, so "not checked" stays distinct from
    // false.
    if (outcome.verify && outcome.verify_ran) {
        entry.verified = outcome.ok();
    }
    // `first` and `last` are copied just when the outcome marks a range as unfinished.
    if (outcome.unfinished) {
        entry.unfinished = std::pair{outcome.first, outcome.last};
    }
    for (const FileDigest& file : files) {
        entry.files.append({file.path, file.sha256});
    }
    return entry;
}

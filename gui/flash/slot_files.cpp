/*
 * Turns the files picked for a slot into the bytes to program, touching no board.
 * match_dropped_files sorts dropped URLs into a SlotFiles, and make_slot_image sends that to
 * raw_image or core_image. Both read through read_limited, which caps how much of a file is
 * loaded. A failure travels as text in `refusal`, so ok() has to be tested after each read, before
 * the bytes are used.
 */
#include "flash/slot_files.h"

#include <tovarin.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// Added to the bitstream's size to give core_length: a bitstream of 39 bytes counts as 42.
constexpr std::uint32_t SlotHeaderSize = 3;

QString shown(const QString& path) {
    return QFileInfo(path).fileName();
}

// At most `limit` + 1 bytes of a regular file, to tell one that fills the limit from one
// that overflows it; `refusal` set when it cannot be read.
QByteArray read_limited(const QString& path, std::uint32_t limit, QString& refusal) {
    const QFileInfo info(path);
    if (!info.exists()) {
        refusal = QStringLiteral("'%1' does not exist").arg(shown(path));
        return {};
    }
    // A FIFO or a device could keep the window waiting: only regular files are taken.
    if (!info.isFile()) {
        refusal = QStringLiteral("'%1' is not a regular file").arg(shown(path));
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refusal = QStringLiteral("'%1' cannot be opened: %2").arg(shown(path), file.errorString());
        return {};
    }
    // The limit is widened before 1 is added, so the sum cannot wrap in 32 bits. A result of limit
    // + 1 bytes means too large, and the callers check for it.
    QByteArray bytes = file.read(static_cast<qint64>(limit) + 1);
    // read() also returns an empty array on failure, so the error state is what separates a failed
    // read from an empty file.
    if (file.error() != QFileDevice::NoError) {
        refusal = QStringLiteral("'%1' cannot be read: %2").arg(shown(path), file.errorString());
        return {};
    }
    return bytes;
}

FileDigest digest(const QString& path, const QByteArray& bytes) {
    return {
        path,
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
        static_cast<std::uint32_t>(bytes.size())};
}

QByteArray erased(std::uint32_t size) {
    return QByteArray(static_cast<qsizetype>(size), '\xff');
}

// Takes the file's bytes as they are. Any size from 1 byte to a full slot passes.
SlotImage raw_image(const QString& path) {
    SlotImage image;
    const QByteArray bytes = read_limited(path, TOVARIN_SLOT_BYTES, image.refusal);
    if (!image.ok()) {
        return image;
    }
    if (bytes.size() > static_cast<qsizetype>(TOVARIN_SLOT_BYTES)) {
        image.refusal = QStringLiteral("'%1' holds more than %2 bytes")
                            .arg(shown(path))
                            .arg(TOVARIN_SLOT_BYTES);
        return image;
    }
    if (bytes.isEmpty()) {
        image.refusal = QStringLiteral("'%1' is empty").arg(shown(path));
        return image;
    }
    image.length = static_cast<std::uint32_t>(bytes.size());
    // A file of 70000 bytes gives a range of 131072 bytes, two sectors; the 61072 bytes after the
    // data stay 0xFF, while `length` stays 70000.
    image.erased_range = erased(round_up_to_sectors(image.length));
    std::copy(bytes.begin(), bytes.end(), image.erased_range.begin());
    image.files = {digest(path, bytes)};
    return image;
}

SlotImage core_image(const QString& core_path, const QString& rom_path) {
    SlotImage image;
    // An empty ROM path means no ROM, so it is ruled out before the two locations are compared.
    if (!rom_path.isEmpty() && QFileInfo(core_path) == QFileInfo(rom_path)) {
        image.refusal = QStringLiteral("the bitstream '%1' and the ROM '%2' are the same file")
                            .arg(shown(core_path), shown(rom_path));
        return image;
    }
    const QByteArray bitstream = read_limited(core_path, TOVARIN_SLOT_BYTES, image.refusal);
    if (!image.ok()) {
        return image;
    }
    const auto count = static_cast<std::uint32_t>(bitstream.size());
    // Outside these sizes the slot header would not list the core, and the slot would show
    // as empty although its old core was erased.
    if (count < TOVARIN_MIN_BITSTREAM || count > TOVARIN_MAX_BITSTREAM) {
        image.refusal =
            QStringLiteral("'%1' holds %2%3 bytes; a core needs %4 to %5 bytes")
                .arg(shown(core_path))
                .arg(count > TOVARIN_SLOT_BYTES ? QStringLiteral("more than ") : QString())
                .arg(std::min(count, TOVARIN_SLOT_BYTES))
                .arg(TOVARIN_MIN_BITSTREAM)
                .arg(TOVARIN_MAX_BITSTREAM);
        return image;
    }
    image.core_length = count + SlotHeaderSize;
    image.files = {digest(core_path, bitstream)};
    QByteArray rom;
    if (!rom_path.isEmpty()) {
        // Cannot wrap below zero, because the size check above came first: the largest bitstream,
        // 1048572 bytes, gives a core_length of 1048575 and leaves room for 1 byte.
        const std::uint32_t room = TOVARIN_SLOT_BYTES - image.core_length;
        rom = read_limited(rom_path, room, image.refusal);
        if (!image.ok()) {
            return image;
        }
        if (rom.size() > static_cast<qsizetype>(room)) {
            // At most room + 1 bytes were read, so the real size for the message comes from the
            // file system.
            const qint64 size = QFileInfo(rom_path).size();
            image.refusal = QStringLiteral("'%1' holds %2 bytes; %3 fit after the core")
                                .arg(shown(rom_path))
                                .arg(size)
                                .arg(room);
            return image;
        }
        // The ROM goes after the bitstream; WriteRecord::to_csv tells the two apart by this order.
        image.files.append(digest(rom_path, rom));
    }
    // The buffer is a full slot for tovarin_makeslot to fill; `padded` then says how much of it to
    // keep. Without a ROM, `rom` is empty and its size is passed as 0.
    QByteArray slot = erased(TOVARIN_SLOT_BYTES);
    std::uint32_t padded = 0;
    if (tovarin_makeslot(reinterpret_cast<const std::uint8_t*>(bitstream.constData()), count,
                         reinterpret_cast<const std::uint8_t*>(rom.constData()),
                         static_cast<std::uint32_t>(rom.size()),
                         reinterpret_cast<std::uint8_t*>(slot.data()), TOVARIN_SLOT_BYTES,
                         &padded) < 0) {
        image.refusal = QStringLiteral("'%1' makes no slot image").arg(shown(core_path));
        return image;
    }
    slot.truncate(static_cast<qsizetype>(padded));
    image.erased_range = slot;
    image.length = image.core_length + static_cast<std::uint32_t>(rom.size());
    return image;
}

}  // namespace

// Counts the files of each ending first and judges the combination after the loop, so the order of
// the URLs does not matter.
DroppedFiles match_dropped_files(const QList<QUrl>& urls) {
    DroppedFiles dropped;
    int cores = 0;
    int roms = 0;
    int raws = 0;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            dropped.refusal = QStringLiteral("'%1' is not a local file").arg(url.toString());
            return dropped;
        }
        const QString path = url.toLocalFile();
        // Lowercased, so "CORE.RBF" counts as a core.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == QLatin1String("rbf")) {
            dropped.files.core = path;
            ++cores;
        } else if (suffix == QLatin1String("rom")) {
            dropped.files.rom = path;
            ++roms;
        } else if (suffix == QLatin1String("bin")) {
            dropped.files.raw = path;
            ++raws;
        } else {
            dropped.refusal =
                QStringLiteral("'%1' is not a core (.rbf), a ROM (.rom) or a slot file (.bin)")
                    .arg(shown(path));
            return dropped;
        }
    }
    // An empty list fits neither shape and is refused too. With two files of one kind the later
    // path replaced the earlier, but the count of 2 fails here.
    const bool core_pair = cores == 1 && roms <= 1 && raws == 0;
    const bool raw_alone = raws == 1 && cores == 0 && roms == 0;
    if (!core_pair && !raw_alone) {
        dropped.refusal = roms == 1 && cores == 0 && raws == 0
                              ? QStringLiteral("a ROM needs its core: drop the .rbf with it")
                              : QStringLiteral(
                                    "drop one core (.rbf) with at most one ROM (.rom), "
                                    "or one slot file (.bin)");
        dropped.files = {};
    }
    return dropped;
}

// A raw file wins when both kinds are set; the core and ROM are then not looked at.
SlotImage make_slot_image(const SlotFiles& files) {
    if (!files.raw.isEmpty()) {
        return raw_image(files.raw);
    }
    if (files.core.isEmpty()) {
        SlotImage image;
        image.refusal = QStringLiteral("choose a core (.rbf) or a slot file (.bin)");
        return image;
    }
    return core_image(files.core, files.rom);
}

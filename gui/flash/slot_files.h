// The files a slot is programmed or compared from: a core's bitstream (.rbf) with an optional
// ROM (.rom), or a raw slot file (.bin, as a slot read back is stored). They are read and
// checked here, before anything is erased, with the tool's own refusals, and turned into the
// bytes of the range that programming erases.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>

struct SlotFiles {
    QString core;  // a bitstream, with `rom` (may be empty) ...
    QString rom;
    QString raw;  // ... or a raw slot file
    bool empty() const { return core.isEmpty() && raw.isEmpty(); }
};

// Files dropped on a slot, sorted by their ending (case aside): one .rbf and at most one .rom,
// or one .bin alone. `refusal` names why a drop cannot be used.
struct DroppedFiles {
    SlotFiles files;
    QString refusal;
};
DroppedFiles match_dropped_files(const QList<QUrl>& urls);

struct FileDigest {
    QString path;
    QString sha256;  // lowercase hex of the file's bytes
    std::uint32_t bytes = 0;
};

// What programming the files into a slot writes.
struct SlotImage {
    QString refusal;  // why the files were refused; empty when the image is made
    // The whole erased range: the image padded with 0xFF to whole 64 KiB sectors.
    QByteArray erased_range;
    // The bytes that carry data (header, bitstream and ROM, or the raw file's size): what
    // is programmed; the rest of the range is only erased.
    std::uint32_t length = 0;
    std::uint32_t core_length = 0;  // a core's header length (bitstream + 3); 0 for a raw file
    QList<FileDigest> files;
    bool ok() const { return refusal.isEmpty(); }
};
SlotImage make_slot_image(const SlotFiles& files);

constexpr std::uint32_t round_up_to_sectors(std::uint32_t length) {
    return (length + 0xFFFFu) / 0x10000u * 0x10000u;
}

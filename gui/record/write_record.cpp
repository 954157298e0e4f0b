/*
 * Stores write entries as JSON lines and turns them into export formats. append() sends an entry
 * through to_object and adds one line to the file; entries() reads the lines back through
 * from_object. to_csv and to_json_lines work on a list the caller already holds, and
 * save_whole_file can put such bytes on disk. The key names in to_object and from_object must stay
 * equal, or a field reads back as its default.
 */
#include "record/write_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <utility>

namespace {

// Each key is written even when its value is missing, with null in its place, so the lines share
// one set of keys.
QJsonObject to_object(const WriteEntry& entry) {
    QJsonObject object;
    object[QStringLiteral("time")] = entry.time.toUTC().toString(Qt::ISODateWithMs);
    object[QStringLiteral("action")] = entry.action;
    object[QStringLiteral("board_port")] = entry.board_port;
    object[QStringLiteral("board_bus")] = entry.board_bus;
    object[QStringLiteral("board_device")] = entry.board_device;
    object[QStringLiteral("board_serial")] =
        entry.board_serial.isEmpty() ? QJsonValue() : QJsonValue(entry.board_serial);
    // QJsonValue has no unsigned 32-bit constructor, so these go through qint64, which holds the
    // full range.
    object[QStringLiteral("slot")] = static_cast<qint64>(entry.slot);
    object[QStringLiteral("address")] = static_cast<qint64>(entry.address);
    object[QStringLiteral("bytes")] = static_cast<qint64>(entry.bytes);
    QJsonArray files;
    for (const RecordedFile& file : entry.files) {
        files.append(QJsonObject{{QStringLiteral("name"), file.name},
                                 {QStringLiteral("sha256"), file.sha256}});
    }
    object[QStringLiteral("files")] = files;
    object[QStringLiteral("verified")] =
        entry.verified ? QJsonValue(*entry.verified) : QJsonValue();
    object[QStringLiteral("result")] = entry.result;
    object[QStringLiteral("error")] =
        entry.error.isEmpty() ? QJsonValue() : QJsonValue(entry.error);
    object[QStringLiteral("message")] = entry.message;
    object[QStringLiteral("unfinished")] =
        entry.unfinished ? QJsonValue(QJsonArray{static_cast<qint64>(entry.unfinished->first),
                                                 static_cast<qint64>(entry.unfinished->second)})
                         : QJsonValue();
    return object;
}

// The reverse of to_object. Just the time and the action are required; another missing or mistyped
// field falls back to empty or 0, so a line lacking some keys still loads.
std::optional<WriteEntry> from_object(const QJsonObject& object) {
    WriteEntry entry;
    entry.time =
        QDateTime::fromString(object[QStringLiteral("time")].toString(), Qt::ISODateWithMs);
    entry.action = object[QStringLiteral("action")].toString();
    if (!entry.time.isValid() || entry.action.isEmpty()) {
        return std::nullopt;
    }
    entry.board_port = object[QStringLiteral("board_port")].toString();
    entry.board_bus = object[QStringLiteral("board_bus")].toInt();
    entry.board_device = object[QStringLiteral("board_device")].toInt();
    entry.board_serial = object[QStringLiteral("board_serial")].toString();
    entry.slot = static_cast<std::uint32_t>(object[QStringLiteral("slot")].toInteger());
    entry.address = static_cast<std::uint32_t>(object[QStringLiteral("address")].toInteger());
    entry.bytes = static_cast<std::uint32_t>(object[QStringLiteral("bytes")].toInteger());
    for (const QJsonValue& file : object[QStringLiteral("files")].toArray()) {
        entry.files.append(
            {file[QStringLiteral("name")].toString(), file[QStringLiteral("sha256")].toString()});
    }
    // null is not a bool, so an entry without a verify keeps `verified` unset instead of reading
    // back as false.
    if (object[QStringLiteral("verified")].isBool()) {
        entry.verified = object[QStringLiteral("verified")].toBool();
    }
    entry.result = object[QStringLiteral("result")].toString();
    entry.error = object[QStringLiteral("error")].toString();
    entry.message = object[QStringLiteral("message")].toString();
    // null becomes an empty array here, so anything but a pair leaves `unfinished` unset.
    const QJsonArray range = object[QStringLiteral("unfinished")].toArray();
    if (range.size() == 2) {
        entry.unfinished = std::pair{static_cast<std::uint32_t>(range[0].toInteger()),
                                     static_cast<std::uint32_t>(range[1].toInteger())};
    }
    return entry;
}

// A field as RFC 4180 writes it: quoted where it holds a comma, a quote or a line end.
QString csv_field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added: a"b becomes "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Eight lowercase hex digits, padded with zeros: 3145728 becomes 00300000.
QString hex8(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

}  // namespace

QString WriteRecord::default_path() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/writes.jsonl");
}

WriteRecord::WriteRecord(QString path) : path_(std::move(path)) {}

std::optional<QString> WriteRecord::append(const WriteEntry& entry) const {
    // mkpath also succeeds when the folder is already there, so this can run before each append.
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        return QStringLiteral("the folder of '%1' cannot be made").arg(path_);
    }
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return file.errorString();
    }
    // One write of the whole line: an entry is never split by another writer's.
    const QByteArray line = to_json_line(entry) + '\n';
    // Writing goes through a buffer, so an error such as a full disk may not show until flush();
    // both results are checked.
    if (file.write(line) != line.size() || !file.flush()) {
        return file.errorString();
    }
    return std::nullopt;
}

// A file that cannot be opened gives an empty list, which is also what a record with no writes yet
// looks like.
QList<WriteEntry> WriteRecord::entries() const {
    QList<WriteEntry> entries;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return entries;
    }
    while (!file.atEnd()) {
        // The line end that readLine() keeps is white space to the JSON parser. A line cut short
        // gives a null document and is skipped, and reading goes on with the next.
        const QJsonDocument document = QJsonDocument::fromJson(file.readLine());
        if (document.isObject()) {
            if (auto entry = from_object(document.object())) {
                entries.append(std::move(*entry));
            }
        }
    }
    return entries;
}

// Compact output holds no line breaks, and a line break inside a text is escaped, which keeps an
// entry on one line.
QByteArray WriteRecord::to_json_line(const WriteEntry& entry) {
    return QJsonDocument(to_object(entry)).toJson(QJsonDocument::Compact);
}

// The order here must match the list of fields in to_csv, which is filled by position: 18 names,
// 18 values.
QStringList WriteRecord::csv_columns() {
    return {QStringLiteral("time"),         QStringLiteral("action"),
            QStringLiteral("board_port"),   QStringLiteral("board_bus"),
            QStringLiteral("board_device"), QStringLiteral("board_serial"),
            QStringLiteral("slot"),         QStringLiteral("address"),
            QStringLiteral("bytes"),        QStringLiteral("file"),
            QStringLiteral("file_sha256"),  QStringLiteral("rom"),
            QStringLiteral("rom_sha256"),   QStringLiteral("verified"),
            QStringLiteral("result"),       QStringLiteral("error"),
            QStringLiteral("unfinished"),   QStringLiteral("message")};
}

// Lines end in CR LF, the header included. Values that are not set become empty fields.
QByteArray WriteRecord::to_csv(const QList<WriteEntry>& entries) {
    QByteArray csv = csv_columns().join(QLatin1Char(',')).toUtf8() + "\r\n";
    for (const WriteEntry& entry : entries) {
        // A core's bitstream, or a raw slot file, then the core's ROM.
        const RecordedFile none;
        // An erase has no files, so the references fall back to `none` and its four file columns
        // stay empty.
        const RecordedFile& first = entry.files.size() > 0 ? entry.files[0] : none;
        const RecordedFile& second = entry.files.size() > 1 ? entry.files[1] : none;
        const QStringList fields{
            entry.time.toUTC().toString(Qt::ISODateWithMs),
            entry.action,
            entry.board_port,
            QString::number(entry.board_bus),
            QString::number(entry.board_device),
            entry.board_serial,
            QString::number(entry.slot),
            hex8(entry.address),
            QString::number(entry.bytes),
            first.name,
            first.sha256,
            second.name,
            second.sha256,
            entry.verified ? (*entry.verified ? QStringLiteral("true") : QStringLiteral("false"))
                           : QString(),
            entry.result,
            entry.error,
            entry.unfinished
                ? hex8(entry.unfinished->first) + QLatin1Char('-') + hex8(entry.unfinished->second)
                : QString(),
            entry.message,
        };
        QStringList quoted;
        for (const QString& field : fields) {
            // Quoting is done per field before joining; the commas added by join() must stay bare.
            quoted.append(csv_field(field));
        }
        csv += quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    return csv;
}

// The same line format as append() writes, so entries() could read an export back.
QByteArray WriteRecord::to_json_lines(const QList<WriteEntry>& entries) {
    QByteArray lines;
    for (const WriteEntry& entry : entries) {
        lines += to_json_line(entry) + '\n';
    }
    return lines;
}

std::optional<QString> save_whole_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The order matters: commit() is reached after a complete write and is the step that replaces
    // the target. When a step fails, the temporary file is dropped and the old file stays as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

// The record of every change made from the window to a board's flash: one JSON object per
// line, appended to writes.jsonl in the user's data folder ($XDG_DATA_HOME/tovarin-gui), and
// read back to be shown and exported as CSV or as JSON Lines.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

struct RecordedFile {
    QString name;  // the path as chosen
    QString sha256;
};

struct WriteEntry {
    QDateTime time;      // UTC
    QString action;      // "program" or "erase"
    QString board_port;  // "1-4.2"
    int board_bus = 0;
    int board_device = 0;
    QString board_serial;  // empty where the board gives none
    std::uint32_t slot = 0;
    std::uint32_t address = 0;
    std::uint32_t bytes = 0;  // the range erased (and programmed)
    QList<RecordedFile> files;
    std::optional<bool> verified;  // none: no verify was asked for, or it did not run
    QString result;                // "ok", "failed" or "cancelled"
    QString error;                 // the failure's kind ("timeout"), empty on success
    QString message;               // the library's line
    std::optional<std::pair<std::uint32_t, std::uint32_t>> unfinished;  // the range to do again
};

class WriteRecord {
  public:
    // The record's file in the user's data folder.
    static QString default_path();

    explicit WriteRecord(QString path = default_path());

    const QString& path() const { return path_; }
    // Appends one line and flushes it to the disk; the reason when it could not.
    std::optional<QString> append(const WriteEntry& entry) const;
    // Every entry in the file, oldest first; lines that do not parse are passed over.
    QList<WriteEntry> entries() const;

    static QByteArray to_json_line(const WriteEntry& entry);
    static QStringList csv_columns();
    static QByteArray to_csv(const QList<WriteEntry>& entries);
    static QByteArray to_json_lines(const QList<WriteEntry>& entries);

  private:
    QString path_;
};

// Writes `bytes` to `path` through a temporary file beside it, replacing it only when all is
// written; the reason when it failed.
std::optional<QString> save_whole_file(const QString& path, const QByteArray& bytes);

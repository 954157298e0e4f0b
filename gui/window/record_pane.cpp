/*
 * Shows the record of writes as a table and exports it to a file. load() rebuilds the table from
 * the record, and add() puts one entry at the end, both for load() and for an entry that has just
 * been written. An export reads the record again instead of the table, and its outcome leaves
 * through exported() for the owner to show.
 */
#include "window/record_pane.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "board/outcome_text.h"
#include "window/accessible.h"

// Keeps a reference to `record`, which must therefore outlive the pane. The table starts empty
// until load() is called.
RecordPane::RecordPane(const WriteRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* place = named(new QLabel(QStringLiteral("Kept in %1").arg(record_.path()), this),
                        QStringLiteral("Record file"));
    place->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* csv_button =
        named(new QPushButton(QStringLiteral("Export C&SV…"), this), QStringLiteral("Export CSV"));
    auto* jsonl_button = named(new QPushButton(QStringLiteral("Export JSON &Lines…"), this),
                               QStringLiteral("Export JSON Lines"));
    bar->addWidget(place, 1);
    bar->addWidget(csv_button);
    bar->addWidget(jsonl_button);
    // The ten columns, the labels below and the list of cells in add() go by position, so a change
    // to one needs the same change in the others.
    table_ = named(new QTableWidget(0, 10, this), QStringLiteral("Record of writes"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Board"),
                                       QStringLiteral("Port"), QStringLiteral("Slot"),
                                       QStringLiteral("Action"), QStringLiteral("Files"),
                                       QStringLiteral("SHA-256"), QStringLiteral("Bytes"),
                                       QStringLiteral("Verified"), QStringLiteral("Result")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addLayout(bar);
    layout->addWidget(table_);
    connect(csv_button, &QPushButton::clicked, this, [this] { export_record(true); });
    connect(jsonl_button, &QPushButton::clicked, this, [this] { export_record(false); });
}

void RecordPane::load() {
    // Old rows go first, so a second load does not double them. Setting the count to 0 leaves the
    // column headers in place.
    table_->setRowCount(0);
    for (const WriteEntry& entry : record_.entries()) {
        add(entry);
    }
}

void RecordPane::add(const WriteEntry& entry) {
    QStringList names;
    QStringList digests;
    for (const RecordedFile& file : entry.files) {
        // The folder is dropped to keep the column narrow: "build/out/core.bin" shows as
        // "core.bin".
        names.append(QFileInfo(file.name).fileName());
        digests.append(file.sha256);
    }
    // There are three cases: no value means that no verification was recorded, shown as "no"; a
    // value of true gives "yes" and false gives "failed".
    const QString verified =
        entry.verified ? (*entry.verified ? QStringLiteral("yes") : QStringLiteral("failed"))
                       : QStringLiteral("no");
    QString result = entry.result;
    // A range that was left partly done is added to the result, so the row tells which part of the
    // flash is in doubt.
    if (entry.unfinished) {
        result += QStringLiteral(" (%1 left partly done)")
                      .arg(range_text(entry.unfinished->first, entry.unfinished->second));
    }
    const int row = table_->rowCount();
    table_->insertRow(row);
    // Time is turned into local time for reading. A board without a serial number is named by its
    // port, which then stands in both columns.
    const QStringList cells{entry.time.toLocalTime().toString(Qt::ISODate),
                            entry.board_serial.isEmpty() ? entry.board_port : entry.board_serial,
                            entry.board_port,
                            QString::number(entry.slot),
                            entry.action,
                            names.join(QStringLiteral(", ")),
                            digests.join(QStringLiteral(", ")),
                            QLocale::system().toString(static_cast<qulonglong>(entry.bytes)),
                            verified,
                            result};
    for (int column = 0; column < cells.size(); ++column) {
        // The table takes ownership of the item.
        table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

void RecordPane::export_record(bool csv) {
    const QString path = QFileDialog::getSaveFileName(
        this,
        csv ? QStringLiteral("Export the record as CSV")
            : QStringLiteral("Export the record as JSON Lines"),
        csv ? QStringLiteral("tovarin-writes.csv") : QStringLiteral("tovarin-writes.jsonl"),
        csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON Lines (*.jsonl)"));
    // An empty path means that the dialog was cancelled; nothing is written and no signal is sent.
    if (path.isEmpty()) {
        return;
    }
    // The table would not do as a source: its cells have lost the folders, and their numbers and
    // times are formatted for the reader.
    const QList<WriteEntry> entries = record_.entries();
    const QByteArray bytes =
        csv ? WriteRecord::to_csv(entries) : WriteRecord::to_json_lines(entries);
    // A returned string is the reason for failure; no value means that the file was saved.
    if (const std::optional<QString> failed = save_whole_file(path, bytes)) {
        emit exported(
            QStringLiteral("The record could not be exported to '%1': %2").arg(path, *failed),
            true);
        return;
    }
    emit exported(
        QStringLiteral("%1 entries of the record exported to '%2'.").arg(entries.size()).arg(path),
        false);
}

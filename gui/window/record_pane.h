// The record of writes as a table, where it is kept, and its export as CSV or JSON Lines.
#pragma once

#include <QString>
#include <QWidget>

#include "record/write_record.h"

class QTableWidget;

class RecordPane : public QWidget {
    Q_OBJECT
  public:
    RecordPane(const WriteRecord& record, QWidget* parent = nullptr);

    // Every entry the record's file holds now.
    void load();
    // One more entry, as it was appended.
    void add(const WriteEntry& entry);

  signals:
    // What an export came to, in a sentence.
    void exported(const QString& text, bool failed);

  private:
    void export_record(bool csv);

    const WriteRecord& record_;
    QTableWidget* table_ = nullptr;
};

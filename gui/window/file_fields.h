// The file fields of a programming run, as the main window and the several-boards view show
// them: the core, its ROM and a raw slot file, each a line with its Choose… button.
#pragma once

#include <QList>

class QFormLayout;
class QLineEdit;
class QWidget;

struct FileFields {
    QLineEdit* core = nullptr;
    QLineEdit* rom = nullptr;
    QLineEdit* raw = nullptr;
};

// Adds the three rows to `form`, their widgets made children of `owner` and appended to
// `widgets` (which the owner enables and disables with the rest of its controls).
FileFields add_file_fields(QWidget* owner, QFormLayout* form, QList<QWidget*>& widgets);

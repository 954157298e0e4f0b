/*
 * Builds the three file rows of a programming form and returns their line edits. Each row comes
 * from add_file_row(), whose button writes the path picked in a dialog into the edit beside it, so
 * callers need only read the edits.
 */
#include "window/file_fields.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "window/accessible.h"

namespace {

QLineEdit* add_file_row(QWidget* owner, QFormLayout* form, QList<QWidget*>& widgets,
                        const QString& label, const QString& name, const QString& filter) {
    auto* edit = named(new QLineEdit(owner), name);
    edit->setClearButtonEnabled(true);
    auto* browse = named(new QPushButton(QStringLiteral("Choose…"), owner),
                         QStringLiteral("Choose ") + name.toLower());
    // The lambda keeps its own copies of the name and the filter, since it runs long after this
    // function has returned. With owner as the context, the connection ends when owner is
    // destroyed.
    QObject::connect(browse, &QPushButton::clicked, owner, [owner, edit, name, filter] {
        const QString chosen = QFileDialog::getOpenFileName(
            owner, QStringLiteral("Choose the ") + name.toLower(), {}, filter);
        // A cancelled dialog returns an empty string; the path already in the field then stays.
        if (!chosen.isEmpty()) {
            edit->setText(chosen);
        }
    });
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browse);
    auto* label_widget = new QLabel(label, owner);
    // The row's field is a layout, so the label's shortcut key reaches the edit only through this
    // buddy.
    label_widget->setBuddy(edit);
    form->addRow(label_widget, row);
    widgets << edit << browse;
    return edit;
}

}  // namespace

FileFields add_file_fields(QWidget* owner, QFormLayout* form, QList<QWidget*>& widgets) {
    FileFields fields;
    fields.core =
        add_file_row(owner, form, widgets, QStringLiteral("C&ore (.rbf):"),
                     QStringLiteral("Core file"), QStringLiteral("Cores (*.rbf);;All files (*)"));
    fields.rom =
        add_file_row(owner, form, widgets, QStringLiteral("&ROM (.rom):"),
                     QStringLiteral("ROM file"), QStringLiteral("ROMs (*.rom);;All files (*)"));
    fields.raw = add_file_row(owner, form, widgets, QStringLiteral("Slot &file (.bin):"),
                              QStringLiteral("Slot file"),
                              QStringLiteral("Slot files (*.bin);;All files (*)"));
    return fields;
}

/*
 * Keeps one record per slot and shows the records as a list, each entry a line of text beside a
 * bar. The model's setters change a record and emit dataChanged; the view then asks data() again,
 * and the delegate paints from the text and roles it gets there. Row and slot numbers are the same
 * throughout, so a drop on row 5 is announced as files for slot 5. The view changes no slot
 * itself: it reports a drop by a signal and leaves the rest to whoever is connected.
 */
#include "window/slot_map.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QPainter>

#include "board/outcome_text.h"

SlotMapModel::SlotMapModel(QObject* parent) : QAbstractListModel(parent) {
    clear();
}

int SlotMapModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(TOVARIN_SLOT_COUNT);
}

QString SlotMapModel::holding(std::uint32_t slot) const {
    const Slot& s = slots_.at(slot);
    if (!s.read) {
        return QStringLiteral("what no read has shown yet");
    }
    // The wording completes a sentence about what a change would replace, so each branch is a noun
    // phrase. Any state but core and empty counts as unreadable.
    switch (s.entry.state) {
        case TOVARIN_SLOT_CORE:
            return QStringLiteral("a core of ") + bytes_text(s.entry.size);
        case TOVARIN_SLOT_EMPTY:
            return QStringLiteral("no core (empty)");
        default:
            return QStringLiteral("what could not be read (unreadable)");
    }
}

QString SlotMapModel::text(std::uint32_t slot) const {
    const Slot& s = slots_.at(slot);
    QString text = QStringLiteral("Slot %1: ").arg(slot);
    if (!s.read) {
        text += QStringLiteral("not read yet");
    } else if (s.entry.state == TOVARIN_SLOT_CORE) {
        // Starting from 100.0 makes the whole sum floating point; an integer division would give 0
        // for a core smaller than the slot.
        const double percent = 100.0 * s.entry.size / TOVARIN_SLOT_BYTES;
        text += QStringLiteral("core, %1 (%2 % of the slot)")
                    .arg(bytes_text(s.entry.size), QLocale::system().toString(percent, 'f', 0));
    } else if (s.entry.state == TOVARIN_SLOT_EMPTY) {
        text += QStringLiteral("empty");
    } else {
        text += QStringLiteral("unreadable");
    }
    if (s.mark) {
        text += s.mark->erase ? QStringLiteral("; partly erased, %1: erase it again")
                              : QStringLiteral("; partly programmed, %1: program it again");
        // The mark's %1 is the one placeholder left by now: the percent sign in "35 % of the slot"
        // is followed by a space, so arg() passes over it.
        text = text.arg(range_text(s.mark->first, s.mark->last));
    }
    return text;
}

QVariant SlotMapModel::data(const QModelIndex& index, int role) const {
    // Checked first, because slots_.at() throws on a row outside the array.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const auto slot = static_cast<std::uint32_t>(index.row());
    const Slot& s = slots_.at(slot);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            return text(slot);
        case FillRole:
            // The header's length: the bitstream and its header. A ROM behind the core is not
            // in the header, so it is not counted.
            return s.read && s.entry.state == TOVARIN_SLOT_CORE
                       ? static_cast<double>(s.entry.size) / TOVARIN_SLOT_BYTES
                       : 0.0;
        case MarkedRole:
            return s.mark.has_value();
        case StateRole:
            return s.read ? s.entry.state : NotRead;
        default:
            return {};
    }
}

// A slot number outside the map is ignored. Only `read` and `entry` are replaced, so a mark
// outlives a new reading of its slot and goes by set_mark or clear.
void SlotMapModel::set_entry(const tovarin_slot& entry) {
    if (entry.slot >= TOVARIN_SLOT_COUNT) {
        return;
    }
    slots_[entry.slot].read = true;
    slots_[entry.slot].entry = entry;
    const QModelIndex changed = index(static_cast<int>(entry.slot));
    emit dataChanged(changed, changed);
}

void SlotMapModel::clear() {
    for (std::uint32_t slot = 0; slot < TOVARIN_SLOT_COUNT; ++slot) {
        slots_[slot] = Slot{};
        slots_[slot].entry.slot = slot;
    }
    emit dataChanged(index(0), index(static_cast<int>(TOVARIN_SLOT_COUNT) - 1));
}

// An empty `mark` removes the one there. Unlike set_entry, a slot outside the map throws here,
// from at().
void SlotMapModel::set_mark(std::uint32_t slot, std::optional<SlotMark> mark) {
    slots_.at(slot).mark = mark;
    const QModelIndex changed = index(static_cast<int>(slot));
    emit dataChanged(changed, changed);
}

void SlotDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QStyleOptionViewItem text_option = option;
    initStyleOption(&text_option, index);
    // The bar takes the right third of the entry; the text the rest.
    const int bar_width = std::max(60, option.rect.width() / 3);
    // With an entry 300 wide, bar_width is 100: the bar starts 200 in and is 94 wide, with 6 left
    // free at the right, and the text ends 6 before the bar.
    QRect bar = option.rect.adjusted(option.rect.width() - bar_width, 4, -6, -4);
    text_option.rect.setRight(bar.left() - 6);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &text_option, painter, widget);

    const double fill = index.data(SlotMapModel::FillRole).toDouble();
    const bool marked = index.data(SlotMapModel::MarkedRole).toBool();
    // The view paints its entries with one painter, so the pen and brush set here are put back by
    // restore() at the end.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->setBrush(option.palette.color(QPalette::Base));
    painter->drawRect(bar);
    // drawRect's outline runs one pixel past the rectangle's width and height, so moving the left
    // and top by one keeps the fill inside it. For a bar 94 wide, a fill of 0.5 gives 46 of 93
    // pixels.
    QRect filled = bar.adjusted(1, 1, 0, 0);
    filled.setWidth(static_cast<int>(fill * (bar.width() - 1)));
    painter->fillRect(
        filled, marked ? QColor(0xd0, 0x40, 0x30) : option.palette.color(QPalette::Highlight));
    if (marked) {
        // Stripes across the whole bar: the slot holds no whole core, whatever its header says.
        painter->setPen(QPen(QColor(0xd0, 0x40, 0x30), 2));
        // Starting one bar height left of the bar gives its left end stripes too; the max and min
        // keep both ends of each line within the bar.
        for (int x = bar.left() - bar.height(); x < bar.right(); x += 8) {
            painter->drawLine(QPoint(std::max(x, bar.left()), bar.bottom()),
                              QPoint(std::min(x + bar.height(), bar.right()), bar.top()));
        }
    }
    painter->restore();
}

QSize SlotDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The bar is inset by 4 above and below, so the least height of 24 leaves it 16.
    size.setHeight(std::max(size.height() + 6, 24));
    size.setWidth(size.width() + 160);
    return size;
}

SlotMapView::SlotMapView(QWidget* parent) : QListView(parent) {
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view does not take ownership of a delegate set on it; the parent given here is what
    // deletes it.
    setItemDelegate(new SlotDelegate(this));
    setUniformItemSizes(true);
}

void SlotMapView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// The base class is not called: it would ask the model, which offers no drop support. The entry
// under the pointer becomes the current one, so the user sees which slot a drop would go to.
void SlotMapView::dragMoveEvent(QDragMoveEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->mimeData()->hasUrls() && at.isValid()) {
        setCurrentIndex(at);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SlotMapView::dropEvent(QDropEvent* event) {
    // The drop is judged by its own position, so one released below the last entry is refused.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (!event->mimeData()->hasUrls() || !at.isValid()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setCurrentIndex(at);
    emit files_dropped(static_cast<std::uint32_t>(at.row()), event->mimeData()->urls());
}

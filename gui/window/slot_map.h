// The map of the sixteen slots: what each holds, how much of its megabyte the core's header
// claims, and a mark on a slot that a change from this window left partly done. Each entry's
// text says all of that, so that a screen reader reads what the bar shows.
#pragma once

#include <tovarin.h>
#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QUrl>
#include <array>
#include <optional>

struct SlotMark {
    bool erase = false;  // left partly erased, not partly programmed
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

class SlotMapModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { FillRole = Qt::UserRole + 1, MarkedRole, StateRole };
    // A slot that no read has reached yet.
    static constexpr int NotRead = -1;

    explicit SlotMapModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void set_entry(const tovarin_slot& entry);
    // Every slot back to "not read", the marks with them (another board, or none).
    void clear();
    void set_mark(std::uint32_t slot, std::optional<SlotMark> mark);
    std::optional<SlotMark> mark(std::uint32_t slot) const { return slots_.at(slot).mark; }
    const tovarin_slot& entry(std::uint32_t slot) const { return slots_.at(slot).entry; }
    bool read(std::uint32_t slot) const { return slots_.at(slot).read; }
    // "Slot 3: core, 368,011 bytes (35 % of the slot)"
    QString text(std::uint32_t slot) const;
    // What the slot holds, for the confirmation: "a core of 368,011 bytes"
    QString holding(std::uint32_t slot) const;

  private:
    struct Slot {
        bool read = false;
        tovarin_slot entry{};
        std::optional<SlotMark> mark;
    };
    std::array<Slot, TOVARIN_SLOT_COUNT> slots_{};
};

// Draws an entry's text with the bar of its fill and its mark.
class SlotDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list of slots, which takes files dropped on an entry.
class SlotMapView : public QListView {
    Q_OBJECT
  public:
    explicit SlotMapView(QWidget* parent = nullptr);

  signals:
    void files_dropped(std::uint32_t slot, const QList<QUrl>& urls);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

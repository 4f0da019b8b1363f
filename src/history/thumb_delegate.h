#pragma once

#include <QStyledItemDelegate>

namespace vexmira {

// Item data of the History table's dates column: the posting time, and the deletion date when the
// entry has one (absent otherwise).
constexpr int POSTED_ROLE = Qt::UserRole + 3;
constexpr int DELETES_ROLE = Qt::UserRole + 4;

// Paints the preview column: the thumbnail pixmap (PIXMAP_ROLE) unscaled and centred, or else the status
// text ("Loading…", "Preview unavailable") centred in the placeholder colour.
class ThumbDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Paints the dates column: "Posted on:" and the posting time, and below it, for entries that the
// service deletes on a date, "Deletes on:" and that date in red and bold. Each block is left-aligned and
// centred vertically in its half of the cell (the whole cell when there is one block).
class DatesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int SPACING = 6; // between the two blocks
    static constexpr int PADDING = 6; // left and right of the text

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The width the column needs for every text of its format ("YYYY-MM-DD HH:MM:SS" under "Posted on:",
    // a bold "YYYY-MM-DD" under "Deletes on:"), whatever rows are on screen.
    static int column_width(const QFont &font);

    static QString posted_text(const QString &time) { return QStringLiteral("Posted on:\n") + time; }
    static QString deletes_text(const QString &date) { return QStringLiteral("Deletes on:\n") + date; }
};

} // namespace vexmira

/*
 * Paints two kinds of table cell from item data. Both paint methods first let the style draw the
 * cell without its text, then draw their own content on top, so selection and focus keep the
 * style's look. The widths given for the dates cell are measured with the same text builders and
 * bold font that painting uses, so the two must change together.
 */
#include "history/thumb_delegate.h"

#include "history/history_store.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace vexmira {

namespace {

QStyle *style_of(const QStyleOptionViewItem &option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

// Lets the style draw background, selection and focus with no text.
void draw_background(QPainter *painter, QStyleOptionViewItem &opt) {
    // This empties the caller's option, so text needed later must be copied before the call.
    opt.text.clear();
    style_of(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
}

const QColor DELETES_COLOR(0xd0, 0x00, 0x00);

QFont bold(QFont font) {
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

void ThumbDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    draw_background(painter, opt);
    const QRect cell = option.rect;
    const QVariant data = index.data(PIXMAP_ROLE);
    const QPixmap pixmap = data.canConvert<QPixmap>() ? data.value<QPixmap>() : QPixmap();
    if (!pixmap.isNull()) {
        // A pixmap of 200 device pixels at a ratio of 2 covers 100 units, and centring needs the
        // latter.
        const QSize size = pixmap.deviceIndependentSize().toSize();
        painter->drawPixmap(cell.left() + (cell.width() - size.width()) / 2,
                            cell.top() + (cell.height() - size.height()) / 2, pixmap);
    } else if (!text.isEmpty()) {
        painter->save();
        painter->setPen(opt.palette.color(QPalette::PlaceholderText));
        painter->drawText(cell, Qt::AlignCenter, text);
        painter->restore();
    }
}

QSize ThumbDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return {THUMB_W + 12, THUMB_H + 10};
}

void DatesDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    draw_background(painter, opt);
    // Only the time is elided, before the heading is put in front, so the heading itself is not
    // shortened.
    const QRect text_area = option.rect.adjusted(PADDING, 0, -PADDING, 0);
    // A posting time of another format (an old entry's own text) is cut to the column.
    const QString posted = posted_text(
        QFontMetrics(option.font).elidedText(index.data(POSTED_ROLE).toString(), Qt::ElideRight, text_area.width()));
    const QVariant deletes = index.data(DELETES_ROLE);
    const QRect inner = option.rect.adjusted(PADDING, 0, -PADDING, 0);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text_color = option.palette.color(
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive,
        selected ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    painter->setPen(text_color);
    if (deletes.isNull()) {
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, posted);
    } else {
        // With an inner height of 101, half is (101 - 6) / 2 = 47: the top block covers offsets 0
        // to 46 and the bottom one 54 to 100, the odd pixel widening the gap to 7. QRect::bottom()
        // is top + height - 1, hence the + 1.
        const int half = (inner.height() - SPACING) / 2;
        const QRect top(inner.left(), inner.top(), inner.width(), half);
        const QRect bottom(inner.left(), inner.bottom() + 1 - half, inner.width(), half);
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, posted);
        painter->setFont(bold(option.font));
        painter->setPen(DELETES_COLOR);
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, deletes_text(deletes.toString()));
    }
    painter->restore();
}

int DatesDelegate::column_width(const QFont &font) {
    const QFontMetrics plain(font);
    const QFontMetrics strong(bold(font));
    // The widest digit in every place: no date or time of the format is wider.
    QChar widest = QLatin1Char('0');
    // Digits are compared in the bold font, and the one found serves the plain text too.
    for (char d = '1'; d <= '9'; ++d)
        if (strong.horizontalAdvance(QLatin1Char(d)) > strong.horizontalAdvance(widest))
            widest = QLatin1Char(d);
    QString time = QStringLiteral("0000-00-00 00:00:00");
    QString date = QStringLiteral("0000-00-00");
    time.replace(QLatin1Char('0'), widest);
    date.replace(QLatin1Char('0'), widest);
    // The rectangle overload of boundingRect honours the line break, so each width is that of the
    // wider line, not of heading and value laid end to end. The posting time is measured in bold
    // as well, which leaves room for it although paint draws it in the option's own font.
    const int width = std::max({plain.boundingRect(QRect(), 0, posted_text(time)).width(),
                                strong.boundingRect(QRect(), 0, deletes_text(date)).width(),
                                strong.boundingRect(QRect(), 0, posted_text(time)).width()});
    return width + 2 * PADDING;
}

QSize DatesDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QFontMetrics plain(option.font);
    int width = plain.boundingRect(QRect(), 0, posted_text(index.data(POSTED_ROLE).toString())).width();
    const QVariant deletes = index.data(DELETES_ROLE);
    if (!deletes.isNull()) {
        const QFontMetrics strong(bold(option.font));
        width = std::max(width, strong.boundingRect(QRect(), 0, deletes_text(deletes.toString())).width());
    }
    // The height matches ThumbDelegate's, so both columns ask for equally tall rows.
    return {width + 2 * PADDING, THUMB_H + 10};
}

} // namespace vexmira

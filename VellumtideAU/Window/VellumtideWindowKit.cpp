/*
 * Implements the window's layout helpers and widget presets. ShorteningStrip places its children
 * by hand on every resize. It reads each child's least and natural width; shareOut drops trailing
 * children that cannot fit even at their least widths. The first child then gets what the others
 * cannot absorb, and shortenToFit narrows the others under a common cap found by binary search.
 * TighteningRow lowers its layout's spacing one point at a time until the layout's minimum width
 * fits. The remaining functions create labels, glyphs, badges and buttons with fixed fonts, sizes
 * and opacities.
 */
#include "VellumtideAU/Window/VellumtideWindowKit.h"

#include "Platform/UI/FocusRing.h"
#include "Platform/UI/Glyphs.h"
#include "Platform/UI/Palette.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

ShorteningStrip::ShorteningStrip(int spacing, QWidget* parent) : QWidget(parent), spacing(spacing) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ShorteningStrip::addWidget(QWidget* widget, int leastWidth) {
    // Reparenting makes the strip's own geometry calls in place position the widget.
    widget->setParent(this);
    // This only ever lowers the minimum. A widget with minimum 50 added with leastWidth 20 may
    // shrink to 20; one with minimum 10 keeps 10.
    widget->setMinimumWidth(std::min(widget->minimumWidth(), leastWidth));
    items.append(widget);
    place();
    // Both the placement and the strip's size hint have changed, so place runs at once and the
    // parent layout is told.
    updateGeometry();
}

namespace {

// The natural size of an item; a fixed-size widget without a size hint gives its fixed size.
QSize naturalSize(const QWidget* item) {
    // A widget whose size hint is smaller than its minimum size, for example an invalid hint on a
    // fixed-size widget, reports its minimum.
    return item->sizeHint().expandedTo(item->minimumSize());
}

// Least and natural width of one item; place makes sure least is never above natural, so the
// clamps below get ordered bounds.
struct Span {
    int least;
    int natural;
};

// The total width of the spans when none is wider than cap.
int widthUnderCap(const std::vector<Span>& spans, int cap) {
    int total = 0;
    for (const Span& span : spans)
        total += std::clamp(cap, span.least, span.natural);
    return total;
}

// Narrows the widest spans first, none below its least width, until they fit room (when they can).
std::vector<int> shortenToFit(const std::vector<Span>& spans, int room) {
    // The total grows with the cap, so a binary search over 0..widest natural width finds the
    // largest cap that fits. With least 10 each, naturals 30 and 80 and room 90, cap 60 gives 30 +
    // 60 = 90 and cap 61 gives 91, so the widths are 30 and 60. If even cap 0 overflows, low stays
    // 0 and every item gets its least width.
    int low = 0, high = 0;
    for (const Span& span : spans)
        high = std::max(high, span.natural);
    while (low < high) { // the largest cap whose widths still fit
        // The cap is rounded up so that low = cap always makes progress and the loop ends.
        const int cap = (low + high + 1) / 2;
        if (widthUnderCap(spans, cap) <= room)
            low = cap;
        else
            high = cap - 1;
    }
    std::vector<int> widths;
    for (const Span& span : spans)
        widths.push_back(std::clamp(low, span.least, span.natural));
    return widths;
}

// The widths of the first items that fit room with the spacing between them: the items after the
// first give way before it; the items that fit not even at their least widths get none.
std::vector<int> shareOut(std::vector<Span> spans, int room, int spacing) {
    // Sums the least widths and the gaps between them; it is evaluated again after each pop.
    auto leastTotal = [&] {
        int total = 0;
        for (const Span& span : spans)
            total += span.least + spacing;
        return total - spacing;
    };
    // The original count lets dropped items receive a width of 0 at the end.
    const std::size_t count = spans.size();
    // Items are dropped from the end, but the first is always kept.
    while (spans.size() > 1 && leastTotal() > room)
        spans.pop_back();
    std::vector<int> widths;
    if (!spans.empty()) {
        const int free = room - spacing * int(spans.size() - 1);
        std::vector<Span> rest(spans.begin() + 1, spans.end());
        // The rest get between their least total (cap 0) and natural total (a huge cap),
        // preferring what leaves the first item at natural width. Example: free 200, first natural
        // 120, rest natural 150 and least 40 give rest 80 and first 120. With free 100, rest gets
        // 40 and first 60.
        const int restWidth = std::max(
            widthUnderCap(rest, 0), std::min(widthUnderCap(rest, INT_MAX / 2), free - spans.front().natural));
        widths.push_back(
            std::clamp(free - restWidth, std::min(spans.front().least, free), spans.front().natural));
        for (int width : shortenToFit(rest, restWidth))
            widths.push_back(width);
    }
    widths.resize(count, 0);
    return widths;
}

} // namespace

QSize ShorteningStrip::sizeHint() const {
    int width = 0, height = 0;
    for (QWidget* item : items) {
        // Spacing is added only once the running width is non-zero, so it falls between items and
        // not before the first.
        width += naturalSize(item).width() + (width ? spacing : 0);
        height = std::max(height, naturalSize(item).height());
    }
    return {width, height};
}

void ShorteningStrip::resizeEvent(QResizeEvent*) {
    place();
}

void ShorteningStrip::place() {
    std::vector<Span> spans;
    for (QWidget* item : items) {
        const int natural = naturalSize(item).width();
        // The least width is capped at the natural width to keep the Span ordered.
        spans.push_back({std::min(item->minimumWidth(), natural), natural});
    }
    const std::vector<int> widths = shareOut(spans, width(), spacing);
    int x = 0;
    for (qsizetype index = 0; index < items.size(); ++index) {
        QWidget* item = items[index];
        const int itemWidth = widths[std::size_t(index)];
        // An item given no width is hidden rather than squashed to nothing.
        item->setVisible(itemWidth > 0);
        if (itemWidth <= 0)
            continue;
        const int height = naturalSize(item).height();
        // Each item keeps its natural height and is centred vertically in the strip.
        item->setGeometry(x, (this->height() - height) / 2, itemWidth, height);
        x += itemWidth + spacing;
    }
}

TighteningRow::TighteningRow(int spacing, int leastSpacing, QWidget* parent)
    : QWidget(parent), layout(new QHBoxLayout(this)), spacing(spacing), leastSpacing(leastSpacing) {
    layout->setSpacing(spacing);
}

void TighteningRow::resizeEvent(QResizeEvent* event) {
    // The spacing restarts at full on every resize, so widening the row restores it. Then it drops
    // one point at a time while the layout's minimum width is still wider than the row: with
    // spacing 12 and least 4, there are at most 8 steps.
    int chosen = spacing;
    layout->setSpacing(chosen);
    while (chosen > leastSpacing && layout->minimumSize().width() > width())
        layout->setSpacing(--chosen);
    QWidget::resizeEvent(event);
}

namespace VellumtideWindowKit {

vt::ui::PaintedButton* windowButton(vt::ui::PaintedButton* button) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setStateOpacities(1.0, 0.45);
    return button;
}

vt::ui::ElidedLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new vt::ui::ElidedLabel(text, font, color, Qt::ElideRight, parent);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setSqueezable(true);
    return label;
}

vt::ui::ElidedLabel* wholeTextLabel(const QString& text, const QFont& font, const QColor& color,
                                    QWidget* parent) {
    auto* label = new vt::ui::ElidedLabel(text, font, color, Qt::ElideRight, parent);
    // The minimum width is pinned to the whole text's hint, so layouts can never narrow the label
    // far enough to elide it.
    label->setMinimumWidth(label->sizeHint().width());
    return label;
}

vt::ui::GlyphView* glyphLabel(std::string_view symbol, double pixelSize, const QColor& color,
                              QWidget* parent) {
    // The frame is the glyph size rounded up plus 2: pixel size 11 gives 13×13, and 10.5 also
    // gives 13.
    const int side = int(std::ceil(pixelSize)) + 2;
    return new vt::ui::GlyphView(symbol, pixelSize, color, QSize(side, side), std::nullopt, parent);
}

vt::ui::BadgeStyle badgeStyle() {
    vt::ui::BadgeStyle style;
    style.font = vt::ui::monospacedFont(8, FontWeight::bold);
    style.glyphSize = 8;
    style.spacing = 3;
    style.horizontalPadding = 6;
    style.height = 16;
    style.fillOpacity = 0.11;
    return style;
}

int leastBadgeWidth() {
    return vt::ui::leastBadgeSize(badgeStyle()).width();
}

QWidget* badge(std::string_view symbol, const QString& text, const QColor& color, QWidget* parent) {
    return new vt::ui::CapsuleBadge(badgeStyle(), text, symbol, color, parent);
}

vt::ui::PaintedButton* badgeButton(std::string_view symbol, const QString& text, const QColor& color,
                                   const QString& help, QWidget* parent) {
    const vt::ui::BadgeStyle style = badgeStyle();
    auto* button = windowButton(new vt::ui::PaintedButton(
        vt::ui::badgeSize(style, text),
        [style, name = std::string(symbol), text, color](QPainter& painter, const QRectF& rect) {
            vt::ui::paintBadge(painter, rect, style, name, text, color);
        },
        parent));
    button->setHelp(help);
    return button;
}

namespace {

// A push button whose bezel comes from its style sheet and whose symbol and title are drawn
// together, the glyph as far from the title as in the desktop program's buttons.
class GlyphTitleButton final : public QPushButton {
public:
    GlyphTitleButton(const QString& title, std::string_view symbol, QWidget* parent)
        : QPushButton(title, parent), symbol(symbol) {}

    QSize sizeHint() const override {
        // Width is glyph + gap + title advance + twice the padding, matching what paintEvent draws
        // inside the padded rectangle.
        const int content = glyphSide + vt::ui::glyphTitleGap + fontMetrics().horizontalAdvance(text());
        return {content + 2 * padding, QPushButton::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton bezel;
        initStyleOption(&bezel);
        // Text and icon are cleared, so the style draws only the bezel and its pressed state;
        // glyph and title are painted on top by paintGlyphAndTitle.
        bezel.text.clear();
        bezel.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, bezel);
        painter.setRenderHint(QPainter::Antialiasing);
        vt::ui::paintGlyphAndTitle(painter, QRectF(rect()).adjusted(padding, 0, -padding, 0), symbol,
                                   glyphSide, text(), font(), Qt::white);
    }

private:
    static constexpr int padding = 12; // as the style sheet's
    static constexpr int glyphSide = 14;
    // Owns a copy of the symbol, since the string_view passed in need not outlive the button.
    std::string symbol;
};

} // namespace

QPushButton* labelledButton(const QString& title, std::string_view symbol, bool prominent, const QColor& tint,
                            QWidget* parent, FontWeight weight) {
    auto* button = new GlyphTitleButton(title, symbol, parent);
    button->setFont(vt::ui::systemFont(12, weight));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(26);
    button->setAccessibleName(title);
    QString fill = prominent ? tint.name() : QStringLiteral("rgba(255,255,255,28)");
    // A prominent button darkens its tint to 125 for the pressed state; a bordered one turns to a
    // denser white.
    QString pressed = prominent ? tint.darker(125).name() : QStringLiteral("rgba(255,255,255,48)");
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 0 12px; }"
                                         "QPushButton:pressed { background: %2; }")
                              .arg(fill, pressed));
    vt::ui::showFocusRing(button, 6); // the keyboard reaches it: it shows where it is
    vt::ui::activateOnReturn(button);
    return button;
}

QWidget* divider(double opacity, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // Auto-fill paints the 1-point widget with its palette's Window colour, which is set to the
    // white at the given opacity.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, vt::ui::white(opacity));
    line->setPalette(palette);
    return line;
}

QString text(const std::string& utf8) {
    // The bytes are read as UTF-8, which is how fromStdString interprets a std::string.
    return QString::fromStdString(utf8);
}

} // namespace VellumtideWindowKit

/*
 * Builds the panel as one vertical column with stretches above and below the content, so the
 * glyph, title and message sit centred in whatever height the card gets. addButton depends on this
 * layout: it inserts before the trailing stretch, keeping buttons inside the centred group.
 * setTexts only replaces label text, so the layout built here is kept.
 */
#include "VellumtideBridge/Sources/Interface/Samples/BridgeEmptyStatePanel.h"

#include "Platform/UI/Fonts.h"
#include "Platform/UI/Palette.h"

BridgeEmptyStatePanel::BridgeEmptyStatePanel(std::string_view symbol, QColor symbolColor,
                                             const QString& title, const QString& message, QWidget* parent)
    : CardFrame(vt::ui::withOpacity(vt::ui::palette::surface, 0.58), std::nullopt, parent) {
    using vt::ui::FontWeight;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = vt::ui::makeColumn(this, 10);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    column->addWidget(new vt::ui::GlyphView(symbol, 34, symbolColor, QSize(44, 44), std::nullopt, this), 0,
                      Qt::AlignHCenter);
    titleLabel = vt::ui::makeText(title, vt::ui::systemFont(16, FontWeight::semibold), vt::ui::white(0.74),
                                  false, this);
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    messageLabel = vt::ui::makeText(message, vt::ui::systemFont(12, FontWeight::medium), vt::ui::white(0.42),
                                    true, this);
    messageLabel->setAlignment(Qt::AlignHCenter);
    // Caps the wrapped message at two lines plus 2 px.
    messageLabel->setMaximumHeight(2 * messageLabel->fontMetrics().lineSpacing() + 2);
    column->addWidget(messageLabel);
    column->addStretch(1);
}

void BridgeEmptyStatePanel::addButton(QAbstractButton* button) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // count() - 1 is the trailing stretch, so each button lands below the message and any earlier
    // buttons, still above the stretch.
    column->insertWidget(column->count() - 1, button, 0, Qt::AlignHCenter);
}

void BridgeEmptyStatePanel::setTexts(const QString& title, const QString& message) {
    titleLabel->setText(title);
    messageLabel->setText(message);
}
